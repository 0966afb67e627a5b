// The ring: the floating round control of the tablet workspace. A tap fires its target's action
// (the workspace shows or hides the sidebar with it); every press and release, and a hold of a
// quarter of a second without moving it, are told to the accessory's delegate; a drag moves it,
// within the room the sidebar and the pad leave free, by up to its bleed margin beyond it.
//
// Its preferred centre, `ringCenterPoint`, is what the user chose (the workspace binds it to the
// preference of that name). The ring ranks lowest among the accessories: when one of them covers
// the preferred place, the ring is pushed sideways until its drawn ring touches the free frame's
// edge (its shadow alone lies beyond), and it comes back when the room does. A ring that was pushed aside and is then dragged
// mostly up or down keeps its preferred column.
//
// Observable keys besides the accessory's: "ringCenterPoint" (its text form, "{x, y}"). Main
// thread only.
#pragma once

#include <memory>
#include <string>

#include "Platform/Foundation/RunLoop.h"
#include "WorkspaceUI/Accessory/TBAccessoryController.h"
#include "WorkspaceUI/Ring/TBRingView.h"

class TBRingAccessory;

// What the ring tells its accessory delegate, when that delegate is one of these.
class TBRingAccessoryDelegate {
public:
    virtual ~TBRingAccessoryDelegate() = default;
    virtual void ringAccessoryPressed(TBRingAccessory* ring, bool pressed) {}
    virtual void ringAccessoryPressedAndHolding(TBRingAccessory* ring) {}
};

class TBRingAccessory : public TBAccessoryController, public TBRingViewDelegate {
public:
    static constexpr double kPressAndHoldInterval = 0.25;
    // A hold counts while the ring has moved less than this since the press.
    static constexpr double kPressAndHoldSlop = 32;
    // The auto-hide measure is taken from this far from the centre (the band's edge).
    static constexpr double kDistanceFromTouchInset = 50;
    // Where a ring with no place within the layer goes: this far from the left, half-way down.
    static constexpr double kFallbackCenterX = 60;
    // No screen is this many points across: a place beyond it lies in no layer.
    static constexpr double kLargestPlace = 100000;
    // A drag that stays this close to the column it began in keeps the preferred column.
    static constexpr double kColumnTolerance = 20;

    explicit TBRingAccessory(std::string nibName = "") : TBAccessoryController(std::move(nibName)) {}
    ~TBRingAccessory() override;
    const char* className() const override { return "TBRingAccessory"; }

    void loadView() override;
    std::shared_ptr<TBRingView> ringView();

    // The ring view's target and action.
    std::shared_ptr<pf::Object> target();
    void setTarget(const std::shared_ptr<pf::Object>& target);
    std::string action();
    void setAction(std::string action);

    pf::Point ringCenterPoint() const { return _ringCenterPoint; }
    // A point outside the accessory layer's bounds becomes (60, half the layer's height). Stores,
    // repositions every accessory and announces the change.
    void setRingCenterPoint(pf::Point point);
    // The centre of the view's frame as it stands; setting it moves the view there.
    pf::Point presentationGravityCenterPoint();
    void setPresentationGravityCenterPoint(pf::Point point);

    double distanceFromTouch(const pf::Touch& touch) override;
    pf::Rect repositionInFrame(const pf::Rect& frame, bool move) override;
    // A centre the smaller layer no longer holds is kept; the ring stands at the fallback place
    // while the layer is too small for it.
    void layerDidChangeSize(pf::Size size) override;

    // TBRingViewDelegate
    void ringViewWillMove(TBRingView& ringView) override;
    pf::Rect ringViewWillMoveToFrame(TBRingView& ringView, const pf::Rect& frame) override;
    void ringViewDidMove(TBRingView& ringView) override;
    void ringViewPressed(TBRingView& ringView, bool pressed) override;
    // Only within the frame the higher-ranked accessories leave free: pushed against the sidebar,
    // the ring's reach would otherwise take the touches of the sidebar's buttons beside it.
    bool ringViewTakesTouchAt(TBRingView& ringView, pf::Point point) override;

    // The press-and-hold timer, for tests.
    const std::shared_ptr<pf::Timer>& pressAndHoldTimer() const { return _pressAndHoldTimer; }

    pf::Value valueForKey(std::string_view key) const override;
    bool setValueForKey(std::string_view key, const pf::Value& value) override;

private:
    pf::Rect viewFrameWithCenterPoint_(pf::Point center);
    pf::Point insideLayer_(pf::Point point) const;
    void startPressAndHoldTimer_();
    void stopPressAndHoldTimer_();
    void pressAndHoldTimerCallback_();
    std::shared_ptr<TBRingAccessoryDelegate> ringDelegate_() const;

    pf::Point _ringCenterPoint;
    pf::Rect _visibleFrameCache;
    bool _movedFromGravity = false;
    bool _draggedThisPress = false;  // only a drag the person made chooses a new place
    pf::Point _previousPresentationCenter;
    std::shared_ptr<pf::Timer> _pressAndHoldTimer;
    pf::Rect _frameAtPress;
};
