/*
 * Keeps one preferences dictionary in the user defaults under containerKey() and mirrors it with
 * the peer. Each local change goes through changeKey: snapshot, edit, immediate write, send when
 * the key is synchronised, then one announcement per changed key. Received messages are decoded on
 * the receive thread and merged by queueCommand_ into a mutex-guarded backlog, with at most one
 * drain posted at a time. On the main thread, drainBacklog_ applies that backlog through
 * applyCommand and applyDesktopChanges_, within kDesktopStoreBudget, using the deferred write.
 * Reads go through objectForKey, which the typed getters then coerce.
 */
#include "Preferences/TBUserDefaultsService.h"

#include <cxxabi.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <typeinfo>

#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/BinaryPlistCheck.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/UserDefaults.h"

TBUserDefaultsService::TBUserDefaultsService(std::shared_ptr<TBChannel> channel, int64_t role)
    : TBService(std::move(channel), role) {}

TBUserDefaultsService::~TBUserDefaultsService() = default;

// ---- Store

pf::Value TBUserDefaultsService::store() const {
    // Any non-dictionary value under the container key reads as an empty store, so callers never
    // see another kind.
    pf::Value stored = pf::UserDefaults::standard().object(containerKey());
    return stored.isDictionary() ? stored : pf::Value::dictionary();
}

bool TBUserDefaultsService::writeStore(const pf::Value& newStore) {
    // Written through to the file at once; refused (with its log line) when the file could not be
    // read back with it.
    return pf::UserDefaults::standard().set(containerKey(), newStore);
}

pf::Value TBUserDefaultsService::factoryDefaultObjectForKey(std::string_view key) const {
    // classFactoryDefaults is virtual, so a subclass's defaults are used here.
    return classFactoryDefaults().get(key);
}

pf::Value TBUserDefaultsService::objectForKey(std::string_view key) const {
    pf::Value all = store();
    const pf::Value* stored = all.find(key);
    // A missing key falls back to the factory default, but a placeholder does not: it reads as
    // null. So a key set to nil stays nil even when a default exists.
    if (!stored) return factoryDefaultObjectForKey(key);
    if (TBUserDefaultsIsNullPlaceholder(*stored)) return pf::Value();
    return *stored;
}

bool TBUserDefaultsService::isSynchronizedKey(std::string_view key) const {
    // In the server role "serverPort" stays local, while "clientPort" is still sent; the client
    // role is the mirror image.
    if (role() == TBPeerRoleServer && key.starts_with("server")) return false;
    if (role() == TBPeerRoleClient && key.starts_with("client")) return false;
    return true;
}

// ---- Local changes

void TBUserDefaultsService::changeKey(std::string_view key, const std::function<void(pf::Value&)>& edit,
                                      const std::function<void()>& send) {
    // The snapshot is this call's own, so a change made by an observer while this one announces
    // (a bound object that adjusts another bound property) is a whole change of its own.
    const pf::Value oldStore = store();
    const bool synchronized = isSynchronizedKey(key);
    // The change is still made and written locally; only the send is skipped.
    if (!synchronized) TBLog(TB_FUNC, "will not sync key: %s", std::string(key).c_str());
    pf::Value newStore = oldStore;
    edit(newStore);
    // A refused write returns before the send and the announcement, so neither the peer nor
    // observers see a value that was not stored.
    if (!writeStore(newStore)) return;
    // The send comes before the announcement, so a follow-on change made by an observer reaches
    // the peer after this one.
    if (synchronized) send();
    announceChanges(oldStore, newStore);
}

void TBUserDefaultsService::setObject(const pf::Value& value, std::string_view key) {
    // The placeholder is chosen once, so the value stored and the value sent are the same.
    const pf::Value stored = value.isNull() ? TBUserDefaultsNullPlaceholder() : value;
    changeKey(
        key, [&](pf::Value& s) { s.set(key, stored); }, [&] { sendSet(key, stored); });
}

void TBUserDefaultsService::removeObjectForKey(std::string_view key) {
    changeKey(
        key, [&](pf::Value& s) { s.remove(key); }, [&] { sendRemove(key); });
}

void TBUserDefaultsService::sendSet(std::string_view key, const pf::Value& stored) {
    auto channel = this->channel();
    if (!channel || !channel->isConnected()) {
        // Server role: the next init carries it. Client role: the desktop's next init replaces it.
        TBLog(TB_FUNC, "Not connected, will send on connect");
        return;
    }
    pf::Value entry = pf::Value::dictionary();
    entry.set(key, stored);
    TBError error;
    auto payload = TBUserDefaultsSetPayload(key, stored);
    // A failed encoding or send is only logged; the local store keeps the change.
    if (!payload || !streamSendMessage(payload, TBUserDefaultsMessageSet, &error))
        TBLogError(TB_FUNC, "failed to send set command : %s", entry.description().c_str());
}

void TBUserDefaultsService::sendRemove(std::string_view key) {
    // Sent without asking for the connection: a failure (while disconnected above all) is logged.
    TBError error;
    auto payload = TBUserDefaultsRemovePayload(key);
    if (!payload || !streamSendMessage(payload, TBUserDefaultsMessageRemove, &error)) {
        pf::Value keys(pf::Value::Array{pf::Value(key)});
        TBLogError(TB_FUNC, "failed to send remove command : %s", keys.description().c_str());
    }
}

void TBUserDefaultsService::announceChanges(const pf::Value& oldStore, const pf::Value& newStore) {
    // An ordered union of both stores' keys, so each key is announced at most once, in key order.
    std::set<std::string, std::less<>> keys;
    for (const auto& entry : oldStore.asDictionary()) keys.insert(entry.first);
    for (const auto& entry : newStore.asDictionary()) keys.insert(entry.first);
    for (const std::string& key : keys) {
        const pf::Value* was = oldStore.find(key);
        const pf::Value* now = newStore.find(key);
        // Only keys equal on both sides are skipped. For example, old {a:1, b:2} and new {a:1,
        // c:3} announce b and c.
        if (was && now && *was == *now) continue;
        TBLog(TB_FUNC, "Pref: %s was:`%s` is now: `%s`", key.c_str(), was ? was->description().c_str() : "(null)",
              now ? now->description().c_str() : "(null)");
        didChangeValueForKey(key);
    }
}

// ---- Typed accessors

namespace {

// A double narrowed to a float without leaving the float's range (beyond it gives the infinity).
float narrow(double d) {
    // NaN stays NaN. A double beyond the float range, such as 1e39, becomes an infinity of its
    // sign instead of being cast.
    if (std::isnan(d)) return NAN;
    if (d > FLT_MAX) return INFINITY;
    if (d < -FLT_MAX) return -INFINITY;
    return static_cast<float>(d);
}

}  // namespace

int64_t TBUserDefaultsService::integerForKey(std::string_view key) const {
    pf::Value v = objectForKey(key);
    // Only numbers convert; a text, a null or a missing value gives 0.
    return v.isNumber() ? v.asInteger() : 0;
}

uint64_t TBUserDefaultsService::unsignedIntegerForKey(std::string_view key) const {
    pf::Value v = objectForKey(key);
    return v.isNumber() ? v.asUInteger() : 0;
}

float TBUserDefaultsService::floatForKey(std::string_view key) const { return narrow(doubleForKey(key)); }

double TBUserDefaultsService::doubleForKey(std::string_view key) const {
    pf::Value v = objectForKey(key);
    return v.isNumber() ? v.asReal() : 0;
}

bool TBUserDefaultsService::boolForKey(std::string_view key) const {
    pf::Value v = objectForKey(key);
    // Only a number value can read as true; a text such as "YES" reads as false.
    return v.isNumber() && v.asBool();
}

std::optional<std::string> TBUserDefaultsService::stringForKey(std::string_view key) const {
    pf::Value v = objectForKey(key);
    if (!v.isString()) return std::nullopt;
    return v.asString();
}

void TBUserDefaultsService::setString(std::optional<std::string> value, std::string_view key) {
    // nullopt becomes a null value, which setObject stores as the placeholder.
    setObject(value ? pf::Value(std::move(*value)) : pf::Value(), key);
}

TBRect TBUserDefaultsService::rectForKey(std::string_view key) const {
    pf::Value v = objectForKey(key);
    // Geometry is stored as text; a value of any other kind gives the zero rectangle.
    return v.isString() ? TBRectFromString(v.asString()) : TBRect{};
}

TBSize TBUserDefaultsService::sizeForKey(std::string_view key) const {
    pf::Value v = objectForKey(key);
    return v.isString() ? TBSizeFromString(v.asString()) : TBSize{};
}

TBPoint TBUserDefaultsService::pointForKey(std::string_view key) const {
    pf::Value v = objectForKey(key);
    return v.isString() ? TBPointFromString(v.asString()) : TBPoint{};
}

void TBUserDefaultsService::setPlistableObject(const TBPlistable* object, std::string_view key) {
    // nullptr stores the placeholder through setObject; otherwise the object's plist() is stored.
    setObject(object ? object->plist() : pf::Value(), key);
}

std::string TBUserDefaultsService::keyForSelector(std::string_view selector) {
    // Examples: "setShowStrokeLine:" gives "showStrokeLine", "settings" stays "settings" (no
    // upper-case letter after "set"), and "set:" gives "set".
    if (!selector.empty() && selector.back() == ':') selector.remove_suffix(1);
    // A setter: "set" and an upper-case letter.
    if (selector.size() > 3 && selector.starts_with("set") && selector[3] >= 'A' && selector[3] <= 'Z') {
        std::string key(selector.substr(3));
        key[0] = static_cast<char>(key[0] - 'A' + 'a');
        return key;
    }
    return std::string(selector);
}

// ---- Bindings

std::string TBUserDefaultsService::bindingKey(std::string_view key, const pf::Observable* object,
                                              std::string_view keyPath) {
    std::string className = "(null)";
    if (object) {
        // typeid of the dereferenced object names its dynamic class. When demangling fails, the
        // mangled name is used; std::free accepts the null that a failed demangle returns.
        const char* mangled = typeid(*object).name();
        int status = 0;
        char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        className = status == 0 && demangled ? demangled : mangled;
        std::free(demangled);
    }
    char address[32];
    // The object's address makes the name differ for two objects of one class bound to the same
    // key and key path.
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(object));
    return std::string(key) + "<->" + className + ":" + address + "." + std::string(keyPath);
}

bool TBUserDefaultsService::addBind(std::string_view key, const std::shared_ptr<pf::Observable>& object,
                                    std::string_view keyPath, const pf::Value& options) {
    if (!TBAssert(!key.empty(), "bind key is nil")) return false;
    if (!TBAssert(object != nullptr, "bind destination object is nil")) return false;
    if (!TBAssert(!keyPath.empty(), "target key path is nil")) return false;
    std::string name = bindingKey(key, object.get(), keyPath);
    // A duplicate is refused, and the first binding stays in place.
    if (_bindings.count(name)) {
        TBLogError(TB_FUNC, "binding already in place for: %s", name.c_str());
        return false;
    }
    // The service as the binding's source, by way of the shared object that owns it (services are
    // made by the factories, so there is one).
    std::shared_ptr<TBService> owner = weak_from_this().lock();
    if (!TBAssert(owner != nullptr, "service is not shared")) return false;
    // The aliasing constructor points at the Observable base but shares the owner's control block,
    // so the binding keeps the whole service alive.
    std::shared_ptr<pf::Observable> self(owner, static_cast<pf::Observable*>(this));
    auto binding = TBPropertyBind::bind(self, std::string(key), object, std::string(keyPath), options);
    if (!binding) return false;
    _bindings.emplace(std::move(name), std::move(binding));
    return true;
}

void TBUserDefaultsService::removeBind(std::string_view key, const pf::Observable* object, std::string_view keyPath) {
    auto it = _bindings.find(bindingKey(key, object, keyPath));
    if (it == _bindings.end()) return;
    // The binding is taken out and erased before unbind runs, so the map no longer holds it during
    // unbind, and the local pointer keeps it alive until unbind returns.
    std::shared_ptr<TBPropertyBind> binding = std::move(it->second);
    _bindings.erase(it);
    binding->unbind();
}

// ---- The desktop's side

void TBUserDefaultsService::applyCommand(const TBUserDefaultsCommand& command) {
    if (command.type == TBUserDefaultsMessageInit) {
        // Only the client role takes an init; in the server role it is logged and ignored.
        if (role() != TBPeerRoleClient) {
            TBLogError(TB_FUNC, "Init command can only be received by a client. My role is %d", static_cast<int>(role()));
            return;
        }
        TBLog(TB_FUNC, "Received init preferences");
        applyDesktopChanges_(command.payload, {});
        return;
    }
    // Set and remove are merged into one map, where nullopt means removal.
    std::map<std::string, std::optional<pf::Value>, std::less<>> changes;
    if (command.type == TBUserDefaultsMessageSet)
        for (const auto& [key, value] : command.payload.asDictionary()) changes[key] = value;
    if (command.type == TBUserDefaultsMessageRemove)
        for (const pf::Value& key : command.payload.asArray()) changes[key.asString()] = std::nullopt;
    // An empty set dictionary or remove array changes nothing and is skipped.
    if (!changes.empty()) applyDesktopChanges_(std::nullopt, changes);
}

void TBUserDefaultsService::applyDesktopChanges_(
    const std::optional<pf::Value>& init, const std::map<std::string, std::optional<pf::Value>, std::less<>>& changes) {
    const pf::Value oldStore = store();
    pf::Value newStore = oldStore;
    size_t refused = 0;
    uint64_t size = 0;
    if (init && init->isDictionary()) {
        const uint64_t initSize = pf::expandedSize(*init);
        // An init over the budget is refused whole: the store stays, but any changes given
        // alongside still apply.
        if (initSize > kDesktopStoreBudget) {
            TBLogError(TB_FUNC, "refused the desktop's preferences: %llu bytes, more than its %llu",
                       static_cast<unsigned long long>(initSize), static_cast<unsigned long long>(kDesktopStoreBudget));
        } else {
            newStore = *init;
        }
    }
    // The running measure of the store is computed only when there are changes to check.
    if (!changes.empty()) size = pf::expandedSize(newStore);
    for (const auto& [key, value] : changes) {
        // The entry's share as the store's measure counts it: the key's text and the value's tree.
        auto entrySize = [&k = key](const pf::Value* v) {
            return v && !v->isNull() ? pf::expandedSize(pf::Value(k)) + pf::expandedSize(*v) : 0;
        };
        const uint64_t was = entrySize(newStore.find(key));
        const uint64_t now = value ? entrySize(&*value) : 0;
        // Only growth is checked, so a change that shrinks or keeps an entry always applies. For
        // example, at 4,194,000 bytes with a 4,194,304-byte budget, an entry growing from 100 to
        // 500 bytes is refused, while a shrink to 50 applies.
        if (now > was && size - was + now > kDesktopStoreBudget) {
            ++refused;
            continue;
        }
        size = size - was + now;
        if (value)
            newStore.set(key, *value);
        else
            newStore.remove(key);
    }
    if (refused > 0)
        TBLogError(TB_FUNC, "refused %zu preference changes from the desktop: they would pass its %llu bytes", refused,
                   static_cast<unsigned long long>(kDesktopStoreBudget));
    // With no net change, there is no write and no announcement.
    if (newStore == oldStore) return;
    // Held in memory now, written with the store's next coalesced write: a desktop that sends many
    // changes makes one write of them, not one each.
    if (!pf::UserDefaults::standard().setLater(containerKey(), newStore)) return;
    announceChanges(oldStore, newStore);
}

void TBUserDefaultsService::flushDesktopChanges() { pf::UserDefaults::standard().synchronize(); }

void TBUserDefaultsService::queueCommand_(TBUserDefaultsCommand command) {
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(_backlogMutex);
        Backlog& b = _backlog;
        if (command.type == TBUserDefaultsMessageInit) {
            // It replaces the whole store: nothing that waits before it matters any more.
            b.init = std::move(command.payload);
            // Changes waiting before an init are cleared, but the dropped count is kept for its
            // log line.
            b.changes.clear();
        } else {
            auto note = [&b](const std::string& key, std::optional<pf::Value> value) {
                auto it = b.changes.find(key);
                if (it != b.changes.end()) {
                    // A key already waiting is always updated, even when the backlog is full; only
                    // new keys past kMaxPendingChanges are dropped and counted.
                    it->second = std::move(value);
                } else if (b.changes.size() < kMaxPendingChanges) {
                    b.changes.emplace(key, std::move(value));
                } else {
                    ++b.dropped;
                }
            };
            if (command.type == TBUserDefaultsMessageSet)
                for (const auto& [key, value] : command.payload.asDictionary()) note(key, value);
            if (command.type == TBUserDefaultsMessageRemove)
                for (const pf::Value& key : command.payload.asArray()) note(key.asString(), std::nullopt);
        }
        // Only the first command after a drain posts a task; later ones join the same backlog.
        post = !b.drainPosted;
        b.drainPosted = true;
    }
    if (!post) return;
    // The task holds a weak pointer, so a service destroyed before it runs is skipped. The cast is
    // needed because weak_from_this is typed as TBService.
    std::weak_ptr<TBService> weak = weak_from_this();
    pf::postToMain([weak] {
        if (auto self = std::static_pointer_cast<TBUserDefaultsService>(weak.lock())) self->drainBacklog_();
    });
}

void TBUserDefaultsService::drainBacklog_() {
    Backlog taken;
    {
        std::lock_guard<std::mutex> guard(_backlogMutex);
        // Swapping with a fresh Backlog also resets drainPosted, so a command queued from now on
        // posts a new drain.
        std::swap(taken, _backlog);
    }
    if (taken.dropped > 0)
        TBLogError(TB_FUNC, "dropped %zu preference changes from the desktop: %zu keys were waiting already",
                   taken.dropped, kMaxPendingChanges);
    // The init goes first because the changes arrived after it.
    if (taken.init) applyCommand({TBUserDefaultsMessageInit, *taken.init});
    if (!taken.changes.empty()) applyDesktopChanges_(std::nullopt, taken.changes);
}

void TBUserDefaultsService::streamDidReceiveMessages(TBMessages messages, uint8_t type) {
    // Decoded here, on the receive thread (the messages' memory is reused afterwards); applied on
    // the main thread, the newest of each key.
    for (const auto& message : messages) {
        if (!message) continue;
        std::optional<TBUserDefaultsCommand> command = TBUserDefaultsReadCommand(*message, type);
        if (command) queueCommand_(std::move(*command));
    }
}

void TBUserDefaultsService::didConnect() {
    // Only the server role sends the whole store on connect.
    if (role() != TBPeerRoleServer) return;
    pf::Value all = store();
    auto payload = TBWriteData::writeDataWithPropertyList(all);
    TBError error;
    if (payload) {
        TBLog(TB_FUNC, "Init wdata.length: %d", static_cast<int>(payload->length()));
        TBLog(TB_FUNC, "Sending prefs to client: %s", all.description().c_str());
    }
    if (!payload || !streamSendMessage(payload, TBUserDefaultsMessageInit, &error))
        TBLogError(TB_FUNC, "failed to send init command : %s", error.description().c_str());
}
