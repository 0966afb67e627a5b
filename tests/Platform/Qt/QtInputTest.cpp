// What the window system's pen, touch and mouse samples become as touches, and how their times
// are laid on the platform clock.
#include <gtest/gtest.h>

#include <cmath>

#include "Platform/Qt/QtInput.h"

namespace {

using pf::Touch;
using namespace pf::qt;

constexpr double kDeg = M_PI / 180;

TEST(QtInput, PenTiltGivesAltitudeAndAzimuth) {
    struct Case {
        double xTilt, yTilt;
        double altitude, azimuth;
    } cases[] = {
        {0, 0, 90 * kDeg, 0},                                     // upright
        {30, 0, 60 * kDeg, 0},                                    // leaning right
        {0, 45, 45 * kDeg, 90 * kDeg},                            // leaning toward the user (down)
        {-60, 0, 30 * kDeg, 180 * kDeg},                          // leaning left
        {45, -45, std::atan2(1.0, std::sqrt(2.0)), -45 * kDeg},   // up and to the right
        {120, 0, 1 * kDeg, 0},                                    // past what a pen can do: clamped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xTilt << "," << c.yTilt);
        const PenAngles a = penAngles(c.xTilt, c.yTilt);
        EXPECT_NEAR(a.altitude, c.altitude, 1e-9);
        EXPECT_NEAR(a.azimuth, c.azimuth, 1e-9);
    }
}

TEST(QtInput, APenSampleIsAStylusTouchWithForceOnThePencilsScale) {
    struct Case {
        double pressure;
        bool eraser;
        double force;
    } cases[] = {{0.5, false, 2.0}, {1.0, true, 4.0}, {1.7, false, 4.0}, {-0.2, false, 0.0}, {NAN, false, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pressure);
        PenSample s;
        s.location = {120, 80};
        s.pressure = c.pressure;
        s.xTilt = 30;
        s.eraser = c.eraser;
        s.penId = 7;
        auto contact = stylusContact(s, Touch::Phase::Moved);
        EXPECT_EQ(contact.type, Touch::Type::Stylus);
        EXPECT_EQ(contact.phase, Touch::Phase::Moved);
        EXPECT_EQ(contact.location, (pf::Point{120, 80}));
        EXPECT_DOUBLE_EQ(contact.force, c.force);
        EXPECT_DOUBLE_EQ(contact.maximumPossibleForce, kStylusMaximumForce);
        EXPECT_NEAR(contact.altitude, 60 * kDeg, 1e-9);
        EXPECT_EQ(contact.eraser, c.eraser);
        EXPECT_EQ(contact.id, kStylusContactBase + 7);
    }
}

TEST(QtInput, AFingersRadiusIsHalfTheLongerDiameterOfItsContact) {
    struct Case {
        double width, height, radius;
    } cases[] = {{40, 20, 20}, {12, 30, 15}, {0, 0, kDefaultFingerRadius}, {NAN, 0, kDefaultFingerRadius}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        FingerSample s;
        s.id = 3;
        s.location = {10, 20};
        s.ellipseWidth = c.width;
        s.ellipseHeight = c.height;
        auto contact = fingerContact(s, Touch::Phase::Began);
        EXPECT_EQ(contact.type, Touch::Type::Direct);
        EXPECT_DOUBLE_EQ(contact.majorRadius, c.radius);
        EXPECT_EQ(contact.force, 0);
        EXPECT_FALSE(contact.eraser);
    }
    // Fingers, pens and the mouse never share an identifier.
    FingerSample finger;
    PenSample pen;
    EXPECT_NE(fingerContact(finger, Touch::Phase::Began).id, stylusContact(pen, Touch::Phase::Began).id);
    EXPECT_NE(fingerContact(finger, Touch::Phase::Began).id, mouseContact({}, Touch::Phase::Began).id);
    EXPECT_EQ(mouseContact({5, 6}, Touch::Phase::Began).type, Touch::Type::Direct);
}

TEST(QtInput, EventTimesKeepTheirSpacingButNeverRunAheadOrBack) {
    // Each step: the event's own time (ms), the clock's now, the time expected on the clock.
    struct Step {
        uint64_t ms;
        double now, expected;
    } steps[] = {
        {5000, 100.0, 100.0},     // the first event anchors at now
        {5016, 100.05, 100.016},  // spacing kept
        {5033, 100.05, 100.033},
        {5100, 100.05, 100.05},   // ahead of now: now, and the base follows
        {5110, 100.2, 100.06},    // spacing from the new base
        {5090, 100.2, 100.06},    // an event from before the last: not earlier than it
        {9000, 101.0, 101.0},     // the window system's clock jumped: anchored again
        {9010, 103.0, 103.0},     // more than a second late: anchored again
    };
    EventTimeBase base;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.ms);
        EXPECT_NEAR(base.map(s.ms, s.now), s.expected, 1e-9);
    }
}

// The two made-up fingers come down both inside the window, even beside its edge, move together
// and apart, never into one, and only between a begin and an end.
TEST(QtInput, TwoFingersStayInTheWindowAndMoveOnlyWhileDown) {
    TwoFingers fingers;
    EXPECT_TRUE(fingers.pan(5, 5).empty()) << "nothing down yet";
    EXPECT_TRUE(fingers.end().empty());
    const pf::Size window{400, 300};
    struct Case {
        pf::Point at;
        double left, right;  // where the fingers come down
    };
    for (const Case& c : {Case{{200, 150}, 140, 260}, Case{{5, 150}, 0, 120}, Case{{398, 150}, 280, 400}}) {
        SCOPED_TRACE(c.at.x);
        auto down = fingers.begin(c.at, window);
        ASSERT_EQ(down.size(), 2u);
        EXPECT_EQ(down[0].location, (pf::Point{c.left, 150}));
        EXPECT_EQ(down[1].location, (pf::Point{c.right, 150}));
        EXPECT_NE(down[0].id, down[1].id);
        EXPECT_TRUE(fingers.begin(c.at, window).empty()) << "already down";
        auto moved = fingers.pan(10, -20);
        ASSERT_EQ(moved.size(), 2u);
        EXPECT_EQ(moved[0].location, (pf::Point{c.left + 10, 130}));
        EXPECT_EQ(moved[0].phase, pf::Touch::Phase::Moved);
        auto up = fingers.end();
        ASSERT_EQ(up.size(), 2u);
        EXPECT_EQ(up[1].phase, pf::Touch::Phase::Ended);
        EXPECT_FALSE(fingers.isDown());
    }
    fingers.begin({200, 150}, window);
    auto near = fingers.pinch(0.001);
    ASSERT_EQ(near.size(), 2u);
    EXPECT_GE(near[1].location.x - near[0].location.x, 8) << "two fingers, never one";
    EXPECT_TRUE(fingers.pinch(1).empty()) << "no change, no move";
}

}  // namespace
