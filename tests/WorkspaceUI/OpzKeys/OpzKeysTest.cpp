/*
 * Drives the pad of modifier keys (shift, control, option, command, space) through scripted
 * touches in the accessory layer, and checks its frame, key layout, corner docking, touch reach,
 * fading, highlight and hiding. Nearly every test calls makePad first. It adds the pad to the
 * layer, binds its position to the optionsKeysPosition preference and lays every accessory out.
 * TearDown removes the pad's bindings before the fixture tears the rest down. Drags go through
 * dragTo, which measures from the pad's frame at that moment, and tests that drag more than once
 * wait before each drag.
 */
#include <memory>
#include <string>
#include <vector>

#include "../Accessory/ThemedAccessoryFixture.h"
#include "Pen/Apple/TBApplePencil.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Snapshot.h"
#include "Preferences/TBPreferencesService.h"
#include "SharedUI/TBAppearance.h"
#include "WorkspaceUI/OpzKeys/TBOpzKeysAccessory.h"

namespace {

using accessory_test::ThemedAccessoryFixture;
using pf::Point;
using pf::Rect;

// An accessory above the pad that takes a fixed room.
class BandAccessory : public TBAccessoryController {
public:
    // Priority 10 ranks the band above the pad, whose own priority the first test finds to be 5.
    // The pad is then placed within what the band leaves, as the two-corner test shows with a free
    // frame 200 points high.
    explicit BandAccessory(Rect room) : _room(room) { setCollisionPriority(10); }
    void loadView() override { setView(std::make_shared<pf::View>(Rect{})); }
    // Ignores the frame offered and claims the same room every time, whether or not it is hidden.
    Rect repositionInFrame(const Rect&, bool) override { return _room; }

private:
    Rect _room;
};

// Records, in order, the name of each key whose action fires; each action's selector is the key
// name followed by a colon.
struct KeyTarget : pf::Object {
    KeyTarget() {
        for (const char* key : {"shift", "control", "option", "command", "space"})
            registerAction(std::string(key) + ":", [this, key](pf::Object*) { downs.emplace_back(key); });
    }
    std::vector<std::string> downs;
};

class OpzKeysTest : public ThemedAccessoryFixture {
protected:
    // The bindings are undone before the fixture's own teardown, and only while a pad exists; a
    // test that resets pad itself has already removed them.
    void TearDown() override {
        if (pad) {
            prefs->removeBind("optionsKeysPosition", pad.get(), "position");
            prefs->removeBind("useTranslucentSidebar", pad.get(), "translucentButtonBackground");
        }
        ThemedAccessoryFixture::TearDown();
    }

    // The pad added to the accessory layer, its position bound to the preference as the workspace
    // binds it.
    void makePad() {
        pad = std::make_shared<TBOpzKeysAccessory>();
        add(pad);
        // The binding is made after add, so the stored position reaches a pad that is already in
        // the layer, and the layout that follows places the pad's view for that position.
        ASSERT_TRUE(prefs->addBind("optionsKeysPosition", pad, "position"));
        layer->repositionAllAccessories();
    }

    // Converts a point in a key's own coordinates into the accessory layer's view, where scripted
    // touches are given.
    Point inLayer(const std::shared_ptr<TBKeyButton>& key, Point p) const {
        return key->convertPointTo(p, layer->view().get());
    }
    Point shiftCentre() const {
        auto shift = pad->shiftKeyButton();
        return inLayer(shift, shift->bounds().center());
    }

    // A finger down on the shift key that moves 20 points up (the pan begins there) and then so far
    // that the pad's frame would stand at `origin`; it stays down.
    uint64_t dragTo(Point origin) {
        // In the bottom-left place the shift centre is (8 + 68, 632 + 8 + 28) = (76, 668) in the
        // layer.
        const Point from = shiftCentre();
        const Point start = pad->view()->frame().origin;
        uint64_t id = script->down(from);
        // The first 20 points only start the pan, so the second move adds the full distance from
        // the pad's current origin. To reach (506, 0) from (0, 632), the finger goes from (76,
        // 648) to (582, 16).
        const Point began{from.x, from.y - 20};
        script->move(id, began);
        script->move(id, {began.x + origin.x - start.x, began.y + origin.y - start.y});
        return id;
    }

    // Frames in pad coordinates, in the fixed order shift, control, option, command, space, which
    // is also the order of kBottomLeftKeys and kTopRightKeys.
    std::vector<Rect> keyFrames() const {
        return {pad->shiftKeyButton()->frame(), pad->controlKeyButton()->frame(), pad->optionKeyButton()->frame(),
                pad->commandKeyButton()->frame(), pad->spaceKeyButton()->frame()};
    }

    std::shared_ptr<TBOpzKeysAccessory> pad;
};

// The tablet pad: 368 by 136, margins of 8, shift (136 wide) above control, option, command (64
// each) and space (136), keys 56 high.
constexpr Rect kPad{{0, 0}, {368, 136}};
// Bottom-left arrangement: shift alone in the top row, and the other four along the bottom row
// from the left, 8 points apart.
const std::vector<Rect> kBottomLeftKeys = {
    {{8, 8}, {136, 56}}, {{8, 72}, {64, 56}}, {{80, 72}, {64, 56}}, {{152, 72}, {64, 56}}, {{224, 72}, {136, 56}}};
// Top-right arrangement, same key order: the row of four moves to the top and runs leftward from
// the right edge (control 296, option 224, command 152, space 8), and shift drops to the bottom
// row at the right.
const std::vector<Rect> kTopRightKeys = {
    {{224, 72}, {136, 56}}, {{296, 8}, {64, 56}}, {{224, 8}, {64, 56}}, {{152, 8}, {64, 56}}, {{8, 8}, {136, 56}}};

TEST_F(OpzKeysTest, ThePadStartsBottomLeftWithItsKeysAsTheLayoutGivesThem) {
    makePad();
    // Position 24 is the bottom-left corner, as the snapshot cases name it; at 768 high the pad's
    // top is 768 − 136 = 632.
    EXPECT_EQ(pad->collisionPriority(), 5u);
    EXPECT_EQ(pad->position(), 24);
    EXPECT_EQ(pad->view()->frame(), (Rect{{0, 768 - 136}, kPad.size}));
    EXPECT_EQ(keyFrames(), kBottomLeftKeys);
    EXPECT_EQ(pad->optionKeyButton()->minorLabel()->text(), "alt");
    EXPECT_TRUE(pad->spaceKeyButton()->centeredLabel());
    EXPECT_TRUE(pad->commandKeyButton()->currentImage()) << "command.png from the resources";
    ASSERT_TRUE(pad->handleView()->image()) << "sidebar-handle from the resources";
    // The 5 by 22 handle sits 4 points in from shift's right edge at 136, so its x is 127.
    EXPECT_EQ(pad->handleView()->frame(), (Rect{{136 - 5 - 4, 17}, {5, 22}})) << "the grip faces the middle";
    // With the pad added, the visible frame asked for with nullptr is still the full screen.
    EXPECT_EQ(layer->visibleFrameForAccessory(nullptr), kScreen) << "the pad takes no room";
}

TEST_F(OpzKeysTest, DraggingNearACornerRearrangesTheKeysAtOnceAndReleasingStoresIt) {
    makePad();
    // 149 points from the top-right corner takes it; 150 does not.
    uint64_t id = dragTo({1024 - 368 - 150, 0});
    // dragTo leaves the origin at 1024 − 368 − 150 = 506. That is 150 points left of the top-right
    // origin (656, 0), one point too far to take the corner.
    EXPECT_EQ(pad->view()->frame().origin, (Point{506, 0})) << "the pad follows the finger";
    // While no corner is in reach, the presentation stays 24 and the keys keep the bottom-left
    // layout.
    EXPECT_EQ(pad->presentationPosition(), 24);
    EXPECT_EQ(keyFrames(), kBottomLeftKeys);
    // The finger moves one point further right, and y 16 keeps the frame's top at 0 (648 − 16 =
    // 632). The pad reaches 507, 149 points off, and the top-right corner is taken.
    script->move(id, {script->dispatcher().touchForContact(id)->locationInView(nullptr).x + 1, 16});
    EXPECT_EQ(pad->view()->frame().origin, (Point{507, 0}));
    EXPECT_EQ(pad->presentationPosition(), 6);
    EXPECT_EQ(keyFrames(), kTopRightKeys) << "long row at the top, laid out from the right";
    EXPECT_EQ(pad->handleView()->frame().origin.x, 4);
    for (const auto& key : {pad->shiftKeyButton(), pad->spaceKeyButton()}) EXPECT_EQ(key->position(), 6);
    // The control key's position change is animated, so its last animation entry carries the
    // glide's duration.
    auto move = pf::AnimationLog::lastChanging(*pad->controlKeyButton(), "position");
    ASSERT_TRUE(move);
    EXPECT_EQ(move->duration, 0.33) << "the keys glide to their places";
    // presentationPosition follows the drag, while position still holds 24 until release.
    EXPECT_EQ(pad->position(), 24) << "stored only at the release";
    // A second finger during the drag is not taken by it.
    uint64_t second = script->down(inLayer(pad->spaceKeyButton(), {10, 10}));
    EXPECT_EQ(pad->dragRecognizer()->numberOfTouches(), 1u);
    script->up(second);
    // Lifting the second finger ends nothing, so the preference still holds 24.
    EXPECT_EQ(prefs->optionsKeysPosition(), 24);

    // Releasing commits 6 to the pad, and the binding copies it to the preference. The frame snaps
    // from (507, 0) to the corner origin (656, 0) over 0.15 s.
    script->up(id);
    EXPECT_EQ(pad->position(), 6);
    EXPECT_EQ(prefs->optionsKeysPosition(), 6) << "through the binding";
    EXPECT_EQ(pad->view()->frame(), (Rect{{1024 - 368, 0}, kPad.size})) << "snapped into the corner";
    auto snap = pf::AnimationLog::lastChanging(*pad->view(), "position");
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->duration, 0.15);

    // The title sits at the key's outer end: on the right for a right corner.
    auto control = pad->controlKeyButton();
    // Layout is forced so that the title's frame reflects the right-corner position before it is
    // measured.
    control->layoutIfNeeded();
    const double tw = control->titleLabel()->frame().size.width;
    // The title's right edge must sit 8 points in from the key's 64-point width.
    EXPECT_EQ(control->titleLabel()->frame().origin.x, 64 - tw - 8);
}

TEST_F(OpzKeysTest, EachCornerIsTakenAndStored) {
    struct Case {
        TBPosition start;
        Point origin;
        TBPosition docked;
        Rect frame;
    };
    // Each case drags to within 10 points of a corner on both axes. That corner must be the
    // presentation while the finger is down, and after release it must show in the preference and
    // the frame. The third case starts from top-right (6), so that reaching bottom-left is a real
    // move.
    const Case cases[] = {
        {24, {646, 10}, 6, {{656, 0}, kPad.size}},
        {24, {10, 10}, 18, {{0, 0}, kPad.size}},
        {6, {10, 622}, 24, {{0, 632}, kPad.size}},
        {24, {646, 622}, 12, {{656, 632}, kPad.size}},
    };
    makePad();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.docked);
        // Setting the preference moves the pad through the binding; the assertion confirms this
        // before dragging.
        prefs->setOptionsKeysPosition(c.start);
        ASSERT_EQ(pad->position(), c.start);
        // The wait lets the move set off by the preference finish, because dragTo reads the
        // frame's current origin.
        script->wait(1);
        uint64_t id = dragTo(c.origin);
        EXPECT_EQ(pad->presentationPosition(), c.docked);
        script->up(id);
        EXPECT_EQ(prefs->optionsKeysPosition(), c.docked);
        EXPECT_EQ(pad->view()->frame(), c.frame);
    }
}

TEST_F(OpzKeysTest, OfTwoCornersInReachTheEarlierInTheOrderWins) {
    // A band above leaves a free frame 200 points high, so both corners of a side are in reach.
    auto band = std::make_shared<BandAccessory>(Rect{{0, 0}, {1024, 568}});
    add(band);
    makePad();
    // Bottom-left in the smaller free frame is still at 768 − 136 = 632.
    EXPECT_EQ(pad->view()->frame().origin, (Point{0, 632}));
    struct Case {
        Point origin;
        TBPosition docked;
    };
    // (20, 632) is 20 across and 64 down from top-left (0, 568), and 20 across from bottom-left
    // (0, 632). Both corners are within 150 points, and the top one is chosen.
    for (Case c : {Case{{20, 632}, 18} /* top left before bottom left */,
                   Case{{636, 632}, 6} /* top right before bottom right */}) {
        SCOPED_TRACE(c.docked);
        script->wait(1);
        uint64_t id = dragTo(c.origin);
        EXPECT_EQ(pad->presentationPosition(), c.docked);
        // Cancelling rather than lifting keeps the stored position, so each case starts again from
        // bottom-left.
        script->cancel(id);
    }
}

TEST_F(OpzKeysTest, CancellingPutsThePadAndItsKeysBackAndStoresNothing) {
    makePad();
    // (640, 10) is 16 and 10 points from the top-right origin (656, 0), well in reach.
    uint64_t id = dragTo({640, 10});
    ASSERT_EQ(pad->presentationPosition(), 6);
    script->cancel(id);
    // Cancel restores the bottom-left frame, presentation and key layout, and leaves both the
    // pad's position and the preference unchanged.
    EXPECT_EQ(pad->view()->frame(), (Rect{{0, 632}, kPad.size}));
    EXPECT_EQ(pad->presentationPosition(), 24);
    EXPECT_EQ(keyFrames(), kBottomLeftKeys);
    EXPECT_EQ(pad->position(), 24);
    EXPECT_EQ(prefs->optionsKeysPosition(), 24);

    // A pad dragged far out stops 50 points outside the free frame.
    script->wait(1);
    // The drag asks for (−200, 900). The frame stops at x −50 and at y 768 + 50 − 136 = 682, with
    // its bottom 50 points below the screen.
    id = dragTo({-200, 900});
    EXPECT_EQ(pad->view()->frame().origin, (Point{-50, 768 + 50 - 136}));
    script->cancel(id);
}

TEST_F(OpzKeysTest, ThePhonePadReachesSeventyPointsAndAlwaysDocksAtTheBottom) {
    // The phone bundle identifier switches the appearance to the mini variant, which loads its own
    // nib and a 270 by 130 pad.
    useFacts("com.corvane.Vellumix-Mini");
    ASSERT_TRUE(TBAppearance::VellumixMini());
    makePad();
    EXPECT_EQ(pad->nibName(), "TBOpzKeysAccessory-Mini");
    const Rect phonePad{{0, 0}, {270, 130}};
    EXPECT_EQ(pad->view()->bounds(), phonePad);
    EXPECT_EQ(pad->controlKeyButton()->frame(), (Rect{{6, 68}, {48, 56}}));

    // Target x 1024 − 270 − 70 = 684 is exactly 70 points from the top-right origin 754, which is
    // not in reach.
    uint64_t id = dragTo({1024 - 270 - 70, 0});
    EXPECT_EQ(pad->presentationPosition(), 24) << "70 points is out of reach";
    // One more point makes the gap 69 and the corner is taken, yet the presentation is 12, the
    // bottom-right value.
    script->move(id, {script->dispatcher().touchForContact(id)->locationInView(nullptr).x + 1, 16});
    EXPECT_EQ(pad->presentationPosition(), 12) << "the top-right corner, arranged for the bottom";
    // Control moves to the right edge, at 270 − 48 − 6 = 216.
    EXPECT_EQ(pad->controlKeyButton()->frame(), (Rect{{270 - 48 - 6, 68}, {48, 56}}));
    script->up(id);
    EXPECT_EQ(prefs->optionsKeysPosition(), 12);
    // Released at the top, the pad lands in the bottom-right corner, (754, 638).
    EXPECT_EQ(pad->view()->frame().origin, (Point{1024 - 270, 768 - 130}));
}

// What a key shows, its title, the option key's "alt" and the command symbol, lies inside the key
// without one covering another, on the tablet and on the phone, for the pad in either corner.
TEST_F(OpzKeysTest, KeyLabelsAndSymbolsNeitherOverlapNorLeaveTheirKeys) {
    // Both the tablet and the phone layouts are tried, each with a pad of its own.
    for (const char* bundle : {"com.corvane.Vellumix", "com.corvane.Vellumix-Mini"}) {
        useFacts(bundle);
        makePad();
        for (TBPosition side : {TBPositionLeft, TBPositionRight}) {
            SCOPED_TRACE(std::string(bundle) + (side == TBPositionLeft ? " left" : " right"));
            for (const auto& key : {pad->optionKeyButton(), pad->commandKeyButton(), pad->controlKeyButton()}) {
                ASSERT_TRUE(key);
                // The position is set on the key itself, not on the pad, which rearranges only
                // that key's contents for a left or right corner.
                key->setPosition(side);
                key->layoutIfNeeded();
                std::vector<Rect> shown;
                for (const auto& sub : key->subviews()) {
                    auto* label = dynamic_cast<pf::Label*>(sub.get());
                    auto* image = dynamic_cast<pf::ImageView*>(sub.get());
                    // Only what can be seen counts: a visible label with text, or a visible image
                    // view that holds an image.
                    if (sub->isHidden() || !((label && !label->text().empty()) || (image && image->image()))) continue;
                    shown.push_back(sub->frame());
                }
                // Control shows at least its title. Option adds its minor label and command its
                // image, so those two need at least two items.
                EXPECT_GE(shown.size(), key == pad->controlKeyButton() ? 1u : 2u);
                const Rect b = key->bounds();
                for (size_t i = 0; i < shown.size(); ++i) {
                    const Rect& r = shown[i];
                    EXPECT_TRUE(r.minX() >= b.minX() && r.minY() >= b.minY() && r.maxX() <= b.maxX() &&
                                r.maxY() <= b.maxY())
                        << "cut at the key's edge";
                    for (size_t j = i + 1; j < shown.size(); ++j)
                        EXPECT_FALSE(shown[i].intersects(shown[j])) << "one covers another";
                }
            }
        }
        // The pad is taken down by hand before the next bundle's makePad replaces it, and
        // resetting pad keeps TearDown from unbinding it again.
        prefs->removeBind("optionsKeysPosition", pad.get(), "position");
        prefs->removeBind("useTranslucentSidebar", pad.get(), "translucentButtonBackground");
        pad->removeFromParentViewController();
        pad->view()->removeFromSuperview();
        pad.reset();
    }
}

TEST_F(OpzKeysTest, KeysTakeTouchesEightPointsAroundThemAndTheGapsFallThroughToTheCanvas) {
    makePad();
    // Only shift, control and space get targets, and a touch-down on any of them records its name.
    auto target = std::make_shared<KeyTarget>();
    pad->shiftKeyButton()->addTarget(target, "shift:", pf::ControlEventTouchDown);
    pad->controlKeyButton()->addTarget(target, "control:", pf::ControlEventTouchDown);
    pad->spaceKeyButton()->addTarget(target, "space:", pf::ControlEventTouchDown);
    struct Case {
        const char* name;
        Point at;
        const char* key;  // nullptr: the canvas
    };
    // With the pad at (0, 632), the keys span these layer ranges: control x 8–72 and y 704–760,
    // shift x 8–144 and y 640–696, space x 224–360 and y 704–760. A point 7 outside an edge still
    // hits the key, while 9 outside reaches the canvas. So does (300, 660), which is 44 above
    // space and right of shift.
    const Case cases[] = {
        {"on control", {40, 730}, "control"},
        {"7 left of control", {1, 730}, "control"},
        {"7 above shift", {50, 633}, "shift"},
        {"7 right of shift", {151, 660}, "shift"},
        {"9 right of shift", {153, 660}, nullptr},
        {"between shift and space", {300, 660}, nullptr},
        {"7 above space", {300, 697}, "space"},
        {"beside the pad", {600, 700}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target->downs.clear();
        canvas->phases.clear();
        // A second passes between taps so that each case starts apart from the last.
        script->wait(1);
        script->tap(c.at);
        // A key's touch must not reach the canvas. A miss must reach it as a whole began–ended
        // sequence, with no key firing.
        if (c.key) {
            EXPECT_EQ(target->downs, std::vector<std::string>{c.key});
            EXPECT_TRUE(canvas->phases.empty());
        } else {
            EXPECT_TRUE(target->downs.empty());
            EXPECT_EQ(canvas->phases, (std::vector<std::string>{"began", "ended"}));
        }
    }
}

TEST_F(OpzKeysTest, ATouchOnTheCanvasWithinThirtyPointsOfAKeyFadesThePad) {
    makePad();
    struct Case {
        Point at;
        bool hides;
    };
    // Space's top is 704 and its right edge is 360. (300, 680) is 24 from it and (389, 730) is 29,
    // both inside 30, so they fade the pad. (300, 660) at 44 and (400, 730) at 40 leave it shown.
    for (Case c : {Case{{300, 660}, false}, Case{{300, 680}, true}, Case{{389, 730}, true}, Case{{400, 730}, false}}) {
        SCOPED_TRACE(::testing::PrintToString(c.at));
        // Two seconds are waited before each case, and the pad must be fully opaque again before
        // the next touch.
        script->wait(2);
        ASSERT_EQ(pad->view()->alpha(), 1.0);
        uint64_t id = script->down(c.at);
        // The fade is checked at touch-down, while the finger is still on the canvas.
        EXPECT_EQ(pad->view()->alpha(), c.hides ? 0.0 : 1.0);
        script->up(id);
    }
}

TEST_F(OpzKeysTest, AKeysHighlightFollowsTheStateItIsGiven) {
    makePad();
    // makePad does not make this binding, so it is added here, and TearDown removes it.
    ASSERT_TRUE(prefs->addBind("useTranslucentSidebar", pad, "translucentButtonBackground"));
    ASSERT_TRUE(pad->translucentButtonBackground()) << "the preference's default, on a pencil device";
    auto shift = pad->shiftKeyButton();
    ASSERT_TRUE(shift->overlayView());
    shift->setHighlighted(true);
    // Translucent keys show a highlight in the overlay view's colour and keep the key's own alpha
    // at 1.
    EXPECT_EQ(shift->overlayView()->backgroundColor(), pf::Color::white(0, 1));
    EXPECT_EQ(shift->alpha(), 1.0);
    shift->setHighlighted(false);
    EXPECT_EQ(shift->overlayView()->backgroundColor(), TBAppearance::snowThemeLightbluePatternColor());

    // Without pencil support the preference cannot make the keys translucent.
    TBApplePencil::overrideSupportedDevice(false);
    prefs->setUseTranslucentSidebar(false);
    prefs->setUseTranslucentSidebar(true);
    EXPECT_FALSE(pad->translucentButtonBackground());
    for (const auto& key : {pad->shiftKeyButton(), pad->controlKeyButton(), pad->optionKeyButton(),
                            pad->commandKeyButton(), pad->spaceKeyButton()}) {
        EXPECT_FALSE(key->translucentBackground());
    }
    // Opaque keys show a highlight as half alpha instead, and each toggle back restores full
    // alpha.
    for (bool on : {true, false, true, false}) {
        shift->setHighlighted(on);
        EXPECT_EQ(shift->alpha(), on ? 0.5 : 1.0);
    }
}

TEST_F(OpzKeysTest, AHiddenPadLeavesTheFreeFrameUpwardsOrDownwards) {
    makePad();
    struct Case {
        TBPosition position;
        Point origin;
    };
    // Hidden, a bottom corner's pad moves a full 768 below its shown y of 632, and a top corner's
    // goes from y 0 to −768. x stays at its corner, 0 or 1024 − 368 = 656.
    for (Case c : {Case{24, {0, 632 + 768}}, Case{12, {656, 632 + 768}}, Case{6, {656, -768}}, Case{18, {0, -768}}}) {
        SCOPED_TRACE(c.position);
        // Each case shows the pad before repositioning it, so the hiding starts from the new
        // corner.
        pad->setHidden(false);
        pad->setPosition(c.position);
        pad->setHidden(true);
        EXPECT_EQ(pad->view()->frame().origin, c.origin);
    }

    // Toggled, it slides out over 0.33 s and back in over 0.1 s.
    pad->toggleVisibility(nullptr);
    EXPECT_FALSE(pad->hidden());
    auto slide = pf::AnimationLog::lastChanging(*pad->view(), "position");
    ASSERT_TRUE(slide);
    EXPECT_EQ(slide->duration, 0.1);
    pad->toggleVisibility(nullptr);
    EXPECT_TRUE(pad->hidden());
    slide = pf::AnimationLog::lastChanging(*pad->view(), "position");
    ASSERT_TRUE(slide);
    EXPECT_EQ(slide->duration, 0.33);
}

TEST_F(OpzKeysTest, SnapshotsOfThePadDockedInEachCorner) {
    makePad();
    struct Case {
        TBPosition position;
        const char* name;
        Point key;  // inside the control key
    };
    // Each point lies inside the control key in the docked corner. Its mirror through the screen
    // centre, (1024 − x, 768 − y), falls in the opposite corner, where nothing of the pad may
    // show.
    const Case cases[] = {
        {24, "bottom-left", {40, 768 - 136 + 100}},
        {12, "bottom-right", {1024 - 40, 768 - 136 + 100}},
        {6, "top-right", {1024 - 40, 36}},
        {18, "top-left", {40, 36}},
    };
    // Command stays highlighted for all four shots, so the highlight appears in each.
    pad->commandKeyButton()->setHighlighted(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pad->setPosition(c.position);
        window->layoutIfNeeded();
        for (const auto& sub : pad->view()->subviews()) sub->layoutIfNeeded();
        const std::string path = snapshotPath(std::string("opzkeys-") + c.name + ".png");
        ASSERT_TRUE(pf::writeSnapshotPNG(*window, path));
        auto shot = pf::Image::fromPNGFile(path);
        ASSERT_TRUE(shot);
        // The pixel at the screen's centre serves as the canvas colour to compare against.
        const auto canvasPixel = shot->pixelAt(512, 384);
        const auto keyPixel = shot->pixelAt(int(c.key.x), int(c.key.y));
        EXPECT_NE(keyPixel, canvasPixel) << "a key where the corner is";
        const auto opposite = shot->pixelAt(int(1024 - c.key.x), int(768 - c.key.y));
        EXPECT_EQ(opposite, canvasPixel) << "nothing in the opposite corner";
    }

    // The translucent keys of pencil devices, the command key held.
    pad->commandKeyButton()->setHighlighted(false);
    pad->setTranslucentButtonBackground(true);
    pad->commandKeyButton()->setHighlighted(true);
    // Only the pad's view is written, at scale 2.
    ASSERT_TRUE(pf::writeSnapshotPNG(*pad->view(), snapshotPath("opzkeys-translucent.png"), 2));
}

}  // namespace
