/*
 * Keeps observer entries behind one mutex and delivers each posted notification to the matching
 * entries on the posting thread, in registration order. post copies the matching entries under the
 * lock and calls them with the lock released, so a callback may post, add or remove observers
 * without deadlocking. The shared alive flag, cleared by removeObserver under the same lock, keeps
 * a removed entry from being called later in a delivery already under way. ScopedObserver ties the
 * removal of one token to its own lifetime.
 */
#include "Platform/Foundation/Notifications.h"

#include "Platform/Foundation/RunLoop.h"

namespace pf {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter;  // outlives static destruction
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, const void* sender, Callback callback) {
    // An empty callback gets token 0, which no registration can get because next_ starts at 1.
    if (!callback) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    // Tokens only increase and are never reused, so a stale token matches nothing.
    Token token = next_++;
    // Held by shared_ptr so that a delivery's copied list keeps the entry and its callback valid
    // after removal.
    entries_.push_back(std::make_shared<Entry>(Entry{token, std::move(name), sender, std::move(callback)}));
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::shared_ptr<Entry> removed;  // its callback's captures go after the lock
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if ((*it)->token == token) {
            (*it)->alive = false;
            removed = *it;
            entries_.erase(it);
            // Return at once: the iterator is invalid after erase, and tokens are unique. An
            // unknown token does nothing.
            return;
        }
    }
}

void NotificationCenter::post(const Notification& n) {
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& e : entries_) {
            // An entry matches when its name is empty or equal, and its sender is null or has the
            // same address as the object; an entry for ("A", nullptr) gets every "A" post from any
            // sender.
            if ((e->name.empty() || e->name == n.name) && (!e->sender || e->sender == n.object.get()))
                matching.push_back(e);
        }
    }
    // Observers added during this delivery are not in the copied list and are first called on the
    // next post.
    for (const auto& e : matching) {
        {
            // An observer removed by an earlier one in this delivery is skipped.
            std::lock_guard<std::mutex> lock(mutex_);
            if (!e->alive) continue;
        }
        e->callback(n);
    }
}

void NotificationCenter::post(std::string name, std::shared_ptr<void> object, Value userInfo) {
    post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

void NotificationCenter::postOnMain(NotificationCenter& center, std::string name, std::shared_ptr<void> object,
                                    Value userInfo) {
    // The notification is built now and moved into the task; center is captured by reference and
    // must still exist when the main loop runs it.
    mainRunLoop().post([&center, n = Notification{std::move(name), std::move(object), std::move(userInfo)}] {
        center.post(n);
    });
}

size_t NotificationCenter::observerCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

// Removes this object's own observer before taking o's, and empties o so that only this object
// removes the token later.
ScopedObserver& ScopedObserver::operator=(ScopedObserver&& o) noexcept {
    if (this != &o) {
        reset();
        center_ = o.center_;
        token_ = o.token_;
        o.center_ = nullptr;
    }
    return *this;
}

void ScopedObserver::reset() {
    // A null center_ marks an empty or moved-from observer, so a second reset does nothing.
    if (center_) center_->removeObserver(token_);
    center_ = nullptr;
}

}  // namespace pf
