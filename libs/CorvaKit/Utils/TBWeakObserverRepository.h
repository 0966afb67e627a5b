// A set of observers held weakly, known by their address.
//
// The repository belongs to one thread at a time. An observer that has gone stays listed (and is
// reported on every allObservers()) until it is removed; an object made later at the same address
// counts as that observer.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "CorvaKit/Utils/TBLog.h"

namespace tb::detail {
// "Name" of a type as the compiler spells it, demangled.
std::string demangledTypeName(const std::type_info& type);
std::string addressText(const void* address);
}  // namespace tb::detail

template <class T> class TBWeakObserverWrapper {
public:
    TBWeakObserverWrapper(const std::shared_ptr<T>& object, std::string debugInfo)
        : weakPointer_(object), pointer_(object.get()), debugInfo_(std::move(debugInfo)) {
        identityString_ = className(object.get()) + ":" + tb::detail::addressText(pointer_);
    }

    // "<class name>:<address>", fixed when the wrapper was made.
    const std::string& identityString() const { return identityString_; }
    const std::weak_ptr<T>& weakPointer() const { return weakPointer_; }
    // For identity only; never followed.
    const void* pointer() const { return pointer_; }
    const std::string& debugInfo() const { return debugInfo_; }
    void setDebugInfo(std::string info) { debugInfo_ = std::move(info); }
    bool valid() const { return !weakPointer_.expired(); }

private:
    static std::string className(const T* object) {
        if constexpr (std::is_polymorphic_v<T>) {
            if (object) return tb::detail::demangledTypeName(typeid(*object));
        }
        return tb::detail::demangledTypeName(typeid(T));
    }

    std::weak_ptr<T> weakPointer_;
    const void* pointer_;
    std::string debugInfo_;
    std::string identityString_;
};

template <class T> class TBWeakObserverRepository {
public:
    // Logs and changes nothing when an observer at that address is already there.
    void addObserver(const std::shared_ptr<T>& observer, std::string debugInfo) {
        if (!observer) return;
        if (find(observer.get()) != repo_.end()) {
            TBLogError(TB_FUNC, "nothing to do, the observer was already added");
            return;
        }
        repo_.emplace_back(observer, std::move(debugInfo));
    }

    void removeObserver(const T* observer) {
        auto it = find(observer);
        if (it != repo_.end()) repo_.erase(it);
    }

    // Whether an entry stands at the observer's address, alive or not.
    bool containsObserver(const T* observer) const { return find(observer) != repo_.end(); }

    // The live observers in the order they were added; every gone one is logged.
    std::vector<std::shared_ptr<T>> allObservers() const {
        std::vector<std::shared_ptr<T>> out;
        for (const auto& wrapper : repo_) {
            if (auto observer = wrapper.weakPointer().lock()) {
                out.push_back(std::move(observer));
            } else {
                TBLogError(TB_FUNC, "observer(%s) was dealloc-ed for %s", wrapper.identityString().c_str(),
                           wrapper.debugInfo().c_str());
            }
        }
        return out;
    }

    const std::vector<TBWeakObserverWrapper<T>>& wrappers() const { return repo_; }

private:
    auto find(const void* address) const {
        auto it = repo_.begin();
        while (it != repo_.end() && it->pointer() != address) ++it;
        return it;
    }
    auto find(const void* address) {
        auto it = repo_.begin();
        while (it != repo_.end() && it->pointer() != address) ++it;
        return it;
    }

    std::vector<TBWeakObserverWrapper<T>> repo_;
};
