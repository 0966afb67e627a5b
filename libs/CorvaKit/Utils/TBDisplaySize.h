// A size in points with its scale (pixels per point).
#pragma once

#include <string>

#include "CorvaKit/Utils/TBGeometry.h"

class TBDisplaySize {
public:
    static TBDisplaySize displaySizeWithSize(TBSize size, double scale) { return TBDisplaySize(size, scale); }

    TBDisplaySize() = default;
    TBDisplaySize(TBSize size, double scale) : size_(size), scale_(scale) {}

    TBSize size() const { return size_; }
    void setSize(TBSize size) { size_ = size; }
    double scale() const { return scale_; }
    void setScale(double scale) { scale_ = scale; }
    // The size in pixels.
    TBSize nativeSize() const { return {size_.width * scale_, size_.height * scale_}; }

    // "<TBDisplaySize:0x... size:{w, h} scale:2>", the scale cut to a whole number.
    std::string description() const;

private:
    TBSize size_;
    double scale_ = 0;
};
