// The note shown over the sidebar's drawing switch after the pens switched to Apple Pencil by
// themselves. Its background is drawn for a sidebar at the left edge and mirrored when the sidebar
// is docked at the right; it grows out of the sidebar's side with a spring and fades away when
// dismissed. The workspace decides when it shows, places it and removes it:
//
//     auto note = std::make_shared<TBApplePencilInfoSwitchVC>();
//     note->setPosition(sidebar->position());      // before the view loads
//     note->view()->setFrame(...);                 // the layout's size, beside the switch
//     workspace->addNotificationViewController(note);
//     note->animationZero();
//     note->animateIn([](bool) { /* add the dismissing recogniser */ });
//
// The interface layout "TBApplePencilInfoSwitchVC" builds the view and fills bgImageView. Main
// thread only.
#pragma once

#include <memory>

#include "Platform/UI/Animation.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Gesture.h"
#include "Platform/UI/ViewController.h"
#include "WorkspaceUI/Accessory/TBAccessoryController.h"

class TBApplePencilInfoSwitchVC : public pf::ViewController {
public:
    static constexpr double kStartScale = 0.01;
    static constexpr double kStartOffset = 300;
    static constexpr double kInDuration = 0.4;
    static constexpr double kInDelay = 0.33;
    static constexpr double kInDamping = 0.75;
    static constexpr double kInVelocity = 1.0;
    static constexpr double kOutDuration = 1.0;
    // The layout's size.
    static constexpr double kWidth = 280;
    static constexpr double kHeight = 96;

    TBApplePencilInfoSwitchVC();
    ~TBApplePencilInfoSwitchVC() override;
    const char* className() const override { return "TBApplePencilInfoSwitchVC"; }
    static void registerInterfaceLayouts();

    // Read once, when the view loads.
    TBPosition position() const { return _position; }
    void setPosition(TBPosition position) { _position = position; }

    void loadView() override;
    void viewDidLoad() override;
    // Adds the tap recogniser to the new parent's view; leaving the parent takes it away again.
    void didMoveToParentViewController(pf::ViewController* parent) override;

    // The start state: invisible, a dot 300 points out towards the sidebar's edge.
    void animationZero();
    void animateIn(pf::AnimationCompletion completion);
    void animateOut(pf::AnimationCompletion completion);

    std::shared_ptr<pf::ImageView> bgImageView() const { return _bgImageView.lock(); }
    void setBgImageView(const std::shared_ptr<pf::ImageView>& view) { _bgImageView = view; }
    std::shared_ptr<pf::Label> textLabel() const { return _textLabel.lock(); }
    void setTextLabel(const std::shared_ptr<pf::Label>& label) { _textLabel = label; }
    // The recogniser on the parent's view while the panel has a parent.
    const std::shared_ptr<pf::TapGestureRecognizer>& parentTapRecognizer() const { return _parentTap; }

    void __tapOnParentView(pf::Object* sender);

private:
    std::shared_ptr<const pf::Image> __leftBgImage() const { return _bgImage; }
    std::shared_ptr<const pf::Image> __rightBgImage();
    void removeParentTap_();

    TBPosition _position = TBPositionNone;
    std::weak_ptr<pf::ImageView> _bgImageView;
    std::weak_ptr<pf::Label> _textLabel;
    std::shared_ptr<const pf::Image> _bgImage;
    std::shared_ptr<const pf::Image> _rightBgImage;
    std::shared_ptr<pf::TapGestureRecognizer> _parentTap;
    std::weak_ptr<pf::View> _parentTapView;
};
