// The desktop's side of the video channel (6): answers the tablet's TBVideoServiceInit with a
// handshake (agreed size, scale, codec configuration), counts its TBVideoServiceStart, and streams
// a desktop picture as tiles made by the test encoder: datagrams on Wi-Fi, the second TCP
// connection on the cable.
//
//     vxpeer::PeerVideo video(peer);                 // before the tablet connects
//     ... the tablet connects; video.waitForStarts(1);
//     video.sendKeyFrame(vxpeer::PeerVideo::cellPicture(video.frameWidth(), video.frameHeight(), 1));
//     video.sendChanges(vxpeer::PeerVideo::repaint(video.picture(), {64, 64, 128, 64}, 2));
//     // once everything arrived, the tablet's frame equals video.picture()
//
// The default tables are all ones, and the pictures made here are constant over 16 x 16 cells
// (whole tiles where a tile goes at a reduced factor) in colours the codec's colour planes carry
// exactly, so every coded block is one flat value, 4:2:0 chroma included, and the tablet decodes
// them without loss: picture() is what its frame must show, byte for byte.
//
// Every tile made here goes with a message identifier of its own, so the desktop knows which tiles
// the tablet's received book reports lost and draws them again; frames go one at a time, so the
// wire carries generations in the order they were made.
//
// The channel handler keeps only shared state, so a PeerVideo may go before or after its peer; its
// send operations need the peer alive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "DesktopPeer/DesktopPeer.h"
#include "Platform/Foundation/Value.h"
#include "TileEncoder/TileEncoder.h"

namespace vxpeer {

struct PeerVideoOptions {
    // Answer every TBVideoServiceInit with a handshake at once.
    bool answerInit = true;
    // The agreed size in points and scale; 0 takes the tablet's.
    double widthPoints = 0;
    double heightPoints = 0;
    double scale = 0;
    std::vector<vxenc::QTablePair> tables = {vxenc::flatQTables(1)};
    // Keep every tile sent for sentTiles(); a desktop that runs for hours counts them only.
    bool keepSentTiles = true;
};

// What went, and how the desktop answered the tablet's loss reports and refresh requests.
struct PeerVideoCounts {
    uint64_t tilesSent = 0;
    uint64_t bytesSent = 0;     // tile payloads
    uint64_t lossReports = 0;   // reports of lost tiles (Wi-Fi)
    uint64_t lostTiles = 0;     // tiles they named that the desktop still knew
    uint64_t tilesRedrawn = 0;  // I tiles sent again for them, or for tiles that could not go
    uint64_t refreshes = 0;     // whole pictures sent again on the tablet's request
};

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

class PeerVideo {
public:
    explicit PeerVideo(DesktopPeer& peer, PeerVideoOptions options = {});
    ~PeerVideo();
    PeerVideo(const PeerVideo&) = delete;
    PeerVideo& operator=(const PeerVideo&) = delete;

    const vxenc::TileEncoder& encoder() const;

    // What the tablet sent.
    std::vector<pf::Value> inits() const;  // TBVideoServiceInit dictionaries
    size_t startCount() const;             // TBVideoServiceStart messages (each the boolean YES)
    std::vector<pf::Value> starts() const;
    bool waitForInits(size_t count, double seconds = 60.0) const;
    bool waitForStarts(size_t count, double seconds = 60.0) const;

    // Set-up. A handshake the desktop sends makes the agreed frame (pixels = points x scale,
    // truncated) and a blank picture: the tablet's new decoder starts with nothing.
    // The options' size and scale, or the last Init's.
    bool sendHandshake();
    bool sendHandshake(double widthPoints, double heightPoints, double scale);
    // As given, for handshakes the tablet must refuse; the agreed frame stays.
    bool sendHandshakeDictionary(const pf::Value& handshake);
    bool sendHandshakePayload(const std::vector<uint8_t>& payload);
    int frameWidth() const;
    int frameHeight() const;
    int numTilesX() const;
    int numTilesY() const;

    // The picture the tablet shows once every tile sent has arrived.
    vxenc::Image picture() const;
    // The generation of the last frame sent (rises with every frame, across handshakes).
    uint32_t generation() const;

    // Every tile of `next` (the frame's size) as I tiles of a new generation; tiles of one colour go
    // at reduced factors (2, 4, 8 in turn, 4:2:0 at 2 and 4), the others at factor 1 with 4:4:4
    // and 4:2:0 alternating. The last tile asks for a redraw.
    bool sendKeyFrame(const vxenc::Image& next);
    // P tiles of a new generation for the 8 x 8 sub-blocks of `next` that differ from the picture,
    // each at the best quality whose message it fits, and I tiles for tiles owed from before (lost,
    // or refused by the link). A tile that fits at no quality, or that the link refuses, keeps its
    // old pixels in picture() and is owed: false then.
    bool sendChanges(const vxenc::Image& next);
    // Every tile of `next` as I tiles (4:4:4, full size) of a new generation, as after a change
    // that made the tablet paint its picture black.
    bool sendWholeFrame(const vxenc::Image& next);
    // The tablet's refresh request (a TBVideoServiceStart once a picture went since the handshake):
    // the whole picture again as I tiles. Made on its own when the request arrives.
    bool answerRefresh();
    // The tablet's loss report: the tiles those message identifiers carried go again as I tiles of
    // the current picture, in a new generation (an older one would be refused, and a P tile would
    // build on what the tablet lacks). Made on its own when a report arrives.
    bool answerLoss(const std::vector<uint32_t>& identifiers);
    PeerVideoCounts counts() const;
    // Tiles as they are, each one datagram message on the second connection, without an identifier
    // (a loss of one is not answered).
    bool sendTiles(const std::vector<std::vector<uint8_t>>& tiles);
    // Every tile sent, in order (when the options keep them).
    std::vector<std::vector<uint8_t>> sentTiles() const;

    // One tile of `image` at tile (tx, ty), with `options`' kind settings and generation; edge
    // tiles repeat the last column and row.
    std::vector<uint8_t> tileOf(const vxenc::Image& image, int tx, int ty, vxenc::TileOptions options) const;

    // Pictures the codec carries exactly: 16 x 16 cells of colours with R - B even and 2G - R - B a
    // multiple of 4; with `flatEvery` n > 0 every n-th tile is one colour.
    static vxenc::Image cellPicture(int width, int height, uint32_t seed, int flatEvery = 3);
    // `from` with the cells inside `area` (taken out to whole cells) painted anew.
    static vxenc::Image repaint(const vxenc::Image& from, PixelRect area, uint32_t seed);

private:
    struct State;
    DesktopPeer& _peer;
    std::shared_ptr<State> _state;
};

}  // namespace vxpeer
