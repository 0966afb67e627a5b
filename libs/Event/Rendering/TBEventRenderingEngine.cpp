#include "Event/Rendering/TBEventRenderingEngine.h"

#include <array>

#include "CorvaKit/Utils/TBLog.h"
#include "CorvaKit/Utils/TBLogRepeatable.h"
#include "Event/Service/TBEventService.h"
#include "Platform/Foundation/CrashReporter.h"
#include "Platform/Foundation/Threads.h"

namespace {

const std::array<uint8_t, TBEventRenderingEngine::kObservedTypeCount>& allTypes() {
    static const auto types = [] {
        std::array<uint8_t, TBEventRenderingEngine::kObservedTypeCount> t{};
        for (size_t i = 0; i < t.size(); i++) t[i] = static_cast<uint8_t>(i);
        return t;
    }();
    return types;
}

}  // namespace

// ---- units

std::vector<uint8_t> TBEventRenderUnit::compatibleEventTypes() const {
    const auto& types = allTypes();
    return {types.begin(), types.end()};
}

void TBEventRenderUnit::renderEvent(const TBEventStruct*) {
    TBAssert(!_disabled, "RenderUnit (%s) is disabled, we shouldnt get called", className());
}

void TBActionUnit::renderEvent(const TBEventStruct* event) {
    if (!event || event->type() != TBEventActionType) return;
    if (event->u32At(kTBEventActionCode) != TBActionCodeExerciseCrashReporting) return;
    // The desktop asks for a test of crash reporting. Ending the process on a peer's word would
    // hand the desktop (or anyone who can reach the port) a way to kill the tablet; a custom line
    // in the report path is test enough.
    const char* line = "Desktop asked to exercise crash reporting: line recorded, no crash";
    TBLogAlwaysRepeatable("%s %s", TBEventDescription(event).c_str(), line);
    pf::crashReporter().log(line);
}

// ---- engine

void TBEventRenderingEngine::setEventService(const std::shared_ptr<TBEventService>& service) {
    auto self = weak_from_this().lock();
    if (!TBAssert(self != nullptr, "the rendering engine must be owned by a shared_ptr")) return;
    const auto& types = allTypes();
    if (auto previous = _eventService.lock()) {
        previous->removeObserverForIncomingEventTypes(self, types.data(), types.size());
    }
    _eventService = service;
    if (service) service->addObserverForIncomingEventTypes(self, types.data(), types.size());
}

void TBEventRenderingEngine::setRenderingUnits(std::vector<std::shared_ptr<TBEventRenderUnit>> units) {
    _renderingUnits = std::move(units);
    _unitsByType.clear();
    for (const auto& unit : _renderingUnits) {
        if (!unit) continue;
        for (uint8_t type : unit->compatibleEventTypes()) _unitsByType[type].push_back(unit);
    }
}

std::vector<std::shared_ptr<TBEventRenderUnit>> TBEventRenderingEngine::unitsForEventType(uint8_t type) const {
    auto found = _unitsByType.find(type);
    return found == _unitsByType.end() ? std::vector<std::shared_ptr<TBEventRenderUnit>>{} : found->second;
}

void TBEventRenderingEngine::eventServiceDidReceiveEvent(TBEventService&, const TBEventStruct* event) {
    TBAssert(pf::isMainThread(), "expected on mainThread");
    if (!event) return;
    auto found = _unitsByType.find(event->type());
    if (found == _unitsByType.end() || found->second.empty()) {
        TBLogError(TB_FUNC, "No rendering units for %s", TBEventDescription(event).c_str());
        return;
    }
    // A copy of the list: a unit may set the units again while rendering.
    auto units = found->second;
    for (const auto& unit : units) {
        if (!unit->disabled()) unit->renderEvent(event);
    }
}
