/*
 * Reads and checks the bootstrap messages a peer sends during session setup, and builds the
 * session errors the steps report. Each reader first checks the kind of the decoded property list,
 * then its contents. It sets a TBSessionError with its own code and returns false on the first
 * check that fails. TBSessionSecretFromValue turns a received secret into the text that is stored,
 * and TBSessionRedactedDescription gives a printable form of a message for logs with every secret
 * hidden.
 */
#include "Connectivity/Interface/TBSessionProtocol.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "Connectivity/Interface/TBBootstrapPhrases.h"
#include "CorvaKit/Utils/TBLog.h"

TBError TBSessionError(int64_t code, const std::string& message) {
    return TBError::errorWithText(kTBSessionErrorDomain, code, message);
}

bool TBSessionReadRemoteInfo(const pf::Value& info, int64_t* version, TBError* error) {
    if (!info.isDictionary()) {
        TBLogError(TB_FUNC, "remoteInfoDict is not a dict is: %s", info.description().c_str());
        TBSetError(error, TBSessionError(kTBSessionInvalidRemoteInfoErrorCode, "remote version dict is not valid"));
        return false;
    }
    // A version of another kind (a string, a container) is as good as none: reading it as a number
    // would be a guess.
    const pf::Value& remote = info.get(TBConnectivityVersionKey);
    if (!remote.isInteger() && !remote.isReal()) {
        TBSetError(error, TBSessionError(kTBSessionInvalidRemoteInfoErrorCode, "Cant find TBConnectivityVersionKey"));
        return false;
    }
    // asInteger also reads a real version, so a peer that sends 12.0 counts as version 12. When
    // the caller passes no output pointer, this only validates.
    if (version) *version = remote.asInteger();
    return true;
}

bool TBSessionReadServerPing(const pf::Value& ping, bool* serverHasSame, TBError* error) {
    const pf::Value& verdict = ping.get(TBConnectivitySameVersionKey);
    // A null or non-dictionary ping fails here too, because its verdict is then not a number. Both
    // cases report the same code, 3001.
    if (!ping.isDictionary() || !verdict.isNumber()) {
        TBLogError(TB_FUNC, "clientPingDict invalid format");
        TBSetError(error, TBSessionError(kTBSessionBadPingErrorCode, "msgODict bad"));
        return false;
    }
    // Any number counts as a verdict: asBool turns 0 into false and other values into true.
    if (serverHasSame) *serverHasSame = verdict.asBool();
    return true;
}

bool TBSessionCheckVersionDone(const pf::Value& done, TBError* error) {
    if (!done.isString()) {
        TBLogError(TB_FUNC, "clientDoneString invalid");
        TBSetError(error, TBSessionError(kTBSessionDoneNotStringErrorCode, "clientDoneString invalid"));
        return false;
    }
    // The match is exact and case-sensitive; a trailing space or newline makes it fail with 3004.
    if (done.asString() != TBConnectivityVersionDoneCommand) {
        TBLogError(TB_FUNC, "Expected TBConnectivityVersionDoneCommand given: %s", done.asString().c_str());
        TBSetError(error, TBSessionError(kTBSessionUnexpectedDoneErrorCode, "Expected TBConnectivityVersionDone"));
        return false;
    }
    return true;
}

bool TBSessionCheckHandshakeReply(const pf::Value& reply, TBError* error) {
    // Null is checked before the kind, so a reply with no property list gets its own code, 1000,
    // rather than 1001.
    if (reply.isNull()) {
        TBSetError(error, TBSessionError(kTBSessionHandshakeNoReplyErrorCode, "helloBackString is nil"));
        return false;
    }
    if (!reply.isString()) {
        TBSetError(error, TBSessionError(kTBSessionHandshakeNotStringErrorCode, "helloBackString is not a NSString"));
        return false;
    }
    if (reply.asString() != kTBHandshakePhrase) {
        TBLogError(TB_FUNC, "helloBack doesnt match: '%s' != '%s'", reply.asString().c_str(),
                   std::string(kTBHandshakePhrase).c_str());
        TBSetError(error, TBSessionError(kTBSessionHandshakeMismatchErrorCode, "helloBack doesnt match"));
        return false;
    }
    return true;
}

std::optional<std::string> TBSessionSecretFromValue(const pf::Value& value) {
    if (value.isString()) {
        // An empty string gives nullopt, so the caller keeps the secret it already has instead of
        // storing an empty one.
        if (value.asString().empty()) return std::nullopt;
        return value.asString();
    }
    if (value.isInteger()) {
        // An integer flagged unsigned is printed through asUInteger and a signed one through
        // asInteger, so each keeps its own decimal text.
        return value.isUnsigned() ? std::to_string(value.asUInteger()) : std::to_string(value.asInteger());
    }
    if (value.isReal()) {
        double number = value.asReal();
        // NaN and infinities would print as words, not digits, so they give no secret.
        if (!std::isfinite(number)) return std::nullopt;
        char text[64];
        // %.15g drops a zero fraction and keeps up to 15 significant digits: 1234.0 gives "1234",
        // 0.5 gives "0.5", 1e20 gives "1e+20".
        std::snprintf(text, sizeof text, "%.15g", number);
        return std::string(text);
    }
    return std::nullopt;
}

namespace {

// Builds a deep copy rather than editing in place, so the caller's message is unchanged. The whole
// value under a "Secret" key is replaced, even when it is a container. Scalars are returned as
// they are.
pf::Value redacted(const pf::Value& value) {
    if (value.isDictionary()) {
        pf::Value copy = pf::Value::dictionary();
        for (const auto& [key, entry] : value.asDictionary()) {
            copy.set(key, key == TBSessionSecretKey ? pf::Value("<redacted>") : redacted(entry));
        }
        return copy;
    }
    if (value.isArray()) {
        pf::Value copy = pf::Value::array();
        // Arrays are walked too, so a "Secret" inside a dictionary held in an array is still
        // hidden.
        for (const pf::Value& entry : value.asArray()) copy.append(redacted(entry));
        return copy;
    }
    return value;
}

}  // namespace

// Meant only for logging; the text shows "<redacted>" where each secret value was.
std::string TBSessionRedactedDescription(const pf::Value& value) { return redacted(value).description(); }
