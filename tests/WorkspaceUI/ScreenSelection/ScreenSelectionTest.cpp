// The screen-selection overlay: where the selection, the veil, the border and the crosshair lie on
// a phone's screen, the veil's opacity, which touches it takes, and what its buttons call.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../Accessory/AccessoryFixture.h"
#include "../WorkspaceFixture.h"
#include "L10n/Foundation/TBL10n.h"
#include "CorvaKit/Utils/TBGeometry.h"
#include "Platform/UI/Snapshot.h"
#include "WorkspaceUI/ScreenSelection/TBScreenSelectionViewController.h"

namespace {

using pf::Point;
using pf::Rect;

constexpr double kPhoneWidth = 667;
constexpr double kPhoneHeight = 375;

struct Receiver : pf::Object {
    Receiver() {
        registerAction("back:", [this](pf::Object* s) { calls.push_back({"back", s}); });
        registerAction("hundred:", [this](pf::Object* s) { calls.push_back({"hundred", s}); });
    }
    struct Call {
        std::string action;
        pf::Object* sender;
    };
    std::vector<Call> calls;
};

class ScreenSelectionTest : public wstest::ScreenFixture {
protected:
    ScreenSelectionTest()
        : ScreenFixture(wstest::screenFacts("com.corvane.Vellumix-Mini", kPhoneWidth, kPhoneHeight)) {}

    void SetUp() override {
        ScreenFixture::SetUp();
        TBL10nSetMainBundlePath(std::string(VX_SOURCE_ROOT) + "/resources/l10n");
        TBL10nSetUserLanguages(std::vector<std::string>{"en"});
        // The desktop picture: light stripes, so the veil shows against them.
        parent = wstest::ColorViewController::create(pf::Color::rgba(0.9, 0.85, 0.6, 1),
                                                      {{0, 0}, {kPhoneWidth, kPhoneHeight}});
        for (int i = 0; i < 7; ++i) {
            auto stripe = std::make_shared<pf::View>(Rect{{i * 100.0, 0}, {50, kPhoneHeight}});
            stripe->setBackgroundColor(pf::Color::rgba(0.3, 0.6, 0.9, 1));
            parent->view()->addSubview(stripe);
        }
        window->setRootViewController(parent);
        overlay = std::make_shared<TBScreenSelectionViewController>();
        overlay->setBackTarget(receiver);
        overlay->setBackAction("back:");
        overlay->setZoom100Target(receiver);
        overlay->setZoom100Action("hundred:");
    }
    void TearDown() override {
        overlay.reset();
        parent.reset();
        TBL10nSetUserLanguages(std::nullopt);
        TBL10nSetMainBundlePath(std::nullopt);
        ScreenFixture::TearDown();
    }
    void addToParent() {
        parent->addChildViewController(overlay);
        parent->view()->addSubview(overlay->view());
        overlay->didMoveToParentViewController(parent.get());
    }
    // The window's picture, once the buttons have laid out their titles.
    std::shared_ptr<pf::Image> snapshot(const std::string& name) {
        pf::mainRunLoop().runUntilIdle();
        return wstest::writeAndReadBack(*window, name);
    }
    Point centreInWindow(const pf::View& view) const {
        return view.convertPointTo({view.bounds().midX(), view.bounds().midY()}, nullptr);
    }

    accessory_test::ConsoleCapture console;
    std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
    std::shared_ptr<wstest::ColorViewController> parent;
    std::shared_ptr<TBScreenSelectionViewController> overlay;
};

TEST_F(ScreenSelectionTest, OnAPhoneTheSelectionIsTheMiddleTwoThirdsRoundedUpWithItsVeilBorderAndCrosshair) {
    overlay->setScreenSelectionMaskAlphaValue(0.5);
    addToParent();
    EXPECT_EQ(overlay->view()->frame(), (Rect{{0, 0}, {kPhoneWidth, kPhoneHeight}}));
    EXPECT_DOUBLE_EQ(overlay->cropFactor(), 0.66);
    // 113.39, 63.75, 440.22 and 247.5, each rounded up.
    EXPECT_EQ(overlay->selectionFrame(), (Rect{{114, 64}, {441, 248}}));
    EXPECT_DOUBLE_EQ(overlay->scale(), 441.0 / 667.0);

    const auto& bands = overlay->maskBands();
    EXPECT_EQ(bands[0]->frame(), (Rect{{0, 0}, {667, 64}}));
    EXPECT_EQ(bands[1]->frame(), (Rect{{0, 312}, {667, 63}}));
    EXPECT_EQ(bands[2]->frame(), (Rect{{0, 0}, {114, 375}}));
    EXPECT_EQ(bands[3]->frame(), (Rect{{555, 0}, {112, 375}}));
    for (const auto& band : bands) EXPECT_EQ(band->backgroundColor(), pf::Color::blackColor());
    const auto& lines = overlay->borderLines();
    EXPECT_EQ(lines[0]->frame(), (Rect{{113, 63}, {443, 1}}));
    EXPECT_EQ(lines[1]->frame(), (Rect{{113, 63}, {1, 250}}));
    EXPECT_EQ(lines[2]->frame(), (Rect{{555, 63}, {1, 250}}));
    EXPECT_EQ(lines[3]->frame(), (Rect{{113, 312}, {443, 1}}));
    for (const auto& line : lines) EXPECT_EQ(line->backgroundColor(), pf::Color::whiteColor());
    EXPECT_DOUBLE_EQ(overlay->borderLayer()->opacity(), 0.7);
    // Arms of 248 / 3 + 1 = 83.67 points about the centre (334.5, 188).
    const double L = 248.0 * 4 / 12 + 1;
    EXPECT_NEAR(L, 83.67, 0.005);
    const auto& arms = overlay->crosshairLines();
    auto near = [](const Rect& a, const Rect& b) {
        return std::abs(a.minX() - b.minX()) < 1e-9 && std::abs(a.minY() - b.minY()) < 1e-9 &&
               std::abs(a.size.width - b.size.width) < 1e-9 && std::abs(a.size.height - b.size.height) < 1e-9;
    };
    EXPECT_TRUE(near(arms[0]->frame(), Rect{{334.5, 188 - L / 2}, {1, L}})) << arms[0]->frame();
    EXPECT_TRUE(near(arms[1]->frame(), Rect{{334.5 - L / 2, 188}, {L, 1}})) << arms[1]->frame();
    for (const auto& arm : arms) EXPECT_EQ(arm->backgroundColor(), pf::Color::blackColor());

    // Bottom to top: veil, crosshair, border, then the interface's views.
    const auto& sublayers = overlay->view()->layer()->sublayers();
    ASSERT_GE(sublayers.size(), 3u + overlay->view()->subviews().size());
    EXPECT_EQ(sublayers[0], overlay->maskLayer());
    EXPECT_EQ(sublayers[1], overlay->crosshairLayer());
    EXPECT_EQ(sublayers[2], overlay->borderLayer());
    EXPECT_EQ(sublayers[3], overlay->view()->subviews().front()->layer());

    // The buttons and the texts stay in the bands around the selection.
    const Rect selection = overlay->selectionFrame();
    for (const auto& sub : overlay->view()->subviews())
        EXPECT_FALSE(sub->frame().intersects(selection)) << sub->className() << " " << sub->frame();
    EXPECT_EQ(overlay->titleLabel()->text(), "Move & Zoom");
    EXPECT_EQ(overlay->zoom100Button()->titleForState(pf::ControlStateNormal), "100%");

    // The selection is fixed once placed.
    overlay->setCropFactor(0.5);
    EXPECT_EQ(overlay->selectionFrame(), (Rect{{114, 64}, {441, 248}}));
    EXPECT_TRUE(snapshot("screen-selection.png"));
}

// The workspace resized while the overlay shows (the window grew, then shrank back): the overlay
// fills it, with the selection centred at the crop factor, the title in the middle, the 100% button
// and the hint inside, and the crosshair at the selection's middle.
TEST_F(ScreenSelectionTest, AResizedWorkspaceLaysTheOverlayOutAgain) {
    addToParent();
    for (pf::Size size : {pf::Size{1024, 768}, pf::Size{kPhoneWidth, kPhoneHeight}}) {
        SCOPED_TRACE(size.width);
        window->setFrame({{0, 0}, size});
        parent->view()->setFrame({{0, 0}, size});
        window->layoutIfNeeded();
        pf::mainRunLoop().runUntilIdle();
        EXPECT_EQ(overlay->view()->frame(), (Rect{{0, 0}, size}));
        const double k = overlay->cropFactor();
        EXPECT_EQ(overlay->selectionFrame(),
                  TBRectCeil({{(size.width - size.width * k) / 2, (size.height - size.height * k) / 2},
                              {size.width * k, size.height * k}}));
        EXPECT_NEAR(centreInWindow(*overlay->titleLabel()).x, size.width / 2, 1);
        for (const auto& v : {std::static_pointer_cast<pf::View>(overlay->zoom100Button()),
                              std::static_pointer_cast<pf::View>(overlay->infoLabel()),
                              std::static_pointer_cast<pf::View>(overlay->backButton())}) {
            const Rect r = v->convertRectTo(v->bounds(), nullptr);
            EXPECT_GE(r.minX(), 0);
            EXPECT_LE(r.maxX(), size.width);
            EXPECT_GE(r.minY(), 0);
            EXPECT_LE(r.maxY(), size.height);
        }
        const Rect cross = overlay->crosshairLines()[1]->frame();
        EXPECT_NEAR(cross.midX(), overlay->selectionFrame().midX(), 1);
    }
}

TEST_F(ScreenSelectionTest, AHalfWideSelectionHasScaleOneHalf) {
    // Set before it is placed: the selection is computed from it then.
    overlay->view();
    overlay->setCropFactor(0.5);
    addToParent();
    EXPECT_EQ(overlay->selectionFrame(), (Rect{{167, 94}, {334, 188}}));
    EXPECT_NEAR(overlay->scale(), 0.5, 0.002);
}

TEST_F(ScreenSelectionTest, TheVeilsOpacityIsTheMaskAlphaSetBeforeOrAfterLoading) {
    // The value is the desktop's preference: out of range it is held to an opacity, and what is no
    // number at all gives the usual veil.
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double given;
        double alpha;
        bool beforeLoading;
        const char* snapshot;
    } cases[] = {{0, 0, true, "screen-selection-veil-0.png"},
                 {0.5, 0.5, true, "screen-selection-veil-half.png"},
                 {0.5, 0.5, false, nullptr},
                 {1, 1, false, "screen-selection-veil-1.png"},
                 {std::nan(""), 0.7, true, "screen-selection-veil-nan.png"},
                 {inf, 0.7, false, nullptr},
                 {-inf, 0.7, true, nullptr},
                 {1e300, 1, false, nullptr},
                 {-2, 0, true, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        overlay = std::make_shared<TBScreenSelectionViewController>();
        EXPECT_EQ(overlay->screenSelectionMaskAlphaValue(), 0);
        if (c.beforeLoading) overlay->setScreenSelectionMaskAlphaValue(c.given);
        addToParent();
        if (!c.beforeLoading) overlay->setScreenSelectionMaskAlphaValue(c.given);
        EXPECT_DOUBLE_EQ(overlay->maskLayer()->opacity(), static_cast<float>(c.alpha));
        EXPECT_DOUBLE_EQ(overlay->screenSelectionMaskAlphaValue(), c.alpha);

        // Outside the selection the picture is darkened by the veil; inside it is untouched.
        auto shot = pf::snapshotView(*window);
        ASSERT_TRUE(shot);
        const auto outside = shot->pixelAt(75, 200);  // a light pixel left of the selection
        const auto inside = shot->pixelAt(175, 200);
        EXPECT_NEAR(inside.red, 0.9 * 255, 2);
        EXPECT_NEAR(outside.red, 0.9 * 255 * (1 - c.alpha), 2) << c.alpha;
        if (c.snapshot) {
            EXPECT_TRUE(snapshot(c.snapshot));
        }
        overlay->removeFromParentViewController();
        EXPECT_FALSE(overlay->view()->superview()) << "the view goes with the controller";
        EXPECT_FALSE(overlay->parentViewController());
    }
}

TEST_F(ScreenSelectionTest, OnlyTheButtonsTakeTouchesAndEachCallsItsTarget) {
    addToParent();
    auto back = overlay->backButton();
    auto hundred = overlay->zoom100Button();
    ASSERT_TRUE(back && hundred);
    auto hit = [&](Point p) { return window->hitTest(p, nullptr); };
    // The picture or one of its stripes: anything but the overlay.
    auto picture = [&](Point p) {
        const pf::View* v = hit(p);
        return v && (v == parent->view().get() || v->superview() == parent->view().get()) && v != overlay->view().get();
    };
    EXPECT_EQ(hit(centreInWindow(*back)), back.get());
    EXPECT_EQ(hit(centreInWindow(*hundred)), hundred.get());
    EXPECT_TRUE(picture(centreInWindow(*overlay->titleLabel()))) << "a label lets it through";
    EXPECT_TRUE(picture(centreInWindow(*overlay->infoLabel())));
    EXPECT_TRUE(picture({334, 188})) << "the selection";
    EXPECT_TRUE(picture({20, 200})) << "the veil";
    // A hidden button still counts: its place is the overlay's, not the picture's.
    back->setHidden(true);
    EXPECT_EQ(hit(centreInWindow(*back)), overlay->view().get());
    back->setHidden(false);

    pf::TouchScript script(window, clock);
    script.tap(centreInWindow(*back));
    script.tap(centreInWindow(*hundred));
    ASSERT_EQ(receiver->calls.size(), 2u);
    EXPECT_EQ(receiver->calls[0].action, "back");
    EXPECT_EQ(receiver->calls[0].sender, back.get());
    EXPECT_EQ(receiver->calls[1].action, "hundred");
    EXPECT_EQ(receiver->calls[1].sender, hundred.get());
    // Escape leaves as the back button does.
    EXPECT_TRUE(window->performEscape());
    ASSERT_EQ(receiver->calls.size(), 3u);
    EXPECT_EQ(receiver->calls[2].action, "back");
    EXPECT_EQ(receiver->calls[2].sender, back.get());

    overlay->setBackAction("nothing:");
    console.lines.clear();
    script.tap(centreInWindow(*back));
    EXPECT_EQ(receiver->calls.size(), 3u);
    EXPECT_EQ(console.count("doesnt respond to nothing:"), 1u);

    // The crosshair can be hidden and shown.
    overlay->setCrosshairHidden(true, true);
    EXPECT_EQ(overlay->crosshairLayer()->opacity(), 0);
    overlay->setCrosshairHidden(false, false);
    EXPECT_EQ(overlay->crosshairLayer()->opacity(), 1);
}

}  // namespace
