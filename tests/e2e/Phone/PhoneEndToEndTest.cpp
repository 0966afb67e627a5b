// The phone edition booted in this process against the simulated desktop: move and zoom from the
// menu reaches the desktop as its records (enter, the selection's pan with its offset, 100%, exit),
// the live picture comes back after each, and the finger draws nothing while the overlay is up.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "../AppHarness.h"
#include "Event/Stream/TBEventStruct.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/TouchDispatcher.h"
#include "TBVellumixWorkspace.h"

namespace e2e {
namespace {

constexpr double kPhoneWidth = 667;
constexpr double kPhoneHeight = 375;

// The phone's facts, before anything boots.
const bool gPhoneBoot = [] {
    BootFacts& facts = bootFacts();
    facts.bundleIdentifier = "com.corvane.Vellumix-Mini";
    facts.model = "iPhone";
    facts.width = kPhoneWidth;
    facts.height = kPhoneHeight;
    return true;
}();

const ::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// The desktop's records, as they arrive on its receive thread.
class Taken {
public:
    void add(const vxpeer::PeerRecord& r) {
        std::lock_guard<std::mutex> guard(_mutex);
        _records.push_back(r);
    }
    std::vector<vxpeer::PeerRecord> ofType(uint8_t type) const {
        std::lock_guard<std::mutex> guard(_mutex);
        std::vector<vxpeer::PeerRecord> out;
        for (const auto& r : _records)
            if (r.type == type) out.push_back(r);
        return out;
    }
    size_t size() const {
        std::lock_guard<std::mutex> guard(_mutex);
        return _records.size();
    }

private:
    mutable std::mutex _mutex;
    std::vector<vxpeer::PeerRecord> _records;
};

float floatAt(const vxpeer::PeerRecord& r, size_t at) {
    const uint32_t bits = uint32_t(r.bytes[at]) | uint32_t(r.bytes[at + 1]) << 8 | uint32_t(r.bytes[at + 2]) << 16 |
                          uint32_t(r.bytes[at + 3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A finger on the program's window.
class Finger {
public:
    explicit Finger(std::shared_ptr<pf::Window> window) : _window(std::move(window)) {}
    void tap(pf::Point at) {
        pf::TouchDispatcher::Contact c;
        c.id = ++_id;
        c.location = at;
        _window.dispatch({c});
        pumpFor(0.05);
        c.phase = pf::Touch::Phase::Ended;
        _window.dispatch({c});
    }
    void drag(pf::Point from, pf::Point to, int steps = 8) {
        pf::TouchDispatcher::Contact c;
        c.id = ++_id;
        c.location = from;
        _window.dispatch({c});
        c.phase = pf::Touch::Phase::Moved;
        for (int i = 1; i <= steps; i++) {
            c.location = {from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
            pumpFor(0.02);
            _window.dispatch({c});
        }
        c.phase = pf::Touch::Phase::Ended;
        _window.dispatch({c});
    }

private:
    pf::TouchDispatcher _window;
    uint64_t _id = 100;
};

pf::Point centreInWindow(const pf::View& view) {
    return view.convertPointTo({view.bounds().midX(), view.bounds().midY()}, nullptr);
}

TEST(PhoneEndToEnd, MoveAndZoomFromTheMenuReachesTheDesktopAsItsRecords) {
    ASSERT_TRUE(gPhoneBoot);
    App& app = App::shared();
    Taken taken;
    vxsim::SimOptions options;
    options.recordObserver = [&taken](const vxpeer::PeerRecord& r) { taken.add(r); };
    CableDesktop desk(options);
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().linked && app.connected(); }));
    ASSERT_TRUE(pumpUntil([&] { return app.delegate->rootViewController()->workspaceVisible(); }));
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().frames > 0; }));
    auto container = app.delegate->rootViewController()->workspaceContainerViewController();
    ASSERT_TRUE(container);
    ASSERT_TRUE(pumpUntil([&] { return !container->isAnimating(); }));
    desk->setAnimating(false);

    auto workspace = app.delegate->workspace();
    ASSERT_TRUE(workspace);
    const auto& menu = workspace->menuAccessory();
    ASSERT_TRUE(menu) << "the phone edition has its menu";
    EXPECT_FALSE(workspace->sidebarAccessory());
    EXPECT_EQ(menu->view()->convertRectTo(menu->view()->bounds(), nullptr).maxX(), kPhoneWidth);
    auto surface = app.delegate->surfaceView();
    const auto& canvas = workspace->canvasLayerViewController();
    Finger finger(app.delegate->window());
    const size_t strokes = desk->desktop().strokeCount();

    // The selection button: the desktop is told, the overlay settles, the picture is live again.
    finger.tap(centreInWindow(*menu->selectionButton()));
    ASSERT_TRUE(pumpUntil([&] { return taken.ofType(TBEventEnterMoveAndZoomType).size() == 1; }));
    auto overlay = workspace->moveZoomVC();
    ASSERT_TRUE(overlay);
    ASSERT_TRUE(pumpUntil([&] { return canvas->moveableCanvas() && !surface->idle(); }));
    EXPECT_TRUE(workspace->accessoryLayerViewController()->view()->isHidden());

    // A pan inside: will move, moving and did move, the last with the whole offset over the
    // screen's size; frozen until the desktop took it, live after.
    const pf::Point from{330, 190}, to{420, 230};
    finger.drag(from, to);
    ASSERT_TRUE(pumpUntil([&] { return !taken.ofType(TBEventSelectionDidMove).empty(); }));
    EXPECT_EQ(taken.ofType(TBEventSelectionWillMove).size(), 1u);
    EXPECT_FALSE(taken.ofType(TBEventSelectionMoving).empty());
    const auto moved = taken.ofType(TBEventSelectionDidMove).front();
    // In points again: the finger's way from where the pan was recognised (a step or two after it
    // went down) to where it lifted, backwards, along the drag's own direction.
    const double dx = floatAt(moved, kTBEventOffsetX) * kPhoneWidth;
    const double dy = floatAt(moved, kTBEventOffsetY) * kPhoneHeight;
    EXPECT_LE(dx, -(to.x - from.x) * 0.7);
    EXPECT_GE(dx, -(to.x - from.x) - 0.01);
    EXPECT_NEAR(dx / dy, (to.x - from.x) / (to.y - from.y), 0.01);
    EXPECT_TRUE(pumpUntil([&] { return !surface->idle(); })) << "the live picture came back";
    EXPECT_EQ(desk->desktop().strokeCount(), strokes) << "the finger does not draw in move and zoom";
    std::error_code ec;
    const auto here = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    EXPECT_TRUE(pf::writeSnapshotPNG(*app.delegate->window(), (here / "phone-e2e-move-and-zoom.png").string()));

    // 100%, then back: each its record; the menu returns and the finger draws again.
    finger.tap(centreInWindow(*overlay->zoom100Button()));
    ASSERT_TRUE(pumpUntil([&] { return taken.ofType(TBEventMoveAndZoom100Type).size() == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return !surface->idle(); }));
    finger.tap(centreInWindow(*overlay->backButton()));
    ASSERT_TRUE(pumpUntil([&] { return taken.ofType(TBEventExitMoveAndZoomType).size() == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return !workspace->moveAndZoomMode() && !surface->idle(); }));
    EXPECT_FALSE(workspace->moveZoomVC());
    EXPECT_FALSE(workspace->accessoryLayerViewController()->view()->isHidden());
    EXPECT_EQ(taken.ofType(TBEventEnterMoveAndZoomType).size(), 1u);
    EXPECT_TRUE(pf::writeSnapshotPNG(*app.delegate->window(), (here / "phone-e2e-after.png").string()));

    // The finger draws on the desktop again.
    TBWorkspaceInputControl(app.delegate->inputManager()->masterPen()).drawingSwitchChanged(false);
    finger.drag({100, 300}, {250, 320});
    EXPECT_TRUE(pumpUntil([&] { return desk->desktop().strokeCount() == strokes + 1; }));
}

}  // namespace
}  // namespace e2e
