// Observers of event records and the registry that keeps them per event type.
//
// An observer adopts the protocols of the operations it implements. Both outgoing operations are
// optional, so each has a protocol of its own; TBEventOutgoingFlowObserving adopts both:
//
//     class Workspace : public TBEventOutgoingFlowObserving { ... };          // both operations
//     class Preview : public TBEventDidDeliverObserving { ... };              // only didDeliver
//     class Engine : public TBEventIncomingFlowObserving { ... };
//
// A center holds its observers weakly and never keeps one alive; an observer stays listed until
// it is removed (a gone one is skipped). Observers are added and removed on the main thread at
// set-up; the center guards its lists all the same, and calls observers outside its lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Event/Stream/TBEventStruct.h"

class TBEventService;

// What every observer is: something the center can list and name in its log lines.
class TBEventFlowObserver {
public:
    virtual ~TBEventFlowObserver() = default;
    // "<ClassName: 0x…>".
    virtual std::string observerDescription() const;
};

// Outgoing records: just before the record leaves (its sequence number filled in, on the thread
// that sends, the main thread).
class TBEventWillSendObserving : public virtual TBEventFlowObserver {
public:
    virtual void eventServiceWillSendEvent(TBEventService& service, const TBEventStruct* event) = 0;
};

// Outgoing records: once the desktop has acknowledged the record (on the main queue).
class TBEventDidDeliverObserving : public virtual TBEventFlowObserver {
public:
    virtual void eventServiceDidDeliverEvent(TBEventService& service, const TBEventStruct* event) = 0;
};

class TBEventOutgoingFlowObserving : public TBEventWillSendObserving, public TBEventDidDeliverObserving {};

// Incoming records from the desktop (on the main queue).
class TBEventIncomingFlowObserving : public virtual TBEventFlowObserver {
public:
    virtual void eventServiceDidReceiveEvent(TBEventService& service, const TBEventStruct* event) = 0;
};

// The operation a notification calls.
enum class TBEventFlowOperation : uint8_t { willSendEvent, didDeliverEvent, didReceiveEvent };
// "eventServiceWillSendEvent", …: the operation's name in log lines.
const char* TBEventFlowOperationName(TBEventFlowOperation operation);

class TBEventNotificationCenter {
public:
    // Appends the observer to the type's list. One already listed for the type is not added again
    // ("observer (%@) already set to track event (%d)").
    void addObserver(const std::shared_ptr<TBEventFlowObserver>& observer, uint8_t type);
    // Removes the observer, found by identity ("Coundn't find observer (%@) to remove for event
    // type:%d" when it is not listed).
    void removeObserver(const std::shared_ptr<TBEventFlowObserver>& observer, uint8_t type);
    // The type's live observers in the order they were added.
    std::vector<std::shared_ptr<TBEventFlowObserver>> observersForEventType(uint8_t type) const;

    // Calls the operation with (sender, event) on each observer of the record's type, in list
    // order. An observer that does not implement the operation logs "observer:%@ doesn't respond
    // to %@" and ends this record's notification: later observers are not called for it.
    void notifyObserversOfEvent(const TBEventStruct* event, TBEventFlowOperation operation,
                                TBEventService& sender) const;

private:
    struct Entry {
        std::weak_ptr<TBEventFlowObserver> observer;
        const TBEventFlowObserver* identity;  // compared only, never followed
    };

    // The type's live observers, appended to the list under the lock.
    template <class List>
    void collectObservers_(uint8_t type, List& out) const;

    mutable std::mutex _mutex;
    std::map<uint8_t, std::vector<Entry>> _observers;
};
