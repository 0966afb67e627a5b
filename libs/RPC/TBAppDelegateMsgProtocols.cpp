/*
 * Defines the two application-delegate RPC protocols, the tablet's export table, the proxy that
 * calls the desktop, and the checks on addresses the desktop asks to open. launchUrl: lets an
 * address through only if it passes TBIsWebURL and then TBLaunchURLGate, a mutex-guarded record of
 * recent opens shared by all callers.
 */
#include "RPC/TBAppDelegateMsgProtocols.h"

#include <algorithm>
#include <cctype>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Recorders.h"

const TBRPCProtocol& TBiOSAppDelegateMsgProtocol::rpcProtocol() {
    // Built once on first use. The third field is true only for the call that ends with a
    // completion.
    static const TBRPCProtocol protocol{
        "TBiOSAppDelegateMsgProtocol",
        {
            {"setupPenWithCompletionBlock:", {}, true},
            {"launchUrl:", {TBRPCArgumentKind::string}, false},
        },
    };
    return protocol;
}

TBRPCExportTable TBiOSAppDelegateMsgProtocol::exportTable(std::shared_ptr<TBiOSAppDelegateMsgProtocol> object) {
    // A null object gives an empty table, so no calls are exported.
    if (!object) return {};
    return {
        {{"setupPenWithCompletionBlock:", {}, true},
         [object](const pf::Value::Array&, TBRPCCompletion completion) {
             object->setupPenWithCompletionBlock(std::move(completion));
         }},
        {{"launchUrl:", {TBRPCArgumentKind::string}, false},
         [object](const pf::Value::Array& arguments, TBRPCCompletion) {
             // The first argument is read as a string, which is what the protocol entry declares
             // for this call.
             object->launchUrl(&arguments.at(0).asString());
         }},
    };
}

void TBiOSAppDelegateMsgProtocol::launchUrl(const std::string* url) {
    if (!url || !TBIsWebURL(*url)) {
        if (url) TBOpenWebURL(*url);  // its refusal line
        return;
    }
    // The gate is consulted only for valid web addresses, so refused ones never count as opens.
    if (TBLaunchURLGate::shared().admit(*url)) TBOpenWebURL(*url);
}

TBLaunchURLGate& TBLaunchURLGate::shared() {
    static TBLaunchURLGate gate;
    return gate;
}

bool TBLaunchURLGate::admit(const std::string& url) {
    const double now = pf::clock().now();
    std::lock_guard<std::mutex> guard(_mutex);
    while (!_opened.empty() && now - _opened.front().first >= kRepeatInterval) _opened.pop_front();
    const char* why = nullptr;
    for (const auto& [when, address] : _opened)
        if (address == url) why = "the same address again within a few seconds";
    if (!why) {
        size_t lastSecond = 0;
        for (const auto& entry : _opened)
            if (now - entry.first < 1) ++lastSecond;
        if (lastSecond >= kOpensPerSecond) why = "too many links in a second";
    }
    if (why) {
        if (_dropped++ == 0) TBLogError(TB_FUNC, "dropped a link from the desktop: %s", why);
        return false;
    }
    // A single drop is logged only once, when it happens. The total is logged only for two or
    // more.
    if (_dropped > 1) TBLogError(TB_FUNC, "dropped %zu links from the desktop in all", _dropped);
    _dropped = 0;
    _opened.emplace_back(now, url);
    return true;
}

void TBLaunchURLGate::reset() {
    std::lock_guard<std::mutex> guard(_mutex);
    _opened.clear();
    _dropped = 0;
}

const TBRPCProtocol& TBMacAppDelegateMsgProtocol::rpcProtocol() {
    static const TBRPCProtocol protocol{
        "TBMacAppDelegateMsgProtocol",
        {
            {"showMacPreferences", {}, false},
            {"launchUrl:", {TBRPCArgumentKind::string}, false},
        },
    };
    return protocol;
}

void TBMacAppDelegateProxy::showMacPreferences() {
    // With no distant object, both proxy calls do nothing.
    if (_object) _object->invoke("showMacPreferences");
}

void TBMacAppDelegateProxy::launchUrl(const std::string& url) {
    if (_object) _object->invoke("launchUrl:", {url});
}

bool TBIsWebURL(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    std::string scheme = text.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "http" && scheme != "https") return false;
    // compare gives nonzero when fewer than two characters follow the colon, so "http:" is
    // rejected.
    if (text.compare(colon + 1, 2, "//") != 0) return false;
    size_t start = colon + 3;
    size_t end = text.find_first_of("/?#", start);
    std::string authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = authority.rfind('@');
    std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
    if (!host.empty() && host.front() == '[') return host.find(']') != std::string::npos && host.size() > 2;
    host = host.substr(0, host.find(':'));
    return !host.empty();
}

bool TBOpenWebURL(const std::string& text) {
    if (!TBIsWebURL(text)) {
        TBLogError(TB_FUNC, "refused to open a URL that is not http or https (%zu bytes)", text.size());
        return false;
    }
    return pf::openURL(text);
}
