// An object with properties of every kind the workspace binds (as the input manager, the master pen
// and the accessories expose them); each setter counts its calls and announces the change.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "CorvaKit/Utils/TBGeometry.h"
#include "Preferences/Model/TBKeyboardShortcut.h"
#include "Preferences/Model/TBPressureCurve.h"
#include "Preferences/Model/TBPropertyObject.h"

namespace prefs_test {

// Each property's setter goes through set(), so a write from a bind, from setValueForKey or from a
// test is counted in sets and announced the same way.
class BoundObject : public TBPropertyObject {
public:
    BoundObject() {
        addBoolProperty("showStrokeLine", [this] { return showStrokeLine; },
                        [this](bool v) { set(showStrokeLine, v, "showStrokeLine"); });
        addDoubleProperty("strokeLineFadeInterval", [this] { return strokeLineFadeInterval; },
                          [this](double v) { set(strokeLineFadeInterval, v, "strokeLineFadeInterval"); });
        addIntegerProperty("preferredPenType", [this] { return preferredPenType; },
                           [this](int64_t v) { set(preferredPenType, v, "preferredPenType"); });
        addStringProperty("title", [this] { return title; },
                          [this](std::optional<std::string> v) { set(title, std::move(v), "title"); });
        addPlistableProperty<TBPressureCurve>("pressureCurve", [this] { return pressureCurve; },
                                              [this](std::shared_ptr<TBPressureCurve> v) {
                                                  set(pressureCurve, std::move(v), "pressureCurve");
                                              });
        addPlistableProperty<TBKeyboardShortcut>("stylusButton0Shortcut", [this] { return shortcut; },
                                                 [this](std::shared_ptr<TBKeyboardShortcut> v) {
                                                     set(shortcut, std::move(v), "stylusButton0Shortcut");
                                                 });
        // A point property in its text form, as the ring accessory's centre.
        addProperty(
            "center", [this] { return pf::Value(TBStringFromPoint(center)); },
            [this](const pf::Value& v) {
                // Only null or text passes this check. A value of any other kind returns false
                // before set() runs, so a refused value is neither counted nor announced.
                if (!v.isNull() && !v.isString()) return false;
                set(center, TBPointFromString(v.asString()), "center");
                return true;
            });
    }

    // The steps run in this order: assign, then count, then announce. Observers reached through
    // didChangeValueForKey therefore already read the new value and see this call counted. Each
    // call counts and announces, even when the value is unchanged.
    template <class T>
    void set(T& field, T value, const char* key) {
        field = std::move(value);
        ++sets[key];
        didChangeValueForKey(key);
    }

    bool showStrokeLine = false;
    double strokeLineFadeInterval = 0.2;
    // -5 is not the desktop's 3 in the mirror test, so the arrival of the desktop's value can be
    // seen as a change.
    int64_t preferredPenType = -5;
    std::optional<std::string> title;
    std::shared_ptr<TBPressureCurve> pressureCurve;
    std::shared_ptr<TBKeyboardShortcut> shortcut;
    TBPoint center;
    // Setter calls per key. std::map's operator[] starts an unseen key at 0, so a key's first
    // set() makes it 1.
    std::map<std::string, int> sets;
};

}  // namespace prefs_test
