#include "StrictReader.h"
#include "Vectors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

namespace fastlz_test {
namespace {

// A block of ours: within the caller's bound, marked with its level, decoding back to raw, and
// fit for the desktop's decoder: it reads strictly to its end and its last instruction is a
// literal run.
void expectRoundTrip(int level, const Bytes& raw, const Bytes& block)
{
    ASSERT_FALSE(block.empty());
    EXPECT_LE(block.size(), compressBound(raw.size()));
    EXPECT_EQ(block[0] >> 5, level - 1);
    Bytes out;
    EXPECT_EQ(decompress(block, raw.size(), out), static_cast<int>(raw.size()));
    EXPECT_TRUE(out == raw);
    const StrictRead strict = strictRead(block);
    EXPECT_EQ(strict.fault, "");
    EXPECT_TRUE(strict.endsWithLiterals) << "the block ends with a match";
    EXPECT_TRUE(strict.output == raw);
}

std::string familyOf(const std::string& name) { return name.substr(0, name.find('-')); }

TEST(FastLZCompress, EveryVectorRoundTripsAtBothLevels)
{
    struct Sizes {
        std::size_t ours[2] = {};
        std::size_t reference[2] = {};
    };
    std::map<std::string, Sizes> families;
    for (const auto& v : vectors()) {
        for (int level : {1, 2}) {
            SCOPED_TRACE(v.name + " level " + std::to_string(level));
            const Bytes block = compress(level, v.raw);
            expectRoundTrip(level, v.raw, block);
            Sizes& s = families[familyOf(v.name)];
            s.ours[level - 1] += block.size();
            s.reference[level - 1] += (level == 1 ? v.l1 : v.l2).size();
        }
    }
    // Guards against a search that quietly stops finding matches: per family we stay within a
    // few percent of the reference compressor.
    for (const auto& [family, s] : families) {
        for (int i = 0; i < 2; ++i) {
            EXPECT_LE(s.ours[i], s.reference[i] + s.reference[i] / 50 + 64)
                << family << " level " << i + 1 << ": ours " << s.ours[i] << ", reference " << s.reference[i];
        }
    }
}

TEST(FastLZCompress, InputsEndingInsideLongRepeatsEndWithLiterals)
{
    // A random stretch repeated to the end of the input, which cuts the last repeat short. A period
    // of 1 is a run, 3000 is in reach of both levels, 10000 only of level 2's far matches.
    std::mt19937 rng(5);
    for (std::size_t size : {16 << 10, 64 << 10, 128 << 10, 256 << 10}) {
        for (std::size_t period : {1, 3000, 10000}) {
            Bytes raw(size);
            for (std::size_t i = 0; i < size; ++i)
                raw[i] = i < period ? static_cast<std::uint8_t>(rng()) : raw[i - period];
            for (int level : {1, 2}) {
                SCOPED_TRACE("size " + std::to_string(size) + " period " + std::to_string(period) + " level " +
                             std::to_string(level));
                expectRoundTrip(level, raw, compress(level, raw));
            }
        }
    }
}

TEST(FastLZCompress, TheStrictReaderTakesReferenceBlocksAndRefusesWhatTheDesktopRefuses)
{
    // Its refusals in our blocks are real ones only if the reference's own blocks all pass.
    for (const auto& v : vectors()) {
        for (const auto* block : {&v.l1, &v.l2}) {
            SCOPED_TRACE(v.name + (block == &v.l1 ? ".l1" : ".l2"));
            const StrictRead r = strictRead(*block);
            EXPECT_EQ(r.fault, "");
            EXPECT_TRUE(r.output == v.raw);
        }
    }

    Bytes head;  // level 2, 8200 literal bytes: enough history for a far match
    for (std::size_t i = 0; i < 8200; i += 8) {
        head.push_back(7);
        for (std::size_t j = 0; j < 8; ++j)
            head.push_back(static_cast<std::uint8_t>(i + j));
    }
    head[0] |= 0x20;
    auto with = [&](Bytes tail) {
        Bytes b = head;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    struct Case {
        const char* what;
        Bytes block;
        const char* fault;  // "" when it reads
    };
    const Case cases[] = {
        {"far match, then a literal", with({0x7F, 0xFF, 0x00, 0x00, 0x00, 'z'}), ""},
        {"far match last", with({0x7F, 0xFF, 0x00, 0x00}), "end the block"},
        {"far distance cut short", with({0x7F, 0xFF, 0x00}), "far distance of the match at 9225 read past the end"},
        {"level 1 extension last", {0x00, 'a', 0xE0, 0x01}, "length extension of the match at 2 read past the end"},
        {"level 2 extension run last", {0x20, 'a', 0xE0, 0xFF, 0x01}, "length extension"},
        {"lone control byte", {0x00, 'a', 0x20}, "control byte at 2 without an operand"},
    };
    for (const auto& c : cases) {
        const StrictRead r = strictRead(c.block);
        if (*c.fault == '\0')
            EXPECT_EQ(r.fault, "") << c.what;
        else
            EXPECT_NE(r.fault.find(c.fault), std::string::npos) << c.what << ": " << r.fault;
    }
}

TEST(FastLZCompress, FuzzSeedsRoundTripAtBothLevels)
{
    const std::filesystem::path corpus = std::filesystem::path(VX_SOURCE_ROOT) / "fuzz" / "corpus";
    for (const char* target : {"fastlz_roundtrip", "fastlz_decompress"}) {
        std::size_t seeds = 0;
        for (const auto& entry : std::filesystem::directory_iterator(corpus / target)) {
            const Bytes raw = readFile(entry.path());
            for (int level : {1, 2}) {
                SCOPED_TRACE(entry.path().filename().string() + " level " + std::to_string(level));
                expectRoundTrip(level, raw, compress(level, raw));
            }
            ++seeds;
        }
        EXPECT_GT(seeds, 0u) << "no seeds in " << target;
    }
}

TEST(FastLZCompress, EveryLengthRoundTrips)
{
    // Lengths around literal-run chunks, level 1's longest match (264) and its multiples.
    std::mt19937 rng(7);
    for (std::size_t n = 1; n <= 800; ++n) {
        Bytes random(n), run(n, 0x5A), pixels(n), mixed(n);
        for (std::size_t i = 0; i < n; ++i) {
            random[i] = static_cast<std::uint8_t>(rng());
            pixels[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 0xFF : (i / 24) * 16 + i % 4);
            mixed[i] = i % 100 < 50 ? random[i % 50] : static_cast<std::uint8_t>(rng());
        }
        for (const Bytes* raw : {&random, &run, &pixels, &mixed}) {
            for (int level : {1, 2}) {
                SCOPED_TRACE("length " + std::to_string(n) + " level " + std::to_string(level));
                expectRoundTrip(level, *raw, compress(level, *raw));
            }
        }
    }
}

TEST(FastLZCompress, ShortMatchesNeverGrowTheBlock)
{
    // Random bytes, then snippets of three or four bytes copied from just beyond 8 KiB back (far at
    // level 2, out of reach at level 1), each followed by a random byte. A match that costs as much as
    // it covers, plus the literal run it splits, would push the block past the caller's bound.
    std::mt19937 rng(11);
    Bytes raw(9000);
    for (auto& b : raw)
        b = static_cast<std::uint8_t>(rng());
    while (raw.size() < 40000) {
        const std::size_t from = raw.size() - 8192 - rng() % 400;
        for (std::size_t i = 0, n = 3 + rng() % 2; i < n; ++i)
            raw.push_back(raw[from + i]);
        raw.push_back(static_cast<std::uint8_t>(rng()));
    }
    for (int level : {1, 2}) {
        SCOPED_TRACE(level);
        expectRoundTrip(level, raw, compress(level, raw));
    }
}

TEST(FastLZCompress, Level2ReachesBeyondLevel1Distances)
{
    // A random block repeated 20 KiB later: only far matches can find the copy.
    const Vector& v = vectorNamed("repeat-131072");
    const std::size_t l1 = compress(1, v.raw).size();
    const std::size_t l2 = compress(2, v.raw).size();
    EXPECT_LT(l2, l1 * 3 / 4) << "level 1 " << l1 << ", level 2 " << l2;
}

TEST(FastLZCompress, DefaultLevelFollowsInputSize)
{
    for (std::size_t n : {65535, 65536}) {
        const Bytes raw(n, 'x');
        Bytes block(compressBound(n));
        const int r = fastlz_compress(raw.data(), static_cast<int>(n), block.data());
        ASSERT_GT(r, 0);
        block.resize(static_cast<std::size_t>(r));
        expectRoundTrip(n < 65536 ? 1 : 2, raw, block);
    }
}

TEST(FastLZCompress, RefusesNothingToDoAndUnknownLevels)
{
    Bytes raw(100, 'x'), out(compressBound(100));
    EXPECT_EQ(fastlz_compress_level(1, raw.data(), 0, out.data()), 0);
    EXPECT_EQ(fastlz_compress_level(2, raw.data(), -5, out.data()), 0);
    for (int level : {0, 3, -1})
        EXPECT_EQ(fastlz_compress_level(level, raw.data(), 100, out.data()), 0) << level;
}

}  // namespace
}  // namespace fastlz_test
