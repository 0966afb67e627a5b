// What the surface tests share: a headless GL set-up (Mesa's software rasteriser through the
// surfaceless platform), a manual clock that steps the display link, the log caught in a temporary
// folder, and a surface shown in a window of an active application.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "CorvaKit/Utils/TBLogManager.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/View.h"
#include "Surface/TBSurfaceGL.h"
#include "Surface/TBSurfaceView.h"
#include "../Platform/TempDir.h"

namespace surface_test {

using ::TempDir;

// One B, G, R, A pixel.
struct BGRA {
    uint8_t b, g, r, a;
};

class SurfaceTest : public ::testing::Test {
protected:
    SurfaceTest() : facts_(testFacts(dir_.path())) {
        // Compiled shaders stay out of the user's caches (and the run stays reproducible).
        ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        TBSurfaceSetShaderDirectory(std::string(VX_SOURCE_ROOT) + "/resources/shaders");
        previousClock_ = pf::setClock(clock_);
        auto manager = std::make_shared<TBLogManager>(std::optional<std::string>(logPath()));
        manager->setInfoLogEnabled(true);
        previousManager_ = TBLogManager::setSharedManager(manager);
        previousSink_ = TBLogManager::setConsoleSink([this](std::string_view line) {
            std::lock_guard<std::mutex> guard(consoleLock_);
            console_.emplace_back(line);
        });
        pf::setApplicationActive(true);
    }

    ~SurfaceTest() override {
        window_.reset();
        pf::mainRunLoop().runUntilIdle();
        pf::setApplicationActive(false);
        TBLogManager::setConsoleSink(previousSink_);
        TBLogManager::setSharedManager(previousManager_);
        pf::setClock(previousClock_);
        TBSurfaceSetShaderDirectory(std::nullopt);
    }

    static pf::AppInfo testFacts(const std::string& dir) {
        pf::AppInfo info = pf::AppInfo::forTesting(dir);
        info.screenScale = 1;  // points are pixels: drawable and frame line up one to one
        return info;
    }

    // A surface of w x h points in a window, after its first draw; the display link runs.
    std::shared_ptr<TBSurfaceView> showSurface(double w, double h) {
        window_ = std::make_shared<pf::Window>(pf::Rect{{0, 0}, {w, h}});
        auto view = TBSurfaceView::create({{0, 0}, {w, h}});
        if (!view) return nullptr;
        window_->addSubview(view);
        pf::mainRunLoop().runUntilIdle();
        view->finishRendering();
        return view;
    }

    // One display-link refresh: a little over one frame, then the main loop runs what is due, and
    // the surfaces in the window draw what the tick handed them (a display's refresh gives the
    // render thread its time, whatever the machine's speed).
    void tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            clock_->advance(0.02);
            pf::mainRunLoop().runUntilIdle();
            if (!window_) continue;
            for (const auto& view : window_->subviews()) {
                if (auto surface = std::dynamic_pointer_cast<TBSurfaceView>(view)) surface->finishRendering();
            }
        }
    }

    std::string logPath() const { return dir_.path() + "/console.log"; }
    std::string logText() const {
        std::ifstream in(logPath(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    size_t logCount(const std::string& text) const {
        std::string all = logText();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    bool consoleHas(const std::string& text) const {
        std::lock_guard<std::mutex> guard(consoleLock_);
        for (const auto& line : console_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    void clearConsole() {
        std::lock_guard<std::mutex> guard(consoleLock_);
        console_.clear();
    }

    // Writes pixel(x, y) into every pixel of the locked frame and `padding` into the row padding.
    template <class Fn>
    static void fillFrame(TBSurfaceView& view, Fn pixel, uint8_t padding = 0xEE) {
        ASSERT_TRUE(view.lockPixelBuffer());
        uint8_t* base = view.pixelBufferBaseAddress();
        size_t rowSize = view.pixelBufferRowSize();
        for (int y = 0; y < view.pixelBufferHeight(); ++y) {
            uint8_t* row = base + rowSize * size_t(y);
            std::memset(row, padding, rowSize);
            for (int x = 0; x < view.pixelBufferWidth(); ++x) {
                BGRA p = pixel(x, y);
                row[4 * x] = p.b;
                row[4 * x + 1] = p.g;
                row[4 * x + 2] = p.r;
                row[4 * x + 3] = p.a;
            }
        }
        view.unlockPixelBuffer();
    }

    TempDir dir_;
    pf::AppInfoOverride facts_;
    std::shared_ptr<pf::ManualClock> clock_ = std::make_shared<pf::ManualClock>();
    std::shared_ptr<pf::Clock> previousClock_;
    std::shared_ptr<TBLogManager> previousManager_;
    TBLogManager::ConsoleSink previousSink_;
    mutable std::mutex consoleLock_;
    std::vector<std::string> console_;
    std::shared_ptr<pf::Window> window_;
};

}  // namespace surface_test
