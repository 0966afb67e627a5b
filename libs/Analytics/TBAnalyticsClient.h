// The two usage-analytics clients of the platform: each records an event name with a dictionary of
// attributes. Nothing leaves the process. The process's own clients keep only the latest
// kTBAnalyticsKeptEvents events: the desktop relays as many as it likes. Tests install recorders
// without a limit and read back what they were told:
//
//     auto first = std::make_shared<TBAnalyticsRecorder>();
//     auto second = std::make_shared<TBAnalyticsRecorder>();
//     TBSetAnalyticsClients(first, second);
//     TBAnalyticsRecordEvent("Analytics.enabled", pf::Value());
//     first->events().back().name;     // "Analytics.enabled"
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Foundation/Value.h"

class TBAnalyticsClient {
public:
    virtual ~TBAnalyticsClient() = default;
    // attributes: a dictionary, or null for none. Called from any thread.
    virtual void trackEvent(const std::string& name, const pf::Value& attributes) = 0;
    // The identified client's two settings, given at launch; the other client ignores them.
    virtual void setApplicationIdentifier(const std::string& identifier) {}
    virtual void identifyUser(const std::string& user) {}
};

// Events the process's own clients keep (the latest ones).
inline constexpr size_t kTBAnalyticsKeptEvents = 16;

// Keeps the events it is told, the latest `limit` of them (0: every one, for tests); thread-safe.
class TBAnalyticsRecorder final : public TBAnalyticsClient {
public:
    struct Event {
        std::string name;
        pf::Value attributes;
        bool operator==(const Event&) const = default;
    };
    explicit TBAnalyticsRecorder(size_t limit = 0) : _limit(limit) {}
    void trackEvent(const std::string& name, const pf::Value& attributes) override;
    void setApplicationIdentifier(const std::string& identifier) override;
    void identifyUser(const std::string& user) override;
    std::string applicationIdentifier() const;
    std::string user() const;
    // Oldest first.
    std::vector<Event> events() const;
    void clear();
    size_t limit() const { return _limit; }

private:
    const size_t _limit;
    mutable std::mutex _mutex;
    std::deque<Event> _events;
    std::string _applicationIdentifier;
    std::string _user;
};

// The platform analytics client: configured at launch, asked nothing else.
class TBPlatformAnalyticsClient {
public:
    void configure();
    bool isConfigured() const;
    void resetForTesting();

private:
    mutable std::mutex _mutex;
    bool _configured = false;
};
TBPlatformAnalyticsClient& TBPlatformAnalytics();

// The process-wide pair (unless replaced, two recorders keeping the latest kTBAnalyticsKeptEvents
// events). nullptr puts such a recorder in its place.
std::array<std::shared_ptr<TBAnalyticsClient>, 2> TBAnalyticsClients();
void TBSetAnalyticsClients(std::shared_ptr<TBAnalyticsClient> first, std::shared_ptr<TBAnalyticsClient> second);
// Records the event on both clients.
void TBAnalyticsRecordEvent(const std::string& name, const pf::Value& attributes);
