// The boarding containers: what the tablet shows while no desktop is connected. The root view
// controller makes one at launch (mode 6 or 10) and a new one (mode 8) each time the workspace
// closes. The mode says what to show: the launch-screen replica at boot, the first-run screens for
// a new user, the discovery screen for a returning one.
//
//     auto boarding = TBBoardingViewController::makeForEdition(TBBoardingBootMode | TBBoardingDiscoveryMode);
//     boarding->setPreferencesService(preferences);   // binds "showManualWiFiInDiscoveryScreen"
//     boarding->setup(true);                          // once the root view is on screen
//
// TBBoardingViewController_iPad serves the tablet editions, TBBoardingViewController_mini the phone
// edition. The screens they hold are the discovery screen, the tablet setup flow, and the phone
// first-run flow and desktop-install page. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ClientBoardingUI/TBLaunchScreenReplicaViewController.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/ViewController.h"

class TBPreferencesService;

// Flags of a boarding mode.
using TBBoardingMode = int64_t;
inline constexpr TBBoardingMode TBBoardingBootMode = 2;
inline constexpr TBBoardingMode TBBoardingFirstTimeMode = 4;
inline constexpr TBBoardingMode TBBoardingDiscoveryMode = 8;
// "(TBBoardingBootMode|TBBoardingDiscoveryMode)" and the like, for logs.
std::string TBBoardingModeDescription(TBBoardingMode mode);

// The preference bound two ways to the discovery screen's "displayWiFiManualConnect".
inline constexpr const char* TBShowManualWiFiPreferenceKey = "showManualWiFiInDiscoveryScreen";
inline constexpr const char* TBDisplayWiFiManualConnectKeyPath = "displayWiFiManualConnect";

class TBBoardingViewController : public pf::ViewController {
public:
    // The edition's container: the phone's in the phone edition, else the tablet's.
    static std::shared_ptr<TBBoardingViewController> makeForEdition(TBBoardingMode mode);

    explicit TBBoardingViewController(TBBoardingMode mode);
    ~TBBoardingViewController() override;
    const char* className() const override { return "TBBoardingViewController"; }

    TBBoardingMode mode() const { return _mode; }
    const std::shared_ptr<TBLaunchScreenReplicaViewController>& replicaLaunchScreenController() const {
        return _replicaLaunchScreenController;
    }
    // The edition's discovery screen; empty until the discovery screens exist.
    const std::shared_ptr<pf::ViewController>& discoveryController() const { return _discoveryController; }

    const std::shared_ptr<TBPreferencesService>& preferencesService() const { return _preferencesService; }
    // Stores the service and binds the manual Wi-Fi preference to the discovery screen.
    void setPreferencesService(std::shared_ptr<TBPreferencesService> service);
    bool pendingParing() const { return _pendingParing; }
    virtual void setPendingParing(bool pending);
    std::shared_ptr<pf::Object> wifiManualTarget() const { return _wifiManualTarget.lock(); }
    virtual void setWifiManualTarget(const std::shared_ptr<pf::Object>& target);
    const std::string& wifiManualAction() const { return _wifiManualAction; }
    virtual void setWifiManualAction(std::string action);
    // Over which the manual Wi-Fi connection flow is presented: the discovery screen.
    virtual std::shared_ptr<pf::ViewController> wifiManualParentViewController() const { return _discoveryController; }

    // The root view is on screen (YES), or the container was just made in discovery mode (NO).
    virtual void setup(bool animated);
    // The edition's screens.
    virtual void __loadUI(bool animated);
    // The replica goes.
    void __loadUICleanup();

    // How many times the screens were loaded, for the tests and the log.
    uint64_t loadCount() const { return _loadCount; }

    void viewDidLoad() override;
    bool prefersStatusBarHidden() const override { return true; }

protected:
    void makeReplica_();
    void bindDiscovery_();
    void unbindDiscovery_();

    const TBBoardingMode _mode;
    std::shared_ptr<TBLaunchScreenReplicaViewController> _replicaLaunchScreenController;
    std::shared_ptr<pf::ViewController> _discoveryController;
    std::shared_ptr<TBPreferencesService> _preferencesService;
    bool _pendingParing = false;
    std::weak_ptr<pf::Object> _wifiManualTarget;
    std::string _wifiManualAction;
    uint64_t _loadCount = 0;
};

// The screen shown over the tablet container while the desktop's user has still to accept a
// pairing. Loaded from the interface layout named after the class.
class TBPendingPairingViewController : public pf::ViewController {
public:
    TBPendingPairingViewController() = default;
    const char* className() const override { return "TBPendingPairingViewController"; }
    std::shared_ptr<pf::View> containerView() const { return _containerView.lock(); }
    std::shared_ptr<pf::Label> titleLabel() const { return _titleLabel.lock(); }
    std::shared_ptr<pf::Label> descriptionLabel() const { return _descriptionLabel.lock(); }
    void setOutlets(const std::shared_ptr<pf::View>& container, const std::shared_ptr<pf::Label>& title,
                    const std::shared_ptr<pf::Label>& description);

    void loadView() override;
    void viewDidLoad() override;
    bool prefersStatusBarHidden() const override { return true; }

private:
    std::weak_ptr<pf::View> _containerView;
    std::weak_ptr<pf::Label> _titleLabel;
    std::weak_ptr<pf::Label> _descriptionLabel;
};

class TBBoardingViewController_iPad : public TBBoardingViewController {
public:
    // Slides of the setup flow, normal and with "TBFastAnimations".
    static constexpr double kSetupAwayDuration = 1.0, kSetupAwayFastDuration = 0.1;
    static constexpr double kSetupBackDuration = 0.5, kSetupBackFastDuration = 0.05;

    using TBBoardingViewController::TBBoardingViewController;
    const char* className() const override { return "TBBoardingViewController_iPad"; }

    // The tablet setup flow; empty until it exists.
    const std::shared_ptr<pf::ViewController>& setupViewController() const { return _setupViewController; }
    std::shared_ptr<TBPendingPairingViewController> pendingPairingViewController() const {
        return _pendingPairingViewController.lock();
    }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void setup(bool animated) override {}
    void __loadUI(bool animated) override;
    // Shows the pending-pairing screen (YES) or takes it away (NO); the flag is not stored.
    void setPendingParing(bool pending) override;
    // The setup flow's last page was passed.
    void setupComplete();
    // The discovery screen's back button.
    void backButtonPressed();
    // The flow, once passed, stays beyond the left edge at every size of the view.
    void viewDidLayoutSubviews() override;

private:
    std::shared_ptr<pf::ViewController> _setupViewController;
    // Whether the flow has slid away to the left for the discovery screen.
    bool _setupAway = false;
    std::weak_ptr<TBPendingPairingViewController> _pendingPairingViewController;
    // Counts the moves between the flow and the discovery screen; a slide's end acts only for
    // the newest.
    uint64_t _setupRun = 0;
};

class TBBoardingViewController_mini : public TBBoardingViewController {
public:
    static constexpr double kReplicaFadeDuration = 0.5;
    static constexpr double kFirstRunOpenDuration = 0.75;
    static constexpr double kInstallPageDuration = 0.33, kInstallPageScale = 0.33;

    using TBBoardingViewController::TBBoardingViewController;
    const char* className() const override { return "TBBoardingViewController_mini"; }

    // The phone first-run flow (first-time mode) and the desktop-install page shown over the
    // discovery screen; empty until they are made.
    const std::shared_ptr<pf::ViewController>& virginMiniVC() const { return _virginMiniVC; }
    const std::shared_ptr<pf::ViewController>& macInfoInstallVC() const { return _macInfoInstallVC; }

    void viewDidLoad() override;
    void __loadUI(bool animated) override;
    void setWifiManualTarget(const std::shared_ptr<pf::Object>& target) override;
    void setWifiManualAction(std::string action) override;
    // The first-run flow when it exists, else the discovery screen.
    std::shared_ptr<pf::ViewController> wifiManualParentViewController() const override;
    // The discovery screen's desktop-install button: the install page grows in over everything;
    // its next button (titled "OK") shrinks it away again.
    void __macInstallAction(pf::Object* sender);
    void __macInstallNextAction(pf::Object* sender);
    // Escape takes the install page away as its OK does.
    bool performEscape() override;

private:
    std::shared_ptr<pf::ViewController> _virginMiniVC;
    std::shared_ptr<pf::ViewController> _macInfoInstallVC;
};
