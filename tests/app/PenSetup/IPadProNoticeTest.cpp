// The notice card for the large tablet's pen: the cached and the remote info list, one read per
// process, the more-info link, and a picture of it on the paired panel.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "CorvaKit/Utils/TBRemotePropertyList.h"
#include "L10n/Foundation/TBL10n.h"
#include "PenSetup/TBIPadProWarningViewController.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Recorders.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Net/ScriptedHTTPClient.h"
#include "Platform/UI/Snapshot.h"
#include "Platform/Foundation/UserDefaults.h"

namespace {

// The base the tests install as the remote website: the card's list is fetched from it under
// url(), and TearDown sets it back to empty so no later test reaches it.
constexpr const char* kSite = "https://site.test";

// Builds an info list holding only the keys given: an absent optional leaves its key out, so
// info({}, {}) is an empty dictionary, the shape of a list that says nothing.
pf::Value info(std::optional<pf::Value> show, std::optional<pf::Value> url) {
    pf::Value d = pf::Value::dictionary();
    if (show) d.set("show", *show);
    if (url) d.set("URL", *url);
    return d;
}

class IPadProNoticeTest : public ::testing::Test {
protected:
    // Resetting the controller's per-process state here is what lets each test read the list anew,
    // since a card reads it only once per process.
    void SetUp() override {
        TBL10nSetMainBundlePath(std::string(VX_SOURCE_ROOT) + "/resources/l10n");
        TBSetRemoteWebsiteBaseURL(kSite);
        TBIPadProWarningViewController::resetForTesting();
        pf::Outbox::shared().reset();
    }
    void TearDown() override {
        // The main loop is run dry before the reset, so answers still queued by the test reach
        // their cards while the state they touch still exists.
        pf::mainRunLoop().runUntilIdle();
        TBIPadProWarningViewController::resetForTesting();
        TBSetRemoteWebsiteBaseURL("");
        TBL10nSetMainBundlePath(std::nullopt);
        pf::Outbox::shared().reset();
    }
    // Scripts a 200 answer at url() whose body is the list as XML text.
    void answer(const pf::Value& list) {
        script->answer(url(), pf::HTTPScript::Answer::text(200, list.toXml()));
    }
    static std::string url() { return std::string(kSite) + "/ipad-pro/beta2/info.plist"; }
    // Runs the main loop in 5 ms steps until done holds, giving up with false after 60 seconds;
    // once done, it runs the loop until idle so that whatever the last step queued also lands
    // before the test checks.
    static bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pf::mainRunLoop().runOnce(std::chrono::milliseconds(5));
        }
        pf::mainRunLoop().runUntilIdle();
        return true;
    }
    // A card faded to alpha 0 but not hidden counts as not visible here, so both the hidden flag
    // and full opacity are checked.
    static bool visible(TBIPadProWarningViewController& card) {
        return !card.view()->isHidden() && card.view()->alpha() == 1;
    }
    // Asking for the view loads it, which applies any cached list at once and starts the read when
    // one is due.
    std::shared_ptr<TBIPadProWarningViewController> loadCard() {
        auto card = std::make_shared<TBIPadProWarningViewController>();
        card->view();
        return card;
    }

    utils_test::LogCapture log;
    utils_test::TempDir defaultsDir;
    // The members are built in the order declared, so the temporary folder exists before the
    // defaults that live in it are opened.
    pf::UserDefaults::StandardOverride defaults{pf::UserDefaults::open(defaultsDir.path(), "notice")};
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    // With this override the card's timers follow clock->advance instead of real time.
    pf::ClockOverride useClock{clock};
    std::shared_ptr<pf::HTTPScript> script = pf::HTTPScript::create();
    pf::HTTPScript::Installation network{script};
};

TEST_F(IPadProNoticeTest, ListsAppliedToTheCard) {
    struct Case {
        const char* name;
        std::optional<pf::Value> list;
        bool visible;
        const char* moreInfo;
    };
    // Only a boolean true shows the card: the text YES and the number 1 do not. Only an https link
    // is taken; http, another scheme or a value that is no text leaves the link empty. A link is
    // kept even when show is false.
    const Case cases[] = {
        {"show with a secure link", info(pf::Value(true), pf::Value("https://www.corvane.com/pro")), true,
         "https://www.corvane.com/pro"},
        {"show false", info(pf::Value(false), pf::Value("https://www.corvane.com/pro")), false, "https://www.corvane.com/pro"},
        {"show missing", info({}, {}), false, ""},
        {"show as the text YES", info(pf::Value("YES"), {}), false, ""},
        {"show as the number 1", info(pf::Value(int64_t(1)), {}), false, ""},
        {"a plain web link is not taken", info(pf::Value(true), pf::Value("http://www.corvane.com/pro")), true, ""},
        {"another scheme is not taken", info(pf::Value(true), pf::Value("javascript:alert(1)")), true, ""},
        {"a link that is no text", info(pf::Value(true), pf::Value(int64_t(7))), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = std::make_shared<TBIPadProWarningViewController>();
        card->view();
        // The list is applied directly, with no request, so each case tests only how a list maps
        // onto the card.
        card->__updateUIWithInfo(c.list);
        EXPECT_EQ(visible(*card), c.visible);
        EXPECT_EQ(card->view()->isHidden(), !c.visible);
        EXPECT_EQ(card->moreInfoURL(), c.moreInfo);
        // Nothing read changes nothing.
        card->__updateUIWithInfo(std::nullopt);
        EXPECT_EQ(visible(*card), c.visible);
    }
}

TEST_F(IPadProNoticeTest, CachedListFirstThenTheRemoteOneOverridesAndReplacesIt) {
    pf::UserDefaults::standard().set(TBIPadProWarningViewController::cacheKey(), info(pf::Value(true), {}));
    answer(info(pf::Value(false), pf::Value("https://www.corvane.com/x")));
    auto card = loadCard();
    EXPECT_TRUE(visible(*card)) << "the cached list shows the card at once";
    EXPECT_EQ(card->loadQueue()->label(), "load-ipad-pro-info");
    // Becoming hidden means the remote list's show false has replaced the cached true; its alpha
    // must be 0 as well.
    ASSERT_TRUE(pumpUntil([&] { return card->view()->isHidden(); }));
    EXPECT_EQ(card->view()->alpha(), 0);
    EXPECT_EQ(pf::UserDefaults::standard().object(TBIPadProWarningViewController::cacheKey()),
              info(pf::Value(false), pf::Value("https://www.corvane.com/x")));

    // Read once per process: a later card gets the same list without a request.
    auto later = loadCard();
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(later->moreInfoURL(), "https://www.corvane.com/x");
    // One request for both cards: the second used the list the first one read.
    EXPECT_EQ(script->requests().size(), 1u);
    EXPECT_EQ(script->requests()[0].url, url());
}

TEST_F(IPadProNoticeTest, UnreachableWithoutCacheStaysHidden) {
    script->answer(url(), pf::HTTPScript::Answer::failure(pf::kHTTPErrorCannotConnectToHost));
    auto card = loadCard();
    // The read is over once its queue has run it; its answer then waits on the main queue.
    card->loadQueue()->sync([] {});
    pf::mainRunLoop().runUntilIdle();
    // Nothing is kept as nothing: a later card reads nothing again.
    auto later = loadCard();
    pf::mainRunLoop().runUntilIdle();
    // No load queue means the later card started no read at all.
    EXPECT_FALSE(later->loadQueue());
    EXPECT_TRUE(later->view()->isHidden());
    EXPECT_TRUE(card->view()->isHidden());
    EXPECT_EQ(card->view()->alpha(), 0);
    EXPECT_FALSE(pf::UserDefaults::standard().contains(TBIPadProWarningViewController::cacheKey()));
    EXPECT_EQ(script->requests().size(), 1u);
}

TEST_F(IPadProNoticeTest, SecondCardDuringTheReadIsNeverUpdated) {
    // A held answer stays pending until releaseHeld, which keeps the read under way while the
    // second card is created.
    script->answer(url(), pf::HTTPScript::Answer::held(pf::HTTPScript::Answer::text(200, info(pf::Value(true), {}).toXml())));
    auto first = loadCard();
    ASSERT_TRUE(pumpUntil([&] { return script->heldCount() == 1; }));
    auto second = loadCard();
    EXPECT_FALSE(second->loadQueue());
    script->releaseHeld();
    ASSERT_TRUE(pumpUntil([&] { return visible(*first); }));
    // The second card is left out of the update even after the first one shows.
    EXPECT_TRUE(second->view()->isHidden());
    EXPECT_EQ(script->requests().size(), 1u);
}

TEST_F(IPadProNoticeTest, ReleasingTheCardDuringTheReadCancelsItWithoutWaitingForIt) {
    script->answer(url(), pf::HTTPScript::Answer::held(pf::HTTPScript::Answer::text(200, info(pf::Value(true), {}).toXml())));
    auto card = loadCard();
    ASSERT_TRUE(pumpUntil([&] { return script->heldCount() == 1; }));

    // Were the release to wait for the read, the guard ends the read after a generous while, so
    // that the test fails instead of hanging.
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false, guardEndedTheRead = false;
    // Waits up to 30 seconds for released; if that time runs out, it releases the held answer
    // itself so that card.reset() can return and the test reports the failure.
    std::thread guard([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; })) {
            guardEndedTheRead = true;
            script->releaseHeld();
        }
    });
    // Dropping the only reference destroys the card while its read is still held.
    card.reset();
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    cv.notify_all();
    guard.join();
    EXPECT_FALSE(guardEndedTheRead) << "releasing the card waited for the network";

    // A read called off is no read: the next card reads the list and shows it.
    answer(info(pf::Value(true), {}));
    auto next = loadCard();
    ASSERT_TRUE(pumpUntil([&] { return visible(*next); }));
    // The second request is the next card's: the call-off left nothing cached and nothing marked
    // as read.
    EXPECT_EQ(script->requests().size(), 2u);
}

TEST_F(IPadProNoticeTest, MoreInfoOpensTheLinkATenthOfASecondLaterAndShowsOnThePanel) {
    answer(info(pf::Value(true), pf::Value("https://www.corvane.com/pro")));
    auto card = loadCard();
    ASSERT_TRUE(pumpUntil([&] { return visible(*card); }));
    card->moreInfoButton()->sendActionsForControlEvents(pf::ControlEventTouchUpInside);
    // Right after the touch nothing is opened yet: the open waits for the clock to pass a tenth of
    // a second.
    EXPECT_TRUE(pf::Outbox::shared().openedURLs().empty());
    clock->advance(0.1);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(pf::Outbox::shared().openedURLs(), std::vector<std::string>{"https://www.corvane.com/pro"});

    // Its place on the paired panel: centred, its bottom 200 points above the panel's bottom.
    auto panel = std::make_shared<pf::View>(pf::Rect{{0, 0}, {540, 620}});
    panel->setBackgroundColor(pf::Color::rgba(0.994, 0.936, 0.776));
    pf::Rect frame = card->view()->frame();
    // Centred: on the 540-point-wide panel a card of width w sits at x = (540 − w) / 2.
    frame.origin.x = (panel->bounds().size.width - frame.size.width) / 2;
    // Bottom placement: y = 620 − kBottomInset − the card's height.
    frame.origin.y = panel->bounds().size.height - TBIPadProWarningViewController::kBottomInset - frame.size.height;
    card->view()->setFrame(frame);
    panel->addSubview(card->view());
    // Layout runs before the snapshot so the card and its button are drawn at their final frames.
    card->view()->layoutIfNeeded();
    card->moreInfoButton()->layoutIfNeeded();
    std::filesystem::create_directories(VX_SNAPSHOT_DIR);
    EXPECT_TRUE(pf::writeSnapshotPNG(*panel, std::string(VX_SNAPSHOT_DIR) + "/ipad-pro-notice.png"));
}

}  // namespace
