// The workspace made as the program makes it, on a window of the edition's screen: the surface
// view controller (skipped where there is no GLES 2 context), an event service whose records the
// test reads back, the state and preferences services, the manual clock that drives the touch
// script and the animations, and the user's settings in a temporary folder. The edition's facts,
// the preferences' class and what the store holds before the workspace is made are the test's.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../CorvaKit/Utils/LogCapture.h"
#include "ChannelTesting/CaptureDriver.h"
#include "Connectivity/API/TBChannel.h"
#include "Event/TBTouchEvent.h"
#include "L10n/Foundation/TBL10n.h"
#include "Pen/Apple/TBApplePencil.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Image.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/TouchDispatcher.h"
#include "Platform/Foundation/UserDefaults.h"
#include "TBVellumixWorkspace.h"

namespace workspace_test {

// Every record the workspace sends.
class Records : public TBEventOutgoingFlowObserving {
public:
    void eventServiceWillSendEvent(TBEventService&, const TBEventStruct* e) override { sent.push_back(*e); }
    void eventServiceDidDeliverEvent(TBEventService&, const TBEventStruct*) override {}
    // Types, with runs of 14 folded into one.
    std::vector<int> foldedTypes() const {
        std::vector<int> out;
        for (const auto& e : sent)
            if (out.empty() || e.type() != TBEventSelectionMoving || out.back() != TBEventSelectionMoving)
                out.push_back(e.type());
        return out;
    }
    std::vector<int> types() const {
        std::vector<int> out;
        for (const auto& e : sent) out.push_back(e.type());
        return out;
    }
    std::vector<TBEventStruct> sent;
};

template <class Preferences>
class WorkspaceFixture : public ::testing::Test {
protected:
    static constexpr const char* kCursorImageNames[] = {TBEventInputManager::kMoveCursorImageName,
                                                        TBEventInputManager::kZoomInCursorImageName,
                                                        TBEventInputManager::kZoomOutCursorImageName};
    // `applePencil`: whether the device takes one.
    WorkspaceFixture(pf::AppInfo facts, bool applePencil) : facts_(std::move(facts)), applePencil_(applePencil) {}

    void SetUp() override {
        pf::mainRunLoop().runUntilIdle();
        TBApplePencil::overrideSupportedDevice(applePencil_);
        pf::Image::setResourceDirectory(std::string(VX_SOURCE_ROOT) + "/resources/images");
        TBL10nSetMainBundlePath(std::string(VX_SOURCE_ROOT) + "/resources/l10n");
        TBL10nSetUserLanguages(std::vector<std::string>{"en"});
        for (const char* name : kCursorImageNames)
            pf::Image::registerNamed(name, pf::Image::filled(pf::Color::blackColor(), 20, 20));

        const pf::Size screen{facts_.screenWidth, facts_.screenHeight};
        window = std::make_shared<pf::Window>(pf::Rect{{0, 0}, screen});
        window->makeKeyAndVisible();
        surfaceVC = TBSurfaceViewController::initWithScreenSize(screen);
        if (!surfaceVC || !surfaceVC->surfaceView()) GTEST_SKIP() << "no GLES 2 context here";
        // The pictures show where the desktop's picture lies (its frames are drawn by GL, not in them).
        surfaceVC->surfaceView()->setBackgroundColor(pf::Color::rgba(0.2, 0.3, 0.6, 1));
        markPicture();

        eventDriver->setConnected(true);
        eventService = TBService::clientServiceWithChannel<TBEventService>(
            TBChannel::channelWithNumber(TBChannelEvent, TBStringFromChannel(TBChannelEvent), eventDriver));
        for (uint8_t type = 1; type <= TBEventKeyCombo; type++) eventService->addObserverForOutgoingEventType(records, type);
        stateService = TBService::serviceWithChannel<TBStateService>(nullptr, TBPeerRoleClient);
        preferences = TBService::serviceWithChannel<Preferences>(preferencesChannel(), TBPeerRoleClient);
        ASSERT_TRUE(vxtest::pulseThreadRanWhatWasPosted());  // the services on connected channels have connected
        seed();
        workspace = TBVellumixWorkspace::initWithSurfaceViewController(surfaceVC, eventService, preferences, nullptr,
                                                                       stateService);
        ASSERT_TRUE(workspace);
        window->setRootViewController(workspace);
        pf::mainRunLoop().runUntilIdle();
        manager = workspace->eventInputManager();
        script = std::make_unique<pf::TouchScript>(window, clock);
    }
    void TearDown() override {
        script.reset();
        if (window) window->setRootViewController(nullptr);
        manager.reset();
        workspace.reset();
        clock->advance(5);
        pf::mainRunLoop().runUntilIdle();
        TBRejectedTouchDisplay::setDisplay(nullptr);
        TBApplePencil::overrideSupportedDevice(std::nullopt);
        TBL10nSetUserLanguages(std::nullopt);
        TBL10nSetMainBundlePath(std::nullopt);
        // The stand-in cursors go with the fixture: later tests of the process load the program's own.
        for (const char* name : kCursorImageNames) pf::Image::registerNamed(name, nullptr);
        pf::Image::setResourceDirectory("");
    }
    // What the surface view shows besides its colour, so that the picture's moves show.
    virtual void markPicture() {}
    // The preferences service's channel, through whose driver the workspace sees the link.
    virtual std::shared_ptr<TBChannel> preferencesChannel() { return nullptr; }
    // What the store holds before the workspace is made.
    virtual void seed() = 0;

    void wait(double seconds) {
        clock->advance(seconds);
        pf::mainRunLoop().runUntilIdle();
    }
    pf::Point centreInWindow(const pf::View& view) const {
        const pf::Rect b = view.bounds();
        return view.convertPointTo({b.midX(), b.midY()}, nullptr);
    }
    bool surfaceIdle() const { return surfaceVC->surfaceView()->idle(); }
    const std::shared_ptr<TBMasterPen>& master() const { return manager->masterPen(); }

    // A screen of the workspace with an entrance and an exit a key may come in.
    struct KeyPassage {
        std::string name;
        double duration;              // of either animation
        std::function<void()> open;   // brings the screen in
        std::function<void()> leave;  // its own way out: set, the key comes as the screen goes
        std::function<bool()> shown;  // whether it is there
    };
    // Escape at moments through the passage's animation, each from the start: coming in, the
    // screen takes it and leaves; going, it goes on to what stands after, the workspace, which
    // takes none. `pressed` looks at once after the key, `settled` once the screen has gone.
    void escapeThrough(const KeyPassage& p, const std::function<void(double part)>& pressed = {},
                       const std::function<void()>& settled = {}) {
        for (double part : {0.0, 0.2, 0.5, 0.8}) {
            SCOPED_TRACE("Escape " + std::to_string(part) + " of the way through " + p.name +
                         (p.leave ? " going" : " coming in"));
            p.open();
            if (p.leave) {
                wait(p.duration + 0.1);
                ASSERT_TRUE(p.shown());
                ASSERT_NO_FATAL_FAILURE(p.leave());
            }
            wait(p.duration * part);
            records->sent.clear();
            EXPECT_EQ(window->performEscape(), !p.leave) << (p.leave ? "taken by the screen that goes" : "not taken");
            if (pressed) pressed(part);
            wait(1);
            EXPECT_FALSE(p.shown()) << "the key was lost";
            if (settled) settled();
            wait(2);
        }
    }

    // The log first: it brings facts of its own, which the tablet's or phone's replace.
    utils_test::LogCapture log;
    pf::AppInfo facts_;
    pf::AppInfoOverride useFacts{facts_};
    utils_test::TempDir defaultsDir;
    pf::UserDefaults::StandardOverride defaults{pf::UserDefaults::open(defaultsDir.path(), "workspace")};
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>(TBTouchEvent::timeBase() + 1000);
    pf::ClockOverride useClock{clock};

    std::shared_ptr<pf::Window> window;
    std::shared_ptr<TBSurfaceViewController> surfaceVC;
    std::shared_ptr<vxtest::CaptureDriver> eventDriver = std::make_shared<vxtest::CaptureDriver>();
    std::shared_ptr<TBEventService> eventService;
    std::shared_ptr<TBStateService> stateService;
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<Records> records = std::make_shared<Records>();
    std::shared_ptr<TBVellumixWorkspace> workspace;
    std::shared_ptr<TBEventInputManager> manager;
    std::unique_ptr<pf::TouchScript> script;

private:
    bool applePencil_;
};

}  // namespace workspace_test
