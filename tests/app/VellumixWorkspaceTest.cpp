// The main workspace: what creation puts in effect, the modes and their transitions, the canvas
// gestures as selection records with the freeze and the restore, the zoom buttons, the
// modifier-key pad's keys as key records; the status it shows (link, stylus, pairing controls, the
// Apple Pencil note) and its sidebar actions (pen setup, shortcut buttons, drawer, sharing).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Connectivity/API/TBChannel.h"
#include "Connectivity/Socket/Exchange/TBSocketRunTime.h"
#include "CorvaKit/Data/TBReadData.h"
#include "Event/Stream/TBEventStream.h"
#include "Pen/Finger/TBFingerPen.h"
#include "Platform/UI/Animation.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Connectivity/Host/TBHost.h"
#include "Connectivity/Socket/Exchange/TBStreamSocketRunTime.h"
#include "Connectivity/Socket/TBSocket.h"
#include "Pen/UI/TBPairingButtonViewController.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Containers.h"
#include "Platform/UI/TouchDispatcher.h"
#include "SharedUI/TBAppearance.h"
#include "StateSystem/TBRemoteState.h"
#include "TBVellumixWorkspace.h"
#include "WorkspaceFixture.h"

namespace {

using pf::Point;

// Preferences that note every read a binding makes of them.
class RecordingPreferences : public TBPreferencesService {
public:
    using TBPreferencesService::TBPreferencesService;
    // Each lookup is noted before it is passed on to the base service, so `reads` lists every key
    // asked for, in order, duplicates included.
    pf::Value valueForKey(std::string_view key) const override {
        // The method is const, so this write needs `reads` to be mutable; entries are never
        // removed, so the list grows over the whole test.
        reads.emplace_back(key);
        return TBPreferencesService::valueForKey(key);
    }
    // Creation's test filters this list to the keys it cares about, so reads of any other key do
    // not affect its result.
    mutable std::vector<std::string> reads;
};

// The facts of a 1024 by 768 point tablet at scale 2. The other tests rely on these sizes, for
// example the sidebar docking at x = 1024 and the ring starting half-way down at y = 384.
pf::AppInfo tabletFacts(const std::string& bundle) {
    // The facts start from a testing value built from a path that does not exist; only the fields
    // set below are given meaning here.
    pf::AppInfo info = pf::AppInfo::forTesting("/nonexistent");
    info.bundleIdentifier = bundle;
    info.screenWidth = 1024;
    info.screenHeight = 768;
    info.screenScale = 2;
    return info;
}

// The fixture builds the whole workspace over RecordingPreferences, so every test can inspect
// which preferences bindings read, and it turns on the Apple Pencil flag.
class VellumixWorkspaceTest : public workspace_test::WorkspaceFixture<RecordingPreferences> {
protected:
    // Tablet by default; PhoneWorkspaceTest passes the smaller edition's bundle identifier, which
    // is the only difference between the two setups.
    explicit VellumixWorkspaceTest(std::string bundle = "com.corvane.Vellumix")
        : WorkspaceFixture(tabletFacts(bundle), /*applePencil=*/true) {}

    // The pad and the sidebar shown (they start hidden).
    void seed() override {
        // Both preferences are written in seed(), before the workspace is built, so their bindings
        // start with the pad and the sidebar shown and no show animation runs.
        preferences->setOptionsKeysHidden(false);
        preferences->setSidebarHidden(false);
    }

    // The desktop acknowledges everything before `ack`, as the receive thread hands it over.
    void acknowledge(uint32_t ack) {
        // The acknowledgement is packed as four little-endian bytes. For example, 0x01020304
        // becomes {0x04, 0x03, 0x02, 0x01}.
        uint8_t bytes[4] = {uint8_t(ack), uint8_t(ack >> 8), uint8_t(ack >> 16), uint8_t(ack >> 24)};
        // The four bytes are wrapped in one read-data message, the same form the receive path
        // hands over.
        std::vector<std::shared_ptr<TBReadData>> messages{TBReadData::readDataWithBytes(bytes, 4)};
        // The delivery lock is held around the hand-over, as it is when the receive thread
        // delivers. This keeps the event service's acknowledgement handling under the same locking
        // it gets in the running program.
        TBMessageDeliveryLock::sharedLock().lock();
        eventService->dgramDidReceiveMessages(messages, kTBEventMessageTypeAck);
        TBMessageDeliveryLock::sharedLock().unlock();
        // The acknowledgement may queue work on the main loop, for example the restore timer.
        // Running the loop until it is idle lets that work start before the test's timed waits
        // begin.
        pf::mainRunLoop().runUntilIdle();
    }
};

// ---- Creation

class SeededWorkspaceTest : public VellumixWorkspaceTest {
protected:
    // The base seed still runs first, so the pad and the sidebar stay shown. The stored values
    // below are then all different from what the workspace would use without them.
    void seed() override {
        VellumixWorkspaceTest::seed();
        // The position is stored as a raw integer, the two position flags combined; the workspace
        // must read it back as both flags together.
        preferences->setInteger(TBPositionTop | TBPositionRight, "optionsKeysPosition");
        preferences->setPreferredPenType(TBPenTypeJaJa);
        preferences->setShowStrokeLine(false);
        preferences->setSidebarPosition(TBPositionRight);
        // This point differs from the default place (60, 384), so the test can tell a stored place
        // from a computed one.
        preferences->setRingCenterPoint({500, 300});
    }
};

// Checks which stored values are in effect on the first layout, the exact order in which bindings
// read the store, that draw mode was applied from a mode with no previous value, and how a pen
// change picks the input source.
TEST_F(SeededWorkspaceTest, CreationPutsTheStoredPreferencesInEffectInOrderAndEntersDrawMode) {
    // The stored values are in effect before the workspace is first shown.
    EXPECT_EQ(workspace->opzKeysAccessory()->position(), TBPositionTop | TBPositionRight);
    // The ASSERT stops the test here if there is no sidebar, so the frame checks below never use
    // an empty pointer.
    ASSERT_TRUE(workspace->sidebarAccessory());
    EXPECT_EQ(workspace->sidebarAccessory()->position(), TBPositionRight);
    // Docked on the right of a 1024-point-wide window, the sidebar's right edge is exactly 1024.
    EXPECT_EQ(workspace->sidebarAccessory()->view()->frame().maxX(), 1024) << "docked at the stored side";
    ASSERT_TRUE(workspace->ringAccessory());
    // The stored centre is checked both as the accessory's value and as its view's real centre, so
    // the layout also follows the stored place.
    EXPECT_EQ(workspace->ringAccessory()->ringCenterPoint(), (Point{500, 300}));
    EXPECT_EQ(workspace->ringAccessory()->view()->frame().center(), (Point{500, 300}));
    EXPECT_EQ(master()->preferredPenType(), TBPenTypeJaJa);
    EXPECT_FALSE(manager->showStrokeLine());
    // The workspace, the input manager and the master pen are all wired to the fixture's surface
    // and to this workspace as delegate.
    EXPECT_EQ(workspace->canvasVC(), surfaceVC);
    EXPECT_EQ(manager->inputSurfaceView(), surfaceVC->surfaceView());
    EXPECT_EQ(manager->delegate(), workspace);
    EXPECT_EQ(master()->controlDelegate(), workspace);

    // Each binding read the store once, in this order.
    const std::vector<std::string> bound = {
        "showStrokeLine", "strokeLineFadeInterval", "preferredPenType", "handedness",
        "fingerPenDownDelayTimeInterval", "stylusButton0Shortcut", "stylusButton1Shortcut", "pressureCurve",
        "pressureCurve", "optionsKeysPosition", "optionsKeysHidden", "ringCenterPoint", "sidebarHidden", "sidebarPosition",
        "useTranslucentSidebar", "useTranslucentSidebar", "useTranslucentSidebar", "button0Enabled",
        "button1Enabled", "button2Enabled", "button3Enabled", "button4Enabled", "button5Enabled", "button6Enabled",
        "button7Enabled", "button0Title", "button1Title", "button2Title", "button3Title", "button4Title",
        "button5Title", "button6Title", "button7Title"};
    // Only bound keys are kept, but their count and order must match exactly. pressureCurve is
    // read twice and useTranslucentSidebar three times, so an extra or a missing read of either
    // also fails the test.
    std::vector<std::string> reads;
    for (const auto& key : preferences->reads)
        if (std::find(bound.begin(), bound.end(), key) != bound.end()) reads.push_back(key);
    EXPECT_EQ(reads, bound);

    // Draw mode's settings were applied although the mode held no value before.
    EXPECT_EQ(workspace->mode(), TBVellumixWorkspaceDrawMode);
    // In draw mode the canvas does not move, the pen is not idle, the pad is fully opaque with
    // autohide allowed, the zoom bar is hidden and no marching ants animate.
    EXPECT_FALSE(workspace->canvasLayerViewController()->moveableCanvas());
    EXPECT_FALSE(master()->isIdle());
    EXPECT_EQ(workspace->opzKeysAccessory()->view()->alpha(), 1.0);
    ASSERT_TRUE(workspace->zoomViewController());
    EXPECT_TRUE(workspace->zoomViewController()->hidden());
    EXPECT_FALSE(workspace->opzKeysAccessory()->autohideDisabled());
    EXPECT_FALSE(workspace->marchingAntsLayer() && workspace->marchingAntsLayer()->isAnimating());
    // The snapshot is written next to the test executable, found through /proc/self/exe, so it
    // needs a system with procfs.
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                                  "workspace-draw-mode.png"));

    // A changed preferred pen picks its source: a stylus draws with the stylus, the finger pen
    // with the finger; only the battery level changing leaves the source alone.
    master()->setInputSource(TBInputSourceFinger);
    // The source starts as the finger, so switching to a stylus type shows that the change itself
    // moved the source to the stylus.
    preferences->setPreferredPenType(TBPenTypeWacom);
    EXPECT_EQ(master()->inputSource(), TBInputSourceStylus);
    // Choosing the finger pen moves the source back to the finger.
    preferences->setPreferredPenType(TBPenTypeFinger);
    EXPECT_EQ(master()->inputSource(), TBInputSourceFinger);
}

// ---- The sidebar

TEST_F(VellumixWorkspaceTest, TheSidebarIsWiredToTheWorkspaceAndItsPreferences) {
    // The reference is to the workspace's own pointer, so later checks always see the sidebar the
    // workspace currently holds.
    const auto& sidebar = workspace->sidebarAccessory();
    ASSERT_TRUE(sidebar);
    EXPECT_EQ(sidebar->delegate(), workspace);
    EXPECT_TRUE(sidebar->debugStatusLabel()->isHidden());
    EXPECT_EQ(sidebar->debugStatusLabel()->text(), "");
    // The badge is on because the getting-started key has not been written yet in this fresh run.
    EXPECT_TRUE(sidebar->corvadogButton()->badgeVisible()) << "getting started not seen yet";
    // The pad may use the full window height and the width to the right of the sidebar. For
    // example, if the sidebar ends at x = 200, the pad's area is {200, 0, 824, 768}.
    EXPECT_EQ(workspace->accessoryLayerViewController()->visibleFrameForAccessory(workspace->opzKeysAccessory().get()),
              (pf::Rect{{sidebar->view()->frame().maxX(), 0}, {1024 - sidebar->view()->frame().maxX(), 768}}))
        << "the pad gets what the sidebar leaves";

    // Its preferences: hiding and retitling the shortcut buttons.
    preferences->setBool(false, "button3Enabled");
    // Writing the preference alone hides button 3, with no call on the sidebar, so the binding
    // pushes changes as they happen.
    EXPECT_TRUE(sidebar->button(3)->isHidden());
    preferences->setObject(pf::Value(std::string("Undo")), "button4Title");
    // The title comes from the bound preference; the normal-state title is the one checked.
    EXPECT_EQ(sidebar->button(4)->titleForState(pf::ControlStateNormal), "Undo");

    // The mode switch turns move mode on and off; the mode moves the switch.
    auto sw = sidebar->modeSwitch();
    // A tap on the switch moves into move mode; the half-second wait lets the tap's handling and
    // any transition finish first.
    script->tap(centreInWindow(*sw));
    wait(0.5);
    EXPECT_EQ(workspace->mode(), TBVellumixWorkspaceMoveMode);
    // The switch follows the mode: draw mode sets it to 0.
    workspace->setMode(TBVellumixWorkspaceDrawMode);
    EXPECT_EQ(sidebar->modeSwitchState(), 0);
    // A hold on the ring enters the one-move session (PhoneWorkspaceTest checks the same call),
    // and the switch then reads 1.
    workspace->ringAccessoryPressedAndHolding(nullptr);
    EXPECT_EQ(sidebar->modeSwitchState(), 1);

    // The modifier-key button (shown in draw mode) shows and hides the pad.
    workspace->setMode(TBVellumixWorkspaceDrawMode);
    // The pad's current state is recorded, so the test only needs a change, whichever way it goes.
    const bool padHidden = workspace->opzKeysAccessory()->hidden();
    script->tap(centreInWindow(*sidebar->opzKeysButton()));
    wait(0.5);
    EXPECT_NE(workspace->opzKeysAccessory()->hidden(), padHidden);
}

// ---- The ring

TEST_F(VellumixWorkspaceTest, TheRingTogglesTheSidebarKeepsClearOfItAndDrivesTheModes) {
    // References to the workspace's accessories, checked for their wiring before any gesture.
    const auto& ring = workspace->ringAccessory();
    const auto& sidebar = workspace->sidebarAccessory();
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->delegate(), workspace);
    // The ring's tap is a target-action on the sidebar with the toggleVisibility: selector. That
    // is why a tap later hides and shows the sidebar.
    EXPECT_EQ(ring->target(), sidebar);
    EXPECT_EQ(ring->action(), "toggleVisibility:");
    // Added after the sidebar, ranked below everything.
    const auto& children = workspace->accessoryLayerViewController()->childViewControllers();
    // The accessory layer holds exactly three children. The sidebar is second and the ring third;
    // the first is not checked here.
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[1], sidebar);
    EXPECT_EQ(children[2], ring);
    // Last in the priority list: where space is shared, the ring gives way to every other
    // accessory.
    EXPECT_EQ(workspace->accessoryLayerViewController()->prioritizedAccessories().back(), ring);

    // No stored place: 60 points in, half-way down, pushed beside the shown sidebar on the left.
    EXPECT_EQ(ring->ringCenterPoint(), (Point{60, 384}));
    // The edge is taken once from the shown sidebar and is used again after the sidebar is hidden
    // and shown.
    const double edge = sidebar->view()->frame().maxX();
    // While the sidebar shows, the ring's drawn centre is pushed to a fixed 39 points right of the
    // sidebar's edge, but its stored centre stays at the default.
    EXPECT_EQ(ring->view()->frame().center(), (Point{edge + 39, 384})) << "its drawn ring clear of the sidebar";
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                                  "workspace-sidebar-ring-pad.png"));

    // A tap hides the sidebar and the ring comes back to its place; another shows it again.
    script->tap(ring->view()->frame().center());
    wait(0.5);
    EXPECT_TRUE(sidebar->hidden());
    // Once the sidebar is hidden, nothing pushes the ring, so it returns to its stored centre (60,
    // 384).
    EXPECT_EQ(ring->view()->frame().center(), (Point{60, 384}));
    EXPECT_TRUE(preferences->sidebarHidden()) << "through the sidebar's binding";
    script->tap(ring->view()->frame().center());
    wait(0.5);
    EXPECT_FALSE(sidebar->hidden());
    // Shown again, the ring goes back to the same pushed spot, edge + 39.
    EXPECT_EQ(ring->view()->frame().center(), (Point{edge + 39, 384}));

    // Pressed: the canvas may move; held a quarter second: one move session; let go: draw mode.
    const auto id = script->down(ring->view()->frame().center());
    EXPECT_EQ(workspace->mode(), TBVellumixWorkspaceDrawModeInMoveStealthMode);
    wait(0.25);
    // After 0.25 s of holding, the hold handler has turned stealth into a one-move session.
    EXPECT_EQ(workspace->mode(), TBVellumixWorkspaceDrawModeOneMoveSessionMode);
    wait(0.6);
    // The release comes at 0.85 s. It returns to draw mode, and because it is a hold, the toggle
    // does not fire.
    script->up(id);
    EXPECT_EQ(workspace->mode(), TBVellumixWorkspaceDrawMode);
    EXPECT_FALSE(sidebar->hidden()) << "a hold is no tap";

    // Dragged out from beside the sidebar, the new place is stored.
    wait(1);
    script->drag(ring->view()->frame().center(), {400, 300});
    // The drag's end point is written to the store and also becomes the ring's drawn centre. Away
    // from the sidebar, it is no longer pushed.
    EXPECT_EQ(preferences->ringCenterPoint(), (Point{400, 300}));
    EXPECT_EQ(ring->view()->frame().center(), (Point{400, 300}));
}

// At the smallest window and through resizes, the ring pushed beside the sidebar covers none of
// the sidebar's texts: each lies outside its drawn ring.
TEST_F(VellumixWorkspaceTest, TheRingBesideTheSidebarCoversNoneOfItsTextsAtAnySize) {
    // Only labels the user can see count: the recursion skips hidden and near-transparent views
    // with their subtrees, and skips labels with empty text.
    const auto& ring = workspace->ringAccessory();
    const auto& sidebar = workspace->sidebarAccessory();
    ASSERT_TRUE(ring && sidebar);
    std::vector<const pf::Label*> labels;
    // A std::function is used so that the lambda can call itself through `collect` while walking
    // the subview tree.
    std::function<void(const pf::View&)> collect = [&](const pf::View& v) {
        if (v.isHidden() || v.alpha() < 0.01) return;
        if (const auto* label = dynamic_cast<const pf::Label*>(&v); label && !label->text().empty()) labels.push_back(label);
        for (const auto& sub : v.subviews()) collect(*sub);
    };
    // The sizes go small, large, small again, and then back to the fixture's 1024 by 768. The
    // second 640 by 540 shows that shrinking after growing lays out the same way, and the last
    // size leaves the window as the other tests expect.
    for (pf::Size size : {pf::Size{640, 540}, pf::Size{1100, 820}, pf::Size{640, 540}, pf::Size{1024, 768}}) {
        SCOPED_TRACE(pf::toString(size));
        // After the frame changes, layout is forced and the test waits half a second, so the
        // sidebar and ring have settled before measuring.
        window->setFrame({{0, 0}, size});
        window->layoutIfNeeded();
        wait(0.5);
        ASSERT_FALSE(sidebar->hidden());
        // The ring's centre and each label's rectangle are converted to window coordinates
        // (nullptr target), so they can be compared in one space.
        const Point c = ring->view()->convertPointTo(ring->view()->bounds().center(), nullptr);
        // The radius is half the drawn ring's outer diameter, not the view's frame, so only the
        // visible ring counts.
        const double radius = ring->ringView()->outerDiameter() / 2;
        labels.clear();
        collect(*sidebar->view());
        ASSERT_FALSE(labels.empty());
        for (const pf::Label* label : labels) {
            // Converting the label's bounds gives the text's rectangle in the window.
            const Rect r = label->convertRectTo(label->bounds(), nullptr);
            // The nearest point of the text's rectangle to the ring's centre.
            const Point near{std::clamp(c.x, r.minX(), r.maxX()), std::clamp(c.y, r.minY(), r.maxY())};
            // The text is clear of the ring only if its nearest point is at least one radius away,
            // so a label touching the ring's outline still passes.
            EXPECT_GE(pf::distance(near, c), radius) << "\"" << label->text() << "\" at " << pf::toString(r)
                                                     << " under the ring at " << pf::toString(c);
        }
        // Both 640-wide passes write the same file, so the later one is kept.
        if (size.width == 640)
            EXPECT_TRUE(pf::writeSnapshotPNG(*window, std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                                          "workspace-sidebar-ring-640x540.png"));
    }
}

// ---- Modes

TEST_F(VellumixWorkspaceTest, EachTriggerMovesTheModeAsItsTableSays) {
    // Each trigger calls the workspace handler directly, without touches, so every row depends
    // only on the starting mode. In the table, modes are given by their numbers.
    enum Trigger { RingPressed, RingReleased, RingHeld, CanvasStart, SwitchOn, SwitchOff };
    struct Case {
        Trigger trigger;
        TBVellumixWorkspaceMode from, to;
        // When set, this is a substring that must appear in the console; when null, no check is
        // made that the console is empty.
        const char* error;  // the error line written, if any
    } cases[] = {
        {RingPressed, 0, 1, nullptr},  {RingPressed, 1, 1, "we shouldnt get here"}, {RingPressed, 2, 2, nullptr},
        {RingPressed, 3, 3, nullptr},  {RingReleased, 0, 0, "we shouldnt get here"}, {RingReleased, 1, 0, nullptr},
        {RingReleased, 2, 0, nullptr}, {RingReleased, 3, 3, nullptr},  {RingHeld, 0, 2, nullptr},
        {RingHeld, 1, 2, nullptr},     {RingHeld, 2, 2, nullptr},      {RingHeld, 3, 3, nullptr},
        {CanvasStart, 0, 0, "We should never get here"}, {CanvasStart, 1, 2, nullptr},
        {CanvasStart, 2, 2, nullptr},  {CanvasStart, 3, 3, nullptr},   {SwitchOn, 0, 3, nullptr},
        {SwitchOn, 1, 3, nullptr},     {SwitchOn, 2, 3, nullptr},      {SwitchOff, 3, 0, nullptr},
        {SwitchOff, 2, 0, nullptr},    {SwitchOff, 1, 0, nullptr},
    };
    // The canvas layer is taken once and passed by reference for the CanvasStart trigger.
    auto& canvas = *workspace->canvasLayerViewController();
    for (const Case& c : cases) {
        // Each row starts by forcing its starting mode, so the rows do not depend on each other's
        // results.
        workspace->setMode(c.from);
        // The console is cleared after the mode is set, so only what the trigger writes is
        // searched.
        log.clearConsole();
        switch (c.trigger) {
            case RingPressed: workspace->ringAccessoryPressed(nullptr, true); break;
            case RingReleased: workspace->ringAccessoryPressed(nullptr, false); break;
            case RingHeld: workspace->ringAccessoryPressedAndHolding(nullptr); break;
            case CanvasStart: workspace->workspaceCanvasWillMove(canvas); break;
            case SwitchOn: workspace->__modeSwitchAction(1); break;
            case SwitchOff: workspace->__modeSwitchAction(0); break;
        }
        EXPECT_EQ(workspace->mode(), c.to) << "trigger " << c.trigger << " in mode " << c.from;
        bool logged = false;
        // A line matches only when the row expects an error; the trigger and the mode are printed
        // with any failure to identify the row.
        for (const auto& line : log.console())
            logged |= c.error && line.find(c.error) != std::string::npos;
        EXPECT_EQ(logged, c.error != nullptr) << "trigger " << c.trigger << " in mode " << c.from;
    }
}

// Stealth mode, the first pan's one-move session with its animated change, setting the same mode
// again, the release back to draw mode and a value that is not a mode are each checked for their
// visible settings.
TEST_F(VellumixWorkspaceTest, EachModeAppliesItsSettingsAndOnlyTheRingsSessionAnimates) {
    // The workspace's pad, zoom bar and canvas layer are all taken once before the mode changes.
    auto pad = workspace->opzKeysAccessory();
    auto zoom = workspace->zoomViewController();
    auto canvas = workspace->canvasLayerViewController();
    // Stealth: movable but not dimmed, pen idle, nothing visible changes.
    workspace->ringAccessoryPressed(nullptr, true);
    // A ring press only arms moving: the canvas may move and the pen idles, while alpha and
    // visibility stay as in draw mode.
    EXPECT_TRUE(canvas->moveableCanvas());
    EXPECT_EQ(canvas->canvasView()->alpha(), 1.0);
    EXPECT_TRUE(master()->isIdle());
    EXPECT_EQ(pad->view()->alpha(), 1.0);
    EXPECT_TRUE(zoom->hidden());
    EXPECT_TRUE(pad->autohideDisabled());
    // The first pan makes it a one-move session, in a 0.25 s animation: pad gone, zoom bar shown.
    pf::AnimationLog::clear();
    // A canvas move in stealth mode is the trigger that makes it a session.
    workspace->workspaceCanvasWillMove(*canvas);
    EXPECT_EQ(workspace->mode(), TBVellumixWorkspaceDrawModeOneMoveSessionMode);
    EXPECT_EQ(pad->view()->alpha(), 0.0);
    EXPECT_FALSE(zoom->hidden());
    // The canvas view is dimmed below full opacity during a session; the exact value is not
    // checked.
    EXPECT_LT(canvas->canvasView()->alpha(), 1.0);
    auto animation = pf::AnimationLog::lastChanging(*pad->view(), "opacity");
    ASSERT_TRUE(animation);
    // The pad's fade lasts 0.25 s, and the test checks that duration exactly.
    EXPECT_DOUBLE_EQ(animation->duration, 0.25);
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                                  "workspace-move-session.png"));
    // Setting the mode it is in changes nothing.
    pad->view()->setAlpha(0.5);
    workspace->setMode(TBVellumixWorkspaceDrawModeOneMoveSessionMode);
    EXPECT_EQ(pad->view()->alpha(), 0.5);
    // Released: draw mode again.
    workspace->ringAccessoryPressed(nullptr, false);
    // Leaving the session reverses every setting: pad opaque, zoom bar hidden, canvas fixed, pen
    // active, autohide allowed.
    EXPECT_EQ(pad->view()->alpha(), 1.0);
    EXPECT_TRUE(zoom->hidden());
    EXPECT_FALSE(canvas->moveableCanvas());
    EXPECT_FALSE(master()->isIdle());
    EXPECT_FALSE(pad->autohideDisabled());
    // A value that is no mode is kept but changes nothing.
    workspace->setMode(9);
    EXPECT_EQ(workspace->mode(), 9);
    EXPECT_FALSE(master()->isIdle());
}

// ---- The canvas

TEST_F(VellumixWorkspaceTest, APanSendsItsRecordsFreezesAndComesBackAQuarterSecondAfterTheDesktopTookTheLast) {
    // Move mode makes every drag a canvas pan; clearing the records isolates this gesture's
    // records.
    workspace->setMode(TBVellumixWorkspaceMoveMode);
    records->sent.clear();
    script->drag({500, 400}, {600, 450});
    // foldedTypes gives the records' types: start, moving and end, with nothing else.
    EXPECT_EQ(records->foldedTypes(),
              (std::vector<int>{TBEventSelectionWillMove, TBEventSelectionMoving, TBEventSelectionDidMove}));
    EXPECT_TRUE(surfaceIdle()) << "frozen until the desktop has the last record";
    // The layer keeps its transform while frozen, so the moved picture stays as it is until the
    // restore.
    EXPECT_FALSE(workspace->canvasLayerViewController()->view()->transform().isIdentity());
    wait(1);
    // A full second with no acknowledgement still leaves the surface frozen, so the restore
    // depends only on the desktop's answer.
    EXPECT_TRUE(surfaceIdle()) << "nothing restores before the acknowledgement";

    // The acknowledgement covers every record before its value, so last + 1 includes the last one.
    // For example, a last sequence number of 41 is acknowledged with 42.
    acknowledge(records->sent.back().sequenceNumber() + 1);
    // 0.24 s and then 0.26 s after the acknowledgement bracket the quarter-second delay before the
    // surface comes back.
    wait(0.24);
    EXPECT_TRUE(surfaceIdle());
    wait(0.02);
    EXPECT_FALSE(surfaceIdle());
    // The restore also resets the layer's transform to identity.
    EXPECT_TRUE(workspace->canvasLayerViewController()->view()->transform().isIdentity());

    // A pinch is acknowledged the same way.
    records->sent.clear();
    // The pinch's records go through the same freeze and acknowledgement path as the pan.
    script->pinch({500, 400}, 100, 200);
    ASSERT_FALSE(records->sent.empty());
    EXPECT_EQ(records->sent.front().type(), TBEventSelectionWillPinchType);
    EXPECT_EQ(records->sent.back().type(), TBEventSelectionDidPinchType);
    EXPECT_TRUE(surfaceIdle());
    acknowledge(records->sent.back().sequenceNumber() + 1);
    // 0.26 s is just past the same 0.25 s delay.
    wait(0.26);
    EXPECT_FALSE(surfaceIdle());
}

// The touch moves 100 points in five 20-point steps and is then cancelled, so moving records are
// sent before the cancel.
TEST_F(VellumixWorkspaceTest, ACancelledPanSendsCancelAndLeavesThePictureLive) {
    workspace->setMode(TBVellumixWorkspaceMoveMode);
    records->sent.clear();
    const auto id = script->down({500, 400});
    for (int i = 1; i <= 5; i++) script->move(id, {500.0 + 20 * i, 400});
    script->cancel(id);
    EXPECT_EQ(records->foldedTypes(),
              (std::vector<int>{TBEventSelectionWillMove, TBEventSelectionMoving, TBEventSelectionDidCancelMove}));
    // After a cancel the surface is not frozen, and nothing waits for an acknowledgement.
    EXPECT_FALSE(surfaceIdle());
}

TEST_F(VellumixWorkspaceTest, TheHundredPercentButtonSendsTheViewCentreAndRestoresAfterAFifthOfASecond) {
    // Hidden in draw mode: a tap there reaches nothing of the bar.
    auto zoom = workspace->zoomViewController();
    // The button's position is taken in draw mode. The tap is only sent after move mode has shown
    // the bar.
    const Point hundred = centreInWindow(*zoom->oneHundredButton());
    workspace->setMode(TBVellumixWorkspaceMoveMode);
    records->sent.clear();
    script->tap(hundred);
    // The tap sends exactly one record.
    ASSERT_EQ(records->sent.size(), 1u);
    const TBEventStruct& e = records->sent.front();
    EXPECT_EQ(e.type(), TBEventSelectionZoom100);
    // A centre of 0, 0 with scale 1 means the view's centre at 100 percent, in coordinates
    // normalised about the centre.
    EXPECT_FLOAT_EQ(e.floatAt(kTBEventPointX), 0);  // the centre, normalised about the centre
    EXPECT_FLOAT_EQ(e.floatAt(kTBEventPointY), 0);
    EXPECT_FLOAT_EQ(e.floatAt(kTBEventPointScale), 1);
    EXPECT_TRUE(surfaceIdle());
    // 0.19 s and then 0.21 s bracket a restore of about a fifth of a second, which runs with no
    // acknowledgement.
    wait(0.19);
    EXPECT_TRUE(surfaceIdle());
    wait(0.02);
    EXPECT_FALSE(surfaceIdle()) << "back without waiting for the desktop";

    records->sent.clear();
    // The fullscreen button also sends exactly one record, of its own type.
    script->tap(centreInWindow(*zoom->fullscreenButton()));
    ASSERT_EQ(records->sent.size(), 1u);
    EXPECT_EQ(records->sent.front().type(), TBEventSelectionFullscreen);
}

// ---- The modifier-key pad

TEST_F(VellumixWorkspaceTest, PadKeysSendKeyRecordsAndGoUpHoweverTheTouchEnds) {
    // For each key: the button, the modifier flags and key code its records must carry, and the
    // input manager state key its highlight follows. The space key has no state key and no
    // highlight check.
    auto pad = workspace->opzKeysAccessory();
    struct Key {
        std::shared_ptr<TBKeyButton> button;
        uint32_t flags;
        uint16_t code;
        const char* state;
    } keys[] = {{pad->shiftKeyButton(), 0x20000, 0xFFFF, "shiftKeyState"},
                {pad->controlKeyButton(), 0x40000, 0xFFFF, "controlKeyState"},
                {pad->optionKeyButton(), 0x80000, 0xFFFF, "altKeyState"},
                {pad->commandKeyButton(), 0x100000, 0xFFFF, "commandKeyState"},
                {pad->spaceKeyButton(), 0, 49, nullptr}};
    // The three ways a touch can end. Each must send exactly one up record after the down.
    enum Ending { UpInside, UpOutside, Cancelled };
    for (const Key& k : keys) {
        ASSERT_TRUE(k.button);
        for (Ending ending : {UpInside, UpOutside, Cancelled}) {
            records->sent.clear();
            const Point at = centreInWindow(*k.button);
            // The down record goes out as soon as the touch starts, before the touch ends.
            const auto id = script->down(at);
            ASSERT_EQ(records->sent.size(), 1u) << k.flags;
            const TBEventStruct down = records->sent.back();
            EXPECT_EQ(down.type(), TBEventKey);
            EXPECT_EQ(down.u32At(kTBEventKeyModifiers), k.flags);
            EXPECT_EQ(down.u16At(kTBEventKeyCode), k.code);
            EXPECT_EQ(down.u32At(kTBEventKeyState), kTBEventKeyStateDown);
            // The highlight shows what the desktop was told.
            if (k.state) {
                EXPECT_TRUE(k.button->isHighlighted()) << k.state;
            }
            // The touch is moved 400 points right and 300 up, well outside the key, before it
            // lifts.
            if (ending == UpOutside) script->move(id, {at.x + 400, at.y - 300});
            // A cancelled touch is not also lifted; the other two endings lift.
            if (ending == Cancelled) script->cancel(id);
            else script->up(id);
            // Whatever the ending, there are exactly two records, and the second is the key going
            // up with the same modifier flags.
            ASSERT_EQ(records->sent.size(), 2u) << k.flags << " ending " << ending;
            const TBEventStruct up = records->sent.back();
            EXPECT_EQ(up.type(), TBEventKey);
            EXPECT_EQ(up.u32At(kTBEventKeyModifiers), k.flags);
            EXPECT_EQ(up.u32At(kTBEventKeyState), kTBEventKeyStateUp);
            EXPECT_FALSE(k.button->isHighlighted());
            wait(1);  // the pad settles after any drag
        }
        // The highlight follows the input manager's state, whoever changes it.
        if (k.state) {
            // The state is written through key-value access by its name, not through the pad, and
            // the button's highlight still follows.
            manager->setValueForKey(k.state, pf::Value(true));
            EXPECT_TRUE(k.button->isHighlighted()) << k.state;
            manager->setValueForKey(k.state, pf::Value(false));
            EXPECT_FALSE(k.button->isHighlighted()) << k.state;
        }
    }
    // The shift key is held through the manager's own call for the snapshot, and released
    // afterwards so the fixture ends with no key down.
    manager->shiftKeyDown();
    EXPECT_TRUE(pad->shiftKeyButton()->isHighlighted());
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                                  "workspace-shift-held.png"));
    manager->shiftKeyUp();
}

// ---- The phone edition

class PhoneWorkspaceTest : public VellumixWorkspaceTest {
protected:
    // The phone edition has its own bundle identifier; this is the only thing that differs from
    // the tablet setup.
    PhoneWorkspaceTest() : VellumixWorkspaceTest("com.corvane.Vellumix-Mini") {}
};

TEST_F(PhoneWorkspaceTest, WithoutTheTabletsAccessoriesModesStillSetCanvasPenPadAndAutohide) {
    // The phone edition has no zoom bar, so none of the settings checked below can involve it.
    EXPECT_FALSE(workspace->zoomViewController());
    // A ring hold still reaches the one-move session with no ring or zoom bar shown.
    workspace->ringAccessoryPressedAndHolding(nullptr);
    EXPECT_EQ(workspace->mode(), TBVellumixWorkspaceDrawModeOneMoveSessionMode);
    EXPECT_TRUE(workspace->canvasLayerViewController()->moveableCanvas());
    EXPECT_TRUE(master()->isIdle());
    EXPECT_EQ(workspace->opzKeysAccessory()->view()->alpha(), 0.0);
    EXPECT_TRUE(workspace->opzKeysAccessory()->autohideDisabled());
    records->sent.clear();
    // The zoom-to-100 action is called on the phone edition, with no zoom bar, and is followed by
    // the switch back to draw mode.
    workspace->__ipad_zoom100(nullptr);
    workspace->setMode(TBVellumixWorkspaceDrawMode);
    EXPECT_FALSE(master()->isIdle());
    EXPECT_EQ(workspace->opzKeysAccessory()->view()->alpha(), 1.0);
}

// A released tablet workspace is gone, with its bindings, and a desktop waiting for pen setup
// hears that it ended.
TEST_F(VellumixWorkspaceTest, AReleasedWorkspaceIsGoneWithItsBindings) {
    // The pen setup request is left open, so releasing the workspace must end it.
    std::vector<bool> calls;
    workspace->enterPenSetupWithCompletionBlock([&](bool value) { calls.push_back(value); });
    wait(1);
    // The workspace must have made bindings, or the count of zero at the end would show nothing.
    ASSERT_GT(preferences->bindingCount(), 0u);
    // A weak pointer checks that the workspace is destroyed, without keeping it alive.
    std::weak_ptr<TBVellumixWorkspace> weak = workspace;
    // The window drops its root first, so the only owner left is the fixture's pointer, released
    // next.
    window->setRootViewController(nullptr);
    workspace.reset();
    // The five-second wait lets pending main-loop work and animations run before the destruction
    // is checked.
    wait(5);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(preferences->bindingCount(), 0u);
    // The open pen setup's completion is called once, with false.
    EXPECT_EQ(calls, std::vector<bool>{false});
}

// ---- Status: the stylus

class StatusTest : public VellumixWorkspaceTest {
protected:
    // The pen's pairing controls are installed and the once-per-run note flag is cleared before
    // the fixture builds the workspace, so each test's workspace starts from both.
    void SetUp() override {
        TBPairingButtonViewController::installAsPenDefault();
        TBVellumixWorkspace::resetApplePencilSwitchInfoShownThisRun();
        VellumixWorkspaceTest::SetUp();
    }
    // The pairing controls maker is only cleared after the fixture's teardown.
    void TearDown() override {
        VellumixWorkspaceTest::TearDown();
        TBPen::setPairingViewControllerMaker(nullptr);
    }
    // Each test reads the sidebar and its two stylus lines through these helpers.
    const std::shared_ptr<TBSidebarAccessory>& sidebar() const { return workspace->sidebarAccessory(); }
    std::string line0() const { return sidebar()->stylusLine0()->text(); }
    std::string line1() const { return sidebar()->stylusLine1()->text(); }
};

// Each row sets the preferred pen, the connection state and the battery level, and checks the two
// lines and the drawing switch.
TEST_F(StatusTest, TheStylusLinesShowThePenItsBatteryOrWhyItIsNotConnected) {
    // The JaJa pen object is also used when another type is preferred; only the preferred type
    // changes which pen is reported.
    const auto jaja = master()->penForType(TBPenTypeJaJa);
    ASSERT_TRUE(jaja);
    struct Case {
        uint64_t type;
        uint64_t state;
        double battery;
        std::string line0, line1;
    } cases[] = {
        {TBPenTypeJaJa, TBPenConnectionStateConnected, 0.5, jaja->name(), "Battery: 50%"},
        {TBPenTypeJaJa, TBPenConnectionStateConnected, 1.0, jaja->name(), "Battery: 100%"},
        {TBPenTypeJaJa, TBPenConnectionStateConnected, -1, jaja->name(), ""},
        {TBPenTypeJaJa, 3, 0.5, jaja->company(), "Not connected"},
        {TBPenTypeJaJa, TBPenConnectionStateNone, 0.5, jaja->company(), "Not supported on this tablet"},
        {TBPenTypeFinger, TBPenConnectionStateNone, 0.5, "No stylus", "Turn on to choose one"},
    };
    for (const Case& c : cases) {
        preferences->setPreferredPenType(c.type);
        jaja->setConnectionState(c.state);
        jaja->setBatteryLevel(c.battery);
        EXPECT_EQ(line0(), c.line0) << c.type << " " << c.state << " " << c.battery;
        EXPECT_EQ(line1(), c.line1) << c.type << " " << c.state << " " << c.battery;
        // The drawing switch is off only when the finger is the preferred pen.
        EXPECT_EQ(sidebar()->drawingSwitch()->state(), c.type == TBPenTypeFinger ? 0 : 1);
    }
    // The loop ends on the finger row, so the first line's colour is checked in its no-stylus
    // state.
    EXPECT_EQ(sidebar()->stylusLine0()->textColor(), TBAppearance::sidebarDisableTextColor(false));
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                                  "workspace-stylus-none.png"));

    // A stylus chosen but the finger drawing.
    jaja->setConnectionState(TBPenConnectionStateConnected);
    // The stylus is made connected before choosing it, so the snapshot shows a pen name and a
    // battery line.
    jaja->setBatteryLevel(0.5);
    preferences->setPreferredPenType(TBPenTypeJaJa);
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                                  "workspace-stylus-connected.png"));
    // The input source changes on its own, with the stylus still preferred, and turns the switch
    // off.
    master()->setInputSource(TBInputSourceFinger);
    EXPECT_EQ(sidebar()->drawingSwitch()->state(), 0);
    EXPECT_FALSE(sidebar()->applePencilUI());
    // Only the Apple Pencil type turns the sidebar's Apple Pencil interface on.
    preferences->setPreferredPenType(TBPenTypeApplePencil);
    EXPECT_TRUE(sidebar()->applePencilUI());
}

TEST_F(StatusTest, PairingControlsComeASecondAfterAndGoHalfASecondAfterTheStylusConnects) {
    // State 3 with the stylus drawing starts the pairing countdown.
    const auto jaja = master()->penForType(TBPenTypeJaJa);
    jaja->setConnectionState(3);
    preferences->setPreferredPenType(TBPenTypeJaJa);
    ASSERT_EQ(master()->inputSource(), TBInputSourceStylus);
    EXPECT_TRUE(workspace->pairingCountdownPending());
    // The controls appear one second after the countdown starts: at 0.99 s they are not there.
    wait(0.99);
    EXPECT_FALSE(workspace->pairingModeShown());
    // Another status change keeps the one countdown.
    jaja->setBatteryLevel(0.3);
    wait(0.02);
    ASSERT_TRUE(workspace->pairingModeShown());
    EXPECT_FALSE(workspace->pairingCountdownPending());
    // The controls are the type installed in SetUp, bound to this pen, in phone style and dark
    // mode, and embedded in the sidebar's placeholder view.
    auto controls = std::dynamic_pointer_cast<TBPairingButtonViewController>(workspace->pairingButtonViewController());
    ASSERT_TRUE(controls);
    EXPECT_EQ(controls->pen(), jaja);
    EXPECT_EQ(controls->pairingUIStyle(), TBPairingUIStylePhone);
    EXPECT_TRUE(controls->darkMode());
    EXPECT_EQ(controls->parentViewController(), sidebar().get());
    EXPECT_EQ(controls->view()->superview(), sidebar()->pairingButtonPlaceholderView().get());
    // After 0.3 s the controls' view is fully opaque.
    wait(0.3);
    EXPECT_EQ(sidebar()->pairingModeView()->alpha(), 1);
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                                  "workspace-pairing-controls.png"));

    // Once the stylus connects, the controls are marked hidden at once, but the view only fades
    // after 0.5 s: at 0.49 s it is opaque and at 0.51 s it is transparent.
    jaja->setConnectionState(TBPenConnectionStateConnected);
    EXPECT_FALSE(workspace->pairingModeShown());
    wait(0.49);
    EXPECT_EQ(sidebar()->pairingModeView()->alpha(), 1);
    wait(0.02);
    EXPECT_EQ(sidebar()->pairingModeView()->alpha(), 0);

    // The finger drawing: no countdown; the stylus gone while in use: the controls again.
    master()->setInputSource(TBInputSourceFinger);
    // While the finger draws, losing the connection starts no countdown.
    jaja->setConnectionState(3);
    EXPECT_FALSE(workspace->pairingCountdownPending());
    // Switching back to the stylus while it is still disconnected starts the countdown.
    master()->setInputSource(TBInputSourceStylus);
    EXPECT_TRUE(workspace->pairingCountdownPending());
    // Switched to the finger before the second is up: nothing comes.
    master()->setInputSource(TBInputSourceFinger);
    wait(1.5);
    EXPECT_FALSE(workspace->pairingModeShown());
}

// A hold on the sidebar's pairing button under way when the desktop goes ends there: the workspace
// stays in the window, hidden, and the hold's timeout would bring its failure alert over the
// discovery screen.
TEST_F(StatusTest, AHoldOnThePairingButtonEndsWhenTheDesktopGoes) {
    // State 3 with the JaJa pen preferred shows the pairing controls after a second; the 1.5 s
    // wait leaves margin.
    const auto jaja = master()->penForType(TBPenTypeJaJa);
    jaja->setConnectionState(3);
    preferences->setPreferredPenType(TBPenTypeJaJa);
    wait(1.5);
    auto controls = std::dynamic_pointer_cast<TBPairingButtonViewController>(workspace->pairingButtonViewController());
    ASSERT_TRUE(controls);
    const pf::View& button = *controls->view();
    // A touch dispatcher on the window sends one contact that is never lifted, so the hold stays
    // under way.
    pf::TouchDispatcher touches{window};
    pf::TouchDispatcher::Contact contact;
    contact.id = 1;
    contact.location = button.convertPointTo(button.bounds().center(), nullptr);
    // The contact lands at the centre of the pairing button, in window coordinates.
    touches.dispatch({contact});
    ASSERT_TRUE(controls->pairingTimer()) << "the hold is under way";
    // The desktop's disconnect is posted while the touch is still down.
    pf::NotificationCenter::defaultCenter().post(TBHostDidDisconnectNotification);
    // The test waits a second past the pairing timeout, when any failure alert from the hold would
    // have appeared.
    wait(TBPairingButtonViewController::kPairingTimeout + 1);
    EXPECT_TRUE(pf::AlertView::visibleAlerts().empty()) << "no failure alert after the desktop went";
    // The disconnect also cleared the hold's timer.
    EXPECT_EQ(controls->pairingTimer(), nullptr);
}

TEST_F(StatusTest, RemovingThePenGoesBackToTheFinger) {
    // With the Wacom type preferred, the stylus draws, as the ASSERT requires.
    preferences->setPreferredPenType(TBPenTypeWacom);
    ASSERT_EQ(master()->inputSource(), TBInputSourceStylus);
    // The tap turns the switch off, and the finger then draws.
    script->tap(centreInWindow(*sidebar()->drawingSwitch()));  // flips: the finger draws
    wait(0.5);
    EXPECT_EQ(master()->inputSource(), TBInputSourceFinger);
    master()->setInputSource(TBInputSourceStylus);
    // Removing the pen stores 0 as the preferred type, the master falls back to the finger pen and
    // the status reads "No stylus", even though the stylus was drawing.
    workspace->__removePenAction(nullptr);
    EXPECT_EQ(preferences->preferredPenType(), 0u);
    EXPECT_EQ(master()->preferredPenType(), TBPenTypeFinger);
    EXPECT_EQ(master()->inputSource(), TBInputSourceFinger);
    EXPECT_EQ(line0(), "No stylus");
}

// ---- Pen setup

TEST_F(StatusTest, TheDrawingSwitchWithoutAStylusOpensPenSetupAndCancellingTurnsItOff) {
    // With no stylus preferred, the master's preferred pen is the finger pen, so the switch must
    // open pen setup instead of choosing a stylus.
    ASSERT_EQ(master()->preferredPen(), std::static_pointer_cast<TBPen>(master()->fingerPen()));
    script->tap(centreInWindow(*sidebar()->drawingSwitch()));
    wait(0.5);
    // Pen setup is presented as the workspace's modal, inside a navigation controller.
    auto navigation = std::dynamic_pointer_cast<pf::NavigationController>(workspace->presentedModalVC());
    ASSERT_TRUE(navigation) << "pen setup is the workspace modal";
    auto chooser = std::dynamic_pointer_cast<TBChoosePenViewController>(navigation->viewControllers().front());
    ASSERT_TRUE(chooser);
    // The chooser is wired to the workspace as its delegate and shares the fixture's preferences
    // and input manager.
    EXPECT_EQ(chooser->delegate(), workspace);
    EXPECT_EQ(chooser->preferenceService(), preferences);
    EXPECT_EQ(chooser->eventInputManager(), manager);
    EXPECT_EQ(navigation->modalPresentationStyle(), pf::ViewController::PresentationStyle::FormSheet);
    EXPECT_TRUE(navigation->navigationBar()->isTranslucent());
    EXPECT_EQ(navigation->view()->backgroundColor(), pf::Color::whiteColor());
    // The source reads stylus while setup is shown.
    EXPECT_EQ(master()->inputSource(), TBInputSourceStylus);
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                                  "workspace-pen-setup.png"));

    // Cancelling turns the switch off at once; the modal is gone after a second.
    workspace->penSetupDidCancel(*chooser);
    EXPECT_EQ(sidebar()->drawingSwitch()->state(), 0);
    wait(1);
    EXPECT_FALSE(workspace->presentedModalVC());
}

TEST_F(StatusTest, PenSetupEndsItsCompletionOnceWithNoHoweverItEnds) {
    enum Ending { Finish, Cancel, Link, AnotherModal, AnotherPenSetup };
    // Each way of ending must call the completion once, with false. Cancel and following the link
    // also turn the switch off.
    for (Ending ending : {Finish, Cancel, Link, AnotherModal, AnotherPenSetup}) {
        std::vector<bool> calls;
        // The switch is turned on before each round, so the check below shows whether this ending
        // turned it off.
        sidebar()->drawingSwitch()->setState(1);
        workspace->enterPenSetupWithCompletionBlock([&](bool value) { calls.push_back(value); });
        wait(0.5);
        auto page = workspace->presentedModalVC();
        ASSERT_TRUE(page);
        std::vector<bool> secondCalls;
        switch (ending) {
            case Finish: workspace->penSetupDidFinish(*page); break;
            case Cancel: workspace->penSetupDidCancel(*page); break;
            case Link: workspace->penSetupDidTouchLink(*page, "https://example.com/styluses"); break;
            // A plain view controller entered as another modal replaces pen setup, and that ends
            // it.
            case AnotherModal: workspace->enterModalViewController(std::make_shared<pf::ViewController>(), true); break;
            case AnotherPenSetup:
                // A second request while pen setup is shown ends the first completion and keeps
                // its own open.
                workspace->enterPenSetupWithCompletionBlock([&](bool value) { secondCalls.push_back(value); });
                break;
        }
        wait(1);
        EXPECT_EQ(calls, std::vector<bool>{false}) << "ending " << ending;
        EXPECT_EQ(sidebar()->drawingSwitch()->state(), ending == Cancel || ending == Link ? 0 : 1) << ending;
        if (ending == AnotherPenSetup) {
            EXPECT_TRUE(secondCalls.empty()) << "the new pen setup is still open";
            // Finishing the open setup ends the second completion, also with false.
            workspace->penSetupDidFinish(*workspace->presentedModalVC());
            wait(1);
            EXPECT_EQ(secondCalls, std::vector<bool>{false});
        }
        // Any modal still shown is removed without animation, and afterwards no completion may
        // remain stored.
        workspace->exitModalAnimated(false);
        wait(1);
        EXPECT_FALSE(workspace->penSetupCompletionBlock());
    }
}

// The desktop asking for pen setup again and again while it is shown: it stays as it is, nothing
// new is built, and each earlier request hears its end once.
TEST_F(StatusTest, PenSetupAskedForWhileShownStaysAndEndsTheEarlierRequest) {
    // Each completion pushes its request number, so the order of endings can be read from `ended`.
    std::vector<int> ended;
    workspace->enterPenSetupWithCompletionBlock([&](bool) { ended.push_back(0); });
    wait(0.5);
    const auto page = workspace->presentedModalVC();
    const auto dark = workspace->darkModalView();
    ASSERT_TRUE(page);
    // Sixty more requests while setup is shown. Each ends the one before it, so requests 0 to 59
    // end and request 60 stays open.
    for (int i = 1; i <= 60; ++i) workspace->enterPenSetupWithCompletionBlock([&, i](bool) { ended.push_back(i); });
    wait(1);
    // The same page and dimming view remain, so no repeat built a new one.
    EXPECT_EQ(workspace->presentedModalVC(), page);
    EXPECT_EQ(workspace->darkModalView(), dark);
    // The modal layer still has only two subviews after 61 requests, so none of them added views.
    EXPECT_EQ(workspace->modalLayerViewController()->view()->subviews().size(), 2u);
    // Sixty endings, the last being request 59, as in the example above.
    EXPECT_EQ(ended.size(), 60u);
    EXPECT_EQ(ended.back(), 59);
    workspace->penSetupDidFinish(*page);
    wait(1);
    // Finishing ends the last open request, number 60.
    EXPECT_EQ(ended.back(), 60);
    EXPECT_FALSE(workspace->presentedModalVC());
}

TEST_F(StatusTest, TheCompletionSetWhilePenSetupIsOpenIsTheOneThatHearsTheEnd) {
    std::vector<std::string> calls;
    // The completion given with the request is later replaced.
    workspace->enterPenSetupWithCompletionBlock([&](bool) { calls.push_back("given"); });
    wait(0.5);
    // A completion set while setup is shown replaces the one given, and the one given is never
    // called.
    workspace->setPenSetupCompletionBlock([&](bool value) { calls.push_back(value ? "set: yes" : "set: no"); });
    ASSERT_TRUE(workspace->presentedModalVC());
    workspace->penSetupDidFinish(*workspace->presentedModalVC());
    wait(1);
    // Only the set completion is called, once, with false.
    EXPECT_EQ(calls, std::vector<std::string>{"set: no"});
    EXPECT_FALSE(workspace->penSetupCompletionBlock());
}

// ---- The Apple Pencil note

TEST_F(StatusTest, TheApplePencilNoteComesOnceARunTwiceInAllAndTwentyMinutesApart) {
    // The note's record is kept in the standard user defaults under the workspace's key.
    auto& defaults = pf::UserDefaults::standard();
    const char* key = TBVellumixWorkspace::kApplePencilSwitchInfoKey;
    // What an earlier showing left: its count and how long ago it was (none when count < 0).
    auto seed = [&](int64_t count, double ago) {
        if (count < 0) return;
        pf::Value info = pf::Value::dictionary();
        info.set("count", pf::Value(count));
        info.set("date", pf::Value::date(pf::absoluteTimeNow() - ago));
        defaults.set(key, info);
    };
    struct Step {
        bool newRun;
        int64_t seedCount;  // -1: leave the store as it is
        double seedAgo;
        bool shown;
        int64_t count;  // stored afterwards
    } steps[] = {
        {true, -1, 0, true, 1},     // the first switch shows it
        {false, 1, 1300, false, 1}, // not twice in one run, however long after
        {true, 1, 1199, false, 1},  // a new run, but too soon after the last
        {true, 1, 1201, true, 2},   // a new run, twenty minutes after: again
        {true, 2, 5000, false, 2},  // never a third time
    };
    // The store is cleared once, so the first step starts with no record.
    defaults.remove(key);
    int i = 0;
    for (const Step& step : steps) {
        // Resetting the per-run flag stands for a new launch. Without it, a second showing in the
        // same run is refused.
        if (step.newRun) TBVellumixWorkspace::resetApplePencilSwitchInfoShownThisRun();
        // 1199 s and then 1201 s after the last showing bracket the 1200-second (twenty-minute)
        // gap.
        seed(step.seedCount, step.seedAgo);
        // Every step sends the automatic switch to the pencil; the flag below is set whether or
        // not the note appears.
        workspace->masterPenDidAutomaticallySelectApplePencil(*master(), master()->corvaPencil());
        EXPECT_TRUE(workspace->didSwitchToApplePencilAutomatically());
        EXPECT_EQ(workspace->applePencilInfoSwitchVC() != nullptr, step.shown) << "step " << i;
        EXPECT_EQ(defaults.object(key).get("count").asInteger(), step.count) << "step " << i;
        if (workspace->applePencilInfoSwitchVC()) {
            // When shown, the date is written as the present time, to within 0.01 s.
            EXPECT_NEAR(defaults.object(key).get("date").asDate(), pf::absoluteTimeNow(), 0.01);
            // Shown: a second switch while it shows brings no other.
            auto note = workspace->applePencilInfoSwitchVC();
            // A second switch while the note shows keeps the same note and does not count again.
            workspace->masterPenDidAutomaticallySelectApplePencil(*master(), master()->corvaPencil());
            EXPECT_EQ(workspace->applePencilInfoSwitchVC(), note);
            EXPECT_EQ(defaults.object(key).get("count").asInteger(), step.count);
            // The note is fully in after 0.73 s, and the recogniser follows a third of a second
            // later: 0.74 + 0.34 = 1.08 s, past both.
            wait(0.74);  // in after 0.73 s
            wait(0.34);  // then the recogniser a third of a second later
            ASSERT_TRUE(workspace->closeTouchGS());
            // A tap anywhere removes the note; after the 1.1 s fade it is gone.
            script->tap({600, 400});
            wait(1.1);
            EXPECT_FALSE(workspace->applePencilInfoSwitchVC());
        }
        ++i;
    }
}

TEST_F(StatusTest, TheNoteOverlapsTheDrawingSwitchFromTheSidebarsSideAndATouchTakesItAway) {
    // Both sidebar sides are checked, with the store and the per-run flag cleared each time so the
    // note can appear again.
    for (TBPosition side : {TBPositionLeft, TBPositionRight}) {
        TBVellumixWorkspace::resetApplePencilSwitchInfoShownThisRun();
        pf::UserDefaults::standard().remove(TBVellumixWorkspace::kApplePencilSwitchInfoKey);
        // Changing the side goes through the preference binding; the wait lets the sidebar move
        // first.
        preferences->setSidebarPosition(side);
        wait(1);
        workspace->masterPenDidAutomaticallySelectApplePencil(*master(), master()->corvaPencil());
        auto note = workspace->applePencilInfoSwitchVC();
        ASSERT_TRUE(note) << side;
        // The note takes its side from the sidebar and lives in the notification layer.
        EXPECT_EQ(note->position(), side);
        EXPECT_EQ(note->parentViewController(), workspace->notificationLayerViewController().get());
        wait(0.74);  // in
        // 0.74 + 0.32 = 1.06 s, before the recogniser is added; 0.02 s later, at 1.08 s, it is
        // there. Together they bracket the 0.73 s + 1/3 s delay.
        wait(0.32);
        EXPECT_FALSE(workspace->closeTouchGS());
        wait(0.02);
        const auto& sw = sidebar()->drawingSwitch();
        const pf::Rect s = sw->convertRectTo(sw->bounds(), nullptr);
        const pf::Rect n = note->view()->frame();
        // The note overlaps the drawing switch by 23 points from the sidebar's side. On the right,
        // the note's right edge is 23 points past the switch's left edge; on the left, its left
        // edge is 23 points before the switch's right edge.
        if (side == TBPositionRight) EXPECT_DOUBLE_EQ(n.maxX(), s.minX() + 23);
        else EXPECT_DOUBLE_EQ(n.minX(), s.maxX() - 23);
        // The note is centred vertically on the switch.
        EXPECT_DOUBLE_EQ(n.midY(), s.midY());
        EXPECT_TRUE(pf::writeSnapshotPNG(*window, std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                                      (side == TBPositionRight ? "workspace-applepencil-note-right.png"
                                                                               : "workspace-applepencil-note-left.png")));
        // The recogniser lets the touch through to what lies beneath.
        auto recognizer = workspace->closeTouchGS();
        ASSERT_TRUE(recognizer);
        // The recogniser neither cancels nor delays touches, so the same tap still reaches the
        // view beneath.
        EXPECT_FALSE(recognizer->cancelsTouchesInView());
        EXPECT_FALSE(recognizer->delaysTouchesBegan());
        EXPECT_FALSE(recognizer->delaysTouchesEnded());
        script->tap({500, 300});
        // Right after the tap the note is still there; it is removed after a one-second fade.
        EXPECT_TRUE(workspace->applePencilInfoSwitchVC()) << "it fades for a second first";
        wait(1.1);
        EXPECT_FALSE(workspace->applePencilInfoSwitchVC());
        EXPECT_FALSE(workspace->closeTouchGS());
        const auto& recognizers = workspace->view()->gestureRecognizers();
        // After removal, the recogniser is no longer on the workspace view, and the notification
        // layer has no views and no recognisers left.
        EXPECT_EQ(std::find(recognizers.begin(), recognizers.end(), recognizer), recognizers.end());
        EXPECT_TRUE(workspace->notificationLayerViewController()->view()->subviews().empty());
        EXPECT_TRUE(workspace->notificationLayerViewController()->view()->gestureRecognizers().empty())
            << "the note's own recogniser left with it";
    }
}

TEST_F(StatusTest, WithTheSidebarHiddenTheNoteWaitsUntilItShows) {
    // The sidebar is hidden before the switch, so the note must wait.
    preferences->setSidebarHidden(true);
    wait(1);
    workspace->masterPenDidAutomaticallySelectApplePencil(*master(), master()->corvaPencil());
    EXPECT_FALSE(workspace->applePencilInfoSwitchVC());
    preferences->setSidebarHidden(false);
    // The note appears one second after the sidebar shows again: at 0.99 s it is not there and at
    // 1.01 s it is.
    wait(0.99);
    EXPECT_FALSE(workspace->applePencilInfoSwitchVC());
    wait(0.02);
    EXPECT_TRUE(workspace->applePencilInfoSwitchVC()) << "a second after the sidebar showed";
}

// ---- Shortcut buttons

TEST_F(StatusTest, ShortcutButtonsSendTheirIndexAndTheNoteComesOnceButNotOverThatPaintingProgram) {
    auto& defaults = pf::UserDefaults::standard();
    // The desktop's workspace state gives the frontmost application's bundle identifier, which
    // decides whether the note may be shown.
    auto workspaceState = stateService->remoteStateForProtocol(TBServerWorkspaceStateProtocol());
    workspaceState->syncWithUpdateProperties({{"appBundleIdentifier", pf::Value("com.adobe.Photoshop")}}, {});
    struct Case {
        size_t button;
        const char* frontmost;
        bool alert;
    } cases[] = {
        {0, "com.adobe.Photoshop", false}, {1, "com.example.paint", true}, {7, "com.example.paint", false},
        {3, "com.example.paint", false},
    };
    for (const Case& c : cases) {
        // Each row first syncs its frontmost application.
        workspaceState->syncWithUpdateProperties({{"appBundleIdentifier", pf::Value(c.frontmost)}}, {});
        records->sent.clear();
        workspace->__sideBarButtonAction(sidebar()->button(c.button).get());
        // The press is always sent as exactly one button record carrying the button's index,
        // whether or not the note appears.
        ASSERT_EQ(records->sent.size(), 1u) << "the press goes out, alert or not";
        EXPECT_EQ(records->sent[0].type(), TBEventButton);
        EXPECT_EQ(records->sent[0].u8At(kTBEventButtonIndex), c.button);
        auto* alert = dynamic_cast<pf::AlertController*>(workspace->presentedViewController());
        EXPECT_EQ(alert != nullptr, c.alert) << c.button;
        // The first press over the excluded application writes no key and shows no alert. The
        // first press elsewhere shows the alert and writes the key, so later presses show nothing.
        EXPECT_EQ(defaults.contains(TBVellumixWorkspace::kShortcutButtonInfoShownKey), c.button != 0);
        if (!alert) continue;
        EXPECT_EQ(alert->preferredStyle(), pf::AlertController::Style::Alert);
        EXPECT_EQ(alert->alertTitle(), "Shortcut Buttons");
        // The alert has two actions; the first, OK, is the cancel-style action.
        EXPECT_EQ(alert->actionTitles(), (std::vector<std::string>{"OK", "Open Preferences"}));
        EXPECT_EQ(alert->actions()[0]->style(), pf::AlertAction::Style::Cancel);
        EXPECT_TRUE(pf::writeSnapshotPNG(*window, std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                                      "workspace-shortcut-note.png"));
        // Pressing OK removes the alert before the next row.
        alert->pressActionWithTitle("OK");
        wait(0.5);
        EXPECT_EQ(workspace->presentedViewController(), nullptr);
    }
    // Something that is no shortcut button sends nothing.
    records->sent.clear();
    // A sidebar control that is not a shortcut button, and a null sender, both send no record.
    workspace->__sideBarButtonAction(sidebar()->corvadogButton().get());
    workspace->__sideBarButtonAction(nullptr);
    EXPECT_TRUE(records->sent.empty());
}

// ---- The drawer

TEST_F(StatusTest, TheDrawerOpensOnGettingStartedTheFirstTimeAndOnSettingsAfterward) {
    // On the first opening the badge shows, because getting started has not been seen in this run.
    auto& defaults = pf::UserDefaults::standard();
    ASSERT_TRUE(sidebar()->corvadogButton()->badgeVisible());
    // The first tap must select the getting-started item and the second the settings item.
    for (uint64_t expected : {TBVellumixWorkspace::kDrawerGettingStartedItem, TBVellumixWorkspace::kDrawerSettingsItem}) {
        script->tap(centreInWindow(*sidebar()->corvadogButton()));
        auto drawer = workspace->drawerVC();
        ASSERT_TRUE(drawer);
        // The drawer is the workspace's presented modal, and its back button uses the
        // __drawerBack: action.
        EXPECT_EQ(workspace->presentedModalVC(), drawer);
        auto page = drawer->settingsVC();
        ASSERT_TRUE(page);
        EXPECT_EQ(drawer->backButtonAction(), "__drawerBack:");
        // The item is selected just after 0.1 s: at 0.09 s nothing is selected (item 0), and at
        // 0.11 s the expected item is.
        wait(0.09);
        EXPECT_EQ(drawer->junkTableView()->selectedItem(), 0u);
        wait(0.02);
        EXPECT_EQ(drawer->junkTableView()->selectedItem(), expected);
        // Opening clears the badge and stores the getting-started key, so the next opening goes to
        // settings.
        EXPECT_FALSE(sidebar()->corvadogButton()->badgeVisible());
        EXPECT_TRUE(defaults.boolean(TBVellumixWorkspace::kGettingStartedShownKey));
        // The page follows its preferences while open.
        preferences->setShowStrokeLine(false);
        EXPECT_FALSE(page->showStrokeLine());
        preferences->setShowStrokeLine(true);
        EXPECT_TRUE(page->showStrokeLine());
        if (expected == TBVellumixWorkspace::kDrawerSettingsItem) {
            EXPECT_TRUE(pf::writeSnapshotPNG(*window, std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                                          "workspace-drawer.png"));
        }

        // Back: gone, and no longer bound.
        drawer->backButtonAction_(nullptr);
        wait(1);
        EXPECT_FALSE(workspace->drawerVC());
        EXPECT_FALSE(workspace->presentedModalVC());
        preferences->setShowStrokeLine(false);
        EXPECT_TRUE(page->showStrokeLine());
    }
    // The settings page's desktop-settings button closes the drawer too.
    workspace->__openDrawerAction(nullptr);
    wait(0.2);
    workspace->__macPrefsFromSettingsAction(nullptr);
    wait(1);
    EXPECT_FALSE(workspace->drawerVC());
    EXPECT_FALSE(workspace->presentedModalVC());
}

// The desktop's pen setup takes the drawer's place; however the drawer left, its button opens it
// again and the drawer that left follows its preferences no more.
TEST_F(StatusTest, TheDrawerOpensAgainAfterPenSetupTookItsPlace) {
    // The drawer is opened by tapping its button, so pen setup replaces a drawer opened the normal
    // way.
    script->tap(centreInWindow(*sidebar()->corvadogButton()));
    auto drawer = workspace->drawerVC();
    ASSERT_TRUE(drawer);
    auto page = drawer->settingsVC();
    ASSERT_TRUE(page);
    wait(0.5);
    std::vector<bool> calls;
    // Pen setup's request replaces the drawer.
    workspace->enterPenSetupWithCompletionBlock([&](bool value) { calls.push_back(value); });
    wait(1);
    EXPECT_FALSE(workspace->drawerVC());
    preferences->setShowStrokeLine(false);
    // The page kept here no longer follows the preference after its drawer has left.
    EXPECT_TRUE(page->showStrokeLine()) << "the drawer that left is no longer bound";
    // Cancelling pen setup calls its completion once, with false.
    workspace->penSetupDidCancel(*workspace->presentedModalVC());
    wait(1);
    EXPECT_EQ(calls, std::vector<bool>{false});

    // The button opens a new drawer, a different object from the one that left, presented as the
    // modal.
    script->tap(centreInWindow(*sidebar()->corvadogButton()));
    ASSERT_TRUE(workspace->drawerVC());
    EXPECT_NE(workspace->drawerVC(), drawer);
    EXPECT_EQ(workspace->presentedModalVC(), workspace->drawerVC());
}

// Escape pressed while the drawer or pen setup comes in leaves it, as its back or Cancel does;
// pressed as one of them goes, it goes on to the workspace left, which takes none. At every moment
// of their animations, as once they have ended.
TEST_F(StatusTest, EscapeAsTheDrawerOrPenSetupComesInOrGoesActsOnWhatWillStand) {
    // True while any modal is presented. Both passages use it to see whether their modal is shown.
    auto modal = [&] { return workspace->presentedModalVC() != nullptr; };
    // Each passage gives a name, the modal animation time, the action that brings the modal in,
    // and the modal test. The copies below add how each modal is left.
    KeyPassage drawer{"the drawer", TBWorkspace::kModalAnimationDuration,
                            [&] { script->tap(centreInWindow(*sidebar()->corvadogButton())); }, {}, modal};
    KeyPassage penSetup{"pen setup", TBWorkspace::kModalAnimationDuration,
                              [&] { workspace->enterPenSetupWithCompletionBlock([](bool) {}); }, {}, modal};
    KeyPassage leaveDrawer = drawer, leavePenSetup = penSetup;
    // The drawer is left with its back action and pen setup with Cancel, the same as their
    // buttons.
    leaveDrawer.leave = [&] { workspace->drawerVC()->backButtonAction_(nullptr); };
    leavePenSetup.leave = [&] { workspace->penSetupDidCancel(*workspace->presentedModalVC()); };
    for (const KeyPassage* p : {&drawer, &leaveDrawer, &penSetup, &leavePenSetup})
        escapeThrough(*p, {}, [&] {
            EXPECT_FALSE(workspace->drawerVC());
            EXPECT_EQ(workspace->accessoryLayerViewController()->view()->alpha(), 1.0);
        });
}

// A fade time still waiting for its delay is written however the drawer closes, and when the
// workspace ends with the drawer open.
TEST_F(StatusTest, AWaitingFadeTimeIsWrittenHoweverTheDrawerCloses) {
    // The four ways the drawer can close while a changed fade time is still waiting to be written.
    enum Close { Back, DesktopPreferences, PenSetup, WorkspaceEnds };
    for (Close close : {Back, DesktopPreferences, PenSetup, WorkspaceEnds}) {
        SCOPED_TRACE(close);
        // The stored value starts at 0.15, so a stored 0.25 can only come from the slider.
        preferences->setStrokeLineFadeInterval(0.15);
        workspace->__openDrawerAction(nullptr);
        wait(0.5);
        ASSERT_TRUE(workspace->drawerVC());
        auto slider = workspace->drawerVC()->settingsVC()->strokeLineFadeSlider();
        // The slider value is set and its value-changed action sent, as a drag on the slider would
        // do.
        slider->setValue(0.25f);
        slider->sendActionsForControlEvents(pf::ControlEventValueChanged);
        switch (close) {
            case Back: workspace->drawerVC()->backButtonAction_(nullptr); break;
            case DesktopPreferences: workspace->__macPrefsFromSettingsAction(nullptr); break;
            case PenSetup: workspace->enterPenSetupWithCompletionBlock([](bool) {}); break;
            // The workspace is released while the drawer is open.
            case WorkspaceEnds:
                window->setRootViewController(nullptr);
                workspace.reset();
                break;
        }
        // Pen setup's modal takes the drawer's place once the drawer has animated out.
        if (close != PenSetup) {
            // For every other way of closing, the value is written by the time the close call
            // returns.
            EXPECT_EQ(preferences->strokeLineFadeInterval(), 0.25);
        }
        wait(1);
        // After a second, every way of closing has written 0.25.
        EXPECT_EQ(preferences->strokeLineFadeInterval(), 0.25);
        // Once the workspace has ended there is nothing left to close, so the loop stops; this is
        // why WorkspaceEnds is last.
        if (!workspace) break;
        // Any modal left, such as pen setup, is removed without animation before the next round.
        workspace->exitModalAnimated(false);
        wait(1);
    }
}

// ---- Sharing

TEST_F(StatusTest, TheShareButtonOffersTheDesktopsPictureFromTheButton) {
    // The share sheet is an alert controller presented by the workspace.
    script->tap(centreInWindow(*sidebar()->shareButton()));
    auto* sheet = dynamic_cast<pf::AlertController*>(workspace->presentedViewController());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->alertTitle(), "Share On");
    // The sheet's popover is anchored to the share button.
    EXPECT_EQ(sheet->popoverPresentationController().sourceView(), sidebar()->shareButton());
    sheet->pressActionWithTitle("Cancel");
    wait(0.5);
    EXPECT_EQ(workspace->presentedViewController(), nullptr);
}

// ---- Status: the link

// A datagram run time that is never started: the signal round-trip time and the last receipt
// are set by the test.
class QuietRunTime : public TBSocketRunTime {
public:
    // The run time has an IPv4 datagram socket in the client role. The test sets its round-trip
    // time and last receipt directly.
    QuietRunTime() : TBSocketRunTime(TBSocket::dgramSocketIPv4(), TBPeerRoleClient) {}
};

// A channel driver whose datagram run time the test can swap. It has no stream run time and always
// reports that it is not connected.
class LinkDriver : public TBChannelDriver {
public:
    // The workspace reads the run time through the driver, so replacing `runTime` changes which
    // link is shown.
    std::shared_ptr<TBSocketRunTime> dgramRunTime() const override { return runTime; }
    std::shared_ptr<TBSocketRunTime> streamRunTime() const override { return nullptr; }
    bool isConnected() const override { return false; }
    std::shared_ptr<TBSocketRunTime> runTime;
};

class LinkStatusTest : public StatusTest {
protected:
    // The preferences channel is built on the test's driver, so the workspace sees the test's run
    // times.
    std::shared_ptr<TBChannel> preferencesChannel() override {
        return TBChannel::channelWithNumber(TBChannelPreferences, TBStringFromChannel(TBChannelPreferences), driver);
    }
    std::shared_ptr<LinkDriver> driver = std::make_shared<LinkDriver>();
};

// With no run time the signal shows none, while the update timer is already running.
TEST_F(LinkStatusTest, TheSignalShowsTheLinkAndTheRoundTripTimeEveryHalfSecond) {
    EXPECT_EQ(sidebar()->signalType(), TBSidebarSignalTypeNone);
    EXPECT_TRUE(workspace->signalTimerRunning());
    auto wifi = std::make_shared<QuietRunTime>();
    // A datagram run time is shown as Wi-Fi.
    driver->runTime = wifi;
    struct Case {
        double rtt;
        double silence;
        int64_t strength;
    } cases[] = {
        {0.02, 0, 4}, {0.021, 0, 3}, {0.05, 0, 3}, {0.075, 0, 2}, {0.076, 0, 1}, {0.001, 0.14, 4}, {0.001, 0.16, 0},
    };
    for (const Case& c : cases) {
        wifi->setSignalRTT(c.rtt);
        // The receipt time is set 0.5 s ahead of now, so when the next tick runs after the wait,
        // the silence equals the row's value. For example, with 0.16, the stamp is now + 0.34 and
        // is 0.16 s old after the 0.5 s wait.
        wifi->socket()->setLastRecvTimestamp(pf::absoluteTimeNow() + 0.5 - c.silence);
        wait(0.5);  // the timer's update
        EXPECT_EQ(sidebar()->signalType(), TBSidebarSignalTypeWiFi);
        EXPECT_EQ(sidebar()->signalStrength(), c.strength) << c.rtt << " after " << c.silence;
    }
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                                  "workspace-signal-wifi.png"));

    // The cable.
    driver->runTime = TBStreamSocketRunTime::runTimeWithSocket(TBSocket::streamSocketIPv4(), TBPeerRoleClient);
    // A stream run time stands for the cable.
    ASSERT_TRUE(driver->runTime);
    // A change of primary interface updates the signal at once, without waiting for the timer.
    pf::NotificationCenter::defaultCenter().post(TBHostPrimaryInterfaceDidChangeNotification);
    EXPECT_EQ(sidebar()->signalType(), TBSidebarSignalTypeUSB);
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                                  "workspace-signal-cable.png"));

    // Hidden, the sidebar is no longer updated; shown again, it is.
    preferences->setSidebarHidden(true);
    EXPECT_FALSE(workspace->signalTimerRunning());
    driver->runTime.reset();
    wait(1);
    EXPECT_EQ(sidebar()->signalType(), TBSidebarSignalTypeUSB);
    // Showing the sidebar restarts the timer, and the next tick shows no link.
    preferences->setSidebarHidden(false);
    EXPECT_TRUE(workspace->signalTimerRunning());
    wait(0.5);
    EXPECT_EQ(sidebar()->signalType(), TBSidebarSignalTypeNone);
}

// ---- The desktop-app help card

TEST_F(StatusTest, TheHelpCardShowsOneAtATimeAndGoesWithEitherAnswer) {
    // The pen used in an application for the first time: dealt with, no card.
    EXPECT_TRUE(workspace->eventInputManagerDidUsePenWithApp(*manager, "Sketcher", "com.example.sketcher"));
    // Using the pen in an application for the first time is handled, and no card appears.
    EXPECT_FALSE(workspace->macAppHelpAlert());
    // The card is removed whichever answer is given, Later or Learn.
    for (bool learn : {false, true}) {
        EXPECT_TRUE(workspace->__showMacAppHelpWithApp("Sketcher", "com.example.sketcher"));
        // The card is wired to the workspace as delegate and lives in the notification layer.
        auto card = workspace->macAppHelpAlert();
        ASSERT_TRUE(card);
        EXPECT_EQ(card->delegate(), workspace);
        EXPECT_EQ(card->parentViewController(), workspace->notificationLayerViewController().get());
        // While a card shows, a request for another application is refused, and the card is
        // unchanged.
        EXPECT_FALSE(workspace->__showMacAppHelpWithApp("Painter", "com.example.painter")) << "one at a time";
        EXPECT_EQ(workspace->macAppHelpAlert(), card);
        wait(1);
        // After a second, the chosen answer removes the card and detaches it from both its parent
        // controller and its superview.
        if (learn) workspace->macAppInfoVCDidSelectLearn(*card, nullptr);
        else workspace->macAppInfoVCDidSelectLater(*card, nullptr);
        EXPECT_FALSE(workspace->macAppHelpAlert());
        EXPECT_EQ(card->parentViewController(), nullptr);
        EXPECT_EQ(card->view()->superview(), nullptr);
    }
}

}  // namespace
