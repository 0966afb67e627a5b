/*
 * Drives a TBTouchRunTime attached to the fixture view with scripted touch traces played against
 * the fixture clock, and records what it reports to its delegate in a SessionLog. The tests check
 * the recognizers it installs on the view and removes when destroyed, how sessions are numbered
 * and closed, the order of bodies for touches that land together, that an idle run time reports
 * nothing and cancels what it followed, the debug layer it draws, and the log lines for touches it
 * never saw begin.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "../PenTestSupport.h"
#include "Pen/Gravity/TBTouchRunTime.h"
#include "Platform/UI/Layer.h"

namespace {

using pentest::PenFixture;
using vxtest::TouchTracePlayer;

// The sessions and raw phases a run time reports, one line each.
class SessionLog : public TBTouchRunTimeDelegate {
public:
    void touchRunTimeBeganSession(TBTouchRunTime& rt, uint64_t id) override { note("began", rt, id); }
    void touchRunTimeUpdateSession(TBTouchRunTime& rt, uint64_t id) override { note("update", rt, id); }
    void touchRunTimeEndSession(TBTouchRunTime& rt, uint64_t id) override { note("end", rt, id); }
    void touchRunTimeTouchesBeganWithEvent(TBTouchRunTime&, const pf::TouchSet& t, const pf::Event* e) override {
        raw("began", t, e);
    }
    void touchRunTimeTouchesMovedWithEvent(TBTouchRunTime&, const pf::TouchSet& t, const pf::Event* e) override {
        raw("moved", t, e);
    }
    void touchRunTimeTouchesCancelledWithEvent(TBTouchRunTime&, const pf::TouchSet& t, const pf::Event* e) override {
        raw("cancelled", t, e);
    }
    void touchRunTimeTouchesEndedWithEvent(TBTouchRunTime&, const pf::TouchSet& t, const pf::Event* e) override {
        raw("ended", t, e);
    }

    std::vector<std::string> sessions;
    std::vector<std::string> phases;

private:
    // "update 1 #2": the session and the number of bodies at the call.
    void note(const char* what, TBTouchRunTime& rt, uint64_t id) {
        // Counts the environment's bodies at the moment of each callback, so a line shows whether
        // a body was still present when the run time reported.
        sessions.push_back(std::string(what) + " " + std::to_string(id) + " #" +
                           std::to_string(rt.enviroment()->bodies().size()));
    }
    void raw(const char* what, const pf::TouchSet& t, const pf::Event* e) {
        // A null event is marked, which tells a cancel from going idle apart from one the view
        // delivered.
        phases.push_back(std::string(what) + " " + std::to_string(t.size()) + (e ? "" : " (no event)"));
    }
};

class RunTimeTest : public PenFixture {
protected:
    void SetUp() override {
        PenFixture::SetUp();
        // Attaching installs three recognizers on the view, in the order the next test checks.
        runTime = TBTouchRunTime::initWithView(view);
        runTime->setDelegate(log);
    }

    std::shared_ptr<TBTouchRunTime> runTime;
    std::shared_ptr<SessionLog> log = std::make_shared<SessionLog>();
};

TEST_F(RunTimeTest, AttachesItsRecognizersAndLeavesWithThem) {
    ASSERT_EQ(view->gestureRecognizers().size(), 3u);
    EXPECT_EQ(view->gestureRecognizers()[0], runTime->driveThru());
    EXPECT_EQ(view->gestureRecognizers()[1], runTime->pinchGR());
    EXPECT_EQ(view->gestureRecognizers()[2], runTime->panGR());
    EXPECT_EQ(runTime->panGR()->minimumNumberOfTouches(), 2u);
    EXPECT_EQ(runTime->panGR()->maximumNumberOfTouches(), 2u);
    EXPECT_FALSE(runTime->isIdle());
    EXPECT_FALSE(runTime->debugTouches());
    EXPECT_EQ(runTime->sessionID(), 0u);
    // Dropping the fixture's reference destroys the run time, and its recognizers leave the view
    // with it.
    runTime.reset();
    EXPECT_TRUE(view->gestureRecognizers().empty());
}

TEST_F(RunTimeTest, SessionsFollowTheTouches) {
    TouchTracePlayer player(view, clock, traceText(R"(vxtrace 1
# one finger: down, moved twice, lifted
0    1 began 100 100 r=5
0.01 1 moved 110 100 r=5
0.02 1 moved 120 100 r=5
0.03 1 ended 120 100 r=5
# two fingers; the second lands during the session
0.1  2 began 100 300 r=5
0.11 3 began 400 300 r=5
0.12 2 moved 101 300 r=5
0.13 3 ended 400 300 r=5
0.14 2 ended 101 300 r=5
# a cancelled touch is handled as an ended one
0.2  4 began 500 500 r=5
0.21 4 cancelled 500 500 r=5
)"));
    player.playAll();
    // Session ids count from 1, one session per span in which fingers are down: fingers 2 and 3
    // overlap and share session 2, where the body count rises to 2 when finger 3 lands. The end
    // line comes after the last body is gone, and a cancelled touch closes its session like an
    // ended one.
    EXPECT_EQ(log->sessions, (std::vector<std::string>{
                                 "began 1 #1", "update 1 #1", "update 1 #1", "update 1 #1", "end 1 #0",  //
                                 "began 2 #1", "update 2 #2", "update 2 #2", "update 2 #1", "update 2 #1", "end 2 #0",
                                 "began 3 #1", "update 3 #1", "end 3 #0"}));
    EXPECT_EQ(log->phases, (std::vector<std::string>{"began 1", "moved 1", "moved 1", "ended 1", "began 1", "began 1",
                                                     "moved 1", "ended 1", "ended 1", "began 1", "cancelled 1"}));
    EXPECT_EQ(runTime->sessionID(), 3u);
    EXPECT_TRUE(runTime->enviroment()->bodies().empty());
}

TEST_F(RunTimeTest, TouchesLandingTogetherMakeTheirBodiesByPosition) {
    // The same three contacts listed in two orders: the bodies come out in the same order.
    const char* orders[] = {
        "vxtrace 1\n0 1 began 300 100 r=5 | 2 began 100 100 r=5 | 3 began 200 100 r=5\n",
        "vxtrace 1\n0 1 began 100 100 r=5 | 2 began 200 100 r=5 | 3 began 300 100 r=5\n",
    };
    for (const char* text : orders) {
        TouchTracePlayer player(view, clock, traceText(text));
        player.playAll();
        // Bodies come out in x order 100, 200, 300 whatever order the contacts are listed in.
        const auto& bodies = runTime->enviroment()->bodies();
        ASSERT_EQ(bodies.size(), 3u);
        EXPECT_EQ(bodies[0]->location().x, 100);
        EXPECT_EQ(bodies[1]->location().x, 200);
        EXPECT_EQ(bodies[2]->location().x, 300);
        player.dispatcher().dispatch({});
        // Going idle and back empties the environment, as the mid-touch idle test shows, so the
        // next order starts from no bodies.
        runTime->setIdle(true);
        runTime->setIdle(false);
    }
}

TEST_F(RunTimeTest, IdleSeesNothing) {
    runTime->setIdle(true);
    EXPECT_TRUE(runTime->isIdle());
    TouchTracePlayer player(view, clock, traceText(R"(vxtrace 1
0    1 began 100 100 | 2 began 200 100
0.05 1 moved 150 150 | 2 moved 250 150
0.1  1 moved 190 190 | 2 moved 290 190
0.2  1 ended 190 190 | 2 ended 290 190
)"));
    player.playAll();
    EXPECT_TRUE(log->sessions.empty());
    EXPECT_TRUE(log->phases.empty());
    // While idle the recognizers stay Possible, pan is disabled and no session is opened.
    EXPECT_EQ(runTime->panGR()->state(), pf::GestureRecognizer::State::Possible);
    EXPECT_EQ(runTime->pinchGR()->state(), pf::GestureRecognizer::State::Possible);
    EXPECT_FALSE(runTime->panGR()->isEnabled());
    EXPECT_EQ(runTime->sessionID(), 0u);
}

TEST_F(RunTimeTest, GoingIdleMidTouchCancelsWhatItFollows) {
    TouchTracePlayer player(view, clock, traceText(R"(vxtrace 1
0    1 began 100 100 r=5 | 2 began 400 100 r=5
0.01 1 moved 110 100 r=5
0.1  1 moved 150 100 r=5
0.2  1 ended 150 100 r=5 | 2 ended 400 100 r=5
0.3  3 began 500 500 r=5
0.31 3 ended 500 500 r=5
)"));
    // Plays the two downs and the first move, so both fingers have bodies.
    player.playUntil(0.05);
    EXPECT_EQ(runTime->enviroment()->bodies().size(), 2u);
    // Going idle drops both bodies at once, ends session 1 and reports both touches as cancelled
    // in one call with no event.
    runTime->setIdle(true);
    // Both bodies are gone and the session is over: the touches count as cancelled.
    EXPECT_TRUE(runTime->enviroment()->bodies().empty());
    EXPECT_TRUE(runTime->driveThru()->currentTouches().empty());
    EXPECT_EQ(log->sessions.back(), "end 1 #0");
    EXPECT_EQ(log->phases.back(), "cancelled 2 (no event)");
    runTime->setIdle(false);
    log->sessions.clear();
    // The old fingers move and lift unseen; the next touch starts a clean session of its own.
    player.playAll();
    EXPECT_EQ(log->sessions, (std::vector<std::string>{"began 2 #1", "update 2 #1", "end 2 #0"}));
}

TEST_F(RunTimeTest, DebugDrawingShowsTheWorldFromTheNextEvent) {
    runTime->setDebugTouches(true);
    ASSERT_NE(runTime->debugTouchesLayer(), nullptr);
    // The debug layer exists as soon as drawing is turned on, but it joins the view's layer only
    // with the next event.
    EXPECT_EQ(runTime->debugTouchesLayer()->superlayer(), nullptr);
    TouchTracePlayer player(view, clock, traceText("vxtrace 1\n0 1 began 100 100 r=10\n"));
    player.playAll();
    auto layer = runTime->debugTouchesLayer();
    EXPECT_EQ(layer->superlayer(), view->layer().get());
    // The layer covers the view's bounds; inside it, the world's layer holds one circle at the
    // finger.
    EXPECT_EQ(layer->frame(), view->layer()->bounds());
    ASSERT_EQ(layer->sublayers().size(), 1u);
    // The world (no mass of its own) holds the finger's circle at the finger.
    ASSERT_EQ(layer->sublayers()[0]->sublayers().size(), 1u);
    EXPECT_EQ(layer->sublayers()[0]->sublayers()[0]->position(), (pf::Point{100, 100}));
    runTime->setDebugTouches(false);
    EXPECT_EQ(layer->superlayer(), nullptr);
    EXPECT_FALSE(runTime->debugTouches());
    EXPECT_EQ(runTime->bodiesDebug_(), "#1: 100, = 100");
    player.dispatcher().dispatch({});
    // Idle then drops the remaining finger's body.
    runTime->setIdle(true);
}

TEST_F(RunTimeTest, UnknownTouchesAreLoggedAndSkipped) {
    utils_test::LogCapture capture;
    auto stray = std::make_shared<pf::Touch>(pf::Touch::Type::Direct, pf::Touch::Sample{}, view, 1);
    pf::Event event;
    // This touch never began, so neither callback finds a body: moved logs "body is nil" and ended
    // logs "body couldnt be found". The delegate is still told about session 0, with update,
    // update and end.
    runTime->driveThruTouchesMovedWithEvent(*runTime->driveThru(), {stray}, &event);
    runTime->driveThruTouchesEndedWithEvent(*runTime->driveThru(), {stray}, &event);
    auto console = capture.console();
    ASSERT_EQ(console.size(), 2u);
    EXPECT_NE(console[0].find("body is nil"), std::string::npos);
    EXPECT_NE(console[1].find("body couldnt be found"), std::string::npos);
    EXPECT_EQ(log->sessions, (std::vector<std::string>{"update 0 #0", "update 0 #0", "end 0 #0"}));
}

}  // namespace
