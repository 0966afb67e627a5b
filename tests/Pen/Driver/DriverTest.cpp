/*
 * Tests the pen touch drivers against recorded touch traces. TBTestStylusPen, on the gravity
 * model, connects as soon as it is enabled and takes its pressure from the test, while
 * TouchTracePlayer feeds touches to the view on the fixture's clock. play interleaves the trace
 * with pressure changes, so pressure above zero stands for the stylus pressing at a set time and
 * zero for its lift. The delegate records the pen, pan, pinch and rejected events the driver
 * sends, and tests compare their printed lines. Other cases call driver methods directly to check
 * offsets, dropped repeats, configuration defaults and which lone touches are shown as rejected.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "../PenTestSupport.h"
#include "Pen/Driver/TBFingerPenDriver.h"
#include "Pen/Driver/TBGravityPen.h"

namespace {

using pentest::PenFixture;
using vxtest::TouchTrace;
using vxtest::TouchTracePlayer;
using Lines = std::vector<std::string>;

// A stylus on the gravity model: connected as soon as it is enabled; the test gives it pressure.
class TBTestStylusPen : public TBGravityPen {
public:
    const char* className() const override { return "TBTestStylusPen"; }
    // Returns early when nothing changes; otherwise the connection state follows the enabled
    // state: connected when on, disabled when off.
    void setEnabled(bool enabled) override {
        if (enabled == isEnabled()) return;
        TBGravityPen::setEnabled(enabled);
        setConnectionState(enabled ? TBPenConnectionStateConnected : TBPenConnectionStateDisabled);
    }

protected:
    void init() override {
        TBGravityPen::init();
        // Events then carry the Wacom type as their sourcePenType, as the first stroke test
        // checks.
        setType_(TBPenTypeWacom);
    }
};

class DriverTest : public PenFixture {
protected:
    void SetUp() override {
        PenFixture::SetUp();
        pen->setView(view);
        pen->setDelegate(delegate);
        pen->setEnabled(true);
        pen->setPenTouchDriver(driver);
    }
    void TearDown() override {
        pen->setEnabled(false);
        PenFixture::TearDown();
    }

    // Plays the trace, giving the stylus its pressures at the given times.
    void play(const TouchTrace& trace, std::vector<std::pair<double, double>> pressures) {
        TouchTracePlayer player(view, clock, trace);
        // Pressures must come in rising time order: each playUntil plays the trace up to that time
        // before the pressure changes, so the pen signal falls between trace samples.
        for (const auto& [time, pressure] : pressures) {
            player.playUntil(time);
            pen->setPressure(pressure);
        }
        player.playAll();
    }

    std::shared_ptr<TBTestStylusPen> pen = TBPen::create<TBTestStylusPen>();
    std::shared_ptr<TBPenTouchDriver> driver = std::make_shared<TBMiniTipPenDriver>();
};

TEST_F(DriverTest, PressureStartsAndEndsAStrokeThatReplaysTheTouch) {
    utils_test::LogCapture log;
    // Pressed at 0.02 s, pressed harder at 0.15 s, lifted at 0.2 s.
    play(traceFile("stylus-stroke.trace"), {{0.02, 0.5}, {0.15, 0.7}, {0.2, 0}});
    // The down is at the first sample, then one drag per later sample, all 4 points lower. A move
    // that lands exactly on the last sent place (y 306 after 302) still goes; a repeat of the
    // last sent place does not.
    EXPECT_EQ(delegate->lines(), (Lines{"pen 1 200,304", "pen 2 200,305", "pen 2 200,306", "pen 2 210,306",
                                        "pen 2 210,310", "pen 2 220,310", "pen 3 220,310"}));
    // The down carries the first pressure given (0.5) and the up carries 0.
    EXPECT_EQ(delegate->entries.front().pressure, 0.5);
    EXPECT_EQ(delegate->entries.back().pressure, 0);
    EXPECT_EQ(delegate->entries.front().sourcePenType, TBPenTypeWacom);
    EXPECT_EQ(driver->transactionState(), TBPenTransactionIdle);
    // The lift came 0.1 s after the up: not shown as rejected. No sequence check failed.
    EXPECT_TRUE(log.console().empty());
}

TEST_F(DriverTest, ATouchTooOldForThePenDownSignalIsNotThePen) {
    const char* trace = "vxtrace 1\n0 1 began 200 300 r=10\n2 1 ended 200 300 r=10\n";
    // The touch's only location is at time 0, and the driver's maximum response latency is 1.0 s:
    // a signal at 0.9 s is taken as this touch, one at 1.2 s is not.
    for (double signal : {1.2, 0.9}) {
        SCOPED_TRACE(signal);
        delegate->entries.clear();
        TouchTracePlayer player(view, clock, traceText(trace));
        player.playUntil(signal);
        pen->setPressure(0.5);
        // Within a second of the touch's latest time: the pen; 1.2 s away: not.
        EXPECT_EQ(delegate->types().empty(), signal > 1.0);
        // The pen is lifted before the rest is played, so each pass starts with no pressure.
        pen->setPressure(0);
        player.playAll();
    }
}

TEST_F(DriverTest, AContactThatRecordedNothingIsNeverThePen) {
    utils_test::LogCapture log;
    // A minimum mass of 0 lets the r=0 body pass the mass test; it is still refused for having
    // recorded no locations, and no failed check on the count appears in the log.
    driver->setMinTouchMass(0);
    play(traceText("vxtrace 1\n0 1 began 200 300 r=0\n0.5 1 ended 200 300 r=0\n"), {{0.1, 0.5}, {0.3, 0}});
    EXPECT_TRUE(delegate->types().empty());
    for (const auto& line : log.console()) EXPECT_EQ(line.find("locationsCount>0"), std::string::npos) << line;
}

TEST_F(DriverTest, HandednessPicksAmongLightTouches) {
    struct Case {
        uint64_t handedness;
        std::string down;
    } cases[] = {{TBHandednessRight, "pen 1 100,304"}, {TBHandednessLeft, "pen 1 600,304"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handedness);
        delegate->entries.clear();
        pen->setHandedness(c.handedness);
        // Between the two light touches, right handedness starts the stroke at x 100 and left
        // handedness at x 600.
        play(traceFile("two-light-touches.trace"), {{0.02, 0.5}, {0.08, 0}});
        ASSERT_FALSE(delegate->entries.empty());
        EXPECT_EQ(delegate->lines().front(), c.down);
        EXPECT_EQ(delegate->types().back(), 3u);
    }
}

TEST_F(DriverTest, WithAPalmTheLightTouchFarthestFromItIsThePen) {
    play(traceFile("palm-and-two-touches.trace"), {{0.02, 0.5}, {0.08, 0}});
    // The stroke follows the light touch at about x 100 from its down to its up, 4 points lower as
    // in the first stroke.
    const Lines expected{"pen 1 100,504", "pen 2 101,504", "pen 2 110,504", "pen 2 120,504", "pen 3 120,504"};
    EXPECT_EQ(delegate->lines(), expected);

    // The same touches, listed in other orders within each event: the same stroke.
    TouchTrace trace = traceFile("palm-and-two-touches.trace");
    // The reordering builds on itself across passes: reversed first, then rotated by one twice.
    // Empty touch lists are skipped because begin() + 1 would be past their end.
    for (int shuffle = 0; shuffle < 3; ++shuffle) {
        SCOPED_TRACE(shuffle);
        for (auto& line : trace.lines) {
            if (shuffle == 0) {
                std::reverse(line.touches.begin(), line.touches.end());
            } else if (!line.touches.empty()) {
                // Rotating moves the first touch to the end, so a choice that depended on list
                // order would change here.
                std::rotate(line.touches.begin(), line.touches.begin() + 1, line.touches.end());
            }
        }
        delegate->entries.clear();
        play(trace, {{0.02, 0.5}, {0.08, 0}});
        EXPECT_EQ(delegate->lines(), expected);
    }
}

TEST_F(DriverTest, APalmTouchWithTooManySamplesIsNotThePen) {
    // The light touches have four samples by the time the signal comes (the limit is 3).
    play(traceFile("palm-and-two-touches.trace"), {{0.07, 0.5}, {0.09, 0}});
    // The press at 0.07 s comes later than in the test above, when the light touches already have
    // more samples than maxPenDownLocationsCount (3) allows.
    EXPECT_TRUE(delegate->types().empty());
}

TEST_F(DriverTest, APenDownSignalDuringAPanWaitsForItsEnd) {
    // The pan begins on its own; the stylus presses halfway through.
    play(traceFile("pan-then-pen.trace"), {{0.07, 0.5}, {0.16, 0}});
    // The pan must have begun and ended; its 1 and 3 are the first and last pan types.
    auto pans = delegate->types("pan");
    ASSERT_FALSE(pans.empty());
    EXPECT_EQ(pans.front(), 1u);
    EXPECT_EQ(pans.back(), 3u);
    // Every pan event comes before the stroke, which starts after the second finger lifted.
    size_t lastPan = 0, firstPen = delegate->entries.size();
    // firstPen starts at size() and marks that no pen entry has been found yet, so the ASSERT
    // below fails if none appears.
    for (size_t i = 0; i < delegate->entries.size(); ++i) {
        if (delegate->entries[i].kind == "pan") lastPan = i;
        if (delegate->entries[i].kind == "pen" && firstPen == delegate->entries.size()) firstPen = i;
    }
    ASSERT_LT(firstPen, delegate->entries.size());
    EXPECT_LT(lastPan, firstPen);
    EXPECT_EQ(delegate->types().front(), 1u);
    EXPECT_EQ(delegate->types().back(), 3u);
    const auto* panEnd = delegate->first("pan", 3);
    ASSERT_NE(panEnd, nullptr);
    EXPECT_EQ(panEnd->location, (TBPoint{240, 300}));
}

TEST_F(DriverTest, GoingIdleMidStrokeEndsItAtTheLastPlaceAndResets) {
    utils_test::LogCapture log;
    TouchTracePlayer player(view, clock, traceFile("stylus-stroke.trace"));
    player.playUntil(0.02);
    pen->setPressure(0.5);
    player.playUntil(0.05);
    // Going idle at 0.05 s while pressed sends the up immediately, at the last sent place and with
    // the pressure still held (0.5, not 0).
    pen->setIdle(true);
    EXPECT_EQ(delegate->lines().back(), "pen 3 210,306");
    EXPECT_EQ(delegate->entries.back().pressure, 0.5);
    EXPECT_EQ(driver->transactionState(), TBPenTransactionIdle);
    EXPECT_FALSE(driver->isPenDown());
    player.playAll();
    // Marks where the second stroke's entries begin.
    const size_t count = delegate->entries.size();
    // Leaving idle and zeroing the pressure first, so the replay begins with a fresh down.
    pen->setIdle(false);
    pen->setPressure(0);
    play(traceFile("stylus-stroke.trace"), {{0.02, 0.5}, {0.2, 0}});
    EXPECT_EQ(delegate->entries[count].type, 1u);
    EXPECT_EQ(delegate->types().back(), 3u);
    EXPECT_TRUE(log.console().empty());
}

TEST_F(DriverTest, ALightLoneContactWithoutStrokeIsShownRejected) {
    const char* trace = "vxtrace 1\n0 1 began 200 300 r=10\n0.5 1 ended 200 300 r=10\n";
    // No pressure at all: the light lone contact is shown as a rejected begin and end at its
    // place.
    play(traceText(trace), {});
    EXPECT_EQ(delegate->lines(), (Lines{"rejected 1 200,300", "rejected 3 200,300"}));
    // A heavy one is a palm: not shown.
    delegate->entries.clear();
    play(traceText("vxtrace 1\n0 1 began 200 300 r=70\n0.5 1 ended 200 300 r=70\n"), {});
    EXPECT_TRUE(delegate->entries.empty());
}

TEST_F(DriverTest, TwoFingerGesturesNeedLightBodiesAndAnEngagedRecognizer) {
    // Driven recognisers: the pan wins when both are engaged; 9500 together is too heavy.
    struct Case {
        double radius;
        std::string kind;
    } cases[] = {{63, "pan"}, {69, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.radius);
        delegate->entries.clear();
        // Mass follows the radius squared, so 63 gives 3969 per finger (7938 together) and 69
        // gives 4761 per finger (9522 together).
        const std::string r = " r=" + std::to_string(int(c.radius));
        TouchTrace trace = traceText("vxtrace 1\n"
                                     "0 1 began 100 300" + r + " | 2 began 500 300" + r + "\n"
                                     "0.01 state TBTouchRunTime.pinch began\n"
                                     "0.01 state TBTouchRunTime.pan began\n"
                                     "0.02 1 moved 101 300" + r + " | 2 moved 501 300" + r + "\n"
                                     "0.03 1 ended 101 300" + r + " | 2 ended 501 300" + r + "\n");
        // In Drive mode the trace's state lines begin the pinch and pan recognisers, so both are
        // engaged at 0.01 s.
        TouchTracePlayer player(view, clock, trace, TouchTracePlayer::RecognizerLines::Drive);
        player.playAll();
        if (c.kind.empty()) {
            EXPECT_TRUE(delegate->entries.empty());
        } else {
            // Each pan line is at the fingers' midpoint after the move: (101 + 501) / 2 = 301.
            EXPECT_EQ(delegate->lines(), (Lines{"pan 1 301,300", "pan 2 301,300", "pan 3 301,300"}));
            EXPECT_EQ(delegate->entries.front().touches, 2u);
        }
    }
}

TEST_F(DriverTest, PinchFollowsTheTwoFingers) {
    // The fingers start 200 apart and spread to 260, so the pinch must report a scale above 1.
    TouchTrace trace = traceText(R"(vxtrace 1
0    1 began 100 300 r=10 | 2 began 300 300 r=10
0.02 1 moved 90 300 r=10  | 2 moved 310 300 r=10
0.04 1 moved 80 300 r=10  | 2 moved 320 300 r=10
0.06 1 moved 70 300 r=10  | 2 moved 330 300 r=10
0.1  1 ended 70 300 r=10  | 2 ended 330 300 r=10
)");
    TouchTracePlayer(view, clock, trace).playAll();
    auto pinches = delegate->types("pinch");
    ASSERT_GE(pinches.size(), 2u);
    EXPECT_EQ(pinches.front(), 1u);
    EXPECT_EQ(pinches.back(), 3u);
    auto begin = std::dynamic_pointer_cast<TBPinchEvent>(delegate->first("pinch", 1)->event);
    ASSERT_NE(begin, nullptr);
    // Finger 0 is the older body: the left one, listed first.
    EXPECT_LT(begin->pointA().x, begin->pointB().x);
    EXPECT_GT(begin->scale(), 1);
    // The pinch end is printed at 0,0 rather than at a finger's place.
    EXPECT_EQ(delegate->lines().back(), "pinch 3 0,0");
}

TEST_F(DriverTest, VariantsConfigureThemselves) {
    // A pen enabled again has a new run time: the driver follows its environment.
    pen->setEnabled(false);
    pen->setEnabled(true);
    EXPECT_EQ(driver->enviroment(), pen->touchRunTime()->enviroment());
    // A merge force of 4000 shows which drivers overwrite it: the base driver leaves it, and every
    // other driver sets its own.
    pen->touchRunTime()->enviroment()->setMergeForce(4000);
    struct Case {
        const char* name;
        std::shared_ptr<TBPenTouchDriver> driver;
        double minMass, maxMass, mergeForce;
    };
    // A maximum of 1000 set before attaching survives, instead of the mini tip's usual 700.
    auto presetMiniTip = std::make_shared<TBMiniTipPenDriver>();
    presetMiniTip->setMaxTouchMass(1000);
    auto radioTip = std::make_shared<TBRadioTipPenDriver>();
    radioTip->setMinTouchMass(2500);
    radioTip->setMaxTouchMass(4500);
    const Case cases[] = {
        {"base", std::make_shared<TBPenTouchDriver>(), 0, 0, 4000},
        {"finger", std::make_shared<TBFingerPenDriver>(), 0, 3000, 500},
        {"JaJa", std::make_shared<TBJaJaPenDriver>(), 50, 800, 500},
        {"radio tip", radioTip, 2500, 4500, 2000},
        {"mini tip", std::make_shared<TBMiniTipPenDriver>(), 50, 700, 500},
        {"mini tip with the adapter's maximum", presetMiniTip, 50, 1000, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pen->setPenTouchDriver(c.driver);
        EXPECT_EQ(c.driver->minTouchMass(), c.minMass);
        EXPECT_EQ(c.driver->maxTouchMass(), c.maxMass);
        EXPECT_EQ(pen->touchRunTime()->enviroment()->mergeForce(), c.mergeForce);
        EXPECT_EQ(c.driver->enviroment(), pen->touchRunTime()->enviroment());
        EXPECT_EQ(c.driver->maxResponseLatency(), 1.0);
        EXPECT_EQ(c.driver->maxPenDownLocationsCount(), 3u);
        // Resetting to 4000 makes each case start from the same environment.
        pen->touchRunTime()->enviroment()->setMergeForce(4000);
    }
    // An environment left at 0 gets the driver's defaults.
    auto env = pen->touchRunTime()->enviroment();
    // Zeroed values are replaced by the base driver's defaults, 160000 and 3000, when it attaches.
    env->setMaxMass(0);
    env->setMergeForce(0);
    pen->setPenTouchDriver(std::make_shared<TBPenTouchDriver>());
    EXPECT_EQ(env->maxMass(), 160000);
    EXPECT_EQ(env->mergeForce(), 3000);
}

TEST_F(DriverTest, JaJaEventsSitBesideTheTouch) {
    auto jaja = std::make_shared<TBJaJaPenDriver>();
    pen->setPenTouchDriver(jaja);
    // Handedness 0 moves the point 2 left and handedness 1 moves it 2 right; both move it 8 down.
    for (auto [handedness, x] : {std::pair<uint64_t, double>{0, 98}, {1, 102}}) {
        pen->setHandedness(handedness);
        auto e = TBPenEvent::downEventAtLocation({100, 100});
        // modifyPenEvent hands back the event it was given, moved in place.
        EXPECT_EQ(jaja->modifyPenEvent(e), e);
        EXPECT_EQ(e->location(), (TBPoint{x, 108}));
    }
}

// Drags through each driver's exit: a repeat of the last sent place and pressure is dropped, and
// left as it came; a real move goes out even when it is exactly the driver's own offset away, as
// does a change of pressure alone. The desktop sees each sent place moved by the driver's offset.
TEST_F(DriverTest, RepeatsAreDroppedBeforeTheDriversOffsetAndMovesByItKept) {
    struct Drag {
        TBPoint at;
        double pressure;
        bool sent;
    };
    // The down is sent at 200,300 plus the driver's offset, so the first drag repeats its place
    // exactly.
    const Drag drags[] = {
        {{200, 300}, 0.5, false},  // the down's place again
        {{200, 304}, 0.5, true},   // by the base driver's offset
        {{200, 304}, 0.5, false},
        {{198, 312}, 0.5, true},   // by the JaJa driver's offset (right-handed)
        {{198, 312}, 0.7, true},   // pressure alone
        {{198, 312}, 0.7, false},
        {{200, 304}, 0.7, true},   // back by the offset
    };
    struct Variant {
        const char* name;
        std::shared_ptr<TBPenTouchDriver> driver;
        TBPoint offset;
    } variants[] = {
        {"base", std::make_shared<TBMiniTipPenDriver>(), {0, 4}},
        {"JaJa", std::make_shared<TBJaJaPenDriver>(), {-2, 8}},
        {"radio tip", std::make_shared<TBRadioTipPenDriver>(), {0, 0}},
    };
    // Builds the expected line, with the driver's offset added to the place that was sent.
    auto shown = [](TBPoint p, TBPoint offset, int type) {
        return "pen " + std::to_string(type) + " " + pentest::point({p.x + offset.x, p.y + offset.y});
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        pen->setPenTouchDriver(v.driver);
        delegate->entries.clear();
        auto down = TBPenEvent::downEventAtLocation({200, 300});
        down->setPressure(0.5);
        // Drives the driver's exit methods directly, without a trace or pressure signal.
        v.driver->finalizePenDown(down);
        Lines expected{shown({200, 300}, v.offset, 1)};
        std::vector<double> pressures{0.5};
        // Repeats are judged against the last place before offset. For the base driver the down
        // goes out at 200,304, and a drag to 200,304 is still a real move, sent at 200,308.
        for (const Drag& d : drags) {
            auto e = TBPenEvent::draggedEventAtLocation(d.at);
            e->setPressure(d.pressure);
            v.driver->finalizePenDragged(e);
            if (d.sent) {
                expected.push_back(shown(d.at, v.offset, 2));
                pressures.push_back(d.pressure);
            } else {
                // A dropped drag keeps its own location, with no offset applied.
                EXPECT_EQ(e->location(), d.at) << "a dropped repeat is left as it came";
            }
        }
        EXPECT_EQ(delegate->lines(), expected);
        std::vector<double> got;
        for (const auto& entry : delegate->entries) got.push_back(entry.pressure);
        EXPECT_EQ(got, pressures);
        // The up closes the stroke so that the next variant starts with its own down.
        v.driver->finalizePenUp(TBPenEvent::upEventAtLocation({200, 304}));
    }
}

TEST_F(DriverTest, WhoShowsALoneTouchAsRejected) {
    // Builds a lone body from one direct touch of the given major radius; the cases read its mass
    // as the radius squared, so 50 gives 2500.
    auto body = [&](double radius) {
        pf::Touch::Sample s;
        s.majorRadius = radius;
        auto touch = std::make_shared<pf::Touch>(pf::Touch::Type::Direct, s, view, 1);
        pf::Event event;
        return TBTouchBody::bodyWithTouch(touch, &event, view);
    };
    struct Case {
        const char* name;
        std::shared_ptr<TBPenTouchDriver> driver;
        double radius;
        bool rejected;
    } cases[] = {
        {"finger, 3500", std::make_shared<TBFingerPenDriver>(), std::sqrt(3500.0), true},
        {"finger, 2500", std::make_shared<TBFingerPenDriver>(), 50, false},
        {"JaJa, never", std::make_shared<TBJaJaPenDriver>(), 10, false},
        {"radio tip, light", std::make_shared<TBRadioTipPenDriver>(), 10, true},
        {"radio tip, 4000", std::make_shared<TBRadioTipPenDriver>(), std::sqrt(4100.0), false},
        {"mini tip, light", std::make_shared<TBMiniTipPenDriver>(), 10, true},
        {"base, any", std::make_shared<TBPenTouchDriver>(), 100, true},
    };
    // The finger driver rejects 3500 but not 2500, the radio tip rejects light bodies but not
    // 4100, JaJa never rejects, and the base driver rejects any body.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.driver->shouldRejectTouch(body(c.radius)), c.rejected);
    }
}

}  // namespace
