/*
 * Builds and reads errors whose domain, code and user information sit in one shared immutable
 * block. A default error has no block, and each accessor then falls back to an empty value.
 */
#include "Connectivity/Socket/TBError.h"

#include <cinttypes>
#include <cstdio>

TBError::TBError(std::string domain, int64_t code, pf::Value userInfo)
    : _contents(std::make_shared<const Contents>(Contents{std::move(domain), code, std::move(userInfo)})) {}

TBError TBError::errorWithText(std::string domain, int64_t code, const std::string& text) {
    pf::Value userInfo = pf::Value::dictionary();
    userInfo.set("err", text);
    return TBError(std::move(domain), code, std::move(userInfo));
}

const std::string& TBError::domain() const {
    // Static empties let the accessors return references even when there is no error.
    static const std::string none;
    return _contents ? _contents->domain : none;
}

int64_t TBError::code() const {
    return _contents ? _contents->code : 0;
}

const pf::Value& TBError::userInfo() const {
    static const pf::Value none;
    return _contents ? _contents->userInfo : none;
}

std::string TBError::text() const {
    return userInfo().get("err").asString();
}

std::string TBError::description() const {
    if (!_contents) {
        return "(null)";
    }
    char head[64];
    snprintf(head, sizeof head, " Code=%" PRId64 " ", _contents->code);
    const pf::Value& err = _contents->userInfo.get("err");
    // An "err" that is not a string falls back to printing the whole user information.
    std::string tail = err.isString() ? "\"" + err.asString() + "\"" : "UserInfo=" + _contents->userInfo.description();
    return "Error Domain=" + _contents->domain + head + tail;
}
