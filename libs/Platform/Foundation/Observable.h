// pf::Observable: properties readable, writable and observable by key name.
//
// Objects whose properties others bind to or watch (preferences bound to a pen's "handedness", the
// workspace watching "preferredPen.name") derive from Observable, answer valueForKey and
// setValueForKey for their keys, and call didChangeValueForKey after a change:
//
//     class MasterPen : public pf::Observable {
//     public:
//         void setHandedness(int64_t h) { handedness_ = h; didChangeValueForKey("handedness"); }
//         pf::Value valueForKey(std::string_view key) const override {
//             if (key == "handedness") return handedness_;
//             return {};
//         }
//         bool setValueForKey(std::string_view key, const pf::Value& v) override {
//             if (key == "handedness") { setHandedness(v.asInteger()); return true; }
//             return false;
//         }
//     };
//     auto token = pen.addObserver("handedness", [](std::string_view key, const pf::Value& now) { ... });
//
// Like key-value observation, every didChangeValueForKey notifies, equal value or not; observers run
// synchronously on the thread that made the change, in the order they registered. A key path such
// as "preferredPen.name" is just a key here: the owner announces it when either part changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Value.h"

namespace pf {

class Observable {
public:
    using Callback = std::function<void(std::string_view key, const Value& newValue)>;
    using Token = uint64_t;  // 0 is never valid

    virtual ~Observable() = default;

    // The current value of a property; null for a key the object doesn't have.
    virtual Value valueForKey(std::string_view /*key*/) const { return Value(); }
    // Sets a property; false for a key the object doesn't have or a value of the wrong kind.
    virtual bool setValueForKey(std::string_view /*key*/, const Value& /*value*/) { return false; }

    // key empty: every key. Removing from inside a callback stops later deliveries at once.
    Token addObserver(std::string key, Callback callback);
    void removeObserver(Token token);
    size_t observerCount() const;

protected:
    Observable() = default;
    // Not copied: a copy starts with no observers.
    Observable(const Observable&) {}
    Observable& operator=(const Observable&) { return *this; }

    // Tells the key's observers, with valueForKey(key) as the new value.
    void didChangeValueForKey(std::string_view key);

private:
    struct Entry {
        Token token;
        std::string key;
        Callback callback;
        bool alive = true;  // guarded by mutex_
    };
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    Token next_ = 1;
};

}  // namespace pf
