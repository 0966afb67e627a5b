// TBUserDefaultsService: one dictionary of preferences kept in the user defaults and mirrored with
// the desktop over channel 7.
//
// The desktop (server role) owns the master copy: on every connection it sends its whole dictionary,
// which replaces the tablet's; after that each side sends single changes (set, remove) as they
// happen. Values are read through typed accessors with per-class factory defaults, and any
// preference can be bound two-way to a property of another object (addBind), so that a change on
// either side, including one from the desktop, reaches the other.
//
// The store is saved as one user-defaults value under the class's name ("TBPreferencesService" for
// the preferences service). A key set to nil holds the null placeholder {"nu": "ll"}: it reads as
// nil and, unlike a missing key, does not fall back to the factory default.
//
// The service is a pf::Observable: every change of a key (local, from the desktop, or by a
// replacing init) is announced under the key's name, and valueForKey / setValueForKey read and write
// a key as the typed accessors do. Bindings rest on that.
//
// What the desktop sends is bounded on its way in. The receive thread decodes each command into a
// backlog of at most kMaxPendingChanges keys (a newer value of a key replaces the one waiting; an
// init drops what waits before it), which one task on the main thread applies at a time. The
// desktop's commands may make the store count for at most kDesktopStoreBudget bytes (the measure
// of pf::expandedSize): a change past it is refused with a log line, so the program's own settings
// always have room. They are written with the store's coalesced write (pf::UserDefaults::setLater:
// at most once in its interval; the desktop sends its whole store again on every connection);
// local changes are written at once.
//
// Threads: local changes, bindings and the desktop's commands all run on the main thread (the
// receive thread only decodes the messages and queues them there). The server role's connect hook
// sends from the pulse thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Connectivity/API/TBService.h"
#include "CorvaKit/Utils/TBGeometry.h"
#include "Platform/Foundation/Observable.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Value.h"
#include "Preferences/Model/TBPlistable.h"
#include "Preferences/Model/TBPropertyBind.h"
#include "Preferences/TBUserDefaultsMessages.h"

class TBUserDefaultsService : public TBService, public pf::Observable {
public:
    static constexpr size_t kMaxPendingChanges = 1000;
    static constexpr uint64_t kDesktopStoreBudget = uint64_t(4) << 20;

    TBUserDefaultsService(std::shared_ptr<TBChannel> channel, int64_t role);
    ~TBUserDefaultsService() override;

    const char* className() const override { return "TBUserDefaultsService"; }
    // The user-defaults key the store lives under: the class's name.
    std::string containerKey() const { return className(); }

    // The base class has none.
    static pf::Value factoryDefaults() { return pf::Value::dictionary(); }
    // This object's class's factoryDefaults(), made anew on each call.
    virtual pf::Value classFactoryDefaults() const { return factoryDefaults(); }
    pf::Value factoryDefaultObjectForKey(std::string_view key) const;

    // The stored value; null for the placeholder; the factory default when nothing is stored.
    pf::Value objectForKey(std::string_view key) const;
    // Local changes, sent to the desktop when the key is synchronised. A null value stores the
    // placeholder.
    void setObject(const pf::Value& value, std::string_view key);
    void removeObjectForKey(std::string_view key);
    // The stored dictionary as it is: placeholders kept, no factory defaults.
    pf::Value dictionaryRepresentation() const { return store(); }

    // Typed getters: the kind's empty value (0, NO, zero geometry, nullopt) when there is no value or
    // the value is of another kind (a number for the numbers, a text for texts and geometry).
    int64_t integerForKey(std::string_view key) const;
    uint64_t unsignedIntegerForKey(std::string_view key) const;
    float floatForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    bool boolForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
    // The text forms "{x, y}", "{w, h}", "{{x, y}, {w, h}}" (blanks inside the braces tolerated).
    TBRect rectForKey(std::string_view key) const;
    TBSize sizeForKey(std::string_view key) const;
    TBPoint pointForKey(std::string_view key) const;

    void setInteger(int64_t value, std::string_view key) { setObject(pf::Value(static_cast<long long>(value)), key); }
    void setUnsignedInteger(uint64_t value, std::string_view key) {
        setObject(pf::Value(static_cast<unsigned long long>(value)), key);
    }
    void setFloat(float value, std::string_view key) { setObject(pf::Value(value), key); }
    void setDouble(double value, std::string_view key) { setObject(pf::Value(value), key); }
    void setBool(bool value, std::string_view key) { setObject(pf::Value(value), key); }
    void setString(std::optional<std::string> value, std::string_view key);
    void setRect(const TBRect& value, std::string_view key) { setObject(pf::Value(TBStringFromRect(value)), key); }
    void setSize(const TBSize& value, std::string_view key) { setObject(pf::Value(TBStringFromSize(value)), key); }
    void setPoint(const TBPoint& value, std::string_view key) { setObject(pf::Value(TBStringFromPoint(value)), key); }

    // The object kept for the key, reloaded from the stored value on every call (the same object
    // each time); nullptr when there is no value. A stored form that does not load leaves the
    // object as it was (a new one keeps its initial values).
    template <class T>
    std::shared_ptr<T> plistableObjectForKey(std::string_view key) const {
        pf::Value value = objectForKey(key);
        if (value.isNull()) return nullptr;
        auto it = _plistableObjects.find(key);
        std::shared_ptr<T> object = it == _plistableObjects.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
        if (!object) {
            object = std::make_shared<T>();
            _plistableObjects[std::string(key)] = object;
        }
        object->loadPlist(value);
        return object;
    }
    // Stores the object's plist(); nullptr stores the placeholder.
    void setPlistableObject(const TBPlistable* object, std::string_view key);

    // The preference key of an accessor's name: a getter's name is its key ("showStrokeLine"); a
    // setter's is its name without "set" (and a trailing ':'), first letter lowered
    // ("setShowStrokeLine:" gives "showStrokeLine").
    static std::string keyForSelector(std::string_view selector);

    // Bindings of a preference to a property of another object. Refused (false, logged) for an empty
    // key, no object or an empty key path ("bind key is nil", "bind destination object is nil",
    // "target key path is nil"), and for a second binding of the same key, object and key path
    // ("binding already in place for: %@"), which keeps the first. The service holds the binding,
    // not the object: remove it before the object goes away.
    bool addBind(std::string_view key, const std::shared_ptr<pf::Observable>& object, std::string_view keyPath,
                 const pf::Value& options = pf::Value());
    // The object's property of the key's own name.
    bool addBind(std::string_view key, const std::shared_ptr<pf::Observable>& object,
                 const pf::Value::Dictionary& options) {
        return addBind(key, object, key, pf::Value(options));
    }
    void removeBind(std::string_view key, const pf::Observable* object, std::string_view keyPath);
    void removeBind(std::string_view key, const pf::Observable* object) { removeBind(key, object, key); }
    size_t bindingCount() const { return _bindings.size(); }
    // "<key><-><class name>:<address>.<key path>"
    static std::string bindingKey(std::string_view key, const pf::Observable* object, std::string_view keyPath);

    // Observable: a key's value as its typed getter reads it (here objectForKey), and a write as its
    // setter makes it.
    pf::Value valueForKey(std::string_view key) const override { return objectForKey(key); }
    bool setValueForKey(std::string_view key, const pf::Value& value) override {
        setObject(value, key);
        return true;
    }

    // A decoded command from the desktop, applied on the main thread (as a received message is),
    // within the desktop's budget; written with the next coalesced write.
    void applyCommand(const TBUserDefaultsCommand& command);
    // Writes what the desktop changed now rather than at the next interval.
    void flushDesktopChanges();

    // Service hooks.
    void didConnect() override;
    void streamDidReceiveMessages(TBMessages messages, uint8_t type) override;

protected:
    // The stored dictionary (an empty one when the user defaults hold none).
    pf::Value store() const;
    // Whether a key travels to the peer: not one beginning with "server" in the server role, nor one
    // beginning with "client" in the client role.
    bool isSynchronizedKey(std::string_view key) const;

    // Selector-keyed accessors for subclasses: each takes the calling accessor's own name.
    pf::Value objectForSelector(std::string_view selector) const { return objectForKey(keyForSelector(selector)); }
    void setObjectForSelector(const pf::Value& value, std::string_view selector) {
        setObject(value, keyForSelector(selector));
    }
    bool boolForSelector(std::string_view selector) const { return boolForKey(keyForSelector(selector)); }
    void setBoolForSelector(bool value, std::string_view selector) { setBool(value, keyForSelector(selector)); }
    int64_t integerForSelector(std::string_view selector) const { return integerForKey(keyForSelector(selector)); }
    void setIntegerForSelector(int64_t value, std::string_view selector) { setInteger(value, keyForSelector(selector)); }
    uint64_t unsignedIntegerForSelector(std::string_view selector) const {
        return unsignedIntegerForKey(keyForSelector(selector));
    }
    void setUnsignedIntegerForSelector(uint64_t value, std::string_view selector) {
        setUnsignedInteger(value, keyForSelector(selector));
    }
    double doubleForSelector(std::string_view selector) const { return doubleForKey(keyForSelector(selector)); }
    void setDoubleForSelector(double value, std::string_view selector) { setDouble(value, keyForSelector(selector)); }
    std::optional<std::string> stringForSelector(std::string_view selector) const {
        return stringForKey(keyForSelector(selector));
    }
    void setStringForSelector(std::optional<std::string> value, std::string_view selector) {
        setString(std::move(value), keyForSelector(selector));
    }
    TBRect rectForSelector(std::string_view selector) const { return rectForKey(keyForSelector(selector)); }
    void setRectForSelector(const TBRect& value, std::string_view selector) { setRect(value, keyForSelector(selector)); }
    TBSize sizeForSelector(std::string_view selector) const { return sizeForKey(keyForSelector(selector)); }
    void setSizeForSelector(const TBSize& value, std::string_view selector) { setSize(value, keyForSelector(selector)); }
    TBPoint pointForSelector(std::string_view selector) const { return pointForKey(keyForSelector(selector)); }
    void setPointForSelector(const TBPoint& value, std::string_view selector) {
        setPoint(value, keyForSelector(selector));
    }
    template <class T>
    std::shared_ptr<T> plistableObjectForSelector(std::string_view selector) const {
        return plistableObjectForKey<T>(keyForSelector(selector));
    }
    void setPlistableObjectForSelector(const TBPlistable* object, std::string_view selector) {
        setPlistableObject(object, keyForSelector(selector));
    }

private:
    // A local change of one key: snapshot, edit, write, send when the key is synchronised, announce.
    void changeKey(std::string_view key, const std::function<void(pf::Value&)>& edit,
                   const std::function<void()>& send);
    bool writeStore(const pf::Value& newStore);
    // Announces every key whose value differs between the two stores (present on one side only
    // counts).
    void announceChanges(const pf::Value& oldStore, const pf::Value& newStore);
    void sendSet(std::string_view key, const pf::Value& stored);
    void sendRemove(std::string_view key);

    // The desktop's commands waiting for the main thread: the newest init, then the newest value of
    // each key since (nullopt: removed).
    struct Backlog {
        std::optional<pf::Value> init;
        std::map<std::string, std::optional<pf::Value>, std::less<>> changes;
        size_t dropped = 0;
        bool drainPosted = false;
    };
    // From any thread: queues the command, and the drain when none is on its way.
    void queueCommand_(TBUserDefaultsCommand command);
    // On main: applies what waits.
    void drainBacklog_();
    // On main: applies an init and key changes to the store within the desktop's budget, announces,
    // and schedules the write.
    void applyDesktopChanges_(const std::optional<pf::Value>& init,
                              const std::map<std::string, std::optional<pf::Value>, std::less<>>& changes);

    std::mutex _backlogMutex;
    Backlog _backlog;

    std::map<std::string, std::shared_ptr<TBPropertyBind>, std::less<>> _bindings;
    // One object per key, kept across reads (a cache: reads are const).
    mutable std::map<std::string, std::shared_ptr<TBPlistable>, std::less<>> _plistableObjects;
};
