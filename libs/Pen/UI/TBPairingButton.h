// The look of the pairing control: a circular button that shows an "X", animates concentric
// waves while the user holds it, and turns green with a checkmark once the pen is connected; and
// the plain stand-in view the kit-specific controllers use instead.
//
// Main thread only.
#pragma once

#include <memory>

#include "Platform/UI/Color.h"
#include "Platform/UI/Controls.h"
#include "Platform/Foundation/DisplayLink.h"
#include "Platform/UI/View.h"

// What the pairing controller asks of its view.
class TBPairingControl {
public:
    virtual ~TBPairingControl() = default;
    virtual bool paired() const = 0;
    virtual void setPaired(bool paired) = 0;
    virtual bool darkMode() const = 0;
    virtual void setDarkMode(bool darkMode) = 0;
    virtual void startPairingAnimation() = 0;
    virtual void stopPairingAnimation() = 0;
};

// The image of the paired look: the bundle's "pen_white_checkmark.png", else a drawn white check.
std::shared_ptr<const pf::Image> TBPairingCheckmarkImage();

// Waves running outwards from the centre while the button is held, on a display link from creation
// to destruction.
class TBCircleWaveView : public pf::View {
public:
    explicit TBCircleWaveView(const pf::Rect& frame = {});
    ~TBCircleWaveView() override;
    const char* className() const override { return "TBCircleWaveView"; }

    const pf::Color& color() const { return _color; }
    bool darkMode() const { return _darkMode; }
    void setDarkMode(bool darkMode) { _darkMode = darkMode; }
    const std::shared_ptr<pf::DisplayLink>& displayLink() const { return _displayLink; }
    // The wave phase; 0.1 more at every tick.
    double t() const { return _t; }

    void drawRect(pf::GraphicsContext& context, const pf::Rect& rect) override;
    void displayLinkTimerCallback_();

private:
    void startDisplayLinkTimer_();
    void stopDisplayLinkTimer_();

    pf::Color _color;
    bool _darkMode = false;
    std::shared_ptr<pf::DisplayLink> _displayLink;
    double _t = 0;
};

class TBPairingButton : public pf::Button, public TBPairingControl {
public:
    // The inner circle is shown only on buttons wider than this.
    static constexpr double kInnerCircleSize = 60;

    explicit TBPairingButton(const pf::Rect& frame = {});
    const char* className() const override { return "TBPairingButton"; }

    bool paired() const override { return _paired; }
    void setPaired(bool paired) override { _paired = paired; }
    bool darkMode() const override { return _darkMode; }
    // Stores the flag and configures the button again (back to the inactive look).
    void setDarkMode(bool darkMode) override;
    // Only when not paired: the X goes and the waves start.
    void startPairingAnimation() override;
    // The waves go; then the paired or the inactive look.
    void stopPairingAnimation() override;

    const std::shared_ptr<pf::View>& innerWhiteCircle() const { return _innerWhiteCircle; }
    const std::shared_ptr<TBCircleWaveView>& circleWaveView() const { return _circleWaveView; }
    const std::shared_ptr<pf::ImageView>& checkmarkImageView() const { return _checkmarkImageView; }
    const pf::Color& innerCircleColor() const { return _innerCircleColor; }
    const pf::Color& inactiveBackgroundColor() const { return _inactiveBackgroundColor; }
    const pf::Color& xColor() const { return _xColor; }
    const pf::Color& waveColor() const { return _waveColor; }

private:
    void configure_();
    void inactiveSetup_();
    void pairedSetup_();
    void removeX_();

    bool _paired = false;
    bool _darkMode = false;
    std::shared_ptr<pf::View> _innerWhiteCircle;
    std::shared_ptr<TBCircleWaveView> _circleWaveView;
    std::shared_ptr<pf::ImageView> _checkmarkImageView;
    pf::Color _innerCircleColor;
    pf::Color _inactiveBackgroundColor;
    pf::Color _xColor;
    pf::Color _waveColor;
};

// Stands in for the pairing button in the kit-specific controllers: it only stores its flags.
class TBGenericPairingView : public pf::View, public TBPairingControl {
public:
    using pf::View::View;
    const char* className() const override { return "TBGenericPairingView"; }
    bool paired() const override { return _paired; }
    void setPaired(bool paired) override { _paired = paired; }
    bool darkMode() const override { return _darkMode; }
    void setDarkMode(bool darkMode) override { _darkMode = darkMode; }
    void startPairingAnimation() override {}
    void stopPairingAnimation() override {}

private:
    bool _paired = false;
    bool _darkMode = false;
};
