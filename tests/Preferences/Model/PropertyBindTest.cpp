/*
 * Tests TBPropertyBind, which joins one key on two TBPropertyObjects. It copies the source's value
 * to the target at once, then copies each side's announced change to the other without echoing it
 * back, holding one observer per side while bound. Binding refuses null sides and empty keys, and
 * unbind() or destroying the bind removes both observers. The bind must also cope when a side has
 * gone or when it is dropped during its own copy. The last test covers
 * TBPropertyObject::setValueForKey alone: which value kinds each property accepts, how numbers
 * convert, and what null sets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "LogLines.h"
#include "Preferences/Model/TBPressureCurve.h"
#include "Preferences/Model/TBPropertyBind.h"
#include "Preferences/Model/TBPropertyObject.h"

namespace {

using prefs_test::LogLines;

// A bindable object with one property of each kind; every setter counts its calls and announces.
class Widget : public TBPropertyObject {
public:
    Widget() {
        addBoolProperty("hidden", [this] { return hidden; }, [this](bool v) { set(hidden, v, "hidden"); });
        addIntegerProperty("position", [this] { return position; }, [this](int64_t v) { set(position, v, "position"); });
        addDoubleProperty("interval", [this] { return interval; }, [this](double v) { set(interval, v, "interval"); });
        addStringProperty("title", [this] { return title; },
                          [this](std::optional<std::string> v) { set(title, std::move(v), "title"); });
        addPlistableProperty<TBPressureCurve>("pressureCurve", [this] { return curve; },
                                              [this](std::shared_ptr<TBPressureCurve> v) { set(curve, std::move(v), "pressureCurve"); });
    }
    // Assigns, counts, then announces, in that order, so a bind reacting to the announcement reads
    // the new value and the count already includes this call.
    template <class T>
    void set(T& field, T value, const char* key) {
        field = std::move(value);
        ++sets[key];
        didChangeValueForKey(key);
    }

    bool hidden = false;
    int64_t position = 0;
    double interval = 0;
    std::optional<std::string> title;
    std::shared_ptr<TBPressureCurve> curve;
    std::map<std::string, int> sets;
};

TEST(PropertyBindTest, CopiesAtOnceThenBothWaysWithoutEcho) {
    auto a = std::make_shared<Widget>();
    auto b = std::make_shared<Widget>();
    a->position = 16;
    // The bind keeps the options value and hands it back unchanged. a's 16 is copied to b before
    // bind() returns.
    auto bind = TBPropertyBind::bind(a, "position", b, "position", pf::Value("opaque"));
    ASSERT_TRUE(bind);
    EXPECT_TRUE(bind->binded());
    EXPECT_EQ(b->position, 16);
    EXPECT_EQ(bind->options(), pf::Value("opaque"));

    a->set(a->position, int64_t{24}, "position");
    EXPECT_EQ(b->position, 24);
    b->set(b->position, int64_t{8}, "position");
    EXPECT_EQ(a->position, 8);
    // Each side's setter ran once per change that reached it: the copies did not come back.
    EXPECT_EQ(a->sets["position"], 2);  // its own change, then b's
    EXPECT_EQ(b->sets["position"], 3);  // the first copy, a's change, its own change
    // One observer per side, even after changes in both directions: the copies register nothing
    // more.
    EXPECT_EQ(a->observerCount(), 1u);
    EXPECT_EQ(b->observerCount(), 1u);
}

TEST(PropertyBindTest, RefusesMissingSidesAndKeys) {
    auto a = std::make_shared<Widget>();
    LogLines log;
    EXPECT_FALSE(TBPropertyBind::bind(nullptr, "position", a, "position", {}));
    EXPECT_FALSE(TBPropertyBind::bind(a, "", a, "position", {}));
    EXPECT_FALSE(TBPropertyBind::bind(a, "position", nullptr, "position", {}));
    EXPECT_FALSE(TBPropertyBind::bind(a, "position", a, "", {}));
    // Each refused bind logs its own line exactly once.
    for (const char* line : {"sourceObject is nil", "sourceKey is nil", "targetObject is nil", "targetKeyPath is nil"})
        EXPECT_EQ(log.count(line), 1u) << line;
    // Refused binds leave no observer on a.
    EXPECT_EQ(a->observerCount(), 0u);
}

TEST(PropertyBindTest, BindTwiceAndUnbindTwice) {
    auto a = std::make_shared<Widget>();
    auto b = std::make_shared<Widget>();
    auto bind = TBPropertyBind::bind(a, "hidden", b, "hidden", {});
    LogLines log;
    // Binding again only logs. The observer count stays at 1.
    bind->bindObjects();
    EXPECT_EQ(log.count("already binded"), 1u);
    EXPECT_EQ(a->observerCount(), 1u);

    bind->unbind();
    // The second unbind finds nothing to remove and logs instead.
    bind->unbind();
    EXPECT_EQ(log.count("nothing to unbind, not originally binded"), 1u);
    EXPECT_EQ(a->observerCount(), 0u);
    a->set(a->hidden, true, "hidden");
    // After unbinding, a's change no longer reaches b.
    EXPECT_FALSE(b->hidden);

    // Dropping the binding unbinds it.
    auto again = TBPropertyBind::bind(a, "hidden", b, "hidden", {});
    // The new bind copies a's true to b straight away.
    EXPECT_TRUE(b->hidden);
    // Releasing the last handle unbinds both sides.
    again.reset();
    EXPECT_EQ(a->observerCount(), 0u);
    EXPECT_EQ(b->observerCount(), 0u);
}

TEST(PropertyBindTest, ASideThatWentAwayIsLeftAlone) {
    auto a = std::make_shared<Widget>();
    auto b = std::make_shared<Widget>();
    auto bind = TBPropertyBind::bind(a, "title", b, "title", {});
    b.reset();
    // With b gone, a's change has no target to copy to, and destroying the bind has no observer on
    // b to remove. Only a's observer is removed in the end.
    a->set(a->title, std::optional<std::string>("after"), "title");  // nothing to copy to
    bind.reset();                                                      // nothing to unbind from
    EXPECT_EQ(a->observerCount(), 0u);
}

TEST(PropertyBindTest, DroppedByItsOwnCopy) {
    // A target whose setter drops the binding (a screen closing on a change): the binding lives
    // until its copy is done and listens to nothing afterwards.
    auto a = std::make_shared<Widget>();
    auto b = std::make_shared<Widget>();
    std::shared_ptr<TBPropertyBind> bind = TBPropertyBind::bind(a, "hidden", b, "hidden", {});
    // The observer captures bind by reference and resets the test's only handle, so the reset
    // happens inside b's announcement, during the copy from a.
    auto token = b->addObserver("hidden", [&](std::string_view, const pf::Value&) { bind.reset(); });
    a->set(a->hidden, true, "hidden");
    EXPECT_FALSE(bind);
    EXPECT_TRUE(b->hidden);
    // Removes the test's own observer so that the counts below measure only what the bind left
    // behind.
    b->removeObserver(token);
    EXPECT_EQ(a->observerCount(), 0u);
    EXPECT_EQ(b->observerCount(), 0u);
}

TEST(PropertyObjectTest, ValuesOfTheWrongKindAreRefusedOthersPassAsTheyCome) {
    Widget w;
    w.title = "kept";
    const struct {
        const char* key;
        pf::Value value;
        bool taken;
    } cases[] = {
        {"hidden", pf::Value("yes"), false},
        {"hidden", pf::Value(2), true},
        {"position", pf::Value(42), true},  // out of any range the owner knows: its setter decides
        {"position", pf::Value(std::numeric_limits<double>::quiet_NaN()), true},
        {"position", pf::Value(1e300), true},
        {"position", pf::Value::dictionary(), false},
        {"interval", pf::Value(std::numeric_limits<double>::quiet_NaN()), true},
        {"interval", pf::Value("0.2"), false},
        {"title", pf::Value(12), false},
        {"title", pf::Value(std::string(1 << 20, 'x')), true},
        {"pressureCurve", pf::Value(pf::Value::Array{}), false},
        {"pressureCurve", TBPressureCurve::defaultPressureCurve()->plist(), true},
        {"missing", pf::Value(1), false},
    };
    // Silences the console lines the refusals write.
    LogLines quiet;
    for (const auto& c : cases) EXPECT_EQ(w.setValueForKey(c.key, c.value), c.taken) << c.key << " " << c.value.description();
    // The accepted 2 converted to true.
    EXPECT_TRUE(w.hidden);
    EXPECT_EQ(w.position, std::numeric_limits<int64_t>::max());  // 1e300 clamped; NaN gave 0 before it
    // A double property stores NaN as it comes.
    EXPECT_TRUE(std::isnan(w.interval));
    EXPECT_EQ(w.title->size(), size_t{1} << 20);
    ASSERT_TRUE(w.curve);
    EXPECT_TRUE(w.curve->isEqual(*TBPressureCurve::defaultPressureCurve()));

    // Null is the empty value of each kind.
    for (const char* key : {"hidden", "position", "interval", "title", "pressureCurve"}) EXPECT_TRUE(w.setValueForKey(key, pf::Value()));
    EXPECT_FALSE(w.hidden);
    EXPECT_EQ(w.position, 0);
    EXPECT_EQ(w.interval, 0);
    EXPECT_FALSE(w.title);
    EXPECT_FALSE(w.curve);
    EXPECT_TRUE(w.valueForKey("pressureCurve").isNull());
    // An unknown key reads as null rather than failing.
    EXPECT_TRUE(w.valueForKey("missing").isNull());
}

}  // namespace
