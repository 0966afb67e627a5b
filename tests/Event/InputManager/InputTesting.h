// Pieces shared by the input manager tests: a workspace that writes down what the input system
// asks of it, an observer that keeps every outgoing record, and a fixture with the input manager
// set up as the workspace sets it up, over an event service whose link is a capture driver.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "Analytics/TBAnalytics.h"
#include "Analytics/TBAnalyticsClient.h"
#include "Analytics/TBAnalyticsService.h"
#include "ChannelTesting/CaptureDriver.h"
#include "Connectivity/API/TBChannel.h"
#include "Connectivity/Socket/Exchange/TBSocketRunTime.h"
#include "CorvaKit/Data/TBReadData.h"
#include "Event/InputManager/TBEventInputManager.h"
#include "Event/InputManager/TBWorkspaceInput.h"
#include "Event/Service/TBEventService.h"
#include "Event/Stream/TBEventStream.h"
#include "Event/TBTouchEvent.h"
#include "Pen/Apple/TBApplePencil.h"
#include "Pen/Finger/TBFingerPen.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Image.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/Touch.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Preferences/TBPreferencesService.h"
#include "StateSystem/TBStateService.h"
#include "Surface/TBSurfaceView.h"
#include "TouchTrace/TouchTrace.h"

namespace input_test {

// True if any captured console line contains piece; false when nothing was captured.
inline bool consoleHas(const utils_test::LogCapture& log, const std::string& piece) {
    for (const auto& line : log.console())
        if (line.find(piece) != std::string::npos) return true;
    return false;
}

// Counts lines, not occurrences: a line containing piece twice adds one.
inline int consoleCount(const utils_test::LogCapture& log, const std::string& piece) {
    int n = 0;
    for (const auto& line : log.console())
        if (line.find(piece) != std::string::npos) n++;
    return n;
}

// What the input system asked of the workspace.
class TestWorkspace : public TBInputWorkspace {
public:
    // The view is kept as a raw pointer, so the record holds no reference to it.
    struct RejectedShow {
        size_t touches;
        pf::View* view;
    };
    struct AppUse {
        std::string name;
        std::string bundleIdentifier;
    };

    void showRejectedTouchesInView(const pf::TouchSet& touches, const std::shared_ptr<pf::View>& view) override {
        rejectedShows.push_back({touches.size(), view.get()});
    }
    // Records the question and answers with answer. It is YES by default; the pen-use test sets it
    // false to be asked again.
    bool eventInputManagerDidUsePenWithApp(TBEventInputManager&, const std::string& name,
                                           const std::string& bundleIdentifier) override {
        appUses.push_back({name, bundleIdentifier});
        return answer;
    }
    void masterPenDidAutomaticallySelectApplePencil(TBMasterPen&, const std::shared_ptr<TBPen>& pen) override {
        autoSelected.push_back(pen);
    }
    void restoreLiveCanvas() override { restores++; }

    std::vector<RejectedShow> rejectedShows;
    std::vector<AppUse> appUses;
    bool answer = true;
    std::vector<std::shared_ptr<TBPen>> autoSelected;
    int restores = 0;
};

// Every record just before it leaves, and every delivery.
class RecordKeeper : public TBEventOutgoingFlowObserving {
public:
    // Copies each record just before the service sends it, so tests compare the exact outgoing
    // bytes.
    void eventServiceWillSendEvent(TBEventService&, const TBEventStruct* e) override { sent.push_back(*e); }
    void eventServiceDidDeliverEvent(TBEventService&, const TBEventStruct* e) override { delivered.push_back(*e); }

    // The types of the sent records, in send order.
    std::vector<uint8_t> types() const {
        std::vector<uint8_t> out;
        for (const auto& e : sent) out.push_back(e.type());
        return out;
    }
    std::vector<TBEventStruct> sent;
    std::vector<TBEventStruct> delivered;
};

// Registers for types 1 up to and including TBEventKeyCombo; type 0 is not observed.
inline void observeAllTypes(TBEventService& service, const std::shared_ptr<TBEventFlowObserver>& observer) {
    for (uint8_t type = 1; type <= TBEventKeyCombo; type++) service.addObserverForOutgoingEventType(observer, type);
}

// A record's bytes as a test writes the expectation: zero record, type, then fields.
struct Expect {
    TBEventStruct e = TBEventStream::event();
    // The sequence defaults to 0, which fits a test's first record; later records must pass or set
    // theirs.
    explicit Expect(uint8_t type, uint32_t sequence = 0) {
        e.setType(type);
        e.setSequenceNumber(sequence);
    }
    // Each setter writes at a byte offset and returns *this, so fields chain, for example
    // Expect(14).f(8, 0.1f).f(12, 0.1f).
    Expect& f(uint32_t offset, float v) {
        e.setFloatAt(offset, v);
        return *this;
    }
    Expect& u8(uint32_t offset, uint8_t v) {
        e.setU8At(offset, v);
        return *this;
    }
    Expect& u16(uint32_t offset, uint16_t v) {
        e.setU16At(offset, v);
        return *this;
    }
    Expect& u32(uint32_t offset, uint32_t v) {
        e.setU32At(offset, v);
        return *this;
    }
};

// Two lowercase hex digits per byte, high nibble first, so byte 0x2A becomes "2a". Comparing these
// strings makes gtest print whole records on a mismatch.
inline std::string hex(const TBEventStruct& e) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : e.bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The manager as the workspace sets it up, on a 1000 x 500 surface view, with an event service
// whose sends a capture driver takes, a state service that answers the desktop's frontmost
// application, analytics recorded, and preferences in a temporary store. Time is a manual clock.
class InputFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Drains work left on the main run loop by earlier tests before anything is built.
        pf::mainRunLoop().runUntilIdle();
        TBApplePencil::overrideSupportedDevice(true);
        // Cursor images of known sizes before the manager first asks for them (kept per process).
        pf::Image::registerNamed(TBEventInputManager::kMoveCursorImageName, pf::Image::filled(pf::Color::blackColor(), 20, 20));
        pf::Image::registerNamed(TBEventInputManager::kZoomInCursorImageName, pf::Image::filled(pf::Color::blackColor(), 30, 30));
        pf::Image::registerNamed(TBEventInputManager::kZoomOutCursorImageName, pf::Image::filled(pf::Color::blackColor(), 40, 40));
        surface = TBSurfaceView::create({{0, 0}, {1000, 500}});
        // TearDown checks manager, so a skipped test tears down without a manager.
        if (!surface) GTEST_SKIP() << "no GLES 2 context here";
        surface->setMultipleTouchEnabled(true);

        // The driver is connected before the service is made on its channel.
        eventDriver->setConnected(true);
        eventService = TBService::clientServiceWithChannel<TBEventService>(
            TBChannel::channelWithNumber(TBChannelEvent, TBStringFromChannel(TBChannelEvent), eventDriver));
        // The keeper observes every type before the manager exists, so the manager's first record
        // is captured.
        observeAllTypes(*eventService, keeper);

        // A channel-less state service; setFrontmostApp feeds it the desktop's state.
        stateService = TBService::serviceWithChannel<TBStateService>(nullptr, TBPeerRoleClient);
        analyticsDriver->setConnected(true);
        analyticsService = TBService::clientServiceWithChannel<TBAnalyticsClientService>(TBChannel::channelWithNumber(
            TBChannelAnalytics, TBStringFromChannel(TBChannelAnalytics), analyticsDriver));
        // The shared analytics instance is saved here and restored by TearDown.
        previousAnalytics = TBAnalytics::setSharedInstance(nullptr);
        TBSetAnalyticsClients(analytics, analytics2);
        TBAnalytics::initializeWithAnalyticsService(analyticsService);
        ASSERT_TRUE(vxtest::pulseThreadRanWhatWasPosted());  // both services have connected
        // Events from the set-up itself are dropped, so each test counts from zero.
        analytics->clear();

        preferences = TBService::serviceWithChannel<TBPreferencesService>(nullptr, TBPeerRoleClient);
        // The hook runs before TBWorkspaceInput::setUp, so the stored values are already there
        // when the bindings hand them over.
        configurePreferences();
        manager = TBWorkspaceInput::setUp(workspace, {eventService, preferences, stateService, surface});
        master = manager->masterPen();
        // Clears set-up output so consoleHas sees only the test's own lines.
        log.clearConsole();
    }
    void TearDown() override {
        // The bindings are torn down while the manager still exists; manager is null when the test
        // was skipped.
        if (manager) TBWorkspaceInput::tearDown(*preferences, manager);
        manager.reset();
        master.reset();
        pf::mainRunLoop().runUntilIdle();
        TBAnalytics::setSharedInstance(previousAnalytics);
        TBSetAnalyticsClients(nullptr, nullptr);
        TBRejectedTouchDisplay::setDisplay(nullptr);
        TBApplePencil::overrideSupportedDevice(std::nullopt);
    }
    // Before the set-up: what the store holds (the binding hands it to the manager).
    virtual void configurePreferences() { preferences->setStrokeLineFadeInterval(0.2); }

    // The name defaults to "Paint". Both properties go into the remote workspace state the manager
    // reads.
    void setFrontmostApp(const std::string& identifier, const std::string& name = "Paint") {
        stateService->remoteStateForProtocol(TBServerWorkspaceStateProtocol())
            ->syncWithUpdateProperties(pf::Value::Dictionary{{"appBundleIdentifier", identifier},
                                                             {"appLocalizedName", name}},
                                       {});
    }

    // The desktop acknowledges everything up to (not including) `ack`, as the receive thread would
    // hand it over; the deliveries arrive on the main queue.
    void acknowledge(uint32_t ack) {
        // The acknowledgement as four little-endian bytes: 3 becomes {3, 0, 0, 0}.
        uint8_t bytes[4] = {uint8_t(ack), uint8_t(ack >> 8), uint8_t(ack >> 16), uint8_t(ack >> 24)};
        std::vector<std::shared_ptr<TBReadData>> messages{TBReadData::readDataWithBytes(bytes, 4)};
        // The delivery lock is held around the call, as it is for the receive thread.
        TBMessageDeliveryLock::sharedLock().lock();
        eventService->dgramDidReceiveMessages(messages, kTBEventMessageTypeAck);
        TBMessageDeliveryLock::sharedLock().unlock();
        // Runs the main loop so the deliveries the acknowledgement triggers actually happen.
        pf::mainRunLoop().runUntilIdle();
    }

    std::vector<std::string> analyticsNames() const {
        std::vector<std::string> out;
        for (const auto& e : analytics->events()) out.push_back(e.name);
        return out;
    }

    // On a parse error, reports the line and message and returns an empty trace so the test can go
    // on.
    vxtest::TouchTrace traceText(const std::string& text) const {
        vxtest::TraceError error;
        auto trace = vxtest::parseTouchTrace(text, &error);
        EXPECT_TRUE(trace.has_value()) << "line " << error.line << ": " << error.message;
        return trace.value_or(vxtest::TouchTrace{});
    }
    // Loads the trace from tests/Pen/traces under VX_SOURCE_ROOT.
    vxtest::TouchTrace traceFile(const std::string& name) const {
        vxtest::TraceError error;
        auto trace = vxtest::loadTouchTrace(std::string(VX_SOURCE_ROOT) + "/tests/Pen/traces/" + name, &error);
        EXPECT_TRUE(trace.has_value()) << name << " line " << error.line << ": " << error.message;
        return trace.value_or(vxtest::TouchTrace{});
    }

    // Members are built in declaration order and destroyed in reverse. The log, the defaults
    // override and the clock override therefore outlast the manager and services declared after
    // them.
    utils_test::LogCapture log;
    utils_test::TempDir defaultsDir;
    pf::UserDefaults::StandardOverride defaults{pf::UserDefaults::open(defaultsDir.path(), "input")};
    // The clock starts 1000 past TBTouchEvent::timeBase() and moves only through advance.
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>(TBTouchEvent::timeBase() + 1000);
    pf::ClockOverride useClock{clock};

    std::shared_ptr<TBSurfaceView> surface;
    // Takes the event service's sends, so nothing leaves the process.
    std::shared_ptr<vxtest::CaptureDriver> eventDriver = std::make_shared<vxtest::CaptureDriver>();
    std::shared_ptr<TBEventService> eventService;
    std::shared_ptr<RecordKeeper> keeper = std::make_shared<RecordKeeper>();
    std::shared_ptr<TBStateService> stateService;
    std::shared_ptr<vxtest::CaptureDriver> analyticsDriver = std::make_shared<vxtest::CaptureDriver>();
    std::shared_ptr<TBAnalyticsClientService> analyticsService;
    std::shared_ptr<TBAnalytics> previousAnalytics;
    // Both recorders are registered as analytics clients; tests read only analytics.
    std::shared_ptr<TBAnalyticsRecorder> analytics = std::make_shared<TBAnalyticsRecorder>();
    std::shared_ptr<TBAnalyticsRecorder> analytics2 = std::make_shared<TBAnalyticsRecorder>();
    std::shared_ptr<TBPreferencesService> preferences;
    std::shared_ptr<TestWorkspace> workspace = std::make_shared<TestWorkspace>();
    std::shared_ptr<TBEventInputManager> manager;
    std::shared_ptr<TBMasterPen> master;
};

}  // namespace input_test
