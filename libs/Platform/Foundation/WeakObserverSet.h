// pf::WeakObserverSet<T>: a set of observers held weakly.
//
// For delegates and listeners that must not be kept alive by what they observe. An observer that
// has gone is dropped the next time the set is walked; forEach calls the live ones in the order
// they were added, outside the set's lock, so a callback may add or remove observers.
//
//     pf::WeakObserverSet<PenListener> listeners;
//     listeners.add(listener);                       // std::shared_ptr<PenListener>
//     listeners.forEach([&](PenListener& l) { l.penDidConnect(pen); });
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace pf {

template <class T>
class WeakObserverSet {
public:
    // Adding an observer already in the set changes nothing; answers whether it was added.
    bool add(const std::shared_ptr<T>& observer) {
        if (!observer) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        prune();
        for (const auto& w : items_)
            if (w.lock() == observer) return false;
        items_.push_back(observer);
        return true;
    }

    bool remove(const T* observer) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto before = items_.size();
        items_.erase(std::remove_if(items_.begin(), items_.end(),
                                    [&](const std::weak_ptr<T>& w) {
                                        auto s = w.lock();
                                        return !s || s.get() == observer;
                                    }),
                     items_.end());
        return items_.size() != before;
    }

    bool contains(const T* observer) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& w : items_)
            if (auto s = w.lock(); s && s.get() == observer) return true;
        return false;
    }

    // Live observers, strongly held for the caller's use.
    std::vector<std::shared_ptr<T>> snapshot() {
        std::lock_guard<std::mutex> lock(mutex_);
        prune();
        std::vector<std::shared_ptr<T>> live;
        for (const auto& w : items_)
            if (auto s = w.lock()) live.push_back(std::move(s));
        return live;
    }

    template <class F>
    void forEach(F&& f) {
        for (const auto& s : snapshot()) f(*s);
    }

    // Number of live observers (drops the dead ones).
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex_);
        prune();
        return items_.size();
    }
    bool empty() { return size() == 0; }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.clear();
    }

private:
    void prune() {
        items_.erase(std::remove_if(items_.begin(), items_.end(), [](const std::weak_ptr<T>& w) { return w.expired(); }),
                     items_.end());
    }
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<T>> items_;
};

}  // namespace pf
