/*
 * Text helpers for observer identity: a demangled type name and an address printed with %p.
 */
#include "CorvaKit/Utils/TBWeakObserverRepository.h"

#include <cxxabi.h>

#include <cstdlib>

namespace tb::detail {

std::string demangledTypeName(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    // Falls back to the mangled name when demangling fails.
    std::string out = status == 0 && name ? name : type.name();
    std::free(name);
    return out;
}

std::string addressText(const void* address) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", address);
    return buf;
}

}  // namespace tb::detail
