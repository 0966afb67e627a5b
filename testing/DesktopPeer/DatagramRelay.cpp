/*
 * Relays datagrams between a tablet-end socket and a desktop-end socket on one thread, applying
 * faults chosen separately for each direction. The thread polls both sockets and an eventfd. The
 * setters, inject and releaseHeld change state under the mutex and write to the eventfd to wake
 * the poll, and the clock waiter does the same. Each datagram read goes through handle_: it draws
 * four numbers from its direction's seeded generator, decides whether the datagram is withheld,
 * silenced, dropped, duplicated, delayed or reordered, and logs a FaultEvent. The datagram is then
 * sent at once, dropped, or parked in _held until its time or its count of later datagrams comes,
 * and send_ applies the rewrite and egress hooks.
 */
#include "DesktopPeer/DatagramRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>

#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Threads.h"

namespace vxpeer {

namespace {
// At least the largest UDP payload, so a single read always takes a whole datagram.
constexpr size_t kMaxDatagram = 65536;
// Datagrams read from one end before the other end's turn: a burst of video toward the tablet
// never keeps a pen record toward the desktop (or its acknowledgement back) waiting for long.
constexpr int kDatagramsPerTurn = 8;
constexpr int32_t kSocketBufferSize = 4 * 1024 * 1024;

// Keeps the top 53 bits and scales them by 2^-53, giving a uniform value in [0, 1) at full double
// precision.
double draw(std::mt19937_64& random) { return static_cast<double>(random() >> 11) * 0x1.0p-53; }

// Bit c set for each channel c of a message that starts in the packet (a cut last one included).
uint16_t channelsIn(const Bytes& packet) {
    uint16_t channels = 0;
    // Steps by each message's declared length and stops once fewer than four header bytes remain;
    // a cut last message still counts. A packet of four sequence bytes followed by 05 01 02 00
    // sets bit 5.
    for (size_t at = wire::kPacketHeaderLength; at + wire::kMessageHeaderLength <= packet.size();
         at += wire::kMessageHeaderLength + readU16(packet.data() + at + 2)) {
        // Channels 16 and above do not fit the 16-bit mask and are skipped.
        if (packet[at] < 16) channels = static_cast<uint16_t>(channels | (1u << packet[at]));
    }
    return channels;
}

// Milliseconds until monotonic time `t` by the current clock; -1 when only a hand moves it.
int millisecondsUntil(double t) {
    auto at = pf::clock().realTimeFor(t);
    if (!at) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*at - std::chrono::steady_clock::now()).count();
    // A due time already past means poll returns at once; otherwise one millisecond is added
    // because the cast truncates, so 2.7 ms left gives 3, and the wait is capped at one minute.
    if (left < 0) return 0;
    return static_cast<int>(std::min<int64_t>(left + 1, 60000));
}
}  // namespace

const char* directionName(Direction direction) {
    return direction == Direction::toDesktop ? "to desktop" : "to tablet";
}

const char* faultName(Fault fault) {
    switch (fault) {
        case Fault::silenced: return "silenced";
        case Fault::dropped: return "dropped";
        case Fault::delayed: return "delayed";
        case Fault::reordered: return "reordered";
        case Fault::duplicated: return "duplicated";
        case Fault::rewritten: return "rewritten";
        case Fault::injected: return "injected";
        case Fault::withheld: return "withheld";
    }
    return "?";
}

std::unique_ptr<DatagramRelay> DatagramRelay::start(std::shared_ptr<TBSocket> tabletEnd,
                                                    std::shared_ptr<TBSocket> desktopEnd, uint64_t seed, Hooks hooks) {
    // Only two open datagram sockets are accepted; anything else is logged and gives null.
    if (!tabletEnd || !desktopEnd || tabletEnd->descriptor() < 0 || desktopEnd->descriptor() < 0 ||
        tabletEnd->type() != SOCK_DGRAM || desktopEnd->type() != SOCK_DGRAM) {
        TBLogError(TB_FUNC, "relay needs two open datagram sockets");
        return nullptr;
    }
    std::unique_ptr<DatagramRelay> relay(
        new DatagramRelay(std::move(tabletEnd), std::move(desktopEnd), seed, std::move(hooks)));
    // The eventfd could not be made; the relay is destroyed before any thread exists.
    if (relay->_wakeFd < 0) return nullptr;
    // The thread gets a raw pointer, and stop(), which the destructor runs, joins it before the
    // object goes away.
    relay->_thread = std::thread([r = relay.get()] { r->run_(); });
    return relay;
}

DatagramRelay::DatagramRelay(std::shared_ptr<TBSocket> tabletEnd, std::shared_ptr<TBSocket> desktopEnd, uint64_t seed,
                             Hooks hooks)
    : _hooks(std::move(hooks)) {
    _ends[index(Direction::toTablet)] = std::move(tabletEnd);
    _ends[index(Direction::toDesktop)] = std::move(desktopEnd);
    for (int i = 0; i < 2; ++i) {
        // Made non-blocking so that no read or send stalls the single relay thread.
        _fds[i] = _ends[i]->descriptor();
        ::fcntl(_fds[i], F_SETFL, ::fcntl(_fds[i], F_GETFL) | O_NONBLOCK);
        // A burst must not overflow the relay: a loss here would be blamed on the link.
        _ends[i]->setSocketReceiveBufferSize(kSocketBufferSize);
        _ends[i]->setSocketSendBufferSize(kSocketBufferSize);
    }
    // Each direction has its own generator seeded from the seed (2s+1 and 2s+2), so traffic in one
    // direction never shifts the draws in the other, and the same seed with the same datagrams
    // gives the same draws.
    _random[index(Direction::toDesktop)].seed(seed * 2 + 1);
    _random[index(Direction::toTablet)].seed(seed * 2 + 2);
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // When the tablet end is already connected to a peer, sends toward the tablet can start at
    // once; otherwise the first datagram read from that end supplies the address.
    _tabletPaired = ::getpeername(_fds[index(Direction::toTablet)], reinterpret_cast<sockaddr*>(&peer), &length) == 0;
    _wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    int wakeFd = _wakeFd;
    // The waiter captures the descriptor rather than this and writes to the eventfd, so the poll
    // wakes and recomputes its timeout from the clock.
    _clockWaiter = pf::addClockWaiter([wakeFd] {
        uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof one);
    });
}

DatagramRelay::~DatagramRelay() { stop(); }

void DatagramRelay::stop() {
    // The exchange makes the teardown run once, even when stop is called by hand and then again by
    // the destructor.
    if (!_stopping.exchange(true)) {
        // Wakes the poll so the thread sees _stopping and leaves before the sockets and the
        // eventfd close.
        wake_();
        if (_thread.joinable()) _thread.join();
        pf::removeClockWaiter(_clockWaiter);
        for (auto& end : _ends) {
            if (end) end->close();
        }
        if (_wakeFd >= 0) ::close(_wakeFd);
        _wakeFd = -1;
        std::lock_guard<std::mutex> guard(_mutex);
        _held.clear();
    }
}

void DatagramRelay::wake_() {
    uint64_t one = 1;
    if (_wakeFd >= 0) (void)!::write(_wakeFd, &one, sizeof one);
}

void DatagramRelay::setFaults(Direction direction, DatagramFaults faults) {
    std::lock_guard<std::mutex> guard(_mutex);
    _faults[index(direction)] = std::move(faults);
    // New faults restart, for this direction, the per-rule counts that are handed to hits.
    for (uint64_t& looked : _looked[index(direction)]) looked = 0;
}

DatagramFaults DatagramRelay::faults(Direction direction) const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _faults[index(direction)];
}

void DatagramRelay::setSilent(Direction direction, bool silent) {
    std::lock_guard<std::mutex> guard(_mutex);
    _faults[index(direction)].silent = silent;
}

void DatagramRelay::withhold(Direction direction, uint64_t count) {
    std::lock_guard<std::mutex> guard(_mutex);
    _withhold[index(direction)] = count;
}

uint64_t DatagramRelay::withholding(Direction direction) const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _withhold[index(direction)];
}

void DatagramRelay::inject(Direction direction, Bytes datagram) {
    {
        std::lock_guard<std::mutex> guard(_mutex);
        // Queued here and sent from the relay thread on its next pass.
        _injections.emplace_back(direction, std::move(datagram));
    }
    wake_();
}

void DatagramRelay::releaseHeld() {
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _releaseAll = true;
    }
    wake_();
}

std::vector<FaultEvent> DatagramRelay::events() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _events;
}

std::vector<uint32_t> DatagramRelay::packetsWith(Direction direction, Fault fault) const {
    std::lock_guard<std::mutex> guard(_mutex);
    std::vector<uint32_t> out;
    for (const FaultEvent& e : _events) {
        if (e.direction == direction && e.fault == fault) out.push_back(e.sequenceNumber);
    }
    return out;
}

uint64_t DatagramRelay::held() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _held.size();
}

void DatagramRelay::record_(Direction direction, Fault fault, uint64_t index, const Bytes& bytes) {
    FaultEvent e;
    e.direction = direction;
    e.fault = fault;
    e.index = index;
    // A datagram shorter than four bytes has no sequence number and is logged as 0.
    e.sequenceNumber = bytes.size() >= wire::kPacketHeaderLength ? readU32(bytes.data()) : 0;
    std::lock_guard<std::mutex> guard(_mutex);
    _events.push_back(e);
}

int DatagramRelay::pollTimeout_() {
    std::lock_guard<std::mutex> guard(_mutex);
    // With -1, poll waits until a socket or the eventfd wakes it; held datagrams whose time the
    // current clock cannot map also give -1 and wait for such a wake.
    int timeout = -1;
    for (const Held& h : _held) {
        int ms = millisecondsUntil(h.due);
        if (ms >= 0 && (timeout < 0 || ms < timeout)) timeout = ms;
    }
    return timeout;
}

void DatagramRelay::run_() {
    pf::setCurrentThreadName("DesktopPeer-udp");
    // The cable: the pen's datagrams pass here at once (short slices), but the video's do too, so it
    // stays off the processors the tablet keeps for its pen.
    pf::setCurrentThreadAnswering();
    while (!_stopping.load()) {
        pollfd fds[3] = {{_fds[0], POLLIN, 0}, {_fds[1], POLLIN, 0}, {_wakeFd, POLLIN, 0}};
        int n = ::poll(fds, 3, pollTimeout_());
        // Checked right after the poll so that stop() does not wait for another pass.
        if (_stopping.load()) break;
        if (n < 0 && errno != EINTR) {
            TBLogError(TB_FUNC, "poll failed: %d", errno);
            break;
        }
        if (fds[2].revents & POLLIN) {
            // Drains the eventfd counter so it no longer polls as readable.
            uint64_t count;
            (void)!::read(_wakeFd, &count, sizeof count);
        }
        std::vector<std::pair<Direction, Bytes>> injections;
        bool releaseAll = false;
        {
            std::lock_guard<std::mutex> guard(_mutex);
            injections.swap(_injections);
            // Taken and reset under the lock; a releaseHeld that comes after this point is served
            // on the next pass.
            releaseAll = _releaseAll;
            _releaseAll = false;
        }
        for (auto& [direction, bytes] : injections) {
            // Injected datagrams skip withholding, faults, silence and rewriting, but toward the
            // tablet they still need a paired end.
            record_(direction, Fault::injected, 0, bytes);
            send_(direction, std::move(bytes), false, true);
        }
        if (releaseAll) {
            std::deque<Held> held;
            {
                std::lock_guard<std::mutex> guard(_mutex);
                // releaseHeld sends every held datagram now, delayed and reordered alike, in the
                // order they were held.
                held.swap(_held);
            }
            for (Held& h : held) send_(h.direction, std::move(h.bytes), h.duplicate, false);
        }
        // Index 0 is the desktop end (what it reads goes to the tablet), 1 the tablet end. Each
        // takes a turn of a few datagrams; what is left wakes the next poll at once.
        if (fds[1].revents & (POLLIN | POLLERR)) readFrom_(Direction::toDesktop);
        if (fds[0].revents & (POLLIN | POLLERR)) readFrom_(Direction::toTablet);
        // Runs on every pass, so a due time reached while reading is served without waiting for
        // the timeout.
        releaseDue_();
        _progress.notify();
    }
}

void DatagramRelay::readFrom_(Direction direction) {
    // Datagrams going to the desktop are read at the tablet end, and the other way round.
    int fd = _fds[index(direction == Direction::toDesktop ? Direction::toTablet : Direction::toDesktop)];
    // One buffer per thread, reused for every read on the relay thread.
    static thread_local Bytes buffer(kMaxDatagram);
    for (int i = 0; i < kDatagramsPerTurn; ++i) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                               &fromLength);
        if (n < 0) {
            // A read cut short by a signal is retried, but it still uses one of the turn's reads.
            if (errno == EINTR) continue;
            // ECONNREFUSED and the like report an earlier send to a closed end: nothing to read.
            return;
        }
        if (direction == Direction::toDesktop && !_tabletPaired.load()) {
            // Connects the tablet end to the first sender so later sends toward the tablet have a
            // destination; until then send_ discards them.
            if (::connect(fd, reinterpret_cast<sockaddr*>(&from), fromLength) == 0) _tabletPaired = true;
        }
        handle_(direction, Bytes(buffer.begin(), buffer.begin() + n));
    }
}

void DatagramRelay::handle_(Direction direction, Bytes bytes) {
    // Counts every datagram read in this direction, whatever happens to it.
    uint64_t idx = _received[index(direction)]++;
    bool hasNumber = bytes.size() >= wire::kPacketHeaderLength;
    uint32_t seq = hasNumber ? readU32(bytes.data()) : 0;
    if (_hooks.ingress) _hooks.ingress(direction, bytes);
    std::mt19937_64& random = _random[index(direction)];
    // All four numbers are drawn for every datagram, withheld ones included, so one rule's outcome
    // never shifts another's random sequence.
    double uDrop = draw(random), uDuplicate = draw(random), uDelay = draw(random), uReorder = draw(random);
    bool withheld = false;
    DatagramFaults f;
    // Whether each rule (drop, duplicate, delay, reorder) hits this datagram.
    bool hit[4] = {};
    {
        std::lock_guard<std::mutex> guard(_mutex);
        // Withholding comes before every fault: a withheld datagram is logged and never sent, and
        // no rule's count moves.
        if (_withhold[index(direction)] > 0) {
            _withhold[index(direction)]--;
            withheld = true;
        } else {
            f = _faults[index(direction)];
            const uint16_t channels = hasNumber ? channelsIn(bytes) : 0;
            const FaultRule* rules[4] = {&f.drop, &f.duplicate, &f.delay, &f.reorder};
            const double draws[4] = {uDrop, uDuplicate, uDelay, uReorder};
            for (int k = 0; k < 4; ++k) {
                // A rule that looks at none of the packet's channels neither hits the datagram nor
                // counts it.
                if (!rules[k]->looksAt(channels)) continue;
                hit[k] = rules[k]->hits(seq, hasNumber, draws[k], ++_looked[index(direction)][k]);
            }
        }
    }
    if (withheld) {
        record_(direction, Fault::withheld, idx, bytes);
        return;
    }
    // Order of precedence: withheld, silenced, dropped, then delay before reorder. A duplicate
    // flag travels with a delayed or reordered datagram, which goes out twice when it leaves.
    if (f.silent) {
        record_(direction, Fault::silenced, idx, bytes);
        return;
    }
    if (hit[0]) {
        record_(direction, Fault::dropped, idx, bytes);
        return;
    }
    bool duplicate = hit[1];
    if (duplicate) record_(direction, Fault::duplicated, idx, bytes);
    if (hit[2]) {
        record_(direction, Fault::delayed, idx, bytes);
        // Held by time only: due at now plus delaySeconds, and since byTime is set, later sends
        // never release it early.
        Held h{direction, std::move(bytes), duplicate, true, pf::clock().now() + f.delaySeconds, 0};
        std::lock_guard<std::mutex> guard(_mutex);
        _held.push_back(std::move(h));
        return;
    }
    if (hit[3]) {
        record_(direction, Fault::reordered, idx, bytes);
        // Leaves after reorderDistance later sends in the same direction (at least 1), or at
        // reorderLimit seconds, whichever comes first. With distance 2, held A leaves right after
        // the fresh B and C go out.
        Held h{direction, std::move(bytes), duplicate, false, pf::clock().now() + f.reorderLimit,
               std::max<uint32_t>(1, f.reorderDistance)};
        std::lock_guard<std::mutex> guard(_mutex);
        _held.push_back(std::move(h));
        return;
    }
    send_(direction, std::move(bytes), duplicate, false);
    // A fresh datagram went out: reordered ones waiting behind it come closer to leaving.
    std::vector<Held> leaving;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        for (auto it = _held.begin(); it != _held.end();) {
            // Only sends of fresh datagrams in the same direction count down here; released
            // datagrams do not.
            if (!it->byTime && it->direction == direction && --it->laterToWait == 0) {
                leaving.push_back(std::move(*it));
                it = _held.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Held& h : leaving) send_(h.direction, std::move(h.bytes), h.duplicate, false);
}

void DatagramRelay::releaseDue_() {
    // Delayed and reordered datagrams both leave here once their due time has passed.
    double now = pf::clock().now();
    std::vector<Held> leaving;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        for (auto it = _held.begin(); it != _held.end();) {
            if (it->due <= now) {
                leaving.push_back(std::move(*it));
                it = _held.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Held& h : leaving) send_(h.direction, std::move(h.bytes), h.duplicate, false);
}

void DatagramRelay::send_(Direction direction, Bytes bytes, bool duplicate, bool injected) {
    if (!injected) {
        // Silence is checked again at send time, so a direction silenced after a datagram was held
        // also swallows it when it is released.
        if (faults(direction).silent) return;
        // The rewrite hook may change the bytes in place; a true answer is logged as rewritten,
        // with index 0.
        if (_hooks.rewrite && _hooks.rewrite(direction, bytes)) record_(direction, Fault::rewritten, 0, bytes);
    }
    // Comes after the hooks, so rewrites are logged even for datagrams that have nowhere to go
    // yet.
    if (direction == Direction::toTablet && !_tabletPaired.load()) return;  // nobody to send to yet
    int fd = _fds[index(direction)];
    for (int copy = 0; copy < (duplicate ? 2 : 1); ++copy) {
        // Egress runs once per copy, so a duplicate shows up twice.
        if (_hooks.egress) _hooks.egress(direction, bytes, injected);
        ssize_t n;
        do {
            n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        // Only successful sends are counted, and a failed send is not tried again.
        if (n >= 0) ++_sent[index(direction)];
    }
}

}  // namespace vxpeer
