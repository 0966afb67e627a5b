// The peer's stream bytes, cut into messages: whole by the cutter, and split at arbitrary points
// through a stream socket pair by the stream receiver. Both must give the messages a plain reading
// of the framing gives, and stop cutting at the first header that makes no sense.
//
// Input: a byte for the receiver's message array (1 to 64 readers), a byte n, n little-endian u16
// split points, then the stream.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "../QuickAllocator.h"
#include "../QuietLog.h"
#include "Connectivity/Socket/TBStreamReceiver.h"
#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Data/TBDataConnectivity.h"
#include "CorvaKit/Data/TBReadData.h"
#include "Platform/Foundation/RunLoop.h"

namespace {

struct Message {
    uint8_t channel;
    uint8_t type;
    std::vector<uint8_t> payload;
    bool operator==(const Message&) const = default;
};

// The framing read plainly: whole messages up to the end, or up to the first header naming a
// channel above 14 or declaring an empty message (then `bad`).
std::vector<Message> reference(const uint8_t* bytes, size_t size, bool* bad) {
    std::vector<Message> out;
    *bad = false;
    size_t at = 0;
    while (size - at >= 4) {
        uint8_t channel = bytes[at];
        size_t length = static_cast<size_t>(bytes[at + 2] | bytes[at + 3] << 8);
        if (channel > 14 || length == 0) {
            *bad = true;
            break;
        }
        if (length > size - at - 4) break;
        out.push_back({channel, bytes[at + 1], std::vector<uint8_t>(bytes + at + 4, bytes + at + 4 + length)});
        at += 4 + length;
    }
    return out;
}

Message messageOf(const TBReadData& reader) {
    const uint8_t* p = reader.bytes();
    return {reader.messageInfo().channel, reader.messageInfo().type, std::vector<uint8_t>(p, p + reader.length())};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    uint64_t maxMessages = 1 + (data[0] & 0x3F);
    size_t splitsCount = data[1];
    data += 2;
    size -= 2;
    std::vector<size_t> splits;
    for (size_t i = 0; i < splitsCount && size >= 2; i++) {
        splits.push_back(static_cast<size_t>(data[0] | data[1] << 8));
        data += 2;
        size -= 2;
    }
    bool bad = false;
    std::vector<Message> expected = reference(data, size, &bad);

    // The cutter over the whole stream, with room for every message.
    {
        std::vector<uint8_t> copy(data, data + size);
        std::vector<std::shared_ptr<TBReadData>> readers(copy.size() / 4 + 1);
        uint64_t count = readers.size();
        uint8_t* remainder = nullptr;
        int64_t remainderLength = -1;
        bool framed = TBStreamReceiver::extractMessagesFromBuffer_(copy.data(), static_cast<int64_t>(copy.size()), &remainder,
                                                                   &remainderLength, readers.data(), &count, false);
        if (framed == bad) __builtin_trap();
        if (bad) {
            if (count != 0 || remainder || remainderLength != 0) __builtin_trap();
        } else {
            if (count != expected.size()) __builtin_trap();
            for (uint64_t i = 0; i < count; i++) {
                if (!(messageOf(*readers[i]) == expected[i])) __builtin_trap();
            }
            size_t used = 0;
            for (const auto& m : expected) used += 4 + m.payload.size();
            if (static_cast<size_t>(remainderLength) != size - used) __builtin_trap();
            if (remainderLength > 0 && remainder != copy.data() + used) __builtin_trap();
        }
    }

    // The receiver, fed in pieces.
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) __builtin_trap();
    int bufferSize = 4 << 20;
    ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
    auto socket = TBSocket::socketWithDomain(AF_UNIX, SOCK_STREAM);
    socket->close();
    socket->setDescriptor(sv[1]);
    // The smallest buffers a receiver takes: a message fills one sooner, so the tail carried over
    // to the other buffer is tried more often, and each input maps no large block.
    auto receiver = TBStreamReceiver::receiverWithSocket(socket, kTBStreamReceiverMinBufferSize, maxMessages);
    if (!receiver) __builtin_trap();

    std::vector<Message> received;
    auto runSession = [&]() {
        const std::shared_ptr<TBReadData>* messages = nullptr;
        uint64_t count = 0;
        uint64_t id = 0;
        if (!receiver->beginSession(&id, &messages, &count, nullptr)) __builtin_trap();
        if (count > maxMessages) __builtin_trap();
        std::vector<std::shared_ptr<TBReadData>> handed(messages, messages + count);
        for (const auto& m : handed) received.push_back(messageOf(*m));
        receiver->endReceiveSession(id);
        for (const auto& m : handed) {
            if (!m->isMemoryInvalid()) __builtin_trap();
        }
    };

    std::sort(splits.begin(), splits.end());
    size_t fed = 0;
    for (size_t split : splits) {
        split = std::min(split, size);
        if (split <= fed) continue;
        if (::send(sv[0], data + fed, split - fed, 0) != static_cast<ssize_t>(split - fed)) __builtin_trap();
        fed = split;
        runSession();
    }
    if (fed < size) {
        if (::send(sv[0], data + fed, size - fed, 0) != static_cast<ssize_t>(size - fed)) __builtin_trap();
        fed = size;
        runSession();
    }
    // Everything has been sent: whatever is still to come is buffered or waiting in the socket,
    // so these sessions never wait.
    while (!receiver->isAborted() && (received.size() < expected.size() || bad)) runSession();

    if (received.size() > expected.size()) __builtin_trap();
    for (size_t i = 0; i < received.size(); i++) {
        if (!(received[i] == expected[i])) __builtin_trap();
    }
    // Messages cut in the same read as the bad header go down with it; without one, nothing is lost.
    if (!bad && received.size() != expected.size()) __builtin_trap();
    if (bad != receiver->isAborted()) __builtin_trap();

    receiver.reset();
    ::close(sv[0]);
    socket->close();
    pf::mainRunLoop().runUntilIdle();  // the abort notices
    return 0;
}
