// The zoom overlay: a small bar at the top centre of the workspace with two buttons, one that asks
// the desktop for a one-to-one view about the screen's centre and one for the whole desktop
// screen. Whoever owns the bar gives each button a target and an action; the bar only forwards
// the press. It is shown only while the canvas can be moved.
//
//     auto zoom = TBZoomViewController::create();
//     zoom->setOneHundredTarget(workspace);
//     zoom->setOneHundredAction("__ipad_zoom100:");
//     workspace->addCanvasOverlayViewController(zoom);   // placed 16 points from the top, centred
//
// The interface layout "TBZoomViewController" gives the bar's view (a TBZoomView) and the two
// buttons. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "Platform/UI/Controls.h"
#include "Platform/Foundation/Observable.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewController.h"

// A zoom button: rounded, on the solid or the translucent background, white and half transparent
// while pressed.
class TBZoomButton : public pf::Button {
public:
    static constexpr double kHighlightWhite = 0.7;
    static constexpr double kHighlightAlpha = 0.5;

    explicit TBZoomButton(const pf::Rect& frame = {});
    const char* className() const override { return "TBZoomButton"; }

    bool translucentBackground() const { return _translucentBackground; }
    void setTranslucentBackground(bool translucent);
    const std::shared_ptr<pf::View>& backgroundView() const { return _backgroundView; }

    void setHighlighted(bool highlighted) override;

private:
    bool _translucentBackground = false;
    std::shared_ptr<pf::View> _backgroundView;
};

// The bar's view: touches between and around the buttons reach the desktop picture below.
class TBZoomView : public pf::View {
public:
    using pf::View::View;
    const char* className() const override { return "TBZoomView"; }
    bool pointInside(pf::Point point, const pf::Event* event) const override;
};

// Observable keys: "hidden", "translucentButtonBackground".
class TBZoomViewController : public pf::ViewController, public pf::Observable {
public:
    static constexpr double kTopMargin = 16;

    static std::shared_ptr<TBZoomViewController> create();
    const char* className() const override { return "TBZoomViewController"; }

    // Makes the interface layout known (done on first load).
    static void registerInterfaceLayouts();

    void loadView() override;
    void viewDidLoad() override;
    // Centred in the parent's view, 16 points from its top, size unchanged.
    void didMoveToParentViewController(pf::ViewController* parent) override;
    void didReceiveMemoryWarning() override { pf::ViewController::didReceiveMemoryWarning(); }

    std::shared_ptr<TBZoomButton> oneHundredButton() const { return _oneHundredButton.lock(); }
    std::shared_ptr<TBZoomButton> fullscreenButton() const { return _fullscreenButton.lock(); }
    void setOneHundredButton(const std::shared_ptr<TBZoomButton>& b) { _oneHundredButton = b; }
    void setFullscreenButton(const std::shared_ptr<TBZoomButton>& b) { _fullscreenButton = b; }

    const std::shared_ptr<pf::Object>& oneHundredTarget() const { return _oneHundredTarget; }
    void setOneHundredTarget(std::shared_ptr<pf::Object> target) { _oneHundredTarget = std::move(target); }
    const std::string& oneHundredAction() const { return _oneHundredAction; }
    void setOneHundredAction(std::string action) { _oneHundredAction = std::move(action); }
    const std::shared_ptr<pf::Object>& fullscreenTarget() const { return _fullscreenTarget; }
    void setFullscreenTarget(std::shared_ptr<pf::Object> target) { _fullscreenTarget = std::move(target); }
    const std::string& fullscreenAction() const { return _fullscreenAction; }
    void setFullscreenAction(std::string action) { _fullscreenAction = std::move(action); }

    bool hidden() const { return _hidden; }
    void setHidden(bool hidden);
    bool translucentButtonBackground() const { return _translucentButtonBackground; }
    // Translucent only where the device takes Apple Pencil.
    void setTranslucentButtonBackground(bool translucent);

    // The buttons' actions.
    void oneHundredAction(pf::Object* sender);
    void fullscreenAction(pf::Object* sender);

    pf::Value valueForKey(std::string_view key) const override;
    bool setValueForKey(std::string_view key, const pf::Value& value) override;

protected:
    TBZoomViewController();

private:
    void __invokeTarget(const std::shared_ptr<pf::Object>& target, const std::string& selector, pf::Object* sender);

    std::weak_ptr<TBZoomButton> _oneHundredButton;
    std::weak_ptr<TBZoomButton> _fullscreenButton;
    std::shared_ptr<pf::Object> _oneHundredTarget;
    std::shared_ptr<pf::Object> _fullscreenTarget;
    std::string _oneHundredAction;
    std::string _fullscreenAction;
    bool _hidden = false;
    bool _translucentButtonBackground = false;
};
