/*
 * Tests of the accessory layer and its accessories, run on the fixture's window, canvas, manual
 * clock and scripted fingers. BoxAccessory records every frame the layer offers it and can answer
 * a fixed rectangle as the room it takes. box() adds one through the fixture's add(), and remove()
 * takes it out again. The tests cover how the layer takes each accessory's room out of the free
 * frame in priority order, how a nearby touch fades an accessory out and how it returns once
 * touches end, and how the auto-hide flags switch the watching recognizer. Looped cases remove
 * what they add, so each case starts with only its own accessories.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AccessoryFixture.h"
#include "Platform/UI/Gesture.h"
#include "Platform/UI/Touch.h"
#include "WorkspaceUI/Accessory/TBAccessoryController.h"
#include "WorkspaceUI/Accessory/TBForwaderGestureRecognizer.h"

namespace {

using accessory_test::AccessoryFixture;
using pf::Rect;

// An accessory with a small square view (so touches around it reach the canvas) that may answer a
// fixed rectangle for the room it takes, and keeps the frames it was given.
class BoxAccessory : public TBAccessoryController {
public:
    // The priority goes to setCollisionPriority at construction, and the frame is kept for
    // loadView. Without a room, the base class decides what room is taken.
    BoxAccessory(uint64_t priority, Rect frame, std::optional<Rect> room = std::nullopt)
        : _frame(frame), room(room) {
        setCollisionPriority(priority);
    }
    // A plain view at the given frame, so a touch outside the square falls through to the canvas
    // below.
    void loadView() override { setView(std::make_shared<pf::View>(_frame)); }
    // Records each offer, including whether it moves the view. It then answers the fixed room if
    // there is one, else what the base class answers. For example, box(5, Rect{}) answers a zero
    // rectangle, and the layer counts that as taking nothing.
    Rect repositionInFrame(const Rect& frame, bool move) override {
        given.push_back({frame, move});
        return room ? *room : TBAccessoryController::repositionInFrame(frame, move);
    }
    struct Given {
        Rect frame;
        bool move;
    };
    // Grows with every offer and is never cleared here, so tests read back() or clear it
    // themselves.
    std::vector<Given> given;

private:
    Rect _frame;

public:
    // Public so a test can change the answer between placements.
    std::optional<Rect> room;
};

// A bare object to hang the tap action on.
struct Target : pf::Object {};

// Keeps the delegate's calls by name, in the order they came.
struct Recorder : TBAccessoryControllerDelegate {
    void accessoryControllerWillHide(TBAccessoryController&) override { calls.emplace_back("willHide"); }
    void accessoryControllerDidShow(TBAccessoryController&) override { calls.emplace_back("didShow"); }
    std::vector<std::string> calls;
};

class AccessoryTest : public AccessoryFixture {
protected:
    // A 40-point square centred on (550, 350).
    static constexpr Rect kBox{{530, 330}, {40, 40}};

    // Builds the accessory and adds it to the layer as the workspace would.
    std::shared_ptr<BoxAccessory> box(uint64_t priority = 0, std::optional<Rect> room = std::nullopt,
                                      Rect frame = kBox) {
        auto accessory = std::make_shared<BoxAccessory>(priority, frame, room);
        add(accessory);
        return accessory;
    }
    // Undoes add(): the view leaves its superview, then the controller leaves the layer.
    void remove(const std::shared_ptr<TBAccessoryController>& accessory) {
        accessory->view()->removeFromSuperview();
        accessory->removeFromParentViewController();
    }
};

TEST(TBPositionDescription, NamesEachFlagInOrderWithItsBlank) {
    struct Case {
        TBPosition position;
        const char* text;
    };
    // The cases read as flags 2 Top, 4 Right, 8 Bottom, 16 Left, printed in that order with a
    // trailing space each. Bit 1 names nothing ("()"), and only 0 gives TBPositionNone.
    for (Case c : {Case{0, "TBPositionNone"}, Case{24, "(TBPositionBottom TBPositionLeft )"}, Case{1, "()"},
                   Case{6, "(TBPositionTop TBPositionRight )"},
                   Case{30, "(TBPositionTop TBPositionRight TBPositionBottom TBPositionLeft )"}}) {
        EXPECT_EQ(TBPositionDescription(c.position), c.text) << c.position;
    }
}

TEST_F(AccessoryTest, TheFreeFrameLosesTheBandAnAccessoryTakesAtTheEdgeItLiesNear) {
    struct Case {
        const char* name;
        Rect room;
        Rect free;  // what the accessory below is given
        bool logged;
    };
    // Example for the right edge: a room 60 wide whose right edge is 31 in spans x 933 to 993, so
    // the free frame keeps 0 to 933. At 32 in it spans 932 to 992, counts as on the left, and the
    // free frame is what lies right of it, 992 to 1024. Bottom edges work the same: 768 - 31 - 40
    // = 697 high, against the 32 points from y 736.
    const Case cases[] = {
        // Vertical bands: the right edge 31 points from the frame's is on the right, 32 on the left.
        {"right edge 31 in", {{1024 - 31 - 60, 0}, {60, 768}}, {{0, 0}, {933, 768}}, false},
        {"right edge 32 in", {{1024 - 32 - 60, 0}, {60, 768}}, {{992, 0}, {32, 768}}, false},
        {"on the left", {{0, 0}, {60, 768}}, {{60, 0}, {964, 768}}, false},
        // Horizontal bands likewise with the bottom edge.
        {"bottom edge 31 in", {{0, 768 - 31 - 40}, {1024, 40}}, {{0, 0}, {1024, 697}}, false},
        {"bottom edge 32 in", {{0, 768 - 32 - 40}, {1024, 40}}, {{0, 736}, {1024, 32}}, false},
        // No room taken.
        {"zero width", {{10, 10}, {0, 50}}, kScreen, false},
        {"zero height", {{10, 10}, {50, 0}}, kScreen, false},
        {"zero size", {}, kScreen, false},
        {"outside", {{2000, 0}, {10, 50}}, kScreen, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console.lines.clear();
        // The higher priority (10) lies above and answers the case's room. The lower one answers a
        // zero rectangle, so it removes nothing.
        auto above = box(10, c.room);
        auto below = box(5, Rect{});
        // Asking for the visible frame makes the layer query the accessories above, with move
        // false, and never offers anything to the one asked about.
        EXPECT_EQ(layer->visibleFrameForAccessory(below.get()), c.free);
        EXPECT_EQ(below->visibleFrame(), c.free);
        EXPECT_TRUE(below->given.empty()) << "asking places nothing";
        ASSERT_FALSE(above->given.empty());
        EXPECT_FALSE(above->given.back().move);

        // A full placement offers each accessory exactly one frame, this time with move true.
        layer->repositionAllAccessories();
        ASSERT_EQ(below->given.size(), 1u);
        EXPECT_EQ(below->given[0].frame, c.free);
        EXPECT_TRUE(below->given[0].move);
        // Only a room wholly outside the frame is logged. It is then ignored, like a zero one.
        EXPECT_EQ(console.count("accessory not in visible frame, bailing out") > 0, c.logged);
        remove(above);
        remove(below);
    }
}

TEST_F(AccessoryTest, AccessoriesArePlacedHighestPriorityFirstAndTiesOrOddChildrenAreLogged) {
    // Added out of order on purpose, so the order checked below comes from sorting by priority.
    auto low = box(0, Rect{{0, 0}, {40, 768}});
    auto high = box(10, Rect{{0, 0}, {40, 768}});
    auto middle = box(5, Rect{{40, 0}, {40, 768}});
    auto order = layer->prioritizedAccessories();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], high);
    EXPECT_EQ(order[1], middle);
    EXPECT_EQ(order[2], low);
    // compare answers -1 when the receiver has the higher priority, and 1 the other way.
    EXPECT_EQ(high->compare(*low), -1);
    EXPECT_EQ(low->compare(*high), 1);

    // Each is given what the ones above it left: 40 points less on the left per accessory.
    layer->repositionAllAccessories();
    // Each room is a 40-wide band on the left. High gets the whole screen, middle starts past
    // high's band at x 40, and low starts past middle's band (40 to 80) at x 80.
    EXPECT_EQ(high->given.back().frame, kScreen);
    EXPECT_EQ(middle->given.back().frame.origin.x, 40);
    EXPECT_EQ(low->given.back().frame.origin.x, 80);
    EXPECT_EQ(console.count("accessory with same collisionPriority"), 0u);

    // Same priority as middle, so compare gives 0. By then the tie has been logged at least once.
    auto twin = box(5);
    EXPECT_EQ(twin->compare(*middle), 0);
    EXPECT_GE(console.count("accessory with same collisionPriority"), 1u);

    // A child that is no accessory: logged, and the others are still placed.
    auto stranger = std::make_shared<pf::ViewController>();
    // A plain view controller among the children: the layer logs the failed class check and the
    // invalid class, but still places low exactly once.
    layer->addChildViewController(stranger);
    console.lines.clear();
    low->given.clear();
    layer->repositionAllAccessories();
    EXPECT_GE(console.count("Assertion failure: [otherAccessory isKindOfClass:[TBAccessoryController class]]"), 1u);
    EXPECT_GE(console.count("otherAccessory invalid class: <ViewController"), 1u);
    EXPECT_EQ(low->given.size(), 1u);
}

TEST_F(AccessoryTest, ATouchCloserThanTheRadiusHidesTheAccessoryAndOneAtTheRadiusDoesNot) {
    struct Case {
        double dx;
        bool hides;
    };
    // dx is measured from the box's centre (550). These cases put the reach at 32 points: 31.9 on
    // either side hides, and 32 does not.
    for (Case c : {Case{31.9, true}, Case{32, false}, Case{-31.9, true}, Case{100, false}}) {
        SCOPED_TRACE(c.dx);
        auto accessory = box();
        uint64_t id = script->down({550 + c.dx, 350});
        // alpha drops to 0 at once, while isHidden follows only when the 0.1 s linear fade is
        // over.
        EXPECT_EQ(accessory->view()->alpha(), c.hides ? 0.0 : 1.0);
        EXPECT_EQ(accessory->isAutohidden(), c.hides);
        script->wait(0.1);
        EXPECT_EQ(accessory->view()->isHidden(), c.hides) << "hidden once the fade is over";
        if (c.hides) {
            auto fade = pf::AnimationLog::lastChanging(*accessory->view(), "opacity");
            ASSERT_TRUE(fade);
            EXPECT_EQ(fade->duration, 0.1);
            EXPECT_EQ(fade->curve(), pf::AnimationCurve::Linear);
        }
        script->up(id);
        // Two seconds let the wait and the fade back run out before the accessory is removed.
        script->wait(2);
        remove(accessory);
    }

    // A finger that moves into reach hides it too.
    auto accessory = box();
    // 150 points from the centre is out of reach. The move to 25 points away hides it mid-touch.
    uint64_t id = script->down({700, 350});
    EXPECT_EQ(accessory->view()->alpha(), 1.0);
    script->move(id, {575, 350});
    EXPECT_EQ(accessory->view()->alpha(), 0.0);
    script->up(id);
}

TEST_F(AccessoryTest, TheAccessoryComesBackAfterTheTouchesEndWithAOneSecondFade) {
    auto accessory = box();
    auto& v = *accessory->view();
    uint64_t id = script->down({575, 350});
    script->wait(0.2);
    ASSERT_TRUE(v.isHidden());
    script->up(id);
    // The wait after the last touch is 0.33 s: still hidden at 0.32, shown at 0.33. alpha reads 1
    // straight away, while the one-second linear fade runs and still takes touches.
    script->wait(0.32);
    EXPECT_TRUE(v.isHidden());
    EXPECT_EQ(v.alpha(), 0.0);
    script->wait(0.01);
    EXPECT_FALSE(v.isHidden());
    EXPECT_EQ(v.alpha(), 1.0);
    EXPECT_FALSE(accessory->isAutohidden());
    auto fade = pf::AnimationLog::lastChanging(v, "opacity");
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->duration, 1.0);
    EXPECT_EQ(fade->delay, 0.0);
    EXPECT_EQ(fade->curve(), pf::AnimationCurve::Linear);
    EXPECT_TRUE(fade->options & pf::AnimationOptionAllowUserInteraction);

    // A finger that begins within the 0.33 s, even far away, holds it back until it lifts too.
    id = script->down({575, 350});
    script->up(id);
    script->wait(0.2);
    // A second finger, far away and begun 0.2 s into the wait, keeps the accessory hidden for as
    // long as it stays down. The full 0.33 s wait then starts over from its lift.
    uint64_t other = script->down({900, 700});
    script->wait(1.0);
    EXPECT_TRUE(v.isHidden());
    script->up(other);
    script->wait(0.32);
    EXPECT_TRUE(v.isHidden());
    script->wait(0.01);
    EXPECT_FALSE(v.isHidden());
    EXPECT_EQ(v.alpha(), 1.0);

    // A shown accessory is left as it is when the touches end.
    pf::AnimationLog::clear();
    // Touches far from an accessory that is already shown start no opacity animation.
    id = script->down({900, 700});
    script->up(id);
    script->wait(1);
    EXPECT_FALSE(pf::AnimationLog::lastChanging(v, "opacity"));
}

TEST_F(AccessoryTest, AutoHideDisabledThroughTheLayerFadesNothingUntilShowingEnablesItAgain) {
    auto first = box(10);
    auto second = box(5, std::nullopt, Rect{{130, 330}, {40, 40}});
    // The layer's flag reaches every accessory. Touches near both then fade neither, and no
    // auto-show timer starts.
    layer->setAutohideDisabled(true);
    EXPECT_TRUE(first->autohideDisabled());
    EXPECT_TRUE(second->autohideDisabled());
    for (pf::Point p : {pf::Point{575, 350}, pf::Point{175, 350}}) {
        uint64_t id = script->down(p);
        script->up(id);
    }
    EXPECT_EQ(first->view()->alpha(), 1.0);
    EXPECT_EQ(second->view()->alpha(), 1.0);
    EXPECT_FALSE(first->autoshowTimer());

    // Hiding and showing again turns the watching back on, auto-hide flag or not.
    first->toggleVisibility(nullptr);
    first->toggleVisibility(nullptr);
    EXPECT_TRUE(first->forwarder()->isEnabled());
    EXPECT_FALSE(second->forwarder()->isEnabled());
    uint64_t id = script->down({575, 350});
    EXPECT_EQ(first->view()->alpha(), 0.0);
    EXPECT_EQ(second->view()->alpha(), 1.0);
    script->up(id);

    layer->setAutohideDisabled(false);
    EXPECT_TRUE(second->forwarder()->isEnabled());
}

TEST_F(AccessoryTest, TheWatchingRecognizerNeitherDelaysNorCancelsTheCanvasTouches) {
    auto accessory = box();
    // The canvas gets "began" in the same step as the touch, while the forwarder holds the touch.
    uint64_t id = script->down({575, 350});
    EXPECT_EQ(canvas->phases, std::vector<std::string>{"began"}) << "delivered with the touch, not later";
    EXPECT_EQ(accessory->view()->alpha(), 0.0);
    EXPECT_EQ(accessory->forwarder()->currentTouches().size(), 1u);
    script->move(id, {590, 351});
    EXPECT_EQ(canvas->phases.back(), "moved");
    // The forwarder stays Possible, never recognising, so it never cancels the canvas's touches.
    EXPECT_EQ(accessory->forwarder()->state(), pf::GestureRecognizer::State::Possible);
    script->up(id);
    EXPECT_EQ(canvas->phases, (std::vector<std::string>{"began", "moved", "ended"}));
    EXPECT_TRUE(accessory->forwarder()->currentTouches().empty());

    // The canvas's own recognisers still recognise.
    int taps = 0;
    auto tapTarget = std::make_shared<Target>();
    tapTarget->registerAction("tap:", [&](pf::Object*) { ++taps; });
    auto tap = std::make_shared<pf::TapGestureRecognizer>();
    tap->addTarget(tapTarget, "tap:");
    canvas->addGestureRecognizer(tap);
    // The pause lets the earlier fade-back finish before the tap.
    script->wait(1);
    script->tap({575, 350});
    EXPECT_EQ(taps, 1);

    // Cancelled touches leave the set and restart the wait as ended ones do.
    script->wait(1);
    id = script->down({575, 350});
    // No timer runs while a touch is down. Cancelling removes the touch and starts the wait just
    // as lifting does.
    EXPECT_FALSE(accessory->autoshowTimer());
    script->cancel(id);
    EXPECT_TRUE(accessory->forwarder()->currentTouches().empty());
    EXPECT_TRUE(accessory->autoshowTimer());
}

// Faded out by a touch, then its watching turned off before the touch ends: the end will never
// reach it, so it comes back after the wait all the same.
TEST_F(AccessoryTest, AnAccessoryWhoseWatchingIsTurnedOffMidTouchComesBack) {
    struct Case {
        const char* name;
        std::function<void(TBAccessoryController&)> off;
        std::function<void(TBAccessoryController&)> on;
    } cases[] = {
        {"hidden", [](auto& a) { a.setHidden(true); }, [](auto& a) { a.setHidden(false); }},
        {"hidden by the ring", [](auto& a) { a.toggleVisibility(nullptr); }, [](auto& a) { a.toggleVisibility(nullptr); }},
        {"auto-hide disabled", [](auto& a) { a.setAutohideDisabled(true); }, [](auto& a) { a.setAutohideDisabled(false); }},
        {"auto-hide disabled by the layer", [this](auto&) { layer->setAutohideDisabled(true); },
         [this](auto&) { layer->setAutohideDisabled(false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto accessory = box();
        auto& v = *accessory->view();
        uint64_t id = script->down({575, 350});
        script->wait(0.2);
        ASSERT_TRUE(v.isHidden());
        // Turning the watching off drops the forwarder's touches at once, so the lift never
        // reaches it. 0.34 s is past the 0.33 s wait, and the second that follows covers the fade
        // back.
        c.off(*accessory);
        EXPECT_TRUE(accessory->forwarder()->currentTouches().empty());
        script->up(id);
        script->wait(0.34);
        c.on(*accessory);
        script->wait(1);
        EXPECT_FALSE(v.isHidden());
        EXPECT_EQ(v.alpha(), 1.0);
        EXPECT_FALSE(accessory->isAutohidden());
        // And it fades out again for the next touch.
        id = script->down({575, 350});
        EXPECT_EQ(v.alpha(), 0.0);
        script->up(id);
        script->wait(2);
        remove(accessory);
    }
}

TEST_F(AccessoryTest, HidingAndShowingTellTheDelegateAndSwitchTheWatching) {
    auto accessory = box();
    auto recorder = std::make_shared<Recorder>();
    accessory->setDelegate(recorder);
    layer->setAutohideDisabled(true);

    accessory->setHidden(true);
    // The second setHidden(true) reports nothing more, so only one willHide is recorded.
    accessory->setHidden(true);
    EXPECT_FALSE(accessory->forwarder()->isEnabled());
    accessory->viewDidAppear(false);  // hidden: nothing to report
    // Showing enables the forwarder even with the layer's auto-hide disabled, and reports didShow.
    accessory->setHidden(false);
    EXPECT_TRUE(accessory->forwarder()->isEnabled());
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"willHide", "didShow"}));

    // Only the first appearance is reported.
    auto fresh = std::make_shared<BoxAccessory>(1, kBox);
    fresh->setDelegate(recorder);
    recorder->calls.clear();
    // Adding puts the view in the window; together with the explicit viewDidAppear, a single
    // didShow is reported.
    add(fresh);  // appears in the window
    fresh->viewDidAppear(false);
    EXPECT_EQ(recorder->calls, std::vector<std::string>{"didShow"});
}

TEST_F(AccessoryTest, TheForwardingRecognizerRefusesAnotherDelegateButTakesIt) {
    auto forwarder = TBForwaderGestureRecognizer::create();
    // The forwarder is its own delegate, and it neither delays nor cancels touches.
    EXPECT_EQ(forwarder->pf::GestureRecognizer::delegate().get(), forwarder.get());
    EXPECT_FALSE(forwarder->cancelsTouchesInView());
    EXPECT_FALSE(forwarder->delaysTouchesBegan());
    EXPECT_FALSE(forwarder->delaysTouchesEnded());
    auto other = std::make_shared<pf::GestureRecognizerDelegate>();
    // Another delegate logs two lines but is taken all the same.
    forwarder->setDelegate(other);
    EXPECT_EQ(console.count("not meant to be used"), 2u);  // the assertion and the error line
    EXPECT_EQ(forwarder->pf::GestureRecognizer::delegate(), other);
}

TEST_F(AccessoryTest, AnyViewMeasuresATouchAsInsideNearOrFar) {
    auto v = std::make_shared<pf::View>(Rect{{100, 100}, {50, 50}});
    window->addSubview(v);
    struct Case {
        pf::Point at;
        double distance;
    };
    // The view spans 100 to 150. Inside gives 0, 29 points outside an edge gives 30, and 31
    // outside gives 1000, whether to the left or below.
    for (Case c : {Case{{120, 120}, 0}, Case{{71, 120}, 30}, Case{{69, 120}, 1000}, Case{{120, 179}, 30},
                   Case{{120, 181}, 1000}}) {
        pf::Touch::Sample sample;
        sample.location = c.at;
        pf::Touch touch(pf::Touch::Type::Direct, sample, canvas, 1);
        EXPECT_EQ(TBViewDistanceFromTouch::distanceFromTouch(*v, touch), c.distance) << c.at;
    }
}

}  // namespace
