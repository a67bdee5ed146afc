/*
 * Gives the EXIF case's limit its starting value, the present moment, and clones the set by
 * copying only TypeIndex.
 */
#include "app/StepParameters.h"

#include <cmath>

TMyTrovekParametersCaseByEXIF::TMyTrovekParametersCaseByEXIF() {
    const double now = TDateTime::Now().Value;
    // Example: a now of 45000.75 gives the date 45000 and the time 0.75, six in the evening.
    const double day = std::trunc(now);
    ValueDate = TDateTime(day);
    ValueTime = TDateTime(now - day);
}

std::unique_ptr<TTrovekParametersBase> TMyTrovekParametersCaseByEXIF::Clone() const {
    auto copy = std::make_unique<TMyTrovekParametersCaseByEXIF>();
    copy->TypeIndex = TypeIndex;
    return copy;
}
