/*
 * Vends local states and mirrors remote ones over one channel. A change in a vended state only
 * raises a flag and posts a delayed synchronisation on the sync queue. That run snapshots all
 * vended states, diffs the result against the last snapshot and sends one message. Disconnecting
 * forgets the last snapshot, so the next connection sends everything. Received sync messages are
 * parsed and applied to per-protocol proxies, which are made on first use.
 */
#include "StateSystem/TBStateService.h"

#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLog.h"

TBStateService::TBStateService(std::shared_ptr<TBChannel> channel, int64_t role)
    : TBService(std::move(channel), role), _syncQueue(&pf::mainRunLoop()) {}

TBStateService::~TBStateService() {
    std::lock_guard<std::mutex> guard(_vendedMutex);
    for (auto& [name, vended] : _vendedDictionary) vended.state->removeObserver(vended.token);
}

std::weak_ptr<TBStateService> TBStateService::weakSelf_() {
    // The service must be owned by a shared_ptr. Callbacks hold this weak pointer, so a pending
    // sync or an observer never keeps the service alive.
    return std::static_pointer_cast<TBStateService>(shared_from_this());
}

bool TBStateService::vendState(const std::shared_ptr<TBVendableState>& state) {
    // A state whose class name is TBServerState looks up TBServerStateProtocol. No state looks up
    // "(null)", which fails the assertion, and the overload below then rejects it.
    const std::string name = state ? state->className() + "Protocol" : std::string("(null)");
    const TBStateProtocol* protocol = TBStateProtocol::protocolNamed(name);
    TBAssert(protocol != nullptr, "Unable to find protocol `%s`", name.c_str());
    return vendState(state, protocol);
}

bool TBStateService::vendState(const std::shared_ptr<TBVendableState>& state, const TBStateProtocol* protocol) {
    if (!state) {
        TBLogError(TB_FUNC, "%s not a subclass of %s", "(null)", "TBVendableState");
        return false;
    }
    if (!protocol || state->protocol() != protocol) {
        TBLogError(TB_FUNC, "%s doesnt conform to protocol: %s", state->className().c_str(),
                   protocol ? protocol->name().c_str() : "(null)");
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(_vendedMutex);
        if (_vendedDictionary.count(protocol->name())) {
            TBLogError(TB_FUNC, "state(%s) exists already", protocol->name().c_str());
        } else {
            std::weak_ptr<TBStateService> weak = weakSelf_();
            Vended vended;
            vended.state = state;
            // The callback ignores which property changed; any change only schedules a
            // synchronisation.
            vended.token = state->addObserver("", [weak](std::string_view, const pf::Value&) {
                if (auto self = weak.lock()) self->scheduleSynchronize_();
            });
            _vendedDictionary.emplace(protocol->name(), std::move(vended));
        }
    }
    scheduleSynchronize_();
    return true;
}

std::shared_ptr<TBRemoteState> TBStateService::remoteStateForProtocol(const TBStateProtocol* protocol) {
    if (!protocol) return nullptr;
    std::lock_guard<std::mutex> guard(_remoteMutex);
    // operator[] inserts an empty slot on first request and that slot is filled at once, so each
    // protocol name keeps exactly one proxy.
    auto& proxy = _remoteDictionary[protocol->name()];
    if (!proxy) proxy = std::make_shared<TBRemoteState>(protocol);
    return proxy;
}

pf::RunLoop& TBStateService::syncQueue() const {
    std::lock_guard<std::mutex> guard(_syncronizeMutex);
    return *_syncQueue;
}

void TBStateService::setSyncQueue(pf::RunLoop& queue) {
    std::lock_guard<std::mutex> guard(_syncronizeMutex);
    // Only the pointer is kept, so the queue must outlive the service's use of it.
    _syncQueue = &queue;
}

std::optional<pf::Value> TBStateService::pastSyncronizedDict() const {
    std::lock_guard<std::mutex> guard(_syncronizeMutex);
    return _pastSyncronizedDict;
}

void TBStateService::scheduleSynchronize_() {
    pf::RunLoop* queue = nullptr;
    {
        std::lock_guard<std::mutex> guard(_syncronizeMutex);
        // Coalescing: while a run is pending, further changes return here. For example, three
        // changes within 5 ms send one message.
        if (_needsSyncronize) return;
        _needsSyncronize = true;
        queue = _syncQueue;
    }
    std::weak_ptr<TBStateService> weak = weakSelf_();
    queue->postAfter(kSyncDelay, [weak] {
        if (auto self = weak.lock()) self->synchronizeIfNeeded_();
    });
}

void TBStateService::synchronizeIfNeeded_() {
    // The flag is cleared under the same lock after sending. A change that arrives during the send
    // waits for the lock, then finds no pending run and schedules a new one.
    std::lock_guard<std::mutex> guard(_syncronizeMutex);
    if (_needsSyncronize) {
        synchronize_();
        _needsSyncronize = false;
    } else {
        TBLog(TB_FUNC, "skip syncronized, already done");
    }
}

void TBStateService::synchronize_() {
    // When the channel is not connected, nothing is sent and the last snapshot is left as it is.
    if (!channel() || !channel()->isConnected()) {
        TBLog(TB_FUNC, "channel not connected, skip sync");
        return;
    }
    pf::Value snapshot = pf::Value::dictionary();
    {
        std::lock_guard<std::mutex> guard(_vendedMutex);
        for (const auto& [name, vended] : _vendedDictionary) snapshot.set(name, vended.state->snapshotDictionary());
    }

    pf::Value updates = pf::Value::dictionary();
    std::optional<pf::Value> removals;
    // Without a last snapshot, the whole snapshot goes and the message has no removals entry.
    // Otherwise, for example, last {P: {a: 1, b: 2}} and now {P: {b: 3, c: 4}} give updates {P:
    // {b: 3, c: 4}} and removals {P: [a]}. Only protocols in the current snapshot are compared.
    if (!_pastSyncronizedDict) {
        updates = snapshot;
    } else {
        removals = pf::Value::dictionary();
        for (const auto& [name, properties] : snapshot.asDictionary()) {
            const pf::Value& past = _pastSyncronizedDict->get(name);
            pf::Value changed = pf::Value::dictionary();
            for (const auto& [property, value] : properties.asDictionary()) {
                const pf::Value* before = past.find(property);
                if (!before || *before != value) changed.set(property, value);
            }
            pf::Value gone = pf::Value::array();
            for (const auto& [property, value] : past.asDictionary())
                if (!properties.contains(property)) gone.append(property);
            if (changed.size()) updates.set(name, std::move(changed));
            if (gone.size()) removals->set(name, std::move(gone));
        }
    }
    // Nothing is sent when nothing changed, but the snapshot is still remembered below.
    if (updates.size() > 0 || (removals && removals->size() > 0)) {
        pf::Value message = pf::Value::dictionary();
        message.set(TBStateMessageUpdatesKey, std::move(updates));
        if (removals) message.set(TBStateMessageRemovalsKey, std::move(*removals));
        auto data = TBWriteData::writeDataWithPropertyList(message);
        if (TBAssert(data != nullptr, "syncInfo couldnt be serialized, is it in a proper plist format?"))
            streamSendMessage(data, TBStateMessageTypeSync, nullptr);
    }
    _pastSyncronizedDict = std::move(snapshot);
}

void TBStateService::didConnect() {
    // The last snapshot is unset, either from the start or because didDisconnect cleared it, so
    // this run sends every vended state whole.
    scheduleSynchronize_();
    std::vector<std::shared_ptr<TBVendableState>> states;
    {
        std::lock_guard<std::mutex> guard(_vendedMutex);
        // The states are copied out so that analytics can run later, on the calling thread's run
        // loop, without holding the vended lock.
        for (const auto& [name, vended] : _vendedDictionary) states.push_back(vended.state);
    }
    pf::RunLoop::current().post([states] {
        for (const auto& state : states) state->trackAnalytics();
    });
}

void TBStateService::didDisconnect() {
    std::lock_guard<std::mutex> guard(_syncronizeMutex);
    _pastSyncronizedDict.reset();
}

void TBStateService::streamDidReceiveMessage(const std::shared_ptr<TBReadData>& message, uint8_t type) {
    // Other message types and a null message are ignored. An unknown protocol name fails the
    // assertion and is skipped, while the other changes are still applied.
    if (type != TBStateMessageTypeSync || !message) return;
    for (const TBStateChange& change : TBStateMessageRead(message->propertyList())) {
        const TBStateProtocol* protocol = TBStateProtocol::protocolNamed(change.protocolName);
        if (!TBAssert(protocol != nullptr, "Failure to load protocol: %s", change.protocolName.c_str())) continue;
        remoteStateForProtocol(protocol)->syncWithUpdateProperties(change.updates, change.removals);
    }
}
