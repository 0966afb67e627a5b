// The ring's control view: a round band the user taps, presses, holds and drags, drawn from three
// images made at run time (its shadow, the band's mask over the white pattern, and its outline).
//
// A touch that goes down within 70.5 points of the centre is the ring's. Released within 0.75 s
// without a drag it is a tap and fires the target's action; a slide of more than 44 points, or a
// touch held longer than 0.75 s, moves the ring with the finger (the delegate may bound the
// frame), and the release then reports a move. Every press and release is reported to the
// delegate. While pressed a grey halo shows under the band; after a move it grows and fades.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "Platform/UI/Color.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/View.h"

// The ring's images. Each is a square of `dimension` × `scale` pixels (sizes given in points),
// of that scale; nullptr when no bitmap of that size can be made.
//
// The band: a centred disc of diameter `outer` in the colour, with a centred disc of diameter
// `inner` cleared out of it when `inner` > 0.
std::shared_ptr<pf::Image> TBRingMaskImage(const pf::Color& color, double dimension, double outer, double inner,
                                           double scale);
// The band's soft shadow alone (4 points down, blurred 12, black at half alpha), with both edges
// of the band traced in one-point lines, everything combined by exclusive or.
std::shared_ptr<pf::Image> TBRingShadowImage(double dimension, double outer, double inner, double scale);
// The band's two edges stroked one point wide in the colour, each circle moved by the offset.
std::shared_ptr<pf::Image> TBRingOutlineImage(const pf::Color& color, double dimension, double outer, double inner,
                                              double scale, double offsetX, double offsetY);

class TBRingView;

class TBRingViewDelegate {
public:
    virtual ~TBRingViewDelegate() = default;
    virtual void ringViewWillMove(TBRingView& ringView) = 0;
    // The frame the ring takes instead of `frame`.
    virtual pf::Rect ringViewWillMoveToFrame(TBRingView& ringView, const pf::Rect& frame) = 0;
    virtual void ringViewDidMove(TBRingView& ringView) = 0;
    virtual void ringViewPressed(TBRingView& ringView, bool pressed) {}
    // Whether a touch at the point (in the ring view) is the ring's: the ring's reach may lie over
    // a neighbour's controls, which keep their touches.
    virtual bool ringViewTakesTouchAt(TBRingView& ringView, pf::Point point) { return true; }
};

class TBRingView : public pf::View {
public:
    static constexpr pf::Rect kDefaultFrame{{300, 300}, {130, 130}};
    static constexpr double kTapMaximumTimeInterval = 0.75;
    static constexpr double kDefaultControlSizeScale = 0.9;
    static constexpr double kOuterDiameter = 77;
    static constexpr double kInnerDiameterBase = 55;
    static constexpr double kDownHaloMarginBase = 8;
    // How far a finger slides before the ring follows it.
    static constexpr double kDragThreshold = 44;
    // How far beyond the band a touch still counts as the ring's.
    static constexpr double kHitMargin = 32;
    static constexpr double kPressShowDuration = 0.1;
    static constexpr double kTapReleaseDuration = 0.3;
    static constexpr double kMoveReleaseDuration = 0.75;
    static constexpr double kHaloGrowth = 1.15;

    enum EventState { Idle = 0, Pressed = 1, Moving = 2 };

    // The 130-point ring at (300, 300).
    TBRingView() : TBRingView(kDefaultFrame) {}
    explicit TBRingView(const pf::Rect& frame);
    const char* className() const override { return "TBRingView"; }

    std::shared_ptr<TBRingViewDelegate> delegate() const { return _delegate.lock(); }
    void setDelegate(const std::shared_ptr<TBRingViewDelegate>& delegate) { _delegate = delegate; }
    std::shared_ptr<pf::Object> target() const { return _target.lock(); }
    void setTarget(const std::shared_ptr<pf::Object>& target) { _target = target; }
    const std::string& action() const { return _action; }
    void setAction(std::string action) { _action = std::move(action); }

    // Stored only: the images keep the sizes they were drawn with.
    double innerDiameter() const { return _innerDiameter; }
    void setInnerDiameter(double d) { _innerDiameter = d; }
    double controlSizeScale() const { return _controlSizeScale; }
    void setControlSizeScale(double s) { _controlSizeScale = s; }
    // How far the ring may stand out of the room it is kept in: all of it but the inner box.
    double bleedMargin() const { return _bleedMargin; }
    void setBleedMargin(double m) { _bleedMargin = m; }

    double outerDiameter() const { return _outerDiameter; }
    double downHaloMargin() const { return _downHaloMargin; }
    EventState eventState() const { return _eventState; }

    // The layers, bottom to top; the white view between the hairline and the bezel highlight.
    const std::shared_ptr<pf::Layer>& shadowLayer() const { return _shadowLayer; }
    const std::shared_ptr<pf::ShapeLayer>& pressedLayer() const { return _pressedLayer; }
    const std::shared_ptr<pf::Layer>& hairlineLayer() const { return _hairlineLayer; }
    const std::shared_ptr<pf::View>& whiteView() const { return _whiteView; }
    const std::shared_ptr<pf::Layer>& bezelHighlightLayer() const { return _bezelHighlightLayer; }

    void touchesBegan(const pf::TouchSet& touches, const pf::Event* event) override;
    void touchesMoved(const pf::TouchSet& touches, const pf::Event* event) override;
    void touchesEnded(const pf::TouchSet& touches, const pf::Event* event) override;
    // Ends like a lifted finger.
    void touchesCancelled(const pf::TouchSet& touches, const pf::Event* event) override;
    bool pointInside(pf::Point point, const pf::Event* event) const override;

private:
    void setup_();
    void ringDown_();
    void ringUp_();
    void fireAction_();

    std::weak_ptr<TBRingViewDelegate> _delegate;
    std::weak_ptr<pf::Object> _target;
    std::string _action;

    double _dimension = 0;
    double _tapMaximumTimeInterval = kTapMaximumTimeInterval;
    double _controlSizeScale = kDefaultControlSizeScale;
    double _outerDiameter = kOuterDiameter;
    double _innerDiameter = 0;
    double _downHaloMargin = 0;
    double _bleedMargin = 0;
    double _scale = 1;
    pf::Point _touchBeginLocationInView;
    pf::Point _touchBeginLocationInSuperview;
    double _ringDownTime = 0;
    EventState _eventState = Idle;

    std::shared_ptr<pf::Layer> _shadowLayer;
    std::shared_ptr<pf::ShapeLayer> _pressedLayer;
    std::shared_ptr<pf::Layer> _hairlineLayer;
    std::shared_ptr<pf::View> _whiteView;
    std::shared_ptr<pf::Layer> _bezelHighlightLayer;
};
