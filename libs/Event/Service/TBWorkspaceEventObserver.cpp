/*
 * Registers the workspace for outgoing records of kObservedTypes. Once the desktop acknowledges a
 * selection move or pinch, it schedules restoreLiveCanvas on the main queue after kRestoreDelay.
 * The delayed call captures a weak reference taken from _self, which observeEventService sets.
 */
#include "Event/Service/TBWorkspaceEventObserver.h"

#include <iterator>

#include "Event/Service/TBEventService.h"
#include "Platform/Foundation/RunLoop.h"

void TBWorkspaceEventObserver::observeEventService(const std::shared_ptr<TBWorkspaceEventObserver>& workspace,
                                                   TBEventService& service) {
    if (!workspace) return;
    workspace->_self = workspace;
    service.addObserverForOutgoingEventTypes(workspace, kObservedTypes, std::size(kObservedTypes));
}

void TBWorkspaceEventObserver::eventServiceWillSendEvent(TBEventService&, const TBEventStruct*) {}

void TBWorkspaceEventObserver::eventServiceDidDeliverEvent(TBEventService&, const TBEventStruct* event) {
    if (!event) return;
    // Acknowledged records of any other type schedule nothing.
    if (event->type() != TBEventSelectionDidMove && event->type() != TBEventSelectionDidPinchType) return;
    // The workspace may be gone by then: the delayed call holds it weakly.
    std::weak_ptr<TBWorkspaceEventObserver> weak = _self;
    // Each qualifying delivery schedules a restore of its own, so two acknowledgements in a row
    // restore twice.
    pf::postToMainAfter(kRestoreDelay, [weak] {
        if (auto workspace = weak.lock()) workspace->restoreLiveCanvas();
    });
}
