// The two usage-analytics clients of the platform: each records an event name with a dictionary of
// attributes. Nothing leaves the process: the default clients are recorders that keep what they
// were told, which tests read back; the program may install clients of its own.
//
//     auto first = std::make_shared<TBAnalyticsRecorder>();
//     auto second = std::make_shared<TBAnalyticsRecorder>();
//     TBSetAnalyticsClients(first, second);
//     TBAnalyticsRecordEvent("Analytics.enabled", pf::Value());
//     first->events().back().name;     // "Analytics.enabled"
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Value.h"

class TBAnalyticsClient {
public:
    virtual ~TBAnalyticsClient() = default;
    // attributes: a dictionary, or null for none. Called from any thread.
    virtual void trackEvent(const std::string& name, const pf::Value& attributes) = 0;
};

// Keeps every event; thread-safe.
class TBAnalyticsRecorder final : public TBAnalyticsClient {
public:
    struct Event {
        std::string name;
        pf::Value attributes;
        bool operator==(const Event&) const = default;
    };
    void trackEvent(const std::string& name, const pf::Value& attributes) override;
    std::vector<Event> events() const;
    void clear();

private:
    mutable std::mutex _mutex;
    std::vector<Event> _events;
};

// The process-wide pair (two recorders unless replaced). nullptr puts a fresh recorder in its place.
std::array<std::shared_ptr<TBAnalyticsClient>, 2> TBAnalyticsClients();
void TBSetAnalyticsClients(std::shared_ptr<TBAnalyticsClient> first, std::shared_ptr<TBAnalyticsClient> second);
// Records the event on both clients.
void TBAnalyticsRecordEvent(const std::string& name, const pf::Value& attributes);
