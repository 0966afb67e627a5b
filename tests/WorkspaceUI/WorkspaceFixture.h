// What the workspace tests share: a tablet (or phone) screen, a manual clock, the bundle images,
// a window, and pictures written beside the test program.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Image.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/TouchDispatcher.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewController.h"

namespace wstest {

inline pf::AppInfo screenFacts(const std::string& bundle, double w, double h, double scale = 2) {
    pf::AppInfo info = pf::AppInfo::forTesting("/nonexistent");
    info.bundleIdentifier = bundle;
    info.screenWidth = w;
    info.screenHeight = h;
    info.screenScale = scale;
    return info;
}

// A controller whose view is one plain colour.
class ColorViewController : public pf::ViewController {
public:
    static std::shared_ptr<ColorViewController> create(pf::Color color, pf::Rect frame = {}) {
        auto c = std::shared_ptr<ColorViewController>(new ColorViewController());
        c->setView(std::make_shared<pf::View>(frame));
        c->view()->setBackgroundColor(color);
        return c;
    }
    const char* className() const override { return "ColorViewController"; }
};

// Where the pictures of the screens go: beside the test program, in the build tree.
inline std::string snapshotPath(const std::string& name) {
    std::error_code ec;
    return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / name).string();
}

// Writes the view's picture and reads it back from the file.
inline std::shared_ptr<pf::Image> writeAndReadBack(pf::View& view, const std::string& name) {
    const std::string path = snapshotPath(name);
    if (!pf::writeSnapshotPNG(view, path)) return nullptr;
    return pf::Image::fromPNGFile(path);
}

class ScreenFixture : public ::testing::Test {
protected:
    explicit ScreenFixture(pf::AppInfo facts = screenFacts("com.corvane.Vellumix", 1024, 768))
        : facts_(std::move(facts)) {}

    void SetUp() override {
        pf::mainRunLoop().runUntilIdle();
        pf::Image::setResourceDirectory(std::string(VX_SOURCE_ROOT) + "/resources/images");
        window = std::make_shared<pf::Window>(pf::Rect{{0, 0}, {facts_.screenWidth, facts_.screenHeight}});
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        window.reset();
        clock->advance(5);
        pf::mainRunLoop().runUntilIdle();
        pf::Image::setResourceDirectory("");
    }

    // Moves the clock and runs what fell due.
    void wait(double seconds) {
        clock->advance(seconds);
        pf::mainRunLoop().runUntilIdle();
    }

    pf::AppInfo facts_;
    pf::AppInfoOverride useFacts{facts_};
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock{clock};
    std::shared_ptr<pf::Window> window;
};

}  // namespace wstest
