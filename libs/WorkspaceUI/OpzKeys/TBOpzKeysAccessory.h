// The modifier-key pad: shift, control, option, command and space in a small accessory that docks
// in a corner of the accessory layer's free frame. The user drags it by any key; near a corner
// the keys rearrange for that corner while the finger is still down (for a top corner the long row
// moves to the top edge with shift below it; for a right corner the keys line up from the right
// edge), and on release the pad snaps there and stores its `position`. It takes no room from the
// free frame.
//
// The interface layout "TBOpzKeysAccessory" (phone edition: "TBOpzKeysAccessory-Mini") gives the
// pad's view, a TBOpzKeysView, and the five keys, arranged for the bottom-left corner. Who owns
// the pad connects the keys' touches to the key events and sets their highlight.
//
// Observable keys besides the accessory's: "translucentButtonBackground". Main thread only.
#pragma once

#include <array>
#include <memory>

#include "Platform/UI/Controls.h"
#include "Platform/UI/Gesture.h"
#include "WorkspaceUI/Accessory/TBAccessoryController.h"
#include "WorkspaceUI/Accessory/TBAccessoryLayerController.h"
#include "WorkspaceUI/OpzKeys/TBKeyButton.h"

// The pad's view: touches between the keys fall through to what lies below (the desktop picture).
class TBOpzKeysView : public pf::View {
public:
    explicit TBOpzKeysView(const pf::Rect& frame = {});
    const char* className() const override { return "TBOpzKeysView"; }
    // Inside a shown subview (alpha at least 0.01), as that subview's own test decides.
    bool pointInside(pf::Point point, const pf::Event* event) const override;
};

class TBOpzKeysAccessory : public TBAccessoryController, public pf::GestureRecognizerDelegate {
public:
    static constexpr uint64_t kCollisionPriority = 5;
    static constexpr TBPosition kInitialPosition = TBPositionBottom | TBPositionLeft;
    // How near (TBDistanceFromPointToRect) a corner the dragged pad must come to take it.
    static constexpr double kDockingReach = 150;
    static constexpr double kMiniDockingReach = 70;
    // How far the dragged pad may stand out of the free frame.
    static constexpr double kDragOutset = 50;
    static constexpr double kKeyMargin = 8;
    static constexpr double kMiniKeyMargin = 6;
    static constexpr double kArrangeAnimationDuration = 0.33;
    static constexpr double kDropAnimationDuration = 0.15;
    static constexpr double kCancelAnimationDuration = 0.33;
    static constexpr double kNoSubviewDistance = 1000000;

    // An empty name: the layout named after the class; the phone edition always loads "-Mini".
    explicit TBOpzKeysAccessory(std::string nibName = "");
    const char* className() const override { return "TBOpzKeysAccessory"; }

    // Makes the two interface layouts known (done on first load).
    static void registerInterfaceLayouts();

    void loadView() override;
    void viewDidLoad() override;

    std::shared_ptr<TBKeyButton> shiftKeyButton() const { return _shiftKeyButton.lock(); }
    std::shared_ptr<TBKeyButton> controlKeyButton() const { return _controlKeyButton.lock(); }
    std::shared_ptr<TBKeyButton> optionKeyButton() const { return _optionKeyButton.lock(); }
    std::shared_ptr<TBKeyButton> commandKeyButton() const { return _commandKeyButton.lock(); }
    std::shared_ptr<TBKeyButton> spaceKeyButton() const { return _spaceKeyButton.lock(); }
    void setShiftKeyButton(const std::shared_ptr<TBKeyButton>& key) { _shiftKeyButton = key; }
    void setControlKeyButton(const std::shared_ptr<TBKeyButton>& key) { _controlKeyButton = key; }
    void setOptionKeyButton(const std::shared_ptr<TBKeyButton>& key) { _optionKeyButton = key; }
    void setCommandKeyButton(const std::shared_ptr<TBKeyButton>& key) { _commandKeyButton = key; }
    void setSpaceKeyButton(const std::shared_ptr<TBKeyButton>& key) { _spaceKeyButton = key; }

    bool translucentButtonBackground() const { return _translucentButtonBackground; }
    // Translucent only where the device takes Apple Pencil.
    void setTranslucentButtonBackground(bool translucent);

    // The corner the keys are arranged for now (follows a drag before `position` does).
    TBPosition presentationPosition() const { return _presentationPosition; }
    const std::shared_ptr<pf::ImageView>& handleView() const { return _handleView; }
    const std::shared_ptr<pf::PanGestureRecognizer>& dragRecognizer() const { return _dragRecognizer; }

    double distanceFromTouch(const pf::Touch& touch) override;
    pf::Rect repositionInFrame(const pf::Rect& frame, bool move) override;

    // pf::GestureRecognizerDelegate: a second finger during a drag is not taken.
    bool shouldReceiveTouch(pf::GestureRecognizer& recognizer, pf::Touch& touch) override;

    pf::Value valueForKey(std::string_view key) const override;
    bool setValueForKey(std::string_view key, const pf::Value& value) override;

private:
    enum KeyIndex { Shift, Control, Option, Command, Space, KeyCount };
    std::array<std::shared_ptr<TBKeyButton>, KeyCount> keys_() const;
    void keysDragged_(pf::PanGestureRecognizer& recognizer);
    void setKeysPresentationPosition_(TBPosition position, bool animate);

    std::weak_ptr<TBKeyButton> _shiftKeyButton;
    std::weak_ptr<TBKeyButton> _controlKeyButton;
    std::weak_ptr<TBKeyButton> _optionKeyButton;
    std::weak_ptr<TBKeyButton> _commandKeyButton;
    std::weak_ptr<TBKeyButton> _spaceKeyButton;
    bool _translucentButtonBackground = false;

    TBPosition _presentationPosition = TBPositionNone;
    std::array<pf::Rect, KeyCount> _loadedFrames{};
    std::shared_ptr<pf::ImageView> _handleView;
    std::shared_ptr<pf::PanGestureRecognizer> _dragRecognizer;
    pf::Point _dragStartPoint;
    pf::Rect _dragStartFrame;
    pf::Rect _dragStartVisibleFrame;
};
