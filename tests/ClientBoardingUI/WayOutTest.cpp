// Whatever is on screen when the desktop comes, the workspace then takes the touches: what the
// boarding screens presented goes with them or with the workspace's arrival, and the banner
// always keeps a way to close it. Touches go through the window's hit tests, on a manual clock.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BoardingTesting.h"
#include "ClientBoardingUI/KVBannerViewController.h"
#include "ClientBoardingUI/TBBoardingSetupViewController.h"
#include "ClientBoardingUI/TBDiscoveryViewController.h"
#include "ClientBoardingUI/TBFirstRunPages.h"
#include "ClientBoardingUI/TBRootViewController.h"
#include "ClientBoardingUI/TBVirginMiniViewController.h"
#include "ClientBoardingUI/TBContact.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Recorders.h"
#include "Platform/UI/TouchDispatcher.h"
#include "ReviewSystem/TBReviewSystem.h"
#include "ReviewSystem/TBReviewViewController.h"

namespace {

using boardingtest::ScreenTest;

class Closer : public pf::Object {};

class WayOutTest : public ScreenTest {
protected:
    void TearDown() override {
        touches_.reset();
        window_.reset();
        ScreenTest::TearDown();
    }

    std::shared_ptr<TBRootViewController> launch(TBBoardingMode mode) {
        window_ = std::make_shared<pf::Window>(pf::Screen::bounds());
        auto root = TBRootViewController::initWithMode(mode);
        window_->setRootViewController(root);
        window_->makeKeyAndVisible();
        touches_ = std::make_unique<pf::TouchDispatcher>(window_);
        workspace_ = std::make_shared<pf::ViewController>();
        workspace_->view()->setBackgroundColor(pf::Color::rgba(0.1, 0.3, 0.6));
        root->setWorkspaceViewController(workspace_);
        return root;
    }
    void openWorkspace(const std::shared_ptr<TBRootViewController>& root) {
        root->setWorkspaceVisible(true);
        for (int i = 0; i < 200 && root->workspaceContainerViewController()->isAnimating(); ++i) advance(1.0 / 30);
        advance(1);
    }
    // The window's hit test at `at` lands in `view` or inside it.
    bool landsIn(pf::Point at, const pf::View& view) const {
        for (pf::View* v = window_->hitTest(at, nullptr); v; v = v->superview())
            if (v == &view) return true;
        return false;
    }
    void tap(pf::Point at) {
        pf::TouchDispatcher::Contact contact;
        contact.id = ++touchId_;
        contact.location = at;
        touches_->dispatch({contact});
        contact.phase = pf::Touch::Phase::Ended;
        touches_->dispatch({contact});
        advance(0.5);
    }
    static pf::Point centre(const pf::View& v) { return v.convertPointTo(v.bounds().center(), nullptr); }
    // The topmost shown button with that title.
    static pf::Button* buttonTitled(pf::View& in, const std::string& title) {
        pf::Button* found = nullptr;
        for (const auto& sub : in.subviews())
            if (!sub->isHidden())
                if (auto* b = buttonTitled(*sub, title)) found = b;
        if (auto* b = dynamic_cast<pf::Button*>(&in); b && !found && b->currentTitle() == title) found = b;
        return found;
    }
    // Touches on a grid over the whole window that do not land in `view`.
    size_t missing(const pf::View& view) const {
        size_t missed = 0;
        const pf::Size size = window_->bounds().size;
        for (double y = 8; y < size.height; y += 32)
            for (double x = 8; x < size.width; x += 32)
                if (!landsIn({x, y}, view)) ++missed;
        return missed;
    }
    void closeWorkspace(const std::shared_ptr<TBRootViewController>& root) {
        root->setWorkspaceVisible(false);
        for (int i = 0; i < 200 && root->workspaceContainerViewController()->isAnimating(); ++i) advance(1.0 / 30);
        // The discovery screen grows in after its delay.
        advance(3);
    }
    // Some enabled control takes a touch somewhere in the window.
    bool someControlAnswers() const {
        const pf::Size size = window_->bounds().size;
        for (double y = 4; y < size.height; y += 16)
            for (double x = 4; x < size.width; x += 16)
                for (pf::View* v = window_->hitTest({x, y}, nullptr); v; v = v->superview())
                    if (auto* control = dynamic_cast<pf::Control*>(v); control && control->isEnabled()) return true;
        return false;
    }

    std::shared_ptr<pf::Window> window_;
    std::unique_ptr<pf::TouchDispatcher> touches_;
    std::shared_ptr<pf::ViewController> workspace_;
    uint64_t touchId_ = 0;
};

// The desktop-install sheet over the discovery screen, and the phone's "Go to your Mac" alert over
// its install page, when a desktop connects: gone, whether the screen that presented them is
// released with the boarding or something still holds it.
TEST_F(WayOutTest, TheWorkspaceTakesTheTouchesWhateverTheBoardingPresented) {
    struct Case {
        const char* name;
        bool phone;
        bool presenterHeld;
    };
    const Case cases[] = {{"tablet-install-sheet", false, false},
                          {"tablet-install-sheet-held", false, true},
                          {"phone-go-to-mac-alert", true, false},
                          {"phone-go-to-mac-alert-held", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.phone)
            useFacts(boardingtest::kPhoneBundle, 667, 375, "iPhone");
        else
            useFacts(boardingtest::kTabletBundle, 1024, 768);
        std::shared_ptr<pf::ViewController> presenter;
        std::shared_ptr<TBRootViewController> root;
        if (c.phone) {
            root = launch(TBBoardingBootMode | TBBoardingFirstTimeMode);
            advance(3);
            auto boarding = std::dynamic_pointer_cast<TBBoardingViewController_mini>(root->boardingViewController());
            ASSERT_TRUE(boarding);
            auto flow = std::dynamic_pointer_cast<TBVirginMiniViewController>(boarding->virginMiniVC());
            ASSERT_TRUE(flow && flow->heroPage());
            flow->heroPage()->outlets().nextButton.lock()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
            advance(2.3);
            auto install = flow->installPage();
            ASSERT_TRUE(install);
            install->__tapOnLink(nullptr);
            presenter = install;
        } else {
            root = launch(TBBoardingDiscoveryMode);
            advance(3);
            auto discovery =
                std::dynamic_pointer_cast<TBDiscoveryViewController_iPad>(root->boardingViewController()->discoveryController());
            ASSERT_TRUE(discovery);
            discovery->macSetupButtonPressed(nullptr);
            presenter = discovery;
        }
        advance(1);
        ASSERT_TRUE(presenter->presentedViewController());
        auto shown = presenter->presentedViewController()->sharedAs<pf::ViewController>();
        ASSERT_EQ(shown->view()->window(), window_.get());
        std::weak_ptr<pf::ViewController> weakPresenter = presenter;
        if (!c.presenterHeld) presenter.reset();

        openWorkspace(root);
        EXPECT_EQ(shown->view()->window(), nullptr);
        const pf::Point middle = centre(*window_);
        EXPECT_TRUE(landsIn(middle, *workspace_->view()));
        EXPECT_TRUE(landsIn({512 * window_->bounds().size.width / 1024, 300 * window_->bounds().size.height / 768},
                            *workspace_->view()));
        if (!c.presenterHeld) EXPECT_TRUE(weakPresenter.expired()) << "released with the boarding";
        presenter.reset();
        shown.reset();
        touches_.reset();
        window_.reset();
        advance(1);
    }
}

// What the boarding screens present from the root (the support mail of "Need Help?", the phone's
// share sheet, the alert that tells how its post went) or show for no screen of their own goes when
// a desktop arrives, and every touch then lands in the workspace; the review card alone stays, and
// what its pages present (their mail to the maker) goes.
TEST_F(WayOutTest, TheWorkspacesArrivalTakesDownWhatTheBoardingPresentedFromTheRoot) {
    enum class What { SupportMail, PhoneShareSheet, PhonePostAlert, AlertForNoScreen, ReviewCard, ReviewCardMail };
    struct Case {
        const char* name;
        What what;
        const char* post = nullptr;  // the post's note; none: the post fails
    };
    const Case cases[] = {{"support-mail", What::SupportMail},
                          {"phone-share-sheet", What::PhoneShareSheet},
                          {"phone-post-saved-alert", What::PhonePostAlert, "The picture is saved as Shared 1.png."},
                          {"phone-post-not-shared-alert", What::PhonePostAlert},
                          {"alert-for-no-screen", What::AlertForNoScreen},
                          {"review-card", What::ReviewCard},
                          {"review-card-mail", What::ReviewCardMail}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool phone = c.what == What::PhoneShareSheet || c.what == What::PhonePostAlert;
        if (phone)
            useFacts(boardingtest::kPhoneBundle, 667, 375, "iPhone");
        else
            useFacts(boardingtest::kTabletBundle, 1024, 768);
        auto root = launch(TBBoardingDiscoveryMode);
        advance(3);
        std::shared_ptr<TBReviewViewController> card;
        switch (c.what) {
        case What::SupportMail:
            TBContact::sharedContact()->showSupport();
            break;
        case What::PhoneShareSheet:
        case What::PhonePostAlert: {
            auto discovery =
                std::dynamic_pointer_cast<TBDiscoveryViewController_mini>(root->boardingViewController()->discoveryController());
            ASSERT_TRUE(discovery);
            auto facebook = discovery->outlets().facebookButton.lock();
            ASSERT_TRUE(facebook);
            facebook->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
            break;
        }
        case What::AlertForNoScreen:
            std::make_shared<pf::AlertView>("Pen Not Connected", "", nullptr, "OK")->show();
            break;
        case What::ReviewCard:
        case What::ReviewCardMail:
            TBReviewSystem::sharedSystem()->promptReviewForViewController(root);
            card = std::dynamic_pointer_cast<TBReviewViewController>(root->presentedViewController()->sharedAs<pf::ViewController>());
            break;
        }
        advance(1);
        if (c.what == What::PhonePostAlert) {
            const std::string note = c.post ? c.post : "";
            pf::Outbox::shared().setPostHandler([note](const pf::Outbox::Post&, std::string& told) {
                told = note;
                return !note.empty();
            });
            pf::Button* service = buttonTitled(*window_, "Facebook");
            ASSERT_TRUE(service) << "the share sheet offers Facebook";
            tap(centre(*service));
            ASSERT_EQ(root->presentedViewController(), nullptr) << "the share sheet went";
        }
        if (c.what == What::ReviewCardMail) {
            ASSERT_TRUE(card);
            std::static_pointer_cast<TBThumbReviewViewController>(card)->thumbDownAction(nullptr);
            advance(1);
            auto bad = std::dynamic_pointer_cast<TBBadReviewViewController>(card->pushedViewController());
            ASSERT_TRUE(bad);
            bad->contactAction(nullptr);
            advance(1);
            ASSERT_TRUE(bad->presentedViewController()) << "the mail's composer, over the card";
        }
        // What lies over the discovery screen: the topmost sheet or alert.
        std::shared_ptr<pf::ViewController> shown;
        std::shared_ptr<pf::View> shownView;
        if (auto alerts = pf::AlertView::visibleAlerts(); !alerts.empty()) {
            shownView = alerts.back();
        } else {
            ASSERT_TRUE(root->presentedViewController());
            shown = root->presentedViewController()->sharedAs<pf::ViewController>();
            while (shown->presentedViewController()) shown = shown->presentedViewController()->sharedAs<pf::ViewController>();
            for (auto page = card ? card->pushedViewController() : nullptr; page; page = page->pushedViewController())
                if (page->presentedViewController()) shown = page->presentedViewController()->sharedAs<pf::ViewController>();
            shownView = shown->view();
        }
        ASSERT_EQ(shownView->window(), window_.get());
        ASSERT_TRUE(landsIn(centre(*window_), *shownView)) << "it takes the touches over the discovery screen";

        openWorkspace(root);
        if (card) {
            EXPECT_EQ(root->presentedViewController(), card.get()) << "the review card stays";
            EXPECT_EQ(card->view()->window(), window_.get());
        } else {
            EXPECT_EQ(root->presentedViewController(), nullptr);
        }
        if (!card || shown != card) {
            EXPECT_EQ(shownView->window(), nullptr);
            EXPECT_TRUE(pf::AlertView::visibleAlerts().empty());
            if (card) {
                auto top = card;
                while (top->pushedViewController()) top = top->pushedViewController();
                ASSERT_TRUE(top->closeButton());
                top->closeButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
                advance(1);
                EXPECT_EQ(card->view()->window(), nullptr) << "the card's close takes it away";
            }
            EXPECT_EQ(missing(*workspace_->view()), 0u) << "every touch lands in the workspace";
        }
        shown.reset();
        shownView.reset();
        card.reset();
        TBReviewSystem::resetForTesting();
        pf::Outbox::shared().reset();
        touches_.reset();
        window_.reset();
        advance(1);
    }
}

// What the workspace presents (its share sheet, an alert of a page laid inside it as the drawer's
// are, the root's alert on its behalf) goes when the workspace closes: the discovery screen takes
// the touches, and with the next desktop every touch lands in the workspace again. The review card
// stays.
TEST_F(WayOutTest, WhatTheWorkspacePresentedGoesWithIt) {
    enum class From { Workspace, PageInside, Root, ReviewCard };
    struct Case {
        const char* name;
        From from;
        bool stays;
    };
    const Case cases[] = {{"workspace-share-sheet", From::Workspace, false},
                          {"page-alert", From::PageInside, false},
                          {"root-alert", From::Root, false},
                          {"review-card", From::ReviewCard, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = launch(TBBoardingDiscoveryMode);
        advance(3);
        openWorkspace(root);
        ASSERT_FALSE(root->boardingViewController());
        auto source = std::make_shared<pf::Button>(pf::Rect{{0, 300}, {60, 60}});
        workspace_->view()->addSubview(source);
        auto page = std::make_shared<pf::ViewController>();
        page->view()->setFrame({{0, 0}, {320, 768}});
        workspace_->view()->addSubview(page->view());
        auto sheet = pf::AlertController::create("Share On", "", pf::AlertController::Style::ActionSheet);
        sheet->addAction(pf::AlertAction::create("Facebook", pf::AlertAction::Style::Default));
        sheet->addAction(pf::AlertAction::create("Cancel", pf::AlertAction::Style::Cancel));
        sheet->setSourceView(source);
        auto alert = pf::AlertController::create("Shortcut Buttons", "", pf::AlertController::Style::Alert);
        alert->addAction(pf::AlertAction::create("OK", pf::AlertAction::Style::Cancel));
        switch (c.from) {
        case From::Workspace:
            workspace_->presentViewController(sheet, true);
            break;
        case From::PageInside:
            page->presentViewController(alert, true);
            break;
        case From::Root:
            root->presentViewController(alert, true);
            break;
        case From::ReviewCard:
            TBReviewSystem::sharedSystem()->promptReviewForViewController(root);
            break;
        }
        advance(1);
        auto* presenter = c.from == From::Workspace ? workspace_.get() : c.from == From::PageInside ? page.get() : root.get();
        ASSERT_TRUE(presenter->presentedViewController());
        auto shown = presenter->presentedViewController()->sharedAs<pf::ViewController>();
        ASSERT_EQ(shown->view()->window(), window_.get());

        closeWorkspace(root);
        ASSERT_TRUE(root->boardingViewController());
        const auto& discovery = root->boardingViewController()->view();
        if (c.stays) {
            EXPECT_EQ(shown->view()->window(), window_.get());
            EXPECT_EQ(presenter->presentedViewController(), shown.get());
        } else {
            EXPECT_EQ(shown->view()->window(), nullptr);
            EXPECT_EQ(presenter->presentedViewController(), nullptr);
            EXPECT_EQ(missing(*discovery), 0u) << "every touch lands in the discovery screen";
            openWorkspace(root);
            EXPECT_EQ(missing(*workspace_->view()), 0u) << "every touch lands in the workspace again";
        }
        shown.reset();
        TBReviewSystem::resetForTesting();
        touches_.reset();
        window_.reset();
        advance(1);
    }
}

// The desktop goes: the workspace's band closes tick by tick of its timer while the discovery
// screen grows in after its delay (or, the workspace still opening, comes back at once). Once the
// discovery screen shows (85 % in, as a person sees it come), a tap on its star brings the review
// card at once and at every moment after, whatever is left of the band. On a busy machine the
// band's ticks come late (the clock moves on by a tenth of a second between turns of the run loop)
// and it lasts seconds beyond the screen's entrance.
TEST_F(WayOutTest, TheDiscoveryScreenTakesATapTheMomentItShowsAfterTheWorkspace) {
    struct Case {
        const char* name;
        bool phone;
        double turn;    // the clock's move between two turns of the run loop
        bool opening;   // the desktop goes while the workspace still opens
    };
    const Case cases[] = {{"tablet", false, 1.0 / 60, false},       {"tablet-busy", false, 0.1, false},
                          {"phone", true, 1.0 / 60, false},         {"phone-busy", true, 0.1, false},
                          {"tablet-opening", false, 1.0 / 60, true}, {"phone-opening-busy", true, 0.1, true}};
    for (const Case& c : cases) {
        for (double after : {0.0, 0.1, 0.2, 0.3, 0.5, 1.0, 1.5}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(after) + " s after it showed");
            if (c.phone)
                useFacts(boardingtest::kPhoneBundle, 667, 375, "iPhone");
            else
                useFacts(boardingtest::kTabletBundle, 1024, 768);
            auto root = launch(TBBoardingDiscoveryMode);
            advance(3);
            if (c.opening) {
                root->setWorkspaceVisible(true);
                advance(0.4);
                ASSERT_TRUE(root->workspaceContainerViewController()->isAnimating());
            } else {
                openWorkspace(root);
                ASSERT_FALSE(root->boardingViewController());
            }
            auto turns = [&](double seconds) {
                for (double done = 0; done < seconds - 1e-9; done += c.turn) {
                    clock_->advance(c.turn);
                    pf::mainRunLoop().runUntilIdle();
                }
            };
            root->setWorkspaceVisible(false);
            ASSERT_TRUE(root->boardingViewController());
            const auto boarding = root->boardingViewController()->view();
            double waited = 0;
            while (boarding->layer()->presentedOpacity(clock_->now()) < 0.85 && waited < 10) {
                turns(c.turn);
                waited += c.turn;
            }
            ASSERT_LT(waited, 10) << "the discovery screen never showed";
            turns(after);
            auto discovery = std::dynamic_pointer_cast<TBDiscoveryViewController>(root->boardingViewController()->discoveryController());
            ASSERT_TRUE(discovery && discovery->starButton());
            const bool bandLeft = root->workspaceContainerViewController()->isAnimating();
            tap(centre(*discovery->starButton()));
            EXPECT_TRUE(dynamic_cast<TBReviewViewController*>(root->presentedViewController()))
                << "the tap on the star was lost" << (bandLeft ? " (the workspace's band was still closing)" : "");
            TBReviewSystem::resetForTesting();
            touches_.reset();
            window_.reset();
            advance(8);
        }
    }
}

// The tablet's first run: Back on the discovery panel slides the set-up flow back in; the run-app
// page's Next, touched while it slides (its frame is in place already) or after, finishes the
// set-up again. The discovery panel shows at the end and its controls answer.
TEST_F(WayOutTest, NextDuringTheSlideBackLeavesTheDiscoveryPanelToTouch) {
    for (double at : {0.2, 0.45, 0.6}) {
        SCOPED_TRACE(at);
        useFacts(boardingtest::kTabletBundle, 1024, 768);
        window_ = std::make_shared<pf::Window>(pf::Screen::bounds());
        touches_ = std::make_unique<pf::TouchDispatcher>(window_);
        auto root = std::make_shared<pf::ViewController>();
        window_->setRootViewController(root);
        window_->makeKeyAndVisible();
        auto boarding = TBBoardingViewController::makeForEdition(TBBoardingFirstTimeMode);
        root->addChildViewController(boarding);
        root->view()->addSubview(boarding->view());
        boarding->didMoveToParentViewController(root.get());
        advance(8);
        auto tablet = std::dynamic_pointer_cast<TBBoardingViewController_iPad>(boarding);
        ASSERT_TRUE(tablet);
        auto flow = std::dynamic_pointer_cast<TBBoardingSetupViewController>(tablet->setupViewController());
        auto discovery = std::dynamic_pointer_cast<TBDiscoveryViewController_iPad>(tablet->discoveryController());
        ASSERT_TRUE(flow && discovery);
        for (int i = 0; i < 3; ++i) {
            flow->nextPressed(flow->currentViewController().get());
            advance(i < 2 ? 3 : 6);
        }
        ASSERT_FALSE(discovery->view()->isHidden());
        discovery->outlets().connectInfoBackButton.lock()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
        advance(at);
        auto next = flow->runAppViewController()->laptopOutlets().nextButton.lock();
        ASSERT_TRUE(next);
        ASSERT_EQ(window_->hitTest(centre(*next), nullptr), next.get());
        tap(centre(*next));
        advance(6);
        EXPECT_FALSE(discovery->view()->isHidden());
        EXPECT_TRUE(someControlAnswers());
        touches_.reset();
        window_.reset();
        advance(1);
    }
}

// The install sheet's own OK takes it away even when no presenter is left to do it.
TEST_F(WayOutTest, TheInstallSheetsOkAlwaysTakesItAway) {
    window_ = std::make_shared<pf::Window>(pf::Screen::bounds());
    window_->makeKeyAndVisible();
    auto sheet = std::make_shared<TBBoardingMacInstallViewController>();
    sheet->configureForModalDisplay();
    sheet->view()->setFrame(window_->bounds());
    window_->addSubview(sheet->view());
    auto ok = sheet->outlets().okButton.lock();
    ASSERT_TRUE(ok);
    ok->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    advance(1);
    EXPECT_EQ(sheet->view()->superview(), nullptr);
}

// Tapped, the banner grows over the whole window and fades its strip; its close button stays
// above the page and closes it. Untapped, it goes when the workspace opens.
TEST_F(WayOutTest, TheBannerKeepsItsCloseAndGoesWhenTheWorkspaceOpens) {
    struct Case {
        const char* name;
        bool tapped;
    };
    for (const Case c : {Case{"tapped", true}, Case{"untapped", false}}) {
        SCOPED_TRACE(c.name);
        auto root = launch(TBBoardingDiscoveryMode);
        advance(3);
        auto closer = std::make_shared<Closer>();
        std::weak_ptr<TBRootViewController> weakRoot = root;
        closer->registerAction("close:", [weakRoot](pf::Object*) {
            if (auto r = weakRoot.lock()) r->dismissOnTop();
        });
        auto banner = std::make_shared<KVBannerViewController>();
        banner->setCloseTarget(closer);
        banner->setCloseAction("close:");
        root->showOnTop(banner, true);
        advance(1);
        ASSERT_TRUE(landsIn({100, 48}, *banner->view()));
        if (c.tapped) {
            tap({100, 48});
            advance(1.5);
            EXPECT_EQ(banner->view()->frame(), window_->bounds()) << "grown";
            EXPECT_EQ(banner->bannerContent()->alpha(), 0);
            pf::Button* close = nullptr;
            std::function<void(pf::View&)> find = [&](pf::View& v) {
                if (auto* b = dynamic_cast<pf::Button*>(&v); b && b->currentTitle() == "\u2715") close = b;
                for (const auto& sub : v.subviews()) find(*sub);
            };
            find(*banner->view());
            ASSERT_TRUE(close);
            ASSERT_EQ(window_->hitTest(centre(*close), nullptr), close) << "the close button still answers";
            EXPECT_GT(centre(*close).x, window_->bounds().size.width - 100) << "in the top right corner";
            EXPECT_LT(centre(*close).y, 100);
            tap(centre(*close));
        } else {
            openWorkspace(root);
        }
        advance(1);
        EXPECT_EQ(banner->view()->superview(), nullptr);
        EXPECT_FALSE(root->topViewController());
        if (!c.tapped) EXPECT_TRUE(landsIn({100, 48}, *workspace_->view()));
        touches_.reset();
        window_.reset();
        advance(1);
    }
}

}  // namespace
