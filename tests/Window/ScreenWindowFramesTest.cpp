// The window's frames as the X server shows them after the window changed size: where frames are
// shown in parts (copied out of a back buffer that keeps them), a frame begun at the old size and
// never shown (its picture went into the views' picture instead, as a composed frame's does)
// leaves the back buffer at the old size; the frames after the resize still show whole at the new
// size, and in parts where they are shown in parts. Where GL draws in software the window shows its
// frames from memory instead, whole and in parts the same.
#include <gtest/gtest.h>

#include <GLES2/gl2.h>
#include <QGuiApplication>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DesktopSim/PictureCheck.h"
#include "Platform/Qt/QtScreenWindow.h"
#include "QtApplication.h"

namespace {

bool pumpEventsUntil(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Share of the picture's pixels in the colour (B, G, R), each channel within 40.
double shareOf(const vxenc::Image& image, int b, int g, int r, int x0, int y0, int x1, int y1) {
    size_t in = 0, all = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++all) {
            const uint8_t* p = image.at(x, y);
            in += std::abs(p[0] - b) <= 40 && std::abs(p[1] - g) <= 40 && std::abs(p[2] - r) <= 40;
        }
    return all ? double(in) / double(all) : 0;
}

// The window as the X server shows it, of 400 x 300 pixels, once `shows` holds of it (or after
// 5 s), written as `name` for a person to look at.
std::optional<vxenc::Image> shotOnceItShows(const std::string& display, const std::string& id,
                                            const std::function<bool(const vxenc::Image&)>& shows,
                                            const std::string& name) {
    std::optional<vxenc::Image> shot;
    pumpEventsUntil([&] {
        shot = vxx::screenshotWindow(display, id);
        return shot && shot->width == 400 && shows(*shot);
    }, 5);
    if (shot && shot->width == 400 && shot->height == 300)
        vxsim::writePNG(*shot, std::string(VX_TEST_OUTPUT_DIR) + "/" + name);
    return shot;
}

void fill(float r, float g, float b) {
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

TEST(ScreenWindowFrames, AfterAResizeFramesShowAtTheNewSizeAlsoWhenNoneWasShownBefore) {
    window_test::qtApplication();
    if (!window_test::onX()) GTEST_SKIP() << "no X server here for a window (Xvfb)";
    pf::qt::QtScreenWindow::Options options{{320, 240}, false, "frames"};
    options.presenter = pf::qt::QtScreenWindow::Options::Presenter::GL;
    pf::qt::QtScreenWindow window(options);
    window.present();
    ASSERT_TRUE(pumpEventsUntil([&] { return window.isExposed(); }, 10));
    ASSERT_TRUE(window.hasContext());
    if (!window.showsParts()) GTEST_SKIP() << "frames are swapped whole here: the back buffer keeps nothing";
    const std::string display = window_test::xServer().display(), id = std::to_string(window.winId());

    // A frame begun at the first size and never shown.
    unsigned framebuffer = 0;
    int32_t width = 0, height = 0;
    ASSERT_TRUE(window.beginFrame(framebuffer, width, height));
    EXPECT_EQ(width, 320);
    fill(1, 0, 0);
    window.doneCurrent();

    bool resized = false;
    pf::qt::QtScreenWindow::Handlers handlers;
    handlers.resized = [&](pf::Size size, double) { resized = size == pf::Size{400, 300}; };
    window.setHandlers(std::move(handlers));
    window.resize(400, 300);
    ASSERT_TRUE(pumpEventsUntil([&] { return resized; }, 10));
    // A frame drawn whole at the new size: all of it shows.
    ASSERT_TRUE(window.beginFrame(framebuffer, width, height));
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 300);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);
    fill(0, 1, 0);
    window.endFrame();
    window.doneCurrent();
    std::optional<vxenc::Image> shot = shotOnceItShows(
        display, id, [](const vxenc::Image& i) { return shareOf(i, 0, 255, 0, 0, 0, 400, 300) > 0.99; },
        "screen-window-resized-whole.png");
    ASSERT_TRUE(shot && shot->width == 400 && shot->height == 300);
    EXPECT_GT(shareOf(*shot, 0, 255, 0, 0, 0, 400, 300), 0.99) << "the whole frame at the new size";

    // A frame in parts: the part shows, the rest is the frame before.
    ASSERT_TRUE(window.beginFrame(framebuffer, width, height));
    ASSERT_TRUE(window.keepsFrame());
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glEnable(GL_SCISSOR_TEST);
    glScissor(300, 20, 80, 60);  // bottom-left origin: near the right edge, at the bottom
    fill(0, 0, 1);
    glDisable(GL_SCISSOR_TEST);
    const std::vector<pf::qt::QtScreenWindow::PixelRect> part{{300, 20, 80, 60}};
    window.endFrame(&part);
    window.doneCurrent();
    shot = shotOnceItShows(
        display, id, [](const vxenc::Image& i) { return shareOf(i, 255, 0, 0, 300, 220, 380, 280) > 0.99; },
        "screen-window-resized-part.png");
    ASSERT_TRUE(shot && shot->width == 400 && shot->height == 300);
    EXPECT_GT(shareOf(*shot, 255, 0, 0, 300, 220, 380, 280), 0.99) << "the part drawn, where it was drawn";
    EXPECT_GT(shareOf(*shot, 0, 255, 0, 0, 0, 300, 300), 0.99) << "the rest as the frame before";
}

using Presenter = pf::qt::QtScreenWindow::Options::Presenter;

TEST(ScreenWindowFrames, FramesAreShownFromMemoryWhereGLDrawsInSoftwareUnlessForced) {
    struct Case {
        Presenter asked;
        const char* environment;
        const char* renderer;
        Presenter chosen;
    } cases[] = {
        {Presenter::Automatic, nullptr, "llvmpipe (LLVM 15.0.6, 256 bits)", Presenter::Memory},
        {Presenter::Automatic, nullptr, "softpipe", Presenter::Memory},
        {Presenter::Automatic, nullptr, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Presenter::GL},
        {Presenter::Automatic, nullptr, "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)", Presenter::GL},
        {Presenter::Automatic, nullptr, "", Presenter::GL},
        {Presenter::Automatic, nullptr, nullptr, Presenter::GL},
        {Presenter::Automatic, "gl", "llvmpipe (LLVM 15.0.6, 256 bits)", Presenter::GL},
        {Presenter::Automatic, "memory", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Presenter::Memory},
        {Presenter::Automatic, "fast", "llvmpipe (LLVM 15.0.6, 256 bits)", Presenter::Memory},
        {Presenter::GL, "memory", "llvmpipe (LLVM 15.0.6, 256 bits)", Presenter::GL},
        {Presenter::Memory, "gl", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Presenter::Memory},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pf::qt::QtScreenWindow::choosePresenter(c.asked, c.environment, c.renderer), c.chosen)
            << (c.environment ? c.environment : "(no VX_PRESENTER)") << " / " << (c.renderer ? c.renderer : "(none)");
}

// Rows from the top: fills the image's rectangle with one colour (B, G, R).
void fillImage(const pf::qt::QtScreenWindow::MemoryFrame& f, int x0, int y0, int x1, int y1, uint8_t b, uint8_t g,
               uint8_t r) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            uint8_t* p = f.pixels + f.stride * size_t(y) + 4 * size_t(x);
            p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        }
}

TEST(ScreenWindowFrames, FromMemoryFramesShowWholeAndInPartsAtTheWindowsSize) {
    window_test::qtApplication();
    if (!window_test::onX()) GTEST_SKIP() << "no X server here for a window (Xvfb)";
    {
        // Left to choose, the window shows frames from memory where GL draws in software (Xvfb's).
        pf::qt::QtScreenWindow chosen({{160, 120}, false, "chosen"});
        ASSERT_TRUE(chosen.hasContext());
        const bool software = chosen.renderer().find("llvmpipe") != std::string::npos ||
                              chosen.renderer().find("softpipe") != std::string::npos;
        if (!std::getenv("VX_PRESENTER")) EXPECT_EQ(chosen.presentsFromMemory(), software) << chosen.renderer();
    }
    pf::qt::QtScreenWindow::Options options{{320, 240}, false, "memory frames"};
    options.presenter = Presenter::Memory;
    pf::qt::QtScreenWindow window(options);
    window.present();
    ASSERT_TRUE(pumpEventsUntil([&] { return window.isExposed(); }, 10));
    ASSERT_TRUE(window.presentsFromMemory());
    const std::string display = window_test::xServer().display(), id = std::to_string(window.winId());

    bool resized = false;
    pf::qt::QtScreenWindow::Handlers handlers;
    handlers.resized = [&](pf::Size size, double) { resized = size == pf::Size{400, 300}; };
    window.setHandlers(std::move(handlers));
    window.resize(400, 300);
    ASSERT_TRUE(pumpEventsUntil([&] { return resized; }, 10));
    pf::qt::QtScreenWindow::MemoryFrame frame;
    ASSERT_TRUE(window.beginMemoryFrame(frame));
    ASSERT_EQ(frame.width, 400);
    ASSERT_EQ(frame.height, 300);
    EXPECT_FALSE(window.keepsFrame()) << "a fresh image keeps nothing";
    fillImage(frame, 0, 0, 400, 300, 0, 255, 0);
    window.endFrame();
    std::optional<vxenc::Image> shot = shotOnceItShows(
        display, id, [](const vxenc::Image& i) { return shareOf(i, 0, 255, 0, 0, 0, 400, 300) > 0.99; },
        "screen-window-memory-whole.png");
    ASSERT_TRUE(shot && shot->width == 400 && shot->height == 300);
    EXPECT_GT(shareOf(*shot, 0, 255, 0, 0, 0, 400, 300), 0.99) << "the whole frame at the new size";

    // A part, its rows counted from the bottom as GL's: only it goes to the window. The rest of the
    // image is painted over too, and must not show.
    ASSERT_TRUE(window.beginMemoryFrame(frame));
    ASSERT_TRUE(window.keepsFrame());
    fillImage(frame, 0, 0, 400, 300, 0, 0, 255);
    fillImage(frame, 300, 220, 380, 280, 255, 0, 0);
    const std::vector<pf::qt::QtScreenWindow::PixelRect> part{{300, 20, 80, 60}};
    window.endFrame(&part);
    shot = shotOnceItShows(
        display, id, [](const vxenc::Image& i) { return shareOf(i, 255, 0, 0, 300, 220, 380, 280) > 0.99; },
        "screen-window-memory-part.png");
    ASSERT_TRUE(shot && shot->width == 400 && shot->height == 300);
    EXPECT_GT(shareOf(*shot, 255, 0, 0, 300, 220, 380, 280), 0.99) << "the part, where it was written";
    EXPECT_GT(shareOf(*shot, 0, 255, 0, 0, 0, 300, 300), 0.99) << "the rest as the frame before";
    EXPECT_EQ(window.framesShown(), 2u);
    EXPECT_EQ(window.pixelsShown(), 400u * 300u + 80u * 60u);
}

}  // namespace
