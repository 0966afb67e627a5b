/*
 * Tests for the hold-to-pair control: TBPairingButtonViewController and its TBPairingButton view,
 * the five-second pairing timer, the failure alert, the wave animation and the delegate calls,
 * logged in order by RecordingPairingDelegate. The fixture puts the regular 170-point button at
 * (100,100) in `root`, so touch() at its default (185,185) lands on the button's centre. Time
 * moves only through advance(), which stops at each due timer so that timers and display links run
 * at their own times. TearDown presses the first button of any alert still up, so no alert is
 * carried into the next test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Event/TBTouchEvent.h"
#include "L10n/Foundation/TBL10n.h"
#include "Pen/UI/TBPairingButtonViewController.h"
#include "Platform/UI/Alert.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Graphics.h"
#include "Platform/UI/TouchDispatcher.h"
#include "SharedUI/TBAppearance.h"

namespace {

using Lines = std::vector<std::string>;

// Each callback appends a fixed word, so tests compare the whole call sequence, including its
// order.
class RecordingPairingDelegate : public TBPairingButtonDelegate {
public:
    void pairingButtonDidPair(TBPairingButtonViewController&) override { calls.push_back("didPair"); }
    void pairingButtonWillStartPairing(TBPairingButtonViewController&) override { calls.push_back("willStart"); }
    void pairingButtonDidCancel(TBPairingButtonViewController&) override { calls.push_back("didCancel"); }
    void pairingButtonDidFailToPair(TBPairingButtonViewController&) override { calls.push_back("didFail"); }
    Lines calls;
};

class PairingControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Points localisation at the repository resources, so TBLocalizedString returns the real
        // strings that the alerts show.
        TBL10nSetMainBundlePath(std::string(VX_SOURCE_ROOT) + "/resources/l10n");
        pf::mainRunLoop().runUntilIdle();
        pen->setView(penView);
        controller->setDelegate(delegate);
        root->addSubview(controller->view());
        // Keeps the button's own size (170 points for the regular style) and moves only its
        // origin.
        controller->view()->setFrame({{100, 100}, controller->view()->frame().size});
    }
    void TearDown() override {
        for (auto& alert : pf::AlertView::visibleAlerts()) alert->pressButton(0);
        pf::mainRunLoop().runUntilIdle();
    }

    // Moves the clock, running each timer at its own time.
    void advance(double seconds) {
        // Example: with a timer due at 5 s and advance(10), the clock goes to 5, the timer runs,
        // then the clock goes to 10. A single jump would run a display link once instead of once
        // per frame.
        const double end = clock->now() + seconds;
        while (auto due = pf::mainRunLoop().nextDueTime()) {
            if (*due > end) break;
            // A due time already reached is run without moving the clock, which never goes
            // backwards.
            if (*due > clock->now()) clock->advance(*due - clock->now());
            pf::mainRunLoop().runUntilIdle();
        }
        if (end > clock->now()) clock->advance(end - clock->now());
        pf::mainRunLoop().runUntilIdle();
    }
    void touch(pf::Touch::Phase phase, pf::Point at = {185, 185}) {
        // Always contact id 1, so Began, Moved and Ended form one continuous touch.
        pf::TouchDispatcher::Contact contact;
        contact.id = 1;
        contact.phase = phase;
        contact.location = at;
        dispatcher.dispatch({contact});
    }
    // The controller's view is the button itself; the cast exposes its pairing-specific state.
    TBPairingButton& button() { return *std::dynamic_pointer_cast<TBPairingButton>(controller->view()); }
    size_t alerts() const { return pf::AlertView::visibleAlerts().size(); }

    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>(TBTouchEvent::timeBase() + 1000);
    pf::ClockOverride use{clock};
    std::shared_ptr<pf::View> root = std::make_shared<pf::View>(pf::Rect{{0, 0}, {600, 600}});
    pf::TouchDispatcher dispatcher{root};
    std::shared_ptr<pf::View> penView = std::make_shared<pf::View>(pf::Rect{{0, 0}, {600, 600}});
    std::shared_ptr<TBPen> pen = TBPen::create<TBPen>();
    std::shared_ptr<RecordingPairingDelegate> delegate = std::make_shared<RecordingPairingDelegate>();
    std::shared_ptr<TBPairingButtonViewController> controller =
        std::make_shared<TBPairingButtonViewController>(pen, TBPairingUIStyleRegular);
};

TEST_F(PairingControlsTest, SizesAndTheInactiveLook) {
    // Style 0 gives a 170-point button; 1 and 7 both give 70 points. The corner radius of half the
    // side makes it a circle.
    for (uint64_t style : {0u, 1u, 7u}) {
        auto vc = std::make_shared<TBPairingButtonViewController>(pen, style);
        auto b = std::dynamic_pointer_cast<TBPairingButton>(vc->view());
        ASSERT_NE(b, nullptr);
        const double side = style == 0 ? 170 : 70;
        EXPECT_EQ(b->frame(), (pf::Rect{{0, 0}, {side, side}})) << style;
        EXPECT_EQ(b->layer()->cornerRadius(), side / 2);
        EXPECT_TRUE(b->clipsToBounds());
        // Both sizes are wider than 60 points: the 60-point inner circle, centred, under the X.
        ASSERT_NE(b->innerWhiteCircle(), nullptr);
        // The inner circle is centred: its origin is 55,55 for the 170-point button and 5,5 for
        // the 70-point one.
        EXPECT_EQ(b->innerWhiteCircle()->frame(), (pf::Rect{{side / 2 - 30, side / 2 - 30}, {60, 60}}));
        EXPECT_EQ(b->innerWhiteCircle()->layer()->cornerRadius(), 30);
        EXPECT_EQ(b->currentTitle(), "X");
        EXPECT_EQ(b->subviews().back(), b->titleLabel());
        EXPECT_EQ(b->backgroundColor(), TBAppearance::pairingGrayBackgroundColor());
        EXPECT_EQ(b->xColor(), pf::Color::rgba(0, 0.5, 1, 1));
    }
    // A button exactly 60 points wide gets no inner circle, while one at 61 points does.
    EXPECT_EQ(TBPairingButton(pf::Rect{{0, 0}, {60, 60}}).innerWhiteCircle(), nullptr);
    EXPECT_NE(TBPairingButton(pf::Rect{{0, 0}, {61, 61}}).innerWhiteCircle(), nullptr);

    auto& b = button();
    // Dark mode set on the button is reported by the controller and switches all three colours to
    // the TBAppearance dark set.
    b.setDarkMode(true);
    EXPECT_TRUE(controller->darkMode());
    EXPECT_EQ(b.innerWhiteCircle()->backgroundColor(), TBAppearance::accessoryDarkBackgroundColor());
    EXPECT_EQ(b.xColor(), TBAppearance::activeTextColor());
    EXPECT_EQ(b.backgroundColor(), TBAppearance::accessoryBackgroundColor());
}

// The failure alert belongs to the screen that holds the button: when that screen leaves the
// window (pen setup closed, the workspace gone with its desktop) the alert goes with it, and a hold
// still timing shows none later.
TEST_F(PairingControlsTest, TheFailureAlertGoesWithTheButtonsScreen) {
    // Two rounds: a 5-second hold that already shows the alert, and one stopped at 2 s that is
    // still timing. In each, removing the button's screen from the window must leave no alert,
    // timer or wave.
    for (bool failedFirst : {true, false}) {
        SCOPED_TRACE(failedFirst ? "alert up" : "hold under way");
        auto window = std::make_shared<pf::Window>(pf::Rect{{0, 0}, {600, 600}});
        window->makeKeyAndVisible();
        auto screen = std::make_shared<pf::View>(pf::Rect{{0, 0}, {600, 600}});
        window->addSubview(screen);
        screen->addSubview(controller->view());
        // Touches go through a dispatcher on this window, because the button now sits in `screen`
        // rather than directly in `root`.
        pf::TouchDispatcher touches{window};
        pf::TouchDispatcher::Contact contact;
        contact.id = 1;
        contact.location = {185, 185};
        touches.dispatch({contact});
        advance(failedFirst ? 5 : 2);
        ASSERT_EQ(alerts(), failedFirst ? 1u : 0u);
        if (failedFirst) {
            // The alert is attached to the button's window; after the screen leaves, its window is
            // null.
            ASSERT_EQ(pf::AlertView::visibleAlerts().front()->window(), window.get());
        }
        const auto alert = failedFirst ? pf::AlertView::visibleAlerts().front() : nullptr;

        screen->removeFromSuperview();
        advance(10);
        EXPECT_EQ(alerts(), 0u);
        if (alert) {
            EXPECT_EQ(alert->window(), nullptr);
        }
        EXPECT_EQ(controller->pairingTimer(), nullptr);
        EXPECT_EQ(button().circleWaveView(), nullptr) << "the hold's animation ends";
        // Clears the button's placement and the delegate log, so the second round starts from the
        // same state.
        controller->view()->removeFromSuperview();
        delegate->calls.clear();
    }
}

TEST_F(PairingControlsTest, HoldingAnAlreadyConnectedPenPairsAtOnce) {
    // A controller made for a pen that is connected already.
    controller->view()->removeFromSuperview();
    controller.reset();
    // The pen is connected before the new controller exists, so the controller starts from a
    // connected state.
    pen->setConnectionState(TBPenConnectionStateConnected);
    controller = std::make_shared<TBPairingButtonViewController>(pen, TBPairingUIStyleRegular);
    controller->setDelegate(delegate);
    root->addSubview(controller->view());
    controller->view()->setFrame({{100, 100}, controller->view()->frame().size});
    EXPECT_TRUE(delegate->calls.empty());
    touch(pf::Touch::Phase::Began);
    // Both calls come inside the Began touch itself, and no timer is started.
    EXPECT_EQ(delegate->calls, (Lines{"willStart", "didPair"}));
    EXPECT_EQ(controller->pairingTimer(), nullptr);
    EXPECT_TRUE(button().paired());
    EXPECT_NE(button().checkmarkImageView(), nullptr);
    EXPECT_EQ(button().backgroundColor(), TBAppearance::pairingGreenSuccessColor());
    touch(pf::Touch::Phase::Ended);
    EXPECT_EQ(delegate->calls.size(), 2u);
}

// Holding replaces the inner circle with the wave view; releasing over the button at 2 s cancels,
// restores the X and stops the timer, so no alert follows.
TEST_F(PairingControlsTest, ReleasingEarlyCancelsAndNoAlertFollows) {
    touch(pf::Touch::Phase::Began);
    EXPECT_NE(button().circleWaveView(), nullptr);
    EXPECT_EQ(button().innerWhiteCircle(), nullptr);
    advance(2);
    touch(pf::Touch::Phase::Ended);
    EXPECT_EQ(delegate->calls, (Lines{"willStart", "didCancel"}));
    EXPECT_EQ(button().circleWaveView(), nullptr);
    EXPECT_EQ(button().currentTitle(), "X");
    advance(10);
    EXPECT_EQ(alerts(), 0u);
    EXPECT_EQ(delegate->calls.size(), 2u);
}

TEST_F(PairingControlsTest, HoldingFiveSecondsWithoutAConnectionFails) {
    touch(pf::Touch::Phase::Began);
    // The failure comes at exactly 5 s: nothing at 4.99, the alert at 5.00.
    advance(4.99);
    EXPECT_EQ(alerts(), 0u);
    advance(0.01);
    EXPECT_EQ(delegate->calls, (Lines{"willStart", "didFail"}));
    ASSERT_EQ(alerts(), 1u);
    auto alert = pf::AlertView::visibleAlerts().front();
    EXPECT_EQ(alert->title(), TBLocalizedString("penSetup/failedToConnect/title"));
    EXPECT_EQ(alert->message(), TBLocalizedString("penSetup/failedToConnect/message"));
    ASSERT_EQ(alert->numberOfButtons(), 1u);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), TBLocalizedString("penSetup/failedToConnect/ok"));
    // Back to the X.
    EXPECT_FALSE(button().paired());
    EXPECT_EQ(button().circleWaveView(), nullptr);
    EXPECT_EQ(button().currentTitle(), "X");
    EXPECT_NE(button().innerWhiteCircle(), nullptr);
    // Lifting afterwards is the ordinary cancel.
    touch(pf::Touch::Phase::Ended);
    EXPECT_EQ(delegate->calls.back(), "didCancel");
}

// A connection at 3 s pairs at once and ends the waves. The timer is left to fire at 5 s, where it
// raises nothing, because the button is already paired.
TEST_F(PairingControlsTest, AConnectionInTimeTurnsTheButtonGreen) {
    touch(pf::Touch::Phase::Began);
    advance(3);
    pen->setConnectionState(TBPenConnectionStateConnected);
    EXPECT_EQ(delegate->calls, (Lines{"willStart", "didPair"}));
    EXPECT_TRUE(button().paired());
    EXPECT_EQ(button().circleWaveView(), nullptr);
    EXPECT_EQ(button().backgroundColor(), TBAppearance::pairingGreenSuccessColor());
    // The timer still fires at 5 s and changes nothing; lifting changes nothing either.
    EXPECT_NE(controller->pairingTimer(), nullptr);
    advance(2);
    touch(pf::Touch::Phase::Ended);
    EXPECT_EQ(alerts(), 0u);
    EXPECT_EQ(delegate->calls.size(), 2u);
    EXPECT_TRUE(button().paired());
}

// Moving off the button and lifting there calls no cancel, so the timer runs on and fails at 5 s.
TEST_F(PairingControlsTest, ReleasingOutsideIsNoCancel) {
    touch(pf::Touch::Phase::Began);
    touch(pf::Touch::Phase::Moved, {500, 500});
    touch(pf::Touch::Phase::Ended, {500, 500});
    EXPECT_EQ(delegate->calls, (Lines{"willStart"}));
    advance(5);
    EXPECT_EQ(delegate->calls, (Lines{"willStart", "didFail"}));
    EXPECT_EQ(alerts(), 1u);
}

// A new hold while the timer of an earlier one (released outside) still runs: the old timer goes,
// so the user holding now sees no failure from the earlier hold.
TEST_F(PairingControlsTest, ANewHoldReplacesTheEarlierTimer) {
    // Timeline: the first hold starts at 0 and would fail at 5; the second starts at 3, so at 5.5
    // nothing has fired, and the failure arrives at 8.
    touch(pf::Touch::Phase::Began);
    touch(pf::Touch::Phase::Moved, {500, 500});
    touch(pf::Touch::Phase::Ended, {500, 500});
    advance(3);
    touch(pf::Touch::Phase::Began);
    advance(2.5);  // 5.5 s after the first hold
    EXPECT_EQ(alerts(), 0u);
    EXPECT_EQ(delegate->calls, (Lines{"willStart", "willStart"}));
    advance(2.5);  // 5 s after the second
    EXPECT_EQ(alerts(), 1u);
    EXPECT_EQ(delegate->calls.back(), "didFail");
}

TEST_F(PairingControlsTest, TheTimerDiesWithTheControllerAndTheDelegateIsNotOwned) {
    // The controller keeps the delegate only weakly: dropping the test's reference frees it, and
    // the hold later has no delegate to call.
    std::weak_ptr<RecordingPairingDelegate> weakDelegate = delegate;
    delegate.reset();
    EXPECT_TRUE(weakDelegate.expired());

    touch(pf::Touch::Phase::Began);
    std::weak_ptr<TBPairingButtonViewController> weakController = controller;
    // The view is taken out of `root` before the controller is dropped, so nothing else keeps the
    // controller alive.
    controller->view()->removeFromSuperview();
    controller.reset();
    EXPECT_TRUE(weakController.expired());
    // No timer is left waiting: neither the pairing timer nor the waves' display link.
    pf::mainRunLoop().runUntilIdle();
    // An empty due list shows that neither the five-second timer nor the display link outlived the
    // controller.
    EXPECT_EQ(pf::mainRunLoop().nextDueTime(), std::nullopt);
    advance(6);
    EXPECT_EQ(alerts(), 0u);
    // The pen's connection state is no longer observed either.
    pen->setConnectionState(TBPenConnectionStateConnected);
}

TEST_F(PairingControlsTest, TheWavesTurnWithTheDisplayLink) {
    touch(pf::Touch::Phase::Began);
    auto wave = button().circleWaveView();
    ASSERT_NE(wave, nullptr);
    // The wave view covers the whole button.
    EXPECT_EQ(wave->frame(), button().bounds());
    advance(3 * pf::DisplayLink::kFrameDuration);
    // Three display-link frames move t to 0.3, which is 0.1 per frame.
    EXPECT_NEAR(wave->t(), 0.3, 1e-9);
    auto context = pf::GraphicsContext::createBitmap(170, 170);
    // The colour is checked after drawing at that t, so it reflects the state the drawing left.
    wave->drawRect(*context, wave->bounds());
    EXPECT_EQ(wave->color(), pf::Color::hsb(0.0972222, 1, 1, 1));
    touch(pf::Touch::Phase::Ended);
}

TEST_F(PairingControlsTest, PensAnswerTheButtonByDefault) {
    // installAsPenDefault sets the process-wide maker. The maker is cleared at the end, so later
    // tests do not inherit it.
    TBPairingButtonViewController::installAsPenDefault();
    auto vc = std::dynamic_pointer_cast<TBPairingButtonViewController>(pen->pairingViewControllerWithStyle(1));
    ASSERT_NE(vc, nullptr);
    EXPECT_EQ(vc->pen(), pen);
    EXPECT_EQ(vc->pairingUIStyle(), 1u);
    TBPen::setPairingViewControllerMaker(nullptr);
}

}  // namespace
