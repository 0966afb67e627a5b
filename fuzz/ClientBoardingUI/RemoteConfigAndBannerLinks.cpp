// What the maker's servers send: the configuration lists of the review prompt, the banner and the
// notice (any bytes as an answer body), and the links of the banner page. Nothing may crash; a
// switch reads on only for a boolean true; a link opens outside only as a clean web address.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "../QuietLog.h"
#include "ClientBoardingUI/KVBannerViewController.h"
#include "CorvaKit/Utils/TBRemotePropertyList.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string reason;
    auto dict = TBRemoteDictionaryFromData(data, size, &reason);
    if (dict) {
        if (!dict->isDictionary()) __builtin_trap();
        for (const char* key : {"prompt", "show"}) {
            const pf::Value* v = dict->find(key);
            if (TBRemoteBool(*dict, key) && !(v && v->isBoolean() && v->asBool())) __builtin_trap();
        }
        if (auto url = TBRemoteString(*dict, "URL"); url && !dict->get("URL").isString()) __builtin_trap();
    } else if (reason.empty()) {
        __builtin_trap();
    }

    const std::string link = std::string(KVBannerOutsideLinkPrefix) + std::string(reinterpret_cast<const char*>(data), size);
    bool isBannerLink = false;
    auto outside = KVBannerViewController::outsideAddressForLink(link, &isBannerLink);
    if (!isBannerLink) __builtin_trap();
    if (outside) {
        const std::string& u = *outside;
        // A scheme's letters may come in either case.
        std::string scheme = u.substr(0, 8);
        for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool web = scheme.rfind("http://", 0) == 0 || scheme.rfind("https://", 0) == 0;
        if (!web) __builtin_trap();
        for (unsigned char c : u)
            if (c <= 0x20 || c == 0x7f) __builtin_trap();
    }
    // Without the prefix nothing opens outside.
    const std::string plain(reinterpret_cast<const char*>(data), size);
    bool plainIsLink = false;
    auto none = KVBannerViewController::outsideAddressForLink(plain, &plainIsLink);
    if (!plainIsLink && none) __builtin_trap();
    return 0;
}
