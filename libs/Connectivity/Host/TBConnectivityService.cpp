/*
 * Runs the connectivity channel's messages and the connected-time bookkeeping. On connect the
 * server sends its IPv4 addresses, and both sides send their connected total. A received total can
 * only raise the stored one. Received addresses are filtered to strict dotted quads, held under
 * _infoMutex and written to user defaults. The client turns those addresses, plus any given ones,
 * into Wi-Fi attempts: startNetConnectTimerIfNeeded_ arms or cancels a one-shot timer on the pulse
 * thread, its callback runs performNetConnect_, and each failed attempt bumps an atomic count that
 * limits the retries. Separately, the timekeeper adds one minute per tick to the connected or idle
 * total while the application is active.
 */
#include "Connectivity/Host/TBConnectivityService.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cmath>

#include "Connectivity/Interface/Net/Client/TBNetClientInterface.h"
#include "Connectivity/Interface/TBInterface.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/UserDefaults.h"

// ---- Addresses

bool TBIsDottedQuad(const std::string& text) {
    in_addr address{};
    return text.size() <= 15 && inet_pton(AF_INET, text.c_str(), &address) == 1;
}

pf::Value TBIPv4InterfaceAddresses() {
    pf::Value result = pf::Value::dictionary();
    ifaddrs* list = nullptr;
    // When getifaddrs fails there is no list to free, so returning before freeifaddrs is needed,
    // and the caller gets an empty dictionary.
    if (getifaddrs(&list) != 0) return result;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) continue;
        std::string quad = text;
        // Loopback and the unspecified address are dropped, so a machine that has only those gives
        // an empty dictionary.
        if (quad == "127.0.0.1" || quad == "0.0.0.0") continue;
        result.set(entry->ifa_name, pf::Value(quad));
    }
    freeifaddrs(list);
    return result;
}

// ---- Timekeeper

std::shared_ptr<TBConnectivityTimekeeper> TBConnectivityTimekeeper::sharedTimekeeper() {
    // The shared_ptr is allocated once, under the language's static-init guard, and never freed,
    // so the keeper outlives static destruction. The first timer is started by a post to main
    // rather than here, because startTickTimer_ arms on the current run loop and the ticks must
    // run on main's.
    static std::shared_ptr<TBConnectivityTimekeeper>* shared = [] {
        auto* keeper = new std::shared_ptr<TBConnectivityTimekeeper>(std::make_shared<TBConnectivityTimekeeper>());
        std::weak_ptr<TBConnectivityTimekeeper> weak = *keeper;
        pf::postToMain([weak] {
            if (auto k = weak.lock()) k->startTickTimer_();
        });
        return keeper;
    }();
    return *shared;
}

// Arms the timer on the caller's run loop; a call while a timer is still valid does nothing.
void TBConnectivityTimekeeper::start() { startTickTimer_(); }

double TBConnectivityTimekeeper::totalConnectedTime() const {
    return pf::UserDefaults::standard().object(kTBConnectivityConnectedTimeKey).asReal(0);
}

// Leaked static so it stays usable during shutdown; it is shared by every keeper, because all
// keepers write the same two defaults keys.
std::mutex& TBConnectivityTimekeeper::totalsLock_() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// The defaults' observers of these keys hear the change with the lock held: they must not change
// the totals themselves.
void TBConnectivityTimekeeper::setTotalConnectedTime(double minutes) {
    std::lock_guard<std::mutex> guard(totalsLock_());
    pf::UserDefaults::standard().set(kTBConnectivityConnectedTimeKey, pf::Value(minutes));
}

// The desktop may send its total many times a second: it is taken at once, and written with the
// store's next coalesced write.
bool TBConnectivityTimekeeper::raiseTotalConnectedTime(double minutes) {
    std::lock_guard<std::mutex> guard(totalsLock_());
    // The negated comparison also turns away NaN, and an equal value is not taken. Example: with
    // 120 stored, 119.5 returns false, and 121 is stored through setLater and returns true.
    if (!(minutes > totalConnectedTime())) return false;
    pf::UserDefaults::standard().setLater(kTBConnectivityConnectedTimeKey, pf::Value(minutes));
    return true;
}

double TBConnectivityTimekeeper::totalIdleTime() const {
    return pf::UserDefaults::standard().object(kTBConnectivityIdleTimeKey).asReal(0);
}

void TBConnectivityTimekeeper::setTotalIdleTime(double minutes) {
    std::lock_guard<std::mutex> guard(totalsLock_());
    pf::UserDefaults::standard().set(kTBConnectivityIdleTimeKey, pf::Value(minutes));
}

// Idempotent while a timer is pending. Each tick clears the timer and calls this again, so the
// ticks form a chain of one-shots spaced kTBTimekeeperTickInterval apart.
void TBConnectivityTimekeeper::startTickTimer_() {
    if (_tickTimer && _tickTimer->isValid()) return;
    std::weak_ptr<TBConnectivityTimekeeper> weak = shared_from_this();
    _tickTimer = pf::RunLoop::current().postAfter(kTBTimekeeperTickInterval, [weak] {
        if (auto keeper = weak.lock()) keeper->tick_();
    });
}

void TBConnectivityTimekeeper::stopTickTimer() {
    if (_tickTimer) _tickTimer->cancel();
    _tickTimer.reset();
}

void TBConnectivityTimekeeper::tick_() {
    TBLog(TB_FUNC, "TotalConnectedTime: %f - (TICK)", totalConnectedTime());
    // The next tick is armed before the active check, so the chain keeps running while the
    // application is inactive; only the counting is skipped.
    _tickTimer.reset();
    startTickTimer_();
    if (!pf::isApplicationActive()) {
        TBLog(TB_FUNC, "not active, not counting");
        return;
    }
    auto& defaults = pf::UserDefaults::standard();
    // One tick adds one minute, so a stored 120.0 becomes 121.0. The read and write share the
    // totals lock, so a raise from a receive thread cannot land between them and be overwritten.
    if (_connected.load()) {
        {
            std::lock_guard<std::mutex> guard(totalsLock_());
            defaults.set(kTBConnectivityConnectedTimeKey, pf::Value(totalConnectedTime() + 1));
        }
        _sessionConnectedTime.store(_sessionConnectedTime.load() + 1);
    } else {
        {
            std::lock_guard<std::mutex> guard(totalsLock_());
            defaults.set(kTBConnectivityIdleTimeKey, pf::Value(totalIdleTime() + 1));
        }
        _sessionIdleTime.store(_sessionIdleTime.load() + 1);
    }
}

// ---- Service

TBConnectivityService::TBConnectivityService(std::shared_ptr<TBChannel> channel, int64_t role,
                                             std::shared_ptr<TBConnectivityTimekeeper> timekeeper)
    : TBService(std::move(channel), role),
      _timekeeper(timekeeper ? std::move(timekeeper) : TBConnectivityTimekeeper::sharedTimekeeper()) {}

// A pending reconnection timer is cancelled under its lock. Its callback holds only a weak
// pointer, so a callback that has already fired finds no service.
TBConnectivityService::~TBConnectivityService() {
    std::lock_guard<std::mutex> guard(_timerMutex);
    if (_netConnectTimer) _netConnectTimer->cancel();
}

std::vector<std::shared_ptr<TBInterface>> TBConnectivityService::interfaces() const {
    std::lock_guard<std::mutex> guard(_interfacesMutex);
    // A copy is returned, so callers iterate without holding the lock.
    return _interfaces;
}

void TBConnectivityService::setInterfaces(std::vector<std::shared_ptr<TBInterface>> interfaces) {
    std::lock_guard<std::mutex> guard(_interfacesMutex);
    _interfaces = std::move(interfaces);
}

pf::Value TBConnectivityService::serverInterfacesInfo() const {
    std::lock_guard<std::mutex> guard(_infoMutex);
    return _serverInterfacesInfo;
}

bool TBConnectivityService::netConnectTimerPending() const {
    std::lock_guard<std::mutex> guard(_timerMutex);
    return _netConnectTimer && _netConnectTimer->isValid();
}

void TBConnectivityService::didConnect() {
    // Only the server announces its addresses. Both roles mark the keeper connected before sending
    // their total, so the next tick counts connected time.
    if (role() == TBPeerRoleServer) serverSendInterfacesInfo_();
    _timekeeper->didConnect();
    sendTimekeeper_();
}

void TBConnectivityService::didDisconnect() {
    // The client asks for a Wi-Fi attempt and resets the count, so a new run of up to
    // kTBNetConnectMaxAttempts failures is allowed.
    if (role() == TBPeerRoleClient) {
        startNetConnectTimerIfNeeded_();
        _netConnectAttemptCount.store(0);
    }
    _timekeeper->didDisconnect();
}

void TBConnectivityService::streamDidReceiveMessage(const std::shared_ptr<TBReadData>& message, uint8_t type) {
    // Message types other than the two known ones are ignored.
    if (type == kTBConnectivityMessageTimekeeper)
        didReceiveTimekeeperMessage_(message);
    else if (type == kTBConnectivityMessageInterfacesInfo)
        didReceiveInterfacesInfoMessage_(message);
}

void TBConnectivityService::sendTimekeeper_() {
    pf::Value payload = pf::Value::dictionary();
    payload.set("ConnectedTime", pf::Value(_timekeeper->totalConnectedTime()));
    TBError error;
    auto message = TBWriteData::writeDataWithPropertyList(payload);
    // A failed encode or send is only logged; the peer keeps its own total until the next
    // connection.
    if (!message || !streamSendMessage(message, kTBConnectivityMessageTimekeeper, &error))
        TBLog(TB_FUNC, "timekeeperMessage send failed err: %s", error.description().c_str());
}

void TBConnectivityService::serverSendInterfacesInfo_() {
    pf::Value payload = pf::Value::dictionary();
    bool netEnabled = netIsEnabled_();
    // With Wi-Fi disabled an empty ipv4 dictionary is sent. The client stores it, and
    // serverIPv4Addresses then yields an empty list, leaving only the given addresses to try.
    payload.set("ipv4", netEnabled ? TBIPv4InterfaceAddresses() : pf::Value::dictionary());
    TBError error;
    auto message = TBWriteData::writeDataWithPropertyList(payload);
    if (!message || !streamSendMessage(message, kTBConnectivityMessageInterfacesInfo, &error))
        TBLog(TB_FUNC, "interfaces send failed err: %s", error.description().c_str());
}

void TBConnectivityService::didReceiveTimekeeperMessage_(const std::shared_ptr<TBReadData>& message) {
    pf::Value payload = message->propertyList();
    const pf::Value& received = payload.get("ConnectedTime");
    // Booleans are refused even where isNumber would accept them.
    if (!received.isNumber() || received.isBoolean()) {
        TBLogError(TB_FUNC, "Invalid timekeeper message");
        return;
    }
    double minutes = received.asReal();
    // NaN, infinities and negatives are refused here; the raise then drops anything not above the
    // stored total.
    if (!std::isfinite(minutes) || minutes < 0) {
        TBLogError(TB_FUNC, "Invalid ConnectedTime: %f", minutes);
        return;
    }
    _timekeeper->raiseTotalConnectedTime(minutes);
}

void TBConnectivityService::didReceiveInterfacesInfoMessage_(const std::shared_ptr<TBReadData>& message) {
    // Only servers send this type, so a server receiving it asserts and drops the message.
    if (role() == TBPeerRoleServer) {
        TBAssertionFailed("role == TBPeerRoleClient", TB_FUNC, __FILE__, __LINE__, "Server should never receive a message");
        return;
    }
    pf::Value payload = message->propertyList();
    const pf::Value& ipv4 = payload.get("ipv4");
    if (!payload.isDictionary() || !ipv4.isDictionary()) {
        TBLog(TB_FUNC, "Invalid serverInfo recv: %s", payload.isNull() ? "(null)" : "not a dictionary with ipv4");
        return;
    }
    // Only strict dotted quads reach the Wi-Fi interface, and only so many of them.
    pf::Value addresses = pf::Value::dictionary();
    size_t kept = 0;
    // Entries are taken in the dictionary's order. Bad entries are skipped without counting, and
    // the loop stops at the first valid entry past the limit, so 20 valid addresses keep the first
    // 16.
    for (const auto& [name, value] : ipv4.asDictionary()) {
        if (!value.isString() || !TBIsDottedQuad(value.asString())) {
            TBLogError(TB_FUNC, "ignoring server address for %s", name.c_str());
            continue;
        }
        if (kept == kTBConnectivityMaxServerAddresses) {
            TBLogError(TB_FUNC, "ignoring server addresses beyond %zu", kTBConnectivityMaxServerAddresses);
            break;
        }
        addresses.set(name, value);
        ++kept;
    }
    pf::Value info = pf::Value::dictionary();
    info.set("ipv4", addresses);
    double now = pf::absoluteTimeNow();
    {
        std::lock_guard<std::mutex> guard(_infoMutex);
        // The attempt count resets only when the info differs from what is held. The same info
        // received again does not renew a run that has given up, but the date is refreshed either
        // way.
        if (!(info == _serverInterfacesInfo)) {
            _serverInterfacesInfo = info;
            _netConnectAttemptCount.store(0);
        }
        _serverInterfacesDate = now;
    }
    // Persisting and the timer request both run outside _infoMutex.
    rememberInfo_(info, now);
    // This asks for an attempt even when the count is used up; the count only limits the throttled
    // retries.
    startNetConnectTimerIfNeeded_();
}

// A desktop that sends the info again and again costs no writes: it is written with the store's
// next coalesced write, and only when it changed or the date kept with it is old.
void TBConnectivityService::rememberInfo_(const pf::Value& info, double date) {
    auto& defaults = pf::UserDefaults::standard();
    const pf::Value storedDate = defaults.object(kTBConnectivityServerInterfacesDateKey);
    // The stored date counts as current within kTBConnectivityInfoDateRefresh seconds of `date`.
    // Example: stored at t=1000, a receipt at t=1050 is current but one at t=1070 is not, so
    // unchanged info rewrites its date about once a minute.
    const bool dateCurrent = storedDate.isDate() && std::abs(date - storedDate.asDate()) < kTBConnectivityInfoDateRefresh;
    if (defaults.object(kTBConnectivityServerInterfacesInfoKey) == info && dateCurrent) return;
    defaults.setLater(kTBConnectivityServerInterfacesInfoKey, info);
    defaults.setLater(kTBConnectivityServerInterfacesDateKey, pf::Value::date(date));
}

std::optional<std::vector<std::string>> TBConnectivityService::serverIPv4Addresses() const {
    pf::Value info = serverInterfacesInfo();
    // Null means nothing was received or restored. An empty vector means info exists but has no
    // usable address.
    if (info.isNull()) return std::nullopt;
    if (!info.isDictionary()) {
        TBLog(TB_FUNC, "_serverInterfacesInfo is not a dict");
        return std::nullopt;
    }
    std::vector<std::string> addresses;
    for (const auto& [name, value] : info.get("ipv4").asDictionary()) {
        // The filter and the limit run again because a restore loads the info from the defaults as
        // stored, not through the receive path.
        if (addresses.size() == kTBConnectivityMaxServerAddresses) break;
        if (value.isString() && TBIsDottedQuad(value.asString())) addresses.push_back(value.asString());
    }
    return addresses;
}

void TBConnectivityService::restoreNetConnectionFromLastSession() {
    auto& defaults = pf::UserDefaults::standard();
    pf::Value date = defaults.object(kTBConnectivityServerInterfacesDateKey);
    // A missing or non-date value restores nothing.
    if (!date.isDate()) return;
    double age = pf::absoluteTimeNow() - date.asDate();
    // With a maximum age of 28800 s, info dated t=0 is used at t=28800 and not at t=28801.
    if (age > kTBConnectivityRestoreMaxAge) return;
    {
        std::lock_guard<std::mutex> guard(_infoMutex);
        // The info is loaded as stored; serverIPv4Addresses applies the dotted-quad filter and the
        // limit when the addresses are read.
        _serverInterfacesInfo = defaults.object(kTBConnectivityServerInterfacesInfoKey);
        _serverInterfacesDate = date.asDate();
    }
    _netConnectAttemptCount.store(0);
    startNetConnectTimerIfNeeded_();
}

// ---- Reconnection

void TBConnectivityService::interfacesDidRestart() {
    if (role() == TBPeerRoleClient) startNetConnectTimerIfNeeded_();
}

void TBConnectivityService::setGivenIPv4Addresses(std::vector<std::string> addresses) {
    if (!checkClient_(TB_FUNC)) return;
    {
        std::lock_guard<std::mutex> guard(_infoMutex);
        _givenAddresses = std::move(addresses);
    }
    // New given addresses start a fresh run of attempts, the same as new server info.
    _netConnectAttemptCount.store(0);
    startNetConnectTimerIfNeeded_();
}

std::vector<std::string> TBConnectivityService::givenIPv4Addresses() const {
    std::lock_guard<std::mutex> guard(_infoMutex);
    return _givenAddresses;
}

std::shared_ptr<TBNetClientInterface> TBConnectivityService::netInterface_() const {
    // Null when no interface is a TBNetClientInterface, for example a client on the cable alone,
    // or before setInterfaces has been called.
    for (const auto& interface : interfaces())
        if (auto net = std::dynamic_pointer_cast<TBNetClientInterface>(interface)) return net;
    return nullptr;
}

bool TBConnectivityService::netIsConnected_() const {
    auto net = netInterface_();
    return net && net->activeSession() != nullptr;
}

bool TBConnectivityService::netIsEnabled_() const {
    auto net = netInterface_();
    return net && net->isEnabled();
}

bool TBConnectivityService::checkClient_(const char* function) const {
    if (role() == TBPeerRoleClient) return true;
    TBAssertionFailed("role == TBPeerRoleClient", function, __FILE__, __LINE__, "Only client can recconnect");
    return true;  // logged; goes on as before
}

void TBConnectivityService::startNetConnectTimerIfNeeded_() {
    // Callers come from receive, pulse and main threads, and both branches only post to the pulse
    // thread, where the timer itself is handled.
    checkClient_(TB_FUNC);
    // Without a Wi-Fi interface (the tablet may run on the cable alone) there is nothing to
    // bring back.
    if (!netInterface_() || netIsConnected_())
        stopNetConnectTimer_();
    else
        startNetConnectTimer_();
}

void TBConnectivityService::startNetConnectTimer_() {
    checkClient_(TB_FUNC);
    // The check-and-arm runs on the pulse thread under _timerMutex, so requests made before the
    // delay ends collapse into one timer. RunLoop::current() inside the post is the pulse thread's
    // loop.
    std::weak_ptr<TBService> weak = shared_from_this();
    TBSocketRunTime::pulseThread().runLoop().post([weak] {
        auto self = std::static_pointer_cast<TBConnectivityService>(weak.lock());
        if (!self) return;
        std::lock_guard<std::mutex> guard(self->_timerMutex);
        if (self->_netConnectTimer && self->_netConnectTimer->isValid()) return;
        self->_netConnectTimer = pf::RunLoop::current().postAfter(kTBNetConnectDelay, [weak] {
            if (auto s = std::static_pointer_cast<TBConnectivityService>(weak.lock())) s->netConnectTimerCallback_();
        });
    });
}

void TBConnectivityService::stopNetConnectTimer_() {
    checkClient_(TB_FUNC);
    // Stops are posted to the same run loop as starts, so a stop issued after a start is applied
    // after it.
    std::weak_ptr<TBService> weak = shared_from_this();
    TBSocketRunTime::pulseThread().runLoop().post([weak] {
        auto self = std::static_pointer_cast<TBConnectivityService>(weak.lock());
        if (!self) return;
        std::lock_guard<std::mutex> guard(self->_timerMutex);
        if (!self->_netConnectTimer) return;
        self->_netConnectTimer->cancel();
        self->_netConnectTimer.reset();
    });
}

void TBConnectivityService::netConnectTimerCallback_() {
    {
        std::lock_guard<std::mutex> guard(_timerMutex);
        // The timer is cleared first, so a request made during the attempt can arm a new one.
        _netConnectTimer.reset();
    }
    performNetConnect_();
}

void TBConnectivityService::performNetConnect_() {
    auto net = netInterface_();
    // Nothing is done when Wi-Fi is missing or disabled, or already has a session.
    if (!net || !net->isEnabled() || net->activeSession()) return;
    std::vector<std::string> addresses = serverIPv4Addresses().value_or(std::vector<std::string>{});
    for (const auto& given : givenIPv4Addresses())
        if (std::find(addresses.begin(), addresses.end(), given) == addresses.end()) addresses.push_back(given);
    // With no address at all nothing is tried and nothing is throttled, so scheduling stops until
    // addresses arrive.
    if (addresses.empty()) return;
    std::weak_ptr<TBService> weak = shared_from_this();
    std::weak_ptr<TBNetClientInterface> weakNet = net;
    net->connectToServerWithIPv4Addresses(addresses, [weak, weakNet](bool success) {
        auto self = std::static_pointer_cast<TBConnectivityService>(weak.lock());
        auto n = weakNet.lock();
        // A failure counts only when Wi-Fi still has no session at completion; a session that came
        // up some other way ends the run.
        if (self && !success && !(n && n->activeSession())) self->throttleNetConnectAttempt_();
    });
}

void TBConnectivityService::throttleNetConnectAttempt_() {
    // The count includes this failure. With kTBNetConnectMaxAttempts at 21, failures 1 to 20
    // schedule another request and the 21st stops the run.
    uint64_t count = _netConnectAttemptCount.fetch_add(1) + 1;
    if (count < kTBNetConnectMaxAttempts) {
        TBLog(TB_FUNC, "FAIL: Throttling net-connect (#%d)...", static_cast<int>(count));
        std::weak_ptr<TBService> weak = shared_from_this();
        // The retry waits kTBNetConnectThrottleDelay on the main loop, then
        // startNetConnectTimerIfNeeded_ adds its own kTBNetConnectDelay on the pulse thread.
        pf::mainRunLoop().postAfter(kTBNetConnectThrottleDelay, [weak] {
            if (auto s = std::static_pointer_cast<TBConnectivityService>(weak.lock())) s->startNetConnectTimerIfNeeded_();
        });
    } else {
        TBLog(TB_FUNC, "Connect FAIL, and will not try again");
    }
}
