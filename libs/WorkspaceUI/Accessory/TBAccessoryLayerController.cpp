/*
 * Orders the layer's child controllers by collision priority and lays them out one after another.
 * Each accessory is given the rectangle the earlier ones left free, and that rectangle is then
 * shrunk by the band the accessory answers. When the layer's view changes size, every accessory is
 * told before a single full re-layout.
 */
#include "WorkspaceUI/Accessory/TBAccessoryLayerController.h"

#include <algorithm>
#include <cmath>

#include "CorvaKit/Utils/TBLog.h"
#include "WorkspaceUI/Accessory/TBAccessoryController.h"

namespace {

const TBAccessoryController* asLayerAccessory(const pf::ViewController* controller) {
    return dynamic_cast<const TBAccessoryController*>(controller);
}

}  // namespace

// ---- TBAccessoryLayerController

std::vector<std::shared_ptr<pf::ViewController>> TBAccessoryLayerController::prioritizedAccessories() const {
    std::vector<std::shared_ptr<pf::ViewController>> sorted = childViewControllers();
    // The sort is stable, so equal priorities keep their child order. A child that is no accessory
    // is compared from the accessory's side as priority 0, and two such children keep their order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        if (const TBAccessoryController* accessory = asLayerAccessory(a.get())) return accessory->compare(*b) < 0;
        if (const TBAccessoryController* accessory = asLayerAccessory(b.get())) return accessory->compare(*a) > 0;
        return false;
    });
    return sorted;
}

pf::Rect TBAccessoryLayerController::frameSetupUntilAccessory(const TBAccessoryController* until, bool reposition) {
    pf::Rect free = view()->bounds();
    for (const auto& child : prioritizedAccessories()) {
        auto* accessory = dynamic_cast<TBAccessoryController*>(child.get());
        if (!accessory) continue;  // logged while sorting; it takes no room
        // Stopping before this accessory's own room is taken gives what the ones ranked above it
        // leave free.
        if (accessory == until) return free;
        const pf::Rect r = accessory->repositionInFrame(free, reposition);
        if (r.size.width <= 0 || r.size.height <= 0) continue;
        if (!r.intersects(free)) {
            TBLogError(TB_FUNC, "accessory not in visible frame, bailing out");
            continue;
        }
        // A band wider than tall cuts height; any other cuts width. With free at 0,0 400x800, a
        // band at y 760 of height 40 reaches free's maxY, so free becomes height 760. A band at y
        // 0 of height 50 does not, so free starts at y 50 with height 750.
        if (r.size.width > r.size.height) {
            if (std::fabs(r.maxY() - free.maxY()) < kEdgeTolerance) {
                free.size.height = r.minY() - free.minY();
            } else {
                const double top = r.minY() + r.size.height;
                free.size.height -= top - free.origin.y;
                free.origin.y = top;
            }
        } else {
            if (std::fabs(r.maxX() - free.maxX()) < kEdgeTolerance) {
                free.size.width = r.minX() - free.minX();
            } else {
                const double left = r.minX() + r.size.width;
                free.size.width -= left - free.origin.x;
                free.origin.x = left;
            }
        }
    }
    return free;
}

void TBAccessoryLayerController::viewDidLoad() {
    TBWorkspaceLayerController::viewDidLoad();
    // Recording the loaded size means a first layout at that same size tells no accessory
    // anything.
    _laidOutSize = view()->bounds().size;
}

void TBAccessoryLayerController::viewDidLayoutSubviews() {
    TBWorkspaceLayerController::viewDidLayoutSubviews();
    const pf::Size size = view()->bounds().size;
    if (size == _laidOutSize) return;
    _laidOutSize = size;
    for (const auto& child : prioritizedAccessories()) {
        if (auto* accessory = dynamic_cast<TBAccessoryController*>(child.get())) accessory->layerDidChangeSize(size);
    }
    repositionAllAccessories();
}

void TBAccessoryLayerController::setAutohideDisabled(bool disabled) {
    for (const auto& child : prioritizedAccessories()) {
        auto* accessory = dynamic_cast<TBAccessoryController*>(child.get());
        if (accessory) accessory->setAutohideDisabled(disabled);
    }
}
