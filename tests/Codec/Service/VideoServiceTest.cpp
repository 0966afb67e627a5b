// The video channel against the simulated desktop on loopback, on both roads: the set-up exchange,
// the checks on what the desktop agrees to, and the tile stream into the frame buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "ChannelTesting/ServiceLink.h"
#include "Codec/Decoder/TBMemoryFrameBuffer.h"
#include "Codec/Service/TBVideoDecoderService.h"
#include "Connectivity/Socket/Exchange/TBDgramSocketRunTime.h"
#include "Connectivity/Socket/TBSocket.h"
#include "Connectivity/Socket/Exchange/TBSocketRunTime.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "DesktopPeer/DatagramRelay.h"
#include "DesktopPeer/PeerVideo.h"
#include "Platform/Foundation/AppInfo.h"
#include "TileEncoder/TileMessages.h"

namespace {

using utils_test::LogCapture;
using vxpeer::LinkShape;
using vxpeer::PeerVideo;
using vxpeer::PeerVideoOptions;

// Polls (real time, bounded) until the condition holds.
bool eventually(const std::function<bool()>& condition, double seconds = 60.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A landscape buffer whatever the agreed size, rows padded. Records where the calls came from: the
// set-up inside the message delivery lock, the decoder's copies outside it (on the video service's
// own thread), and whether a copy was ever under way while the size changed.
class RecordingFrameBuffer : public TBMemoryFrameBuffer {
public:
    RecordingFrameBuffer() : TBMemoryFrameBuffer({.landscape = true}) {}
    uint8_t* beginUpdate() override {
        ++copies_;
        if (TBMessageDeliveryLock::isHeldByCurrentThread()) ++copiesInsideTheLock_;
        updating_.store(true);  // before looking, as setPixelSize does: one of the two sees the other
        if (settingSize_.load()) ++overlaps_;
        uint8_t* base = TBMemoryFrameBuffer::beginUpdate();
        if (!base) updating_.store(false);
        return base;
    }
    void commitUpdate() override {
        updating_.store(false);
        TBMemoryFrameBuffer::commitUpdate();
    }
    void setPixelSize(TBSize size) override {
        ++setUps_;
        if (!TBMessageDeliveryLock::isHeldByCurrentThread()) ++setUpsOutsideTheLock_;
        settingSize_.store(true);
        if (updating_.load()) ++overlaps_;
        TBMemoryFrameBuffer::setPixelSize(size);
        settingSize_.store(false);
    }
    uint64_t copies() const { return copies_.load(); }
    uint64_t copiesInsideTheLock() const { return copiesInsideTheLock_.load(); }
    uint64_t setUps() const { return setUps_.load(); }
    uint64_t setUpsOutsideTheLock() const { return setUpsOutsideTheLock_.load(); }
    uint64_t overlaps() const { return overlaps_.load(); }

private:
    std::atomic<uint64_t> copies_{0}, copiesInsideTheLock_{0}, setUps_{0}, setUpsOutsideTheLock_{0}, overlaps_{0};
    std::atomic<bool> updating_{false}, settingSize_{false};
};

// The frame as the tablet holds it, rows of width x 4 bytes (the buffer here has no padding).
bool frameEquals(const TBMemoryFrameBuffer& buffer, const vxenc::Image& picture) {
    return buffer.bufferWidth() == static_cast<uint64_t>(picture.width) &&
           buffer.bufferHeight() == static_cast<uint64_t>(picture.height) && buffer.pixels() == picture.pixels;
}

struct VideoLink {
    explicit VideoLink(LinkShape shape, PeerVideoOptions options = {}, int workers = 0)
        : link({.shape = shape, .setUp = [this, options](vxpeer::DesktopPeer& peer) {
                    video = std::make_unique<PeerVideo>(peer, options);
                }}) {
        service = TBService::clientServiceWithChannel<TBVideoDecoderService>(link.channel(TBChannelVideo), workers);
        service->setDestinationFrameBuffer(buffer);
    }
    ~VideoLink() { link.disconnect(); }

    std::shared_ptr<RecordingFrameBuffer> buffer = std::make_shared<RecordingFrameBuffer>();
    std::unique_ptr<PeerVideo> video;
    vxtest::ServiceLink link;
    std::shared_ptr<TBVideoDecoderService> service;
};

// Sends tile (0, 0) of `changed` whole and tile (1, 0) as a raw tile whose content no decoder
// takes, both of the next generation.
bool sendChangeWithItsSecondTileBroken(PeerVideo& video, const vxenc::Image& changed) {
    vxenc::RawTile broken;
    broken.flags = 0x81;
    broken.x = 1;
    broken.generation = video.generation() + 1;
    broken.content = {0xE0, 0xFF, 0xFF, 0xFF};
    broken.compress = false;
    vxenc::TileOptions o;
    o.generation = broken.generation;
    return video.sendTiles({video.tileOf(changed, 0, 0, o), vxenc::buildRawTile(broken)});
}

class VideoService : public ::testing::TestWithParam<LinkShape> {
protected:
    LogCapture log;
};

INSTANTIATE_TEST_SUITE_P(BothRoads, VideoService, ::testing::Values(LinkShape::wifi, LinkShape::cable),
                         [](const auto& info) { return std::string(vxpeer::linkShapeName(info.param)); });

TEST_P(VideoService, SetUpExchangeAgreesOnTheFrame) {
    VideoLink v(GetParam());  // the screen of the test facts: 1024 x 768 points at scale 2
    TBError error;
    ASSERT_TRUE(v.link.connect(&error)) << error.description();
    ASSERT_TRUE(v.video->waitForStarts(1));

    const auto inits = v.video->inits();
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].asDictionary().size(), 3u);
    EXPECT_EQ(inits[0].get("size").asString(), "{1024, 768}");
    EXPECT_TRUE(inits[0].get("scale").isReal());
    EXPECT_EQ(inits[0].get("scale").asReal(), 2.0);
    EXPECT_TRUE(inits[0].get("colorGamut").isInteger());
    EXPECT_EQ(inits[0].get("colorGamut").asInteger(), 0);
    EXPECT_TRUE(v.video->starts()[0].isBoolean() && v.video->starts()[0].asBool());

    const auto format = v.service->frameFormat();
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(format->width, 2048u);
    EXPECT_EQ(format->height, 1536u);
    EXPECT_EQ(format->bytesPerRow, 8192u);
    EXPECT_EQ(v.buffer->pixelSize(), TBSizeMake(2048, 1536));
    EXPECT_EQ(v.buffer->bytesPerRow(), 8192u);
    ASSERT_TRUE(v.service->decoder());
    EXPECT_EQ(v.service->decoder()->numTilesX(), 32);
    EXPECT_EQ(v.service->decoder()->numTilesY(), 24);
    EXPECT_EQ(v.service->decoder()->destinationFrameBuffer(), v.buffer);

    // The screen as sent is the screen now: a window that settles at it asks for nothing new; a
    // changed scale (or size) differs.
    EXPECT_FALSE(v.service->screenDiffersFromSent());
    {
        pf::AppInfo facts = *pf::appInfo();
        facts.screenScale = 1;
        pf::AppInfoOverride changed(facts);
        EXPECT_TRUE(v.service->screenDiffersFromSent());
    }
    EXPECT_FALSE(v.service->screenDiffersFromSent());

    // A reconnection says Init again.
    ASSERT_TRUE(v.link.connect(&error)) << error.description();
    ASSERT_TRUE(v.video->waitForStarts(1));
    EXPECT_EQ(v.video->inits().size(), 1u);  // a fresh desktop
}

TEST_P(VideoService, StreamsTheDesktopPictureAcrossARepeatedHandshake) {
    PeerVideoOptions options;
    options.widthPoints = 320;
    options.heightPoints = 200;
    options.scale = 1.5;  // 480 x 300 pixels: 8 x 5 tiles, the last column and row partial
    VideoLink v(GetParam(), options, 3);
    TBError error;
    ASSERT_TRUE(v.link.connect(&error)) << error.description();
    ASSERT_TRUE(v.video->waitForStarts(1));
    PeerVideo& video = *v.video;
    ASSERT_EQ(video.frameWidth(), 480);
    EXPECT_EQ(v.service->frameFormat()->width, 480u);
    EXPECT_EQ(v.service->frameFormat()->height, 300u);

    // A key frame (I tiles at every factor), then two rounds of changes (P tiles).
    const vxenc::Image first = PeerVideo::cellPicture(480, 300, 7);
    ASSERT_TRUE(video.sendKeyFrame(first));
    EXPECT_TRUE(eventually([&] { return frameEquals(*v.buffer, first); })) << "key frame";
    const vxenc::Image second = PeerVideo::repaint(first, {100, 30, 300, 200}, 8);
    ASSERT_TRUE(video.sendChanges(second));
    EXPECT_TRUE(eventually([&] { return frameEquals(*v.buffer, second); })) << "changes";
    EXPECT_GT(v.buffer->needsDisplayCount(), 0u);

    // An old tile of a tile that has moved on, and a tile outside the grid: both refused.
    vxenc::TileOptions old;
    old.generation = 1;
    ASSERT_TRUE(video.sendTiles({video.tileOf(first, 2, 1, old)}));
    vxenc::RawTile outside;
    outside.flags = 0x81;
    outside.x = 8;
    outside.generation = video.generation() + 1;
    outside.content = {1, 0xF4};
    ASSERT_TRUE(video.sendTiles({vxenc::buildRawTile(outside)}));
    EXPECT_TRUE(eventually([&] {
        return log.consoleLinesWith("Old gen tile, skipping. (2, 1) [generation]. Incoming: [1] Current:[2]") == 1 &&
               log.consoleLinesWith("Invalid x,y (8,0)") == 1;
    }));
    const vxenc::Image third = PeerVideo::repaint(second, {0, 256, 480, 44}, 9);
    ASSERT_TRUE(video.sendChanges(third));
    EXPECT_TRUE(eventually([&] { return frameEquals(*v.buffer, third); })) << "after the refused tiles";

    // The desktop agrees to another size in the same session: new buffer, new decoder, new stores.
    const std::shared_ptr<TBDecoder> before = v.service->decoder();
    ASSERT_TRUE(video.sendHandshake(200, 100, 2));
    ASSERT_TRUE(video.waitForStarts(2));
    ASSERT_NE(v.service->decoder(), before);
    EXPECT_EQ(v.buffer->pixelSize(), TBSizeMake(400, 200));
    EXPECT_EQ(v.buffer->bytesPerRow(), 1600u);
    const TBKeyFrame& stores = v.service->decoder()->keyFrame();
    for (int x = 0; x < stores.numTilesX; ++x)
        for (int y = 0; y < stores.numTilesY; ++y) ASSERT_EQ(stores.slot(x, y), nullptr);
    EXPECT_TRUE(frameEquals(*v.buffer, video.picture()));  // nothing yet

    // Generation 1 is old no more.
    const vxenc::Image fourth = PeerVideo::cellPicture(400, 200, 10, 0);
    ASSERT_TRUE(video.sendTiles({video.tileOf(fourth, 6, 3, old)}));
    EXPECT_TRUE(eventually([&] {
        const auto frame = v.buffer->pixels();
        return std::memcmp(&frame[(195 * 400 + 390) * 4], fourth.at(390, 195), 4) == 0;
    }));
    ASSERT_TRUE(video.sendKeyFrame(fourth));
    EXPECT_TRUE(eventually([&] { return frameEquals(*v.buffer, fourth); })) << "after the second handshake";

    EXPECT_GT(v.buffer->copies(), 0u);
    EXPECT_EQ(v.buffer->copiesInsideTheLock(), 0u);  // no delivery waited for a decode
    EXPECT_GT(v.buffer->setUps(), 0u);
    EXPECT_EQ(v.buffer->setUpsOutsideTheLock(), 0u);
    EXPECT_EQ(v.buffer->overlaps(), 0u);  // a set-up never met a copy under way
    EXPECT_TRUE(v.link.peer().report().failures.empty());
}

// A tile the tablet cannot decode is asked for again: the tablet says Init once more, the desktop
// sets the picture up anew and sends all of it, and the frame is the desktop's again.
TEST_P(VideoService, ATileLeftOutIsFollowedByARequestForThePicture) {
    VideoLink v(GetParam(), {.widthPoints = 256, .heightPoints = 128, .scale = 1});
    TBError error;
    ASSERT_TRUE(v.link.connect(&error)) << error.description();
    ASSERT_TRUE(v.video->waitForStarts(1));
    PeerVideo& video = *v.video;
    const vxenc::Image picture = PeerVideo::cellPicture(256, 128, 21);
    ASSERT_TRUE(video.sendKeyFrame(picture));
    ASSERT_TRUE(eventually([&] { return frameEquals(*v.buffer, picture); }));
    EXPECT_EQ(v.service->repairRequestCount(), 0u);

    // The desktop's next change, one tile of which arrives broken.
    const vxenc::Image changed = PeerVideo::repaint(picture, {0, 0, 128, 64}, 22);
    ASSERT_TRUE(sendChangeWithItsSecondTileBroken(video, changed));
    ASSERT_TRUE(video.waitForInits(2)) << "no request for the picture";
    ASSERT_TRUE(video.waitForStarts(2));
    EXPECT_EQ(video.inits()[1], video.inits()[0]);
    EXPECT_EQ(v.service->repairRequestCount(), 1u);
    ASSERT_TRUE(video.sendKeyFrame(changed));
    EXPECT_TRUE(eventually([&] { return frameEquals(*v.buffer, changed); }));
    EXPECT_EQ(video.inits().size(), 2u);
}

// While the picture is asked for again, the glass keeps what it showed: the desktop here sets the
// picture up anew and sends no tile, and the frame still shows the last picture, the broken tile's
// old pixels included, until the desktop's next tiles replace it.
TEST_P(VideoService, ThePictureStaysOnTheGlassWhileItIsAskedForAgain) {
    VideoLink v(GetParam(), {.widthPoints = 256, .heightPoints = 128, .scale = 1});
    TBError error;
    ASSERT_TRUE(v.link.connect(&error)) << error.description();
    ASSERT_TRUE(v.video->waitForStarts(1));
    PeerVideo& video = *v.video;
    const vxenc::Image picture = PeerVideo::cellPicture(256, 128, 31);
    ASSERT_TRUE(video.sendKeyFrame(picture));
    ASSERT_TRUE(eventually([&] { return frameEquals(*v.buffer, picture); }));

    // Tile (0, 0) of the change arrives, tile (1, 0) arrives broken.
    const vxenc::Image changed = PeerVideo::repaint(picture, {0, 0, 128, 64}, 32);
    ASSERT_TRUE(sendChangeWithItsSecondTileBroken(video, changed));
    vxenc::Image shown = picture;
    for (int y = 0; y < 64; ++y) std::memcpy(shown.at(0, y), changed.at(0, y), 64 * 4);
    ASSERT_TRUE(video.waitForInits(2)) << "no request for the picture";
    ASSERT_TRUE(video.waitForStarts(2));
    EXPECT_EQ(v.service->repairRequestCount(), 1u);
    EXPECT_TRUE(frameEquals(*v.buffer, shown)) << "the repair left the glass worse than the broken tile";

    // The desktop's tiles replace it as they come.
    const vxenc::Image next = PeerVideo::cellPicture(256, 128, 33);
    ASSERT_TRUE(video.sendKeyFrame(next));
    EXPECT_TRUE(eventually([&] { return frameEquals(*v.buffer, next); }));
    EXPECT_TRUE(v.link.peer().report().failures.empty());
}

// Video datagrams lost on the way to the tablet are what the tablet tells the desktop it missed:
// its books, in its answers to the desktop's pulses, name every one of them, so a desktop can send
// those tiles again. Loopback can lose datagrams of its own when a slow (sanitized) tablet lets its
// receive buffer fill: those are losses as real as the relay's and are reported too, so the count
// reported lies between what the relay dropped and all the tablet never received.
TEST(VideoOverWifi, EveryVideoDatagramLostOnTheWayIsReportedToTheDesktop) {
    VideoLink v(LinkShape::wifi, {.widthPoints = 256, .heightPoints = 128, .scale = 1});
    TBError error;
    ASSERT_TRUE(v.link.connect(&error)) << error.description();
    ASSERT_TRUE(v.video->waitForStarts(1));
    PeerVideo& video = *v.video;
    vxpeer::DatagramRelay* relay = v.link.peer().datagramRelay();
    auto desktop = std::dynamic_pointer_cast<TBDgramSocketRunTime>(v.link.peer().runTime(vxpeer::LinkPart::second));
    auto tablet = v.link.driver()->dgramRunTime();
    ASSERT_TRUE(relay && desktop && tablet);
    const auto dropped = [&] { return relay->packetsWith(vxpeer::Direction::toTablet, vxpeer::Fault::dropped).size(); };
    // Everything the desktop sent so far either dropped by the relay or read by the tablet.
    const auto settled = [&] {
        return tablet->socket()->numberOfPacketsReceived() + dropped() >= desktop->socket()->numberOfPacketsSent();
    };
    // Every fifth video datagram: what is lost is video, however the pulses go between.
    vxpeer::DatagramFaults faults;
    faults.drop.channel = TBChannelVideo;
    faults.drop.every = 5;
    relay->setFaults(vxpeer::Direction::toTablet, faults);
    vxenc::Image picture = PeerVideo::cellPicture(256, 128, 31);
    ASSERT_TRUE(video.sendKeyFrame(picture));
    for (uint32_t seed = 32; seed < 52; ++seed) {
        (void)eventually(settled, 2.0);  // paced, so the tablet's own buffer seldom overflows
        picture = PeerVideo::repaint(picture, {static_cast<int>(seed % 4) * 64, 0, 64, 128}, seed);
        ASSERT_TRUE(video.sendChanges(picture));
    }
    relay->setFaults(vxpeer::Direction::toTablet, {});
    EXPECT_GT(dropped(), 0u);
    const auto neverReceived = [&] {
        return desktop->socket()->numberOfPacketsSent() - tablet->socket()->numberOfPacketsReceived();
    };
    EXPECT_TRUE(eventually([&] {
        const uint64_t reported = desktop->numberOfPacketsLost();
        return reported >= dropped() && reported <= neverReceived();
    })) << desktop->numberOfPacketsLost() << " reported of " << dropped() << " dropped on the way and "
        << neverReceived() << " never received";
}

TEST_P(VideoService, TilesBeforeTheFirstHandshakeAreDropped) {
    VideoLink v(GetParam(), {.answerInit = false, .widthPoints = 128, .heightPoints = 64, .scale = 1});
    TBError error;
    ASSERT_TRUE(v.link.connect(&error)) << error.description();
    ASSERT_TRUE(v.video->waitForInits(1));
    const vxenc::Image picture = PeerVideo::cellPicture(128, 64, 3);
    vxenc::TileOptions o;
    o.generation = 5;
    ASSERT_TRUE(v.video->sendTiles({v.video->tileOf(picture, 0, 0, o), v.video->tileOf(picture, 1, 0, o)}));
    ASSERT_TRUE(eventually([&] { return v.service->droppedBatchCount() > 0; }));
    EXPECT_FALSE(v.service->decoder());

    ASSERT_TRUE(v.video->sendHandshake());
    ASSERT_TRUE(v.video->waitForStarts(1));
    EXPECT_EQ(v.service->decoder()->keyFrame().generationAt(0, 0), 0u);
    EXPECT_EQ(v.buffer->commitCount(), 0u);
    EXPECT_TRUE(frameEquals(*v.buffer, v.video->picture()));  // blank

    // Tiles of any datagram type go to the decoder.
    o.generation = 6;
    ASSERT_TRUE(v.link.peer().send(vxpeer::LinkPart::second, TBChannelVideo, 9, v.video->tileOf(picture, 1, 0, o)));
    EXPECT_TRUE(eventually([&] {
        const auto frame = v.buffer->pixels();
        return std::memcmp(&frame[(10 * 128 + 100) * 4], picture.at(100, 10), 4) == 0;
    }));
}

// Whatever size the desktop agrees, it hears Start: a size this screen can show (in either
// orientation, with some room to spare) gets its frame; one that is missing, unreadable or zero
// gets a frame of no tiles, as does one beyond the screen, negative or not finite, which is also
// refused in the log. Tiles for a frame of no tiles are all refused by position.
TEST_P(VideoService, EverySetUpIsStartedAndOnlySizesTheScreenCanShowGetTiles) {
    VideoLink v(GetParam(), {.answerInit = false});  // the test screen: 2048 x 1536 pixels
    TBError error;
    ASSERT_TRUE(v.link.connect(&error)) << error.description();
    ASSERT_TRUE(v.video->waitForInits(1));
    const pf::Value config = v.video->encoder().codecConfig();
    auto handshake = [&](pf::Value size, pf::Value scale) {
        pf::Value::Dictionary d{{"codec-config", config}};
        if (!size.isNull()) d.emplace("size", size);
        if (!scale.isNull()) d.emplace("scale", scale);
        return pf::Value(d);
    };
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const char* kRefused = "Refused video frame";
    struct Case {
        const char* name;
        pf::Value handshake;
        uint64_t width, height;  // the frame made
        bool refused;            // said so in the log
    } cases[] = {
        {"the screen", handshake("{1024, 768}", 2.0), 2048, 1536, false},
        {"a quarter more on each side", handshake("{1280, 960}", 2.0), 2560, 1920, false},
        {"portrait", handshake("{768, 1024}", 2.0), 1536, 2048, false},
        {"portrait, a quarter more", handshake("{960, 1280}", 2.0), 1920, 2560, false},
        {"wider than that", handshake("{1281, 960}", 2.0), 0, 0, true},
        {"taller than that in portrait", handshake("{960, 1281}", 2.0), 0, 0, true},
        {"16384 on each side", handshake("{16384, 16384}", 1.0), 0, 0, true},
        {"wide and flat", handshake("{16384, 10}", 1.0), 0, 0, true},
        {"huge size", handshake("{1e300, 1e300}", 1.0), 0, 0, true},
        {"scale beyond single precision", handshake("{1024, 768}", 1e300), 0, 0, true},
        {"infinite size", handshake("{inf, 768}", 2.0), 0, 0, true},
        {"NaN size", handshake("{nan, 768}", 2.0), 0, 0, true},
        {"infinite scale", handshake("{1024, 768}", inf), 0, 0, true},
        {"NaN scale", handshake("{1024, 768}", nan), 0, 0, true},
        {"negative width", handshake("{-1024, 768}", 2.0), 0, 0, true},
        {"negative scale", handshake("{1024, 768}", -2.0), 0, 0, true},
        {"zero width", handshake("{0, 768}", 2.0), 0, 0, false},
        {"zero scale", handshake("{1024, 768}", 0.0), 0, 0, false},
        {"unreadable size", handshake("{wide, high}", 2.0), 0, 0, false},
        {"size not text", handshake(int64_t(1024), 2.0), 0, 0, false},
        {"no size", handshake(pf::Value(), 2.0), 0, 0, false},
        {"scale not a number", handshake("{1024, 768}", "2"), 0, 0, false},
        {"no scale", handshake("{1024, 768}", pf::Value()), 0, 0, false},
    };
    size_t starts = 0, refusals = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = v.service->decoder();
        ASSERT_TRUE(v.video->sendHandshakeDictionary(c.handshake));
        ASSERT_TRUE(v.video->waitForStarts(++starts));
        refusals += c.refused;
        EXPECT_EQ(log.consoleLinesWith(kRefused), refusals);
        const auto decoder = v.service->decoder();
        ASSERT_TRUE(decoder);
        EXPECT_NE(decoder, before);
        EXPECT_EQ(v.service->frameFormat()->width, c.width);
        EXPECT_EQ(v.service->frameFormat()->height, c.height);
        EXPECT_EQ(v.service->frameFormat()->bytesPerRow, c.width * 4);
        EXPECT_EQ(v.buffer->pixelSize(), TBSizeMake(double(c.width), double(c.height)));
        EXPECT_EQ(decoder->numTilesX(), static_cast<int32_t>((c.width + 63) / 64));
        EXPECT_EQ(decoder->numTilesY(), static_cast<int32_t>((c.height + 63) / 64));
    }
    // Bytes that are no property list at all: no size either.
    ASSERT_TRUE(v.video->sendHandshakePayload({0x01, 0x02, 0x03}));
    ASSERT_TRUE(v.video->waitForStarts(++starts));
    EXPECT_EQ(v.service->decoder()->numTilesX(), 0);
    EXPECT_EQ(v.buffer->pixelSize(), TBSizeMake(0, 0));

    // A frame of no tiles takes none.
    vxenc::RawTile first;
    first.flags = 0x80;
    first.generation = 1;
    first.content = {1, 0xF4};
    ASSERT_TRUE(v.video->sendTiles({vxenc::buildRawTile(first)}));
    EXPECT_TRUE(eventually([&] { return log.consoleLinesWith("Invalid x,y (0,0)") == 1; }));
    EXPECT_EQ(log.consoleLinesWith(kRefused), refusals);

    // A handshake under any other stream type is passed over.
    const auto ignored = vxenc::handshakeMessage(handshake("{64, 64}", 1.0)).payload;
    for (uint8_t type : {0, 2, 7})
        ASSERT_TRUE(v.link.peer().send(vxpeer::LinkPart::stream, TBChannelVideo, type, ignored));
    ASSERT_TRUE(v.video->sendHandshake(64, 64, 1));
    ASSERT_TRUE(v.video->waitForStarts(++starts));
    EXPECT_EQ(v.video->startCount(), starts);
    EXPECT_EQ(v.service->frameFormat()->width, 64u);
}

// A decoder whose stores cannot be had: no Start, and tiles are dropped until a handshake that
// works; a frame buffer without memory: Start, tiles decoded but not copied.
class StarvedVideoService : public TBVideoDecoderService {
public:
    using TBVideoDecoderService::TBVideoDecoderService;
    std::atomic<bool> starved{true};

protected:
    std::shared_ptr<TBDecoder> makeDecoder(const TBFrameFormat& format) override {
        return starved ? nullptr : TBVideoDecoderService::makeDecoder(format);
    }
};

TEST_P(VideoService, AllocationFailuresAreSurvived) {
    std::unique_ptr<PeerVideo> video;
    vxtest::ServiceLinkOptions options;
    options.shape = GetParam();
    options.setUp = [&](vxpeer::DesktopPeer& peer) {
        video = std::make_unique<PeerVideo>(peer, PeerVideoOptions{.widthPoints = 128, .heightPoints = 128, .scale = 1});
    };
    vxtest::ServiceLink starvedLink(options);
    auto service = TBService::clientServiceWithChannel<StarvedVideoService>(starvedLink.channel(TBChannelVideo));
    auto buffer = std::make_shared<TBMemoryFrameBuffer>(TBMemoryFrameBufferOptions{.maxBytes = 1000});
    service->setDestinationFrameBuffer(buffer);
    TBError error;
    ASSERT_TRUE(starvedLink.connect(&error)) << error.description();
    ASSERT_TRUE(eventually([&] { return log.consoleLinesWith("No decoder for") == 1; }));
    EXPECT_FALSE(service->decoder());
    const vxenc::Image picture = PeerVideo::cellPicture(128, 128, 4);
    vxenc::TileOptions o;
    o.generation = 1;
    ASSERT_TRUE(video->sendTiles({video->tileOf(picture, 0, 0, o)}));
    EXPECT_TRUE(eventually([&] { return service->droppedBatchCount() == 1; }));
    EXPECT_EQ(video->startCount(), 0u);

    // Stores again, but the buffer has no memory for the frame.
    service->starved = false;
    ASSERT_TRUE(video->sendHandshake());
    ASSERT_TRUE(video->waitForStarts(1));
    ASSERT_TRUE(video->sendTiles({video->tileOf(picture, 1, 1, o)}));
    EXPECT_TRUE(eventually([&] { return log.consoleLinesWith("could not be locked") == 1; }));
    EXPECT_EQ(service->decoder()->keyFrame().generationAt(1, 1), 1u);
    EXPECT_EQ(buffer->commitCount(), 0u);
}

// The desktop answers what the tablet reports lost on the Wi-Fi road: the tiles those messages
// carried go again, whole and newer, until the tablet shows the desktop's picture exactly.
TEST(VideoServiceLoss, TilesTheTabletReportsLostAreDrawnAgain) {
    PeerVideoOptions options;
    options.widthPoints = 320;
    options.heightPoints = 200;
    options.scale = 1.5;
    VideoLink v(LinkShape::wifi, options);
    TBError error;
    ASSERT_TRUE(v.link.connect(&error)) << error.description();
    ASSERT_TRUE(v.video->waitForStarts(1));
    PeerVideo& video = *v.video;
    vxpeer::DatagramRelay* relay = v.link.peer().datagramRelay();
    ASSERT_NE(relay, nullptr);

    // Every third of the desktop's video datagrams goes missing while a key frame and two rounds of
    // changes go: tiles, whatever pulses and acknowledgements go between them, so the tablet
    // always has something to report.
    vxpeer::DatagramFaults lossy;
    lossy.drop.channel = TBChannelVideo;
    lossy.drop.every = 3;
    relay->setFaults(vxpeer::Direction::toTablet, lossy);
    const vxenc::Image first = PeerVideo::cellPicture(480, 300, 11);
    const vxenc::Image second = PeerVideo::repaint(first, {0, 0, 480, 150}, 12);
    const vxenc::Image third = PeerVideo::repaint(second, {200, 64, 280, 236}, 13);
    ASSERT_TRUE(video.sendKeyFrame(first));
    ASSERT_TRUE(video.sendChanges(second));
    ASSERT_TRUE(video.sendChanges(third));
    const auto dropped = [&] { return relay->packetsWith(vxpeer::Direction::toTablet, vxpeer::Fault::dropped).size(); };
    // The three frames make 14 or so video datagrams.
    ASSERT_TRUE(eventually([&] { return dropped() >= 3; })) << dropped() << " video datagrams dropped";
    relay->setFaults(vxpeer::Direction::toTablet, {});

    // The reports come with the tablet's answers to pulses, and the picture is whole once the
    // tiles they name were drawn again.
    vxpeer::PeerVideoCounts counts;
    EXPECT_TRUE(eventually([&] {
        counts = video.counts();
        return counts.lossReports > 0 && counts.lostTiles > 0 && counts.tilesRedrawn >= counts.lostTiles &&
               frameEquals(*v.buffer, third);
    })) << counts.lossReports << " loss reports naming " << counts.lostTiles << " tiles, " << counts.tilesRedrawn
        << " drawn again, of " << dropped() << " video datagrams dropped; the picture "
        << (frameEquals(*v.buffer, third) ? "ended" : "did not end") << " equal to the desktop's";
    EXPECT_EQ(video.picture().pixels, third.pixels);
}

// A confirmation of the set-up after a picture went asks for it again: the desktop sends all of it,
// newer than anything the tablet holds.
TEST_P(VideoService, ARefreshRequestGetsTheWholePictureAgain) {
    PeerVideoOptions options;
    options.widthPoints = 256;
    options.heightPoints = 128;
    options.scale = 1;
    VideoLink v(GetParam(), options);
    TBError error;
    ASSERT_TRUE(v.link.connect(&error)) << error.description();
    ASSERT_TRUE(v.video->waitForStarts(1));
    PeerVideo& video = *v.video;
    const vxenc::Image picture = PeerVideo::cellPicture(256, 128, 21);
    ASSERT_TRUE(video.sendKeyFrame(picture));
    ASSERT_TRUE(eventually([&] { return frameEquals(*v.buffer, picture); }));

    // Two tiles the tablet shows wrong, as after tiles it had to leave out.
    const vxenc::Image other = PeerVideo::cellPicture(256, 128, 22, 0);
    vxenc::TileOptions stray;
    stray.generation = video.generation();
    ASSERT_TRUE(video.sendTiles({video.tileOf(other, 1, 0, stray), video.tileOf(other, 3, 1, stray)}));
    ASSERT_TRUE(eventually([&] { return !frameEquals(*v.buffer, picture) && v.buffer->needsDisplayCount() > 0; }));

    auto yes = TBWriteData::writeDataWithPropertyList(pf::Value(true));
    ASSERT_TRUE(v.link.channel(TBChannelVideo)->streamSendMessage(yes, vxenc::kVideoServiceStart, nullptr));
    EXPECT_TRUE(eventually([&] { return frameEquals(*v.buffer, picture); }));
    EXPECT_EQ(video.counts().refreshes, 1u);
    EXPECT_EQ(video.startCount(), 2u);
}

// A tile that fits in no message keeps its old pixels in what the desktop says it sent, and goes
// whole once it fits; the tiles beside it go at once.
TEST_P(VideoService, ATileThatCannotGoKeepsItsOldPixelsUntilItGoesWhole) {
    PeerVideoOptions options;
    options.widthPoints = 256;
    options.heightPoints = 128;
    options.scale = 1;
    VideoLink v(GetParam(), options);
    TBError error;
    ASSERT_TRUE(v.link.connect(&error)) << error.description();
    ASSERT_TRUE(v.video->waitForStarts(1));
    PeerVideo& video = *v.video;
    const vxenc::Image first = PeerVideo::cellPicture(256, 128, 31);
    ASSERT_TRUE(video.sendKeyFrame(first));
    ASSERT_TRUE(eventually([&] { return frameEquals(*v.buffer, first); }));

    // Tile (1, 0) turns to noise of full-strength colours, too much for a message at the only
    // quality; the rest changes too.
    vxenc::Image noisy = PeerVideo::cellPicture(256, 128, 32);
    for (int y = 0; y < 64; ++y)
        for (int x = 64; x < 128; ++x) {
            const uint32_t h = static_cast<uint32_t>(x * 2654435761u ^ y * 2246822519u);
            for (int c = 0; c < 3; ++c) noisy.at(x, y)[c] = (h >> (7 + 5 * c)) & 1 ? 255 : 0;
        }
    vxenc::Image expected = noisy;
    for (int y = 0; y < 64; ++y) std::memcpy(expected.at(64, y), first.at(64, y), 64 * 4);
    EXPECT_FALSE(video.sendChanges(noisy));
    EXPECT_EQ(video.picture().pixels, expected.pixels);
    EXPECT_TRUE(eventually([&] { return frameEquals(*v.buffer, expected); }));

    const vxenc::Image calm = PeerVideo::cellPicture(256, 128, 33);
    EXPECT_TRUE(video.sendChanges(calm));
    EXPECT_TRUE(eventually([&] { return frameEquals(*v.buffer, calm); }));
    EXPECT_EQ(video.counts().tilesRedrawn, 1u);
}

}  // namespace
