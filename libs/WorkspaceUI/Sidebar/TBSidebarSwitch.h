// The sidebar's two-way switches (drawing, mode, display): a vertical track with a label for state
// 0 at the top and one for state 1 at the bottom, and a knob that sits beside the label of the
// current state. A tap flips it; dragging the knob nearer the other label and letting go moves it
// there. Either sends the one action to the one target, with the switch as sender; setting the
// state from code sends nothing. The knob can pulse (fade in and out in the error colour) to ask
// for the stylus.
//
// The layout that holds a switch places the knob and labels and fills the outlets, then calls
// awakeFromNib. Observable key: "state". Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/UI/Controls.h"
#include "Platform/UI/Gesture.h"
#include "Platform/Foundation/Observable.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/View.h"

class TBSidebarSwitchKnob : public pf::View {
public:
    static constexpr int kPulseStepCount = 20;
    static constexpr double kPulseInterval = 1.0 / 24;
    static constexpr double kPressAnimationDuration = 0.05;
    static constexpr double kHitMarginX = 4;
    static constexpr double kHitMarginY = 48;

    explicit TBSidebarSwitchKnob(const pf::Rect& frame = {});
    const char* className() const override { return "TBSidebarSwitchKnob"; }

    bool translucentBackground() const { return _translucentBackground; }
    void setTranslucentBackground(bool translucent);
    bool pressed() const { return _pressed; }
    void setPressed(bool pressed);

    // A second start while one runs is ignored.
    void startPulseAnimation();
    void stopPulseAnimation();
    const std::shared_ptr<pf::Timer>& pulseTimer() const { return _pulseTimer; }

    bool pointInside(pf::Point point, const pf::Event* event) const override;
    void touchesBegan(const pf::TouchSet& touches, const pf::Event* event) override;
    void touchesEnded(const pf::TouchSet& touches, const pf::Event* event) override;
    void touchesCancelled(const pf::TouchSet& touches, const pf::Event* event) override;

private:
    void pulseAnimationCallback_();
    void updateBackgroundColor_();

    bool _translucentBackground = false;
    bool _pressed = false;
    std::shared_ptr<pf::Timer> _pulseTimer;
    int _pulseDirection = 1;
    int _pulseStep = 0;
    int _pulseStepCount = kPulseStepCount;
};

class TBSidebarSwitch : public pf::View, public pf::GestureRecognizerDelegate, public pf::Observable {
public:
    static constexpr double kStateAnimationDuration = 0.2;
    static constexpr double kHitMarginX = 4;
    static constexpr double kHitMarginY = 24;
    static constexpr double kKnobMargin = 2;
    static double maxTrackHeight() { return 60; }

    explicit TBSidebarSwitch(const pf::Rect& frame = {});
    const char* className() const override { return "TBSidebarSwitch"; }

    void awakeFromNib();

    bool translucentBackground() const { return _translucentBackground; }
    void setTranslucentBackground(bool translucent);

    std::shared_ptr<pf::Label> topLabel() const { return _topLabel.lock(); }
    void setTopLabel(const std::shared_ptr<pf::Label>& label) { _topLabel = label; }
    std::shared_ptr<pf::Label> bottomLabel() const { return _bottomLabel.lock(); }
    void setBottomLabel(const std::shared_ptr<pf::Label>& label) { _bottomLabel = label; }
    std::shared_ptr<pf::Label> extraLabel(size_t i) const { return i < 4 ? _extraLabels[i].lock() : nullptr; }
    void setExtraLabel(size_t i, const std::shared_ptr<pf::Label>& label) {
        if (i < 4) _extraLabels[i] = label;
    }
    std::shared_ptr<TBSidebarSwitchKnob> knobView() const { return _knobView.lock(); }
    void setKnobView(const std::shared_ptr<TBSidebarSwitchKnob>& knob) { _knobView = knob; }

    int64_t state() const { return _state; }
    void setState(int64_t state) { setState(state, false); }
    void setState(int64_t state, bool animate);

    std::shared_ptr<pf::Object> target() const { return _target; }
    void setTarget(std::shared_ptr<pf::Object> target) { _target = std::move(target); }
    const std::string& action() const { return _action; }
    void setAction(std::string action) { _action = std::move(action); }

    void startPulseAnimation();
    void stopPulseAnimation();

    bool pointInside(pf::Point point, const pf::Event* event) const override;

    const std::shared_ptr<pf::TapGestureRecognizer>& tapRecognizer() const { return _tap; }
    const std::shared_ptr<pf::PanGestureRecognizer>& panRecognizer() const { return _pan; }

    // The grey of unselected and extra labels.
    static pf::Color grayTextColor(bool translucent);

    pf::Value valueForKey(std::string_view key) const override;
    bool setValueForKey(std::string_view key, const pf::Value& value) override;

private:
    void tap_();
    void pan_(pf::PanGestureRecognizer& pan);
    void sendAction_();

    bool _translucentBackground = false;
    std::weak_ptr<pf::Label> _topLabel;
    std::weak_ptr<pf::Label> _bottomLabel;
    std::array<std::weak_ptr<pf::Label>, 4> _extraLabels;
    std::weak_ptr<TBSidebarSwitchKnob> _knobView;
    int64_t _state = 0;
    std::shared_ptr<pf::Object> _target;
    std::string _action;

    std::shared_ptr<pf::TapGestureRecognizer> _tap;
    std::shared_ptr<pf::PanGestureRecognizer> _pan;
    int64_t _dragStartState = 0;
    pf::Point _dragStartPoint;
    pf::Rect _dragStartKnobFrame;
    pf::Rect _dragConstraintFrame;
};
