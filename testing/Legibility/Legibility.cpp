/*
 * Finds texts under a view tree that are cut off or read with too little contrast. It gathers
 * every non-empty label from the unhidden tree, skips any shown at under a tenth opacity, and
 * checks three things: that the text fits, that it stays inside a parent button, and that its box
 * stays on the root's bounds. For contrast it hides the label for a moment and snapshots the root.
 * It then samples the pixel behind the label's middle, lays the ink over it at its shown opacity,
 * and compares the two by relative luminance.
 */
#include "Legibility/Legibility.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "Platform/UI/Controls.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Snapshot.h"

namespace vxread {

namespace {

// Turns a 0..1 colour channel into linear light; below 0.04045 the curve is a straight line, so
// 0.02 gives about 0.00155.
double linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double luminance(const pf::Color& c) {
    // The weights sum to 1, so white gives luminance 1 and black 0.
    return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

// The opacity the view shows with, its ancestors' included; 0 when it or one of them is hidden.
double shownAlpha(const pf::View& view) {
    double alpha = 1;
    for (const pf::View* v = &view; v; v = v->superview()) {
        if (v->isHidden()) return 0;
        alpha *= v->alpha();
    }
    return alpha;
}

// A hidden view prunes its whole subtree; labels with empty text are never collected.
void collect(pf::View& view, std::vector<pf::Label*>& labels) {
    if (view.isHidden()) return;
    if (auto* label = dynamic_cast<pf::Label*>(&view); label && !label->text().empty()) labels.push_back(label);
    for (const auto& sub : view.subviews()) collect(*sub, labels);
}

std::string fixed(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

}  // namespace

double contrastRatio(const pf::Color& a, const pf::Color& b) {
    const double la = luminance(a), lb = luminance(b);
    // The 0.05 added to both keeps black finite: white over black gives 1.05 / 0.05 = 21, and
    // equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::vector<Finding> unreadableTexts(pf::View& root, double minimum) {
    std::vector<pf::Label*> labels;
    collect(root, labels);
    std::vector<Finding> found;
    const pf::Rect screen = root.bounds();
    for (pf::Label* label : labels) {
        const double alpha = shownAlpha(*label);
        // Such a label yields no finding at all, not even the fit checks below.
        if (alpha < 0.1) continue;
        const pf::Rect box = label->convertRectTo(label->bounds(), &root);
        // Fits: the whole text in its box (smaller or wrapped where the label fits it), a button's
        // title within the button, the box on the screen.
        if (!label->showsWholeText()) found.push_back({label->text(), "cut: its text does not fit its box"});
        // The label's frame is in its superview's coordinates, so it compares directly with the
        // button's bounds, with half a point of slack for rounding.
        if (const pf::View* button = dynamic_cast<const pf::Button*>(label->superview())) {
            const pf::Rect r = label->frame(), b = button->bounds();
            if (r.minX() < b.minX() - 0.5 || r.maxX() > b.maxX() + 0.5 || r.minY() < b.minY() - 0.5 ||
                r.maxY() > b.maxY() + 0.5)
                found.push_back({label->text(), "cut: it runs past its button's edge"});
        }
        // The box was converted into root coordinates, so it is checked against the root's own
        // bounds with the same half-point slack.
        if (box.minX() < screen.minX() - 0.5 || box.minY() < screen.minY() - 0.5 ||
            box.maxX() > screen.maxX() + 0.5 || box.maxY() > screen.maxY() + 0.5)
            found.push_back({label->text(), "cut: its box leaves the screen"});

        // What lies behind its middle: the tree drawn without it.
        label->setHidden(true);
        auto behind = pf::snapshotView(root, 1);
        // Shown again before the null check, so a failed snapshot never leaves the label hidden.
        label->setHidden(false);
        // Without a picture, contrast goes unjudged for this label, but its fit findings stay.
        if (!behind) continue;
        const pf::Point middle = label->convertPointTo(label->bounds().center(), &root);
        // Clamping keeps a middle that lies off the picture on its nearest edge pixel; the int
        // conversion truncates toward zero.
        const int x = std::clamp(int(middle.x), 0, behind->pixelWidth() - 1);
        const int y = std::clamp(int(middle.y), 0, behind->pixelHeight() - 1);
        const pf::Image::Pixel p = behind->pixelAt(x, y);
        const double a = p.alpha / 255.0;
        // Multiplying by the pixel's alpha lays it over black: a fully transparent pixel reads as
        // black, and half-transparent white reads as 0.5 grey.
        const pf::Color back = pf::Color::rgba(p.red / 255.0 * a, p.green / 255.0 * a, p.blue / 255.0 * a);
        const pf::Color ink = label->currentTextColor();
        // The ink's own alpha scaled by the chain's opacity: ink at 0.8 in a view shown at 0.5
        // gives 0.4.
        const double inkAlpha = std::clamp(ink.alpha * alpha, 0.0, 1.0);
        // Ordinary over-blending: white ink at 0.4 over black gives 0.4 grey.
        const pf::Color shown = pf::Color::rgba(ink.red * inkAlpha + back.red * (1 - inkAlpha),
                                                ink.green * inkAlpha + back.green * (1 - inkAlpha),
                                                ink.blue * inkAlpha + back.blue * (1 - inkAlpha));
        // The blend is compared with its own backdrop, so faint ink pushes the ratio toward 1.
        const double ratio = contrastRatio(shown, back);
        if (ratio < minimum)
            found.push_back({label->text(), "contrast " + fixed(ratio) + ":1: ink " + fixed(ink.red) + "," +
                                                fixed(ink.green) + "," + fixed(ink.blue) + " at " + fixed(inkAlpha) +
                                                " over " + fixed(back.red) + "," + fixed(back.green) + "," +
                                                fixed(back.blue)});
    }
    // Findings follow the depth-first order of the labels, and one label may appear several times.
    return found;
}

}  // namespace vxread
