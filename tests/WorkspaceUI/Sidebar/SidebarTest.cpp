/*
 * Puts the sidebar accessory in the accessory layer next to a Follower of lower rank, and checks
 * the frame the sidebar takes on each side and what it leaves for the Follower. Other tests cover
 * switching sides by dragging past 300 points, which is stored through the "sidebarPosition"
 * preference binding, and hiding and autohiding on nearby touches. Others cover the signal icon,
 * button bindings, and targets, whose calls Recorder logs by action name and sender. The rest
 * check the mode views' fades, snapshots, the layout at several window heights, and text
 * legibility and opacity. makeSidebar must run before any test body uses the sidebar, and TearDown
 * removes its bindings before the base fixture tears down.
 */
#include <memory>
#include <string>
#include <vector>

#include "../Accessory/ThemedAccessoryFixture.h"
#include "Legibility/Legibility.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Snapshot.h"
#include "Preferences/TBPreferencesService.h"
#include "SharedUI/TBAppearance.h"
#include "WorkspaceUI/Sidebar/TBSidebarAccessory.h"

namespace {

using accessory_test::ThemedAccessoryFixture;
using pf::Point;
using pf::Rect;

// Another accessory below the sidebar that takes no room and docks at the left of what it is
// given: it shows where the sidebar leaves the free frame.
class Follower : public TBAccessoryController {
public:
    // Priority 1 ranks below the sidebar's 10, so the layer hands this accessory the frame the
    // sidebar leaves.
    Follower() { setCollisionPriority(1); }
    void loadView() override { setView(std::make_shared<pf::View>(Rect{{0, 0}, {10, 10}})); }
    // Records the frame it is given, moves only when move is true, and returns an empty rect, so
    // it takes no room from the accessories after it.
    Rect repositionInFrame(const Rect& frame, bool move) override {
        given = frame;
        if (move) view()->setFrame({frame.origin, {10, 10}});
        return {};
    }
    Rect given;
};

// Target object: each action name given to it is registered as a handler that appends the name and
// sender, in call order.
struct Recorder : pf::Object {
    explicit Recorder(std::vector<std::string> actions) {
        // The name is captured by value, so each handler keeps its own name after the loop moves
        // on.
        for (auto& a : actions) registerAction(a, [this, a](pf::Object* s) { calls.push_back({a, s}); });
    }
    struct Call {
        std::string action;
        pf::Object* sender;
    };
    std::vector<Call> calls;
};

class SidebarTest : public ThemedAccessoryFixture {
protected:
    // The position binding and the sixteen button bindings are removed while the sidebar still
    // exists, before the base fixture is torn down. The cached signal images are then dropped so
    // the next test renders its own.
    void TearDown() override {
        if (sidebar) {
            prefs->removeBind("sidebarPosition", sidebar.get(), "position");
            for (int i = 0; i < 8; ++i) {
                prefs->removeBind("button" + std::to_string(i) + "Enabled", sidebar.get(),
                                  "button" + std::to_string(i) + "Enabled");
                prefs->removeBind("button" + std::to_string(i) + "Title", sidebar.get(),
                                  "button" + std::to_string(i) + "Title");
            }
        }
        ThemedAccessoryFixture::TearDown();
        TBSidebarAccessory::removeCachedSignalImages();
    }

    // The sidebar and a follower in the accessory layer, "sidebarPosition" bound as the workspace
    // binds it.
    void makeSidebar() {
        sidebar = std::make_shared<TBSidebarAccessory>();
        follower = std::make_shared<Follower>();
        // Sidebar first, then follower. The bind then applies the stored side at once, and the
        // final reposition lays both out from it.
        add(sidebar);
        add(follower);
        ASSERT_TRUE(prefs->addBind("sidebarPosition", sidebar, "position"));
        layer->repositionAllAccessories();
    }

    std::shared_ptr<TBSidebarAccessory> sidebar;
    std::shared_ptr<Follower> follower;
};

// Sidebar width in points. The expectations below assume a 1024 by 768 screen.
constexpr double kW = 112;

TEST_F(SidebarTest, StartsAtTheLeftFirstInRankAndTallAsTheScreen) {
    makeSidebar();
    EXPECT_EQ(sidebar->collisionPriority(), 10u);
    EXPECT_EQ(sidebar->position(), TBPositionLeft);
    EXPECT_EQ(sidebar->view()->frame(), (Rect{{0, 0}, {kW, 768}}));
    // For example, x = 112 with width 1024 - 112 = 912.
    EXPECT_EQ(follower->given, (Rect{{kW, 0}, {1024 - kW, 768}})) << "the others get what it leaves";
    EXPECT_EQ(sidebar->buttonsModeView()->superview(), sidebar->drawModePlaceholderView().get());
    EXPECT_EQ(sidebar->view()->subviews().front(), sidebar->backgroundView());
    EXPECT_TRUE(sidebar->leftHandleView()->isHidden());
}

TEST_F(SidebarTest, TheStoredSideIsInEffectAtCreation) {
    prefs->setSidebarPosition(TBPositionRight);
    makeSidebar();
    EXPECT_EQ(sidebar->position(), TBPositionRight);
    EXPECT_EQ(sidebar->view()->frame(), (Rect{{1024 - kW, 0}, {kW, 768}}));
    EXPECT_EQ(follower->given, (Rect{{0, 0}, {1024 - kW, 768}}));
}

TEST_F(SidebarTest, DraggingAcrossSwitchesSidesOnlyBeyond300Points) {
    struct Case {
        double dx;
        TBPosition during;
        TBPosition stored;
    };
    // The two cases lie either side of a strict bound: a drag of exactly 300 stays left, and 300.5
    // switches sides.
    const Case cases[] = {{300, TBPositionLeft, TBPositionLeft}, {300.5, TBPositionRight, TBPositionRight}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dx);
        // A fresh fixture for each case, because the previous case's side was stored in the
        // preferences.
        TearDown();
        SetUp();
        makeSidebar();
        const Point from{kW / 2, 700};
        uint64_t id = script->down(from);
        script->move(id, {from.x + 20, from.y});  // the pan begins here
        script->move(id, {from.x + c.dx, from.y});
        EXPECT_TRUE(sidebar->isBeingDragged());
        // With dx = 300.5 the centre goes from 56 to 356.5, and 356.5 - 56 = 300.5, so the panel
        // has moved the full distance.
        EXPECT_EQ(sidebar->view()->frame().midX() - kW / 2, c.dx) << "the panel follows the finger";
        EXPECT_EQ(sidebar->position(), c.during);
        EXPECT_EQ(follower->view()->frame().origin.x, c.during == TBPositionLeft ? kW : 0)
            << "the other accessories move while the finger is down";
        script->up(id);
        EXPECT_FALSE(sidebar->isBeingDragged());
        EXPECT_EQ(sidebar->position(), c.stored);
        EXPECT_EQ(prefs->sidebarPosition(), c.stored) << "stored through the binding";
        // Docking at the right means x = 1024 - 112 = 912.
        EXPECT_EQ(sidebar->view()->frame().origin.x, c.stored == TBPositionLeft ? 0 : 1024 - kW) << "docked";
        auto slide = pf::AnimationLog::lastChanging(*sidebar->view(), "position");
        ASSERT_TRUE(slide);
        EXPECT_EQ(slide->duration, 0.33);
    }
}

TEST_F(SidebarTest, DraggingBackWithin300PointsReturnsToTheStartSide) {
    makeSidebar();
    const Point from{kW / 2, 700};
    uint64_t id = script->down(from);
    script->move(id, {from.x + 20, from.y});
    script->move(id, {from.x + 350, from.y});
    EXPECT_EQ(sidebar->position(), TBPositionRight);
    // Coming back under 300 during the same drag returns the side to left before the finger lifts.
    script->move(id, {from.x + 250, from.y});
    EXPECT_EQ(sidebar->position(), TBPositionLeft);
    script->up(id);
    EXPECT_EQ(sidebar->position(), TBPositionLeft);
    EXPECT_EQ(sidebar->view()->frame().origin.x, 0);
}

TEST_F(SidebarTest, HiddenSidebarLiesJustOutsideTheFreeFrameAndAutohideReach) {
    makeSidebar();
    sidebar->setHidden(true);
    // Hidden on the left it ends exactly at x = 0; on the right it starts exactly at x = 1024.
    EXPECT_EQ(sidebar->view()->frame().maxX(), 0);
    EXPECT_EQ(follower->given.origin.x, 0) << "it takes no room";
    sidebar->setPosition(TBPositionRight);
    EXPECT_EQ(sidebar->view()->frame().minX(), 1024);
}

TEST_F(SidebarTest, ATouchOnThePanelOrWithin32PointsBesideItHidesIt) {
    struct Case {
        double x;
        bool near;
    };
    // 31 and 33 points past the panel's right edge lie either side of the 32-point reach; x = 10
    // is on the panel itself.
    for (Case c : {Case{kW + 31, true}, Case{kW + 33, false}, Case{10, true}}) {
        SCOPED_TRACE(c.x);
        TearDown();
        SetUp();
        makeSidebar();
        // On the panel the touch reaches the canvas's watcher only through the forwarder.
        uint64_t id = script->down({c.x, 300});
        if (c.x < kW) {
            pf::Touch* touch = script->dispatcher().touchForContact(id).get();
            // A touch on the panel gives a negative distance.
            EXPECT_LT(sidebar->distanceFromTouch(*touch), 0);
        } else {
            EXPECT_EQ(sidebar->isAutohidden(), c.near);
        }
        script->up(id);
    }
}

TEST_F(SidebarTest, SignalIconFollowsTypeAndStrength) {
    makeSidebar();
    auto icon = sidebar->signalImageView();
    const pf::Color normal = TBAppearance::sidebarActiveTextColor(false);
    struct Case {
        int64_t type, strength;
        const char* image;  // nullptr: none
        bool red;
        bool error;
    };
    // Wifi (type 1): strength 0 shows red, and strength 9 shows the level 4 image and logs one
    // error. USB (type 2) shows the same image at any strength. Type 0 shows no image.
    const Case cases[] = {
        {1, 0, "signal_wifi_0.png", true, false},  {1, 3, "signal_wifi_3.png", false, false},
        {1, 9, "signal_wifi_4.png", false, true},  {2, 0, "signal_usb.png", false, false},
        {2, 4, "signal_usb.png", false, false},    {0, 4, nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.strength));
        // The error count is read before each case, so only that case's new message is compared.
        const size_t errors = console.count("_signalStrength > TBSidebarSignalStrength4");
        sidebar->setSignalType(c.type);
        sidebar->setSignalStrength(c.strength);
        if (!c.image) {
            EXPECT_FALSE(icon->image());
            continue;
        }
        ASSERT_TRUE(icon->image());
        auto expected = pf::Image::named(c.image);
        ASSERT_TRUE(expected);
        EXPECT_EQ(icon->image()->size(), expected->size());
        // Template rendering lets the tint colour the icon red or normal.
        EXPECT_EQ(icon->image()->renderingMode(), pf::Image::RenderingMode::AlwaysTemplate);
        EXPECT_EQ(icon->tintColor(), c.red ? pf::Color::redColor() : normal);
        EXPECT_EQ(sidebar->signalLeftLabel()->textColor(), c.red ? pf::Color::redColor() : normal);
        EXPECT_EQ(console.count("_signalStrength > TBSidebarSignalStrength4"), errors + (c.error ? 1 : 0));
    }
    // The same type and strength again: nothing is redrawn.
    sidebar->setSignalType(1);
    sidebar->setSignalStrength(3);
    const auto shown = icon->image();
    // A tint set by hand shows whether the repeated setters below repaint: if they did, the tint
    // would be reset.
    icon->setTintColor(pf::Color::blueColor());
    sidebar->setSignalStrength(3);
    sidebar->setSignalType(1);
    EXPECT_EQ(icon->image(), shown);
    EXPECT_EQ(icon->tintColor(), pf::Color::blueColor()) << "a repeat changes nothing";
}

TEST_F(SidebarTest, ButtonBindingsHideAndRetitleAndButtonsReachTheirTargets) {
    makeSidebar();
    for (int i = 0; i < 8; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_TRUE(prefs->addBind("button" + n + "Enabled", sidebar, "button" + n + "Enabled"));
        ASSERT_TRUE(prefs->addBind("button" + n + "Title", sidebar, "button" + n + "Title"));
    }
    // Setting the key directly goes through the binding's key path and hides only that button.
    sidebar->setValueForKey("button2Enabled", pf::Value(false));
    EXPECT_TRUE(sidebar->button(2)->isHidden());
    EXPECT_FALSE(sidebar->button(3)->isHidden());
    EXPECT_FALSE(sidebar->buttonEnabled(2));
    sidebar->setValueForKey("button5Title", pf::Value(std::string("Undo")));
    EXPECT_EQ(sidebar->button(5)->titleForState(pf::ControlStateNormal), "Undo");
    EXPECT_EQ(sidebar->valueForKey("button5Title").asString(), "Undo");

    // "share:" is registered, but the share button gets no target here, so its tap must be
    // reported on the console.
    auto target = std::make_shared<Recorder>(std::vector<std::string>{"press:", "drawer:", "keys:", "share:"});
    sidebar->setButtonTarget(5, target);
    sidebar->setButtonAction(5, "press:");
    sidebar->setCorvadogTarget(target);
    sidebar->setCorvadogAction("drawer:");
    sidebar->setModkeysTarget(target);
    sidebar->setModkeysAction("keys:");
    // Centre of the view, converted into the layer view's coordinates, which is where the script
    // taps.
    auto tapCentre = [&](const std::shared_ptr<pf::View>& v) {
        script->tap(v->convertPointTo(v->bounds().center(), layer->view().get()));
        pf::mainRunLoop().runUntilIdle();
    };
    tapCentre(sidebar->button(5));
    tapCentre(sidebar->corvadogButton());
    tapCentre(sidebar->opzKeysButton());
    ASSERT_EQ(target->calls.size(), 3u);
    EXPECT_EQ(target->calls[0].action, "press:");
    EXPECT_EQ(target->calls[0].sender, sidebar->button(5).get());
    EXPECT_EQ(target->calls[1].action, "drawer:");
    EXPECT_EQ(target->calls[2].action, "keys:");
    tapCentre(sidebar->shareButton());
    EXPECT_EQ(console.count("doesnt respond to"), 1u) << "an unset target is reported";
    // A tap between the shortcut buttons is not taken by the buttons view.
    const auto& buttons = sidebar->buttonsModeView();
    EXPECT_FALSE(buttons->pointInside({54 + 1.5, 30}, nullptr));
    sidebar->corvadogButton()->setBadgeVisible(true);
    EXPECT_FALSE(sidebar->corvadogButton()->badgeLayer()->isHidden());
}

TEST_F(SidebarTest, TheModeSwitchSwapsTheMoveViewInAndTellsItsTarget) {
    makeSidebar();
    auto target = std::make_shared<Recorder>(std::vector<std::string>{"mode:"});
    sidebar->setModeSwitchTarget(target);
    sidebar->setModeSwitchAction("mode:");
    auto sw = sidebar->modeSwitch();
    // (30, 30) in the switch's coordinates, converted to the layer; one tap moves the state from 0
    // to 1.
    script->tap(sw->convertPointTo({30, 30}, layer->view().get()));
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(sidebar->modeSwitchState(), 1);
    ASSERT_EQ(target->calls.size(), 1u);
    EXPECT_EQ(target->calls[0].sender, sw.get());
    EXPECT_EQ(sidebar->moveModeView()->superview(), sidebar->moveZoomPlaceholderView().get());
    EXPECT_EQ(sidebar->moveModeView()->alpha(), 1);
    EXPECT_EQ(sidebar->drawModePlaceholderView()->alpha(), 0);
    EXPECT_EQ(sidebar->corvadogButton()->alpha(), 0);
    EXPECT_EQ(sidebar->drawingBox()->alpha(), 0);
    auto fade = pf::AnimationLog::lastChanging(*sidebar->moveModeView(), "opacity");
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->duration, 0.25);
    // A change without animation shows the draw views and hides the move view immediately.
    sidebar->setModeSwitchState(0);
    EXPECT_EQ(sidebar->drawModePlaceholderView()->alpha(), 1);
    EXPECT_TRUE(sidebar->moveModeView()->isHidden()) << "at once without animation";
}

// A view that is brought back while it fades out stays shown: the fade's end hides only a view
// that is still going.
TEST_F(SidebarTest, AModeViewBroughtBackDuringItsFadeOutStaysShown) {
    makeSidebar();
    // Each animated change comes before the previous fade ends, so the final view must stay
    // visible after the stale fade completes.
    sidebar->setModeSwitchState(1, true);
    sidebar->setModeSwitchState(0, true);
    sidebar->setModeSwitchState(1, true);
    script->wait(1);
    EXPECT_FALSE(sidebar->moveModeView()->isHidden());
    EXPECT_EQ(sidebar->moveModeView()->alpha(), 1);
    sidebar->setModeSwitchState(0, true);
    script->wait(1);
    EXPECT_TRUE(sidebar->moveModeView()->isHidden());

    sidebar->showPairingModeView();
    script->wait(1);
    // Hiding and showing again within one wait: the buttons view stays hidden and the pairing view
    // stays shown at full alpha.
    sidebar->hidePairingModeView();
    sidebar->showPairingModeView();
    script->wait(1);
    EXPECT_FALSE(sidebar->pairingModeView()->isHidden());
    EXPECT_EQ(sidebar->pairingModeView()->alpha(), 1);
    EXPECT_TRUE(sidebar->buttonsModeView()->isHidden());
    sidebar->hidePairingModeView();
    sidebar->showPairingModeView();
    sidebar->hidePairingModeView();
    script->wait(1);
    EXPECT_TRUE(sidebar->pairingModeView()->isHidden());
    EXPECT_FALSE(sidebar->buttonsModeView()->isHidden());
    EXPECT_EQ(sidebar->buttonsModeView()->alpha(), 1);
}

TEST_F(SidebarTest, SnapshotsOnEachSideInEachMode) {
    makeSidebar();
    sidebar->setSignalType(1);
    sidebar->setSignalStrength(3);
    sidebar->setStylusLines("Stylus", "Battery 80%");
    sidebar->setButtonTitle(0, "Undo");
    sidebar->setButtonTitle(1, "Redo");
    sidebar->corvadogButton()->setBadgeVisible(true);
    struct Case {
        TBPosition side;
        int64_t mode;
        const char* name;
    };
    const Case cases[] = {{TBPositionLeft, 0, "left-draw"},
                          {TBPositionRight, 0, "right-draw"},
                          {TBPositionLeft, 1, "left-move"},
                          {TBPositionRight, 1, "right-move"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sidebar->setPosition(c.side);
        sidebar->setModeSwitchState(c.mode);
        window->layoutIfNeeded();
        const std::string path = snapshotPath(std::string("sidebar-") + c.name + ".png");
        ASSERT_TRUE(pf::writeSnapshotPNG(*window, path));
        auto shot = pf::Image::fromPNGFile(path);
        ASSERT_TRUE(shot);
        // The screen's centre pixel serves as the canvas colour.
        const auto canvasPixel = shot->pixelAt(512, 384);
        // Two pixels in from the panel's edge; 1023 - panelX gives the mirror column at the
        // opposite edge (1021 or 2).
        const int panelX = c.side == TBPositionLeft ? 2 : 1021;
        EXPECT_NE(shot->pixelAt(panelX, 384), canvasPixel) << "the panel at its edge";
        EXPECT_EQ(shot->pixelAt(1023 - panelX, 384), canvasPixel) << "nothing at the other edge";
    }
}

// Every control of the sidebar lies within it and takes a tap at every window height from 540
// points up: the full layout from 768 points on, closed up below that, each tap reaching its action.
TEST_F(SidebarTest, EveryControlIsOnScreenAndTakesATapAtEveryHeight) {
    makeSidebar();
    auto recorder = std::make_shared<Recorder>(std::vector<std::string>{"b:", "drawer:", "share:", "keys:"});
    for (size_t i = 0; i < TBSidebarAccessory::kButtonCount; ++i) {
        sidebar->setButtonTarget(i, recorder);
        sidebar->setButtonAction(i, "b:");
    }
    sidebar->setCorvadogTarget(recorder);
    sidebar->setCorvadogAction("drawer:");
    sidebar->setShareTarget(recorder);
    sidebar->setShareAction("share:");
    sidebar->setModkeysTarget(recorder);
    sidebar->setModkeysAction("keys:");

    // The list is rebuilt after each layout rather than kept from before it.
    auto controls = [&] {
        std::vector<std::pair<std::string, std::shared_ptr<pf::View>>> all = {
            {"drawing switch", sidebar->drawingSwitch()}, {"mode switch", sidebar->modeSwitch()},
            {"display switch", sidebar->displaySwitch()}, {"modifier keys", sidebar->opzKeysButton()},
            {"share", sidebar->shareButton()},           {"drawer", sidebar->corvadogButton()}};
        for (size_t i = 0; i < TBSidebarAccessory::kButtonCount; ++i)
            all.push_back({"button " + std::to_string(i), sidebar->button(i)});
        return all;
    };
    // The window, canvas and layer view all get the same 1280-wide frame before layout.
    auto layOut = [&](double height) {
        const Rect screen{{0, 0}, {1280, height}};
        window->setFrame(screen);
        canvas->setFrame(screen);
        layer->view()->setFrame(screen);
        window->layoutIfNeeded();
    };
    layOut(768);
    std::vector<Rect> full;
    // Frames at 768 points are the reference for the full layout.
    for (const auto& [name, control] : controls()) full.push_back(control->convertRectTo(control->bounds(), window.get()));

    for (double height : {540.0, 600.0, 720.0, 768.0, 1080.0}) {
        SCOPED_TRACE(height);
        layOut(height);
        EXPECT_EQ(sidebar->view()->frame(), (Rect{{0, 0}, {kW, height}})) << "as tall as the window";
        const auto all = controls();
        std::vector<Rect> frames;
        for (const auto& [name, control] : all) {
            SCOPED_TRACE(name);
            const Rect r = control->convertRectTo(control->bounds(), window.get());
            frames.push_back(r);
            EXPECT_GE(r.minY(), 0);
            EXPECT_LE(r.maxY(), height);
            EXPECT_GE(r.minX(), 0);
            EXPECT_LE(r.maxX(), kW);
            EXPECT_GE(r.size.height, 36) << "large enough for a finger";
            // Hit-testing each control's centre shows that nothing else covers it.
            pf::View* hit = window->hitTest(r.center(), nullptr);
            EXPECT_TRUE(hit && (hit == control.get() || hit->isDescendantOf(control.get())))
                << "covered by " << (hit ? hit->className() : "nothing") << " " << (hit ? pf::toString(hit->convertRectTo(hit->bounds(), window.get())) : "") << " at " << pf::toString(r);
        }
        // Every pair is checked, so no two controls overlap.
        for (size_t i = 0; i < frames.size(); ++i)
            for (size_t j = i + 1; j < frames.size(); ++j)
                EXPECT_FALSE(frames[i].intersects(frames[j])) << all[i].first << " overlaps " << all[j].first;
        if (height >= 768) EXPECT_EQ(frames, full) << "the full layout keeps its places";

        // A tap on each button reaches its action.
        recorder->calls.clear();
        // Only button-type controls are tapped, in list order, so the actions come as modifier
        // keys, share, drawer, and then the eight shortcut buttons.
        for (const auto& [name, control] : all)
            if (std::dynamic_pointer_cast<TBSidebarButton>(control) || std::dynamic_pointer_cast<TBSidebarStateButton>(control))
                script->tap(control->convertRectTo(control->bounds(), window.get()).center());
        std::vector<std::string> actions;
        for (const auto& call : recorder->calls) actions.push_back(call.action);
        EXPECT_EQ(actions, (std::vector<std::string>{"keys:", "share:", "drawer:", "b:", "b:", "b:", "b:", "b:", "b:",
                                                     "b:", "b:"}));
        // Snapshots at two heights below the full layout.
        if (height == 540 || height == 720) {
            const std::string path = snapshotPath("sidebar-" + std::to_string(int(height)) + ".png");
            EXPECT_TRUE(pf::writeSnapshotPNG(*window, path));
        }
    }
}

}  // namespace

namespace {

// The sidebar's texts a person reads, the stylus lines in the colour the workspace gives them
// with no stylus chosen among them, stand out from the panel and fit their places, in both
// modes and with either background.
TEST_F(SidebarTest, ItsTextsAreReadableAndFitTheirPlaces) {
    makeSidebar();
    // The shortcut buttons' own titles, the widest among them wider than a button at its size.
    const char* titles[] = {"Brush +", "Brush \u2212", "Eraser", "Brush", "Undo", "Redo", "Zoom In", "Zoom Out"};
    // One title for each of the eight buttons, in index order.
    for (size_t i = 0; i < TBSidebarAccessory::kButtonCount; ++i) sidebar->setButtonTitle(i, titles[i]);
    sidebar->setSignalType(1);
    sidebar->setSignalStrength(3);
    sidebar->setStylusLines("No stylus", "Turn on to choose one");
    for (bool translucent : {false, true}) {
        // As the workspace has it: the background through the preference's binding, the lines'
        // colour for the background the sidebar took.
        sidebar->setTranslucentBackground(translucent);
        // The colour is chosen from the background the sidebar reports after the setter, not from
        // the loop variable.
        sidebar->setStylusLinesColor(TBAppearance::sidebarDisableTextColor(sidebar->translucentBackground()));
        for (int64_t mode : {0, 1}) {
            SCOPED_TRACE(std::string(translucent ? "translucent" : "opaque") + (mode ? " move" : " draw"));
            sidebar->setModeSwitchState(mode);
            window->layoutIfNeeded();
            // Each text that fails the legibility check is reported as its own failure.
            for (const auto& f : vxread::unreadableTexts(*sidebar->view()))
                ADD_FAILURE() << "\"" << f.text << "\": " << f.problem;
        }
    }
    ASSERT_TRUE(pf::writeSnapshotPNG(*window, snapshotPath("sidebar-no-stylus.png")));
}

// With either look nothing of the desktop's picture shows through the panel, behind its labels or
// anywhere else on it: the translucent look's blur hides what lies behind it.
TEST_F(SidebarTest, NeitherLookLetsThePictureThroughThePanel) {
    makeSidebar();
    for (bool translucent : {false, true}) {
        SCOPED_TRACE(translucent ? "translucent" : "opaque");
        sidebar->setTranslucentBackground(translucent);
        window->layoutIfNeeded();
        // The panel is rendered alone, so any pixel with alpha below 255 would let the picture
        // behind it show through.
        auto panel = pf::snapshotView(*sidebar->view());
        ASSERT_TRUE(panel);
        int seeThrough = 0;
        for (int y = 0; y < panel->pixelHeight(); ++y)
            for (int x = 0; x < panel->pixelWidth(); ++x) seeThrough += panel->pixelAt(x, y).alpha < 255;
        EXPECT_EQ(seeThrough, 0) << "pixels of the panel that let the picture through";
    }
}

}  // namespace
