/*
 * Exercises the platform's UI controls by driving real views inside a window with scripted touches
 * on a manual clock. The ControlsTest fixture drains the main run loop around each test, overrides
 * the clock for the test's lifetime, and provides a 1024x768 window plus a TouchScript bound to
 * both. Gestures go through that script, and a Target object records the name of each action it
 * receives, so expectations compare the exact sequence sent. Tests declared with plain TEST,
 * rather than the fixture, build their views standalone with no window, touch script or clock
 * override.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/TextLayout.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/TouchDispatcher.h"

namespace {

using pf::Point;
using pf::Rect;

// Records "<action>" for every action it is sent.
class Target : public pf::Object {
public:
    // Holds action names in arrival order. Tests clear it before each case so only that case's
    // sends are compared.
    std::vector<std::string> got;
    explicit Target(std::vector<std::string> actions) {
        // Each handler captures the action name by value, so it stays valid after the
        // constructor's vector is gone. It also captures this, so the Target must still exist
        // whenever a control sends to it.
        for (auto& a : actions) registerAction(a, [this, a](pf::Object*) { got.push_back(a); });
    }
};

class ControlsTest : public ::testing::Test {
protected:
    // Draining the run loop first means work queued before this test runs now, instead of firing
    // during the test's gestures.
    void SetUp() override { pf::mainRunLoop().runUntilIdle(); }
    void TearDown() override { pf::mainRunLoop().runUntilIdle(); }
    // Members initialise in declaration order, so the clock, the override and the window all exist
    // before the script that is built from them.
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    // The override is in force for the whole fixture lifetime, so every timestamp the script
    // produces comes from the manual clock.
    pf::ClockOverride use{clock};
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>(Rect{{0, 0}, {1024, 768}});
    pf::TouchScript script{window, clock};
};

TEST_F(ControlsTest, ButtonSendsTheTouchEventsOfEachGesture) {
    // The button covers x 100..200 and y 100..150, so (150,125) is its centre and (50,50) misses
    // it.
    auto button = pf::Button::create(pf::Button::Type::Custom, {{100, 100}, {100, 50}});
    window->addSubview(button);
    auto target = std::make_shared<Target>(std::vector<std::string>{"down:", "upIn:", "upOut:", "cancel:", "exit:"});
    button->addTarget(target, "down:", pf::ControlEventTouchDown);
    button->addTarget(target, "upIn:", pf::ControlEventTouchUpInside);
    button->addTarget(target, "upOut:", pf::ControlEventTouchUpOutside);
    button->addTarget(target, "cancel:", pf::ControlEventTouchCancel);
    button->addTarget(target, "exit:", pf::ControlEventTouchDragExit);

    struct Case {
        const char* name;
        std::function<void(pf::TouchScript&)> play;
        std::vector<std::string> got;
    };
    // Both drags end on the button's row. At 250, fifty points past the right edge, the lift still
    // counts as inside. At 450 the drag first sends exit: and then upOut:.
    const Case cases[] = {
        {"tap", [](pf::TouchScript& s) { s.tap({150, 125}); }, {"down:", "upIn:"}},
        {"lift just outside still counts inside", [](pf::TouchScript& s) { s.drag({150, 125}, {250, 125}, 2); },
         {"down:", "upIn:"}},
        {"lift far outside", [](pf::TouchScript& s) { s.drag({150, 125}, {450, 125}, 2); },
         {"down:", "exit:", "upOut:"}},
        {"cancelled", [](pf::TouchScript& s) { s.cancel(s.down({150, 125})); }, {"down:", "cancel:"}},
        {"touch beside the button", [](pf::TouchScript& s) { s.tap({50, 50}); }, {}},
    };
    // Every case reuses the same button, so each one must leave it unhighlighted or the next case
    // would begin from a stale state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target->got.clear();
        c.play(script);
        EXPECT_EQ(target->got, c.got);
        EXPECT_FALSE(button->isHighlighted());
    }

    // Disabled: the touch goes to what lies below and nothing is sent.
    button->setEnabled(false);
    // The list is cleared so that only the disabled tap's sends are checked.
    target->got.clear();
    script.tap({150, 125});
    EXPECT_TRUE(target->got.empty());
}

TEST_F(ControlsTest, ActionsGoToTheirTargetsOrUpTheResponderChain) {
    class Page : public pf::View {
    public:
        int nexts = 0;
        Page() : pf::View(Rect{{0, 0}, {500, 500}}) {
            // Page registers __next: so it can answer a send that starts at its subview, the
            // button.
            registerAction("__next:", [this](pf::Object*) { ++nexts; });
        }
    };
    auto page = std::make_shared<Page>();
    window->addSubview(page);
    auto button = pf::Button::create(pf::Button::Type::System, {{10, 10}, {100, 40}});
    page->addSubview(button);
    // A null target makes the action travel up the responder chain from the button until a
    // responder registers __next:; here that responder is the page.
    button->addTarget(nullptr, "__next:", pf::ControlEventTouchUpInside);
    auto lacking = std::make_shared<Target>(std::vector<std::string>{});
    // This Target registers no actions, so sending __missing: to it is logged as one error, not
    // dropped silently.
    button->addTarget(lacking, "__missing:", pf::ControlEventTouchUpInside);

    // The capture collects errors logged while it lives; clear() empties it between taps.
    pf::LogCapture log;
    // (50,30) lies inside the button at x 10..110 and y 10..50. The page sits at the window
    // origin, so window and page coordinates agree.
    script.tap({50, 30});
    EXPECT_EQ(page->nexts, 1);
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find("doesnt respond to __missing:"), std::string::npos);

    // Targets are weak: once gone they are skipped quietly.
    lacking.reset();
    log.clear();
    script.tap({50, 30});
    EXPECT_EQ(page->nexts, 2);
    EXPECT_TRUE(log.errors().empty());
    // The expired target's entry is still counted; it is skipped when sending, not removed.
    EXPECT_EQ(button->targetCount(), 2u);
    // A null target, an empty action and all events together remove every entry, including the one
    // whose target has expired.
    button->removeTarget(nullptr, "", pf::ControlEventAllEvents);
    EXPECT_EQ(button->targetCount(), 0u);
}

TEST_F(ControlsTest, ButtonShowsTheValuesOfItsStateWithNormalAsFallback) {
    auto button = pf::Button::create(pf::Button::Type::Custom, {{100, 100}, {100, 50}});
    window->addSubview(button);
    // A 4x4 red image, set only for the normal state.
    auto x = pf::Image::filled(pf::Color::redColor(), 4, 4);
    button->setTitle("Pair", pf::ControlStateNormal);
    button->setTitleColor(pf::Color::redColor(), pf::ControlStateNormal);
    button->setTitleColor(pf::Color::whiteColor(), pf::ControlStateHighlighted);
    button->setImage(x, pf::ControlStateNormal);

    EXPECT_EQ(button->currentTitle(), "Pair");
    EXPECT_EQ(button->titleLabel()->text(), "Pair");
    EXPECT_EQ(button->titleLabel()->textColor(), pf::Color::redColor());
    // The touch id is kept so the same finger can be lifted later; between the two calls the
    // button stays highlighted.
    auto id = script.down({150, 125});
    EXPECT_TRUE(button->isHighlighted());
    EXPECT_EQ(button->currentTitle(), "Pair") << "no highlighted title: the normal one";
    EXPECT_EQ(button->titleLabel()->textColor(), pf::Color::whiteColor());
    // No highlighted image was set, so the normal image is shown.
    EXPECT_EQ(button->currentImage(), x);
    script.up(id);
    // Lifting restores the normal state, and with it the normal title colour.
    EXPECT_EQ(button->titleLabel()->textColor(), pf::Color::redColor());

    button->setTitle(std::nullopt, pf::ControlStateNormal);
    // Once the normal title is cleared, currentTitle yields an empty string, while titleForState
    // reports no value for a state that has none.
    EXPECT_EQ(button->currentTitle(), "");
    EXPECT_EQ(button->titleForState(pf::ControlStateSelected), std::nullopt);
}

// The measure of text is its glyphs' advances (the widest line's, rounded up) and 1.2 em a line;
// a label sized to its text takes that size.
TEST(Text, MeasureIsTheTextsOwn) {
    struct Case {
        std::string text;
        double size;
        std::string widest;  // the line that sets the width
        double height;
    };
    // Line height is 1.2 times the point size per line, rounded up. At 20pt one line is 24; at
    // 17pt it is 20.4, which becomes 21. Two lines at 10pt give 2 x 12 = 24. Empty text measures 0
    // by 0.
    const Case cases[] = {
        {"", 17, "", 0},
        {"Hello", 20, "Hello", 24},
        {"Hello", 17, "Hello", 21},                 // 20.4 rounds up
        {"ab\nlonger", 10, "longer", 24},          // two lines, the wider sets the width
        {"\xC3\xA9t\xC3\xA9", 10, "\xC3\xA9t\xC3\xA9", 12},  // "été": three characters, five bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const pf::Font font = pf::Font::systemFont(c.size);
        // The expected width is the widest line's advance, rounded up, so a fractional advance
        // such as 31.2 expects 32.
        const pf::Size expected{std::ceil(pf::textAdvance(c.widest, font)), c.height};
        EXPECT_EQ(pf::measureText(c.text, font), expected);
        pf::Label label;
        label.setFont(font);
        label.setText(c.text);
        // sizeToFit must reach the same size that measureText computes.
        label.sizeToFit();
        EXPECT_EQ(label.bounds().size, expected);
    }
    // A name that was never registered is not found.
    EXPECT_FALSE(pf::Font::named("OpenSans-Bold", 12).has_value());
    pf::Font::registerFontName("HelveticaNeue-Light");
    // Once the name is registered, the family "Helvetica Neue" with style "Light" resolves to it.
    EXPECT_EQ(pf::Font::withFamily("Helvetica Neue", "Light", 24), (pf::Font{"HelveticaNeue-Light", 24}));
    // Registrations are global, so they are removed here to keep them from leaking into later
    // tests.
    pf::Font::removeRegisteredFonts();
}

// A title wider than its button stays within it: drawn smaller down to the floor, then wrapped
// into the lines the button's height holds, else ended in "…"; a title that fits keeps its font
// and size.
TEST(Text, ButtonTitlesFitTheirButtons) {
    const pf::Font font = pf::Font::systemFont(12);
    // The title's natural width at 12pt; every button width below is derived from it.
    const double wide = pf::measureText("Zoom Out", font).width;
    struct Case {
        const char* name;
        std::string title;
        pf::Size button;
        bool smaller;  // drawn below the font's size
        bool whole;    // every character shows
    };
    // "fits" has 10 points to spare. At 0.9 of the width a slightly smaller size is enough. At 0.6
    // even the floor size is too wide, so the title wraps onto the two lines that 40 points hold.
    // At 14 points tall only one line fits, so the text is cut short.
    const Case cases[] = {
        {"fits", "Zoom Out", {wide + 10, 40}, false, true},
        {"a little wide", "Zoom Out", {std::floor(wide * 0.9), 40}, true, true},
        {"wraps at the floor", "Zoom Out", {std::floor(wide * 0.6), 40}, true, true},
        {"one line only", "Zoom Out", {std::floor(wide * 0.6), 14}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The button is not in a window, so its layout is run by hand to place and fit the title.
        auto button = std::make_shared<pf::Button>(Rect{{0, 0}, c.button});
        button->setTitle(c.title, pf::ControlStateNormal);
        button->titleLabel()->setFont(font);
        button->layoutSubviews();
        const auto& label = *button->titleLabel();
        const Rect r = label.frame();
        EXPECT_GE(r.minX(), 0);
        EXPECT_LE(r.maxX(), c.button.width);
        // font() keeps what was set; the reduced size is only visible through fittedFont().
        EXPECT_EQ(label.font(), font) << "the font set stays the label's own";
        const pf::Font drawn = label.fittedFont();
        EXPECT_EQ(drawn.pointSize < font.pointSize, c.smaller) << drawn.pointSize;
        // However tight the button, the drawn size never goes below the font's size times the
        // button's minimum scale.
        EXPECT_GE(drawn.pointSize, font.pointSize * pf::Button::kTitleMinimumScale);
        EXPECT_EQ(label.showsWholeText(), c.whole);
        // Only in this case must the whole title fit on a single line at the reduced size.
        if (std::string(c.name) == "a little wide") EXPECT_LE(pf::measureText(c.title, drawn).width, r.size.width);
    }
}

TEST_F(ControlsTest, SwitchSliderAndSegmentsChangeOnTouchOnly) {
    auto target = std::make_shared<Target>(std::vector<std::string>{"changed:"});
    auto sw = std::make_shared<pf::Switch>(Rect{{10, 10}, {51, 31}});
    auto slider = std::make_shared<pf::Slider>(Rect{{10, 100}, {200, 30}});
    auto segments = std::make_shared<pf::SegmentedControl>(std::vector<std::string>{"Finger", "Stylus"},
                                                           Rect{{10, 200}, {200, 30}});
    // All three controls report value changes to the same target, so the counts below cover all of
    // them.
    for (pf::Control* c : std::initializer_list<pf::Control*>{sw.get(), slider.get(), segments.get()}) {
        c->addTarget(target, "changed:", pf::ControlEventValueChanged);
    }
    window->addSubview(sw);
    window->addSubview(slider);
    window->addSubview(segments);

    sw->setOn(true);
    slider->setValue(5);  // clamped to the range 0..1
    segments->setSelectedSegmentIndex(0);
    EXPECT_TRUE(target->got.empty()) << "setters send nothing";
    EXPECT_EQ(slider->value(), 1);

    // (30,25) is inside the switch at x 10..61 and y 10..41. The tap turns it from on to off and
    // sends one change.
    script.tap({30, 25});
    EXPECT_FALSE(sw->isOn());
    EXPECT_EQ(target->got.size(), 1u);

    target->got.clear();
    slider->setContinuous(false);
    // The slider spans x 10..210 with a default range of 0..1. Ending at x 60 gives (60 - 10) /
    // 200 = 0.25.
    script.drag({110, 115}, {60, 115}, 5);
    EXPECT_DOUBLE_EQ(slider->value(), 0.25);
    EXPECT_EQ(target->got.size(), 1u) << "a slider that is not continuous reports at the lift";
    slider->setContinuous(true);
    target->got.clear();
    // Ending at x 160 gives (160 - 10) / 200 = 0.75.
    script.drag({60, 115}, {160, 115}, 5);
    EXPECT_DOUBLE_EQ(slider->value(), 0.75);
    EXPECT_EQ(target->got.size(), 7u) << "down, five moves and the lift";

    target->got.clear();
    // The two segments split x 10..210 into halves of 100 points each, so x 160 falls in the
    // second, index 1.
    script.tap({160, 215});
    EXPECT_EQ(segments->selectedSegmentIndex(), 1);
    script.tap({160, 215});
    EXPECT_EQ(target->got.size(), 1u) << "the selected segment again changes nothing";
}

// A window draws its tree again when it hears of a change: a control whose look changes, by a
// touch or a setter, says so with its own layer.
TEST_F(ControlsTest, EveryChangeOfWhatAControlDrawsMarksItForDrawing) {
    auto sw = std::make_shared<pf::Switch>(Rect{{10, 10}, {51, 31}});
    auto slider = std::make_shared<pf::Slider>(Rect{{10, 100}, {200, 30}});
    auto segments = std::make_shared<pf::SegmentedControl>(std::vector<std::string>{"Finger", "Stylus"},
                                                           Rect{{10, 200}, {200, 30}});
    auto label = std::make_shared<pf::Label>(Rect{{10, 300}, {200, 30}});
    auto image = std::make_shared<pf::ImageView>(Rect{{10, 400}, {20, 20}});
    auto field = std::make_shared<pf::TextField>(Rect{{10, 500}, {200, 30}});
    for (const auto& v : std::initializer_list<std::shared_ptr<pf::View>>{sw, slider, segments, label, image, field})
        window->addSubview(v);
    std::vector<const pf::Layer*> heard;
    // The handler receives each changed layer plus the context pointer given here, which is the
    // vector it appends to.
    pf::Layer::setChangeHandler(
        [](pf::Layer& layer, void* seen) { static_cast<std::vector<const pf::Layer*>*>(seen)->push_back(&layer); },
        &heard);
    // The changes run in order on the same views, so each begins from the state the previous ones
    // left behind.
    struct Change {
        const char* what;
        std::function<void()> make;
        const pf::View* on;
    } changes[] = {
        {"switch tapped", [&] { script.tap({30, 25}); }, sw.get()},
        {"switch set", [&] { sw->setOn(!sw->isOn()); }, sw.get()},
        {"switch tint", [&] { sw->setOnTintColor(pf::Color{1, 0, 0, 1}); }, sw.get()},
        {"switch disabled", [&] { sw->setEnabled(false); }, sw.get()},
        {"slider dragged", [&] { script.drag({60, 115}, {160, 115}, 3); }, slider.get()},
        {"slider set", [&] { slider->setValue(0.1); }, slider.get()},
        {"slider range", [&] { slider->setMaximumValue(0.05); }, slider.get()},
        {"segment tapped", [&] { script.tap({160, 215}); }, segments.get()},
        {"segment set", [&] { segments->setSelectedSegmentIndex(0); }, segments.get()},
        {"segment title", [&] { segments->setTitle("Pen", 1); }, segments.get()},
        {"label font", [&] { label->setFont(pf::Font::boldSystemFont(20)); }, label.get()},
        {"label colour", [&] { label->setTextColor(pf::Color{0, 0, 1, 1}); }, label.get()},
        {"label alignment", [&] { label->setTextAlignment(pf::TextAlignment::Center); }, label.get()},
        {"label lines", [&] { label->setNumberOfLines(2); }, label.get()},
        {"image", [&] { image->setImage(pf::Image::create(4, 4)); }, image.get()},
        {"field text", [&] { field->setText("name@example.com"); }, field.get()},
        {"field placeholder", [&] { field->setPlaceholder("Email"); }, field.get()},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        heard.clear();
        c.make();
        // Other layers may be reported too; it is enough that the changed view's own layer is
        // among them.
        EXPECT_NE(std::find(heard.begin(), heard.end(), c.on->layer().get()), heard.end());
    }
    // The handler is global, so it is reset before the vector it points at goes out of scope.
    pf::Layer::setChangeHandler(nullptr, nullptr);
}

TEST_F(ControlsTest, TextFieldEditingShowsAndHidesTheKeyboard) {
    // This delegate refuses any replacement text that is exactly "!", and allows editing to end
    // only while mayEnd is true.
    class Refuse : public pf::TextFieldDelegate {
    public:
        bool mayEnd = true;
        bool textFieldShouldEndEditing(pf::TextField&) override { return mayEnd; }
        bool shouldChangeCharactersInRange(pf::TextField&, size_t, size_t, const std::string& r) override {
            return r != "!";
        }
    };
    auto page = std::make_shared<pf::View>(Rect{{0, 0}, {1024, 768}});
    window->addSubview(page);
    auto field = std::make_shared<pf::TextField>(Rect{{100, 100}, {300, 40}});
    page->addSubview(field);
    auto delegate = std::make_shared<Refuse>();
    field->setDelegate(delegate);
    auto target = std::make_shared<Target>(std::vector<std::string>{"edit:", "begin:", "end:"});
    field->addTarget(target, "edit:", pf::ControlEventEditingChanged);
    field->addTarget(target, "begin:", pf::ControlEventEditingDidBegin);
    field->addTarget(target, "end:", pf::ControlEventEditingDidEnd);

    std::vector<std::string> notices;
    auto& center = pf::NotificationCenter::defaultCenter();
    // The observer records the name of every notification delivered for this field, and checks the
    // payload of will-show.
    auto token = center.addObserver("", field.get(), [&](const pf::Notification& n) {
        notices.push_back(n.name);
        if (n.name == pf::kKeyboardWillShowNotification) {
            EXPECT_EQ(n.userInfo.get("animationDuration").asReal(), 0.25);
            EXPECT_FALSE(n.userInfo.get("frameEnd").asString().empty());
        }
    });

    // The tap lands inside the field at x 100..400 and y 100..140, starts editing and sends
    // begin:.
    script.tap({200, 120});
    EXPECT_TRUE(field->isEditing());
    field->insertText("me@");
    field->insertText("!");
    field->insertText("x.io");
    field->deleteBackward();
    EXPECT_EQ(field->text(), "me@x.i");
    EXPECT_EQ(target->got, (std::vector<std::string>{"begin:", "edit:", "edit:", "edit:"}));

    delegate->mayEnd = false;
    // Without force the delegate is asked and refuses; with force editing ends anyway. Only the
    // second call ends editing and hides the keyboard.
    EXPECT_FALSE(pf::endEditing(*page, false));
    EXPECT_TRUE(field->isEditing());
    EXPECT_TRUE(pf::endEditing(*page, true));
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(notices, (std::vector<std::string>{pf::kKeyboardWillShowNotification, pf::kKeyboardDidShowNotification,
                                                 pf::kKeyboardWillHideNotification, pf::kKeyboardDidHideNotification}));

    // A field that leaves the window gives the keyboard up.
    delegate->mayEnd = true;
    field->becomeFirstResponder();
    // Removing the page takes the field out of the window, and that alone ends its editing.
    page->removeFromSuperview();
    EXPECT_FALSE(field->isEditing());
    // The observer's closure refers to locals of this test, so it is removed before they go away.
    center.removeObserver(token);
}

TEST(ControlPictures, SwitchesAndSlidersShowTheirState) {
    // A switch's knob sits at the end its state names: white there, the track beside it.
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        auto sw = std::make_shared<pf::Switch>(pf::Rect{{0, 0}, {51, 31}});
        sw->setOn(on);
        // The view is drawn standalone, with no window. A null picture stops only the current loop
        // pass.
        auto picture = pf::snapshotView(*sw);
        ASSERT_NE(picture, nullptr);
        // In the 51-wide switch, x 15 lies in the left half and x 36 in the right, both on the
        // middle row.
        const auto left = picture->pixelAt(15, 15), right = picture->pixelAt(36, 15);
        const auto& knob = on ? right : left;
        const auto& track = on ? left : right;
        EXPECT_EQ(knob, (pf::Image::Pixel{255, 255, 255, 255}));
        EXPECT_NE(track, knob);
        if (on) {
            EXPECT_GT(track.green, track.red) << "an on switch is tinted";
        }
    }
    // A slider's thumb follows its value.
    auto slider = std::make_shared<pf::Slider>(pf::Rect{{0, 0}, {228, 30}});
    for (double value : {0.0, 1.0}) {
        SCOPED_TRACE(value);
        slider->setValue(value);
        auto picture = pf::snapshotView(*slider);
        ASSERT_NE(picture, nullptr);
        // The thumb's centre sits 14 points in from the end its value names: 14 for 0, and 228 -
        // 14 = 214 for 1.
        const int thumbX = value == 0 ? 14 : 214, otherX = value == 0 ? 214 : 14;
        EXPECT_EQ(picture->pixelAt(thumbX, 8), (pf::Image::Pixel{255, 255, 255, 255}));
        EXPECT_EQ(picture->pixelAt(otherX, 8).alpha, 0) << "only the track away from the thumb";
    }
}

TEST(ActivityIndicator, HidesWhenStopped) {
    pf::ActivityIndicatorView spinner(pf::ActivityIndicatorView::Style::WhiteLarge);
    // The spinner starts hidden before it has ever run.
    EXPECT_TRUE(spinner.isHidden());
    spinner.startAnimating();
    EXPECT_FALSE(spinner.isHidden());
    // With hiding switched off, stopping leaves the spinner visible while it reports that it is no
    // longer animating.
    spinner.setHidesWhenStopped(false);
    spinner.stopAnimating();
    EXPECT_FALSE(spinner.isHidden());
    EXPECT_FALSE(spinner.isAnimating());
}

}  // namespace
