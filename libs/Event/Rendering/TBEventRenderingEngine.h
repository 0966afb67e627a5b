// The rendering engine: records the desktop sends to the tablet, handed to the units that render
// them.
//
// The engine observes every incoming record type at its event service and passes each record to
// the units that declared interest in its type, in the order the units were given. The program
// installs one unit, the action unit for the desktop's action records:
//
//     auto engine = std::make_shared<TBEventRenderingEngine>();
//     engine->setEventService(eventService);
//     engine->setRenderingUnits({std::make_shared<TBActionUnit>()});
//
// Main thread only: records arrive through the event service's posts to the main queue.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Event/Service/TBEventNotificationCenter.h"
#include "Event/Stream/TBEventStruct.h"

class TBEventService;

// The base of rendering units: interested in every type, renders nothing.
class TBEventRenderUnit {
public:
    virtual ~TBEventRenderUnit() = default;

    // A disabled unit is passed no records.
    bool disabled() const { return _disabled; }
    void setDisabled(bool disabled) { _disabled = disabled; }

    // The types the unit renders; the base answers 0 to 254 in ascending order.
    virtual std::vector<uint8_t> compatibleEventTypes() const;
    // Renders one record; the base renders nothing (and logs an assertion when called disabled).
    virtual void renderEvent(const TBEventStruct* event);
    virtual const char* className() const { return "TBEventRenderUnit"; }

private:
    bool _disabled = false;
};

// Action codes of the desktop's action records.
enum : uint32_t {
    // The desktop asks the tablet to exercise its crash reporting.
    TBActionCodeExerciseCrashReporting = 1,
};

// The desktop's action records (type 32).
class TBActionUnit : public TBEventRenderUnit {
public:
    std::vector<uint8_t> compatibleEventTypes() const override { return {TBEventActionType}; }
    // Action code 1: a line in the log and in the crash reporter's custom log; the process goes
    // on (a peer must not be able to end it). Other codes and other records are ignored.
    void renderEvent(const TBEventStruct* event) override;
    const char* className() const override { return "TBActionUnit"; }
};

class TBEventRenderingEngine : public TBEventIncomingFlowObserving,
                               public std::enable_shared_from_this<TBEventRenderingEngine> {
public:
    // Every type an engine observes: 0 to 254.
    static constexpr uint64_t kObservedTypeCount = 255;

    // Moves the observation: off the previous service (if any, and still there), onto this one,
    // which is kept weakly. The engine must be owned by a shared_ptr.
    void setEventService(const std::shared_ptr<TBEventService>& service);
    std::shared_ptr<TBEventService> eventService() const { return _eventService.lock(); }

    // Keeps the units and rebuilds the units of each type from their compatibleEventTypes(), in
    // array order (a unit given twice is called twice).
    void setRenderingUnits(std::vector<std::shared_ptr<TBEventRenderUnit>> units);
    const std::vector<std::shared_ptr<TBEventRenderUnit>>& renderingUnits() const { return _renderingUnits; }
    // The units a record of the type goes to.
    std::vector<std::shared_ptr<TBEventRenderUnit>> unitsForEventType(uint8_t type) const;

    // Dispatch: each enabled unit of the record's type renders it; a type without units logs
    // "No rendering units for %@".
    void eventServiceDidReceiveEvent(TBEventService& service, const TBEventStruct* event) override;

private:
    std::weak_ptr<TBEventService> _eventService;
    std::vector<std::shared_ptr<TBEventRenderUnit>> _renderingUnits;
    std::map<uint8_t, std::vector<std::shared_ptr<TBEventRenderUnit>>> _unitsByType;
};
