// A reader of blocks as strict as FastLZ's own decoder, which is what the desktop reads our blocks
// with. Written from the block format alone, independent of libs/FastLZ:
//
//   control byte < 32          literal run of control + 1 bytes
//   control byte >= 32         match: length code in the top three bits (7: extension follows),
//                              distance high bits in the low five; then the extension (level 1:
//                              one byte; level 2: bytes of 255 closed by a smaller one), then the
//                              distance's low byte; level 2's distance 8191 (all ones) announces
//                              two more bytes, a big-endian far distance counted from 8192.
//
// On top of what our decoder needs, the strict reader wants the byte that follows every extension
// byte to exist before it reads the extension, and at least one byte after a far match's two
// distance bytes: a level-2 block whose last instruction is a far match is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fastlz_test {

struct StrictRead {
    std::string fault;                 // empty when the whole block reads
    std::vector<std::uint8_t> output;  // what was read up to the fault
    bool endsWithLiterals = false;     // the last instruction is a literal run
};

inline StrictRead strictRead(const std::uint8_t* block, std::size_t size)
{
    StrictRead r;
    if (size == 0) {
        r.fault = "empty block";
        return r;
    }
    const unsigned level = (block[0] >> 5) + 1u;
    if (level > 2) {
        r.fault = "level mark " + std::to_string(level);
        return r;
    }
    std::size_t ip = 0;
    unsigned ctrl = block[ip++] & 31u;
    for (;;) {
        const std::size_t at = ip - 1;  // the control byte's offset, for the faults
        if (ctrl < 32) {
            const std::size_t run = ctrl + 1u;
            if (run > size - ip) {
                r.fault = "literal run at " + std::to_string(at) + " past the end";
                return r;
            }
            r.output.insert(r.output.end(), block + ip, block + ip + run);
            ip += run;
            r.endsWithLiterals = true;
        } else {
            std::size_t length = (ctrl >> 5) + 2u;
            std::size_t distance = (ctrl & 31u) << 8;
            if (ctrl >> 5 == 7) {
                for (;;) {
                    // The extension and the distance byte after it must both be there.
                    if (size - ip < 2) {
                        r.fault = "length extension of the match at " + std::to_string(at) + " read past the end";
                        return r;
                    }
                    const std::uint8_t code = block[ip++];
                    length += code;
                    if (level == 1 || code != 255)
                        break;
                }
            }
            if (ip == size) {
                r.fault = "distance byte of the match at " + std::to_string(at) + " read past the end";
                return r;
            }
            const std::uint8_t low = block[ip++];
            distance += low;
            if (level == 2 && distance == 8191) {
                if (size - ip < 2) {
                    r.fault = "far distance of the match at " + std::to_string(at) + " read past the end";
                    return r;
                }
                if (size - ip == 2) {
                    r.fault = "far distance bytes of the match at " + std::to_string(at) + " end the block";
                    return r;
                }
                distance = (std::size_t{block[ip]} << 8 | block[ip + 1]) + 8191;
                ip += 2;
            }
            distance += 1;
            if (distance > r.output.size()) {
                r.fault = "match at " + std::to_string(at) + " reaches before the start";
                return r;
            }
            for (std::size_t i = 0; i < length; ++i)
                r.output.push_back(r.output[r.output.size() - distance]);
            r.endsWithLiterals = false;
        }
        if (ip == size)
            return r;
        if (size - ip < 2) {
            r.fault = "control byte at " + std::to_string(ip) + " without an operand";
            return r;
        }
        ctrl = block[ip++];
    }
}

inline StrictRead strictRead(const std::vector<std::uint8_t>& block) { return strictRead(block.data(), block.size()); }

}  // namespace fastlz_test
