// Greedy LZ77 over a hash table of 3-byte sequences.
//
// The table keeps only the latest position of each hash, so a search costs one probe. Level 2
// parses lazily and reaches back beyond 8 KiB through far matches.
//
// Every block ends with a literal run: no match starts in the last 12 bytes of the input and none
// reaches into its last 4. FastLZ's own decoder, which the desktop reads our blocks with, refuses
// a level-2 block whose last instruction is a far match.

#include "FastLZ/block_format.h"
#include "FastLZ/fastlz.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace fastlz {
namespace {

inline std::uint32_t load32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline std::uint64_t load64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The three bytes at p, in a host-order word; only ever compared and hashed.
inline std::uint32_t load24(const std::uint8_t* p)
{
    if constexpr (std::endian::native == std::endian::little)
        return load32(p) & 0xFFFFFFu;
    else
        return load32(p) >> 8;
}

inline std::uint32_t hashOf(std::uint32_t seq, unsigned hashLog)
{
    return (seq * 2654435761u) >> (32 - hashLog);
}

// Number of equal bytes at a and b, stopping at end (a runs ahead of b).
inline std::size_t commonLength(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* end)
{
    const std::uint8_t* const start = a;
    while (end - a >= 8) {
        std::uint64_t diff = load64(a) ^ load64(b);
        if (diff != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return static_cast<std::size_t>(a - start) + std::countr_zero(diff) / 8;
            else
                return static_cast<std::size_t>(a - start) + std::countl_zero(diff) / 8;
        }
        a += 8;
        b += 8;
    }
    while (a < end && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<std::size_t>(a - start);
}

std::uint8_t* emitLiterals(std::uint8_t* op, const std::uint8_t* src, std::size_t n)
{
    while (n >= kMaxLiteralRun) {
        *op++ = kMaxLiteralRun - 1;
        std::memcpy(op, src, kMaxLiteralRun);
        op += kMaxLiteralRun;
        src += kMaxLiteralRun;
        n -= kMaxLiteralRun;
    }
    if (n > 0) {
        *op++ = static_cast<std::uint8_t>(n - 1);
        std::memcpy(op, src, n);
        op += n;
    }
    return op;
}

std::uint8_t* emitMatchLevel1(std::uint8_t* op, std::size_t len, std::size_t dist)
{
    const std::size_t d = dist - 1;
    const auto high = static_cast<std::uint8_t>(d >> 8);
    const auto low = static_cast<std::uint8_t>(d & 0xFF);
    while (len > 0) {
        // Split so that no chunk falls below kMinMatch.
        std::size_t chunk = len;
        if (chunk > kMaxMatchLevel1)
            chunk = len - kMaxMatchLevel1 >= kMinMatch ? kMaxMatchLevel1 : len - kMinMatch;
        const std::size_t code = chunk - kMatchBias;
        if (code < kLengthEscape) {
            *op++ = static_cast<std::uint8_t>(code << 5 | high);
        } else {
            *op++ = static_cast<std::uint8_t>(kLengthEscape << 5 | high);
            *op++ = static_cast<std::uint8_t>(code - kLengthEscape);
        }
        *op++ = low;
        len -= chunk;
    }
    return op;
}

std::uint8_t* emitMatchLevel2(std::uint8_t* op, std::size_t len, std::size_t dist)
{
    const bool far = dist > kMaxNearDistanceLevel2;
    const std::size_t d = far ? kMaxNearDistanceLevel2 : dist - 1;  // all ones: the far escape
    std::size_t code = len - kMatchBias;
    *op++ = static_cast<std::uint8_t>(std::min<std::size_t>(code, kLengthEscape) << 5 | d >> 8);
    if (code >= kLengthEscape) {
        code -= kLengthEscape;
        if (code >= 255) {
            const std::size_t full = code / 255;
            std::memset(op, 255, full);
            op += full;
            code -= full * 255;
        }
        *op++ = static_cast<std::uint8_t>(code);
    }
    *op++ = static_cast<std::uint8_t>(d & 0xFF);
    if (far) {
        const std::size_t v = dist - kFarBase;
        *op++ = static_cast<std::uint8_t>(v >> 8);
        *op++ = static_cast<std::uint8_t>(v & 0xFF);
    }
    return op;
}

inline constexpr std::size_t kNoMatchStartTail = 12;
inline constexpr std::size_t kLiteralTail = 4;

struct Match {
    std::size_t len = 0;
    std::size_t dist = 0;
};

template <int Level>
class Compressor {
public:
    static constexpr std::size_t kMaxDistance = Level == 1 ? kMaxDistanceLevel1 : kMaxFarDistanceLevel2;

    Compressor(const std::uint8_t* in, std::size_t n, std::uint32_t* table, unsigned hashLog)
        : in_(in),
          end_(in + n),
          matchEnd_(n > kLiteralTail ? end_ - kLiteralTail : in),
          table_(table),
          hashLog_(hashLog)
    {
        std::memset(table_, 0, sizeof(std::uint32_t) << hashLog_);
    }

    std::size_t run(std::uint8_t* out)
    {
        std::uint8_t* op = out;
        const std::uint8_t* anchor = in_;
        // Positions where a match may start: none in the tail, and the first byte is always a
        // literal, so the block opens with the literal run that carries the level.
        if (static_cast<std::size_t>(end_ - in_) > kNoMatchStartTail + 1) {
            const std::uint8_t* const limit = end_ - kNoMatchStartTail - 1;
            const std::uint8_t* ip = in_ + 1;
            while (ip <= limit) {
                Match m = find(ip);
                if (m.len == 0) {
                    // Incompressible stretches are skipped faster the longer they get.
                    ip += Level == 1 ? 1 + (static_cast<std::size_t>(ip - anchor) >> 6) : 1;
                    continue;
                }
                if constexpr (Level == 2) {
                    // One step of lazy evaluation: prefer a clearly longer match one byte later.
                    while (ip + 1 <= limit) {
                        Match next = find(ip + 1);
                        if (next.len <= m.len + 1)
                            break;
                        ++ip;
                        m = next;
                    }
                }
                op = emitLiterals(op, anchor, static_cast<std::size_t>(ip - anchor));
                op = Level == 1 ? emitMatchLevel1(op, m.len, m.dist) : emitMatchLevel2(op, m.len, m.dist);
                ip += m.len;
                anchor = ip;
                if (ip <= limit) {
                    insert(ip - 2);
                    insert(ip - 1);
                }
            }
        }
        op = emitLiterals(op, anchor, static_cast<std::size_t>(end_ - anchor));
        if constexpr (Level == 2)
            out[0] |= kLevel2Mark;
        return static_cast<std::size_t>(op - out);
    }

private:
    // Probes the table for a match at ip and records ip in it. ip must be at most the last start
    // position, which leaves room for a 4-byte load and a shortest match before matchEnd_.
    Match find(const std::uint8_t* ip)
    {
        const std::uint32_t seq = load24(ip);
        std::uint32_t& slot = table_[hashOf(seq, hashLog_)];
        const std::uint8_t* ref = in_ + slot;
        slot = static_cast<std::uint32_t>(ip - in_);
        const auto dist = static_cast<std::size_t>(ip - ref);
        if (dist == 0 || dist > kMaxDistance || load24(ref) != seq)
            return {};
        const std::size_t len = kMinMatch + commonLength(ip + kMinMatch, ref + kMinMatch, matchEnd_);
        if (Level == 2 && dist > kMaxNearDistanceLevel2 && len < kMinFarMatch)
            return {};
        return {len, dist};
    }

    void insert(const std::uint8_t* p)
    {
        table_[hashOf(load24(p), hashLog_)] = static_cast<std::uint32_t>(p - in_);
    }

    const std::uint8_t* const in_;
    const std::uint8_t* const end_;
    const std::uint8_t* const matchEnd_;  // no match reaches past it
    std::uint32_t* const table_;
    const unsigned hashLog_;
};

inline constexpr unsigned kMinHashLog = 8;
inline constexpr unsigned kStackHashLog = 14;
inline constexpr unsigned kMaxHashLog = 16;

// Small inputs get a small table: clearing it is most of their cost.
unsigned hashLogFor(std::size_t n, unsigned maxLog)
{
    return std::clamp<unsigned>(static_cast<unsigned>(std::bit_width(n)), kMinHashLog, maxLog);
}

template <int Level>
std::size_t compressBlock(const std::uint8_t* in, std::size_t n, std::uint8_t* out)
{
    const unsigned hashLog = hashLogFor(n, Level == 1 ? kStackHashLog : kMaxHashLog);
    if (hashLog <= kStackHashLog) {
        std::uint32_t table[std::size_t{1} << kStackHashLog];
        return Compressor<Level>(in, n, table, hashLog).run(out);
    }
    // Level 2 reaches 72 KiB back, more than a stack-sized table can remember.
    auto table = std::make_unique_for_overwrite<std::uint32_t[]>(std::size_t{1} << hashLog);
    return Compressor<Level>(in, n, table.get(), hashLog).run(out);
}

}  // namespace
}  // namespace fastlz

extern "C" int fastlz_compress_level(int level, const void* input, int length, void* output)
{
    if (input == nullptr || output == nullptr || length <= 0)
        return 0;
    const auto* in = static_cast<const std::uint8_t*>(input);
    auto* out = static_cast<std::uint8_t*>(output);
    const auto n = static_cast<std::size_t>(length);
    switch (level) {
    case 1:
        return static_cast<int>(fastlz::compressBlock<1>(in, n, out));
    case 2:
        return static_cast<int>(fastlz::compressBlock<2>(in, n, out));
    default:
        return 0;
    }
}

extern "C" int fastlz_compress(const void* input, int length, void* output)
{
    return fastlz_compress_level(length < 65536 ? 1 : 2, input, length, output);
}
