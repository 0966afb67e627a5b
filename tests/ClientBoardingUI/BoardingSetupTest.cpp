#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <cmath>

#include "BoardingTesting.h"
#include "Legibility/Legibility.h"
#include "ClientBoardingUI/TBBoardingSetupViewController.h"
#include "ClientBoardingUI/TBBoardingViewController.h"
#include "ClientBoardingUI/TBDiscoveryViewController.h"
#include "Platform/UI/Layer.h"
#include "Platform/Media/GStreamer/GStreamerPlayer.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/UI/TextDrawing.h"
#include "SharedUI/TBAppearance.h"

namespace {

using boardingtest::ScreenTest;

struct FlowOwner : TBBoardingSetupViewControllerDelegate {
    int completions = 0;
    void setupComplete() override { ++completions; }
};

class BoardingSetupTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        owner_ = std::make_shared<FlowOwner>();
        flow_ = std::make_shared<TBBoardingSetupViewController>(owner_);
        window_ = std::make_shared<pf::Window>(pf::Screen::bounds());
        window_->addSubview(flow_->view());
        window_->makeKeyAndVisible();
    }
    void TearDown() override {
        flow_.reset();
        window_.reset();
        ScreenTest::TearDown();
    }
    // The first entrance, played to its end.
    void start() {
        flow_->startBoardingSetup();
        advance(7.5);
        ASSERT_EQ(flow_->currentViewController(), flow_->splashViewController());
    }
    void next() {
        auto page = flow_->currentViewController();
        flow_->nextPressed(page.get());
        advance(3);
    }
    void back() {
        auto page = flow_->currentViewController();
        flow_->backPressed(page.get());
        advance(3);
    }

    pf::ViewController* splashParent() const { return flow_->splashViewController()->parentViewController(); }

    std::shared_ptr<FlowOwner> owner_;
    std::shared_ptr<TBBoardingSetupViewController> flow_;
    std::shared_ptr<pf::Window> window_;
};

TEST_F(BoardingSetupTest, TheFirstEntranceCompletesWhenTheSetupButtonIsInPlace) {
    struct Case {
        bool fast;
        double end;
    };
    for (const Case& c : {Case{false, 6.9}, Case{true, 3.75}}) {
        SCOPED_TRACE(c.fast);
        if (c.fast) defaults_->set("TBFastAnimations", pf::Value(false));  // any value counts
        flow_ = std::make_shared<TBBoardingSetupViewController>(owner_);
        window_->addSubview(flow_->view());
        flow_->startBoardingSetup();
        auto splash = flow_->splashViewController();
        EXPECT_TRUE(flow_->moviePlayer()->player()->isPlaying());
        EXPECT_EQ(splash->view()->backgroundColor(), TBAppearance::defaultRedColor());
        EXPECT_EQ(splash->outlets().whiteLogoView.lock()->alpha(), 1);
        advance(c.end - 0.02);
        // The caller's completion makes the page current; it has not run yet.
        EXPECT_EQ(flow_->currentViewController(), nullptr);
        advance(0.04);
        EXPECT_EQ(flow_->currentViewController(), splash);
        EXPECT_EQ(splash->outlets().setupButton.lock()->alpha(), 1);
        EXPECT_TRUE(splash->outlets().onScreenSetupButtonYConstraint.isActive());
        flow_->view()->removeFromSuperview();
    }
}

TEST_F(BoardingSetupTest, PagesAreMadeOnceAndReusedBackAndForth) {
    start();
    auto splash = flow_->splashViewController();
    flow_->backPressed(splash.get());  // nothing before the splash page
    advance(3);
    EXPECT_EQ(flow_->currentViewController(), splash);

    next();
    auto install = flow_->macInstallViewController();
    ASSERT_TRUE(install);
    EXPECT_EQ(flow_->currentViewController(), install);
    EXPECT_EQ(splash->parentViewController(), nullptr);
    EXPECT_EQ(flow_->blurView()->alpha(), 1);
    EXPECT_FALSE(flow_->moviePlayer()->player()->isPlaying());
    next();
    auto runApp = flow_->runAppViewController();
    ASSERT_TRUE(runApp);
    EXPECT_TRUE(runApp->outlets().radioSignalView.lock()->isAnimating());
    back();
    EXPECT_EQ(flow_->currentViewController(), install);
    EXPECT_FALSE(runApp->outlets().radioSignalView.lock()->isAnimating());
    next();
    EXPECT_EQ(flow_->macInstallViewController(), install);
    EXPECT_EQ(flow_->runAppViewController(), runApp);
    EXPECT_EQ(flow_->currentViewController(), runApp);

    // The last next reports at once and leaves the run-app page current.
    flow_->nextPressed(runApp.get());
    EXPECT_EQ(owner_->completions, 1);
    EXPECT_EQ(flow_->currentViewController(), runApp);
    EXPECT_FALSE(runApp->outlets().radioSignalView.lock()->isAnimating());
    flow_->transitionBackOnScreen();
    EXPECT_TRUE(runApp->outlets().radioSignalView.lock()->isAnimating());

    // Back twice reaches the same splash page, which enters the back way: no red page, blur off.
    back();
    back();
    EXPECT_EQ(flow_->currentViewController(), splash);
    EXPECT_EQ(flow_->blurView()->alpha(), 0);
    EXPECT_EQ(splash->outlets().whiteLogoView.lock()->alpha(), 0);
    EXPECT_TRUE(flow_->moviePlayer()->player()->isPlaying());
}

// A person quicker than the pages: the desktop-install page's next, pressed while that page is still
// coming on screen (the splash page still current), leads on from that page: the splash page goes at
// once and the run-app page follows; a press from the splash page, leaving under it, moves nothing.
TEST_F(BoardingSetupTest, APagePressedWhileItIsStillComingOnScreenLeadsOnFromIt) {
    start();
    auto splash = flow_->splashViewController();
    flow_->nextPressed(splash.get());
    auto install = flow_->macInstallViewController();
    ASSERT_TRUE(install);
    // The splash page's exit ends and the new page is laid on top.
    for (int step = 0; step < 200 && !install->parentViewController(); ++step) advance(0.05);
    ASSERT_EQ(install->parentViewController(), flow_.get()) << "the page is on screen";
    ASSERT_EQ(flow_->currentViewController(), splash) << "and still entering";
    flow_->nextPressed(splash.get());
    flow_->backPressed(splash.get());
    EXPECT_EQ(flow_->currentViewController(), splash) << "the page leaving takes no press";
    flow_->nextPressed(install.get());
    EXPECT_EQ(flow_->currentViewController(), install);
    EXPECT_EQ(splash->parentViewController(), nullptr);
    advance(3);
    auto runApp = flow_->runAppViewController();
    ASSERT_TRUE(runApp);
    EXPECT_EQ(flow_->currentViewController(), runApp);
    EXPECT_EQ(install->parentViewController(), nullptr);
    EXPECT_EQ(splash->parentViewController(), nullptr);
    EXPECT_EQ(flow_->childViewControllers().size(), 2u) << "the video and the run-app page";
    back();
    EXPECT_EQ(flow_->currentViewController(), install);
}

// A person taps what they see: a page's button takes a tap, through the window's hit test, once its
// fade-in has begun, while the page is still coming on screen, where it shows as well as where it
// goes (the splash page's rises as it fades in), and the flow moves on from that page with nothing
// of the page before left behind.
TEST_F(BoardingSetupTest, APagesButtonTakesATapWhileItFadesIn) {
    pf::TouchDispatcher touches(window_);
    struct Case {
        const char* name;
        std::function<void()> reach;  // the moves before the page comes on screen
        double fadeStart;             // when its button starts to show, from the last move
        std::function<std::shared_ptr<pf::ViewController>()> page;
        std::function<std::shared_ptr<pf::Button>()> button;
        std::function<std::shared_ptr<pf::ViewController>()> next;
    };
    auto splash = [&] { return std::static_pointer_cast<pf::ViewController>(flow_->splashViewController()); };
    auto install = [&] { return std::static_pointer_cast<pf::ViewController>(flow_->macInstallViewController()); };
    auto runApp = [&] { return std::static_pointer_cast<pf::ViewController>(flow_->runAppViewController()); };
    auto setUp = [&] { return flow_->splashViewController()->outlets().setupButton.lock(); };
    auto installNext = [&] { return flow_->macInstallViewController()->laptopOutlets().nextButton.lock(); };
    const Case cases[] = {
        // The first entrance: the red page, the logo and texts, then the button over 1 s from 5.9 s.
        {"the splash page's first entrance", [&] { flow_->startBoardingSetup(); }, 5.9, splash, setUp, install},
        // The splash page's exit (2 s), then the desktop-install page fades in over 1 s.
        {"the desktop-install page",
         [&] {
             start();
             flow_->nextPressed(flow_->splashViewController().get());
         },
         2.0, install, installNext, runApp},
        // Back from the desktop-install page (1 s), then the splash page's texts fade in over 1 s.
        {"the splash page coming back",
         [&] {
             start();
             next();
             flow_->backPressed(flow_->macInstallViewController().get());
         },
         1.0, splash, setUp, install},
    };
    // The middle of a view where it shows now (its layers where their animations have them).
    const auto shownMiddle = [&](const pf::View& view) {
        const double now = clock_->now();
        pf::Point p = view.layer()->presentedBounds(now).center();
        for (const pf::Layer* l = view.layer().get(); l; l = l->superlayer()) {
            const pf::Rect b = l->presentedBounds(now);
            const pf::Point anchor{b.origin.x + l->anchorPoint().x * b.size.width,
                                   b.origin.y + l->anchorPoint().y * b.size.height};
            p = l->presentedTransform(now).apply(p - anchor) + l->presentedPosition(now);
        }
        return p;
    };
    uint64_t touch = 0;
    for (const Case& c : cases)
        for (const bool whereItShows : {false, true}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(whereItShows ? "tapped where it shows, halfway in" : "tapped in its place, 0.7 s in");
            flow_->view()->removeFromSuperview();
            flow_ = std::make_shared<TBBoardingSetupViewController>(owner_);
            window_->addSubview(flow_->view());
            c.reach();
            advance(c.fadeStart + (whereItShows ? 0.5 : 0.7));
            auto page = c.page();
            auto button = c.button();
            ASSERT_TRUE(page && button);
            ASSERT_NE(flow_->currentViewController(), page) << "the page is still coming on screen";
            ASSERT_GT(button->layer()->presentedOpacity(clock_->now()), 0.4) << "and its button shows";
            if (whereItShows) {
                pf::TouchDispatcher::Contact contact;
                contact.id = ++touch;
                contact.location = shownMiddle(*button);
                touches.dispatch({contact});
                contact.phase = pf::Touch::Phase::Ended;
                touches.dispatch({contact});
            } else {
                boardingtest::tapMiddle(touches, *button, ++touch);
            }
            advance(4);
            auto next = c.next();
            ASSERT_TRUE(next) << "the tap was lost";
            EXPECT_EQ(flow_->currentViewController(), next);
            for (const auto& child : flow_->childViewControllers())
                EXPECT_TRUE(child == next || std::dynamic_pointer_cast<pf::PlayerViewController>(child))
                    << child->className() << " stayed";
        }
}

TEST_F(BoardingSetupTest, AnInterruptedExitStopsTheMoveAndAnInterruptedEntranceStillCompletesIt) {
    start();
    auto splash = flow_->splashViewController();
    flow_->nextPressed(splash.get());
    pf::mainRunLoop().runUntilIdle();
    splash->outlets().titleLabel.lock()->layer()->removeAllAnimations();  // the exit's fade ends with NO
    advance(3);
    auto install = flow_->macInstallViewController();
    ASSERT_TRUE(install);
    EXPECT_EQ(install->parentViewController(), nullptr);
    EXPECT_EQ(flow_->currentViewController(), splash);
    EXPECT_EQ(splash->view()->superview(), flow_->view().get());

    flow_->nextPressed(splash.get());
    advance(2.05);  // the exit's two steps are over; the entrance has begun
    ASSERT_EQ(install->parentViewController(), flow_.get());
    install->laptopOutlets().titleLabel.lock()->layer()->removeAllAnimations();
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(flow_->currentViewController(), install);
    EXPECT_EQ(splash->parentViewController(), nullptr);
}

TEST_F(BoardingSetupTest, TheDesktopInstallExitIsTwiceAsLongTowardsTheRunAppPage) {
    start();
    next();
    auto install = flow_->macInstallViewController();
    flow_->nextPressed(install.get());
    advance(1.99);
    EXPECT_EQ(flow_->runAppViewController()->parentViewController(), nullptr);
    advance(0.02);
    EXPECT_EQ(flow_->runAppViewController()->parentViewController(), flow_.get());
    advance(2);
    flow_->backPressed(flow_->runAppViewController().get());
    advance(2);
    flow_->backPressed(install.get());
    advance(0.99);
    EXPECT_EQ(splashParent(), nullptr);
    advance(0.02);
    EXPECT_EQ(splashParent(), flow_.get());
}

TEST_F(BoardingSetupTest, TheVideoLoopsAndTheModalInstallPageHasOnlyOk) {
    auto player = flow_->moviePlayer()->player();
    EXPECT_EQ(player->actionAtItemEnd(), pf::Player::ActionAtItemEnd::None);
    EXPECT_EQ(flow_->moviePlayer()->videoGravity(), pf::PlayerViewController::VideoGravity::ResizeAspectFill);
    EXPECT_FALSE(flow_->moviePlayer()->showsPlaybackControls());
    player->play();
    player->currentItem()->seekToTime(3);
    ASSERT_TRUE(player->playToEnd());
    EXPECT_TRUE(player->isPlaying());
    ASSERT_FALSE(player->currentItem()->seeks().empty());
    EXPECT_EQ(player->currentItem()->seeks().back(), 0);

    auto sheet = std::make_shared<TBBoardingMacInstallViewController>();
    sheet->configureForModalDisplay();
    EXPECT_EQ(sheet->view()->backgroundColor(), pf::Color::whiteColor());
    EXPECT_FALSE(sheet->outlets().okButton.lock()->isHidden());
    EXPECT_TRUE(sheet->laptopOutlets().backButton.lock()->isHidden());
    EXPECT_TRUE(sheet->laptopOutlets().nextButton.lock()->isHidden());
    EXPECT_TRUE(pf::writeSnapshotPNG(*sheet->view(), snapshotPath("setup-install-sheet.png")));
    // Escape, Return and the keypad's Enter (the same key to the window) take the sheet away as OK
    // does; in the flow the page, whose OK is hidden, leaves both keys alone.
    window_->addSubview(sheet->view());
    EXPECT_TRUE(window_->performEscape());
    EXPECT_FALSE(sheet->view()->superview());
    window_->addSubview(sheet->view());
    EXPECT_TRUE(window_->performReturn());
    EXPECT_FALSE(sheet->view()->superview());
    auto page = std::make_shared<TBBoardingMacInstallViewController>();
    window_->addSubview(page->view());
    EXPECT_FALSE(page->performEscape());
    EXPECT_FALSE(window_->performReturn());
    EXPECT_TRUE(page->view()->superview());
    page->view()->removeFromSuperview();
}

TEST_F(BoardingSetupTest, TheBackgroundVideoPlaysBehindTheFlow) {
    // Players play their files while the test runs, as in the program.
    struct Playing {
        Playing() { pf::GStreamerPlayer::install(); }
        ~Playing() { pf::GStreamerPlayer::uninstall(); }
    } playing;
    flow_->view()->removeFromSuperview();
    flow_ = std::make_shared<TBBoardingSetupViewController>(owner_);
    window_->addSubview(flow_->view());
    window_->layoutIfNeeded();
    auto player = flow_->moviePlayer()->player();
    ASSERT_NE(player->backend(), nullptr);
    player->play();
    // Frames come in real time; only a player that never plays waits this long.
    const auto pumpUntil = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            pf::mainRunLoop().runOnce(std::chrono::milliseconds(5));
        return done();
    };
    ASSERT_TRUE(pumpUntil([&] { return player->framesShown() > 0; }));
    auto earlier = pf::snapshotView(*window_);
    const double then = player->currentItem()->currentTime();
    ASSERT_TRUE(pumpUntil([&] { return player->currentItem()->currentTime() > then + 0.5; }));
    auto later = pf::snapshotView(*window_);
    ASSERT_TRUE(earlier && later);
    later->writePNG(snapshotPath("setup-background-video.png"));
    int moved = 0, lit = 0;
    for (int y = 0; y < later->pixelHeight(); y += 16)
        for (int x = 0; x < later->pixelWidth(); x += 16) {
            if (!(earlier->pixelAt(x, y) == later->pixelAt(x, y))) ++moved;
            if (later->pixelAt(x, y).blue > 0) ++lit;
        }
    EXPECT_GT(moved, 100) << "the background moved between the two pictures";
    EXPECT_GT(lit, 1000) << "the video fills the screen, not black";
}

TEST_F(BoardingSetupTest, TheTabletContainerRunsTheFlowThenTheDiscoveryPanelAndBringsTheFlowBack) {
    auto boarding = TBBoardingViewController::makeForEdition(TBBoardingFirstTimeMode);
    auto root = std::make_shared<pf::ViewController>();
    window_->setRootViewController(root);
    root->addChildViewController(boarding);
    root->view()->addSubview(boarding->view());
    boarding->didMoveToParentViewController(root.get());
    advance(8);
    auto tablet = std::dynamic_pointer_cast<TBBoardingViewController_iPad>(boarding);
    ASSERT_TRUE(tablet);
    auto flow = std::dynamic_pointer_cast<TBBoardingSetupViewController>(tablet->setupViewController());
    ASSERT_TRUE(flow);
    EXPECT_FALSE(flow->view()->isHidden());
    ASSERT_EQ(flow->currentViewController(), flow->splashViewController());
    for (int i = 0; i < 2; ++i) {
        flow->nextPressed(flow->currentViewController().get());
        advance(3);
    }
    ASSERT_EQ(flow->currentViewController(), flow->runAppViewController());
    flow->nextPressed(flow->runAppViewController().get());
    advance(6);
    auto discovery = std::dynamic_pointer_cast<TBDiscoveryViewController_iPad>(tablet->discoveryController());
    ASSERT_TRUE(discovery);
    EXPECT_EQ(discovery->activeConstraints(), 2u);
    EXPECT_TRUE(discovery->outlets().connectInfoMacSetupButton.lock()->isHidden());
    // The window made larger and small again: the flow stays beyond the left edge, whole.
    for (const pf::Size size : {pf::Size{1280, 960}, pf::Size{1024, 768}}) {
        useFacts(boardingtest::kTabletBundle, size.width, size.height);
        window_->setFrame({{0, 0}, size});
        root->view()->setFrame({{0, 0}, size});
        boarding->view()->setFrame({{0, 0}, size});
        advance(0.5);
        EXPECT_EQ(flow->view()->frame(), (pf::Rect{{-size.width, 0}, size})) << size.width;
    }
    discovery->outlets().connectInfoBackButton.lock()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    advance(1);
    EXPECT_EQ(flow->view()->frame(), (pf::Rect{{0, 0}, {1024, 768}}));
    EXPECT_TRUE(discovery->view()->isHidden());
    EXPECT_TRUE(flow->runAppViewController()->outlets().radioSignalView.lock()->isAnimating());
}

// The splash page's texts fade in under the logo, then move up with it: at no step does a text's
// line cover the logo or the other text, on a tablet's screen or in a small window.
TEST_F(BoardingSetupTest, TheSplashTextsNeverCoverTheLogoNorEachOther) {
    for (pf::Size screen : {pf::Size{1024, 768}, pf::Size{1366, 1024}, pf::Size{640, 480}}) {
        const std::string size = std::to_string(int(screen.width)) + "x" + std::to_string(int(screen.height));
        SCOPED_TRACE(size);
        useFacts(boardingtest::kTabletBundle, screen.width, screen.height);
        flow_ = std::make_shared<TBBoardingSetupViewController>(owner_);
        window_ = std::make_shared<pf::Window>(pf::Screen::bounds());
        window_->addSubview(flow_->view());
        flow_->startBoardingSetup();
        auto splash = flow_->splashViewController();
        const auto& o = splash->outlets();
        // A label's line of text, centred in it, across its width.
        auto line = [](const std::shared_ptr<pf::Label>& label) {
            const pf::Rect f = label->frame();
            const double h = label->font().pointSize * 1.2;
            return pf::Rect{{f.origin.x, f.midY() - h / 2}, {f.size.width, h}};
        };
        for (double at : {5.4, 2.1}) {  // both texts shown before moving; everything in place
            advance(at);
            SCOPED_TRACE(at);
            const pf::Rect logo = o.redLogoView.lock()->frame();
            const pf::Rect title = line(o.titleLabel.lock());
            const pf::Rect text = line(o.descriptionLabel.lock());
            EXPECT_GT(o.descriptionLabel.lock()->alpha(), 0.5);
            EXPECT_GE(title.minY(), logo.maxY()) << pf::toString(title) << " " << pf::toString(logo);
            EXPECT_GE(text.minY(), title.maxY()) << pf::toString(text) << " " << pf::toString(title);
            EXPECT_LE(text.maxY(), screen.height);
            pf::setTextDrawing(pf::TextDrawing::Glyphs);
            EXPECT_TRUE(pf::writeSnapshotPNG(*flow_->view(), snapshotPath("setup-splash-" + size + "-at-" +
                                                                          std::to_string(int(at * 10)) + ".png")));
            pf::setTextDrawing(pf::TextDrawing::Bars);
        }
    }
}

// When the window changes size the pages lay themselves out for it: every text and button lies
// within the page, none covers another, the logo keeps clear of the pictures and texts, and the
// buttons take a finger where they now are.
TEST_F(BoardingSetupTest, ThePagesLayOutAgainForEverySizeOfTheWindow) {
    // What a page shows (texts, buttons, pictures) in the window's coordinates, with their names.
    auto shown = [](pf::View& page) {
        std::vector<std::pair<std::string, pf::Rect>> items;
        std::function<void(pf::View&)> walk = [&](pf::View& v) {
            if (v.isHidden() || v.alpha() < 0.1) return;
            std::string name;
            if (auto* label = dynamic_cast<pf::Label*>(&v)) name = label->text();
            if (auto* button = dynamic_cast<pf::Button*>(&v)) name = "button " + button->currentTitle();
            if (dynamic_cast<pf::ImageView*>(&v)) name = "picture";
            if (!name.empty()) items.emplace_back(name, v.convertRectTo(v.bounds(), nullptr));
            if (!dynamic_cast<pf::Button*>(&v))
                for (const auto& sub : v.subviews()) walk(*sub);
        };
        walk(page);
        return items;
    };
    auto check = [&](pf::ViewController& page, pf::Size size, const std::string& name) {
        SCOPED_TRACE(name);
        window_->layoutIfNeeded();
        const auto items = shown(*page.view());
        EXPECT_GE(items.size(), 4u);
        for (size_t i = 0; i < items.size(); ++i) {
            const auto& [what, r] = items[i];
            EXPECT_TRUE(r.minX() >= -0.5 && r.minY() >= -0.5 && r.maxX() <= size.width + 0.5 &&
                        r.maxY() <= size.height + 0.5)
                << what << " " << pf::toString(r) << " leaves the window";
            for (size_t j = i + 1; j < items.size(); ++j) {
                const pf::Rect a = r.insetBy(1, 1), b = items[j].second.insetBy(1, 1);
                // The logo sits on the laptop's screen on the run-app page, by design.
                const bool both = what == "picture" && items[j].first == "picture";
                EXPECT_TRUE(both || !a.intersects(b)) << what << " covers " << items[j].first;
            }
        }
        for (const auto& f : vxread::unreadableTexts(*page.view())) ADD_FAILURE() << "\"" << f.text << "\": " << f.problem;
        pf::setTextDrawing(pf::TextDrawing::Glyphs);
        EXPECT_TRUE(pf::writeSnapshotPNG(*window_, snapshotPath("setup-resized-" + name + ".png")));
        pf::setTextDrawing(pf::TextDrawing::Bars);
    };
    auto resize = [&](pf::Size size) {
        useFacts(boardingtest::kTabletBundle, size.width, size.height);
        window_->setFrame({{0, 0}, size});
        flow_->view()->setFrame({{0, 0}, size});
        advance(0.5);
    };
    start();
    resize({1280, 720});
    check(*flow_->splashViewController(), {1280, 720}, "splash-1280x720");
    auto button = flow_->splashViewController()->outlets().setupButton.lock();
    ASSERT_TRUE(button);
    EXPECT_EQ(window_->hitTest(button->convertPointTo(button->bounds().center(), nullptr), nullptr), button.get())
        << "the setup button takes no finger where it shows";
    next();
    check(*flow_->macInstallViewController(), {1280, 720}, "install-1280x720");
    resize({960, 540});
    check(*flow_->macInstallViewController(), {960, 540}, "install-960x540");
    // The smallest window: the texts go up above Back and Next, the picture shrinks above them.
    resize({640, 540});
    check(*flow_->macInstallViewController(), {640, 540}, "install-640x540");
    next();
    check(*flow_->runAppViewController(), {640, 540}, "run-app-640x540");
    resize({960, 540});
    check(*flow_->runAppViewController(), {960, 540}, "run-app-960x540");
    auto nextButton = flow_->runAppViewController()->laptopOutlets().nextButton.lock();
    ASSERT_TRUE(nextButton);
    EXPECT_EQ(window_->hitTest(nextButton->convertPointTo(nextButton->bounds().center(), nullptr), nullptr),
              nextButton.get());
    resize({1366, 1024});
    check(*flow_->runAppViewController(), {1366, 1024}, "run-app-1366x1024");
}

TEST_F(BoardingSetupTest, SnapshotsOfEachPage) {
    flow_->startBoardingSetup();
    advance(0.5);
    EXPECT_TRUE(pf::writeSnapshotPNG(*flow_->view(), snapshotPath("setup-splash-opening.png")));
    advance(7);
    EXPECT_TRUE(pf::writeSnapshotPNG(*flow_->view(), snapshotPath("setup-splash.png")));
    next();
    EXPECT_TRUE(pf::writeSnapshotPNG(*flow_->view(), snapshotPath("setup-install.png")));
    next();
    for (int i = 0; i < 70; ++i) flow_->runAppViewController()->outlets().radioSignalView.lock()->__animationTimerCallback();
    EXPECT_TRUE(pf::writeSnapshotPNG(*flow_->view(), snapshotPath("setup-run-app.png")));
}

// Each logo is its square in the colour it was tinted, with the nib cut out so that what lies
// behind shows through it: on the splash page (white and red) and on the desktop-install sheet
// (red on the white page).
TEST_F(BoardingSetupTest, TheLogosAreTheirTintWithTheNibCutOut) {
    const pf::Color red = TBAppearance::defaultRedColor(), white = pf::Color::whiteColor();
    auto sheet = std::make_shared<TBBoardingMacInstallViewController>();
    sheet->configureForModalDisplay();
    auto splash = std::make_shared<TBBoardingSplashViewController>();
    splash->view();
    struct Case {
        const char* what;
        std::shared_ptr<pf::ImageView> logo;
        pf::Color square;
    };
    for (const Case& c : {Case{"white", splash->outlets().whiteLogoView.lock(), white},
                          Case{"red", splash->outlets().redLogoView.lock(), red},
                          Case{"sheet", sheet->laptopOutlets().laptopLogoView.lock(), red}}) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.logo);
        auto picture = pf::snapshotView(*c.logo);
        ASSERT_TRUE(picture);
        const double side = c.logo->bounds().size.width;
        // Half way along the nib, and a point of the square well away from it.
        const auto nib = picture->pixelAt(int(side * 0.5), int(side * 0.53));
        const auto square = picture->pixelAt(int(side * 0.25), int(side * 0.3));
        const auto rgba = [](const pf::Color& k) {
            return std::array<int, 4>{int(std::lround(k.red * 255)), int(std::lround(k.green * 255)),
                                      int(std::lround(k.blue * 255)), 255};
        };
        EXPECT_EQ(nib.alpha, 0);
        EXPECT_EQ((std::array<int, 4>{square.red, square.green, square.blue, square.alpha}), rgba(c.square));
    }
}

}  // namespace
