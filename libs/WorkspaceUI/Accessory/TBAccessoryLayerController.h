// The workspace's "accessory" layer: the accessories are its child view controllers and their
// views its subviews. It keeps no state of its own.
#pragma once

#include <memory>

#include "WorkspaceUI/TBWorkspaceLayerController.h"

class TBAccessoryLayerController : public TBWorkspaceLayerController {
public:
    static std::shared_ptr<TBAccessoryLayerController> create() {
        return std::shared_ptr<TBAccessoryLayerController>(new TBAccessoryLayerController());
    }
    const char* className() const override { return "TBAccessoryLayerController"; }

protected:
    TBAccessoryLayerController() = default;
};
