/*
 * Tests the "vxtrace 1" touch trace text format and its player. parseTouchTrace turns text into
 * TouchTrace lines, each holding either touches or a recognizer state, and formatTouchTrace writes
 * them back. TouchTracePlayer feeds the lines to a RecordingView at their times on a ManualClock.
 * The fixture hands that clock to ClockOverride for its whole lifetime and drains the main run
 * loop before and after each test, so event times and timer firings are deterministic.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Gesture.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/View.h"
#include "TouchTrace/TouchTrace.h"

namespace {

using vxtest::TouchTrace;
using vxtest::TraceError;
using vxtest::TraceLine;
using vxtest::TraceTouch;
using Phase = pf::Touch::Phase;
using State = pf::GestureRecognizer::State;

// Writes each touch phase it sees as "began 1@100,200 r=10".
class RecordingView : public pf::View {
public:
    using pf::View::View;
    // Every phase goes through note, which adds one entry per touch.
    void touchesBegan(const pf::TouchSet& t, const pf::Event* e) override { note("began", t, e); }
    void touchesMoved(const pf::TouchSet& t, const pf::Event* e) override { note("moved", t, e); }
    void touchesEnded(const pf::TouchSet& t, const pf::Event* e) override { note("ended", t, e); }
    void touchesCancelled(const pf::TouchSet& t, const pf::Event* e) override { note("cancelled", t, e); }

    // One string per touch per phase call, in dispatch order; coordinates and radius are truncated
    // to int, so 105.25 shows as 105.
    std::vector<std::string> lines;
    // times and samples stay index-parallel to lines, one entry per touch rather than one per
    // call.
    std::vector<double> times;
    std::vector<size_t> samples;  // coalesced samples per phase call (first touch)

private:
    // Locations are taken in this view's coordinates, and only Stylus touches get the " stylus"
    // suffix.
    void note(const char* phase, const pf::TouchSet& touches, const pf::Event* event) {
        for (const auto& t : touches) {
            pf::Point p = t->locationInView(this);
            lines.push_back(std::string(phase) + " " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)) +
                            " r=" + std::to_string(int(t->majorRadius())) +
                            (t->type() == pf::Touch::Type::Stylus ? " stylus" : ""));
            // With no event, the time is recorded as -1 and the sample count as 0.
            times.push_back(event ? event->timestamp() : -1);
            samples.push_back(event ? event->coalescedTouchesForTouch(t).size() : 0);
        }
    }
};

class TouchTraceTest : public ::testing::Test {
protected:
    // Draining first keeps work queued before this test from running during its playback; the
    // two-touch lines below expect both touches to reach the view.
    void SetUp() override {
        pf::mainRunLoop().runUntilIdle();
        view->setMultipleTouchEnabled(true);
    }
    void TearDown() override { pf::mainRunLoop().runUntilIdle(); }

    // On a parse failure this records a non-fatal failure with the error's line and message, then
    // returns an empty trace so the test can go on.
    static TouchTrace parse(const std::string& text) {
        TraceError error;
        auto trace = vxtest::parseTouchTrace(text, &error);
        EXPECT_TRUE(trace.has_value()) << "line " << error.line << ": " << error.message;
        return trace.value_or(TouchTrace{});
    }

    // Members initialise in declaration order, so clock exists before use needs it.
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    pf::ClockOverride use{clock};
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>(pf::Rect{{0, 0}, {1024, 768}});
};

// Leading comment and blank lines are allowed before the header, and a CRLF header is accepted.
TEST_F(TouchTraceTest, ParsesEveryFieldAndWritesItBackExactly) {
    const std::string text =
        "# a comment, then blank lines\n"
        "\n"
        "vxtrace 1\r\n"
        "0 1 began 100 200 r=10\n"
        "0.016 1 moved 105.25 200 r=10 c=101,200;103.5,-2e1 | 2 began 300 300 r=30 type=stylus f=1.5 fmax=6.67 "
        "alt=1.2 az=-0.3\n"
        "0.02 state TBTouchRunTime.pan began\n"
        "0.1 1 ended 105 200|2 cancelled 300 300\n";
    TouchTrace trace = parse(text);
    // Only event and state lines are counted; the comment, blank and header lines are not.
    ASSERT_EQ(trace.lines.size(), 4u);

    const TraceLine& two = trace.lines[1];
    EXPECT_EQ(two.sourceLine, 5u);
    EXPECT_EQ(two.time, 0.016);
    ASSERT_EQ(two.touches.size(), 2u);
    EXPECT_EQ(two.touches[0].location, (pf::Point{105.25, 200}));
    // Coalesced samples are ";"-separated "x,y" pairs, and exponents parse, so -2e1 becomes -20.
    EXPECT_EQ(two.touches[0].coalesced, (std::vector<pf::Point>{{101, 200}, {103.5, -20}}));
    const TraceTouch& pen = two.touches[1];
    EXPECT_EQ(pen.id, 2u);
    EXPECT_EQ(pen.phase, Phase::Began);
    EXPECT_EQ(pen.type, pf::Touch::Type::Stylus);
    EXPECT_EQ(pen.radius, 30);
    EXPECT_EQ(pen.force, 1.5);
    EXPECT_EQ(pen.maximumForce, 6.67);
    EXPECT_EQ(pen.altitude, 1.2);
    EXPECT_EQ(pen.azimuth, -0.3);
    // Defaults where the line says nothing.
    EXPECT_EQ(trace.lines[0].touches[0].altitude, M_PI / 2);
    EXPECT_EQ(trace.lines[0].touches[0].force, 0);

    EXPECT_EQ(trace.lines[2].kind, TraceLine::Kind::RecognizerState);
    EXPECT_EQ(trace.lines[2].recognizer, "TBTouchRunTime.pan");
    EXPECT_EQ(trace.lines[2].state, State::Began);
    EXPECT_EQ(trace.lines[3].touches[1].phase, Phase::Cancelled);

    // Written and read again: the same trace, to the last bit of every number.
    TouchTrace again = parse(vxtest::formatTouchTrace(trace));
    EXPECT_EQ(again, trace);
    // 0.1 + 0.2 is not exactly 0.3, and 1/3 and -1e-7 have long expansions, so the round trip must
    // write enough digits to restore each exact double.
    TraceLine odd;
    odd.time = 0.1 + 0.2;
    TraceTouch t;
    t.location = {1.0 / 3, -1e-7};
    t.radius = 0;
    odd.touches.push_back(t);
    trace.lines.push_back(odd);
    EXPECT_EQ(parse(vxtest::formatTouchTrace(trace)), trace);
}

TEST_F(TouchTraceTest, RefusesMalformedTraces) {
    struct Case {
        const char* name;
        std::string text;
        size_t line;
    } cases[] = {
        {"empty", "", 0},
        {"no header", "0 1 began 1 1\n", 1},
        {"other version", "vxtrace 2\n", 1},
        {"time backwards", "vxtrace 1\n1 1 began 1 1\n0.5 1 moved 2 2\n", 3},
        {"negative time", "vxtrace 1\n-1 1 began 1 1\n", 2},
        {"time too far", "vxtrace 1\n1e7 1 began 1 1\n", 2},
        {"not a number", "vxtrace 1\n0 1 began x 1\n", 2},
        {"nan", "vxtrace 1\n0 1 began nan 1\n", 2},
        {"infinite", "vxtrace 1\n0 1 began inf 1\n", 2},
        {"huge coordinate", "vxtrace 1\n0 1 began 1e300 1\n", 2},
        {"missing position", "vxtrace 1\n0 1 began 1\n", 2},
        {"bad id", "vxtrace 1\n0 -1 began 1 1\n", 2},
        {"id too big", "vxtrace 1\n0 99999999999999999999 began 1 1\n", 2},
        {"unknown phase", "vxtrace 1\n0 1 landed 1 1\n", 2},
        {"unknown option", "vxtrace 1\n0 1 began 1 1 q=1\n", 2},
        {"option twice", "vxtrace 1\n0 1 began 1 1 r=1 r=2\n", 2},
        {"negative radius", "vxtrace 1\n0 1 began 1 1 r=-1\n", 2},
        {"unknown type", "vxtrace 1\n0 1 began 1 1 type=pencil\n", 2},
        {"bad coalesced", "vxtrace 1\n0 1 moved 1 1 c=1,2;3\n", 2},
        {"empty touch", "vxtrace 1\n0 1 began 1 1 |\n", 2},
        {"same id twice", "vxtrace 1\n0 1 began 1 1 | 1 moved 2 2\n", 2},
        {"state line short", "vxtrace 1\n0 state pan\n", 2},
        {"unknown state", "vxtrace 1\n0 state pan waiting\n", 2},
        {"bad name", "vxtrace 1\n0 state p/an began\n", 2},
        {"NUL byte", std::string("vxtrace 1\n0 1 began 1 1\0\n", 24), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraceError error;
        EXPECT_FALSE(vxtest::parseTouchTrace(c.text, &error).has_value());
        EXPECT_EQ(error.line, c.line) << error.message;
        EXPECT_FALSE(error.message.empty());
    }

    // The limits: 64 touches a line and 256 coalesced samples pass, one more does not.
    auto line = [](size_t touches) {
        std::string text = "vxtrace 1\n0";
        for (size_t i = 0; i < touches; ++i) text += (i ? " | " : " ") + std::to_string(i) + " began 1 1";
        return text + "\n";
    };
    EXPECT_TRUE(vxtest::parseTouchTrace(line(vxtest::kMaxTraceTouchesPerLine)).has_value());
    EXPECT_FALSE(vxtest::parseTouchTrace(line(vxtest::kMaxTraceTouchesPerLine + 1)).has_value());
    auto samples = [](size_t n) {
        std::string text = "vxtrace 1\n0 1 moved 1 1 c=";
        for (size_t i = 0; i < n; ++i) text += (i ? ";" : "") + std::string("1,1");
        return text + "\n";
    };
    EXPECT_TRUE(vxtest::parseTouchTrace(samples(vxtest::kMaxTraceCoalesced)).has_value());
    EXPECT_FALSE(vxtest::parseTouchTrace(samples(vxtest::kMaxTraceCoalesced + 1)).has_value());

    TraceError error;
    // Loading a missing file also fails with a message.
    EXPECT_FALSE(vxtest::loadTouchTrace("/nonexistent/trace.txt", &error).has_value());
    EXPECT_FALSE(error.message.empty());
}

TEST_F(TouchTraceTest, PlayerDispatchesEachLineAtItsTime) {
    TouchTrace trace = parse(
        "vxtrace 1\n"
        "0.5 7 began 10 20 r=5\n"
        "0.75 7 moved 40 20 r=6 c=20,20;30,20 | 8 began 500 500 type=stylus\n"
        "1 7 ended 40 20 | 8 ended 500 500\n");
    vxtest::TouchTracePlayer player(view, clock, trace);
    // now() is relative to startTime(); each step dispatches the next line and advances the clock
    // to that line's time.
    EXPECT_EQ(player.now(), 0);
    EXPECT_TRUE(player.step());
    EXPECT_EQ(view->lines, (std::vector<std::string>{"began 10,20 r=5"}));
    EXPECT_NEAR(player.now(), 0.5, 1e-9);
    player.playAll();
    EXPECT_TRUE(player.done());
    EXPECT_FALSE(player.step());
    // Within one line, touch 8's began reaches the view before touch 7's move. Touches without r=
    // arrive with radius 20.
    EXPECT_EQ(view->lines, (std::vector<std::string>{"began 10,20 r=5", "began 500,500 r=20 stylus",
                                                     "moved 40,20 r=6", "ended 40,20 r=20", "ended 500,500 r=20 stylus"}));
    ASSERT_EQ(view->times.size(), 5u);
    EXPECT_EQ(view->times[0], player.startTime() + 0.5);
    // Index 2 is the move, since the line at 0.75 produced two entries.
    EXPECT_EQ(view->times[2], player.startTime() + 0.75);
    // The move carried its two coalesced samples and itself.
    EXPECT_EQ(view->samples[2], 3u);
}

// playUntil(0.2) fires only the timer due at 0.05. Its recorded time is exactly startedAt + 0.05,
// so the clock stops at each timer's due time instead of jumping straight to the target.
TEST_F(TouchTraceTest, TimersFireAtTheirOwnTimeBetweenLines) {
    TouchTrace trace = parse("vxtrace 1\n0 1 began 10 10\n1 1 ended 10 10\n");
    vxtest::TouchTracePlayer player(view, clock, trace);
    player.step();
    const double startedAt = clock->now();
    std::vector<double> fired;
    pf::mainRunLoop().postAfter(0.05, [&] { fired.push_back(clock->now()); });
    pf::mainRunLoop().postAfter(0.3, [&] { fired.push_back(clock->now()); });
    player.playUntil(0.2);
    EXPECT_EQ(fired, (std::vector<double>{startedAt + 0.05}));
    EXPECT_NEAR(player.now(), 0.2, 1e-9);
    EXPECT_EQ(view->lines.size(), 1u);
    player.playAll();
    // The later timer ran at its due time, before the line at 1 s was dispatched.
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[1], startedAt + 0.3);
    EXPECT_EQ(view->lines.size(), 2u);
}

// In the default mode, state lines are checked against the view's recognizers. The first block's
// pan lines match, and only the missing pinch is reported.
TEST_F(TouchTraceTest, RecognizerLinesAreCheckedOrDriven) {
    auto pan = std::make_shared<pf::PanGestureRecognizer>();
    pan->setName("pan");
    pan->setCancelsTouchesInView(false);
    view->addGestureRecognizer(pan);
    const std::string text =
        "vxtrace 1\n"
        "0 1 began 100 100\n"
        "0.01 1 moved 150 100\n"
        "0.02 state pan began\n"
        "0.02 state pinch possible\n"
        "0.03 1 moved 152 100\n"
        "0.04 state pan changed\n"
        "0.05 1 ended 152 100\n";
    {
        vxtest::TouchTracePlayer player(view, clock, parse(text));
        player.playAll();
        // The pan began on the first move past its hysteresis; there is no pinch on the view.
        ASSERT_EQ(player.mismatches().size(), 1u);
        EXPECT_NE(player.mismatches()[0].find("no recognizer named pinch"), std::string::npos);
    }
    {
        // A trace whose pan state disagrees with what the recogniser does.
        vxtest::TouchTracePlayer player(view, clock, parse("vxtrace 1\n0 2 began 10 10\n0.1 state pan changed\n"));
        player.playAll();
        ASSERT_EQ(player.mismatches().size(), 1u);
        EXPECT_NE(player.mismatches()[0].find("pan is possible, the trace says changed"), std::string::npos);
        pf::TouchDispatcher::Contact lift;
        lift.id = 2;
        lift.phase = Phase::Ended;
        lift.location = {10, 10};
        // The trace leaves touch 2 down. This ended contact lifts it so the next block starts with
        // no touch down.
        player.dispatcher().dispatch({lift});
    }
    {
        // Driven: the trace's state is set, even without the movement that would begin it.
        std::vector<State> seen;
        // In Drive mode the state line sets pan to Began directly, so there is no mismatch even
        // without movement.
        vxtest::TouchTracePlayer player(
            view, clock, parse("vxtrace 1\n0 3 began 10 10 | 4 began 20 10\n0.1 state pan began\n"),
            vxtest::TouchTracePlayer::RecognizerLines::Drive);
        player.playAll();
        EXPECT_TRUE(player.mismatches().empty());
        EXPECT_EQ(pan->state(), State::Began);
    }
}

}  // namespace
