// The Apple Pencil note: its background by the sidebar's side, its start and end states and
// animations, and the tap recogniser it puts on its parent's view for as long as it has that parent.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "../Accessory/AccessoryFixture.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Snapshot.h"
#include "WorkspaceUI/Sidebar/TBApplePencilInfoSwitchVC.h"

namespace {

using accessory_test::AccessoryFixture;

// Fixture that gives each test a parent view controller whose view has kScreen's frame and sits in
// the fixture's window, so the note can be contained by it and drawn into snapshots.
class ApplePencilInfoSwitchTest : public AccessoryFixture {
protected:
    // Images and localised strings are loaded from the source tree's resources, with English only,
    // so pf::Image::named finds the layout picture and the note's label gets a non-empty text.
    void SetUp() override {
        AccessoryFixture::SetUp();
        pf::Image::setResourceDirectory(std::string(VX_SOURCE_ROOT) + "/resources/images");
        TBL10nSetMainBundlePath(std::string(VX_SOURCE_ROOT) + "/resources/l10n");
        TBL10nSetUserLanguages(std::vector<std::string>{"en"});
        parent->setView(std::make_shared<pf::View>(kScreen));
        window->addSubview(parent->view());
    }
    // Each global setting made in SetUp is reset after the base teardown, so a later test does not
    // inherit these resource paths or this language list.
    void TearDown() override {
        AccessoryFixture::TearDown();
        TBL10nSetUserLanguages(std::nullopt);
        TBL10nSetMainBundlePath(std::nullopt);
        pf::Image::setResourceDirectory("");
    }
    // What the workspace does to show it.
    std::shared_ptr<TBApplePencilInfoSwitchVC> show(TBPosition position, pf::Point at) {
        auto note = std::make_shared<TBApplePencilInfoSwitchVC>();
        // The side is given before the first view() call on the next line, because the background
        // image is chosen when the view loads; the end of the first test shows that a side set
        // later leaves the image unchanged.
        note->setPosition(position);
        // Only the origin moves; the size stays the one the view loaded with.
        note->view()->setFrame({at, note->view()->frame().size});
        parent->addChildViewController(note);
        parent->view()->addSubview(note->view());
        // This call is last because it puts the tap recogniser on the parent's view, and the third
        // test checks for it there.
        note->didMoveToParentViewController(parent.get());
        return note;
    }
    // Directory of the running test binary, read through /proc/self/exe; snapshots are written
    // beside it.
    static std::filesystem::path here() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

    std::shared_ptr<pf::ViewController> parent = std::make_shared<pf::ViewController>();
};

TEST_F(ApplePencilInfoSwitchTest, TheBackgroundAndStartStateFollowTheSidebarsSide) {
    auto layoutImage = pf::Image::named("applepencil-switch-info");
    ASSERT_TRUE(layoutImage);
    // TBPositionNone behaves like the left side: the picture is not mirrored and the start offset
    // is -300. It gets no snapshot.
    struct Case {
        TBPosition position;
        bool mirrored;
        double startOffset;
        const char* snapshot;
    } cases[] = {
        {TBPositionLeft, false, -300, "applepencil-note-left.png"},
        {TBPositionRight, true, 300, "applepencil-note-right.png"},
        {TBPositionNone, false, -300, nullptr},
    };
    for (const Case& c : cases) {
        auto note = show(c.position, {120, 300});
        const auto& shown = note->bgImageView()->image();
        ASSERT_TRUE(shown) << c.position;
        EXPECT_EQ(note->view()->frame().size,
                  (pf::Size{TBApplePencilInfoSwitchVC::kWidth, TBApplePencilInfoSwitchVC::kHeight}));
        EXPECT_EQ(shown->size(), layoutImage->size());
        // Mirrored left to right, or the layout's own picture.
        const int w = layoutImage->pixelWidth(), h = layoutImage->pixelHeight();
        // Columns near both edges and in the middle, on a middle row and a row near the top. When
        // mirrored, column x is compared with w - 1 - x; for w = 200, x = 5 is checked against
        // 194.
        for (int x : {5, 40, w / 2, w - 6}) {
            for (int y : {h / 2, 10}) {
                EXPECT_EQ(shown->pixelAt(x, y), layoutImage->pixelAt(c.mirrored ? w - 1 - x : x, y))
                    << c.position << " at " << x << "," << y;
            }
        }
        // The two edges must differ, or a plain copy of the picture would also pass as its mirror.
        EXPECT_NE(shown->pixelAt(5, h / 2), shown->pixelAt(w - 6, h / 2)) << "the nib is on one side only";
        EXPECT_FALSE(note->textLabel()->text().empty());
        if (c.snapshot) {
            EXPECT_TRUE(pf::writeSnapshotPNG(*window, (here() / c.snapshot).string()));
        }

        // Start state: fully transparent, scaled to 1%, and shifted 300 points in x towards the
        // sidebar's edge.
        note->animationZero();
        EXPECT_EQ(note->view()->alpha(), 0);
        const pf::AffineTransform t = note->view()->transform();
        EXPECT_DOUBLE_EQ(t.a, 0.01);
        EXPECT_DOUBLE_EQ(t.d, 0.01);
        EXPECT_DOUBLE_EQ(t.tx, c.startOffset) << "the dot lies the whole offset towards the sidebar's edge";
        // The note is removed so the next case starts with a parent that has no child.
        note->view()->removeFromSuperview();
        note->removeFromParentViewController();
    }

    // A side given after the view loaded changes nothing of the image.
    auto note = show(TBPositionLeft, {0, 0});
    const auto image = note->bgImageView()->image();
    note->setPosition(TBPositionRight);
    // Compares the shared image pointer, not the pixels.
    EXPECT_EQ(note->bgImageView()->image(), image);
}

TEST_F(ApplePencilInfoSwitchTest, ItSpringsInAfterAPauseAndFadesOutForASecond) {
    auto note = show(TBPositionRight, {600, 300});
    note->animationZero();
    // The log is cleared so lastChanging finds only the spring started below.
    pf::AnimationLog::clear();
    bool in = false, out = false;
    note->animateIn([&](bool) { in = true; });
    auto spring = pf::AnimationLog::lastChanging(*note->view(), "opacity");
    ASSERT_TRUE(spring);
    EXPECT_EQ(spring->kind, pf::AnimationRecord::Kind::Spring);
    EXPECT_DOUBLE_EQ(spring->duration, 0.4);
    EXPECT_DOUBLE_EQ(spring->delay, 0.33);
    EXPECT_DOUBLE_EQ(spring->damping, 0.75);
    EXPECT_DOUBLE_EQ(spring->velocity, 1.0);
    EXPECT_TRUE(spring->options & pf::AnimationOptionAllowUserInteraction);
    // The view's own values reach their end at once; the timing lives only in the recorded
    // animation.
    EXPECT_EQ(note->view()->alpha(), 1);
    EXPECT_TRUE(note->view()->transform().isIdentity());
    // The completion comes only after delay plus duration (0.33 + 0.4 = 0.73 s). At 0.72 s it has
    // not run; by 0.74 s it has.
    clock->advance(0.72);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_FALSE(in);
    clock->advance(0.02);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(in);

    note->animateOut([&](bool) { out = true; });
    auto fade = pf::AnimationLog::lastChanging(*note->view(), "opacity");
    ASSERT_TRUE(fade);
    EXPECT_DOUBLE_EQ(fade->duration, 1.0);
    EXPECT_DOUBLE_EQ(fade->delay, 0);
    EXPECT_EQ(note->view()->alpha(), 0);
    EXPECT_TRUE(note->view()->transform().isIdentity()) << "it fades where it stands";
    clock->advance(1.01);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(out);
}

TEST_F(ApplePencilInfoSwitchTest, ATapOnTheParentOnlyLogsAndTheRecogniserLeavesWithThePanel) {
    // A weak reference shows at the end of the scope whether anything, such as the recogniser,
    // still keeps the note alive.
    std::weak_ptr<TBApplePencilInfoSwitchVC> gone;
    {
        auto note = show(TBPositionLeft, {120, 300});
        gone = note;
        auto tap = note->parentTapRecognizer();
        ASSERT_TRUE(tap);
        const auto& recognizers = parent->view()->gestureRecognizers();
        EXPECT_NE(std::find(recognizers.begin(), recognizers.end(), tap), recognizers.end());

        utils_test::LogCapture log;
        log.load();
        TBLogManager::sharedManager()->setInfoLogEnabled(true);
        script->tap({700, 100});
        size_t lines = 0;
        // Each captured line that names the handler is counted, so one tap must log exactly once.
        for (const auto& line : log.logLines()) lines += line.find("__tapOnParentView") != std::string::npos;
        EXPECT_EQ(lines, 1u);
        EXPECT_EQ(note->parentViewController(), parent.get()) << "the tap dismisses nothing";

        note->view()->removeFromSuperview();
        note->removeFromParentViewController();
        // Taking the note out of its parent clears its recogniser and takes it off the parent's
        // view.
        EXPECT_FALSE(note->parentTapRecognizer());
        EXPECT_TRUE(parent->view()->gestureRecognizers().empty()) << "nothing left on the parent";
    }
    EXPECT_TRUE(gone.expired());
    // A panel that never had a parent adds nothing.
    auto lone = std::make_shared<TBApplePencilInfoSwitchVC>();
    // A nullptr parent makes the note skip creating a recogniser.
    lone->didMoveToParentViewController(nullptr);
    EXPECT_FALSE(lone->parentTapRecognizer());
}

}  // namespace
