// TBVideoDecoderService: the video channel (6) in the client role.
//
// When the channel connects it tells the desktop the tablet's screen (TBVideoServiceInit). The
// desktop answers with the agreed size, scale and codec configuration (TBVideoServiceHandshake);
// the service loads the quantisation tables, gives the frame buffer its pixel size, makes a frame
// format and a new tile decoder, and confirms with TBVideoServiceStart. From then on every batch
// of datagram messages on the channel is a batch of tiles for the decoder.
//
//     auto video = TBService::clientServiceWithChannel<TBVideoDecoderService>(host->channel(TBChannelVideo));
//     video->setDestinationFrameBuffer(surfaceAdapter);   // before any connection
//
// Every handshake is answered with Start, so the desktop is never left waiting. A pixel size
// (size x scale) this screen can show, in either orientation and with a quarter to spare on each
// side, gets its frame. A size that is missing, unreadable or zero gets a frame of no tiles, whose
// decoder refuses every tile by position; so does one that is larger than the screen allows,
// negative or not finite, which is refused in the log first: nothing the size of what the desktop
// asked for is ever allocated. A decoder that cannot be made is an error line and no Start; tiles
// are then dropped until the next handshake.
//
// Threads: didConnect on the pulse thread; the handshake on the stream receive thread and the
// tiles on the second connection's receive thread, both inside the message delivery lock. The
// receive thread does not decode: it hands the batch's messages, with the decoder current at that
// moment, to the service's decode thread (a message reassembled from segments as it is, since its
// block is its own; the others copied, since the link reuses their memory once the delivery
// returns), which decodes the batches in the order they came. Batches that waited while it
// was busy go to the decoder as one where that gives the same frame (each batch's generations at
// least the newest of the one before: the decoder's passes then come in the same order), so that
// a decoder that fell behind catches up with one pass per generation instead of one per batch;
// in such a joined batch, I and P tiles that a newer I tile of the same position replaces whole are
// not decoded at all (the frame comes out the same; a redraw they asked for is still asked). On Wi-Fi the
// same receive thread brings the desktop's acknowledgements of pen records, and the delivery lock
// holds back every other connection's deliveries: neither waits for a frame to be decoded, nor
// for the decoder to catch up. When the decode thread falls behind by kTBVideoMaxPendingBytes, the
// oldest batches still waiting are dropped (as lost datagrams would be, one error line each time it
// falls that far behind), so a desktop that sends faster than the tablet decodes never makes the
// tablet hoard its tiles, and the pen's acknowledgements and the other channels go on meanwhile.
// A batch over a receive block that it fills less than a quarter of (a small read) is copied out
// of it, so a small batch does not hold the receiver's whole block. The backlog counts every batch
// by its tiles' bytes, leased or copied alike.
//
// Whenever tiles are left out of the picture (messages the decoder could not read, tiles it could
// not decode, and batches dropped while behind, once the decoder has caught up), or the link says
// that tiles it delivered may not have been the desktop's (a datagram number taken came again with
// other bytes, or the link left a numbering it had followed), the service asks
// the desktop for the whole picture again: the only request the video channel has for it is
// TBVideoServiceInit, which the desktop answers with a new set-up and then every tile anew. At
// most one such request goes per kTBVideoRepairInterval; one needed sooner goes when the interval
// ends (a main-run-loop timer), so the last loss is always repaired. The set-up that answers such
// a request, when it agrees on the size already on the glass, keeps the picture there until the
// new tiles replace it: a repair never leaves the picture worse than the loss did, whether or not
// the desktop sends the tiles.
// A handshake first waits until every batch handed over before it is in the frame buffer (no new
// batch comes while it holds the delivery lock), so it never replaces the tables or the decoder
// while a batch is decoded, and no batch of the old frame lands after it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Codec/Decoder/TBDecoder.h"
#include "Codec/Decoder/TBDestinationFrameBuffer.h"
#include "Codec/Shared/TBCodecConfig.h"
#include "Connectivity/API/TBService.h"
#include "CorvaKit/Utils/TBGeometry.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Value.h"

// Stream message types of the video channel; tiles are datagrams of any type.
inline constexpr uint8_t TBVideoServiceInit = 0;       // tablet to desktop
inline constexpr uint8_t TBVideoServiceHandshake = 1;  // desktop to tablet
inline constexpr uint8_t TBVideoServiceStart = 2;      // tablet to desktop

// Keys of the set-up dictionaries.
inline constexpr const char* kTBVideoServiceSizeKey = "size";
inline constexpr const char* kTBVideoServiceScaleKey = "scale";
inline constexpr const char* kTBVideoServiceColorGamutKey = "colorGamut";
inline constexpr const char* kTBVideoServiceCodecConfigKey = "codec-config";

// Largest agreed pixel side: the tile positions are 8 bits, 256 tiles of 64 pixels.
inline constexpr double kTBVideoMaxPixelSide = 16384;
// Memory of the tiles handed to the decode thread and not yet decoded, beyond which the oldest
// waiting tiles are dropped. Seconds of full-screen video: a decode thread that takes everything waiting at once
// and skips what newer tiles replace catches up long before it, unless it is stuck.
inline constexpr size_t kTBVideoMaxPendingBytes = 32u << 20;
// A batch that fills less than 1/kTBVideoLeaseShare of the receive block under it is copied.
inline constexpr uint64_t kTBVideoLeaseShare = 4;
// Seconds between two requests for the whole picture after tiles were left out.
inline constexpr double kTBVideoRepairInterval = 1.0;
// How much larger than the screen, side by side, an agreed frame may be.
inline constexpr double kTBVideoScreenMargin = 1.25;

// The largest frame this screen takes, in pixels, landscape: the screen's pixels with the margin,
// at most kTBVideoMaxPixelSide on each side. A frame fits when it is within it either way round.
TBSize TBVideoMaxPixelSize();

// The main screen's size in points for the current orientation. The screen facts already follow
// the orientation here, so nothing is swapped.
TBSize TBScreenSizeForInterfaceOrientation();

class TBVideoDecoderService : public TBService {
public:
    // decoderWorkers: workers of each new decoder (0: one per logical processor).
    TBVideoDecoderService(std::shared_ptr<TBChannel> channel, int64_t role, int decoderWorkers = 0);
    // Stops the decode thread after the batch it is decoding; batches still waiting are dropped.
    ~TBVideoDecoderService() override;

    const char* className() const override { return "TBVideoDecoderService"; }

    std::shared_ptr<TBDestinationFrameBuffer> destinationFrameBuffer() const;
    void setDestinationFrameBuffer(std::shared_ptr<TBDestinationFrameBuffer> destination);

    // What the last accepted handshake made; none before the first.
    std::optional<TBFrameFormat> frameFormat() const;
    std::shared_ptr<TBDecoder> decoder() const;
    // Tile batches that found no decoder.
    uint64_t droppedBatchCount() const { return _droppedBatches.load(); }
    // Tile batches dropped while waiting because the decoder fell behind by kTBVideoMaxPendingBytes.
    uint64_t overrunBatchCount() const { return _overrunBatches.load(); }
    // Requests for the whole picture sent because tiles were left out.
    uint64_t repairRequestCount() const { return _repairRequests.load(); }
    // Waits until every batch handed over so far is in the frame buffer; false when `seconds`
    // (real time) ran out first.
    bool waitUntilDecoded(double seconds = 10.0);

    // The TBVideoServiceInit dictionary: "size", "scale", "colorGamut".
    static pf::Value initDictionary();

    // Tells the desktop the tablet's screen (TBVideoServiceInit), as every connection does; the
    // shell calls it again when the screen changes (a window resized), and the desktop answers
    // with a new handshake. False when it could not be sent (nothing connected).
    bool sendScreen();
    // Whether the screen now differs from the one last sent (always, before the first send): a
    // window that only settles at the size the desktop has set up for asks for no new set-up,
    // which would start the picture again from black.
    bool screenDiffersFromSent() const;

    void didConnect() override;
    void streamDidReceiveMessages(TBMessages messages, uint8_t type) override;
    void dgramDidReceiveMessages(TBMessages messages, uint8_t type) override;
    // Tiles shown may have been a forger's: the whole picture is asked for again, as after a loss.
    void dgramDidDoubtReceivedMessages() override;

protected:
    // Applies one handshake dictionary; false when no Start went back (no decoder, or the send
    // failed).
    bool _handshakeMessageHandler(const pf::Value& handshake);
    // The decoder for a new frame format; nullptr when it cannot be made. Tests replace it.
    virtual std::shared_ptr<TBDecoder> makeDecoder(const TBFrameFormat& format);

private:
    struct Batch {
        std::shared_ptr<TBDecoder> decoder;
        std::vector<std::shared_ptr<TBReadData>> messages;
        // Generations of the tiles with a header; none when no tile has one.
        std::optional<uint32_t> oldest, newest;
        size_t bytes = 0;  // footprint of the messages when handed over
    };
    void _decodeLoop();
    // Tiles were left out: asks for the picture now, or when the interval since the last ask ends.
    void _pictureNeedsRepair();
    void _sendRepairRequest();

    const int _decoderWorkers;
    mutable std::mutex _lock;  // the fields below
    std::shared_ptr<TBDestinationFrameBuffer> _destinationFrameBuffer;
    std::optional<TBFrameFormat> _frameFormat;
    std::shared_ptr<TBDecoder> _decoder;
    pf::Value _sentScreen;  // the last TBVideoServiceInit sent
    std::atomic<uint64_t> _droppedBatches{0};
    std::atomic<uint64_t> _overrunBatches{0};
    std::atomic<uint64_t> _repairRequests{0};
    // A request for the picture went since the last set-up.
    std::atomic<bool> _repairAsked{false};

    std::mutex _repairLock;  // the fields below
    std::optional<double> _lastRepairAt;    // monotonic
    std::shared_ptr<pf::Timer> _repairTimer;  // a request that waits for the interval to end

    // The hand-off to the decode thread.
    std::mutex _handOffLock;  // the fields below
    std::condition_variable _handOffChanged;
    std::deque<Batch> _pending;
    size_t _pendingBytes = 0;
    bool _decoding = false;  // the decode thread is decoding a batch it took
    bool _behind = false;    // batches were dropped since the decoder last caught up
    bool _stopping = false;
    std::thread _decodeThread;  // started by the first batch
};
