// The ring in the booted program against the simulated desktop: the place the user drags it to
// reaches the desktop's copy of the preferences, a place the desktop sets moves it, and holding it
// while another finger drags the picture moves the desktop's view.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "AppHarness.h"
#include "CorvaKit/Utils/TBGeometry.h"
#include "DesktopPeer/PeerPreferences.h"
#include "Event/Stream/TBEventStruct.h"
#include "Platform/UI/TouchDispatcher.h"
#include "WorkspaceUI/TBWorkspaceContainerViewController.h"

namespace e2e {
namespace {

pf::Point ringCentre(TBRingAccessory& ring) { return ring.view()->frame().center(); }

TEST(RingEndToEnd, TheRingsPlaceIsMirroredBothWaysAndHoldingItLetsAFingerMoveTheDesktopsView) {
    App& app = App::shared();
    vxpeer::PeerPreferences desktop;
    std::mutex mutex;
    std::vector<uint8_t> taken;
    vxsim::SimOptions options;
    options.attach = [&](vxpeer::DesktopPeer& peer) { desktop.attach(peer); };
    options.recordObserver = [&](const vxpeer::PeerRecord& r) {
        std::lock_guard<std::mutex> guard(mutex);
        taken.push_back(r.type);
    };
    auto count = [&](uint8_t type) {
        std::lock_guard<std::mutex> guard(mutex);
        return std::count(taken.begin(), taken.end(), type);
    };
    auto prefs = app.delegate->preferencesService();
    const TBPoint placeBefore = prefs->ringCenterPoint();

    CableDesktop desk(options);
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().linked && app.connected(); }));
    auto root = app.delegate->rootViewController();
    ASSERT_TRUE(pumpUntil([&] { return root->workspaceVisible(); }));
    ASSERT_TRUE(pumpUntil([&] { return !root->workspaceContainerViewController()->isAnimating(); }));
    auto workspace = app.delegate->workspace();
    ASSERT_TRUE(workspace);
    auto ring = workspace->ringAccessory();
    ASSERT_TRUE(ring);
    ASSERT_EQ(ringCentre(*ring), placeBefore) << "where the harness keeps it, clear of the other tests";

    // Dragged 60 points down by a finger: the desktop hears of the new place.
    pf::TouchDispatcher window(app.delegate->window());
    pf::TouchDispatcher::Contact finger;
    finger.id = 31;
    finger.location = placeBefore;
    window.dispatch({finger});
    finger.phase = pf::Touch::Phase::Moved;
    for (int i = 1; i <= 3; i++) {
        pumpFor(0.02);
        finger.location = {placeBefore.x, placeBefore.y + 20 * i};
        window.dispatch({finger});
    }
    finger.phase = pf::Touch::Phase::Ended;
    window.dispatch({finger});
    const TBPoint dropped{placeBefore.x, placeBefore.y + 60};
    EXPECT_EQ(ring->ringCenterPoint(), dropped);
    EXPECT_EQ(prefs->ringCenterPoint(), dropped);
    EXPECT_TRUE(pumpUntil([&] {
        pf::mainRunLoop().runUntilIdle();
        return TBPointFromString(desktop.value("ringCenterPoint").asString()) == dropped;
    })) << ::testing::PrintToString(desktop.value("ringCenterPoint"));

    // The desktop puts it elsewhere: the ring goes there.
    const TBPoint set{200, 150};
    ASSERT_TRUE(desktop.set("ringCenterPoint", pf::Value(TBStringFromPoint(set))));
    EXPECT_TRUE(pumpUntil([&] { return ring->ringCenterPoint() == set && ringCentre(*ring) == set; }));

    // Held, the ring lets a second finger drag the picture: the desktop's view moves.
    finger = {};
    finger.id = 32;
    finger.location = set;
    window.dispatch({finger});
    EXPECT_EQ(workspace->mode(), TBVellumixWorkspaceDrawModeInMoveStealthMode);
    pf::TouchDispatcher::Contact pan;
    pan.id = 33;
    pan.location = {60, 60};
    window.dispatch({pan});
    pan.phase = pf::Touch::Phase::Moved;
    for (int i = 1; i <= 6; i++) {
        pumpFor(0.02);
        pan.location = {60.0 + 10 * i, 60.0 + 5 * i};
        window.dispatch({pan});
    }
    EXPECT_EQ(workspace->mode(), TBVellumixWorkspaceDrawModeOneMoveSessionMode);
    pan.phase = pf::Touch::Phase::Ended;
    window.dispatch({pan});
    ASSERT_TRUE(pumpUntil([&] { return count(TBEventSelectionDidMove) > 0; }));
    EXPECT_EQ(count(TBEventSelectionWillMove), 1);
    EXPECT_GT(count(TBEventSelectionMoving), 0);
    // Let go after more than the tap's 0.75 s: no tap, the sidebar stays as it was, draw mode again.
    const bool sidebarHidden = workspace->sidebarAccessory()->hidden();
    pumpFor(0.8);
    finger.phase = pf::Touch::Phase::Ended;
    window.dispatch({finger});
    EXPECT_EQ(workspace->mode(), TBVellumixWorkspaceDrawMode);
    EXPECT_EQ(workspace->sidebarAccessory()->hidden(), sidebarHidden);
    EXPECT_TRUE(pumpUntil([&] { return !app.delegate->surfaceView()->idle(); })) << "the live picture came back";
    EXPECT_TRUE(desktop.failures().empty()) << ::testing::PrintToString(desktop.failures());

    // Back where the other tests expect it.
    prefs->setRingCenterPoint(placeBefore);
    pumpFor(0.1);
}

// The window made smaller for a while: the ring stands where the smaller window holds it, and the
// place the desktop keeps for it stays the one chosen, so it is there again at the full size.
TEST(RingEndToEnd, ASmallerWindowLeavesTheDesktopsPlaceForTheRing) {
    App& app = App::shared();
    vxpeer::PeerPreferences desktop;
    vxsim::SimOptions options;
    options.attach = [&](vxpeer::DesktopPeer& peer) { desktop.attach(peer); };
    auto prefs = app.delegate->preferencesService();
    const TBPoint placeBefore = prefs->ringCenterPoint();
    CableDesktop desk(options);
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().linked && app.connected(); }));
    auto root = app.delegate->rootViewController();
    ASSERT_TRUE(pumpUntil([&] { return root->workspaceVisible(); }));
    auto workspace = app.delegate->workspace();
    ASSERT_TRUE(workspace);
    auto ring = workspace->ringAccessory();
    ASSERT_TRUE(ring);

    const TBPoint chosen{placeBefore.x, kScreenHeight - 40};
    ASSERT_TRUE(desktop.set("ringCenterPoint", pf::Value(TBStringFromPoint(chosen))));
    ASSERT_TRUE(pumpUntil([&] { return ringCentre(*ring) == chosen; }));
    auto window = app.delegate->window();
    const pf::Rect full = window->frame();
    auto layOut = [&](pf::Rect frame) {
        window->setFrame(frame);
        window->layoutIfNeeded();
        pumpFor(0.5);
    };
    layOut({{0, 0}, {kScreenWidth, kScreenHeight - 80}});
    EXPECT_LT(ringCentre(*ring).y, kScreenHeight - 80);
    EXPECT_EQ(ring->ringCenterPoint(), chosen);
    EXPECT_EQ(prefs->ringCenterPoint(), chosen);
    layOut(full);
    EXPECT_EQ(ringCentre(*ring), chosen);
    EXPECT_EQ(TBPointFromString(desktop.value("ringCenterPoint").asString()), chosen);

    prefs->setRingCenterPoint(placeBefore);
    pumpFor(0.2);
}

}  // namespace
}  // namespace e2e
