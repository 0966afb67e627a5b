// A window with a canvas view that records the touch phases it receives, the accessory layer over
// it, a manual clock, scripted fingers and the console caught: the setting every accessory's tests
// share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "Platform/UI/Animation.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/TouchDispatcher.h"
#include "Platform/UI/View.h"
#include "WorkspaceUI/Accessory/TBAccessoryController.h"
#include "WorkspaceUI/Accessory/TBAccessoryLayerController.h"

namespace accessory_test {

using utils_test::ConsoleCapture;

// The desktop picture: it keeps every phase it is handed, in order.
class CanvasView : public pf::View {
public:
    using pf::View::View;
    void touchesBegan(const pf::TouchSet& t, const pf::Event*) override { note("began", t); }
    void touchesMoved(const pf::TouchSet& t, const pf::Event*) override { note("moved", t); }
    void touchesEnded(const pf::TouchSet& t, const pf::Event*) override { note("ended", t); }
    void touchesCancelled(const pf::TouchSet& t, const pf::Event*) override { note("cancelled", t); }
    std::vector<std::string> phases;

private:
    void note(const char* phase, const pf::TouchSet& touches) {
        for (size_t i = 0; i < touches.size(); ++i) phases.emplace_back(phase);
    }
};

class AccessoryFixture : public ::testing::Test {
protected:
    static constexpr pf::Rect kScreen{{0, 0}, {1024, 768}};

    void SetUp() override {
        pf::mainRunLoop().runUntilIdle();
        window = std::make_shared<pf::Window>(kScreen);
        canvas = std::make_shared<CanvasView>(kScreen);
        canvas->setBackgroundColor(pf::Color::white(0.2));
        window->addSubview(canvas);
        layer = TBAccessoryLayerController::create();
        layer->setName("accessory");
        layer->view()->setFrame(kScreen);
        window->addSubview(layer->view());
        script = std::make_unique<pf::TouchScript>(window, clock);
    }
    void TearDown() override {
        script.reset();
        pf::mainRunLoop().runUntilIdle();
    }

    // What the workspace does to add an accessory.
    void add(const std::shared_ptr<TBAccessoryController>& accessory) {
        accessory->setCanvasView(canvas);
        layer->addChildViewController(accessory);
        layer->view()->addSubview(accessory->view());
        accessory->didMoveToParentViewController(layer.get());
    }

    // Beside the test program, to look at.
    static std::string snapshotPath(const std::string& name) {
        std::error_code ec;
        return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / name).string();
    }

    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock{clock};
    ConsoleCapture console;
    std::shared_ptr<pf::Window> window;
    std::shared_ptr<CanvasView> canvas;
    std::shared_ptr<TBAccessoryLayerController> layer;
    std::unique_ptr<pf::TouchScript> script;
};

}  // namespace accessory_test
