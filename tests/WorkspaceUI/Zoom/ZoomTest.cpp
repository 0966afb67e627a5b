// The zoom overlay: where the bar sits, which touches it takes, what its buttons call and how they
// look.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "../WorkspaceFixture.h"
#include "Pen/Apple/TBApplePencil.h"
#include "WorkspaceUI/Zoom/TBZoomViewController.h"

namespace {

using pf::Point;
using pf::Rect;

// Records each action it receives, by short name and sender, so a test can check both which
// selector a button fired and what it passed as the sender; a selector not registered here, such
// as "nothing:", finds no handler.
struct Receiver : pf::Object {
    Receiver() {
        registerAction("zoom100:", [this](pf::Object* s) { calls.push_back({"zoom100", s}); });
        registerAction("fit:", [this](pf::Object* s) { calls.push_back({"fit", s}); });
    }
    struct Call {
        std::string action;
        pf::Object* sender;
    };
    std::vector<Call> calls;
};

class ZoomTest : public wstest::ScreenFixture {
protected:
    // The pencil override is forced on before the bar is created. The parent is 1024 by 768, which
    // the centring arithmetic in the first test relies on. Both targets and actions are set before
    // the bar's view is placed.
    void SetUp() override {
        ScreenFixture::SetUp();
        TBApplePencil::overrideSupportedDevice(true);
        parent = wstest::ColorViewController::create(pf::Color::rgba(0, 0.4, 0, 1), {{0, 0}, {1024, 768}});
        window->setRootViewController(parent);
        zoom = TBZoomViewController::create();
        zoom->setOneHundredTarget(receiver);
        zoom->setOneHundredAction("zoom100:");
        zoom->setFullscreenTarget(receiver);
        zoom->setFullscreenAction("fit:");
    }
    // The bar is released before its parent, then the device override is cleared with nullopt so
    // later tests see the real device again.
    void TearDown() override {
        zoom.reset();
        parent.reset();
        TBApplePencil::overrideSupportedDevice(std::nullopt);
        ScreenFixture::TearDown();
    }
    // Follows the containment order: add the child, add its view under the parent's, then tell it
    // it moved. The bar's frame is only checked after this sequence.
    void addToParent() {
        parent->addChildViewController(zoom);
        parent->view()->addSubview(zoom->view());
        zoom->didMoveToParentViewController(parent.get());
    }

    utils_test::LogCapture log;
    // Initialised at construction, so it already exists when SetUp hands it to the bar as the
    // target of both buttons.
    std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
    std::shared_ptr<wstest::ColorViewController> parent;
    std::shared_ptr<TBZoomViewController> zoom;
};

TEST_F(ZoomTest, TheBarSitsAtTheTopCentreAndLetsTouchesBetweenItsButtonsThrough) {
    // A bar 200 points wide in a parent 1024 wide starts at (412, 16), its size kept.
    zoom->view()->setFrame({{3, 5}, {200, 36}});
    // On joining the parent the bar is re-placed horizontally centred: (1024 - 200) / 2 = 412, at
    // y 16, with the 200 by 36 size kept and the (3, 5) origin discarded.
    addToParent();
    EXPECT_EQ(zoom->view()->frame(), (Rect{{412, 16}, {200, 36}}));
    ASSERT_TRUE(zoom->oneHundredButton() && zoom->fullscreenButton());

    // Each button takes its touches; the gap between them and the space around them belong to the
    // picture below.
    const Rect bar = zoom->view()->frame();
    const Rect left = zoom->oneHundredButton()->frame();
    const Rect right = zoom->fullscreenButton()->frame();
    ASSERT_LT(left.maxX(), right.minX()) << "there is a gap between the buttons";
    auto hit = [&](Point p) { return window->hitTest(p, nullptr); };
    // Button frames are in the bar's coordinates, so the bar's origin is added to turn them into
    // window points.
    const double midY = bar.minY() + left.midY();
    EXPECT_EQ(hit({bar.minX() + left.midX(), midY}), zoom->oneHundredButton().get());
    EXPECT_EQ(hit({bar.minX() + right.midX(), midY}), zoom->fullscreenButton().get());
    // The midpoint between the left button's right edge and the right button's left edge, which
    // the earlier assertion guarantees is a real gap.
    EXPECT_EQ(hit({bar.minX() + (left.maxX() + right.minX()) / 2, midY}), parent->view().get());
    // Four points below the bar's bottom edge, outside it altogether.
    EXPECT_EQ(hit({bar.minX() + left.midX(), bar.maxY() + 4}), parent->view().get());
    // A hidden bar takes nothing.
    zoom->setHidden(true);
    EXPECT_TRUE(zoom->view()->isHidden());
    EXPECT_EQ(hit({bar.minX() + left.midX(), midY}), parent->view().get());
    zoom->setHidden(false);

    // Pressed: white at 0.7 under half opacity until released.
    auto button = zoom->oneHundredButton();
    button->setHighlighted(true);
    EXPECT_EQ(button->backgroundColor(), pf::Color::white(1, 0.7));
    EXPECT_DOUBLE_EQ(button->alpha(), 0.5);
    // The snapshot only shows the titles after the pending layout has run.
    pf::mainRunLoop().runUntilIdle();  // the titles are laid out
    auto image = wstest::writeAndReadBack(*window, "zoom-overlay-pressed.png");
    EXPECT_TRUE(image);
    button->setHighlighted(false);
    EXPECT_EQ(button->backgroundColor(), pf::Color::clearColor());
    EXPECT_DOUBLE_EQ(button->alpha(), 1.0);
    EXPECT_TRUE(wstest::writeAndReadBack(*window, "zoom-overlay.png"));
}

TEST_F(ZoomTest, EachButtonCallsItsTargetWithItselfOrTheBarAndAMissingActionIsLogged) {
    addToParent();
    pf::TouchScript script(window, clock);
    const Rect bar = zoom->view()->frame();
    // Converts a button's frame centre from bar coordinates to window coordinates for the scripted
    // tap.
    auto centre = [&](const std::shared_ptr<TBZoomButton>& b) {
        return Point{bar.minX() + b->frame().midX(), bar.minY() + b->frame().midY()};
    };
    script.tap(centre(zoom->oneHundredButton()));
    script.tap(centre(zoom->fullscreenButton()));
    ASSERT_EQ(receiver->calls.size(), 2u);
    EXPECT_EQ(receiver->calls[0].action, "zoom100");
    EXPECT_EQ(receiver->calls[0].sender, zoom->oneHundredButton().get());
    EXPECT_EQ(receiver->calls[1].action, "fit");
    EXPECT_EQ(receiver->calls[1].sender, zoom->fullscreenButton().get());
    // Called without a sender, the bar stands in.
    zoom->fullscreenAction(nullptr);
    ASSERT_EQ(receiver->calls.size(), 3u);
    EXPECT_EQ(receiver->calls[2].sender, zoom.get());

    // A target without the action: an error line, nothing else.
    zoom->setOneHundredAction("nothing:");
    log.clearConsole();
    script.tap(centre(zoom->oneHundredButton()));
    EXPECT_EQ(receiver->calls.size(), 3u);
    bool logged = false;
    // Any captured console line containing the message counts; the tap must not add a call to the
    // receiver.
    for (const auto& line : log.console()) logged |= line.find("doesnt respond to nothing:") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(ZoomTest, TheTranslucentLookNeedsADeviceThatTakesThePencil) {
    struct Case {
        bool device, wanted, translucent;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        TBApplePencil::overrideSupportedDevice(c.device);
        auto bar = TBZoomViewController::create();
        // Set before the view loads: it reaches the buttons once they exist.
        bar->setTranslucentButtonBackground(c.wanted);
        ASSERT_TRUE(bar->view());
        EXPECT_EQ(bar->translucentButtonBackground(), c.translucent);
        for (const auto& b : {bar->oneHundredButton(), bar->fullscreenButton()}) {
            ASSERT_TRUE(b);
            EXPECT_EQ(b->translucentBackground(), c.translucent) << c.device << c.wanted;
            ASSERT_TRUE(b->backgroundView());
            // The background view must be the first subview, so it sits behind the button's other
            // content.
            EXPECT_EQ(b->subviews().front(), b->backgroundView());
        }
        // Bound by key, as the preference reaches it.
        EXPECT_TRUE(bar->setValueForKey("translucentButtonBackground", pf::Value(!c.wanted)));
        // With the wanted value flipped, the result is still gated by the device: for example,
        // device false and wanted false gives true && false, which is false.
        EXPECT_EQ(bar->valueForKey("translucentButtonBackground").asBool(), !c.wanted && c.device);
    }
}

}  // namespace
