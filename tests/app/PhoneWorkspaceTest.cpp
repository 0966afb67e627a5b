// The phone edition's workspace: the menu in place of the sidebar and what its buttons open, move
// and zoom with its overlay (the records it sends, the animations in and out, the frozen and live
// picture), the pen settings, and the card shown when the phone edition runs on a tablet.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Event/Stream/TBEventStream.h"
#include "Legibility/Legibility.h"
#include "Pen/Finger/TBFingerPen.h"
#include "Pen/Setup/TBMiniPenViewController.h"
#include "Platform/UI/Animation.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/UI/Containers.h"
#include "Platform/UI/Snapshot.h"
#include "SharedUI/TBAppearance.h"
#include "TBVellumixWorkspace.h"
#include "WorkspaceFixture.h"

namespace {

using pf::Point;
using pf::Rect;

constexpr double kPhoneWidth = 667;
constexpr double kPhoneHeight = 375;

pf::AppInfo phoneFacts(const std::string& model, double width, double height) {
    pf::AppInfo info = pf::AppInfo::forTesting("/nonexistent");
    info.bundleIdentifier = "com.corvane.Vellumix-Mini";
    info.model = model;
    info.machine = model == "iPad" ? "iPad6,7" : "iPhone9,1";
    info.screenWidth = width;
    info.screenHeight = height;
    info.screenScale = 2;
    return info;
}

std::string snapshotPath(const std::string& name) {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

class PhoneEditionTest : public workspace_test::WorkspaceFixture<TBPreferencesService> {
protected:
    explicit PhoneEditionTest(std::string model = "iPhone", double width = kPhoneWidth, double height = kPhoneHeight)
        : WorkspaceFixture(phoneFacts(model, width, height), /*applePencil=*/false) {}

    void markPicture() override {
        for (int i = 0; i < 6; ++i) {
            // A few marks on the picture, so that its moves show in the pictures.
            auto mark = std::make_shared<pf::View>(Rect{{40.0 + i * 110, 40.0 + i * 50}, {60, 30}});
            mark->setBackgroundColor(pf::Color::rgba(0.95, 0.8, 0.3, 1));
            surfaceVC->surfaceView()->addSubview(mark);
        }
    }
    void seed() override {
        preferences->setOptionsKeysHidden(false);
        preferences->setScreenSelectionMaskAlphaValue(0.5);
    }

    const std::shared_ptr<pf::View>& accessoryView() const { return workspace->accessoryLayerViewController()->view(); }
    const std::shared_ptr<pf::View>& canvasView() const { return workspace->canvasLayerViewController()->view(); }
    bool logged(const std::string& text) const {
        for (const auto& line : log.console())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    void enterMoveAndZoom() {
        script->tap(centreInWindow(*workspace->menuAccessory()->selectionButton()));
        wait(TBVellumixWorkspace::kMoveAndZoomAnimationDuration);
    }
};

// ---- Set-up

TEST_F(PhoneEditionTest, TheMenuTakesTheTopRightCornerAndShowsTheStylusState) {
    EXPECT_FALSE(workspace->sidebarAccessory());
    EXPECT_FALSE(workspace->zoomViewController());
    EXPECT_FALSE(workspace->iPadUpsellVC()) << "a phone gets no card";
    EXPECT_FALSE(accessoryView()->isHidden());
    const auto& menu = workspace->menuAccessory();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->parentViewController(), workspace->accessoryLayerViewController().get());
    EXPECT_EQ(menu->position(), TBPositionTop | TBPositionRight);
    const Rect frame = menu->view()->frame();
    EXPECT_EQ(frame.maxX(), kPhoneWidth);
    EXPECT_EQ(frame.minY(), 0);
    EXPECT_EQ(menu->canvasView(), surfaceVC->view()) << "it fades as the other accessories do";
    EXPECT_EQ(menu->selectionAction(), "__selectionAction:");
    EXPECT_EQ(menu->stylusAction(), "__mini_penAction:");
    EXPECT_EQ(menu->modkeysTarget(), workspace->opzKeysAccessory());
    EXPECT_EQ(menu->modkeysAction(), "toggleVisibility:");

    // The modifier-keys button shows and hides the pad.
    const bool padHidden = workspace->opzKeysAccessory()->hidden();
    script->tap(centreInWindow(*menu->modkeysButton()));
    wait(0.5);
    EXPECT_NE(workspace->opzKeysAccessory()->hidden(), padHidden);
    script->tap(centreInWindow(*menu->modkeysButton()));
    wait(0.5);
    EXPECT_EQ(workspace->opzKeysAccessory()->hidden(), padHidden);

    // The stylus state follows the master pen: none chosen, chosen and not connected (red and
    // blinking), chosen with the finger drawing.
    struct Step {
        const char* what;
        std::function<void()> change;
        TBMenuStylusState state;
        const char* snapshot;
    } steps[] = {
        {"the finger", [] {}, TBMenuStylusStateNoStylus, "phone-workspace-draw.png"},
        {"a stylus chosen", [&] { preferences->setPreferredPenType(TBPenTypeWacom); },
         TBMenuStylusStateStylusNotConnected, "phone-workspace-stylus-not-connected.png"},
        {"the finger draws", [&] { master()->setInputSource(TBInputSourceFinger); }, TBMenuStylusStateStylusOff,
         nullptr},
        {"the stylus draws", [&] { master()->setInputSource(TBInputSourceStylus); },
         TBMenuStylusStateStylusNotConnected, nullptr},
        {"no stylus again", [&] { preferences->setPreferredPenType(TBPenTypeFinger); }, TBMenuStylusStateNoStylus,
         nullptr},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(menu->stylusState(), step.state) << step.what;
        EXPECT_EQ(menu->isBlinking(), step.state == TBMenuStylusStateStylusNotConnected) << step.what;
        if (step.snapshot) {
            EXPECT_TRUE(pf::writeSnapshotPNG(*window, snapshotPath(step.snapshot)));
        }
    }
}

// The modifier keys' titles read on the keys: no preference gives the phone's keys their
// background, and the panel colour they start with leaves dark titles at 2.4:1.
TEST_F(PhoneEditionTest, TheModifierKeysTitlesRead) {
    const auto& pad = workspace->opzKeysAccessory();
    ASSERT_TRUE(pad);
    if (pad->hidden()) script->tap(centreInWindow(*workspace->menuAccessory()->modkeysButton()));
    wait(0.5);
    ASSERT_FALSE(pad->hidden());
    window->layoutIfNeeded();
    for (const auto& f : vxread::unreadableTexts(*pad->view())) ADD_FAILURE() << "\"" << f.text << "\": " << f.problem;
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, snapshotPath("phone-workspace-keys.png")));
}

class PhoneEditionOnATabletTest : public PhoneEditionTest {
protected:
    PhoneEditionOnATabletTest() : PhoneEditionTest("iPad", 1024, 768) {}
};

TEST_F(PhoneEditionOnATabletTest, TheUpsellCardTakesTheMiddleAndTheAccessoriesAreHidden) {
    const auto& card = workspace->iPadUpsellVC();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->parentViewController(), workspace->notificationLayerViewController().get());
    EXPECT_EQ(card->view()->center(), (Point{512, 384}));
    EXPECT_TRUE(accessoryView()->isHidden());
    EXPECT_TRUE(workspace->menuAccessory()) << "made, but not shown";
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, snapshotPath("phone-edition-on-a-tablet.png")));
}

// Pen setup shown in a window of 1024 x 768 that is then made 640 x 480 and large again: the
// chooser fills the window at each size, its link to the recommended styluses whole inside it.
class PhoneEditionInALargeWindowTest : public PhoneEditionTest {
protected:
    PhoneEditionInALargeWindowTest() : PhoneEditionTest("iPhone", 1024, 768) {}
};

TEST_F(PhoneEditionInALargeWindowTest, PenSetupFollowsTheWindowThroughResizes) {
    workspace->enterPenSetupWithCompletionBlock([](bool) {});
    wait(0.5);
    auto navigation = std::dynamic_pointer_cast<pf::NavigationController>(workspace->presentedModalVC());
    ASSERT_TRUE(navigation);
    auto chooser = std::dynamic_pointer_cast<TBChoosePenViewController>(navigation->viewControllers().front());
    ASSERT_TRUE(chooser);
    for (pf::Size size : {pf::Size{640, 480}, pf::Size{1024, 768}, pf::Size{640, 480}}) {
        SCOPED_TRACE(pf::toString(size));
        window->setFrame({{0, 0}, size});
        window->layoutIfNeeded();
        wait(0.1);
        const auto& page = navigation->view();
        EXPECT_EQ(page->convertRectTo(page->bounds(), nullptr), (Rect{{0, 0}, size}));
        const auto link = chooser->raccomandedStylusesButton();
        ASSERT_TRUE(link);
        const Rect r = link->convertRectTo(link->bounds(), nullptr);
        EXPECT_EQ((Rect{{0, 0}, size}).intersection(r), r) << "whole in the window";
        EXPECT_EQ(window->hitTest(r.center(), nullptr), link.get());
    }
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, snapshotPath("phone-pen-setup-640x480.png")));
}

// ---- Move and zoom

TEST_F(PhoneEditionTest, EnteringShrinksThePictureIntoTheFrameAndSendsTwentyFive) {
    const auto& menu = workspace->menuAccessory();
    records->sent.clear();
    pf::AnimationLog::clear();
    script->tap(centreInWindow(*menu->selectionButton()));
    EXPECT_EQ(records->types(), (std::vector<int>{TBEventEnterMoveAndZoomType}));
    ASSERT_TRUE(workspace->moveZoomVC());
    const auto overlay = workspace->moveZoomVC();
    EXPECT_TRUE(workspace->moveAndZoomMode());
    EXPECT_EQ(overlay->parentViewController(), workspace->canvasOverlayLayerViewController().get());
    EXPECT_DOUBLE_EQ(overlay->screenSelectionMaskAlphaValue(), 0.5);
    const double s = overlay->scale();
    EXPECT_DOUBLE_EQ(s, 441.0 / 667.0);

    // The animation's end values are in place at once; it lasts half a second.
    EXPECT_EQ(canvasView()->transform(), pf::AffineTransform::scale(s, s));
    EXPECT_TRUE(overlay->view()->transform().isIdentity()) << "settled from 1/s";
    EXPECT_EQ(accessoryView()->alpha(), 0.0);
    EXPECT_EQ(accessoryView()->transform(), pf::AffineTransform::scale(s, s));
    EXPECT_EQ(overlay->borderLayer()->opacity(), 1.0);
    EXPECT_EQ(overlay->crosshairLayer()->opacity(), 1.0);
    auto grow = pf::AnimationLog::lastChanging(*canvasView(), "transform");
    ASSERT_TRUE(grow);
    EXPECT_DOUBLE_EQ(grow->duration, 0.5);
    EXPECT_TRUE(grow->changed(*overlay->view(), "transform"));
    EXPECT_TRUE(grow->changed(overlay->borderLayer().get(), "opacity"));
    // Meanwhile the picture is frozen on grey, the pen idle and the accessories stay put.
    EXPECT_TRUE(surfaceIdle());
    EXPECT_TRUE(master()->isIdle());
    EXPECT_TRUE(workspace->opzKeysAccessory()->autohideDisabled());
    EXPECT_TRUE(menu->autohideDisabled());
    EXPECT_EQ(canvasView()->backgroundColor(), TBAppearance::defaultGrayColor());
    EXPECT_FALSE(workspace->canvasLayerViewController()->moveableCanvas());
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, snapshotPath("phone-workspace-entering-move-and-zoom.png")));

    wait(0.49);
    EXPECT_TRUE(surfaceIdle());
    wait(0.02);
    // Settled: the live picture at the reset position, movable, accessories gone.
    EXPECT_FALSE(surfaceIdle());
    EXPECT_TRUE(canvasView()->transform().isIdentity());
    EXPECT_TRUE(workspace->canvasLayerViewController()->moveableCanvas());
    EXPECT_NE(canvasView()->backgroundColor(), TBAppearance::defaultGrayColor()) << "the checkerboard again";
    EXPECT_TRUE(accessoryView()->isHidden());
    EXPECT_EQ(overlay->view()->alpha(), 1.0);
    EXPECT_EQ(workspace->mode(), TBVellumixWorkspaceDrawMode) << "the mode does not change";
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, snapshotPath("phone-workspace-move-and-zoom.png")));
}

TEST_F(PhoneEditionTest, PansAndPinchesInsideSendSelectionRecordsAndTheHundredButtonSendsTwentySeven) {
    enterMoveAndZoom();
    const auto overlay = workspace->moveZoomVC();
    ASSERT_TRUE(overlay);

    // Each gesture starts in draw mode: logged, no mode change, its records go out as usual.
    records->sent.clear();
    log.clearConsole();
    script->drag({330, 190}, {400, 220});
    EXPECT_EQ(records->foldedTypes(),
              (std::vector<int>{TBEventSelectionWillMove, TBEventSelectionMoving, TBEventSelectionDidMove}));
    EXPECT_TRUE(logged("We should never get here"));
    EXPECT_EQ(workspace->mode(), TBVellumixWorkspaceDrawMode);
    EXPECT_TRUE(surfaceIdle()) << "frozen until the desktop takes the move";
    EXPECT_FALSE(canvasView()->transform().isIdentity());
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, snapshotPath("phone-workspace-move-and-zoom-panned.png")));

    records->sent.clear();
    script->pinch({330, 190}, 100, 160);
    ASSERT_FALSE(records->sent.empty());
    EXPECT_EQ(records->sent.front().type(), TBEventSelectionWillPinchType);
    EXPECT_EQ(records->sent.back().type(), TBEventSelectionDidPinchType);

    // The pen does not draw and the accessories do not come back when the touches end.
    wait(2);
    EXPECT_TRUE(accessoryView()->isHidden());
    EXPECT_TRUE(master()->isIdle());

    // 100%: record 27; the picture freezes and comes back 0.2 s later.
    records->sent.clear();
    wait(1);  // the pinch's restore (after its delivery) is not part of this
    script->tap(centreInWindow(*overlay->zoom100Button()));
    EXPECT_EQ(records->types(), (std::vector<int>{TBEventMoveAndZoom100Type}));
    EXPECT_TRUE(surfaceIdle());
    wait(0.19);
    EXPECT_TRUE(surfaceIdle());
    wait(0.02);
    EXPECT_FALSE(surfaceIdle());
}

TEST_F(PhoneEditionTest, LeavingGrowsTheSelectionToTheScreenSendsTwentySixAndGivesEverythingBack) {
    enterMoveAndZoom();
    const auto overlay = workspace->moveZoomVC();
    ASSERT_TRUE(overlay);
    const double s = overlay->scale();
    records->sent.clear();
    pf::AnimationLog::clear();
    script->tap(centreInWindow(*overlay->backButton()));
    EXPECT_EQ(records->types(), (std::vector<int>{TBEventExitMoveAndZoomType}));
    EXPECT_TRUE(surfaceIdle());
    EXPECT_EQ(canvasView()->transform(), pf::AffineTransform::scale(1 / s, 1 / s));
    EXPECT_EQ(overlay->view()->transform(), pf::AffineTransform::scale(1 / s, 1 / s));
    EXPECT_EQ(overlay->borderLayer()->opacity(), 0.0);
    EXPECT_EQ(overlay->crosshairLayer()->opacity(), 0.0);
    EXPECT_FALSE(accessoryView()->isHidden());
    EXPECT_EQ(accessoryView()->alpha(), 1.0);
    EXPECT_TRUE(accessoryView()->transform().isIdentity());
    EXPECT_FALSE(workspace->canvasLayerViewController()->moveableCanvas());
    auto shrink = pf::AnimationLog::lastChanging(*canvasView(), "transform");
    ASSERT_TRUE(shrink);
    EXPECT_DOUBLE_EQ(shrink->duration, 0.5);
    EXPECT_TRUE(workspace->moveZoomVC()) << "kept until the animation ends";
    EXPECT_TRUE(workspace->moveAndZoomMode());

    wait(0.51);
    EXPECT_FALSE(workspace->moveZoomVC());
    EXPECT_FALSE(overlay->parentViewController());
    EXPECT_FALSE(overlay->view()->superview());
    EXPECT_FALSE(workspace->moveAndZoomMode());
    EXPECT_FALSE(workspace->menuAccessory()->autohideDisabled());
    EXPECT_FALSE(master()->isIdle());
    EXPECT_FALSE(surfaceIdle());
    EXPECT_TRUE(canvasView()->transform().isIdentity());
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, snapshotPath("phone-workspace-after-move-and-zoom.png")));

    // The accessories fade again when a touch comes near, and come back after it.
    const auto& menu = workspace->menuAccessory();
    const Rect m = menu->view()->frame();
    const auto id = script->down({m.minX() - 10, m.maxY() + 5});
    EXPECT_TRUE(menu->isAutohidden());
    script->up(id);
    wait(2);
    EXPECT_FALSE(menu->isAutohidden());

    // Entering a second time works the same.
    records->sent.clear();
    enterMoveAndZoom();
    EXPECT_EQ(records->types(), (std::vector<int>{TBEventEnterMoveAndZoomType}));
    EXPECT_TRUE(workspace->moveZoomVC());
    EXPECT_NE(workspace->moveZoomVC(), overlay) << "a new overlay each time";
}

// The window resized while move and zoom is on (the accessories shrunk and hidden): once it is
// left, by the back button or by Escape, the menu and the pad stand where they stood before, in a
// layer as large as the window, and a later resize still places them by the window's corners.
TEST_F(PhoneEditionTest, AResizeDuringMoveAndZoomLeavesTheAccessoriesPlacedByTheWindow) {
    const auto& menu = workspace->menuAccessory();
    const auto& pad = workspace->opzKeysAccessory();
    ASSERT_FALSE(pad->hidden());
    auto resize = [&](pf::Size size) {
        pf::AppInfo facts = *pf::appInfo();
        facts.screenWidth = size.width;
        facts.screenHeight = size.height;
        pf::setAppInfo(std::make_shared<const pf::AppInfo>(facts));
        window->setFrame({{0, 0}, size});
        window->layoutIfNeeded();
        wait(0.1);
    };
    // Where the corners put them: the menu's top right at the window's, the pad's bottom left at the window's.
    auto expectPlaced = [&](pf::Size size, const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(accessoryView()->frame(), (Rect{{0, 0}, size}));
        const Rect m = menu->view()->convertRectTo(menu->view()->bounds(), nullptr);
        EXPECT_EQ(m.maxX(), size.width);
        EXPECT_EQ(m.minY(), 0);
        const Rect p = pad->view()->convertRectTo(pad->view()->bounds(), nullptr);
        EXPECT_LT(p.minX(), 20);
        EXPECT_GT(p.maxY(), size.height - 20);
        EXPECT_LE(p.maxY(), size.height);
    };
    const Rect menuBefore = menu->view()->frame(), padBefore = pad->view()->frame();
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"back", [&] { script->tap(centreInWindow(*workspace->moveZoomVC()->backButton())); }},
        {"Escape", [&] { EXPECT_TRUE(window->performEscape()); }},
    };
    for (const auto& [way, leave] : ways) {
        SCOPED_TRACE(way);
        enterMoveAndZoom();
        ASSERT_TRUE(workspace->moveZoomVC());
        resize({640, 480});
        resize({kPhoneWidth, kPhoneHeight});
        leave();
        wait(0.6);
        ASSERT_FALSE(workspace->moveAndZoomMode());
        expectPlaced({kPhoneWidth, kPhoneHeight}, "left");
        EXPECT_EQ(menu->view()->frame(), menuBefore);
        EXPECT_EQ(pad->view()->frame(), padBefore);
        resize({640, 480});
        expectPlaced({640, 480}, "resized after");
        resize({kPhoneWidth, kPhoneHeight});
    }
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, snapshotPath("phone-workspace-after-move-and-zoom-resized.png")));
}

TEST_F(PhoneEditionTest, PressesWhileMoveAndZoomChangesAreNotTaken) {
    const auto& menu = workspace->menuAccessory();
    // The menu is still there while it fades out: a second press makes no second overlay.
    script->tap(centreInWindow(*menu->selectionButton()));
    const auto overlay = workspace->moveZoomVC();
    records->sent.clear();
    workspace->__selectionAction(menu->selectionButton().get());
    EXPECT_EQ(workspace->moveZoomVC(), overlay);
    EXPECT_EQ(workspace->canvasOverlayLayerViewController()->childViewControllers().size(), 1u);
    // Back before the entry settled is not taken: leaving then would hide the menu for good.
    workspace->__mini_moveZoomBack(overlay->backButton().get());
    EXPECT_TRUE(records->sent.empty());
    wait(0.5);
    EXPECT_TRUE(workspace->moveAndZoomMode());

    // Back twice: one record 26, and everything comes back.
    workspace->__mini_moveZoomBack(overlay->backButton().get());
    workspace->__mini_moveZoomBack(overlay->backButton().get());
    EXPECT_EQ(records->types(), (std::vector<int>{TBEventExitMoveAndZoomType}));
    wait(0.5);
    EXPECT_FALSE(workspace->moveAndZoomMode());
    EXPECT_FALSE(accessoryView()->isHidden());
    EXPECT_EQ(accessoryView()->alpha(), 1.0);
    EXPECT_TRUE(workspace->canvasOverlayLayerViewController()->childViewControllers().empty());
}

// Done pressed, the picture grows back to the screen for half a second. A stroke begun at any
// moment of it draws where the finger is from its first point, as one begun once it has ended: the
// move ends at once and the live picture takes the stroke.
TEST_F(PhoneEditionTest, AStrokeBegunAsMoveAndZoomLeavesDrawsAtOnce) {
    const Point from{200, 220}, to{300, 260};
    // The stroke's records: its first point and whether it ended.
    auto stroke = [&] {
        records->sent.clear();
        script->drag(from, to);
        wait(0.3);
        std::optional<std::pair<float, float>> first;
        bool ended = false;
        for (const auto& r : records->sent) {
            if (r.type() == TBEventPenDownType && !first) first = {r.floatAt(kTBEventPenX), r.floatAt(kTBEventPenY)};
            if (r.type() == TBEventStokeEnd) ended = true;
        }
        return ended ? first : std::nullopt;
    };
    auto leave = [&] {
        enterMoveAndZoom();
        ASSERT_TRUE(workspace->moveZoomVC());
        script->tap(centreInWindow(*workspace->moveZoomVC()->backButton()));
    };
    ASSERT_NO_FATAL_FAILURE(leave());
    wait(1);
    ASSERT_FALSE(workspace->moveAndZoomMode());
    const auto settled = stroke();
    ASSERT_TRUE(settled) << "a stroke after move and zoom draws";
    wait(2);
    for (double at : {0.0, 0.05, 0.1, 0.2, 0.3, 0.4}) {
        SCOPED_TRACE(std::to_string(at) + " s after Done");
        ASSERT_NO_FATAL_FAILURE(leave());
        wait(at);
        if (const auto drawn = stroke()) {
            EXPECT_FLOAT_EQ(drawn->first, settled->first);
            EXPECT_FLOAT_EQ(drawn->second, settled->second);
        } else {
            ADD_FAILURE() << "the stroke was dropped";
        }
        EXPECT_FALSE(workspace->moveAndZoomMode());
        EXPECT_TRUE(canvasView()->transform().isIdentity());
        wait(2);
        EXPECT_FALSE(accessoryView()->isHidden());
        EXPECT_EQ(accessoryView()->alpha(), 1.0);
    }
}

// The menu's Move & Zoom pressed, the picture shrinks into the frame for half a second. A drag
// begun at any moment of it moves the picture, and Done pressed then leaves, as they do once it has
// ended: the move ends at once.
TEST_F(PhoneEditionTest, ADragOrDoneAsMoveAndZoomComesInActsAtOnce) {
    for (const bool done : {false, true}) {
        for (double at : {0.0, 0.1, 0.2, 0.3, 0.4}) {
            SCOPED_TRACE(std::string(done ? "Done" : "a drag") + " " + std::to_string(at) + " s after Move & Zoom");
            records->sent.clear();
            script->tap(centreInWindow(*workspace->menuAccessory()->selectionButton()));
            const auto overlay = workspace->moveZoomVC();
            ASSERT_TRUE(overlay);
            wait(at);
            records->sent.clear();
            if (done) {
                script->tap(centreInWindow(*overlay->backButton()));
                EXPECT_EQ(records->types(), (std::vector<int>{TBEventExitMoveAndZoomType})) << "Done was not taken";
            } else {
                script->drag({330, 190}, {400, 220});
                EXPECT_EQ(records->foldedTypes(),
                          (std::vector<int>{TBEventSelectionWillMove, TBEventSelectionMoving, TBEventSelectionDidMove}))
                    << "the drag did not move the picture";
                EXPECT_TRUE(accessoryView()->isHidden());
                wait(1);
                script->tap(centreInWindow(*overlay->backButton()));
            }
            wait(1);
            EXPECT_FALSE(workspace->moveAndZoomMode());
            EXPECT_FALSE(accessoryView()->isHidden());
            EXPECT_EQ(accessoryView()->alpha(), 1.0);
            wait(2);
        }
    }
}

// A key pressed while a screen of the workspace comes in acts on that screen, and one pressed
// while it goes acts on what stands once it has gone, at every moment of their animations as once
// they have ended: Escape leaves move and zoom as it comes in (its leaving sent once), and pen setup
// and the pen settings as their Cancel and Done do; pressed as one of them goes, it ends the going
// at once where it would have been held, and the workspace left takes no Escape.
TEST_F(PhoneEditionTest, EscapeAsAScreenComesInOrGoesActsOnWhatWillStand) {
    auto navigation = [&] {
        auto* shown = dynamic_cast<pf::NavigationController*>(workspace->presentedViewController());
        return shown ? shown : dynamic_cast<pf::NavigationController*>(workspace->presentedModalVC().get());
    };
    auto pressBarButton = [&] {
        ASSERT_TRUE(navigation());
        const auto& item = navigation()->topViewController()->navigationItem();
        const auto& bar = item.rightBarButtonItem ? item.rightBarButtonItem : item.leftBarButtonItem;
        ASSERT_TRUE(bar);
        bar->press();
    };
    auto stylusButton = [&](uint64_t pen) {
        return [&, pen] {
            preferences->setPreferredPenType(pen);
            script->tap(centreInWindow(*workspace->menuAccessory()->stylusButton()));
        };
    };
    auto inMoveAndZoom = [&] { return workspace->moveAndZoomMode(); };
    auto navigationShown = [&] { return navigation() != nullptr; };
    KeyPassage moveAndZoom{"move-and-zoom", TBVellumixWorkspace::kMoveAndZoomAnimationDuration,
                                 [&] { script->tap(centreInWindow(*workspace->menuAccessory()->selectionButton())); },
                                 {}, inMoveAndZoom};
    KeyPassage leaveMoveAndZoom = moveAndZoom;
    leaveMoveAndZoom.leave = [&] { script->tap(centreInWindow(*workspace->moveZoomVC()->backButton())); };
    KeyPassage penSetup{"pen-setup", TBWorkspace::kModalAnimationDuration, stylusButton(TBPenTypeFinger), {},
                              navigationShown};
    KeyPassage penSettings{"pen-settings", pf::ViewController::kTransitionDuration, stylusButton(TBPenTypeWacom),
                                 {}, navigationShown};
    KeyPassage leavePenSetup = penSetup, leavePenSettings = penSettings;
    leavePenSetup.leave = leavePenSettings.leave = pressBarButton;

    for (const KeyPassage* p :
         {&moveAndZoom, &leaveMoveAndZoom, &penSetup, &leavePenSetup, &penSettings, &leavePenSettings}) {
        const bool goes = bool(p->leave), zoom = p->name == moveAndZoom.name;
        escapeThrough(
            *p,
            [&](double part) {
                if (goes && zoom) EXPECT_FALSE(p->shown()) << "its leaving went on";
                if (part != 0.5) return;
                wait(0.05);
                EXPECT_TRUE(pf::writeSnapshotPNG(
                    *window, snapshotPath("phone-escape-as-" + p->name + (goes ? "-goes.png" : "-comes-in.png"))));
            },
            [&] {
                if (!zoom) return;
                EXPECT_EQ(records->types(), goes ? std::vector<int>{} : std::vector<int>{TBEventExitMoveAndZoomType});
                EXPECT_FALSE(accessoryView()->isHidden());
                EXPECT_EQ(accessoryView()->alpha(), 1.0);
                EXPECT_TRUE(canvasView()->transform().isIdentity());
            });
    }
}

// ---- The stylus button

TEST_F(PhoneEditionTest, WithTheFingerPreferredTheStylusButtonStartsPenSetupWhoseEndPicksTheSource) {
    ASSERT_EQ(master()->preferredPen(), master()->fingerPen());
    script->tap(centreInWindow(*workspace->menuAccessory()->stylusButton()));
    ASSERT_TRUE(workspace->penSetupCompletionBlock()) << "pen setup was started";
    EXPECT_FALSE(workspace->presentedViewController()) << "not the pen settings";
    // Pen setup ends with a stylus chosen: the stylus draws; with none, the finger.
    struct Case {
        uint64_t chosen;
        uint64_t source;
    } cases[] = {{TBPenTypeWacom, TBInputSourceStylus}, {TBPenTypeFinger, TBInputSourceFinger}};
    const auto completion = workspace->penSetupCompletionBlock();
    for (const Case& c : cases) {
        preferences->setPreferredPenType(c.chosen);
        master()->setInputSource(c.source == TBInputSourceStylus ? TBInputSourceFinger : TBInputSourceStylus);
        completion(false);
        EXPECT_EQ(master()->inputSource(), c.source) << c.chosen;
    }
}

TEST_F(PhoneEditionTest, WithAStylusPreferredTheStylusButtonShowsThePenSettingsUntilDone) {
    preferences->setPreferredPenType(TBPenTypeWacom);
    script->tap(centreInWindow(*workspace->menuAccessory()->stylusButton()));
    EXPECT_FALSE(workspace->penSetupCompletionBlock());
    auto* navigation = dynamic_cast<pf::NavigationController*>(workspace->presentedViewController());
    ASSERT_TRUE(navigation);
    EXPECT_EQ(navigation->modalPresentationStyle(), pf::ViewController::PresentationStyle::FormSheet);
    auto* settings = dynamic_cast<TBMiniPenViewController*>(navigation->topViewController());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->eventInputManager(), manager);
    EXPECT_EQ(settings->removePenAction(), "__removePenAction:");
    auto done = settings->navigationItem().rightBarButtonItem;
    ASSERT_TRUE(done);
    EXPECT_EQ(done->systemItem(), pf::BarButtonItem::SystemItem::Done);
    wait(0.5);
    EXPECT_TRUE(pf::writeSnapshotPNG(*window, snapshotPath("phone-workspace-pen-settings.png")));

    // The rows were made before the sheet took its size: they are the sheet's width all the same,
    // and the Finger | Stylus switch at their right edge takes a tap.
    const Rect sheet = navigation->view()->convertRectTo(navigation->view()->bounds(), window.get());
    auto control = settings->drawingModeControl();
    ASSERT_TRUE(control);
    const Rect segments = control->convertRectTo(control->bounds(), window.get());
    EXPECT_GT(segments.size.width, 0);
    EXPECT_TRUE(sheet.contains(segments.origin) && sheet.contains({segments.maxX() - 1, segments.maxY() - 1}))
        << "the switch lies outside the sheet";
    script->tap({segments.origin.x + segments.size.width / 4, segments.midY()});
    EXPECT_EQ(master()->inputSource(), static_cast<uint64_t>(TBInputSourceFinger));
    script->tap({segments.maxX() - segments.size.width / 4, segments.midY()});
    EXPECT_EQ(master()->inputSource(), static_cast<uint64_t>(TBInputSourceStylus));

    // Done: the sheet goes and the picture is drawn again.
    const auto& surface = surfaceVC->surfaceView();
    ASSERT_EQ(surface->needsDisplayCount(), 0) << "nothing asked for a redraw before";
    const uint64_t presents = surface->presentCount();
    done->press();
    wait(1);
    EXPECT_FALSE(workspace->presentedViewController());
    EXPECT_TRUE(surface->needsDisplayCount() > 0 || surface->presentCount() > presents) << "redrawn";

    // The remove-pen row of the settings: no stylus, the finger draws.
    script->tap(centreInWindow(*workspace->menuAccessory()->stylusButton()));
    navigation = dynamic_cast<pf::NavigationController*>(workspace->presentedViewController());
    ASSERT_TRUE(navigation);
    settings = dynamic_cast<TBMiniPenViewController*>(navigation->topViewController());
    ASSERT_TRUE(settings && settings->tableView());
    wait(0.5);
    std::shared_ptr<pf::TableViewCell> removeRow;
    const auto& table = *settings->tableView();
    for (size_t s = 0; s < table.numberOfSections(); ++s)
        for (size_t r = 0; r < table.numberOfRowsInSection(s); ++r)
            if (auto cell = table.cellForRowAtIndexPath({s, r}); cell && cell->textLabel()->text() == "Remove Pen")
                removeRow = cell;
    ASSERT_TRUE(removeRow);
    // Below the phone's window: a drag up brings it into reach.
    EXPECT_GT(centreInWindow(*removeRow).y, window->bounds().size.height);
    script->drag({300, 300}, {300, 100});
    EXPECT_LE(centreInWindow(*removeRow).y, window->bounds().size.height - 22);
    EXPECT_EQ(master()->inputSource(), static_cast<uint64_t>(TBInputSourceStylus)) << "a drag selects no row";
    script->tap(centreInWindow(*removeRow));
    EXPECT_EQ(preferences->preferredPenType(), static_cast<uint64_t>(TBPenTypeFinger));
    EXPECT_EQ(master()->inputSource(), static_cast<uint64_t>(TBInputSourceFinger));
    EXPECT_EQ(workspace->menuAccessory()->stylusState(), TBMenuStylusStateNoStylus);
}

}  // namespace
