/*
 * Rebuilds whole messages from one direction's traffic. PacketAssembler checks each datagram's
 * length, drops sequence numbers that are too old or already seen, splits the rest into pieces and
 * hands whole messages to the sink at once. Of each packet it keeps in _stored only a leading
 * segment and a trailing cut message, so that assembleFrom can join a head with its following
 * segments once all of them have arrived, in any order; forget trims _stored and _seen to the
 * window. StreamCutter buffers stream bytes, emits each complete header-plus-payload message with
 * its end offset, stops parsing at the first impossible header, and then hands out the buffered
 * rest through takeUnread.
 */
#include "DesktopPeer/WireTaps.h"

namespace vxpeer {

namespace {
// Builds the packet label used in every problem text.
std::string packetName(uint32_t seq) { return "packet #" + std::to_string(seq); }
}  // namespace

bool PacketAssembler::feed(const uint8_t* bytes, size_t length, const MessageSink& sink, Problems* problems,
                           uint32_t* sequenceNumber) {
    // A datagram of kMinRefusedPacketLength bytes or fewer returns false, and no sequence number
    // is reported.
    if (length <= wire::kMinRefusedPacketLength) {
        problems->push_back("datagram of " + std::to_string(length) + " bytes, too short for a packet");
        return false;
    }
    uint32_t seq = readU32(bytes);
    if (sequenceNumber) *sequenceNumber = seq;
    // An oversize packet is reported but still parsed.
    if (length > wire::kMaxPacketLength) {
        problems->push_back(packetName(seq) + " is " + std::to_string(length) + " bytes, longer than " +
                            std::to_string(wire::kMaxPacketLength));
    }
    // With newest 5000, seq 2952 is dropped (2952 + 2048 = 5000) and 2953 is kept; the 64-bit sum
    // keeps seq + kWindow from wrapping near the top of the 32-bit range.
    if (_any && uint64_t(seq) + kWindow <= _newest) return true;  // far too late: nobody reads it any more
    if (!_seen.insert(seq).second) return true;         // a repeat: dropped by every receiver
    if (!_any || seq > _newest) _newest = seq;
    _any = true;

    std::vector<Piece> pieces;
    size_t at = wire::kPacketHeaderLength;
    // A header is channel, type and a 16-bit length at offsets 0, 1 and 2. A declared length that
    // runs past the datagram keeps only the bytes present: with 10 bytes left after the header and
    // 30 declared, present is 10, at reaches length and the piece is cut.
    while (at < length) {
        size_t remaining = length - at;
        if (wire::kMessageHeaderLength > remaining) {
            problems->push_back(packetName(seq) + " ends with " + std::to_string(remaining) +
                                " bytes that are no message header");
            break;
        }
        Piece p;
        p.channel = bytes[at];
        p.type = bytes[at + 1];
        p.declared = readU16(bytes + at + 2);
        remaining -= wire::kMessageHeaderLength;
        size_t present = p.declared < remaining ? p.declared : remaining;
        const uint8_t* payload = bytes + at + wire::kMessageHeaderLength;
        p.present.assign(payload, payload + present);
        at += wire::kMessageHeaderLength + present;
        if (p.channel >= wire::kChannelCount) {
            problems->push_back(packetName(seq) + " carries a message on channel " + std::to_string(p.channel));
        }
        if (p.channel == wire::kSegmentChannel && !pieces.empty()) {
            problems->push_back(packetName(seq) + " carries a segment after another message");
        }
        pieces.push_back(std::move(p));
    }
    if (pieces.empty()) return true;

    // Only the first piece can be kept as a leading segment; segment pieces later in the packet
    // are skipped.
    Stored stored;
    for (size_t i = 0; i < pieces.size(); ++i) {
        Piece& p = pieces[i];
        bool first = i == 0, last = i + 1 == pieces.size();
        if (p.channel == wire::kSegmentChannel) {
            if (first) {
                stored.leadingSegment = true;
                stored.leading = p;
                // A cut leading segment fills the rest of the packet, so the message goes on into
                // the next packet.
                stored.onlyPiece = p.cut();
            }
            continue;
        }
        if (p.cut()) {
            if (last) {
                stored.trailingCut = true;
                stored.trailing = p;
            }
            continue;
        }
        // A whole, non-segment piece goes to the sink at once, carried by this packet alone.
        TappedMessage m;
        m.message.channel = p.channel;
        m.message.type = p.type;
        m.message.declaredLength = p.declared;
        m.message.payload = std::move(p.present);
        m.sequenceNumber = seq;
        m.packets = {seq};
        sink(m);
    }
    // A cut leading segment also counts as the packet's trailing cut, so a later backward walk
    // passes through this packet.
    if (stored.onlyPiece) {
        stored.trailingCut = true;
        stored.trailing = stored.leading;
    }
    // trailingHead is true only when this packet starts a new cut message, not when it is a middle
    // segment.
    bool leading = stored.leadingSegment, trailingHead = stored.trailingCut && !stored.onlyPiece;
    _stored[seq] = std::move(stored);
    // Packet 7 holds a head, 8 only a segment, 9 the last segment. Arriving last, 9 walks back to
    // 8 (onlyPiece, keep going), then to 7 (found), and assembleFrom(7) runs; whichever packet of
    // a chain arrives last completes it.
    if (leading) {
        // Walk back to the packet whose last message is the head of this segment's message.
        uint32_t head = seq;
        bool found = false;
        while (head > 0) {
            auto prev = _stored.find(head - 1);
            // A missing earlier packet ends the walk; that packet's own arrival tries again.
            if (prev == _stored.end()) break;
            if (!prev->second.trailingCut) {
                problems->push_back(packetName(seq) + " opens with a segment but " + packetName(head - 1) +
                                    " ends with a whole message");
                break;
            }
            --head;
            if (!prev->second.onlyPiece) {
                found = true;
                break;
            }
        }
        if (found) assembleFrom(head, sink, problems);
    }
    // A new head assembles forward at once, in case its segments arrived first.
    if (trailingHead) assembleFrom(seq, sink, problems);
    forget();
    return true;
}

void PacketAssembler::assembleFrom(uint32_t head, const MessageSink& sink, Problems* problems) {
    auto h = _stored.find(head);
    // Gives up quietly unless head holds the head of a cut message.
    if (h == _stored.end() || !h->second.trailingCut || h->second.onlyPiece) return;
    const Piece& headPiece = h->second.trailing;
    TappedMessage m;
    m.message.channel = headPiece.channel;
    m.message.type = headPiece.type;
    m.message.declaredLength = headPiece.declared;
    m.message.payload = headPiece.present;
    m.sequenceNumber = head;
    m.packets = {head};
    uint32_t next = head + 1;
    // index counts segments from 0, for the packet right after the head, and is compared with the
    // segment's type byte modulo 256.
    for (uint32_t index = 0;; ++index, ++next) {
        auto s = _stored.find(next);
        // Returns without a problem, so a later arrival can retry the same chain.
        if (s == _stored.end()) return;  // not all here yet
        if (!s->second.leadingSegment) {
            problems->push_back(packetName(head) + " ends with a cut message but " + packetName(next) +
                                " does not continue it");
            return;
        }
        const Piece& segment = s->second.leading;
        if (segment.type != (index & 0xFF)) {
            problems->push_back(packetName(next) + " continues a message with segment index " +
                                std::to_string(segment.type) + ", expected " + std::to_string(index & 0xFF));
        }
        if (m.message.payload.size() + segment.present.size() > headPiece.declared) {
            problems->push_back(packetName(next) + " carries more segment bytes than " + packetName(head) +
                                " declared");
            return;
        }
        m.message.payload.insert(m.message.payload.end(), segment.present.begin(), segment.present.end());
        m.packets.push_back(next);
        // A segment that is not onlyPiece ends in its packet, so it closes the message.
        if (!s->second.onlyPiece) break;
    }
    if (m.message.payload.size() != headPiece.declared) {
        problems->push_back("message of " + packetName(head) + " declares " + std::to_string(headPiece.declared) +
                            " bytes, its segments carry " + std::to_string(m.message.payload.size()));
        return;
    }
    sink(m);
}

// Nothing is dropped until _newest reaches kWindow. With newest 3000, keys under 952 go, matching
// the packets that feed already refuses as too late.
void PacketAssembler::forget() {
    if (_newest < kWindow) return;
    uint32_t oldest = _newest - kWindow;
    _stored.erase(_stored.begin(), _stored.lower_bound(oldest));
    _seen.erase(_seen.begin(), _seen.lower_bound(oldest));
}

// While unbroken, bytes are appended to the buffer and whole messages are cut from its front; a
// partial header or payload waits for the next feed. With _offset 0, a header and 5 declared
// payload bytes give endOffset H+5.
void StreamCutter::feed(const uint8_t* bytes, size_t length, const MessageSink& sink, Problems* problems) {
    if (_broken) {
        _offset += length;
        return;
    }
    _buffer.insert(_buffer.end(), bytes, bytes + length);
    size_t at = 0;
    while (!_broken) {
        size_t remaining = _buffer.size() - at;
        if (wire::kMessageHeaderLength > remaining) break;
        uint8_t channel = _buffer[at];
        uint16_t declared = readU16(&_buffer[at + 2]);
        // The bad header is not consumed: at stays at its start, so takeUnread hands it out
        // together with everything after it.
        if (channel >= wire::kChannelCount || declared == 0) {
            problems->push_back("stream framing broken at offset " + std::to_string(_offset + at) + ": " +
                                (declared == 0 ? "a message of length 0" : "channel " + std::to_string(channel)));
            _broken = true;
            break;
        }
        if (declared > remaining - wire::kMessageHeaderLength) break;
        TappedMessage m;
        m.message.channel = channel;
        m.message.type = _buffer[at + 1];
        m.message.declaredLength = declared;
        const uint8_t* payload = &_buffer[at + wire::kMessageHeaderLength];
        m.message.payload.assign(payload, payload + declared);
        at += wire::kMessageHeaderLength + declared;
        m.endOffset = _offset + at;
        sink(m);
    }
    // Removing the consumed prefix keeps _offset equal to the stream position of _buffer's first
    // byte.
    _buffer.erase(_buffer.begin(), _buffer.begin() + static_cast<std::ptrdiff_t>(at));
    _offset += at;
}

// Returns nothing until broken; once broken it swaps out the buffer and advances _offset, so later
// counting continues from there.
Bytes StreamCutter::takeUnread() {
    Bytes out;
    if (_broken) {
        out.swap(_buffer);
        _offset += out.size();
    }
    return out;
}

}  // namespace vxpeer
