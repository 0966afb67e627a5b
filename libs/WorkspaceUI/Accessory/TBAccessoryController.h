// Accessories: the small floating controls over the desktop picture (sidebar, ring, modifier-key
// pad, the phone's menu). Each is a TBAccessoryController, a child of the workspace's accessory
// layer (TBAccessoryLayerController), and shares three things:
//
// - A place on screen. Accessories are ranked by collision priority, highest first; each is given
//   the frame the ones above it leave free (repositionInFrame) and says what room it takes.
// - Auto-hide. A forwarding recogniser on the canvas view sees every touch; a touch that begins or
//   moves closer than `autohideRadious` (distanceFromTouch) fades the accessory out over 0.1 s, and
//   0.33 s after the touches end it fades back in over 1.0 s.
// - Hiding and showing on request (`hidden`), told to the delegate.
//
// The accessory is observable: "position", "hidden" and "autohideDisabled" are announced on change
// and may be bound to preferences. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/Observable.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/ViewController.h"
#include "WorkspaceUI/Accessory/TBForwaderGestureRecognizer.h"

// Where an accessory sits; flags that combine into corners (24 is bottom left). Each accessory's
// repositionInFrame decides what they mean.
using TBPosition = int64_t;
enum : int64_t {
    TBPositionNone = 0,
    TBPositionTop = 2,
    TBPositionRight = 4,
    TBPositionBottom = 8,
    TBPositionLeft = 16,
};

// "TBPositionNone" for 0; otherwise "(" + "TBPositionTop " ... for each flag set + ")".
std::string TBPositionDescription(TBPosition position);

class TBAccessoryController;

class TBAccessoryControllerDelegate {
public:
    virtual ~TBAccessoryControllerDelegate() = default;
    virtual void accessoryControllerWillHide(TBAccessoryController& accessory) {}
    virtual void accessoryControllerDidShow(TBAccessoryController& accessory) {}
};

class TBAccessoryController : public pf::ViewController,
                              public TBForwaderGestureRecognizerDelegate,
                              public pf::Observable {
public:
    static constexpr double kDefaultAutohideRadius = 32.0;
    static constexpr double kDefaultFadeOutDuration = 0.1;
    // Serves as the delay before the accessory comes back, not as the length of its fade-in.
    static constexpr double kDefaultFadeInDuration = 0.33;
    static constexpr double kAutoshowFadeDuration = 1.0;
    static constexpr double kHideAnimationDuration = 0.33;
    static constexpr double kShowAnimationDuration = 0.1;
    static constexpr double kPositionAnimationDuration = 0.33;

    explicit TBAccessoryController(std::string nibName = "");
    ~TBAccessoryController() override;
    const char* className() const override { return "TBAccessoryController"; }

    // The view whose touches are watched (the canvas). Moves the forwarding recogniser to it.
    std::shared_ptr<pf::View> canvasView() const { return _canvasView.lock(); }
    void setCanvasView(const std::shared_ptr<pf::View>& canvasView);
    const std::shared_ptr<TBForwaderGestureRecognizer>& forwarder() const { return _forwarder; }

    std::shared_ptr<TBAccessoryControllerDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<TBAccessoryControllerDelegate>& delegate) { _delegate = delegate; }

    TBPosition position() const { return _position; }
    // Stores the flags and repositions every accessory.
    virtual void setPosition(TBPosition position);
    void setPosition(TBPosition position, bool animate);

    bool autohideDisabled() const { return _autohideDisabled; }
    void setAutohideDisabled(bool disabled);
    double autohideRadious() const { return _autohideRadious; }
    void setAutohideRadious(double radius) { _autohideRadious = radius; }
    double autohideFadeOutAnimationDuration() const { return _autohideFadeOutAnimationDuration; }
    void setAutohideFadeOutAnimationDuration(double d) { _autohideFadeOutAnimationDuration = d; }
    double autohideFadeInAnimationDuration() const { return _autohideFadeInAnimationDuration; }
    void setAutohideFadeInAnimationDuration(double d) { _autohideFadeInAnimationDuration = d; }

    // The controller's own flag, apart from the view's: how a hidden accessory looks is up to its
    // repositionInFrame.
    bool hidden() const { return _hidden; }
    void setHidden(bool hidden);
    void setHidden(bool hidden, bool animate);
    // Action "toggleVisibility:": hides or shows, animated.
    void toggleVisibility(pf::Object* sender);

    uint64_t collisionPriority() const { return _collisionPriority; }
    void setCollisionPriority(uint64_t priority) { _collisionPriority = priority; }
    // -1 when this one ranks higher, 1 when lower, 0 (logged) on a tie.
    int compare(const pf::ViewController& other) const;

    // Nearness of a touch, compared with the radius; the base measures from the view's centre.
    virtual double distanceFromTouch(const pf::Touch& touch);
    // Places the view within the free frame (move) or only reports; answers the room it takes, a
    // rectangle of zero width or height for none. The base moves nothing.
    virtual pf::Rect repositionInFrame(const pf::Rect& frame, bool move);

    // The accessory layer took a new size; the layer places every accessory again afterwards.
    virtual void layerDidChangeSize(pf::Size size) {}

    void repositionAllAccessories();
    // What the accessories ranked above this one leave free.
    pf::Rect visibleFrame();

    void viewDidAppear(bool animated) override;

    // Auto-hide state, for the owner and for tests.
    bool isAutohidden() const { return _autohidden; }
    const std::shared_ptr<pf::Timer>& autoshowTimer() const { return _autoshowTimer; }

    // TBForwaderGestureRecognizerDelegate
    void forwaderGestureRecognizerTouchesBegan(TBForwaderGestureRecognizer&, const pf::TouchSet& touches,
                                               const pf::Event*) override;
    void forwaderGestureRecognizerTouchesMoved(TBForwaderGestureRecognizer&, const pf::TouchSet& touches,
                                               const pf::Event*) override;
    void forwaderGestureRecognizerTouchesCancelled(TBForwaderGestureRecognizer&, const pf::TouchSet&,
                                                   const pf::Event*) override;
    void forwaderGestureRecognizerTouchesEnded(TBForwaderGestureRecognizer&, const pf::TouchSet&,
                                               const pf::Event*) override;

    // pf::Observable
    pf::Value valueForKey(std::string_view key) const override;
    bool setValueForKey(std::string_view key, const pf::Value& value) override;

protected:
    void tellDelegateDidShow_();

private:
    void autohideIfNeededWithTouches_(const pf::TouchSet& touches);
    double minDistanceFromTouches_(const pf::TouchSet& touches);
    void autohide_();
    void autoshowIfNeeded_();
    void startAutoshowTimer_();
    void stopAutoshowTimer_();
    void autoshowTimerCallback_();

    std::weak_ptr<pf::View> _canvasView;
    std::weak_ptr<TBAccessoryControllerDelegate> _delegate;
    TBPosition _position = TBPositionNone;
    bool _autohideDisabled = false;
    double _autohideRadious = kDefaultAutohideRadius;
    double _autohideFadeOutAnimationDuration = kDefaultFadeOutDuration;
    double _autohideFadeInAnimationDuration = kDefaultFadeInDuration;
    bool _hidden = false;
    uint64_t _collisionPriority = 0;

    std::shared_ptr<TBForwaderGestureRecognizer> _forwarder;
    bool _autohidden = false;
    std::shared_ptr<pf::Timer> _autoshowTimer;
    bool _didAppearOnce = false;
};
