// The workspace in the booted program against the simulated desktop: the mirrored screen as the
// program's workspace's canvas inside the root view controller's container, finger strokes through the empty layers above it to
// the desktop, and none while a modal panel covers the canvas.
#include <gtest/gtest.h>

#include <filesystem>

#include "AppHarness.h"
#include "Event/InputManager/TBWorkspaceInput.h"
#include "Platform/UI/Snapshot.h"
#include "PenTraceReplay.h"
#include "TouchTrace/TouchTrace.h"
#include "WorkspaceUI/TBWorkspace.h"
#include "WorkspaceUI/TBWorkspaceContainerViewController.h"

namespace e2e {
namespace {

// The program's environment (the link taken down at the end) is registered once, beside the
// application's own end-to-end tests.

const char* kFingerStroke = R"(vxtrace 1
0     1 began 60 60 r=5
0.016 1 moved 100 60 r=5
0.033 1 moved 150 80 r=5
0.050 1 moved 200 120 r=5
0.066 1 moved 240 140 r=5
0.1   1 ended 240 140 r=5
)";

// Replays the stroke into the window and waits until the desktop has taken what it sent.
void playStroke() {
    App& app = App::shared();
    auto trace = vxtest::parseTouchTrace(kFingerStroke);
    ASSERT_TRUE(trace);
    auto replay = vx::PenTraceReplay::start(app.delegate->window(), *trace);
    ASSERT_TRUE(pumpUntil([&] { return replay->finished(); }));
}

TEST(WorkspaceEndToEnd, FingerStrokesOnTheCanvasReachTheDesktopUnlessAModalCoversIt) {
    App& app = App::shared();
    CableDesktop desk;
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().linked && app.connected(); }));
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().frames > 0; }));
    // Connected, the root view controller opens its workspace container on the program's workspace.
    auto root = app.delegate->rootViewController();
    ASSERT_TRUE(pumpUntil([&] { return root->workspaceVisible(); }));
    auto container = root->workspaceContainerViewController();
    ASSERT_TRUE(container);
    ASSERT_TRUE(pumpUntil([&] { return !container->isAnimating(); }));
    EXPECT_EQ(container->openProgress(), 1);
    auto workspace = app.delegate->workspace();
    ASSERT_TRUE(workspace);
    auto manager = app.delegate->inputManager();
    ASSERT_TRUE(manager);
    TBWorkspaceInputControl(manager->masterPen()).drawingSwitchChanged(false);  // the finger draws
    // The surface lies in the canvas layer, at the screen's place.
    const auto& surface = app.delegate->surfaceViewController()->view();
    EXPECT_EQ(surface->superview(), workspace->canvasLayerViewController()->view().get());
    EXPECT_EQ(surface->convertRectTo(surface->bounds(), nullptr), (pf::Rect{{0, 0}, {kScreenWidth, kScreenHeight}}));
    EXPECT_EQ(app.delegate->window()->hitTest({100, 60}, nullptr), surface.get());

    // A stroke on the canvas goes through the four layers above it to the desktop.
    desk->setAnimating(false);
    uint64_t records = desk->stats().records;
    size_t strokes = desk->desktop().strokeCount();
    playStroke();
    EXPECT_TRUE(pumpUntil([&] { return desk->desktop().strokeCount() == strokes + 1 && desk->stats().acknowledgements > 0; }));
    EXPECT_GE(desk->stats().records, records + 3);  // down, drags, up
    // The desktop's picture with the stroke, as the workspace shows it, beside the test program.
    std::error_code ec;
    const auto here = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    EXPECT_TRUE(pf::writeSnapshotPNG(*app.delegate->window(), (here / "workspace-e2e-canvas.png").string()));

    // Under a modal panel that fills the screen the canvas hears nothing, and the desktop neither.
    auto page = std::make_shared<pf::ViewController>();
    workspace->enterModalViewController(page, {kScreenWidth - 100, kScreenHeight - 100}, 8, 20, false);
    pumpFor(0.1);
    records = desk->stats().records;
    strokes = desk->desktop().strokeCount();
    playStroke();
    pumpFor(0.3);
    EXPECT_EQ(desk->stats().records, records);
    EXPECT_EQ(desk->desktop().strokeCount(), strokes);

    // The panel gone, strokes reach the desktop again.
    workspace->exitModalAnimated(false);
    pumpFor(0.1);
    EXPECT_TRUE(workspace->modalLayerViewController()->view()->subviews().empty());
    playStroke();
    EXPECT_TRUE(pumpUntil([&] { return desk->desktop().strokeCount() == strokes + 1; }));

    // The desktop gone, the container closes to hidden.
    desk->stop();
    ASSERT_TRUE(pumpUntil([&] { return !app.connected() && !root->workspaceVisible(); }));
    ASSERT_TRUE(pumpUntil([&] { return !container->isAnimating(); }));
    EXPECT_TRUE(container->view()->isHidden());
}

}  // namespace
}  // namespace e2e
