/*
 * Builds the event channel's byte layouts, supplies canned acknowledgement scripts, and runs the
 * desktop's end of the channel. PeerEvents takes windows on the receive thread and keeps each
 * record once, in number order. It acknowledges by the current script and reports rule breaks as
 * failure lines. It also queues its own records and resends the unacknowledged window from a timer
 * thread. One mutex guards all state shared by the receive thread, the timer and callers. attach()
 * installs handlers that hold only a weak_ptr, and the destructor stops the timer before removing
 * them.
 */
#include "DesktopPeer/PeerEvents.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "DesktopPeer/DesktopPeer.h"

namespace vxpeer {

namespace events {

// Layout is 4 number bytes, the type, 3 zeros and at most 32 payload bytes, then zero padding to
// 40; a longer payload is cut off at 32.
Bytes record(uint32_t number, uint8_t type, const Bytes& payload) {
    Bytes out = u32Bytes(number);
    out.push_back(type);
    out.insert(out.end(), 3, 0);
    out.insert(out.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(payload.size(), 32)));
    out.resize(kRecordLength, 0);
    return out;
}

Bytes endRecord() { return Bytes(kRecordLength, kEndByte); }

// Two records give 4 + 2·40 + 40 = 124 bytes, which receiveWindow_ reads back as (124 − 4) / 40 −
// 1 = 2 records.
Bytes window(uint32_t first, const std::vector<Bytes>& records) {
    Bytes out = u32Bytes(first);
    for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
    Bytes end = endRecord();
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

}  // namespace events

namespace ackScripts {

AckScript everyWindow() {
    return [](uint32_t ack) { return std::vector<uint32_t>{ack}; };
}

AckScript withhold() {
    return [](uint32_t) { return std::vector<uint32_t>{}; };
}

AckScript withholdFirst(int windows) {
    // The counter lives in a shared_ptr, so copies of the returned function share one countdown;
    // zero or negative acknowledges from the first window.
    auto left = std::make_shared<int>(windows);
    return [left](uint32_t ack) {
        if (*left > 0) {
            --*left;
            return std::vector<uint32_t>{};
        }
        return std::vector<uint32_t>{ack};
    };
}

AckScript repeat(int times) {
    // repeat(3) on 5 answers {5, 5, 5}; zero or negative withholds.
    return [times](uint32_t ack) { return std::vector<uint32_t>(static_cast<size_t>(std::max(times, 0)), ack); };
}

AckScript reorder() {
    // The first call answers {a}; later ones answer {b, a}, the previous value following the new
    // one.
    auto previous = std::make_shared<std::optional<uint32_t>>();
    return [previous](uint32_t ack) {
        std::vector<uint32_t> out{ack};
        if (*previous) out.push_back(**previous);
        *previous = ack;
        return out;
    };
}

AckScript fixed(std::vector<uint32_t> values) {
    auto once = std::make_shared<std::vector<uint32_t>>(std::move(values));
    return [once](uint32_t) {
        std::vector<uint32_t> out;
        // The swap leaves the stored list empty, so each call after the first withholds.
        out.swap(*once);
        return out;
    };
}

}  // namespace ackScripts

std::shared_ptr<PeerEvents> PeerEvents::attach(DesktopPeer& peer, PeerEventsOptions options) {
    auto events = std::make_shared<PeerEvents>(peer, options);
    std::weak_ptr<PeerEvents> weak = events;
    // The weak_ptr makes a message that arrives after the object is gone a no-op.
    peer.setChannelHandler(events::kChannel, [weak](const DesktopMessage& message) {
        if (auto self = weak.lock()) self->receive_(message.type, message.payload);
    });
    // The tablet's books name an acknowledgement lost: the newest goes again, as the tablet does.
    peer.setLossHandler(events::kChannel, [weak](const std::vector<uint32_t>&, uint8_t type) {
        auto self = weak.lock();
        // Nothing is resent until some acknowledgement has gone out, and losses of windows are
        // ignored here.
        if (!self || type != events::kAckType) return;
        uint32_t ack = 0;
        {
            std::lock_guard<std::mutex> guard(self->_mutex);
            if (!self->_ackSentOnce) return;
            ack = self->_lastAckSent;
        }
        // Sent after the lock is released; the acknowledgement value doubles as the message ID, as
        // in sendAcks_.
        self->_peer.send(LinkPart::second, events::kChannel, events::kAckType, u32Bytes(ack), ack);
    });
    return events;
}

PeerEvents::PeerEvents(DesktopPeer& peer, PeerEventsOptions options)
    : _peer(peer), _options(options), _ackScript(ackScripts::everyWindow()) {
    // Started last in the constructor, after _options and the other members are set, because the
    // thread reads them at once.
    _timer = std::thread([this] { timer_(); });
}

PeerEvents::~PeerEvents() {
    {
        std::lock_guard<std::mutex> guard(_mutex);
        // Set under the lock so the timer's wait predicate sees it; the notify then ends the wait
        // at once instead of after an interval.
        _stopping = true;
    }
    _wake.notify_all();
    // Joined before the handlers are cleared.
    if (_timer.joinable()) _timer.join();
    _peer.setChannelHandler(events::kChannel, nullptr);
    _peer.setLossHandler(events::kChannel, nullptr);
}

void PeerEvents::setAckScript(AckScript script) {
    std::lock_guard<std::mutex> guard(_mutex);
    // A null script falls back to one acknowledgement per window.
    _ackScript = script ? std::move(script) : ackScripts::everyWindow();
}

void PeerEvents::setRecordHandler(std::function<void(const PeerRecord&)> handler) {
    std::lock_guard<std::mutex> guard(_mutex);
    _recordHandler = std::move(handler);
}

std::vector<PeerRecord> PeerEvents::records() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _records;
}

uint64_t PeerEvents::recordCount() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _records.size();
}

uint32_t PeerEvents::held() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _held;
}

uint64_t PeerEvents::windows() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _windows;
}

uint64_t PeerEvents::repeatedWindows() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _repeatedWindows;
}

uint64_t PeerEvents::acksSent() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _acksSent;
}

std::vector<std::string> PeerEvents::failures() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _failures;
}

uint32_t PeerEvents::tabletAck() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _tabletAck;
}

std::vector<uint32_t> PeerEvents::tabletAcks() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _tabletAcks;
}

uint32_t PeerEvents::nextNumber() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _outgoingFirst + static_cast<uint32_t>(_outgoing.size());
}

uint64_t PeerEvents::resends() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _resends;
}

void PeerEvents::fail_(std::string text) {
    // Holds at most 1000 lines; later failures are dropped silently.
    if (_failures.size() < 1000) _failures.push_back(std::move(text));
}

// ---- from the tablet

void PeerEvents::receive_(uint8_t type, const Bytes& payload) {
    if (type == events::kWindowType) {
        receiveWindow_(payload);
    } else if (type == events::kAckType) {
        receiveAck_(payload);
    } else {
        std::lock_guard<std::mutex> guard(_mutex);
        fail_("event message of unknown type " + std::to_string(type));
    }
}

void PeerEvents::receiveWindow_(const Bytes& payload) {
    // One timestamp for the window, shared by every record it yields.
    auto arrival = std::chrono::steady_clock::now();
    std::vector<PeerRecord> fresh;
    std::function<void(const PeerRecord&)> handler;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _windows++;
        // A window needs at least the first number and the end record (44 bytes), plus whole
        // 40-byte records: 124 passes, 100 fails.
        if (payload.size() < 4 + events::kRecordLength || (payload.size() - 4) % events::kRecordLength != 0) {
            fail_("window of " + std::to_string(payload.size()) + " bytes");
            return;
        }
        uint32_t first = readU32(payload.data());
        size_t count = (payload.size() - 4) / events::kRecordLength - 1;  // records before the end record
        const uint8_t* records = payload.data() + 4;
        // A wrong end record is logged, but the records before it are still read.
        if (!std::equal(records + count * events::kRecordLength, records + (count + 1) * events::kRecordLength,
                        events::endRecord().begin())) {
            fail_("window #" + std::to_string(first) + " does not close with the end record");
        }
        // If _held is 5 and the window starts at 8, records 5–7 are gone for good, so _held jumps
        // to 8 and the window's records are taken from there.
        if (first > _held) {
            fail_("window starts at #" + std::to_string(first) + ", the desktop holds up to #" +
                  std::to_string(_held));
            _held = first;  // the tablet gave those up; carry on from here
        }
        for (size_t i = 0; i < count; i++) {
            const uint8_t* r = records + i * events::kRecordLength;
            uint32_t number = readU32(r);
            uint8_t recordType = r[4];
            if (number != first + static_cast<uint32_t>(i)) {
                fail_("record " + std::to_string(i) + " of window #" + std::to_string(first) + " numbered #" +
                      std::to_string(number));
                continue;
            }
            // Reserved bytes and type range are only logged; such a record is still taken.
            if (r[5] || r[6] || r[7]) fail_("record #" + std::to_string(number) + " with nonzero bytes 5 to 7");
            if (recordType == 0 || recordType > events::kLastTabletType) {
                fail_("record #" + std::to_string(number) + " of type " + std::to_string(recordType));
            }
            // Only the record equal to _held is taken. With _held 5 and a window of 3–6, records 5
            // and 6 are kept and _held ends at 7. After a misnumbered record, the later ones no
            // longer match and are skipped.
            if (number != _held) continue;  // held already
            PeerRecord taken;
            taken.number = number;
            taken.type = recordType;
            taken.bytes.assign(r, r + events::kRecordLength);
            taken.arrival = arrival;
            _records.push_back(taken);
            fresh.push_back(std::move(taken));
            _held = number + 1;
        }
        if (fresh.empty()) _repeatedWindows++;
        // The script runs under _mutex, so it must not call back into this object.
        auto values = _ackScript(_held);
        sendAcks_(values);
        // Only a window that actually drew acknowledgements restarts the timer's repeats of the
        // last one.
        if (!values.empty()) _ackRepeatsLeft = _options.ackRepeats;
        // Copied under the lock and called after release, so a handler may use the getters without
        // deadlocking.
        handler = _recordHandler;
    }
    if (handler) {
        for (const PeerRecord& r : fresh) handler(r);
    }
}

// Called with _mutex held; each value is also used as its message's ID.
void PeerEvents::sendAcks_(const std::vector<uint32_t>& values) {
    for (uint32_t value : values) {
        _peer.send(LinkPart::second, events::kChannel, events::kAckType, u32Bytes(value), value);
        _acksSent++;
        _lastAckSent = value;
        _ackSentOnce = true;
    }
}

void PeerEvents::receiveAck_(const Bytes& payload) {
    std::lock_guard<std::mutex> guard(_mutex);
    if (payload.size() != 4) {
        fail_("acknowledgement of " + std::to_string(payload.size()) + " bytes");
        return;
    }
    uint32_t ack = readU32(payload.data());
    // Logging stops at 100000 values, but each acknowledgement is still applied.
    if (_tabletAcks.size() < 100000) _tabletAcks.push_back(ack);
    // If _outgoingFirst is 10 with records 10–14 queued, next is 15. An acknowledgement of 13
    // drops three records and makes 13 the first. 16 is a failure, and a later 12 is logged but
    // drops nothing.
    uint32_t next = _outgoingFirst + static_cast<uint32_t>(_outgoing.size());
    if (ack > next) {
        fail_("acknowledgement " + std::to_string(ack) + " beyond the records sent (" + std::to_string(next) + ")");
        return;
    }
    _tabletAck = std::max(_tabletAck, ack);
    if (ack > _outgoingFirst) {
        _outgoing.erase(_outgoing.begin(), _outgoing.begin() + static_cast<std::ptrdiff_t>(ack - _outgoingFirst));
        _outgoingFirst = ack;
    }
}

// ---- to the tablet

uint32_t PeerEvents::sendRecords(const std::vector<std::pair<uint8_t, Bytes>>& records) {
    std::lock_guard<std::mutex> guard(_mutex);
    // Numbering continues after the last record queued, acknowledged or not.
    uint32_t first = _outgoingFirst + static_cast<uint32_t>(_outgoing.size());
    for (size_t i = 0; i < records.size(); i++) {
        _outgoing.push_back(events::record(first + static_cast<uint32_t>(i), records[i].first, records[i].second));
    }
    // The whole unacknowledged queue goes out, not just the new records.
    sendWindow_();
    return first;
}

uint32_t PeerEvents::sendAction(uint32_t code) { return sendRecords({{events::kActionType, u32Bytes(code)}}); }

bool PeerEvents::sendWindow_() {
    uint32_t next = _outgoingFirst + static_cast<uint32_t>(_outgoing.size());
    // The timer measures from this stamp, so each send postpones the next resend by a full
    // interval.
    _lastWindowSent = std::chrono::steady_clock::now();
    // The message ID is the number after the window's last record.
    return _peer.send(LinkPart::second, events::kChannel, events::kWindowType, events::window(_outgoingFirst, _outgoing),
                      next);
}

bool PeerEvents::sendRaw(uint8_t type, const Bytes& payload, uint32_t ID) {
    return _peer.send(LinkPart::second, events::kChannel, type, payload, ID);
}

void PeerEvents::timer_() {
    // resendInterval is in seconds: 0.05 becomes 50 ms, which is both the wake period and the
    // minimum gap between windows.
    auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(_options.resendInterval));
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_stopping) {
        // The wait releases the lock, and every step after it runs with the lock held again.
        _wake.wait_for(lock, interval, [this] { return _stopping; });
        if (_stopping) break;
        if (!_peer.running()) continue;  // a stopped link refuses (and logs) every send
        if (!_outgoing.empty() && std::chrono::steady_clock::now() - _lastWindowSent >= interval) {
            _resends++;
            sendWindow_();
        }
        // One repeat per wake, up to ackRepeats after each acknowledging window.
        if (_ackRepeatsLeft > 0 && _ackSentOnce) {
            _ackRepeatsLeft--;
            _peer.send(LinkPart::second, events::kChannel, events::kAckType, u32Bytes(_lastAckSent), _lastAckSent);
        }
    }
}

}  // namespace vxpeer
