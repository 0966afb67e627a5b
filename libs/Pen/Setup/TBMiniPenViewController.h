// The phone edition's pen settings: a static table that shows the preferred pen's model, battery
// and connection, holds the pen's pairing control, switches drawing between finger and stylus and
// offers a row that removes the pen.
//
// Sections of the "MiniPen" interface: 0 the drawing-mode control (always shown); 1 the pen (the
// pairing row first, then model, battery and status) and 2 the remove-pen row, both shown only
// while the master pen's input source is not the finger. The screen watches the pen it found at
// load and the master pen, and keeps its rows current. Main thread only.
//
//     auto screen = std::dynamic_pointer_cast<TBMiniPenViewController>(
//         pf::InterfaceLayouts::instantiate("MiniPen", "MiniPen"));
//     screen->setEventInputManager(inputManager);
//     screen->setRemovePenTarget(workspace);
//     screen->setRemovePenAction("__removePenAction:");
#pragma once

#include <memory>
#include <string>

#include "Event/InputManager/TBEventInputManager.h"
#include "Pen/Driver/TBPen.h"
#include "Pen/UI/TBPairingButtonViewController.h"
#include "Platform/UI/Containers.h"
#include "Platform/Foundation/Observable.h"

class TBMasterPen;

class TBMiniPenViewController : public pf::TableViewController, public TBPairingButtonDelegate {
public:
    static constexpr size_t kDrawingModeSection = 0;
    static constexpr size_t kPenSection = 1;
    static constexpr size_t kRemovePenSection = 2;

    // Registers the "MiniPen" interface layout and the storyboard "MiniPen" with the controller
    // identifier "MiniPen". Idempotent.
    static void registerInterface();

    TBMiniPenViewController();
    ~TBMiniPenViewController() override;
    const char* className() const override { return "TBMiniPenViewController"; }

    void loadView() override;
    void viewDidLoad() override;

    size_t numberOfSectionsInTableView(pf::TableView& tableView) override;
    size_t numberOfRowsInSection(pf::TableView& tableView, size_t section) override;
    std::shared_ptr<pf::TableViewCell> cellForRowAtIndexPath(pf::TableView& tableView,
                                                             const pf::IndexPath& indexPath) override;
    double heightForRowAtIndexPath(pf::TableView& tableView, const pf::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(pf::TableView& tableView, const pf::IndexPath& indexPath) override;

    // Action of the drawing-mode control.
    void toggleDrawingMode(pf::Object* sender);

    void pairingButtonDidPair(TBPairingButtonViewController& controller) override;
    void pairingButtonWillStartPairing(TBPairingButtonViewController& controller) override;
    void pairingButtonDidCancel(TBPairingButtonViewController& controller) override;
    void pairingButtonDidFailToPair(TBPairingButtonViewController& controller) override;

    // The battery text: "80%" for 0.8 (rounded half away from zero), "Not Available" at 0 or below.
    static std::string batteryText(double batteryLevel);

    // Accessors.
    bool shouldHidePairingView() const { return _shouldHidePairingView; }
    void setShouldHidePairingView(bool hide) { _shouldHidePairingView = hide; }
    std::shared_ptr<pf::TableViewCell> modelCell() const { return _modelCell.lock(); }
    void setModelCell(const std::shared_ptr<pf::TableViewCell>& c) { _modelCell = c; }
    std::shared_ptr<pf::TableViewCell> batteryCell() const { return _batteryCell.lock(); }
    void setBatteryCell(const std::shared_ptr<pf::TableViewCell>& c) { _batteryCell = c; }
    std::shared_ptr<pf::TableViewCell> statusCell() const { return _statusCell.lock(); }
    void setStatusCell(const std::shared_ptr<pf::TableViewCell>& c) { _statusCell = c; }
    std::shared_ptr<pf::TableViewCell> pairingCell() const { return _pairingCell.lock(); }
    void setPairingCell(const std::shared_ptr<pf::TableViewCell>& c) { _pairingCell = c; }
    std::shared_ptr<pf::SegmentedControl> drawingModeControl() const { return _drawingModeControl.lock(); }
    void setDrawingModeControl(const std::shared_ptr<pf::SegmentedControl>& c) { _drawingModeControl = c; }
    const std::shared_ptr<TBPairingButtonViewController>& pairingButtonViewController() const {
        return _pairingButtonViewController;
    }
    void setPairingButtonViewController(std::shared_ptr<TBPairingButtonViewController> c) {
        _pairingButtonViewController = std::move(c);
    }
    const std::shared_ptr<TBEventInputManager>& eventInputManager() const { return _eventInputManager; }
    void setEventInputManager(std::shared_ptr<TBEventInputManager> m) { _eventInputManager = std::move(m); }
    const std::shared_ptr<pf::Object>& removePenTarget() const { return _removePenTarget; }
    void setRemovePenTarget(std::shared_ptr<pf::Object> target) { _removePenTarget = std::move(target); }
    const std::string& removePenAction() const { return _removePenAction; }
    void setRemovePenAction(std::string action) { _removePenAction = std::move(action); }
    const std::shared_ptr<TBPen>& pen() const { return _pen; }
    void setPen(std::shared_ptr<TBPen> pen) { _pen = std::move(pen); }

private:
    std::shared_ptr<TBMasterPen> masterPen() const;
    uint64_t inputSource() const;
    bool penConnected() const;
    // The interface file's index of a shown row: section 1 skips the pairing row while it is hidden.
    pf::IndexPath staticIndexPath(const pf::IndexPath& indexPath) const;
    void observeValueForKeyPath(std::string_view keyPath);
    void penStateDidChange();
    void setupUnpairedState();
    void stopObserving();

    bool _shouldHidePairingView = false;
    // The drawing-mode control is changing the input source and adds or removes the sections itself.
    bool _togglingDrawingMode = false;
    // Between the start of pairing and its end: the pairing row's texts are the pairing's own.
    bool _pairing = false;
    std::weak_ptr<pf::TableViewCell> _modelCell;
    std::weak_ptr<pf::TableViewCell> _batteryCell;
    std::weak_ptr<pf::TableViewCell> _statusCell;
    std::weak_ptr<pf::TableViewCell> _pairingCell;
    std::weak_ptr<pf::SegmentedControl> _drawingModeControl;
    std::shared_ptr<TBPairingButtonViewController> _pairingButtonViewController;
    std::shared_ptr<TBEventInputManager> _eventInputManager;
    std::shared_ptr<pf::Object> _removePenTarget;
    std::string _removePenAction;
    std::shared_ptr<TBPen> _pen;

    // The four observations, each on the object it was made on.
    std::shared_ptr<TBPen> _observedPen;
    std::shared_ptr<TBMasterPen> _observedMasterPen;
    std::vector<pf::Observable::Token> _penTokens;
    pf::Observable::Token _masterPenToken = 0;
};
