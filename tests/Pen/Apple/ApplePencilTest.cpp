/*
 * Tests the Apple Pencil pens through a shared fixture. This covers their identity, the device
 * support table, how stylus touches become pressure and tilt, and strokes played from touch traces
 * to a recording delegate. It also covers the rule of one stylus at a time and the pressure curve
 * as an observable key-value preference. The Corva pencil's signature is tested as well: a down
 * whose force is exactly one third holds the stroke back for four later samples and then replays
 * it from there, while a stroke that ends first becomes a zero-pressure tap.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "../PenTestSupport.h"
#include "CorvaKit/Utils/TBDevice.h"
#include "L10n/Foundation/TBL10n.h"
#include "Pen/Apple/TBApplePencil.h"

namespace {

using pentest::PenFixture;
using vxtest::TouchTracePlayer;
using Lines = std::vector<std::string>;

// True when any line contains the text as a substring; the log checks use this to match fragments
// of longer messages.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

// Builds a stylus touch on the view from a single sample, defaulting to azimuth 0 at (10, 20).
std::shared_ptr<pf::Touch> stylusTouch(const std::shared_ptr<pf::View>& view, double force, double maximum,
                                       double altitude, double azimuth = 0, TBPoint at = {10, 20}) {
    pf::Touch::Sample s;
    s.location = at;
    s.force = force;
    s.maximumPossibleForce = maximum;
    s.altitude = altitude;
    s.azimuth = azimuth;
    return std::make_shared<pf::Touch>(pf::Touch::Type::Stylus, s, view, 1);
}

// The order matters: device support is forced on before the pen is enabled, otherwise enabling
// would be refused on the test machine. The localization path is set so names read from string
// tables resolve. The view and delegate are set before enabling so the first events have somewhere
// to go.
template <class Pen>
class PencilFixture : public PenFixture {
protected:
    void SetUp() override {
        PenFixture::SetUp();
        TBApplePencil::overrideSupportedDevice(true);
        TBL10nSetMainBundlePath(std::string(VX_SOURCE_ROOT) + "/resources/l10n");
        pen = TBPen::create<Pen>();
        pen->setView(view);
        pen->setDelegate(delegate);
        pen->setEnabled(true);
    }
    // The pen is disabled before the support override is cleared with nullopt, then the base
    // fixture tears down.
    void TearDown() override {
        pen->setEnabled(false);
        TBApplePencil::overrideSupportedDevice(std::nullopt);
        PenFixture::TearDown();
    }
    // Parses a text trace and plays every touch in it into the fixture's view on the fixture's
    // clock.
    void play(const std::string& trace) { TouchTracePlayer(view, clock, traceText(trace)).playAll(); }
    // at() throws on a missing entry, so a short delegate record fails the test instead of reading
    // past the end.
    double pressureOf(size_t i) const { return delegate->entries.at(i).pressure; }

    std::shared_ptr<Pen> pen;
};

using ApplePencilTest = PencilFixture<TBApplePencil>;
using CorvaPencilTest = PencilFixture<TBCorvaPencil>;

// Disabling drops the connection state to None. On an unsupported device, enabling again leaves
// the pen disabled and only logs.
TEST_F(ApplePencilTest, IdentityAndConnection) {
    EXPECT_EQ(pen->type(), TBPenTypeApplePencilRaw);
    EXPECT_EQ(pen->name(), "Apple Pencil");
    EXPECT_EQ(pen->company(), "Apple Pencil");
    EXPECT_EQ(pen->supportUrl(), "https://vellumix.app/support/apple");
    EXPECT_FALSE(pen->hasOnButton());
    EXPECT_EQ(pen->numberOfButtons(), 0u);
    EXPECT_EQ(pen->pairingViewControllerWithStyle(0), nullptr);
    EXPECT_EQ(pen->connectionState(), TBPenConnectionStateConnected);
    pen->setEnabled(false);
    EXPECT_EQ(pen->connectionState(), TBPenConnectionStateNone);

    // On a device without support nothing changes but the log.
    TBApplePencil::overrideSupportedDevice(false);
    utils_test::LogCapture log;
    pen->setEnabled(true);
    EXPECT_FALSE(pen->isEnabled());
    EXPECT_TRUE(contains(log.console(), "Device doesnt support Apple Pencil"));
}

// Only iPad from major version 6 and Watch are accepted among these families; iPhone, IPOD and
// older iPads are refused. An empty Value that cannot be read as a dictionary counts as supported
// and logs the read failure.
TEST(ApplePencilDevice, SupportTable) {
    auto info = [](const char* family, int64_t major) {
        pf::Value v = pf::Value::dictionary();
        v.set(TBDeviceFamilyKey, family);
        v.set(TBDeviceMajorVersionKey, major);
        return v;
    };
    EXPECT_FALSE(TBApplePencil::supportedDeviceForPlatformInfo(info("iPhone", 9)));
    EXPECT_FALSE(TBApplePencil::supportedDeviceForPlatformInfo(info("IPOD", 7)));
    EXPECT_FALSE(TBApplePencil::supportedDeviceForPlatformInfo(info("iPad", 1)));
    EXPECT_FALSE(TBApplePencil::supportedDeviceForPlatformInfo(info("iPad", 5)));
    EXPECT_TRUE(TBApplePencil::supportedDeviceForPlatformInfo(info("iPad", 6)));
    EXPECT_TRUE(TBApplePencil::supportedDeviceForPlatformInfo(info("Watch", 1)));
    utils_test::LogCapture log;
    EXPECT_TRUE(TBApplePencil::supportedDeviceForPlatformInfo(pf::Value()));
    EXPECT_TRUE(contains(log.console(), "Failed to read TBDevice -platformInfoDictionary "));
}

// Pressure is force over maximum over the altitude's sine, through the curve when there is one,
// at most 1 — and always a finite number in 0..1.
TEST_F(ApplePencilTest, PressureTable) {
    // pressure is the expected normalized value; raw is the expected rawPressure of the event.
    struct Case {
        const char* name;
        double force, maximum, altitude;
        bool curve;
        double pressure, raw;
    };
    // Worked rows: 0.5 over a maximum of 4 is 0.125, and upright (sin 1) leaves it at 0.125. At 30
    // degrees sin is 0.5, giving 0.25. Flat with force gives a division by zero that ends at 1,
    // while flat with no force (0 / 0) gives 0. A negative altitude gives 0, and a zero maximum
    // gives 1 with raw 0.
    const auto curve = TBPressureCurve::defaultPressureCurve();
    const Case cases[] = {
        {"upright", 0.5, 4, M_PI / 2, false, 0.125, 0.5},
        {"leaning 30 degrees", 0.5, 4, M_PI / 6, false, 0.25, 0.5},
        {"flat, pressing", 0.5, 4, 0, false, 1, 0.5},
        {"flat, not pressing (0 / 0)", 0, 4, 0, false, 0, 0},
        {"flat, not pressing, with a curve", 0, 4, 0, true, curve->normalizedPressure(0), 0},
        {"flat, pressing, with a curve", 0.5, 4, 0, true, curve->normalizedPressure(1), 0.5},
        {"below the surface", 0.5, 4, -0.1, false, 0, 0.5},
        {"with the curve", 2, 4, M_PI / 2, true, curve->normalizedPressure(0.5), 2},
        {"harder than the maximum", 8, 4, M_PI / 2, false, 1, 8},
        {"no maximum", 0.5, 0, M_PI / 2, false, 1, 0},
    };
    // Each row sets or clears the curve first, so no row depends on the one before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pen->setPressureCurve(c.curve ? curve : nullptr);
        auto event = pen->penEventFromStylusTouch(stylusTouch(view, c.force, c.maximum, c.altitude), 2);
        EXPECT_TRUE(std::isfinite(event->pressure()));
        EXPECT_GE(event->pressure(), 0);
        EXPECT_LE(event->pressure(), 1);
        EXPECT_NEAR(event->pressure(), c.pressure, 1e-12);
        EXPECT_EQ(event->rawPressure(), c.raw);
    }
    // A zero maximum force is also logged besides giving pressure 1.
    utils_test::LogCapture log;
    pen->penEventFromStylusTouch(stylusTouch(view, 0.5, 0, 1), 2);
    EXPECT_TRUE(contains(log.console(), "maximumPossibleForce is 0"));
}

// The tests show tilt as the cosine of the altitude times (cos azimuth, −sin azimuth). Flat, cos 0
// is 1, giving (0.6, −0.8); upright, cos(π/2) is 0, so the tilt vanishes.
TEST_F(ApplePencilTest, TiltTable) {
    // The azimuth whose unit vector is (0.6, 0.8).
    const double azimuth = std::atan2(0.8, 0.6);
    auto flat = pen->penEventFromStylusTouch(stylusTouch(view, 1, 4, 0, azimuth), 2);
    EXPECT_NEAR(flat->tilt().x, 0.6, 1e-12);
    EXPECT_NEAR(flat->tilt().y, -0.8, 1e-12);
    auto upright = pen->penEventFromStylusTouch(stylusTouch(view, 1, 4, M_PI / 2, azimuth), 2);
    EXPECT_NEAR(upright->tilt().x, 0, 1e-12);
    EXPECT_NEAR(upright->tilt().y, 0, 1e-12);
}

// Touch 7 has no stylus type, so no entry comes from it. The coalesced sample at 102 comes before
// the moved one at 104. Entry 1 uses force 1 over 4 against sin 0.7 from the moved line's own
// altitude.
TEST_F(ApplePencilTest, AStylusStrokeFromTheTrace) {
    play("vxtrace 1\n"
         "0    1 began 100 100 type=stylus f=0.5 fmax=4 alt=1.5707963267948966\n"
         "0.01 1 moved 104 100 type=stylus f=1 fmax=4 alt=0.7 c=102,100\n"
         "0.02 7 began 300 300\n"
         "0.03 1 ended 104 100 type=stylus f=1 fmax=4\n"
         "0.04 7 ended 300 300\n");
    // The finger takes no part; the moved samples take the altitude of the touch that went down.
    ASSERT_EQ(delegate->lines(), (Lines{"pen 1 100,100", "pen 2 102,100", "pen 2 104,100", "pen 3 104,100"}));
    EXPECT_EQ(pressureOf(0), 0.125);
    EXPECT_NEAR(pressureOf(1), 0.25 / std::sin(0.7), 1e-12);
    EXPECT_EQ(pressureOf(3), 0);  // an up carries no pressure
    // After the up, the pen holds no down touch and is back in the up state.
    EXPECT_EQ(delegate->entries[0].sourcePenType, TBPenTypeApplePencilRaw);
    EXPECT_EQ(pen->stylusDownTouch(), nullptr);
    EXPECT_EQ(pen->state(), TBSDKPenStateUp);
}

// Here az is atan2(0.8, 0.6), so tilt is cos 0.5 times (0.6, −0.8), and pressure is 1/4 over sin
// 0.5 with raw force 1.
TEST_F(ApplePencilTest, TiltAndPressureOfALeaningStylusFromTheTrace) {
    // Leaning at 0.5 rad towards the azimuth whose unit vector is (0.6, 0.8).
    play("vxtrace 1\n"
         "0    1 began 100 100 type=stylus f=1 fmax=4 alt=0.5 az=0.9272952180016122\n"
         "0.01 1 ended 100 100 type=stylus f=1 fmax=4 alt=0.5 az=0.9272952180016122\n");
    ASSERT_EQ(delegate->entries.size(), 2u);
    const auto& down = *std::dynamic_pointer_cast<TBPenEvent>(delegate->entries[0].event);
    EXPECT_NEAR(down.tilt().x, std::cos(0.5) * 0.6, 1e-12);
    EXPECT_NEAR(down.tilt().y, -std::cos(0.5) * 0.8, 1e-12);
    EXPECT_NEAR(down.pressure(), 0.25 / std::sin(0.5), 1e-12);
    EXPECT_EQ(down.rawPressure(), 1);
}

// Every phase of touch 2, its up included, is dropped while touch 1 is down, and the refusal is
// logged.
TEST_F(ApplePencilTest, ASecondStylusWhileOneIsDownIsIgnored) {
    utils_test::LogCapture log;
    play("vxtrace 1\n"
         "0    1 began 100 100 type=stylus f=1 fmax=4\n"
         "0.01 2 began 200 200 type=stylus f=1 fmax=4\n"
         "0.02 2 ended 200 200 type=stylus f=1 fmax=4\n"
         "0.03 1 ended 100 100 type=stylus f=1 fmax=4\n");
    EXPECT_EQ(delegate->lines(), (Lines{"pen 1 100,100", "pen 3 100,100"}));
    EXPECT_TRUE(contains(log.console(), "pen is down already"));
}

// A curve set through its property-list value is stored as an equal curve and read back as the
// same plist. A non-curve value is refused, and an empty value clears the curve. Only the two
// accepted sets notify the observer, so notices ends at 2.
TEST_F(ApplePencilTest, ThePressureCurveIsABoundPreference) {
    const auto curve = TBPressureCurve::pressureCurveWithGain(1, 0.5, 0.5, 0, 1);
    int notices = 0;
    auto token = pen->addObserver("pressureCurve", [&](std::string_view, const pf::Value&) { ++notices; });
    ASSERT_TRUE(pen->setValueForKey("pressureCurve", curve->plist()));
    ASSERT_NE(pen->pressureCurve(), nullptr);
    EXPECT_TRUE(pen->pressureCurve()->isEqual(*curve));
    EXPECT_EQ(pen->valueForKey("pressureCurve"), curve->plist());
    EXPECT_FALSE(pen->setValueForKey("pressureCurve", pf::Value("no curve")));
    EXPECT_TRUE(pen->setValueForKey("pressureCurve", pf::Value()));
    EXPECT_EQ(pen->pressureCurve(), nullptr);
    EXPECT_EQ(notices, 2);
    pen->removeObserver(token);
}

// ---- The Corva pencil's signature ----

TEST_F(CorvaPencilTest, Identity) {
    // The Corva pen reports the non-raw type, and its name and company come from the localized
    // table loaded by the fixture.
    EXPECT_EQ(pen->type(), TBPenTypeApplePencil);
    EXPECT_EQ(pen->name(), TBLocalizedString("applePencil/name"));
    EXPECT_EQ(pen->company(), TBLocalizedString("applePencil/company"));
    EXPECT_EQ(pen->name(), "Apple Pencil");
}

// Worked through: the down at 100 has force exactly 1/3, so it is held. The batch at 108 brings
// eight samples, 101 to 108. The first four (101–104) are dropped, the down is replayed at 105
// with the later force 0.5, and 106 onward follow as moves.
TEST_F(CorvaPencilTest, TheSignatureHoldsTheStrokeBackForFourSamples) {
    // A down with force exactly one third, then eight samples of another force in one batch.
    play("vxtrace 1\n"
         "0    1 began 100 100 type=stylus f=0.3333333333333333 fmax=1\n"
         "0.01 1 moved 108 100 type=stylus f=0.5 fmax=1 c=101,100;102,100;103,100;104,100;105,100;106,100;107,100\n"
         "0.02 1 moved 109 100 type=stylus f=0.5 fmax=1\n"
         "0.03 1 ended 109 100 type=stylus f=0.5 fmax=1\n");
    EXPECT_EQ(delegate->lines(), (Lines{"pen 1 105,100", "pen 2 106,100", "pen 2 107,100", "pen 2 108,100",
                                        "pen 2 109,100", "pen 3 109,100"}));
    EXPECT_EQ(pressureOf(0), 0.5);
    EXPECT_EQ(pen->signatureState(), TBCorvaPencil::SignatureReplayed);

    // The next stroke has no signature and is relayed in full, down included.
    delegate->entries.clear();
    play("vxtrace 1\n"
         "0    2 began 200 100 type=stylus f=0.5 fmax=1\n"
         "0.01 2 moved 201 100 type=stylus f=0.5 fmax=1\n"
         "0.02 2 ended 201 100 type=stylus f=0.5 fmax=1\n");
    EXPECT_EQ(delegate->lines(), (Lines{"pen 1 200,100", "pen 2 201,100", "pen 3 201,100"}));
}

// Only three samples (101–103) come after the signature down before the up at 104, so the
// countdown never ends. The delegate gets one down and one up at the up's place, both with
// pressure 0.
TEST_F(CorvaPencilTest, AStrokeEndingInTheCountdownIsAZeroPressureTap) {
    play("vxtrace 1\n"
         "0    1 began 100 100 type=stylus f=0.3333333333333333 fmax=1\n"
         "0.01 1 moved 103 100 type=stylus f=0.5 fmax=1 c=101,100;102,100\n"
         "0.02 1 ended 104 100 type=stylus f=0.5 fmax=1\n");
    EXPECT_EQ(delegate->lines(), (Lines{"pen 1 104,100", "pen 3 104,100"}));
    EXPECT_EQ(pressureOf(0), 0);
    EXPECT_EQ(pressureOf(1), 0);
    EXPECT_EQ(pen->state(), TBSDKPenStateUp);
}

// Worked through: the samples at 101 and 102 repeat the one-third force and restart the wait. The
// four after them (103–106) are dropped, so 107 becomes the down, and the up follows at the same
// place with no moves.
TEST_F(CorvaPencilTest, FurtherSignatureSamplesKeepTheCountdownWaiting) {
    // Signature samples after the down do not count; the four after the last one are dropped.
    play("vxtrace 1\n"
         "0    1 began 100 100 type=stylus f=0.3333333333333333 fmax=1\n"
         "0.01 1 moved 102 100 type=stylus f=0.3333333333333333 fmax=1 c=101,100\n"
         "0.02 1 moved 107 100 type=stylus f=0.5 fmax=1 c=103,100;104,100;105,100;106,100\n"
         "0.03 1 ended 107 100 type=stylus f=0.5 fmax=1\n");
    EXPECT_EQ(delegate->lines(), (Lines{"pen 1 107,100", "pen 3 107,100"}));
}

// A force of 0.3333 is not exactly one third, so the stroke is relayed unchanged. Both the
// mismatch and the invalid signature are logged.
TEST_F(CorvaPencilTest, ANearMissPassesStraightThrough) {
    utils_test::LogCapture log;
    play("vxtrace 1\n"
         "0    1 began 100 100 type=stylus f=0.3333 fmax=1\n"
         "0.01 1 moved 101 100 type=stylus f=0.3333 fmax=1\n"
         "0.02 1 ended 101 100 type=stylus f=0.3333 fmax=1\n");
    EXPECT_EQ(delegate->lines(), (Lines{"pen 1 100,100", "pen 2 101,100", "pen 3 101,100"}));
    EXPECT_TRUE(contains(log.console(), "Signature doesnt match is: 0.333300"));
    EXPECT_TRUE(contains(log.console(), "stroke with invalid signature"));
}

// After a signature down and one sample, the state is 2. Going idle resets it to 0, drops the held
// down touch, and relays nothing. The pen is woken again before TearDown disables it.
TEST_F(CorvaPencilTest, IdlingForgetsTheHeldBackStroke) {
    play("vxtrace 1\n"
         "0    1 began 100 100 type=stylus f=0.3333333333333333 fmax=1\n"
         "0.01 1 moved 101 100 type=stylus f=0.5 fmax=1\n");
    EXPECT_EQ(pen->signatureState(), 2u);
    pen->setIdle(true);
    EXPECT_EQ(pen->signatureState(), 0u);
    EXPECT_EQ(pen->stylusDownTouch(), nullptr);
    EXPECT_TRUE(delegate->entries.empty());
    pen->setIdle(false);
}

// The master pen's guard hands touches over with no run time.
TEST_F(CorvaPencilTest, TouchesWithoutARunTime) {
    // Both calls pass null for the run time and the event, and the pen still relays a down and an
    // up at (30, 40).
    auto touch = stylusTouch(view, 0.5, 1, M_PI / 2, 0, {30, 40});
    pf::TouchSet touches{touch};
    pen->touchRunTimeTouchesBeganWithEvent(nullptr, touches, nullptr);
    pen->touchRunTimeTouchesEndedWithEvent(nullptr, touches, nullptr);
    EXPECT_EQ(delegate->lines(), (Lines{"pen 1 30,40", "pen 3 30,40"}));
}

}  // namespace
