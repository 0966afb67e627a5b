// The phone's first-run flow and its pages: the layouts chosen by screen size, the hero's opening
// and closing, the moves between pages, the film page's web view and the problems page's Wi-Fi
// button, and a picture of every page at every phone size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "BoardingTesting.h"
#include "ClientBoardingUI/TBDiscoveryViewController.h"
#include "ClientBoardingUI/TBFirstRunPages.h"
#include "ClientBoardingUI/TBVirginMiniViewController.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Recorders.h"
#include "Platform/UI/TouchDispatcher.h"
#include "SharedUI/TBAppearance.h"

namespace {

using boardingtest::ScreenTest;

// Counts what it is sent, and by whom.
class FirstRunActionReceiver : public pf::Object {
public:
    // Registers one handler per action name; each call appends the name to calls and the sender to
    // senders, so calls[i] and senders[i] belong together and tests check both order and sender by
    // index.
    explicit FirstRunActionReceiver(std::vector<std::string> actions) {
        for (const auto& a : actions)
            registerAction(a, [this, a](pf::Object* sender) {
                calls.push_back(a);
                senders.push_back(sender);
            });
    }
    std::vector<std::string> calls;
    // Senders are raw pointers kept only for comparison with outlets; nothing here dereferences
    // them.
    std::vector<pf::Object*> senders;
};

class FirstRunTest : public ScreenTest {
protected:
    // Routes every console log line into console_ for consoleHas, keeping the earlier sink for
    // TearDown, empties the shared outbox so only this test's opened URLs are recorded, and starts
    // each test on a 667×375 phone.
    void SetUp() override {
        ScreenTest::SetUp();
        previousSink_ = TBLogManager::setConsoleSink([this](std::string_view line) { console_.emplace_back(line); });
        pf::Outbox::shared().reset();
        phone(667, 375);
    }
    // Releases the flow before its window, then undoes SetUp's outbox reset and console sink in
    // reverse order.
    void TearDown() override {
        flow_.reset();
        window_.reset();
        pf::Outbox::shared().reset();
        TBLogManager::setConsoleSink(previousSink_);
        ScreenTest::TearDown();
    }
    // Screen size in points; the bundle is the phone edition's and the device a phone.
    void phone(double w, double h) { useFacts(boardingtest::kPhoneBundle, w, h, "iPhone"); }
    // A flow on screen, its hero opened.
    void showFlow(bool open = true) {
        // Each call makes a new window and flow, dropping any earlier ones, and points the flow's
        // Wi-Fi pair at wifi_ so a press of the problems page's Wi-Fi button can be counted. When
        // open, the 0.75 s opening runs and 2 s pass, beyond its end at 1.875 s.
        window_ = std::make_shared<pf::Window>(pf::Screen::bounds());
        flow_ = std::make_shared<TBVirginMiniViewController>();
        wifi_ = std::make_shared<FirstRunActionReceiver>(std::vector<std::string>{"wifi:"});
        flow_->setWifiManualTarget(wifi_);
        flow_->setWifiManualAction("wifi:");
        window_->addSubview(flow_->view());
        window_->makeKeyAndVisible();
        if (open) {
            flow_->animateOpenWithDuration(0.75, nullptr);
            advance(2);
        }
    }
    static void press(const std::weak_ptr<pf::Button>& button) {
        // Sends touch-up-inside straight to the button, without hit testing; if the button is
        // gone, the fatal failure only leaves this helper.
        auto b = button.lock();
        ASSERT_TRUE(b);
        b->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    }
    bool consoleHas(std::string_view text) const {
        return std::any_of(console_.begin(), console_.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    // The flow's page views, bottom to top.
    std::vector<pf::View*> stack() const {
        std::vector<pf::View*> views;
        // Subviews are listed in their order, bottom first, so back() is the topmost page.
        for (const auto& v : flow_->view()->subviews()) views.push_back(v.get());
        return views;
    }

    std::shared_ptr<pf::Window> window_;
    std::shared_ptr<TBVirginMiniViewController> flow_;
    std::shared_ptr<FirstRunActionReceiver> wifi_;
    std::vector<std::string> console_;
    TBLogManager::ConsoleSink previousSink_;
};

TEST_F(FirstRunTest, EachPageLoadsTheLayoutOfItsScreenSizeAtOnce) {
    struct Case {
        const char* bundle;
        double w, h;
        const char* suffix;  // "" outside the phone edition
        bool error;
    };
    // The longer side picks the layout: 666 points and more use the 667×375 layouts, 480 to 665
    // the 480×320 ones, and under 480 still loads 480×320 but logs an error; the tablet edition
    // uses the bare class name.
    const Case cases[] = {
        {boardingtest::kPhoneBundle, 736, 414, "-667x375", false},
        {boardingtest::kPhoneBundle, 667, 375, "-667x375", false},
        {boardingtest::kPhoneBundle, 666, 375, "-667x375", false},
        {boardingtest::kPhoneBundle, 665, 375, "-480x320", false},
        {boardingtest::kPhoneBundle, 568, 320, "-480x320", false},
        {boardingtest::kPhoneBundle, 320, 568, "-480x320", false},  // the longer side counts
        {boardingtest::kPhoneBundle, 480, 320, "-480x320", false},
        {boardingtest::kPhoneBundle, 479, 320, "-480x320", true},
        {boardingtest::kTabletBundle, 1024, 768, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.w)) + "x" + std::to_string(int(c.h)) + " " + c.bundle);
        // A bundle with "Mini" in its name runs as a phone, any other as a tablet.
        useFacts(c.bundle, c.w, c.h, std::string(c.bundle).find("Mini") != std::string::npos ? "iPhone" : "iPad");
        // Cleared per case so the error check sees only this case's page loads.
        console_.clear();
        // create() loads each view at once, so the layout name is known without touching view().
        const std::shared_ptr<pf::ViewController> pages[] = {
            TBHeroViewController::create(), TBOSXInstallViewController::create(), TBFollowViewController::create(),
            TBProblemsViewController::create(), TBDiscoveryViewController_mini::create()};
        for (const auto& page : pages) {
            EXPECT_TRUE(page->isViewLoaded()) << page->className();
            EXPECT_EQ(page->layoutName(), std::string(page->className()) + c.suffix);
        }
        EXPECT_EQ(consoleHas("shouldnot be getting here"), c.error);
        // The film page has one layout and loads it when first used.
        auto film = std::make_shared<TBWatchFilmViewController>();
        EXPECT_FALSE(film->isViewLoaded());
        EXPECT_EQ(film->layoutName(), "TBWatchFilmViewController");
        film->view();
        EXPECT_TRUE(film->outlets().webView.lock());
    }
}

TEST_F(FirstRunTest, TheOpeningEndsAtOneAndSevenEighthsSecondsAndCleansUp) {
    // Once at 0.75 s and once at zero duration, which must reach the same end state within 0.01 s.
    for (double d : {0.75, 0.0}) {
        SCOPED_TRACE(d);
        // Not opened yet, so the opening under test is the first.
        showFlow(false);
        auto hero = flow_->heroPage();
        const auto& o = hero->outlets();
        // The layout's frames, which the opening must give back at its end.
        const pf::Rect titleDog = o.titleDogHeadImageView.lock()->frame();
        const pf::Rect next = o.nextButton.lock()->frame();
        // Cleared so records[0] is this opening's first key frame.
        pf::AnimationLog::clear();
        int done = 0;
        bool flag = false;
        flow_->animateOpenWithDuration(d, [&](bool finished) {
            ++done;
            flag = finished;
        });
        if (d > 0) {
            // One over 0.75 s after 0.375 s, Two over 0.375 s after 0.375 s more.
            const auto records = pf::AnimationLog::records();
            ASSERT_GE(records.size(), 1u);
            EXPECT_DOUBLE_EQ(records[0].duration, 0.75);
            EXPECT_DOUBLE_EQ(records[0].delay, 0.375);
            EXPECT_TRUE(records[0].changed(*o.openingDogHeadImageView.lock(), "position") ||
                        records[0].changed(*o.openingDogHeadImageView.lock(), "bounds"));
            // Key frame One ends at 0.375 + 0.75 = 1.125 s; just after it the log holds Two, due
            // to end at 1.125 + 0.375 + 0.375 = 1.875 s.
            advance(1.125 + 0.01);
            const auto later = pf::AnimationLog::records();
            ASSERT_EQ(later.size(), 2u);
            EXPECT_DOUBLE_EQ(later[1].duration, 0.375);
            EXPECT_DOUBLE_EQ(later[1].delay, 0.375);
            // Brings the clock to 1.86 s, just before 1.875 s: nothing has finished and the
            // opening dog head is still present; 0.03 s more passes the end.
            advance(1.86 - 1.135);
            EXPECT_EQ(done, 0);
            EXPECT_TRUE(o.openingDogHeadImageView.lock()) << "still there before the end";
            advance(0.03);
        } else {
            advance(0.01);
        }
        EXPECT_EQ(done, 1);
        EXPECT_TRUE(flag);
        // The outlet is weak, so its expiry shows the view was removed and freed, not only hidden.
        EXPECT_FALSE(o.openingDogHeadImageView.lock()) << "the opening dog head is removed";
        EXPECT_EQ(o.titleDogHeadImageView.lock()->alpha(), 1);
        // The title rests at alpha 0.6; the dog head and both buttons at 1.
        EXPECT_EQ(o.titleLabel.lock()->alpha(), 0.6);
        EXPECT_EQ(o.nextButton.lock()->alpha(), 1);
        EXPECT_EQ(o.videoButton.lock()->alpha(), 1);
        EXPECT_EQ(o.titleDogHeadImageView.lock()->frame(), titleDog);
        EXPECT_EQ(o.nextButton.lock()->frame(), next) << "slid back into place";
    }
}

TEST_F(FirstRunTest, TheHeroClosesBySlidingItsDogHeadByScreenSizeThenRunsNext) {
    struct Case {
        double w, h, dx, dy;
    };
    // dx and dy are how far the title dog head moves from its layout spot; only 667×375 also lifts
    // it, by 17 points.
    const Case cases[] = {{667, 375, -158, -17}, {736, 414, -158, 0}, {568, 320, -137, 0}, {480, 320, -137, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        phone(c.w, c.h);
        auto hero = TBHeroViewController::create();
        auto next = std::make_shared<FirstRunActionReceiver>(std::vector<std::string>{"next:", "film:"});
        hero->setNextTarget(next);
        hero->setNextAction("next:");
        hero->setVideoTarget(next);
        hero->setVideoAction("film:");
        const pf::Rect before = hero->outlets().titleDogHeadImageView.lock()->frame();
        press(hero->outlets().videoButton);
        ASSERT_EQ(next->calls, std::vector<std::string>{"film:"}) << "the film pair runs at once";
        // The sender is the video button itself, and nothing is animated before the pair runs.
        EXPECT_EQ(next->senders[0], hero->outlets().videoButton.lock().get());
        press(hero->outlets().nextButton);
        // Next waits for two 0.75 s animations, 1.5 s in all: nothing by 1.49 s, the pair sent by
        // 1.51 s, with the next button as sender.
        advance(1.49);
        EXPECT_EQ(next->calls.size(), 1u) << "two animations of 0.75 s first";
        advance(0.02);
        ASSERT_EQ(next->calls.size(), 2u);
        EXPECT_EQ(next->senders[1], hero->outlets().nextButton.lock().get());
        const pf::Rect after = hero->outlets().titleDogHeadImageView.lock()->frame();
        EXPECT_DOUBLE_EQ(after.origin.x - before.origin.x, c.dx);
        EXPECT_DOUBLE_EQ(after.origin.y - before.origin.y, c.dy);
        EXPECT_EQ(after.size, before.size);
        EXPECT_EQ(hero->outlets().titleLabel.lock()->alpha(), 0);
    }
}

TEST_F(FirstRunTest, TheInstallPageMovesOnByScreenSizeResetsAndSkipsItsAnimationWhenAsked) {
    struct Case {
        double w, h;
        pf::Rect dog;
        double macShift;
    };
    // dog is the dog head's frame after the move and macShift how far left macView goes, per
    // screen size.
    const Case cases[] = {{667, 375, {{279, 31}, {109, 109}}, 157}, {568, 320, {{158, 23}, {100, 100}}, 104}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        phone(c.w, c.h);
        auto page = TBOSXInstallViewController::create();
        auto next = std::make_shared<FirstRunActionReceiver>(std::vector<std::string>{"next:"});
        page->setNextTarget(next);
        page->setNextAction("next:");
        const auto& o = page->outlets();
        // The layout frames, which resetUI must restore.
        const pf::Rect dog = o.dogHeadImageView.lock()->frame(), mac = o.macView.lock()->frame();
        EXPECT_EQ(o.arrowImageView.lock()->alpha(), 0.4);

        // Without the animation the press sends the pair in the same turn and leaves every frame
        // and alpha as laid out.
        page->setDoNotAnimateNext(true);
        press(o.nextButton);
        EXPECT_EQ(next->calls.size(), 1u) << "at once";
        EXPECT_EQ(o.dogHeadImageView.lock()->frame(), dog) << "nothing moves";
        EXPECT_EQ(o.nextButton.lock()->alpha(), 1);

        page->setDoNotAnimateNext(false);
        press(o.nextButton);
        // Animated, the pair is sent once the move ends, somewhere between 0.44 s and 0.46 s, with
        // five views faded to 0.
        advance(0.44);
        EXPECT_EQ(next->calls.size(), 1u);
        advance(0.02);
        EXPECT_EQ(next->calls.size(), 2u);
        EXPECT_EQ(o.dogHeadImageView.lock()->frame(), c.dog);
        EXPECT_DOUBLE_EQ(o.macView.lock()->frame().origin.x, mac.origin.x - c.macShift);
        for (pf::View* v : {static_cast<pf::View*>(o.arrowImageView.lock().get()), static_cast<pf::View*>(o.macLabel.lock().get()),
                            static_cast<pf::View*>(o.centerLabel1.lock().get()), static_cast<pf::View*>(o.centerLabel2.lock().get()),
                            static_cast<pf::View*>(o.nextButton.lock().get())})
            EXPECT_EQ(v->alpha(), 0);

        // resetUI puts back the layout frames and the resting alphas: 0.4 for the arrow, 0.6 for
        // macLabel and the first centre label, 1 for the second centre label and the button.
        page->resetUI();
        EXPECT_EQ(o.dogHeadImageView.lock()->frame(), dog);
        EXPECT_EQ(o.macView.lock()->frame(), mac);
        EXPECT_EQ(o.arrowImageView.lock()->alpha(), 0.4);
        EXPECT_EQ(o.macLabel.lock()->alpha(), 0.6);
        EXPECT_EQ(o.centerLabel1.lock()->alpha(), 0.6);
        EXPECT_EQ(o.centerLabel2.lock()->alpha(), 1);
        EXPECT_EQ(o.nextButton.lock()->alpha(), 1);
    }
}

TEST_F(FirstRunTest, TheDownloadLinkAsksTheUserToGoToTheirMacInAnAlertThatATouchCloses) {
    showFlow();
    press(flow_->heroPage()->outlets().nextButton);
    // The hero's 1.5 s close and the install page's 0.75 s fade end near 2.25 s, so 2.3 s lands
    // after both.
    advance(2.3);
    auto install = flow_->installPage();
    ASSERT_TRUE(install);
    auto link = install->outlets().centerLabel2.lock();
    // The link is a label, so it takes a tap only through user interaction and a gesture
    // recognizer.
    EXPECT_TRUE(link->isUserInteractionEnabled());
    EXPECT_FALSE(link->gestureRecognizers().empty());

    // A finger on the link, as on the screen.
    pf::TouchDispatcher touches(window_);
    uint64_t id = 0;
    // Each tap has a new contact id and goes through the window's hit testing, unlike press: the
    // contact is dispatched as first built, then as Ended at the same spot, and 0.5 s passes for
    // any presentation to finish.
    auto tap = [&](pf::Point at) {
        pf::TouchDispatcher::Contact contact;
        contact.id = ++id;
        contact.location = at;
        touches.dispatch({contact});
        contact.phase = pf::Touch::Phase::Ended;
        touches.dispatch({contact});
        advance(0.5);
    };
    // The view's centre in window coordinates, where the dispatcher expects touches.
    auto centre = [](const pf::View& v) { return v.convertPointTo(v.bounds().center(), nullptr); };
    tap(centre(*link));
    auto* presented = install->presentedViewController();
    // Turns the presented controller back into a shared alert pointer; any other kind of
    // controller gives null and fails the assert.
    auto alert = presented ? std::dynamic_pointer_cast<pf::AlertController>(presented->sharedAs<pf::ViewController>())
                           : nullptr;
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), "Go to your Mac");
    EXPECT_EQ(alert->message(), "You need to visit\nhttps://vellumix.app/mini\non your Mac in order to complete the "
                                "install process");
    EXPECT_EQ(alert->preferredStyle(), pf::AlertController::Style::Alert);
    EXPECT_EQ(alert->actionTitles(), std::vector<std::string>{"OK"});
    EXPECT_EQ(alert->view()->window(), window_.get()) << "drawn over the page";
    EXPECT_TRUE(pf::writeSnapshotPNG(*window_, snapshotPath("firstrun-download-link-alert.png")));

    // Its OK, touched, takes it away; then the page's own button answers again.
    pf::Button* ok = nullptr;
    // Walks the alert's whole view tree for a button titled OK; if several match, the last one
    // visited is kept.
    std::function<void(pf::View&)> find = [&](pf::View& v) {
        if (auto* b = dynamic_cast<pf::Button*>(&v); b && b->currentTitle() == "OK") ok = b;
        for (const auto& sub : v.subviews()) find(*sub);
    };
    find(*alert->view());
    ASSERT_TRUE(ok);
    tap(centre(*ok));
    EXPECT_EQ(install->presentedViewController(), nullptr);
    EXPECT_EQ(alert->view()->window(), nullptr);
    // Tapped, not pressed, so the install page's next button must again win hit testing now the
    // alert is gone.
    tap(centre(*install->outlets().nextButton.lock()));
    advance(2.3);
    EXPECT_TRUE(flow_->followPage()) << "the next button took the touch";
}

TEST_F(FirstRunTest, PagesFollowOneAnotherForwardAndBackEachANewObject) {
    showFlow();
    std::weak_ptr<TBHeroViewController> firstHero = flow_->heroPage();
    press(flow_->heroPage()->outlets().nextButton);
    // Just past the hero's 1.5 s close, the install page has been added on top of it.
    advance(1.51);  // the hero's closing animation
    auto install = flow_->installPage();
    ASSERT_TRUE(install);
    EXPECT_EQ(install->view()->alpha(), 1) << "fading in over 0.75 s";
    EXPECT_TRUE(flow_->heroPage()) << "the hero stays until the install page is in";
    // After the install page's 0.75 s fade the old hero is removed and, with no other owner,
    // freed.
    advance(0.76);
    EXPECT_FALSE(flow_->heroPage());
    EXPECT_TRUE(firstHero.expired());
    EXPECT_EQ(stack(), std::vector<pf::View*>{install->view().get()});
    const pf::Rect installFrame = install->view()->frame();
    flow_->viewWillAppear(false);
    EXPECT_EQ(install->view()->frame(), installFrame) << "nothing to frame without a hero";

    // Next, then back: the follow page goes, the install page shows again, reset.
    press(install->outlets().nextButton);
    // 0.46 s passes the install page's own move, which adds the follow page; the install page
    // resets only after the follow page's 0.5 s fade, checked at 0.97 s.
    advance(0.46);
    auto follow = flow_->followPage();
    ASSERT_TRUE(follow);
    EXPECT_EQ(install->outlets().arrowImageView.lock()->alpha(), 0) << "not reset before the follow page is in";
    advance(0.51);
    EXPECT_EQ(install->outlets().arrowImageView.lock()->alpha(), 0.4);
    EXPECT_EQ(install->outlets().nextButton.lock()->alpha(), 1);
    EXPECT_EQ(stack(), (std::vector<pf::View*>{install->view().get(), follow->view().get()}));
    // Back first plays the follow page's own fade, and the follow page is gone 0.76 s after it,
    // leaving the install page alone.
    press(follow->outlets().backButton);
    advance(0.51);  // the page's own fade first
    EXPECT_TRUE(flow_->followPage());
    advance(0.76);
    EXPECT_FALSE(flow_->followPage());
    EXPECT_EQ(stack(), std::vector<pf::View*>{install->view().get()});

    // Forward again makes a new follow page.
    std::weak_ptr<TBFollowViewController> oldFollow = follow;
    // Dropping the test's reference leaves the flow as the only owner, so expiry proves the flow
    // released it.
    follow.reset();
    press(install->outlets().nextButton);
    advance(1);
    EXPECT_TRUE(oldFollow.expired());
    ASSERT_TRUE(flow_->followPage());

    // Back from the install page (after the follow page went) makes a new hero and replays
    // its opening inside the 0.5 s fade of the opening dog head.
    press(flow_->followPage()->outlets().backButton);
    advance(1.3);
    pf::AnimationLog::clear();
    // The install page fades its subviews for 0.5 s, then a new hero replaces it; the opening
    // replays at 0.5 s with its first key frame delayed 0.25 s, half the duration, as 0.375 s is
    // half of 0.75 s.
    press(install->outlets().backButton);
    advance(0.49);
    EXPECT_EQ(flow_->installPage(), install) << "the page fades its subviews first";
    advance(0.02);
    EXPECT_FALSE(flow_->installPage());
    auto hero = flow_->heroPage();
    ASSERT_TRUE(hero);
    EXPECT_EQ(stack(), std::vector<pf::View*>{hero->view().get()});
    auto opening = hero->outlets().openingDogHeadImageView.lock();
    ASSERT_TRUE(opening);
    const auto fade = pf::AnimationLog::lastChanging(*opening, "opacity");
    ASSERT_TRUE(fade);
    EXPECT_DOUBLE_EQ(fade->duration, 0.5);
    EXPECT_EQ(opening->alpha(), 1);
    const auto records = pf::AnimationLog::records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const pf::AnimationRecord& r) {
        return r.duration == 0.5 && r.delay == 0.25;
    })) << "key frame One of an opening of 0.5 s";
    advance(1.3);
    EXPECT_FALSE(opening->superview()) << "the replayed opening ends like the first";
    EXPECT_EQ(hero->outlets().titleLabel.lock()->alpha(), 0.6);
    EXPECT_EQ(hero->outlets().nextButton.lock()->alpha(), 1);
    EXPECT_EQ(hero->outlets().videoButton.lock()->alpha(), 1);
    // Nothing left to frame once the hero is gone; before, the hero takes the flow's bounds.
    hero->view()->setFrame({{0, 0}, {10, 10}});
    flow_->viewWillAppear(false);
    EXPECT_EQ(hero->view()->frame(), flow_->view()->bounds());
}

// One leaving step at a time: Back pressed while Next's step runs (or Next while Back's) is
// ignored, so the flow shows the pages of one move only, and the next press works again.
TEST_F(FirstRunTest, APressWhileThePageIsLeavingIsIgnored) {
    // Both orders: Next then Back, and Back then Next.
    for (bool nextFirst : {true, false}) {
        SCOPED_TRACE(nextFirst);
        showFlow();
        press(flow_->heroPage()->outlets().nextButton);
        advance(2.3);
        auto install = flow_->installPage();
        ASSERT_TRUE(install);
        press(nextFirst ? install->outlets().nextButton : install->outlets().backButton);
        // 0.3 s is inside the first press's leaving step, so the second press lands while it runs.
        advance(0.3);
        press(nextFirst ? install->outlets().backButton : install->outlets().nextButton);
        advance(3);
        // Next first ends on the follow page, so two backs are walked to reach the hero; Back
        // first reaches it directly. Either way one hero stands alone.
        if (nextFirst) {
            auto follow = flow_->followPage();
            ASSERT_TRUE(follow);
            EXPECT_FALSE(flow_->heroPage());
            EXPECT_EQ(stack(), (std::vector<pf::View*>{install->view().get(), follow->view().get()}));
            press(follow->outlets().backButton);
            advance(1.3);
            EXPECT_EQ(stack(), std::vector<pf::View*>{install->view().get()});
            press(install->outlets().backButton);
            advance(3);
        }
        EXPECT_FALSE(flow_->followPage());
        EXPECT_FALSE(flow_->installPage());
        ASSERT_TRUE(flow_->heroPage());
        EXPECT_EQ(stack(), std::vector<pf::View*>{flow_->heroPage()->view().get()});
    }
}

TEST_F(FirstRunTest, BackWhileTheInstallPageFadesInKeepsTheNewHero) {
    showFlow();
    press(flow_->heroPage()->outlets().nextButton);
    advance(1.51);
    auto install = flow_->installPage();
    ASSERT_TRUE(install);
    // Back before the install page has finished fading in: the new hero is made while the old
    // one's removal is still to come, and that removal must leave the new one alone.
    press(install->outlets().backButton);
    // 0.51 s covers the install page's 0.5 s fade; the new hero then exists.
    advance(0.51);
    auto hero = flow_->heroPage();
    ASSERT_TRUE(hero);
    // The install page came in at 1.5 s, so the old hero's removal falls due near 2.25 s; the
    // clock is now 2.52 s, past it, and the new hero must still be the one shown.
    advance(0.5);
    EXPECT_EQ(flow_->heroPage(), hero);
    EXPECT_EQ(stack(), std::vector<pf::View*>{hero->view().get()});
    advance(1.5);
    press(hero->outlets().nextButton);
    advance(2.3);
    EXPECT_TRUE(flow_->installPage()) << "the new hero still leads on";
}

// It leaves by OK, or by Escape, Return or Enter as OK; its two buttons stand centred as a row.
TEST_F(FirstRunTest, TheProblemsPageSlidesOverTheFollowPageAndItsWiFiButtonRunsTheFlowsPair) {
    enum Close { Ok, Escape, Return };
    struct Case {
        bool pairSet;
        Close close;
    };
    // Cases pair each closing way with whether the Wi-Fi target is set; only the Escape case
    // clears it.
    for (const Case c : {Case{true, Ok}, Case{false, Escape}, Case{true, Return}}) {
        SCOPED_TRACE(::testing::Message() << c.pairSet << " " << c.close);
        showFlow();
        // With no target the button's press logs that nothing responds, instead of sending.
        if (!c.pairSet) flow_->setWifiManualTarget(nullptr);
        press(flow_->heroPage()->outlets().nextButton);
        advance(2.3);
        press(flow_->installPage()->outlets().nextButton);
        advance(1);
        auto follow = flow_->followPage();
        ASSERT_TRUE(follow);
        const pf::Rect followFrame = follow->view()->frame();
        press(follow->outlets().problemsButton);
        auto problems = flow_->problemsPage();
        ASSERT_TRUE(problems);
        // The last opacity animation on the page view shows it came in over 0.15 s, moving its
        // transform in the same animation and ending at identity.
        const auto in = pf::AnimationLog::lastChanging(*problems->view(), "opacity");
        ASSERT_TRUE(in);
        EXPECT_DOUBLE_EQ(in->duration, 0.15);
        EXPECT_TRUE(in->changed(*problems->view(), "transform"));
        EXPECT_TRUE(problems->view()->transform().isIdentity());
        EXPECT_EQ(problems->outlets().supportInfoLabel.lock()->text(),
                  TBLocalizedString("firstRun/problems/support")) << "as the layout gives it";

        // Cleared so the missing-target message can only come from this press.
        console_.clear();
        press(problems->outlets().wifiButton);
        if (c.pairSet) {
            ASSERT_EQ(wifi_->calls.size(), 1u);
            EXPECT_EQ(wifi_->senders[0], problems->outlets().wifiButton.lock().get());
        } else {
            EXPECT_TRUE(consoleHas("doesnt respond to wifi:"));
        }
        EXPECT_EQ(flow_->problemsPage(), problems) << "the problems page stays";

        const auto wifi = problems->outlets().wifiButton.lock();
        const auto ok = problems->outlets().okButton.lock();
        ASSERT_TRUE(wifi && ok && wifi->superview() == ok->superview());
        // Centred as a row: the gap before the Wi-Fi button and the gap after OK differ by at most
        // a point, and both share one top.
        const double room = ok->superview()->bounds().size.width;
        EXPECT_LE(std::fabs(wifi->frame().minX() - (room - ok->frame().maxX())), 1) << "centred";
        EXPECT_DOUBLE_EQ(wifi->frame().minY(), ok->frame().minY());

        switch (c.close) {
            case Ok: press(ok); break;
            case Escape: EXPECT_TRUE(window_->performEscape()); break;
            case Return: EXPECT_TRUE(window_->performReturn()); break;
        }
        // At 0.14 s, inside the 0.15 s leave, the page is transparent and moved 50 points down but
        // still in the flow; by 0.16 s it is removed.
        advance(0.14);
        EXPECT_TRUE(flow_->problemsPage());
        EXPECT_EQ(problems->view()->transform(), pf::AffineTransform::translation(0, 50));
        EXPECT_EQ(problems->view()->alpha(), 0);
        advance(0.02);
        EXPECT_FALSE(flow_->problemsPage());
        EXPECT_FALSE(problems->view()->superview());
        EXPECT_EQ(follow->view()->frame(), followFrame);
        EXPECT_EQ(follow->view()->alpha(), 1) << "the follow page under it is not touched";
        EXPECT_EQ(flow_->followPage(), follow);
    }
}

// A key pressed while the problems page or the film comes in acts on it, and one pressed while it
// goes acts on the follow or hero page left under it, which takes neither key: at every moment of
// their animations, as once they have ended. Escape, and on the problems page Return, leave it as
// its OK or Close does, once.
TEST_F(FirstRunTest, AKeyAsTheProblemsPageOrTheFilmComesInOrGoesActsOnWhatWillStand) {
    enum Key { Escape, Return };
    struct Case {
        const char* name;
        double duration;
        Key key;
        bool exit;  // the key comes as it goes (left by its own button), not as it comes
    };
    const Case cases[] = {
        {"the problems page", TBVirginMiniViewController::kProblemsFade, Escape, false},
        {"the problems page", TBVirginMiniViewController::kProblemsFade, Return, false},
        {"the problems page", TBVirginMiniViewController::kProblemsFade, Escape, true},
        {"the problems page", TBVirginMiniViewController::kProblemsFade, Return, true},
        {"the film", TBVirginMiniViewController::kFilmDuration, Escape, false},
        {"the film", TBVirginMiniViewController::kFilmDuration, Escape, true},
    };
    for (const Case& c : cases) {
        // part is the fraction of the come-in or leave animation run before the key is sent, from
        // its very start to 0.8.
        for (double part : {0.0, 0.2, 0.5, 0.8}) {
            SCOPED_TRACE(std::string(c.key == Escape ? "Escape " : "Return ") + std::to_string(part) +
                         " of the way through " + c.name + (c.exit ? " going" : " coming in"));
            showFlow();
            const bool film = c.name == std::string("the film");
            auto shown = [&] { return film ? bool(flow_->filmPage()) : bool(flow_->problemsPage()); };
            if (film) {
                press(flow_->heroPage()->outlets().videoButton);
            } else {
                press(flow_->heroPage()->outlets().nextButton);
                advance(2.3);
                press(flow_->installPage()->outlets().nextButton);
                advance(1);
                ASSERT_TRUE(flow_->followPage());
                press(flow_->followPage()->outlets().problemsButton);
            }
            ASSERT_TRUE(shown());
            // To send the key during the leave, wait past the come-in and close with the page's
            // own button first.
            if (c.exit) {
                advance(c.duration + 0.1);
                if (film)
                    press(flow_->filmPage()->outlets().closeButton);
                else
                    press(flow_->problemsPage()->outlets().okButton);
            }
            advance(c.duration * part);
            console_.clear();
            // Coming in, the page takes the key; going, the page below takes neither Escape nor
            // Return, so the call reports it untaken.
            const bool taken = c.key == Escape ? window_->performEscape() : window_->performReturn();
            EXPECT_EQ(taken, !c.exit) << (c.exit ? "taken by the page that goes" : "not taken");
            advance(1);
            EXPECT_FALSE(shown()) << "the key was lost";
            // The close log appears only when the key itself closed the film.
            EXPECT_EQ(consoleHas("__closeFilm:"), film && !c.exit);
            if (!film && !c.exit) {
                const auto follow = flow_->followPage();
                ASSERT_TRUE(follow);
                EXPECT_EQ(follow->view()->alpha(), 1) << "the follow page under it is not touched";
            }
        }
    }
}

// Escape (the keyboard's key) closes the film as its Close does.
TEST_F(FirstRunTest, TheFilmLoadsFromTheWebSiteAndClosesWithThePageAsSender) {
    showFlow();
    struct Case {
        bool fails;
        bool escape;  // closed by the key, not by its button
    };
    std::weak_ptr<TBWatchFilmViewController> previous;
    // A load that succeeds and is closed by the button, then one that fails and is closed by
    // Escape.
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.fails);
        console_.clear();
        press(flow_->heroPage()->outlets().videoButton);
        EXPECT_TRUE(consoleHas("__watchFilm"));
        auto film = flow_->filmPage();
        ASSERT_TRUE(film);
        EXPECT_TRUE(previous.expired()) << "each film is a new page";
        previous = film;
        EXPECT_EQ(stack().back(), film->view().get());
        // The page arrives with a 2-point red border that has turned clear by 0.34 s.
        EXPECT_EQ(film->view()->layer()->borderWidth(), 2);
        EXPECT_EQ(film->view()->layer()->borderColor(), TBAppearance::defaultRedColor());
        auto web = film->outlets().webView.lock();
        ASSERT_TRUE(web);
        ASSERT_EQ(web->requests().size(), 1u);
        EXPECT_EQ(web->requests()[0].url, "https://vellumix.app/inappvideo/mini/index.html");
        advance(0.34);
        EXPECT_EQ(film->view()->layer()->borderColor(), pf::Color::clearColor());
        EXPECT_TRUE(film->view()->transform().isIdentity());
        auto loading = film->outlets().loadingLabel.lock();
        if (c.fails) {
            // The failure's message is logged with an error prefix and shown in the loading label.
            web->failLoad({"net", -1009, "The Internet connection appears to be offline."});
            EXPECT_TRUE(consoleHas("error: The Internet connection appears to be offline."));
            // It says why, whole and within the page, in place of waiting for ever.
            EXPECT_FALSE(loading->isHidden());
            EXPECT_EQ(loading->text(), "The Internet connection appears to be offline.");
            EXPECT_TRUE(loading->showsWholeText());
            EXPECT_TRUE(film->view()->bounds().contains(loading->frame().origin));
            EXPECT_LE(loading->frame().maxX(), film->view()->bounds().maxX());
        } else {
            web->finishLoad();
            EXPECT_TRUE(loading->isHidden());
        }
        press(film->outlets().openInSafariButton);
        // The open button sends the site URL to the shared outbox, which records it.
        EXPECT_EQ(pf::Outbox::shared().openedURLs().back(), "https://vellumix.app/iphone/#modal-video");

        if (c.escape)
            EXPECT_TRUE(window_->performEscape());
        else
            press(film->outlets().closeButton);
        EXPECT_TRUE(consoleHas("__closeFilm:"));
        // The web view leaves in the same turn; the page itself is removed between 0.32 s and 0.34
        // s.
        EXPECT_FALSE(web->superview()) << "the film ends at once";
        advance(0.32);
        EXPECT_TRUE(flow_->filmPage());
        advance(0.02);
        EXPECT_FALSE(flow_->filmPage());
        EXPECT_FALSE(film->view()->superview());
    }
    // The close pair gets the page itself.
    auto film = std::make_shared<TBWatchFilmViewController>();
    film->view();
    auto closer = std::make_shared<FirstRunActionReceiver>(std::vector<std::string>{"close:"});
    film->setCloseTarget(closer);
    film->setCloseAction("close:");
    press(film->outlets().closeButton);
    ASSERT_EQ(closer->senders.size(), 1u);
    EXPECT_EQ(closer->senders[0], film.get());
}

TEST_F(FirstRunTest, SnapshotsOfEveryPageAtEveryPhoneSize) {
    struct Size {
        double w, h;
    };
    // Each size gets a fresh flow and a picture of every page: the hero before and after its
    // opening, the film, install, follow and problems pages.
    for (const Size s : {Size{736, 414}, Size{667, 375}, Size{568, 320}, Size{480, 320}}) {
        phone(s.w, s.h);
        const std::string tag = std::to_string(int(s.w)) + "x" + std::to_string(int(s.h));
        showFlow(false);
        EXPECT_TRUE(pf::writeSnapshotPNG(*flow_->view(), snapshotPath("firstrun-" + tag + "-hero-opening.png")));
        flow_->animateOpenWithDuration(0.75, nullptr);
        advance(2);
        EXPECT_TRUE(pf::writeSnapshotPNG(*flow_->view(), snapshotPath("firstrun-" + tag + "-hero.png")));
        press(flow_->heroPage()->outlets().videoButton);
        advance(0.4);
        EXPECT_TRUE(pf::writeSnapshotPNG(*flow_->view(), snapshotPath("firstrun-" + tag + "-film.png")));
        press(flow_->filmPage()->outlets().closeButton);
        // 0.4 s clears the film's leave before the hero's next is pressed.
        advance(0.4);
        press(flow_->heroPage()->outlets().nextButton);
        advance(2.3);
        EXPECT_TRUE(pf::writeSnapshotPNG(*flow_->view(), snapshotPath("firstrun-" + tag + "-install.png")));
        press(flow_->installPage()->outlets().nextButton);
        advance(1);
        EXPECT_TRUE(pf::writeSnapshotPNG(*flow_->view(), snapshotPath("firstrun-" + tag + "-follow.png")));
        press(flow_->followPage()->outlets().problemsButton);
        // 0.2 s passes the problems page's 0.15 s come-in.
        advance(0.2);
        EXPECT_TRUE(pf::writeSnapshotPNG(*flow_->view(), snapshotPath("firstrun-" + tag + "-problems.png")));
    }
}

}  // namespace
