/*
 * Relays two TCP stream sockets on one background thread, forwarding bytes both ways while cutting
 * each direction into whole messages for the hooks. start checks the sockets, builds the relay
 * (non-blocking ends, a low-water mark, optional buffer sizes, an eventfd for wake-ups) and
 * launches run_; stop joins the thread and closes everything. Each pass of run_ polls both ends
 * and the eventfd, drains the injections that inject queued under the mutex, reads through read_,
 * which cuts messages with the side's StreamCutter and queues them through queue_, and then writes
 * through write_ unless the direction is silent. Only the relay thread touches a side's outgoing,
 * cutter and queuedTotal; writtenTotal and closed are atomics that other threads may read.
 */
#include "DesktopPeer/StreamRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Threads.h"

namespace vxpeer {

namespace {
// read_ allocates one buffer of this size per call and reuses it for every recv in its loop.
constexpr size_t kReadChunk = 65536;
// While this much waits for a silent or slow receiver, the sender is not read: a slow link holds
// the sender back, as a cable would, instead of filling the relay (what the sender still holds it
// can still put in order, its pulses first).
constexpr size_t kMaxOutgoing = 64 * 1024;
// Unsent bytes each end's socket may hold, for the same reason.
constexpr int kUnsentLowWater = 16384;
}  // namespace

std::unique_ptr<StreamRelay> StreamRelay::start(std::shared_ptr<TBSocket> tabletEnd, std::shared_ptr<TBSocket> desktopEnd,
                                                Hooks hooks, int socketBuffer) {
    // Null, unopened (negative descriptor) or non-stream sockets are refused before any thread
    // starts.
    if (!tabletEnd || !desktopEnd || tabletEnd->descriptor() < 0 || desktopEnd->descriptor() < 0 ||
        tabletEnd->type() != SOCK_STREAM || desktopEnd->type() != SOCK_STREAM) {
        TBLogError(TB_FUNC, "relay needs two open stream sockets");
        return nullptr;
    }
    std::unique_ptr<StreamRelay> relay(
        new StreamRelay(std::move(tabletEnd), std::move(desktopEnd), std::move(hooks), socketBuffer));
    // When eventfd failed, the relay is destroyed here; its destructor's stop finds no thread to
    // join but still closes both ends.
    if (relay->_wakeFd < 0) return nullptr;
    // The raw pointer stays valid because the destructor calls stop, which joins this thread
    // before any member goes away.
    relay->_thread = std::thread([r = relay.get()] { r->run_(); });
    return relay;
}

StreamRelay::StreamRelay(std::shared_ptr<TBSocket> tabletEnd, std::shared_ptr<TBSocket> desktopEnd, Hooks hooks,
                         int socketBuffer)
    : _hooks(std::move(hooks)) {
    _ends[index(Direction::toTablet)] = std::move(tabletEnd);
    _ends[index(Direction::toDesktop)] = std::move(desktopEnd);
    // Non-blocking ends let recv and send in the loop report EAGAIN instead of stalling the one
    // thread that serves both directions.
    for (int i = 0; i < 2; ++i) {
        _fds[i] = _ends[i]->descriptor();
        ::fcntl(_fds[i], F_SETFL, ::fcntl(_fds[i], F_GETFL) | O_NONBLOCK);
        _ends[i]->setUnsentLowWater(kUnsentLowWater);
        if (socketBuffer > 0) {
            ::setsockopt(_fds[i], SOL_SOCKET, SO_RCVBUF, &socketBuffer, sizeof socketBuffer);
            ::setsockopt(_fds[i], SOL_SOCKET, SO_SNDBUF, &socketBuffer, sizeof socketBuffer);
        }
    }
    // Non-blocking, so draining it in run_ never waits; a failure leaves -1, which start checks.
    _wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

StreamRelay::~StreamRelay() { stop(); }

void StreamRelay::stop() {
    // The exchange makes stop run once: the destructor after an explicit stop returns at once.
    if (_stopping.exchange(true)) return;
    // poll waits with no timeout, so without this wake the join could wait for socket traffic that
    // never comes.
    wake_();
    if (_thread.joinable()) _thread.join();
    // The ends are closed only after the join, so the thread never polls a closed descriptor.
    for (auto& end : _ends) {
        if (end) end->close();
    }
    if (_wakeFd >= 0) ::close(_wakeFd);
    _wakeFd = -1;
}

void StreamRelay::wake_() {
    uint64_t one = 1;
    // Each write adds one to the eventfd counter, so several wakes before the loop reads collapse
    // into one readable event.
    if (_wakeFd >= 0) (void)!::write(_wakeFd, &one, sizeof one);
}

// Takes effect on the next pass, which wake_ forces; while silent, bytes keep queueing until
// outgoing reaches kMaxOutgoing, after which the sender's end is no longer read.
void StreamRelay::setSilent(Direction direction, bool silent) {
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _silent[index(direction)] = silent;
    }
    wake_();
}

// The thread queues these through queue_ with injected set before that pass's reads, so they land
// after the last whole message already queued.
void StreamRelay::inject(Direction direction, Bytes bytes) {
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _injections.emplace_back(direction, std::move(bytes));
    }
    wake_();
}

void StreamRelay::run_() {
    pf::setCurrentThreadName("DesktopPeer-tcp");
    // The cable carries the video: bulk, kept off the processors the tablet keeps for its pen.
    pf::keepCurrentThreadOffLatencyProcessors();
    // Silence is copied under the lock once per pass, so the poll set and the writes use the same
    // values.
    while (!_stopping.load()) {
        bool silent[2];
        {
            std::lock_guard<std::mutex> guard(_mutex);
            silent[0] = _silent[0];
            silent[1] = _silent[1];
        }
        // fds[i] is the end that writes direction i; it reads the other direction.
        pollfd fds[3];
        // Reading _fds[i] fills _side[1 - i], so POLLIN depends on that side's sender still being
        // open and its queue staying below the cap; POLLOUT depends on _side[i] having bytes and
        // direction i not being silent.
        for (int i = 0; i < 2; ++i) {
            Side& in = _side[1 - i];
            Side& out = _side[i];
            short events = 0;
            if (!in.closed.load() && in.outgoing.size() < kMaxOutgoing) events |= POLLIN;
            if (!out.outgoing.empty() && !silent[i]) events |= POLLOUT;
            // An end with nothing to wait for is left out, or a hung-up end would spin the loop.
            fds[i] = {events ? _fds[i] : -1, events, 0};
        }
        fds[2] = {_wakeFd, POLLIN, 0};
        // No timeout: only socket events or wake_ end the wait.
        int n = ::poll(fds, 3, -1);
        if (_stopping.load()) break;
        // Any poll error other than EINTR ends the loop for good; the relay object stays until
        // stop.
        if (n < 0 && errno != EINTR) {
            TBLogError(TB_FUNC, "poll failed: %d", errno);
            break;
        }
        // Reading resets the eventfd counter to zero, so the next poll blocks again.
        if (fds[2].revents & POLLIN) {
            uint64_t count;
            (void)!::read(_wakeFd, &count, sizeof count);
        }
        // Swapped out under the lock, so callers of inject are not held up while the hooks run.
        std::vector<std::pair<Direction, Bytes>> injections;
        {
            std::lock_guard<std::mutex> guard(_mutex);
            injections.swap(_injections);
        }
        for (auto& [direction, bytes] : injections) queue_(direction, bytes, true);
        // POLLHUP and POLLERR also go to read_, whose recv then returns 0 or an error and marks
        // the side closed.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) read_(Direction::toDesktop);
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) read_(Direction::toTablet);
        // Writes are tried even without POLLOUT; write_ stops on EAGAIN, and this is also where a
        // closed sender's end of stream is passed on once its queue is empty.
        for (int i = 0; i < 2; ++i) {
            if (!silent[i]) write_(static_cast<Direction>(i));
        }
        _progress.notify();
    }
}

void StreamRelay::read_(Direction direction) {
    Side& side = _side[index(direction)];
    int fd = _fds[index(direction == Direction::toDesktop ? Direction::toTablet : Direction::toDesktop)];
    Bytes buffer(kReadChunk);
    for (;;) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // An orderly close (0) or any other error marks the side closed; write_ then shuts down
        // the receiver's writing half after the queue drains.
        if (n <= 0) {
            side.closed = true;
            return;
        }
        // Once framing is broken, bytes are forwarded raw, but feed still runs so the cutter's
        // offset counts them.
        if (side.cutter.broken()) {
            side.cutter.feed(buffer.data(), static_cast<size_t>(n), nullptr, nullptr);
            side.outgoing.insert(side.outgoing.end(), buffer.begin(), buffer.begin() + n);
            side.queuedTotal += static_cast<uint64_t>(n);
            continue;
        }
        Problems problems;
        // Each whole message is framed again with frameMessage and queued, so a partial message
        // waits in the cutter instead of reaching the receiver.
        side.cutter.feed(buffer.data(), static_cast<size_t>(n),
                         [&](const TappedMessage& m) {
                             if (_hooks.ingress) _hooks.ingress(direction, m);
                             queue_(direction, frameMessage(m.message.channel, m.message.type, m.message.payload),
                                    false);
                         },
                         &problems);
        // If this chunk broke the framing, the bytes from the break on, still held by the cutter,
        // go out raw behind the messages that came before them.
        if (side.cutter.broken()) {
            for (const std::string& p : problems) {
                if (_hooks.framingBroken) _hooks.framingBroken(direction, p);
            }
            Bytes rest = side.cutter.takeUnread();
            side.outgoing.insert(side.outgoing.end(), rest.begin(), rest.end());
            side.queuedTotal += rest.size();
        }
        // Reading stops at the cap; poll will not ask for POLLIN again until write_ brings the
        // queue below kMaxOutgoing.
        if (side.outgoing.size() >= kMaxOutgoing) return;
    }
}

void StreamRelay::queue_(Direction direction, const Bytes& bytes, bool injected) {
    Side& side = _side[index(direction)];
    // start is where these bytes begin in the receiver's stream. Each endOffset adds header plus
    // payload length: with start 100, header length H and payloads of 10 and 4 bytes, the ends are
    // 100+H+10 and 100+2H+14.
    uint64_t start = side.queuedTotal;
    side.outgoing.insert(side.outgoing.end(), bytes.begin(), bytes.end());
    side.queuedTotal += bytes.size();
    if (!_hooks.egress) return;
    std::vector<WireMessage> messages;
    std::string why;
    // The bytes stay queued either way; only the egress hook calls are skipped.
    if (!splitMessages(bytes.data(), bytes.size(), &messages, &why)) return;  // garbage: the receiver's problem
    uint64_t end = start;
    for (WireMessage& m : messages) {
        end += wire::kMessageHeaderLength + m.payload.size();
        TappedMessage t;
        t.message = std::move(m);
        t.endOffset = end;
        _hooks.egress(direction, t, injected);
    }
}

void StreamRelay::write_(Direction direction) {
    Side& side = _side[index(direction)];
    int fd = _fds[index(direction)];
    while (!side.outgoing.empty()) {
        // A partial send erases only what went out, and the running total is reported after each
        // send.
        ssize_t n = ::send(fd, side.outgoing.data(), side.outgoing.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // After a failed send the queue is dropped. The opposite side is the one filled by reading
        // this same socket, so marking it closed stops reading here too.
        if (n < 0) {
            side.outgoing.clear();
            _side[index(direction == Direction::toDesktop ? Direction::toTablet : Direction::toDesktop)].closed = true;
            return;
        }
        side.outgoing.erase(side.outgoing.begin(), side.outgoing.begin() + n);
        side.writtenTotal += static_cast<uint64_t>(n);
        if (_hooks.written) _hooks.written(direction, side.writtenTotal.load());
    }
    // shutDown limits the SHUT_WR to one call per side.
    if (side.closed.load() && !side.shutDown) {
        // The sender is gone and everything it sent went out: pass the end of stream on.
        ::shutdown(fd, SHUT_WR);
        side.shutDown = true;
    }
}

}  // namespace vxpeer
