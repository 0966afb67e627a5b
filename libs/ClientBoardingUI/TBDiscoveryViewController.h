// The discovery screens: what the tablet shows while it waits for the desktop. The tablet's screen
// shows the logo with its pulsing signal, the Wi-Fi network it is on and a connect-info button
// that slides in a panel explaining the two ways to connect (Wi-Fi and cable).
//
//     auto discovery = std::make_shared<TBDiscoveryViewController_iPad>(delegate);
//     parent->view()->addSubview(discovery->view());
//     discovery->animateOnScreenForDiscoveryMode();
//
// The user default "TBFastAnimations" (any value) shortens its animations to a tenth, read when
// each is scheduled. Main thread only; the Wi-Fi monitor's callbacks only post to the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClientBoardingUI/TBDiscoveryViews.h"
#include "ClientBoardingUI/TBPageSizeRules.h"
#include "Platform/UI/LayoutConstraint.h"
#include "Platform/Foundation/Observable.h"
#include "Platform/UI/ViewController.h"

class TBReachability;

inline constexpr const char* TBDiscoveryFastAnimationsKey = "TBFastAnimations";

// Shared by the tablet's and the phone's screens.
class TBDiscoveryViewController : public pf::ViewController, public pf::Observable {
public:
    using pf::ViewController::ViewController;
    const char* className() const override { return "TBDiscoveryViewController"; }

    std::shared_ptr<pf::Object> wifiManualTarget() const { return _wifiManualTarget.lock(); }
    void setWifiManualTarget(const std::shared_ptr<pf::Object>& target) { _wifiManualTarget = target; }
    const std::string& wifiManualAction() const { return _wifiManualAction; }
    void setWifiManualAction(std::string action) { _wifiManualAction = std::move(action); }
    bool pendingParing() const { return _pendingParing; }
    virtual void setPendingParing(bool pending) { _pendingParing = pending; }
    virtual bool displayWiFiManualConnect() const { return _displayWiFiManualConnect; }
    virtual void setDisplayWiFiManualConnect(bool display) { _displayWiFiManualConnect = display; }
    std::shared_ptr<pf::Button> starButton() const { return _starButton.lock(); }

    void viewDidLoad() override;
    void starButtonAction(pf::Object* sender);

    // The preference binding reads and writes "displayWiFiManualConnect".
    pf::Value valueForKey(std::string_view key) const override;
    bool setValueForKey(std::string_view key, const pf::Value& value) override;

protected:
    // Runs the target's action with the sender, or with the screen when there is none; logs when
    // the target lacks the action.
    void __invokeTarget(const std::shared_ptr<pf::Object>& target, const std::string& action, pf::Object* sender);
    // Registers an action the screen's buttons send to it.
    void registerScreenAction_(const std::string& name, std::function<void(pf::Object*)> action);

    std::weak_ptr<pf::Object> _wifiManualTarget;
    std::string _wifiManualAction;
    bool _pendingParing = false;
    bool _displayWiFiManualConnect = false;
    std::weak_ptr<pf::Button> _starButton;
};

class TBDiscoveryViewController_iPadDelegate {
public:
    virtual ~TBDiscoveryViewController_iPadDelegate() = default;
    virtual void backButtonPressed() = 0;
};


class TBDiscoverMacSetupAnimationControllerDelegate {
public:
    virtual ~TBDiscoverMacSetupAnimationControllerDelegate() = default;
    virtual void didDismissMacSetup() = 0;
};

// The desktop-install sheet's transitions: it slides down from the top and back up.
class TBDiscoveryMacSetupPresentationController : public pf::AnimatedTransitioning {
public:
    static constexpr double kDuration = 0.5;
    double transitionDuration(pf::TransitionContext&) override { return kDuration; }
    void animateTransition(pf::TransitionContext& context) override;
};

class TBDiscoveryMacSetupDismissController : public pf::AnimatedTransitioning {
public:
    static constexpr double kDuration = 0.5;
    std::weak_ptr<TBDiscoverMacSetupAnimationControllerDelegate> delegate;
    double transitionDuration(pf::TransitionContext&) override { return kDuration; }
    void animateTransition(pf::TransitionContext& context) override;
};

class TBDiscoveryMacSetupAnimationController : public pf::Object, public pf::TransitioningDelegate {
public:
    explicit TBDiscoveryMacSetupAnimationController(std::weak_ptr<TBDiscoverMacSetupAnimationControllerDelegate> d)
        : _delegate(std::move(d)) {}
    const char* className() const override { return "TBDiscoveryMacSetupAnimationController"; }
    std::shared_ptr<pf::AnimatedTransitioning> animationControllerForPresentedController(
        pf::ViewController& presented, pf::ViewController& presenting, pf::ViewController& source) override;
    std::shared_ptr<pf::AnimatedTransitioning> animationControllerForDismissedController(
        pf::ViewController& dismissed) override;

private:
    std::weak_ptr<TBDiscoverMacSetupAnimationControllerDelegate> _delegate;
};

class TBDiscoveryViewController_iPad : public TBDiscoveryViewController,
                                       public TBDiscoverMacSetupAnimationControllerDelegate {
public:
    // Normal durations; fast ones are a tenth except where noted.
    static constexpr double kDiscoveryEntrance = 1.4, kDiscoveryEntranceFast = 0.5;
    static constexpr double kStep = 1.0;
    static constexpr double kPanelSecondStep = 1.5, kPanelSecondStepFast = 0.6;
    static constexpr double kSeparatorAfterT2 = 1.3, kSeparatorAfterT2Fast = 0.85;
    static constexpr double kSignalReturnDelay = 1.1;
    static constexpr double kPanelExit = 0.5;
    static constexpr double kSetupCompletionDelay = 2.0;
    static constexpr double kPanelCornerRadius = 20;

    explicit TBDiscoveryViewController_iPad(std::weak_ptr<TBDiscoveryViewController_iPadDelegate> delegate = {});
    ~TBDiscoveryViewController_iPad() override;
    const char* className() const override { return "TBDiscoveryViewController_iPad"; }

    std::shared_ptr<TBDiscoveryViewController_iPadDelegate> delegate() const { return _delegate.lock(); }
    bool displayWiFiManualConnect() const override { return _displayManual; }
    void setDisplayWiFiManualConnect(bool display) override;
    unsigned activeConstraints() const { return _activeConstraints; }
    const std::shared_ptr<TBReachability>& reachability() const { return _reachability; }
    const std::shared_ptr<TBDiscoveryMacSetupAnimationController>& macSetupAnimationController() const {
        return _macSetupAnimationController;
    }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    void viewDidLayoutSubviews() override;

    void animateOnScreenForDiscoveryMode();
    void animateOnScreenForSetupCompletion();
    void animateAwayConnectInfo();
    void refreshActiveConstraints();
    void didDismissMacSetup() override;

    // Actions of the buttons.
    void connectInfoButtonPressed(pf::Object* sender);
    void wifiManualConnectPressed(pf::Object* sender);
    void macSetupButtonPressed(pf::Object* sender);
    void backButtonPressed(pf::Object* sender);

    void __setActiveConstraints(unsigned state);
    void __updateWifiNetworkLabel();
    void __animateConnectInfoOnScreenWithDelay(double delay);

    // Outlets.
    struct Outlets {
        std::weak_ptr<pf::View> mainView, logoContainerView;
        std::weak_ptr<TBRadioSignalView> radioSignalView;
        std::weak_ptr<pf::Label> onScreenTitleLabel;
        std::weak_ptr<pf::Button> onScreenConnectInfoButton, onScreenWifiManualConnectButton;
        std::weak_ptr<TBDiscoveryHelpButton> helpButton;
        std::weak_ptr<pf::ImageView> wifiNetworkImageView;
        std::weak_ptr<pf::Label> wifiNetworkNameLabel;
        std::weak_ptr<pf::View> connectInfoContainerView, connectInfoWifiContainerView;
        std::weak_ptr<pf::Label> connectInfoSeparatorLabel;
        std::weak_ptr<pf::View> connectInfoUsbContainerView;
        std::weak_ptr<pf::Label> connectInfoTitleLabel, connectInfoSubtitleLabel;
        std::weak_ptr<pf::Button> connectInfoMacSetupButton, connectInfoBackButton, connectInfoWifiManualConnectButton;
        std::weak_ptr<pf::ImageView> wifiImageView, usbImageView;
        std::weak_ptr<pf::LayoutConstraint> logoOnScreenXConstraint, logoOnScreenYConstraint,
            logoConnectInfoXConstraint, logoConnectInfoYConstraint, connectInfoOffScreenXConstraint,
            connectInfoOnScreenXConstraint, helpButtonOnScreenXConstraint, helpButtonOnScreenYConstraint,
            helpButtonConnectInfoXConstraint, helpButtonConnectInfoYConstraint, wifiContentViewInitialConstraint,
            wifiContentViewFinalConstraint, usbContentViewInitialConstraint, usbContentViewFinalConstraint;
    };
    const Outlets& outlets() const { return _o; }
    // The star button, set by the layout.
    void setStarButton_(const std::shared_ptr<pf::Button>& button) { _starButton = button; }
    Outlets& outlets_() { return _o; }
    // What the layout places again at every size of the view.
    TBPageSizeRules& sizeRules_() { return _sizeRules; }

private:
    void __startReachbility();
    void __stopReachabillity();
    std::weak_ptr<TBDiscoveryViewController_iPad> weakSelf_();

    std::weak_ptr<TBDiscoveryViewController_iPadDelegate> _delegate;
    bool _displayManual = false;
    std::shared_ptr<TBReachability> _reachability;
    std::shared_ptr<TBDiscoveryMacSetupAnimationController> _macSetupAnimationController;
    unsigned _activeConstraints = 0;
    // The panel's entrance under way: its later steps act only while it is still the current one.
    uint64_t _connectInfoRun = 0;
    uint64_t _observer = 0;
    bool _observing = false;
    Outlets _o;
    TBPageSizeRules _sizeRules;
};

// A delegate made of a function, for an owner that is not itself a delegate.
class TBDiscoveryDelegateRelay : public TBDiscoveryViewController_iPadDelegate {
public:
    explicit TBDiscoveryDelegateRelay(std::function<void()> back) : _back(std::move(back)) {}
    void backButtonPressed() override {
        if (_back) _back();
    }

private:
    std::function<void()> _back;
};


// The phone's discovery screen: the logo with its pulsing signal, a title that reads "Looking for
// your Mac..." or, while a pairing is pending, "Connecting..." with a warning box, the Wi-Fi and
// USB panels, a button that opens the desktop-install page, the manual Wi-Fi button (always
// offered on the phone), the star and two social buttons that open the share sheet.
//
//     auto discovery = TBDiscoveryViewController_mini::create();   // the view is loaded at once
//     discovery->setMacInstallTarget(container);
//     discovery->setMacInstallAction("__macInstallAction:");
class TBDiscoveryViewController_mini : public TBDiscoveryViewController {
public:
    // The share sheet's contents.
    static constexpr const char* kShareText = "Wow, draw on your Mac using your iPad! #Vellumix";
    static constexpr const char* kSharingImageName = "social-sharing-image";
    static constexpr double kMacInstallCornerRadius = 12;

    static std::shared_ptr<TBDiscoveryViewController_mini> create();
    TBDiscoveryViewController_mini();
    ~TBDiscoveryViewController_mini() override;
    const char* className() const override { return "TBDiscoveryViewController_mini"; }

    // Where the logo stands relative to the centre of the screen, and its scale, by the
    // screen's landscape width; the launch-screen replica aligns its logo with them.
    static pf::Point dogCenterOffset();
    static double dogScale();
    // The share sheet's excluded activity types, in order.
    static const std::vector<std::string>& excludedActivityTypes();

    std::shared_ptr<pf::Object> macInstallTarget() const { return _macInstallTarget.lock(); }
    void setMacInstallTarget(const std::shared_ptr<pf::Object>& target) { _macInstallTarget = target; }
    const std::string& macInstallAction() const { return _macInstallAction; }
    void setMacInstallAction(std::string action) { _macInstallAction = std::move(action); }
    void setPendingParing(bool pending) override;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    void macInstallButtonAction(pf::Object* sender);
    void wifiManualButtonAction(pf::Object* sender);
    void twitterButtonAction(pf::Object* sender);
    void facebookButtonAction(pf::Object* sender);
    void __shareButtonAction(pf::Object* sender);

    struct Outlets {
        std::weak_ptr<pf::Label> titleLabel, subtitleLabel;
        std::weak_ptr<pf::View> warningParingView;
        std::weak_ptr<pf::ImageView> dogImageView;
        std::weak_ptr<TBRadioSignalView> radioSignalView;
        std::weak_ptr<pf::Button> macInstallButton;
        std::weak_ptr<pf::ImageView> wifiImageView;
        std::weak_ptr<pf::Label> wifiTitleLabel, wifiMessageLabel, wifiMessageLabel2;
        std::weak_ptr<pf::Button> wifiManualButton;
        std::weak_ptr<pf::ImageView> usbImageView;
        std::weak_ptr<pf::Label> usbTitleLabel, usbMessageLabel;
        std::weak_ptr<pf::Button> facebookButton, twitterButton;
    };
    const Outlets& outlets() const { return _o; }
    Outlets& outlets_() { return _o; }
    void setStarButton_(const std::shared_ptr<pf::Button>& button) { _starButton = button; }
    // What the layout places again at every size of the view.
    TBPageSizeRules& sizeRules_() { return _sizeRules; }

private:
    void __applyStyleToButton(pf::Button* button);
    std::weak_ptr<pf::Object> _macInstallTarget;
    std::string _macInstallAction;
    Outlets _o;
    TBPageSizeRules _sizeRules;
};
