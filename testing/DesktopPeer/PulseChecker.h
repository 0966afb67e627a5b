// The desktop's judge of one link's channel-0 exchange: every pulse that reached the tablet is
// remembered, and every pulse-back the tablet sends is held against the pulse it answers.
//
// A pulse-back must answer a pulse that the tablet actually got (its child 2 echoes that pulse's
// child 1 byte for byte) and must do so once; its children come in the answering order (2 for
// child 1, 4 for child 3, then its own book 3 on the datagram link or its byte count 6 on a
// stream), each of its exact size; the book acknowledgement is the last number of the book it
// answers; the tablet's own book names no packet that never reached it; the byte counts add up to
// no more than was delivered and no less than the answered pulse needed. The desktop's own pulses
// are checked the same way, so that a slip of the server role shows too.
//
// Thread-safe: the relays feed it from their threads while a test reads the summary.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DesktopPeer/ControlWire.h"

namespace vxpeer {

enum class LinkKind { datagram, stream };

struct PulseSummary {
    uint64_t pulses = 0;              // pulses that reached the tablet
    uint64_t malformedPulses = 0;     // of those, ones that break the rules (injected on purpose)
    uint64_t pulseBacks = 0;          // pulse-backs the tablet sent
    uint64_t pulseBacksPassed = 0;    // of those, ones that answered a well-formed pulse correctly
    uint64_t backupPulses = 0;
    uint64_t unanswered = 0;          // delivered well-formed pulses with no pulse-back yet
    std::vector<double> roundTrips;   // seconds, pulse delivered to pulse-back seen
    std::vector<uint32_t> tabletBookAcks;  // child 4 values the tablet sent, in order
    std::vector<std::string> tabletFailures;
    std::vector<std::string> desktopFailures;
};

class PulseChecker {
public:
    explicit PulseChecker(LinkKind kind, double maxRoundTrip = 10.0);

    LinkKind kind() const { return _kind; }

    // Desktop to tablet, as delivered.
    // A desktop packet reached the tablet (datagram link).
    void desktopPacketDelivered(uint32_t sequenceNumber);
    // Bytes of the stream that reached the tablet so far (stream link).
    void desktopBytesDelivered(uint64_t total);
    // A channel-0 message the tablet got. On a stream, endOffset is the stream offset of its end.
    // Injected messages are not held to the desktop's rules.
    void desktopControlMessage(const WireMessage& message, double at, uint64_t endOffset = 0, bool injected = false);
    // The desktop is about to send this control message on purpose, broken as it may be: when it
    // shows up it counts as injected.
    void expectInjected(const WireMessage& message);

    // Tablet to desktop.
    // A tablet packet reached the desktop (datagram link): the desktop's book may name it.
    void tabletPacketDelivered(uint32_t sequenceNumber);
    // A channel-0 message the tablet sent, as it left the tablet. Answers whether it passed.
    bool tabletControlMessage(const WireMessage& message, double at);
    // A framing rule the tablet broke on this link.
    void tabletWireFailure(const std::string& text);
    void desktopWireFailure(const std::string& text);

    PulseSummary summary() const;

private:
    struct Pulse {
        Bytes echo;                          // first 8 bytes of child 1, or empty
        bool wellFormed = false;
        std::vector<uint8_t> expectedAnswer; // child types of the pulse-back
        bool hasBook = false;
        bool bookReadable = false;
        uint32_t bookAck = 0;
        double deliveredAt = 0;
        uint64_t endOffset = 0;
        bool answered = false;
    };

    bool checkPulseBack_(const WireMessage& message, double at, std::string* why);
    void checkDesktopPulse_(const WireMessage& message, bool injected, Pulse* pulse);
    Pulse* findPulse_(const Bytes& echo);

    const LinkKind _kind;
    const double _maxRoundTrip;
    mutable std::mutex _mutex;
    std::deque<Pulse> _pulses;
    std::vector<std::pair<uint8_t, Bytes>> _expectedInjections;
    std::set<uint32_t> _desktopDelivered;
    std::set<uint32_t> _tabletDelivered;
    std::set<uint32_t> _tabletBookLasts{0};
    uint64_t _bytesDelivered = 0;
    uint64_t _bytesReported = 0;
    std::optional<uint32_t> _lastTabletBookLast;
    PulseSummary _summary;
};

}  // namespace vxpeer
