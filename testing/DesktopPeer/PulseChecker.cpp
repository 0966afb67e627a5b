/*
 * Checks one link's channel-0 traffic as relay threads report it, under one mutex.
 * desktopControlMessage records each desktop pulse that reached the tablet: its echo bytes,
 * whether it keeps the desktop's rules, and the child types a pulse-back must carry.
 * tabletControlMessage then matches each pulse-back to one of those pulses, through findPulse_,
 * and checks its children against that pulse and against the delivery records. Those records
 * (packet numbers, delivered bytes, the tablet's book acks) must be fed before the traffic that
 * depends on them is checked. summary() copies the counts and leaves out pulses that are still in
 * transit on a stream.
 */
#include "DesktopPeer/PulseChecker.h"

#include <algorithm>

namespace vxpeer {

namespace {
// Only the newest pulses are kept, and the oldest are dropped first; a pulse-back whose pulse was
// dropped finds no match.
constexpr size_t kRememberedPulses = 4096;

// Gives the child type a pulse-back must carry for each pulse child, and 0 for a child that needs
// no answer.
uint8_t answerTo(uint8_t childType) {
    switch (childType) {
        case wire::kChildTimestamp: return wire::kChildTimeEcho;
        case wire::kChildBook: return wire::kChildBookAck;
        default: return 0;
    }
}

// Joins the types with commas for failure texts; an empty list reads "none".
std::string typesText(const std::vector<uint8_t>& types) {
    std::string out;
    for (uint8_t t : types) out += (out.empty() ? "" : ",") + std::to_string(t);
    return out.empty() ? "none" : out;
}
}  // namespace

PulseChecker::PulseChecker(LinkKind kind, double maxRoundTrip) : _kind(kind), _maxRoundTrip(maxRoundTrip) {}

void PulseChecker::desktopPacketDelivered(uint32_t sequenceNumber) {
    std::lock_guard<std::mutex> guard(_mutex);
    _desktopDelivered.insert(sequenceNumber);
}

void PulseChecker::desktopBytesDelivered(uint64_t total) {
    std::lock_guard<std::mutex> guard(_mutex);
    // Keeps the highest total seen, so a late or repeated report never moves the delivered count
    // back.
    if (total > _bytesDelivered) _bytesDelivered = total;
}

void PulseChecker::tabletPacketDelivered(uint32_t sequenceNumber) {
    std::lock_guard<std::mutex> guard(_mutex);
    _tabletDelivered.insert(sequenceNumber);
}

void PulseChecker::tabletWireFailure(const std::string& text) {
    std::lock_guard<std::mutex> guard(_mutex);
    _summary.tabletFailures.push_back(text);
}

void PulseChecker::desktopWireFailure(const std::string& text) {
    std::lock_guard<std::mutex> guard(_mutex);
    _summary.desktopFailures.push_back(text);
}

void PulseChecker::expectInjected(const WireMessage& message) {
    std::lock_guard<std::mutex> guard(_mutex);
    _expectedInjections.emplace_back(message.type, message.payload);
}

void PulseChecker::desktopControlMessage(const WireMessage& message, double at, uint64_t endOffset, bool injected) {
    std::lock_guard<std::mutex> guard(_mutex);
    // Matches on both type and payload and consumes only the first match, so two identical
    // injections need two expectInjected calls.
    auto expected = std::find(_expectedInjections.begin(), _expectedInjections.end(),
                              std::make_pair(message.type, message.payload));
    if (expected != _expectedInjections.end()) {
        _expectedInjections.erase(expected);
        injected = true;
    }
    // A desktop control message other than a pulse is a failure unless it was announced as
    // injected.
    if (message.type != wire::kPulse) {
        if (!injected) {
            _summary.desktopFailures.push_back("the desktop sent control message type " +
                                               std::to_string(message.type));
        }
        return;
    }
    Pulse pulse;
    pulse.deliveredAt = at;
    pulse.endOffset = endOffset;
    checkDesktopPulse_(message, injected, &pulse);
    ++_summary.pulses;
    // Malformed pulses are kept too, because a pulse-back without an echo may answer one of them.
    if (!pulse.wellFormed) ++_summary.malformedPulses;
    _pulses.push_back(std::move(pulse));
    while (_pulses.size() > kRememberedPulses) _pulses.pop_front();
}

void PulseChecker::checkDesktopPulse_(const WireMessage& message, bool injected, Pulse* pulse) {
    auto fail = [&](const std::string& why) {
        if (injected) return;
        _summary.desktopFailures.push_back("pulse: " + why + " [" +
                                           hexText(message.payload.data(), message.payload.size()) + "]");
    };
    std::vector<WireMessage> children;
    std::string why;
    // A split failure leaves the echo empty and wellFormed false, so only the no-echo path in
    // checkPulseBack_ can match this pulse.
    if (!splitMessages(message.payload.data(), message.payload.size(), &children, &why)) {
        // The tablet reads children as far as they go; without a child 1 there is nothing to echo.
        fail(why);
        return;
    }
    bool formatOk = true;
    for (const WireMessage& c : children) {
        // Only the first timestamp child long enough gives the echo; a shorter one leaves the echo
        // empty.
        if (c.type == wire::kChildTimestamp && pulse->echo.empty() && c.payload.size() >= wire::kTimeEchoLength) {
            pulse->echo.assign(c.payload.begin(), c.payload.begin() + wire::kTimeEchoLength);
        }
        if (c.channel != wire::kRootChannel) formatOk = false;
        uint8_t answer = answerTo(c.type);
        if (answer) pulse->expectedAnswer.push_back(answer);
    }
    // The expected answer is built in child order, then the tablet's own part. For a datagram
    // pulse with children 1,3,4 that is 2 (for 1), 4 (for 3), nothing for 4, then 3. It is built
    // even for a malformed pulse, but it is compared only for a well-formed one.
    pulse->expectedAnswer.push_back(_kind == LinkKind::datagram ? wire::kChildBook : wire::kChildBytesReceived);

    std::string types = childTypesText(children);
    // Exact order strings: a datagram pulse may leave out its book, and a stream pulse carries
    // only the timestamp.
    bool typesOk = _kind == LinkKind::datagram ? (types == "1,3,4" || types == "1,4") : types == "1";
    if (!typesOk || !formatOk) {
        fail("children " + types + (_kind == LinkKind::datagram ? ", expected 1,3,4" : ", expected 1"));
        return;
    }
    for (const WireMessage& c : children) {
        if (c.type == wire::kChildTimestamp) {
            PulseTimestamp t;
            if (!decodeTimestamp(c.payload.data(), c.payload.size(), &t, &why)) {
                fail(why);
                return;
            }
        } else if (c.type == wire::kChildBook) {
            WireBook book;
            pulse->hasBook = true;
            // The length limit is checked before decoding, so an oversized book is reported by its
            // size.
            if (c.payload.size() > wire::kMaxBookLength) {
                fail("book of " + std::to_string(c.payload.size()) + " bytes");
                return;
            }
            if (!decodeBook(c.payload.data(), c.payload.size(), &book, &why)) {
                fail(why);
                return;
            }
            pulse->bookReadable = true;
            pulse->bookAck = book.ack();
            for (uint32_t n : book.numbers()) {
                if (n != 0 && !_tabletDelivered.count(n)) {
                    fail("book names tablet packet #" + std::to_string(n) + ", which never reached the desktop");
                    break;
                }
            }
        } else if (c.type == wire::kChildBookAck) {
            if (c.payload.size() != wire::kBookAckLength) {
                fail("book acknowledgement of " + std::to_string(c.payload.size()) + " bytes");
                return;
            }
            uint32_t ack = readU32(c.payload.data());
            // The set starts with 0, so an acknowledgement of 0 passes before any tablet book has
            // been seen.
            if (!_tabletBookLasts.count(ack)) {
                fail("acknowledges " + std::to_string(ack) + ", the last number of no book the tablet sent");
            }
        }
    }
    pulse->wellFormed = true;
}

// Searches from the oldest pulse, so among unanswered pulses with the same echo the oldest is
// matched first.
PulseChecker::Pulse* PulseChecker::findPulse_(const Bytes& echo) {
    for (Pulse& p : _pulses) {
        if (p.answered || p.echo != echo) continue;
        // On a stream, a pulse whose end offset lies beyond the delivered bytes has not reached
        // the tablet yet and cannot be answered.
        if (_kind == LinkKind::stream && p.endOffset > _bytesDelivered) continue;
        return &p;
    }
    return nullptr;
}

// Records each failure in the summary and returns whether the message passed; a pulse-back also
// bumps pulseBacksPassed when it passes.
bool PulseChecker::tabletControlMessage(const WireMessage& message, double at) {
    std::lock_guard<std::mutex> guard(_mutex);
    std::string why;
    bool passed = false;
    switch (message.type) {
        case wire::kPulseBack:
            ++_summary.pulseBacks;
            passed = checkPulseBack_(message, at, &why);
            if (passed) ++_summary.pulseBacksPassed;
            if (!why.empty()) {
                _summary.tabletFailures.push_back("pulse-back: " + why + " [" +
                                                  hexText(message.payload.data(), message.payload.size()) + "]");
            }
            return passed;
        case wire::kBackupPulse:
            ++_summary.backupPulses;
            // Backup pulses are allowed only on the datagram link and only at their fixed length.
            if (_kind != LinkKind::datagram) {
                why = "backup pulse on a stream link";
            } else if (message.payload.size() != wire::kBackupPulseLength) {
                why = "backup pulse of " + std::to_string(message.payload.size()) + " bytes";
            }
            break;
        default:
            why = "the tablet sent control message type " + std::to_string(message.type);
            break;
    }
    if (!why.empty()) _summary.tabletFailures.push_back(why);
    return why.empty();
}

bool PulseChecker::checkPulseBack_(const WireMessage& message, double at, std::string* why) {
    std::vector<WireMessage> children;
    // Split failures set the reason through the same pointer, so the caller adds it with the hex
    // payload.
    if (!splitMessages(message.payload.data(), message.payload.size(), &children, why)) return false;
    for (const WireMessage& c : children) {
        if (c.channel != wire::kRootChannel) {
            *why = "child on channel " + std::to_string(c.channel);
            return false;
        }
    }
    Pulse* pulse = nullptr;
    auto echo = std::find_if(children.begin(), children.end(),
                             [](const WireMessage& c) { return c.type == wire::kChildTimeEcho; });
    if (echo != children.end()) {
        if (echo->payload.size() != wire::kTimeEchoLength) {
            *why = "time echo of " + std::to_string(echo->payload.size()) + " bytes";
            return false;
        }
        pulse = findPulse_(echo->payload);
        if (!pulse) {
            *why = "echoes " + hexText(echo->payload.data(), 8) + ", the time of no pulse the tablet got";
            return false;
        }
    } else {
        // Only a malformed pulse may go without its echo (a short time stamp gets no answer).
        for (Pulse& p : _pulses) {
            if (!p.answered && !p.wellFormed) {
                pulse = &p;
                break;
            }
        }
        if (!pulse) {
            *why = "no time echo (children " + childTypesText(children) + ")";
            return false;
        }
    }
    // The pulse is marked answered before the round-trip check, so a late answer still uses up its
    // pulse and is not counted twice.
    pulse->answered = true;
    // Seconds from delivery to the pulse-back; delivered at 2.0 and answered at 2.3 gives 0.3,
    // within the default limit of 10.
    double rtt = at - pulse->deliveredAt;
    _summary.roundTrips.push_back(rtt);
    if (rtt < 0 || rtt > _maxRoundTrip) {
        *why = "round trip of " + std::to_string(rtt) + " s";
        return false;
    }
    std::vector<uint8_t> types;
    for (const WireMessage& c : children) types.push_back(c.type);
    // For a malformed pulse the children's order is not held to a list, since the tablet answers
    // only what it could read.
    if (pulse->wellFormed && types != pulse->expectedAnswer) {
        *why = "children " + typesText(types) + ", expected " + typesText(pulse->expectedAnswer);
        return false;
    }
    for (const WireMessage& c : children) {
        size_t size = c.payload.size();
        switch (c.type) {
            case wire::kChildTimeEcho:
                if (size != wire::kTimeEchoLength) {
                    *why = "time echo of " + std::to_string(size) + " bytes";
                    return false;
                }
                break;
            case wire::kChildBookAck: {
                if (_kind != LinkKind::datagram || size != wire::kBookAckLength) {
                    *why = "book acknowledgement of " + std::to_string(size) + " bytes";
                    return false;
                }
                uint32_t ack = readU32(c.payload.data());
                _summary.tabletBookAcks.push_back(ack);
                // The acknowledgement must equal the ack of the book it answers, and is checked
                // only when that book decoded.
                if (pulse->wellFormed && pulse->bookReadable && ack != pulse->bookAck) {
                    *why = "acknowledges " + std::to_string(ack) + ", the answered book ends at " +
                           std::to_string(pulse->bookAck);
                    return false;
                }
                break;
            }
            case wire::kChildBook: {
                WireBook book;
                if (_kind != LinkKind::datagram) {
                    *why = "received book on a stream link";
                    return false;
                }
                if (size > wire::kMaxBookLength) {
                    *why = "book of " + std::to_string(size) + " bytes";
                    return false;
                }
                if (!decodeBook(c.payload.data(), size, &book, why)) return false;
                for (uint32_t n : book.numbers()) {
                    if (n != 0 && !_desktopDelivered.count(n)) {
                        *why = "book names desktop packet #" + std::to_string(n) + ", which never reached the tablet";
                        return false;
                    }
                }
                // Over a link, the tablet's non-empty books must never end earlier than the one
                // before.
                if (!book.empty) {
                    if (_lastTabletBookLast && book.last() < *_lastTabletBookLast) {
                        *why = "book ends at " + std::to_string(book.last()) + ", before the previous one (" +
                               std::to_string(*_lastTabletBookLast) + ")";
                        return false;
                    }
                    _lastTabletBookLast = book.last();
                }
                // Remembers the ack so that a later desktop book acknowledgement can be checked
                // against books the tablet really sent.
                _tabletBookLasts.insert(book.ack());
                break;
            }
            case wire::kChildBytesReceived: {
                if (_kind != LinkKind::stream || size != wire::kBytesReceivedLength) {
                    *why = "byte count of " + std::to_string(size) + " bytes";
                    return false;
                }
                // Byte counts add up over the whole link. Reports of 100 then 50 make 150, which
                // must not pass the delivered total and must reach the answered pulse's end
                // offset.
                _bytesReported += readU32(c.payload.data());
                if (_bytesReported > _bytesDelivered) {
                    *why = "byte counts add up to " + std::to_string(_bytesReported) + ", only " +
                           std::to_string(_bytesDelivered) + " were delivered";
                    return false;
                }
                if (_bytesReported < pulse->endOffset) {
                    *why = "byte counts add up to " + std::to_string(_bytesReported) + ", the answered pulse ends at " +
                           std::to_string(pulse->endOffset);
                    return false;
                }
                break;
            }
            default:
                if (pulse->wellFormed) {
                    *why = "unknown child type " + std::to_string(c.type);
                    return false;
                }
                break;
        }
    }
    // A pulse-back that answers a malformed pulse never counts as passed, even when no reason was
    // set.
    return pulse->wellFormed;
}

// Works on a copy, so the stored counts keep every pulse, including those later found to be in
// transit.
PulseSummary PulseChecker::summary() const {
    std::lock_guard<std::mutex> guard(_mutex);
    PulseSummary s = _summary;
    s.unanswered = 0;
    for (const Pulse& p : _pulses) {
        // Datagram pulses are recorded only on delivery, so each one counts; on a stream, delivery
        // is known only from the byte total.
        bool delivered = _kind == LinkKind::datagram || p.endOffset <= _bytesDelivered;
        if (!delivered) {
            --s.pulses;  // still held on its way to the tablet
            if (!p.wellFormed) --s.malformedPulses;
        } else if (p.wellFormed && !p.answered) {
            ++s.unanswered;
        }
    }
    return s;
}

}  // namespace vxpeer
