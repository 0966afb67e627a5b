// The peer's received book arrives in every pulse: decode it, hold it to the book's invariants and
// run the sent book's loss and delivery lookups over it, as the datagram run time does.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "../QuickAllocator.h"
#include "../QuietLog.h"
#include "Connectivity/Socket/TBRecvBook.h"
#include "Connectivity/Socket/TBSentBook.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"

namespace {

// A small sent book that has gone round its rings, with messages cut into segments.
std::shared_ptr<TBSentBook> makeSentBook() {
    auto book = TBSentBook::bookWithCapacity(64);
    auto message = TBWriteData::writeDataWithLength(1);
    for (uint32_t n = 1; n <= 200; n++) {
        auto packet = TBWriteData::writeDataWithLength(100 + n % 7);
        packet->packetInfo().sequenceNumber = n;
        uint32_t messages = n % 3 + 1;
        for (uint32_t k = 0; k < messages; k++) {
            bool segment = k == 0 && n % 5 == 0;
            message->messageInfo().channel = segment ? 1 : 5;
            message->messageInfo().type = segment ? 0 : 2;
            message->setID(segment ? n - 1 : n * 10 + k);
            book->addMessage(message, packet);
        }
    }
    return book;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto sentBook = makeSentBook();

    auto reader = TBReadData::readDataWithBytes(data, size);
    auto book = TBRecvBook::bookWithReadData(reader);

    // The same bytes as an acknowledgement of a book of our own.
    auto own = TBRecvBook::bookWithCapacity(16, true);
    for (uint32_t n = 1; n < 40; n += 3) own->addPacketSeqNumber(n);
    own->trimWithAckReadData(TBReadData::readDataWithBytes(data, size));
    if (own->numberOfPackets() == 0) __builtin_trap();

    if (!book) return 0;
    if (size != 1 && (size < 6 || (size - 6) % 4 != 0 || size > 4006)) __builtin_trap();
    if (book->numberOfPackets() > book->capacity() || book->capacity() > kTBRecvBookMaxSpan) __builtin_trap();

    // Strictly increasing within the span; every number found at its place (a book of tens of
    // thousands is looked up at a few hundred places spread over it, both ends among them: each
    // look-up is a search of its own).
    TBPacketRange range = book->packetsRange();
    uint32_t previous = 0;
    const uint64_t packets = book->numberOfPackets();
    const uint64_t stride = packets > 512 ? packets / 512 : 1;
    for (uint64_t i = 0; i < packets; i++) {
        uint32_t n = book->packetSeqNumberAtIndex(i);
        if (i > 0 && n <= previous) __builtin_trap();
        if ((i % stride == 0 || i + 1 == packets) && book->indexForPacketSeqNumber(n) != static_cast<int64_t>(i))
            __builtin_trap();
        previous = n;
    }
    if (book->numberOfPackets() > 0 && range.length > kTBRecvBookMaxSpan) __builtin_trap();

    // What we accepted we can send back, and it reads the same.
    auto encoded = book->writeData();
    if (!encoded) __builtin_trap();
    auto again = TBRecvBook::bookWithReadData(TBReadData::readDataWithWriteData(encoded));
    if (!again || !again->isEqual(*book)) __builtin_trap();

    // Told in parts: a part reads back as the book's oldest entries, up to the number it names.
    uint32_t named = 0;
    auto part = book->writeDataFitting(UINT32_MAX, 10 + 4 * (size % 7), &named);
    if (!part) __builtin_trap();
    auto partRead = TBRecvBook::bookWithReadData(TBReadData::readDataWithWriteData(part));
    if (!partRead || partRead->numberOfPackets() > book->numberOfPackets() || partRead->lastPacketSeqNumber() != named)
        __builtin_trap();
    for (uint64_t i = 0; i < partRead->numberOfPackets(); i += stride)
        if (partRead->packetSeqNumberAtIndex(i) != book->packetSeqNumberAtIndex(i)) __builtin_trap();

    // The look-ups' answer arrays, kept for the process: they only write into them.
    static std::vector<TBSentMessageEntry> lost(2000);
    uint64_t count = lost.size();
    sentBook->getLostMessages(lost.data(), &count, book);
    if (count > TBSentBook::kLostMessagesCapacity) __builtin_trap();
    count = lost.size();
    sentBook->getRawLostMessageSentInfo(lost.data(), &count, book);
    if (count > TBSentBook::kLostMessagesCapacity) __builtin_trap();
    // Lookup after lookup from a cursor, with room for a packet or two each: every lookup moves on
    // and the walk ends within the sent book's window.
    TBLostMessagesCursor cursor;
    for (int lookups = 0; !cursor.done; lookups++) {
        if (lookups > 200) __builtin_trap();
        count = 4;
        sentBook->getLostMessages(lost.data(), &count, book, &cursor);
        if (count > 4) __builtin_trap();
    }

    static std::vector<TBPacketRange> gaps(TBSentBook::kLostPacketRangesCacheCapacity);
    uint64_t gapCount = gaps.size();
    book->getMissingRanges(gaps.data(), &gapCount);
    if (book->numberOfPackets() > 0) sentBook->dataLengthForPacketsInRange(range, gaps.data(), gapCount);

    book->trimFromPacketSeqNumber(static_cast<uint32_t>(range.location + range.length / 2));
    book->clear();
    if (book->numberOfPackets() > 1) __builtin_trap();
    return 0;
}
