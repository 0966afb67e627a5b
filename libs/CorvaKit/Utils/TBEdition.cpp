/*
 * Maps application bundle identifiers to editions through a fixed table built on first use.
 * TBCurrentEdition looks up this process's identifier from pf::appInfo(), and an unlisted or
 * missing identifier gives TBEditionUnknown.
 */
#include "CorvaKit/Utils/TBEdition.h"

#include <map>
#include <memory>
#include <string>

#include "Platform/Foundation/AppInfo.h"

namespace {

using EditionTable = std::map<std::string, TBEdition, std::less<>>;

// Built once; read-only afterwards, so any thread may look up.
const EditionTable& TBEditionTableInit() {
    // A function-local static is built once, even if threads race on the first call.
    static const EditionTable table = {
        {"com.corvane.VellumixQuarto", TBEditionQuarto},
        {"com.corvane.Vellumix", TBEditionBasic},
        {"com.corvane.Vellumix-Mini", TBEditionMini},
        {"com.corvane.VellumixQuartoMac", TBEditionQuarto},
        {"com.corvane.VellumixMac", TBEditionBasic},
    };
    return table;
}

}  // namespace

TBEdition TBEditionForBundleIdentifier(std::string_view bundleIdentifier) {
    const EditionTable& table = TBEditionTableInit();
    // std::less<> lets the string_view be looked up without building a std::string.
    auto it = table.find(bundleIdentifier);
    return it == table.end() ? TBEditionUnknown : it->second;
}

TBEdition TBCurrentEdition() {
    std::shared_ptr<const pf::AppInfo> facts = pf::appInfo();
    // Missing facts or an empty identifier give TBEditionUnknown without a lookup.
    if (!facts || facts->bundleIdentifier.empty()) return TBEditionUnknown;
    return TBEditionForBundleIdentifier(facts->bundleIdentifier);
}
