/*
 * Decides whether to show the review sheet after a connection, and presents it. A once-per-process
 * token in the shared state lets the first connection start a check. That check loads or reuses
 * the remote configuration and waits out the prompt delay on the main queue. If the link is still
 * up and the configuration's "prompt" is true, it runs the schedule check against the connected
 * time and the stored dates. The schedule check asks the shared instance to present the thumb
 * page, whose close action comes back to that instance to dismiss the sheet and clear its
 * on-screen mark.
 */
#include "ReviewSystem/TBReviewSystem.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "Connectivity/Host/TBConnectivityService.h"
#include "CorvaKit/Utils/TBEdition.h"
#include "CorvaKit/Utils/TBLog.h"
#include "CorvaKit/Utils/TBRemotePropertyList.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Queue.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"
#include "Platform/Foundation/UserDefaults.h"
#include "ReviewSystem/TBReviewViewController.h"

namespace {

// The process-wide state: loads answer on their client's queue while the main thread reads.
struct State {
    // Guards cachedConfig and shared only; the two flags are atomics and are read and written
    // without it.
    std::mutex mutex;
    std::optional<pf::Value> cachedConfig;
    std::shared_ptr<TBReviewSystem> shared;
    // Set by the first promptOnConnectIfNeeded; cleared again only when that connection goes
    // before its delayed check, or by resetForTesting.
    std::atomic<bool> promptOnConnectSpent{false};
    // True from the taking of the token until the delayed check has run, whether or not it shows
    // anything.
    std::atomic<bool> connectionCheckPending{false};
};

State& state() {
    // Allocated once and never deleted, so it is not destroyed at exit and a late callback still
    // finds it.
    static State* s = new State();
    return *s;
}

// A missing key or any stored value that is not a date counts as no date, so such a key never
// blocks a prompt.
std::optional<double> storedDate(pf::UserDefaults& defaults, const char* key) {
    pf::Value v = defaults.object(key);
    if (!v.isDate()) return std::nullopt;
    return v.asDate();
}

}  // namespace

TBReviewSystem::TBReviewSystem() {
    // The thumb page sends its close action by this name to the shared instance, which
    // promptReviewForViewController sets as its close target.
    registerAction("__reviewCloseAction:", [this](pf::Object* sender) { __reviewCloseAction(sender); });
}

std::string TBReviewSystem::__configDataURL() {
    // Every edition other than Basic reads the Quarto list.
    const char* edition = TBCurrentEdition() == TBEditionBasic ? "Octavo" : "Quarto";
    return TBRemoteFilesURL(std::string(edition) + "/inapp/TBReviewSystem.plist");
}

std::optional<pf::Value> TBReviewSystem::cachedConfigDict() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().cachedConfig;
}

void TBReviewSystem::loadConfigDict(ConfigCompletion completion) {
    // A cache hit still answers asynchronously on the main queue, so a completion never runs
    // before loadConfigDict returns.
    if (auto cached = cachedConfigDict()) {
        if (completion) pf::Queue::main().async([completion, cached] { completion(cached, std::nullopt); });
        return;
    }
    // The local HTTP cache is ignored, so each miss reads the server; only a successful answer is
    // stored, so after a failed load the next call loads again.
    TBLoadRemotePropertyList(__configDataURL(), pf::HTTPCachePolicy::ReloadIgnoringLocalCacheData, "TBReviewSystem",
                             [completion](std::optional<pf::Value> config, std::optional<pf::HTTPError> error) {
                                 if (config) {
                                     TBLog("TBReviewSystem", "Caching configDict: %s", config->description().c_str());
                                     std::lock_guard<std::mutex> lock(state().mutex);
                                     state().cachedConfig = config;
                                 }
                                 // Runs on the load's queue, not the main queue; on failure config
                                 // is empty and the error is passed on.
                                 if (completion) completion(std::move(config), std::move(error));
                             });
}

void TBReviewSystem::promptOnConnectIfNeeded(const std::shared_ptr<pf::ViewController>& presenter,
                                             std::function<bool()> stillConnected) {
    // Taken before the token so the delay counts from this call, not from when the load answers.
    const double connectedAt = pf::clock().now();
    // exchange lets only one caller through even when two connections race; every later call
    // returns here until the token is given back.
    if (state().promptOnConnectSpent.exchange(true)) return;
    state().connectionCheckPending = true;
    // Held weakly: a presenter gone while the load runs yields null, and
    // promptReviewForViewController then refuses.
    std::weak_ptr<pf::ViewController> weakPresenter = presenter;
    loadConfigDict([connectedAt, weakPresenter, stillConnected](std::optional<pf::Value> config,
                                                                std::optional<pf::HTTPError>) {
        // Hops to the main queue so the delay is computed and the check posted from the main
        // thread, whatever queue the load answered on.
        pf::Queue::main().async([connectedAt, weakPresenter, stillConnected, config] {
            // The rest of the delay: with kPromptDelay 1.5 and a load that took 0.4 s, the check
            // waits 1.1 s; a load slower than 1.5 s gives 0, so the check runs at once.
            const double delay = std::max(0.0, connectedAt + kPromptDelay - pf::clock().now());
            pf::postToMainAfter(delay, [weakPresenter, stillConnected, config] {
                // An empty stillConnected counts as still connected.
                if (stillConnected && !stillConnected()) {
                    // The prompt would come over whatever shows after the link went.
                    TBLog("TBReviewSystem", "The connection went before the prompt");
                    state().promptOnConnectSpent = false;
                } else if (config && TBRemoteBool(*config, "prompt")) {
                    TBLog("TBReviewSystem", "ReviewSystem is active (Prompt=1)");
                    __promptOnConnectIfNeeded(weakPresenter.lock());
                }
                // Cleared on every path, after any prompt has been presented.
                state().connectionCheckPending = false;
            });
        });
    });
}

std::shared_ptr<TBReviewSystem> TBReviewSystem::sharedSystem() {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Created lazily under the mutex so concurrent first calls share one instance.
    if (!state().shared) state().shared = std::make_shared<TBReviewSystem>();
    return state().shared;
}

void TBReviewSystem::__promptOnConnectIfNeeded(const std::shared_ptr<pf::ViewController>& presenter) {
    // Only logs; the check still runs on whatever thread called it.
    if (!pf::isMainThread()) TBLogError(TB_FUNC, "expected on mainThread");
    auto& defaults = pf::UserDefaults::standard();

    const double minutes = TBConnectivityTimekeeper::sharedTimekeeper()->totalConnectedTime();
    TBLog(TB_FUNC, "connectedTime: %f", minutes);
    const double now = pf::clock().absoluteTime();
    const char* candidate = nullptr;
    bool show = false;

    // At 500 minutes with neither key stored, the first prompt is the candidate and the second
    // waits for a later connection, because the next block runs only while show is false.
    if (minutes > kFirstPromptMinutes) {
        TBLog(TB_FUNC, "First Prompt");
        if (defaults.contains(TBReviewFirstPromptKey)) {
            TBLog(TB_FUNC, "First Prompt - skip");
        } else {
            candidate = TBReviewFirstPromptKey;
            show = true;
        }
    }
    // Reached with show false when the first prompt is not due or already stored: at 500 minutes
    // with the first key stored, the second becomes the candidate.
    if (minutes > kSecondPromptMinutes && !show) {
        TBLog(TB_FUNC, "Second Prompt");
        if (defaults.contains(TBReviewSecondPromptKey)) {
            TBLog(TB_FUNC, "Second Prompt - skip");
        } else {
            candidate = TBReviewSecondPromptKey;
            show = true;
        }
    }
    // A prompt within kMinimumPromptInterval of the last stored prompt date is vetoed, whichever
    // candidate was chosen.
    if (auto last = storedDate(defaults, TBReviewLastPromptDateKey); last && now - *last < kMinimumPromptInterval) {
        TBLog(TB_FUNC, "Skip prompt this time -> last time was too recent (%f min ago)", (now - *last) / 60);
        show = false;
    }
    // A press on the review button within kReviewPressedPause vetoes the prompt before anything is
    // written.
    if (auto pressed = storedDate(defaults, TBPleaseReviewButtonPressedDateKey)) {
        const double passed = now - *pressed;
        TBLog(TB_FUNC, "passedTime from reviewPressedDate: %f", passed);
        if (passed < kReviewPressedPause) {
            TBLog(TB_FUNC, "Skip prompt this time -> it pressed review recently recent (%f min ago)", passed / 60);
            return;
        }
    }
    // Nothing is written when nothing is shown, so a vetoed candidate stays due for the next
    // connection.
    if (!show || !candidate) return;
    sharedSystem()->promptReviewForViewController(presenter);
    // Both dates are written whether or not promptReviewForViewController presented anything, so a
    // refused presentation still spends the candidate and restarts the interval.
    defaults.set(TBReviewLastPromptDateKey, pf::Value::date(now));
    defaults.set(candidate, pf::Value::date(now));
}

void TBReviewSystem::promptReviewForViewController(const std::shared_ptr<pf::ViewController>& presenter) {
    // One sheet at a time; the mark is cleared only by __reviewCloseAction.
    if (_promptOnScreen) {
        TBLogError(TB_FUNC, "prompt is already on screen");
        return;
    }
    if (!presenter) {
        TBLogError(TB_FUNC, "no presenter for the review prompt");
        return;
    }
    auto page = std::make_shared<TBThumbReviewViewController>();
    page->setAnalyticsSource(std::string("alert"));
    // The page holds this target weakly and sends it __reviewCloseAction: by name; pages pushed
    // later inherit the target and action.
    page->setCloseTarget(sharedAs<pf::Object>());
    page->setCloseAction("__reviewCloseAction:");
    // Reading view() builds the page's layout, so the form sheet takes the size basePage gives it.
    page->setPreferredContentSize(page->view()->frame().size);
    page->setModalPresentationStyle(pf::ViewController::PresentationStyle::FormSheet);
    presenter->presentViewController(page, true);
    // A presenter that is busy with another sheet refuses: the mark would then never be cleared.
    if (page->presentingViewController() != presenter.get()) {
        TBLogError(TB_FUNC, "the review prompt could not be presented");
        return;
    }
    _promptOnScreen = true;
    // Weak, so this instance does not keep a dismissed sheet alive.
    _sheet = page;
    const auto& v = page->view();
    // Applied after presentation, replacing the black background that viewDidLoad set.
    v->setBackgroundColor(pf::Color::white(0.15, 1));
    v->layer()->setBorderColor(pf::Color::white(1, 0.33));
    v->layer()->setBorderWidth(1);
    v->layer()->setCornerRadius(14);
}

void TBReviewSystem::__reviewCloseAction(pf::Object* sender) {
    // Whichever page asks, the sheet is the thumb page this object presented.
    auto sheet = _sheet.lock();
    if (!sheet) {
        // Falls back to the sender when the weak sheet is gone; a sender that is not a controller
        // leaves sheet empty, and only the marks are cleared.
        if (auto* page = dynamic_cast<pf::ViewController*>(sender)) sheet = page->sharedAs<pf::ViewController>();
    }
    if (sheet) {
        // The sheet goes by itself when it presents nothing: the alerts its presenter shows for
        // other screens are not the sheet's and stay.
        auto* presenter = sheet->presentingViewController();
        if (presenter && sheet->presentedViewController())
            presenter->dismissViewControllerAnimated(false);
        else
            sheet->dismissViewControllerAnimated(false);
    }
    // Cleared even when nothing was dismissed, so a lost sheet never blocks later prompts.
    _sheet.reset();
    _promptOnScreen = false;
}

bool TBReviewSystem::connectionCheckPending() { return state().connectionCheckPending.load(); }

void TBReviewSystem::resetForTesting() {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().cachedConfig.reset();
    // Later sharedSystem calls build a fresh instance; an old instance still held elsewhere keeps
    // its own marks.
    state().shared.reset();
    state().promptOnConnectSpent = false;
    state().connectionCheckPending = false;
}
