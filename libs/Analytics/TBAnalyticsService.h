// The analytics channel service: the desktop's analytics events and switches, relayed to the
// tablet's analytics clients.
//
// Channel 2 messages, desktop to tablet, stream transport, property-list payloads:
//   1  array of event entries, each [name] or [name, attribute dictionary]: each is recorded
//   2  boolean: the service's disabled switch
//   3  boolean: the service's debug mode
// The tablet sends nothing on this channel.
//
// The service's disabled switch governs the relayed events only; debug mode turns on one log line
// per event (on the facade's route too).
//
// Threads: messages on the receive thread; the switches may be read and set from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Connectivity/API/TBService.h"
#include "Platform/Foundation/Value.h"

inline constexpr uint8_t TBAnalyticsMessageEvents = 1;
inline constexpr uint8_t TBAnalyticsMessageDisabled = 2;
inline constexpr uint8_t TBAnalyticsMessageDebugMode = 3;

struct TBAnalyticsEvent {
    std::string name;
    pf::Value attributes;  // a dictionary, or null for none
};

// The events of a type-1 payload, in order. A payload that is not an array gives none; an entry
// that is not an array of a name and, optionally, an attribute dictionary is logged
// ("anEventEntry is nil") and skipped.
std::vector<TBAnalyticsEvent> TBAnalyticsEventsRead(const pf::Value& payload);

// The dictionary's printed form on one line, for log lines.
std::string TBAnalyticsAttributeText(const pf::Value& attributes);

// Abstract.
class TBAnalyticsService : public TBService {
public:
    using TBService::TBService;
    const char* className() const override { return "TBAnalyticsService"; }

    // Abstract: the base logs "abstract".
    virtual void trackEvent(const std::string& name, const pf::Value& attributes, const std::string* onceIdentifier);

    bool isDisabled() const { return _disabled.load(); }
    // With debug mode on, writes "Analytics OFF" or "Analytics ON" to the always-on log.
    virtual void setDisabled(bool disabled);
    bool isDebugMode() const { return _debugMode.load(); }
    // Turning it on writes "Analytics debug mode: ON" to the always-on log.
    virtual void setDebugMode(bool debugMode);

private:
    std::atomic<bool> _disabled{false};
    std::atomic<bool> _debugMode{false};
};

class TBAnalyticsClientService : public TBAnalyticsService {
public:
    using TBAnalyticsService::TBAnalyticsService;
    const char* className() const override { return "TBAnalyticsClientService"; }

    // Not to be used: events go through the facade (TBAnalytics); logs an assertion.
    void trackEvent(const std::string& name, const pf::Value& attributes, const std::string* onceIdentifier) override;
    // The base's, then records "Analytics.disabled" or "Analytics.enabled" on both clients.
    void setDisabled(bool disabled) override;

    void streamDidReceiveMessage(const std::shared_ptr<TBReadData>& message, uint8_t type) override;
};
