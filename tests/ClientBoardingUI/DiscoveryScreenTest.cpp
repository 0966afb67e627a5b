/*
 * Drives the tablet discovery screen, TBDiscoveryViewController_iPad, through its layout states,
 * timed entrance and exit steps, Wi-Fi label, manual-connect button, install sheet and resizes,
 * all on the test clock that advance() moves. The fixture swaps in a reachability factory that
 * hands out one TBScriptedReachability before it builds the screen, so each test can flip
 * reachability and the scripted Wi-Fi network itself and watch the screen follow. Tests read the
 * screen's views through its weak outlets, compare model frames with what the layers present at a
 * given time, and write PNG snapshots with real glyphs switched on only around each picture. The
 * helpers shownFrame, inkBox and visibleLabels turn presented layers and pictures into rectangles
 * and label lists for those checks.
 */
#include <gtest/gtest.h>

#include "BoardingTesting.h"
#include "ClientBoardingUI/TBBoardingSetupViewController.h"
#include "ClientBoardingUI/TBBoardingViewController.h"
#include "ClientBoardingUI/TBDiscoveryViewController.h"
#include "ClientBoardingUI/TBRootViewController.h"
#include "ReviewSystem/TBReviewSystem.h"
#include "ReviewSystem/TBReviewViewController.h"
#include "SharedUI/TBAppearance.h"
#include "Connectivity/Interface/Net/Client/TBReachability.h"
#include "Legibility/Legibility.h"
#include "Platform/Foundation/Notifications.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/TextDrawing.h"
#include "Platform/Foundation/Value.h"
#include <array>
#include <cmath>
#include <optional>
#include <thread>
#include "Platform/Devices/WiFiNetwork.h"

namespace {

using boardingtest::ScreenTest;

// Counts Back presses for the screen's delegate. SetUp makes one per test and open() hands the
// same one to every screen it builds, so the count adds up across the loops of a test.
struct BackCounter : TBDiscoveryViewController_iPadDelegate {
    int presses = 0;
    void backButtonPressed() override { ++presses; }
};

class DiscoveryScreenTest : public ScreenTest {
protected:
    // The factory is replaced before open() builds the screen, so the monitor that screen asks for
    // is reachability_. The factory it replaces is kept and put back in TearDown.
    void SetUp() override {
        ScreenTest::SetUp();
        // The lambda captures this and returns the shared reachability_, so every monitor
        // requested during the test is the one object the tests flip with setReachable.
        previousFactory_ = TBReachability::setLocalWiFiFactory([this] { return reachability_; });
        delegate_ = std::make_shared<BackCounter>();
        open();
    }
    // A new screen in a new window of the screen's size.
    void open() {
        // Tests call this again after useFacts to rebuild screen and window. Assigning screen_ and
        // window_ lets the old ones go, and the same delegate_ goes to each new screen.
        screen_ = std::make_shared<TBDiscoveryViewController_iPad>(delegate_);
        window_ = std::make_shared<pf::Window>(pf::Screen::bounds());
        // The screen's view goes into the window before makeKeyAndVisible, so the first layout
        // already takes place inside the window's bounds.
        window_->addSubview(screen_->view());
        window_->makeKeyAndVisible();
    }
    void TearDown() override {
        // The screen goes first. As the Wi-Fi test checks, releasing it stops its reachability
        // notifications. Only after that is the earlier factory restored and the base fixture torn
        // down.
        screen_.reset();
        window_.reset();
        TBReachability::setLocalWiFiFactory(previousFactory_);
        ScreenTest::TearDown();
    }
    // Reads the outlets anew on each call, so after open() rebuilds the screen it gives the new
    // screen's views.
    const TBDiscoveryViewController_iPad::Outlets& o() const { return screen_->outlets(); }
    template <class T>
    static std::shared_ptr<T> get(const std::weak_ptr<T>& outlet) {
        // Locks a weak outlet. A view that is already gone is recorded as a non-fatal failure, and
        // the empty pointer is returned.
        auto v = outlet.lock();
        EXPECT_TRUE(v);
        return v;
    }

    // A member, so it exists before SetUp opens the screen. The screen's first label, "Studio 5G",
    // comes from this network.
    pf::ScriptedWiFiNetwork wifi_{std::string("Studio 5G")};
    // Starts reachable, which together with wifi_ makes the first icon the plain "discovery-wifi".
    std::shared_ptr<TBScriptedReachability> reachability_ = std::make_shared<TBScriptedReachability>(true);
    TBReachability::Factory previousFactory_;
    std::shared_ptr<BackCounter> delegate_;
    std::shared_ptr<TBDiscoveryViewController_iPad> screen_;
    std::shared_ptr<pf::Window> window_;
};

TEST_F(DiscoveryScreenTest, LayoutStatesSwitchTheirConstraintsAndPlaceTheOutlets) {
    // side is half the width left of the panel: (1024 - 634.88) / 2 = 194.56. So the logo's x
    // beside the panel is 94.56 and the help button's x in state 2 is 134.56.
    const double w = 1024, h = 768, panel = 634.88, side = (w - panel) / 2;
    // One row per layout state: the state index, whether each of the ten constraints below is
    // active in the order of the rows comment, and the expected origins of the logo, panel and
    // help button.
    struct Case {
        unsigned state;
        bool on[10];
        pf::Point logo, panel, help;
    };
    // Rows: logo on-screen x, y; logo panel x, y; panel off, on; help on-screen x, y; help panel x, y.
    const Case cases[] = {
        {0, {1, 1, 0, 0, 1, 0, 1, 1, 0, 0}, {412, 204}, {w, 0}, {452, 692}},
        {1, {0, 1, 1, 0, 0, 1, 1, 1, 0, 0}, {side - 100, 204}, {w - panel, 0}, {452, 692}},
        {2, {0, 0, 1, 1, 0, 1, 0, 0, 1, 1}, {side - 100, h / 2 - 40 - 100}, {w - panel, 0}, {side - 60, 612}},
    };
    // The order goes 0→1→2→1→0→2, so each state is entered from another and left again. This
    // checks that a state turns off the other states' constraints as well as turning on its own.
    // cases is listed in state order, so order indexes it directly.
    for (unsigned order : {0u, 1u, 2u, 1u, 0u, 2u}) {
        const Case& c = cases[order];
        SCOPED_TRACE(c.state);
        screen_->__setActiveConstraints(c.state);
        // Layout runs before any frame is read, so the origins reflect the state just set.
        screen_->view()->layoutIfNeeded();
        EXPECT_EQ(screen_->activeConstraints(), c.state);
        // The constraints listed in the same order as c.on, so row i pairs with c.on[i].
        const std::weak_ptr<pf::LayoutConstraint>* rows[] = {
            &o().logoOnScreenXConstraint,        &o().logoOnScreenYConstraint,
            &o().logoConnectInfoXConstraint,     &o().logoConnectInfoYConstraint,
            &o().connectInfoOffScreenXConstraint, &o().connectInfoOnScreenXConstraint,
            &o().helpButtonOnScreenXConstraint,  &o().helpButtonOnScreenYConstraint,
            &o().helpButtonConnectInfoXConstraint, &o().helpButtonConnectInfoYConstraint};
        for (size_t i = 0; i < 10; ++i) EXPECT_EQ(get(*rows[i])->isActive(), c.on[i]) << "row " << i;
        EXPECT_NEAR(get(o().logoContainerView)->frame().origin.x, c.logo.x, 1e-6);
        EXPECT_NEAR(get(o().logoContainerView)->frame().origin.y, c.logo.y, 1e-6);
        // In state 0 the panel's x is w (1024), just past the right edge. In states 1 and 2 it is
        // w - panel = 389.12, flush with the right edge.
        EXPECT_NEAR(get(o().connectInfoContainerView)->frame().origin.x, c.panel.x, 1e-6);
        EXPECT_NEAR(get(o().helpButton)->frame().origin.x, c.help.x, 1e-6);
        EXPECT_NEAR(get(o().helpButton)->frame().origin.y, c.help.y, 1e-6);
    }
}

TEST_F(DiscoveryScreenTest, PanelStepsLandAtTheirTimesAndBackStaysDisabledUntilItsStep) {
    // Both speeds run on the same screen and delegate, normal first. The fast key written in the
    // second pass stays set to the end of the test.
    for (bool isFast : {false, true}) {
        SCOPED_TRACE(isFast);
        if (isFast) defaults_->set(TBDiscoveryFastAnimationsKey, pf::Value(false));  // any value counts
        screen_->animateOnScreenForDiscoveryMode();
        // Lets the discovery entrance run 2 s before the panel is opened, so its steps are out of
        // the way.
        advance(2);
        auto back = get(o().connectInfoBackButton);
        // Back is forced off, so the test can see the panel's own step turn it on again.
        back->setEnabled(false);
        get(o().onScreenConnectInfoButton)->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
        // Pressing the connect button stops the radio signal at once, before any step.
        EXPECT_FALSE(get(o().radioSignalView)->isAnimating());
        // t2 is when the second step lands, counted from the press: 1.5 s at normal speed, 0.6 s
        // when fast.
        const double t2 = isFast ? 0.6 : 1.5;
        advance(0.01);
        EXPECT_EQ(screen_->activeConstraints(), 1u);  // the panel arrives, the logo keeps its height
        EXPECT_FALSE(get(o().connectInfoContainerView)->isHidden());
        EXPECT_NEAR(get(o().logoContainerView)->frame().origin.y, 204, 1e-6);
        // The clock now stands at t2 - 0.01 (0.01 + t2 - 0.02), just short of the second step. The
        // next advance takes it to t2 + 0.01, just past it. At normal speed these are 1.49 s and
        // 1.51 s.
        advance(t2 - 0.02);
        EXPECT_EQ(screen_->activeConstraints(), 1u);
        advance(0.02);
        EXPECT_EQ(screen_->activeConstraints(), 2u);
        // Now at t2 + 0.58, so Back is still off and transparent. After the next 0.02 s, at t2 +
        // 0.60 (2.10 s normal, 1.20 s fast), it is on and opaque.
        advance(0.6 - 0.03);
        EXPECT_FALSE(back->isEnabled());
        EXPECT_EQ(back->alpha(), 0);
        advance(0.02);
        EXPECT_TRUE(back->isEnabled());
        EXPECT_EQ(back->alpha(), 1);
        EXPECT_EQ(get(o().connectInfoSeparatorLabel)->alpha(), 0);
        // Brings the clock to t2 + 1.3 at normal speed (2.8 s) or t2 + 0.85 when fast (1.45 s), by
        // which time the separator has faded in.
        advance((isFast ? 0.85 : 1.3) - 0.6);
        EXPECT_EQ(get(o().connectInfoSeparatorLabel)->alpha(), 1);
        // The signal comes back 1.1 s after the first step, however fast the steps are.
        advance(isFast ? 2 : 2);
        EXPECT_TRUE(get(o().radioSignalView)->isAnimating());

        back->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
        // delegate_ is shared by both passes, so the count is 1 after the normal pass and 2 after
        // the fast one.
        EXPECT_EQ(delegate_->presses, isFast ? 2 : 1);
        // Pressing Back turns itself off and stops the signal before the exit is even started.
        EXPECT_FALSE(back->isEnabled());
        EXPECT_FALSE(get(o().radioSignalView)->isAnimating());
        screen_->animateAwayConnectInfo();
        // The exit runs from here: the panel is still shown at 0.49 s and hidden at 0.51 s. After
        // that the screen is back in state 0, Back stays off and the signal runs again.
        advance(0.49);
        EXPECT_FALSE(get(o().connectInfoContainerView)->isHidden());
        advance(0.02);  // the exit is 0.5 s in both speeds
        EXPECT_TRUE(get(o().connectInfoContainerView)->isHidden());
        EXPECT_EQ(screen_->activeConstraints(), 0u);
        EXPECT_FALSE(back->isEnabled());
        EXPECT_TRUE(get(o().radioSignalView)->isAnimating());
        // Lets any remaining steps run out, so the next pass starts from a settled screen.
        advance(1.5);
    }
}

// The panel's entrance belongs to its own run: after Back, none of its later steps acts, neither
// on a panel opened again nor on a screen the first run hid; and its arrival is animated even when
// a layout pass comes before its first step.
TEST_F(DiscoveryScreenTest, ThePanelsLaterStepsActOnlyOnTheirOwnEntrance) {
    // backAt counts from the connect press, because the press happens at 0 and the clock then
    // moves 0.01 + (backAt - 0.01).
    struct Case {
        const char* name;
        double backAt;
        bool openAgain;  // else the screen is hidden, as the first run's container does
    };
    // Both times fall just after Back's step at 2.10 s (normal speed, t2 + 0.6), so the ASSERT
    // below holds. The first case runs first, and the second hides the screen.
    const Case cases[] = {{"back-and-again", 2.15, true}, {"back-and-hidden", 2.11, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the view back to visible at the start of each pass, whatever an earlier pass left.
        screen_->view()->setHidden(false);
        screen_->animateOnScreenForDiscoveryMode();
        advance(2);
        auto logo = get(o().logoContainerView);
        const pf::Point logoBefore = logo->center();
        // Cleared so that lastChanging below only sees animations started from the press on.
        pf::AnimationLog::clear();
        get(o().onScreenConnectInfoButton)->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
        // A layout pass straight after the press must not move the logo early. Its move belongs to
        // the first step, and that move must still be animated.
        window_->layoutIfNeeded();
        EXPECT_EQ(logo->center(), logoBefore) << "no layout pass moves the logo before its step";
        advance(0.01);
        auto arrival = pf::AnimationLog::lastChanging(*logo, "position");
        EXPECT_TRUE(arrival && arrival->duration > 0) << "the logo's move to the panel is animated";

        advance(c.backAt - 0.01);
        auto back = get(o().connectInfoBackButton);
        ASSERT_TRUE(back->isEnabled());
        back->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
        if (c.openAgain) {
            screen_->animateAwayConnectInfo();
            // The exit takes 0.5 s, so 0.55 s leaves the panel closed (2.70 s after the first
            // press) before it opens again.
            advance(0.55);
            get(o().onScreenConnectInfoButton)->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
            // Now 2.85 s after the first press, past the 2.8 s at which the first entrance's
            // separator step would have landed. It is only 0.15 s into the new entrance, so an
            // alpha of 1 could only come from the old run.
            advance(0.15);
            EXPECT_EQ(get(o().connectInfoSeparatorLabel)->alpha(), 0) << "the first entrance's separator step";
            advance(0.3);
        } else {
            screen_->view()->setHidden(true);
            // Hidden at 2.11 s and left for 1 s, so the first run's later steps fall due while the
            // screen is hidden.
            advance(1);
        }
        EXPECT_FALSE(get(o().radioSignalView)->isAnimating()) << "the first entrance's signal step";
        // Enough for the second entrance's own steps to land.
        advance(5);
        if (c.openAgain) {
            EXPECT_EQ(get(o().connectInfoSeparatorLabel)->alpha(), 1) << "the new entrance's own steps";
            EXPECT_TRUE(get(o().radioSignalView)->isAnimating());
            get(o().connectInfoBackButton)->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
            screen_->animateAwayConnectInfo();
        } else {
            EXPECT_FALSE(get(o().radioSignalView)->isAnimating());
            screen_->animateAwayConnectInfo();
        }
        advance(3);
    }
}

TEST_F(DiscoveryScreenTest, WiFiNameAndIconFollowTheNetworkAndReachability) {
    // Loads the view, so the outlets exist and the screen has started watching reachability.
    screen_->view();
    auto name = get(o().wifiNetworkNameLabel);
    auto icon = get(o().wifiNetworkImageView);
    // The icon's image name is read from the value the screen attaches to the image view under
    // "imageName".
    auto iconName = [&] { return *icon->associatedValueAs<std::string>("imageName"); };
    EXPECT_TRUE(reachability_->isNotifying());
    EXPECT_EQ(name->text(), "Studio 5G");
    EXPECT_EQ(iconName(), "discovery-wifi");

    struct Case {
        std::optional<std::string> network;
        bool reachable;
        std::string text, icon;
    };
    const std::string off = TBLocalizedString("discovery/wifiOff");
    // Each row's expected text differs from the one before: "Studio 5G", off, "Home", off, "Café".
    // The EXPECT_NE below relies on this to show that nothing changes before the run loop turns.
    const Case cases[] = {
        {std::nullopt, false, off, "discovery-wifi-off"},
        {std::string("Home"), true, "Home", "discovery-wifi"},
        {std::string(""), false, off, "discovery-wifi-off"},
        {std::string("Café"), true, "Café", "discovery-wifi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // An empty optional leaves the network, and a string joins a network of that name,
        // including the empty name.
        if (c.network) wifi_.join(*c.network); else wifi_.leave();
        // The monitor's callback may come from any thread; it only posts the update.
        std::thread([&] { reachability_->setReachable(c.reachable); }).join();
        EXPECT_NE(name->text(), c.text);
        // Runs the main loop until nothing is left to do, which delivers the update that the
        // reachability change posted.
        pf::mainRunLoop().runUntilIdle();
        EXPECT_EQ(name->text(), c.text);
        EXPECT_EQ(iconName(), c.icon);
    }
    // Releasing the screen has to end its reachability notifications, as the next line checks.
    screen_.reset();
    EXPECT_FALSE(reachability_->isNotifying());
}

TEST_F(DiscoveryScreenTest, ManualWiFiButtonFollowsTheFlagAndFiresTheTarget) {
    // With the flag off, the manual button stays transparent through the entrance, while the
    // connect button is opaque.
    screen_->setDisplayWiFiManualConnect(false);
    screen_->animateOnScreenForDiscoveryMode();
    advance(2);
    auto manual = get(o().onScreenWifiManualConnectButton);
    EXPECT_EQ(manual->alpha(), 0);
    EXPECT_EQ(get(o().onScreenConnectInfoButton)->alpha(), 1);
    screen_->setDisplayWiFiManualConnect(true);
    // alpha() gives the new value at once, while the animation log shows it fading in over 1.0 s.
    EXPECT_EQ(manual->alpha(), 1);
    EXPECT_EQ(pf::AnimationLog::lastChanging(*manual, "opacity")->duration, 1.0);

    auto target = std::make_shared<pf::View>();
    pf::Object* received = nullptr;
    // The handler records the sender, so the test can check which control fired the action.
    target->registerAction("startManualWiFi:", [&](pf::Object* sender) { received = sender; });
    screen_->setWifiManualTarget(target);
    screen_->setWifiManualAction("startManualWiFi:");
    manual->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    // The sender is the manual button itself.
    EXPECT_EQ(received, manual.get());
    screen_->setWifiManualAction("missing:");  // logged, nothing else
    received = nullptr;
    get(o().connectInfoWifiManualConnectButton)->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    EXPECT_EQ(received, nullptr);

    // Through the key the preference binding uses.
    EXPECT_TRUE(screen_->setValueForKey("displayWiFiManualConnect", pf::Value(false)));
    EXPECT_EQ(manual->alpha(), 0);
    EXPECT_EQ(screen_->valueForKey("displayWiFiManualConnect"), pf::Value(false));
}

TEST_F(DiscoveryScreenTest, SetupCompletionOpensThePanelWithoutTheInstallButton) {
    screen_->animateOnScreenForSetupCompletion();
    // The install button is hidden at once, before any step runs.
    EXPECT_TRUE(get(o().connectInfoMacSetupButton)->isHidden());
    // The state stays 0 until 1.99 s and is 1 by 2.01 s. By 7.01 s it is 2.
    advance(1.99);
    EXPECT_EQ(screen_->activeConstraints(), 0u) << "the panel's state comes with its first step";
    advance(0.02);
    EXPECT_EQ(screen_->activeConstraints(), 1u);
    advance(5);
    EXPECT_EQ(screen_->activeConstraints(), 2u);
    EXPECT_EQ(get(o().logoContainerView)->alpha(), 1) << "the logo beside the panel";
    EXPECT_EQ(get(o().radioSignalView)->alpha(), 1);
    // After the exit and a new opening from the connect button, the install button is still
    // hidden. The setup completion outlives the panel's close.
    screen_->animateAwayConnectInfo();
    advance(1);
    get(o().onScreenConnectInfoButton)->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    advance(5);
    EXPECT_TRUE(get(o().connectInfoMacSetupButton)->isHidden());
}

// After the setup flow the panel is drawn when its steps say, not before: it slides in from 2.0 s
// to 3.0 s, its title fades in from 3.7 s to 4.7 s and the help button from 4.1 s to 5.1 s (what a
// window draws is where the animations stand; their end values are set when they are scheduled).
TEST_F(DiscoveryScreenTest, AfterTheSetupFlowThePanelIsDrawnAtItsStepsTimes) {
    screen_->view()->setHidden(false);
    // Layout first, so offX is the panel's layer position off screen before any step has moved it.
    window_->layoutIfNeeded();
    auto panel = get(o().connectInfoContainerView);
    auto title = get(o().connectInfoTitleLabel);
    auto help = get(o().helpButton);
    const double offX = panel->layer()->position().x;
    screen_->animateOnScreenForSetupCompletion();
    // Sample times are offsets from this moment.
    const double start = clock_->now();
    // Where the panel's middle is drawn, from off screen (0) to its place (1).
    auto panelIn = [&] {
        const double inX = panel->layer()->position().x;  // off screen still before its step
        if (std::abs(offX - inX) < 1e-9) return 0.0;
        return (offX - panel->layer()->presentedPosition(clock_->now()).x) / (offX - inX);
    };
    auto opacity = [&](const std::shared_ptr<pf::View>& v) { return v->layer()->presentedOpacity(clock_->now()); };
    // Whether the window's picture of this moment shows the panel's grey inside its left edge, half
    // way down (no step's animated layout pass masks it away).
    auto panelShows = [&] {
        // A picture of the presented layer tree at this moment at scale 1. If no picture can be
        // made, the panel counts as not drawn.
        auto picture = pf::snapshotLayerPresented(*window_->layer(), nullptr, 1, clock_->now(), nullptr);
        if (!picture) return false;
        // At scale 1 points are pixels, so this samples 20 points inside the panel's left edge at
        // half its height.
        const pf::Image::Pixel p = picture->pixelAt(int(panel->frame().minX()) + 20, int(panel->frame().midY()));
        const pf::Color grey = TBAppearance::defaultDarkGrayColor();
        // Each channel must lie within 3 of the grey's 0–255 value.
        return std::abs(p.red - grey.red * 255) < 3 && std::abs(p.green - grey.green * 255) < 3 &&
               std::abs(p.blue - grey.blue * 255) < 3;
    };
    // Moves the clock to start + t whatever time it shows now, and returns a message naming t for
    // the trace.
    auto at = [&](double t) {
        advance(start + t - clock_->now());
        return ::testing::Message() << "at " << t << " s";
    };
    struct Sample {
        double t;
        int panel, title, help;  // 0 not yet, 1 under way, 2 done; -1 not checked
    };
    // Samples around the step times named above. A -1 skips that view at that sample.
    const Sample samples[] = {{1.95, 0, 0, 0}, {2.5, 1, 0, 0},  {3.05, 2, 0, 0},  {3.65, 2, 0, 0}, {4.05, 2, -1, 0},
                              {4.2, 2, 1, -1}, {4.6, 2, -1, 1}, {4.75, 2, 2, -1}, {5.15, 2, 2, 2}};
    // Under 0.01 counts as not started, over 0.99 as done, and anything between as under way.
    auto stage = [](double v) { return v < 0.01 ? 0 : v > 0.99 ? 2 : 1; };
    for (const Sample& sample : samples) {
        SCOPED_TRACE(at(sample.t));
        EXPECT_EQ(stage(panelIn()), sample.panel) << panelIn();
        // A panel in place must also show in the picture, which rules out a layout pass that masks
        // it.
        if (sample.panel == 2) EXPECT_TRUE(panelShows()) << "the panel is in place but not drawn";
        if (sample.title >= 0) EXPECT_EQ(stage(opacity(title)), sample.title) << opacity(title);
        if (sample.help >= 0) EXPECT_EQ(stage(opacity(help)), sample.help) << opacity(help);
    }
}

// Where a view is drawn at `time`, in the window's coordinates: each layer where its animations
// have it then.
pf::Rect shownFrame(const pf::View& view, double time) {
    // Maps the view's top-left and bottom-right corners up through each layer to the root layer.
    // At each level a corner is taken relative to the anchor point within the presented bounds,
    // transformed, and moved to the presented position. For example, bounds 0,0 100x40 with anchor
    // 0.5 give a = (50, 20), so the corner (0, 0) at position (200, 100) lands at (150, 80).
    const pf::Layer& own = *view.layer();
    const pf::Rect b = own.presentedBounds(time);
    pf::Point corners[2] = {b.origin, {b.maxX(), b.maxY()}};
    // Stops at the layer without a superlayer, so the result is in the root layer's coordinates,
    // the window's for these views.
    for (const pf::Layer* l = &own; l && l->superlayer(); l = l->superlayer()) {
        const pf::Rect lb = l->presentedBounds(time);
        const pf::Point a{lb.origin.x + l->anchorPoint().x * lb.size.width, lb.origin.y + l->anchorPoint().y * lb.size.height};
        for (pf::Point& p : corners) p = l->presentedTransform(time).apply(p - a) + l->presentedPosition(time);
    }
    return {corners[0], {corners[1].x - corners[0].x, corners[1].y - corners[0].y}};
}

// The window made smaller while the panel comes in, after the setup flow or "How to Connect": the
// layout pass of the new size is drawn at once, the panel, its texts and buttons, the logo and the
// help pill where that size puts them and within the window, not where the steps under way would
// have put them at the old size.
TEST_F(DiscoveryScreenTest, AWindowMadeSmallerWhileThePanelComesInIsDrawnAtItsNewSizeAtOnce) {
    struct Case {
        const char* name;
        bool afterSetup;
        double shrinkAt;  // seconds into the entrance
    };
    // Setup cases count shrinkAt from the setup call. Connect cases count it from the press that
    // comes after a 2 s discovery entrance. The times put the resize inside different steps of
    // each entrance.
    const Case cases[] = {
        {"setup-sliding-in", true, 2.3},   {"setup-logo-moving", true, 3.8}, {"setup-columns", true, 4.6},
        {"connect-sliding-in", false, 0.3}, {"connect-logo-moving", false, 1.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a large 1600 x 1000 tablet before open() builds a new screen and
        // window.
        useFacts(boardingtest::kTabletBundle, 1600, 1000);
        open();
        screen_->setDisplayWiFiManualConnect(true);
        if (c.afterSetup) {
            screen_->animateOnScreenForSetupCompletion();
        } else {
            screen_->animateOnScreenForDiscoveryMode();
            advance(2);
            get(o().onScreenConnectInfoButton)->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
        }
        advance(c.shrinkAt);
        // Shrinks twice, 0.1 s apart, first to 1024 x 768 and then to the smallest 640 x 540.
        for (const pf::Size size : {pf::Size{1024, 768}, pf::Size{640, 540}}) {
            const std::string at = std::to_string(int(size.width)) + "x" + std::to_string(int(size.height));
            SCOPED_TRACE(at);
            // As the program's window does on a resize: the facts, the frame, one layout pass.
            useFacts(boardingtest::kTabletBundle, size.width, size.height);
            window_->setFrame({{0, 0}, size});
            window_->layoutIfNeeded();
            // Every view is measured at this one moment, the one the picture is taken at.
            const double now = clock_->now();
            const std::pair<const char*, std::shared_ptr<pf::View>> views[] = {
                {"panel", get(o().connectInfoContainerView)},
                {"title", get(o().connectInfoTitleLabel)},
                {"back", get(o().connectInfoBackButton)},
                {"QR", get(o().connectInfoWifiManualConnectButton)},
                {"logo", get(o().logoContainerView)},
                {"help", get(o().helpButton)},
            };
            for (const auto& [name, view] : views) {
                // laid is the model frame in window coordinates, and shown is where the presented
                // layers draw it now. They must agree within half a point, so no old-size
                // animation is left mid-way.
                const pf::Rect laid = view->convertRectTo(view->bounds(), nullptr), shown = shownFrame(*view, now);
                EXPECT_NEAR(shown.origin.x, laid.origin.x, 0.5) << name << " drawn at " << pf::toString(shown);
                EXPECT_NEAR(shown.origin.y, laid.origin.y, 0.5) << name << " drawn at " << pf::toString(shown);
                // The laid-out frame must also lie within the new window, with half a point of
                // slack on the right and bottom.
                EXPECT_TRUE(laid.minX() >= 0 && laid.maxX() <= size.width + 0.5 && laid.maxY() <= size.height + 0.5)
                    << name << " laid out at " << pf::toString(laid);
            }
            // Real glyphs only for this picture. Bars are put back afterwards, since the other
            // checks expect bars.
            pf::setTextDrawing(pf::TextDrawing::Glyphs);
            auto picture = pf::snapshotLayerPresented(*window_->layer(), nullptr, 1, now, nullptr);
            pf::setTextDrawing(pf::TextDrawing::Bars);
            ASSERT_TRUE(picture);
            EXPECT_TRUE(picture->writePNG(snapshotPath(std::string("discovery-shrunk-") + c.name + "-" + at + ".png")));
            advance(0.1);
        }
        // Lets the entrance finish. Releasing screen and window lets the next case's open() start
        // afresh.
        advance(6);
        screen_.reset();
        window_.reset();
    }
}

TEST_F(DiscoveryScreenTest, ReturningToTheApplicationReappliesTheStateWithoutAnimation) {
    screen_->view();
    // Puts the screen in state 2 and then turns on a state-0 constraint and turns off a state-2
    // one, so that state and constraints disagree.
    screen_->__setActiveConstraints(2);
    get(o().logoOnScreenXConstraint)->setActive(true);  // something disturbed the layout
    get(o().logoConnectInfoXConstraint)->setActive(false);
    // Cleared so the last check sees only animations started by the notification.
    pf::AnimationLog::clear();
    pf::NotificationCenter::defaultCenter().post(pf::kApplicationDidBecomeActiveNotification);
    EXPECT_FALSE(get(o().logoConnectInfoXConstraint)->isActive());  // on the next turn
    // Once the run loop has turned, the constraints match state 2 again, and the logo was moved
    // without a position animation.
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(get(o().logoConnectInfoXConstraint)->isActive());
    EXPECT_FALSE(get(o().logoOnScreenXConstraint)->isActive());
    EXPECT_FALSE(pf::AnimationLog::lastChanging(*get(o().logoContainerView), "position"));
}

TEST_F(DiscoveryScreenTest, TheTabletContainerShowsItInDiscoveryModeAndClosesItsPanelOnBack) {
    // Target and action are given to the container before it is shown. The checks below find them
    // on the discovery controller it holds.
    auto boarding = TBBoardingViewController::makeForEdition(TBBoardingDiscoveryMode);
    auto target = std::make_shared<pf::View>();
    boarding->setWifiManualTarget(target);
    boarding->setWifiManualAction("startManualWiFi:");
    auto root = std::make_shared<pf::ViewController>();
    auto window = std::make_shared<pf::Window>(pf::Screen::bounds());
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    // Containment in the usual order: add the child, add its view, then tell it that it moved to
    // the parent.
    root->addChildViewController(boarding);
    root->view()->addSubview(boarding->view());
    boarding->didMoveToParentViewController(root.get());
    advance(2);
    auto discovery = std::dynamic_pointer_cast<TBDiscoveryViewController_iPad>(boarding->discoveryController());
    ASSERT_TRUE(discovery);
    EXPECT_EQ(discovery->wifiManualTarget(), target);
    EXPECT_EQ(discovery->wifiManualAction(), "startManualWiFi:");
    const auto& out = discovery->outlets();
    EXPECT_FALSE(discovery->view()->isHidden());
    EXPECT_EQ(out.logoContainerView.lock()->alpha(), 1);
    EXPECT_TRUE(out.radioSignalView.lock()->isAnimating());
    out.onScreenConnectInfoButton.lock()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    // Back closes the panel within 0.6 s, past its 0.5 s exit, and leaves the screen in state 0.
    advance(4);
    out.connectInfoBackButton.lock()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    advance(0.6);
    EXPECT_TRUE(out.connectInfoContainerView.lock()->isHidden());
    EXPECT_EQ(discovery->activeConstraints(), 0u);
    EXPECT_TRUE(pf::writeSnapshotPNG(*boarding->view(), snapshotPath("discovery-in-container.png")));
}

TEST_F(DiscoveryScreenTest, TheInstallSheetSlidesDownAndBackUpThenTheSignalResumes) {
    // OK pressed after the sheet has landed, and while it is still sliding down.
    for (double okAfter : {0.6, 0.1}) {
        SCOPED_TRACE(okAfter);
        // Puts the screen under a root controller of window_ before the install button presents
        // the sheet from it.
        auto root = std::make_shared<pf::ViewController>();
        window_->setRootViewController(root);
        root->addChildViewController(screen_);
        root->view()->addSubview(screen_->view());
        screen_->didMoveToParentViewController(root.get());
        screen_->animateOnScreenForDiscoveryMode();
        advance(2);
        pf::AnimationLog::clear();
        get(o().connectInfoMacSetupButton)->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
        EXPECT_FALSE(get(o().radioSignalView)->isAnimating());
        auto* presented = dynamic_cast<TBBoardingMacInstallViewController*>(screen_->presentedViewController());
        ASSERT_TRUE(presented);
        auto sheet = presented->sharedAs<TBBoardingMacInstallViewController>();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(screen_->macSetupAnimationController());
        auto slide = pf::AnimationLog::lastChanging(*sheet->view(), "position");
        ASSERT_TRUE(slide);
        EXPECT_EQ(slide->kind, pf::AnimationRecord::Kind::Keyframes);
        EXPECT_EQ(slide->duration, 0.5);
        // The frame already holds the end of the slide (y = 0) while the keyframe animation plays
        // it.
        EXPECT_EQ(sheet->view()->frame().origin.y, 0);
        EXPECT_FALSE(sheet->outlets().okButton.lock()->isHidden());
        advance(okAfter);
        // The picture is written only in the case where the sheet has landed.
        if (okAfter > 0.5) EXPECT_TRUE(pf::writeSnapshotPNG(*window_, snapshotPath("discovery-install-sheet.png")));

        sheet->outlets().okButton.lock()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
        // Still no signal 0.45 s after OK. By 0.55 s the sheet is dismissed and out of the view
        // tree, the animation controller is gone and the signal runs again.
        advance(0.45);
        EXPECT_FALSE(get(o().radioSignalView)->isAnimating());
        advance(0.1);
        EXPECT_EQ(screen_->presentedViewController(), nullptr);
        EXPECT_EQ(sheet->view()->superview(), nullptr);
        EXPECT_FALSE(screen_->macSetupAnimationController());
        EXPECT_TRUE(get(o().radioSignalView)->isAnimating());
        advance(1);
        EXPECT_EQ(screen_->presentedViewController(), nullptr);
        // Undoes the containment, so the next pass can put the same screen under a new root.
        screen_->removeFromParentViewController();
        screen_->view()->removeFromSuperview();
        window_->setRootViewController(nullptr);
    }
}

// Every text of the screen and of its connection panel reads at 3:1 or more and fits its place.
TEST_F(DiscoveryScreenTest, ItsTextsAreReadableOnTheScreenAndInThePanel) {
    screen_->setDisplayWiFiManualConnect(true);
    screen_->animateOnScreenForDiscoveryMode();
    advance(0.5);
    // Each text found lacking is reported with its text and its problem. Checks run once 0.5 s
    // into the entrance, then again with the panel open 5 s.
    for (const auto& f : vxread::unreadableTexts(*screen_->view())) ADD_FAILURE() << "\"" << f.text << "\": " << f.problem;
    get(o().onScreenConnectInfoButton)->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    advance(5);
    for (const auto& f : vxread::unreadableTexts(*screen_->view()))
        ADD_FAILURE() << "in the panel: \"" << f.text << "\": " << f.problem;
}

// In the smallest window, opened there or made so, every text of the screen and of its panel fits
// its box (a button's title its button, the panel's subtitle its lines), and the help pill lies
// within the window beside the panel.
TEST_F(DiscoveryScreenTest, InTheSmallestWindowEveryTextFitsAndThePillLiesBesideThePanel) {
    for (const bool madeSmaller : {false, true}) {
        SCOPED_TRACE(madeSmaller ? "made 640x540" : "opened at 640x540");
        // Opened at 640 x 540 directly, or opened at 1024 x 768 and shrunk after 0.5 s of the
        // entrance.
        useFacts(boardingtest::kTabletBundle, madeSmaller ? 1024 : 640, madeSmaller ? 768 : 540);
        open();
        screen_->setDisplayWiFiManualConnect(true);
        screen_->animateOnScreenForDiscoveryMode();
        advance(0.5);
        if (madeSmaller) {
            useFacts(boardingtest::kTabletBundle, 640, 540);
            window_->setFrame({{0, 0}, {640, 540}});
            // The screen's view is given the new size along with the window.
            screen_->view()->setFrame({{0, 0}, {640, 540}});
            advance(0.5);
        }
        for (const auto& f : vxread::unreadableTexts(*screen_->view())) ADD_FAILURE() << "\"" << f.text << "\": " << f.problem;
        get(o().onScreenConnectInfoButton)->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
        advance(5);
        window_->layoutIfNeeded();
        for (const auto& f : vxread::unreadableTexts(*screen_->view()))
            ADD_FAILURE() << "in the panel: \"" << f.text << "\": " << f.problem;
        // Both rectangles are in window coordinates. The pill must end at or before the panel's
        // left edge and lie inside the 640 x 540 window, and the panel within its width plus half
        // a point.
        const pf::Rect pill = get(o().helpButton)->convertRectTo(get(o().helpButton)->bounds(), nullptr);
        const pf::Rect panel =
            get(o().connectInfoContainerView)->convertRectTo(get(o().connectInfoContainerView)->bounds(), nullptr);
        EXPECT_LE(pill.maxX(), panel.minX()) << "the pill " << pf::toString(pill) << " runs into the panel";
        EXPECT_TRUE(pill.minX() >= 0 && pill.minY() >= 0 && pill.maxY() <= 540) << pf::toString(pill);
        EXPECT_GE(panel.minX(), 0);
        EXPECT_LE(panel.maxX(), 640.5);
        pf::setTextDrawing(pf::TextDrawing::Glyphs);
        EXPECT_TRUE(pf::writeSnapshotPNG(*screen_->view(), snapshotPath(std::string("discovery-640x540-") +
                                                                         (madeSmaller ? "made" : "opened") + ".png")));
        pf::setTextDrawing(pf::TextDrawing::Bars);
    }
}

// "Need Help?" grown into the support address keeps the place its constraints give it: a resize
// and back leaves it where it stood, on the discovery screen and beside the panel, in the middle
// of the room the panel leaves and clear of the panel.
TEST_F(DiscoveryScreenTest, TheSupportAddressStandsWhereItsConstraintsHoldItThroughResizes) {
    // Four runs: the discovery screen alone and with the panel open, each at 640 x 540 and at 1024
    // x 768.
    for (const bool panel : {false, true}) {
        for (const pf::Size size : {pf::Size{640, 540}, pf::Size{1024, 768}}) {
            const std::string at = std::string(panel ? "panel " : "screen ") + pf::toString(size);
            SCOPED_TRACE(at);
            useFacts(boardingtest::kTabletBundle, size.width, size.height);
            open();
            screen_->animateOnScreenForDiscoveryMode();
            advance(2);
            if (panel) {
                get(o().onScreenConnectInfoButton)->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
                advance(6);
            }
            auto help = get(o().helpButton);
            // Pressing "Need Help?" expands it into the support address. One second later it is
            // measured where it stands grown.
            help->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
            ASSERT_TRUE(help->expanded());
            advance(1);
            window_->layoutIfNeeded();
            const pf::Rect grown = help->convertRectTo(help->bounds(), nullptr);
            // A resize to 1280 x 900 and back to the starting size, each handled as the program's
            // window does.
            for (const pf::Size other : {pf::Size{1280, 900}, size}) {
                // As the program's window does on a resize: the facts, the frame, one layout pass.
                useFacts(boardingtest::kTabletBundle, other.width, other.height);
                window_->setFrame({{0, 0}, other});
                window_->layoutIfNeeded();
                advance(0.5);
            }
            const pf::Rect back = help->convertRectTo(help->bounds(), nullptr);
            const std::string moved = "stood at " + pf::toString(grown) + ", stands at " + pf::toString(back);
            EXPECT_NEAR(back.origin.x, grown.origin.x, 0.5) << moved;
            EXPECT_NEAR(back.origin.y, grown.origin.y, 0.5) << moved;
            // The room is the window's width without the panel, or the panel's left edge with it.
            // With no panel at 1024 wide, the address must be centred at x = 512.
            const double room = panel ? get(o().connectInfoContainerView)->convertRectTo(
                                            get(o().connectInfoContainerView)->bounds(), nullptr).minX()
                                      : size.width;
            EXPECT_NEAR(grown.midX(), room / 2, 0.5) << pf::toString(grown);
            EXPECT_LE(grown.maxX(), room) << "the support address runs into the panel";
            pf::setTextDrawing(pf::TextDrawing::Glyphs);
            const std::string picture = std::string("discovery-support-") + (panel ? "panel-" : "screen-") +
                                        std::to_string(int(size.width)) + ".png";
            EXPECT_TRUE(pf::writeSnapshotPNG(*window_, snapshotPath(picture)));
            pf::setTextDrawing(pf::TextDrawing::Bars);
            // Released so the next size's open() builds a fresh screen and window.
            screen_.reset();
            window_.reset();
        }
    }
}

TEST_F(DiscoveryScreenTest, Snapshots) {
    screen_->setDisplayWiFiManualConnect(true);
    screen_->animateOnScreenForDiscoveryMode();
    // Snapshots of state 0, of state 1 just after the press, of state 2 once the steps are done,
    // and of state 0 with Wi-Fi gone.
    advance(0.5);
    EXPECT_TRUE(pf::writeSnapshotPNG(*screen_->view(), snapshotPath("discovery-state0.png")));
    get(o().onScreenConnectInfoButton)->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    advance(0.2);
    EXPECT_TRUE(pf::writeSnapshotPNG(*screen_->view(), snapshotPath("discovery-state1.png")));
    advance(5);
    EXPECT_TRUE(pf::writeSnapshotPNG(*screen_->view(), snapshotPath("discovery-state2.png")));
    // Leaves the network and marks it unreachable on the main thread, then closes the panel so the
    // off label and icon are drawn.
    wifi_.leave();
    reachability_->setReachable(false);
    screen_->animateAwayConnectInfo();
    advance(3);
    EXPECT_TRUE(pf::writeSnapshotPNG(*screen_->view(), snapshotPath("discovery-wifi-off.png")));
}

// The bounding box of the ink of a picture (at least half as opaque as its most opaque pixel: bars
// are half transparent); nullopt when there is none.
std::optional<std::array<int, 4>> inkBox(const pf::Image& image) {
    // First pass: the highest alpha in the picture, which sets the ink threshold.
    int most = 0;
    for (int y = 0; y < image.pixelHeight(); ++y) {
        for (int x = 0; x < image.pixelWidth(); ++x) most = std::max<int>(most, image.pixelAt(x, y).alpha);
    }
    // Starts inverted (minimum x and y at the size, maximum x and y at -1), so the first ink pixel
    // sets all four. The box is {min x, min y, max x, max y} in pixels, inclusive.
    std::array<int, 4> box{image.pixelWidth(), image.pixelHeight(), -1, -1};
    for (int y = 0; y < image.pixelHeight(); ++y) {
        for (int x = 0; x < image.pixelWidth(); ++x) {
            // A pixel is ink when its alpha is at least half the highest. With a highest of 200,
            // 100 counts and 99 does not. A fully clear picture has no ink.
            if (most == 0 || image.pixelAt(x, y).alpha * 2 < most) continue;
            box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
        }
    }
    // A maximum x still at -1 means no pixel counted.
    if (box[2] < 0) return std::nullopt;
    return box;
}

// Depth-first, in subview order. A hidden or fully transparent subview is skipped together with
// everything under it, and only labels with non-empty text are collected. The root view itself is
// not checked.
void visibleLabels(pf::View& view, std::vector<std::shared_ptr<pf::Label>>& out) {
    for (const auto& sub : view.subviews()) {
        if (sub->isHidden() || sub->alpha() <= 0) continue;
        if (auto label = std::dynamic_pointer_cast<pf::Label>(sub); label && !label->text().empty()) out.push_back(label);
        visibleLabels(*sub, out);
    }
}

// What a person sees, in the program's fonts: each label's letters lie where its bar lay, across
// the bar's whole width and no further (measured in the font they are drawn in), within the
// line's height around it.
TEST_F(DiscoveryScreenTest, InTheProgramsFontsTheTextLiesWhereItsBarsLie) {
    std::string why;
    // Fonts.plist maps family names to font files. Each one is registered, so the labels draw in
    // the program's fonts.
    auto fonts = pf::Value::fromFile(std::string(VX_SOURCE_ROOT) + "/resources/fonts/Fonts.plist", &why);
    ASSERT_TRUE(fonts && fonts->isDictionary()) << why;
    for (const auto& [name, family] : fonts->asDictionary()) pf::Font::registerFontFamily(name, family.asString());
    // The current image directory is kept and put back at the end, after the source tree's images
    // have been used.
    const std::string images = pf::Image::resourceDirectory();
    pf::Image::setResourceDirectory(std::string(VX_SOURCE_ROOT) + "/resources/images");
    // A second screen in window_ next to the fixture's own, built once the fonts and images are in
    // place.
    auto screen = std::make_shared<TBDiscoveryViewController_iPad>(delegate_);
    window_->addSubview(screen->view());
    screen->setDisplayWiFiManualConnect(true);
    screen->animateOnScreenForDiscoveryMode();
    advance(0.5);
    get(screen->outlets().onScreenConnectInfoButton)->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    // 0.5 s of entrance, then 5.2 s after the press, so the panel's steps have all landed.
    advance(5.2);

    std::vector<std::shared_ptr<pf::Label>> labels;
    visibleLabels(*screen->view(), labels);
    // The open panel must yield at least five visible labels with text.
    EXPECT_GE(labels.size(), 5u);
    for (const auto& label : labels) {
        SCOPED_TRACE(label->text());
        // Each label drawn at scale 2, once as bars and once as glyphs, with bars put back
        // afterwards.
        auto bars = pf::snapshotView(*label, 2);
        pf::setTextDrawing(pf::TextDrawing::Glyphs);
        auto glyphs = pf::snapshotView(*label, 2);
        pf::setTextDrawing(pf::TextDrawing::Bars);
        ASSERT_TRUE(bars && glyphs);
        auto bar = inkBox(*bars);
        auto letters = inkBox(*glyphs);
        // Either both pictures have ink or neither does. An empty label is skipped.
        ASSERT_EQ(bool(bar), bool(letters));
        if (!bar) continue;
        // The font size in pixels at scale 2, rounded up. At 17 pt, em = 34, so em / 4 = 8, em * 3
        // / 10 = 10 and em * 2 / 10 = 6.
        const int em = int(std::ceil(label->font().pointSize * 2));
        // The letters stay within the bar, give or take a pixel, and reach within em / 4 of both
        // its ends.
        EXPECT_GE((*letters)[0], (*bar)[0] - 1);
        EXPECT_LE((*letters)[2], (*bar)[2] + 1);
        EXPECT_LE((*letters)[0], (*bar)[0] + em / 4) << "bare space where the bar began";
        EXPECT_GE((*letters)[2], (*bar)[2] - em / 4) << "bare space where the bar ended";
        // The letters may rise up to 0.3 em above the bar and sink up to 0.2 em below it.
        EXPECT_GE((*letters)[1], (*bar)[1] - em * 3 / 10);
        EXPECT_LE((*letters)[3], (*bar)[3] + em * 2 / 10);
    }
    pf::setTextDrawing(pf::TextDrawing::Glyphs);
    EXPECT_TRUE(pf::writeSnapshotPNG(*screen->view(), snapshotPath("discovery-state2-glyphs.png")));
    pf::setTextDrawing(pf::TextDrawing::Bars);
    // Undoes the test's changes: the second screen's view, the image directory and the registered
    // fonts.
    screen->view()->removeFromSuperview();
    pf::Image::setResourceDirectory(images);
    pf::Font::removeRegisteredFonts();
}

}  // namespace

namespace {

TEST_F(DiscoveryScreenTest, TheStarButtonShowsTheReviewSheetAtOnceOverTheRoot) {
    // The shared TBReviewSystem is reset before and after, so no earlier prompt state or shown
    // sheet carries into or out of this test.
    TBReviewSystem::resetForTesting();
    auto root = TBRootViewController::initWithMode(TBBoardingDiscoveryMode);
    // The star is pressed on the fixture's screen, but the sheet must be presented at once over
    // this root.
    window_->setRootViewController(root);
    // No connected time and no configuration: the star does not ask the schedule.
    screen_->starButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    auto* sheet = dynamic_cast<TBThumbReviewViewController*>(root->presentedViewController());
    ASSERT_NE(sheet, nullptr);
    // The shared system records the prompt as on screen.
    EXPECT_TRUE(TBReviewSystem::sharedSystem()->promptOnScreen());
    // A second press while the sheet is up shows nothing more.
    screen_->starButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    EXPECT_EQ(root->presentedViewController(), sheet);
    // Closing through the system's close action dismisses the sheet from the root.
    TBReviewSystem::sharedSystem()->__reviewCloseAction(sheet);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    TBReviewSystem::resetForTesting();
}

}  // namespace
