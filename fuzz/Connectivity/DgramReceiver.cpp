// The peer's datagrams, in any order, size and shape, read in bursts by the datagram receiver.
//
// Input: two bytes of set-up (packet length, session capacity), then records of a control byte
// (bit 0: the burst ends after this datagram; bits 1 to 3: eighths of a second that pass on the
// receiver's clock before the datagram is sent), a u16 length and that many bytes. Each burst is
// written to a datagram socket pair and read by one session; the receiver's promises are checked:
// among them that the window moves by more than an ordinary gap only when a run of packets took
// it there (a confirmed jump, a numbering that moved on, a return to the numbering behind), and that
// numbers named in conflict (taken before with other bytes) were sent and are named once, and that
// datagrams taken are put in doubt only by a conflict or a move of the window. A packet whose
// messages do not all fit is not handed out, so the window's newest may lie past the last one.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "../QuickAllocator.h"
#include "../QuietLog.h"
#include "Connectivity/Socket/TBDgramReceiver.h"
#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Data/TBDataConnectivity.h"
#include "CorvaKit/Data/TBReadData.h"
#include "Platform/Foundation/Clock.h"

namespace {

struct Pair {
    int peer = -1;
    std::shared_ptr<TBSocket> socket;

    Pair() {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) != 0) __builtin_trap();
        int size = 4 << 20;
        ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ::setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        peer = sv[0];
        socket = TBSocket::socketWithDomain(AF_UNIX, SOCK_DGRAM);
        socket->close();
        socket->setDescriptor(sv[1]);
    }
    ~Pair() {
        ::close(peer);
        socket->close();
    }
};

volatile uint8_t sink;

void touch(const TBReadData& reader) {
    const uint8_t* bytes = reader.bytes();
    uint8_t sum = 0;
    for (uint64_t i = 0; i < reader.length(); i++) sum = static_cast<uint8_t>(sum + bytes[i]);
    sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // 9 to 1545 bytes per slot (the system uses 1436), 1 to 16 slots.
    uint64_t packetLength = 9 + static_cast<uint64_t>(data[0]) * 6;
    uint64_t capacity = 1 + (data[1] & 0x0F);
    data += 2;
    size -= 2;

    auto clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride useClock(clock);
    Pair pair;
    auto receiver = TBDgramReceiver::receiverWithSocket(pair.socket, packetLength, capacity);
    if (!receiver) __builtin_trap();
    // A session that would wait with datagrams queued shows up as a failure here.
    receiver->setRecvTimeout_(2.0);

    std::set<uint32_t> sent;
    uint64_t queued = 0;
    uint64_t sessions = 0;
    auto runSession = [&]() {
        const uint32_t before = receiver->recvSeqNumber();
        const uint64_t jumpsBefore = receiver->jumpsFollowedCount();
        const uint64_t goBacksBefore = receiver->goBacksCount();
        const uint64_t conflictsBefore = receiver->conflictsCount();
        const std::shared_ptr<TBReadData>* packets = nullptr;
        const std::shared_ptr<TBReadData>* messages = nullptr;
        uint64_t packetsCount = 0;
        uint64_t messagesCount = 0;
        uint64_t id = 0;
        TBError error;
        if (!receiver->beginSession(&id, &packets, &packetsCount, &messages, &messagesCount, &error)) __builtin_trap();
        if (id != ++sessions) __builtin_trap();
        if (packetsCount > capacity || messagesCount > receiver->sessionMessagesCapacity()) __builtin_trap();

        // A window that moves names where it reads on from; otherwise every packet is newer than
        // the last session's newest and none lies more than an ordinary gap past the one before.
        const bool jumped = receiver->jumpsFollowedCount() != jumpsBefore;
        const bool wentBack = receiver->sessionWentBack();
        const bool resynchronised = receiver->sessionResynchronised();
        if (wentBack != (receiver->goBacksCount() != goBacksBefore)) __builtin_trap();
        if (static_cast<int>(jumped) + static_cast<int>(wentBack) + static_cast<int>(resynchronised) > 1) __builtin_trap();
        if (wentBack && receiver->wentBackAfter() >= before) __builtin_trap();
        if (wentBack && receiver->wentBackResumes() > receiver->wentBackAfter()) __builtin_trap();
        if (resynchronised && receiver->resynchronisedAfter() <= before) __builtin_trap();
        if (receiver->sessionDoubtedChannels() != 0 && !wentBack && !jumped && !resynchronised &&
            receiver->sessionConflicts().empty())
            __builtin_trap();
        std::set<uint32_t> delivered;
        uint32_t last = wentBack ? receiver->wentBackAfter() : before;
        for (uint64_t i = 0; i < packetsCount; i++) {
            uint32_t n = packets[i]->packetInfo().sequenceNumber;
            if (n <= last || !sent.count(n)) __builtin_trap();
            if (!jumped && !wentBack && !resynchronised && n - last > kTBDgramReceiverMaxUnconfirmedGap) __builtin_trap();
            last = n;
            delivered.insert(n);
        }
        if (receiver->recvSeqNumber() < last) __builtin_trap();
        // A number named in conflict came before with other bytes: it was sent, and is named once.
        const auto& conflicts = receiver->sessionConflicts();
        if (std::set<uint32_t>(conflicts.begin(), conflicts.end()).size() != conflicts.size()) __builtin_trap();
        if (receiver->conflictsCount() < conflictsBefore + conflicts.size()) __builtin_trap();
        for (uint32_t n : conflicts) {
            if (!sent.count(n)) __builtin_trap();
        }

        std::vector<std::shared_ptr<TBReadData>> handed(messages, messages + messagesCount);
        handed.insert(handed.end(), packets, packets + packetsCount);
        for (uint64_t i = 0; i < messagesCount; i++) {
            const auto& m = messages[i];
            const TBMessageInfo& info = m->messageInfo();
            touch(*m);
            if (m->isReassebled()) {
                // A head's channel and type, its declared length, a packet older than the session's last.
                if (info.channel == kTBMessageSegmentChannel || m->length() != info.payloadHeaderLength) __builtin_trap();
                if (m->packetInfo().sequenceNumber >= last || !sent.count(m->packetInfo().sequenceNumber)) __builtin_trap();
            } else {
                // Neither a segment nor a piece of one is ever delivered.
                if (info.channel == kTBMessageSegmentChannel || info.payloadLength != info.payloadHeaderLength) __builtin_trap();
                if (!delivered.count(m->packetInfo().sequenceNumber)) __builtin_trap();
            }
        }
        if (receiver->pendingSegmentsCount() > kTBDgramReceiverPendingSegmentsCapacity) __builtin_trap();
        receiver->endReceiveSession(id);
        for (const auto& reader : handed) {
            if (!reader->isMemoryInvalid()) __builtin_trap();
        }
        queued = 0;
    };

    while (size >= 3) {
        uint8_t control = data[0];
        size_t length = static_cast<size_t>(data[1] | data[2] << 8);
        data += 3;
        size -= 3;
        if (length > size) length = size;
        clock->advance(0.125 * ((control >> 1) & 7));
        if (::send(pair.peer, data, length, 0) == static_cast<ssize_t>(length)) {
            queued++;
            if (length >= 4) {
                uint32_t n = static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16) | static_cast<uint32_t>(data[3]) << 24;
                sent.insert(n);
            }
        }
        data += length;
        size -= length;
        if ((control & 1) && queued > 0) runSession();
    }
    if (queued > 0) runSession();
    return 0;
}
