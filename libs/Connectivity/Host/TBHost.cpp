/*
 * Builds a host over a fixed, ordered list of interfaces, publishes the link of its primary
 * interface and turns the interfaces' reports into channel, delegate and notification events. A
 * host must come from hostWithInterfaces, because wire_ needs shared_from_this. wire_ sets the
 * pairing slot, makes the host each interface's delegate and creates the channels with one shared
 * driver. It then creates the connectivity service on its channel. Reports arrive on main.
 * interfacesDidChange_ picks the first interface with an active session as primary, copies its
 * link under _linkMutex and idles the other sessions. A connectivity-abort notification disables
 * every interface and restores their enabled flags after a delay.
 */
#include "Connectivity/Host/TBHost.h"

#include "Connectivity/Host/TBConnectivityService.h"
#include "Connectivity/Interface/Net/Client/TBNetInterface.h"
#include "Connectivity/Socket/Exchange/TBSuperSocket.h"
#include "Connectivity/Socket/TBReceiver.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"

namespace {

// The host's channel driver: the host's published link.
class TBHostChannelDriver : public TBChannelDriver {
public:
    explicit TBHostChannelDriver(std::weak_ptr<TBHost> host) : _host(std::move(host)) {}
    std::shared_ptr<TBSocketRunTime> dgramRunTime() const override {
        auto host = _host.lock();
        return host ? host->dgramRunTime() : nullptr;
    }
    std::shared_ptr<TBSocketRunTime> streamRunTime() const override {
        auto host = _host.lock();
        return host ? host->streamRunTime() : nullptr;
    }
    // Connected here means a link is published; it is not the host's _connected flag.
    bool isConnected() const override {
        auto host = _host.lock();
        return host && host->superSocket() != nullptr;
    }
    TBNetworkQuality networkQuality() const override {
        auto runTime = dgramRunTime();
        // With no link the quality is a default-constructed value.
        return runTime ? runTime->networkQuality() : TBNetworkQuality{};
    }

private:
    // The host owns its channels and they own the driver: the driver only looks back.
    std::weak_ptr<TBHost> _host;
};

bool isNetInterface(const std::shared_ptr<TBInterface>& interface) {
    // Any interface that is not a TBNetInterface counts as the wire when the transport type is
    // chosen.
    return dynamic_cast<TBNetInterface*>(interface.get()) != nullptr;
}

}  // namespace

std::shared_ptr<TBHost> TBHost::hostWithInterfaces(std::vector<std::shared_ptr<TBInterface>> interfaces,
                                                   int64_t role) {
    // The host must already be owned by a shared_ptr when wire_ runs, because wire_ calls
    // shared_from_this.
    auto host = std::make_shared<TBHost>(std::move(interfaces), role);
    host->wire_();
    return host;
}

TBHost::TBHost(std::vector<std::shared_ptr<TBInterface>> interfaces, int64_t role)
    : _interfaces(std::move(interfaces)), _role(role) {}

TBHost::~TBHost() {
    // The observer's block holds only a weak pointer; removing the observer stops further
    // deliveries to a destroyed host.
    if (_abortObserver) pf::NotificationCenter::defaultCenter().removeObserver(_abortObserver);
}

void TBHost::wire_() {
    auto self = shared_from_this();
    std::weak_ptr<TBHost> weakSelf = self;
    // Set before any interface can ask: the slot is read from the sessions' threads.
    interfacePairToRemoteHost = [weakSelf](const Interface& interface, const RemoteHost& remoteHost,
                                           std::function<void(bool)> completion) {
        // With the host gone, completion is still answered, with true.
        if (auto host = weakSelf.lock()) {
            host->interfacePairToRemoteHost_(interface, remoteHost, std::move(completion));
        } else if (completion) {
            completion(true);
        }
    };
    for (const auto& interface : _interfaces)
        if (interface) interface->setDelegate(std::static_pointer_cast<TBInterfaceDelegate>(self));
    _driver = std::make_shared<TBHostChannelDriver>(self);
    // Slot 0 stays null because channel zero is reserved, so a channel number is also its index.
    _channels.resize(TBNumberOfChannels);
    for (uint8_t n = 1; n < TBNumberOfChannels; ++n)
        _channels[n] = TBChannel::channelWithNumber(n, TBStringFromChannel(n), _driver);
    _connectivityService = TBService::serviceWithChannel<TBConnectivityService>(_channels[TBChannelConnectivity], _role);
    _connectivityService->setInterfaces(_interfaces);
    // Restoring at creation lets a client aim Wi-Fi at remembered addresses before any cable
    // connection.
    _connectivityService->restoreNetConnectionFromLastSession();
    std::weak_ptr<TBHost> weak = self;
    _abortObserver = pf::NotificationCenter::defaultCenter().addObserver(
        TBConnectivityAbortNotification, nullptr, [weak](const pf::Notification& notification) {
            if (auto host = weak.lock()) host->connectivityAbort_(notification);
        });
}

std::shared_ptr<TBChannel> TBHost::channelForNumber(uint8_t number) const {
    if (number == 0) {
        TBLogError(TB_FUNC, "Channel zero is reserved");
        return nullptr;
    }
    // Numbers past the table answer null with an error logged.
    if (number >= TBNumberOfChannels || number >= _channels.size()) {
        TBLogError(TB_FUNC, "Channel number %d doesn't exist", number);
        return nullptr;
    }
    return _channels[number];
}

std::vector<std::shared_ptr<TBChannel>> TBHost::channels() const {
    if (_channels.empty()) return {};
    // Slot 0 is skipped, so the list holds channels 1 onward.
    return {_channels.begin() + 1, _channels.end()};
}

std::shared_ptr<TBInterface> TBHost::primaryInterface() const {
    // The list order sets precedence: the first interface with an active session wins, so over
    // [cable, Wi-Fi] with both connected the cable is primary.
    for (const auto& interface : _interfaces)
        if (interface && interface->activeSession()) return interface;
    return nullptr;
}

std::shared_ptr<TBHostDelegate> TBHost::delegate() const {
    std::lock_guard<std::mutex> guard(_delegateMutex);
    return _delegate.lock();
}

void TBHost::setDelegate(std::weak_ptr<TBHostDelegate> delegate) {
    std::lock_guard<std::mutex> guard(_delegateMutex);
    _delegate = std::move(delegate);
}

std::shared_ptr<TBSuperSocket> TBHost::superSocket() const {
    std::lock_guard<std::mutex> guard(_linkMutex);
    return _link.superSocket;
}

std::shared_ptr<TBSocketRunTime> TBHost::dgramRunTime() const {
    std::lock_guard<std::mutex> guard(_linkMutex);
    return _link.dgram;
}

std::shared_ptr<TBSocketRunTime> TBHost::streamRunTime() const {
    std::lock_guard<std::mutex> guard(_linkMutex);
    return _link.stream;
}

pf::Value TBHost::valueForKey(std::string_view key) const {
    if (key == "transportType") return pf::Value(static_cast<int64_t>(transportType()));
    if (key == "connected") return pf::Value(isConnected());
    if (key == "primaryInterface") {
        auto primary = primaryInterface();
        return primary ? pf::Value(primary->name()) : pf::Value();
    }
    return {};
}

void TBHost::assertMainThread_(const char* function) {
    if (!pf::isMainThread()) TBAssertionFailed("pf::isMainThread()", function, __FILE__, __LINE__, "expected on mainThread");
}

void TBHost::restorePreviousSessionIfNeeded() {
    if (_role != TBPeerRoleClient)
        TBAssertionFailed("role == TBPeerRoleClient", TB_FUNC, __FILE__, __LINE__, "client call only");
    // Nothing is restored while any interface has a session.
    if (!primaryInterface()) _connectivityService->restoreNetConnectionFromLastSession();
}

void TBHost::disconnect() {
    // Unlike sleep, the enabled flags are not recorded, so nothing turns the interfaces back on.
    for (const auto& interface : _interfaces)
        if (interface && interface->isEnabled()) interface->setEnabled(false);
}

void TBHost::sleep() {
    std::vector<bool> states;
    for (const auto& interface : _interfaces) {
        // A null interface records false, which keeps the states aligned by index with _interfaces
        // for wake.
        states.push_back(interface && interface->isEnabled());
        if (interface) interface->setEnabled(false);
    }
    _interfacesStateOnSleep = std::move(states);
}

void TBHost::wake() {
    // A wake with no matching sleep asserts and changes nothing.
    if (!_interfacesStateOnSleep) {
        TBAssertionFailed("interfacesStateOnSleep", TB_FUNC, __FILE__, __LINE__, "didnt match call to sleep");
        return;
    }
    // The loop is bounded by both sizes; the saved states are cleared afterwards, so each sleep
    // pairs with one wake.
    for (size_t i = 0; i < _interfaces.size() && i < _interfacesStateOnSleep->size(); ++i)
        if (_interfaces[i]) _interfaces[i]->setEnabled((*_interfacesStateOnSleep)[i]);
    _interfacesStateOnSleep.reset();
}

// ---- Interface reports

void TBHost::interfaceDidValidateRemoteHost(const Interface&, const RemoteHost& remoteHost) {
    // The thread assertion reports but does not stop the call.
    assertMainThread_(TB_FUNC);
    if (auto d = delegate()) d->hostWillConnectToRemoteHost(*this, remoteHost);
}

void TBHost::interfaceDidFailToValidateRemoteHost(const Interface&, const RemoteHost& remoteHost,
                                                  const TBError& error) {
    assertMainThread_(TB_FUNC);
    if (auto d = delegate()) d->hostDidFailToValidateRemoteHost(*this, remoteHost, error);
}

void TBHost::interfacePairToRemoteHost_(const Interface&, const RemoteHost& remoteHost,
                                        std::function<void(bool)> completion) {
    assertMainThread_(TB_FUNC);
    auto d = delegate();
    // No delegate, or a delegate answering false, accepts the pairing at once with
    // completion(true); a delegate answering true takes over calling completion.
    if (d && d->hostPairToRemoteHost(*this, remoteHost, completion)) return;
    if (completion) completion(true);
}

void TBHost::interfaceRemoteHostCancelledParing(const Interface&, const RemoteHost& remoteHost) {
    assertMainThread_(TB_FUNC);
    if (auto d = delegate()) d->hostRemoteHostCancelledParing(*this, remoteHost);
}

void TBHost::interfaceRemoteHostDeniedParing(const Interface& interface, const RemoteHost& remoteHost) {
    assertMainThread_(TB_FUNC);
    if (auto d = delegate()) d->hostRemoteHostDeniedParing(*this, remoteHost, interface);
}

void TBHost::interfaceConnectionStateDidChange(const Interface& interface, TBSessionState state) {
    assertMainThread_(TB_FUNC);
    // Only a client's Wi-Fi pairing is watched. After kTBHostPendingPairingDelay the delegate is
    // told if that interface is still pairing.
    if (state != TBSessionPairingState || _role != TBPeerRoleClient || !isNetInterface(interface)) return;
    std::weak_ptr<TBHost> weak = shared_from_this();
    std::weak_ptr<TBInterface> weakInterface = interface;
    pf::mainRunLoop().postAfter(kTBHostPendingPairingDelay, [weak, weakInterface] {
        if (auto host = weak.lock()) host->netPairingIsPending_(weakInterface);
    });
}

void TBHost::netPairingIsPending_(const std::weak_ptr<TBInterface>& weakInterface) {
    auto interface = weakInterface.lock();
    // The interface may have finished pairing or been released during the delay; then nothing is
    // reported.
    if (!interface || interface->connectionState() != TBSessionPairingState) return;
    TBLog(TB_FUNC, "!!! Paring talking extra time, inform user !!!");
    auto session = interface->connectionStateSession();
    if (auto d = delegate()) d->hostPendingParingToRemoteHost(*this, session ? session->remoteHost() : nullptr);
}

void TBHost::setUpChannelsForInterface_(const std::shared_ptr<TBInterface>& interface) {
    auto session = interface ? interface->activeSession() : nullptr;
    auto link = session ? session->superSocket() : nullptr;
    if (!link) return;
    // Each channel is registered with this link's run times every time an interface connects.
    for (uint8_t n = 1; n < TBNumberOfChannels; ++n)
        if (_channels[n]) _channels[n]->registerWithRunTimes(link->dgramRunTime(), link->streamRunTime());
}

void TBHost::interfaceDidConnect(const Interface& interface) {
    assertMainThread_(TB_FUNC);
    // Channels are registered and the link published before the connected check, so a second
    // interface that connects still gets set up; only the first connection sets _connected and
    // tells the channels, the delegate and observers.
    setUpChannelsForInterface_(interface);
    interfacesDidChange_();
    if (_connected.load()) return;
    _connected.store(true);
    didChangeValueForKey("connected");
    channelsDidConnect_(true);
    // The process stays awake while a session runs; on this platform there is nothing to hold.
    _processActivity = true;
    if (auto d = delegate()) d->hostDidConnect(*this);
    pf::NotificationCenter::defaultCenter().post(TBHostDidConnectNotification);
}

void TBHost::interfaceDidDisconnect(const Interface&) {
    assertMainThread_(TB_FUNC);
    interfacesDidChange_();
    // The host counts as disconnected only when no interface still has a session; Wi-Fi dropping
    // while the cable is up only changes the primary.
    if (!_connected.load() || primaryInterface()) return;
    _connected.store(false);
    didChangeValueForKey("connected");
    channelsDidConnect_(false);
    if (auto d = delegate()) d->hostDidDisconnect(*this);
    _processActivity = false;
    pf::NotificationCenter::defaultCenter().post(TBHostDidDisconnectNotification);
}

void TBHost::channelsDidConnect_(bool connected) {
    std::vector<std::shared_ptr<TBChannel>> channels = this->channels();
    // Channels hear the change on the pulse thread, from a copy of the list taken on main.
    TBSocketRunTime::pulseThread().runLoop().post([channels, connected] {
        for (const auto& channel : channels) {
            if (!channel) continue;
            if (connected)
                channel->didConnect();
            else
                channel->didDisconnect();
        }
    });
}

// The link is replaced only when the primary's superSocket differs. With no primary it is cleared
// and counted as a change on every call, so the primary notification then posts for each report.
void TBHost::interfacesDidChange_() {
    auto primary = primaryInterface();
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(_linkMutex);
        auto session = primary ? primary->activeSession() : nullptr;
        auto link = session ? session->superSocket() : nullptr;
        if (primary) {
            if (link != _link.superSocket) {
                changed = true;
                _link = {link, link ? link->dgramRunTime() : nullptr, link ? link->streamRunTime() : nullptr};
            }
        } else {
            changed = true;
            _link = {};
        }
    }

    // Every session but the primary's is marked idle, and the primary's is marked not idle.
    size_t others = 0;
    for (const auto& interface : _interfaces) {
        auto session = interface ? interface->activeSession() : nullptr;
        if (interface == primary) {
            if (session) session->setIdle(false);
        } else {
            ++others;
            if (session) session->setIdle(true);
        }
    }
    // Whenever a primary was found it is one of _interfaces, so the others number one fewer than
    // all.
    if (!(others < _interfaces.size() || !primary))
        TBAssertionFailed("others < interfaces", TB_FUNC, __FILE__, __LINE__, "other interfaces are not fewer than all");

    if (changed) {
        // For example, a Wi-Fi primary gives TBTransportTypeNet and a cable primary gives
        // TBTransportTypeWire.
        int64_t type = !primary ? TBTransportTypeNone : isNetInterface(primary) ? TBTransportTypeNet : TBTransportTypeWire;
        _transportType.store(type);
        didChangeValueForKey("transportType");
        didChangeValueForKey("primaryInterface");
        pf::NotificationCenter::postOnMain(pf::NotificationCenter::defaultCenter(),
                                           TBHostPrimaryInterfaceDidChangeNotification);
    }
    // The interface-state notification posts on every call, changed or not.
    pf::NotificationCenter::postOnMain(pf::NotificationCenter::defaultCenter(), TBHostInterfaceStateDidChangeNotification);
}

void TBHost::connectivityAbort_(const pf::Notification& notification) {
    // A second abort during the first is dropped, so only the states saved by the first are
    // restored.
    if (_abortInProgress.load()) {
        TBLog(TB_FUNC, "Abort procedure already in progress");
        return;
    }
    _abortInProgress.store(true);
    TBLog(TB_FUNC, "%s", notification.name.c_str());
    // Shared so the delayed block owns the saved states after this method returns.
    auto states = std::make_shared<std::vector<bool>>();
    for (const auto& interface : _interfaces) {
        states->push_back(interface && interface->isEnabled());
        if (interface) interface->setEnabled(false);
    }
    TBLog(TB_FUNC, "Interfaces shutdown will restart in 1 sec...");
    std::weak_ptr<TBHost> weak = shared_from_this();
    // Each interface gets back its enabled flag from before the abort; the in-progress flag is
    // then cleared so a later abort is handled.
    pf::mainRunLoop().postAfter(kTBHostAbortRestartDelay, [weak, states] {
        auto host = weak.lock();
        if (!host) return;
        for (size_t i = 0; i < host->_interfaces.size() && i < states->size(); ++i)
            if (host->_interfaces[i]) host->_interfaces[i]->setEnabled((*states)[i]);
        host->_abortInProgress.store(false);
        // The connectivity service's own retry, begun by the disconnect, runs on the pulse thread
        // and may have come while Wi-Fi was still off: the retry follows the restore.
        if (host->_role == TBPeerRoleClient) host->_connectivityService->interfacesDidRestart();
    });
}
