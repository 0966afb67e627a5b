#include "DesktopPeer/PeerVideo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "CorvaKit/Data/TBReadData.h"
#include "Connectivity/Socket/Exchange/TBSocketRunTime.h"
#include "CorvaKit/Utils/TBGeometry.h"
#include "Platform/Foundation/Threads.h"
#include "TileEncoder/TileMessages.h"

namespace vxpeer {

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t mix(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// A colour the colour planes carry exactly: co = (R - B) / 2 and cg = (2G - R - B) / 4 whole.
void exactColour(uint32_t h, uint8_t* px) {
    const int b = static_cast<int>(h % 180) + 20;
    const int r = b + 2 * static_cast<int>((h >> 8) % 15);
    const int g = (r + b) / 2 + 2 * static_cast<int>((h >> 16) % 13);
    px[0] = static_cast<uint8_t>(b);
    px[1] = static_cast<uint8_t>(g);
    px[2] = static_cast<uint8_t>(r);
    px[3] = 255;
}

int tilesFor(int pixels) { return (pixels + vxenc::kTileSize - 1) / vxenc::kTileSize; }

// The 64 x 64 pixels of tile (tx, ty), the last column and row repeated past the image's edge.
Bytes paddedTile(const vxenc::Image& image, int tx, int ty) {
    Bytes out(64 * 64 * 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int sx = std::min(tx * 64 + x, image.width - 1), sy = std::min(ty * 64 + y, image.height - 1);
            std::memcpy(&out[static_cast<size_t>(y * 64 + x) * 4], image.at(sx, sy), 4);
        }
    return out;
}

// The 64 x 64 pixels of tile (tx, ty) and their row length: in the image itself where the tile
// lies wholly inside it (copying every tile of a large frame twice a frame cost most of its time),
// else padded into `edge`.
const uint8_t* tilePixels(const vxenc::Image& image, int tx, int ty, Bytes& edge, int& stride) {
    if ((tx + 1) * 64 <= image.width && (ty + 1) * 64 <= image.height) {
        stride = image.stride();
        return image.at(tx * 64, ty * 64);
    }
    edge = paddedTile(image, tx, ty);
    stride = 256;
    return edge.data();
}

bool isFlat(const Bytes& tile) {
    for (size_t i = 4; i < tile.size(); i += 4)
        if (std::memcmp(&tile[i], tile.data(), 3) != 0) return false;
    return true;
}

}  // namespace

struct PeerVideo::State {
    // Identifiers remembered for loss reports: far more than the tiles in flight on any link.
    static constexpr size_t kCarried = 1 << 16;
    struct Carried {
        uint32_t identifier = 0;
        int tx = -1, ty = -1;
    };
    // A tile on its way out, and where it lies.
    struct Outgoing {
        Bytes tile;
        int tx = -1, ty = -1;
    };
    using Position = std::pair<int, int>;  // (ty, tx): rows first, the order tiles go in

    PeerVideoOptions options;
    vxenc::TileEncoder encoder;
    DesktopPeer* peer = nullptr;

    // Held from a frame's generation to its last send, so generations reach the wire in order.
    std::mutex sending;
    mutable std::mutex mutex;  // everything below
    mutable std::condition_variable changed;
    std::vector<pf::Value> inits;
    std::vector<pf::Value> starts;
    int width = 0;
    int height = 0;
    uint32_t generation = 0;
    vxenc::Image picture;
    bool framed = false;          // a picture went since the handshake
    std::set<Position> owed;      // tiles the tablet lacks: they go whole with the next frame
    std::vector<Carried> carried = std::vector<Carried>(kCarried);
    uint32_t lastIdentifier = 0;
    PeerVideoCounts counts;
    std::vector<Bytes> sent;
    int flatTurn = 0;

    explicit State(PeerVideoOptions o) : options(std::move(o)), encoder(options.tables) {}

    bool sendHandshake(double widthPoints, double heightPoints, double scale) {
        // Between frames: no tile made for the old picture follows the new set-up.
        std::lock_guard<std::mutex> order(sending);
        const pf::Value handshake = vxenc::handshakeDictionary(widthPoints, heightPoints, scale, encoder.codecConfig());
        {
            std::lock_guard<std::mutex> guard(mutex);
            // Pixels as the tablet computes them: points times the scale read in single precision.
            const double s = static_cast<float>(scale);
            width = std::max(0, static_cast<int>(widthPoints * s));
            height = std::max(0, static_cast<int>(heightPoints * s));
            picture = vxenc::Image(width, height);
            framed = false;
            owed.clear();
            // Tiles of the old decoder are not the new one's to repair.
            std::fill(carried.begin(), carried.end(), Carried{});
        }
        const vxenc::ChannelMessage m = vxenc::handshakeMessage(handshake);
        return !m.payload.empty() && peer->send(LinkPart::stream, vxenc::kVideoChannel, m.type, m.payload);
    }

    // The options' size and scale, each missing one from the last Init.
    bool answer() {
        double w = options.widthPoints, h = options.heightPoints, s = options.scale;
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (!inits.empty()) {
                const TBSize size = TBSizeFromString(inits.back().get("size").asString());
                if (w <= 0 || h <= 0) {
                    w = size.width;
                    h = size.height;
                }
                if (s <= 0) s = inits.back().get("scale").asReal();
            }
        }
        return sendHandshake(w, h, s);
    }

    void receive(const DesktopMessage& m) {
        if (m.part != LinkPart::stream) return;
        if (m.type != vxenc::kVideoServiceInit && m.type != vxenc::kVideoServiceStart) return;
        auto reader = TBReadData::readDataWithBytes(m.payload.data(), m.payload.size());
        const pf::Value value = reader ? reader->propertyList() : pf::Value();
        bool refresh = false;
        {
            std::lock_guard<std::mutex> guard(mutex);
            (m.type == vxenc::kVideoServiceInit ? inits : starts).push_back(value);
            refresh = m.type == vxenc::kVideoServiceStart && framed;
        }
        changed.notify_all();
        if (m.type == vxenc::kVideoServiceInit && options.answerInit) answer();
        if (refresh) answerRefresh();
    }

    bool waitFor(const std::vector<pf::Value> State::*list, size_t count, double seconds) const {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                [&] { return (this->*list).size() >= count; });
    }

    Bytes tileOf(const vxenc::Image& image, int tx, int ty, vxenc::TileOptions o) const {
        if (tx < 0 || ty < 0 || tx * 64 >= image.width || ty * 64 >= image.height) return {};
        o.x = static_cast<uint8_t>(tx);
        o.y = static_cast<uint8_t>(ty);
        o.width = std::min(vxenc::kTileSize, image.width - tx * 64);
        o.height = std::min(vxenc::kTileSize, image.height - ty * 64);
        return encoder.encodeTile(image.at(tx * 64, ty * 64), image.stride(), o);
    }

    // An I tile at the best quality whose message it fits; empty when none.
    Bytes wholeTile(const vxenc::Image& image, int tx, int ty, uint32_t frameGeneration) const {
        vxenc::TileOptions o;
        o.generation = frameGeneration;
        o.redraw = false;
        Bytes tile;
        for (size_t q = 0; q < encoder.tables().size() && tile.empty(); ++q) {
            o.qIndex = static_cast<uint8_t>(q);
            tile = tileOf(image, tx, ty, o);
        }
        return tile;
    }

    // Puts the pixels of tile (tx, ty) of `from` back into `into`: what the tablet still has there.
    static void keepTile(const vxenc::Image& from, vxenc::Image& into, int tx, int ty) {
        const int x0 = tx * 64, y0 = ty * 64;
        const int w = std::min(64, into.width - x0), h = std::min(64, into.height - y0);
        for (int y = 0; y < h; ++y) std::memcpy(into.at(x0, y0 + y), from.at(x0, y0 + y), static_cast<size_t>(w) * 4);
    }

    // Held: mutex.
    void record(const Bytes& tile) {
        ++counts.tilesSent;
        counts.bytesSent += tile.size();
        if (options.keepSentTiles) sent.push_back(tile);
    }

    // Sends a frame's tiles, each with an identifier of its own (held: `sending`). A tile the link
    // refuses is owed. False when one was refused.
    bool transmit(std::vector<Outgoing>& tiles) {
        if (tiles.empty()) return true;
        tiles.back().tile[0] |= 0x80;  // the last one asks for a redraw
        bool ok = true;
        for (Outgoing& out : tiles) {
            uint32_t identifier;
            {
                std::lock_guard<std::mutex> guard(mutex);
                // Identifiers above the run time's own are its control messages'.
                if (++lastIdentifier >= kTBRootMessageIDBase) lastIdentifier = 1;
                identifier = lastIdentifier;
                carried[identifier % kCarried] = {identifier, out.tx, out.ty};
                record(out.tile);
            }
            if (!peer->send(LinkPart::second, vxenc::kVideoChannel, vxenc::kTileMessageType, out.tile, identifier)) {
                ok = false;
                std::lock_guard<std::mutex> guard(mutex);
                owed.insert({out.ty, out.tx});
            }
        }
        return ok;
    }

    // I tiles of the picture at `positions` (and every owed one) in a new generation.
    bool redraw(std::set<Position> positions) {
        std::lock_guard<std::mutex> order(sending);
        std::vector<Outgoing> tiles;
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (!framed) return true;
            positions.insert(owed.begin(), owed.end());
            if (positions.empty()) return true;
            const uint32_t frameGeneration = ++generation;
            for (const auto& [ty, tx] : positions) {
                Bytes tile = wholeTile(picture, tx, ty, frameGeneration);
                if (tile.empty()) {
                    // Fits at no quality: it goes whole once it does (outside the frame: never).
                    if (tx < tilesFor(width) && ty < tilesFor(height)) owed.insert({ty, tx});
                    continue;
                }
                owed.erase({ty, tx});
                tiles.push_back({std::move(tile), tx, ty});
            }
            counts.tilesRedrawn += tiles.size();
        }
        return transmit(tiles);
    }

    // A frame of `next`: every tile whole, or P tiles of the changed blocks and whole tiles for
    // the owed ones. A tile that fits at no quality keeps its old pixels in the picture and is owed.
    bool sendFrame(const vxenc::Image& next, bool whole) {
        std::lock_guard<std::mutex> order(sending);
        std::vector<Outgoing> tiles;
        bool complete = true;
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (next.width != width || next.height != height) return false;
            const uint32_t frameGeneration = ++generation;
            const int columns = tilesFor(next.width), rows = tilesFor(next.height);
            // What goes for each tile: none (unchanged), a P tile, or a whole one; empty when it fits
            // at no quality. Tiles are made on several threads: a large frame is many of them.
            struct Made {
                bool changed = false;
                bool whole = false;
                Bytes tile;
            };
            std::vector<Made> made(static_cast<size_t>(columns) * static_cast<size_t>(rows));
            for (int ty = 0; ty < rows; ++ty)
                for (int tx = 0; tx < columns; ++tx)
                    made[static_cast<size_t>(ty * columns + tx)].whole = whole || owed.count({ty, tx});
            forEachTile(made.size(), [&](size_t i) {
                const int tx = static_cast<int>(i) % columns, ty = static_cast<int>(i) / columns;
                Made& m = made[i];
                if (m.whole) {
                    m.changed = true;
                    m.tile = wholeTile(next, tx, ty, frameGeneration);
                    return;
                }
                Bytes beforeEdge, afterEdge;
                int beforeStride = 0, afterStride = 0;
                const uint8_t* before = tilePixels(picture, tx, ty, beforeEdge, beforeStride);
                const uint8_t* after = tilePixels(next, tx, ty, afterEdge, afterStride);
                const std::vector<uint8_t> positions = vxenc::changedSubBlocks(before, beforeStride, after, afterStride);
                if (positions.empty()) return;
                m.changed = true;
                vxenc::TileOptions o;
                o.x = static_cast<uint8_t>(tx);
                o.y = static_cast<uint8_t>(ty);
                o.generation = frameGeneration;
                o.redraw = false;
                for (size_t q = 0; q < encoder.tables().size() && m.tile.empty(); ++q) {
                    o.qIndex = static_cast<uint8_t>(q);
                    m.tile = encoder.encodePTile(after, afterStride, positions, o);
                }
            });

            vxenc::Image going = next;
            if (whole) owed.clear();
            for (size_t i = 0; i < made.size(); ++i) {
                Made& m = made[i];
                if (!m.changed) continue;
                const int tx = static_cast<int>(i) % columns, ty = static_cast<int>(i) / columns;
                if (m.tile.empty()) {
                    // The tablet keeps the old tile: it goes whole once it fits.
                    keepTile(picture, going, tx, ty);
                    owed.insert({ty, tx});
                    complete = false;
                    continue;
                }
                if (m.whole && !whole && owed.erase({ty, tx})) ++counts.tilesRedrawn;
                tiles.push_back({std::move(m.tile), tx, ty});
            }
            picture = std::move(going);
            framed = true;
        }
        return transmit(tiles) && complete;
    }

    // Runs work(0 .. count - 1) on up to half the processors this process may use (the tablet it
    // serves often shares the machine), the calling thread among them.
    static void forEachTile(size_t count, const std::function<void(size_t)>& work) {
        static const size_t kWorkers = static_cast<size_t>(std::max(1, pf::usableProcessorCount() / 2));
        const size_t workers = std::min(kWorkers, count / 16 + 1);
        std::atomic<size_t> nextIndex{0};
        const auto run = [&] {
            for (size_t i = nextIndex++; i < count; i = nextIndex++) work(i);
        };
        std::vector<std::thread> helpers;
        for (size_t w = 1; w < workers; ++w) helpers.emplace_back(run);
        run();
        for (std::thread& helper : helpers) helper.join();
    }

    bool answerRefresh() {
        std::set<Position> all;
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (!framed) return true;
            ++counts.refreshes;
            for (int ty = 0; ty < tilesFor(height); ++ty)
                for (int tx = 0; tx < tilesFor(width); ++tx) all.insert({ty, tx});
        }
        return redraw(std::move(all));
    }

    bool answerLoss(const std::vector<uint32_t>& identifiers) {
        std::set<Position> lost;
        {
            std::lock_guard<std::mutex> guard(mutex);
            ++counts.lossReports;
            for (uint32_t identifier : identifiers) {
                const Carried& c = carried[identifier % kCarried];
                if (identifier != 0 && c.identifier == identifier) lost.insert({c.ty, c.tx});
            }
            counts.lostTiles += lost.size();
        }
        return redraw(std::move(lost));
    }
};

PeerVideo::PeerVideo(DesktopPeer& peer, PeerVideoOptions options)
    : _peer(peer), _state(std::make_shared<State>(std::move(options))) {
    _state->peer = &peer;
    // The peer outlives its own handlers; the state outlives this object while the handler has it.
    _peer.setChannelHandler(vxenc::kVideoChannel, [state = _state](const DesktopMessage& m) { state->receive(m); });
    _peer.setLossHandler(vxenc::kVideoChannel, [state = _state](const std::vector<uint32_t>& identifiers, uint8_t) {
        state->answerLoss(identifiers);
    });
}

PeerVideo::~PeerVideo() = default;

const vxenc::TileEncoder& PeerVideo::encoder() const { return _state->encoder; }

std::vector<pf::Value> PeerVideo::inits() const {
    std::lock_guard<std::mutex> guard(_state->mutex);
    return _state->inits;
}

std::vector<pf::Value> PeerVideo::starts() const {
    std::lock_guard<std::mutex> guard(_state->mutex);
    return _state->starts;
}

size_t PeerVideo::startCount() const { return starts().size(); }

bool PeerVideo::waitForInits(size_t count, double seconds) const {
    return _state->waitFor(&State::inits, count, seconds);
}

bool PeerVideo::waitForStarts(size_t count, double seconds) const {
    return _state->waitFor(&State::starts, count, seconds);
}

bool PeerVideo::sendHandshake() { return _state->answer(); }

bool PeerVideo::sendHandshake(double widthPoints, double heightPoints, double scale) {
    return _state->sendHandshake(widthPoints, heightPoints, scale);
}

bool PeerVideo::sendHandshakeDictionary(const pf::Value& handshake) {
    const vxenc::ChannelMessage m = vxenc::handshakeMessage(handshake);
    return !m.payload.empty() && sendHandshakePayload(m.payload);
}

bool PeerVideo::sendHandshakePayload(const std::vector<uint8_t>& payload) {
    return _peer.send(LinkPart::stream, vxenc::kVideoChannel, vxenc::kVideoServiceHandshake, payload);
}

int PeerVideo::frameWidth() const {
    std::lock_guard<std::mutex> guard(_state->mutex);
    return _state->width;
}

int PeerVideo::frameHeight() const {
    std::lock_guard<std::mutex> guard(_state->mutex);
    return _state->height;
}

int PeerVideo::numTilesX() const { return tilesFor(frameWidth()); }
int PeerVideo::numTilesY() const { return tilesFor(frameHeight()); }

vxenc::Image PeerVideo::picture() const {
    std::lock_guard<std::mutex> guard(_state->mutex);
    return _state->picture;
}

uint32_t PeerVideo::generation() const {
    std::lock_guard<std::mutex> guard(_state->mutex);
    return _state->generation;
}

std::vector<uint8_t> PeerVideo::tileOf(const vxenc::Image& image, int tx, int ty, vxenc::TileOptions options) const {
    return _state->tileOf(image, tx, ty, options);
}

bool PeerVideo::sendKeyFrame(const vxenc::Image& next) {
    std::lock_guard<std::mutex> order(_state->sending);
    std::vector<State::Outgoing> tiles;
    {
        std::lock_guard<std::mutex> guard(_state->mutex);
        if (next.width != _state->width || next.height != _state->height || next.width == 0 || next.height == 0)
            return false;
        const uint32_t generation = ++_state->generation;
        const int columns = tilesFor(next.width), rows = tilesFor(next.height);
        for (int ty = 0; ty < rows; ++ty)
            for (int tx = 0; tx < columns; ++tx) {
                vxenc::TileOptions o;
                o.generation = generation;
                o.redraw = false;
                if (isFlat(paddedTile(next, tx, ty))) {
                    o.factor = 2 << (_state->flatTurn++ % 3);
                    o.subsampled = o.factor != 8;
                } else {
                    o.subsampled = (tx + ty) % 2 == 1;
                }
                tiles.push_back({_state->tileOf(next, tx, ty, o), tx, ty});
                if (tiles.back().tile.empty()) return false;
            }
        _state->picture = next;
        _state->framed = true;
        _state->owed.clear();
    }
    return _state->transmit(tiles);
}

bool PeerVideo::sendWholeFrame(const vxenc::Image& next) { return _state->sendFrame(next, true); }

bool PeerVideo::sendChanges(const vxenc::Image& next) { return _state->sendFrame(next, false); }

bool PeerVideo::answerRefresh() { return _state->answerRefresh(); }

bool PeerVideo::answerLoss(const std::vector<uint32_t>& identifiers) { return _state->answerLoss(identifiers); }

PeerVideoCounts PeerVideo::counts() const {
    std::lock_guard<std::mutex> guard(_state->mutex);
    return _state->counts;
}

bool PeerVideo::sendTiles(const std::vector<std::vector<uint8_t>>& tiles) {
    bool ok = true;
    for (const Bytes& tile : tiles) {
        {
            std::lock_guard<std::mutex> guard(_state->mutex);
            _state->record(tile);
        }
        ok = _peer.send(LinkPart::second, vxenc::kVideoChannel, vxenc::kTileMessageType, tile) && ok;
    }
    return ok;
}

std::vector<std::vector<uint8_t>> PeerVideo::sentTiles() const {
    std::lock_guard<std::mutex> guard(_state->mutex);
    return _state->sent;
}

vxenc::Image PeerVideo::cellPicture(int width, int height, uint32_t seed, int flatEvery) {
    vxenc::Image image(std::max(0, width), std::max(0, height));
    const int columns = tilesFor(image.width);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const int tile = (y / 64) * columns + x / 64;
            const bool flat = flatEvery > 0 && tile % flatEvery == 0;
            const uint32_t h = flat ? mix(seed, static_cast<uint32_t>(tile), 0xF1A7u)
                                    : mix(seed, static_cast<uint32_t>(x / 16), static_cast<uint32_t>(y / 16));
            exactColour(h, image.at(x, y));
        }
    return image;
}

vxenc::Image PeerVideo::repaint(const vxenc::Image& from, PixelRect area, uint32_t seed) {
    vxenc::Image image = from;
    const int x0 = std::max(0, area.x / 16 * 16), y0 = std::max(0, area.y / 16 * 16);
    const int x1 = std::min(image.width, (area.x + area.width + 15) / 16 * 16);
    const int y1 = std::min(image.height, (area.y + area.height + 15) / 16 * 16);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            exactColour(mix(seed + 0x51u, static_cast<uint32_t>(x / 16), static_cast<uint32_t>(y / 16)), image.at(x, y));
    return image;
}

}  // namespace vxpeer
