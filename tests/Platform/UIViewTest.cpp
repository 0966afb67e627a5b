/*
 * Tests of the view and layer geometry and tree: how a layer's frame comes from its position,
 * anchor point, bounds and transform, how points and rects convert between views, and which view a
 * hit test picks. They also cover how subviews and their layers stay in the same order, the order
 * in which window hooks run, autoresizing and run-loop-deferred layout, inherited tint, and how a
 * missing action is reported. Each test builds its own views, so no state carries over between
 * them except the shared main run loop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/View.h"

namespace {

using pf::AffineTransform;
using pf::Point;
using pf::Rect;
using pf::Size;

// Compares all four components within eps and prints both rects on failure, because rotations
// leave tiny floating-point errors.
void expectNear(const Rect& a, const Rect& b, double eps = 1e-9) {
    EXPECT_NEAR(a.origin.x, b.origin.x, eps) << a << " vs " << b;
    EXPECT_NEAR(a.origin.y, b.origin.y, eps) << a << " vs " << b;
    EXPECT_NEAR(a.size.width, b.size.width, eps) << a << " vs " << b;
    EXPECT_NEAR(a.size.height, b.size.height, eps) << a << " vs " << b;
}

void expectNear(Point a, Point b, double eps = 1e-9) {
    EXPECT_NEAR(a.x, b.x, eps) << a << " vs " << b;
    EXPECT_NEAR(a.y, b.y, eps) << a << " vs " << b;
}

// The frame is the bounding box of the bounds size, placed so that the anchor point sits at the
// position, after transforming about that anchor. For example, 100x50 with a centred anchor at
// (50, 25) gives origin (0, 0); scaled by 2 it grows to 200x100 around (50, 25), so the origin
// becomes (-50, -25); a quarter turn gives a 50x100 box centred there, at (25, -25).
TEST(LayerGeometry, FrameIsDerivedFromPositionAnchorBoundsAndTransform) {
    struct Case {
        const char* name;
        Rect bounds;
        Point position;
        Point anchor;
        AffineTransform transform;
        Rect frame;
    };
    const Case cases[] = {
        {"centred anchor", {{0, 0}, {100, 50}}, {50, 25}, {0.5, 0.5}, {}, {{0, 0}, {100, 50}}},
        {"top-left anchor", {{0, 0}, {100, 50}}, {50, 25}, {0, 0}, {}, {{50, 25}, {100, 50}}},
        {"bounds origin does not move the frame", {{30, 40}, {100, 50}}, {50, 25}, {0.5, 0.5}, {}, {{0, 0}, {100, 50}}},
        {"scale about the anchor", {{0, 0}, {100, 50}}, {50, 25}, {0.5, 0.5}, AffineTransform::scale(2, 2),
         {{-50, -25}, {200, 100}}},
        {"scale about a corner anchor", {{0, 0}, {100, 50}}, {0, 0}, {0, 0}, AffineTransform::scale(2, 2),
         {{0, 0}, {200, 100}}},
        {"translation", {{0, 0}, {10, 10}}, {5, 5}, {0.5, 0.5}, AffineTransform::translation(100, -3),
         {{100, -3}, {10, 10}}},
        {"quarter turn: the bounding box", {{0, 0}, {100, 50}}, {50, 25}, {0.5, 0.5}, AffineTransform::rotation(M_PI / 2),
         {{25, -25}, {50, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto layer = std::make_shared<pf::Layer>();
        layer->setBounds(c.bounds);
        layer->setPosition(c.position);
        layer->setAnchorPoint(c.anchor);
        layer->setAffineTransform(c.transform);
        expectNear(layer->frame(), c.frame);
    }
}

// The frame is 3072x2304 at (-1024, -768), so the position (its centre) is (512, 384) and the
// bounds midpoint is (1536, 1152).
TEST(LayerGeometry, AnchorChangeWithCompensatingTranslationKeepsTheFrame) {
    // The canvas pinch: three screens of 1024 x 768, anchored at the pinch point.
    auto view = std::make_shared<pf::View>(Rect{{-1024, -768}, {3072, 2304}});
    const Rect before = view->frame();
    const Rect b = view->bounds();
    const Point q{1500, 1000};

    // The anchor is given as a fraction of the bounds size, so the point q becomes (1500/3072,
    // 1000/2304).
    view->layer()->setAnchorPoint({q.x / b.size.width, q.y / b.size.height});
    EXPECT_NE(view->frame(), before) << "the anchor alone moves the layer";

    // With the anchor at q, the origin would be 512 - 1500 = -988 instead of -1024. Translating by
    // q minus the midpoint, (-36, -152), puts the frame back where it was.
    AffineTransform start = AffineTransform::translation(q.x - b.midX(), q.y - b.midY());
    view->layer()->setAffineTransform(start);
    expectNear(view->frame(), before);

    // Then translated by d and scaled by s: the point under the pinch stays under the fingers.
    const Point d{20, -10};
    const double s = 2;
    // Scaling about the anchor leaves q where it is, then d and start shift it. So q lands at (512
    // - 36 + 20, 384 - 152 - 10) = (496, 222), which is the expected q - (1024, 768) + d.
    view->layer()->setAffineTransform(start.translated(d.x, d.y).scaled(s, s));
    auto parent = std::make_shared<pf::View>(Rect{{0, 0}, {1024, 768}});
    parent->addSubview(view);
    expectNear(view->convertPointTo(q, parent.get()), Point{q.x - 1024 + d.x, q.y - 768 + d.y});
}

TEST(LayerGeometry, TransformOrderFollowsThePlatform) {
    // translated/scaled apply their own step first, the receiver after it.
    AffineTransform t = AffineTransform::translation(10, 0).scaled(2, 2);
    // Scale first, then translate: (1, 1) becomes (2, 2) and then (12, 2). For u the order is
    // reversed: (11, 1) and then (22, 2).
    expectNear(t.apply(Point{1, 1}), Point{12, 2});
    AffineTransform u = AffineTransform::scale(2, 2).translated(10, 0);
    expectNear(u.apply(Point{1, 1}), Point{22, 2});
    AffineTransform r = AffineTransform::rotation(0.3).scaled(2, 3).translated(4, 5);
    expectNear(r.inverted().apply(r.apply(Point{7, -2})), Point{7, -2});
}

TEST(ViewTree, PointsAndRectsConvertThroughTheTree) {
    auto window = std::make_shared<pf::Window>(Rect{{0, 0}, {1024, 768}});
    auto a = std::make_shared<pf::View>(Rect{{100, 50}, {400, 300}});
    auto b = std::make_shared<pf::View>(Rect{{10, 20}, {100, 100}});
    auto c = std::make_shared<pf::View>(Rect{{500, 500}, {50, 50}});
    window->addSubview(a);
    a->addSubview(b);
    window->addSubview(c);
    // After the scale, b's frame in a is 200x200 at (-40, -30), so b's origin is at (60, 20) in
    // the window.
    b->setTransform(AffineTransform::scale(2, 2));  // about b's centre (60, 70) in a

    expectNear(b->convertPointTo({0, 0}, window.get()), Point{100 + 60 - 100, 50 + 70 - 100});
    // A null target means the window. b's point (50, 50) is its centre, which is (60, 70) in a and
    // (160, 120) in the window.
    expectNear(b->convertPointTo({50, 50}, nullptr), Point{160, 120});
    expectNear(b->convertPointFrom(Point{160, 120}, nullptr), Point{50, 50});
    expectNear(b->convertPointTo({0, 0}, c.get()), Point{60 - 500, 20 - 500});
    expectNear(c->convertPointTo(b->convertPointTo({3, 4}, c.get()), b.get()), Point{3, 4});
    // b's own bounds, converted to its superview, give exactly its transformed frame.
    expectNear(b->convertRectTo({{0, 0}, {100, 100}}, a.get()), b->frame());

    // A view outside any window converts in its root's coordinates.
    auto looseRoot = std::make_shared<pf::View>(Rect{{300, 300}, {100, 100}});
    auto loose = std::make_shared<pf::View>(Rect{{5, 5}, {10, 10}});
    looseRoot->addSubview(loose);
    // Without a window, a null target means the root view's coordinates, and the root's own frame
    // origin (300, 300) is not added.
    expectNear(loose->convertPointTo({0, 0}, nullptr), Point{5, 5});
}

// The child spans 80 to 140 in front's coordinates, past front's size of 100. In the window it
// covers 130 to 190, where only the part up to 150 lies inside front.
struct Scene {
    Scene() {
        window->addSubview(back);
        window->addSubview(front);
        front->addSubview(child);
    }
    std::shared_ptr<pf::Window> window = std::make_shared<pf::Window>(Rect{{0, 0}, {400, 400}});
    std::shared_ptr<pf::View> back = std::make_shared<pf::View>(Rect{{0, 0}, {200, 200}});
    std::shared_ptr<pf::View> front = std::make_shared<pf::View>(Rect{{50, 50}, {100, 100}});
    std::shared_ptr<pf::View> child = std::make_shared<pf::View>(Rect{{80, 80}, {60, 60}});  // sticks out
};

// Points are in window coordinates. At (135, 135) the child gets the point at (5, 5) in its own
// coordinates. At (180, 180) the point is (130, 130) in front's coordinates, outside front's
// 100x100 unless the hit area is enlarged. A right edge at x = 200 lies outside back.
TEST(HitTest, TheFrontmostShownViewCatches) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> setup;
        Point point;
        const char* expected;  // "back", "front", "child", "window"
    };
    const Case cases[] = {
        {"front over back", [](Scene&) {}, {60, 60}, "front"},
        {"alpha 0.005 lets touches through", [](Scene& t) { t.front->setAlpha(0.005); }, {60, 60}, "back"},
        {"alpha 0.01 still catches", [](Scene& t) { t.front->setAlpha(0.01); }, {60, 60}, "front"},
        {"alpha 0 lets touches through", [](Scene& t) { t.front->setAlpha(0); }, {60, 60}, "back"},
        {"hidden", [](Scene& t) { t.front->setHidden(true); }, {60, 60}, "back"},
        {"interaction off", [](Scene& t) { t.front->setUserInteractionEnabled(false); }, {60, 60}, "back"},
        {"child inside its parent", [](Scene&) {}, {135, 135}, "child"},
        {"child outside its parent is not reached", [](Scene&) {}, {180, 180}, "back"},
        {"child reached through a grown hit area",
         [](Scene& t) { t.front->setHitArea(Rect{{0, 0}, {200, 200}}); }, {180, 180}, "child"},
        {"a shrunk hit area", [](Scene& t) { t.front->setHitArea(Rect{{0, 0}, {5, 5}}); }, {60, 60}, "back"},
        {"right edge is outside", [](Scene&) {}, {200, 10}, "window"},
        {"transparent parent hides its children", [](Scene& t) { t.front->setAlpha(0.001); }, {135, 135}, "back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new scene, so one case's alpha, hidden state or hit area cannot change
        // the result of the next case.
        Scene fresh;
        c.setup(fresh);
        pf::View* hit = fresh.window->hitTest(c.point, nullptr);
        std::string name = hit == fresh.back.get()     ? "back"
                           : hit == fresh.front.get()  ? "front"
                           : hit == fresh.child.get()  ? "child"
                           : hit == fresh.window.get() ? "window"
                                                       : "none";
        EXPECT_EQ(name, c.expected);
    }
}

// Counts layoutSubviews calls and, once given a log, records each window hook as its tag name
// followed by what happened.
class RecordingView : public pf::View {
public:
    using pf::View::View;
    std::vector<std::string>* log = nullptr;
    std::string tagName;
    int layouts = 0;
    void layoutSubviews() override { ++layouts; }

protected:
    void willMoveToWindow(pf::Window* w) override {
        if (log) log->push_back(tagName + (w ? " will join" : " will leave"));
    }
    void didMoveToWindow() override {
        if (log) log->push_back(tagName + (window() ? " joined" : " left"));
    }
};

TEST(ViewTree, SubviewsAndLayersKeepTheSameOrder) {
    auto root = std::make_shared<pf::View>(Rect{{0, 0}, {100, 100}});
    auto a = std::make_shared<pf::View>();
    auto b = std::make_shared<pf::View>();
    auto c = std::make_shared<pf::View>();
    auto loose = std::make_shared<pf::Layer>();
    root->addSubview(a);
    root->layer()->addSublayer(loose);  // a plain layer above a
    root->addSubview(b);
    root->insertSubviewBelow(c, b.get());
    // Encodes the subviews, then a "|", then the sublayers. Any sublayer that belongs to none of
    // the three views is written as L.
    auto order = [&] {
        std::string s;
        for (auto& v : root->subviews()) s += v == a ? "a" : v == b ? "b" : "c";
        s += "|";
        for (auto& l : root->layer()->sublayers()) {
            s += l == a->layer() ? "a" : l == b->layer() ? "b" : l == c->layer() ? "c" : "L";
        }
        return s;
    };
    EXPECT_EQ(order(), "acb|aLcb");
    root->bringSubviewToFront(a.get());
    EXPECT_EQ(order(), "cba|Lcba");
    root->sendSubviewToBack(b.get());
    EXPECT_EQ(order(), "bca|bLca");
    root->insertSubview(a, 1);
    // a goes to index 1, so its layer is placed right under c's layer and therefore above the
    // plain layer L.
    EXPECT_EQ(order(), "bac|bLac") << "a view's layer goes below the next view's layer";
    c->removeFromSuperview();
    EXPECT_EQ(order(), "ba|bLa");
    EXPECT_EQ(c->superview(), nullptr);
    EXPECT_EQ(c->layer()->superlayer(), nullptr);

    // Moving a view to another parent takes it out of the first.
    auto other = std::make_shared<pf::View>();
    other->addSubview(a);
    EXPECT_EQ(order(), "b|bL");
    EXPECT_EQ(a->superview(), other.get());
    // A view cannot be put inside itself.
    a->addSubview(other);
    EXPECT_EQ(other->superview(), nullptr);
}

TEST(ViewTree, WindowHooksRunForTheWholeMovingSubtree) {
    std::vector<std::string> log;
    auto window = std::make_shared<pf::Window>(Rect{{0, 0}, {100, 100}});
    auto parent = std::make_shared<RecordingView>();
    auto child = std::make_shared<RecordingView>();
    parent->log = child->log = &log;
    parent->tagName = "parent";
    child->tagName = "child";
    parent->addSubview(child);
    EXPECT_TRUE(log.empty()) << "no window yet";
    window->addSubview(parent);
    // All "will" hooks run, parent first, before any "did" hook. By the time the "did" hooks run,
    // the whole subtree already reports the new window.
    EXPECT_EQ(log, (std::vector<std::string>{"parent will join", "child will join", "parent joined", "child joined"}));
    EXPECT_EQ(child->window(), window.get());
    log.clear();
    parent->removeFromSuperview();
    EXPECT_EQ(log, (std::vector<std::string>{"parent will leave", "child will leave", "parent left", "child left"}));
}

TEST(ViewTree, AutoresizingFollowsTheSuperviewAndLayoutWaitsForTheRunLoop) {
    // Drains work left over from earlier tests, so that the layout count starts from this test's
    // own requests.
    pf::mainRunLoop().runUntilIdle();
    auto root = std::make_shared<RecordingView>(Rect{{0, 0}, {100, 100}});
    auto fill = std::make_shared<pf::View>(Rect{{0, 0}, {100, 100}});
    fill->setAutoresizingMask(pf::AutoresizingFlexibleWidth | pf::AutoresizingFlexibleHeight);
    auto pinnedRight = std::make_shared<pf::View>(Rect{{80, 10}, {10, 10}});
    pinnedRight->setAutoresizingMask(pf::AutoresizingFlexibleLeftMargin);
    auto fixed = std::make_shared<pf::View>(Rect{{5, 5}, {10, 10}});
    root->addSubview(fill);
    root->addSubview(pinnedRight);
    root->addSubview(fixed);

    // The root grows by (200, 100). The flexible size takes all of it (300x200), the flexible left
    // margin moves x from 80 to 280, and the fixed view keeps its frame.
    root->setFrame({{0, 0}, {300, 200}});
    EXPECT_EQ(fill->frame(), (Rect{{0, 0}, {300, 200}}));
    EXPECT_EQ(pinnedRight->frame(), (Rect{{280, 10}, {10, 10}}));
    EXPECT_EQ(fixed->frame(), (Rect{{5, 5}, {10, 10}}));

    // A view scaled down meanwhile follows as it would untransformed: back at identity it fills
    // the superview again, however many resizes it went through scaled.
    fill->setTransform(pf::AffineTransform::scale(0.5, 0.5));
    root->setFrame({{0, 0}, {200, 100}});
    root->setFrame({{0, 0}, {300, 200}});
    EXPECT_EQ(fill->bounds().size, (pf::Size{300, 200}));
    // The bounds follow the superview as if untransformed, at 300x200. Half-scaled about its
    // centre (150, 100), the frame is 150x100 at (75, 50).
    EXPECT_EQ(fill->frame(), (Rect{{75, 50}, {150, 100}}));
    fill->setTransform(pf::AffineTransform::identity());
    EXPECT_EQ(fill->frame(), (Rect{{0, 0}, {300, 200}}));

    EXPECT_EQ(root->layouts, 0);
    root->setNeedsLayout();
    root->setNeedsLayout();
    pf::mainRunLoop().runUntilIdle();
    // Two requests before the run loop drains are merged into a single layout pass.
    EXPECT_EQ(root->layouts, 1);
    root->setNeedsLayout();
    root->layoutIfNeeded();
    EXPECT_EQ(root->layouts, 2);
    pf::mainRunLoop().runUntilIdle();
    // layoutIfNeeded lays out at once and clears the pending request, so the run loop has nothing
    // left to do.
    EXPECT_EQ(root->layouts, 2);
}

TEST(ViewTree, TintComesFromTheNearestViewThatSetsOne) {
    auto root = std::make_shared<pf::View>();
    auto mid = std::make_shared<pf::View>();
    auto leaf = std::make_shared<pf::View>();
    root->addSubview(mid);
    mid->addSubview(leaf);
    EXPECT_EQ(leaf->tintColor(), pf::View::defaultTintColor());
    root->setTintColor(pf::Color::redColor());
    EXPECT_EQ(leaf->tintColor(), pf::Color::redColor());
    mid->setTintColor(pf::Color::white(0.5));
    EXPECT_EQ(leaf->tintColor(), pf::Color::white(0.5));
    // Clearing mid's own tint makes the leaf look further up and find root's red again.
    mid->setTintColor(std::nullopt);
    EXPECT_EQ(leaf->tintColor(), pf::Color::redColor());
}

TEST(Actions, AMissingActionIsLoggedAndNothingRuns) {
    class Target : public pf::Object {
    public:
        int runs = 0;
        Target() {
            registerAction("__next:", [this](pf::Object* sender) {
                ++runs;
                last = sender;
            });
        }
        pf::Object* last = nullptr;
    };
    auto target = std::make_shared<Target>();
    auto sender = std::make_shared<pf::View>();
    pf::LogCapture log;
    // A registered action runs once and receives the sender.
    EXPECT_TRUE(pf::sendAction(target, "__next:", sender.get()));
    EXPECT_EQ(target->runs, 1);
    EXPECT_EQ(target->last, sender.get());
    // An unregistered action name and a null target both return false and nothing runs; each logs
    // one error, which makes two in total.
    EXPECT_FALSE(pf::sendAction(target, "__back:", sender.get()));
    EXPECT_FALSE(pf::sendAction(nullptr, "__back:", sender.get()));
    ASSERT_EQ(log.errors().size(), 2u);
    EXPECT_NE(log.errors()[0].find("doesnt respond to __back:"), std::string::npos) << log.errors()[0];
    // The first error describes the target with an "<Object: 0x" prefix before the text about the
    // missing action.
    EXPECT_EQ(log.errors()[0].rfind("target: <Object: 0x", 0), 0u) << log.errors()[0];
}

}  // namespace
