// When the review prompt comes: the connected-time thresholds, the dates in the user defaults, the
// remote switch, the 1.5 s after a connection and the once-per-process rule.
#include <atomic>
#include <optional>

#include "Connectivity/Host/TBConnectivityService.h"
#include "Platform/UI/Alert.h"
#include "ReviewSystem/TBReviewViewController.h"
#include "ReviewTesting.h"

namespace {

using reviewtest::kBase;

// The helpers drive the review system only through its inputs: the connected minutes in the
// timekeeper, dates in the scratch defaults relative to the manual clock, the scripted
// configuration answer, and what the presenter shows.
class ReviewScheduleTest : public reviewtest::ReviewTest {
protected:
    // The timekeeper here is a temporary, and the tests rely on the total it sets being read back
    // later by the review system.
    void setMinutes(double minutes) { TBConnectivityTimekeeper().setTotalConnectedTime(minutes); }
    double now() const { return clock_->absoluteTime(); }
    // The date is measured back from the manual clock's current time, so 172800 stores a date
    // exactly two days before the moment the prompt is checked.
    void setDateAgo(const char* key, double seconds) { defaults_->set(key, pf::Value::date(now() - seconds)); }
    // Only the thumb review page counts as shown; any other presented controller, or none, gives
    // false.
    bool sheetShown() const {
        return dynamic_cast<TBThumbReviewViewController*>(presenter->presentedViewController()) != nullptr;
    }
    // Scripts a 200 answer at the configuration URL whose dictionary holds "prompt" as the given
    // boolean, served as a property list.
    void answerPrompt(bool on) {
        pf::Value config = pf::Value::dictionary();
        config.set("prompt", pf::Value(on));
        script->answer(TBReviewSystem::__configDataURL(), pf::HTTPScript::Answer::text(200, reviewtest::plist(config)));
    }
    // Goes through the system's own close action rather than dismissing directly, so the system's
    // on-screen mark is cleared as well as the sheet.
    void closeSheet() {
        auto system = TBReviewSystem::sharedSystem();
        system->__reviewCloseAction(presenter->presentedViewController());
    }
};

// Calls the undelayed check directly, so only minutes and stored dates decide. The first prompt
// needs strictly more than 60 minutes. The second needs the first done, 500 minutes (480 is too
// few), and a last prompt at least 172800 s ago. A review press blocks for 7776000 s, which is 90
// × 86400. A last prompt under two days ago blocks the first prompt too.
TEST_F(ReviewScheduleTest, ScheduleTable) {
    struct Case {
        const char* name;
        double minutes;
        bool firstDone, secondDone;
        std::optional<double> lastPromptAgo, reviewPressedAgo;
        const char* stored;  // the mark written, nullptr when nothing is shown
    };
    // The boundaries are inclusive at the day counts. With the first prompt done, 172800 s since
    // the last prompt shows the second, while 172799 s shows nothing. A review press 7776000 s ago
    // allows the first prompt, while 7775999 s does not.
    const Case cases[] = {
        {"60.0 minutes is not more than 60", 60.0, false, false, {}, {}, nullptr},
        {"60.1 minutes: first prompt", 60.1, false, false, {}, {}, TBReviewFirstPromptKey},
        {"500 minutes with no marks: the first, not the second", 500, false, false, {}, {}, TBReviewFirstPromptKey},
        {"first done, 480 minutes: nothing", 480, true, false, 172800.0, {}, nullptr},
        {"first done, 500 minutes, 2 days on: second", 500, true, false, 172800.0, {}, TBReviewSecondPromptKey},
        {"first done, 500 minutes, a second short of 2 days", 500, true, false, 172799.0, {}, nullptr},
        {"both done", 900, true, true, 9e6, {}, nullptr},
        {"first done at 200 minutes", 200, true, false, 9e6, {}, nullptr},
        {"review pressed 7775999 s ago", 61, false, false, {}, 7775999.0, nullptr},
        {"review pressed 7776000 s ago", 61, false, false, {}, 7776000.0, TBReviewFirstPromptKey},
        {"last prompt 172799 s ago blocks the first too", 61, false, false, 172799.0, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh shared system, so an on-screen mark left by the previous
        // case cannot suppress this one.
        TBReviewSystem::resetForTesting();
        for (const char* key : {TBReviewFirstPromptKey, TBReviewSecondPromptKey, TBReviewLastPromptDateKey,
                                TBPleaseReviewButtonPressedDateKey})
            defaults_->remove(key);
        // Drops the previous case's sheet so that sheetShown reflects only this case's call.
        presenter->dismissViewControllerAnimated(false);
        setMinutes(c.minutes);
        if (c.firstDone) setDateAgo(TBReviewFirstPromptKey, 9e6);
        if (c.secondDone) setDateAgo(TBReviewSecondPromptKey, 9e6);
        if (c.lastPromptAgo) setDateAgo(TBReviewLastPromptDateKey, *c.lastPromptAgo);
        if (c.reviewPressedAgo) setDateAgo(TBPleaseReviewButtonPressedDateKey, *c.reviewPressedAgo);
        // The whole defaults dictionary is captured, so the no-prompt branch can prove that
        // nothing at all was written, not just the two marks.
        const pf::Value before = defaults_->dictionaryRepresentation();

        TBReviewSystem::__promptOnConnectIfNeeded(presenter);

        EXPECT_EQ(sheetShown(), c.stored != nullptr);
        if (c.stored) {
            // The clock does not move during the call, so both the prompt's own mark and the
            // last-prompt date must equal now exactly.
            EXPECT_EQ(defaults_->object(c.stored).asDate(-1), now());
            EXPECT_EQ(defaults_->object(TBReviewLastPromptDateKey).asDate(-1), now());
            EXPECT_TRUE(TBReviewSystem::sharedSystem()->promptOnScreen());
        } else {
            EXPECT_EQ(defaults_->dictionaryRepresentation(), before) << "nothing is stored when nothing is due";
        }
    }
}

// At 100 minutes the first prompt is due. When a sheet is already up, the same controller stays
// and no second sheet is stacked, yet the first-prompt and last-prompt dates are still written, so
// that prompt counts as spent.
TEST_F(ReviewScheduleTest, SheetAlreadyUpStillStoresTheDates) {
    setMinutes(100);
    auto system = TBReviewSystem::sharedSystem();
    system->promptReviewForViewController(presenter);
    auto first = presenter->presentedViewController();
    ASSERT_TRUE(system->promptOnScreen());
    TBReviewSystem::__promptOnConnectIfNeeded(presenter);
    EXPECT_EQ(presenter->presentedViewController(), first);
    EXPECT_TRUE(defaults_->contains(TBReviewFirstPromptKey));
    EXPECT_TRUE(defaults_->contains(TBReviewLastPromptDateKey));
}

// The sheet is a form sheet sized to its own view, tagged "alert" as its analytics source, with
// corner radius 14 and a one-point border.
TEST_F(ReviewScheduleTest, SheetIsAStyledFormSheetAndItsCloseClearsTheMark) {
    auto system = TBReviewSystem::sharedSystem();
    system->promptReviewForViewController(presenter);
    auto* page = dynamic_cast<TBThumbReviewViewController*>(presenter->presentedViewController());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->modalPresentationStyle(), pf::ViewController::PresentationStyle::FormSheet);
    EXPECT_EQ(page->preferredContentSize(), page->view()->frame().size);
    EXPECT_EQ(page->analyticsSource(), std::optional<std::string>("alert"));
    EXPECT_EQ(page->view()->layer()->cornerRadius(), 14);
    EXPECT_EQ(page->view()->layer()->borderWidth(), 1);

    // A page pushed inside the sheet closes the whole sheet, and the sheet alone: an alert the
    // presenter shows for another screen stays.
    auto alert = std::make_shared<pf::AlertView>("Not Shared", "", nullptr, "OK");
    // The alert is shown on the same presenter, to check that closing the review sheet leaves
    // unrelated presentations alone.
    alert->show(*presenter);
    // A thumb-down pushes a follow-up page inside the sheet; closing that page must close the
    // whole sheet.
    page->thumbDownAction(nullptr);
    auto pushed = page->pushedViewController();
    ASSERT_TRUE(pushed);
    pushed->closeAction(nullptr);
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
    EXPECT_FALSE(system->promptOnScreen());
    EXPECT_TRUE(alert->isVisible());
    EXPECT_TRUE(alert->pressButton(0));

    // A presenter busy with another sheet: nothing shown, and the next prompt is not blocked.
    auto other = std::make_shared<pf::ViewController>();
    other->view()->setBackgroundColor(pf::Color::whiteColor());
    // The presenter is busy with another controller, so the prompt is skipped. The on-screen mark
    // stays false, which is why the prompt after the dismissal is not blocked.
    presenter->presentViewController(other, false);
    system->promptReviewForViewController(presenter);
    EXPECT_FALSE(system->promptOnScreen());
    presenter->dismissViewControllerAnimated(false);
    system->promptReviewForViewController(presenter);
    EXPECT_TRUE(system->promptOnScreen());
}

TEST_F(ReviewScheduleTest, ConnectionPromptsOncePerProcessOnePointFiveSecondsLater) {
    answerPrompt(true);
    setMinutes(100);
    // The answer comes on the client's queue.
    std::atomic<bool> loaded{false};
    // The configuration is loaded and cached first. Its callback may run on another thread, so the
    // flag is atomic and the main loop is pumped until it is set.
    TBReviewSystem::loadConfigDict([&](std::optional<pf::Value> config, std::optional<pf::HTTPError>) { loaded = bool(config); });
    ASSERT_TRUE(pumpUntil([&] { return loaded.load(); }));

    TBReviewSystem::promptOnConnectIfNeeded(presenter);
    // The check fires 1.5 s after the connection: at 1.4 s nothing is up, and after another 0.1 s
    // the sheet is shown.
    advance(1.4);
    EXPECT_FALSE(sheetShown());
    advance(0.1);
    EXPECT_TRUE(sheetShown());
    EXPECT_EQ(script->requests().size(), 1u) << "the cached configuration serves the connection";

    // A second connection in the same process never prompts, whatever the time and the marks.
    closeSheet();
    for (const char* key : {TBReviewFirstPromptKey, TBReviewSecondPromptKey, TBReviewLastPromptDateKey})
        defaults_->remove(key);
    setMinutes(1000);
    TBReviewSystem::promptOnConnectIfNeeded(presenter);
    advance(3);
    EXPECT_FALSE(sheetShown());
}

// The prompt is for the connection that asked: a link gone before it is due shows nothing, and
// the next connection prompts in its place.
TEST_F(ReviewScheduleTest, AConnectionGoneBeforeThePromptIsDueShowsNothing) {
    answerPrompt(true);
    setMinutes(100);
    bool connected = true;
    // The predicate is asked when the check comes due, not when it is scheduled.
    TBReviewSystem::promptOnConnectIfNeeded(presenter, [&] { return connected; });
    // Each pump step moves the clock 0.25 s and drops the link, so by the 1.5 s mark the predicate
    // answers false.
    ASSERT_TRUE(pumpUntil([&] {
        clock_->advance(0.25);
        connected = false;
        return !TBReviewSystem::connectionCheckPending();
    }));
    EXPECT_FALSE(sheetShown());
    EXPECT_FALSE(defaults_->contains(TBReviewFirstPromptKey)) << "no prompt was spent";

    connected = true;
    // A dropped check does not use up the once-per-process allowance: the next connection, still
    // linked when due, prompts.
    TBReviewSystem::promptOnConnectIfNeeded(presenter, [&] { return connected; });
    ASSERT_TRUE(pumpUntil([&] {
        clock_->advance(0.25);
        return !TBReviewSystem::connectionCheckPending();
    }));
    EXPECT_TRUE(sheetShown());
}

TEST_F(ReviewScheduleTest, SlowLoadPromptsWhenItFinishes) {
    answerPrompt(true);
    // This replaces the plain answer with one that is held, so the configuration is still missing
    // when the 1.5 s pass.
    script->answer(TBReviewSystem::__configDataURL(),
                   pf::HTTPScript::Answer::held(pf::HTTPScript::Answer::text(200, [] {
                       pf::Value config = pf::Value::dictionary();
                       config.set("prompt", pf::Value(true));
                       return config.toXml();
                   }())));
    setMinutes(100);
    TBReviewSystem::promptOnConnectIfNeeded(presenter);
    // Waits until the request has actually reached the script and is being held before moving
    // time.
    ASSERT_TRUE(pumpUntil([&] { return script->heldCount() == 1; }));
    // Three seconds pass without a configuration, and the check does not prompt on a missing
    // switch.
    advance(3);
    EXPECT_FALSE(sheetShown());
    script->releaseHeld();
    // Already past its 1.5 s: the check runs as soon as the answer is in, without more time.
    EXPECT_TRUE(pumpUntil([&] { return !TBReviewSystem::connectionCheckPending(); }));
    EXPECT_TRUE(sheetShown());
}

// Only a boolean true under "prompt" shows the sheet; 1 and "YES" do not. A dictionary served with
// 200 is cached whatever its contents, while an array root or any 404 leaves no cache.
TEST_F(ReviewScheduleTest, RemoteSwitchTable) {
    struct Case {
        const char* name;
        std::string body;
        int status;
        bool prompts;
        bool cached;
    };
    auto dict = [](const char* key, pf::Value v) {
        pf::Value d = pf::Value::dictionary();
        d.set(key, std::move(v));
        return d.toXml();
    };
    const Case cases[] = {
        {"prompt true", dict("prompt", pf::Value(true)), 200, true, true},
        {"prompt false", dict("prompt", pf::Value(false)), 200, false, true},
        {"prompt missing", dict("other", pf::Value(true)), 200, false, true},
        {"prompt as the number 1", dict("prompt", pf::Value(int64_t(1))), 200, false, true},
        {"prompt as the text YES", dict("prompt", pf::Value("YES")), 200, false, true},
        {"an array at the root", [] {
             pf::Value a = pf::Value::array();
             a.append(pf::Value(true));
             return a.toXml();
         }(), 200, false, false},
        {"an error page", "<html>not found</html>", 404, false, false},
        {"a property list served with 404", dict("prompt", pf::Value(true)), 404, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBReviewSystem::resetForTesting();
        presenter->dismissViewControllerAnimated(false);
        for (const char* key : {TBReviewFirstPromptKey, TBReviewLastPromptDateKey}) defaults_->remove(key);
        setMinutes(100);
        script->answer(TBReviewSystem::__configDataURL(), pf::HTTPScript::Answer::text(c.status, c.body));
        // The reset clears the cache, so every case must issue exactly one new request.
        const size_t before = script->requests().size();
        TBReviewSystem::promptOnConnectIfNeeded(presenter);
        // The answer comes on the client's queue; then the check waits its 1.5 s.
        ASSERT_TRUE(pumpUntil([&] {
            clock_->advance(0.25);
            return !TBReviewSystem::connectionCheckPending();
        }));
        EXPECT_EQ(script->requests().size(), before + 1);
        EXPECT_EQ(sheetShown(), c.prompts);
        EXPECT_EQ(TBReviewSystem::cachedConfigDict().has_value(), c.cached);
    }
}

// Every case uses the same 1024×768 screen, so only the bundle identifier varies. The tablet
// bundle gets its own path, and the phone bundle, other bundles and unknown ones all share the
// phone path.
TEST_F(ReviewScheduleTest, EditionChoosesTheConfiguration) {
    struct Case {
        const char* bundle;
        const char* path;
    };
    const Case cases[] = {
        {boardingtest::kTabletBundle, "/Octavo/inapp/TBReviewSystem.plist"},
        {boardingtest::kPhoneBundle, "/Quarto/inapp/TBReviewSystem.plist"},
        {"com.corvane.VellumixQuarto", "/Quarto/inapp/TBReviewSystem.plist"},
        {"org.example.unknown", "/Quarto/inapp/TBReviewSystem.plist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle);
        useFacts(c.bundle, 1024, 768);
        EXPECT_EQ(TBReviewSystem::__configDataURL(), std::string(kBase) + c.path);
    }
}

}  // namespace
