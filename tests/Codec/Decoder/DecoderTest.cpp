// The tile decoder's frame passes: which tiles it takes, in which order, where they land in the
// frame buffer, and what it does when the buffer is not there.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "Codec/Decoder/TBDecoder.h"
#include "Codec/Decoder/TBMemoryFrameBuffer.h"
#include "DecoderFixtures.h"

namespace decoder_test {
namespace {

using utils_test::LogCapture;

// The buffer is filled with this byte before each batch, so a pixel that still reads kNoWrite
// (three such bytes, read by colourAt as blue, green and red) was never written by the decoder.
constexpr uint8_t kUntouched = 0xEE;
const Colour kNoWrite{kUntouched, kUntouched, kUntouched};

// Channels above 128 lose 128 and the rest drop to 0. For Bright {150, 160, 170} the result is
// {22, 32, 42}, the colour the correction cases expect where a correction tile is shown over key
// pixels at generation 0.
Colour minus128(Colour c) {
    auto d = [](uint8_t v) { return static_cast<uint8_t>(v > 128 ? v - 128 : 0); };
    return {d(c.b), d(c.g), d(c.r)};
}

// exactColour keeps R - B even and 2G - R - B a multiple of 4. For n = 1, b = 37 + 20 = 57, r = 57
// + 22 = 79 and g = 68 + 10 = 78, so A is {57, 78, 79} and 2G - R - B = 20.
const Colour A = exactColour(1), B = exactColour(2), C = exactColour(3), D = exactColour(4);
// Every channel of Bright is above 128, so minus128 leaves {22, 32, 42}, which differs from both
// Bright and black and tells the corrected result apart.
const Colour Bright{150, 160, 170};  // exact too: R - B = 20, 2G - R - B = 0

// Pixel coordinates, not tile coordinates, read from the frame after the whole batch has been
// pushed.
struct PixelCheck {
    int x, y;
    Colour colour;
};

// The pixel the commit observer reads at each commit of the batch under test.
struct Probe {
    int x, y;
};

// Tile coordinates and the generation keyFrame().generationAt must report there; a position no
// tile reached reads 0.
struct GenerationCheck {
    int x, y;
    uint32_t generation;
};

// One row of the frame-pass table; the test runs each row with one and with three workers, on a
// fresh decoder and buffer each time.
struct Case {
    const char* name;
    uint64_t width, height;
    uint64_t rowAlignment;  // padding of the buffer's rows
    // These are pushed before the counters are read and the console is cleared, so their commits,
    // redraws and log lines are not counted.
    std::vector<std::vector<TilePlan>> earlier;  // batches before the one under test
    std::vector<TilePlan> batch;
    uint64_t passes;       // commits of the batch under test
    uint64_t redraws;      // redraw requests of the batch under test
    Probe probe;           // read after each pass of the batch under test
    // One colour per observer call, in order; the tables list as many entries as passes.
    std::vector<Colour> probeAfterPass;
    std::vector<PixelCheck> pixels;  // after the batch
    std::vector<GenerationCheck> generations;
    // Compared in order with refusals(), which keeps only the lines starting "Invalid x,y" or "Old
    // gen tile".
    std::vector<std::string> consoleLines;  // exactly these refusal lines
};

// An I-kind plan: TilePlan's defaults leave factor 1 and no subsampling, so flatTile runs it
// through the lossless encoder.
TilePlan tile(int x, int y, uint32_t generation, Colour colour, bool redraw = false) {
    TilePlan s;
    s.x = x;
    s.y = y;
    s.generation = generation;
    s.colour = colour;
    s.redraw = redraw;
    return s;
}

// A non-I kind makes flatTile build a raw tile with a header and fixed content, so the colour is
// unused. Factor 0 adds nothing to the flags, which hold the redraw bit 0x80 and the kind shifted
// by 4.
TilePlan correction(int x, int y, uint32_t generation) {
    TilePlan s = tile(x, y, generation, {});
    s.kind = vxenc::kTileKindCorrection;
    s.factor = 0;
    return s;
}

// rfind with position 0 matches only at the start, so this is a prefix test; other decoder log
// lines are dropped and the kept ones stay in order.
std::vector<std::string> refusals(const std::vector<std::string>& console) {
    std::vector<std::string> out;
    for (const std::string& line : console)
        if (line.rfind("Invalid x,y", 0) == 0 || line.rfind("Old gen tile", 0) == 0) out.push_back(line);
    return out;
}

// Each case pushes its earlier batches first, then the batch under test, and checks commits,
// redraw requests, probe colours, pixels, generations and refusal lines for that batch alone.
TEST(TBDecoder, FramePassEdgeCases) {
    // In the first case, generation 5 gets a pass of its own before the 7s, so (70, 70) in tile
    // (1, 1) shows B after pass one; then A and C land in arrival order and C stays. (200, 200) is
    // tile (3, 3), never sent. In the 1000-wide case there are 1000 / 64 rounded up, 16 columns;
    // the last starts at 960, leaving 40 pixels, and x 1000 and 1023 lie past the frame's width
    // and must keep the fill.
    const std::vector<Case> cases = {
        {"generations 7, 5, 7: the 5 first, then both 7s in arrival order",
         256, 256, 0, {},
         {tile(1, 1, 7, A), tile(1, 1, 5, B), tile(0, 0, 7, D), tile(1, 1, 7, C)},
         2, 0, {70, 70}, {B, C},
         {{70, 70, C}, {0, 0, D}, {200, 200, kNoWrite}},
         {{1, 1, 7}, {0, 0, 7}, {2, 2, 0}},
         {}},
        {"generation 0 comes before 4294967295 (no wrap-around)",
         256, 256, 0, {},
         {tile(0, 0, 4294967295u, A), tile(0, 0, 0, B)},
         2, 0, {0, 0}, {B, A}, {}, {{0, 0, 4294967295u}}, {}},
        {"an older generation is refused, an equal one accepted",
         256, 256, 0, {{tile(1, 1, 4, A)}},
         {tile(1, 1, 3, B), tile(1, 1, 4, C)},
         2, 0, {64, 64}, {A, C}, {{127, 127, C}}, {{1, 1, 4}},
         {"Old gen tile, skipping. (1, 1) [generation]. Incoming: [3] Current:[4]"}},
        {"tiles outside the grid are refused but their redraw bit counts",
         256, 256, 0, {},
         {tile(4, 0, 1, A, true), tile(0, 4, 1, A), tile(3, 3, 1, B)},
         1, 1, {255, 255}, {B}, {{0, 0, kNoWrite}}, {{3, 3, 1}},
         {"Invalid x,y (4,0)", "Invalid x,y (0,4)"}},
        {"a pass with no accepted tile still locks and unlocks, and asks no redraw without the bit",
         256, 256, 0, {},
         {tile(9, 9, 1, A)},
         1, 0, {0, 0}, {kNoWrite}, {}, {}, {"Invalid x,y (9,9)"}},
        {"a redraw bit asks for a redraw of its own pass only",
         256, 256, 0, {},
         {tile(0, 0, 2, A), tile(1, 0, 1, B, true)},
         2, 1, {64, 0}, {B, B}, {{0, 0, A}}, {}, {}},
        {"a frame 1000 wide: column 15 is copied 40 pixels wide",
         1000, 128, 4096, {},
         {tile(15, 0, 1, A), tile(15, 1, 1, B)},
         1, 0, {999, 127}, {B},
         {{960, 0, A}, {999, 63, A}, {1000, 0, kNoWrite}, {1023, 127, kNoWrite}, {959, 0, kNoWrite}}, {}, {}},
        {"a frame 100 high: row 1 is copied 36 rows high",
         128, 100, 0, {},
         {tile(1, 1, 1, A)},
         1, 0, {127, 99}, {A}, {{64, 64, A}, {63, 99, kNoWrite}}, {}, {}},
        {"a correction tile on a key slot at generation 0 shows the key pixels with the residual planes",
         128, 128, 0, {{tile(0, 0, 0, Bright)}},
         {correction(0, 0, 0)},
         1, 0, {5, 5}, {minus128(Bright)}, {}, {{0, 0, 0}}, {}},
        {"a correction tile at any other key generation shows the plain key pixels",
         128, 128, 0, {{tile(0, 0, 3, Bright)}},
         {correction(0, 0, 3)},
         1, 0, {5, 5}, {Bright}, {}, {{0, 0, 3}}, {}},
        {"a correction tile after a key tile of its position in one pass shows the corrected pixels",
         128, 128, 0, {},
         {tile(0, 0, 0, Bright), correction(0, 0, 0)},
         1, 0, {5, 5}, {minus128(Bright)}, {}, {{0, 0, 0}}, {}},
        {"a key tile after a correction tile of its position in one pass shows the plain key pixels",
         128, 128, 0, {},
         {correction(0, 0, 0), tile(0, 0, 0, Bright)},
         1, 0, {5, 5}, {Bright}, {}, {{0, 0, 0}}, {}},
        {"an unused kind is accepted and leaves the key pixels",
         128, 128, 0, {{tile(1, 0, 2, A)}},
         {[] { TilePlan s = tile(1, 0, 2, {}); s.kind = vxenc::kTileKindUnused; return s; }()},
         1, 0, {64, 0}, {A}, {}, {{1, 0, 2}}, {}},
    };

    // The tables are process-wide, so they are loaded once before any decoder is made and both
    // sides use the coefficient-1 set.
    loadTables(losslessEncoder());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Running one and three workers on the same table requires every outcome, including the
        // order within a pass, to be the same whatever the worker count.
        for (int workers : {1, 3}) {
            // Made inside the loop, so each run's console starts empty and refusal lines of one
            // run cannot reach the next.
            LogCapture log;
            auto decoder = TBDecoder::decoderWithFrameFormat(format(c.width, c.height), workers);
            ASSERT_TRUE(decoder);
            auto buffer = std::make_shared<TBMemoryFrameBuffer>(TBMemoryFrameBufferOptions{.rowAlignment = c.rowAlignment});
            buffer->setPixelSize(TBSizeMake(double(c.width), double(c.height)));
            // Filled before the buffer is attached, so any pixel the decoder leaves alone reads
            // kUntouched.
            buffer->fill(kUntouched);
            decoder->setDestinationFrameBuffer(buffer);
            // Read after setPixelSize, so the stride includes any padding rowAlignment adds; the
            // observer and the pixel checks index rows with it.
            const uint64_t stride = buffer->bytesPerRow();

            for (const auto& earlier : c.earlier) {
                std::vector<Bytes> tiles;
                for (const TilePlan& s : earlier) tiles.push_back(flatTile(s));
                push(*decoder, tiles);
            }
            // Clearing here and taking the counts below leaves only the batch under test in the
            // console and in the deltas.
            log.clearConsole();
            const uint64_t commitsBefore = buffer->commitCount(), redrawsBefore = buffer->needsDisplayCount();
            std::vector<Colour> seen;
            // The observer captures by reference; it runs during the push below, while seen and c
            // are still alive.
            buffer->setCommitObserver([&](const std::vector<uint8_t>& bytes) {
                seen.push_back(colourAt(bytes, stride, c.probe.x, c.probe.y));
            });

            std::vector<Bytes> tiles;
            for (const TilePlan& s : c.batch) tiles.push_back(flatTile(s));
            push(*decoder, tiles);

            // Deltas rather than totals, since the earlier batches commit and may ask for redraws
            // too.
            EXPECT_EQ(buffer->commitCount() - commitsBefore, c.passes);
            EXPECT_EQ(buffer->needsDisplayCount() - redrawsBefore, c.redraws);
            EXPECT_EQ(seen, c.probeAfterPass);
            const std::vector<uint8_t> frame = buffer->pixels();
            for (const PixelCheck& p : c.pixels)
                EXPECT_EQ(colourAt(frame, stride, p.x, p.y), p.colour) << "pixel " << p.x << "," << p.y;
            // generationAt takes tile coordinates; the first case expects 0 at (2, 2), where no
            // tile arrived.
            for (const GenerationCheck& g : c.generations)
                EXPECT_EQ(decoder->keyFrame().generationAt(g.x, g.y), g.generation)
                    << "tile " << g.x << "," << g.y;
            EXPECT_EQ(refusals(log.console()), c.consoleLines);
        }
    }
}

// The stores hold the tiles the desktop sent and nothing more: a new decoder has no slot at all,
// an accepted tile makes the key slot of its position (a correction tile its correction slot as
// well), and refused tiles make none.
TEST(TBDecoder, StoresHaveSlotsOnlyWhereTilesWereTaken) {
    loadTables(losslessEncoder());
    // 1000 / 64 and 700 / 64 rounded up give the grid, so valid x runs 0 to 15 and valid y 0 to
    // 10, and the tiles at (16, 0) and (0, 11) below fall outside.
    auto decoder = TBDecoder::decoderWithFrameFormat(format(1000, 700), 2);  // 16 x 11 tiles
    ASSERT_TRUE(decoder);
    auto buffer = std::make_shared<TBMemoryFrameBuffer>();
    buffer->setPixelSize(TBSizeMake(1000, 700));
    decoder->setDestinationFrameBuffer(buffer);
    // Lists slots with x in the outer loop and y in the inner, key before correction for a
    // position, which fixes the order the expected vector must follow.
    auto made = [&] {
        std::vector<std::string> out;
        const TBKeyFrame& key = decoder->keyFrame();
        const TBCorrectionFrame& corrections = decoder->correctionFrame();
        for (int x = 0; x < key.numTilesX; ++x)
            for (int y = 0; y < key.numTilesY; ++y) {
                if (key.slot(x, y)) out.push_back("key " + TBCoord::coordWithX(x, y).description());
                if (corrections.slot(x, y)) out.push_back("correction " + TBCoord::coordWithX(x, y).description());
            }
        return out;
    };
    // A new decoder has no key or correction slot anywhere.
    EXPECT_EQ(made(), std::vector<std::string>{});

    // (3, 2) at generation 4 is taken, the correction at (15, 10) makes both slots there, and (16,
    // 0) and (0, 11) are outside the grid and make none.
    push(*decoder, {flatTile(tile(3, 2, 4, A)), flatTile(correction(15, 10, 1)), flatTile(tile(16, 0, 4, B)),
                    flatTile(tile(0, 11, 4, B))});
    // Generation 3 at (3, 2) is older than the 4 held there and is refused; 5 is taken, so (3, 2)
    // shows D.
    push(*decoder, {flatTile(tile(3, 2, 3, C)), flatTile(tile(3, 2, 5, D))});
    EXPECT_EQ(made(), (std::vector<std::string>{"key (3, 2)", "key (15, 10)", "correction (15, 10)"}));
    const TBTileSlot* taken = decoder->keyFrame().slot(3, 2);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->header.x, 3);
    EXPECT_EQ(taken->header.y, 2);
    EXPECT_EQ(taken->header.generation, 5u);
    // The key slot made by the correction tile reports generation 0, as does (7, 7), which has no
    // slot.
    EXPECT_EQ(decoder->keyFrame().generationAt(15, 10), 0u);
    EXPECT_EQ(decoder->keyFrame().generationAt(7, 7), 0u);
    // The correction is shown over the blank key pixels of its position.
    EXPECT_EQ(colourAt(buffer->pixels(), buffer->bytesPerRow(), 980, 690), (Colour{0, 0, 0}));
    // Pixel (200, 130) is in tile (3, 2), since 200 / 64 = 3 and 130 / 64 = 2, and shows D of
    // generation 5.
    EXPECT_EQ(colourAt(buffer->pixels(), buffer->bytesPerRow(), 200, 130), D);
}

// The table expects the bucket (y × columns + x) mod buckets. For the fifth row, 31 × 43 + 42 =
// 1375, and 1375 mod 8 = 7; with one bucket every tile falls in bucket 0.
TEST(TBDecoder, BucketOfATile) {
    struct Row {
        uint32_t x, y;
        int32_t columns;
        int buckets;
        int bucket;
    } rows[] = {
        {3, 2, 16, 6, 5},      // (3 + 32) mod 6
        {0, 0, 16, 6, 0},
        {15, 0, 16, 6, 3},
        {0, 1, 16, 6, 4},      // neighbours in a column spread too
        {42, 31, 43, 8, 7},    // last tile of 2732 x 2048: 1375 mod 8
        {5, 7, 43, 1, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(TBDecoder::bucketForTile(r.x, r.y, r.columns, r.buckets), r.bucket) << r.x << "," << r.y;
}

// Many tiles of one position in one pass: they share a bucket, so the last to arrive is what the
// frame shows, whatever the number of workers.
TEST(TBDecoder, LaterTileOfAPositionWinsWithinAPass) {
    LogCapture log;
    loadTables(losslessEncoder());
    std::vector<Bytes> tiles;
    std::vector<Colour> last(32);
    // Six rounds over the same 32 positions, all at generation 9, make 192 tiles that the decoder
    // takes in one pass, as the single commit below shows; last keeps each position's final-round
    // colour.
    for (int round = 0; round < 6; ++round)
        for (int t = 0; t < 32; ++t) {
            const Colour colour = exactColour(round * 32 + t);
            tiles.push_back(flatTile(tile(t % 8, t / 8, 9, colour)));
            last[static_cast<size_t>(t)] = colour;
        }
    // Worker counts from one to eight must all leave the last-arriving tile of every position on
    // screen.
    for (int workers : {1, 2, 5, 8}) {
        auto decoder = TBDecoder::decoderWithFrameFormat(format(512, 256), workers);
        auto buffer = std::make_shared<TBMemoryFrameBuffer>();
        buffer->setPixelSize(TBSizeMake(512, 256));
        decoder->setDestinationFrameBuffer(buffer);
        push(*decoder, tiles);
        EXPECT_EQ(buffer->commitCount(), 1u);
        const auto frame = buffer->pixels();
        // Probe inside each tile: position t covers x from (t % 8) × 64 and y from (t / 8) × 64,
        // and the 8 × 4 grid fills the 512 × 256 frame.
        for (int t = 0; t < 32; ++t)
            EXPECT_EQ(colourAt(frame, buffer->bytesPerRow(), (t % 8) * 64 + 17, (t / 8) * 64 + 40),
                      last[static_cast<size_t>(t)])
                << workers << " workers, tile " << t;
    }
}

// A tile numbered far ahead of the desktop's generations (a forged or corrupt datagram: one near
// 2^32, or one a long way ahead) is shown, but does not keep its position from the desktop's next
// tile there; when two such batches moved the numbering, the desktop's own tiles that keep coming
// take it back. A late tile older than what its position holds is still refused, and a jump the
// desktop's own numbering makes is followed.
TEST(TBDecoder, TilesNumberedFarAheadDoNotKeepTheirPositionFromTheDesktop) {
    // kNear2to32 is 16 short of 2^32, and kFarAhead is 100000 past generation 10, where the
    // stories start.
    constexpr uint32_t kNear2to32 = 0xFFFFFFF0u, kFarAhead = 10 + 100000;
    // followed is compared with followedGeneration(); shown is read at pixel (84, 84), inside tile
    // (1, 1).
    struct Story {
        const char* name;
        std::vector<std::vector<TilePlan>> batches;
        Colour shown;  // at tile (1, 1) after the batches
        uint32_t generation;  // of tile (1, 1)
        uint32_t followed;
    };
    // Desktop tiles at 10, one forged tile at (1, 1), desktop 11 elsewhere, then desktop 12 at (1,
    // 1). The story expects D with generation 12 there, and the late 11 is refused because 12 is
    // held.
    auto forgedThenDesktop = [](uint32_t forged) {
        return std::vector<std::vector<TilePlan>>{
            {tile(0, 0, 10, A), tile(1, 1, 10, A)},
            {tile(1, 1, forged, B)},
            {tile(0, 0, 11, C)},
            {tile(1, 1, 12, D)},
            {tile(1, 1, 11, C)},  // late: refused
        };
    };
    // Two batches at forged and forged + 1, after which the desktop goes on from 11 to 14. (1, 1)
    // must end at 14 with D while the late 13 is refused. With kNear2to32 - 1 passed in, forged +
    // 1 is kNear2to32 itself.
    auto twoForgedThenDesktop = [](uint32_t forged) {
        return std::vector<std::vector<TilePlan>>{
            {tile(0, 0, 10, A), tile(1, 1, 10, A)},
            {tile(1, 1, forged, B)},
            {tile(1, 0, forged + 1, B)},  // confirms the first
            {tile(0, 0, 11, C)},
            {tile(0, 0, 12, C), tile(1, 1, 12, C)},
            {tile(0, 1, 13, C)},
            {tile(1, 1, 14, D)},
            {tile(1, 1, 13, C)},  // late: refused
        };
    };
    // In the last story, 10 + kTBTileGenerationReach is followed as the desktop's own number, so
    // the later 11 at (1, 1) is refused and B stays.
    const std::vector<Story> stories = {
        {"one tile near 2^32", forgedThenDesktop(kNear2to32), D, 12, 12},
        {"one tile far ahead", forgedThenDesktop(kFarAhead), D, 12, 12},
        {"two batches near 2^32", twoForgedThenDesktop(kNear2to32 - 1), D, 14, 14},
        {"two batches far ahead", twoForgedThenDesktop(kFarAhead), D, 14, 14},
        {"the first tile of a set-up far ahead",
         {{tile(1, 1, kNear2to32, B)}, {tile(0, 0, 10, A)}, {tile(0, 0, 11, A)}, {tile(0, 0, 12, A)},
          {tile(1, 1, 13, D)}, {tile(1, 1, 12, C)}},
         D, 13, 13},
        {"the desktop's own jump, followed once its next batch comes",
         {{tile(0, 0, 10, A), tile(1, 1, 10, A)},
          {tile(1, 1, kFarAhead, B)},
          {tile(0, 0, kFarAhead + 1, C)},
          {tile(1, 1, kFarAhead + 2, D)},
          {tile(1, 1, kFarAhead + 1, C)}},  // late: refused
         D, kFarAhead + 2, kFarAhead + 2},
        {"a tile within the reach ahead is the desktop's numbering",
         {{tile(0, 0, 10, A), tile(1, 1, 10, A)}, {tile(1, 1, 10 + kTBTileGenerationReach, B)}, {tile(1, 1, 11, C)}},
         B, 10 + kTBTileGenerationReach, 10 + kTBTileGenerationReach},
    };
    LogCapture log;
    loadTables(losslessEncoder());
    for (const Story& story : stories) {
        SCOPED_TRACE(story.name);
        // One worker per story, with state built only by its batches, in order.
        auto decoder = TBDecoder::decoderWithFrameFormat(format(256, 256), 1);
        auto buffer = std::make_shared<TBMemoryFrameBuffer>();
        buffer->setPixelSize(TBSizeMake(256, 256));
        decoder->setDestinationFrameBuffer(buffer);
        for (const auto& batch : story.batches) {
            std::vector<Bytes> tiles;
            for (const TilePlan& s : batch) tiles.push_back(flatTile(s));
            push(*decoder, tiles);
        }
        EXPECT_EQ(colourAt(buffer->pixels(), buffer->bytesPerRow(), 64 + 20, 64 + 20), story.shown);
        EXPECT_EQ(decoder->keyFrame().generationAt(1, 1), story.generation);
        EXPECT_EQ(decoder->followedGeneration(), story.followed);
    }
}

// A positive request is taken as given, 0 asks for the logical processor count, and a negative one
// only has to give at least one worker.
TEST(TBDecoder, WorkerCountIsAtLeastOne) {
    for (int asked : {-3, 0, 1, 5}) {
        TBDecoder decoder(format(128, 64), asked);
        EXPECT_GE(decoder.cpuCount(), 1) << asked;
        if (asked > 0) {
            EXPECT_EQ(decoder.cpuCount(), asked);
        } else if (asked == 0) {
            EXPECT_EQ(decoder.cpuCount(), TBDecoder::logicalProcessorCount());
        }
    }
    LogCapture log;
    loadTables(losslessEncoder());
    // A decoder built directly with -3 workers still decodes: tile (1, 0) covers x 64 to 127, so
    // pixel (100, 10) must show A.
    TBDecoder decoder(format(128, 64), -3);
    auto buffer = std::make_shared<TBMemoryFrameBuffer>();
    buffer->setPixelSize(TBSizeMake(128, 64));
    decoder.setDestinationFrameBuffer(buffer);
    push(decoder, {flatTile(tile(1, 0, 1, A))});
    EXPECT_EQ(colourAt(buffer->pixels(), buffer->bytesPerRow(), 100, 10), A);
}

// How many helpers a decoder starts follows from the tiles of its passes, not from the workers it
// may have: a pass too small to share starts none, one worth n threads starts n - 1 helpers (at
// most the workers less one), and passes of the same size keep reusing them.
TEST(TBDecoder, HelpersFollowTheWorkNotTheWorkerCount) {
    LogCapture log;
    loadTables(losslessEncoder());
    std::vector<Bytes> tiles;
    // The 96 tiles at generation 1 cover the first six rows of the 16-column grid of 1024 × 768;
    // first(n) copies the first n of them.
    for (int t = 0; t < 96; ++t) tiles.push_back(flatTile(tile(t % 16, t / 16, 1, exactColour(t))));
    const auto first = [&](size_t n) { return std::vector<Bytes>(tiles.begin(), tiles.begin() + n); };
    struct Case {
        int workers;
        size_t tiles;
        size_t helpers;
    };
    // With 8 workers, 63 tiles start no helper, 80 start one and 96 start two. With 3, 2 and 1
    // workers, 96 tiles start 2, 1 and 0 helpers, capped at the workers less one.
    const Case cases[] = {
        {8, 1, 0}, {8, 63, 0}, {8, 80, 1}, {8, 96, 2}, {3, 96, 2}, {2, 96, 1}, {1, 96, 0},
    };
    for (const Case& c : cases) {
        auto decoder = TBDecoder::decoderWithFrameFormat(format(1024, 768), c.workers);
        auto buffer = std::make_shared<TBMemoryFrameBuffer>();
        buffer->setPixelSize(TBSizeMake(1024, 768));
        decoder->setDestinationFrameBuffer(buffer);
        // Twenty pushes of the same batch. Tiles of an equal generation are accepted, so each push
        // is a pass, and the helper count is read after all of them.
        for (int pass = 0; pass < 20; ++pass) push(*decoder, first(c.tiles));
        EXPECT_EQ(decoder->helperCount(), c.helpers) << c.workers << " workers, " << c.tiles << " tiles";
        // Probes the last tile of the batch: for n = 80, tile 79 is column 15, row 4, and the
        // probe is pixel (969, 265).
        EXPECT_EQ(colourAt(buffer->pixels(), buffer->bytesPerRow(), ((c.tiles - 1) % 16) * 64 + 9,
                           ((c.tiles - 1) / 16) * 64 + 9),
                  exactColour(static_cast<int>(c.tiles) - 1));
    }
}

// A buffer whose extent differs from the agreed size (a portrait frame in a landscape buffer, and
// others): tiles beyond the buffer's rows are left out, and nothing lands beyond its width or in
// the padding of its rows.
TEST(TBDecoder, CopiesStayInsideTheRealBuffer) {
    LogCapture log;
    loadTables(losslessEncoder());
    struct Shape {
        const char* name;
        uint64_t frameWidth, frameHeight;    // agreed
        uint64_t bufferWidth, bufferHeight;  // real
        uint64_t stride;
    } shapes[] = {
        {"portrait frame, landscape buffer", 192, 256, 256, 192, 256 * 4},
        {"frame wider than the buffer", 300, 100, 200, 100, 200 * 4 + 64},
        {"rows shorter than the width says", 256, 128, 256, 128, 150 * 4},
        {"buffer smaller both ways", 256, 256, 100, 70, 100 * 4},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        // The decoder's grid follows the agreed frame, while the buffer reports its own width,
        // height and stride, with 300 guard rows below them.
        auto decoder = TBDecoder::decoderWithFrameFormat(format(s.frameWidth, s.frameHeight), 2);
        auto buffer = std::make_shared<GuardedFrameBuffer>(s.bufferWidth, s.bufferHeight, s.stride);
        decoder->setDestinationFrameBuffer(buffer);
        std::vector<Bytes> tiles;
        // Every tile of the agreed grid is sent, so the copy would reach past the buffer wherever
        // the shapes differ; for the portrait shape the fourth tile row starts at y 192, the
        // buffer's height.
        for (int y = 0; y < decoder->numTilesY(); ++y)
            for (int x = 0; x < decoder->numTilesX(); ++x) tiles.push_back(flatTile(tile(x, y, 1, A)));
        push(*decoder, tiles);
        // brokenGuards counts bytes that changed from 0xA5, in rows past the claimed height or
        // past min(width × 4, stride) within a row.
        EXPECT_EQ(buffer->brokenGuards(), 0u);
        // The first pixel and the last one both sides allow are written.
        const uint64_t lastX = std::min({s.frameWidth, s.bufferWidth, s.stride / 4}) - 1;
        // lastY is the smaller height less one: 191 for the portrait shape, 69 for the smaller
        // buffer. lastX above takes the stride as a third bound, which gives 149 for rows of 600
        // bytes.
        const uint64_t lastY = std::min(s.frameHeight, s.bufferHeight) - 1;
        EXPECT_EQ(colourAt(buffer->block(), s.stride, 0, 0), A);
        EXPECT_EQ(colourAt(buffer->block(), s.stride, lastX, lastY), A);
    }
}

// Three ways the decoder cannot write a pass: the lock is refused, the buffer cannot get memory,
// or the buffer is gone.
TEST(TBDecoder, NoBufferToWriteInto) {
    loadTables(losslessEncoder());
    // The redraw bit is set, so the single redraw request expected below comes from it even when
    // nothing is copied.
    const std::vector<Bytes> tiles = {flatTile(tile(0, 0, 1, A, true))};

    {
        SCOPED_TRACE("lock refused");
        LogCapture log;
        auto decoder = TBDecoder::decoderWithFrameFormat(format(128, 128), 2);
        auto buffer = std::make_shared<TBMemoryFrameBuffer>();
        buffer->setPixelSize(TBSizeMake(128, 128));
        // From here on, the buffer refuses to be locked.
        buffer->setFailsLock(true);
        decoder->setDestinationFrameBuffer(buffer);
        push(*decoder, tiles);
        EXPECT_EQ(buffer->commitCount(), 0u);  // nothing was locked, so nothing is unlocked
        EXPECT_EQ(buffer->needsDisplayCount(), 1u);
        EXPECT_EQ(decoder->keyFrame().generationAt(0, 0), 1u);  // decoded all the same
        EXPECT_TRUE(log.console().size() == 1 && log.console()[0].find("could not be locked") != std::string::npos);
        // Once the lock works again the next pass copies.
        buffer->setFailsLock(false);
        // Generation 2 at (1, 1); pixel (70, 70) lies in it.
        push(*decoder, {flatTile(tile(1, 1, 2, B))});
        EXPECT_EQ(colourAt(buffer->pixels(), buffer->bytesPerRow(), 70, 70), B);
    }
    {
        SCOPED_TRACE("no buffer memory");
        LogCapture log;
        auto decoder = TBDecoder::decoderWithFrameFormat(format(128, 128), 2);
        // maxBytes 1000 is far below the 65536 bytes a 128 × 128 frame of four-byte pixels needs.
        auto buffer = std::make_shared<TBMemoryFrameBuffer>(TBMemoryFrameBufferOptions{.maxBytes = 1000});
        buffer->setPixelSize(TBSizeMake(128, 128));
        decoder->setDestinationFrameBuffer(buffer);
        push(*decoder, tiles);
        // As with the refused lock: no commit, but the redraw bit still asks for one redraw.
        EXPECT_EQ(buffer->commitCount(), 0u);
        EXPECT_EQ(buffer->needsDisplayCount(), 1u);
    }
    {
        SCOPED_TRACE("destination gone");
        LogCapture log;
        auto decoder = TBDecoder::decoderWithFrameFormat(format(128, 128), 2);
        {
            auto buffer = std::make_shared<TBMemoryFrameBuffer>();
            // The test's only shared_ptr to the buffer ends with this scope, before the push.
            decoder->setDestinationFrameBuffer(buffer);
        }
        push(*decoder, tiles);
        // The tile is still decoded into the key frame, and something is logged.
        EXPECT_EQ(decoder->keyFrame().generationAt(0, 0), 1u);
        EXPECT_FALSE(log.console().empty());
    }
}

TEST(TBDecoder, MessagesWithoutAHeaderTakeNoPart) {
    LogCapture log;
    loadTables(losslessEncoder());
    auto decoder = TBDecoder::decoderWithFrameFormat(format(128, 128), 2);
    auto buffer = std::make_shared<TBMemoryFrameBuffer>();
    buffer->setPixelSize(TBSizeMake(128, 128));
    decoder->setDestinationFrameBuffer(buffer);

    // Valid tiles at generations 3 and 5, at (0, 0) and (1, 0); a null message goes between them,
    // at index 1.
    std::vector<std::shared_ptr<TBReadData>> batch = messages({flatTile(tile(0, 0, 3, A)), flatTile(tile(1, 0, 5, B))});
    batch.insert(batch.begin() + 1, nullptr);
    const uint8_t shortTile[] = {0x80, 1, 1, 0, 9};  // a redraw bit, but no whole header
    batch.push_back(TBReadData::readDataWithBytes(shortTile, sizeof shortTile));
    // The same five bytes again, marked as invalid memory.
    auto invalid = TBReadData::readDataWithBytes(shortTile, sizeof shortTile);
    invalid->setMemoryInvalid(true);
    batch.push_back(invalid);
    decoder->pushTiles(batch);

    EXPECT_EQ(buffer->commitCount(), 2u);  // generations 3 and 5; nothing of generation 9
    // The short tile's redraw bit is not counted, unlike a tile outside the grid, whose redraw bit
    // counts.
    EXPECT_EQ(buffer->needsDisplayCount(), 0u);
    EXPECT_EQ(decoder->keyFrame().generationAt(1, 1), 0u);
    const auto frame = buffer->pixels();
    EXPECT_EQ(colourAt(frame, buffer->bytesPerRow(), 10, 10), A);
    EXPECT_EQ(colourAt(frame, buffer->bytesPerRow(), 80, 10), B);
    const auto console = log.console();
    // Across the null message, the short tile and the invalid one, the log expects two null-tile
    // lines and one no-header line.
    EXPECT_EQ(std::count_if(console.begin(), console.end(),
                            [](const std::string& l) { return l.find("Unexpected NULL tile while decoding") != std::string::npos; }),
              2);
    EXPECT_EQ(std::count_if(console.begin(), console.end(),
                            [](const std::string& l) { return l.find("has no header") != std::string::npos; }),
              1);
}

// Checks TBCoord's description, its hash of the "x-y" string, a round trip through encode and
// decode, the "y" field of the encoding, a default coord equal to (0, 0), and that x and y are not
// interchangeable.
TEST(TBDecoder, CoordValue) {
    const TBCoord c = TBCoord::coordWithX(3, 14);
    EXPECT_EQ(c.description(), "(3, 14)");
    EXPECT_EQ(c.hash(), std::hash<std::string_view>()("3-14"));
    EXPECT_EQ(TBCoord::decode(c.encode()), c);
    EXPECT_EQ(c.encode().get("y").asInteger(), 14);
    EXPECT_EQ(TBCoord::coord(), TBCoord::coordWithX(0, 0));
    EXPECT_NE(c, TBCoord::coordWithX(14, 3));
}

}  // namespace
}  // namespace decoder_test
