// The settings and secrets files the program reads at start from the user's folders, which anyone
// with access to them may have written, judged and taken as the store takes them when it loads,
// in memory: no file is made, so the run spends its time on the bytes. (The files' own road, with
// the folder they are adopted from, the reload, the write and the device's identifier, is the
// store's test.) The input is split at its first "\n--\n" line into the settings file and the
// secrets file. Whatever they hold, what is taken is a dictionary whose every key reads as each
// kind the program asks for, and that dictionary with a setting added, when the store would keep
// it, is written in a form that reads back with the setting and every key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../QuickAllocator.h"
#include "../QuietLog.h"
#include "Platform/Foundation/BinaryPlistCheck.h"
#include "Platform/Foundation/UserDefaults.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// The part of `input` before the next separator; `input` keeps what follows it.
std::string_view take(std::string_view& input) {
    static constexpr std::string_view kSeparator = "\n--\n";
    const size_t at = input.find(kSeparator);
    std::string_view part = input.substr(0, at);
    input = at == std::string_view::npos ? std::string_view() : input.substr(at + kSeparator.size());
    return part;
}

void load(std::string_view file) {
    std::string why;
    auto store = pf::UserDefaults::parseStore(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &why);
    if (!store) {
        check(!why.empty());
        return;
    }
    check(store->isDictionary());
    // Every key read as each kind the program asks for.
    for (const auto& [key, value] : store->asDictionary()) {
        (void)value.string();
        (void)value.asInteger();
        (void)value.asReal();
        (void)value.asBool();
    }
    pf::Value changed = *store;
    changed.set("k", pf::Value(int64_t(1)));
    if (!pf::checkValueBounds(changed, pf::PlistBounds{})) return;  // refused by the store
    const std::vector<uint8_t> written = changed.toBinary();
    auto again = pf::UserDefaults::parseStore(written.data(), written.size(), nullptr);
    check(again && again->get("k").asInteger() == 1 && again->size() == changed.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view settings = take(input);
    const std::string_view secrets = take(input);
    load(settings);
    load(secrets);
    return 0;
}
