// The video service's hand-off to its decode thread, driven directly (no link): deliveries return
// while the decoder is held up, the decode thread's readers are its own (over a leased block of the
// receiver's, or a copy), batches that waited are decoded as the delivered ones would have been, a
// decoder far behind holds up no delivery, a handshake waits for the tiles before it, and tiles
// left out of the picture make the service ask the desktop for it again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "ChannelTesting/CaptureDriver.h"
#include "Codec/Decoder/TBMemoryFrameBuffer.h"
#include "Codec/Service/TBVideoDecoderService.h"
#include "Connectivity/Socket/Exchange/TBSocketRunTime.h"
#include "Connectivity/Socket/TBReceiver.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBReceiveBlock.h"
#include "DesktopPeer/PeerVideo.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RunLoop.h"
#include "TileEncoder/TileEncoder.h"
#include "TileEncoder/TileHeader.h"

namespace {

using vxpeer::PeerVideo;

class DirectVideoService : public TBVideoDecoderService {
public:
    using TBVideoDecoderService::TBVideoDecoderService;
    void handshake(const pf::Value& dictionary) { _handshakeMessageHandler(dictionary); }
};

// A frame buffer whose copies wait at a gate, and that writes down what happened in order.
class GatedFrameBuffer : public TBMemoryFrameBuffer {
public:
    GatedFrameBuffer() : TBMemoryFrameBuffer(TBMemoryFrameBufferOptions{}) {}
    uint8_t* beginUpdate() override {
        std::unique_lock<std::mutex> lock(mutex_);
        events_.push_back("copy");
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        --waiting_;
        lock.unlock();
        return TBMemoryFrameBuffer::beginUpdate();
    }
    void setPixelSize(TBSize size) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            events_.push_back(open_ ? "size" : "size while a copy waits");
        }
        TBMemoryFrameBuffer::setPixelSize(size);
    }
    void open() {
        std::lock_guard<std::mutex> guard(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void close() {
        std::lock_guard<std::mutex> guard(mutex_);
        open_ = false;
    }
    // Until a copy waits at the gate (a liveness bound, not a timing).
    bool waitForCopyAtGate() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return waiting_ > 0; });
    }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }
    size_t copies() const {
        size_t n = 0;
        for (const auto& e : events()) n += e == "copy";
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int waiting_ = 0;
    std::vector<std::string> events_;
};

class VideoHandOff : public ::testing::Test {
protected:
    void SetUp() override {
        channel_ = TBChannel::channelWithNumber(6, "TBChannelVideo", driver_);
        service_ = std::make_shared<DirectVideoService>(channel_, TBPeerRoleClient, 2);
        service_->setDestinationFrameBuffer(buffer_);
        handshake(128, 64);
    }
    void TearDown() override {
        buffer_->open();
        service_.reset();
    }
    void handshake(int width, int height) {
        service_->handshake(pf::Value(pf::Value::Dictionary{
            {kTBVideoServiceSizeKey, pf::Value("{" + std::to_string(width) + ", " + std::to_string(height) + "}")},
            {kTBVideoServiceScaleKey, pf::Value(1.0)},
            {kTBVideoServiceCodecConfigKey, encoder_.codecConfig()},
        }));
    }
    // One tile of the picture, as a message over memory of its own.
    std::shared_ptr<TBReadData> tile(const vxenc::Image& picture, int tx, int ty, uint32_t generation,
                                     bool redraw = false) {
        vxenc::TileOptions o;
        o.x = static_cast<uint8_t>(tx);
        o.y = static_cast<uint8_t>(ty);
        o.generation = generation;
        o.redraw = redraw;
        const std::vector<uint8_t> bytes = encoder_.encodeTile(picture.at(tx * 64, ty * 64), picture.stride(), o);
        return TBReadData::readDataWithBytes(bytes.data(), bytes.size());
    }
    // A tile written byte by byte: the header's fields and the content as it goes on the wire.
    static std::vector<uint8_t> rawTile(uint8_t flags, uint8_t x, uint32_t generation, std::vector<uint8_t> content,
                                        std::optional<uint8_t> subBlockCount = std::nullopt) {
        vxenc::RawTile t;
        t.flags = flags;
        t.x = x;
        t.generation = generation;
        t.subBlockCount = subBlockCount;
        t.content = std::move(content);
        t.compress = false;
        return vxenc::buildRawTile(t);
    }
    static std::shared_ptr<TBReadData> message(const std::vector<uint8_t>& bytes) {
        return TBReadData::readDataWithBytes(bytes.data(), bytes.size());
    }
    // Delivers on a thread of its own; true when the delivery returned (a liveness bound).
    bool deliver(std::vector<std::shared_ptr<TBReadData>> messages) {
        auto done = std::async(std::launch::async, [&] { service_->dgramDidReceiveMessages(messages, 0); });
        return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
    bool frameShows(const vxenc::Image& picture) const { return buffer_->pixels() == picture.pixels; }
    // The requests for the whole picture sent so far (each a TBVideoServiceInit).
    size_t inits() const {
        size_t n = 0;
        for (const vxtest::CapturedMessage& m : driver_->sent())
            n += !m.datagram && m.channel == 6 && m.type == TBVideoServiceInit;
        return n;
    }
    // Deliveries, as the receive thread makes them, of more than the backlog holds while the
    // decoder waits at the gate: batches of 1 MiB, each a tile outside the frame, which the decoder
    // refuses unread.
    void overrun() {
        const std::vector<uint8_t> filler = rawTile(0x81, 200, 0, std::vector<uint8_t>(1u << 20, 0xEE));
        for (size_t i = 0; i < kTBVideoMaxPendingBytes / filler.size() + 8; ++i) {
            std::lock_guard<TBMessageDeliveryLock> delivering(TBMessageDeliveryLock::sharedLock());
            const std::vector<std::shared_ptr<TBReadData>> batch = {
                TBReadData::readDataWithBytes(filler.data(), filler.size())};
            service_->dgramDidReceiveMessages(batch, 0);
        }
    }

    // Not connected: sends fail, as with no desktop; the repair tests connect it.
    std::shared_ptr<vxtest::CaptureDriver> driver_ = std::make_shared<vxtest::CaptureDriver>();
    utils_test::LogCapture log_;
    vxenc::TileEncoder encoder_{{vxenc::flatQTables(1)}};
    std::shared_ptr<TBChannel> channel_;
    std::shared_ptr<GatedFrameBuffer> buffer_ = std::make_shared<GatedFrameBuffer>();
    std::shared_ptr<DirectVideoService> service_;
};

// The left tile of one picture beside the right tile of another.
vxenc::Image sideBySide(const vxenc::Image& left, const vxenc::Image& right) {
    vxenc::Image out = right;
    for (int y = 0; y < out.height; ++y) std::memcpy(out.at(0, y), left.at(0, y), 64 * 4);
    return out;
}

TEST_F(VideoHandOff, DeliveriesReturnWhileTheDecoderWaitsAndWaitingBatchesDecodeAsDelivered) {
    const vxenc::Image first = PeerVideo::cellPicture(128, 64, 1, 0), second = PeerVideo::cellPicture(128, 64, 2, 0),
                       third = PeerVideo::cellPicture(128, 64, 3, 0);
    buffer_->close();
    ASSERT_TRUE(deliver({tile(first, 0, 0, 2), tile(first, 1, 0, 2)}));
    ASSERT_TRUE(buffer_->waitForCopyAtGate());

    // While that copy waits: a batch over memory the link reuses as soon as the delivery returns,
    // then two batches that join it (generation 3 in one pass, then 5).
    std::vector<uint8_t> reused;
    {
        auto original = tile(second, 0, 0, 3);
        reused.assign(original->bytes(), original->bytes() + original->length());
    }
    ASSERT_TRUE(deliver({TBReadData::readDataWithBytesNoCopy(reused.data(), reused.size(), false)}));
    std::fill(reused.begin(), reused.end(), uint8_t{0xEE});
    ASSERT_TRUE(deliver({tile(second, 1, 0, 3)}));
    ASSERT_TRUE(deliver({tile(third, 1, 0, 5)}));
    buffer_->open();
    ASSERT_TRUE(service_->waitUntilDecoded());
    EXPECT_TRUE(frameShows(sideBySide(second, third)));
    EXPECT_EQ(buffer_->copies(), 3u);  // the first batch, generation 3, generation 5

    // A batch older than the one waiting before it stays apart: refused, as when it comes alone.
    buffer_->close();
    ASSERT_TRUE(deliver({tile(third, 0, 0, 6)}));
    ASSERT_TRUE(buffer_->waitForCopyAtGate());
    ASSERT_TRUE(deliver({tile(second, 1, 0, 8)}));
    ASSERT_TRUE(deliver({tile(first, 1, 0, 7)}));
    buffer_->open();
    ASSERT_TRUE(service_->waitUntilDecoded());
    EXPECT_TRUE(frameShows(sideBySide(third, second)));
    EXPECT_EQ(log_.consoleLinesWith("Old gen tile, skipping. (1, 0) [generation]. Incoming: [7] Current:[8]"), 1u);
}

TEST_F(VideoHandOff, TilesThatNewerTilesReplaceAreNotDecodedOnceBehind) {
    const vxenc::Image first = PeerVideo::cellPicture(128, 64, 5, 0), second = PeerVideo::cellPicture(128, 64, 6, 0);
    buffer_->close();
    ASSERT_TRUE(deliver({tile(first, 0, 0, 1), tile(first, 1, 0, 1)}));
    ASSERT_TRUE(buffer_->waitForCopyAtGate());
    // Two whole frames wait; the older one, whose last tile asks for a redraw, is replaced whole.
    auto last = tile(first, 1, 0, 2, true);
    ASSERT_TRUE(deliver({tile(first, 0, 0, 2), last}));
    ASSERT_TRUE(deliver({tile(second, 0, 0, 3), tile(second, 1, 0, 3)}));
    buffer_->open();
    ASSERT_TRUE(service_->waitUntilDecoded());
    EXPECT_TRUE(frameShows(second));
    EXPECT_EQ(buffer_->copies(), 2u);  // the first frame and the newest: no pass for generation 2
    EXPECT_EQ(buffer_->needsDisplayCount(), 1u);  // the redraw the replaced frame asked for
}

// A message with a block of its own (one reassembled from segments) reaches the decode thread as
// it is: the receive thread, which runs beside the pen, copies none of it; the link marking it
// read once the session ends does not touch the decode thread's reader.
TEST_F(VideoHandOff, TilesWithMemoryOfTheirOwnAreHandedOverUncopied) {
    const vxenc::Image picture = PeerVideo::cellPicture(128, 64, 8, 0);
    buffer_->close();
    ASSERT_TRUE(deliver({tile(picture, 0, 0, 1)}));
    ASSERT_TRUE(buffer_->waitForCopyAtGate());
    const std::shared_ptr<TBReadData> own = tile(picture, 1, 0, 1);
    ASSERT_TRUE(own->ownsMemory());
    ASSERT_TRUE(deliver({own}));
    EXPECT_GT(own.use_count(), 1) << "the decode thread has a copy, not the delivered block";
    own->setMemoryInvalid(true);
    buffer_->open();
    ASSERT_TRUE(service_->waitUntilDecoded());
    EXPECT_TRUE(frameShows(picture));
}

// A tile over the receiver's own memory (a datagram slot, a stream buffer) reaches the decode
// thread uncopied: the decode thread leases the receiver's block, the receiver fills another one
// meanwhile, and writes the block again, from its own thread, only once the tile is decoded.
TEST_F(VideoHandOff, TilesOverTheReceiversMemoryAreLeasedNotCopied) {
    const vxenc::Image picture = PeerVideo::cellPicture(128, 64, 10, 0);
    buffer_->close();
    ASSERT_TRUE(deliver({tile(picture, 0, 0, 1)}));
    ASSERT_TRUE(buffer_->waitForCopyAtGate());
    // The receive thread's reader over its block, as a receiver points it at a packet the tile
    // fills.
    auto own = tile(picture, 1, 0, 1);
    TBReceiveBlockPool pool(own->length(), 1);
    const std::shared_ptr<TBReceiveBlock> block = pool.blockFor(0);
    ASSERT_TRUE(block);
    {
        std::memcpy(block->bytes(), own->bytes(), own->length());
        auto link = TBReadData::reusableReadData();
        link->reuseWithBytes(block->bytes(), own->length());
        link->setReceiveBlock(block);
        ASSERT_TRUE(deliver({link}));
        link->setMemoryInvalid(true);  // the session's end
    }
    EXPECT_TRUE(block->isLeased()) << "the decode thread holds a copy, not the receiver's bytes";
    EXPECT_NE(pool.blockFor(0), block) << "the receiver would write the block the decode thread reads";
    // The receiver, on a thread that meets the decode thread nowhere else, waits for the block to
    // be free and writes it: a race for ThreadSanitizer unless the lease's end orders the decoding
    // before.
    std::thread receiver([&block] {
        while (block->isLeased()) std::this_thread::yield();
        std::memset(block->bytes(), 0xEE, block->size());
    });
    buffer_->open();
    receiver.join();
    ASSERT_TRUE(service_->waitUntilDecoded());
    EXPECT_TRUE(frameShows(picture));
}

// The backlog counts the tiles' own bytes, whatever memory the decode thread reads them from: a
// small read (a few tiles at the start of a receive buffer, as a slow cable brings them) is copied
// out of the receiver's block, which is free for the receiver at once; a read that fills a quarter
// of its block or more leases the block. Either way, reads of whole receive blocks past the bound,
// but of tiles well within it, drop nothing while the decoder is held up.
TEST_F(VideoHandOff, ReadsCountTheirTilesBytesInTheBacklogLeasedOrCopied) {
    const vxenc::Image picture = PeerVideo::cellPicture(128, 64, 11, 0);
    // A quarter of a receive block: a tile outside the frame, refused unread.
    const std::vector<uint8_t> quarter =
        rawTile(0x81, 200, 0, std::vector<uint8_t>(kTBStreamReceiverBufferSize / kTBVideoLeaseShare, 0xEE));
    struct Case {
        const char* name;
        bool small;
    } cases[] = {{"small reads, copied", true}, {"reads of a quarter block, leased", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t overrunsBefore = service_->overrunBatchCount();
        buffer_->close();
        ASSERT_TRUE(deliver({tile(picture, 0, 0, 1)}));
        ASSERT_TRUE(buffer_->waitForCopyAtGate());
        TBReceiveBlockPool pool(kTBStreamReceiverBufferSize, 1);
        // Whole blocks past the bound: tiles of a quarter of them stay well within it.
        const size_t reads = kTBVideoMaxPendingBytes / kTBStreamReceiverBufferSize + 8;
        std::vector<std::shared_ptr<TBReceiveBlock>> blocks;
        for (size_t i = 0; i < reads; ++i) {
            const std::shared_ptr<TBReceiveBlock> block = pool.blockFor(0);
            ASSERT_TRUE(block);
            const auto own = c.small ? tile(picture, static_cast<int>(i % 2), 0, static_cast<uint32_t>(i + 2)) : message(quarter);
            std::memcpy(block->bytes(), own->bytes(), own->length());
            auto link = TBReadData::reusableReadData();
            link->reuseWithBytes(block->bytes(), own->length());
            link->setReceiveBlock(block);
            ASSERT_TRUE(deliver({link}));
            link->setMemoryInvalid(true);
            ASSERT_EQ(block->isLeased(), !c.small) << "read " << i;
            blocks.push_back(block);
        }
        buffer_->open();
        ASSERT_TRUE(service_->waitUntilDecoded());
        if (c.small) EXPECT_TRUE(frameShows(picture));
        EXPECT_EQ(service_->overrunBatchCount(), overrunsBefore);
        EXPECT_EQ(log_.consoleLinesWith("the oldest waiting tiles are dropped"), 0u);
        for (const auto& block : blocks) EXPECT_FALSE(block->isLeased());
    }
}

// Whatever leaves tiles out of the picture asks the desktop for all of it again; tiles refused for
// their generation or place leave nothing out and ask for nothing.
TEST_F(VideoHandOff, TilesLeftOutAskForThePictureAgain) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    driver_->setConnected(true);
    const vxenc::Image picture = PeerVideo::cellPicture(128, 64, 12, 0);
    ASSERT_TRUE(deliver({tile(picture, 0, 0, 5), tile(picture, 1, 0, 5)}));
    ASSERT_TRUE(service_->waitUntilDecoded());
    struct Case {
        const char* what;
        std::vector<std::shared_ptr<TBReadData>> batch;
        bool asks;
    } cases[] = {
        {"no tile in the message", {message({0x01, 0x02, 0x03})}, true},
        {"an I tile that does not decode",
         {message(rawTile(0x81, 0, 6, {0xE0, 0xFF, 0xFF, 0xFF}))},
         true},
        {"a P tile that does not decode",
         {message(rawTile(0x91, 1, 7, {0xE0, 0xFF}, 1))},
         true},
        {"an older tile", {tile(picture, 0, 0, 1)}, false},
        {"a tile outside the frame", {message(rawTile(0x81, 2, 9, {}))}, false},
    };
    for (const Case& c : cases) {
        const size_t before = inits();
        ASSERT_TRUE(deliver(c.batch)) << c.what;
        ASSERT_TRUE(service_->waitUntilDecoded()) << c.what;
        EXPECT_EQ(inits() - before, c.asks ? 1u : 0u) << c.what;
        clock->advance(kTBVideoRepairInterval);
    }

    // Batches dropped by a decoder far behind: asked for once it has caught up, not while it is
    // behind, where the whole picture would only add to what waits.
    buffer_->close();
    ASSERT_TRUE(deliver({tile(picture, 0, 0, 20)}));
    ASSERT_TRUE(buffer_->waitForCopyAtGate());
    const size_t before = inits();
    const uint64_t requests = service_->repairRequestCount();
    overrun();
    const std::vector<std::shared_ptr<TBReadData>> last = {tile(picture, 0, 0, 21), tile(picture, 1, 0, 21)};
    service_->dgramDidReceiveMessages(last, 0);
    EXPECT_GT(service_->overrunBatchCount(), 0u);
    EXPECT_EQ(inits(), before);
    buffer_->open();
    ASSERT_TRUE(service_->waitUntilDecoded(60));
    EXPECT_EQ(inits() - before, 1u);
    EXPECT_EQ(service_->repairRequestCount(), requests + 1);
    EXPECT_EQ(driver_->sent().back().propertyList(), TBVideoDecoderService::initDictionary());
}

// One request per interval at most; a loss within it is asked for when it ends, once, however
// many came meanwhile, so the last loss is always repaired.
TEST_F(VideoHandOff, RepairRequestsComeAtMostOncePerInterval) {
    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    driver_->setConnected(true);
    auto loss = [&] {
        ASSERT_TRUE(deliver({message({0x01, 0x02, 0x03})}));
        ASSERT_TRUE(service_->waitUntilDecoded());
    };
    loss();
    EXPECT_EQ(inits(), 1u);
    clock->advance(kTBVideoRepairInterval * 0.25);
    loss();
    clock->advance(kTBVideoRepairInterval * 0.25);
    loss();
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(inits(), 1u);
    clock->advance(kTBVideoRepairInterval * 0.5);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(inits(), 2u);
    EXPECT_EQ(service_->repairRequestCount(), 2u);
    // Nothing more is lost: nothing more is asked.
    clock->advance(kTBVideoRepairInterval * 5);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(inits(), 2u);
}

// A decoder far behind holds up neither the receive thread nor, through the delivery lock it holds,
// any other channel (the pen's acknowledgements, the control channel): the oldest waiting tiles go,
// the newest are decoded.
TEST_F(VideoHandOff, DeliveriesPastTheBacklogReturnAndTheOtherChannelsGoOn) {
    const vxenc::Image picture = PeerVideo::cellPicture(128, 64, 7, 0);
    buffer_->close();
    ASSERT_TRUE(deliver({tile(picture, 0, 0, 1)}));
    ASSERT_TRUE(buffer_->waitForCopyAtGate());
    auto receiveThread = std::async(std::launch::async, [&] {
        overrun();
        std::lock_guard<TBMessageDeliveryLock> delivering(TBMessageDeliveryLock::sharedLock());
        const std::vector<std::shared_ptr<TBReadData>> last = {tile(picture, 0, 0, 2), tile(picture, 1, 0, 2)};
        service_->dgramDidReceiveMessages(last, 0);
    });
    const bool returned = receiveThread.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Another channel's delivery meanwhile.
    auto control = std::async(std::launch::async, [] {
        std::lock_guard<TBMessageDeliveryLock> delivering(TBMessageDeliveryLock::sharedLock());
    });
    const bool controlDelivered = control.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    buffer_->open();
    EXPECT_TRUE(returned) << "the receive thread waited for the decoder";
    EXPECT_TRUE(controlDelivered) << "another channel waited for the video";
    ASSERT_TRUE(service_->waitUntilDecoded(60));
    EXPECT_TRUE(frameShows(picture));
    EXPECT_GT(service_->overrunBatchCount(), 0u);
    EXPECT_EQ(log_.consoleLinesWith("the oldest waiting tiles are dropped"), 1u);
}

TEST_F(VideoHandOff, TilesBeforeARefusedWholeTileAreStillDrawnOnceBehind) {
    const vxenc::Image first = PeerVideo::cellPicture(128, 64, 7, 0), second = PeerVideo::cellPicture(128, 64, 8, 0);
    vxenc::TileDetails coded;
    ASSERT_FALSE(encoder_.encodeTile(second.at(0, 0), second.stride(), {}, &coded).empty());
    // Whole tiles of the place the P tile changes, each written so that the decoder refuses it.
    struct Refused {
        const char* what;
        vxenc::RawTile tile;
    } cases[] = {
        {"no table", {.flags = 0x81, .qIndex = 15, .content = coded.content}},
        {"4:2:0 at factor 8", {.flags = 0xC8, .content = coded.content}},
        {"not FastLZ", {.flags = 0x81, .content = {0xE0, 0xFF, 0xFF, 0xFF}, .compress = false}},
        {"malformed coefficients", {.flags = 0x88, .content = {0x01, 0xFE, 0x01, 0xFC}}},
    };
    uint32_t generation = 1;
    for (Refused& c : cases) {
        buffer_->close();
        ASSERT_TRUE(deliver({tile(first, 0, 0, generation), tile(first, 1, 0, generation)})) << c.what;
        ASSERT_TRUE(buffer_->waitForCopyAtGate()) << c.what;
        // Behind it, joined: a P tile that paints the left tile as the second picture, then the
        // refused tile at the same place.
        vxenc::TileOptions o;
        o.generation = generation + 1;
        const std::vector<uint8_t> p = encoder_.encodePTile(
            second.at(0, 0), second.stride(),
            vxenc::changedSubBlocks(first.at(0, 0), first.stride(), second.at(0, 0), second.stride()), o);
        ASSERT_FALSE(p.empty());
        ASSERT_TRUE(deliver({TBReadData::readDataWithBytes(p.data(), p.size())})) << c.what;
        c.tile.generation = generation + 2;
        const std::vector<uint8_t> refused = vxenc::buildRawTile(c.tile);
        ASSERT_TRUE(deliver({TBReadData::readDataWithBytes(refused.data(), refused.size())})) << c.what;
        buffer_->open();
        ASSERT_TRUE(service_->waitUntilDecoded()) << c.what;
        EXPECT_TRUE(frameShows(sideBySide(second, first))) << c.what;
        generation += 3;
    }
}

// The link reuses a reader that nothing else holds once a delivery returns, and marks one that is
// still held invalid: a message the decoder will refuse must not be handed over as the link's own.
TEST_F(VideoHandOff, MessagesTheDecoderRefusesAreNotTheLinksReaders) {
    const vxenc::Image picture = PeerVideo::cellPicture(128, 64, 9, 0);
    buffer_->close();
    ASSERT_TRUE(deliver({tile(picture, 0, 0, 1), tile(picture, 1, 0, 1)}));
    ASSERT_TRUE(buffer_->waitForCopyAtGate());
    uint8_t packet[16] = {};
    auto empty = TBReadData::readDataWithBytesNoCopy(packet, 0, false);
    auto spent = TBReadData::readDataWithBytesNoCopy(packet, sizeof packet, false);
    spent->setMemoryInvalid(true);
    ASSERT_TRUE(deliver({empty, spent, nullptr}));
    EXPECT_EQ(empty.use_count(), 1);
    EXPECT_EQ(spent.use_count(), 1);
    // What the link does with readers it cannot reuse (marks one invalid, points another at a new
    // packet), from a thread that never meets the decode thread: a race for ThreadSanitizer
    // whichever of them comes first, unless the decode thread has readers of its own.
    std::atomic<bool> stop{false};
    std::thread link([&stop, e = empty.get(), s = spent.get()] {
        e->setMemoryInvalid(true);
        s->setMemoryInvalid(false);
        while (!stop.load(std::memory_order_relaxed)) std::this_thread::yield();
    });
    buffer_->open();
    EXPECT_TRUE(service_->waitUntilDecoded());
    stop.store(true, std::memory_order_relaxed);
    link.join();
    EXPECT_TRUE(frameShows(picture));
    EXPECT_EQ(log_.consoleLinesWith("Unexpected NULL tile while decoding"), 3u);
}

TEST_F(VideoHandOff, HandshakeWaitsForTheTilesBeforeIt) {
    const vxenc::Image picture = PeerVideo::cellPicture(128, 64, 4, 0);
    buffer_->close();
    ASSERT_TRUE(deliver({tile(picture, 0, 0, 1)}));
    ASSERT_TRUE(buffer_->waitForCopyAtGate());
    ASSERT_TRUE(deliver({tile(picture, 1, 0, 1)}));
    const std::shared_ptr<TBDecoder> before = service_->decoder();

    auto later = std::async(std::launch::async, [this] { handshake(64, 64); });
    // It cannot end while a tile before it waits (a correct service never does; a wrong one is
    // caught here as soon as it is quick enough).
    EXPECT_EQ(later.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    buffer_->open();
    ASSERT_EQ(later.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const std::vector<std::string> expected = {"size", "copy", "copy", "size"};
    EXPECT_EQ(buffer_->events(), expected);
    EXPECT_NE(service_->decoder(), before);
    EXPECT_EQ(service_->frameFormat()->width, 64u);
}

}  // namespace
