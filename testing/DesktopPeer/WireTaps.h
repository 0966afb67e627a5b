// Readers that watch one direction of a link and hand out its messages whole, the way the far
// end's receiver would see them, with every framing rule they find broken.
//
// PacketAssembler reads datagrams: whole messages at once, cut messages once the head and every
// segment have been seen (in any order; a repeated packet number is ignored, as a receiver does).
// StreamCutter reads a byte stream and cuts it into messages; after framing that makes no sense
// (channel 14 or more, a zero length) it stops, as nothing after that point can be trusted; what
// follows only counts towards the offset.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DesktopPeer/ControlWire.h"

namespace vxpeer {

struct TappedMessage {
    WireMessage message;              // payload complete, declaredLength == payload size
    uint32_t sequenceNumber = 0;      // datagrams: the packet that carried the head
    std::vector<uint32_t> packets;    // datagrams: every packet that carried a piece, in order
    uint64_t endOffset = 0;           // streams: bytes of the stream up to the message's end
};

using MessageSink = std::function<void(const TappedMessage&)>;
using Problems = std::vector<std::string>;

class PacketAssembler {
public:
    // Datagrams more than this many numbers behind the newest are forgotten (and ignored).
    static constexpr uint32_t kWindow = 2048;

    // Reads one datagram; complete messages go to the sink, broken rules to problems. Answers
    // the packet's sequence number, or nothing for a datagram too short to be a packet.
    bool feed(const uint8_t* bytes, size_t length, const MessageSink& sink, Problems* problems,
              uint32_t* sequenceNumber = nullptr);

private:
    struct Piece {
        uint8_t channel = 0;
        uint8_t type = 0;
        uint16_t declared = 0;
        Bytes present;
        bool cut() const { return present.size() < declared; }
    };
    // What a packet leaves for the messages it shares with its neighbours.
    struct Stored {
        bool leadingSegment = false;  // first message is on the segment channel
        Piece leading;
        bool trailingCut = false;     // last message is cut
        Piece trailing;
        bool onlyPiece = false;       // the leading segment is also the cut last message
    };

    void assembleFrom(uint32_t head, const MessageSink& sink, Problems* problems);
    void forget();

    std::map<uint32_t, Stored> _stored;
    std::set<uint32_t> _seen;
    uint32_t _newest = 0;
    bool _any = false;
};

class StreamCutter {
public:
    void feed(const uint8_t* bytes, size_t length, const MessageSink& sink, Problems* problems);
    bool broken() const { return _broken; }
    // Once broken: the bytes from the break on that were fed so far (then forgotten).
    Bytes takeUnread();
    uint64_t offset() const { return _offset; }
    // Bytes waiting for the rest of their message.
    size_t pending() const { return _buffer.size(); }

private:
    Bytes _buffer;
    uint64_t _offset = 0;  // stream offset of _buffer's first byte
    bool _broken = false;
};

}  // namespace vxpeer
