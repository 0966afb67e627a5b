// The ring: its three images, the control view's taps, drags and holds, and the accessory's
// place: bounds, gravity against what ranks above it, and the preferred centre it stores.
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../Accessory/AccessoryFixture.h"
#include "CorvaKit/Utils/TBGeometry.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Preferences/TBPreferencesService.h"
#include "SharedUI/TBAppearance.h"
#include "WorkspaceUI/Ring/TBRingAccessory.h"
#include "WorkspaceUI/Ring/TBRingView.h"

namespace {

using accessory_test::AccessoryFixture;
using pf::Point;
using pf::Rect;
using pf::Size;

// ---- The images (130 points at scale 2: 260 pixels, the centre at pixel 130)

constexpr double kDim = 130, kOuter = 77, kInner = 50, kScale = 2;
// kMid is the pixel centre of the 260-pixel images, which are 130 points at scale 2. The band's
// radii in pixels are 77 (outer, 38.5 points) and 50 (inner, 25 points).
constexpr int kMid = 130;

TEST(RingImages, TheMaskIsTheBandOpaqueWithItsCentreClear) {
    const pf::Color red = pf::Color::rgba(1, 0, 0, 1);
    auto band = TBRingMaskImage(red, kDim, kOuter, kInner, kScale);
    ASSERT_TRUE(band);
    EXPECT_EQ(band->pixelWidth(), 260);
    EXPECT_EQ(band->pixelHeight(), 260);
    EXPECT_EQ(band->scale(), 2);
    EXPECT_EQ(band->size(), (pf::Size{130, 130}));
    struct Case {
        const char* where;
        int x, y;
        uint8_t alpha;
    } cases[] = {
        {"centre", kMid, kMid, 0},
        {"in the hole, 1 pixel from its edge", kMid + 48, kMid, 0},
        {"band, right", kMid + 63, kMid, 255},
        {"band, top", kMid, kMid - 63, 255},
        {"band, just inside the outer edge", kMid - 76, kMid, 255},
        {"outside the band", kMid + 80, kMid, 0},
        {"corner", 2, 2, 0},
    };
    // kMid + 63 lies mid-band, between the inner radius of 50 pixels and the outer of 77. kMid −
    // 76 is one pixel inside the outer edge, and kMid + 80 is beyond it. Every band pixel must be
    // the full red passed in.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const auto p = band->pixelAt(c.x, c.y);
        EXPECT_EQ(p.alpha, c.alpha);
        if (c.alpha) {
            EXPECT_EQ(p, (pf::Image::Pixel{255, 0, 0, 255}));
        }
    }
    // Without an inner diameter the disc stays whole; at scale 1 it has 130 pixels.
    auto disc = TBRingMaskImage(red, kDim, kOuter, 0, 1);
    ASSERT_TRUE(disc);
    EXPECT_EQ(disc->pixelWidth(), 130);
    EXPECT_EQ(disc->pixelAt(65, 65).alpha, 255);
    // A zero or negative dimension yields nullptr instead of an image.
    EXPECT_EQ(TBRingMaskImage(red, 0, kOuter, kInner, kScale), nullptr);
    EXPECT_EQ(TBRingShadowImage(-1, kOuter, kInner, kScale), nullptr);
}

TEST(RingImages, TheShadowImageKeepsOnlyTheBandsShadowBelowItAndTracesItsEdges) {
    auto shadow = TBRingShadowImage(kDim, kOuter, kInner, kScale);
    ASSERT_TRUE(shadow);
    EXPECT_EQ(shadow->pixelWidth(), 260);
    // The band itself is gone, middle of the band on every side.
    for (Point at : {Point{kMid + 63, kMid}, Point{kMid - 63, kMid}, Point{kMid, kMid + 63}, Point{kMid, kMid - 63}}) {
        SCOPED_TRACE(::testing::PrintToString(at));
        EXPECT_EQ(shadow->pixelAt(int(at.x), int(at.y)).alpha, 0);
    }
    // Its shadow falls 4 points down: darker below the band than above it, and black.
    const auto below = shadow->pixelAt(kMid, kMid + 85);
    const auto above = shadow->pixelAt(kMid, kMid - 85);
    EXPECT_GT(below.alpha, 20);
    EXPECT_GT(below.alpha, above.alpha + 10);
    EXPECT_LE(below.alpha, 128) << "black at half alpha at most";
    EXPECT_EQ(below.red, 0);
    // Both edges are traced in white, one point wide, over the shadow.
    for (int x : {kMid - 77, kMid + 50}) {
        SCOPED_TRACE(x);
        const auto edge = shadow->pixelAt(x, kMid);
        EXPECT_GT(edge.alpha, 100);
        EXPECT_GT(edge.red, 200);
    }
    EXPECT_EQ(shadow->pixelAt(kMid + 73, kMid).alpha, 0) << "between the edge and the band's middle";
}

TEST(RingImages, TheOutlineStrokesBothEdgesWhereTheOffsetPutsThem) {
    // The last two arguments are the offset. At (0, 0) the strokes sit on the radii of 77 and 50
    // pixels, and the centre, mid-band and a point 5 pixels outside all stay clear.
    auto outline = TBRingOutlineImage(pf::Color::whiteColor(), kDim, kOuter, kInner, kScale, 0, 0);
    ASSERT_TRUE(outline);
    EXPECT_EQ(outline->pixelAt(kMid - 77, kMid), (pf::Image::Pixel{255, 255, 255, 255}));
    EXPECT_GT(outline->pixelAt(kMid + 50, kMid).alpha, 200);
    EXPECT_EQ(outline->pixelAt(kMid, kMid + 77).alpha, 255);
    for (int x : {kMid, kMid + 63, kMid + 82}) EXPECT_EQ(outline->pixelAt(x, kMid).alpha, 0) << x;

    // An x offset of 10 moves both strokes 10 pixels right at this scale: the outer to kMid − 67
    // and the inner to kMid + 60.
    auto moved = TBRingOutlineImage(pf::Color::whiteColor(), kDim, kOuter, kInner, kScale, 10, 0);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->pixelAt(kMid - 77, kMid).alpha, 0);
    EXPECT_EQ(moved->pixelAt(kMid - 67, kMid).alpha, 255);
    EXPECT_GT(moved->pixelAt(kMid + 60, kMid).alpha, 200);
}

// ---- The view and the accessory in the accessory layer

pf::AppInfo tabletFacts() {
    // A tablet of 1024 by 768 points at scale 2, which yields the 260-pixel mask the view test
    // expects.
    pf::AppInfo info = pf::AppInfo::forTesting("/nonexistent");
    info.bundleIdentifier = "com.corvane.Vellumix";
    info.screenWidth = 1024;
    info.screenHeight = 768;
    info.screenScale = 2;
    return info;
}

// Notes what the ring view reports and passes every frame on unchanged.
class ViewDelegate : public TBRingViewDelegate {
public:
    void ringViewWillMove(TBRingView&) override { events.push_back("will move"); }
    // Returning the frame unchanged lets the view go wherever the finger takes it, as the halo
    // test's (1300, 300) shows.
    Rect ringViewWillMoveToFrame(TBRingView&, const Rect& frame) override {
        frames.push_back(frame);
        return frame;
    }
    void ringViewDidMove(TBRingView&) override { events.push_back("did move"); }
    void ringViewPressed(TBRingView&, bool pressed) override { events.push_back(pressed ? "pressed" : "released"); }
    std::vector<std::string> events;
    std::vector<Rect> frames;
};

// The workspace's part: the accessory's delegate and the target of the ring's action.
class Owner : public TBAccessoryControllerDelegate, public TBRingAccessoryDelegate {
public:
    // presses gets true at touch-down and false at release, and holds counts press-and-hold
    // reports.
    void ringAccessoryPressed(TBRingAccessory*, bool pressed) override { presses.push_back(pressed); }
    void ringAccessoryPressedAndHolding(TBRingAccessory*) override { ++holds; }
    std::vector<bool> presses;
    int holds = 0;
};

struct Target : pf::Object {
    Target() {
        // Counts each toggleVisibility: call and keeps its sender, so a test can check both that
        // the action fired and that it came from the ring view.
        registerAction("toggleVisibility:", [this](pf::Object* sender) {
            ++fired;
            senders.push_back(sender);
        });
    }
    int fired = 0;
    std::vector<pf::Object*> senders;
};

// An accessory above the ring that takes a band at one edge unless hidden.
class BandAccessory : public TBAccessoryController {
public:
    // Priority 10 ranks the band above the ring, so the ring is the one pushed aside.
    explicit BandAccessory(Rect room) : _room(room) { setCollisionPriority(10); }
    void loadView() override { setView(std::make_shared<pf::View>(Rect{})); }
    // Returns an empty rect while hidden, so hiding the band frees its room for the ring.
    Rect repositionInFrame(const Rect&, bool) override { return hidden() ? Rect{} : _room; }

private:
    Rect _room;
};

class RingTest : public AccessoryFixture {
protected:
    void SetUp() override {
        AccessoryFixture::SetUp();
        // mkdtemp replaces the trailing XXXXXX in the string's own buffer with a unique name; a
        // null result means no directory was made.
        std::string base = (std::filesystem::temp_directory_path() / "ring-test-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(base.data()));
        dir_ = base;
        // The defaults are kept in that directory and installed as the standard defaults, so what
        // a test writes goes there and is deleted with it.
        defaults_ = pf::UserDefaults::open(dir_, "defaults");
        useDefaults_ = std::make_unique<pf::UserDefaults::StandardOverride>(defaults_);
        pf::Image::setResourceDirectory(std::string(VX_SOURCE_ROOT) + "/resources/images");
        // The preferences service is obtained only after the temporary defaults are installed.
        prefs = TBService::serviceWithChannel<TBPreferencesService>(nullptr, TBPeerRoleClient);
    }
    void TearDown() override {
        // Unbinding comes first, while the ring and the preferences still exist; the fixture's
        // teardown and the clearing of images follow.
        if (ring) prefs->removeBind("ringCenterPoint", ring.get(), "ringCenterPoint");
        AccessoryFixture::TearDown();
        pf::Image::setResourceDirectory("");
        pf::Image::removeAllNamed();
        // The override is dropped before the defaults it refers to, and remove_all takes an
        // error_code so that a failed cleanup does not throw.
        useDefaults_.reset();
        defaults_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // The ring as the workspace makes it: added to the layer, the owner its delegate and the target
    // its action's, then its centre bound to the preference.
    void makeRing(Point stored) {
        // The preference is written before the ring exists, so the binding's first value is this
        // centre and the ring appears there.
        prefs->setRingCenterPoint(stored);
        ring = std::make_shared<TBRingAccessory>();
        add(ring);
        ring->setDelegate(owner);
        ring->setTarget(target);
        ring->setAction("toggleVisibility:");
        ASSERT_TRUE(prefs->addBind("ringCenterPoint", ring, "ringCenterPoint"));
    }
    std::shared_ptr<BandAccessory> addBand(Rect room) {
        auto band = std::make_shared<BandAccessory>(room);
        add(band);
        layer->repositionAllAccessories();
        return band;
    }
    // The centre of the ring view's frame, which is where the layer actually shows the ring and
    // may differ from the stored centre.
    Point centre() const { return ring->view()->frame().center(); }
    // A finger down on the ring's centre that moves by (dx, dy), holds, and lifts.
    void dragBy(double dx, double dy) {
        const Point from = centre();
        const uint64_t id = script->down(from);
        script->move(id, {from.x + dx, from.y + dy});
        // The 0.1 s pause is shorter than a hold, and the trailing second lets the release's
        // effects finish before the caller checks.
        script->wait(0.1);
        script->up(id);
        script->wait(1);
    }

    // Built with the fixture, so the tablet's screen facts are in place before SetUp runs.
    pf::AppInfoOverride useFacts{tabletFacts()};
    std::shared_ptr<TBPreferencesService> prefs;
    std::shared_ptr<TBRingAccessory> ring;
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    std::shared_ptr<Target> target = std::make_shared<Target>();
    std::string dir_;
    std::shared_ptr<pf::UserDefaults> defaults_;
    std::unique_ptr<pf::UserDefaults::StandardOverride> useDefaults_;
};

TEST_F(RingTest, TheViewIsBuiltFromItsFrameAndItsLayersLieInOrder) {
    struct Case {
        Rect frame;
        double bleed;
    } cases[] = {{TBRingView::kDefaultFrame, 40}, {{{0, 0}, {200, 200}}, 75}};
    // The bleed is 40 for the default frame and 75 for a 200-point frame. Both equal (width − 50)
    // / 2, taking the default as 130 wide like its layers.
    for (const Case& c : cases) {
        auto view = c.frame == TBRingView::kDefaultFrame ? std::make_shared<TBRingView>()
                                                         : std::make_shared<TBRingView>(c.frame);
        EXPECT_EQ(view->frame(), c.frame);
        EXPECT_EQ(view->bleedMargin(), c.bleed);
        EXPECT_EQ(view->innerDiameter(), 50);
        EXPECT_EQ(view->downHaloMargin(), 8);
        EXPECT_EQ(view->outerDiameter(), 77);
        EXPECT_EQ(view->controlSizeScale(), 0.9);
        EXPECT_TRUE(view->isUserInteractionEnabled());
    }
    auto view = std::make_shared<TBRingView>();
    // Sublayers from back to front: shadow, pressed halo, hairline, the white view's layer, bezel
    // highlight.
    const std::vector<std::shared_ptr<pf::Layer>> order = {view->shadowLayer(), view->pressedLayer(),
                                                           view->hairlineLayer(), view->whiteView()->layer(),
                                                           view->bezelHighlightLayer()};
    EXPECT_EQ(view->layer()->sublayers(), order);
    for (const auto& l : order) EXPECT_EQ(l->frame(), (Rect{{0, 0}, {130, 130}}));
    EXPECT_TRUE(view->pressedLayer()->isHidden());
    // 85 = 77 + 8; centred in 130 points, it starts at (130 − 85) / 2 = 22.5.
    EXPECT_EQ(view->pressedLayer()->path().bounds(), (Rect{{22.5, 22.5}, {85, 85}})) << "77 + 8 points, centred";
    EXPECT_EQ(view->pressedLayer()->fillColor(), TBAppearance::ringHighlightedColor());
    EXPECT_TRUE(view->whiteView()->backgroundColor().isPattern());
    ASSERT_TRUE(view->whiteView()->layer()->mask());
    ASSERT_TRUE(view->whiteView()->layer()->mask()->contents());
    // 260 pixels for 130 points means the mask is drawn at the screen scale of 2 from tabletFacts.
    EXPECT_EQ(view->whiteView()->layer()->mask()->contents()->pixelWidth(), 260) << "at the screen's scale";
    EXPECT_FALSE(view->hairlineLayer()->contents());
    EXPECT_TRUE(view->shadowLayer()->contents());
    EXPECT_TRUE(view->bezelHighlightLayer()->contents());
    // The sizes are stored only.
    view->setInnerDiameter(30);
    EXPECT_EQ(view->innerDiameter(), 30);
    EXPECT_EQ(view->pressedLayer()->path().bounds().size.width, 85);
}

TEST_F(RingTest, ATouchWithinSeventyPointsOfTheCentreIsTheRingsAndOneAtSeventyOneIsNot) {
    makeRing({500, 400});
    ASSERT_EQ(centre(), (Point{500, 400}));
    struct Direction {
        double x, y;
    };
    // (0.6, 0.8) is a unit vector, so the reach is checked along a diagonal as well as along the
    // axes.
    for (Direction d : {Direction{1, 0}, Direction{-1, 0}, Direction{0, -1}, Direction{0.6, 0.8}}) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<double>{d.x, d.y}));
        EXPECT_EQ(window->hitTest({500 + 70 * d.x, 400 + 70 * d.y}, nullptr), ring->view().get());
        EXPECT_NE(window->hitTest({500 + 71 * d.x, 400 + 71 * d.y}, nullptr), ring->view().get());
    }
    // A tap at 70 points is a tap on the ring; at 71 the canvas has it.
    script->tap({570, 400});
    EXPECT_EQ(target->fired, 1);
    EXPECT_TRUE(canvas->phases.empty());
    script->tap({571, 400});
    EXPECT_EQ(target->fired, 1);
    EXPECT_EQ(canvas->phases, (std::vector<std::string>{"began", "ended"}));
}

// Pushed against a shown band (the sidebar), the ring's reach ends at the band's edge: a touch
// over the band, as near the ring's centre as it may be, is left to the views below.
TEST_F(RingTest, PushedBesideABandTheRingLeavesTheBandsTouchesToIt) {
    auto band = addBand({{0, 0}, {112, 768}});
    makeRing({60, 384});
    // Stored x 60 would put the drawn ring over the band, so it shows at 112 + 39 = 151.
    ASSERT_EQ(centre(), (Point{151, 384}));
    EXPECT_NE(window->hitTest({100, 384}, nullptr), ring->view().get()) << "37 points from the centre, over the band";
    // Left of x 112 the touch is the band's even within the ring's 70-point reach, while (113,
    // 384) just right of it is the ring's.
    EXPECT_NE(window->hitTest({111, 400}, nullptr), ring->view().get());
    EXPECT_EQ(window->hitTest({113, 384}, nullptr), ring->view().get()) << "beside the band";
    EXPECT_EQ(window->hitTest({151 + 70, 384}, nullptr), ring->view().get());
    // With the band hidden, the ring's whole reach is its own again.
    band->setHidden(true);
    layer->repositionAllAccessories();
    ASSERT_EQ(centre(), (Point{60, 384}));
    // (10, 384) is 50 points left of the centre and now over no band, so the ring takes it.
    EXPECT_EQ(window->hitTest({60 - 50, 384}, nullptr), ring->view().get());
}

// The view alone, in the window at (300, 300).
TEST_F(RingTest, AReleaseIsATapOrAMoveByHowLongAndHowFarTheFingerWent) {
    struct Case {
        const char* name;
        double dx, dy;   // the slide, at once or after the wait
        double hold;     // seconds from the touch to the release
        bool slideLate;  // the slide comes after the wait
        bool cancel;     // the touch is cancelled, not lifted
        int fired;
        std::vector<std::string> events;
        Point origin;  // where the ring is after the release
    } cases[] = {
        {"a quick tap", 0, 0, 0.05, false, false, 1, {"pressed", "released"}, {300, 300}},
        {"released after 0.7 s", 0, 0, 0.7, false, false, 1, {"pressed", "released"}, {300, 300}},
        {"released after 0.8 s", 0, 0, 0.8, false, false, 0, {"pressed", "did move", "released"}, {300, 300}},
        {"a 40-point slide", 40, 0, 0.1, false, false, 1, {"pressed", "released"}, {300, 300}},
        {"a 40-point slide up and across", -40, -40, 0.1, false, false, 1, {"pressed", "released"}, {300, 300}},
        {"a 45-point slide", 45, 0, 0.1, false, false, 0, {"pressed", "will move", "did move", "released"}, {345, 300}},
        {"a 45-point slide down", 0, 45, 0.1, false, false, 0, {"pressed", "will move", "did move", "released"},
         {300, 345}},
        {"5 points after 0.8 s", 5, 0, 0.8, true, false, 0, {"pressed", "will move", "did move", "released"},
         {305, 300}},
        {"a quick cancelled touch", 0, 0, 0.05, false, true, 1, {"pressed", "released"}, {300, 300}},
        {"a cancelled drag", 0, 60, 0.1, false, true, 0, {"pressed", "will move", "did move", "released"}, {300, 360}},
    };
    // Each case builds a fresh view at the default frame with a new recording delegate, so events
    // and frames start empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = std::make_shared<TBRingView>();
        auto delegate = std::make_shared<ViewDelegate>();
        view->setDelegate(delegate);
        view->setTarget(target);
        view->setAction("toggleVisibility:");
        window->addSubview(view);
        target->fired = 0;
        target->senders.clear();

        const Point from{360, 370};  // not the centre: the grabbed point stays under the finger
        const uint64_t id = script->down(from);
        // The slide comes either before the wait or after it, so the same distance is tried as a
        // quick drag or after the hold time.
        if (!c.slideLate) script->move(id, {from.x + c.dx, from.y + c.dy});
        script->wait(c.hold);
        if (c.slideLate) script->move(id, {from.x + c.dx, from.y + c.dy});
        if (c.cancel) script->cancel(id);
        else script->up(id);

        // A release under 0.8 s within the slide limit fires the action, while at 0.8 s the view
        // reports did move without will move and does not fire. The (−40, −40) slide is about 57
        // points long yet still fires, while a 45-point slide along one axis moves the ring. So
        // the limit is not measured along the diagonal.
        EXPECT_EQ(target->fired, c.fired);
        if (c.fired) {
            EXPECT_EQ(target->senders, std::vector<pf::Object*>{view.get()});
        }
        EXPECT_EQ(delegate->events, c.events);
        // A move shifts the origin by exactly the slide, so (300, 300) plus (45, 0) gives (345,
        // 300).
        EXPECT_EQ(view->frame().origin, c.origin);
        // Every path, cancel included, ends with the view back in Idle.
        EXPECT_EQ(view->eventState(), TBRingView::Idle);
        view->removeFromSuperview();
        script->wait(1);
    }
}

TEST_F(RingTest, TheHaloShowsWhilePressedAndGrowsAndFadesAfterAMove) {
    auto view = std::make_shared<TBRingView>();
    window->addSubview(view);
    auto halo = view->pressedLayer();
    const Point at = view->frame().center();

    // At touch-down the halo shows at full opacity with no transform.
    uint64_t id = script->down(at);
    EXPECT_EQ(view->eventState(), TBRingView::Pressed);
    EXPECT_FALSE(halo->isHidden());
    EXPECT_EQ(halo->opacity(), 1);
    EXPECT_TRUE(halo->affineTransform().isIdentity());
    script->up(id);
    EXPECT_TRUE(halo->isHidden()) << "a tap hides it";

    // Without a delegate the ring follows the finger unbounded; the halo then grows and fades.
    id = script->down(at);
    // With no delegate there is no bound, so 1000 points right takes the origin from 300 to 1300.
    script->move(id, {at.x + 1000, at.y});
    EXPECT_EQ(view->eventState(), TBRingView::Moving);
    EXPECT_EQ(view->frame().origin, (Point{1300, 300}));
    // Moving back to the starting point before lifting still counts as a move. The halo ends shown
    // but faded to 0 and scaled to 1.15.
    script->move(id, at);
    script->up(id);
    EXPECT_FALSE(halo->isHidden());
    EXPECT_EQ(halo->opacity(), 0);
    EXPECT_EQ(halo->affineTransform(), pf::AffineTransform::scale(1.15, 1.15));
    // The next press starts from a plain halo.
    id = script->down(view->frame().center());
    EXPECT_EQ(halo->opacity(), 1);
    EXPECT_TRUE(halo->affineTransform().isIdentity());
    script->up(id);

    // A target without the action is not called; no target neither.
    struct Stranger : pf::Object {};
    // First a target without toggleVisibility:, then no target at all: both taps must complete and
    // leave the view in Idle.
    auto stranger = std::make_shared<Stranger>();
    view->setTarget(stranger);
    view->setAction("toggleVisibility:");
    script->tap(view->frame().center());
    view->setTarget(nullptr);
    script->tap(view->frame().center());
    EXPECT_EQ(view->eventState(), TBRingView::Idle);
}

TEST_F(RingTest, AHoldOfAQuarterSecondIsReportedOnceUnlessTheRingWasDragged) {
    struct Case {
        const char* name;
        double moveAt;  // seconds after the press; < 0: no move
        double dy;
        double upAt;
        int holds;
    } cases[] = {
        {"held still", -1, 0, 1.5, 1},
        {"a 40-point slide is still a hold", 0.1, 40, 1.5, 1},
        {"dragged 45 points within the quarter", 0.1, 45, 1.5, 0},
        {"released before the quarter", -1, 0, 0.2, 0},
        {"dragged after the report", 0.3, 100, 1.5, 1},
    };
    makeRing({500, 300});
    // Each case presses the ring's centre, and the hold timer exists from the press until the
    // release. A report comes once the press lasts a quarter second with no drag past the slide
    // limit before then. A 40-point slide keeps it a hold, a 45-point drag at 0.1 s stops it, and
    // a release at 0.2 s is too early. A 100-point drag at 0.3 s comes after the report, which
    // stays counted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner->holds = 0;
        owner->presses.clear();
        const Point from = centre();
        const uint64_t id = script->down(from);
        EXPECT_TRUE(ring->pressAndHoldTimer());
        double t = 0;
        if (c.moveAt >= 0) {
            script->wait(c.moveAt);
            t = c.moveAt;
            script->move(id, {from.x, from.y + c.dy});
        }
        script->wait(c.upAt - t);
        script->up(id);
        EXPECT_FALSE(ring->pressAndHoldTimer());
        // A second after the release catches any report that would arrive late.
        script->wait(1);
        EXPECT_EQ(owner->holds, c.holds);
        EXPECT_EQ(owner->presses, (std::vector<bool>{true, false}));
        // Dragged cases moved the ring, so its centre is put back before the next press.
        ring->setRingCenterPoint({500, 300});
    }
}

TEST_F(RingTest, GravityPushesTheRingBesideAShownBandAndBringsItBackWhenTheBandHides) {
    struct Case {
        const char* name;
        Rect band;
        Point preferred;
        Point shown;  // the centre beside the band
    } cases[] = {
        // The drawn ring (77 points across) touches the band's edge: 112 + 39; only its shadow lies over
        // the band, whose texts stay whole.
        {"left", {{0, 0}, {112, 768}}, {60, 384}, {151, 384}},
        {"left, its inner box under the edge", {{0, 0}, {112, 768}}, {130, 200}, {151, 200}},
        {"right", {{912, 0}, {112, 768}}, {980, 300}, {873, 300}},
        {"clear of it", {{912, 0}, {112, 768}}, {500, 300}, {500, 300}},
    };
    // The right band starts at 912, so the ring's centre is pushed to 912 − 39 = 873. Preferred
    // 130 on the left also moves, to 151, because 130 − 38.5 would cross x 112.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto band = addBand(c.band);
        makeRing(c.preferred);
        EXPECT_EQ(ring->ringCenterPoint(), c.preferred);
        EXPECT_EQ(centre(), c.shown);
        // Hiding the band frees its room and the ring returns to the preferred centre; showing the
        // band again pushes the ring aside once more.
        band->setHidden(true);
        EXPECT_EQ(centre(), c.preferred);
        band->setHidden(false);
        EXPECT_EQ(centre(), c.shown);
        EXPECT_EQ(prefs->ringCenterPoint(), c.preferred) << "gravity stores nothing";
        // Each case takes down its own ring and band, since the next case adds new ones; resetting
        // ring also keeps TearDown from unbinding it again.
        prefs->removeBind("ringCenterPoint", ring.get(), "ringCenterPoint");
        for (const auto& a : std::vector<std::shared_ptr<TBAccessoryController>>{ring, band}) {
            a->view()->removeFromSuperview();
            a->removeFromParentViewController();
        }
        ring.reset();
    }
}

TEST_F(RingTest, ADisplacedRingDraggedUpOrDownKeepsItsPreferredColumn) {
    struct Case {
        const char* name;
        bool band;
        double dx, dy;
        Point stored;
        Point shown;
    } cases[] = {
        {"displaced, 60 down", true, 0, 60, {60, 444}, {151, 444}},
        {"displaced, 60 up and 19 across", true, 19, -60, {60, 324}, {151, 324}},
        {"displaced, 60 right", true, 60, 0, {211, 384}, {211, 384}},
        {"in place, 60 down", false, 0, 60, {60, 444}, {60, 444}},
        {"in place, 60 right", false, 60, 0, {120, 384}, {120, 384}},
    };
    // With the band shown, the ring starts at 151 while 60 is stored. A vertical drag, even with
    // 19 points across, changes only the stored y and keeps the stored x at 60. A 60-point drag
    // right stores the shown x, 151 + 60 = 211. Without the band, the stored and shown places
    // agree.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto band = addBand({{0, 0}, {112, 768}});
        // The band is always added and only hidden where the case has none, so every case has the
        // same accessories in the layer.
        band->setHidden(!c.band);
        makeRing({60, 384});
        dragBy(c.dx, c.dy);
        EXPECT_EQ(ring->ringCenterPoint(), c.stored);
        EXPECT_EQ(prefs->ringCenterPoint(), c.stored) << "through the binding";
        EXPECT_EQ(centre(), c.shown);
        band->setHidden(true);
        EXPECT_EQ(centre(), c.stored) << "without the band it sits where it was stored";
        prefs->removeBind("ringCenterPoint", ring.get(), "ringCenterPoint");
        for (const auto& a : std::vector<std::shared_ptr<TBAccessoryController>>{ring, band}) {
            a->view()->removeFromSuperview();
            a->removeFromParentViewController();
        }
        ring.reset();
    }
}

// Holding a ring that a band pushed aside, without dragging it, is no choice of a new place.
TEST_F(RingTest, HoldingADisplacedRingLeavesItsPreferredPlace) {
    auto band = addBand({{0, 0}, {112, 768}});
    makeRing({60, 384});
    ASSERT_EQ(centre(), (Point{151, 384}));
    // Held for a second without moving, longer than the quarter-second hold, then released in
    // place.
    const uint64_t id = script->down(centre());
    script->wait(1);
    script->up(id);
    script->wait(1);
    EXPECT_EQ(ring->ringCenterPoint(), (Point{60, 384}));
    EXPECT_EQ(prefs->ringCenterPoint(), (Point{60, 384}));
    band->setHidden(true);
    EXPECT_EQ(centre(), (Point{60, 384}));
}

TEST_F(RingTest, ADraggedRingStaysWithinTheFreeFrameButForItsBleedMargin) {
    struct Case {
        const char* name;
        double dx, dy;
        Point origin;
    } cases[] = {
        {"far left, onto the band", -800, 0, {112 - 40, 319}},
        {"far right", 2000, 0, {1024 - 130 + 40, 319}},
        {"far up", 0, -900, {435, -40}},
        {"far down", 0, 900, {435, 768 - 130 + 40}},
        {"within", 100, 100, {535, 419}},
    };
    // The band leaves x from 112 on, and a drag may carry the 130-point view 40 points, its bleed,
    // past the free frame. So far left gives 112 − 40 = 72, far right 1024 − 130 + 40 = 934, up
    // −40, and down 768 − 130 + 40 = 678.
    addBand({{0, 0}, {112, 768}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ring is made once and put back at (500, 384), origin (435, 319), before each drag;
        // 100 each way lands at (535, 419).
        if (!ring) makeRing({500, 384});
        ring->setRingCenterPoint({500, 384});
        const Point from = centre();
        const uint64_t id = script->down(from);
        script->move(id, {from.x + c.dx, from.y + c.dy});
        EXPECT_EQ(ring->view()->frame().origin, c.origin);
        script->up(id);
        script->wait(1);
    }
}

// A place that lies in no layer (negative) is taken as the fallback; one beyond this layer only is
// kept, the ring shown at the fallback while the layer is this small.
TEST_F(RingTest, AStoredCentreOutsideTheLayerBecomesSixtyPointsFromTheLeftHalfWayDown) {
    struct Case {
        Point stored;
        Point taken;
        Point shown;  // the layer's own edges hold the drawn ring in as well
    } cases[] = {
        {{-100, -100}, {60, 384}, {60, 384}},  {{-1, 300}, {60, 384}, {60, 384}},
        {{300, -1}, {60, 384}, {60, 384}},     {{1025, 300}, {1025, 300}, {60, 384}},
        {{300, 769}, {300, 769}, {60, 384}},   {{0, 0}, {0, 0}, {39, 0}},
        {{1024, 768}, {1024, 768}, {985, 768}}, {{700, 500}, {700, 500}, {700, 500}},
    };
    // A negative coordinate on either axis makes the ring take (60, 384): 60 from the left and
    // half of 768. A place beyond this layer, such as x 1025 or y 769, is kept but shown at (60,
    // 384). At the layer's edges the shown x is held 39 in, so (0, 0) shows as (39, 0) and (1024,
    // 768) as (985, 768), while y stays at 0 or 768.
    makeRing({500, 300});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<double>{c.stored.x, c.stored.y}));
        // Setting the preference reaches the ring through the binding, so its centre and frame
        // follow at once.
        prefs->setRingCenterPoint(c.stored);
        EXPECT_EQ(ring->ringCenterPoint(), c.taken);
        EXPECT_EQ(centre(), c.shown);
    }
    // The factory default has no place: the ring takes the fallback as soon as it is bound.
    prefs->removeBind("ringCenterPoint", ring.get(), "ringCenterPoint");
    ring->view()->removeFromSuperview();
    ring->removeFromParentViewController();
    // With the key removed, the preference reads as (−100, −100), which lies in no layer.
    prefs->removeObjectForKey("ringCenterPoint");
    ASSERT_EQ(prefs->ringCenterPoint(), (Point{-100, -100}));
    auto fresh = std::make_shared<TBRingAccessory>();
    add(fresh);
    ASSERT_TRUE(prefs->addBind("ringCenterPoint", fresh, "ringCenterPoint"));
    EXPECT_EQ(fresh->ringCenterPoint(), (Point{60, 384}));
    // The fallback centre (60, 384) less half of 130 gives the origin (−5, 319).
    EXPECT_EQ(fresh->view()->frame(), (Rect{{-5, 319}, {130, 130}}));
    prefs->removeBind("ringCenterPoint", fresh.get(), "ringCenterPoint");
}

// A window made smaller for a while: the ring stands where the smaller layer holds it, and the
// place the person chose (the preference, and so the desktop's copy) is there again afterwards.
TEST_F(RingTest, ASmallerWindowPlacesTheRingWithoutReplacingItsStoredCentre) {
    makeRing({900, 700});
    // Sets the window, the canvas and the accessory layer's view to one size and lays the window
    // out.
    auto layOut = [&](Size size) {
        const Rect screen{{0, 0}, size};
        window->setFrame(screen);
        canvas->setFrame(screen);
        layer->view()->setFrame(screen);
        window->layoutIfNeeded();
    };
    struct Case {
        Size window;
        Point shown;
    } cases[] = {{{800, 600}, {60, 300}}, {{1024, 768}, {900, 700}}, {{640, 480}, {60, 240}}, {{1024, 768}, {900, 700}}};
    // At 800 by 600 and 640 by 480, the stored (900, 700) lies beyond the layer, so the ring shows
    // at the fallback: 60 from the left and half the height, y 300 or 240. Back at 1024 by 768 it
    // is at (900, 700) again. Neither the ring's centre nor the preference changes at any step.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<double>{c.window.width, c.window.height}));
        layOut(c.window);
        EXPECT_EQ(centre(), c.shown);
        EXPECT_EQ(ring->ringCenterPoint(), (Point{900, 700}));
        EXPECT_EQ(prefs->ringCenterPoint(), (Point{900, 700}));
    }
    // The desktop's place, sent while the window is small, is kept whole for the larger window.
    layOut({640, 540});
    // A value sent while the layer is small is kept whole: the ring shows at (60, 270), half of
    // 540, but keeps (950, 700) and returns there at full size.
    prefs->setRingCenterPoint({950, 700});
    EXPECT_EQ(centre(), (Point{60, 270}));
    EXPECT_EQ(ring->ringCenterPoint(), (Point{950, 700}));
    EXPECT_EQ(prefs->ringCenterPoint(), (Point{950, 700}));
    layOut({1024, 768});
    EXPECT_EQ(centre(), (Point{950, 700}));
    prefs->setRingCenterPoint({900, 700});
    // A drag in the smaller window is a place the person chose.
    layOut({800, 600});
    // From (60, 300), a 100-point drag stores (160, 300), which the full-size layer then shows as
    // it is.
    dragBy(100, 0);
    EXPECT_EQ(prefs->ringCenterPoint(), (Point{160, 300}));
    layOut({1024, 768});
    EXPECT_EQ(centre(), (Point{160, 300}));
}

// Places the desktop sends that are no places: the ring takes the fallback, stays drawn and
// draggable, and what lies above it is still drawn.
TEST_F(RingTest, ACentreThatIsNoNumberFromTheDesktopIsTakenAsNoPlace) {
    makeRing({500, 300});
    auto above = std::make_shared<pf::View>(Rect{{900, 700}, {40, 40}});
    above->setBackgroundColor(pf::Color::rgba(0, 1, 0));
    window->addSubview(above);
    // Each string is a point that is not finite: not a number, infinite, or too large. Storing it
    // under the key replaces the point the preference held.
    for (const char* sent : {"{nan, nan}", "{nan, 300}", "{500, -nan}", "{inf, inf}", "{-inf, 300}", "{1e308, 1e308}",
                             "{-1e308, 300}"}) {
        SCOPED_TRACE(sent);
        // Each case first restores a real place, so any fallback seen afterwards comes from the
        // string just set.
        prefs->setRingCenterPoint({500, 300});
        prefs->setObject(pf::Value(sent), "ringCenterPoint");
        EXPECT_EQ(ring->ringCenterPoint(), (Point{60, 384}));
        EXPECT_EQ(centre(), (Point{60, 384}));
        auto shot = pf::snapshotView(*window);
        ASSERT_TRUE(shot);
        // x 60 + 31 lies in the band, between the inner radius of 25 and the outer of 38.5 points.
        EXPECT_GT(shot->pixelAt(60 + 31, 384).red, 200) << "the ring's white band";
        // The green view added above the layer at (900, 700) must still be drawn.
        EXPECT_GT(shot->pixelAt(920, 720).green, 200) << "what lies above it";
    }
    ASSERT_TRUE(pf::writeSnapshotPNG(*window, snapshotPath("ring-after-no-place.png")));
    // The ring still answers drags afterwards: 200 points right from (60, 384) stores an x past
    // 200 and keeps y.
    dragBy(200, 0);
    EXPECT_GT(ring->ringCenterPoint().x, 200);
    EXPECT_EQ(ring->ringCenterPoint().y, 384);
}

TEST_F(RingTest, ATouchOnTheCanvasWithinEightyTwoPointsOfTheCentreFadesTheRing) {
    makeRing({500, 384});
    struct Case {
        Point at;
        bool hides;
    } cases[] = {{{581, 384}, true}, {{583, 384}, false}, {{500, 465}, true}, {{500, 300}, false}};
    // With the centre at (500, 384), (581, 384) and (500, 465) are 81 points off and fade the
    // ring. (583, 384) at 83 and (500, 300) at 84 do not.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<double>{c.at.x, c.at.y}));
        // Three seconds are waited before each case, and the ring must be opaque again before the
        // next touch.
        script->wait(3);
        ASSERT_EQ(ring->view()->alpha(), 1.0);
        const uint64_t id = script->down(c.at);
        EXPECT_EQ(ring->view()->alpha(), c.hides ? 0.0 : 1.0);
        script->up(id);
    }
}

TEST_F(RingTest, SnapshotsOfTheRingIdlePressedAndBesideABand) {
    auto band = addBand({{0, 0}, {112, 768}});
    // A light grey view under the layer's view fills the band's room, so the snapshot shows the
    // ring against it.
    auto bandView = std::make_shared<pf::View>(Rect{{0, 0}, {112, 768}});
    bandView->setBackgroundColor(pf::Color::white(0.85));
    window->insertSubviewBelow(bandView, layer->view().get());
    makeRing({60, 384});
    auto view = ring->ringView();
    ASSERT_TRUE(view);

    // The ring view alone at scale 2 is 260 pixels, so kMid is its centre and kMid + 63 is
    // mid-band.
    ASSERT_TRUE(pf::writeSnapshotPNG(*view, snapshotPath("ring-idle.png"), 2));
    auto idle = pf::Image::fromPNGFile(snapshotPath("ring-idle.png"));
    ASSERT_TRUE(idle);
    EXPECT_GT(idle->pixelAt(kMid + 63, kMid).alpha, 200) << "the white band";
    EXPECT_GT(idle->pixelAt(kMid + 63, kMid).red, 200);
    EXPECT_LT(idle->pixelAt(kMid, kMid).alpha, 10) << "the clear centre";

    // While held down, the pressed halo fills the centre with a grey whose red stays under 200.
    const uint64_t id = script->down(centre());
    ASSERT_TRUE(pf::writeSnapshotPNG(*view, snapshotPath("ring-pressed.png"), 2));
    auto pressed = pf::Image::fromPNGFile(snapshotPath("ring-pressed.png"));
    ASSERT_TRUE(pressed);
    EXPECT_GT(pressed->pixelAt(kMid, kMid).alpha, 200) << "the grey halo fills the centre";
    EXPECT_LT(pressed->pixelAt(kMid, kMid).red, 200);
    script->up(id);

    ASSERT_TRUE(pf::writeSnapshotPNG(*window, snapshotPath("ring-beside-band.png")));
    auto beside = pf::Image::fromPNGFile(snapshotPath("ring-beside-band.png"));
    ASSERT_TRUE(beside);
    // 151 + 31 is mid-band for the ring pushed beside the band.
    EXPECT_GT(beside->pixelAt(151 + 31, 384).red, 200) << "the ring's white band beside the stand-in sidebar";
    // Hiding both the band and the grey view returns the ring to its preferred place for the last
    // shot.
    band->setHidden(true);
    bandView->setHidden(true);
    ASSERT_TRUE(pf::writeSnapshotPNG(*window, snapshotPath("ring-preferred.png")));
}

}  // namespace
