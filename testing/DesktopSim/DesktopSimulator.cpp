#include "DesktopSim/DesktopSimulator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Connectivity/Socket/Exchange/TBSocketRunTime.h"
#include "DesktopPeer/DesktopSession.h"
#include "DesktopPeer/PeerAdvertiser.h"
#include "DesktopPeer/PeerEvents.h"
#include "DesktopPeer/PeerVideo.h"
#include "TileEncoder/TileEncoder.h"
#include "TileEncoder/TileMessages.h"

namespace vxsim {

namespace {

using Clock = std::chrono::steady_clock;
// A bootstrap that has not linked after this long says what it waits for.
constexpr int kSlowBootstrapSeconds = 10;
// Pen record types the desktop draws (the eraser's are not drawn).
constexpr uint8_t kPenDown = 1, kPenDragged = 2, kPenUp = 3;
// Record types that end a change of the shown part of the desktop (a move or pinch that ended,
// full screen, 100%, zoom in and out, entering, leaving and 100% of the phone's move and zoom): the
// tablet has painted its picture black meanwhile, so the desktop sends all of it again.
constexpr uint8_t kSelectionEnds[] = {15, 19, 21, 22, 23, 24, 25, 26, 27};

// The phone's move and zoom: entering (25) shows the whole desktop in its selection frame, 0.66 of
// the screen each way about the middle; leaving (26) shows it on the whole screen again.
constexpr uint8_t kEnterMoveAndZoom = 25, kExitMoveAndZoom = 26;
constexpr double kMoveAndZoomFrame = 0.66;

// The picture drawn at `scale` about the middle of a frame of its size, on the desktop's dark
// surround (nearest pixel).
vxenc::Image shrunk(const vxenc::Image& picture, double scale) {
    vxenc::Image out = vxenc::flatImage(picture.width, picture.height, 0x30, 0x2a, 0x24);
    const int w = static_cast<int>(picture.width * scale), h = static_cast<int>(picture.height * scale);
    const int x0 = (picture.width - w) / 2, y0 = (picture.height - h) / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = std::min(picture.width - 1, static_cast<int>(x / scale));
            const int sy = std::min(picture.height - 1, static_cast<int>(y / scale));
            std::memcpy(out.at(x0 + x, y0 + y), picture.at(sx, sy), 4);
        }
    return out;
}

bool endsSelection(uint8_t type) {
    return std::find(std::begin(kSelectionEnds), std::end(kSelectionEnds), type) != std::end(kSelectionEnds);
}

float floatAt(const vxpeer::Bytes& bytes, size_t offset) {
    float value = 0;
    if (bytes.size() >= offset + 4) std::memcpy(&value, bytes.data() + offset, 4);  // little-endian host
    return std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
}

std::vector<vxenc::QTablePair> tablesFor(const std::vector<int>& qualities) {
    std::vector<vxenc::QTablePair> tables;
    for (int q : qualities) tables.push_back(vxenc::qTablesForQuality(q));
    if (tables.empty()) tables.push_back(vxenc::qTablesForQuality(90));
    return tables;
}

}  // namespace

// One link's video and events.
struct DesktopSimulator::Link {
    vxpeer::DesktopSession& session;
    std::unique_ptr<vxpeer::PeerVideo> video;
    std::shared_ptr<vxpeer::PeerEvents> events;
    size_t starts = 0;         // video set-ups confirmed
    int width = 0, height = 0; // the agreed frame
    bool framed = false;       // a frame went since the last set-up
};

DesktopSimulator::DesktopSimulator(SimOptions options)
    : _options(std::move(options)), _desktop(_options.seed), _animating(_options.animate),
      _started(std::chrono::steady_clock::now()) {}

DesktopSimulator::~DesktopSimulator() { stop(); }

void DesktopSimulator::start() {
    if (_thread.joinable()) return;
    _stopping.store(false);
    _thread = std::thread([this] { run_(); });
}

void DesktopSimulator::stop() {
    _stopping.store(true);
    _changed.notify_all();
    if (_thread.joinable()) _thread.join();
}

void DesktopSimulator::setAnimating(bool animating) {
    _animating.store(animating);
    std::lock_guard<std::mutex> guard(_mutex);
    // Whatever was sent before is no longer "up to date": a still picture must go out first.
    _sentVersion = 0;
}

void DesktopSimulator::dropLink() { _dropLink.store(true); }

void DesktopSimulator::setReporter(std::function<void(const std::string&)> reporter) {
    std::lock_guard<std::mutex> guard(_mutex);
    _reporter = std::move(reporter);
}

void DesktopSimulator::report_(const std::string& line) {
    std::function<void(const std::string&)> reporter;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        reporter = _reporter;
    }
    if (reporter) reporter(line);
}

bool DesktopSimulator::waitFor_(const std::function<bool()>& condition, double seconds) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, std::chrono::duration<double>(seconds), condition);
}

bool DesktopSimulator::waitUntilLinked(double seconds) {
    return waitFor_([this] { return _stats.linked; }, seconds);
}

bool DesktopSimulator::waitUntilStreaming(double seconds) {
    return waitFor_([this] { return _streaming && _stats.frames > 0; }, seconds);
}

bool DesktopSimulator::waitForRecords(uint64_t count, double seconds) {
    return waitFor_([this, count] { return _stats.records >= count; }, seconds);
}

bool DesktopSimulator::waitUntilSent(double seconds) {
    return waitFor_([this] { return _streaming && _sentVersion != 0 && _sentVersion == _desktop.version() + 1; },
                    seconds);
}

bool DesktopSimulator::sentUpToDate() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _streaming && _sentVersion != 0 && _sentVersion == _desktop.version() + 1;
}

vxenc::Image DesktopSimulator::picture() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _picture;
}

std::pair<uint8_t, std::vector<uint8_t>> DesktopSimulator::lastRecord() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _lastRecord;
}

SimStats DesktopSimulator::stats() const {
    std::lock_guard<std::mutex> guard(_mutex);
    SimStats stats = _stats;
    stats.strokes = _desktop.strokeCount();
    stats.framesPerSecond = _options.framesPerSecond;
    return stats;
}

void DesktopSimulator::run_() {
    while (!stopping_()) {
        auto session = connect_();
        if (!session) {
            std::unique_lock<std::mutex> lock(_mutex);
            _changed.wait_for(lock, std::chrono::duration<double>(_options.retryInterval),
                              [this] { return _stopping.load(); });
            continue;
        }
        serve_(*session);
        session->stop();
        {
            std::lock_guard<std::mutex> guard(_mutex);
            _stats.linked = false;
            _streaming = false;
        }
        _changed.notify_all();
    }
}

std::unique_ptr<vxpeer::DesktopSession> DesktopSimulator::connect_() {
    vxpeer::BootstrapScript script;
    script.connectivityVersion = _options.connectivityVersion;
    script.bundleIdentifier = _options.bundleIdentifier;
    script.hostName = _options.name;
    script.secret = _options.secret;
    script.pairing = _options.pairing;
    vxpeer::PeerOptions peerOptions;
    peerOptions.relay = _options.relay;
    TBError error;
    if (_options.road == Road::cable) return vxpeer::DesktopSession::connectCable(_options.cablePort, peerOptions, script, &error);
    auto session = vxpeer::DesktopSession::listenWifi(peerOptions, script, &error);
    if (!session) {
        std::lock_guard<std::mutex> guard(_mutex);
        _stats.lastFailure = "cannot listen: " + error.description();
    }
    return session;
}

void DesktopSimulator::serve_(vxpeer::DesktopSession& session) {
    const auto attempt = Clock::now();
    {
        // A tablet that went away in move and zoom never left it: a new link starts on the whole
        // screen, as the tablet that makes it does.
        std::lock_guard<std::mutex> guard(_mutex);
        _shownScale = 1;
    }
    Link link{session, nullptr, nullptr};
    vxpeer::PeerVideoOptions videoOptions;
    videoOptions.tables = tablesFor(_options.qualities);
    videoOptions.keepSentTiles = false;
    link.video = std::make_unique<vxpeer::PeerVideo>(session.peer(), videoOptions);
    link.events = vxpeer::PeerEvents::attach(session.peer());
    link.events->setRecordHandler([this](const vxpeer::PeerRecord& record) {
        const float x = floatAt(record.bytes, 8), y = floatAt(record.bytes, 12), pressure = floatAt(record.bytes, 24);
        if (record.type == kPenDown) _desktop.penDown(x, y, pressure);
        if (record.type == kPenDragged) _desktop.penDragged(x, y, pressure);
        if (record.type == kPenUp) _desktop.penUp(x, y, pressure);
        {
            std::lock_guard<std::mutex> guard(_mutex);
            if (endsSelection(record.type)) {
                _wholeFrameDue = true;
                ++_stats.selections;
            }
            if (record.type == kEnterMoveAndZoom) _shownScale = kMoveAndZoomFrame;
            if (record.type == kExitMoveAndZoom) _shownScale = 1;
            ++_stats.records;
            ++_stats.recordTypes[record.type];
            _lastRecord = {record.type, std::vector<uint8_t>(record.bytes.begin(), record.bytes.end())};
        }
        _changed.notify_all();
        if (_options.recordObserver) _options.recordObserver(record);
    });

    if (_options.attach) _options.attach(session.peer());

    std::unique_ptr<vxpeer::PeerAdvertiser> advertiser;
    if (_options.road == Road::wifi) {
        {
            std::lock_guard<std::mutex> guard(_mutex);
            _stats.wifiPort = session.port();
        }
        if (_options.advertise)
            advertiser = std::make_unique<vxpeer::PeerAdvertiser>(session.port(), _options.portOffset, _options.name,
                                                                   _options.dnssd);
        report_("listening for the tablet on 127.0.0.1:" + std::to_string(session.port()) +
                (_options.advertise ? " and announcing it by Bonjour" : ""));
    }

    // The bootstrap: on the cable the tablet answers at once; on Wi-Fi the desktop waits for one.
    const auto linkedBy = Clock::now() + std::chrono::seconds(15);
    // A link that takes longer than this is said once, with what the desktop's half waits for.
    auto slowBy = Clock::now() + std::chrono::seconds(kSlowBootstrapSeconds);
    bool linked = false;
    while (!stopping_()) {
        TBError error;
        if (session.waitUntilLinked(0.25, &error)) {
            linked = true;
            break;
        }
        const vxpeer::BootstrapRecord record = session.bootstrap().record();
        if (!record.waitingOn.empty() && Clock::now() > slowBy) {
            report_("no link with the tablet yet: the bootstrap has waited more than " +
                    std::to_string(kSlowBootstrapSeconds) + " s for " + record.waitingOn);
            slowBy = Clock::time_point::max();
        }
        const bool ended = !record.stoppedAt.empty() || (record.completed && !session.linked());
        if (ended || (_options.road == Road::cable && Clock::now() > linkedBy)) {
            std::string told;
            {
                std::lock_guard<std::mutex> guard(_mutex);
                _stats.lastFailure = record.stoppedAt.empty() ? "the link did not start" : record.stoppedAt;
                // Said once, until a link comes: the attempts go on.
                if (!_toldFailure) told = _stats.lastFailure;
                _toldFailure = true;
            }
            if (!told.empty() && _options.road == Road::cable)
                report_("the tablet on the cable port " + std::to_string(_options.cablePort) + " did not link (" + told +
                        "): is another desktop linked with it? Trying again");
            else if (!told.empty())
                report_("the link with the tablet did not start (" + told + "); trying again");
            break;
        }
    }
    if (const pf::Value hello = session.bootstrap().record().tabletHello; !hello.isNull()) {
        std::lock_guard<std::mutex> guard(_mutex);
        _stats.lastTabletHello = hello;
    }
    if (!linked) {
        link.events.reset();
        link.video.reset();
        if (advertiser) advertiser->remove();
        return;
    }
    const double bootstrapSeconds = std::chrono::duration<double>(Clock::now() - attempt).count();
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _stats.linked = true;
        _toldFailure = false;
        ++_stats.sessions;
        _stats.lastBootstrapSeconds = bootstrapSeconds;
    }
    _changed.notify_all();
    report_(std::string("linked with the tablet over ") + (_options.road == Road::cable ? "the cable" : "Wi-Fi") +
            " (bootstrap " + std::to_string(static_cast<int>(bootstrapSeconds * 1000)) + " ms)");

    uint64_t ackBase;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        ackBase = _stats.acknowledgements;
    }
    const double period = 1.0 / std::max(1.0, _options.framesPerSecond);
    auto next = Clock::now();
    auto healthCheck = Clock::now();
    // The rate reached: frames drawn on this link since its first.
    std::optional<Clock::time_point> firstDrawn;
    uint64_t drawnSince = 0;
    std::string ended;
    while (!stopping_()) {
        if (_dropLink.exchange(false)) {
            ended = "the desktop hung up";
            break;
        }
        if (_options.whileLinked) _options.whileLinked();
        const size_t starts = link.video->startCount();
        if (starts != link.starts) {
            // A set-up confirmed. After a handshake the video's picture is blank, as the tablet's
            // new decoder, so the next frame carries every block; a confirmation without one asks
            // for the picture again, which the video answers by itself.
            link.starts = starts;
            const int width = link.video->frameWidth(), height = link.video->frameHeight();
            if (width != link.width || height != link.height || !link.framed) {
                link.width = width;
                link.height = height;
                link.framed = false;
                report_("the tablet's screen: " + std::to_string(width) + "x" + std::to_string(height) + " pixels");
            }
            std::lock_guard<std::mutex> guard(_mutex);
            _streaming = width > 0 && height > 0;
            _sentVersion = 0;
        }
        bool streaming;
        {
            std::lock_guard<std::mutex> guard(_mutex);
            streaming = _streaming;
        }
        if (streaming) {
            const bool animating = _animating.load();
            const uint64_t version = _desktop.version();
            // Tiles of an earlier frame still wait to leave: the link is slower than the video, so
            // the video falls behind (this frame is left out, its changes, and a whole frame asked
            // for, go with the next one sent) rather than the link, whose pulses and
            // acknowledgements would wait behind ever more tiles.
            auto second = link.session.peer().runTime(vxpeer::LinkPart::second);
            const bool linkBusy = second && second->queuedMessageCount() > 0;
            bool due;
            bool whole = false;
            double clock;
            {
                std::lock_guard<std::mutex> guard(_mutex);
                if (animating) _clock += period;
                clock = _clock;
                due = animating || _sentVersion != version + 1 || _wholeFrameDue;
                if (due && linkBusy) {
                    due = false;
                    ++_stats.skippedFrames;
                } else if (_wholeFrameDue) {
                    whole = true;
                    _wholeFrameDue = false;
                }
            }
            if (due) {
                const auto drawStart = Clock::now();
                vxenc::Image frame = _desktop.render(link.width, link.height, clock);
                double scale;
                {
                    std::lock_guard<std::mutex> guard(_mutex);
                    scale = _shownScale;
                }
                if (scale < 1) frame = shrunk(frame, scale);
                sendFrame_(link, frame, whole);
                const double drawing = std::chrono::duration<double>(Clock::now() - drawStart).count();
                {
                    std::lock_guard<std::mutex> guard(_mutex);
                    // What went, not what was drawn: a tile that could not go keeps its old pixels.
                    _picture = link.video->picture();
                    _sentVersion = version + 1;  // 0 stands for "nothing sent"
                    ++_stats.framesDrawn;
                    if (!firstDrawn) firstDrawn = drawStart;
                    const double since = std::chrono::duration<double>(drawStart - *firstDrawn).count();
                    if (drawnSince++ > 0 && since > 0) _stats.framesPerSecondReached = double(drawnSince - 1) / since;
                    _stats.drawingSeconds += drawing;
                    _stats.longestFrameSeconds = std::max(_stats.longestFrameSeconds, drawing);
                    if (drawing > period) ++_stats.lateFrames;
                }
                _changed.notify_all();
            }
        }
        {
            const uint64_t acks = link.events->acksSent();
            const vxpeer::PeerVideoCounts video = link.video->counts();
            std::lock_guard<std::mutex> guard(_mutex);
            _stats.acknowledgements = ackBase + acks;
            _stats.video = video;
        }
        if (Clock::now() >= healthCheck) {
            healthCheck = Clock::now() + std::chrono::milliseconds(250);
            auto errors = session.peer().report().linkErrors;
            if (!errors.empty()) {
                ended = errors.front();
                break;
            }
        }
        next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period));
        const auto now = Clock::now();
        if (next < now) next = now;
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait_until(lock, next, [this] { return _stopping.load() || _dropLink.load(); });
    }
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _stats.acknowledgements = ackBase + link.events->acksSent();
        if (!ended.empty()) _stats.lastFailure = ended;
    }
    if (!stopping_()) report_("the link ended: " + (ended.empty() ? std::string("stopped") : ended));
    if (drawnSince > 1) {
        char line[128];
        std::snprintf(line, sizeof line, "frames drawn on the link: %llu, at %.1f a second (asked %.1f)",
                      static_cast<unsigned long long>(drawnSince), stats().framesPerSecondReached, _options.framesPerSecond);
        report_(line);
    }
    link.events.reset();
    link.video.reset();
    if (advertiser) advertiser->remove();
}

bool DesktopSimulator::sendFrame_(Link& link, const vxenc::Image& next, bool whole) {
    if (next.width != link.width || next.height != link.height) return false;
    const vxpeer::PeerVideoCounts before = link.video->counts();
    const bool ok = whole ? link.video->sendWholeFrame(next) : link.video->sendChanges(next);
    // This frame's tiles, with the repairs that went since the last one.
    const vxpeer::PeerVideoCounts after = link.video->counts();
    if (after.tilesSent == before.tilesSent) return ok;
    if (!link.framed) {
        // Counted from the desktop's start for a person, and on the clock every process of the
        // machine shares for a test that sets it beside what it saw.
        link.framed = true;
        const auto now = std::chrono::steady_clock::now();
        const double since = std::chrono::duration<double>(now - _started).count();
        const double at = std::chrono::duration<double>(now.time_since_epoch()).count();
        char line[128];
        std::snprintf(line, sizeof line, "the first frame's last tile went %.4f s after the start (monotonic clock %.4f s)",
                      since, at);
        report_(line);
    }
    std::lock_guard<std::mutex> guard(_mutex);
    ++_stats.frames;
    _stats.tiles += after.tilesSent - before.tilesSent;
    _stats.bytes += after.bytesSent - before.bytesSent;
    _stats.video = after;
    return ok;
}

}  // namespace vxsim
