/*
 * Tests the gravity model behind the pen: pairwise forces between TBBody objects, merging inside a
 * TBEnviroment when a force passes its merge force, the parent and child links that merging
 * builds, mass caps and ordering queries, and the sample history a TBTouchBody keeps from
 * pf::Touch updates. The helpers build bodies directly, or build a touch and replay a list of
 * places through it so that a touch body records them. Most cases sit in one table and run under
 * their own trace name; descriptions and debug drawing have a test of their own.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "../PenTestSupport.h"
#include "Event/TBTouchPen.h"
#include "Pen/Gravity/TBBody.h"
#include "Pen/Gravity/TBEnviroment.h"
#include "Platform/UI/Touch.h"

namespace {

using pentest::PenFixture;

// Relies on the PenFixture's view and clock; every touch made here belongs to that view.
class PhysicsTest : public PenFixture {
protected:
    // A body of the given mass at (x, y), named.
    static TBBody::Ptr body(const std::string& name, double mass, double x, double y = 0) {
        return TBBody::bodyWithMass(mass, {x, y}, name);
    }

    // The clock is never advanced here, so every sample of a recorded touch carries the same
    // timestamp.
    std::shared_ptr<pf::Touch> touch(pf::Point p, double radius = 10) {
        pf::Touch::Sample s;
        s.location = p;
        s.timestamp = clock->now();
        s.majorRadius = radius;
        return std::make_shared<pf::Touch>(pf::Touch::Type::Direct, s, view, 1);
    }
    // A touch body that recorded the given places, oldest first.
    std::shared_ptr<TBTouchBody> recorded(const std::vector<pf::Point>& places, double radius = 10) {
        // The first place creates the touch and its body; each later place is a Moved update
        // followed by updateWithEvent with an event that carries no coalesced touches, so the body
        // records the touch's own sample.
        auto t = touch(places.front(), radius);
        pf::Event event;
        auto b = TBTouchBody::bodyWithTouch(t, &event, view);
        for (size_t i = 1; i < places.size(); ++i) {
            pf::Touch::Sample s;
            s.location = places[i];
            s.timestamp = clock->now();
            s.majorRadius = radius;
            t->update_(pf::Touch::Phase::Moved, s);
            b->updateWithEvent(&event);
        }
        return b;
    }
};

// All cases share one fixture view, so a case that changes the view's force capability must set it
// back.
TEST_F(PhysicsTest, EdgeCases) {
    struct Case {
        const char* name;
        std::function<void()> check;
    } cases[] = {
        {"two bodies at the same point merge whatever the merge force; the younger adopts",
         [&] {
             TBEnviroment env;
             // Two bodies at the same point have no distance, so their force is clamped to FLT_MAX
             // (checked below); a merge force of 1e30 lies below that, and the fingerprint shows
             // the younger body as parent of the older.
             env.setMergeForce(1e30);
             auto older = body("older", 1, 5, 5), younger = body("younger", 1, 5, 5);
             EXPECT_EQ(older->forceToBody(*younger).force, double(FLT_MAX));
             env.addBody(older);
             env.addBody(younger);
             env.simulate();
             EXPECT_EQ(env.fingerprint(), "__WORLD__(younger(older ) )");
             EXPECT_EQ(older->parent(), younger);
         }},
        {"mass 100 at 1 point (force 10000) merges under 4000; at 2 points (2500) not",
         [&] {
             for (double distance : {1.0, 2.0}) {
                 TBEnviroment env;
                 env.setMergeForce(4000);
                 // The force is mass times mass over the squared distance: 100 * 100 / 1 = 10000
                 // passes 4000, while 10000 / 4 = 2500 does not.
                 auto a = body("a", 100, 0), b = body("b", 100, distance);
                 env.addBody(a);
                 env.addBody(b);
                 EXPECT_EQ(a->forceToBody(*b).force, 10000 / (distance * distance));
                 env.simulate();
                 EXPECT_EQ(env.bodies().size(), distance == 1.0 ? 1u : 2u) << distance;
             }
         }},
        {"the threshold is strict and compared in single precision",
         [&] {
             TBEnviroment env;
             env.setMergeForce(4000);
             // 4000 plus a little that single precision cannot hold: no merge.
             auto a = body("a", 4000.0000000001, 0), b = body("b", 1, 1);
             env.addBody(a);
             env.addBody(b);
             EXPECT_GT(a->forceToBody(*b).force, 4000.0);
             env.simulate();
             EXPECT_EQ(env.bodies().size(), 2u);
         }},
        {"forces beyond the float range count as the largest float",
         [&] {
             TBEnviroment env;
             env.setMergeForce(1e30);
             // 1e200 * 1e200 / 1e-200 overflows double; it counts as FLT_MAX, which is above 1e30,
             // so the pair merges. Both caps are raised to 1e300 so the masses are not held to the
             // cap the capping case shows.
             auto a = body("a", 1e200, 0), b = body("b", 1e200, 1e-100);
             a->setMaxMass(1e300);
             b->setMaxMass(1e300);
             env.addBody(a);
             env.addBody(b);
             env.simulate();
             EXPECT_EQ(env.bodies().size(), 1u);
         }},
        {"force direction: unit vector towards the other body, y negated when it points up",
         [&] {
             // b lies 5 away at (3, -4): force 10 * 10 / 25 = 4 and direction (3/5, -4/5). A body
             // at the same point gets direction (0, 0) rather than a division by zero.
             auto a = body("a", 10, 0, 0), b = body("b", 10, 3, -4);
             TBForce f = a->forceToBody(*b);
             EXPECT_DOUBLE_EQ(f.force, 100.0 / 25);
             EXPECT_DOUBLE_EQ(f.x, 0.6);
             EXPECT_DOUBLE_EQ(f.y, -0.8);
             TBForce same = a->forceToBody(*body("c", 10, 0, 0));
             EXPECT_EQ(same.x, 0);
             EXPECT_EQ(same.y, 0);
         }},
        {"three bodies: C adopts B, A is lifted out of B and adopted by C in the same simulation",
         [&] {
             TBEnviroment env;
             env.setMergeForce(4000);
             // A at 0 and B at 1 give force 10000, so B, the younger, adopts A. C then lands 0.5
             // from B and takes both; A ends under C at depth 2 (world, C, A), and C's mass is 100
             // + 100 + 100.
             auto a = body("A", 100, 0), b = body("B", 100, 1);
             env.addBody(a);
             env.addBody(b);
             env.simulate();
             EXPECT_EQ(env.fingerprint(), "__WORLD__(B(A ) )");
             // Snapshot so that only the merge steps of the second simulation are counted.
             const uint64_t before = env.mergeSteps();
             auto c = body("C", 100, 1.5);
             env.addBody(c);
             env.simulate();
             EXPECT_EQ(env.fingerprint(), "__WORLD__(C(A B ) )");
             EXPECT_EQ(env.mergeSteps() - before, 2u);
             // A left B when it was lifted: B no longer counts it.
             EXPECT_TRUE(b->children().empty());
             EXPECT_EQ(b->mass(), 100);
             EXPECT_EQ(c->mass(), 300);
             EXPECT_EQ(a->parent(), c);
             EXPECT_EQ(a->depth(), 2u);
         }},
        {"removing a merged body lifts its children to the world; they leave it",
         [&] {
             TBEnviroment env;
             env.setMergeForce(1e9);
             // A merge force of 1e9 keeps these bodies apart; A is moved by hand from the world
             // under B, so the world's total mass still counts A through B.
             auto a = body("A", 100, 0), b = body("B", 100, 50);
             env.addBody(a);
             env.world()->removeChild(a);
             b->addChild(a);
             env.addBody(b);
             EXPECT_EQ(env.totalMass(), 200);
             env.removeBody(b);
             EXPECT_EQ(env.fingerprint(), "__WORLD__(A )");
             EXPECT_TRUE(b->children().empty());
             EXPECT_EQ(b->parent(), nullptr);
             EXPECT_EQ(a->parent(), env.world());
             EXPECT_EQ(env.generation(), 3u);
         }},
        {"addChild refuses a body with a parent, nothing and itself",
         [&] {
             // Each refusal writes one console line, in call order, and changes nothing.
             utils_test::LogCapture log;
             auto p = body("P", 1, 0), q = body("Q", 1, 0), c = body("C", 1, 0);
             p->addChild(c);
             // c already belongs to p, so q's call is refused.
             q->addChild(c);
             p->addChild(nullptr);
             p->addChild(p);
             EXPECT_EQ(c->parent(), p);
             EXPECT_EQ(p->children().size(), 1u);
             EXPECT_TRUE(q->children().empty());
             auto console = log.console();
             ASSERT_EQ(console.size(), 3u);
             EXPECT_NE(console[0].find("already in relationship"), std::string::npos);
             EXPECT_NE(console[1].find("body is nil"), std::string::npos);
             EXPECT_NE(console[2].find("circular relationship"), std::string::npos);
         }},
        {"total mass is capped: own 80000 with a child of 20000 reports 90000",
         [&] {
             // 80000 + 20000 = 100000 would be the total; the reported mass stops at 90000.
             auto p = body("P", 80000, 0), c = body("C", 20000, 0);
             p->addChild(c);
             EXPECT_EQ(p->mass(), 90000);
         }},
        {"rightmost and leftmost single bodies; none when every body has children",
         [&] {
             // L is at x 100 and R at x 300. Once L is nested under R, the only top-level body has
             // a child, so neither query finds a single body.
             TBEnviroment env;
             env.setMergeForce(1e9);
             auto left = body("L", 1, 100), right = body("R", 1, 300);
             env.addBody(right);
             env.addBody(left);
             EXPECT_EQ(env.rightmostSingleBody(), right);
             EXPECT_EQ(env.leftmostSingleBody(), left);
             env.world()->removeChild(left);
             env.world()->removeChild(right);
             right->addChild(left);
             env.addBody(right);
             EXPECT_EQ(env.rightmostSingleBody(), nullptr);
             EXPECT_EQ(env.leftmostSingleBody(), nullptr);
         }},
        {"bodies list oldest first whatever the order they came in; equal ties keep the oldest",
         [&] {
             TBEnviroment env;
             env.setMergeForce(1e9);
             // first and second stand at the same point with equal mass, which would merge them,
             // but simulate is never called here. Order follows creation, not addBody order.
             auto first = body("first", 50, 10), second = body("second", 50, 10), third = body("third", 50, 200);
             env.addBody(third);
             env.addBody(first);
             env.addBody(second);
             ASSERT_EQ(env.bodies().size(), 3u);
             EXPECT_EQ(env.bodies()[0], first);
             EXPECT_EQ(env.bodies()[2], third);
             // Ties go to the oldest: first and second share mass 50 and lie equally far (190)
             // from third, so first wins both. The mass bounds 50 and 50 are inclusive, and a size
             // factor of 1 keeps all three equal bodies.
             EXPECT_EQ(env.largestBody(), first);
             EXPECT_EQ(env.leftmostSingleBody(), first);
             EXPECT_EQ(env.rightmostSingleBody(), third);
             EXPECT_EQ(env.singleTouchBodiesBetweenMinMass(50, 50), (TBEnviroment::Bodies{first, second, third}));
             EXPECT_EQ(env.singleTouchBodiesBetweenMinMass(51, 100).size(), 0u);
             EXPECT_EQ(TBEnviroment::bodyFarthestAwayFromBody(third, env.bodies()), first);
             EXPECT_EQ(env.largestBody() ? env.largestBodiesWithinSizeFactor(1).size() : 0u, 3u);
         }},
        {"equal forces: the visiting body merges with the younger of the two",
         [&] {
             TBEnviroment env;
             env.setMergeForce(4000);
             // C at 0 feels 10000 from A at -1 and from B at 1; one pass of sibling attraction
             // merges only the pair with B, the younger of the two, and the fingerprint shows C
             // adopting B.
             auto a = body("A", 100, -1), b = body("B", 100, 1), c = body("C", 100, 0);
             env.addBody(a);
             env.addBody(b);
             env.addBody(c);
             EXPECT_TRUE(env.world()->simulateSiblingAttraction_());
             EXPECT_EQ(env.fingerprint(), "__WORLD__(A C(B ) )");
         }},
        {"N bodies landing together take N - 1 merge steps",
         [&] {
             for (int n : {2, 5, 12}) {
                 TBEnviroment env;
                 env.setMergeForce(500);
                 // Mass 400 bodies 3 apart in x with y in 0..2: neighbours feel about 160000 / 9,
                 // far above 500. Each merge step joins two bodies into one, so n bodies need n -
                 // 1 steps.
                 for (int i = 0; i < n; ++i) env.addBody(body("b" + std::to_string(i), 400, 100 + 3 * i, 100 + (i % 3)));
                 env.simulate();
                 EXPECT_EQ(env.bodies().size(), 1u) << n;
                 EXPECT_EQ(env.mergeSteps(), uint64_t(n - 1)) << n;
             }
         }},
        {"a touch body with 2 samples has length 0; with x = 0, 10, 30 (newest first) 10",
         [&] {
             EXPECT_EQ(recorded({{0, 0}, {10, 0}})->recordedLocationsLength(), 0);
             // Places 30, 10, 0 are fed oldest first, so index 0 holds 0. Segments 0→10 (10) and
             // 10→30 (20) exist, but the oldest segment is left out, giving 10; two samples give
             // one segment, also left out, so 0.
             auto b = recorded({{30, 0}, {10, 0}, {0, 0}});
             EXPECT_EQ(b->locationsCount(), 3);
             EXPECT_EQ(b->locationAtIndex(0), (TBPoint{0, 0}));
             EXPECT_EQ(b->recordedLocationsLength(), 10);
         }},
        {"motion vector: (0, 0) below 4 samples, newest minus fourth newest after",
         [&] {
             auto three = recorded({{0, 0}, {10, 0}, {20, 0}});
             EXPECT_EQ(three->motionVector().length, 0);
             EXPECT_EQ(three->motionVector().angle, 0);
             // The newest sample (30, -30) minus the fourth newest (0, 0) gives (30, -30): length
             // 30√2 and angle atan2(-30, 30) = -π/4.
             auto four = recorded({{0, 0}, {10, 0}, {20, 0}, {30, -30}});
             TBMotionVector v = four->motionVector();
             EXPECT_DOUBLE_EQ(v.length, std::hypot(30, 30));
             EXPECT_NEAR(v.angle, -M_PI / 4, 1e-6);
             // A still touch has no direction (and no NaN).
             TBMotionVector still = recorded({{5, 5}, {5, 5}, {5, 5}, {5, 5}})->motionVector();
             EXPECT_EQ(still.length, 0);
             EXPECT_EQ(still.angle, 0);
             // An angle of π here means the vector runs from the second point to the first: (-1,
             // 0) - (0, 0).
             EXPECT_NEAR(TBTouchBody::motionVectorFromPoint_({-1, 0}, {0, 0}).angle, M_PI, 1e-6);
         }},
        {"40 samples keep the newest 32: index 0 the 40th, index 31 the 9th",
         [&] {
             std::vector<pf::Point> places;
             // x runs 1..40; only the newest 32 survive, so index 0 is 40 and index 31 is 40 - 31
             // = 9, while the start index counts every sample seen.
             for (int i = 1; i <= 40; ++i) places.push_back({double(i), 0});
             auto b = recorded(places);
             EXPECT_EQ(b->locationsCount(), 32);
             EXPECT_EQ(b->locationsStartIndex(), 40u);
             EXPECT_EQ(b->locationAtIndex(0).x, 40);
             EXPECT_EQ(b->locationAtIndex(31).x, 9);
             // 30 segments of 1 point: the oldest kept sample takes no part.
             EXPECT_EQ(b->recordedLocationsLength(), 30);
         }},
        {"reading past the recorded samples logs and answers where the touch is",
         [&] {
             utils_test::LogCapture log;
             // Two samples cover indexes 0 and 1; index 2 falls back to the touch's location (2,
             // 2) and logs, and pressure index 5 answers 0 and writes the second log line.
             auto b = recorded({{1, 1}, {2, 2}});
             EXPECT_EQ(b->locationAtIndex(2), (TBPoint{2, 2}));
             EXPECT_EQ(b->pressureAtIndex(5), 0);
             auto console = log.console();
             ASSERT_EQ(console.size(), 2u);
             EXPECT_NE(console[0].find("invalid location at index: 2"), std::string::npos);
         }},
        {"a touch of major radius 0 weighs 1 and records nothing; its location is the touch's",
         [&] {
             utils_test::LogCapture log;
             // Radius 0 gives mass 1, records no samples and logs; the body's location comes from
             // the touch, at its latest place (41, 50).
             auto b = recorded({{40, 50}, {41, 50}}, 0);
             EXPECT_EQ(b->mass(), 1);
             EXPECT_EQ(b->locationsCount(), 0);
             EXPECT_EQ(b->location(), (TBPoint{41, 50}));
             EXPECT_EQ(b->recordedLocationsLength(), 0);
             auto console = log.console();
             ASSERT_FALSE(console.empty());
             EXPECT_NE(console[0].find("touch radius is zero"), std::string::npos);
         }},
        {"the mass only grows; pressures are force over maximum force where the screen senses force",
         [&] {
             // Radius 10 gives mass 100; the later radius 5 sample does not lower it.
             auto b = recorded({{0, 0}, {1, 0}}, 10);
             auto t = b->touch();
             pf::Touch::Sample s;
             s.location = {2, 0};
             s.majorRadius = 5;
             s.force = 1;
             s.maximumPossibleForce = 4;
             t->update_(pf::Touch::Phase::Moved, s);
             pf::Event event;
             b->updateWithEvent(&event);
             EXPECT_EQ(b->mass(), 100);
             // A view that senses no force reports pressure 1.0; once it senses force, 1 over a
             // maximum of 4 gives 0.25.
             EXPECT_EQ(b->pressureAtIndex(0), 1.0);  // this view senses no force
             view->setForceTouchCapability(pf::View::ForceTouchCapability::Available);
             auto sensed = TBTouchBody::bodyWithTouch(t, &event, view);
             EXPECT_TRUE(sensed->forceTouchAvailable());
             EXPECT_EQ(sensed->pressureAtIndex(0), 0.25);
             EXPECT_EQ(sensed->identifier(), TBTouchPen::keyString(t));
             // Resets the shared view so later cases see no force sensing.
             view->setForceTouchCapability(pf::View::ForceTouchCapability::Unavailable);
         }},
        {"coalesced samples are recorded oldest first, then the touch itself",
         [&] {
             // The body starts with one sample at 0; the touch then moves to 30 with coalesced
             // samples at 10 and 20 before it.
             auto b = recorded({{0, 0}});
             auto t = b->touch();
             pf::Touch::Sample s;
             s.location = {30, 0};
             t->update_(pf::Touch::Phase::Moved, s);
             pf::Event event;
             std::vector<std::shared_ptr<pf::Touch>> samples;
             for (double x : {10.0, 20.0}) {
                 pf::Touch::Sample c = s;
                 c.location = {x, 0};
                 samples.push_back(std::make_shared<pf::Touch>(pf::Touch::Type::Direct, c, view, 1));
             }
             samples.push_back(t);
             // The coalesced list runs oldest first and ends with the touch itself; the body
             // records them newest at index 0, giving 30, 20, 10, 0. Length 10 + 10 = 20, since
             // the oldest segment (10→0) is left out.
             event.setCoalescedTouches_(t.get(), samples);
             b->updateWithEvent(&event);
             EXPECT_EQ(b->locationsCount(), 4);
             EXPECT_EQ(b->locationAtIndex(0).x, 30);
             EXPECT_EQ(b->locationAtIndex(1).x, 20);
             EXPECT_EQ(b->locationAtIndex(2).x, 10);
             EXPECT_EQ(b->recordedLocationsLength(), 20);
         }},
    };
    // SCOPED_TRACE names the case in any failure, since every check shares this one test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

TEST_F(PhysicsTest, DescriptionsAndDebugDrawing) {
    auto parent = body("P", 400, 100, 100);
    auto child = body("C", 100, 100, 130);
    parent->addChild(child);
    // Mass 400 + 100 = 500 stays under the cap; withoutAddresses replaces the pointer in the
    // description.
    EXPECT_EQ(utils_test::withoutAddresses(parent->description()), "<TBBody:0x? mass:500 children#1 {100, 100}>");
    EXPECT_EQ(parent->fingerprint(), "P(C )");

    auto layer = parent->previewLayer();
    EXPECT_EQ(layer->position(), (pf::Point{100, 100}));
    ASSERT_EQ(layer->sublayers().size(), 2u);
    auto circle = std::dynamic_pointer_cast<pf::ShapeLayer>(layer->sublayers()[0]);
    ASSERT_NE(circle, nullptr);
    // The circle's diameter is the square root of the total mass, √500 ≈ 22.36, and the "radious"
    // value holds that same diameter.
    const double diameter = std::sqrt(500.0);
    EXPECT_DOUBLE_EQ(circle->bounds().size.width, diameter);
    EXPECT_EQ(circle->lineWidth(), 5);
    ASSERT_NE(circle->associatedValueAs<double>("radious"), nullptr);
    EXPECT_DOUBLE_EQ(*circle->associatedValueAs<double>("radious"), diameter);
    // The child sits on the rim, straight below.
    EXPECT_NEAR(layer->sublayers()[1]->position().x, 0, 1e-9);
    EXPECT_NEAR(layer->sublayers()[1]->position().y, diameter / 2, 1e-9);
}

}  // namespace
