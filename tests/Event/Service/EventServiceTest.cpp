// The event service against the simulated desktop's event side on loopback: windows out,
// acknowledgements back, windows in, loss reports, observers; and the notification center alone.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "EventTesting.h"
#include "Event/Service/TBWorkspaceEventObserver.h"
#include "Platform/Foundation/Clock.h"

namespace {

using namespace event_test;
using utils_test::LogCapture;
using vxpeer::u32Bytes;
namespace events = vxpeer::events;

// A driver without run times whose connection a test sets: sends fail, receive hooks are called
// by hand.
class StubDriver : public TBChannelDriver {
public:
    // Neither socket run time is returned, so once a send gets past the connection and stream
    // checks it fails at the link; FailedSendsNumberNothingOrKeepTheRecords sees this as the "send
    // failed err:(null)" line.
    std::shared_ptr<TBSocketRunTime> dgramRunTime() const override { return nullptr; }
    std::shared_ptr<TBSocketRunTime> streamRunTime() const override { return nullptr; }
    // The connection state comes from the atomic flag, so a test can change it between calls
    // without any connect hook running. It starts false, so a fresh OfflineService refuses sends
    // as disconnected.
    bool isConnected() const override { return connected.load(); }
    std::atomic<bool> connected{false};
};

// Pairs a stub driver with a client event service on the event channel and keeps the driver
// reachable, so tests can flip its connected flag after the service exists. Nothing ever connects,
// so hooks such as didConnect() must be called by hand.
struct OfflineService {
    // Declared before the service on purpose: members initialise in declaration order, and the
    // service's channel is built from this driver.
    std::shared_ptr<StubDriver> driver = std::make_shared<StubDriver>();
    std::shared_ptr<TBEventService> service = TBService::clientServiceWithChannel<TBEventService>(
        TBChannel::channelWithNumber(TBChannelEvent, TBStringFromChannel(TBChannelEvent), driver));
};

// Implements only the delivery operation of the outgoing protocol.
class DeliverOnly : public TBEventDidDeliverObserving {
public:
    // Only delivery is overridden, so asking the notification center for willSend on this observer
    // takes the "doesn't respond" path.
    void eventServiceDidDeliverEvent(TBEventService&, const TBEventStruct*) override { calls++; }
    int calls = 0;
};

// Calls a function just before each record leaves.
class SendHook : public TBEventWillSendObserving {
public:
    // The stored function runs inside the willSend notification, so it observes the state before
    // the window is handed to the link.
    explicit SendHook(std::function<void(const TBEventStruct&)> f) : _f(std::move(f)) {}
    // Dereferences the record for the function; the service always passes a record here in these
    // tests.
    void eventServiceWillSendEvent(TBEventService&, const TBEventStruct* e) override { _f(*e); }

private:
    std::function<void(const TBEventStruct&)> _f;
};

// Copies the whole fixed-size record, so what the desktop took can be compared byte for byte with
// the caller's record after the service has numbered it.
Bytes recordBytes(const TBEventStruct& e) { return Bytes(e.bytes, e.bytes + kTBEventStructSize); }

TEST(EventNotificationCenter, ObserversByTypeOrderAndOperations) {
    LogCapture log;
    OfflineService offline;
    TBEventNotificationCenter center;
    auto a = std::make_shared<RecordingObserver>();
    auto b = std::make_shared<RecordingObserver>();
    auto deliverOnly = std::make_shared<DeliverOnly>();
    auto late = std::make_shared<RecordingObserver>();

    // Adding the same observer for the same type a second time is refused with a console line
    // naming the type and the observer's class, so a is still listed once.
    center.addObserver(a, TBEventSelectionDidMove);
    center.addObserver(a, TBEventSelectionDidMove);
    EXPECT_TRUE(consoleHas(log, "already set to track event (15)"));
    EXPECT_TRUE(consoleHas(log, "RecordingObserver"));
    center.addObserver(b, TBEventSelectionDidMove);
    center.addObserver(deliverOnly, TBEventSelectionDidMove);
    center.addObserver(late, TBEventSelectionDidMove);
    // Listing keeps insertion order (a, b, deliverOnly, late), which puts deliverOnly at index 2.
    auto listed = center.observersForEventType(TBEventSelectionDidMove);
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0].get(), static_cast<TBEventFlowObserver*>(a.get()));
    EXPECT_EQ(listed[2].get(), static_cast<TBEventFlowObserver*>(deliverOnly.get()));
    // A type with no observers gives an empty list rather than an error.
    EXPECT_TRUE(center.observersForEventType(TBEventSelectionMoving).empty());

    TBEventStruct moved = record(TBEventSelectionDidMove);
    // Everyone implements delivery: each is called once, a listed twice notwithstanding.
    center.notifyObserversOfEvent(&moved, TBEventFlowOperation::didDeliverEvent, *offline.service);
    EXPECT_EQ(a->count("deliver"), 1u);
    EXPECT_EQ(deliverOnly->calls, 1);
    EXPECT_EQ(late->count("deliver"), 1u);
    // deliverOnly lacks willSend: the line, and the observer after it is not called.
    log.clearConsole();
    // The center walks the list in order: a and b each record one "send", deliverOnly lacks the
    // operation so a line is logged and the walk stops, and late stays at 0.
    center.notifyObserversOfEvent(&moved, TBEventFlowOperation::willSendEvent, *offline.service);
    EXPECT_EQ(a->count("send"), 1u);
    EXPECT_EQ(b->count("send"), 1u);
    EXPECT_EQ(late->count("send"), 0u);
    EXPECT_TRUE(consoleHas(log, "doesn't respond to eventServiceWillSendEvent"));
    // The logged line carries the observer's class followed by its address, which is what the "0x"
    // check matches.
    EXPECT_TRUE(consoleHas(log, "DeliverOnly: 0x")) << consoleText(log);
    // A record of another type reaches none of them.
    TBEventStruct moving = record(TBEventSelectionMoving);
    center.notifyObserversOfEvent(&moving, TBEventFlowOperation::didDeliverEvent, *offline.service);
    // Still 1: the moving record's type has no observers, so nothing was notified.
    EXPECT_EQ(a->count("deliver"), 1u);

    // Removal by identity; removing what is not listed logs.
    center.removeObserver(b, TBEventSelectionDidMove);
    // Removal compares identity: four listed minus b leaves three.
    EXPECT_EQ(center.observersForEventType(TBEventSelectionDidMove).size(), 3u);
    log.clearConsole();
    // b is no longer listed, so the second removal only logs the class with its address and the
    // event type.
    center.removeObserver(b, TBEventSelectionDidMove);
    EXPECT_TRUE(consoleHas(log, "RecordingObserver: 0x")) << consoleText(log);
    EXPECT_TRUE(consoleHas(log, "to remove for event type:15"));

    // The center keeps no observer alive; a gone one is skipped.
    listed.clear();
    std::weak_ptr<RecordingObserver> weakLate = late;
    late.reset();
    EXPECT_TRUE(weakLate.expired());
    // The expired entry is not counted, leaving a and deliverOnly.
    EXPECT_EQ(center.observersForEventType(TBEventSelectionDidMove).size(), 2u);
    center.notifyObserversOfEvent(&moved, TBEventFlowOperation::didDeliverEvent, *offline.service);
    // a goes from 1 to 2 deliveries while the expired entry is passed over.
    EXPECT_EQ(a->count("deliver"), 2u);
}

// The workspace's side: delivered canvas records bring the live canvas back 0.25 s later.
TEST(WorkspaceEventObserver, RestoresTheLiveCanvasAfterMoveAndPinch) {
    // Only the restore step is overridden and it just counts calls, so what is tested is when the
    // observer schedules the restore.
    class TestWorkspace : public TBWorkspaceEventObserver {
    public:
        int restored = 0;

    protected:
        void restoreLiveCanvas() override { restored++; }
    };
    // A manual clock installed for this scope means time moves only through advance(); the main
    // run loop is then pumped to run whatever has become due.
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride use(clock);
    OfflineService offline;
    auto workspace = std::make_shared<TestWorkspace>();
    // Registration goes to the service's outgoing center for exactly two types, as the loop over
    // type values checks.
    TBWorkspaceEventObserver::observeEventService(workspace, *offline.service);
    // The counter is uint8_t, so the loop stops at 254: with "type <= 255" it would wrap to 0 and
    // never end.
    for (uint8_t type = 0; type < 255; type++) {
        bool observed = type == TBEventSelectionDidMove || type == TBEventSelectionDidPinchType;
        // The unary plus promotes the type to int, so a failure prints it as a number and not as a
        // character.
        EXPECT_EQ(offline.service->outgoingCenter()->observersForEventType(type).size(), observed ? 1u : 0u) << +type;
    }

    struct Case {
        uint8_t type;
        int restored;
    } cases[] = {{TBEventSelectionDidMove, 1}, {TBEventSelectionDidPinchType, 1}, {TBEventSelectionMoving, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(+c.type);
        workspace->restored = 0;
        TBEventStruct e = record(c.type);
        // The hooks are called as the service would call them: willSend, then delivery, which
        // starts the 0.25 s delay.
        workspace->eventServiceWillSendEvent(*offline.service, &e);
        workspace->eventServiceDidDeliverEvent(*offline.service, &e);
        // 0.24 s is short of the delay, so nothing is due yet.
        clock->advance(0.24);
        pf::mainRunLoop().runUntilIdle();
        EXPECT_EQ(workspace->restored, 0);
        // Another 0.02 s brings the total to 0.26 s, past 0.25, so the restore runs once for the
        // two observed types.
        clock->advance(0.02);
        pf::mainRunLoop().runUntilIdle();
        EXPECT_EQ(workspace->restored, c.restored);
    }
    // A workspace gone before the delay ends is not called.
    TBEventStruct e = record(TBEventSelectionDidMove);
    workspace->eventServiceDidDeliverEvent(*offline.service, &e);
    // The last reference is dropped while a restore is still pending; pumping after the delay must
    // not reach the destroyed observer.
    workspace.reset();
    clock->advance(1);
    pf::mainRunLoop().runUntilIdle();
}

TEST(EventService, FailedSendsNumberNothingOrKeepTheRecords) {
    LogCapture log;
    OfflineService offline;
    auto observer = std::make_shared<RecordingObserver>();
    // Registers for the pen-down type, so any willSend notification for the record below would
    // show in the count.
    offline.service->addObserverForOutgoingEventType(observer, TBEventPenDownType);

    TBEventStruct down = record(TBEventPenDownType);
    // 77 is a marker value: a send refused before numbering must leave it unchanged.
    down.setSequenceNumber(77);
    // Disconnected: the send is refused before the record is numbered and before observers hear of
    // it.
    EXPECT_FALSE(offline.service->sendEvent(&down));
    EXPECT_TRUE(consoleHas(log, "Cannot send events, channel is disconnected"));
    EXPECT_EQ(down.sequenceNumber(), 77u);
    EXPECT_EQ(observer->count("send"), 0u);

    // Connected, but the connect hook has not run: no stream.
    offline.driver->connected = true;
    // Refused again and still unnumbered, because the source stream only comes into being in the
    // connect hook.
    EXPECT_FALSE(offline.service->sendEvent(&down));
    EXPECT_TRUE(consoleHas(log, "_srcStream is nil"));
    EXPECT_EQ(down.sequenceNumber(), 77u);

    // Streams, but the link refuses the send: the record stays for the next window.
    offline.service->didConnect();
    // This time the record is numbered 0 and observers are told before the link refuses the send;
    // the record stays in the source stream.
    EXPECT_FALSE(offline.service->sendEvent(&down));
    EXPECT_TRUE(consoleHas(log, "send failed err:(null)"));
    EXPECT_EQ(down.sequenceNumber(), 0u);
    EXPECT_EQ(observer->count("send"), 1u);
    TBEventStruct again = record(TBEventPenDownType);
    offline.service->sendEvent(&again);
    // Numbering continues from the kept record, so the next one gets 1, and both remain
    // unacknowledged (length 2).
    EXPECT_EQ(again.sequenceNumber(), 1u);
    EXPECT_EQ(offline.service->sourceStream()->length(), 2);
}

TEST(EventService, SendsWindowsAndAppliesAcknowledgements) {
    LogCapture log;
    EventLink l;
    auto observer = std::make_shared<RecordingObserver>();
    const uint8_t pen[] = {1, 2, 3};
    // One observer covers types 1, 2 and 3, which are the types of every record sent in this test.
    l.service->addObserverForOutgoingEventTypes(observer, pen, 3);
    ASSERT_TRUE(l.connect());
    // From here the desktop sends no acknowledgements of its own, so records stay unacknowledged
    // until the test acknowledges them by hand below.
    l.events->setAckScript(vxpeer::ackScripts::withhold());

    // Observers hear of each record, numbered, before the window leaves: while the last of them is
    // told, the desktop has none of the three.
    uint64_t desktopHadAtLastNotice = 99;
    // The hook filters by sequence number: on number 2, the last of the three, it waits 50 ms and
    // then samples the desktop's record count. A result of 0 shows the window is sent only after
    // every notification has returned.
    auto hook = std::make_shared<SendHook>([&](const TBEventStruct& e) {
        if (e.sequenceNumber() != 2) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        desktopHadAtLastNotice = l.events->recordCount();
    });
    l.service->addObserverForOutgoingEventType(hook, TBEventStokeEnd);
    TBEventStruct three[3] = {record(1, 100), record(2, 101), record(3, 102)};
    ASSERT_TRUE(l.service->sendEvents(three, 3));
    // sendEvents numbers the caller's array in place, from 0.
    EXPECT_EQ(three[0].sequenceNumber(), 0u);
    EXPECT_EQ(three[2].sequenceNumber(), 2u);
    EXPECT_EQ(observer->numbers("send"), (std::vector<uint32_t>{0, 1, 2}));
    for (const Seen& s : observer->seen("send")) EXPECT_TRUE(s.onMain);
    EXPECT_EQ(desktopHadAtLastNotice, 0u);
    // The desktop's side runs on the peer's thread, so the test waits on it rather than checking
    // at once.
    ASSERT_TRUE(l.link->peer().waitFor([&] { return l.events->recordCount() == 3; }));
    auto taken = l.events->records();
    // Each record the desktop took matches the caller's bytes, including the number that was
    // written back.
    for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(taken[i].bytes, recordBytes(three[i]));

    // Both records share type 2 but carry markers 103 and 104, so the last delivery can be told
    // apart.
    TBEventStruct two[2] = {record(2, 103), record(2, 104)};
    ASSERT_TRUE(l.service->sendEvents(two, 2));
    ASSERT_TRUE(l.link->peer().waitFor([&] { return l.events->recordCount() == 5; }));
    // The window carried every unacknowledged record: 0 to 4 (one window per send).
    EXPECT_EQ(l.events->windows(), 2u);

    // Kept so each step can watch sequenceIndex move to the acknowledged number.
    auto source = l.service->sourceStream();
    struct Step {
        const char* name;
        Bytes payload;
        std::vector<uint32_t> delivered;  // all deliveries so far
        uint32_t sequenceIndex;
        const char* line;
    } steps[] = {
        {"ack 2 delivers 0 and 1", u32Bytes(2), {0, 1}, 2, nullptr},
        {"stale ack changes nothing", u32Bytes(1), {0, 1}, 2, nullptr},
        {"future ack refused", u32Bytes(9), {0, 1}, 2, "ack (9) is in the future? very weird... (maxAck:5)"},
        {"3-byte ack refused", Bytes{5, 0, 0}, {0, 1}, 2, "Malformed ack, payloadLen:3"},
        {"ack 5 delivers the rest", u32Bytes(5), {0, 1, 2, 3, 4}, 5, nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        log.clearConsole();
        ASSERT_TRUE(l.events->sendRaw(events::kAckType, s.payload, 0));
        // Refused steps are awaited by their log line, accepted ones by sequenceIndex reaching its
        // new value.
        if (s.line) {
            ASSERT_TRUE(pumpUntil([&] { return consoleHas(log, s.line); }));
        } else {
            ASSERT_TRUE(pumpUntil([&] { return source->sequenceIndex() == s.sequenceIndex; }));
        }
        // The result is not checked because refused steps add no delivery. The 50 ms pump
        // afterwards lets any wrong extra delivery arrive before the comparison.
        pumpUntil([&] { return observer->count("deliver") == s.delivered.size(); });
        pumpFor(0.05);
        EXPECT_EQ(observer->numbers("deliver"), s.delivered);
        EXPECT_EQ(source->sequenceIndex(), s.sequenceIndex);
    }
    for (const Seen& s : observer->seen("deliver")) EXPECT_TRUE(s.onMain);
    // Delivery index 4 is number 4, the record with marker 104.
    EXPECT_EQ(observer->seen("deliver")[4].marker, 104u);  // the acknowledged record itself
    // The desktop's side recorded no failure during the whole exchange.
    EXPECT_TRUE(l.events->failures().empty());
}

// The window's message identifier is the number after its newest record: a loss report carrying
// it finds it current and the window goes again.
TEST(EventService, ReportedLossOfTheWindowResendsIt) {
    EventLink l;
    ASSERT_TRUE(l.connect());
    l.events->setAckScript(vxpeer::ackScripts::withhold());
    // exchange returns false only on its first call, so the predicate matches only the first
    // event-channel window. The flag is held by shared pointer so the copy inside the lambda stays
    // valid on whatever thread the peer runs it.
    auto once = std::make_shared<std::atomic<bool>>(false);
    l.link->peer().leaveOutOfBook([once](const vxpeer::WireMessage& m) {
        return m.channel == TBChannelEvent && m.type == events::kWindowType && !once->exchange(true);
    });
    TBEventStruct three[3] = {record(1), record(2), record(3)};
    ASSERT_TRUE(l.service->sendEvents(three, 3));
    // The service counts a resend once the loss report for its window arrives.
    ASSERT_TRUE(pumpUntil([&] { return l.service->resendCount() >= 1; }));
    ASSERT_TRUE(l.link->peer().waitFor([&] { return l.events->windows() >= 2; }));
    // The desktop saw the window again but still holds three records, one per number.
    EXPECT_GE(l.events->repeatedWindows(), 1u);
    EXPECT_EQ(l.events->recordCount(), 3u);
}

TEST(EventService, WindowsFromTheDesktop) {
    LogCapture log;
    EventLink l;
    auto observer = std::make_shared<RecordingObserver>();
    l.service->addObserverForIncomingEventType(observer, TBEventActionType);
    ASSERT_TRUE(l.connect());

    // Three action records whose payloads carry 7, 8 and 9; the service hands them on numbered 0,
    // 1 and 2.
    l.events->sendRecords({{events::kActionType, u32Bytes(7)}, {events::kActionType, u32Bytes(8)},
                           {events::kActionType, u32Bytes(9)}});
    ASSERT_TRUE(pumpUntil([&] { return observer->count("receive") == 3; }));
    EXPECT_EQ(observer->numbers("receive"), (std::vector<uint32_t>{0, 1, 2}));
    for (const Seen& s : observer->seen("receive")) EXPECT_TRUE(s.onMain);
    // After three records the tablet acknowledges 3, the number after the last one.
    ASSERT_TRUE(l.link->peer().waitFor([&] { return l.events->tabletAck() == 3; }));

    // A repeat is acknowledged again and delivers nothing.
    size_t acks = l.events->tabletAcks().size();
    std::vector<Bytes> again = {events::record(0, 32, u32Bytes(7)), events::record(1, 32, u32Bytes(8)),
                                events::record(2, 32, u32Bytes(9))};
    // The same three numbers and payloads again, as one window starting at 0.
    l.events->sendRaw(events::kWindowType, events::window(0, again), 3);
    ASSERT_TRUE(l.link->peer().waitFor([&] { return l.events->tabletAcks().size() > acks; }));
    // Still 3: the repeated records add nothing.
    EXPECT_EQ(l.events->tabletAcks().back(), 3u);

    // A window past a gap waits for the next to confirm it: acknowledged at what was held, nothing
    // delivered. Once confirmed the numbers between are lost, acknowledged and never delivered.
    const Bytes pastTheGap = events::window(5, {events::record(5, 32, u32Bytes(10))});
    acks = l.events->tabletAcks().size();
    l.events->sendRaw(events::kWindowType, pastTheGap, 6);
    ASSERT_TRUE(l.link->peer().waitFor([&] { return l.events->tabletAcks().size() > acks; }));
    // On its first arrival the window is held: the acknowledgement stays at 3 and, 50 ms later,
    // nothing has been delivered.
    EXPECT_EQ(l.events->tabletAcks().back(), 3u);
    pumpFor(0.05);
    EXPECT_EQ(observer->count("receive"), 3u);
    // The same window again confirms the gap: 5 is delivered and the two numbers in between are
    // counted as lost.
    l.events->sendRaw(events::kWindowType, pastTheGap, 6);
    ASSERT_TRUE(pumpUntil([&] { return observer->count("receive") == 4; }));
    EXPECT_EQ(observer->numbers("receive"), (std::vector<uint32_t>{0, 1, 2, 5}));
    EXPECT_TRUE(consoleHas(log, "lost 2 events (expected #3, window starts at #5)"));
    // The acknowledgement moves to 6, past the lost numbers.
    ASSERT_TRUE(l.link->peer().waitFor([&] { return l.events->tabletAcks().back() == 6; }));
    pumpFor(0.05);
    // Still four after another pump, so the confirming window was not delivered a second time.
    EXPECT_EQ(observer->count("receive"), 4u);
}

// Receive and loss hooks called as the receive thread would call them.
TEST(EventService, MalformedBatchesUnknownTypesAndLossReports) {
    LogCapture log;
    log.load();
    // Info logging is turned on so the "Resending event stream" line reaches the log text; the log
    // manager is shared, so it is switched off again at the end.
    TBLogManager::sharedManager()->setInfoLogEnabled(true);
    EventLink l;
    auto observer = std::make_shared<RecordingObserver>();
    l.service->addObserverForIncomingEventType(observer, TBEventActionType);
    ASSERT_TRUE(l.connect());
    l.events->setAckScript(vxpeer::ackScripts::withhold());
    // Kept so each batch can check that the acknowledgement never leaves 0.
    auto destination = l.service->destinationStream();

    struct BatchCase {
        const char* name;
        uint8_t type;
        std::vector<Bytes> messages;
        const char* line;
        int lines;
    } batches[] = {
        {"a bad window drops the rest of the batch", events::kWindowType,
         {Bytes(4 + 41, 0x21), events::window(0, {events::record(0, 32)})}, "_dstStream failed to sync", 1},
        {"a window of 3 bytes is refused", events::kWindowType, {Bytes{0, 0, 0}}, "Malformed read data, payloadLen:3", 1},
        {"an unknown type is logged per message", 7, {u32Bytes(1), u32Bytes(2)}, "Unknown type: 7", 2},
    };
    for (const BatchCase& c : batches) {
        SCOPED_TRACE(c.name);
        log.clearConsole();
        std::vector<std::shared_ptr<TBReadData>> messages;
        for (const Bytes& m : c.messages) messages.push_back(reader(m));
        // Runs the hook inside the delivery lock, as the receive thread does.
        l.asReceiveThread([&] { l.service->dgramDidReceiveMessages(messages, c.type); });
        EXPECT_EQ(consoleCount(log, c.line), c.lines);
        EXPECT_EQ(destination->ack(), 0u);
    }
    pumpFor(0.05);
    // No observer was reached, not even by the valid window that was dropped with its batch.
    EXPECT_EQ(observer->count("receive"), 0u);

    TBEventStruct two[2] = {record(1), record(3)};
    // The records are numbered 0 and 1, so the window's identifier is 2, the number after its
    // newest record.
    ASSERT_TRUE(l.service->sendEvents(two, 2));
    ASSERT_TRUE(l.link->peer().waitFor([&] { return l.events->windows() == 1; }));
    auto lose = [&](std::vector<uint32_t> ids, uint8_t type) {
        l.asReceiveThread([&] { l.service->dgramDidLoseMessagesWithID(ids.data(), ids.size(), type); });
    };
    struct LossCase {
        const char* name;
        std::vector<uint32_t> ids;
        uint8_t type;
        int64_t resends;
    } losses[] = {
        {"no identifiers", {}, 2, 0},
        {"an older window", {1}, 2, 0},
        {"only the last identifier counts", {2, 1}, 2, 0},
        {"the current window", {1, 2}, 2, 1},
        {"another type", {2}, 9, 1},
    };
    for (const LossCase& c : losses) {
        SCOPED_TRACE(c.name);
        lose(c.ids, c.type);
        EXPECT_EQ(l.service->resendCount(), c.resends);
    }
    // The empty report leaves the "count > 0" line.
    EXPECT_TRUE(consoleHas(log, "count > 0"));
    // The resend line is logged at info level, so it is looked for in logText and depends on the
    // switch above.
    EXPECT_NE(log.logText().find("Resending event stream"), std::string::npos);
    ASSERT_TRUE(l.link->peer().waitFor([&] { return l.events->windows() == 2; }));
    // The desktop saw the window one more time.
    EXPECT_EQ(l.events->repeatedWindows(), 1u);

    // At most 251 resends follow one send; the next send allows them again.
    for (int i = 1; i < TBEventService::kMaxResends; i++) lose({2}, 2);
    EXPECT_EQ(l.service->resendCount(), 251);
    EXPECT_FALSE(consoleHas(log, "I've tried to resend already enough times, will stop now."));
    // A report past the cap adds no resend and logs that resending stops.
    lose({2}, 2);
    EXPECT_EQ(l.service->resendCount(), 251);
    EXPECT_TRUE(consoleHas(log, "I've tried to resend already enough times, will stop now."));
    // A new send resets the count to 0. Its record is numbered 2, so the new window's identifier
    // is 3.
    TBEventStruct one = record(2);
    ASSERT_TRUE(l.service->sendEvent(&one));
    EXPECT_EQ(l.service->resendCount(), 0);
    lose({3}, 2);
    EXPECT_EQ(l.service->resendCount(), 1);

    // A lost acknowledgement goes again only while it is the current one.
    lose({5}, 1);
    lose({0}, 1);
    ASSERT_TRUE(l.link->peer().waitFor([&] { return !l.events->tabletAcks().empty(); }));
    // The extra pump lets a second acknowledgement show if one were sent, before the list is
    // compared.
    pumpFor(0.1);
    EXPECT_EQ(l.events->tabletAcks(), (std::vector<uint32_t>{0}));
    TBLogManager::sharedManager()->setInfoLogEnabled(false);
}

TEST(EventService, EachConnectionNumbersFromZeroAndLateMessagesAreIgnored) {
    LogCapture log;
    EventLink l;
    auto observer = std::make_shared<RecordingObserver>();
    l.service->addObserverForOutgoingEventType(observer, TBEventPenDownType);
    l.service->addObserverForIncomingEventType(observer, TBEventActionType);
    ASSERT_TRUE(l.connect());
    TBEventStruct a[2] = {record(1), record(1)};
    ASSERT_TRUE(l.service->sendEvents(a, 2));
    // The desktop acknowledges by default here, so both records are delivered.
    ASSERT_TRUE(pumpUntil([&] { return observer->count("deliver") == 2; }));

    l.disconnect();
    // Disconnecting drops both streams.
    EXPECT_EQ(l.service->sourceStream(), nullptr);
    EXPECT_EQ(l.service->destinationStream(), nullptr);
    log.clearConsole();
    // An acknowledgement, a window and a loss report arrive after the disconnect with no stream to
    // apply them to; they must log nothing and change nothing.
    std::vector<std::shared_ptr<TBReadData>> acks = {reader(u32Bytes(1))};
    std::vector<std::shared_ptr<TBReadData>> windows = {reader(events::window(0, {events::record(0, 32)}))};
    l.asReceiveThread([&] {
        l.service->dgramDidReceiveMessages(acks, events::kAckType);
        l.service->dgramDidReceiveMessages(windows, events::kWindowType);
        uint32_t id = 2;
        l.service->dgramDidLoseMessagesWithID(&id, 1, events::kWindowType);
    });
    pumpFor(0.05);
    EXPECT_TRUE(log.console().empty()) << consoleText(log);
    EXPECT_EQ(observer->count("deliver"), 2u);
    EXPECT_EQ(observer->count("receive"), 0u);

    // Reconnecting starts fresh streams, so the next record is numbered 0 again.
    ASSERT_TRUE(l.connect());
    TBEventStruct b = record(1);
    ASSERT_TRUE(l.service->sendEvent(&b));
    EXPECT_EQ(b.sequenceNumber(), 0u);
    // Send notifications across both connections: 0 and 1 from the first, then 0.
    EXPECT_EQ(observer->numbers("send"), (std::vector<uint32_t>{0, 1, 0}));
    ASSERT_TRUE(l.link->peer().waitFor([&] { return l.events->recordCount() == 1; }));
    // The desktop also sees the new record as number 0.
    EXPECT_EQ(l.events->records()[0].number, 0u);
    ASSERT_TRUE(pumpUntil([&] { return observer->count("deliver") == 3; }));
}

}  // namespace
