// A dashed border whose dashes run clockwise: four strips one point thick, tiled with the
// "ants.png" pattern, shifted by one more point on each tick of a 0.04 s timer while animating.
// The offset wraps at the screen's scale times 8 points, so a pattern whose width divides that
// moves without a jump.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "Platform/UI/Layer.h"
#include "Platform/Foundation/RunLoop.h"

class TBMarchingAntsLayer : public pf::Layer {
public:
    static constexpr double kTickInterval = 0.04;

    static std::shared_ptr<TBMarchingAntsLayer> create();
    ~TBMarchingAntsLayer() override;
    const char* className() const override { return "TBMarchingAntsLayer"; }

    void startAnimation();
    // Stops the timer and puts the dashes back to their start.
    void stopAnimation();
    bool isAnimating() const { return _animationTimer != nullptr; }
    int64_t animationOffset() const { return _animationOffset; }

    void layoutSublayers() override;

    const std::shared_ptr<pf::Layer>& topLayer() const { return _top; }
    const std::shared_ptr<pf::Layer>& leftLayer() const { return _left; }
    const std::shared_ptr<pf::Layer>& bottomLayer() const { return _bottom; }
    const std::shared_ptr<pf::Layer>& rightLayer() const { return _right; }

private:
    TBMarchingAntsLayer() = default;
    void __tick();

    std::shared_ptr<pf::Layer> _top, _left, _bottom, _right;
    std::shared_ptr<pf::Timer> _animationTimer;
    int64_t _animationOffset = 0;
};
