/*
 * Decodes the analytics channel's messages and turns them into calls on the process-wide analytics
 * clients. streamDidReceiveMessage dispatches on the message type. Events are parsed by
 * TBAnalyticsEventsRead, optionally logged one line each with TBAnalyticsAttributeText, and
 * recorded unless the disabled switch is on. The two switch messages set atomic flags through the
 * virtual setters, which log only on a change. The base trackEvent only logs and the client
 * service's asserts, so on this side events reach the clients only through the receive path.
 */
#include "Analytics/TBAnalyticsService.h"

#include "Analytics/TBAnalyticsClient.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Utils/TBLog.h"
#include "CorvaKit/Utils/TBLogRepeatable.h"

std::vector<TBAnalyticsEvent> TBAnalyticsEventsRead(const pf::Value& payload) {
    std::vector<TBAnalyticsEvent> events;
    for (const pf::Value& entry : payload.asArray()) {
        const pf::Value& name = entry.at(0);
        const pf::Value& attributes = entry.at(1);
        // Both at(0) and at(1) are read before the checks, and the size test decides whether index
        // 1 counts, so a one-element entry ignores what at(1) gives. E.g. ["Open"] passes with
        // null attributes, while ["Open", 3] fails the dictionary test.
        bool wellFormed = entry.isArray() && (entry.size() == 1 || entry.size() == 2) && name.isString() &&
                          (entry.size() == 1 || attributes.isDictionary());
        // TBAssert's result decides: a malformed entry is logged and skipped, and the rest of the
        // payload is still read.
        if (!TBAssert(wellFormed, "anEventEntry is nil")) continue;
        events.push_back({name.asString(), entry.size() == 2 ? attributes : pf::Value()});
    }
    return events;
}

std::string TBAnalyticsAttributeText(const pf::Value& attributes) {
    std::string text;
    for (char c : attributes.description())
        if (c != '\n') text += c;
    // Each pass turns the first run of four spaces into one and searches again from the start;
    // e.g. eight spaces become five, then two, and two stay.
    for (size_t at; (at = text.find("    ")) != std::string::npos;) text.replace(at, 4, " ");
    return text;
}

void TBAnalyticsService::trackEvent(const std::string&, const pf::Value&, const std::string*) {
    TBLogError(TB_FUNC, "abstract");
}

// The desktop may send its switches over and over: each is said once, when it changes.
void TBAnalyticsService::setDisabled(bool disabled) {
    // exchange stores the new value and returns the old one in one atomic step, so only a real
    // change logs, even when two threads set it at once.
    if (_disabled.exchange(disabled) != disabled && isDebugMode())
        TBLogAlways("%s", disabled ? "Analytics OFF" : "Analytics ON");
}

void TBAnalyticsService::setDebugMode(bool debugMode) {
    // Logs only when the switch goes from off to on; turning it off, or on again while on, writes
    // nothing.
    if (!_debugMode.exchange(debugMode) && debugMode) TBLogAlways("Analytics debug mode: ON");
}

void TBAnalyticsClientService::trackEvent(const std::string&, const pf::Value&, const std::string*) {
    TBAssert(false, "Client Service should not track event directly");
}

void TBAnalyticsClientService::setDisabled(bool disabled) {
    TBAnalyticsService::setDisabled(disabled);
    // Unlike the base's log line, this event is recorded on every call, change or not, and only
    // after the base has stored the switch.
    TBAnalyticsRecordEvent(disabled ? "Analytics.disabled" : "Analytics.enabled", pf::Value());
}

void TBAnalyticsClientService::streamDidReceiveMessage(const std::shared_ptr<TBReadData>& message, uint8_t type) {
    if (!message) return;
    switch (type) {
        case TBAnalyticsMessageEvents:
            // The disabled switch is re-read for each event, so a switch set from another thread
            // in the middle of a batch applies to the events that remain.
            for (const TBAnalyticsEvent& event : TBAnalyticsEventsRead(message->propertyList())) {
                bool disabled = isDisabled();
                if (isDebugMode()) {
                    // E.g. a disabled event named Open logs "ANALYTICS[OFF] Open", followed by ":
                    // " and the attributes when it has any; an enabled one logs "ANALYTICS Open".
                    std::string line = std::string("ANALYTICS") + (disabled ? "[OFF] " : " ") + event.name;
                    if (!event.attributes.isNull()) line += ": " + TBAnalyticsAttributeText(event.attributes);
                    TBLogAlwaysRepeatable("%s", line.c_str());
                }
                // Debug logging happens either way; only the recording depends on the switch.
                if (!disabled) TBAnalyticsRecordEvent(event.name, event.attributes);
            }
            break;
        case TBAnalyticsMessageDisabled:
        case TBAnalyticsMessageDebugMode: {
            std::optional<bool> value;
            pf::Value payload = message->propertyList();
            // Only a number payload counts, and asBool turns it into the switch value. Anything
            // else leaves value empty, is logged as invalid, and changes neither switch.
            if (payload.isNumber()) value = payload.asBool();
            if (!value) {
                TBLogError(TB_FUNC, "invalid recv value");
                break;
            }
            // The call goes through the virtual setters, so on the client service a type-2 message
            // also records Analytics.disabled or Analytics.enabled.
            if (type == TBAnalyticsMessageDisabled)
                setDisabled(*value);
            else
                setDebugMode(*value);
            break;
        }
        default:
            TBLogError(TB_FUNC, "Unknow type: %d", type);
            break;
    }
}
