#include "DesktopPeer/PeerVideo.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Utils/TBGeometry.h"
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

bool isFlat(const Bytes& tile) {
    for (size_t i = 4; i < tile.size(); i += 4)
        if (std::memcmp(&tile[i], tile.data(), 3) != 0) return false;
    return true;
}

}  // namespace

struct PeerVideo::State {
    PeerVideoOptions options;
    vxenc::TileEncoder encoder;
    DesktopPeer* peer = nullptr;

    mutable std::mutex mutex;  // everything below
    mutable std::condition_variable changed;
    std::vector<pf::Value> inits;
    std::vector<pf::Value> starts;
    int width = 0;
    int height = 0;
    uint32_t generation = 0;
    vxenc::Image picture;
    std::vector<Bytes> sent;
    int flatTurn = 0;

    explicit State(PeerVideoOptions o) : options(std::move(o)), encoder(options.tables) {}

    bool sendHandshake(double widthPoints, double heightPoints, double scale) {
        const pf::Value handshake = vxenc::handshakeDictionary(widthPoints, heightPoints, scale, encoder.codecConfig());
        {
            std::lock_guard<std::mutex> guard(mutex);
            // Pixels as the tablet computes them: points times the scale read in single precision.
            const double s = static_cast<float>(scale);
            width = std::max(0, static_cast<int>(widthPoints * s));
            height = std::max(0, static_cast<int>(heightPoints * s));
            picture = vxenc::Image(width, height);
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
        {
            std::lock_guard<std::mutex> guard(mutex);
            (m.type == vxenc::kVideoServiceInit ? inits : starts).push_back(value);
        }
        changed.notify_all();
        if (m.type == vxenc::kVideoServiceInit && options.answerInit) answer();
    }

    bool waitFor(const std::vector<pf::Value> State::*list, size_t count, double seconds) const {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                [&] { return (this->*list).size() >= count; });
    }
};

PeerVideo::PeerVideo(DesktopPeer& peer, PeerVideoOptions options)
    : _peer(peer), _state(std::make_shared<State>(std::move(options))) {
    _state->peer = &peer;
    // The peer outlives its own handlers; the state outlives this object while the handler has it.
    _peer.setChannelHandler(vxenc::kVideoChannel, [state = _state](const DesktopMessage& m) { state->receive(m); });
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
    if (tx < 0 || ty < 0 || tx * 64 >= image.width || ty * 64 >= image.height) return {};
    options.x = static_cast<uint8_t>(tx);
    options.y = static_cast<uint8_t>(ty);
    options.width = std::min(vxenc::kTileSize, image.width - tx * 64);
    options.height = std::min(vxenc::kTileSize, image.height - ty * 64);
    return _state->encoder.encodeTile(image.at(tx * 64, ty * 64), image.stride(), options);
}

bool PeerVideo::sendKeyFrame(const vxenc::Image& next) {
    std::vector<Bytes> tiles;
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
                o.redraw = tx == columns - 1 && ty == rows - 1;
                if (isFlat(paddedTile(next, tx, ty))) {
                    o.factor = 2 << (_state->flatTurn++ % 3);
                    o.subsampled = o.factor != 8;
                } else {
                    o.subsampled = (tx + ty) % 2 == 1;
                }
                tiles.push_back(tileOf(next, tx, ty, o));
                if (tiles.back().empty()) return false;
            }
        _state->picture = next;
    }
    return sendTiles(tiles);
}

bool PeerVideo::sendChanges(const vxenc::Image& next) {
    std::vector<Bytes> tiles;
    {
        std::lock_guard<std::mutex> guard(_state->mutex);
        if (next.width != _state->width || next.height != _state->height) return false;
        const uint32_t generation = ++_state->generation;
        for (int ty = 0; ty < tilesFor(next.height); ++ty)
            for (int tx = 0; tx < tilesFor(next.width); ++tx) {
                const Bytes before = paddedTile(_state->picture, tx, ty), after = paddedTile(next, tx, ty);
                const std::vector<uint8_t> positions = vxenc::changedSubBlocks(before.data(), 256, after.data(), 256);
                if (positions.empty()) continue;
                vxenc::TileOptions o;
                o.x = static_cast<uint8_t>(tx);
                o.y = static_cast<uint8_t>(ty);
                o.generation = generation;
                o.redraw = false;
                tiles.push_back(_state->encoder.encodePTile(after.data(), 256, positions, o));
                if (tiles.back().empty()) return false;
            }
        if (!tiles.empty()) tiles.back()[0] |= 0x80;  // the last one asks for a redraw
        _state->picture = next;
    }
    return sendTiles(tiles);
}

bool PeerVideo::sendTiles(const std::vector<std::vector<uint8_t>>& tiles) {
    bool ok = true;
    for (const Bytes& tile : tiles) {
        {
            std::lock_guard<std::mutex> guard(_state->mutex);
            _state->sent.push_back(tile);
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
