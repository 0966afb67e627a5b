// What the peer sends on channel 0, handled by a run time of either role and either socket type:
// pulses, pulse-backs and their children, received books and acknowledgements, with a sent book
// holding packets 1001 to 1090 (some messages cut into segments) so that loss lookups find
// entries.
//
// Input: one selector byte (bit 0: server role, bit 1: stream socket), then messages back to back
// as a datagram carries them (channel, type, u16 length, payload; the last may be cut). They are
// delivered as one receive session to a run time of that role and type, made once: each input
// starts from its first measurements and (datagrams) fresh books; the time of the server's last
// pulse carries over, as from one pulse to the next on a link.
//
// Checked: loss reports carry 1 to 1000 identifiers, each with the channel and type it was sent
// with; the measurements stay numbers and the server's own samples are never negative; the
// peer's acknowledgements trim the received book no further than a book of ours told it; nothing
// reads out of bounds (the sanitizers).
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "../QuickAllocator.h"
#include "../QuietLog.h"
#include "Connectivity/Socket/Exchange/TBDgramSocketRunTime.h"
#include "Connectivity/Socket/Exchange/TBSocketRunTime.h"
#include "Connectivity/Socket/Exchange/TBStreamSocketRunTime.h"
#include "Connectivity/Socket/TBDgramTransmitter.h"
#include "Connectivity/Socket/TBStreamTransmitter.h"
#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Data/TBDataConnectivity.h"

namespace {

// The identifiers recorded in the sent book, with their channel and type.
std::map<uint32_t, std::pair<uint8_t, uint8_t>>& sentMessages() {
    static std::map<uint32_t, std::pair<uint8_t, uint8_t>> messages;
    return messages;
}

class Receiver {
public:
    void receive(TBSocketRunTime&, TBMessages messages, uint8_t channel, uint8_t type) {
        for (const auto& m : messages) {
            if (m->messageInfo().channel != channel || m->messageInfo().type != type) __builtin_trap();
            const uint8_t* bytes = m->bytes();
            uint8_t sum = 0;
            for (uint64_t i = 0; i < m->length(); i++) sum = static_cast<uint8_t>(sum + bytes[i]);
            sink = sum;
        }
    }
    void lose(TBSocketRunTime&, const uint32_t* ids, uint64_t count, uint8_t channel, uint8_t type) {
        if (count == 0 || count > kTBDgramRunTimeMaxLossReport) __builtin_trap();
        for (uint64_t i = 0; i < count; i++) {
            auto found = sentMessages().find(ids[i]);
            if (found == sentMessages().end()) __builtin_trap();
            // A segment whose message head is no longer in the book keeps the segment channel.
            if (channel != 1 && found->second != std::make_pair(channel, type)) __builtin_trap();
        }
    }
    volatile uint8_t sink = 0;
};

// Packets 1001 to 1090, clear of the run time's own packets. Some messages are cut into segments.
void fillSentBook(TBSentBook& book) {
    bool record = sentMessages().empty();
    auto message = TBWriteData::writeDataWithLength(1);
    uint32_t segmentOf = 0;
    for (uint32_t n = 1001; n <= 1090; n++) {
        auto packet = TBWriteData::writeDataWithLength(60 + n % 13);
        packet->packetInfo().sequenceNumber = n;
        if (segmentOf != 0) {
            message->messageInfo().channel = 1;
            message->messageInfo().type = 0;
            message->setID(segmentOf);
            book.addMessage(message, packet);
            segmentOf = 0;
        }
        for (uint32_t k = 0; k < n % 3 + 1; k++) {
            uint32_t id = n * 10 + k;
            uint8_t channel = static_cast<uint8_t>(2 + (n + k) % 12);
            uint8_t type = static_cast<uint8_t>(k % 2);
            message->messageInfo().channel = channel;
            message->messageInfo().type = type;
            message->setID(id);
            book.addMessage(message, packet);
            if (record) sentMessages()[id] = {channel, type};
        }
        if (n % 7 == 0) segmentOf = n * 10 + n % 3;  // the packet's last message continues
    }
}

// One run time of a role and socket type over a socket pair, made once: its books and buffers
// cost far more to make than an input costs to play. Each input restarts its exchange.
struct Fixture {
    int peer = -1;
    std::shared_ptr<TBSocket> socket;
    std::shared_ptr<TBSocketRunTime> runTime;
    std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
    TBNetworkQuality first;  // the measurements a new run time starts from

    Fixture(int64_t role, bool stream) {
        const int type = stream ? SOCK_STREAM : SOCK_DGRAM;
        int sv[2];
        if (::socketpair(AF_UNIX, type, 0, sv) != 0) __builtin_trap();
        peer = sv[0];
        socket = TBSocket::socketWithDomain(AF_UNIX, type);
        socket->close();
        socket->setDescriptor(sv[1]);
        runTime = TBSocketRunTime::runTimeForSocket(socket, role);
        if (!runTime) __builtin_trap();
        first = runTime->networkQuality();
        for (uint8_t channel = 1; channel < TBNumberOfChannels; channel++)
            runTime->setReceiverTarget(receiver, channel, &Receiver::receive, &Receiver::lose);
        // The answers are made and then refused: a transmitter would send them on its own thread
        // after the input (holding their memory past it), and the datagram one would number them
        // and book them beside the packets an input's book names.
        if (stream)
            static_cast<TBStreamSocketRunTime&>(*runTime).transmitter()->stop();
        else
            static_cast<TBDgramSocketRunTime&>(*runTime).transmitter()->stop();
    }
};

Fixture& fixture(int64_t role, bool stream) {
    static Fixture* fixtures[2][2] = {};
    Fixture*& f = fixtures[role == TBPeerRoleServer][stream];
    if (!f) f = new Fixture(role, stream);  // never destroyed: the fuzzer ends the process
    return *f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int64_t role = (data[0] & 1) ? TBPeerRoleServer : TBPeerRoleClient;
    const bool stream = data[0] & 2;
    Fixture& f = fixture(role, stream);
    auto& runTime = f.runTime;
    runTime->setRTT(f.first.RTT);
    runTime->setLastRTT(f.first.lastRTT);
    runTime->setThroughput(f.first.throughput);
    runTime->setLastThroughput(f.first.lastThroughput);
    runTime->setSignalRTT(f.first.signalRTT);
    if (!stream) {
        auto& dgram = static_cast<TBDgramSocketRunTime&>(*runTime);
        dgram.restartBooks();
        fillSentBook(*dgram.sentBook());
        for (uint32_t n = 1; n < 40; n += 1 + n % 4) dgram.recvBook()->addPacketSeqNumber(n);
    }

    // The messages as a receive session hands them out: each reads the input's own bytes.
    std::vector<uint8_t> bytes(data + 1, data + size);
    std::vector<std::shared_ptr<TBReadData>> messages;
    uint64_t offset = 0;
    while (bytes.size() - offset >= TBMessageHeaderLength) {
        TBMessageInfo info;
        if (!TBReadData::getMessageInfo(&info, bytes.data() + offset, bytes.size() - offset)) break;
        messages.push_back(TBReadData::messageWithBytesNoCopy(info.payload, info.payloadLength, false, 1, info.channel,
                                                              info.type));
        offset += TBMessageHeaderLength + info.payloadLength;
    }
    runTime->postMessages(TBMessages(messages.data(), messages.size()));

    TBNetworkQuality q = runTime->networkQuality();
    for (double v : {q.RTT, q.throughput, q.lastRTT, q.lastThroughput, q.signalRTT})
        if (!std::isfinite(v)) __builtin_trap();
    // The server's own samples are never negative.
    if (role == TBPeerRoleServer && q.lastRTT < 0) __builtin_trap();
    if (!stream) {
        auto& dgram = static_cast<TBDgramSocketRunTime&>(*runTime);
        const TBPacketRange held = dgram.recvBook()->packetsRange();
        if (held.length > 0 && held.location > dgram.recvBookToldUpTo()) __builtin_trap();
    }
    return 0;
}
