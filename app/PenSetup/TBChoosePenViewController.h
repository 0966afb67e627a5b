// Pen setup, first page: six stylus buttons. Choosing one maps it to a pen type and, for every
// stylus but the JaJa, first makes sure Bluetooth is on (showing TBEnableBluetoothViewController
// while it is not); then the pairing step (TBPenPairingViewController) is pushed. Cancel, the
// recommended-styluses link, or a lost desktop while this page is the visible one end pen setup
// through the TBPenSetupDelegate, leaving the preferred pen type at 0.
//
// The owner shows the page as the root of a navigation controller:
//
//     auto chooser = std::make_shared<TBChoosePenViewController>();
//     chooser->setDelegate(workspace);
//     chooser->setPreferenceService(preferences);
//     chooser->setEventInputManager(inputManager);
//     auto navigation = std::make_shared<pf::NavigationController>(chooser);
//
// The Bluetooth manager of the latest check keeps reporting until it is replaced or the page goes,
// so switching Bluetooth on while the Enable Bluetooth page is shown moves on to the pairing step.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Event/InputManager/TBEventInputManager.h"
#include "Platform/Devices/Bluetooth.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Controls.h"
#include "Platform/Foundation/Notifications.h"
#include "Platform/UI/ViewController.h"
#include "Preferences/TBPreferencesService.h"

// How the pen setup pages report to their owner; each report carries the reporting page.
class TBPenSetupDelegate {
public:
    virtual ~TBPenSetupDelegate() = default;
    // Pen setup was abandoned.
    virtual void penSetupDidCancel(pf::ViewController& sender) = 0;
    // A pen was paired and Done pressed.
    virtual void penSetupDidFinish(pf::ViewController& sender) = 0;
    // The user asked for a web page; the owner decides where it opens.
    virtual void penSetupDidTouchLink(pf::ViewController& sender, const std::string& link) = 0;
};

class TBEnableBluetoothViewController;

class TBEnableBluetoothViewControllerDelegate {
public:
    virtual ~TBEnableBluetoothViewControllerDelegate() = default;
    virtual void enableBluethoothViewControlDidEnable(TBEnableBluetoothViewController& page) = 0;
};

// Asks the user to switch Bluetooth on. On every appearance it watches the radio with a manager of
// its own and tells its delegate once the radio is powered on.
class TBEnableBluetoothViewController : public pf::ViewController, public pf::CentralManagerDelegate {
public:
    TBEnableBluetoothViewController();
    const char* className() const override { return "TBEnableBluetoothViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void centralManagerDidUpdateState(pf::CentralManager& central) override;

    std::shared_ptr<TBEnableBluetoothViewControllerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<TBEnableBluetoothViewControllerDelegate>& d) { _delegate = d; }
    const std::shared_ptr<pf::CentralManager>& bluetoothManager() const { return _bluetoothManager; }

    // Outlet of the layout.
    std::shared_ptr<pf::Label> explanationLabel() const { return _explanationLabel.lock(); }
    void setExplanationLabel(const std::shared_ptr<pf::Label>& l) { _explanationLabel = l; }

private:
    std::weak_ptr<TBEnableBluetoothViewControllerDelegate> _delegate;
    std::shared_ptr<pf::CentralManager> _bluetoothManager;
    std::weak_ptr<pf::Label> _explanationLabel;
};

class TBChoosePenViewController : public pf::ViewController,
                                  public pf::CentralManagerDelegate,
                                  public TBEnableBluetoothViewControllerDelegate {
public:
    // Background of the selected stylus button.
    static pf::Color selectedStylusButtonColor() { return pf::Color::rgba(0, 0.5, 1, 1); }
    static constexpr double kStylusButtonCornerRadius = 12;
    static constexpr double kLearnMoreCornerRadius = 6;
    // Path of the maker's page of recommended styluses.
    static constexpr const char* kRecommendedStylusesPath = "/styluses/";
    static std::string recommendedStylusesURL();

    TBChoosePenViewController();
    ~TBChoosePenViewController() override;
    const char* className() const override { return "TBChoosePenViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    // Also when coming back from a later page: no stylus stays selected.
    void viewWillAppear(bool animated) override;

    // Layout actions.
    void touchStylusButton(pf::Object* sender);
    void touchLearnMore(pf::Object* sender);

    void centralManagerDidUpdateState(pf::CentralManager& central) override;
    void enableBluethoothViewControlDidEnable(TBEnableBluetoothViewController& page) override;
    // From TBHostDidDisconnectNotification: cancels only while this page is the visible one.
    void hostDidDisconnect();

    // The pen type of the selected button (the first selected in the order apple, Adonit, Wacom,
    // JaJa, FiftyThree, Pogo); 0 when none is.
    int64_t selectedPenType() const;

    std::shared_ptr<TBPenSetupDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::shared_ptr<TBPenSetupDelegate> d) { _delegate = std::move(d); }
    const std::shared_ptr<TBPreferencesService>& preferenceService() const { return _preferenceService; }
    void setPreferenceService(std::shared_ptr<TBPreferencesService> s) { _preferenceService = std::move(s); }
    const std::shared_ptr<TBEventInputManager>& eventInputManager() const { return _eventInputManager; }
    void setEventInputManager(std::shared_ptr<TBEventInputManager> m) { _eventInputManager = std::move(m); }
    const std::shared_ptr<pf::Button>& currentlySelected() const { return _currentlySelected; }
    const std::shared_ptr<pf::CentralManager>& bluetoothManager() const { return _bluetoothManager; }
    const pf::Color& buttonColor() const { return _buttonColor; }
    const pf::Color& selectedButtonColor() const { return _selectedButtonColor; }

    // Outlets of the layout.
    std::shared_ptr<pf::Button> appleButton() const { return _appleButton.lock(); }
    std::shared_ptr<pf::Button> adonitButton() const { return _adonitButton.lock(); }
    std::shared_ptr<pf::Button> wacomButton() const { return _wacomButton.lock(); }
    std::shared_ptr<pf::Button> fiftyThreeButton() const { return _fiftyThreeButton.lock(); }
    std::shared_ptr<pf::Button> hexButton() const { return _hexButton.lock(); }
    std::shared_ptr<pf::Button> pogoButton() const { return _pogoButton.lock(); }
    std::shared_ptr<pf::Button> raccomandedStylusesButton() const { return _raccomandedStylusesButton.lock(); }
    std::shared_ptr<pf::Label> titleLabel() const { return _titleLabel.lock(); }
    void setAppleButton(const std::shared_ptr<pf::Button>& b) { _appleButton = b; }
    void setAdonitButton(const std::shared_ptr<pf::Button>& b) { _adonitButton = b; }
    void setWacomButton(const std::shared_ptr<pf::Button>& b) { _wacomButton = b; }
    void setFiftyThreeButton(const std::shared_ptr<pf::Button>& b) { _fiftyThreeButton = b; }
    void setHexButton(const std::shared_ptr<pf::Button>& b) { _hexButton = b; }
    void setPogoButton(const std::shared_ptr<pf::Button>& b) { _pogoButton = b; }
    void setRaccomandedStylusesButton(const std::shared_ptr<pf::Button>& b) { _raccomandedStylusesButton = b; }
    void setTitleLabel(const std::shared_ptr<pf::Label>& l) { _titleLabel = l; }

private:
    void cancel_();
    void checkForBluetooth_();
    void showEnableBluetooth_();
    void showPairing_();
    void removeEnableBluetoothViewController_();

    // The owner owns the page (it shows it as a modal): held weakly, so that the two never keep
    // each other.
    std::weak_ptr<TBPenSetupDelegate> _delegate;
    std::shared_ptr<TBPreferencesService> _preferenceService;
    std::shared_ptr<TBEventInputManager> _eventInputManager;
    std::weak_ptr<pf::Button> _appleButton;
    std::weak_ptr<pf::Button> _adonitButton;
    std::weak_ptr<pf::Button> _wacomButton;
    std::weak_ptr<pf::Button> _fiftyThreeButton;
    std::weak_ptr<pf::Button> _hexButton;
    std::weak_ptr<pf::Button> _pogoButton;
    std::weak_ptr<pf::Button> _raccomandedStylusesButton;
    std::weak_ptr<pf::Label> _titleLabel;
    std::shared_ptr<pf::Button> _currentlySelected;
    std::shared_ptr<pf::CentralManager> _bluetoothManager;
    pf::Color _buttonColor;
    pf::Color _selectedButtonColor;
    pf::ScopedObserver _disconnectObservation;
};
