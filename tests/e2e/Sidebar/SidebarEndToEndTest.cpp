// The sidebar of the booted program, on a tablet-sized screen, against the simulated desktop: the
// desktop's preferences show, place and retitle it; its controls lie on the screen and take their
// own touches; its modifier-key button shows the pad; a drag across the screen moves it to the
// other side, the other accessories with it, and stores the side on the desktop; and its mode
// switch turns finger drags into moves of the desktop's view and back into strokes.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "../AppHarness.h"
#include "DesktopPeer/PeerPreferences.h"
#include "Event/InputManager/TBWorkspaceInput.h"
#include "Event/Stream/TBEventStruct.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/TouchDispatcher.h"
#include "WorkspaceUI/Sidebar/TBSidebarAccessory.h"

namespace e2e {
namespace {

// A tablet's screen, before anything boots.
const bool gTabletBoot = [] {
    bootFacts().width = kTabletWidth;
    bootFacts().height = kTabletHeight;
    return true;
}();

const ::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

const pf::Rect kScreen{{0, 0}, {kTabletWidth, kTabletHeight}};

pf::Point centreOnScreen(const pf::View& view) { return view.convertPointTo(view.bounds().center(), nullptr); }

// Touches the program's window as the window system would, one contact at a time.
class Finger {
public:
    explicit Finger(std::shared_ptr<pf::View> window) : window_(std::move(window)) {}
    void tap(pf::Point at) {
        down(at);
        up();
    }
    void down(pf::Point at) {
        contact_ = {};
        contact_.id = ++id_;
        contact_.location = at;
        window_.dispatch({contact_});
        pumpFor(0.02);
    }
    void moveTo(pf::Point to) {
        contact_.phase = pf::Touch::Phase::Moved;
        contact_.location = to;
        window_.dispatch({contact_});
        pumpFor(0.02);
    }
    void up() {
        contact_.phase = pf::Touch::Phase::Ended;
        window_.dispatch({contact_});
        pumpFor(0.05);
    }
    // A drag by `by` in `steps` equal moves.
    void drag(pf::Point from, pf::Point by, int steps) {
        down(from);
        for (int i = 1; i <= steps; ++i) moveTo({from.x + by.x * i / steps, from.y + by.y * i / steps});
        up();
    }

private:
    pf::TouchDispatcher window_;
    pf::TouchDispatcher::Contact contact_;
    uint64_t id_ = 100;
};

// The desktop's pen records by type.
class Records {
public:
    void take(const vxpeer::PeerRecord& record) {
        std::lock_guard<std::mutex> guard(mutex_);
        types_.push_back(record.type);
    }
    size_t count(uint8_t type) const {
        std::lock_guard<std::mutex> guard(mutex_);
        size_t n = 0;
        for (uint8_t t : types_) n += t == type;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<uint8_t> types_;
};

// A point of the panel, low on it, where a touch meets no control: where a user takes it to drag it.
pf::Point placeWithoutAControl(pf::View& window, pf::View& panel) {
    const pf::Rect frame = panel.convertRectTo(panel.bounds(), nullptr);
    for (double y = frame.maxY() - 4; y > frame.minY(); y -= 4) {
        const pf::Point at{frame.midX(), y};
        pf::View* hit = window.hitTest(at, nullptr);
        if (!hit || (hit != &panel && !hit->isDescendantOf(&panel))) continue;
        bool control = false;
        for (pf::View* v = hit; v && v != &panel; v = v->superview()) control = control || dynamic_cast<pf::Control*>(v);
        if (!control) return at;
    }
    return {-1, -1};
}

std::string snapshotBesideTheProgram(const std::string& name) {
    std::error_code ec;
    return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / name).string();
}

TEST(SidebarEndToEnd, TheDesktopsPreferencesPlaceItItsSwitchMovesTheDesktopsViewAndADragStoresItsSide) {
    App& app = App::shared();
    ASSERT_EQ(pf::appInfo()->screenWidth, kTabletWidth) << "a tablet's screen";
    Records records;
    vxpeer::PeerPreferences desktop;
    vxsim::SimOptions options;
    options.attach = [&](vxpeer::DesktopPeer& peer) { desktop.attach(peer); };
    options.recordObserver = [&](const vxpeer::PeerRecord& r) { records.take(r); };
    CableDesktop desk(options);
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().linked && app.connected(); }));
    auto root = app.delegate->rootViewController();
    ASSERT_TRUE(pumpUntil([&] { return root->workspaceVisible(); }));
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().frames > 0; }));
    desk->setAnimating(false);
    auto workspace = app.delegate->workspace();
    ASSERT_TRUE(workspace);
    const auto& sidebar = workspace->sidebarAccessory();
    ASSERT_TRUE(sidebar) << "the tablet edition has the sidebar";
    const auto& pad = workspace->opzKeysAccessory();
    ASSERT_TRUE(pad);
    auto window = app.delegate->window();
    TBWorkspaceInputControl(app.delegate->inputManager()->masterPen()).drawingSwitchChanged(false);  // the finger draws

    // The desktop keeps the preferences: it shows the sidebar at the right, hides button 3 and
    // names button 4.
    ASSERT_TRUE(desktop.set("sidebarHidden", pf::Value(false)));
    ASSERT_TRUE(desktop.set("sidebarPosition", pf::Value(int64_t{TBPositionRight})));
    ASSERT_TRUE(desktop.set("button3Enabled", pf::Value(false)));
    ASSERT_TRUE(desktop.set("button4Title", pf::Value(std::string("Undo"))));
    ASSERT_TRUE(pumpUntil([&] {
        return !sidebar->hidden() && sidebar->position() == TBPositionRight && sidebar->button(3)->isHidden() &&
               sidebar->button(4)->titleForState(pf::ControlStateNormal) == "Undo";
    }));
    pumpFor(0.5);  // docked
    const double width = sidebar->view()->frame().size.width;
    EXPECT_EQ(sidebar->view()->convertRectTo(sidebar->view()->bounds(), nullptr),
              (pf::Rect{{kTabletWidth - width, 0}, {width, kTabletHeight}}))
        << "as tall as the screen, at its right edge";
    EXPECT_FALSE(sidebar->button(4)->isHidden());

    // Every control lies on the screen and takes its own touches.
    const std::vector<std::pair<const char*, std::shared_ptr<pf::View>>> controls = {
        {"mode switch", sidebar->modeSwitch()},         {"drawing switch", sidebar->drawingSwitch()},
        {"button 0", sidebar->button(0)},               {"button 7", sidebar->button(7)},
        {"drawer button", sidebar->corvadogButton()},   {"modifier-key button", sidebar->opzKeysButton()},
        {"share button", sidebar->shareButton()},       {"signal icon", sidebar->signalImageView()},
    };
    for (const auto& [name, view] : controls) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(view);
        const pf::Point at = centreOnScreen(*view);
        EXPECT_TRUE(kScreen.contains(at));
        if (std::string(name) == "signal icon") continue;  // an image: its touches are the sidebar's
        pf::View* hit = window->hitTest(at, nullptr);
        EXPECT_TRUE(hit && (hit == view.get() || hit->isDescendantOf(view.get())));
    }

    Finger finger(window);
    const pf::Point onCanvas{(kTabletWidth - width) / 2, kTabletHeight / 2};

    // Its modifier-key button shows the pad, in the room the sidebar leaves, and the desktop
    // keeps that the pad is shown.
    ASSERT_TRUE(pad->hidden());
    finger.tap(centreOnScreen(*sidebar->opzKeysButton()));
    ASSERT_TRUE(pumpUntil([&] { return !pad->hidden(); }));
    EXPECT_TRUE(pumpUntil([&] { return desktop.value("optionsKeysHidden") == pf::Value(false); }));
    const auto& layer = workspace->accessoryLayerViewController();
    EXPECT_EQ(layer->visibleFrameForAccessory(pad.get()), (pf::Rect{{0, 0}, {kTabletWidth - width, kTabletHeight}}));

    // In draw mode a finger drag on the picture is a stroke on the desktop.
    const size_t strokes = desk->desktop().strokeCount();
    finger.drag(onCanvas, {80, -40}, 6);
    EXPECT_TRUE(pumpUntil([&] { return desk->desktop().strokeCount() == strokes + 1; }));

    // Dragged more than 300 points across from a place without a control, it moves to the left
    // while the finger is down, the pad with it; let go, it docks there and the desktop stores
    // the side.
    const pf::Point grip = placeWithoutAControl(*window, *sidebar->view());
    ASSERT_TRUE(kScreen.contains(grip));
    finger.down(grip);
    finger.moveTo({grip.x - 20, grip.y});
    finger.moveTo({grip.x - 200, grip.y});
    EXPECT_TRUE(sidebar->isBeingDragged());
    EXPECT_EQ(sidebar->position(), TBPositionRight) << "not yet 300 points";
    finger.moveTo({grip.x - 350, grip.y});
    EXPECT_EQ(sidebar->position(), TBPositionLeft);
    EXPECT_EQ(layer->visibleFrameForAccessory(pad.get()), (pf::Rect{{width, 0}, {kTabletWidth - width, kTabletHeight}}))
        << "the others move while the finger is down";
    finger.up();
    EXPECT_FALSE(sidebar->isBeingDragged());
    EXPECT_TRUE(pumpUntil([&] { return desktop.value("sidebarPosition") == pf::Value(int64_t{TBPositionLeft}); }))
        << ::testing::PrintToString(desktop.store().get("sidebarPosition"));
    pumpFor(0.5);  // docked
    EXPECT_EQ(sidebar->view()->convertRectTo(sidebar->view()->bounds(), nullptr),
              (pf::Rect{{0, 0}, {width, kTabletHeight}}));
    EXPECT_TRUE(desktop.failures().empty()) << ::testing::PrintToString(desktop.failures());

    // The whole workspace as the user sees it: the desktop's picture with the stroke, the pad and
    // the sidebar at the left in draw mode.
    ASSERT_TRUE(pumpUntil([&] { return desk->sentUpToDate(); }));
    pumpFor(0.3);
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, snapshotBesideTheProgram("sidebar-e2e-left-draw.png")));

    // The mode switch turns move mode on: a finger drag on the picture moves the desktop's view
    // and draws nothing.
    finger.tap(centreOnScreen(*sidebar->modeSwitch()));
    ASSERT_TRUE(pumpUntil([&] { return workspace->mode() == TBVellumixWorkspaceMoveMode; }));
    EXPECT_EQ(sidebar->modeSwitchState(), 1);
    pumpFor(0.4);  // the move view faded in
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, snapshotBesideTheProgram("sidebar-e2e-left-move.png")));
    finger.drag(onCanvas, {80, -40}, 6);
    EXPECT_TRUE(pumpUntil([&] { return records.count(TBEventSelectionDidMove) == 1; }));
    EXPECT_EQ(records.count(TBEventSelectionWillMove), 1u);
    EXPECT_GE(records.count(TBEventSelectionMoving), 1u);
    EXPECT_TRUE(pumpUntil([&] { return !app.delegate->surfaceView()->idle(); })) << "the live picture came back";
    EXPECT_EQ(desk->desktop().strokeCount(), strokes + 1);

    // Tapped again it is back in draw mode: the same drag is a stroke again.
    finger.tap(centreOnScreen(*sidebar->modeSwitch()));
    ASSERT_TRUE(pumpUntil([&] { return workspace->mode() == TBVellumixWorkspaceDrawMode; }));
    EXPECT_EQ(sidebar->modeSwitchState(), 0);
    pumpFor(0.4);
    finger.drag(onCanvas, {80, -40}, 6);
    EXPECT_TRUE(pumpUntil([&] { return desk->desktop().strokeCount() == strokes + 2; }));
    EXPECT_EQ(records.count(TBEventSelectionWillMove), 1u) << "no move of the desktop's view";

    // What this test changed goes back to the defaults.
    ASSERT_TRUE(desktop.set("sidebarHidden", pf::Value(true)));
    ASSERT_TRUE(desktop.set("optionsKeysHidden", pf::Value(true)));
    EXPECT_TRUE(pumpUntil([&] { return sidebar->hidden() && pad->hidden(); }));
}

}  // namespace
}  // namespace e2e
