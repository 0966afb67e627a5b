/*
 * Keeps one shared TBAnalytics behind a process-wide mutex, and every static call goes to it. The
 * instance keeps its service and two switches under _mutex. Each method copies the service out
 * under that lock and calls it only after releasing the lock. The switches start from the user
 * defaults, and each setter both pushes its switch to the service and writes it back.
 * initializeWithAnalyticsService must run before tracking, since track_ asserts that a service is
 * set.
 */
#include "Analytics/TBAnalytics.h"

#include "Analytics/TBAnalyticsClient.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/UserDefaults.h"

namespace {

// Allocated and never freed, so the mutex and the slot stay valid during static destruction at
// exit.
std::mutex& sharedMutex() {
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

std::shared_ptr<TBAnalytics>& sharedSlot() {
    static auto* slot = new std::shared_ptr<TBAnalytics>();
    return *slot;
}

}  // namespace

std::shared_ptr<TBAnalytics> TBAnalytics::sharedInstance() {
    std::lock_guard<std::mutex> guard(sharedMutex());
    // Made under the lock, so concurrent first callers get the same instance; its constructor
    // reads the user defaults while the lock is held.
    if (!sharedSlot()) sharedSlot() = std::make_shared<TBAnalytics>();
    return sharedSlot();
}

std::shared_ptr<TBAnalytics> TBAnalytics::setSharedInstance(std::shared_ptr<TBAnalytics> instance) {
    std::lock_guard<std::mutex> guard(sharedMutex());
    // Moving out leaves the slot empty; a nullptr instance makes the next sharedInstance() build a
    // fresh one.
    std::shared_ptr<TBAnalytics> previous = std::move(sharedSlot());
    sharedSlot() = std::move(instance);
    return previous;
}

TBAnalytics::TBAnalytics() {
    pf::UserDefaults& defaults = pf::UserDefaults::standard();
    _disabled = defaults.boolean(TBAnalyticsDisabledDefaultsKey);
    _debugMode = defaults.boolean(TBAnalyticsDebugModeDefaultsKey);
}

void TBAnalytics::initializeWithAnalyticsService(std::shared_ptr<TBAnalyticsService> service) {
    auto shared = sharedInstance();
    bool disabled = false;
    bool debugMode = false;
    {
        std::lock_guard<std::mutex> guard(shared->_mutex);
        shared->_service = std::move(service);
        disabled = shared->_disabled;
        debugMode = shared->_debugMode;
    }
    // Called after the guard is released: both setters lock _mutex themselves, and std::mutex is
    // not recursive.
    shared->setDisabled_(disabled);
    shared->setDebugMode_(debugMode);
}

void TBAnalytics::trackEvent(const std::string& name, const pf::Value& attributes) {
    sharedInstance()->track_(name, attributes, false, nullptr);
}

void TBAnalytics::trackOnceEvent(const std::string& name, const pf::Value& attributes, const std::string& identifier) {
    sharedInstance()->track_(name, attributes, true, &identifier);
}

bool TBAnalytics::trackEvent(const std::string& name, const pf::Value& attributes, bool onlyWhenConnected,
                             const std::string* onceIdentifier) {
    return sharedInstance()->track_(name, attributes, onlyWhenConnected, onceIdentifier);
}

bool TBAnalytics::isConnected() {
    auto service = sharedInstance()->service_();
    return service && service->channel() && service->channel()->isConnected();
}

bool TBAnalytics::isDisabled() {
    auto shared = sharedInstance();
    std::lock_guard<std::mutex> guard(shared->_mutex);
    return shared->_disabled;
}

void TBAnalytics::setDisabled(bool disabled) { sharedInstance()->setDisabled_(disabled); }

bool TBAnalytics::isDebugMode() {
    // Answers the service's mode, not _debugMode, and false while no service is set.
    auto service = sharedInstance()->service_();
    return service && service->isDebugMode();
}

void TBAnalytics::setDebugMode(bool debugMode) { sharedInstance()->setDebugMode_(debugMode); }

std::shared_ptr<TBAnalyticsService> TBAnalytics::service_() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _service;
}

void TBAnalytics::setDisabled_(bool disabled) {
    std::shared_ptr<TBAnalyticsService> service;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _disabled = disabled;
        service = _service;
    }
    if (service) service->setDisabled(disabled);
    // Written outside the lock on every call, even when the value is unchanged.
    pf::UserDefaults::standard().set(TBAnalyticsDisabledDefaultsKey, disabled);
}

void TBAnalytics::setDebugMode_(bool debugMode) {
    std::shared_ptr<TBAnalyticsService> service;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _debugMode = debugMode;
        service = _service;
    }
    if (service) service->setDebugMode(debugMode);
    pf::UserDefaults::standard().set(TBAnalyticsDebugModeDefaultsKey, debugMode);
}

bool TBAnalytics::track_(const std::string& name, const pf::Value& attributes, bool onlyWhenConnected,
                         const std::string* onceIdentifier) {
    std::shared_ptr<TBAnalyticsService> service = service_();
    TBAssert(!name.empty(), "eventName is nil");
    TBAssert(service != nullptr, "_service is nil");
    // Returns before the once check, so a once event dropped while disconnected leaves its key
    // free for a later try.
    if (onlyWhenConnected && !(service && service->channel() && service->channel()->isConnected())) return false;

    if (onceIdentifier) {
        // Held only for the lookup, so that a once event is tracked once whatever the threads.
        std::lock_guard<std::mutex> guard(_onceDictionaryLock);
        // The key is the name followed by the identifier. The insert comes before the disabled
        // check, so a disabled once event still uses up its key and returns true.
        if (!_onceDictionary.insert(name + *onceIdentifier).second) return false;
    }
    bool disabled;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        disabled = _disabled;
    }
    if (!disabled) TBAnalyticsRecordEvent(name, attributes);
    if (service && service->isDebugMode()) {
        // For Pen.used with an identifier this gives "ANALYTICS[ONCE] Pen.used", then a colon and
        // the attribute text when the attributes are a dictionary.
        std::string line = std::string("ANALYTICS") + (onceIdentifier ? "[ONCE]" : "[TRAK]") + " " + name;
        if (attributes.isDictionary()) line += ":" + TBAnalyticsAttributeText(attributes);
        TBLogAlways("%s", line.c_str());
    }
    return true;
}

pf::Value TBAnalyticsAttributesWith(const pf::Value& dictOne, const pf::Value& dictTwo) {
    TBAssert(dictOne.isNull() || dictOne.isDictionary(), "dictOne is not a dictionary");
    TBAssert(dictTwo.isNull() || dictTwo.isDictionary(), "dictTwo is not a dictionary");
    pf::Value result = pf::Value::dictionary();
    for (const auto& [key, value] : dictOne.asDictionary()) result.set(key, value);
    // The second loop overwrites: {a:1} with {a:2,b:3} gives {a:2,b:3}.
    for (const auto& [key, value] : dictTwo.asDictionary()) result.set(key, value);
    return result;
}
