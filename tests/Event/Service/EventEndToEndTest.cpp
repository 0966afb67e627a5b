// The event service and the simulated desktop over a real link: many records in bursts, lost
// datagrams, acknowledgements withheld, repeated and out of order. Each record reaches the desktop
// exactly once and in order, each is acknowledged, and the observers hear of it as they should.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "Codec/Decoder/TBMemoryFrameBuffer.h"
#include "Codec/Service/TBVideoDecoderService.h"
#include "Connectivity/Socket/Exchange/TBDgramSocketRunTime.h"
#include "Connectivity/Socket/TBDgramReceiver.h"
#include "DesktopPeer/PeerVideo.h"
#include "Platform/Foundation/Clock.h"
#include "EventTesting.h"
#include "TileEncoder/TestImages.h"
#include "TileEncoder/TileMessages.h"

namespace {

using namespace event_test;
using vxpeer::LinkShape;
namespace events = vxpeer::events;

const uint8_t kPenTypes[] = {1, 2, 3, 4, 5, 6};

std::vector<uint32_t> upTo(uint32_t n) {
    std::vector<uint32_t> out(n);
    for (uint32_t i = 0; i < n; i++) out[i] = i;
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size() && i < 20; i++) out += lines[i] + "\n";
    return out;
}

struct Traffic {
    uint32_t records;
    uint32_t actions;  // records the desktop sends meanwhile
    // Every so many records the pen rests until all is acknowledged: a window lost then has no
    // later window to cover it, only its resend. 0: never.
    uint32_t restEvery = 50;
};

// Sends `run.records` pen records in bursts of 1 to 16 (kept within a few hundred unacknowledged,
// as a hand would), while the desktop sends its action records, then waits for everything to be
// acknowledged both ways.
void exchange(EventLink& l, RecordingObserver& observer, Traffic run, double seconds) {
    std::mt19937 random(7);
    uint32_t sent = 0, actions = 0;
    while (sent < run.records) {
        auto source = l.service->sourceStream();
        ASSERT_TRUE(source);
        ASSERT_TRUE(pumpUntil([&] { return source->length() < 256; }, seconds)) << "stuck at " << sent;
        uint32_t burst = std::min<uint32_t>(1 + random() % 16, run.records - sent);
        std::vector<TBEventStruct> records;
        for (uint32_t i = 0; i < burst; i++) {
            uint8_t type = i == 0 ? TBEventPenDownType : (i + 1 == burst ? TBEventStokeEnd : TBEventPenDraggedType);
            records.push_back(record(type, sent + i));
        }
        ASSERT_TRUE(l.service->sendEvents(records.data(), burst));
        for (uint32_t i = 0; i < burst; i++) ASSERT_EQ(records[i].sequenceNumber(), sent + i);
        bool rest = run.restEvery && sent / run.restEvery != (sent + burst) / run.restEvery;
        sent += burst;
        if (rest) {
            ASSERT_TRUE(pumpUntil([&] { return source->length() == 0; }, seconds)) << "resting at " << sent;
        }
        if (actions < run.actions && sent * run.actions >= (actions + 1) * run.records) {
            l.events->sendAction(1000 + actions++);
        }
        pf::mainRunLoop().runUntilIdle();
    }
    ASSERT_TRUE(pumpUntil(
        [&] {
            return observer.count("deliver") == run.records && observer.count("receive") == run.actions &&
                   l.events->tabletAck() == run.actions;
        },
        seconds))
        << "delivered " << observer.count("deliver") << " of " << run.records << ", desktop took "
        << l.events->recordCount() << ", tablet received " << observer.count("receive") << " of " << run.actions;
}

void expectExactlyOnceInOrder(EventLink& l, RecordingObserver& observer, Traffic run) {
    auto taken = l.events->records();
    ASSERT_EQ(taken.size(), run.records);
    for (uint32_t i = 0; i < run.records; i++) {
        ASSERT_EQ(taken[i].number, i);
        // The payload is the one sent with that number.
        ASSERT_EQ(vxpeer::readU32(taken[i].bytes.data() + kTBEventPenX), i);
    }
    EXPECT_TRUE(l.events->failures().empty()) << joined(l.events->failures());
    EXPECT_EQ(observer.numbers("send"), upTo(run.records));
    EXPECT_EQ(observer.numbers("deliver"), upTo(run.records));
    for (const Seen& s : observer.seen("deliver")) {
        ASSERT_TRUE(s.onMain);
        ASSERT_EQ(s.marker, s.number);
    }
    EXPECT_EQ(observer.numbers("receive"), upTo(run.actions));
    for (const Seen& s : observer.seen("receive")) {
        ASSERT_TRUE(s.onMain);
        ASSERT_EQ(s.type, TBEventActionType);
        ASSERT_EQ(s.marker, 1000 + s.number);  // the action code sits where the pen's x would
    }
    auto source = l.service->sourceStream();
    EXPECT_EQ(source->ack(), run.records);
    EXPECT_EQ(source->length(), 0);
    EXPECT_EQ(l.service->destinationStream()->ack(), run.actions);
}

class EventEndToEnd : public testing::TestWithParam<LinkShape> {};

// On Wi-Fi a tenth of the datagrams each way are dropped; the cable loses nothing.
TEST_P(EventEndToEnd, TenThousandRecordsInBurstsArriveOnceInOrderAndAreAcknowledged) {
    utils_test::LogCapture log;
    log.load();
    TBLogManager::sharedManager()->setInfoLogEnabled(true);  // for the resend lines
    EventLink l(GetParam());
    auto observer = std::make_shared<RecordingObserver>();
    l.service->addObserverForOutgoingEventTypes(observer, kPenTypes, 6);
    l.service->addObserverForIncomingEventType(observer, TBEventActionType);
    ASSERT_TRUE(l.connect());
    vxpeer::DatagramRelay* relay = l.link->peer().datagramRelay();
    if (relay) {
        vxpeer::DatagramFaults faults;
        faults.drop.probability = 0.1;
        relay->setFaults(vxpeer::Direction::toDesktop, faults);
        relay->setFaults(vxpeer::Direction::toTablet, faults);
    }
    Traffic run{10000, 200};
    exchange(l, *observer, run, 120);
    expectExactlyOnceInOrder(l, *observer, run);
    if (relay) {
        EXPECT_FALSE(relay->packetsWith(vxpeer::Direction::toDesktop, vxpeer::Fault::dropped).empty());
        EXPECT_FALSE(relay->packetsWith(vxpeer::Direction::toTablet, vxpeer::Fault::dropped).empty());
        // Lost windows were reported and sent again.
        std::string text = log.logText();
        size_t resends = 0;
        for (size_t at = 0; (at = text.find("Resending event stream", at)) != std::string::npos; at++) resends++;
        EXPECT_GT(resends, 0u);
        std::printf("resends: %zu, desktop windows: %llu (%llu brought nothing new)\n", resends,
                    static_cast<unsigned long long>(l.events->windows()),
                    static_cast<unsigned long long>(l.events->repeatedWindows()));
    }
    TBLogManager::sharedManager()->setInfoLogEnabled(false);
    vxpeer::PeerReport report = l.link->peer().report();
    EXPECT_TRUE(report.failures.empty()) << joined(report.failures);
    EXPECT_FALSE(consoleHas(log, "stream beyond capacity"));
    EXPECT_FALSE(consoleHas(log, "in the future"));
}

INSTANTIATE_TEST_SUITE_P(Shapes, EventEndToEnd, testing::Values(LinkShape::wifi, LinkShape::cable),
                         [](const testing::TestParamInfo<LinkShape>& info) {
                             return info.param == LinkShape::wifi ? "WiFiTenthDropped" : "Cable";
                         });

// The desktop's acknowledgements held back, repeated or swapped: nothing arrives twice, nothing
// is delivered twice, stale acknowledgements change nothing.
TEST(EventEndToEndScripts, WithheldRepeatedAndReorderedAcknowledgements) {
    struct Case {
        const char* name;
        std::function<vxpeer::AckScript()> script;
    } cases[] = {
        {"first windows withheld", [] { return vxpeer::ackScripts::withholdFirst(5); }},
        {"each acknowledgement three times", [] { return vxpeer::ackScripts::repeat(3); }},
        {"each followed by the one before", [] { return vxpeer::ackScripts::reorder(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        utils_test::LogCapture log;
        EventLink l;
        auto observer = std::make_shared<RecordingObserver>();
        l.service->addObserverForOutgoingEventTypes(observer, kPenTypes, 6);
        l.service->addObserverForIncomingEventType(observer, TBEventActionType);
        ASSERT_TRUE(l.connect());
        l.events->setAckScript(c.script());
        // The desktop holds back acknowledgements, so the pen must not wait for them.
        Traffic run{400, 10, 0};
        exchange(l, *observer, run, 30);
        expectExactlyOnceInOrder(l, *observer, run);
        EXPECT_FALSE(consoleHas(log, "in the future"));
    }
}

// Nothing acknowledged for a while: every window carries all the records so far, the desktop takes
// each once, and the first acknowledgement delivers them all, oldest first.
TEST(EventEndToEndScripts, EverythingWithheldThenOneAcknowledgement) {
    EventLink l;
    auto observer = std::make_shared<RecordingObserver>();
    l.service->addObserverForOutgoingEventTypes(observer, kPenTypes, 6);
    ASSERT_TRUE(l.connect());
    l.events->setAckScript(vxpeer::ackScripts::withhold());
    for (uint32_t i = 0; i < 50; i++) {
        TBEventStruct e = record(TBEventPenDraggedType, i);
        ASSERT_TRUE(l.service->sendEvent(&e));
    }
    ASSERT_TRUE(l.link->peer().waitFor([&] { return l.events->recordCount() == 50 && l.events->windows() >= 50; }));
    pumpFor(0.05);
    EXPECT_EQ(observer->count("deliver"), 0u);
    EXPECT_EQ(l.service->sourceStream()->length(), 50);
    l.events->setAckScript(vxpeer::ackScripts::everyWindow());
    TBEventStruct last = record(TBEventStokeEnd, 50);
    ASSERT_TRUE(l.service->sendEvent(&last));
    ASSERT_TRUE(pumpUntil([&] { return observer->count("deliver") == 51; }));
    EXPECT_EQ(observer->numbers("deliver"), upTo(51));
    EXPECT_EQ(l.events->recordCount(), 51u);
    EXPECT_TRUE(l.events->failures().empty()) << joined(l.events->failures());
}

// Observes the pen's records and the desktop's actions, connects and lets the link's pulses run.
std::shared_ptr<RecordingObserver> connectObserved(EventLink& l) {
    auto observer = std::make_shared<RecordingObserver>();
    l.service->addObserverForOutgoingEventTypes(observer, kPenTypes, 6);
    l.service->addObserverForIncomingEventType(observer, TBEventActionType);
    EXPECT_TRUE(l.connect());
    EXPECT_TRUE(pumpUntil([&] { return l.link->peer().report().second.pulseBacksPassed >= 3; }));
    return observer;
}

// After a forgery: the pen plays while the desktop sends its actions, every record both ways
// arrives once and in order and is acknowledged, and the session stays.
void expectTheSessionGoesOn(EventLink& l, RecordingObserver& observer) {
    Traffic run{300, 10};
    exchange(l, observer, run, 20);
    expectExactlyOnceInOrder(l, observer, run);
    EXPECT_TRUE(l.link->connected());
    vxpeer::PeerReport report = l.link->peer().report();
    EXPECT_TRUE(report.failures.empty()) << joined(report.failures);
}

// A session mid-way: the desktop streams its picture (the first one shown), the pen's records and
// the desktop's actions are observed, and the link's pulses run. `video` goes after the link.
struct PlayingSession {
    explicit PlayingSession(LinkShape shape)
        : l(shape, {}, [this](vxpeer::DesktopPeer& peer) {
              video = std::make_unique<vxpeer::PeerVideo>(
                  peer, vxpeer::PeerVideoOptions{.widthPoints = 256, .heightPoints = 128, .scale = 1});
          }) {}

    void start() {
        videoService = TBService::clientServiceWithChannel<TBVideoDecoderService>(l.link->channel(TBChannelVideo));
        videoService->setDestinationFrameBuffer(frame);
        observer = connectObserved(l);
        ASSERT_FALSE(testing::Test::HasFailure());
        ASSERT_TRUE(video && video->waitForStarts(1));
        picture = vxpeer::PeerVideo::cellPicture(256, 128, 40);
        ASSERT_TRUE(video->sendKeyFrame(picture));
    }
    // Repaints one half of the picture (step 0 the left, 1 the right, and so on).
    void movePicture(int step) {
        picture = vxpeer::PeerVideo::repaint(picture, {128 * (step % 2), 0, 128, 128}, 41 + static_cast<uint32_t>(step));
        ASSERT_TRUE(video->sendChanges(picture));
    }
    void expectThePictureFollows() {
        EXPECT_TRUE(pumpUntil([&] { return frame->pixels() == video->picture().pixels; }));
    }

    std::unique_ptr<vxpeer::PeerVideo> video;
    EventLink l;
    std::shared_ptr<TBMemoryFrameBuffer> frame =
        std::make_shared<TBMemoryFrameBuffer>(TBMemoryFrameBufferOptions{.landscape = true});
    std::shared_ptr<TBVideoDecoderService> videoService;
    std::shared_ptr<RecordingObserver> observer;
    vxenc::Image picture;
};

// A Wi-Fi session with the desktop streaming its picture into a frame buffer and the pen observed,
// connected, the first picture shown and the pulses running.
struct VideoSession {
    std::unique_ptr<vxpeer::PeerVideo> video;
    EventLink l;
    std::shared_ptr<TBMemoryFrameBuffer> frame = std::make_shared<TBMemoryFrameBuffer>(TBMemoryFrameBufferOptions{.landscape = true});
    std::shared_ptr<TBVideoDecoderService> videoService;
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
    vxenc::Image picture;
    std::shared_ptr<TBDgramSocketRunTime> tablet;
    vxpeer::DatagramRelay* relay = nullptr;

    VideoSession()
        : l(LinkShape::wifi, {}, [this](vxpeer::DesktopPeer& peer) {
              video = std::make_unique<vxpeer::PeerVideo>(
                  peer, vxpeer::PeerVideoOptions{.widthPoints = 256, .heightPoints = 128, .scale = 1});
          }) {
        videoService = TBService::clientServiceWithChannel<TBVideoDecoderService>(l.link->channel(TBChannelVideo));
        videoService->setDestinationFrameBuffer(frame);
        l.service->addObserverForOutgoingEventTypes(observer, kPenTypes, 6);
        l.service->addObserverForIncomingEventType(observer, TBEventActionType);
    }
    // false when the session did not come up.
    bool start() {
        if (!l.connect() || !video || !video->waitForStarts(1)) return false;
        picture = vxpeer::PeerVideo::cellPicture(256, 128, 40);
        if (!video->sendKeyFrame(picture) || !pumpUntil([&] { return l.link->peer().report().second.pulseBacksPassed >= 3; }))
            return false;
        tablet = std::static_pointer_cast<TBDgramSocketRunTime>(l.link->driver()->dgramRunTime());
        relay = l.link->peer().datagramRelay();
        return tablet && relay;
    }
    // The desktop's end of the Wi-Fi link.
    std::shared_ptr<TBDgramSocketRunTime> desktop() const {
        return std::static_pointer_cast<TBDgramSocketRunTime>(l.link->peer().runTime(vxpeer::LinkPart::second));
    }
    // start(), and the first picture shown.
    bool startShowingThePicture() {
        return start() && pumpUntil([&] { return frame->pixels() == video->picture().pixels; });
    }
    // From now on the desktop's datagrams take 3 s on the air (in their order); its next ones carry
    // a repaint of `area`. The numbers of the first `count` of them, once they are on their way
    // (none when they were not).
    std::vector<uint32_t> delayTheDesktopsNext(vxpeer::PixelRect area, size_t count) {
        vxpeer::DatagramFaults late;
        late.delay.probability = 1;
        late.delaySeconds = 3;
        relay->setFaults(vxpeer::Direction::toTablet, late);
        const size_t before = relay->packetsWith(vxpeer::Direction::toTablet, vxpeer::Fault::delayed).size();
        repaint(area, 41);
        std::vector<uint32_t> held;
        if (!pumpUntil([&] {
                held = relay->packetsWith(vxpeer::Direction::toTablet, vxpeer::Fault::delayed);
                return held.size() >= before + count;
            }))
            return {};
        return std::vector<uint32_t>(held.begin() + before, held.begin() + before + count);
    }
    // The picture on the tablet against the desktop's, in dB.
    double psnr() const {
        vxenc::Image shown(picture.width, picture.height);
        shown.pixels = frame->pixels();
        if (shown.pixels.size() != picture.pixels.size()) return 0;
        return vxenc::psnr(shown, video->picture());
    }
    void repaint(vxpeer::PixelRect area, uint32_t seed) {
        picture = vxpeer::PeerVideo::repaint(picture, area, seed);
        EXPECT_TRUE(video->sendChanges(picture));
    }
    void injectToTablet(const Bytes& datagram) const { relay->inject(vxpeer::Direction::toTablet, datagram); }
    // The desktop's answer to the tablet's request for the whole picture (its screen sent again,
    // a new set-up, Start): every tile anew, once the tablet has started the new set-up.
    void answerPictureRequests() {
        if (video->startCount() <= startsAnswered) return;
        startsAnswered = video->startCount();
        EXPECT_TRUE(video->sendKeyFrame(picture));
    }
    size_t startsAnswered = 1;
    // Pumps, answering requests for the picture, until the tablet shows the desktop's picture.
    bool showsTheDesktopsPicture(double seconds = 60) {
        return pumpUntil(
            [&] {
                answerPictureRequests();
                return psnr() >= 48;
            },
            seconds);
    }
    void expectTheSessionStays() const {
        EXPECT_TRUE(l.link->connected());
        vxpeer::PeerReport report = l.link->peer().report();
        EXPECT_TRUE(report.failures.empty()) << joined(report.failures);
    }
};

// The pen's next `count` records, numbered on from `sent` (the first of all a pen-down).
void playThePen(EventLink& l, uint32_t& sent, uint32_t count) {
    std::vector<TBEventStruct> records;
    for (uint32_t i = 0; i < count; i++)
        records.push_back(record(sent + i == 0 ? TBEventPenDownType : TBEventPenDraggedType, sent + i));
    EXPECT_TRUE(l.service->sendEvents(records.data(), count));
    sent += count;
}

Bytes forgedAck(uint32_t number) {
    return vxpeer::framePacket(number, {vxpeer::frameMessage(TBChannelEvent, events::kAckType, vxpeer::u32Bytes(0))});
}

Bytes forgedTile(uint32_t number, const Bytes& tile) {
    return vxpeer::framePacket(number, {vxpeer::frameMessage(TBChannelVideo, vxenc::kTileMessageType, tile)});
}

}  // namespace

// Anyone on the network can send datagrams from the desktop's address and port: a run of them
// numbered near 2^32, mid-session, is dropped while the desktop's own numbering keeps coming, and
// the session and its pen records go on.
TEST(EventEndToEndForgeries, DatagramsNumberedFarAheadMidSessionLeaveTheSessionAndItsAcknowledgements) {
    for (uint32_t forged : {8u, 100u}) {
        SCOPED_TRACE(std::to_string(forged) + " forged datagrams");
        EventLink l(LinkShape::wifi);
        auto observer = connectObserved(l);
        if (HasFailure()) return;
        vxpeer::DatagramRelay* relay = l.link->peer().datagramRelay();
        ASSERT_TRUE(relay);
        const uint64_t sentBefore = relay->sent(vxpeer::Direction::toTablet);
        for (uint32_t i = 0; i < forged; i++)
            relay->inject(vxpeer::Direction::toTablet,
                          vxpeer::framePacket(0xFFFFFF00u + i, {vxpeer::frameMessage(TBChannelEvent, events::kAckType, vxpeer::u32Bytes(0))}));
        ASSERT_TRUE(pumpUntil([&] { return relay->sent(vxpeer::Direction::toTablet) >= sentBefore + forged; }));
        expectTheSessionGoesOn(l, *observer);
    }
}

// Forged datagrams numbered within the lead ahead of the desktop's newest (one of them, or runs of
// them), mid-session while the desktop streams its picture and the pen plays: the tablet keeps
// reading the desktop's own numbering, the session stays, every later pen record is acknowledged
// and the picture still follows the desktop's.
TEST(EventEndToEndForgeries, DatagramsNumberedWithinTheLeadLeaveTheSessionItsAcknowledgementsAndItsPicture) {
    for (uint32_t ahead : {300u, 5000u, 39000u}) {
        for (uint32_t forged : {1u, 8u, 100u, 10000u}) {
            SCOPED_TRACE(std::to_string(forged) + " forged at +" + std::to_string(ahead));
            PlayingSession p(LinkShape::wifi);
            p.start();
            if (HasFailure()) return;
            EventLink& l = p.l;
            auto tablet = std::static_pointer_cast<TBDgramSocketRunTime>(l.link->driver()->dgramRunTime());
            vxpeer::DatagramRelay* relay = l.link->peer().datagramRelay();
            ASSERT_TRUE(tablet && relay);

            const uint32_t newest = tablet->receiver()->recvSeqNumber();
            const uint64_t sentBefore = relay->sent(vxpeer::Direction::toTablet);
            for (uint32_t i = 0; i < forged; i++)
                relay->inject(vxpeer::Direction::toTablet,
                              vxpeer::framePacket(newest + ahead + i, {vxpeer::frameMessage(TBChannelEvent, events::kAckType,
                                                                                            vxpeer::u32Bytes(0))}));
            ASSERT_TRUE(pumpUntil([&] { return relay->sent(vxpeer::Direction::toTablet) >= sentBefore + forged; }));

            // The picture moves while the pen plays.
            p.movePicture(0);
            Traffic run{300, 10};
            exchange(l, *p.observer, run, 30);
            expectExactlyOnceInOrder(l, *p.observer, run);
            p.movePicture(1);
            p.expectThePictureFollows();
            EXPECT_TRUE(l.link->connected());
            vxpeer::PeerReport report = l.link->peer().report();
            EXPECT_TRUE(report.failures.empty()) << joined(report.failures);
            l.disconnect();
        }
    }
}

// A tile numbered far ahead of the desktop's generations (near 2^32, or a long way ahead: a forged
// datagram that got through), mid-session while the pen plays: it shows until the desktop draws
// its place again, and then the desktop's picture is back there.
TEST(EventEndToEndForgeries, ATileNumberedFarAheadLeavesItsPlaceToTheDesktopsNextPicture) {
    for (bool near2to32 : {true, false}) {
        SCOPED_TRACE(near2to32 ? "near 2^32" : "far ahead");
        std::unique_ptr<vxpeer::PeerVideo> video;
        EventLink l(LinkShape::wifi, {}, [&video](vxpeer::DesktopPeer& peer) {
            video = std::make_unique<vxpeer::PeerVideo>(
                peer, vxpeer::PeerVideoOptions{.widthPoints = 256, .heightPoints = 128, .scale = 1});
        });
        auto frame = std::make_shared<TBMemoryFrameBuffer>(TBMemoryFrameBufferOptions{.landscape = true});
        auto videoService = TBService::clientServiceWithChannel<TBVideoDecoderService>(l.link->channel(TBChannelVideo));
        videoService->setDestinationFrameBuffer(frame);
        auto observer = connectObserved(l);
        ASSERT_TRUE(video && video->waitForStarts(1));
        vxenc::Image picture = vxpeer::PeerVideo::cellPicture(256, 128, 50);
        ASSERT_TRUE(video->sendKeyFrame(picture));
        ASSERT_TRUE(pumpUntil([&] { return frame->pixels() == picture.pixels; }));
        ASSERT_TRUE(video->sendChanges(vxpeer::PeerVideo::repaint(picture, {128, 0, 128, 128}, 51)));

        // The forged tile over tile (0, 0), one colour the desktop's picture never has there.
        vxenc::TileOptions forged;
        forged.generation = near2to32 ? 0xFFFFFFF0u : video->generation() + 100000;
        forged.redraw = true;
        const vxenc::Image flat = vxenc::flatImage(256, 128, 20, 60, 100);
        ASSERT_TRUE(video->sendTiles({video->tileOf(flat, 0, 0, forged)}));
        ASSERT_TRUE(pumpUntil([&] { return frame->pixels()[0] == 20 && frame->pixels()[2] == 100; }));

        Traffic run{300, 10};
        exchange(l, *observer, run, 30);
        expectExactlyOnceInOrder(l, *observer, run);
        // The desktop draws the whole of tile (0, 0) anew (every 8 x 8 block of it changes).
        const vxenc::Image before = video->picture();
        picture = vxpeer::PeerVideo::repaint(before, {0, 0, 64, 64}, 52);
        for (int y = 0; y < 64; y += 8)
            for (int x = 0; x < 64; x += 8)
                ASSERT_NE(std::memcmp(before.at(x, y), picture.at(x, y), 4), 0) << "block " << x << "," << y;
        ASSERT_TRUE(video->sendChanges(picture));
        auto shown = [&] {
            vxenc::Image image(256, 128);
            image.pixels = frame->pixels();
            return vxenc::psnr(image, video->picture());
        };
        EXPECT_TRUE(pumpUntil([&] { return shown() >= 48; })) << shown() << " dB";
        EXPECT_TRUE(l.link->connected());
        vxpeer::PeerReport report = l.link->peer().report();
        EXPECT_TRUE(report.failures.empty()) << joined(report.failures);
        l.disconnect();
    }
}

// One event window numbered past what the tablet holds (a forged datagram that got through, or a
// corrupt window), mid-session: the tablet neither takes nor acknowledges it, the desktop's own
// windows after it still arrive, every record both ways is acknowledged and the session stays.
TEST(EventEndToEndForgeries, AWindowNumberedPastTheRecordsHeldLeavesTheDesktopsLaterRecordsComing) {
    for (uint32_t first : {2u, 5000u, 0xFFFFFF00u}) {
        SCOPED_TRACE("forged window at #" + std::to_string(first));
        EventLink l(LinkShape::wifi);
        auto observer = connectObserved(l);
        if (HasFailure()) return;

        const size_t acks = l.events->tabletAcks().size();
        ASSERT_TRUE(l.events->sendRaw(events::kWindowType,
                                      events::window(first, {events::record(first, events::kActionType,
                                                                            vxpeer::u32Bytes(999))}),
                                      first + 1));
        ASSERT_TRUE(l.link->peer().waitFor([&] { return l.events->tabletAcks().size() > acks; }));
        EXPECT_EQ(l.events->tabletAcks().back(), 0u);
        expectTheSessionGoesOn(l, *observer);
    }
}

// One event window that runs the tablet ahead of the desktop's numbering with records the desktop
// never sent (a forged datagram that got through, or a corrupt window), mid-session: it is taken
// as any window that carries on from the records held, but once the desktop's own records for
// those numbers come twice the tablet goes back to them, so the desktop's later records still
// arrive and are acknowledged, and the pen goes on. Only the forged window is answered beyond
// the desktop's numbering: the desktop's window held meanwhile is answered up to the number in
// dispute.
TEST(EventEndToEndForgeries, AWindowRunningAheadOfTheDesktopsNumberingIsGoneBackFrom) {
    EventLink l(LinkShape::wifi);
    auto observer = connectObserved(l);
    if (HasFailure()) return;
    l.events->sendAction(1000);
    ASSERT_TRUE(pumpUntil([&] { return observer->count("receive") == 1; }));

    std::vector<Bytes> forged;
    for (uint32_t n = 1; n <= 50; n++) forged.push_back(events::record(n, events::kActionType, vxpeer::u32Bytes(999)));
    ASSERT_TRUE(l.events->sendRaw(events::kWindowType, events::window(1, forged), 51));
    ASSERT_TRUE(pumpUntil([&] { return observer->count("receive") == 51; }));
    // Its acknowledgement reaches the desktop before the desktop sends more.
    ASSERT_TRUE(l.link->peer().waitFor([&] { return !l.events->failures().empty(); }));

    for (uint32_t code = 1001; code <= 1005; code++) l.events->sendAction(code);
    ASSERT_TRUE(pumpUntil([&] { return observer->count("receive") == 56; }));
    std::vector<uint32_t> numbers, markers;
    for (const Seen& s : observer->seen("receive")) {
        if (s.marker == 999) continue;
        numbers.push_back(s.number);
        markers.push_back(s.marker);
    }
    EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(markers, (std::vector<uint32_t>{1000, 1001, 1002, 1003, 1004, 1005}));
    ASSERT_TRUE(l.link->peer().waitFor([&] { return !l.events->tabletAcks().empty() && l.events->tabletAcks().back() == 6; }));
    EXPECT_EQ(l.service->destinationStream()->ack(), 6u);
    // The desktop heard an acknowledgement of the forged records once: for the forged window.
    EXPECT_EQ(l.events->failures(), std::vector<std::string>{"acknowledgement 51 beyond the records sent (1)"});

    std::vector<TBEventStruct> pen;
    for (uint32_t i = 0; i < 20; i++) pen.push_back(record(TBEventPenDraggedType, i));
    ASSERT_TRUE(l.service->sendEvents(pen.data(), pen.size()));
    EXPECT_TRUE(pumpUntil([&] { return observer->count("deliver") == 20; }));
    EXPECT_EQ(l.events->recordCount(), 20u);
    EXPECT_TRUE(l.link->connected());
}

// Forged event windows past the records the tablet holds, two or three back to back mid-session
// while the picture moves and the pen plays (a desktop rarely sends records, so nothing of its
// numbering comes between): the tablet follows the jump they make, but the desktop's next window
// comes behind it and the tablet goes back to the desktop's numbering there. Every record the
// desktop sends after the forgery arrives once and in order, no acknowledgement names a number
// the desktop never sent, and the pen and the picture go on.
TEST(EventEndToEndForgeries, ForgedWindowsBackToBackAreGoneBackFromAtTheDesktopsNextWindow) {
    for (LinkShape shape : {LinkShape::cable, LinkShape::wifi}) {
        for (uint32_t forged : {2u, 3u}) {
            for (uint32_t first : {5013u, 0xFFFFFF00u}) {
                SCOPED_TRACE(std::string(shape == LinkShape::wifi ? "Wi-Fi, " : "cable, ") + std::to_string(forged) +
                             " forged windows from #" + std::to_string(first));
                PlayingSession p(shape);
                p.start();
                if (HasFailure()) return;
                EventLink& l = p.l;
                RecordingObserver& observer = *p.observer;
                for (uint32_t code = 1000; code < 1010; code++) l.events->sendAction(code);
                ASSERT_TRUE(pumpUntil([&] { return observer.count("receive") == 10; }));
                ASSERT_TRUE(l.link->peer().waitFor([&] { return l.events->tabletAck() == 10; }));

                const size_t acks = l.events->tabletAcks().size();
                for (uint32_t k = 0; k < forged; k++) {
                    ASSERT_TRUE(l.events->sendRaw(
                        events::kWindowType,
                        events::window(first + k, {events::record(first + k, events::kActionType, vxpeer::u32Bytes(999))}),
                        first + k + 1));
                }
                // Their acknowledgements (the desktop refuses the ones from beyond its numbering), up to
                // the last one's: the tablet follows the jump they make.
                ASSERT_TRUE(l.link->peer().waitFor([&] {
                    const std::vector<uint32_t> seen = l.events->tabletAcks();
                    return std::find(seen.begin() + static_cast<std::ptrdiff_t>(acks), seen.end(), first + forged) != seen.end();
                }));
                const size_t acksAfterForgery = l.events->tabletAcks().size();
                const size_t failuresAfterForgery = l.events->failures().size();

                p.movePicture(0);
                for (uint32_t i = 0; i < 10; i++) {
                    l.events->sendAction(1010 + i);
                    std::vector<TBEventStruct> pen{record(TBEventPenDownType, 2 * i), record(TBEventStokeEnd, 2 * i + 1)};
                    ASSERT_TRUE(l.service->sendEvents(pen.data(), pen.size()));
                    pf::mainRunLoop().runUntilIdle();
                }
                std::vector<uint32_t> numbers, markers;
                auto desktops = [&] {
                    numbers.clear();
                    markers.clear();
                    for (const Seen& s : observer.seen("receive")) {
                        if (s.marker == 999) continue;  // the forged ones, taken as the desktop's
                        numbers.push_back(s.number);
                        markers.push_back(s.marker);
                    }
                    return markers.size();
                };
                EXPECT_TRUE(pumpUntil([&] { return desktops() >= 20 && observer.count("deliver") == 20; }))
                    << desktops() << " of the desktop's 20 records arrived, " << observer.count("deliver")
                    << " pen records delivered";
                EXPECT_EQ(numbers, upTo(20));
                std::vector<uint32_t> expected(20);
                for (uint32_t i = 0; i < 20; i++) expected[i] = 1000 + i;
                EXPECT_EQ(markers, expected);
                ASSERT_TRUE(l.link->peer().waitFor([&] { return l.events->tabletAck() == 20; }));
                // Once the desktop's numbering comes again, every acknowledgement stays within it.
                std::vector<uint32_t> later = l.events->tabletAcks();
                later.erase(later.begin(), later.begin() + static_cast<std::ptrdiff_t>(acksAfterForgery));
                for (uint32_t ack : later) EXPECT_LE(ack, 20u);
                EXPECT_EQ(l.events->failures().size(), failuresAfterForgery) << joined(l.events->failures());
                EXPECT_EQ(l.service->destinationStream()->ack(), 20u);

                EXPECT_EQ(l.events->recordCount(), 20u);
                EXPECT_EQ(observer.numbers("deliver"), upTo(20));
                p.movePicture(1);
                p.expectThePictureFollows();
                EXPECT_TRUE(l.link->connected());
                vxpeer::PeerReport report = l.link->peer().report();
                EXPECT_TRUE(report.failures.empty()) << joined(report.failures);
            }
        }
    }
}

// The desktop's datagrams stall on the air for 1.5 s; meanwhile rising forged datagrams ahead
// get the tablet to follow them (three far ahead within a book's span, as a jump after a stall is
// followed, or nine beyond it, as a numbering that moved on). Then the desktop resumes and the
// forger goes on with one datagram in order at a time, at 0.1, 0.3 or 0.9 s, for 10 s: the pen
// records and the picture sent as the trickle starts arrive long before it ends, and what the
// tablet dropped of the desktop's meanwhile is told lost, so the picture is the desktop's.
TEST(EventEndToEndForgeries, ATrickleAfterAFollowedForgedJumpKeepsNeitherThePenNorThePictureWaiting) {
    struct Move {
        const char* name;
        uint32_t ahead;
        int count;
    };
    for (const Move& move : {Move{"a jump", 39000, 3}, Move{"a numbering far ahead", 45000, 9}})
    for (double every : {0.1, 0.3, 0.9}) {
        SCOPED_TRACE(std::string(move.name) + ", a forged datagram every " + std::to_string(every) + " s");
        VideoSession v;
        ASSERT_TRUE(v.startShowingThePicture());
        v.relay->setSilent(vxpeer::Direction::toTablet, true);
        pumpFor(1.5);
        uint32_t forged = v.tablet->receiver()->recvSeqNumber() + move.ahead;
        const uint64_t sentBefore = v.relay->sent(vxpeer::Direction::toTablet);
        for (int i = 0; i < move.count; i++) v.injectToTablet(forgedAck(forged++));
        ASSERT_TRUE(pumpUntil([&] { return v.relay->sent(vxpeer::Direction::toTablet) >= sentBefore + move.count; }));
        ASSERT_TRUE(pumpUntil([&] {
            return v.tablet->receiver()->jumpsFollowedCount() + v.tablet->receiver()->resynchronisationsCount() == 1;
        })) << "the forged numbering was not followed";

        // The desktop resumes, the pen plays, the picture moves, and the trickle starts.
        v.relay->setSilent(vxpeer::Direction::toTablet, false);
        auto source = v.l.service->sourceStream();
        std::vector<TBEventStruct> records;
        for (uint32_t i = 0; i < 20; i++) records.push_back(record(i == 0 ? TBEventPenDownType : TBEventPenDraggedType, i));
        ASSERT_TRUE(v.l.service->sendEvents(records.data(), records.size()));
        v.repaint({0, 0, 256, 128}, 41);
        const auto start = std::chrono::steady_clock::now();
        auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
        double acknowledged = -1, shown = -1;
        for (double next = 0; since() < 10;) {
            if (since() >= next) {
                v.injectToTablet(forgedAck(forged++));
                next += every;
            }
            pf::mainRunLoop().runOnce(std::chrono::milliseconds(2));
            v.answerPictureRequests();
            if (acknowledged < 0 && v.observer->count("deliver") == records.size()) acknowledged = since();
            if (shown < 0 && v.frame->pixels() == v.video->picture().pixels) shown = since();
        }
        std::printf("%s, trickle every %.1f s: pen acknowledged after %.2f s, picture shown after %.2f s\n", move.name,
                    every, acknowledged, shown);
        EXPECT_GE(acknowledged, 0) << "the pen records were not acknowledged during the trickle";
        EXPECT_GE(shown, 0) << "the picture was not shown during the trickle";
        EXPECT_EQ(v.tablet->receiver()->goBacksCount(), 1u);
        EXPECT_EQ(source->length(), 0);
        EXPECT_TRUE(v.l.link->connected());
        vxpeer::PeerReport report = v.l.link->peer().report();
        EXPECT_TRUE(report.failures.empty()) << joined(report.failures);
    }
}

// Forged datagrams numbered as the desktop's next ones get taken for them; the desktop's own then
// come with the same numbers and other bytes. The tablet tells those numbers lost, the desktop
// sends their tiles again, and the picture is right within seconds, whether it goes on moving or
// stays still after one change.
TEST(EventEndToEndForgeries, ForgedDatagramsAtTheDesktopsNextNumbersLeaveThePictureRight) {
    for (bool moving : {true, false}) {
        for (uint32_t forged : {1u, 2u, 20u}) {
            SCOPED_TRACE(std::to_string(forged) + " forged, the picture " + (moving ? "moving" : "still"));
            VideoSession v;
            ASSERT_TRUE(v.startShowingThePicture());
            // The desktop's next datagrams carry a change of the whole picture, late, and the
            // forged ones, numbered as the first of them, come first.
            const std::vector<uint32_t> held = v.delayTheDesktopsNext({0, 0, 256, 128}, forged);
            ASSERT_EQ(held.size(), forged);
            for (uint32_t i = 0; i < forged; i++) v.injectToTablet(forgedAck(held[i]));
            // Moving: a corner goes on changing, and nothing else is sent again.
            for (uint32_t seed = 42; moving && seed < 52; seed++) {
                v.repaint({0, 0, 32, 32}, seed);
                pumpFor(0.2);
            }
            const auto start = std::chrono::steady_clock::now();
            const bool right = pumpUntil([&] { return v.psnr() >= 48; }, 15);
            const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("%u forged, %s: %.1f dB after %.2f s, %llu conflicts\n", forged, moving ? "moving" : "still", v.psnr(),
                        after, static_cast<unsigned long long>(v.tablet->receiver()->conflictsCount()));
            EXPECT_TRUE(right) << v.psnr() << " dB";
            EXPECT_TRUE(v.l.link->connected());
            vxpeer::PeerReport report = v.l.link->peer().report();
            EXPECT_TRUE(report.failures.empty()) << joined(report.failures);
        }
    }
}

// No stall: a forger sends 150 rising datagrams numbered from 250 below the desktop's newest, 100
// a second, while the pen plays and the picture moves, then one more every 0.5 s for 10 s. The
// flood outnumbers the desktop's own and takes the tablet back to it while it lasts, so that the
// desktop's numbering comes as a jump ahead; the trickle does not hold it: the pen records and the
// picture sent as the trickle starts arrive long before it ends, the desktop hears of what the
// tablet dropped (its tiles are sent again), and the picture is the desktop's.
TEST(EventEndToEndForgeries, ARunBehindThenATrickleKeepsNeitherThePenNorThePictureWaiting) {
    VideoSession v;
    ASSERT_TRUE(v.startShowingThePicture());
    // The desktop's numbering far enough on for the flood to lie behind it (its pulses alone bring
    // 20 numbers a second).
    ASSERT_TRUE(pumpUntil([&] { return v.tablet->receiver()->recvSeqNumber() >= 300; }, 120));
    const uint32_t newest = v.tablet->receiver()->recvSeqNumber();
    uint32_t forged = newest - 250;
    const uint64_t reportsBefore = v.video->counts().lossReports;
    const uint64_t goBacksBefore = v.tablet->receiver()->goBacksCount();
    auto source = v.l.service->sourceStream();
    const auto start = std::chrono::steady_clock::now();
    auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    std::vector<TBEventStruct> records;
    double acknowledged = -1, shown = -1, next = 0, floodEnd = 0;
    int step = 0;
    for (int sent = 0; sent < 150 + 20;) {
        if (since() >= next) {
            v.injectToTablet(forgedAck(forged++));
            next += ++sent < 150 ? 0.01 : 0.5;
            // The picture moves and the pen plays through the flood, and once more as the trickle starts.
            if (sent % 50 == 0 && step < 4) {
                v.repaint({64 * step, 0, 64, 128}, 60 + static_cast<uint32_t>(step));
                step++;
            }
            if (sent == 150) {
                floodEnd = since();
                for (uint32_t i = 0; i < 20; i++) records.push_back(record(i == 0 ? TBEventPenDownType : TBEventPenDraggedType, i));
                ASSERT_TRUE(v.l.service->sendEvents(records.data(), records.size()));
                v.repaint({0, 0, 256, 128}, 70);
            }
        }
        pf::mainRunLoop().runOnce(std::chrono::milliseconds(2));
        v.answerPictureRequests();
        if (!records.empty() && acknowledged < 0 && v.observer->count("deliver") == records.size()) acknowledged = since();
        if (!records.empty() && shown < 0 && v.frame->pixels() == v.video->picture().pixels) shown = since();
    }
    const double trickleEnd = since();
    std::printf("flood over at %.2f s, trickle over at %.2f s: pen acknowledged at %.2f s, picture shown at %.2f s\n",
                floodEnd, trickleEnd, acknowledged, shown);
    EXPECT_GE(acknowledged, 0) << "the pen records were not acknowledged during the trickle";
    EXPECT_GE(shown, 0) << "the picture was not shown during the trickle";
    EXPECT_GT(v.tablet->receiver()->goBacksCount(), goBacksBefore) << "the flood never held the tablet";
    EXPECT_TRUE(v.showsTheDesktopsPicture()) << v.psnr() << " dB";
    EXPECT_GT(v.video->counts().lossReports, reportsBefore);
    EXPECT_EQ(source->length(), 0);
    v.expectTheSessionStays();
}

// One of the desktop's tiles, moved to a place the desktop does not change and carrying the next
// generation, is forged as the desktop's next datagram and shown; the desktop's own datagram of that
// number comes later with other bytes. The tablet asks for the whole picture again, so that place
// is the desktop's once more, although the desktop never changes it; the pen goes on meanwhile.
TEST(EventEndToEndForgeries, AForgedTileAtTheDesktopsNextNumberLeavesNoPlaceWrong) {
    VideoSession v;
    ASSERT_TRUE(v.startShowingThePicture());
    // The desktop's next datagrams, late, change tile (0, 0).
    const std::vector<uint32_t> held = v.delayTheDesktopsNext({0, 0, 64, 64}, 1);
    ASSERT_EQ(held.size(), 1u);
    vxenc::TileOptions options;
    options.generation = v.video->generation();
    const vxenc::Image flat = vxenc::flatImage(256, 128, 20, 60, 100);
    v.injectToTablet(forgedTile(held[0], v.video->tileOf(flat, 2, 1, options)));
    auto at = [&](int x, int y) { return v.frame->pixels()[(static_cast<size_t>(y) * 256 + x) * 4]; };
    ASSERT_TRUE(pumpUntil([&] { return at(128 + 8, 64 + 8) == 20; })) << "the forged tile was not shown";
    ASSERT_TRUE(pumpUntil([&] { return v.tablet->receiver()->conflictsCount() > 0; }, 60));
    v.relay->setFaults(vxpeer::Direction::toTablet, {});

    Traffic run{100, 5};
    exchange(v.l, *v.observer, run, 60);
    expectExactlyOnceInOrder(v.l, *v.observer, run);
    const bool right = v.showsTheDesktopsPicture();
    std::printf("%.1f dB, %llu conflicts, %llu requests for the picture\n", v.psnr(),
                static_cast<unsigned long long>(v.tablet->receiver()->conflictsCount()),
                static_cast<unsigned long long>(v.videoService->repairRequestCount()));
    EXPECT_TRUE(right) << v.psnr() << " dB";
    v.expectTheSessionStays();
}

// A forged tile at 50 numbers ahead of the desktop's newest every 0.05 s for 5 s, each one taken
// as an ordinary gap while the picture moves: the desktop's own datagrams of those numbers come
// with other bytes, and once the forging stops the tablet has asked for the whole picture again,
// the pen's next records are acknowledged and the picture is the desktop's.
TEST(EventEndToEndForgeries, ForgedTilesAFewDozenAheadLeaveNoPlaceWrongOnceTheyStop) {
    VideoSession v;
    ASSERT_TRUE(v.startShowingThePicture());
    vxenc::TileOptions options;
    const vxenc::Image flat = vxenc::flatImage(256, 128, 20, 60, 100);
    const auto start = std::chrono::steady_clock::now();
    auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    int forged = 0;
    for (double next = 0; since() < 5;) {
        if (since() >= next) {
            options.generation = v.video->generation() + 1;
            v.injectToTablet(forgedTile(v.tablet->receiver()->recvSeqNumber() + 50, v.video->tileOf(flat, forged % 4, 1, options)));
            if (++forged % 20 == 0) v.repaint({64 * (forged / 20 % 4), 0, 64, 64}, 80 + static_cast<uint32_t>(forged));
            next += 0.05;
        }
        pf::mainRunLoop().runOnce(std::chrono::milliseconds(2));
        v.answerPictureRequests();
    }
    Traffic run{100, 5};
    exchange(v.l, *v.observer, run, 60);
    expectExactlyOnceInOrder(v.l, *v.observer, run);
    const bool right = v.showsTheDesktopsPicture();
    std::printf("%d forged: %.1f dB, %llu conflicts, %llu requests for the picture, %llu loss reports\n", forged, v.psnr(),
                static_cast<unsigned long long>(v.tablet->receiver()->conflictsCount()),
                static_cast<unsigned long long>(v.videoService->repairRequestCount()),
                static_cast<unsigned long long>(v.video->counts().lossReports));
    EXPECT_TRUE(right) << v.psnr() << " dB";
    v.expectTheSessionStays();
}

// A forger's pulse 50 numbers ahead of the desktop's newest datagram, 20 a second for 4 s while the
// pen plays, the desktop sends its actions and the picture moves. Each carries a book of what the
// desktop received from the tablet, with 350 gaps and ending at the tablet's newest datagram, and
// acknowledges the tablet's last book. Once the forging stops, the pen's records played meanwhile
// are acknowledged without any more of them, the pen's next records and the desktop's actions
// arrive and are acknowledged, the tablet's records reach the desktop once and in order, and the
// picture is the desktop's. The tablet answers each forged pulse with a book up to the forged
// number, which the desktop has not sent yet: it refuses those books, their acknowledgements (the
// forger's too) take the gaps out of the tablet's book, and no book tells the desktop's datagrams
// dropped meanwhile lost; the tablet asks for the picture again instead, and sends the pen's
// records still waiting again.
TEST(EventEndToEndForgeries, ForgedPulsesAFewDozenAheadWithBooksOfGapsLeaveThePenAndThePictureOnceTheyStop) {
    VideoSession v;
    ASSERT_TRUE(v.startShowingThePicture());
    auto desktop = v.desktop();
    ASSERT_TRUE(desktop);
    auto source = v.l.service->sourceStream();
    // What anyone who sees the traffic can write: the tablet's newest datagrams as received, but
    // every other one of the last 700, and the tablet's last book acknowledged.
    auto forgedPulse = [&] {
        const uint32_t tabletNewest = v.tablet->sentBook()->lastPacketSeqNumber();
        std::vector<uint32_t> received;
        for (uint32_t n = tabletNewest > 700 ? tabletNewest - 700 : 0; n <= tabletNewest; n++)
            if ((tabletNewest - n) % 2 == 0) received.push_back(n);
        const vxpeer::Bytes pulse = vxpeer::joinMessages({
            vxpeer::frameMessage(0, vxpeer::wire::kChildTimestamp,
                                 vxpeer::encodeTimestamp({.sendTime = pf::absoluteTimeNow(), .rtt = 0.01})),
            vxpeer::frameMessage(0, vxpeer::wire::kChildBook, *vxpeer::encodeBook(received)),
            vxpeer::frameMessage(0, vxpeer::wire::kChildBookAck, vxpeer::u32Bytes(v.tablet->recvBookToldUpTo())),
        });
        const uint32_t desktopNewest = desktop->sentBook()->lastPacketSeqNumber();
        return vxpeer::framePacket(desktopNewest + 50, {vxpeer::frameMessage(0, vxpeer::wire::kPulse, pulse)});
    };
    const uint64_t reportsBefore = v.video->counts().lossReports;
    const auto start = std::chrono::steady_clock::now();
    auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    uint32_t penSent = 0, actionsSent = 0;
    auto play = [&](uint32_t count) {
        playThePen(v.l, penSent, count);
        v.l.events->sendAction(1000 + actionsSent++);
    };
    int forged = 0;
    for (double next = 0; forged < 80;) {
        if (since() >= next) {
            v.injectToTablet(forgedPulse());
            if (forged % 10 == 0) play(5);
            if (forged % 20 == 0) v.repaint({64 * (forged / 20 % 4), 0, 64, 128}, 90 + static_cast<uint32_t>(forged));
            forged++;
            next += 0.05;
        }
        pf::mainRunLoop().runOnce(std::chrono::milliseconds(2));
        v.answerPictureRequests();
    }
    const double forgingEnd = since();
    // The records played while the forger went on are acknowledged without the pen's next ones:
    // the tablet dropped the desktop's acknowledgements of them under the forged numbering, and no
    // book told their loss, so it sends the records again once it leaves that numbering.
    const uint32_t playedMeanwhile = penSent;
    EXPECT_TRUE(pumpUntil(
        [&] {
            v.answerPictureRequests();
            return v.observer->count("deliver") == playedMeanwhile;
        },
        60))
        << v.observer->count("deliver") << " of " << playedMeanwhile << " pen records acknowledged";
    // The pen's next playing and the desktop's next change.
    play(20);
    v.repaint({0, 0, 256, 128}, 99);
    double acknowledged = -1, shown = -1;
    ASSERT_TRUE(pumpUntil(
        [&] {
            v.answerPictureRequests();
            if (acknowledged < 0 && v.observer->count("deliver") == penSent && v.observer->count("receive") == actionsSent &&
                source->length() == 0)
                acknowledged = since() - forgingEnd;
            if (shown < 0 && v.psnr() >= 48) shown = since() - forgingEnd;
            return acknowledged >= 0 && shown >= 0;
        },
        60))
        << v.observer->count("deliver") << " of " << penSent << " pen records acknowledged, " << v.observer->count("receive")
        << " of " << actionsSent << " actions received, " << v.psnr() << " dB";
    std::printf("forging over at %.2f s: pen acknowledged %.2f s and picture shown %.2f s later; %llu conflicts, %llu loss "
                "reports, %llu requests for the picture\n",
                forgingEnd, acknowledged, shown, static_cast<unsigned long long>(v.tablet->receiver()->conflictsCount()),
                static_cast<unsigned long long>(v.video->counts().lossReports - reportsBefore),
                static_cast<unsigned long long>(v.videoService->repairRequestCount()));
    // The tablet's records reached the desktop once and in order, whatever the forged books said.
    ASSERT_TRUE(v.l.link->peer().waitFor([&] { return v.l.events->recordCount() == penSent; }));
    auto taken = v.l.events->records();
    for (uint32_t i = 0; i < taken.size(); i++) ASSERT_EQ(taken[i].number, i);
    EXPECT_TRUE(v.l.events->failures().empty()) << joined(v.l.events->failures());
    v.expectTheSessionStays();
}

// A forger walks the tablet's window ahead in order: 420 datagrams from the desktop's address and
// port, the first 100 above the newest and each next 100 above the one before (each within a
// burst's worth, so each is in order), 500 a second while the pen plays and the picture stands
// still. The window ends more than a book's span ahead of the desktop's numbering, which keeps
// coming behind it: the tablet goes back to it, the session stays, and the pen's records played as
// the walk ends are acknowledged (about a second later on an idle machine).
TEST(EventEndToEndForgeries, AForgedWalkInOrderPastABooksSpanLeavesTheSessionAndThePen) {
    VideoSession v;
    ASSERT_TRUE(v.startShowingThePicture());
    auto desktop = v.desktop();
    ASSERT_TRUE(desktop);
    auto source = v.l.service->sourceStream();
    uint32_t penSent = 0;
    auto play = [&](uint32_t count) { playThePen(v.l, penSent, count); };
    const auto start = std::chrono::steady_clock::now();
    auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    uint32_t top = v.tablet->receiver()->recvSeqNumber();
    const uint64_t sentBefore = v.relay->sent(vxpeer::Direction::toTablet);
    int forged = 0;
    for (double next = 0; forged < 420;) {
        if (since() >= next) {
            top += kTBDgramReceiverMaxUnconfirmedGap;
            v.injectToTablet(vxpeer::framePacket(top, {vxpeer::frameMessage(13, 0, {0})}));
            if (forged % 100 == 0) play(5);
            forged++;
            next += 0.002;
        }
        pf::mainRunLoop().runOnce(std::chrono::milliseconds(1));
    }
    ASSERT_GT(top - desktop->sentBook()->lastPacketSeqNumber(), kTBDgramReceiverMaxSequenceLead);
    const double walkEnd = since();
    play(20);
    double acknowledged = -1;
    const bool all = pumpUntil(
        [&] {
            if (v.observer->count("deliver") == penSent && source->length() == 0) acknowledged = since() - walkEnd;
            return acknowledged >= 0 || !v.l.link->connected();
        },
        60);
    std::printf("walk of %d over %.2f s: pen acknowledged %.2f s after it, %llu go-backs\n", forged, walkEnd, acknowledged,
                static_cast<unsigned long long>(v.tablet->receiver()->goBacksCount()));
    EXPECT_GE(v.relay->sent(vxpeer::Direction::toTablet), sentBefore + 420);
    EXPECT_TRUE(all && acknowledged >= 0) << v.observer->count("deliver") << " of " << penSent << " pen records acknowledged";
    EXPECT_EQ(v.l.link->driver()->dgramRunTime(), v.tablet) << "the session ended";
    v.expectTheSessionStays();
}
