// The workspace's "accessory" layer (see TBAccessoryController.h for what the accessories share).
#pragma once

#include <memory>
#include <vector>

#include "Platform/Foundation/Geometry.h"
#include "WorkspaceUI/TBWorkspaceLayerController.h"

class TBAccessoryController;

// The workspace's accessory layer: the accessories are its children, their views its view's
// subviews. It lays them out in priority order, each within what the ones above it left free.
class TBAccessoryLayerController : public TBWorkspaceLayerController {
public:
    // A band closer than this to an edge of the free frame counts as lying on that edge.
    static constexpr double kEdgeTolerance = 32;

    static std::shared_ptr<TBAccessoryLayerController> create() {
        return std::shared_ptr<TBAccessoryLayerController>(new TBAccessoryLayerController());
    }
    const char* className() const override { return "TBAccessoryLayerController"; }

    // The children sorted by compare, highest priority first.
    std::vector<std::shared_ptr<pf::ViewController>> prioritizedAccessories() const;
    // Walks the accessories until `accessory` (nullptr: all of them), placing each when
    // `reposition`, and answers the frame still free.
    pf::Rect frameSetupUntilAccessory(const TBAccessoryController* accessory, bool reposition);
    pf::Rect visibleFrameForAccessory(const TBAccessoryController* accessory) {
        return frameSetupUntilAccessory(accessory, false);
    }
    void repositionAllAccessories() { frameSetupUntilAccessory(nullptr, true); }
    // Tells every accessory, in priority order.
    void setAutohideDisabled(bool disabled);
    // A new size of the layer: every accessory hears of it, then all are placed again.
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

protected:
    TBAccessoryLayerController() = default;

private:
    // The size the accessories were last told of.
    pf::Size _laidOutSize;
};
