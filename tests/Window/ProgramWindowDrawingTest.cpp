// The program's window over the booted application while the desktop streams: the surface's
// frames, the views over them and the window's black are drawn on a thread other than main, and
// main makes the window's context current not once, also while the window is resized; the picture
// at the new size is the desktop's.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <qpa/qwindowsysteminterface.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "AppHarness.h"
#include "DesktopSim/PictureCheck.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Qt/QtScreenWindow.h"
#include "ProgramWindow.h"
#include "QtApplication.h"
#include "Surface/TBSurfaceView.h"

namespace {

using namespace e2e;

// Pumps the main run loop and the window system's events until `done`.
bool pumpWindowUntil(const std::function<bool()>& done, double seconds) {
    return pumpUntil([&] {
        QCoreApplication::processEvents();
        return done();
    }, seconds);
}

TEST(ProgramWindowDrawing, MainOnlyHandsFramesOverAlsoWhileTheWindowIsResized) {
    window_test::qtApplication();
    if (!window_test::onX()) GTEST_SKIP() << "no X server here for the program's window (Xvfb)";
    App& app = App::shared();
    CableDesktop desk;
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().linked && app.connected(); }));
    ASSERT_TRUE(pumpUntil([&] { return app.delegate->rootViewController()->workspaceVisible(); }, 5));
    const pf::AppInfo factsBefore = *pf::appInfo();

    std::string error;
    auto program = vx::ProgramWindow::open({640, 480}, false, &error);
    ASSERT_TRUE(program) << error;
    pf::qt::QtScreenWindow& window = program->window();
    if (!window.drawnFromAnyThread())
        GTEST_SKIP() << "the window system keeps the window's context on main here: main draws";
    auto surface = app.delegate->surfaceView();
    ASSERT_TRUE(surface);
    std::mutex mutex;
    std::set<std::thread::id> drawnOn;
    surface->setDrawObserver([&](uint64_t) {
        std::lock_guard<std::mutex> guard(mutex);
        drawnOn.insert(std::this_thread::get_id());
    });
    program->attach(app.delegate);
    EXPECT_TRUE(surface->drawsOffMainThread());
    const uint64_t mainUses = window.mainThreadGLUses();

    // Streaming: frames shown, and the views' picture and the window's black go the same way.
    uint64_t shown = window.framesShown();
    ASSERT_TRUE(pumpWindowUntil([&] { return window.framesShown() >= shown + 10; }, 30));
    program->updateOverlay();
    surface->setIdle(true);
    program->refresh();
    shown = window.framesShown();
    ASSERT_TRUE(pumpWindowUntil([&] { return window.framesShown() > shown; }, 10)) << "the black frame";
    surface->setIdle(false);

    // Resized while the frames stream: the thread that draws takes the new size.
    window.resize(800, 560);
    ASSERT_TRUE(pumpWindowUntil([&] { return program->pointSize() == pf::Size{800, 560}; }, 10));
    shown = window.framesShown();
    ASSERT_TRUE(pumpWindowUntil([&] { return window.framesShown() >= shown + 10; }, 30));
    desk->setAnimating(false);
    ASSERT_TRUE(pumpWindowUntil([&] { return desk->picture().width == 800 && desk->sentUpToDate(); }, 30));
    const vxenc::Image sent = desk->picture();
    vxsim::PictureMatch match;
    EXPECT_TRUE(pumpWindowUntil([&] {
        surface->readBackFrame();
        match = vxsim::comparePictures(app.presented(), sent);
        return match.sameSize && match.psnr >= 40;
    }, 30)) << match.description();

    EXPECT_EQ(window.mainThreadGLUses(), mainUses) << "main made the window's context current";
    {
        std::lock_guard<std::mutex> guard(mutex);
        ASSERT_EQ(drawnOn.size(), 1u) << "one thread draws";
        EXPECT_NE(*drawnOn.begin(), std::this_thread::get_id()) << "and it is not main";
    }

    // The application as the other tests of the program found it.
    desk->setAnimating(true);
    surface->setDrawObserver(nullptr);
    program.reset();
    pf::setAppInfo(std::make_shared<const pf::AppInfo>(factsBefore));
    if (auto w = app.delegate->window()) {
        w->setFrame({{0, 0}, {factsBefore.screenWidth, factsBefore.screenHeight}});
        w->layoutIfNeeded();
    }
}

}  // namespace
