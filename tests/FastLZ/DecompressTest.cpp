/*
 * Checks the decoder against the reference blocks and against blocks written by hand with Block,
 * which appends literal runs and near matches in the block format and stamps the level mark last.
 * The tests cover exact and spare output room, the expansion bound callers rely on, overlapping
 * copies, the farthest legal distances, damaged, truncated and random input. Each decode goes
 * through the decompress helper from Vectors.h, so buffers are sized exactly to the block and to
 * maxout.
 */
#include "Vectors.h"

#include <gtest/gtest.h>

#include <random>

namespace fastlz_test {
namespace {

// Hand-written instructions, so decoder tests do not lean on our own compressor.
struct Block {
    Bytes bytes;

    // Splits data into runs of at most 32 bytes, each led by its length minus one: 70 bytes become
    // runs of 32, 32 and 6 under controls 31, 31 and 5. Empty data appends nothing.
    Block& literals(const Bytes& data)
    {
        for (std::size_t i = 0; i < data.size(); i += 32) {
            const std::size_t n = std::min<std::size_t>(32, data.size() - i);
            bytes.push_back(static_cast<std::uint8_t>(n - 1));
            bytes.insert(bytes.end(), data.begin() + i, data.begin() + i + n);
        }
        return *this;
    }
    // Length code is len - 2, capped at 7 in the top three bits with the rest in an extension, and
    // dist - 1 is split into five high bits and a low byte. Callers keep len at least 3, so the
    // control byte is not read as a literal run. They also keep dist at most 8192, or 8191 at
    // level 2, where distance code 8191 announces a far match. Level 1 has a single extension
    // byte, which limits len to 264.
    Block& near(int level, std::size_t len, std::size_t dist)
    {
        std::size_t code = len - 2;
        const std::size_t d = dist - 1;
        bytes.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(code, 7) << 5 | d >> 8));
        if (code >= 7) {
            code -= 7;
            // At level 2, len 1029 leaves 1020 after the cap: four bytes of 255, then the closing
            // 0.
            for (; level == 2 && code >= 255; code -= 255)
                bytes.push_back(255);
            bytes.push_back(static_cast<std::uint8_t>(code));
        }
        bytes.push_back(static_cast<std::uint8_t>(d & 0xFF));
        return *this;
    }
    // Needs a non-empty block whose first instruction is a literal run, so the top three bits are
    // still zero before the mark is ORed in.
    Bytes level(int level) const
    {
        Bytes b = bytes;
        b[0] |= static_cast<std::uint8_t>((level - 1) << 5);
        return b;
    }
};

// Varying, deterministic bytes, so a copy taken from the wrong distance shows in the output.
Bytes pattern(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return b;
}

TEST(FastLZDecompress, ReferenceBlocksDecodeToTheirSource)
{
    ASSERT_FALSE(vectors().empty());
    Bytes out;
    for (const auto& v : vectors()) {
        for (const auto* block : {&v.l1, &v.l2}) {
            SCOPED_TRACE(v.name + (block == &v.l1 ? ".l1" : ".l2"));
            // Exact room runs the careful tail copies; spare room the word-wise ones.
            for (std::size_t spare : {0, 100}) {
                EXPECT_EQ(decompress(*block, v.raw.size() + spare, out), static_cast<int>(v.raw.size()));
                EXPECT_TRUE(out == v.raw);
            }
            // Needing every output byte, the block must be refused rather than cut short when one
            // byte of room is missing.
            EXPECT_EQ(decompress(*block, v.raw.size() - 1, out), 0) << "one byte short of the output";
        }
    }
}

// Callers refuse a stated output above FASTLZ_MAX_EXPANSION times the block before allocating it:
// the densest blocks of each level, all longest matches, must stay within it.
TEST(FastLZDecompress, TheDensestBlocksStayWithinTheStatedExpansion)
{
    Bytes out;
    for (int level : {1, 2}) {
        // With len - 9 left after the cap, 255 * 400 + 8 closes on 254 after 399 bytes of 255, and
        // 255 * 400 + 9 on 0 after 400.
        for (std::size_t len : {264, 255 * 4 + 9, 255 * 400 + 8, 255 * 400 + 9}) {
            if (level == 1 && len > 264)
                continue;
            for (std::size_t matches : {1, 7, 60}) {
                // One literal, then matches at distance 1 repeating it. At level 1 with len 264
                // each match takes three bytes, so one match gives a 5-byte block and 265 output
                // bytes.
                Block block = Block{}.literals({0x5A});
                for (std::size_t i = 0; i < matches; ++i)
                    block.near(level, len, 1);
                const Bytes bytes = block.level(level);
                const std::size_t expected = 1 + matches * len;
                SCOPED_TRACE("level " + std::to_string(level) + " len " + std::to_string(len) + " matches " +
                             std::to_string(matches));
                ASSERT_EQ(decompress(bytes, expected, out), static_cast<int>(expected));
                EXPECT_LE(expected, bytes.size() * FASTLZ_MAX_EXPANSION);
                if (level == 2 && len > 100000)
                    EXPECT_GT(expected, bytes.size() * (FASTLZ_MAX_EXPANSION - 5));  // the bound is close
            }
        }
    }
}

TEST(FastLZDecompress, OverlappingMatchesRepeatTheirPattern)
{
    Bytes out;
    for (int level : {1, 2}) {
        for (std::size_t dist = 1; dist <= 20; ++dist) {
            for (std::size_t len : {3, 7, 8, 9, 16, 17, 40, 264, 1000}) {
                if (level == 1 && len > 264)
                    continue;
                SCOPED_TRACE("level " + std::to_string(level) + " dist " + std::to_string(dist) + " len " +
                             std::to_string(len));
                const Bytes seed = pattern(dist);
                Bytes expected = seed;
                // Built one byte at a time, so when dist < len each byte may come from bytes this
                // same match wrote, as the decoder must copy.
                for (std::size_t i = 0; i < len; ++i)
                    expected.push_back(expected[expected.size() - dist]);
                // The trailing literal keeps the match from being the block's last instruction.
                const Bytes block = Block{}.literals(seed).near(level, len, dist).literals({0xAB}).level(level);
                expected.push_back(0xAB);
                for (std::size_t spare : {0, 40}) {
                    EXPECT_EQ(decompress(block, expected.size() + spare, out), static_cast<int>(expected.size()));
                    EXPECT_TRUE(out == expected);
                }
            }
        }
    }
}

TEST(FastLZDecompress, BackReferencesMayReachTheFirstByteButNotBeyond)
{
    Bytes out;
    const Bytes seed = pattern(8200);
    for (int level : {1, 2}) {
        SCOPED_TRACE(level);
        // Longest near distance of each level, exactly reaching the first byte and one past it.
        const std::size_t longest = level == 1 ? 8192 : 8191;
        const Bytes head(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(longest));
        EXPECT_EQ(decompress(Block{}.literals(head).near(level, 4, longest).level(level), 9000, out),
                  static_cast<int>(longest + 4));
        EXPECT_TRUE(std::equal(out.end() - 4, out.end(), seed.begin()));
        const Bytes shorter(head.begin() + 1, head.end());
        // One literal fewer puts the same distance one byte before the output's start.
        EXPECT_EQ(decompress(Block{}.literals(shorter).near(level, 4, longest).level(level), 9000, out), 0);
    }
    // Far distance: 16-bit big-endian value + 8192. 8200 bytes exist, so 8 reaches the first.
    for (std::uint8_t v : {8, 9}) {
        Block b;
        // The block ends on this far match, which the decoder accepts though the strict reader
        // refuses it.
        b.literals(seed).bytes.insert(b.bytes.end(), {0x7F, 0xFF, 0x00, v});  // length code 3: five bytes
        const int r = decompress(b.level(2), 9000, out);
        if (v == 8) {
            // 8200 literals plus five copied bytes; with v = 9 the distance is 8201, one more than
            // was written.
            ASSERT_EQ(r, 8205);
            EXPECT_TRUE(std::equal(out.end() - 5, out.end(), seed.begin()));
        } else {
            EXPECT_EQ(r, 0);
        }
    }
}

TEST(FastLZDecompress, RefusesDamagedBlocks)
{
    struct Case {
        const char* what;
        Bytes block;
        std::size_t maxout;
    };
    // The level-2 cases open with 0x20, level mark 2 on a one-byte literal run. In "reference
    // before the start", 0x20 0x01 asks for 3 bytes at distance 2 after only one byte.
    const Case cases[] = {
        {"empty", {}, 64},
        {"no room at all", {0x00, 'a'}, 0},
        {"first literal run cut short", {0x03, 'a', 'b'}, 64},
        {"later literal run cut short", {0x00, 'a', 0x02, 'b', 'c'}, 64},
        {"match without its distance byte", {0x00, 'a', 0x20}, 64},
        {"level 1 match without its extension", {0x00, 'a', 0xE0}, 64},
        {"level 2 extension run never closed", {0x20, 'a', 0xE0, 0xFF, 0xFF}, 64},
        {"level 2 far distance cut short", {0x20, 'a', 0x3F, 0xFF, 0x00}, 64},
        {"reference before the start", {0x00, 'a', 0x20, 0x01}, 64},
        {"far reference before the start", {0x20, 'a', 0x3F, 0xFF, 0x00, 0x00}, 64},
        {"level mark 2", {0x40, 'a'}, 64},
        {"level mark 7", {0xE0, 'a'}, 64},
        {"literal run over maxout", {0x03, 'a', 'b', 'c', 'd'}, 3},
        {"match over maxout", {0x00, 'a', 0x20, 0x00}, 3},
        {"level 2 extension over maxout", {0x20, 'a', 0xE0, 0xFF, 0xFF, 0x00, 0x00}, 500},
    };
    Bytes out;
    for (const auto& c : cases)
        EXPECT_EQ(decompress(c.block, c.maxout, out), 0) << c.what;

    // The same shapes, intact, do decode.
    EXPECT_EQ(decompress({0x00, 'a', 0x20, 0x00}, 4, out), 4);
    EXPECT_TRUE(out == Bytes({'a', 'a', 'a', 'a'}));
    // 0xE0 is length code 7, so 2 + 7 + 255 + 255 + 0 = 519 bytes at distance 1, plus the literal:
    // 520, which maxout 500 refused above.
    EXPECT_EQ(decompress({0x20, 'a', 0xE0, 0xFF, 0xFF, 0x00, 0x00}, 520, out), 1 + 7 + 510 + 2);
}

TEST(FastLZDecompress, TruncatedBlocksNeverPassForTheWhole)
{
    Bytes out;
    for (const char* name : {"text-1000", "pixels-1000", "run-4096", "repeat-16384"}) {
        const Vector& v = vectorNamed(name);
        for (const auto* block : {&v.l1, &v.l2}) {
            for (std::size_t cut = 1; cut < block->size(); ++cut) {
                SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
                const Bytes prefix(block->begin(), block->begin() + static_cast<std::ptrdiff_t>(cut));
                const int r = decompress(prefix, v.raw.size(), out);
                // A cut between instructions is a valid shorter block; anything else is refused.
                ASSERT_LT(r, static_cast<int>(v.raw.size()));
                // decompress empties out on refusal, so this only bites when a shorter prefix
                // decodes: its bytes must start the source.
                EXPECT_TRUE(std::equal(out.begin(), out.end(), v.raw.begin()));
            }
        }
    }
}

// Success must not depend on spare room past the output, and garbage stays inside the buffers.
void expectConsistent(const Bytes& block, std::size_t maxout)
{
    Bytes out, again;
    const int r = decompress(block, maxout, out);
    ASSERT_GE(r, 0);
    ASSERT_LE(r, static_cast<int>(maxout));
    // After a zero result there is nothing more to compare.
    if (r > 0) {
        ASSERT_EQ(decompress(block, static_cast<std::size_t>(r), again), r);
        ASSERT_TRUE(again == out);
        ASSERT_EQ(decompress(block, static_cast<std::size_t>(r) - 1, again), 0);
    }
}

TEST(FastLZDecompress, GarbageStaysInBounds)
{
    std::mt19937 rng(20240611);
    auto byte = [&] { return static_cast<std::uint8_t>(rng()); };
    for (int i = 0; i < 3000; ++i) {
        Bytes block(1 + rng() % 300);
        for (auto& b : block)
            b = byte();
        // Even rounds leave the top three bits at 0 or 1, levels 1 and 2. Odd rounds keep any
        // mark, so unknown levels come up too.
        block[0] &= i % 2 == 0 ? 0x3F : 0xFF;  // mostly valid level marks
        expectConsistent(block, 1 + rng() % 4096);
    }
    for (const char* name : {"text-1000", "pixels-4096", "repeat-16384"}) {
        const Vector& v = vectorNamed(name);
        for (const auto* base : {&v.l1, &v.l2}) {
            for (int i = 0; i < 300; ++i) {
                Bytes block = *base;
                // One to four bytes of a reference block replaced by random values.
                for (int flips = 1 + static_cast<int>(rng() % 4); flips > 0; --flips)
                    block[rng() % block.size()] = byte();
                expectConsistent(block, v.raw.size());
            }
        }
    }
}

}  // namespace
}  // namespace fastlz_test
