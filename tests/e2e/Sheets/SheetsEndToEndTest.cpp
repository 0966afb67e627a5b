// The sheets of the booted program as a person meets them, against the simulated desktop: each is
// reached by touches on the screen, is drawn with its title and buttons (a picture of the screen is
// written beside the program), closes on its own button, and afterwards a touch reaches what lies
// under it again: the button that opened it, or a stroke on the desktop's picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "../AppHarness.h"
#include "ClientBoardingUI/TBRootViewController.h"
#include "DesktopPeer/PeerPreferences.h"
#include "Event/InputManager/TBWorkspaceInput.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/Controls.h"
#include "Platform/Recorders.h"
#include "Platform/SheetView.h"
#include "Platform/Snapshot.h"
#include "Platform/TouchDispatcher.h"
#include "ReviewSystem/TBReviewSystem.h"
#include "ReviewSystem/TBReviewViewController.h"
#include "WorkspaceUI/Drawer/TBDrawerViewController.h"
#include "WorkspaceUI/Sidebar/TBSidebarAccessory.h"

namespace e2e {
namespace {

const bool gTabletBoot = [] {
    bootFacts().width = kTabletWidth;
    bootFacts().height = kTabletHeight;
    return true;
}();

const ::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

pf::Point centreOnScreen(const pf::View& view) { return view.convertPointTo(view.bounds().center(), nullptr); }

pf::View* findView(pf::View& root, const std::function<bool(pf::View&)>& match) {
    if (root.isHidden()) return nullptr;
    if (match(root)) return &root;
    for (const auto& sub : root.subviews())
        if (auto* found = findView(*sub, match)) return found;
    return nullptr;
}

// The topmost button of that title on screen (later subviews lie above earlier ones).
pf::Button* findButton(pf::View& root, const std::string& title) {
    pf::Button* found = nullptr;
    std::function<void(pf::View&)> walk = [&](pf::View& v) {
        if (v.isHidden() || v.alpha() < 0.01) return;
        if (auto* b = dynamic_cast<pf::Button*>(&v); b && b->currentTitle() == title) found = b;
        for (const auto& sub : v.subviews()) walk(*sub);
    };
    walk(root);
    return found;
}

bool showsText(pf::View& root, const std::string& text) {
    return findView(root, [&](pf::View& v) {
        auto* l = dynamic_cast<pf::Label*>(&v);
        return l && l->text().find(text) != std::string::npos;
    });
}

// The sheet on screen, when one is.
pf::SheetBackdrop* sheetOnScreen(pf::View& window) {
    return static_cast<pf::SheetBackdrop*>(
        findView(window, [](pf::View& v) { return dynamic_cast<pf::SheetBackdrop*>(&v) != nullptr; }));
}

class Finger {
public:
    explicit Finger(std::shared_ptr<pf::View> window) : window_(std::move(window)) {}
    void tap(pf::Point at) {
        contact_ = {};
        contact_.id = ++id_;
        contact_.location = at;
        window_.dispatch({contact_});
        pumpFor(0.02);
        contact_.phase = pf::Touch::Phase::Ended;
        window_.dispatch({contact_});
        pumpFor(0.05);
    }
    void drag(pf::Point from, pf::Point by, int steps) {
        contact_ = {};
        contact_.id = ++id_;
        contact_.location = from;
        window_.dispatch({contact_});
        pumpFor(0.02);
        for (int i = 1; i <= steps; ++i) {
            contact_.phase = pf::Touch::Phase::Moved;
            contact_.location = {from.x + by.x * i / steps, from.y + by.y * i / steps};
            window_.dispatch({contact_});
            pumpFor(0.02);
        }
        contact_.phase = pf::Touch::Phase::Ended;
        window_.dispatch({contact_});
        pumpFor(0.05);
    }

private:
    pf::TouchDispatcher window_;
    pf::TouchDispatcher::Contact contact_;
    uint64_t id_ = 500;
};

std::string besideTheProgram(const std::string& name) {
    std::error_code ec;
    return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / name).string();
}

class SheetsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        pf::Outbox::shared().reset();
        window = App::shared().delegate->window();
        finger = std::make_unique<Finger>(window);
    }
    void TearDown() override { pf::Outbox::shared().reset(); }

    // Waits for a sheet showing `text`, and writes the screen's picture.
    ::testing::AssertionResult sheetShows(const std::string& text, const std::string& picture) {
        if (!pumpUntil([&] { return sheetOnScreen(*window) && showsText(*sheetOnScreen(*window), text); }, 5))
            return ::testing::AssertionFailure() << "no sheet showing \"" << text << "\"";
        pumpFor(0.4);  // its presentation done
        if (!pf::writeSnapshotPNG(*window, besideTheProgram(picture)))
            return ::testing::AssertionFailure() << "no picture " << picture;
        return ::testing::AssertionSuccess();
    }
    // Taps the sheet's button of that title and waits for the sheet to go.
    ::testing::AssertionResult closeWith(const std::string& title) {
        pf::SheetBackdrop* sheet = sheetOnScreen(*window);
        if (!sheet) return ::testing::AssertionFailure() << "no sheet";
        pf::Button* button = findButton(*sheet, title);
        if (!button) return ::testing::AssertionFailure() << "the sheet has no button \"" << title << "\"";
        finger->tap(centreOnScreen(*button));
        if (!pumpUntil([&] { return sheetOnScreen(*window) != sheet; }, 5))
            return ::testing::AssertionFailure() << "the sheet stayed after \"" << title << "\"";
        pumpFor(0.5);  // its dismissal done: its presenter may present again
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult tapButton(const std::string& title) {
        pf::Button* button = findButton(*window, title);
        if (!button) return ::testing::AssertionFailure() << "no button \"" << title << "\" on screen";
        finger->tap(centreOnScreen(*button));
        return ::testing::AssertionSuccess();
    }

    std::shared_ptr<pf::Window> window;
    std::unique_ptr<Finger> finger;
};

TEST_F(SheetsEndToEnd, TheWorkspacesSheetsCloseAndTheNextStrokeLands) {
    App& app = App::shared();
    vxpeer::PeerPreferences desktop;
    vxsim::SimOptions options;
    options.attach = [&](vxpeer::DesktopPeer& peer) { desktop.attach(peer); };
    CableDesktop desk(options);
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().linked && app.connected(); }));
    auto root = app.delegate->rootViewController();
    ASSERT_TRUE(pumpUntil([&] { return root->workspaceVisible(); }, 5));
    ASSERT_TRUE(pumpUntil([&] { return desk->stats().frames > 0; }));
    auto workspace = app.delegate->workspace();
    const auto& sidebar = workspace->sidebarAccessory();
    ASSERT_TRUE(sidebar);
    ASSERT_TRUE(desktop.set("sidebarHidden", pf::Value(false)));
    ASSERT_TRUE(pumpUntil([&] { return !sidebar->hidden(); }, 5));
    pumpFor(0.5);  // docked
    TBWorkspaceInputControl(app.delegate->inputManager()->masterPen()).drawingSwitchChanged(false);  // the finger draws
    const double width = sidebar->view()->frame().size.width;
    const pf::Point onCanvas{(kTabletWidth - width) / 2 - 100, kTabletHeight / 2};
    auto strokeLands = [&] {
        const size_t before = desk->desktop().strokeCount();
        finger->drag(onCanvas, {80, -40}, 6);
        return pumpUntil([&] { return desk->desktop().strokeCount() == before + 1; }, 5);
    };
    ASSERT_TRUE(strokeLands());

    {
        SCOPED_TRACE("the shortcut buttons' one-time note");
        finger->tap(centreOnScreen(*sidebar->button(0)));
        ASSERT_TRUE(sheetShows(TBLocalizedString("workspace/sidebarPhotoshopAlertTitle"), "sheets-e2e-shortcut-note.png"));
        ASSERT_TRUE(closeWith(TBLocalizedString("workspace/sidebarPhotoshopAlertOK")));
        EXPECT_TRUE(strokeLands());
    }
    {
        SCOPED_TRACE("the share sheet and a service's compose sheet");
        finger->tap(centreOnScreen(*sidebar->shareButton()));
        ASSERT_TRUE(sheetShows("Share On", "sheets-e2e-share-on.png"));
        ASSERT_TRUE(closeWith("Facebook"));
        ASSERT_TRUE(sheetShows("Check out what I made", "sheets-e2e-share-compose.png"));
        ASSERT_TRUE(closeWith("Cancel"));
        EXPECT_TRUE(strokeLands());
        // A touch beside the share sheet closes it as its Cancel.
        finger->tap(centreOnScreen(*sidebar->shareButton()));
        ASSERT_TRUE(sheetShows("Share On", "sheets-e2e-share-on-again.png"));
        finger->tap({40, 40});
        EXPECT_TRUE(pumpUntil([&] { return !sheetOnScreen(*window); }, 5));
        EXPECT_TRUE(strokeLands());
    }
    {
        SCOPED_TRACE("the feed page's rating and its feedback mail");
        finger->tap(centreOnScreen(*sidebar->corvadogButton()));
        ASSERT_TRUE(pumpUntil([&] { return workspace->drawerVC() != nullptr; }, 5));
        auto drawer = workspace->drawerVC();
        pumpFor(0.5);
        drawer->selectItem(6);
        ASSERT_TRUE(pumpUntil([&] { return findButton(*window, "Rate Vellumix") != nullptr; }, 5));
        ASSERT_TRUE(tapButton("Rate Vellumix"));
        ASSERT_TRUE(sheetShows("Great!", "sheets-e2e-rate.png"));
        ASSERT_TRUE(closeWith("Not Great"));
        ASSERT_TRUE(sheetShows(TBLocalizedString("contact/feedback/emailSubject"), "sheets-e2e-feedback-mail.png"));
        ASSERT_TRUE(closeWith("Cancel"));
        ASSERT_TRUE(tapButton("Rate Vellumix")) << "the page takes touches again";
        ASSERT_TRUE(sheetShows("Great!", "sheets-e2e-rate-again.png"));
        ASSERT_TRUE(closeWith("Cancel"));
        ASSERT_TRUE(drawer->backButton());
        finger->tap(centreOnScreen(*drawer->backButton()));
        ASSERT_TRUE(pumpUntil([&] { return workspace->drawerVC() == nullptr; }, 5));
        pumpFor(0.5);
        EXPECT_TRUE(strokeLands());
    }
    {
        SCOPED_TRACE("the review sheet's contact mail");
        TBReviewSystem::sharedSystem()->promptReviewForViewController(root);
        auto thumb = std::dynamic_pointer_cast<TBThumbReviewViewController>(
            root->presentedViewController() ? root->presentedViewController()->sharedAs<pf::ViewController>() : nullptr);
        ASSERT_TRUE(thumb) << "the review sheet";
        pumpFor(0.5);
        ASSERT_TRUE(tapButton(TBLocalizedString("review/thumb/down")));
        ASSERT_TRUE(pumpUntil([&] { return findButton(*window, TBLocalizedString("review/bad/button")) != nullptr; }, 5));
        pumpFor(0.5);
        ASSERT_TRUE(tapButton(TBLocalizedString("review/bad/button")));
        ASSERT_TRUE(sheetShows("Vellumix isn't working for me", "sheets-e2e-review-mail.png"));
        ASSERT_TRUE(closeWith("Cancel"));
        pumpFor(0.5);
        auto bad = thumb->pushedViewController();
        ASSERT_TRUE(bad && bad->closeButton());
        finger->tap(centreOnScreen(*bad->closeButton()));
        ASSERT_TRUE(pumpUntil([&] { return root->presentedViewController() == nullptr; }, 5));
        pumpFor(0.5);
        EXPECT_TRUE(strokeLands());
    }
    ASSERT_TRUE(desktop.set("sidebarHidden", pf::Value(true)));
}

TEST_F(SheetsEndToEnd, TheDiscoveryScreensHelpMailAndItsNoMailAlertCloseAndGiveTheButtonBack) {
    App& app = App::shared();
    // Once a desktop has been connected (the test above), a lost desktop brings the discovery screen.
    ASSERT_TRUE(pumpUntil([&] { return !app.connected(); }, 10));
    const std::string help = TBLocalizedString("discovery/help");
    const std::string supportAddress = TBLocalizedString("discovery/supportEmail");
    ASSERT_TRUE(pumpUntil([&] { return findButton(*window, help) != nullptr; }, 10)) << "the discovery screen's help";

    // The workspace's picture leaves over the screen as it comes in: the button takes touches after.
    ASSERT_TRUE(pumpUntil([&] {
        pf::Button* b = findButton(*window, help);
        return b && window->hitTest(centreOnScreen(*b), nullptr) == b;
    }, 10));
    // Pressed once it shows the address; pressed again it writes to support.
    ASSERT_TRUE(tapButton(help));
    ASSERT_TRUE(pumpUntil([&] { return findButton(*window, supportAddress) != nullptr; }, 5));
    ASSERT_TRUE(tapButton(supportAddress));
    ASSERT_TRUE(sheetShows(TBLocalizedString("contact/support/emailSubject"), "sheets-e2e-support-mail.png"));
    EXPECT_TRUE(showsText(*window, "logs.txt")) << "the log goes with it";
    ASSERT_TRUE(closeWith("Cancel"));

    // Without mail, the same button shows the alert with the address to copy.
    pf::Outbox::shared().setCanSendMail(false);
    pumpFor(0.4);
    ASSERT_TRUE(tapButton(supportAddress)) << "the button takes touches again";
    ASSERT_TRUE(sheetShows(TBLocalizedString("contact/support/alertTitle"), "sheets-e2e-no-mail-alert.png"));
    ASSERT_TRUE(closeWith(TBLocalizedString("contact/copyEmail")));
    EXPECT_EQ(pf::Pasteboard::general().string(), TBLocalizedString("contact/email"));
    pumpFor(0.4);
    ASSERT_TRUE(tapButton(supportAddress));
    ASSERT_TRUE(sheetShows(TBLocalizedString("contact/support/alertTitle"), "sheets-e2e-no-mail-alert-again.png"));
    ASSERT_TRUE(closeWith(TBLocalizedString("contact/ok")));
}

}  // namespace
}  // namespace e2e
