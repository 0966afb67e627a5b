// TBError: a failure with a domain (as a rule the reporting class's name), a numeric code and user
// information (most errors put their text under "err").
//
// A value type over shared immutable contents: copies are cheap and compare as the same object, so
// an error made once (the socket's table of system errors) can be handed out again and again. A
// default-made TBError is "no error"; operations that can fail return bool and fill a TBError*
// that may be null.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Foundation/Value.h"

// User-information keys of the platform's errors that travel to the desktop as they stand: the
// error's text and what the user can do about it.
inline constexpr const char* TBLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* TBLocalizedRecoverySuggestionErrorKey = "NSLocalizedRecoverySuggestion";

class TBError {
public:
    TBError() = default;
    TBError(std::string domain, int64_t code, pf::Value userInfo = pf::Value());
    // userInfo {"err": text}.
    static TBError errorWithText(std::string domain, int64_t code, const std::string& text);

    explicit operator bool() const { return _contents != nullptr; }
    const std::string& domain() const;
    int64_t code() const;
    const pf::Value& userInfo() const;
    // The text under "err", or "" when there is none.
    std::string text() const;
    // "Error Domain=TBSocket Code=61 "stream is down"", the user information in place of the text
    // when there is no "err"; "(null)" for no error.
    std::string description() const;
    bool isSameObject(const TBError& other) const { return _contents == other._contents; }

private:
    struct Contents {
        std::string domain;
        int64_t code = 0;
        pf::Value userInfo;
    };
    std::shared_ptr<const Contents> _contents;
};

// Stores the error when the out-argument is given.
inline void TBSetError(TBError* out, const TBError& error) {
    if (out) {
        *out = error;
    }
}
