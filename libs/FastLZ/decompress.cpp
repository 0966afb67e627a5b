// Block decoder. Blocks come from the peer, so every read, write and back-reference is checked
// before it happens; the copies then run in whole words where the buffers leave room for it.

#include "FastLZ/block_format.h"
#include "FastLZ/fastlz.h"

#include <cstring>

namespace fastlz {
namespace {

// Room a word-wise match copy may write past the match's end.
inline constexpr std::size_t kCopySlack = 16;

// Copies len bytes from dist bytes back, forward, so overlapping matches repeat their pattern.
// Requires len + kCopySlack bytes of room at op.
inline void copyMatchFast(std::uint8_t* op, std::size_t dist, std::size_t len)
{
    std::uint8_t* const target = op + len;
    if (dist >= 16) {
        const std::uint8_t* ref = op - dist;
        do {
            std::memcpy(op, ref, 16);
            op += 16;
            ref += 16;
        } while (op < target);
        return;
    }
    // Short periods: lay 16 bytes of the pattern out once and store them repeatedly, stepping
    // by the largest multiple of the period that fits so every store starts in phase.
    std::uint8_t pattern[16];
    const std::uint8_t* ref = op - dist;
    for (std::size_t i = 0; i < dist; ++i)
        pattern[i] = ref[i];
    for (std::size_t i = dist; i < 16; ++i)
        pattern[i] = pattern[i - dist];
    const std::size_t step = 16 - 16 % dist;
    do {
        std::memcpy(op, pattern, 16);
        op += step;
    } while (op < target);
}

// Byte-exact copy for the last bytes before the end of the output.
inline void copyMatchExact(std::uint8_t* op, std::size_t dist, std::size_t len)
{
    const std::uint8_t* ref = op - dist;
    if (dist >= len) {
        std::memcpy(op, ref, len);
        return;
    }
    for (std::size_t i = 0; i < len; ++i)
        op[i] = ref[i];
}

// Copies a checked match: word-wise as far as the output's end leaves slack, exactly after that.
inline void copyMatch(std::uint8_t* op, std::size_t dist, std::size_t len, std::size_t room)
{
    if (room - len >= kCopySlack) [[likely]] {
        copyMatchFast(op, dist, len);
        return;
    }
    // A match ending at the very end of the output, as the last one of a block usually does
    // when the caller passes the exact size.
    const std::size_t head = len > kCopySlack ? len - kCopySlack : 0;
    if (head > 0)
        copyMatchFast(op, dist, head);  // may scribble on the tail, which is rewritten next
    copyMatchExact(op + head, dist, len - head);
}

// Reads one match instruction whose control byte is ctrl and copies it. Returns false on damage.
template <int Level>
inline bool decodeMatch(std::size_t ctrl, const std::uint8_t*& ip, const std::uint8_t* ipEnd, std::uint8_t*& op,
                        const std::uint8_t* out, const std::uint8_t* opEnd)
{
    std::size_t len = ctrl >> 5;
    const std::size_t high = ctrl & 31u;
    std::size_t low;
    if (ip != ipEnd && len < kLengthEscape) [[likely]] {
        low = *ip++;
    } else {
        if (len == kLengthEscape) {
            if constexpr (Level == 1) {
                if (ip == ipEnd)
                    return false;
                len += *ip++;
            } else {
                std::size_t code;
                do {
                    if (ip == ipEnd)
                        return false;
                    code = *ip++;
                    len += code;
                } while (code == 255);
            }
        }
        if (ip == ipEnd)
            return false;
        low = *ip++;
    }
    std::size_t dist = (high << 8 | low) + 1;
    if constexpr (Level == 2) {
        if (low == 255 && high == 31) [[unlikely]] {
            if (2 > static_cast<std::size_t>(ipEnd - ip))
                return false;
            dist = (std::size_t{ip[0]} << 8 | ip[1]) + kFarBase;
            ip += 2;
        }
    }
    len += kMatchBias;
    const auto room = static_cast<std::size_t>(opEnd - op);
    if (dist > static_cast<std::size_t>(op - out) || len > room)
        return false;
    copyMatch(op, dist, len, room);
    op += len;
    return true;
}

template <int Level>
int decodeBlock(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out, std::size_t outCap)
{
    const std::uint8_t* ip = in;
    const std::uint8_t* const ipEnd = in + inLen;
    std::uint8_t* op = out;
    std::uint8_t* const opEnd = out + outCap;

    std::size_t ctrl = *ip++ & 31u;  // the top bits hold the level
    // Literal runs and the matches after them in separate loops, so that "a match follows a run"
    // and "a match follows a match" are predicted apart.
    for (;;) {
        // Incompressible stretches are chains of full literal runs. Checking the next three
        // control bytes together spares each run the wait for the previous one's control byte.
        while (ctrl == kMaxLiteralRun - 1 && static_cast<std::size_t>(ipEnd - ip) >= 4 * (kMaxLiteralRun + 1) &&
               static_cast<std::size_t>(opEnd - op) >= 4 * kMaxLiteralRun && ip[32] == 31 && ip[65] == 31 &&
               ip[98] == 31) {
            std::memcpy(op, ip, 32);
            std::memcpy(op + 32, ip + 33, 32);
            std::memcpy(op + 64, ip + 66, 32);
            std::memcpy(op + 96, ip + 99, 32);
            ctrl = ip[131];
            ip += 132;
            op += 128;
        }
        if (ctrl < 32) {
            const std::size_t run = ctrl + 1;
            const auto inLeft = static_cast<std::size_t>(ipEnd - ip);
            const auto outLeft = static_cast<std::size_t>(opEnd - op);
            if (inLeft > kMaxLiteralRun && outLeft >= kMaxLiteralRun) [[likely]] {
                std::memcpy(op, ip, kMaxLiteralRun);  // fixed size: a couple of vector moves
            } else {
                if (run > inLeft || run > outLeft)
                    return 0;
                std::memcpy(op, ip, run);
            }
            ip += run;
            op += run;
            if (ip == ipEnd)
                break;
            ctrl = *ip++;
        }
        while (ctrl >= 32) {
            if (!decodeMatch<Level>(ctrl, ip, ipEnd, op, out, opEnd))
                return 0;
            if (ip == ipEnd)
                return static_cast<int>(op - out);
            ctrl = *ip++;
        }
    }
    return static_cast<int>(op - out);
}

}  // namespace
}  // namespace fastlz

extern "C" int fastlz_decompress(const void* input, int length, void* output, int maxout)
{
    if (input == nullptr || output == nullptr || length <= 0 || maxout <= 0)
        return 0;
    const auto* in = static_cast<const std::uint8_t*>(input);
    auto* out = static_cast<std::uint8_t*>(output);
    const auto inLen = static_cast<std::size_t>(length);
    const auto outCap = static_cast<std::size_t>(maxout);
    switch (in[0] >> fastlz::kLevelShift) {
    case 0:
        return fastlz::decodeBlock<1>(in, inLen, out, outCap);
    case 1:
        return fastlz::decodeBlock<2>(in, inLen, out, outCap);
    default:
        return 0;
    }
}
