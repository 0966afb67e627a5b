#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "LogLines.h"
#include "Preferences/Model/TBPressureCurve.h"

namespace {

using prefs_test::LogLines;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

pf::Value curveForm(pf::Value::Dictionary entries) { return pf::Value(std::move(entries)); }

TEST(PressureCurveTest, DefaultAndPassThroughValues) {
    auto curve = TBPressureCurve::defaultPressureCurve();
    EXPECT_NEAR(curve->normalizedPressure(0), 0.04 * 1.239, 1e-12);  // 0.04956: the minimum times the gain
    EXPECT_NEAR(curve->normalizedPressure(0.5), 0.8347, 5e-5);
    EXPECT_DOUBLE_EQ(curve->normalizedPressure(1), 1.0);  // 1.239 before the clamp

    auto pass = TBPressureCurve::passThroughPressureCurve();
    EXPECT_DOUBLE_EQ(pass->normalizedPressure(0.25), 0.25);
    EXPECT_DOUBLE_EQ(pass->normalizedPressure(1.7), 1.0);
    EXPECT_DOUBLE_EQ(pass->normalizedPressure(0), 0.0);
}

TEST(PressureCurveTest, ControlPointAtOneHalfIsTheStraightLine) {
    // x(t) = t there, so with (0, 0.5) .. (1, 1) and gain 1 the curve is y = x.
    TBPressureCurve curve(1, 0.5, 0.5, 0, 1);
    for (double x : {0.0, 0.1, 0.3, 0.5, 0.9, 1.0}) EXPECT_NEAR(curve.normalizedPressure(x), x, 1e-12) << x;
    // And its neighbours meet it, without the cancellation of the textbook root.
    for (double cx : {0.5 - 1e-12, 0.5 + 1e-12, 0.5 - 1e-7, 0.5 + 1e-7}) {
        TBPressureCurve near(1, cx, 0.5, 0, 1);
        EXPECT_NEAR(near.normalizedPressure(0.3), 0.3, 1e-6) << cx;
    }
}

TEST(PressureCurveTest, FiniteAndWithinBoundsForEveryControlPointAndInput) {
    const double controlXs[] = {-1, 0, 0.032, 0.25, 0.5, 0.75, 1, 2, kNaN, kInf, -kInf};
    const double inputs[] = {-1, 0, 0.3, 0.5, 1, 1.7, 40, kNaN, kInf, -kInf};
    for (double cx : controlXs) {
        TBPressureCurve curve(1.239, cx, 0.435, 0.04, 1.0);
        for (double x : inputs) {
            double y = curve.normalizedPressure(x);
            ASSERT_TRUE(std::isfinite(y)) << "cx " << cx << " x " << x;
            EXPECT_GE(y, 0.04) << "cx " << cx << " x " << x;
            EXPECT_LE(y, 1.0) << "cx " << cx << " x " << x;
        }
    }
    // No force is no force: a negative or undefined input gives the curve's value at 0, not its
    // maximum.
    auto pass = TBPressureCurve::passThroughPressureCurve();
    EXPECT_DOUBLE_EQ(pass->normalizedPressure(-0.5), 0.0);
    EXPECT_DOUBLE_EQ(pass->normalizedPressure(kNaN), 0.0);
    EXPECT_DOUBLE_EQ(pass->normalizedPressure(1.5), 1.0);
}

// A tilted pencil reports forces above 1. Under a curve the desktop set with a low gain, the
// pressure there keeps rising along the curve until the maximum, and never falls.
TEST(PressureCurveTest, ForcesAboveOneKeepRisingToTheMaximum) {
    // With the control point's y halfway between minimum 0 and maximum 1 the curve's y is its
    // parameter t, so each row's force is x(t) = 2t(1 - t)cx + t² and its pressure gain * t.
    const struct {
        double cx, t, gain, pressure;
    } alongTheCurve[] = {
        {0.25, 1.0, 0.8, 0.8},  {0.25, 1.1, 0.8, 0.88}, {0.25, 1.2, 0.8, 0.96}, {0.25, 1.3, 0.8, 1.0},
        {0.0, 1.15, 0.7, 0.805}, {0.0, 1.5, 0.7, 1.0},  {0.5, 1.2, 0.6, 0.72},  {0.6, 1.05, 0.8, 0.84},
    };
    for (const auto& row : alongTheCurve) {
        const double force = 2 * row.t * (1 - row.t) * row.cx + row.t * row.t;
        TBPressureCurve curve(row.gain, row.cx, 0.5, 0, 1);
        EXPECT_NEAR(curve.normalizedPressure(force), row.pressure, 1e-9) << "cx " << row.cx << " force " << force;
    }

    // Forces from 0 far beyond 1, for low-gain curves of every shape, the desktop's default shape
    // among them: never falling, at the maximum in the end, finite and within bounds throughout.
    const TBPressureCurve curves[] = {
        {0.9, 0.032, 0.435, 0.04, 1.0},  // the default shape
        {0.8, 0.25, 0.5, 0, 1},
        {0.8, 0.25, 1.0, 0, 1},    // its extension past the end turns down at once
        {0.5, 0.2, 0.7, 0.1, 0.9},  // turns down after a while
        {0.8, 0.75, 0.5, 0, 1},    // x(t) turns back: forces past 1.125 are out of its reach
        {0.8, 1.0, 0.3, 0, 1},     // nothing past 1 is in reach
        {0.5, 2.0, 0.3, 0, 1},     // control point x beyond 1 is taken as 1
    };
    const double forces[] = {0, 0.5, 1, 1.01, 1.1, 1.25, 1.5, 2, 3, 10, 1e6, 1e300, kInf};
    for (const auto& curve : curves) {
        double previous = -1;
        for (double force : forces) {
            const double p = curve.normalizedPressure(force);
            ASSERT_TRUE(std::isfinite(p)) << curve.description() << " force " << force;
            EXPECT_GE(p, previous) << curve.description() << " force " << force;
            EXPECT_GE(p, curve.minimumValue()) << curve.description() << " force " << force;
            EXPECT_LE(p, curve.maximumValue()) << curve.description() << " force " << force;
            previous = p;
        }
        EXPECT_DOUBLE_EQ(curve.normalizedPressure(10), curve.maximumValue()) << curve.description();
        EXPECT_DOUBLE_EQ(curve.normalizedPressure(kInf), curve.maximumValue()) << curve.description();
        // No force, or none to speak of, is the curve's value at 0.
        for (double none : {-1.0, -kInf, kNaN}) {
            EXPECT_DOUBLE_EQ(curve.normalizedPressure(none), curve.normalizedPressure(0)) << curve.description() << " " << none;
        }
    }
}

TEST(PressureCurveTest, BoundValueAsTheDesktopClamps) {
    EXPECT_DOUBLE_EQ(TBPressureCurve::boundValue(0.5, 0.1, 0.9), 0.5);
    EXPECT_DOUBLE_EQ(TBPressureCurve::boundValue(2, 0.1, 0.9), 0.9);
    EXPECT_DOUBLE_EQ(TBPressureCurve::boundValue(-2, 0.1, 0.9), 0.1);
    EXPECT_DOUBLE_EQ(TBPressureCurve::boundValue(kNaN, 0.1, 0.9), 0.9);
}

TEST(PressureCurveTest, PlistRoundTripInSinglePrecision) {
    auto curve = TBPressureCurve::defaultPressureCurve();
    pf::Value plist = curve->plist();
    EXPECT_EQ(plist.get("v"), pf::Value(1));
    EXPECT_DOUBLE_EQ(plist.get("gain").asReal(), 1.239);
    EXPECT_DOUBLE_EQ(plist.get("controlPointY").asReal(), 0.435);

    TBPressureCurve loaded;
    ASSERT_TRUE(loaded.loadPlist(plist));
    EXPECT_TRUE(loaded.isEqual(*curve));
    EXPECT_EQ(loaded.gain(), static_cast<double>(1.239f));  // read back as a float
    EXPECT_EQ(curve->description(), "<gain:1.24 x:0.03 y:0.43 min:0.04 max:1.00>");
    EXPECT_EQ(curve->hash(), TBPressureCurve(1.239, 0.032, 0.435, 0.04, 1.0).hash());

    EXPECT_EQ(TBPressureCurve::plistWithGain(1.239, 0.032, 0.435, 0.04, 1.0), plist);
}

TEST(PressureCurveTest, EqualWithinOneTenThousandth) {
    TBPressureCurve a(1.0, 0.2, 0.3, 0.0, 1.0);
    EXPECT_TRUE(a.isEqual(TBPressureCurve(1.00005, 0.2, 0.3, 0.0, 1.0)));
    EXPECT_FALSE(a.isEqual(TBPressureCurve(1.0002, 0.2, 0.3, 0.0, 1.0)));
    EXPECT_FALSE(a.isEqual(TBPressureCurve(1.0, 0.2, 0.3, 0.0, 0.9)));
}

TEST(PressureCurveTest, LoadsWithoutVersionAfterLoggingIt) {
    LogLines log;
    TBPressureCurve curve;
    ASSERT_TRUE(curve.loadPlist(curveForm(
        {{"gain", 2.0}, {"controlPointX", 0.5}, {"controlPointY", 0.5}, {"minimumValue", 0.0}, {"maximumValue", 1.0}})));
    EXPECT_EQ(curve.gain(), 2.0);
    EXPECT_EQ(log.count("version is nil"), 1u);
}

TEST(PressureCurveTest, RefusedFormsLeaveTheCurveAlone) {
    const pf::Value::Dictionary whole = {{"v", 1},
                                         {"gain", 2.0},
                                         {"controlPointX", 0.25},
                                         {"controlPointY", 0.5},
                                         {"minimumValue", 0.1},
                                         {"maximumValue", 0.9}};
    auto without = [&](const char* key) {
        pf::Value::Dictionary d = whole;
        d.erase(key);
        return pf::Value(d);
    };
    auto with = [&](const char* key, pf::Value v) {
        pf::Value::Dictionary d = whole;
        d[key] = std::move(v);
        return pf::Value(d);
    };
    const struct {
        const char* name;
        pf::Value plist;
        const char* line;
    } cases[] = {
        {"nil", pf::Value(), "plist is nil"},
        {"array", pf::Value(pf::Value::Array{1.0}), "plist is not a NSDictionary"},
        {"version 2", with("v", 2), "Unknown plistVersion: 2d"},
        {"negative version", with("v", -1), "Unknown plistVersion:"},
        {"no gain", without("gain"), "gain is nil"},
        {"no control point y", without("controlPointY"), "controlPointY is nil"},
        {"no maximum", without("maximumValue"), "maximumValue is nil"},
        {"text gain", with("gain", "2"), "gain is not a finite number"},
        {"NaN control point", with("controlPointX", kNaN), "controlPointX is not a finite number"},
        {"infinite minimum", with("minimumValue", -kInf), "minimumValue is not a finite number"},
        {"beyond a float", with("maximumValue", 1e300), "maximumValue is not a finite number"},
    };
    for (const auto& c : cases) {
        LogLines log;
        TBPressureCurve curve(1.5, 0.1, 0.2, 0.3, 0.8);
        EXPECT_FALSE(curve.loadPlist(c.plist)) << c.name;
        EXPECT_EQ(curve.description(), TBPressureCurve(1.5, 0.1, 0.2, 0.3, 0.8).description()) << c.name;
        EXPECT_EQ(curve.gain(), 1.5) << c.name;
        EXPECT_EQ(log.count(c.line), 1u) << c.name;
    }
}

}  // namespace
