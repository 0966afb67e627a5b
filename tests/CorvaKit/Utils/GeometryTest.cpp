#include <gtest/gtest.h>

#include "CorvaKit/Utils/TBGeometry.h"

namespace {

TEST(Geometry, PointAndRectFunctions) {
    TBPoint a{1, 2}, b{4, 6};
    EXPECT_DOUBLE_EQ(TBPointDistance(a, b), 5);
    EXPECT_EQ(TBPointMidpoint(a, b), (TBPoint{2.5, 4}));
    EXPECT_EQ(TBPointSubtract(a, b), (TBPoint{-3, -4}));
    EXPECT_EQ(TBPointAdd(a, b), (TBPoint{5, 8}));

    TBRect r = TBRectMake(10, 20, 30, 40);
    EXPECT_EQ(TBRectCeil(TBRectMake(0.1, -0.5, 2.0, 2.01)), TBRectMake(1, -0.0, 2, 3));
    EXPECT_EQ(TBRectCenter(r), (TBPoint{25, 40}));
    EXPECT_EQ(TBRectTopLeft(r), (TBPoint{10, 20}));
    EXPECT_EQ(TBRectTopRight(r), (TBPoint{40, 20}));
    EXPECT_EQ(TBRectBottomLeft(r), (TBPoint{10, 60}));
    EXPECT_EQ(TBRectBottomRight(r), (TBPoint{40, 60}));
    EXPECT_EQ(TBRectOutset(r, 2, 3), TBRectMake(8, 17, 34, 46));
    EXPECT_EQ(TBRectOutset(r, -2, -3), TBRectMake(12, 23, 26, 34));
}

TEST(Geometry, DistanceFromPointToRect) {
    struct Case {
        TBRect rect;
        TBPoint point;
        double expected;
    } cases[] = {
        // Beside the middle of a long edge the centre is nearer than any corner.
        {TBRectMake(0, 0, 100, 10), {50, 20}, 15},
        // The origin is inside; the right and bottom edges are not.
        {TBRectMake(0, 0, 100, 10), {0, 0}, 0},
        {TBRectMake(0, 0, 100, 10), {99.5, 9.5}, 0},
        {TBRectMake(0, 0, 100, 10), {100, 5}, 5},   // right edge: corner (100, 0) or (100, 10)
        {TBRectMake(0, 0, 100, 10), {50, 10}, 5},                     // bottom edge: the centre
        {TBRectMake(0, 0, 10, 10), {-3, -4}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(TBStringFromRect(c.rect) + " " + TBStringFromPoint(c.point));
        EXPECT_NEAR(TBDistanceFromPointToRect(c.rect, c.point), c.expected, 1e-12);
    }
}

TEST(Geometry, KeepInsideRect) {
    TBRect bounds = TBRectMake(0, 0, 100, 100);
    struct Case {
        TBRect rect;
        double dx, dy;
        TBRect expected;
    } cases[] = {
        {TBRectMake(90, 5, 20, 20), 0, 0, TBRectMake(80, 5, 20, 20)},
        {TBRectMake(-10, -10, 20, 20), 0, 0, TBRectMake(0, 0, 20, 20)},
        {TBRectMake(10, 10, 20, 20), 0, 0, TBRectMake(10, 10, 20, 20)},
        {TBRectMake(10, 95, 20, 20), 0, 0, TBRectMake(10, 80, 20, 20)},
        // Larger than the bounds: aligned to the right and bottom edges.
        {TBRectMake(0, 0, 150, 120), 0, 0, TBRectMake(-50, -20, 150, 120)},
        // A negative margin keeps it that far inside, a positive one lets it stand out.
        {TBRectMake(-10, 90, 20, 20), -2, -2, TBRectMake(2, 78, 20, 20)},
        {TBRectMake(-10, 90, 20, 20), 5, 5, TBRectMake(-5, 85, 20, 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(TBStringFromRect(c.rect));
        EXPECT_EQ(TBRectKeepInsideRectWithMargin(c.rect, bounds, c.dx, c.dy), c.expected);
        if (c.dx == 0 && c.dy == 0) {
            EXPECT_EQ(TBRectKeepInsideRect(c.rect, bounds), c.expected);
        }
    }
}

TEST(Geometry, NormalizedPointInSize) {
    TBRect area = TBRectMake(500, 500, 200, 100);  // only the size counts
    EXPECT_EQ(TBNormalizedPointInSize({100, 50}, area), (TBPoint{0, 0}));
    EXPECT_EQ(TBNormalizedPointInSize({0, 0}, area), (TBPoint{-1, 1}));
    EXPECT_EQ(TBNormalizedPointInSize({200, 100}, area), (TBPoint{1, -1}));
}

TEST(Geometry, TextForms) {
    EXPECT_EQ(TBStringFromPoint({1.5, -2}), "{1.5, -2}");
    EXPECT_EQ(TBStringFromSize({1024, 768}), "{1024, 768}");
    EXPECT_EQ(TBStringFromRect(TBRectMake(0, 0.25, 320, 480)), "{{0, 0.25}, {320, 480}}");

    // Values read back exactly, however many digits they need.
    for (double v : {0.1, 1.0 / 3, -1e-300, 1e21, 123456789.125}) {
        TBRect r = TBRectMake(v, -v, v * 2, v / 7);
        EXPECT_EQ(TBRectFromString(TBStringFromRect(r)), r);
        EXPECT_EQ(TBPointFromString(TBStringFromPoint(r.origin)), r.origin);
        EXPECT_EQ(TBSizeFromString(TBStringFromSize(r.size)), r.size);
    }

    // Reading is lenient about blanks and signs; unreadable text gives zero.
    EXPECT_EQ(TBPointFromString(" { 3 ,4 } "), (TBPoint{3, 4}));
    EXPECT_EQ(TBPointFromString("{+3,-4e1}"), (TBPoint{3, -40}));
    EXPECT_EQ(TBSizeFromString("{1024,768}"), (TBSize{1024, 768}));
    EXPECT_EQ(TBRectFromString("{{1,2},{3,4}}"), TBRectMake(1, 2, 3, 4));
    for (const char* bad : {"", "{", "{1}", "{1, 2", "1, 2", "{a, b}", "{1 2}", "{{1, 2}, {3, 4}"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(TBPointFromString(bad), (TBPoint{}));
        EXPECT_EQ(TBSizeFromString(bad), (TBSize{}));
        EXPECT_EQ(TBRectFromString(bad), (TBRect{}));
    }
}

}  // namespace
