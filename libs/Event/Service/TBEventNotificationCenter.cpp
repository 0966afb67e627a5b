/*
 * Keeps, for each record type, a list of entries that pair a weak reference with the observer's
 * address, which is used only for comparison. Adding and removing match observers by that address.
 * Notifying copies the type's live observers under the mutex and calls them after the lock is
 * released. It picks the operation's protocol with dynamic_cast, so one object can serve several
 * operations. The first observer that lacks the operation ends that record's notification.
 */
#include "Event/Service/TBEventNotificationCenter.h"

#include <algorithm>
#include <typeinfo>

#include "CorvaKit/Utils/TBLog.h"
#include "CorvaKit/Utils/TBWeakObserverRepository.h"
#include "Platform/Foundation/SmallVector.h"

// The name comes from the object's dynamic type, so a subclass reached through a base pointer is
// still named as itself.
std::string TBEventFlowObserver::observerDescription() const {
    // Appended piece by piece: prepending to a temporary trips a false -Wrestrict in GCC 12.
    std::string text = "<";
    text += tb::detail::demangledTypeName(typeid(*this));
    text += ": ";
    text += tb::detail::addressText(this);
    text += ">";
    return text;
}

const char* TBEventFlowOperationName(TBEventFlowOperation operation) {
    switch (operation) {
        case TBEventFlowOperation::willSendEvent: return "eventServiceWillSendEvent";
        case TBEventFlowOperation::didDeliverEvent: return "eventServiceDidDeliverEvent";
        case TBEventFlowOperation::didReceiveEvent: return "eventServiceDidReceiveEvent";
    }
    // Reached only for a value outside the three enumerators, which the switch would otherwise
    // leave without a return.
    return "?";
}

namespace {

// A null observer is written as "(null)", so removeObserver can still log a null argument.
std::string describe(const std::shared_ptr<TBEventFlowObserver>& observer) {
    return observer ? observer->observerDescription() : "(null)";
}

}  // namespace

void TBEventNotificationCenter::addObserver(const std::shared_ptr<TBEventFlowObserver>& observer, uint8_t type) {
    // A null observer is dropped without a log line.
    if (!observer) return;
    std::lock_guard<std::mutex> guard(_mutex);
    auto& list = _observers[type];
    // A gone observer no longer counts: another object may have been made at its address.
    std::erase_if(list, [&](const Entry& e) { return e.identity == observer.get() && e.observer.expired(); });
    // A live entry at the same address counts as a duplicate, so each observer is listed at most
    // once per type and is called once per record.
    if (std::any_of(list.begin(), list.end(), [&](const Entry& e) { return e.identity == observer.get(); })) {
        TBLogError(TB_FUNC, "observer (%s) already set to track event (%d)", describe(observer).c_str(), type);
        return;
    }
    // Expired entries stay in the list apart from the address check above; collectObservers_ skips
    // them.
    list.push_back({observer, observer.get()});
}

void TBEventNotificationCenter::removeObserver(const std::shared_ptr<TBEventFlowObserver>& observer, uint8_t type) {
    std::lock_guard<std::mutex> guard(_mutex);
    auto found = _observers.find(type);
    // A null observer, a type never listed and an observer missing from the list all fall through
    // to the same log line. Only the first match is erased, and addObserver keeps matches unique.
    if (observer && found != _observers.end()) {
        auto& list = found->second;
        auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.identity == observer.get(); });
        if (it != list.end()) {
            list.erase(it);
            return;
        }
    }
    TBLogError(TB_FUNC, "Coundn't find observer (%s) to remove for event type:%d", describe(observer).c_str(), type);
}

template <class List>
void TBEventNotificationCenter::collectObservers_(uint8_t type, List& out) const {
    // The lock covers only the copying. The collected shared_ptrs keep observers alive during the
    // calls, and a callback can add or remove observers without waiting on this mutex.
    std::lock_guard<std::mutex> guard(_mutex);
    auto found = _observers.find(type);
    if (found == _observers.end()) return;
    for (const Entry& e : found->second) {
        if (auto observer = e.observer.lock()) out.push_back(std::move(observer));
    }
}

std::vector<std::shared_ptr<TBEventFlowObserver>> TBEventNotificationCenter::observersForEventType(uint8_t type) const {
    std::vector<std::shared_ptr<TBEventFlowObserver>> out;
    collectObservers_(type, out);
    return out;
}

void TBEventNotificationCenter::notifyObserversOfEvent(const TBEventStruct* event, TBEventFlowOperation operation,
                                                       TBEventService& sender) const {
    // A null record notifies no one.
    if (!event) return;
    // Every record sent is notified: a record has a few observers, held here without an allocation.
    pf::SmallVector<std::shared_ptr<TBEventFlowObserver>, 4> observers;
    collectObservers_(event->type(), observers);
    for (const auto& observer : observers) {
        switch (operation) {
            case TBEventFlowOperation::willSendEvent:
                // When the cast succeeds, continue moves on to the next observer. When it fails,
                // break leaves the switch for the error log and return. For example, with the list
                // [A with didReceive, B with willSend only, C] and didReceiveEvent, A is called, B
                // is logged and C is skipped.
                if (auto* o = dynamic_cast<TBEventWillSendObserving*>(observer.get())) {
                    o->eventServiceWillSendEvent(sender, event);
                    continue;
                }
                break;
            case TBEventFlowOperation::didDeliverEvent:
                if (auto* o = dynamic_cast<TBEventDidDeliverObserving*>(observer.get())) {
                    o->eventServiceDidDeliverEvent(sender, event);
                    continue;
                }
                break;
            case TBEventFlowOperation::didReceiveEvent:
                if (auto* o = dynamic_cast<TBEventIncomingFlowObserving*>(observer.get())) {
                    o->eventServiceDidReceiveEvent(sender, event);
                    continue;
                }
                break;
        }
        TBLogError(TB_FUNC, "observer:%s doesn't respond to %s", observer->observerDescription().c_str(),
                   TBEventFlowOperationName(operation));
        return;
    }
}
