#include "ViewsFile.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "Platform/UI/Controls.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/TouchDispatcher.h"
#include "Platform/UI/View.h"

namespace vx {
namespace {

std::string className(const pf::View& view) {
    const char* mangled = typeid(view).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && plain ? std::string(plain.get()) : std::string(mangled);
}

std::string textOf(const pf::View& view) {
    if (auto* button = dynamic_cast<const pf::Button*>(&view)) {
        std::string title = button->currentTitle();
        if (title.empty())
            if (auto image = button->currentImage()) title = image->name();
        return title;
    }
    if (auto* label = dynamic_cast<const pf::Label*>(&view)) return label->text();
    if (auto* toggle = dynamic_cast<const pf::Switch*>(&view)) return toggle->isOn() ? "on" : "off";
    if (auto* segments = dynamic_cast<const pf::SegmentedControl*>(&view)) {
        std::string titles;
        for (size_t i = 0; i < segments->numberOfSegments(); ++i)
            titles += (i ? "|" : "") + segments->titleForSegment(i);
        return titles;
    }
    return {};
}

// The width of the text as drawn, in points: a label's, a button's title's; 0 without text.
double textWidthOf(const pf::View& view) {
    const pf::Label* label = dynamic_cast<const pf::Label*>(&view);
    if (auto* button = dynamic_cast<const pf::Button*>(&view)) label = button->titleLabel().get();
    if (!label || label->isHidden()) return 0;
    return label->drawnTextSize().width;
}

void describe(const pf::View& view, const pf::View& root, double scale, int depth, bool touchable, std::string& out) {
    if (view.isHidden() || view.alpha() < 0.01) return;
    touchable = touchable && view.isUserInteractionEnabled();
    const pf::Rect r = view.convertRectTo(view.bounds(), &root);
    std::string text = textOf(view);
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    out += std::to_string(depth) + "\t" + className(view) + "\t" + std::to_string(std::lround(r.origin.x * scale)) +
           "\t" + std::to_string(std::lround(r.origin.y * scale)) + "\t" +
           std::to_string(std::lround(r.size.width * scale)) + "\t" +
           std::to_string(std::lround(r.size.height * scale)) + "\t" + (touchable ? "1" : "0") + "\t" + text + "\t" +
           std::to_string(std::lround(textWidthOf(view) * scale)) + "\n";
    // A button's title and image views are the button's own, said on its line.
    if (dynamic_cast<const pf::Button*>(&view)) return;
    for (const auto& sub : view.subviews()) describe(*sub, root, scale, depth + 1, touchable, out);
}

}  // namespace

std::string describeViews(const pf::View& root, double scale) {
    std::string out;
    describe(root, root, scale, 0, true, out);
    return out;
}

std::string viewsFileText(const pf::View& root, double scale) {
    return "# touch events: " + std::to_string(pf::TouchDispatcher::eventsDispatched()) + "\n" +
           describeViews(root, scale);
}

}  // namespace vx
