// Small views of the discovery and setup screens: the pulsing radio signal behind the logo, the
// separator between the Wi-Fi and USB columns, the bordered button with a large touch area, the
// rounded-face label and the help button that grows into the support address. Each constructor
// stands for creation from the screen's layout. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "Platform/UI/Controls.h"
#include "Platform/UI/Layer.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/UI/View.h"

class TBRadioSignalView : public pf::View {
public:
    static constexpr double kTickInterval = 0.04;
    static constexpr unsigned kStepsPerPulse = 100;
    static constexpr double kMaxRadius = 62;
    static constexpr double kMaxLineWidth = 30;

    explicit TBRadioSignalView(const pf::Rect& frame = {});
    ~TBRadioSignalView() override;
    const char* className() const override { return "TBRadioSignalView"; }

    const pf::Color& signalColor() const { return _signalColor; }
    void setSignalColor(const pf::Color& color);

    // Starts the pulse unless it runs already.
    void startAnimation();
    // Stops the pulse; the view rests at the first step (a barely visible dot).
    void stopAnimation();
    bool isAnimating() const { return _animationTimer != nullptr; }

    double radius() const { return _radius; }
    double lineWidth() const { return _lineWidth; }
    double signalAlpha() const { return _alpha; }
    unsigned animationStep() const { return _animationStep; }

    void drawRect(pf::GraphicsContext& context, const pf::Rect& rect) override;
    void __animationTimerCallback();

private:
    pf::Color _signalColor;
    double _radius = 0, _lineWidth = 0, _alpha = 0;
    std::shared_ptr<pf::Timer> _animationTimer;
    unsigned _animationStep = 0;
};

class TBDiscoverySeparatorLabel : public pf::Label {
public:
    using pf::Label::Label;
    const char* className() const override { return "TBDiscoverySeparatorLabel"; }
    void drawRect(pf::GraphicsContext& context, const pf::Rect& rect) override;
};

class UIDiscoveryButton : public pf::Button {
public:
    // How far outside its bounds a touch still hits the button.
    static constexpr double kTouchMargin = 30;
    explicit UIDiscoveryButton(const pf::Rect& frame = {});
    const char* className() const override { return "UIDiscoveryButton"; }
    bool pointInside(pf::Point point, const pf::Event* event) const override;
};

class TBGothamLabel : public pf::Label {
public:
    using pf::Label::Label;
    const char* className() const override { return "TBGothamLabel"; }
    void layoutSubviews() override;
};

class TBDiscoveryHelpButton : public pf::Button {
public:
    static constexpr double kPillAnimationDuration = 0.3;
    // The button presses itself, so it is always made shared.
    static std::shared_ptr<TBDiscoveryHelpButton> create(const pf::Rect& frame = {});
    const char* className() const override { return "TBDiscoveryHelpButton"; }

    bool expanded() const { return _expanded; }
    unsigned expandLocation() const { return _expandLocation; }
    void setExpandLocation(unsigned location) { _expandLocation = location; }
    std::shared_ptr<pf::ShapeLayer> roundedRectLayer() const { return _roundedRectLayer.lock(); }

    void expandButton();
    void collapseButton();
    void __didPressButton(pf::Object* sender);
    void __animateBorderBoundsChange();

    explicit TBDiscoveryHelpButton(const pf::Rect& frame = {});

private:
    void __init();
    bool _expanded = false;
    unsigned _expandLocation = 0;
    std::weak_ptr<pf::ShapeLayer> _roundedRectLayer;
};
