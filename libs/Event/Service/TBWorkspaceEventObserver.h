// The workspace's part in the event flow, declared here for the workspace to implement.
//
// The workspace watches the two canvas records that end a move or a pinch of the desktop image
// (selection did move, selection did pinch). Once the desktop has acknowledged one, the image it
// shows is the new one, and the workspace brings its live canvas back a quarter of a second later.
// The workspace derives from this class, supplies restoreLiveCanvas() and registers itself once
// at set-up:
//
//     TBWorkspaceEventObserver::observeEventService(workspace, *eventService);
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "Event/Service/TBEventNotificationCenter.h"

class TBEventService;

class TBWorkspaceEventObserver : public TBEventOutgoingFlowObserving {
public:
    static constexpr uint8_t kObservedTypes[] = {TBEventSelectionDidMove, TBEventSelectionDidPinchType};
    static constexpr double kRestoreDelay = 0.25;  // seconds after the desktop acknowledged

    // Registers the workspace as outgoing observer of the observed types.
    static void observeEventService(const std::shared_ptr<TBWorkspaceEventObserver>& workspace,
                                    TBEventService& service);

    // Nothing to do before a record leaves.
    void eventServiceWillSendEvent(TBEventService& service, const TBEventStruct* event) override;
    // For an observed type: restoreLiveCanvas() kRestoreDelay seconds later, on the main queue.
    void eventServiceDidDeliverEvent(TBEventService& service, const TBEventStruct* event) override;

protected:
    // Takes the canvas out of its idle state (the workspace's canvas-on-idle switch, set to NO).
    virtual void restoreLiveCanvas() = 0;

private:
    std::weak_ptr<TBWorkspaceEventObserver> _self;
};
