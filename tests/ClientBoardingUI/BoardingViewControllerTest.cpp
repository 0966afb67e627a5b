/*
 * Checks the boarding container outside the root screen. For each edition and mode it checks
 * whether a launch-screen replica is made at load, when that replica is gone after setup, how many
 * loads happen, and which controller hosts manual Wi-Fi. It also checks that the tablet container
 * loads again on each return to a window, and that the manual Wi-Fi preference is bound both ways
 * to the discovery screen only while the container exists. Time moves only through the fixture's
 * manual clock, so fades and delayed work finish in a fixed order. FakeDiscovery and
 * TabletWithDiscovery put a countable observable in the discovery slot so the binding can be
 * watched.
 */
#include <algorithm>
// The boarding containers on their own: what each edition does with each mode, the manual Wi-Fi
// preference bound to the discovery screen while the container lives, and the replica's clean-up.
#include <gtest/gtest.h>

#include "BoardingTesting.h"
#include "ClientBoardingUI/TBBoardingViewController.h"
#include "Preferences/TBPreferencesService.h"

namespace {

using boardingtest::ScreenTest;

// A discovery screen as the container binds it: a controller with an observable
// "displayWiFiManualConnect".
class FakeDiscovery : public pf::ViewController, public pf::Observable {
public:
    // Answers only the key path the container binds; any other key yields an empty value.
    pf::Value valueForKey(std::string_view key) const override {
        return key == TBDisplayWiFiManualConnectKeyPath ? pf::Value(display) : pf::Value();
    }
    bool setValueForKey(std::string_view key, const pf::Value& value) override {
        // Refusing other keys makes a binding to the wrong key path return false instead of
        // changing display.
        if (key != TBDisplayWiFiManualConnectKeyPath) return false;
        display = value.asBool();
        // Counts every accepted write, including the test's own, so later checks compare against a
        // saved count rather than zero.
        ++sets;
        // Notifying after the store is what lets the preference side of a two-way binding see
        // writes made on the screen.
        didChangeValueForKey(key);
        return true;
    }
    bool display = false;
    int sets = 0;
};

// A tablet container whose discovery place holds the fake.
class TabletWithDiscovery : public TBBoardingViewController_iPad {
public:
    TabletWithDiscovery(TBBoardingMode mode, std::shared_ptr<FakeDiscovery> discovery)
        : TBBoardingViewController_iPad(mode) {
        // The fake is in the slot before setPreferencesService is called, so the binding is made
        // against it.
        _discoveryController = std::move(discovery);
    }
};

// All setup comes from ScreenTest, which starts with tablet facts at 1024 by 768; each case
// replaces them.
class BoardingViewControllerTest : public ScreenTest {};

TEST_F(BoardingViewControllerTest, EachEditionShowsItsModeAndTheReplicaGoesOnceTheScreensAreLoaded) {
    struct Case {
        const char* bundle;
        TBBoardingMode mode;
        bool replica;          // made at load
        bool setupAnimated;    // setup(YES) or setup(NO)
        double replicaGoneBy;  // seconds after setup
    };
    const Case cases[] = {
        // The tablet loads when it comes on screen, not at setup.
        {boardingtest::kTabletBundle, 6, true, true, 0.1},
        {boardingtest::kTabletBundle, 10, true, true, 0.1},
        {boardingtest::kTabletBundle, 8, false, false, 0},
        // The phone: mode 6 fades the replica (0.5 s) and opens the first-run flow under it
        // (1.875 s); mode 10 moves the logo to the discovery screen's (1 s) and plays the radio
        // (0.7 s) before the fade.
        {boardingtest::kPhoneBundle, 6, true, true, 2.4},
        {boardingtest::kPhoneBundle, 10, true, true, 2.25},
        {boardingtest::kPhoneBundle, 8, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bundle) + " " + TBBoardingModeDescription(c.mode));
        // Every case runs at 480 by 320, and a bundle containing Mini runs with the phone model.
        useFacts(c.bundle, 480, 320, std::string(c.bundle).find("Mini") != std::string::npos ? "iPhone" : "iPad");
        auto window = std::make_shared<pf::Window>(pf::Screen::bounds());
        auto boarding = TBBoardingViewController::makeForEdition(c.mode);
        // Asking for the view forces the load, which is when the replica must already exist,
        // before any window or setup.
        boarding->view();
        EXPECT_EQ(static_cast<bool>(boarding->replicaLaunchScreenController()), c.replica);
        if (c.replica) {
            EXPECT_EQ(boarding->view()->backgroundColor(),
                      boarding->replicaLaunchScreenController()->view()->backgroundColor());
            const auto& subviews = boarding->view()->subviews();
            EXPECT_EQ(std::count_if(subviews.begin(), subviews.end(),
                                    [&](const auto& v) {
                                        // Exactly one match proves the phone edition did not add a
                                        // second replica view beside the first.
                                        return v == boarding->replicaLaunchScreenController()->view() ||
                                               dynamic_cast<TBLaunchScreenReplicaViewController*>(v.get());
                                    }),
                      1)
                << "one replica, even on the phone";
        }
        // The container joins a parent in the usual order (add child, add its view, then
        // didMoveToParentViewController) so setup runs inside a visible window.
        auto root = std::make_shared<pf::ViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        root->addChildViewController(boarding);
        root->view()->addSubview(boarding->view());
        boarding->didMoveToParentViewController(root.get());
        boarding->setup(c.setupAnimated);
        // For longer delays, checks 0.15 s before the expected end that the replica is still
        // there; for 2.4 s, advance(2.25) must still find it.
        if (c.replica && c.replicaGoneBy > 0.2) {
            advance(c.replicaGoneBy - 0.15);
            EXPECT_TRUE(boarding->replicaLaunchScreenController()) << "still fading";
        }
        // Advances add up. For 2.4 s the clock is at 2.25 + 2.55 = 4.8 s here, so this only proves
        // the replica has gone; the tight bound is the earlier check.
        advance(c.replicaGoneBy + 0.15);
        EXPECT_FALSE(boarding->replicaLaunchScreenController());
        EXPECT_GE(boarding->loadCount(), 1u);
        // Only the phone, in discovery mode with setup not animated, pins the count at exactly
        // two.
        if (c.mode == TBBoardingDiscoveryMode && !c.setupAnimated &&
            std::string(c.bundle).find("Mini") != std::string::npos) {
            EXPECT_EQ(boarding->loadCount(), 2u) << "setup NO in discovery mode loads twice";
        }
        // The first-run flag is tested as a bit, so any phone mode carrying it expects the
        // first-run controller to host manual Wi-Fi.
        const bool phoneFirstRun = (c.mode & TBBoardingFirstTimeMode) && std::string(c.bundle).find("Mini") != std::string::npos;
        EXPECT_EQ(boarding->wifiManualParentViewController(),
                  phoneFirstRun ? std::dynamic_pointer_cast<TBBoardingViewController_mini>(boarding)->virginMiniVC()
                                : boarding->discoveryController());
    }
}

TEST_F(BoardingViewControllerTest, TheTabletLoadsAgainEachTimeItComesOnScreen) {
    auto window = std::make_shared<pf::Window>(pf::Screen::bounds());
    auto boarding = TBBoardingViewController::makeForEdition(TBBoardingDiscoveryMode);
    // As window root, the container loads by coming on screen, with no setup call.
    window->setRootViewController(boarding);
    window->makeKeyAndVisible();
    advance(0.1);
    const uint64_t first = boarding->loadCount();
    EXPECT_GE(first, 1u);
    auto modal = std::make_shared<pf::ViewController>();
    modal->view()->setBackgroundColor(pf::Color::whiteColor());
    // Presenting and dismissing a modal, then swapping the root away and back, gives the container
    // more chances to come on screen.
    boarding->presentViewController(modal, false);
    advance(0.1);
    boarding->dismissViewControllerAnimated(false);
    advance(0.1);
    window->setRootViewController(std::make_shared<pf::ViewController>());
    window->setRootViewController(boarding);
    advance(0.1);
    // Only a count above the first is required, not one load per return.
    EXPECT_GT(boarding->loadCount(), first);
}

TEST_F(BoardingViewControllerTest, TheManualWiFiPreferenceIsBoundToTheDiscoveryScreenWhileTheContainerLives) {
    auto prefs = std::make_shared<TBPreferencesService>(nullptr, TBPeerRoleClient);
    // Setting the preference before the container exists proves the binding copies it into the
    // screen when the service is attached.
    prefs->setShowManualWiFiInDiscoveryScreen(true);
    auto discovery = std::make_shared<FakeDiscovery>();
    {
        // The container lives only in this block, so its release at the closing brace must remove
        // the binding.
        auto boarding = std::make_shared<TabletWithDiscovery>(TBBoardingDiscoveryMode, discovery);
        boarding->setPreferencesService(prefs);
        EXPECT_TRUE(discovery->display) << "the binding starts from the preference";
        prefs->setShowManualWiFiInDiscoveryScreen(false);
        EXPECT_FALSE(discovery->display);
        // A write on the screen side notifies observers, which must carry the value back into the
        // preference.
        discovery->setValueForKey(TBDisplayWiFiManualConnectKeyPath, pf::Value(true));
        EXPECT_TRUE(prefs->showManualWiFiInDiscoveryScreen()) << "both ways";
    }
    // Released: the binding went with it.
    const int sets = discovery->sets;
    prefs->setShowManualWiFiInDiscoveryScreen(false);
    // display stays true from the screen-side write; an unchanged count together with true shows
    // that the preference no longer reaches the screen.
    EXPECT_EQ(discovery->sets, sets);
    EXPECT_TRUE(discovery->display);

    // Without a discovery screen the service is only kept.
    auto empty = TBBoardingViewController::makeForEdition(TBBoardingDiscoveryMode);
    // With no discovery controller in the slot, attaching must still store the service.
    empty->setPreferencesService(prefs);
    EXPECT_EQ(empty->preferencesService(), prefs);
}

}  // namespace
