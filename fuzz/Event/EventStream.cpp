// Windows and acknowledgements arrive from the peer. The input is a script: a capacity byte, then
// operations, each a kind byte and a length (one byte, or two little-endian bytes when the kind's
// bit 3 is set) followed by that many bytes:
//   0  merge the bytes as a window into the exposed destination, then hand out what it holds
//   1  apply the bytes as an acknowledgement to the source
//   2  add length % 8 records to the source
//   3  loopback: merge the source's window into the clean destination, hand out, acknowledge
// The source and the clean destination must stay consistent whatever the peer sends, and the
// exposed destination follows a window past a gap only once a later one confirms it, and goes
// back from records it took only once a later window confirms the other record it brought for one
// of them: no single window moves its acknowledgement off the records it holds. A window of the
// numbering a followed jump left takes the destination back there at once, and its
// acknowledgement then names nothing beyond that window; no acknowledgement ever names a number
// no window brought, and one answering a window held for a conflict names none in dispute. The clean destination, fed the source's own windows, never meets such a
// conflict and never goes back, also after following a gap the source made.
//
// At most kMostOperations operations an input: the largest ring fills in 147 additions, so every
// state the streams can reach is reached well within them, and a longer script only repeats
// windows and acknowledgements, at thousands of operations an input. The bytes of windows and
// acknowledgements go through one reusable reader, as the receive thread hands them over.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "../QuickAllocator.h"
#include "../QuietLog.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "Event/Stream/TBEventStream.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void checkShape(TBEventStream& stream) {
    check(stream.length() >= 0 && static_cast<uint32_t>(stream.length()) < stream.capacity());
    check(stream.ack() == stream.sequenceIndex() + static_cast<uint32_t>(stream.length()));
}

// Records added to the source carry their number at offset 8, so any copy can be checked.
bool intact(const TBEventStruct& e) { return e.u32At(kTBEventActionCode) == e.sequenceNumber(); }

constexpr size_t kMostOperations = 1024;

// The reader of the receive thread's pool pointed at the operation's bytes.
const std::shared_ptr<TBReadData>& readerOver(const uint8_t* bytes, size_t length) {
    static std::shared_ptr<TBReadData> slot;
    const std::shared_ptr<TBReadData>& reader = TBReadData::reusableReadDataFromPool(slot);
    check(reader != nullptr);
    reader->reuseWithBytes(const_cast<uint8_t*>(bytes), length);
    return reader;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint32_t capacity = (data[0] & 0x80) ? TBEventStream::kDefaultCapacity : 1 + (data[0] & 0x1F);
    auto source = TBEventSourceStream::eventStreamWithCapacity(capacity);
    auto exposed = TBEventDestinationStream::eventStreamWithCapacity(capacity);
    auto clean = TBEventDestinationStream::eventStreamWithCapacity(capacity);
    check(source && exposed && clean);
    // The acknowledged records' room, made once: a fresh block each input costs more than the input.
    static std::vector<TBEventStruct> acked(TBEventStream::kDefaultCapacity);
    uint32_t nextDelivered = 0;  // the clean destination hands out increasing numbers only
    uint32_t highestBrought = 0;  // the highest end number of the windows given to the exposed one

    size_t at = 1;
    for (size_t operations = 0; at < size && operations < kMostOperations; operations++) {
        uint8_t kind = data[at++];
        size_t length;
        if (kind & 0x08) {
            if (2 > size - at) break;
            length = data[at] | static_cast<size_t>(data[at + 1]) << 8;
            at += 2;
        } else {
            if (1 > size - at) break;
            length = data[at++];
        }
        if (length > size - at) length = size - at;
        const uint8_t* bytes = data + at;
        at += length;

        switch (kind & 0x07) {
            case 0: {
                const auto& reader = readerOver(bytes, length);
                int32_t before = exposed->length();
                const uint32_t seqBefore = exposed->sequenceIndex();
                const uint32_t ackBefore = exposed->ack();
                const bool doubtBefore = exposed->jumpInDoubt();
                const uint32_t doubtfulBefore = exposed->doubtfulFirst();
                const bool conflictBefore = exposed->conflictInDoubt();
                const uint32_t conflictAtBefore = exposed->conflictAt();
                const uint64_t goBacksBefore = exposed->goBacksCount();
                std::vector<uint32_t> jumpsBefore;
                for (size_t i = 0; i < exposed->jumpsFollowed(); i++) jumpsBefore.push_back(exposed->jumpedFrom(i));
                bool ok = exposed->syncWithReadData(reader);
                if (!ok || length < 4) check(exposed->length() == before);
                checkShape(*exposed);
                if (ok) {
                    uint32_t first = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
                    uint32_t newEnd = first + static_cast<uint32_t>((length - 4) / kTBEventStructSize - 1);
                    highestBrought = std::max(highestBrought, newEnd);
                    bool nothingNew = seqBefore >= newEnd || newEnd <= ackBefore;
                    const bool wentBack = exposed->goBacksCount() != goBacksBefore;
                    bool behindAJump = false;
                    for (uint32_t from : jumpsBefore) behindAJump |= first <= from && from <= newEnd;
                    if (behindAJump) {
                        // Gone back to where the jump left, at once: nothing beyond this window
                        // is acknowledged, and the jump no longer stands.
                        check(wentBack && exposed->ack() <= newEnd);
                        check(exposed->jumpsFollowed() < jumpsBefore.size());
                    } else if (wentBack) {
                        // Gone back to a number below the records held, then the window is taken.
                        check(conflictBefore && !exposed->conflictInDoubt() && exposed->ack() == newEnd);
                    } else {
                        // The acknowledgement never goes back otherwise, and a window held for a
                        // conflict leaves it as it was.
                        check(exposed->ack() >= ackBefore);
                        if (exposed->conflictInDoubt() && (!conflictBefore || exposed->conflictAt() != conflictAtBefore)) {
                            check(exposed->ack() == ackBefore);
                        }
                        if (first <= ackBefore) {
                            check(!exposed->jumpInDoubt());
                        } else if (!nothingNew && doubtBefore && first >= doubtfulBefore) {
                            check(!exposed->jumpInDoubt() && exposed->ack() == newEnd);  // confirmed: followed
                        } else if (!nothingNew) {
                            check(exposed->jumpInDoubt() && exposed->doubtfulFirst() == first);  // held in doubt
                        }
                        if (nothingNew || first > ackBefore) {
                            check(exposed->ack() == ackBefore || (doubtBefore && !exposed->jumpInDoubt()));
                        }
                    }
                }
                check(exposed->ack() <= highestBrought);
                // A window held for a conflict is answered up to the number in dispute, below the
                // records held; any other with ack().
                if (ok && exposed->conflictInDoubt() && exposed->acknowledgement() != exposed->ack()) {
                    check(exposed->acknowledgement() == exposed->conflictAt() && exposed->conflictAt() < exposed->ack());
                } else {
                    check(exposed->acknowledgement() == exposed->ack());
                }
                // The jumps that stand are sorted and lie within the records taken.
                for (size_t i = 0; i < exposed->jumpsFollowed(); i++) {
                    check(exposed->jumpedFrom(i) < exposed->ack());
                    if (i > 0) check(exposed->jumpedFrom(i - 1) < exposed->jumpedFrom(i));
                }
                int32_t held = exposed->length();
                int32_t handedOut = 0;
                while (TBEventStruct* e = exposed->consumeEvent()) {
                    volatile uint8_t sink = e->bytes[39];
                    (void)sink;
                    handedOut++;
                }
                check(handedOut <= held && exposed->length() == 0);
                break;
            }
            case 1: {
                const auto& reader = readerOver(bytes, length);
                uint32_t before = source->sequenceIndex();
                int64_t count = capacity;
                bool ok = source->updateWithAckReadData(reader, acked.data(), &count);
                check(count >= 0 && count <= static_cast<int64_t>(capacity));
                check(count == static_cast<int64_t>(source->sequenceIndex() - before));
                if (!ok) check(count == 0);
                for (int64_t i = 0; i < count; i++) {
                    check(acked[i].sequenceNumber() == before + static_cast<uint32_t>(i) && intact(acked[i]));
                }
                checkShape(*source);
                break;
            }
            case 2: {
                std::vector<TBEventStruct> records(length % 8);
                for (auto& e : records) e.setType(TBEventActionType);
                if (records.empty()) break;
                // Numbers are known only once added, so mark each as the stream will number it.
                uint32_t next = source->ack();
                for (size_t i = 0; i < records.size(); i++) {
                    records[i].setU32At(kTBEventActionCode, next + static_cast<uint32_t>(i));
                }
                auto window = source->writeDataAddingEvents(records.data(), records.size());
                check(window != nullptr);
                for (const auto& e : records) check(intact(e));
                checkShape(*source);
                check(window->length() == 4 + uint64_t{kTBEventStructSize} * (source->length() + 1));
                check(std::memcmp(window->bytes() + window->length() - kTBEventStructSize,
                                  TBEventStream::endEvent().bytes, kTBEventStructSize) == 0);
                break;
            }
            case 3: {
                check(clean->syncWithSourceStream_(source));
                if (clean->ack() != source->ack()) {
                    // The source gave records up: its window leaves a gap, which its next confirms.
                    check(clean->jumpInDoubt() && clean->doubtfulFirst() == source->sequenceIndex());
                    check(clean->syncWithSourceStream_(source));
                    check(!clean->jumpInDoubt());
                }
                check(!clean->conflictInDoubt() && clean->goBacksCount() == 0);
                checkShape(*clean);
                while (TBEventStruct* e = clean->consumeEvent()) {
                    check(intact(*e) && e->type() == TBEventActionType);
                    check(e->sequenceNumber() >= nextDelivered);
                    nextDelivered = e->sequenceNumber() + 1;
                }
                check(clean->ack() == source->ack());
                check(source->ackWithDestinationStream_(clean));
                check(source->length() == 0);
                break;
            }
            default: break;
        }
    }
    return 0;
}
