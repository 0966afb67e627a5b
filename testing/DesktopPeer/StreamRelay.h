// The desktop's tap on a TCP connection of the link: a relay between the tablet's socket and the
// desktop's, on its own thread, that forwards whole messages and shows each one to the checkers.
//
// It can go silent in one direction (what arrives is held, and follows once it speaks again) and
// insert bytes between two whole messages (malformed pulses, garbage that breaks the framing).
// Once a direction's framing breaks, its bytes pass through unread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DesktopPeer/ControlWire.h"
#include "DesktopPeer/DatagramRelay.h"
#include "DesktopPeer/Progress.h"
#include "DesktopPeer/WireTaps.h"

class TBSocket;

namespace vxpeer {

class StreamRelay {
public:
    // Called on the relay's thread. ingress: a whole message as it arrived (offsets of the sender's
    // stream). egress: a whole message queued for the receiver (endOffset in the stream the
    // receiver reads), injected ones flagged. written: bytes the receiver has been sent so far.
    struct Hooks {
        std::function<void(Direction, const TappedMessage&)> ingress;
        std::function<void(Direction, const TappedMessage&, bool injected)> egress;
        std::function<void(Direction, uint64_t total)> written;
        std::function<void(Direction, const std::string&)> framingBroken;
    };

    // Takes the relay's own ends of two connected TCP pairs; nullptr when they are unusable.
    // socketBuffer: what the kernel keeps for each end, both ways (it doubles it); 0 leaves the
    // kernel's own, which grow to megabytes: a sender's messages then sit in the relay's receiving
    // socket, out of the sender's sight (they look sent, so it never holds back), and on a slow
    // link everything it sends later waits behind them.
    static std::unique_ptr<StreamRelay> start(std::shared_ptr<TBSocket> tabletEnd, std::shared_ptr<TBSocket> desktopEnd,
                                              Hooks hooks = {}, int socketBuffer = 0);
    ~StreamRelay();
    StreamRelay(const StreamRelay&) = delete;
    StreamRelay& operator=(const StreamRelay&) = delete;

    // Joins the thread and closes both ends.
    void stop();

    void setSilent(Direction direction, bool silent);
    // Queued after the last whole message that arrived; bytes that parse as messages are shown to
    // the egress hook as injected.
    void inject(Direction direction, Bytes bytes);

    uint64_t written(Direction direction) const { return _side[index(direction)].writtenTotal.load(); }
    // The sender closed its end, or a send failed.
    bool closed(Direction direction) const { return _side[index(direction)].closed.load(); }

    Progress& progress() { return _progress; }

private:
    struct Side {
        StreamCutter cutter;
        Bytes outgoing;                    // whole messages (and injections) for the receiver
        uint64_t queuedTotal = 0;          // bytes ever put in outgoing
        std::atomic<uint64_t> writtenTotal{0};
        std::atomic<bool> closed{false};
        bool shutDown = false;
    };

    StreamRelay(std::shared_ptr<TBSocket> tabletEnd, std::shared_ptr<TBSocket> desktopEnd, Hooks hooks, int socketBuffer);
    static size_t index(Direction d) { return static_cast<size_t>(d); }

    void run_();
    void read_(Direction direction);
    void queue_(Direction direction, const Bytes& bytes, bool injected);
    void write_(Direction direction);
    void wake_();

    std::shared_ptr<TBSocket> _ends[2];  // [toDesktop] writes to the desktop, [toTablet] to the tablet
    int _fds[2] = {-1, -1};
    int _wakeFd = -1;
    Hooks _hooks;
    Side _side[2];

    mutable std::mutex _mutex;  // silence and injections
    bool _silent[2] = {false, false};
    std::vector<std::pair<Direction, Bytes>> _injections;

    std::atomic<bool> _stopping{false};
    std::thread _thread;
    Progress _progress;
};

}  // namespace vxpeer
