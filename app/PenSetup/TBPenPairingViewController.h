// Pen setup, second page: pairs the pen chosen on the stylus chooser. It embeds the pen's own
// pairing control, follows the pairing (unpaired → pairing → paired), offers the handedness once
// the pen is paired, and on Done stores the handedness, tracks "PairedPen" on the identified
// analytics client and tells its TBPenSetupDelegate that setup finished.
//
// The Apple Pencil (type 6) has nothing to pair: on a device that supports it the page counts it
// as paired at once and shows TBApplePencilPairedViewController; elsewhere it shows
// TBApplePencilUnsupportedViewController and Done stays off.
//
// The page stores the preferred pen type when pairing starts; the master pen follows the stored
// preference through the binding its owner made. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Event/InputManager/TBEventInputManager.h"
#include "Pen/UI/TBPairingButtonViewController.h"
#include "PenSetup/TBChoosePenViewController.h"
#include "Platform/Foundation/Notifications.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/ViewController.h"
#include "Preferences/TBPreferencesService.h"

class TBMasterPen;

// The panel shown for the Apple Pencil on a device that supports it: its layout alone.
class TBApplePencilPairedViewController : public pf::ViewController {
public:
    // Background of the panel.
    static pf::Color panelColor() { return pf::Color::rgba(0.994, 0.936, 0.776, 1); }
    const char* className() const override { return "TBApplePencilPairedViewController"; }
    void loadView() override;
};

// The panel shown for the Apple Pencil on a device that does not support it, with a link to the
// maker's page about pairing problems.
class TBApplePencilUnsupportedViewController : public pf::ViewController {
public:
    static constexpr const char* kPairingErrorPath = "/ipad-pro/pairing-error";
    // The link opens this long after the touch.
    static constexpr double kOpenDelay = 0.1;
    static constexpr double kLearnMoreCornerRadius = 5;
    static std::string pairingErrorURL();

    TBApplePencilUnsupportedViewController();
    const char* className() const override { return "TBApplePencilUnsupportedViewController"; }
    void loadView() override;
    void viewDidLoad() override;
    // Opens the pairing-problems page outside the application, a moment later.
    void learnMoreAction(pf::Object* sender);

    std::shared_ptr<pf::Button> learnMoreButton() const { return _learnMoreButton.lock(); }
    void setLearnMoreButton(const std::shared_ptr<pf::Button>& b) { _learnMoreButton = b; }
    std::shared_ptr<pf::Label> titleLabel() const { return _titleLabel.lock(); }
    void setTitleLabel(const std::shared_ptr<pf::Label>& l) { _titleLabel = l; }

private:
    std::weak_ptr<pf::Button> _learnMoreButton;
    std::weak_ptr<pf::Label> _titleLabel;
};

class TBPenPairingViewController : public pf::ViewController, public TBPairingButtonDelegate {
public:
    static constexpr double kFadeDuration = 0.3;
    static constexpr const char* kPairedPenEvent = "PairedPen";

    TBPenPairingViewController();
    const char* className() const override { return "TBPenPairingViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    // Centres the pairing control in its placeholder.
    void viewDidLayoutSubviews() override;

    // The pairing control's reports.
    void pairingButtonDidPair(TBPairingButtonViewController& controller) override { didPair_(&controller); }
    void pairingButtonWillStartPairing(TBPairingButtonViewController& controller) override {
        willStartPairing_(&controller);
    }
    void pairingButtonDidCancel(TBPairingButtonViewController& controller) override { didCancel_(&controller); }
    void pairingButtonDidFailToPair(TBPairingButtonViewController& controller) override { didFail_(&controller); }

    // Link to the stylus maker's support page.
    void stylusSupportAction(pf::Object* sender);

    std::shared_ptr<TBPenSetupDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::shared_ptr<TBPenSetupDelegate> d) { _delegate = std::move(d); }
    const std::shared_ptr<TBPreferencesService>& preferenceService() const { return _preferenceService; }
    void setPreferenceService(std::shared_ptr<TBPreferencesService> s) { _preferenceService = std::move(s); }
    const std::shared_ptr<TBEventInputManager>& eventInputManager() const { return _eventInputManager; }
    void setEventInputManager(std::shared_ptr<TBEventInputManager> m) { _eventInputManager = std::move(m); }
    int64_t chosenPenType() const { return _chosenPenType; }
    void setChosenPenType(int64_t type) { _chosenPenType = type; }
    const std::shared_ptr<pf::ViewController>& pairingButtonViewController() const { return _pairingButtonViewController; }
    const std::shared_ptr<pf::ViewController>& applePencilVC() const { return _applePencilVC; }
    // The Done bar button (disabled until the pen is paired).
    std::shared_ptr<pf::BarButtonItem> doneButton() { return navigationItem().rightBarButtonItem; }

    // Outlets of the layout.
    std::shared_ptr<pf::View> pairingPlaceholderView() const { return _pairingPlaceholderView.lock(); }
    std::shared_ptr<pf::Label> connectionLabel() const { return _connectionLabel.lock(); }
    std::shared_ptr<pf::SegmentedControl> handednessSegmentedControl() const { return _handednessSegmentedControl.lock(); }
    std::shared_ptr<pf::Button> stylusSupportButton() const { return _stylusSupportButton.lock(); }
    std::shared_ptr<pf::Label> warningMessageLabel() const { return _warningMessageLabel.lock(); }
    std::shared_ptr<pf::View> stepsContainerView() const { return _stepsContainerView.lock(); }
    std::shared_ptr<pf::View> stepOneContainerView() const { return _stepOneContainerView.lock(); }
    std::shared_ptr<pf::View> stepTwoContainerView() const { return _stepTwoContainerView.lock(); }
    std::shared_ptr<pf::Label> stepTwoLabel() const { return _stepTwoLabel.lock(); }
    void setPairingPlaceholderView(const std::shared_ptr<pf::View>& v) { _pairingPlaceholderView = v; }
    void setConnectionLabel(const std::shared_ptr<pf::Label>& l) { _connectionLabel = l; }
    void setHandednessSegmentedControl(const std::shared_ptr<pf::SegmentedControl>& c) { _handednessSegmentedControl = c; }
    void setStylusSupportButton(const std::shared_ptr<pf::Button>& b) { _stylusSupportButton = b; }
    void setWarningMessageLabel(const std::shared_ptr<pf::Label>& l) { _warningMessageLabel = l; }
    void setStepsContainerView(const std::shared_ptr<pf::View>& v) { _stepsContainerView = v; }
    void setStepOneContainerView(const std::shared_ptr<pf::View>& v) { _stepOneContainerView = v; }
    void setStepTwoContainerView(const std::shared_ptr<pf::View>& v) { _stepTwoContainerView = v; }
    void setStepTwoLabel(const std::shared_ptr<pf::Label>& l) { _stepTwoLabel = l; }

private:
    std::shared_ptr<TBMasterPen> masterPen_() const;
    // The reports, also made by the page itself (with no control) for the Apple Pencil.
    void willStartPairing_(TBPairingButtonViewController* controller);
    void didPair_(TBPairingButtonViewController* controller);
    void didCancel_(TBPairingButtonViewController* controller);
    void didFail_(TBPairingButtonViewController* controller);
    void setupUnpairedState_();
    void done_();

    // The owner owns the page (it shows it as a modal): held weakly, so that the two never keep
    // each other.
    std::weak_ptr<TBPenSetupDelegate> _delegate;
    std::shared_ptr<TBPreferencesService> _preferenceService;
    std::shared_ptr<TBEventInputManager> _eventInputManager;
    int64_t _chosenPenType = 0;
    std::shared_ptr<pf::ViewController> _pairingButtonViewController;
    std::shared_ptr<pf::ViewController> _applePencilVC;
    pf::ScopedObserver _disconnectObservation;
    std::weak_ptr<pf::View> _pairingPlaceholderView;
    std::weak_ptr<pf::Label> _connectionLabel;
    std::weak_ptr<pf::SegmentedControl> _handednessSegmentedControl;
    std::weak_ptr<pf::Button> _stylusSupportButton;
    std::weak_ptr<pf::Label> _warningMessageLabel;
    std::weak_ptr<pf::View> _stepsContainerView;
    std::weak_ptr<pf::View> _stepOneContainerView;
    std::weak_ptr<pf::View> _stepTwoContainerView;
    std::weak_ptr<pf::Label> _stepTwoLabel;
};
