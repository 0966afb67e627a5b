// The tablet setup flow: three pages (the splash page with the logo and a setup button, the page
// asking the user to install the desktop application, the page asking the user to run it) over a
// looping background video that the pages blur and unblur. Each page animates itself on and off
// screen, told where the flow comes from or goes to, so the logo seems to travel from page to page.
//
//     auto setup = std::make_shared<TBBoardingSetupViewController>(container);  // container: setupComplete
//     parent->view()->addSubview(setup->view());
//     setup->startBoardingSetup();
//
// The user default "TBFastAnimations" (any value) divides every duration by ten; delays stay.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ClientBoardingUI/TBDiscoveryViews.h"
#include "ClientBoardingUI/TBPageSizeRules.h"
#include "Platform/UI/LayoutConstraint.h"
#include "Platform/Media/Player.h"
#include "Platform/UI/ViewController.h"

using TBBoardingCompletion = std::function<void(bool finished)>;

class TBBoardingSetupChildViewControllerDelegate {
public:
    virtual ~TBBoardingSetupChildViewControllerDelegate() = default;
    virtual void playVideo() = 0;
    virtual void pauseVideo() = 0;
    virtual void blurBackground() = 0;
    virtual void unblurBackground() = 0;
    virtual void backPressed(pf::ViewController* page) = 0;
    virtual void nextPressed(pf::ViewController* page) = 0;
    virtual void manualWifiConnectionPressed(pf::ViewController* page) = 0;
    virtual void supportPressed(pf::ViewController* page) = 0;
};

// What every page of the flow does.
class TBBoardingViewControllerProtocol {
public:
    virtual ~TBBoardingViewControllerProtocol() = default;
    virtual void animateOnScreenFromViewController(pf::ViewController* from, TBBoardingCompletion completion) = 0;
    virtual void animateOffScreenToViewController(pf::ViewController* to, TBBoardingCompletion completion) = 0;
    virtual std::shared_ptr<TBBoardingSetupChildViewControllerDelegate> delegate() const = 0;
};

// Named constraints that a page switches by set number; a constraint may bring companions (the
// same relation for the logo's twin, its height with its width) that follow its flag.
struct TBConstraintOutlet {
    std::weak_ptr<pf::LayoutConstraint> constraint;
    std::vector<std::shared_ptr<pf::LayoutConstraint>> companions;
    void setActive(bool on) const;
    bool isActive() const;
};

class TBBoardingSplashViewController : public pf::ViewController, public TBBoardingViewControllerProtocol {
public:
    explicit TBBoardingSplashViewController(std::weak_ptr<TBBoardingSetupChildViewControllerDelegate> delegate = {});
    ~TBBoardingSplashViewController() override;
    const char* className() const override { return "TBBoardingSplashViewController"; }
    std::shared_ptr<TBBoardingSetupChildViewControllerDelegate> delegate() const override { return _delegate.lock(); }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    void applicationDidBecomeActive();
    void setupButtonPressed(pf::Object* sender);
    void animateOnScreenFromViewController(pf::ViewController* from, TBBoardingCompletion completion) override;
    void animateOffScreenToViewController(pf::ViewController* to, TBBoardingCompletion completion) override;
    void __setActiveConstraints(unsigned set);

    struct Outlets {
        std::weak_ptr<pf::ImageView> redLogoView, whiteLogoView;
        std::weak_ptr<pf::Label> titleLabel, descriptionLabel;
        std::weak_ptr<pf::Button> setupButton;
        TBConstraintOutlet initialLogoYConstraint, initialTitleLabelYConstraint, initialSetupButtonYConstraint,
            onScreenLogoYConstraint, onScreenLogoWidthConstraint, onScreenTitleLabelYConstraint,
            onScreenSetupButtonYConstraint, osxInstallLogoWidthConstraint, osXInstallLogoYConstraint;
    };
    Outlets& outlets() { return _o; }

private:
    std::weak_ptr<TBBoardingSetupChildViewControllerDelegate> _delegate;
    uint64_t _observer = 0;
    Outlets _o;
    TBPageSizeRules _rules;
};

class TBBoardingLaptopViewController : public pf::ViewController, public TBBoardingViewControllerProtocol {
public:
    explicit TBBoardingLaptopViewController(std::weak_ptr<TBBoardingSetupChildViewControllerDelegate> delegate = {});
    const char* className() const override { return "TBBoardingLaptopViewController"; }
    std::shared_ptr<TBBoardingSetupChildViewControllerDelegate> delegate() const override { return _delegate.lock(); }

    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    // Abstract here: only a trace line; the completion is not called.
    void animateOnScreenFromViewController(pf::ViewController* from, TBBoardingCompletion completion) override;
    void animateOffScreenToViewController(pf::ViewController* to, TBBoardingCompletion completion) override;
    void hideNavigationControls() { __setNavigationControlsHidden(true); }
    void displayNavigationControls() { __setNavigationControlsHidden(false); }
    void backButtonPressed(pf::Object* sender);
    void nextButtonPressed(pf::Object* sender);

    struct LaptopOutlets {
        std::weak_ptr<pf::Label> titleLabel, descriptionLabel;
        std::weak_ptr<pf::ImageView> laptopImageView, laptopLogoView;
        std::weak_ptr<pf::Button> nextButton, backButton;
    };
    LaptopOutlets& laptopOutlets() { return _l; }

protected:
    void __setNavigationControlsHidden(bool hidden);
    // The layout shared by both laptop pages; adds the page's own parts through `more`.
    // `withAddress`: the page shows where to get the desktop app under its description.
    void buildLaptopLayout_(const std::function<void(const std::shared_ptr<pf::View>& root)>& more,
                            bool withAddress = false);
    std::weak_ptr<TBBoardingSetupChildViewControllerDelegate> _delegate;
    LaptopOutlets _l;
    TBPageSizeRules _rules;
};

class TBBoardingMacInstallViewController : public TBBoardingLaptopViewController {
public:
    using TBBoardingLaptopViewController::TBBoardingLaptopViewController;
    const char* className() const override { return "TBBoardingMacInstallViewController"; }
    void loadView() override;
    void viewDidLoad() override;
    bool prefersStatusBarHidden() const override { return true; }
    // The page as a sheet of the discovery screen: white, with OK and without back and next.
    void configureForModalDisplay();
    void okButtonPressed(pf::Object* sender);
    // Escape takes the sheet away as OK does; the page in the flow leaves it to the flow.
    bool performEscape() override;
    void animateOnScreenFromViewController(pf::ViewController* from, TBBoardingCompletion completion) override;
    void animateOffScreenToViewController(pf::ViewController* to, TBBoardingCompletion completion) override;
    void __setActiveConstraints(unsigned set);

    struct Outlets {
        std::weak_ptr<pf::Label> laptopInstructionLabel, laptopUrlLabel;
        std::weak_ptr<pf::Button> okButton;
        TBConstraintOutlet splashLogoYConstraint, splashLogoWidthConstraint, centerLogoYConstraint,
            centerLogoWidthConstraint, onScreenLogoYConstraint, onScreenLogoWidthConstraint;
    };
    Outlets& outlets() { return _o; }

private:
    Outlets _o;
};

class TBBoardingRunAppViewController : public TBBoardingLaptopViewController {
public:
    using TBBoardingLaptopViewController::TBBoardingLaptopViewController;
    const char* className() const override { return "TBBoardingRunAppViewController"; }
    void loadView() override;
    void viewDidLoad() override;
    void animateOnScreenFromViewController(pf::ViewController* from, TBBoardingCompletion completion) override;
    void animateOffScreenToViewController(pf::ViewController* to, TBBoardingCompletion completion) override;
    void __setActiveConstraints(unsigned set);

    struct Outlets {
        std::weak_ptr<TBRadioSignalView> radioSignalView;
        TBConstraintOutlet osxInstallLogoWidthConstraint, osxInstallLogoYConstraint, onScreenLogoWidthConstraint,
            onScreenLogoYConstraint;
    };
    Outlets& outlets() { return _o; }

private:
    Outlets _o;
};

class TBBoardingSetupViewControllerDelegate {
public:
    virtual ~TBBoardingSetupViewControllerDelegate() = default;
    virtual void setupComplete() = 0;
};

// A delegate made of a function, for an owner that is not itself a delegate.
class TBBoardingSetupRelay : public TBBoardingSetupViewControllerDelegate {
public:
    explicit TBBoardingSetupRelay(std::function<void()> complete) : _complete(std::move(complete)) {}
    void setupComplete() override {
        if (_complete) _complete();
    }

private:
    std::function<void()> _complete;
};

class TBBoardingSetupViewController : public pf::ViewController, public TBBoardingSetupChildViewControllerDelegate {
public:
    explicit TBBoardingSetupViewController(std::weak_ptr<TBBoardingSetupViewControllerDelegate> delegate = {});
    ~TBBoardingSetupViewController() override;
    const char* className() const override { return "TBBoardingSetupViewController"; }

    std::shared_ptr<TBBoardingSetupViewControllerDelegate> delegate() const { return _delegate.lock(); }
    std::shared_ptr<pf::Object> wifiManualTarget() const { return _wifiManualTarget.lock(); }
    void setWifiManualTarget(const std::shared_ptr<pf::Object>& target) { _wifiManualTarget = target; }
    void setWifiManualAction(std::string action) { _wifiManualAction = std::move(action); }
    std::shared_ptr<pf::View> blurView() const { return _blurView.lock(); }
    std::shared_ptr<pf::PlayerViewController> moviePlayer() const { return _moviePlayer.lock(); }
    std::shared_ptr<pf::ViewController> currentViewController() const { return _currentViewController.lock(); }
    const std::shared_ptr<TBBoardingSplashViewController>& splashViewController() const { return _splash; }
    const std::shared_ptr<TBBoardingMacInstallViewController>& macInstallViewController() const { return _macInstall; }
    const std::shared_ptr<TBBoardingRunAppViewController>& runAppViewController() const { return _runApp; }

    void loadView() override;
    void viewDidLoad() override;
    void startBoardingSetup();
    void startMacSetup();
    void transitionBackOnScreen();
    void playerItemDidReachEnd(pf::PlayerItem* item);

    void playVideo() override;
    void pauseVideo() override;
    void blurBackground() override;
    void unblurBackground() override;
    void backPressed(pf::ViewController* page) override;
    void nextPressed(pf::ViewController* page) override;
    void manualWifiConnectionPressed(pf::ViewController* page) override;
    void supportPressed(pf::ViewController* page) override;

private:
    std::weak_ptr<TBBoardingSetupChildViewControllerDelegate> selfAsChildDelegate_();
    bool takesPressFrom_(pf::ViewController* page);
    void __finishMove_();
    void __navigateToViewController(const std::shared_ptr<pf::ViewController>& target);
    void __addViewController(const std::shared_ptr<pf::ViewController>& page);
    void __removeViewController(const std::shared_ptr<pf::ViewController>& page);

    std::weak_ptr<TBBoardingSetupViewControllerDelegate> _delegate;
    std::weak_ptr<pf::Object> _wifiManualTarget;
    std::string _wifiManualAction;
    std::weak_ptr<pf::View> _blurView;
    std::weak_ptr<pf::PlayerViewController> _moviePlayer;
    std::weak_ptr<pf::ViewController> _currentViewController;
    // The move under way: the page coming on screen and the page it replaces, from the start of
    // the entrance until its leaving step; the number of the newest move.
    std::weak_ptr<pf::ViewController> _enteringViewController, _replacedViewController;
    uint64_t _move = 0;
    std::shared_ptr<TBBoardingSplashViewController> _splash;
    std::shared_ptr<TBBoardingMacInstallViewController> _macInstall;
    std::shared_ptr<TBBoardingRunAppViewController> _runApp;
    uint64_t _endObserver = 0;
};
