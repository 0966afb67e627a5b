// The phone menu: its stylus states with the blinking, where it docks (and hides), when a touch
// makes it fade, what its buttons call, and how its panel is drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../Accessory/AccessoryFixture.h"
#include "../WorkspaceFixture.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/Touch.h"
#include "SharedUI/TBAppearance.h"
#include "WorkspaceUI/Menu/TBMenuAccessoryViewController.h"

namespace {

using pf::Point;
using pf::Rect;

// A landscape phone screen in points; the screen facts, canvas and accessory layer all use it.
constexpr double kPhoneWidth = 667;
constexpr double kPhoneHeight = 375;
// The tint expected only for the disconnected stylus.
const pf::Color kRed = pf::Color::redColor();

// Handlers are registered only for the three action names the fixture gives the menu; each call
// records its name and sender, and any other name, such as "nothing:", has no handler.
struct Receiver : pf::Object {
    Receiver() {
        for (const char* action : {"stylus:", "selection:", "modkeys:"}) {
            registerAction(action, [this, action](pf::Object* s) { calls.push_back({action, s}); });
        }
    }
    struct Call {
        std::string action;
        pf::Object* sender;
    };
    std::vector<Call> calls;
};

// The phone's screen with the desktop picture and the accessory layer over it, the menu in it.
class MenuTest : public wstest::ScreenFixture {
protected:
    MenuTest() : ScreenFixture(wstest::screenFacts("com.corvane.Vellumix-Mini", kPhoneWidth, kPhoneHeight)) {}

    void SetUp() override {
        ScreenFixture::SetUp();
        const Rect screen{{0, 0}, {kPhoneWidth, kPhoneHeight}};
        // The canvas lies under the accessory layer, both covering the screen; add hands the
        // canvas to each accessory.
        canvas = std::make_shared<accessory_test::CanvasView>(screen);
        canvas->setBackgroundColor(pf::Color::rgba(0.15, 0.35, 0.55, 1));
        window->addSubview(canvas);
        layer = TBAccessoryLayerController::create();
        layer->view()->setFrame(screen);
        window->addSubview(layer->view());
        menu = std::make_shared<TBMenuAccessoryViewController>();
        // Top right is the corner the screen checks in later tests assume.
        menu->setPosition(TBPositionTop | TBPositionRight);
        menu->setStylusTarget(receiver);
        menu->setStylusAction("stylus:");
        menu->setSelectionTarget(receiver);
        menu->setSelectionAction("selection:");
        menu->setModkeysTarget(receiver);
        menu->setModkeysAction("modkeys:");
        add(menu);
        // Repositioning once gives the menu its docked frame before any test reads it.
        layer->repositionAllAccessories();
        // The touch script drives the window on the fixture's clock, so taps and wait share one
        // time.
        script = std::make_unique<pf::TouchScript>(window, clock);
    }
    void TearDown() override {
        // The script and menu are released before the base teardown runs.
        script.reset();
        menu.reset();
        ScreenFixture::TearDown();
    }
    // Each accessory gets the canvas first, then the usual containment order: child controller,
    // view, didMove.
    void add(const std::shared_ptr<TBAccessoryController>& accessory) {
        accessory->setCanvasView(canvas);
        layer->addChildViewController(accessory);
        layer->view()->addSubview(accessory->view());
        accessory->didMoveToParentViewController(layer.get());
    }
    Point centreInWindow(const pf::View& view) const {
        // A null target converts to window coordinates, which the touch script taps in.
        return view.convertPointTo({view.bounds().midX(), view.bounds().midY()}, nullptr);
    }
    // Builds a direct touch at a point given in the menu's coordinates, converted to the window,
    // and returns the menu's own distance for it.
    double distanceAt(Point inMenu) {
        pf::Touch::Sample sample;
        sample.location = menu->view()->convertPointTo(inMenu, nullptr);
        pf::Touch touch(pf::Touch::Type::Direct, sample, canvas, 1);
        return menu->distanceFromTouch(touch);
    }
    // The window's picture, once the buttons have laid out their images.
    std::shared_ptr<pf::Image> snapshot(const std::string& name) {
        // Draining the run loop first lets the buttons' deferred image layout happen before the
        // picture.
        pf::mainRunLoop().runUntilIdle();
        return wstest::writeAndReadBack(*window, name);
    }
    std::string stylusImage() const {
        auto image = menu->stylusButton()->imageForState(pf::ControlStateNormal);
        // An empty string stands for no normal-state image.
        return image ? image->name() : "";
    }

    // The console capture lets tests count logged messages.
    accessory_test::ConsoleCapture console;
    std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
    std::shared_ptr<accessory_test::CanvasView> canvas;
    std::shared_ptr<TBAccessoryLayerController> layer;
    std::shared_ptr<TBMenuAccessoryViewController> menu;
    std::unique_ptr<pf::TouchScript> script;
};

TEST_F(MenuTest, EachStylusStateShowsItsImageAndTintAndOnlyTheDisconnectedStylusBlinks) {
    struct Case {
        TBMenuStylusState state;
        const char* image;
        bool red;
        const char* snapshot;
    } cases[] = {
        {TBMenuStylusStateNoStylus, "menu-stylus-unset.png", false, "menu-stylus-0.png"},
        {TBMenuStylusStateStylusOff, "menu-stylus-off.png", false, "menu-stylus-1.png"},
        {TBMenuStylusStateStylusConnected, "menu-stylus.png", false, "menu-stylus-2.png"},
        {TBMenuStylusStateStylusNotConnected, "menu-stylus-off-red.png", true, "menu-stylus-3.png"},
    };
    auto button = menu->stylusButton();
    ASSERT_TRUE(button);
    // Each state sets its image as a template and its tint; only the red, not-connected state
    // blinks, and alpha is still 1 right after the change.
    for (const Case& c : cases) {
        menu->setStylusState(c.state);
        EXPECT_EQ(menu->stylusState(), c.state);
        EXPECT_EQ(stylusImage(), c.image);
        EXPECT_TRUE(button->imageForState(pf::ControlStateNormal)->isTemplate()) << "the tint colours it";
        EXPECT_EQ(button->tintColor(), c.red ? kRed : TBMiniMenuButton::defaultTintColor()) << c.state;
        EXPECT_EQ(menu->isBlinking(), c.red) << c.state;
        EXPECT_EQ(button->alpha(), 1.0);
        EXPECT_TRUE(snapshot(c.snapshot));
    }
    // The default tint is 90% white, fully opaque.
    EXPECT_EQ(TBMiniMenuButton::defaultTintColor(), pf::Color::white(0.9, 1.0));

    // A state it does not know is kept and logged; the red, blinking button stays as it was.
    console.lines.clear();
    // 4 lies past the four known states: it is stored as given and logged once, and the previous
    // red look stays.
    menu->setStylusState(4);
    EXPECT_EQ(menu->stylusState(), 4u);
    EXPECT_EQ(console.count("unknow state: 4"), 1u);
    EXPECT_EQ(stylusImage(), "menu-stylus-off-red.png");
    EXPECT_EQ(button->tintColor(), kRed);
    EXPECT_TRUE(menu->isBlinking());

    // Connected again: the blinking stops at full opacity in the default tint.
    wait(0.3);
    // After 0.3 s of blinking the button has faded below full alpha.
    EXPECT_LT(button->alpha(), 1.0);
    // Going to connected stops the blink, puts alpha back to 1 and restores the default tint.
    menu->setStylusState(TBMenuStylusStateStylusConnected);
    EXPECT_FALSE(menu->isBlinking());
    EXPECT_EQ(button->alpha(), 1.0);
    EXPECT_EQ(button->tintColor(), TBMiniMenuButton::defaultTintColor());
    wait(0.3);
    EXPECT_EQ(button->alpha(), 1.0) << "no timer left behind";
}

TEST_F(MenuTest, TheBlinkFadesToATenthAndBackInThirtySixTicksOfAFiftiethOfASecond) {
    auto button = menu->stylusButton();
    menu->setStylusState(TBMenuStylusStateStylusNotConnected);
    // A second time: still one timer (two would step twice per tick).
    menu->setStylusState(TBMenuStylusStateStylusNotConnected);
    // Setting the state does not move alpha before the first tick.
    EXPECT_EQ(button->alpha(), 1.0);
    // Alpha steps by 0.05 each tick: 1 − 17 × 0.05 = 0.15 at tick 17, 0.1 at tick 18 where the
    // direction turns to +1, then back up to 1.0 at tick 36 where it turns to −1, so one cycle is
    // 36 ticks and tick 72 ends a second cycle.
    struct Tick {
        int n;
        double alpha;
        int direction;
    } ticks[] = {{1, 0.95, -1}, {17, 0.15, -1}, {18, 0.1, 1}, {19, 0.15, 1}, {35, 0.95, 1}, {36, 1.0, -1},
                 {37, 0.95, -1}, {54, 0.1, 1}, {72, 1.0, -1}};
    // done counts ticks already waited, so each case waits only the gap since the previous one.
    int done = 0;
    for (const Tick& t : ticks) {
        for (; done < t.n; ++done) wait(TBMenuAccessoryViewController::kBlinkInterval);
        // The button's alpha follows blinkAlpha on every tick.
        EXPECT_NEAR(button->alpha(), t.alpha, 1e-9) << "tick " << t.n;
        EXPECT_NEAR(menu->blinkAlpha(), t.alpha, 1e-9) << "tick " << t.n;
        EXPECT_EQ(menu->blinkDirection(), t.direction) << "tick " << t.n;
    }
    // Between ticks nothing changes.
    wait(0.02);
    EXPECT_NEAR(button->alpha(), 1.0, 1e-9);
    EXPECT_TRUE(snapshot("menu-stylus-blinking.png"));
}

TEST_F(MenuTest, ItDocksAtTheCornerOfItsPositionHidesAFrameHeightAwayAndTakesNoRoom) {
    const pf::Size size = menu->view()->frame().size;
    // F is offset from the origin to show that docking is relative to the frame passed in.
    const Rect F{{40, 20}, {500, 300}};
    struct Case {
        TBPosition position;
        bool hidden;
        Point origin;
    } cases[] = {
        {TBPositionTop | TBPositionRight, false, {F.maxX() - size.width, F.minY()}},
        {TBPositionTop | TBPositionRight, true, {F.maxX() - size.width, F.minY() - F.size.height}},
        {TBPositionBottom | TBPositionLeft, false, {F.minX(), F.maxY() - size.height}},
        {TBPositionBottom | TBPositionLeft, true, {F.minX(), F.maxY() - size.height + F.size.height}},
        {TBPositionTop | TBPositionBottom | TBPositionRight, false, {F.maxX() - size.width, F.minY()}},
        {TBPositionTop | TBPositionBottom | TBPositionRight, true, {F.maxX() - size.width, F.minY() - F.size.height}},
        {TBPositionLeft | TBPositionRight, false, {F.minX(), F.minY()}},
        {TBPositionLeft | TBPositionRight, true, {F.minX(), F.minY()}},
    };
    // Top with right docks at F's top right and hides a full F height above it; bottom with left
    // hides the same distance below; top and bottom together act as top; left with right docks at
    // F's origin whether hidden or not.
    for (const Case& c : cases) {
        menu->setPosition(c.position);
        menu->setHidden(c.hidden);
        // The frame is reset to (1, 1) first, so any move is detectable.
        menu->view()->setFrame({{1, 1}, size});
        // With false the call only reports the room taken, always empty here, and moves nothing;
        // with true it moves the view.
        const Rect taken = menu->repositionInFrame(F, false);
        EXPECT_EQ(menu->view()->frame().origin, (Point{1, 1})) << "reporting only moves nothing";
        EXPECT_EQ(taken, Rect{}) << c.position;
        EXPECT_EQ(menu->repositionInFrame(F, true), Rect{});
        EXPECT_EQ(menu->view()->frame(), (Rect{c.origin, size})) << c.position << " hidden " << c.hidden;
        // Repositioning also passes the position on to the view.
        EXPECT_EQ(static_cast<TBMenuAccessoryView*>(menu->view().get())->position(), c.position);
    }

    // On the phone's screen: the top-right corner, shown and hidden; the free frame is the whole
    // layer with the menu as without it.
    menu->setHidden(false);
    // Setting the position alone moves the menu on the real layer.
    menu->setPosition(TBPositionTop | TBPositionRight);
    EXPECT_EQ(menu->view()->frame(), (Rect{{kPhoneWidth - size.width, 0}, size}));
    const Rect screen{{0, 0}, {kPhoneWidth, kPhoneHeight}};
    // The free frame stays the whole screen, shown or hidden, because the menu takes no room.
    EXPECT_EQ(layer->frameSetupUntilAccessory(nullptr, false), screen);
    menu->setHidden(true);
    // Hidden at the top: one screen height above, y = −375.
    EXPECT_EQ(menu->view()->frame(), (Rect{{kPhoneWidth - size.width, -kPhoneHeight}, size}));
    EXPECT_EQ(layer->frameSetupUntilAccessory(nullptr, false), screen);
    menu->setHidden(false);
}

TEST_F(MenuTest, ATouchFadesItWithinTheRadiusOfACornerOrEdgeMidpoint) {
    const pf::Size s = menu->view()->bounds().size;
    struct Case {
        Point at;  // in the menu's coordinates
        double distance;
    } cases[] = {
        {{-31, 0}, 31},                                            // left of the top-left corner
        {{s.width / 2, s.height + 31}, 31},                        // below the bottom edge's midpoint
        {{s.width / 2 + 21, s.height + 20}, 29},                   // off the bottom edge's midpoint
        {{s.width / 2, s.height / 2}, s.height / 2},               // the middle: the top and bottom midpoints
        {{-33, s.height / 2}, 33},
        // A quarter along the bottom, 33 below: as far from the corner as from the midpoint.
        {{s.width / 4, s.height + 33}, std::hypot(s.width / 4, 33)},
    };
    // The distance is to the nearest of eight points, the four corners and four edge midpoints: 21
    // right and 20 below the bottom midpoint gives hypot(21, 20) = 29, and a point a quarter along
    // the bottom is as far from the corner as from the midpoint.
    for (const Case& c : cases) EXPECT_NEAR(distanceAt(c.at), c.distance, 1e-9) << c.at;

    // Through the canvas: 31 points from the bottom-left corner fades it, 33 from all eight does not.
    const Point corner = menu->view()->convertPointTo({0, s.height}, nullptr);
    // 33 left and 1 below is hypot(33, 1) ≈ 33.02 from the corner, outside the fade radius, so the
    // tap leaves the menu shown.
    auto id = script->down({corner.x - 33, corner.y + 1});
    script->up(id);
    wait(0.2);
    EXPECT_FALSE(menu->isAutohidden());
    EXPECT_EQ(menu->view()->alpha(), 1.0);
    // 31 left, level with the corner: inside the radius, and the menu fades to 0 at once while the
    // touch is down.
    id = script->down({corner.x - 31, corner.y});
    EXPECT_TRUE(menu->isAutohidden());
    EXPECT_EQ(menu->view()->alpha(), 0.0);
    EXPECT_TRUE(snapshot("menu-faded.png"));
    script->up(id);
    // After the lift the test waits 0.33 + 1.0 + 0.1 s, by which time the menu is back at full
    // alpha.
    wait(0.33 + 1.0 + 0.1);
    EXPECT_FALSE(menu->isAutohidden());
    EXPECT_EQ(menu->view()->alpha(), 1.0);
}

TEST_F(MenuTest, EachButtonCallsItsTargetWithItselfAndAMissingActionIsLogged) {
    // Each tap at a button's centre makes one call, in order, with that button as sender.
    script->tap(centreInWindow(*menu->stylusButton()));
    script->tap(centreInWindow(*menu->selectionButton()));
    script->tap(centreInWindow(*menu->modkeysButton()));
    ASSERT_EQ(receiver->calls.size(), 3u);
    EXPECT_EQ(receiver->calls[0].action, "stylus:");
    EXPECT_EQ(receiver->calls[0].sender, menu->stylusButton().get());
    EXPECT_EQ(receiver->calls[1].action, "selection:");
    EXPECT_EQ(receiver->calls[1].sender, menu->selectionButton().get());
    EXPECT_EQ(receiver->calls[2].action, "modkeys:");
    EXPECT_EQ(receiver->calls[2].sender, menu->modkeysButton().get());

    // An action the receiver lacks makes no call and logs one line naming it.
    menu->setSelectionAction("nothing:");
    console.lines.clear();
    script->tap(centreInWindow(*menu->selectionButton()));
    EXPECT_EQ(receiver->calls.size(), 3u);
    EXPECT_EQ(console.count("doesnt respond to nothing:"), 1u);
    // A null target is logged the same way, with the action name.
    menu->setModkeysTarget(nullptr);
    script->tap(centreInWindow(*menu->modkeysButton()));
    EXPECT_EQ(console.count("doesnt respond to modkeys:"), 1u);

    // Every image given to a menu button becomes a template.
    auto plain = pf::Image::filled(pf::Color::blackColor(), 8, 8);
    // The button stores a template copy: the image it hands back is a template while the one
    // passed in is not.
    menu->modkeysButton()->setImage(plain, pf::ControlStateHighlighted);
    EXPECT_TRUE(menu->modkeysButton()->imageForState(pf::ControlStateHighlighted)->isTemplate());
    EXPECT_FALSE(plain->isTemplate());
}

TEST_F(MenuTest, ThePanelReachesOffTheScreenEdgesSoOnlyTheInnerCornerIsRounded) {
    auto* view = static_cast<TBMenuAccessoryView*>(menu->view().get());
    const pf::Size s = view->bounds().size;
    // kOverhang is how far the panel reaches past the view's bounds.
    const double o = TBMenuAccessoryView::kOverhang;
    struct Case {
        TBPosition position;
        Rect panel;
    } cases[] = {
        {TBPositionTop | TBPositionRight, {{0, -o}, {s.width + o, s.height + o}}},
        {TBPositionBottom | TBPositionLeft, {{-o, -o}, {s.width + o, s.height + o}}},
        {TBPositionBottom, {{0, 0}, {s.width + o, s.height + o}}},
        {TBPositionNone, {{0, 0}, {s.width + o, s.height + o}}},
    };
    // In every case the panel grows by the overhang in width and height; the position decides only
    // where its origin sits.
    for (const Case& c : cases) {
        view->setPosition(c.position);
        EXPECT_EQ(view->panelRect(), c.panel) << c.position;
    }

    // At the top right: grey to the top and right edges, the lower-left corner cut round, and
    // nothing drawn outside the view.
    menu->setPosition(TBPositionTop | TBPositionRight);
    // The view alone is drawn at scale 2, so pixels outside the panel stay transparent.
    auto shot = pf::snapshotView(*view, 2);
    ASSERT_TRUE(shot);
    const int w = shot->pixelWidth(), h = shot->pixelHeight();
    // The bottom-left pixel is transparent because that inner corner is rounded; the other three
    // corners stay opaque.
    EXPECT_EQ(shot->pixelAt(0, h - 1).alpha, 0) << "the rounded corner";
    EXPECT_GT(shot->pixelAt(w - 1, 0).alpha, 200) << "the panel runs off at the top right";
    EXPECT_GT(shot->pixelAt(0, 0).alpha, 200);
    EXPECT_GT(shot->pixelAt(w - 1, h - 1).alpha, 200);
    auto screen = snapshot("menu-top-right.png");
    ASSERT_TRUE(screen);
    // A pixel 2 points inside the menu's bottom-left corner on screen must be within 25 of the
    // default grey's red channel.
    const auto inner = screen->pixelAt(static_cast<int>(kPhoneWidth - s.width + 2), static_cast<int>(s.height - 2));
    const auto grey = TBAppearance::defaultGrayColor();
    EXPECT_NEAR(inner.red, grey.red * 255, 25) << "the panel's grey inside";
}

}  // namespace
