// TBRootViewController: the window's root view controller. It stacks the workspace container,
// which opens over everything while a desktop is connected, above the boarding container, which
// shows onboarding and discovery while none is. The boarding container goes when the workspace
// has opened; a new one, in discovery mode, comes as the workspace closes. It also shows one
// controller on top of both (the in-app banner) and is the process-wide presenting controller for
// mail, alerts and sheets.
//
//     auto root = TBRootViewController::initWithMode(TBBoardingBootMode | TBBoardingFirstTimeMode);
//     window->setRootViewController(root);
//     root->setPreferencesService(preferences);      // passed on to every boarding container
//     root->setWorkspaceViewController(workspace);
//     root->setWorkspaceVisible(true);               // opens the workspace, the boarding goes
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ClientBoardingUI/TBBoardingViewController.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/ViewController.h"
#include "WorkspaceUI/TBWorkspaceContainerViewController.h"

class TBPreferencesService;

class TBRootViewController : public pf::ViewController, public TBWorkspaceContainerDelegate {
public:
    // The boarding's fade-out when the workspace opens, its return when it closes early, and a new
    // container's grow-in after a close.
    static constexpr double kBoardingFadeOutDuration = 0.5;
    static constexpr double kBoardingReturnDuration = 0.1;
    static constexpr double kBoardingGrowInDelay = 1.5;
    static constexpr double kBoardingGrowInDuration = 0.75;
    static constexpr double kBoardingAwayScale = 0.8;
    static constexpr double kOnTopInDuration = 0.5;
    static constexpr double kOnTopOutDuration = 0.25;
    static constexpr int64_t kBoardingFadeSteps = 30;

    // The last root view controller made with initWithMode.
    static std::shared_ptr<TBRootViewController> globalInstance();
    // Mode 10 (boot and discovery).
    static std::shared_ptr<TBRootViewController> init();
    // Becomes the global instance and loads its view at once, so both containers exist.
    static std::shared_ptr<TBRootViewController> initWithMode(TBBoardingMode mode);

    explicit TBRootViewController(TBBoardingMode mode) : _boardingMode(mode) {}
    ~TBRootViewController() override;
    const char* className() const override { return "TBRootViewController"; }

    const std::shared_ptr<TBBoardingViewController>& boardingViewController() const { return _boardingViewController; }
    const std::shared_ptr<TBWorkspaceContainerViewController>& workspaceContainerViewController() const {
        return _workspaceContainerViewController;
    }

    // The workspace is coming: what the boarding screens present, from their own controllers or
    // from this one, goes at once, and the on-top controller slides away. Nothing of the boarding
    // may lie over the workspace.
    void dismissBoardingPresentations();
    // The workspace is going (its container starts to close): what it presents, from its own
    // controllers, the drawer's pages and the pen screens or from this one, goes at once. Nothing
    // of the workspace may lie over the discovery screen. Either way the review card stays.
    void dismissWorkspacePresentations();

    // The on-top slot: at most one controller above both containers.
    void showOnTop(const std::shared_ptr<pf::ViewController>& controller, bool animated);
    void dismissOnTop();
    const std::shared_ptr<pf::ViewController>& topViewController() const { return _topVC; }

    // The workspace, given to the container.
    void setWorkspaceViewController(const std::shared_ptr<pf::ViewController>& workspace);
    std::shared_ptr<pf::ViewController> workspaceViewController() const;
    // Opens (YES) or closes (NO) the workspace container.
    void setWorkspaceVisible(bool visible);
    bool workspaceVisible() const;
    // Changes each time the workspace starts to open or to close: a later step asked for while it
    // had another value was asked from a screen that has gone since.
    uint64_t workspaceVisibilityChanges() const;

    // Stored here and passed on to the current boarding container.
    const std::shared_ptr<TBPreferencesService>& preferencesService() const { return _preferencesService; }
    void setPreferencesService(std::shared_ptr<TBPreferencesService> service);
    std::shared_ptr<pf::Object> wifiManualTarget() const { return _wifiManualTarget.lock(); }
    void setWifiManualTarget(const std::shared_ptr<pf::Object>& target);
    const std::string& wifiManualAction() const { return _wifiManualAction; }
    void setWifiManualAction(std::string action);
    bool pendingParing() const { return _pendingParing; }
    void setPendingParing(bool pending);
    // The current boarding container's, over which the manual Wi-Fi connection flow is presented.
    std::shared_ptr<pf::ViewController> wifiManualParentViewController() const;

    TBBoardingMode boardingMode() const { return _boardingMode; }
    void setBoardingMode(TBBoardingMode mode) { _boardingMode = mode; }
    bool boardingAnimatingIn() const { return _boardingAnimatingIn; }

    // TBWorkspaceContainerDelegate.
    void workspaceContainerOpenProgress(TBWorkspaceContainerViewController& container, double progress) override {}
    void workspaceContainerWillAnimateToVisible(TBWorkspaceContainerViewController& container, bool visible) override;
    void workspaceContainerDidAnimateToVisible(TBWorkspaceContainerViewController& container, bool visible) override;

    void __initBoardingWithMode(TBBoardingMode mode);
    // A step-wise shrink of the boarding (not started by any flow of the system).
    void __startBoardingFadeOutAnimation();
    void _boardingFadeTimerCallback();
    void __stopBoardingFadeOutAnimation();
    bool boardingFadeRunning() const { return _boardingFadeTimer != nullptr; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    bool prefersStatusBarHidden() const override { return true; }

private:
    void removeBoarding_();
    void dismissOwnPresentation_();
    void dismissPresentationsIn_(pf::View& tree);

    std::shared_ptr<TBBoardingViewController> _boardingViewController;
    std::shared_ptr<TBWorkspaceContainerViewController> _workspaceContainerViewController;
    std::shared_ptr<TBPreferencesService> _preferencesService;
    int64_t _boardingFadeStep = 0;
    int64_t _boardingFadeTotSteps = 0;
    std::shared_ptr<pf::Timer> _boardingFadeTimer;
    bool _boardingAnimatingIn = false;
    std::shared_ptr<pf::ViewController> _topVC;
    bool _pendingParing = false;
    TBBoardingMode _boardingMode;
    std::weak_ptr<pf::Object> _wifiManualTarget;
    std::string _wifiManualAction;
};
