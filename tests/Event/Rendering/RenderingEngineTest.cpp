// The rendering engine: incoming records by type to the units that render them, and the action unit.
#include <gtest/gtest.h>

#include <thread>

#include "../Service/EventTesting.h"
#include "Event/Rendering/TBEventRenderingEngine.h"

namespace {

using namespace event_test;
using utils_test::LogCapture;
namespace events = vxpeer::events;

// A channel driver with no socket run-times and never connected, so a service built on it stays
// offline and records reach the engine only when a test hands them in.
class NullDriver : public TBChannelDriver {
public:
    std::shared_ptr<TBSocketRunTime> dgramRunTime() const override { return nullptr; }
    std::shared_ptr<TBSocketRunTime> streamRunTime() const override { return nullptr; }
    bool isConnected() const override { return false; }
};

// Each call builds a new client event service on the event channel over its own NullDriver, so a
// test can hold two and compare them.
std::shared_ptr<TBEventService> offlineService() {
    return TBService::clientServiceWithChannel<TBEventService>(
        TBChannel::channelWithNumber(TBChannelEvent, "TBChannelEvent", std::make_shared<NullDriver>()));
}

// Records the numbers of the records it renders.
class CountingUnit : public TBEventRenderUnit {
public:
    explicit CountingUnit(std::vector<uint8_t> types) : _types(std::move(types)) {}
    std::vector<uint8_t> compatibleEventTypes() const override { return _types; }
    // Appends the record's sequence number, so a test can check both which records a unit saw and
    // the order in which units were called.
    void renderEvent(const TBEventStruct* e) override { rendered.push_back(e->sequenceNumber()); }
    std::vector<uint32_t> rendered;

private:
    std::vector<uint8_t> _types;
};

// Builds a record of the given type, numbers it and writes `code` at the action-code offset; the
// code defaults to 0.
TBEventStruct numbered(uint8_t type, uint32_t number, uint32_t code = 0) {
    TBEventStruct e = record(type);
    e.setSequenceNumber(number);
    e.setU32At(kTBEventActionCode, code);
    return e;
}

TEST(EventRenderingEngine, DispatchesByTypeInUnitOrder) {
    LogCapture log;
    auto service = offlineService();
    auto engine = std::make_shared<TBEventRenderingEngine>();
    auto action = std::make_shared<TBActionUnit>();
    engine->setEventService(service);
    engine->setRenderingUnits({action});

    // Only the action unit: a pan record reaches no unit.
    TBEventStruct pan = numbered(TBEventPanBeginType, 12);
    // Sent through the incoming center, as a received record would be, so it reaches the engine
    // only through the observation that setEventService made.
    service->incomingCenter()->notifyObserversOfEvent(&pan, TBEventFlowOperation::didReceiveEvent, *service);
    EXPECT_TRUE(consoleHas(log, "No rendering units for [#12 TBEventPanBeginType]")) << consoleText(log);

    // A unit given twice renders twice; a disabled one not at all; every unit in array order.
    auto pens = std::make_shared<CountingUnit>(std::vector<uint8_t>{1, 2, 3});
    // Takes the base unit's type list, which holds every type from 0 to 254, as checked further
    // down.
    auto all = std::make_shared<CountingUnit>(TBEventRenderUnit().compatibleEventTypes());
    auto off = std::make_shared<CountingUnit>(std::vector<uint8_t>{1});
    off->setDisabled(true);
    // For type 1 the lookup gives pens, all, pens and off: it keeps both duplicates and disabled
    // units, and only dispatch skips the disabled one.
    engine->setRenderingUnits({pens, all, pens, off});
    EXPECT_EQ(engine->unitsForEventType(1).size(), 4u);
    // Only `all` lists the action type, since pens covers just 1 to 3 and off covers just 1.
    EXPECT_EQ(engine->unitsForEventType(TBEventActionType).size(), 1u);
    // 255 is in no unit's list, because the base list stops at 254.
    EXPECT_TRUE(engine->unitsForEventType(255).empty());
    log.clearConsole();
    for (uint32_t n : {5u, 6u}) {
        TBEventStruct down = numbered(TBEventPenDownType, n);
        // Calls the engine's observer method directly, without the incoming center.
        engine->eventServiceDidReceiveEvent(*service, &down);
    }
    // Units run in array order for each record before the next one is handled: record 5 goes to
    // pens, all, pens (5, 5), then record 6 does the same (6, 6).
    EXPECT_EQ(pens->rendered, (std::vector<uint32_t>{5, 5, 6, 6}));
    EXPECT_EQ(all->rendered, (std::vector<uint32_t>{5, 6}));
    EXPECT_TRUE(off->rendered.empty());
    EXPECT_TRUE(log.console().empty()) << consoleText(log);

    // The base unit: every type but 255; renders nothing, and says so when called disabled.
    TBEventRenderUnit base;
    auto types = base.compatibleEventTypes();
    ASSERT_EQ(types.size(), 255u);
    // Each entry equals its index, so the list is exactly 0 to 254 in order.
    for (size_t i = 0; i < types.size(); i++) ASSERT_EQ(types[i], i);
    base.setDisabled(true);
    TBEventStruct down = numbered(TBEventPenDownType, 1);
    base.renderEvent(&down);
    // A disabled unit called directly only logs; it does not stop the test.
    EXPECT_TRUE(consoleHas(log, "RenderUnit (TBEventRenderUnit) is disabled, we shouldnt get called"));

    // Off the main thread the engine says so (and still dispatches).
    log.clearConsole();
    // The thread is joined before the log is checked, so its line is already written.
    std::thread([&] { engine->eventServiceDidReceiveEvent(*service, &down); }).join();
    EXPECT_TRUE(consoleHas(log, "expected on mainThread"));
}

TEST(EventRenderingEngine, SettingTheServiceAgainMovesTheObservation) {
    LogCapture log;
    auto first = offlineService();
    auto second = offlineService();
    auto engine = std::make_shared<TBEventRenderingEngine>();
    engine->setEventService(first);
    engine->setEventService(second);
    EXPECT_EQ(engine->eventService(), second);
    // Covers all 256 types: after the move, the first service keeps no incoming observers, the
    // second has exactly one for each type below 255, and no outgoing type is observed on either.
    for (int type = 0; type < 256; type++) {
        EXPECT_TRUE(first->incomingCenter()->observersForEventType(static_cast<uint8_t>(type)).empty()) << type;
        EXPECT_EQ(second->incomingCenter()->observersForEventType(static_cast<uint8_t>(type)).size(), type < 255 ? 1u : 0u)
            << type;
        EXPECT_TRUE(second->outgoingCenter()->observersForEventType(static_cast<uint8_t>(type)).empty()) << type;
    }
    EXPECT_TRUE(log.console().empty()) << consoleText(log);
    // The engine holds the service weakly.
    std::weak_ptr<TBEventService> weak = second;
    // Dropping the test's last owning pointer frees the service, which shows the engine held no
    // strong reference to it.
    second.reset();
    EXPECT_TRUE(weak.expired());
    // Switching back from a service that has expired registers the engine on `first` again.
    engine->setEventService(first);
    EXPECT_EQ(first->incomingCenter()->observersForEventType(0).size(), 1u);
}

// Actions from the desktop: code 1 asks to exercise crash reporting, which must never end the
// process; other codes are ignored.
TEST(EventRenderingEngine, ActionUnit) {
    struct Case {
        uint8_t type;
        uint32_t code;
        // `line`: whether the crash-reporting log line, and one recorder line, are expected.
        bool line;
    } cases[] = {{TBEventActionType, 1, true}, {TBEventActionType, 2, false}, {TBEventActionType, 0, false},
                 {TBEventButton, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.code));
        LogCapture log;
        auto recorder = std::make_shared<pf::CrashRecorder>();
        // The previous reporter is restored at the end of each case; the loop uses only EXPECT
        // checks, so the restore always runs.
        auto previous = pf::setCrashReporter(recorder);
        TBActionUnit unit;
        TBEventStruct e = numbered(c.type, 3, c.code);
        unit.renderEvent(&e);
        // The request leaves a recorded line but never a crash.
        EXPECT_EQ(recorder->crashCount(), 0);
        EXPECT_EQ(consoleHas(log, "Desktop asked to exercise crash reporting"), c.line) << consoleText(log);
        EXPECT_EQ(recorder->lines().size(), c.line ? 1u : 0u);
        pf::setCrashReporter(previous);
    }
    EXPECT_EQ(TBActionUnit().compatibleEventTypes(), (std::vector<uint8_t>{TBEventActionType}));
}

// The engine as the program sets it up, with records from the simulated desktop.
TEST(EventRenderingEngine, RecordsFromTheDesktop) {
    LogCapture log;
    auto recorder = std::make_shared<pf::CrashRecorder>();
    auto previous = pf::setCrashReporter(recorder);
    EventLink l;
    auto engine = std::make_shared<TBEventRenderingEngine>();
    engine->setEventService(l.service);
    engine->setRenderingUnits({std::make_shared<TBActionUnit>()});
    ASSERT_TRUE(l.connect());
    l.events->sendAction(TBActionCodeExerciseCrashReporting);
    l.events->sendRecords({{TBEventPanBeginType, {}}});
    l.events->sendAction(2);
    // The desktop's records are numbered 0, 1 and 2, so the pan record is #1, and a tablet
    // acknowledgement of 3 covers all three.
    ASSERT_TRUE(pumpUntil([&] { return consoleHas(log, "No rendering units for [#1 TBEventPanBeginType]"); }));
    ASSERT_TRUE(l.link->peer().waitFor([&] { return l.events->tabletAck() == 3; }));
    // Extra pumping gives any second handling of code 1 time to show up in the count.
    pumpFor(0.05);
    EXPECT_EQ(consoleCount(log, "Desktop asked to exercise crash reporting"), 1);
    EXPECT_EQ(recorder->crashCount(), 0);
    l.disconnect();
    pf::setCrashReporter(previous);
}

}  // namespace
