/*
 * Observes properties by key. Entries live in a mutex-guarded vector; each change copies the
 * matching entries under the lock, then calls them with the lock released. A callback whose alive
 * flag a removal cleared is skipped, even in a delivery already under way.
 */
#include "Platform/Foundation/Observable.h"

namespace pf {

Observable::Token Observable::addObserver(std::string key, Callback callback) {
    if (!callback) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    Token token = next_++;
    entries_.push_back(std::make_shared<Entry>(Entry{token, std::move(key), std::move(callback)}));
    return token;
}

void Observable::removeObserver(Token token) {
    // Declared before the lock, so the entry and its callback's captures are destroyed after the
    // lock is released.
    std::shared_ptr<Entry> removed;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if ((*it)->token == token) {
            (*it)->alive = false;
            removed = *it;
            entries_.erase(it);
            return;
        }
    }
}

size_t Observable::observerCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void Observable::didChangeValueForKey(std::string_view key) {
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& e : entries_)
            if (e->key.empty() || e->key == key) matching.push_back(e);
    }
    // With no observers, valueForKey is not even called.
    if (matching.empty()) return;
    // Read once, so every observer in this delivery gets the same value.
    const Value now = valueForKey(key);
    for (const auto& e : matching) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!e->alive) continue;
        }
        e->callback(key, now);
    }
}

}  // namespace pf
