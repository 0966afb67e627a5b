// An overlay that shows the 64-pixel tile grid of the frame, each tile labelled with its column
// and row. Nothing in the system creates one; it is there to look at tile placement.
#pragma once

#include <memory>
#include <vector>

#include "Platform/UI/Controls.h"
#include "Platform/UI/View.h"

class TBDebugGridView : public pf::View {
public:
    explicit TBDebugGridView(const pf::Rect& frame);
    const char* className() const override { return "TBDebugGridView"; }

    // Builds the grid lines and labels for the current bounds (any earlier ones go).
    void setup();

    const std::vector<std::shared_ptr<pf::Label>>& labels() const { return labels_; }

private:
    std::vector<std::shared_ptr<pf::Label>> labels_;
};
