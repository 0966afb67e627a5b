/*
 * Keeps a table of getter and setter pairs keyed by name, and answers the generic valueForKey and
 * setValueForKey by looking the name up in it. The typed add functions wrap a typed getter and
 * setter into Value-based ones. Each wrapped setter checks the value's kind before calling
 * through, and reports false for a kind it refuses.
 */
#include "Preferences/Model/TBPropertyObject.h"

pf::Value TBPropertyObject::valueForKey(std::string_view key) const {
    // The transparent comparator on the map lets a string_view key be looked up without building a
    // std::string.
    auto it = _properties.find(key);
    return it == _properties.end() ? pf::Value() : it->second.getter();
}

bool TBPropertyObject::setValueForKey(std::string_view key, const pf::Value& value) {
    auto it = _properties.find(key);
    // The setter runs only when the key exists; an unknown key and a refused value both give
    // false, so the caller cannot tell them apart.
    return it != _properties.end() && it->second.setter(value);
}

void TBPropertyObject::addProperty(std::string key, Getter getter, Setter setter) {
    // A property missing either function is dropped without notice; registering the same name
    // twice replaces the earlier pair.
    if (!getter || !setter) return;
    _properties[std::move(key)] = Property{std::move(getter), std::move(setter)};
}

void TBPropertyObject::addBoolProperty(std::string key, std::function<bool()> getter,
                                       std::function<void(bool)> setter) {
    addProperty(
        std::move(key), [getter] { return pf::Value(getter()); },
        [setter](const pf::Value& value) {
            // Null passes through to asBool, so it reaches the setter as the property's empty
            // value; a text such as "YES" is refused rather than parsed.
            if (!value.isNull() && !value.isNumber()) return false;
            setter(value.asBool());
            return true;
        });
}

void TBPropertyObject::addIntegerProperty(std::string key, std::function<int64_t()> getter,
                                          std::function<void(int64_t)> setter) {
    addProperty(
        std::move(key), [getter] { return pf::Value(static_cast<long long>(getter())); },
        [setter](const pf::Value& value) {
            if (!value.isNull() && !value.isNumber()) return false;
            setter(value.asInteger());  // reals truncated and clamped, NaN as 0
            return true;
        });
}

void TBPropertyObject::addDoubleProperty(std::string key, std::function<double()> getter,
                                         std::function<void(double)> setter) {
    addProperty(
        std::move(key), [getter] { return pf::Value(getter()); },
        [setter](const pf::Value& value) {
            if (!value.isNull() && !value.isNumber()) return false;
            setter(value.asReal());
            return true;
        });
}

void TBPropertyObject::addStringProperty(std::string key, std::function<std::optional<std::string>()> getter,
                                         std::function<void(std::optional<std::string>)> setter) {
    addProperty(
        std::move(key),
        [getter] {
            std::optional<std::string> s = getter();
            return s ? pf::Value(std::move(*s)) : pf::Value();
        },
        [setter](const pf::Value& value) {
            // Null is tested before the string check, since it is not a string and would otherwise
            // be refused; it reaches the setter as nullopt.
            if (value.isNull()) {
                setter(std::nullopt);
                return true;
            }
            if (!value.isString()) return false;
            setter(value.asString());
            return true;
        });
}
