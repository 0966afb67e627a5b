// The workspace in the booted program against the simulated desktop: the mirrored screen as the
// workspace's canvas inside the container, finger strokes through the empty layers above it to
// the desktop, and none while a modal panel covers the canvas.
#include <gtest/gtest.h>

#include <filesystem>

#include "AppHarness.h"
#include "Event/InputManager/TBWorkspaceInput.h"
#include "Platform/Snapshot.h"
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

// The program's shell shows the surface itself; here the workspace takes it as its canvas, in a
// container over the shell's view, for the length of the test.
class WorkspaceOverShell {
public:
    WorkspaceOverShell() {
        App& app = App::shared();
        root = app.delegate->rootViewController();
        root->setWorkspaceVisible(false);
        workspace = TBWorkspace::create();
        workspace->setCanvasViewController(app.delegate->surfaceViewController());
        container = TBWorkspaceContainerViewController::create();
        root->addChildViewController(container);
        container->view()->setFrame(root->view()->bounds());
        root->view()->addSubview(container->view());
        container->didMoveToParentViewController(root.get());
        container->setWorkspace(workspace);
    }
    ~WorkspaceOverShell() {
        container->willMoveToParentViewController(nullptr);
        container->view()->removeFromSuperview();
        container->removeFromParentViewController();
        root->setWorkspaceVisible(true);
    }
    std::shared_ptr<TBShellRootViewController> root;
    std::shared_ptr<TBWorkspace> workspace;
    std::shared_ptr<TBWorkspaceContainerViewController> container;
};

// Replays the stroke into the window and waits until the desktop has taken what it sent.
void playStroke() {
    App& app = App::shared();
    auto trace = vxtest::parseTouchTrace(kFingerStroke);
    ASSERT_TRUE(trace);
    auto replay = vx::PenTraceReplay::start(app.delegate->window(), *trace);
    ASSERT_TRUE(pumpUntil([&] { return replay->finished(); }, 5));
}

TEST(WorkspaceEndToEnd, FingerStrokesOnTheCanvasReachTheDesktopUnlessAModalCoversIt) {
    App& app = App::shared();
    CableDesktop desk;
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().linked && app.connected(); }));
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().frames > 0; }));
    // The shell has shown the desktop; from here the workspace shows it.
    ASSERT_TRUE(pumpUntil([&] { return app.delegate->rootViewController()->workspaceVisible(); }, 5));
    auto manager = app.delegate->inputManager();
    ASSERT_TRUE(manager);
    TBWorkspaceInputControl(manager->masterPen()).drawingSwitchChanged(false);  // the finger draws

    WorkspaceOverShell shell;
    shell.container->setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return !shell.container->isAnimating(); }, 5));
    EXPECT_EQ(shell.container->openProgress(), 1);
    // The surface lies in the canvas layer, at the screen's place.
    const auto& surface = app.delegate->surfaceViewController()->view();
    EXPECT_EQ(surface->superview(), shell.workspace->canvasLayerViewController()->view().get());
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
    shell.workspace->enterModalViewController(page, {kScreenWidth - 100, kScreenHeight - 100}, 8, 20, false);
    pumpFor(0.1);
    records = desk->stats().records;
    strokes = desk->desktop().strokeCount();
    playStroke();
    pumpFor(0.3);
    EXPECT_EQ(desk->stats().records, records);
    EXPECT_EQ(desk->desktop().strokeCount(), strokes);

    // The panel gone, strokes reach the desktop again.
    shell.workspace->exitModalAnimated(false);
    pumpFor(0.1);
    EXPECT_TRUE(shell.workspace->modalLayerViewController()->view()->subviews().empty());
    playStroke();
    EXPECT_TRUE(pumpUntil([&] { return desk->desktop().strokeCount() == strokes + 1; }));

    shell.container->setVisible(false);
    ASSERT_TRUE(pumpUntil([&] { return !shell.container->isAnimating(); }, 10));
    EXPECT_TRUE(shell.container->view()->isHidden());
}

}  // namespace
}  // namespace e2e
