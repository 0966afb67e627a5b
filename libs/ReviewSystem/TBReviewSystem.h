// TBReviewSystem: decides when to ask the user for a store review and shows the thumb page as a
// form sheet.
//
// The decision needs a remote switch ("prompt" in a small property list on the file-storage
// server, cached for the life of the process once loaded), the total connected time of the
// connectivity timekeeper, and four dates in the user defaults. The delegate preloads the
// configuration at launch and asks after each connection; the star buttons of the discovery screens
// call promptReviewForViewController directly, without the schedule.
//
//     TBReviewSystem::loadConfigDict(nullptr);                       // at launch
//     TBReviewSystem::promptOnConnectIfNeeded(rootViewController);  // after a connection
//
// Loads answer on their HTTP client's queue; the cache is guarded. Presentation and the defaults
// are touched on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Net/HTTPClient.h"
#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/Value.h"
#include "Platform/UI/ViewController.h"

inline constexpr const char* TBReviewFirstPromptKey = "TBReviewFirstPrompt";
inline constexpr const char* TBReviewSecondPromptKey = "TBReviewSecondPrompt";
inline constexpr const char* TBReviewLastPromptDateKey = "TBReviewLastPromptDate";
inline constexpr const char* TBPleaseReviewButtonPressedDateKey = "TBPleaseReviewButtonPressedDate";

class TBReviewSystem : public pf::Object {
public:
    // Connected minutes beyond which the first and the second prompt are due.
    static constexpr double kFirstPromptMinutes = 60;
    static constexpr double kSecondPromptMinutes = 480;
    // No scheduled prompt this soon after the last one, or after a press on the review button.
    static constexpr double kMinimumPromptInterval = 172800;
    static constexpr double kReviewPressedPause = 7776000;
    // The scheduled check runs this long after the connection.
    static constexpr double kPromptDelay = 1.5;

    using ConfigCompletion = std::function<void(std::optional<pf::Value> configDict, std::optional<pf::HTTPError> error)>;

    TBReviewSystem();
    const char* className() const override { return "TBReviewSystem"; }

    // The cached configuration (posted to the main queue), or a load whose answer is cached on
    // success; the completion, which may be empty, then runs on the load's queue.
    static void loadConfigDict(ConfigCompletion completion);
    // Once per process: 1.5 s after this call (or when a slower load finishes), when the
    // configuration's "prompt" is true, runs the schedule check with the presenter. The check is
    // for the connection that called: when `stillConnected` then answers false, that link has
    // gone, nothing is shown and the next connection may prompt instead.
    static void promptOnConnectIfNeeded(const std::shared_ptr<pf::ViewController>& presenter,
                                        std::function<bool()> stillConnected = {});
    static std::shared_ptr<TBReviewSystem> sharedSystem();

    // Shows the thumb page as a form sheet over the presenter, unless a sheet is already up.
    void promptReviewForViewController(const std::shared_ptr<pf::ViewController>& presenter);
    bool promptOnScreen() const { return _promptOnScreen; }

    // The configuration's address for the current edition.
    static std::string __configDataURL();
    // The schedule check (main thread).
    static void __promptOnConnectIfNeeded(const std::shared_ptr<pf::ViewController>& presenter);
    // Close action of the review pages: dismisses the whole sheet.
    void __reviewCloseAction(pf::Object* sender);

    // The cached configuration, if any.
    static std::optional<pf::Value> cachedConfigDict();
    // Whether the connection's check is still to come (its load or its delay under way).
    static bool connectionCheckPending();
    // Forgets the cache, the shared instance and the once-only token (tests: a new process).
    static void resetForTesting();

private:
    bool _promptOnScreen = false;
    std::weak_ptr<pf::ViewController> _sheet;
};
