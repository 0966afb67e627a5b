/*
 * Tests binding preference keys to properties of a BoundObject through the service from
 * PreferencesFixture: the copy on binding, two-way propagation, refusals, removal, a released
 * object and values arriving from the desktop. Each test makes its service with offlineService();
 * stored() reads back what the store holds and log_ holds the logged messages. BoundObject's sets
 * map counts each property assignment by name, which lets the tests show that a change reaches
 * each object once and never echoes back.
 */
#include <cmath>
#include <limits>

#include "BoundObject.h"
#include "PreferencesFixture.h"

namespace {

using prefs_test::BoundObject;
using prefs_test::PreferencesFixture;
using D = pf::Value::Dictionary;

class BindingTest : public PreferencesFixture {};

TEST_F(BindingTest, CopiesTheCurrentValueAtOnce) {
    auto prefs = offlineService();
    prefs->setPreferredPenType(3);
    auto object = std::make_shared<BoundObject>();
    // With an empty dictionary the key binds to the object's property of the same name; a string
    // names another property, as with center and title.
    ASSERT_TRUE(prefs->addBind("showStrokeLine", object, D{}));
    ASSERT_TRUE(prefs->addBind("strokeLineFadeInterval", object, D{}));
    ASSERT_TRUE(prefs->addBind("preferredPenType", object, D{}));
    ASSERT_TRUE(prefs->addBind("pressureCurve", object, D{}));
    ASSERT_TRUE(prefs->addBind("stylusButton0Shortcut", object, D{}));
    ASSERT_TRUE(prefs->addBind("ringCenterPoint", object, "center"));
    ASSERT_TRUE(prefs->addBind("button2Title", object, "title"));
    // Stored and factory-default values alike.
    EXPECT_TRUE(object->showStrokeLine);
    EXPECT_DOUBLE_EQ(object->strokeLineFadeInterval, 0.15);
    EXPECT_EQ(object->preferredPenType, 3);
    ASSERT_TRUE(object->pressureCurve);
    EXPECT_TRUE(object->pressureCurve->isEqual(*TBPressureCurve::defaultPressureCurve()));
    EXPECT_FALSE(object->shortcut);
    EXPECT_EQ(object->center, TBPointMake(-100, -100));
    EXPECT_EQ(object->title, "Eraser");
    EXPECT_EQ(prefs->bindingCount(), 7u);
    // Reading and copying wrote nothing back.
    EXPECT_EQ(stored(), pf::Value(D{{"preferredPenType", 3}}));
}

TEST_F(BindingTest, BothWaysWithoutEchoAndToEveryBoundObject) {
    auto prefs = offlineService();
    auto manager = std::make_shared<BoundObject>();
    auto settings = std::make_shared<BoundObject>();
    prefs->addBind("strokeLineFadeInterval", manager, D{});
    prefs->addBind("strokeLineFadeInterval", settings, D{});
    // The counts from the initial copy are cleared so the checks below count only the changes.
    manager->sets.clear();
    settings->sets.clear();

    // The settings screen's slider moves: the preference and the other object follow, once each.
    settings->set(settings->strokeLineFadeInterval, 0.33, "strokeLineFadeInterval");
    EXPECT_DOUBLE_EQ(prefs->strokeLineFadeInterval(), 0.33);
    EXPECT_DOUBLE_EQ(manager->strokeLineFadeInterval, 0.33);
    EXPECT_EQ(manager->sets["strokeLineFadeInterval"], 1);
    EXPECT_EQ(settings->sets["strokeLineFadeInterval"], 1);

    // A change of the preference reaches both, once each.
    prefs->setStrokeLineFadeInterval(0.5);
    EXPECT_DOUBLE_EQ(manager->strokeLineFadeInterval, 0.5);
    EXPECT_DOUBLE_EQ(settings->strokeLineFadeInterval, 0.5);
    EXPECT_EQ(manager->sets["strokeLineFadeInterval"], 2);
    EXPECT_EQ(settings->sets["strokeLineFadeInterval"], 2);

    // Objects kept as property lists cross in their forms.
    prefs->addBind("pressureCurve", manager, D{});
    // The curve passes to the store in its property-list form and reads back equal to a curve
    // built from the same five numbers.
    manager->set(manager->pressureCurve, TBPressureCurve::pressureCurveWithGain(2, 0.25, 0.5, 0.1, 0.9), "pressureCurve");
    ASSERT_TRUE(prefs->pressureCurve());
    EXPECT_TRUE(prefs->pressureCurve()->isEqual(TBPressureCurve(2, 0.25, 0.5, 0.1, 0.9)));
    // A null curve is stored as the null placeholder rather than left unset.
    manager->set(manager->pressureCurve, std::shared_ptr<TBPressureCurve>(), "pressureCurve");
    EXPECT_EQ(stored().get("pressureCurve"), TBUserDefaultsNullPlaceholder());
}

TEST_F(BindingTest, RefusesDuplicatesAndMissingArguments) {
    auto prefs = offlineService();
    auto object = std::make_shared<BoundObject>();
    ASSERT_TRUE(prefs->addBind("showStrokeLine", object, D{}));
    log_.clear();
    // The same key, object and property are refused even with different options; nothing is added,
    // so the binding and observer counts stay at 1.
    EXPECT_FALSE(prefs->addBind("showStrokeLine", object, "showStrokeLine", pf::Value("second")));
    EXPECT_EQ(log_.count("binding already in place for: showStrokeLine<->prefs_test::BoundObject:0x"), 1u);
    EXPECT_EQ(prefs->bindingCount(), 1u);
    EXPECT_EQ(object->observerCount(), 1u);
    EXPECT_EQ(prefs->observerCount(), 1u);

    // An empty key, a null object and an empty property are each refused, each logging its own
    // message.
    EXPECT_FALSE(prefs->addBind("", object, "showStrokeLine"));
    EXPECT_FALSE(prefs->addBind("showStrokeLine", nullptr, "showStrokeLine"));
    EXPECT_FALSE(prefs->addBind("showStrokeLine", object, ""));
    for (const char* line : {"bind key is nil", "bind destination object is nil", "target key path is nil"})
        EXPECT_EQ(log_.count(line), 1u) << line;
    EXPECT_EQ(prefs->bindingCount(), 1u);

    // The same key to another object, or to another property, is a binding of its own.
    auto other = std::make_shared<BoundObject>();
    // The same key to another object, and the same key to another property, each make a new
    // binding, giving 3 in all.
    EXPECT_TRUE(prefs->addBind("showStrokeLine", other, D{}));
    EXPECT_TRUE(prefs->addBind("showStrokeLine", object, "title"));
    EXPECT_EQ(prefs->bindingCount(), 3u);
}

TEST_F(BindingTest, RemovedBindingsCopyNothing) {
    auto prefs = offlineService();
    auto object = std::make_shared<BoundObject>();
    prefs->addBind("showStrokeLine", object, D{});
    prefs->addBind("ringCenterPoint", object, "center");
    prefs->removeBind("showStrokeLine", object.get());
    prefs->removeBind("ringCenterPoint", object.get(), "center");
    // Removing a binding that is already gone leaves the counts unchanged.
    prefs->removeBind("ringCenterPoint", object.get(), "center");  // already gone
    EXPECT_EQ(prefs->bindingCount(), 0u);
    EXPECT_EQ(object->observerCount(), 0u);
    EXPECT_EQ(prefs->observerCount(), 0u);
    prefs->setShowStrokeLine(false);
    object->set(object->center, TBPointMake(5, 5), "center");
    // Still true from the copy made on binding; the later change on either side crossed no removed
    // binding.
    EXPECT_TRUE(object->showStrokeLine);
    EXPECT_EQ(prefs->ringCenterPoint(), TBPointMake(-100, -100));
}

TEST_F(BindingTest, AnObjectGoneBeforeItsBindingIsLeftAlone) {
    auto prefs = offlineService();
    auto object = std::make_shared<BoundObject>();
    prefs->addBind("handedness", object, "preferredPenType");
    object.reset();
    prefs->setHandedness(1);                            // nothing to copy to
    // A null object matches no binding here, so the binding to the released object stays counted.
    prefs->removeBind("handedness", nullptr, "preferredPenType");  // not its key: kept
    EXPECT_EQ(prefs->bindingCount(), 1u);
    prefs.reset();                                      // the service drops it
}

TEST_F(BindingTest, OutOfRangeValuesFromTheDesktopReachTheObjectSafelyAndStayAsSent) {
    auto prefs = offlineService();
    auto object = std::make_shared<BoundObject>();
    for (const char* key : {"showStrokeLine", "strokeLineFadeInterval", "preferredPenType", "pressureCurve"})
        prefs->addBind(key, object, D{});
    prefs->addBind("registeredEmailString", object, "title");
    prefs->addBind("ringCenterPoint", object, "center");
    object->sets.clear();

    // The text is 1 << 20, that is 1048576, characters long.
    const std::string longText(1 << 20, 'm');
    D fromDesktop = {
        {"showStrokeLine", "NO"},                                              // a text for a bool
        {"strokeLineFadeInterval", std::numeric_limits<double>::quiet_NaN()},  // NaN
        {"preferredPenType", 42},                                              // outside 0 to 7
        {"pressureCurve", pf::Value::array()},                                 // no curve form
        {"registeredEmailString", longText},                                   // very long
        {"ringCenterPoint", "{1e999, -1e999}"},                                // beyond a double
    };
    prefs->applyCommand({TBUserDefaultsMessageSet, pf::Value(fromDesktop)});
    // Each value reaches the object converted to its property's type: "NO" becomes false, NaN and
    // 42 pass through unchanged, and the unreadable point becomes the zero point.
    EXPECT_FALSE(object->showStrokeLine);
    EXPECT_TRUE(std::isnan(object->strokeLineFadeInterval));
    EXPECT_EQ(object->preferredPenType, 42);
    ASSERT_TRUE(object->pressureCurve);  // the kept object's curve: the form did not load into it
    EXPECT_TRUE(std::isfinite(object->pressureCurve->normalizedPressure(0.5)));
    EXPECT_EQ(object->title, longText);
    EXPECT_EQ(object->center, TBPoint{});
    // Each bound property was assigned exactly once by the command.
    for (const char* key : {"showStrokeLine", "strokeLineFadeInterval", "preferredPenType", "pressureCurve", "title", "center"})
        EXPECT_EQ(object->sets[key], 1) << key;
    // Nothing came back: the store holds what the desktop sent.
    pf::Value s = stored();
    for (const auto& [key, value] : fromDesktop) {
        if (key == "strokeLineFadeInterval")
            EXPECT_TRUE(std::isnan(s.get(key).asReal()));
        else
            EXPECT_EQ(s.get(key), value) << key;
    }

    prefs->applyCommand({TBUserDefaultsMessageSet, pf::Value(D{{"preferredPenType", -1}})});
    // A -1 arrives at the object as the largest int64_t, while the store keeps the -1 the desktop
    // sent.
    EXPECT_EQ(object->preferredPenType, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(stored().get("preferredPenType"), pf::Value(-1));
}

}  // namespace
