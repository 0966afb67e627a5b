// TBLaunchScreenReplicaViewController: the launch screen, rebuilt from the same storyboard, so
// that the boarding container can cover itself with the very picture the process started with and
// then leave it in an animated way.
//
//     auto replica = std::make_shared<TBLaunchScreenReplicaViewController>();
//     container->addSubview(replica->view());
//     replica->animateRadioWithCompletion([] { ... });   // about 0.7 s on a tablet
//
// The radio animation: a disc of the launch screen's colour, below the launch picture, shrinks into
// the spinner's centre while the background turns to the sidebar colour. In the phone edition the
// launch picture first moves to where the phone discovery screen shows its logo.
//
// The storyboards "LaunchScreen" and "LaunchScreen-Mini" (TBRegisterLaunchScreens) have a root view
// with exactly one subview, the launch picture's group, and one activity indicator below it.
// Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "Platform/UI/Controls.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/ViewController.h"

// The storyboard of the edition's launch screen.
inline constexpr const char* TBLaunchScreenStoryboard = "LaunchScreen";
inline constexpr const char* TBLaunchScreenMiniStoryboard = "LaunchScreen-Mini";
// Registers both launch storyboards unless they are registered already.
void TBRegisterLaunchScreens();

class TBLaunchScreenReplicaViewController : public pf::ViewController {
public:
    // Where the phone discovery screen shows its logo, relative to the launch screen's: an offset
    // and a scale. The phone discovery screen answers it; until one does, the logo stays put.
    struct LogoPlacement {
        pf::Point offset;
        double scale = 1;
    };
    using LogoPlacementProvider = std::function<LogoPlacement()>;
    static void setPhoneLogoPlacementProvider(LogoPlacementProvider provider);

    // Radii of the disc, in points.
    static constexpr double kRadioRadius = 750;
    static constexpr double kRadioRadiusPro = 950;

    TBLaunchScreenReplicaViewController() = default;
    ~TBLaunchScreenReplicaViewController() override;
    const char* className() const override { return "TBLaunchScreenReplicaViewController"; }

    // The launch screen's spinner placeholder (its centre is the radio animation's) and the one
    // subview of the root (the launch picture's group); both held weakly.
    std::shared_ptr<pf::ActivityIndicatorView> spinnerView() const { return _spinnerView.lock(); }
    std::shared_ptr<pf::View> parentView() const { return _parentView.lock(); }

    // Plays the animation; the completion (may be empty) runs when it has finished.
    void animateRadioWithCompletion(std::function<void()> completion);
    void __animateRadioWithCompletion(std::function<void()> completion);
    // A disc of the radius centred on the layer's origin, filled with this view's background.
    std::shared_ptr<pf::ShapeLayer> __circleWithRadius(double radius);
    void __locateSpinnerPlaceholder(pf::View& view);

    // The disc of the last radio animation (it stays until the replica goes).
    const std::shared_ptr<pf::ShapeLayer>& radioDisc() const { return _disc; }

    void loadView() override;
    bool prefersStatusBarHidden() const override { return true; }

private:
    std::weak_ptr<pf::ActivityIndicatorView> _spinnerView;
    std::weak_ptr<pf::View> _parentView;
    std::shared_ptr<pf::ShapeLayer> _disc;
};
