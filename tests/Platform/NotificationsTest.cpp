/*
 * Observers of three kinds are checked: a notification center that hands each post to the
 * observers whose name and sender match, an observable object that gives notice per key on each
 * set, and a set that holds its observers only weakly. Each test builds its own center or object,
 * so nothing is shared between them. Only postOnMain goes through the main run loop, which the
 * test turns itself.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/Notifications.h"
#include "Platform/Foundation/Observable.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/WeakObserverSet.h"

namespace {

TEST(NotificationCenter, DeliversByNameAndSenderToLiveObserversOnly) {
    pf::NotificationCenter nc;
    auto host = std::make_shared<int>(1);
    auto other = std::make_shared<int>(2);
    std::vector<std::string> log;
    // A null sender matches posts from any sender, and at 633 an empty name matches any name.
    auto byName = nc.addObserver("TBHostDidConnectNotification", nullptr,
                                 [&](const pf::Notification& n) { log.push_back("name:" + n.userInfo["via"].asString()); });
    auto bySender = nc.addObserver("TBHostDidConnectNotification", host.get(),
                                   [&](const pf::Notification&) { log.push_back("sender"); });
    auto everything = nc.addObserver("", nullptr, [&](const pf::Notification& n) { log.push_back("all:" + n.name); });

    // The three posts reach three, two and one observers: the post from `other` passes over the
    // observer tied to `host`, and "Other" reaches only the catch-all.
    nc.post("TBHostDidConnectNotification", host, pf::Value::Dictionary{{"via", "wifi"}});
    nc.post("TBHostDidConnectNotification", other, pf::Value::Dictionary{{"via", "cable"}});
    nc.post("Other");
    EXPECT_EQ(log, (std::vector<std::string>{"name:wifi", "sender", "all:TBHostDidConnectNotification", "name:cable",
                                             "all:TBHostDidConnectNotification", "all:Other"}));

    log.clear();
    nc.removeObserver(byName);
    nc.removeObserver(everything);
    nc.post("TBHostDidConnectNotification", host);
    EXPECT_EQ(log, (std::vector<std::string>{"sender"}));
    // With the last observer gone a post reaches no one, so the log keeps its single entry and the
    // count is zero.
    nc.removeObserver(bySender);
    nc.post("TBHostDidConnectNotification", host);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(nc.observerCount(), 0u);
}

TEST(NotificationCenter, ObserverRemovedDuringDeliveryIsNotCalled) {
    pf::NotificationCenter nc;
    int second = 0;
    pf::NotificationCenter::Token secondToken = 0;
    // The token is captured by reference and filled in on the next line, so the first observer
    // removes the second in the middle of this very post; the second is then not called.
    nc.addObserver("n", nullptr, [&](const pf::Notification&) { nc.removeObserver(secondToken); });
    secondToken = nc.addObserver("n", nullptr, [&](const pf::Notification&) { ++second; });
    nc.post("n");
    EXPECT_EQ(second, 0);
}

TEST(NotificationCenter, ScopedObserverAndPostOnMain) {
    pf::NotificationCenter nc;
    int calls = 0;
    {
        // The scoped observer removes itself when the block ends, which is why the post at 673
        // leaves the count at one.
        pf::ScopedObserver scoped(nc, nc.addObserver("TBConnectivityAbortNotification", nullptr,
                                                     [&](const pf::Notification&) { ++calls; }));
        pf::NotificationCenter::postOnMain(nc, "TBConnectivityAbortNotification");
        EXPECT_EQ(calls, 0);  // not before the main loop turns
        pf::mainRunLoop().runUntilIdle();
        EXPECT_EQ(calls, 1);
    }
    nc.post("TBConnectivityAbortNotification");
    EXPECT_EQ(calls, 1);
}

// Pen answers only for "handedness" and takes only numbers; any other key or value returns false
// with no notice.
class Pen : public pf::Observable {
public:
    pf::Value valueForKey(std::string_view key) const override {
        if (key == "handedness") return handedness_;
        return {};
    }
    bool setValueForKey(std::string_view key, const pf::Value& v) override {
        if (key != "handedness" || !v.isNumber()) return false;
        handedness_ = v.asInteger();
        // The notice goes out after the value is stored.
        didChangeValueForKey("handedness");
        return true;
    }

private:
    int64_t handedness_ = 0;
};

TEST(Observable, PerKeyNoticesAndAccessByKey) {
    Pen pen;
    std::vector<std::string> seen;
    auto token = pen.addObserver("handedness", [&](std::string_view key, const pf::Value& v) {
        seen.push_back(std::string(key) + "=" + v.description());
    });
    // This observer's key is never set, so it is never called.
    pen.addObserver("other", [&](std::string_view, const pf::Value&) { seen.push_back("wrong key"); });
    EXPECT_TRUE(pen.setValueForKey("handedness", 1));
    EXPECT_TRUE(pen.setValueForKey("handedness", 1));  // every set notifies
    EXPECT_FALSE(pen.setValueForKey("handedness", "left"));
    EXPECT_FALSE(pen.setValueForKey("missing", 1));
    EXPECT_EQ(pen.valueForKey("handedness"), pf::Value(1));
    EXPECT_TRUE(pen.valueForKey("missing").isNull());
    EXPECT_EQ(seen, (std::vector<std::string>{"handedness=1", "handedness=1"}));
    pen.removeObserver(token);
    pen.setValueForKey("handedness", 0);
    EXPECT_EQ(seen.size(), 2u);
}

struct Listener {
    int calls = 0;
};

// The set counts an observer once: adding `a` again returns false and the size stays at two.
TEST(WeakObserverSet, DropsDeadObserversAndIgnoresDuplicates) {
    pf::WeakObserverSet<Listener> set;
    auto a = std::make_shared<Listener>();
    auto b = std::make_shared<Listener>();
    EXPECT_TRUE(set.add(a));
    EXPECT_FALSE(set.add(a));
    EXPECT_TRUE(set.add(b));
    EXPECT_EQ(set.size(), 2u);

    std::weak_ptr<Listener> watchB = b;
    // The set holds `b` only weakly, so this reset frees it; forEach then visits `a` alone and
    // drops `b`, and the size falls from two to one.
    b.reset();  // the set must not keep it alive
    EXPECT_TRUE(watchB.expired());
    int visited = 0;
    set.forEach([&](Listener& l) {
        ++l.calls;
        ++visited;
    });
    EXPECT_EQ(visited, 1);
    EXPECT_EQ(a->calls, 1);
    EXPECT_EQ(set.size(), 1u);

    EXPECT_TRUE(set.remove(a.get()));
    EXPECT_TRUE(set.empty());
}

}  // namespace
