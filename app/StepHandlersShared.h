#pragma once
// Small pieces shared by the step handlers.

#include "app/MyTrovekData.h"
#include "app/StepParameters.h"
#include "platform/Exceptions.h"

class TBitmap32;

// The payload a task received, also made its output; none for anything else.
inline TMyTrovekData* StepPayload(QObject* input, QObject*& output) {
    auto* data = qobject_cast<TMyTrovekData*>(input);
    output = data;
    return data;
}

// The member's parameters as the step's class. A member without them is a
// wiring fault, reported rather than dereferenced.
template <class P> const P* StepParameters(const TTrovekBase* member) {
    const P* parameters = ParametersOf<P>(member);
    if (!parameters) throw EInvalidArgument(QStringLiteral("Error: task parameters are missing."));
    return parameters;
}

// Gives bitmap a kernel resampler with the kernel at kernelIndex of the
// kernel list; raises the list-index error for an index outside the list.
void SetKernelResampler(TBitmap32& bitmap, int kernelIndex);

// Empties the embedded thumbnail, so that metadata written later carries no
// picture of the unedited original.
void ClearThumbnail(TMyTrovekData& data);
