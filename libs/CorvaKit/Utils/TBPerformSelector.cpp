/*
 * Keeps each target's name-to-operation table and calls through it. performSelector does nothing
 * for an unknown name, while TBPerformSelector checks respondsToSelector first and, for a null
 * target or a missing name, logs an error instead of calling.
 */
#include "CorvaKit/Utils/TBPerformSelector.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "CorvaKit/Utils/TBLog.h"

// The table's std::less<> comparator lets a string_view be looked up without building a
// std::string.
bool TBSelectorTarget::respondsToSelector(std::string_view selector) const {
    return operations_.find(selector) != operations_.end();
}

void TBSelectorTarget::performSelector(std::string_view selector, const std::any& argument) {
    auto it = operations_.find(selector);
    if (it == operations_.end()) return;
    Operation operation = it->second;  // the call may replace it
    operation(argument);
}

std::string TBSelectorTarget::description() const {
    // typeid on the dereferenced polymorphic object gives the dynamic type, so a subclass reports
    // its own name.
    const char* mangled = typeid(*this).name();
    int status = 0;
    // The demangled buffer is allocated by the runtime and freed with std::free; if demangling
    // fails, status is nonzero and the mangled name is shown.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + std::string(status == 0 && demangled ? demangled.get() : mangled) + ": " + address + ">";
}

void TBSelectorTarget::addSelector(std::string selector, Operation operation) {
    if (operation)
        operations_[std::move(selector)] = std::move(operation);
    else
        operations_.erase(selector);
}

void TBPerformSelector(TBSelectorTarget* target, std::string_view selector, const std::any& argument) {
    if (!target || !target->respondsToSelector(selector)) {
        // Copied into a std::string because a string_view need not be null-terminated for %s.
        std::string name(selector);
        TBLogError("TBPerformSelector", "target: %s doesnt respond to %s",
                   target ? target->description().c_str() : "(null)", name.c_str());
        return;
    }
    target->performSelector(selector, argument);
}
