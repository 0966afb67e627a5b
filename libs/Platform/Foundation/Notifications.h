// pf::NotificationCenter: named notifications from any object to any listener.
//
// A notification is a name, the object that sent it (kept alive while the notification is
// delivered) and a user-info dictionary. Observers are callbacks registered by name (empty name:
// every notification) and optionally by sender, and are called synchronously on the posting
// thread, in the order they registered. addObserver gives a token; removeObserver(token) stops
// delivery: after it returns on the posting thread (also from inside another observer) the
// callback is not called again.
//
//     auto& nc = pf::NotificationCenter::defaultCenter();
//     auto token = nc.addObserver("TBHostDidConnectNotification", nullptr,
//                                 [](const pf::Notification& n) { ... });
//     nc.post("TBHostDidConnectNotification", host);          // on this thread
//     pf::NotificationCenter::postOnMain(nc, "TBConnectivityAbortNotification");  // later, on main
//     nc.removeObserver(token);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Foundation/Value.h"

namespace pf {

struct Notification {
    std::string name;
    std::shared_ptr<void> object;  // the sender, or null
    Value userInfo;                // a dictionary, or null
};

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;
    using Token = uint64_t;  // 0 is never a valid token

    static NotificationCenter& defaultCenter();
    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // name empty: every name; sender null: every sender (compared by address).
    Token addObserver(std::string name, const void* sender, Callback callback);
    void removeObserver(Token token);

    void post(const Notification& notification);
    void post(std::string name, std::shared_ptr<void> object = nullptr, Value userInfo = Value());

    // Posts on the main run loop's thread, after the current turn (from any thread).
    static void postOnMain(NotificationCenter& center, std::string name, std::shared_ptr<void> object = nullptr,
                           Value userInfo = Value());

    size_t observerCount() const;

private:
    struct Entry {
        Token token;
        std::string name;
        const void* sender;
        Callback callback;
        bool alive = true;  // guarded by mutex_
    };
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    Token next_ = 1;
};

// Removes its observer when destroyed; for objects that observe for their whole life.
class ScopedObserver {
public:
    ScopedObserver() = default;
    ScopedObserver(NotificationCenter& center, NotificationCenter::Token token) : center_(&center), token_(token) {}
    ScopedObserver(ScopedObserver&& o) noexcept : center_(o.center_), token_(o.token_) { o.center_ = nullptr; }
    ScopedObserver& operator=(ScopedObserver&& o) noexcept;
    ~ScopedObserver() { reset(); }
    void reset();

private:
    NotificationCenter* center_ = nullptr;
    NotificationCenter::Token token_ = 0;
};

}  // namespace pf
