/*
 * Checks TBSurfaceLine, a ring of fixed capacity that keeps the newest point twice where the ring
 * wraps, so that draw() can hand GL up to two runs of points. The tests also cover lookups,
 * replacement, completion and alpha aging. point() builds red points whose x position is
 * identifier / 10, and identifiers() lists the identifiers in index order through pointAtIndex.
 * Tests that call draw() first make a GL context current, because draw creates buffers in it.
 */
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Surface/TBSurfaceLine.h"
#include "SurfaceFixture.h"

namespace {

using surface_test::SurfaceTest;

TBSurfacePoint point(uint32_t id, double timestamp = 0) {
    TBSurfacePoint p;
    p.identifier = id;
    p.timestamp = timestamp;
    // For example, identifier 4 lands at x 0.4.
    p.position = {float(id) / 10, 0};
    p.color = TBSurfaceColorMake(1, 0, 0, 1);
    return p;
}

std::vector<uint32_t> identifiers(const TBSurfaceLine& line) {
    std::vector<uint32_t> ids;
    for (int64_t i = 0; i < line.numberOfPoints(); ++i) ids.push_back(line.pointAtIndex(i)->identifier);
    return ids;
}

class SurfaceLineTest : public SurfaceTest {
protected:
    // Lines draw with whatever context is current; the surface program is not needed to build buffers.
    void makeContextCurrent() {
        context_ = TBGLContext::create();
        ASSERT_NE(context_, nullptr);
        ASSERT_TRUE(context_->makeCurrent());
    }
    // Kept by the fixture so the context outlives the lines, and glIsBuffer can still ask about
    // their buffers after a line is released.
    std::shared_ptr<TBGLContext> context_;
};

TEST_F(SurfaceLineTest, CapacityBelowTwoIsRefused) {
    // Every capacity below 2, zero and negative included, gives nullptr and logs the message.
    for (int64_t capacity : {1, 0, -4}) {
        SCOPED_TRACE(capacity);
        clearConsole();
        EXPECT_EQ(TBSurfaceLine::surfaceLineWithCapacity(capacity), nullptr);
        EXPECT_TRUE(consoleHas("A line needs a capacity of at least 2"));
    }
    // The smallest ring works, seam and all.
    auto line = TBSurfaceLine::surfaceLineWithCapacity(2);
    ASSERT_NE(line, nullptr);
    line->addPoint(point(1));
    line->addPoint(point(2));
    // Two points already bring sequenceIndex to 3, one more than the points added.
    EXPECT_EQ(line->sequenceIndex(), 3);
    // With capacity 2 the second point fills the last slot and its copy replaces point 1 in the
    // first.
    EXPECT_EQ(identifiers(*line), (std::vector<uint32_t>{2, 2}));
    EXPECT_EQ(TBSurfaceLine::surfaceLine()->capacity(), 128);
}

TEST_F(SurfaceLineTest, RingWrapsWithASeamCopyAndDrawsTwoSegments) {
    makeContextCurrent();
    auto line = TBSurfaceLine::surfaceLineWithCapacity(4);
    for (uint32_t id = 1; id <= 3; ++id) line->addPoint(point(id));
    EXPECT_EQ(line->numberOfPoints(), 3);
    line->draw();
    EXPECT_NE(line->buffer0(), 0u);
    // Unwrapped, all three points go to the first buffer.
    EXPECT_EQ(line->count0(), 3);
    EXPECT_EQ(line->buffer1(), 0u);

    line->addPoint(point(4));
    EXPECT_EQ(line->buffer0(), 0u) << "a change makes the buffers stale";
    EXPECT_EQ(line->sequenceIndex(), 5);
    EXPECT_EQ(line->numberOfPoints(), 4);
    // After the wrap, point 1 is dropped and index 0 starts at storage slot 1.
    EXPECT_EQ(line->_storageIndexForPointIndex(0), 1);
    EXPECT_EQ(identifiers(*line), (std::vector<uint32_t>{2, 3, 4, 4}));  // slots 1, 2, 3, 0
    line->draw();
    // Two runs: slots 1 to 3 (2, 3, 4), then slot 0 with the copy of 4.
    EXPECT_EQ(line->count0(), 3);
    EXPECT_EQ(line->count1(), 1);
    EXPECT_NE(line->buffer1(), 0u);

    line->addPoint(point(5));
    // Point 5 goes to slot 1, and index 0 moves to slot 2: slots 2, 3, 0, 1.
    EXPECT_EQ(identifiers(*line), (std::vector<uint32_t>{3, 4, 4, 5}));
    line->draw();
    // Slots 2 and 3 (3, 4), then slots 0 and 1 (4, 5), joined at the copy of 4.
    EXPECT_EQ(line->count0(), 2);
    EXPECT_EQ(line->count1(), 2);
}

TEST_F(SurfaceLineTest, ReleasingALineDeletesItsBuffers) {
    makeContextCurrent();
    auto line = TBSurfaceLine::surfaceLineWithCapacity(4);
    // Five points in a ring of four wrap, so draw() fills both buffers.
    for (uint32_t id = 1; id <= 5; ++id) line->addPoint(point(id));
    line->draw();
    GLuint b0 = line->buffer0(), b1 = line->buffer1();
    ASSERT_TRUE(glIsBuffer(b0));
    ASSERT_TRUE(glIsBuffer(b1));
    // The test holds the only reference, so this releases the line.
    line.reset();
    EXPECT_FALSE(glIsBuffer(b0));
    EXPECT_FALSE(glIsBuffer(b1));
}

TEST_F(SurfaceLineTest, CompletedLineRefusesPointsButNotesTheAttempt) {
    auto line = TBSurfaceLine::surfaceLineWithCapacity(8);
    line->addPoint(point(1));
    line->setCompleted(true);
    // The clock moves on 2 seconds before the refused add, so the check below shows that the
    // refused add stamps modifiedTimestamp.
    clock_->advance(2);
    line->addPoint(point(2));
    EXPECT_TRUE(consoleHas("Cannot add points to a line marked completed"));
    EXPECT_EQ(identifiers(*line), (std::vector<uint32_t>{1}));
    EXPECT_DOUBLE_EQ(line->modifiedTimestamp(), pf::absoluteTimeNow());
}

TEST_F(SurfaceLineTest, FindsAndIndexesPointsOnlyWithinTheRing) {
    auto line = TBSurfaceLine::surfaceLineWithCapacity(8);
    EXPECT_FALSE(line->pointWithIdentifier(1).has_value()) << "an empty line finds nothing";
    for (uint32_t id : {10u, 20u, 30u}) line->addPoint(point(id));

    int64_t index = -1;
    ASSERT_TRUE(line->pointWithIdentifier(20, &index).has_value());
    EXPECT_EQ(index, 1);
    size_t logged = logCount("Cannot find point to match in line");
    // 25 lies between 20 and 30 but is absent: not found, and nothing is logged.
    EXPECT_FALSE(line->pointWithIdentifier(25).has_value());
    EXPECT_EQ(logCount("Cannot find point to match in line"), logged) << "between identifiers: no line";
    EXPECT_FALSE(line->pointWithIdentifier(5).has_value());
    // Below the first identifier, and above the last at 31, each logs its own message once.
    EXPECT_EQ(logCount("Cannot find point to match in line - Beyond scope <"), 1u);
    EXPECT_FALSE(line->pointWithIdentifier(31).has_value());
    EXPECT_EQ(logCount("Cannot find point to match in line - Beyond scope >"), 1u);

    EXPECT_FALSE(line->pointAtIndex(-1).has_value());
    // Only indices 0 to 2 are accepted; both refusals print the bound as 3.
    EXPECT_TRUE(consoleHas("-1 out of range: [0, 3]"));
    EXPECT_FALSE(line->pointAtIndex(3).has_value());
    EXPECT_TRUE(consoleHas("3 out of range: [0, 3]"));
}

TEST_F(SurfaceLineTest, ReplacingAPointAtTheSeamKeepsBothCopiesEqual) {
    makeContextCurrent();
    auto line = TBSurfaceLine::surfaceLineWithCapacity(4);
    // Point 1 has already been overwritten by the copy of 4.
    for (uint32_t id = 1; id <= 4; ++id) line->addPoint(point(id));  // 2, 3, 4 and its copy in slot 0
    line->draw();
    ASSERT_NE(line->buffer0(), 0u);

    TBSurfacePoint stamped = point(4, 1234.5);
    EXPECT_TRUE(line->replacePointWithIdentifier(4, stamped));
    EXPECT_EQ(line->buffer0(), 0u) << "a replaced point is uploaded again";
    // Index 2 and index 3 both hold point 4, so a replacement must reach both slots.
    EXPECT_DOUBLE_EQ(line->pointAtIndex(2)->timestamp, 1234.5);  // slot 3
    EXPECT_DOUBLE_EQ(line->pointAtIndex(3)->timestamp, 1234.5);  // slot 0
    EXPECT_FALSE(consoleHas("Expected same point"));

    EXPECT_TRUE(line->replacePointWithIdentifier(3, point(3, 99)));
    EXPECT_DOUBLE_EQ(line->pointAtIndex(1)->timestamp, 99);
    // An identifier the line does not hold is refused.
    EXPECT_FALSE(line->replacePointWithIdentifier(7, point(7)));
}

struct FadeCase {
    const char* name;
    // Applied by stamping the point at now minus the age.
    double age;       // seconds since the point was stamped
    double fadeTime;
    float alpha;
};

TEST_F(SurfaceLineTest, AcknowledgedPointsFadeByAge) {
    // Halfway through the fade the expected alpha is 0.665, not 0.5. A zero or NaN fade time gives
    // 0 at once.
    const FadeCase cases[] = {
        {"new", 0, 0.2, 1.0f},
        {"half way", 0.1, 0.2, 0.665f},
        {"at the end", 0.2, 0.2, 0.0f},
        {"past the end", 0.3, 0.2, 0.0f},
        {"no fade time", 0, 0, 0.0f},
        {"fade time not a number", 0, std::numeric_limits<double>::quiet_NaN(), 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto line = TBSurfaceLine::surfaceLineWithCapacity(4);
        line->addPoint(point(1, pf::absoluteTimeNow() - c.age));
        bool changed = line->applyAlphaAgingWithTimeInterval(c.fadeTime);
        float alpha = line->pointAtIndex(0)->color.a;
        EXPECT_FALSE(std::isnan(alpha));
        EXPECT_NEAR(alpha, c.alpha, 1e-6);
        // The call reports a change exactly when alpha moved off 1.
        EXPECT_EQ(changed, c.alpha != 1.0f);
        EXPECT_FALSE(line->applyAlphaAgingWithTimeInterval(c.fadeTime)) << "nothing changes twice";
    }
}

TEST_F(SurfaceLineTest, UnacknowledgedPointsOfAStaleLineAreForcedToFade) {
    auto line = TBSurfaceLine::surfaceLineWithCapacity(8);
    line->addPoint(point(1));
    line->addPoint(point(2));

    // Young: unstamped points are left alone, but count as pending.
    clock_->advance(4);
    EXPECT_TRUE(line->applyAlphaAgingWithTimeInterval(0.2));
    // Points added with timestamp 0 are not yet stamped, and keep alpha 1 while the line is young.
    EXPECT_EQ(line->pointAtIndex(0)->timestamp, 0);
    EXPECT_EQ(line->pointAtIndex(0)->color.a, 1.0f);

    // Over five seconds without a new point: stamped now, logged once.
    clock_->advance(1.5);
    double now = pf::absoluteTimeNow();
    EXPECT_TRUE(line->applyAlphaAgingWithTimeInterval(0.2));
    EXPECT_EQ(logCount("Line is too old, force fade away"), 1u);
    EXPECT_DOUBLE_EQ(line->pointAtIndex(0)->timestamp, now);
    EXPECT_DOUBLE_EQ(line->pointAtIndex(1)->timestamp, now);

    clock_->advance(0.1);
    EXPECT_TRUE(line->applyAlphaAgingWithTimeInterval(0.2));
    // Stamped 0.1 s ago with a 0.2 s fade, the same 0.665 as the fade table.
    EXPECT_NEAR(line->pointAtIndex(1)->color.a, 0.665f, 1e-5);
    clock_->advance(0.2);
    EXPECT_TRUE(line->applyAlphaAgingWithTimeInterval(0.2));
    // Now 0.3 s past the stamp, beyond the fade time, so alpha reaches 0.
    EXPECT_EQ(line->pointAtIndex(0)->color.a, 0.0f);
}

TEST_F(SurfaceLineTest, APointFromTheFutureStopsTheFade) {
    auto line = TBSurfaceLine::surfaceLineWithCapacity(8);
    line->addPoint(point(1, pf::absoluteTimeNow() - 0.1));
    // The newest point is visited first, so its negative age stops the pass before the older point
    // is reached.
    line->addPoint(point(2, pf::absoluteTimeNow() + 5));  // newest, visited first
    EXPECT_FALSE(line->applyAlphaAgingWithTimeInterval(0.2));
    EXPECT_TRUE(consoleHas("diff < 0, this should not happen"));
    EXPECT_EQ(line->pointAtIndex(0)->color.a, 1.0f) << "the older point was not visited";
}

}  // namespace
