// TBAnalytics: the facade through which the tablet's own code tracks usage events.
//
// An event can be restricted to the times the desktop is connected and to once per identifier in
// the process. The facade's switches are kept in the user defaults ("TBAnalyticsDisabled",
// "TBAnalyticsDebugMode") and pushed to the analytics channel service at start-up:
//
//     TBAnalytics::initializeWithAnalyticsService(analyticsClientService);
//     TBAnalytics::trackOnceEvent("Pen.used", attributes, bundleIdentifier);   // once per app
//
// The facade's own events obey the facade's disabled switch; the service's switch (set by the
// desktop) governs only the relayed events. Debug log lines follow the service's debug mode.
//
// Thread-safe; in the system it is called from the main thread.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "Analytics/TBAnalyticsService.h"
#include "Platform/Foundation/Value.h"

inline constexpr const char* TBAnalyticsDisabledDefaultsKey = "TBAnalyticsDisabled";
inline constexpr const char* TBAnalyticsDebugModeDefaultsKey = "TBAnalyticsDebugMode";

class TBAnalytics {
public:
    // The shared instance, made on first use (its switches read from the user defaults).
    static std::shared_ptr<TBAnalytics> sharedInstance();
    // Replaces the shared instance (tests); nullptr makes a fresh one on next use. Answers the
    // previous one.
    static std::shared_ptr<TBAnalytics> setSharedInstance(std::shared_ptr<TBAnalytics> instance);

    // Gives the shared instance its service, then re-applies both switches through the setters.
    static void initializeWithAnalyticsService(std::shared_ptr<TBAnalyticsService> service);

    // Always tracks (not only when connected, no once identifier).
    static void trackEvent(const std::string& name, const pf::Value& attributes);
    // Only while the analytics channel is connected, and once per name and identifier.
    static void trackOnceEvent(const std::string& name, const pf::Value& attributes, const std::string& identifier);
    // The general form. True when the event counts as tracked (recorded, or dropped only by the
    // disabled switch).
    static bool trackEvent(const std::string& name, const pf::Value& attributes, bool onlyWhenConnected,
                           const std::string* onceIdentifier);

    // Whether the service's channel is connected.
    static bool isConnected();
    static bool isDisabled();
    // Sets the facade's switch and the service's, and stores it.
    static void setDisabled(bool disabled);
    // The service's debug mode.
    static bool isDebugMode();
    // Sets the facade's field and the service's debug mode, and stores it.
    static void setDebugMode(bool debugMode);

    // Reads the switches from the user defaults.
    TBAnalytics();

private:
    bool track_(const std::string& name, const pf::Value& attributes, bool onlyWhenConnected,
                const std::string* onceIdentifier);
    std::shared_ptr<TBAnalyticsService> service_() const;
    void setDisabled_(bool disabled);
    void setDebugMode_(bool debugMode);

    mutable std::mutex _mutex;  // guards the fields below
    std::shared_ptr<TBAnalyticsService> _service;
    bool _disabled = false;
    bool _debugMode = false;

    std::mutex _onceDictionaryLock;
    std::set<std::string> _onceDictionary;
};

// A new dictionary with the entries of the first, then the second (the second wins on equal keys);
// a non-dictionary argument logs "dictOne is not a dictionary" or "dictTwo is not a dictionary".
pf::Value TBAnalyticsAttributesWith(const pf::Value& dictOne, const pf::Value& dictTwo);
