// The program's window over the booted application while the desktop streams: the surface's
// frames, the views over them and the window's black are drawn on a thread other than main, and
// main makes the window's context current not once, also while the window is resized; the picture
// at the new size is the desktop's. Drawn on main, the same picture; and either way whether the
// window's frames are copied from memory (no GL at all then) or drawn with GL.
#include <gtest/gtest.h>

#include <cstdlib>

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
bool pumpWindowUntil(const std::function<bool()>& done, double seconds = 60) {
    return pumpUntil([&] {
        QCoreApplication::processEvents();
        return done();
    }, seconds);
}

// Both ways the window can be drawn: off main where the window system lets its context be current
// on another thread (main then hands over only, and makes the context current not once), and on
// main where it does not (asked for here as such a system would leave it).
TEST(ProgramWindowDrawing, OffMainOnlyTheFramesAreHandedOverAndEitherWayAResizeWhileStreamingShowsTheDesktop) {
    window_test::qtApplication();
    if (!window_test::onX()) GTEST_SKIP() << "no X server here for the program's window (Xvfb)";
    App& app = App::shared();
    CableDesktop desk;
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().linked && app.connected(); }));
    ASSERT_TRUE(pumpUntil([&] { return app.delegate->rootViewController()->workspaceVisible(); }));
    const pf::AppInfo factsBefore = *pf::appInfo();
    auto surface = app.delegate->surfaceView();
    ASSERT_TRUE(surface);

    // Either way the window shows frames: copied from memory, or drawn with GL.
    const char* const presenterBefore = std::getenv("VX_PRESENTER");
    const std::string presenterWas = presenterBefore ? presenterBefore : "";
    for (const auto& [offMain, presenter] : {std::pair{true, "memory"}, {false, "memory"}, {true, "gl"}, {false, "gl"}}) {
        SCOPED_TRACE(std::string(offMain ? "off main, " : "on main, ") + presenter);
        ::setenv("VX_PRESENTER", presenter, 1);
        std::string error;
        auto program = vx::ProgramWindow::open({640, 480}, false, &error, offMain);
        ASSERT_TRUE(program) << error;
        pf::qt::QtScreenWindow& window = program->window();
        EXPECT_EQ(window.presentsFromMemory(), std::string(presenter) == "memory");
        if (offMain && !window.drawnFromAnyThread()) {
            ADD_FAILURE() << "the window system keeps the window's context on main here";
            continue;
        }
        program->attach(app.delegate);
        std::mutex mutex;
        std::set<std::thread::id> drawnOn;
        surface->setDrawObserver([&](uint64_t) {
            std::lock_guard<std::mutex> guard(mutex);
            drawnOn.insert(std::this_thread::get_id());
        });
        EXPECT_EQ(surface->drawsOffMainThread(), offMain);
        const uint64_t mainUses = window.mainThreadGLUses();

        // Streaming: frames shown; the views' picture and the window's black go the same way.
        uint64_t shown = window.framesShown();
        EXPECT_TRUE(pumpWindowUntil([&] { return window.framesShown() >= shown + 10; }, 30));
        program->updateOverlay();
        surface->setIdle(true);
        shown = window.framesShown();
        program->refresh();
        EXPECT_TRUE(pumpWindowUntil([&] { return window.framesShown() > shown; })) << "the black frame";
        surface->setIdle(false);

        // Resized while the frames stream: the thread that draws takes the new size.
        desk->setAnimating(true);
        window.resize(800, 560);
        EXPECT_TRUE(pumpWindowUntil([&] { return program->pointSize() == pf::Size{800, 560}; }));
        shown = window.framesShown();
        EXPECT_TRUE(pumpWindowUntil([&] { return window.framesShown() >= shown + 10; }, 30));
        desk->setAnimating(false);
        EXPECT_TRUE(pumpWindowUntil([&] { return desk->picture().width == 800 && desk->sentUpToDate(); }, 30));
        const vxenc::Image sent = desk->picture();
        vxsim::PictureMatch match;
        EXPECT_TRUE(pumpWindowUntil([&] {
            surface->readBackFrame();
            match = vxsim::comparePictures(app.presented(), sent);
            return match.sameSize && match.psnr >= 40;
        }, 30)) << match.description();
        // The window as the X server shows it, the views over the desktop's picture.
        if (auto shot = vxx::screenshotWindow(window_test::xServer().display(), std::to_string(window.winId())))
            vxsim::writePNG(*shot, std::string(VX_TEST_OUTPUT_DIR) + (offMain ? "/window-drawn-off-main-" : "/window-drawn-on-main-") +
                                       presenter + ".png");

        {
            std::lock_guard<std::mutex> guard(mutex);
            EXPECT_EQ(drawnOn.size(), 1u) << "one thread draws";
            EXPECT_EQ(drawnOn.count(std::this_thread::get_id()), offMain ? 0u : 1u) << "main draws only when asked to";
        }
        if (offMain || window.presentsFromMemory())
            EXPECT_EQ(window.mainThreadGLUses(), mainUses) << "main made the window's context current";
        else
            EXPECT_GT(window.mainThreadGLUses(), mainUses);

        // The application as the window found it.
        surface->setDrawObserver(nullptr);
        program.reset();
        pf::setAppInfo(std::make_shared<const pf::AppInfo>(factsBefore));
        if (auto w = app.delegate->window()) {
            w->setFrame({{0, 0}, {factsBefore.screenWidth, factsBefore.screenHeight}});
            w->layoutIfNeeded();
        }
        desk->setAnimating(true);
    }
    if (presenterBefore)
        ::setenv("VX_PRESENTER", presenterWas.c_str(), 1);
    else
        ::unsetenv("VX_PRESENTER");
}

}  // namespace
