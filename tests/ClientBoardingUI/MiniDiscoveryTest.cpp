// The phone's discovery screen in its container: the logo's place by screen size, the waiting and
// connecting states, the share sheet, the desktop-install page laid over the screen, the first-run
// flow of a new user, and a picture of each state at every phone size.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "BoardingTesting.h"
#include "ClientBoardingUI/TBBoardingViewController.h"
#include "ClientBoardingUI/TBDiscoveryViewController.h"
#include "ClientBoardingUI/TBRootViewController.h"
#include "ClientBoardingUI/TBVirginMiniViewController.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "Legibility/Legibility.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Recorders.h"
#include "Platform/UI/TouchDispatcher.h"
#include "SharedUI/TBAppearance.h"

namespace {

using boardingtest::ScreenTest;

// Records the sender of each call to the named action, so a test can see that a button reached a
// target handed over as the root's Wi-Fi pair.
class MiniDiscoveryActionReceiver : public pf::Object {
public:
    explicit MiniDiscoveryActionReceiver(const std::string& action) {
        registerAction(action, [this](pf::Object* sender) { senders.push_back(sender); });
    }
    std::vector<pf::Object*> senders;
};

class MiniDiscoveryTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // Console lines are captured into console_ for consoleHas(); the earlier sink is kept so
        // TearDown can put it back. Each test starts on a 667x375 phone.
        previousSink_ = TBLogManager::setConsoleSink([this](std::string_view line) { console_.emplace_back(line); });
        phone(667, 375);
    }
    void TearDown() override {
        // The window and root are dropped before the earlier sink returns, so any line they log as
        // they go still lands in console_.
        root_vc_.reset();
        window_.reset();
        TBLogManager::setConsoleSink(previousSink_);
        ScreenTest::TearDown();
    }
    void phone(double w, double h) { useFacts(boardingtest::kPhoneBundle, w, h, "iPhone"); }
    // The root view controller with a phone container of the mode, on screen and loaded.
    std::shared_ptr<TBBoardingViewController_mini> showRoot(TBBoardingMode mode, double settle = 3) {
        // The window takes the screen bounds from the current facts, so phone() or useFacts() must
        // be called before showRoot().
        window_ = std::make_shared<pf::Window>(pf::Screen::bounds());
        root_vc_ = TBRootViewController::initWithMode(mode);
        window_->setRootViewController(root_vc_);
        window_->makeKeyAndVisible();
        // The default 3 s lets the boot launch replica fade away; a settle of 0 keeps it on screen
        // for tests that inspect it.
        advance(settle);
        // The cast yields null when the container is not the phone's kind; callers assert on the
        // result.
        return std::dynamic_pointer_cast<TBBoardingViewController_mini>(root_vc_->boardingViewController());
    }
    static std::shared_ptr<TBDiscoveryViewController_mini> discoveryOf(const TBBoardingViewController& boarding) {
        return std::dynamic_pointer_cast<TBDiscoveryViewController_mini>(boarding.discoveryController());
    }
    static void press(const std::weak_ptr<pf::Button>& button) {
        auto b = button.lock();
        // An ASSERT in a void helper ends only this helper, so an expired button fails the test
        // without sending anything.
        ASSERT_TRUE(b);
        b->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    }
    bool consoleHas(std::string_view text) const {
        // A match is a substring anywhere in any captured line, so "_titleLabel is nil" matches
        // however the line is prefixed.
        return std::any_of(console_.begin(), console_.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    std::shared_ptr<pf::Window> window_;
    std::shared_ptr<TBRootViewController> root_vc_;
    std::vector<std::string> console_;
    TBLogManager::ConsoleSink previousSink_;
};

TEST_F(MiniDiscoveryTest, TheLogosOffsetAndScaleFollowTheScreensLandscapeWidth) {
    struct Case {
        double w, h;
        pf::Point offset;
        double scale;
    };
    // 736, 667 and 666 wide keep the logo centred at full size; from 665 down it moves right by
    // 103 and shrinks to 0.8, except 480 wide, which moves it 109. Portrait 320x568 matches
    // 568x320 because the landscape width decides.
    const Case cases[] = {
        {736, 414, {0, 0}, 1.0}, {667, 375, {0, 0}, 1.0},   {666, 375, {0, 0}, 1.0},  {665, 375, {103, 0}, 0.8},
        {568, 320, {103, 0}, 0.8}, {320, 568, {103, 0}, 0.8}, {480, 320, {109, 0}, 0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        phone(c.w, c.h);
        EXPECT_EQ(TBDiscoveryViewController_mini::dogCenterOffset(), c.offset);
        EXPECT_DOUBLE_EQ(TBDiscoveryViewController_mini::dogScale(), c.scale);
        // The layout puts its logo there.
        auto screen = TBDiscoveryViewController_mini::create();
        // The centre is measured from the landscape screen's centre, and the logo is 100 wide at
        // scale 1, so 80 wide at 0.8.
        const pf::Point centre = screen->outlets().dogImageView.lock()->center();
        const pf::Size size = TBAppearance::landscapeScreenSize();
        EXPECT_DOUBLE_EQ(centre.x - size.width / 2, c.offset.x);
        EXPECT_DOUBLE_EQ(centre.y - size.height / 2, c.offset.y);
        EXPECT_DOUBLE_EQ(screen->outlets().dogImageView.lock()->frame().size.width, 100 * c.scale);
    }
}

TEST_F(MiniDiscoveryTest, ThePendingPairingSwitchesTheTitleAndTheWarningBoxBothWays) {
    auto screen = TBDiscoveryViewController_mini::create();
    const auto& o = screen->outlets();
    struct Step {
        bool pending;
        const char* title;
    };
    EXPECT_TRUE(o.warningParingView.lock()->isHidden());
    // The repeated true checks that setting the same state twice changes nothing; each false step
    // checks the title and hidden box come back.
    for (const Step s : {Step{true, "Connecting..."}, Step{true, "Connecting..."}, Step{false, "Looking for your Mac..."},
                         Step{true, "Connecting..."}, Step{false, "Looking for your Mac..."}}) {
        screen->setPendingParing(s.pending);
        EXPECT_EQ(screen->pendingParing(), s.pending);
        EXPECT_EQ(o.titleLabel.lock()->text(), s.title);
        EXPECT_EQ(o.warningParingView.lock()->isHidden(), !s.pending);
    }
    auto warning = o.warningParingView.lock();
    EXPECT_EQ(warning->layer()->borderColor(), TBAppearance::defaultRedColor());
    EXPECT_EQ(warning->layer()->borderWidth(), 1);
    EXPECT_EQ(o.macInstallButton.lock()->layer()->cornerRadius(), 12);
    EXPECT_EQ(o.wifiManualButton.lock()->layer()->cornerRadius(), TBAppearance::defaultCornerRadius());
    // The star's tint is read after the screen is made, when it is expected to be red.
    EXPECT_EQ(screen->starButton()->tintColor(), TBAppearance::defaultRedColor()) << "the star ends red";
}

TEST_F(MiniDiscoveryTest, MissingOutletsAreReportedAndTheSecondWiFiLineIsOptional) {
    auto screen = TBDiscoveryViewController_mini::create();
    EXPECT_FALSE(consoleHas("is nil"));
    // The outlets are weak references; resetting them and running viewDidLoad again makes the
    // screen find them missing. Missing outlets are reported as "_name is nil", but
    // wifiMessageLabel2 is optional and goes unreported.
    screen->outlets_().titleLabel.reset();
    screen->outlets_().twitterButton.reset();
    screen->outlets_().wifiMessageLabel2.reset();
    screen->viewDidLoad();
    EXPECT_TRUE(consoleHas("_titleLabel is nil"));
    EXPECT_TRUE(consoleHas("_twitterButton is nil"));
    EXPECT_FALSE(consoleHas("wifiMessageLabel2"));
    // Without a title label the state change still reaches the warning box.
    screen->setPendingParing(true);  // goes on without its title
    EXPECT_FALSE(screen->outlets().warningParingView.lock()->isHidden());
}

TEST_F(MiniDiscoveryTest, BothSocialButtonsOpenTheSameShareSheetFromTheRootViewController) {
    auto boarding = showRoot(TBBoardingDiscoveryMode);
    ASSERT_TRUE(boarding);
    auto screen = discoveryOf(*boarding);
    ASSERT_TRUE(screen);
    // Each pass presents a sheet and dismisses it, so the second button finds nothing already
    // presented.
    for (auto* outlet : {&screen->outlets().facebookButton, &screen->outlets().twitterButton}) {
        press(*outlet);
        auto* sheet = dynamic_cast<pf::ActivityViewController*>(root_vc_->presentedViewController());
        ASSERT_TRUE(sheet);
        const auto& items = sheet->activityItems();
        // Three items in order: the text, the link and a picture.
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[0].text, "Wow, draw on your Mac using your iPad! #Vellumix");
        EXPECT_EQ(items[1].url, "https://www.corvane.com/");
        EXPECT_TRUE(items[2].image);
        EXPECT_EQ(sheet->excludedActivityTypes(),
                  (std::vector<std::string>{pf::kActivityTypeMessage, pf::kActivityTypeMail, pf::kActivityTypePrint,
                                            pf::kActivityTypeCopyToPasteboard, pf::kActivityTypeAssignToContact,
                                            pf::kActivityTypeSaveToCameraRoll, pf::kActivityTypeAddToReadingList,
                                            pf::kActivityTypePostToFlickr, pf::kActivityTypePostToVimeo,
                                            pf::kActivityTypeAirDrop}));
        EXPECT_FALSE(sheet->isExcluded(pf::kActivityTypePostToTwitter)) << "the social services remain";
        EXPECT_FALSE(sheet->isExcluded(pf::kActivityTypePostToFacebook));
        // The sheet's popover is anchored on whichever button was pressed and points its arrow
        // down.
        EXPECT_EQ(sheet->popoverPresentationController().sourceView(), outlet->lock());
        EXPECT_EQ(sheet->popoverPresentationController().permittedArrowDirections(),
                  unsigned(pf::PopoverArrowDirectionDown));
        // Finishing the sheet, even uncompleted, and waiting 0.5 s leaves the root with nothing
        // presented.
        sheet->finish(pf::kActivityTypePostToTwitter, false);
        advance(0.5);
        EXPECT_EQ(root_vc_->presentedViewController(), nullptr);
    }
}

TEST_F(MiniDiscoveryTest, FoundLostAndHelpStatesOfTheContainersDiscoveryScreen) {
    // Boot mode adds the launch replica; the default 3 s settle outlasts its fade, so it is
    // already gone here.
    auto boarding = showRoot(TBBoardingBootMode | TBBoardingDiscoveryMode);
    ASSERT_TRUE(boarding);
    auto screen = discoveryOf(*boarding);
    ASSERT_TRUE(screen);
    EXPECT_FALSE(boarding->replicaLaunchScreenController()) << "the replica faded away";
    EXPECT_TRUE(screen->outlets().radioSignalView.lock()->isAnimating()) << "waiting for a desktop";
    EXPECT_EQ(boarding->wifiManualParentViewController(), screen);

    // The pending pairing reaches the screen through the root view controller.
    root_vc_->setPendingParing(true);
    EXPECT_EQ(screen->outlets().titleLabel.lock()->text(), "Connecting...");
    root_vc_->setPendingParing(false);
    EXPECT_EQ(screen->outlets().titleLabel.lock()->text(), "Looking for your Mac...");

    // Help: the desktop-install page grows in over everything, titled OK, without back.
    press(screen->outlets().macInstallButton);
    auto page = std::dynamic_pointer_cast<TBOSXInstallViewController>(boarding->macInfoInstallVC());
    ASSERT_TRUE(page);
    // The install page is added as the last subview, so it lies over everything.
    EXPECT_EQ(boarding->view()->subviews().back(), page->view());
    EXPECT_EQ(page->outlets().nextButton.lock()->titleForState(pf::ControlStateNormal), "OK");
    EXPECT_TRUE(page->outlets().backButton.lock()->isHidden());
    EXPECT_TRUE(page->doNotAnimateNext());
    const auto grow = pf::AnimationLog::lastChanging(*page->view(), "transform");
    ASSERT_TRUE(grow);
    // The grow lasts 0.33 s; advancing 0.4 s lets it finish before OK is pressed.
    EXPECT_DOUBLE_EQ(grow->duration, 0.33);
    advance(0.4);
    press(page->outlets().nextButton);
    // After OK the page is still held at 0.32 s and gone, with its view removed, at 0.34 s.
    advance(0.32);
    EXPECT_TRUE(boarding->macInfoInstallVC());
    advance(0.02);
    EXPECT_FALSE(boarding->macInfoInstallVC());
    EXPECT_FALSE(page->view()->superview());

    // The manual Wi-Fi button sends the container's pair with the button.
    auto wifi = std::make_shared<MiniDiscoveryActionReceiver>("wifi:");
    // The pair is given to the root after the screen exists and still reaches the button's press,
    // with the button as sender.
    root_vc_->setWifiManualTarget(wifi);
    root_vc_->setWifiManualAction("wifi:");
    press(screen->outlets().wifiManualButton);
    ASSERT_EQ(wifi->senders.size(), 1u);
    EXPECT_EQ(wifi->senders[0], screen->outlets().wifiManualButton.lock().get());

    // Found: the workspace opens and the boarding goes, the signal stops with the screen.
    std::weak_ptr<TBDiscoveryViewController_mini> weak = screen;
    auto radio = screen->outlets().radioSignalView.lock();
    // The test drops its own strong references so only the root holds the screen; the weak pointer
    // expiring then shows the root let it go. The radio view is kept alive to check that its
    // animation stopped.
    screen.reset();
    boarding.reset();
    root_vc_->setWorkspaceVisible(true);
    advance(2);
    EXPECT_FALSE(root_vc_->boardingViewController());
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(radio->isAnimating());
    // Lost: a new discovery screen, at once.
    root_vc_->setWorkspaceVisible(false);
    advance(2);
    auto again = root_vc_->boardingViewController();
    ASSERT_TRUE(again);
    EXPECT_TRUE(discoveryOf(*again));
}

TEST_F(MiniDiscoveryTest, ANewUserSeesTheFirstRunFlowOverTheDiscoveryScreen) {
    // A settle of 0 keeps the replica on screen so the stacking order can be checked before it
    // leaves.
    auto boarding = showRoot(TBBoardingBootMode | TBBoardingFirstTimeMode, 0);
    ASSERT_TRUE(boarding);
    auto flow = std::dynamic_pointer_cast<TBVirginMiniViewController>(boarding->virginMiniVC());
    ASSERT_TRUE(flow) << "made at setup";
    auto replica = boarding->replicaLaunchScreenController();
    ASSERT_TRUE(replica);
    const auto& subviews = boarding->view()->subviews();
    // Gives a view's index among the container's subviews, back to front; a view not present gives
    // subviews.size().
    auto at = [&](const pf::View* v) {
        return std::find_if(subviews.begin(), subviews.end(), [&](const auto& s) { return s.get() == v; }) -
               subviews.begin();
    };
    // Back to front: the discovery screen, then the first-run flow, then the replica on top.
    EXPECT_LT(at(discoveryOf(*boarding)->view().get()), at(flow->view().get()));
    EXPECT_LT(at(flow->view().get()), at(replica->view().get()));
    EXPECT_EQ(boarding->wifiManualParentViewController(), flow) << "the manual Wi-Fi flow goes over the first run";

    // The replica fades over 0.5 s, then the flow opens over 1.875 s, then the replica goes.
    advance(0.5 + 1.86);
    EXPECT_TRUE(boarding->replicaLaunchScreenController());
    advance(0.05);
    EXPECT_FALSE(boarding->replicaLaunchScreenController());
    // Once the opening has run, its dog-head image view is released.
    EXPECT_FALSE(flow->heroPage()->outlets().openingDogHeadImageView.lock());

    // The Wi-Fi pair given later reaches the flow, and through it the problems page.
    auto wifi = std::make_shared<MiniDiscoveryActionReceiver>("wifi:");
    // A pair set on the root after the flow exists is passed on to the flow.
    root_vc_->setWifiManualTarget(wifi);
    root_vc_->setWifiManualAction("wifi:");
    EXPECT_EQ(flow->wifiManualTarget(), wifi);
    EXPECT_EQ(flow->wifiManualAction(), "wifi:");
    EXPECT_TRUE(pf::writeSnapshotPNG(*boarding->view(), snapshotPath("mini-boarding-first-run.png")));
}

// The phone's first-run pages fill the phone's screen, at every size, and their texts read at 3:1
// or more and fit their places.
TEST_F(MiniDiscoveryTest, TheFirstRunPagesFillEveryPhonesScreenReadably) {
    struct Size {
        double w, h;
    };
    for (const Size s : {Size{736, 414}, Size{667, 375}, Size{568, 320}}) {
        phone(s.w, s.h);
        const std::string tag = std::to_string(int(s.w)) + "x" + std::to_string(int(s.h));
        SCOPED_TRACE(tag);
        // A settle of 0 then 3 s of advance lets the opening play out before anything is measured.
        auto boarding = showRoot(TBBoardingBootMode | TBBoardingFirstTimeMode, 0);
        ASSERT_TRUE(boarding);
        auto flow = std::dynamic_pointer_cast<TBVirginMiniViewController>(boarding->virginMiniVC());
        ASSERT_TRUE(flow);
        advance(3);
        boarding->view()->layoutIfNeeded();
        // What the flow shows spreads over the screen, not into one corner of it.
        pf::Rect ink;
        bool any = false;
        // Hidden views and views under alpha 0.1 are skipped together with their subviews; labels,
        // buttons and images add their rect, in the container's coordinates, to ink.
        std::function<void(pf::View&)> walk = [&](pf::View& v) {
            if (v.isHidden() || v.alpha() < 0.1) return;
            if (dynamic_cast<pf::Label*>(&v) || dynamic_cast<pf::Button*>(&v) || dynamic_cast<pf::ImageView*>(&v)) {
                const pf::Rect r = v.convertRectTo(v.bounds(), boarding->view().get());
                // The first rect starts ink rather than joining the default rect, which would drag
                // the union to the origin.
                ink = any ? ink.unionWith(r) : r;
                any = true;
            }
            for (const auto& sub : v.subviews()) walk(*sub);
        };
        walk(*flow->view());
        ASSERT_TRUE(any);
        // At 736x414 this asks for maxX above 515.2, maxY above 289.8 and midX within 368 ± 73.6.
        EXPECT_GT(ink.maxX(), s.w * 0.7) << "the pages keep to the left of the screen";
        EXPECT_GT(ink.maxY(), s.h * 0.7) << "the pages keep to the top of the screen";
        EXPECT_NEAR(ink.midX(), s.w / 2, s.w * 0.1) << "the pages are not centred";
        // Each unreadable text becomes a separate non-fatal failure naming the text and its
        // problem.
        for (const auto& f : vxread::unreadableTexts(*flow->view())) ADD_FAILURE() << "\"" << f.text << "\": " << f.problem;
        EXPECT_TRUE(pf::writeSnapshotPNG(*boarding->view(), snapshotPath("mini-first-run-" + tag + ".png")));
        // Dropping both lets the next size build a new root and window at that size.
        root_vc_.reset();
        window_.reset();
    }
}

// In a window larger than a phone's screen the first-run pages sit as on a phone, scaled to fit
// the window and centred, their texts readable and apart; a change of the window's size lays them
// out again, and their buttons take a finger at the new size.
TEST_F(MiniDiscoveryTest, TheFirstRunPagesSitOnAWindowAsOnAPhoneAtEverySize) {
    struct Size {
        double w, h;
    };
    // Where the page's texts, buttons and pictures show, in the window.
    auto inkOf = [](pf::View& page, pf::View& window) {
        pf::Rect ink;
        bool any = false;
        std::vector<pf::Rect> texts;
        std::function<void(pf::View&)> walk = [&](pf::View& v) {
            if (v.isHidden() || v.alpha() < 0.1) return;
            const bool label = dynamic_cast<pf::Label*>(&v) != nullptr;
            if (label || dynamic_cast<pf::Button*>(&v) || dynamic_cast<pf::ImageView*>(&v)) {
                const pf::Rect r = v.convertRectTo(v.bounds(), &window);
                ink = any ? ink.unionWith(r) : r;
                any = true;
                // Only labels with text join the overlap check.
                if (label && !static_cast<pf::Label&>(v).text().empty()) texts.push_back(r);
            }
            for (const auto& sub : v.subviews()) walk(*sub);
        };
        walk(page);
        return std::make_pair(ink, texts);
    };
    auto check = [&](pf::View& page, pf::View& window, Size s, const std::string& name) {
        SCOPED_TRACE(name);
        window.layoutIfNeeded();
        const auto [ink, texts] = inkOf(page, window);
        // The half-point slack on each edge allows for rounding in the scaled layout.
        EXPECT_GE(ink.minX(), -0.5);
        EXPECT_GE(ink.minY(), -0.5);
        EXPECT_LE(ink.maxX(), s.w + 0.5) << "beyond the window's right edge";
        EXPECT_LE(ink.maxY(), s.h + 0.5) << "beyond the window's bottom";
        EXPECT_NEAR(ink.midX(), s.w / 2, s.w * 0.1) << "the page is not centred";
        EXPECT_GT(ink.size.width, s.w * 0.5) << "the page keeps to a corner of the window";
        EXPECT_GT(ink.maxY(), s.h * 0.6) << "the page keeps to the top of the window";
        for (size_t i = 0; i < texts.size(); ++i)
            for (size_t j = i + 1; j < texts.size(); ++j) {
                const pf::Rect a = texts[i], b = texts[j];
                // Two texts are apart when one lies wholly left, right, above or below the other;
                // the 0.5 slack lets edges meet, so a.maxX 100.3 against b.minX 100 still counts
                // as apart.
                const bool apart = a.maxX() <= b.minX() + 0.5 || b.maxX() <= a.minX() + 0.5 ||
                                   a.maxY() <= b.minY() + 0.5 || b.maxY() <= a.minY() + 0.5;
                EXPECT_TRUE(apart) << "two texts overlap";
            }
        for (const auto& f : vxread::unreadableTexts(page)) ADD_FAILURE() << "\"" << f.text << "\": " << f.problem;
        EXPECT_TRUE(pf::writeSnapshotPNG(window, snapshotPath("mini-first-run-window-" + name + ".png")));
    };
    for (const Size s : {Size{1024, 768}, Size{1280, 720}, Size{960, 540}}) {
        // The phone bundle runs with iPad facts at window sizes larger than any phone's screen.
        useFacts(boardingtest::kPhoneBundle, s.w, s.h, "iPad");
        const std::string tag = std::to_string(int(s.w)) + "x" + std::to_string(int(s.h));
        SCOPED_TRACE(tag);
        auto boarding = showRoot(TBBoardingBootMode | TBBoardingFirstTimeMode, 0);
        ASSERT_TRUE(boarding);
        auto flow = std::dynamic_pointer_cast<TBVirginMiniViewController>(boarding->virginMiniVC());
        ASSERT_TRUE(flow);
        advance(3);
        // Taps go through the window's touch dispatcher, so a button is reached by hit-testing at
        // the new layout rather than by sending its actions; each tap gets the next id.
        pf::TouchDispatcher touches(window_);
        uint64_t id = 0;
        auto tap = [&](const std::weak_ptr<pf::Button>& weak) {
            auto button = weak.lock();
            ASSERT_TRUE(button);
            boardingtest::tapMiddle(touches, *button, ++id);
        };
        check(*flow->heroPage()->view(), *window_, s, tag + "-hero");
        tap(flow->heroPage()->outlets().nextButton);
        // The waits of 2.4, 1.1 and 0.3 s let each page transition finish before the next page is
        // looked for.
        advance(2.4);
        ASSERT_TRUE(flow->installPage()) << "the hero's next button took no finger";
        check(*flow->installPage()->view(), *window_, s, tag + "-install");
        tap(flow->installPage()->outlets().nextButton);
        advance(1.1);
        ASSERT_TRUE(flow->followPage()) << "the install page's next button took no finger";
        check(*flow->followPage()->view(), *window_, s, tag + "-follow");
        tap(flow->followPage()->outlets().problemsButton);
        advance(0.3);
        ASSERT_TRUE(flow->problemsPage()) << "the problems button took no finger";
        check(*flow->problemsPage()->view(), *window_, s, tag + "-problems");

        // The window made another size: the page follows, and its buttons take a finger there.
        const Size other = s.w == 1024 ? Size{1280, 720} : Size{1024, 768};
        // The facts are updated before the transition so the new layout reads the new size.
        useFacts(boardingtest::kPhoneBundle, other.w, other.h, "iPad");
        window_->transitionToSize({other.w, other.h});
        advance(1);
        check(*flow->problemsPage()->view(), *window_, other, tag + "-problems-resized");
        // OK closes the problems page, and back closes the follow page and returns to the install
        // page, both tapped at the new size.
        tap(flow->problemsPage()->outlets().okButton);
        advance(0.3);
        EXPECT_FALSE(flow->problemsPage()) << "OK took no finger after the resize";
        tap(flow->followPage()->outlets().backButton);
        advance(1.4);
        EXPECT_FALSE(flow->followPage()) << "back took no finger after the resize";
        check(*flow->installPage()->view(), *window_, other, tag + "-install-resized");
        root_vc_.reset();
        window_.reset();
    }
}

// The discovery screen a disconnect leaves in a window is laid out again for each new size of the
// window, across the change from the small layout to the large one and back: its buttons lie within
// the window at its bottom and right edges, its texts apart, and a finger reaches them there; the
// install page they open leaves on Escape.
TEST_F(MiniDiscoveryTest, TheScreenFollowsTheWindowsSizeBothWays) {
    struct Size {
        double w, h;
    };
    useFacts(boardingtest::kPhoneBundle, 640, 480, "iPad");
    auto boarding = showRoot(TBBoardingDiscoveryMode, 1);
    ASSERT_TRUE(boarding);
    auto screen = discoveryOf(*boarding);
    ASSERT_TRUE(screen);
    const auto& o = screen->outlets();
    // The script taps the window using the fixture's clock.
    pf::TouchScript script(window_, clock_);
    // 640, then 1024, then 640 again crosses from the small layout to the large one and back.
    for (const Size s : {Size{640, 480}, Size{1024, 768}, Size{640, 480}}) {
        const std::string tag = std::to_string(int(s.w)) + "x" + std::to_string(int(s.h));
        SCOPED_TRACE(tag);
        // The first size matches the window already, so no transition is made for it.
        if (window_->bounds().size.width != s.w) {
            useFacts(boardingtest::kPhoneBundle, s.w, s.h, "iPad");
            window_->transitionToSize({s.w, s.h});
            advance(1);
        }
        window_->layoutIfNeeded();
        auto frameOf = [&](const std::shared_ptr<pf::View>& v) { return v->convertRectTo(v->bounds(), window_.get()); };
        std::vector<pf::Rect> texts;
        // Seven texts are checked: each within the window's right edge and no two intersecting.
        for (const auto& weak : {o.titleLabel, o.subtitleLabel, o.wifiTitleLabel, o.wifiMessageLabel, o.wifiMessageLabel2,
                                 o.usbTitleLabel, o.usbMessageLabel})
            texts.push_back(frameOf(weak.lock()));
        for (size_t i = 0; i < texts.size(); ++i) {
            EXPECT_LE(texts[i].maxX(), s.w + 0.5) << "text " << i << " beyond the window's right edge";
            for (size_t j = i + 1; j < texts.size(); ++j)
                EXPECT_FALSE(texts[i].intersects(texts[j])) << "texts " << i << " and " << j << " overlap";
        }
        const std::vector<std::shared_ptr<pf::Button>> buttons{o.macInstallButton.lock(), o.wifiManualButton.lock(),
                                                               screen->starButton(), o.facebookButton.lock(),
                                                               o.twitterButton.lock()};
        for (const auto& b : buttons) {
            const pf::Rect r = frameOf(b);
            // Buttons get no slack: each must lie wholly within the window.
            EXPECT_TRUE(r.minX() >= 0 && r.minY() >= 0 && r.maxX() <= s.w && r.maxY() <= s.h)
                << b->currentTitle() << " at " << r.origin.x << "," << r.origin.y << " lies outside the window";
        }
        // At 1024x768 the install button's bottom must be below 708 and the share button's right
        // edge past 964.
        EXPECT_GT(frameOf(o.macInstallButton.lock()).maxY(), s.h - 60) << "the install button left the bottom";
        EXPECT_GT(frameOf(o.twitterButton.lock()).maxX(), s.w - 60) << "the social buttons left the right edge";
        const pf::Rect dog = frameOf(o.dogImageView.lock());
        // The logo stays inside horizontally with its middle in the middle 40% of the height; at
        // 480 high that is between 144 and 336.
        EXPECT_TRUE(dog.minX() > 0 && dog.maxX() < s.w && dog.midY() > s.h * 0.3 && dog.midY() < s.h * 0.7)
            << "the logo at " << dog.origin.x << "," << dog.origin.y;
        for (const auto& f : vxread::unreadableTexts(*screen->view())) ADD_FAILURE() << "\"" << f.text << "\": " << f.problem;
        EXPECT_TRUE(pf::writeSnapshotPNG(*window_, snapshotPath("mini-discovery-window-" + tag + ".png")));

        // A finger on the install button reaches it at this size.
        auto mac = o.macInstallButton.lock();
        // The tap goes at the button's centre, converted with no target view.
        script.tap(mac->convertPointTo(mac->bounds().center(), nullptr));
        advance(0.4);
        auto page = std::dynamic_pointer_cast<TBOSXInstallViewController>(boarding->macInfoInstallVC());
        ASSERT_TRUE(page) << "the install button took no finger";
        // Escape takes it away as its OK does, once; on the screen itself it does nothing.
        EXPECT_TRUE(window_->performEscape());
        EXPECT_FALSE(window_->performEscape());
        advance(0.4);
        EXPECT_FALSE(boarding->macInfoInstallVC());
        EXPECT_FALSE(window_->performEscape());
        // So do Return and the keypad's Enter (the same key to the window), pressing its OK, once.
        script.tap(mac->convertPointTo(mac->bounds().center(), nullptr));
        advance(0.4);
        ASSERT_TRUE(boarding->macInfoInstallVC()) << "the install button took no finger";
        // Return acts the same way: handled once, then false, and the page is gone 0.4 s later.
        EXPECT_TRUE(window_->performReturn());
        EXPECT_FALSE(window_->performReturn());
        advance(0.4);
        EXPECT_FALSE(boarding->macInfoInstallVC());
    }
}

TEST_F(MiniDiscoveryTest, SnapshotsOfTheScreenAtEveryPhoneSize) {
    struct Size {
        double w, h;
    };
    // Four phone sizes, down to 480x320, each with fresh root and window.
    for (const Size s : {Size{736, 414}, Size{667, 375}, Size{568, 320}, Size{480, 320}}) {
        phone(s.w, s.h);
        const std::string tag = std::to_string(int(s.w)) + "x" + std::to_string(int(s.h));
        auto boarding = showRoot(TBBoardingDiscoveryMode, 1);
        ASSERT_TRUE(boarding);
        auto screen = discoveryOf(*boarding);
        EXPECT_TRUE(pf::writeSnapshotPNG(*boarding->view(), snapshotPath("mini-discovery-" + tag + ".png")));
        // The pairing snapshot is taken, then the state is cleared so the install snapshot shows
        // the waiting screen underneath.
        screen->setPendingParing(true);
        EXPECT_TRUE(pf::writeSnapshotPNG(*boarding->view(), snapshotPath("mini-discovery-" + tag + "-pairing.png")));
        screen->setPendingParing(false);
        press(screen->outlets().macInstallButton);
        // 0.4 s after the press is past the 0.33 s grow, so the install page is fully grown in the
        // snapshot.
        advance(0.4);
        EXPECT_TRUE(pf::writeSnapshotPNG(*boarding->view(), snapshotPath("mini-discovery-" + tag + "-install.png")));
        root_vc_.reset();
        window_.reset();
    }
}

}  // namespace
