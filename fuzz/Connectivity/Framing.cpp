// Everything the peer sends is framed: the same bytes are read as a datagram (packet, messages,
// children of channel-0 messages), as a stream of messages, and through the socket's own single
// message receive on a local socket pair, holding every message to the bounds of the input.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "../QuickAllocator.h"
#include "../QuietLog.h"
#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Data/TBDataConnectivity.h"
#include "CorvaKit/Data/TBReadData.h"

namespace {

const uint8_t* gBegin;
const uint8_t* gEnd;

// A message reads only bytes of the input, never more than its header declares.
void checkMessage(const std::shared_ptr<TBReadData>& message) {
    const TBMessageInfo& info = message->messageInfo();
    if (info.payloadLength > info.payloadHeaderLength) __builtin_trap();
    if (message->length() != info.payloadLength) __builtin_trap();
    if (info.payloadLength > 0) {
        if (message->bytes() < gBegin || message->bytes() + message->length() > gEnd) __builtin_trap();
        volatile uint8_t sum = 0;
        for (uint64_t i = 0; i < message->length(); i++) sum = sum + message->bytes()[i];
    }
    if (info.next && (info.next < gBegin || info.nextLength > static_cast<uint64_t>(gEnd - info.next))) __builtin_trap();
}

// The messages from `first` on, and the children of those on channel 0, as the run time reads
// its pulses (a child may itself hold children).
void walk(std::shared_ptr<TBReadData> message, int depth) {
    uint64_t index = message->messageInfo().index;
    uint32_t sequenceNumber = message->packetInfo().sequenceNumber;
    for (; message; message = message->nextMessage()) {
        checkMessage(message);
        if (message->messageInfo().index != index++) __builtin_trap();
        if (message->packetInfo().sequenceNumber != sequenceNumber) __builtin_trap();
        (void)message->isSegmented();
        if (message->messageInfo().channel == 0 && depth < 4 && message->length() > 0) {
            auto child = message->childMessage();
            if (!child) __builtin_trap();
            if (child->messageInfo().payload) walk(child, depth + 1);
        }
    }
}

// The bytes as a stream: header after header, as a stream receiver cuts them.
void cutStream(uint8_t* bytes, uint64_t length) {
    TBMessageInfo info;
    while (TBReadData::getMessageInfo(&info, bytes, length)) {
        if (info.payloadLength < info.payloadHeaderLength) break;  // waits for more bytes
        if (info.payload + info.payloadLength > gEnd) __builtin_trap();
        if (!info.next) break;
        length = info.nextLength;
        bytes = info.next;
    }
}

std::shared_ptr<TBSocket> socketOver(int fd, int type) {
    auto socket = TBSocket::socketWithDomain(AF_UNIX, type);
    ::close(socket->descriptor());
    socket->setDescriptor(fd);
    return socket;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto copy = TBReadData::readDataWithBytes(data, size);
    if (!copy) return 0;
    uint8_t* bytes = copy->memory();
    gBegin = bytes;
    gEnd = bytes + size;

    // A datagram, as the receivers read it.
    auto datagram = TBReadData::readDataWithBytesNoCopy(bytes, size, false);
    if (size > kTBSocketMinDatagramLength && datagram->parsePacket() && datagram->parseMessage()) {
        walk(datagram, 0);
    }
    // A message of messages without a packet header.
    auto parent = TBReadData::readDataWithBytesNoCopy(bytes, size, false);
    if (parent->parseMessage()) walk(parent, 0);
    cutStream(bytes, size);

    // The socket's own receive of one datagram and of stream messages.
    int pair[2];
    if (size <= kTBSocketMaxDatagramLength + 1 && socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) == 0) {
        auto receiver = socketOver(pair[0], SOCK_DGRAM);
        if (::send(pair[1], data, size, 0) == static_cast<ssize_t>(size)) {
            auto message = receiver->recvMessageWithError(nullptr, 0);
            if (message && (size <= kTBSocketMinDatagramLength || message->recvLen() != size)) __builtin_trap();
        }
        ::close(pair[1]);
    }
    // Within what the pair buffers, so that the send never waits.
    if (size <= 65536 && socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) {
        auto receiver = socketOver(pair[0], SOCK_STREAM);
        if (::send(pair[1], data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size)) {
            ::shutdown(pair[1], SHUT_WR);
            uint64_t consumed = 0;
            TBError error;
            while (auto message = receiver->recvMessageWithError(&error, 0)) {
                consumed += TBMessageHeaderLength + message->length();
                if (message->length() != message->messageInfo().payloadHeaderLength) __builtin_trap();
                if (message->length() > 0 && std::memcmp(message->bytes(), data + consumed - message->length(), message->length()) != 0) {
                    __builtin_trap();
                }
            }
            if (consumed > size) __builtin_trap();
            // Bytes left over are a cut message: the end of the stream, never a message.
            if (consumed < size && error.code() != kTBSocketStreamDownErrorCode) __builtin_trap();
        }
        ::close(pair[1]);
    }
    return 0;
}
