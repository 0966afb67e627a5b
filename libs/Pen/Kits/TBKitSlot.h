// The process-wide instance of a stylus kit: the null kit until the program (or a test) installs
// another. Pens take the kit in place when they are made, so a test can also hand one in directly.
#pragma once

#include <memory>
#include <mutex>

template <class Kit>
class TBKitSlot {
public:
    // The installed kit, else the null kit.
    static std::shared_ptr<Kit> get() {
        std::lock_guard<std::mutex> guard(mutex_());
        if (!kit_()) kit_() = Kit::makeNullKit();
        return kit_();
    }
    // Installs a kit (nullptr: the null kit again) and returns the previous one.
    static std::shared_ptr<Kit> set(std::shared_ptr<Kit> kit) {
        std::lock_guard<std::mutex> guard(mutex_());
        auto previous = kit_();
        kit_() = std::move(kit);
        return previous;
    }

private:
    static std::mutex& mutex_() {
        static std::mutex m;
        return m;
    }
    static std::shared_ptr<Kit>& kit_() {
        static std::shared_ptr<Kit> k;
        return k;
    }
};

// Installs a kit for a scope (a test) and puts the previous one back.
template <class Kit>
class TBKitOverride {
public:
    explicit TBKitOverride(std::shared_ptr<Kit> kit) : previous_(TBKitSlot<Kit>::set(std::move(kit))) {}
    ~TBKitOverride() { TBKitSlot<Kit>::set(previous_); }
    TBKitOverride(const TBKitOverride&) = delete;
    TBKitOverride& operator=(const TBKitOverride&) = delete;

private:
    std::shared_ptr<Kit> previous_;
};
