/*
 * Draws a magenta grid over the view's bounds, with one line every 64 pixels and a "column, row"
 * label in each tile. setup clears whatever the view held, then rebuilds the lines as sublayers
 * and the labels as subviews from the current bounds and screen scale, so it has to run again
 * after a resize.
 */
#include "Surface/TBDebugGridView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Platform/UI/Layer.h"

TBDebugGridView::TBDebugGridView(const pf::Rect& frame) : pf::View(frame) {}

void TBDebugGridView::setup() {
    setUserInteractionEnabled(false);
    // Every subview and sublayer goes, not only an earlier grid's; each list is copied first, so
    // removal does not disturb the loop.
    for (auto subviews = this->subviews(); auto& view : subviews) view->removeFromSuperview();
    for (auto sublayers = layer()->sublayers(); auto& sub : sublayers) sub->removeFromSuperlayer();

    double scale = pf::Screen::scale();
    layer()->setContentsScale(scale);
    // At scale 2 the step is 32 points, and the line width below is one pixel.
    const double step = 64 / scale;  // one tile: 64 pixels
    const double lineWidth = 1 / layer()->contentsScale();
    const pf::Color lineColor = pf::Color::rgba(1, 0, 1, 0.5);
    const double width = bounds().size.width;
    const double height = bounds().size.height;

    auto addLine = [&](const pf::Rect& frame) {
        auto line = std::make_shared<pf::Layer>();
        line->setFrame(frame);
        line->setBackgroundColor(lineColor);
        layer()->addSublayer(line);
    };
    // Whole points from one line to the next (at least one, so a huge scale cannot stall it).
    auto next = [step](double p) { return std::max(std::floor(p + step), p + 1); };
    // At scale 3 the step is about 21.33, and lines fall at x = 0, 21, 42, 63, each snapped down
    // to a whole point.
    for (double x = 0; x < width; x = next(x)) addLine({{x, 0}, {lineWidth, height}});
    for (double y = 0; y < height; y = next(y)) addLine({{0, y}, {width, lineWidth}});

    // Partial tiles count: 100 points at step 32 gives ceil(3.125) = 4 columns.
    int columns = static_cast<int>(std::ceil(width / step));
    int rows = static_cast<int>(std::ceil(height / step));
    for (int c = 0; c < columns; ++c) {
        for (int r = 0; r < rows; ++r) {
            // Each label sits 2 points right of and 1 point below its tile's corner, and is 64
            // points wide whatever the step.
            auto label = std::make_shared<pf::Label>(pf::Rect{{step * c + 2, step * r + 1}, {64, 10}});
            char text[32];
            std::snprintf(text, sizeof text, "%d, %d", c, r);
            label->setText(text);
            label->setFont(pf::Font::boldSystemFont(9));
            label->setTextColor(pf::Color::magentaColor());
            addSubview(label);
        }
    }
}
