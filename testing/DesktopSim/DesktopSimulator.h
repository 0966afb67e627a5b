// The simulated desktop as a whole: it reaches the tablet on the cable (it connects to the tablet's
// cable port, again and again until it gets through) or on Wi-Fi (it listens and, unless told
// otherwise, announces itself by Bonjour), runs the session's bootstrap and link, and then serves
// its desktop picture as a tile stream that follows the picture's changes, takes the tablet's pen
// records, acknowledges them and draws their strokes into the picture, so they come back in the
// video. When the link goes it starts over.
//
//     vxsim::SimOptions options;
//     options.cablePort = 44556;
//     vxsim::DesktopSimulator desktop(options);
//     desktop.start();
//     desktop.waitUntilLinked(10);
//     ...
//     desktop.setAnimating(false);             // the picture stands still (strokes still land)
//     vxenc::Image sent = desktop.picture();   // what the tablet shows once the tiles arrived
//
// The video: once the tablet's video service has confirmed the set-up, every frame period the
// desktop draws its picture and sends P tiles of the 8 x 8 blocks that changed since the last
// frame (the first frame: every block that is not black). A tile too large for its message at the
// best quality goes at the next quality down. Once the tablet has ended a change of the part of the
// desktop it shows (a move, a pinch, 100%, full screen, zoom), the next frame is sent whole, as the
// tablet painted its picture black meanwhile. While the phone's move and zoom is on, the desktop
// shows itself whole inside the phone's selection frame (0.66 of the screen about the middle).
//
// Threads: one thread of its own runs connections and frames; pen records arrive on the link's
// receive thread. Every operation may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DesktopSim/DesktopPicture.h"
#include "DesktopPeer/PeerBootstrap.h"
#include "DesktopPeer/PeerEvents.h"
#include "DesktopPeer/PeerVideo.h"
#include "Platform/Foundation/Value.h"
#include "TileEncoder/TestImages.h"

namespace vxpeer {
class DesktopPeer;
class DesktopSession;
class PeerAdvertiser;
}
class TBDNSSD;

namespace vxsim {

enum class Road { cable, wifi };

struct SimOptions {
    Road road = Road::cable;
    uint16_t cablePort = 44556;      // the tablet's (cable)
    bool advertise = true;           // Wi-Fi: register the service by Bonjour
    uint16_t portOffset = 0;         // Wi-Fi: the identity offset of the advertised service type
    std::string name = "Studio-Desk";
    std::shared_ptr<TBDNSSD> dnssd;  // Wi-Fi: the DNS-SD to advertise through (nullptr: the daemon's)
    double framesPerSecond = 15;
    uint32_t seed = 1;
    bool animate = true;
    // What the desktop says of itself in the bootstrap: its connectivity version and bundle
    // identifier (the tablet checks both).
    int64_t connectivityVersion = 12;
    std::string bundleIdentifier = "com.corvane.VellumixMac";
    // Wi-Fi pairing: the desktop's secret (the one its pairing code shows) and what its user
    // answers a tablet whose hello does not show that secret.
    std::string secret = "417-83-902-16";
    vxpeer::PairingAnswer pairing = vxpeer::PairingAnswer::accept;
    double retryInterval = 0.5;  // seconds between attempts to reach the tablet
    // The link's checks and fault layer between the desktop and the tablet (PeerOptions::relay):
    // off where the link itself is measured.
    bool relay = true;
    // Qualities of the tile tables, best first.
    std::vector<int> qualities = {95, 85, 70, 50};
    // Called with each new link's desktop before the link starts, to attach more of the desktop's
    // channel sides (remote calls, data transfer...); on the simulator's thread.
    std::function<void(vxpeer::DesktopPeer&)> attach;
    // Called (on the link's receive thread) with every record the desktop takes, after the
    // simulator has taken it.
    std::function<void(const vxpeer::PeerRecord&)> recordObserver;
    // Called on the simulator's thread once a frame period while a link is up, with the peers
    // given to `attach` still alive (sends made here cannot outlive their link).
    std::function<void()> whileLinked;
};

struct SimStats {
    uint64_t sessions = 0;           // links made
    bool linked = false;
    double lastBootstrapSeconds = 0;  // from the attempt that got through to the link
    uint16_t wifiPort = 0;           // where the desktop listens now (Wi-Fi)
    uint64_t frames = 0;             // frames that carried tiles
    uint64_t tiles = 0;
    uint64_t bytes = 0;              // tile payload bytes
    uint64_t records = 0;            // pen records taken from the tablet
    uint64_t selections = 0;         // of them, ends of a change of the shown part (a move, 100%...)
    std::map<uint8_t, uint64_t> recordTypes;  // of them, how many of each type
    uint64_t acknowledgements = 0;   // acknowledgements sent
    size_t strokes = 0;
    // Whether the desktop keeps up with its frame rate: the frames it drew and encoded, the time
    // that took, and how many took longer than a frame period.
    double framesPerSecond = 0;  // asked
    uint64_t framesDrawn = 0;
    double drawingSeconds = 0;
    double longestFrameSeconds = 0;
    uint64_t lateFrames = 0;
    // Frames left out because the tablet had not yet taken the last one's tiles (a slow link).
    uint64_t skippedFrames = 0;
    // The frame rate reached while streaming (frames drawn over the time they took to come).
    double framesPerSecondReached = 0;
    // The video of the current link: tiles sent, and the answers to the tablet's loss reports and
    // refresh requests.
    vxpeer::PeerVideoCounts video;
    std::string lastFailure;          // why the last attempt or link ended
    pf::Value lastTabletHello;        // Wi-Fi: the tablet's hello in the latest pairing (null: none yet)
};

class DesktopSimulator {
public:
    explicit DesktopSimulator(SimOptions options);
    ~DesktopSimulator();
    DesktopSimulator(const DesktopSimulator&) = delete;
    DesktopSimulator& operator=(const DesktopSimulator&) = delete;

    void start();
    // Ends the link and the thread. Safe to call twice.
    void stop();

    // Whether the picture changes with time; strokes land either way.
    void setAnimating(bool animating);
    bool animating() const { return _animating.load(); }

    // Real-time waits; each answers whether it happened.
    bool waitUntilLinked(double seconds);
    // Until the tablet's video set-up was confirmed and the first frame went out.
    bool waitUntilStreaming(double seconds);
    bool waitForRecords(uint64_t count, double seconds);
    // Until a frame at least as new as every change so far (strokes included) went out. A caller
    // on the tablet's main thread must not block: it polls sentUpToDate() while it pumps.
    bool waitUntilSent(double seconds);
    bool sentUpToDate() const;

    // The last frame sent: what the tablet shows once its tiles arrived. Empty before the first.
    vxenc::Image picture() const;
    SimStats stats() const;
    // The type and 40 bytes of the last record taken from the tablet (type 0 before any).
    std::pair<uint8_t, std::vector<uint8_t>> lastRecord() const;
    const DesktopPicture& desktop() const { return _desktop; }
    // Ends the current link (the desktop hangs up); the simulator then reaches the tablet again.
    void dropLink();
    // Called (on the simulator's thread) with one line for each thing a person would want to know.
    void setReporter(std::function<void(const std::string&)> reporter);

private:
    struct Link;
    void run_();
    std::unique_ptr<vxpeer::DesktopSession> connect_();
    void serve_(vxpeer::DesktopSession& session);
    bool sendFrame_(Link& link, const vxenc::Image& next, bool whole);
    void report_(const std::string& line);
    bool waitFor_(const std::function<bool()>& condition, double seconds);
    bool stopping_() const { return _stopping.load(); }

    const SimOptions _options;
    DesktopPicture _desktop;
    std::atomic<bool> _animating;
    std::atomic<bool> _stopping{false};
    std::atomic<bool> _dropLink{false};
    std::thread _thread;

    const std::chrono::steady_clock::time_point _started;
    mutable std::mutex _mutex;  // what follows
    std::condition_variable _changed;
    SimStats _stats;
    std::pair<uint8_t, std::vector<uint8_t>> _lastRecord;
    vxenc::Image _picture;
    uint64_t _sentVersion = 0;  // the picture version of the last frame sent
    bool _streaming = false;
    bool _toldFailure = false;  // an attempt to link that did not was reported (once until a link)
    bool _wholeFrameDue = false;  // the tablet ended a change of the shown part: send every block
    double _shownScale = 1;       // the phone's move and zoom shows the desktop smaller
    double _clock = 0;          // the picture's time
    std::function<void(const std::string&)> _reporter;
};

}  // namespace vxsim
