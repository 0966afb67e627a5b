// TBPropertyObject: an object whose properties are read, written and observed by name, so that
// preferences can be bound to them.
//
// A bindable object registers each such property once, in its constructor, with its getter and its
// setter; the typed forms convert between the property's own type and pf::Value. The object's
// setters announce every change with didChangeValueForKey(name), as any pf::Observable does; that is
// what a binding listens to.
//
//     class TBMasterPen : public TBPropertyObject {
//     public:
//         TBMasterPen() {
//             addIntegerProperty("handedness", [this] { return _handedness; },
//                                [this](int64_t v) { setHandedness(v); });
//             addPlistableProperty<TBPressureCurve>("pressureCurve", ...);
//         }
//         void setHandedness(int64_t h) { _handedness = h; didChangeValueForKey("handedness"); }
//     };
//
// Values cross as property-list values: numbers, texts, and an object kept as a property list
// (a pressure curve, a keyboard shortcut) as its plist(). A value the property cannot take (a text
// for a number, a form that does not load) is refused and the property keeps its value; values of
// the right kind are handed to the setter as they come (a pen type of 42, a NaN interval, a very
// long text), clamped only where the type demands it (a real beyond the integer range), and the
// setter decides what to make of them. Null is the property's empty value: NO, 0, no text, no object.
//
// Properties are registered before the object is shared and never removed. Reads and writes belong
// to the thread that owns the object (for bound objects, the main thread).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Observable.h"
#include "Platform/Foundation/Value.h"

class TBPropertyObject : public pf::Observable {
public:
    using Getter = std::function<pf::Value()>;
    // False when the value was refused (the property is unchanged).
    using Setter = std::function<bool(const pf::Value&)>;

    TBPropertyObject(const TBPropertyObject&) = delete;
    TBPropertyObject& operator=(const TBPropertyObject&) = delete;

    bool hasProperty(std::string_view key) const { return _properties.find(key) != _properties.end(); }

    // Null for a key the object does not have.
    pf::Value valueForKey(std::string_view key) const override;
    // False for a key the object does not have, or a value the property refuses.
    bool setValueForKey(std::string_view key, const pf::Value& value) override;

protected:
    TBPropertyObject() = default;

    void addProperty(std::string key, Getter getter, Setter setter);
    void addBoolProperty(std::string key, std::function<bool()> getter, std::function<void(bool)> setter);
    void addIntegerProperty(std::string key, std::function<int64_t()> getter, std::function<void(int64_t)> setter);
    void addDoubleProperty(std::string key, std::function<double()> getter, std::function<void(double)> setter);
    void addStringProperty(std::string key, std::function<std::optional<std::string>()> getter,
                           std::function<void(std::optional<std::string>)> setter);
    // T is a TBPlistable with a default constructor. The setter receives a fresh object for every
    // value (nullptr for null).
    template <class T>
    void addPlistableProperty(std::string key, std::function<std::shared_ptr<T>()> getter,
                              std::function<void(std::shared_ptr<T>)> setter) {
        addProperty(
            std::move(key),
            [getter] {
                std::shared_ptr<T> object = getter();
                return object ? object->plist() : pf::Value();
            },
            [setter](const pf::Value& value) {
                if (value.isNull()) {
                    setter(nullptr);
                    return true;
                }
                auto object = std::make_shared<T>();
                if (!object->loadPlist(value)) return false;
                setter(std::move(object));
                return true;
            });
    }

private:
    struct Property {
        Getter getter;
        Setter setter;
    };
    std::map<std::string, Property, std::less<>> _properties;
};
