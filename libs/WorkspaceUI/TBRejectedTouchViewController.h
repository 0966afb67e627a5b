// A fading red disc where a tap or a touch was rejected: the canvas shows one for a rejected
// tap, the input manager one for each palm-rejected touch (as the workspace's rejected-touch
// display). Each marker is a controller of its own that lives 0.4 s: 0.15 s of delay, then 0.25 s
// in which it doubles in size and fades out, then its view goes.
//
// Main thread only.
#pragma once

#include <memory>

#include "Event/InputManager/TBWorkspaceInput.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/UI/ViewController.h"

class TBRejectedTouchViewController : public pf::ViewController, public TBRejectedTouchDisplay {
public:
    // The marker's size in points.
    static constexpr double kMarkerSize = 44;
    static constexpr double kFadeDelay = 0.15;
    static constexpr double kFadeDuration = 0.25;

    static std::shared_ptr<TBRejectedTouchViewController> create() {
        return std::shared_ptr<TBRejectedTouchViewController>(new TBRejectedTouchViewController());
    }
    ~TBRejectedTouchViewController() override;
    const char* className() const override { return "TBRejectedTouchViewController"; }

    static void showRejectedTouchAtLocation(pf::Point location, const std::shared_ptr<pf::View>& view);
    // One marker per touch, at its location in the view.
    static void showRejectedTouches(const pf::TouchSet& touches, const std::shared_ptr<pf::View>& view);

    // As the input manager's display of rejected touches.
    void showRejectedTouchesInView(const pf::TouchSet& touches, const std::shared_ptr<pf::View>& view) override {
        showRejectedTouches(touches, view);
    }

    void loadView() override;
    void viewDidLoad() override;

private:
    TBRejectedTouchViewController() = default;
};
