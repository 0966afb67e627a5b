#include "CorvaKit/Utils/TBDisplaySize.h"

#include <cmath>
#include <cstdio>
#include <limits>

std::string TBDisplaySize::description() const {
    // Truncated toward zero; out of range or not a number gives the nearest int (NaN gives 0)
    // rather than an undefined conversion.
    int scale = 0;
    if (std::isnan(scale_))
        scale = 0;
    else if (scale_ >= static_cast<double>(std::numeric_limits<int>::max()))
        scale = std::numeric_limits<int>::max();
    else if (scale_ <= static_cast<double>(std::numeric_limits<int>::min()))
        scale = std::numeric_limits<int>::min();
    else
        scale = static_cast<int>(scale_);
    char head[64];
    std::snprintf(head, sizeof head, "<TBDisplaySize:%p size:", static_cast<const void*>(this));
    return std::string(head) + TBStringFromSize(size_) + " scale:" + std::to_string(scale) + ">";
}
