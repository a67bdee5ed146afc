#pragma once
// A headless main program for the step handler tests: the fifteen members
// with their handlers, the preview state, and helpers to build a flow and
// make payloads.

#include "app/MyTrovekData.h"
#include "app/PreviewState.h"
#include "app/StepHandlers.h"
#include "app/StepMembers.h"
#include "app/StepParameters.h"
#include "platform/Bitmap32.h"

#include <QObject>
#include <QStringList>
#include <vector>

struct TStepHandlerFixture {
    QObject Owner;
    TStepMembers M;
    TPreviewState Preview;
    // What reached the results member, copied before the engine frees it.
    std::vector<std::unique_ptr<TMyTrovekData>> Results;

    TStepHandlerFixture() : M(CreateStepMembers(&Owner)) {
        AssignStepHandlers(M, Preview);
        // Tests look at what arrives instead of saving it.
        M.TrovekResults1->OnTaskFunction = [this](TTrovekResults*, QObject* results) {
            if (auto* data = qobject_cast<TMyTrovekData*>(results)) Results.push_back(data->CloneData());
            return true;
        };
    }
    ~TStepHandlerFixture() { M.TrovekProcess1->ClearRunChain(); }

    // A flow member cloned from its prototype, added to the run chain.
    template <class T> T* Add(T* prototype) {
        T* member = prototype->Clone();
        M.TrovekProcess1->RunChainMembers.append(member);
        return member;
    }
    // Links the root and the given members one after another.
    void Chain(std::initializer_list<TTrovekTaskBase*> members) {
        TTrovekBase* previous = M.TrovekProcess1;
        for (TTrovekTaskBase* member : members) {
            previous->AddNextTask(member);
            previous = member;
        }
    }
    bool Run(const QStringList& files) {
        TStrings names(files);
        return M.TrovekProcess1->Execute(&names);
    }
};

// A bitmap whose pixels are their own numbers: pixel i of row-major order is
// opaque with i + 1 in the blue channel.
inline void FillNumbered(TBitmap32& bitmap, int width, int height) {
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.SetPixel(x, y, 0xFF000000u | uint32_t(y * width + x + 1));
}

// The blue numbers of a bitmap row by row, for comparing with a table.
inline std::vector<std::vector<int>> Numbers(const TBitmap32& bitmap) {
    std::vector<std::vector<int>> rows(size_t(bitmap.Height()));
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            rows[size_t(y)].push_back(int(bitmap.Pixel(x, y) & 0xFF));
    return rows;
}

// A smooth opaque picture with some colour in every channel.
inline void FillGradient(TBitmap32& bitmap, int width, int height) {
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.SetPixel(x, y,
                            Color32(uint32_t(x * 255 / qMax(1, width - 1)),
                                    uint32_t(y * 255 / qMax(1, height - 1)), uint32_t((x + y) * 7 % 256)));
}
