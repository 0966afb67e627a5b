/*
 * Builds the settings page in code, keeps its four settings as properties that the controls
 * mirror, and turns control events into property changes. The layout builder makes the views and
 * hands them over in one Outlets bundle. The page keeps only weak references to them, so every use
 * locks and checks for null. Each setter stores its value, updates its control and announces its
 * key, which is how a binding sees the change. Moves of the fade slider are gathered by a timer
 * and written once; a flush, a reset or the destructor settles that timer first.
 */
#include "WorkspaceUI/Drawer/Settings/TBSettings2ViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Containers.h"
#include "Platform/UI/View.h"

namespace {

constexpr const char* kLayoutName = "TBSettings2ViewController";

// Adds a 16-point dark label with the given text to parent and returns it, so the caller can keep
// it as an outlet.
std::shared_ptr<pf::Label> caption(pf::View& parent, pf::Rect frame, const std::string& text) {
    auto label = std::make_shared<pf::Label>(frame);
    label->setText(text);
    label->setFont(pf::Font::systemFont(16));
    label->setTextColor(pf::Color::white(0.15));
    parent.addSubview(label);
    return label;
}

std::shared_ptr<pf::View> group(pf::View& parent, pf::Rect frame) {
    auto g = std::make_shared<pf::View>(frame);
    g->setBackgroundColor(pf::Color::whiteColor());
    parent.addSubview(g);
    return g;
}

// Three grouped panels: the screen; the stroke line; the cursor, the finger and the desktop.
void buildPage(pf::ViewController& owner) {
    // The cast assumes the owner is a TBSettings2ViewController, the class that registers this
    // builder.
    auto& page = static_cast<TBSettings2ViewController&>(owner);
    TBSettings2ViewController::Outlets o;
    // These frames are starting values for a 640-point page; viewDidLayoutSubviews recomputes the
    // x and width of the panels, sliders, switches, button and titles, and keeps each y and
    // height.
    auto root = std::make_shared<pf::View>(pf::Rect{{0, 0}, {640, 600}});
    root->setBackgroundColor(pf::TableView::groupedBackgroundColor());
    root->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);

    o.group[0] = group(*root, {{30, 30}, {580, 60}});
    o.caption[0] = caption(*o.group[0], {{16, 18}, {180, 24}}, "Display brightness");
    o.displayBrightnessSlider = std::make_shared<pf::Slider>(pf::Rect{{220, 15}, {340, 30}});
    o.group[0]->addSubview(o.displayBrightnessSlider);

    o.group[1] = group(*root, {{30, 120}, {580, 120}});
    o.caption[1] = caption(*o.group[1], {{16, 18}, {300, 24}}, "Show stroke line preview");
    o.showStrokeLineSwitch = std::make_shared<pf::Switch>(pf::Rect{{500, 14}, {51, 31}});
    o.group[1]->addSubview(o.showStrokeLineSwitch);
    // The fade row is its own view in the lower half of the second panel, so setShowStrokeLine can
    // dim its title, slider and value label together.
    o.strokeLineFadeView = std::make_shared<pf::View>(pf::Rect{{0, 60}, {580, 60}});
    o.group[1]->addSubview(o.strokeLineFadeView);
    o.caption[2] = caption(*o.strokeLineFadeView, {{16, 18}, {180, 24}}, "Line fades after");
    o.strokeLineFadeSlider = std::make_shared<pf::Slider>(pf::Rect{{220, 15}, {250, 30}});
    // The slider offers fade times from 0.05 to 1.
    o.strokeLineFadeSlider->setMinimumValue(0.05);
    o.strokeLineFadeSlider->setMaximumValue(1.0);
    o.strokeLineFadeView->addSubview(o.strokeLineFadeSlider);
    o.strokeLineFadeLabel = caption(*o.strokeLineFadeView, {{484, 18}, {80, 24}}, "");
    o.strokeLineFadeLabel->setTextAlignment(pf::TextAlignment::Right);

    o.group[2] = group(*root, {{30, 270}, {580, 180}});
    o.caption[3] = caption(*o.group[2], {{16, 18}, {300, 24}}, "Hide cursor while drawing");
    o.hideCursorSwitch = std::make_shared<pf::Switch>(pf::Rect{{500, 14}, {51, 31}});
    o.group[2]->addSubview(o.hideCursorSwitch);
    o.caption[4] = caption(*o.group[2], {{16, 78}, {200, 24}}, "Finger pen-down delay");
    o.fingerPenDownDelaySlider = std::make_shared<pf::Slider>(pf::Rect{{220, 75}, {340, 30}});
    o.fingerPenDownDelaySlider->setMinimumValue(0);
    o.fingerPenDownDelaySlider->setMaximumValue(0.5);
    o.group[2]->addSubview(o.fingerPenDownDelaySlider);
    o.openMacSettingsButton = pf::Button::create(pf::Button::Type::System, {{16, 130}, {548, 36}});
    o.openMacSettingsButton->setTitle("Open desktop preferences…", pf::ControlStateNormal);
    o.group[2]->addSubview(o.openMacSettingsButton);

    // Each control sends its named action to the page, and the constructor registers a handler
    // under each name. shared_from_this needs the page to be owned by a shared_ptr, as create()
    // makes it.
    auto self = std::static_pointer_cast<pf::Object>(page.shared_from_this());
    o.displayBrightnessSlider->addTarget(self, "displayBrightnessAction:", pf::ControlEventValueChanged);
    o.showStrokeLineSwitch->addTarget(self, "showStrokeLineAction:", pf::ControlEventValueChanged);
    o.strokeLineFadeSlider->addTarget(self, "strokeLineFadeAction:", pf::ControlEventValueChanged);
    o.hideCursorSwitch->addTarget(self, "hideCursorAction:", pf::ControlEventValueChanged);
    o.fingerPenDownDelaySlider->addTarget(self, "fingerPenDownDelayAction:", pf::ControlEventValueChanged);
    o.openMacSettingsButton->addTarget(self, "openMacSettingsButtonAction:", pf::ControlEventTouchUpInside);

    owner.setView(root);
    page.setOutlets_(o);
}

}  // namespace

// Registers buildPage under the class name unless a layout of that name already exists, so
// repeated loads never register it twice.
void TBSettings2ViewController::registerInterfaceLayouts() {
    if (!pf::InterfaceLayouts::hasLayout(kLayoutName)) pf::InterfaceLayouts::registerLayout(kLayoutName, buildPage);
}

// The constructor is private, so create() is the way to get a page, already owned by a shared_ptr
// as buildPage and the save timer's weak capture need.
std::shared_ptr<TBSettings2ViewController> TBSettings2ViewController::create() {
    return std::shared_ptr<TBSettings2ViewController>(new TBSettings2ViewController());
}

// Each handler reads its control when the event comes and does nothing if that control is gone.
// The fade slider's handler only schedules the save and refreshes the label, so the property
// changes once per drag.
TBSettings2ViewController::TBSettings2ViewController() {
    registerAction("displayBrightnessAction:", [this](pf::Object*) {
        if (auto slider = displayBrightnessSlider()) pf::Screen::setBrightness(slider->value());
    });
    registerAction("showStrokeLineAction:", [this](pf::Object*) {
        if (auto s = showStrokeLineSwitch()) setShowStrokeLine(s->isOn());
    });
    registerAction("strokeLineFadeAction:", [this](pf::Object*) {
        coalescedSaveStrokeLineFadeInterval_();
        updateStrokeLineFadeLabel_();
    });
    registerAction("hideCursorAction:", [this](pf::Object*) {
        if (auto s = hideCursorSwitch()) setHideCursorWhileDrawing(s->isOn());
    });
    registerAction("fingerPenDownDelayAction:", [this](pf::Object*) {
        if (auto slider = fingerPenDownDelaySlider()) setFingerPenDownDelayTimeInterval(slider->value());
    });
    registerAction("openMacSettingsButtonAction:", [this](pf::Object* sender) {
        // No sender is passed on, so the page itself is the argument.
        (void)sender;
        pf::sendAction(_openMacSettingsTarget.get(), _openMacSettingsAction, this);
    });
    registerAction("chromeButtonAction:", [this](pf::Object* sender) { chromeButtonAction(sender); });
}

TBSettings2ViewController::~TBSettings2ViewController() {
    if (_saveTimer) _saveTimer->cancel();
}

void TBSettings2ViewController::setOutlets_(const Outlets& o) {
    for (int i = 0; i < 3; ++i) _groupView[i] = o.group[i];
    _displayBrightnessSlider = o.displayBrightnessSlider;
    _showStrokeLineSwitch = o.showStrokeLineSwitch;
    _strokeLineFadeView = o.strokeLineFadeView;
    _strokeLineFadeSlider = o.strokeLineFadeSlider;
    _strokeLineFadeLabel = o.strokeLineFadeLabel;
    _hideCursorSwitch = o.hideCursorSwitch;
    _fingerPenDownDelaySlider = o.fingerPenDownDelaySlider;
    _openMacSettingsButton = o.openMacSettingsButton;
    for (int i = 0; i < 5; ++i) _caption[i] = o.caption[i];
}

// An index outside 0 to 2 gives null instead of reading past the array, and so does a panel that
// no longer exists.
std::shared_ptr<pf::View> TBSettings2ViewController::groupView(int index) const {
    return index >= 0 && index < 3 ? _groupView[index].lock() : nullptr;
}

void TBSettings2ViewController::loadView() {
    registerInterfaceLayouts();
    pf::ViewController::loadView();
}

void TBSettings2ViewController::viewDidLoad() {
    for (int i = 0; i < 3; ++i)
        if (auto g = groupView(i)) g->layer()->setCornerRadius(4);
    // Brightness is read from the screen rather than stored here, so the slider starts at the
    // screen's current level.
    if (auto slider = displayBrightnessSlider()) slider->setValue(pf::Screen::brightness());
    // The controls show what the properties hold until the binding brings the stored values.
    setShowStrokeLine(_showStrokeLine);
    // This also sets the fade slider and its label, because the setter writes the slider before it
    // updates the label.
    setStrokeLineFadeInterval(_strokeLineFadeInterval);
    setHideCursorWhileDrawing(_hideCursorWhileDrawing);
    setFingerPenDownDelayTimeInterval(_fingerPenDownDelayTimeInterval);
}

void TBSettings2ViewController::viewDidLayoutSubviews() {
    pf::ViewController::viewDidLayoutSubviews();
    // The panels span the page's width, however narrow the drawer left it: the switches keep to the
    // right edge, the sliders start after the titles and end at the edge.
    const double width = view()->bounds().size.width;
    // With a 400-point page, margin is clamp(20, 12, 30) = 20 and panel is 360. A 1000-point page
    // gives margin 30 and panel 940. The panel is never narrower than 240.
    const double margin = std::clamp(width * 0.05, 12.0, 30.0);
    const double panel = std::max(width - 2 * margin, 240.0);
    // The sliders start after the longest of their rows' titles, as wide as their font draws them.
    double titles = 0;
    for (int i : {0, 2, 4})
        if (auto c = _caption[i].lock()) titles = std::max(titles, c->sizeThatFits({1e6, 0}).width);
    // Titles 150 wide give ceil(16 + 150 + 12) = 178, so the sliders start at 178. The start never
    // moves past 220, the x the builder used.
    const double sliderX = std::min(220.0, std::ceil(16 + titles + 12));
    const double switchX = panel - 80;
    for (int i = 0; i < 3; ++i)
        if (auto g = groupView(i)) g->setFrame({{margin, g->frame().origin.y}, {panel, g->frame().size.height}});
    // Keeps each view's y and height and sets only x and width; a negative width becomes 0 and a
    // null view is skipped.
    auto place = [](const std::shared_ptr<pf::View>& v, double x, double w) {
        if (v) v->setFrame({{x, v->frame().origin.y}, {std::max(w, 0.0), v->frame().size.height}});
    };
    if (auto fade = strokeLineFadeView()) place(fade, 0, panel);
    place(displayBrightnessSlider(), sliderX, panel - sliderX - 20);
    place(fingerPenDownDelaySlider(), sliderX, panel - sliderX - 20);
    // The fade slider leaves 110 points for the value label. With panel 360 and sliderX 178, the
    // slider spans 178 to 250 and the label 264 to 344.
    place(strokeLineFadeSlider(), sliderX, panel - sliderX - 110);
    place(strokeLineFadeLabel(), panel - 96, 80);
    place(showStrokeLineSwitch(), switchX, 51);
    place(hideCursorSwitch(), switchX, 51);
    place(openMacSettingsButton(), 16, panel - 32);
    // A title beside a slider keeps left of it, one beside a switch left of the switch.
    const double room[5] = {sliderX - 24, switchX - 24, sliderX - 24, switchX - 24, sliderX - 24};
    // Each title keeps the width the builder gave it unless that would come within 24 points of
    // its slider or switch. With sliderX 178, the slider titles get at most 154.
    const double natural[5] = {180, 300, 180, 300, 200};
    for (int i = 0; i < 5; ++i)
        if (auto c = _caption[i].lock()) place(c, 16, std::min(natural[i], room[i]));
}

// Turning the preview off dims the fade row to kDimmedFadeAlpha and disables its slider, but the
// stored fade time is kept. The key is announced even when the value is unchanged.
void TBSettings2ViewController::setShowStrokeLine(bool on) {
    _showStrokeLine = on;
    if (auto s = showStrokeLineSwitch()) s->setOn(on);
    if (auto fade = strokeLineFadeView()) fade->setAlpha(on ? 1.0 : kDimmedFadeAlpha);
    if (auto slider = strokeLineFadeSlider()) slider->setEnabled(on);
    didChangeValueForKey("showStrokeLine");
}

void TBSettings2ViewController::setStrokeLineFadeInterval(double seconds) {
    _strokeLineFadeInterval = seconds;
    // The slider holds a float, so the label, which reads the slider, shows the value after that
    // conversion, rounded to two places.
    if (auto slider = strokeLineFadeSlider()) slider->setValue(static_cast<float>(seconds));
    updateStrokeLineFadeLabel_();
    didChangeValueForKey("strokeLineFadeInterval");
}

void TBSettings2ViewController::setHideCursorWhileDrawing(bool on) {
    _hideCursorWhileDrawing = on;
    if (auto s = hideCursorSwitch()) s->setOn(on);
    didChangeValueForKey("hideCursorWhileDrawing");
}

void TBSettings2ViewController::setFingerPenDownDelayTimeInterval(double seconds) {
    _fingerPenDownDelayTimeInterval = seconds;
    if (auto slider = fingerPenDownDelaySlider()) slider->setValue(seconds);
    didChangeValueForKey("fingerPenDownDelayTimeInterval");
}

// Returns early until both outlets exist, which covers calls made before the view is loaded.
void TBSettings2ViewController::updateStrokeLineFadeLabel_() {
    auto label = strokeLineFadeLabel();
    auto slider = strokeLineFadeSlider();
    if (!label || !slider) return;
    // The format's one placeholder takes the value; a format is never handed to printf, so a
    // translation with other placeholders cannot misread the argument.
    std::string format = TBLocalizedString("drawer/settings/lineLengthFormat");
    char number[32];
    std::snprintf(number, sizeof number, "%.2f", slider->value());
    // Only the first %@ is replaced; a translation without one is shown as it stands, with no
    // number. A slider value of 0.3 is written as 0.30.
    const size_t at = format.find("%@");
    if (at != std::string::npos) format.replace(at, 2, number);
    label->setText(format);
}

// Each call cancels the pending timer and starts a new one, so a drag of many moves leaves a
// single write, kFadeSaveDelay after the last move. The closure holds the page weakly, so a timer
// that outlives the page does nothing.
void TBSettings2ViewController::coalescedSaveStrokeLineFadeInterval_() {
    if (_saveTimer) _saveTimer->cancel();
    std::weak_ptr<pf::Object> weak = weak_from_this();
    _saveTimer = pf::mainRunLoop().postAfter(kFadeSaveDelay, [weak] {
        if (auto self = std::static_pointer_cast<TBSettings2ViewController>(weak.lock()))
            self->saveStrokeLineFadeTimerCallback_();
    });
}

// Clears the timer first so that hasPendingSave reads false. It then writes the slider's value
// through the setter, which announces strokeLineFadeInterval to the binding.
void TBSettings2ViewController::saveStrokeLineFadeTimerCallback_() {
    _saveTimer.reset();
    if (auto slider = strokeLineFadeSlider()) setStrokeLineFadeInterval(slider->value());
}

// Does nothing when no save is pending; otherwise it cancels the timer so the write does not
// happen twice.
void TBSettings2ViewController::flushPendingSave() {
    if (!_saveTimer) return;
    _saveTimer->cancel();
    saveStrokeLineFadeTimerCallback_();
}

std::optional<std::string> TBSettings2ViewController::chromeButtonLabelText() {
    return TBLocalizedString("drawer/resetButton");
}

void TBSettings2ViewController::chromeButtonAction(pf::Object*) {
    // A drag still waiting for its save would otherwise undo the reset a moment later.
    if (_saveTimer) {
        _saveTimer->cancel();
        _saveTimer.reset();
    }
    setShowStrokeLine(true);
    setStrokeLineFadeInterval(kResetStrokeLineFadeInterval);
    setHideCursorWhileDrawing(false);
    setFingerPenDownDelayTimeInterval(kResetFingerPenDownDelayTimeInterval);
}

pf::Value TBSettings2ViewController::valueForKey(std::string_view key) const {
    if (key == "showStrokeLine") return pf::Value(_showStrokeLine);
    if (key == "strokeLineFadeInterval") return pf::Value(_strokeLineFadeInterval);
    if (key == "hideCursorWhileDrawing") return pf::Value(_hideCursorWhileDrawing);
    if (key == "fingerPenDownDelayTimeInterval") return pf::Value(_fingerPenDownDelayTimeInterval);
    return {};
}

bool TBSettings2ViewController::setValueForKey(std::string_view key, const pf::Value& value) {
    // Booleans count as numbers, so each setting accepts integers, reals and booleans; strings and
    // any other kind are refused.
    const bool numeric = value.isInteger() || value.isReal() || value.isBoolean();
    if (!numeric) return false;
    // The desktop's numbers: a NaN passes every clamp and an infinity none, and neither is a time.
    if (!std::isfinite(value.asReal())) {
        TBLogError(TB_FUNC, "refused %.*s: not a finite number", static_cast<int>(key.size()), key.data());
        return false;
    }
    // Switches are read with asBool and times with asReal; times are stored as given, without
    // being clamped to the sliders' ranges.
    if (key == "showStrokeLine") setShowStrokeLine(value.asBool());
    else if (key == "strokeLineFadeInterval") setStrokeLineFadeInterval(value.asReal());
    else if (key == "hideCursorWhileDrawing") setHideCursorWhileDrawing(value.asBool());
    else if (key == "fingerPenDownDelayTimeInterval") setFingerPenDownDelayTimeInterval(value.asReal());
    else return false;
    return true;
}
