/*
 * Reads the three messages the desktop sends on the primary connection: the peer's hello, its
 * pairing decision and its datagram-port reply. Each reader first checks the payload's shape, then
 * answers a verdict. It writes its results only through the pointers it is given, and only when
 * those are not null. Anything logged about a payload goes through TBSessionRedactedDescription.
 */
#include "Connectivity/Interface/Net/Client/TBNetSessionProtocol.h"

#include "Connectivity/Interface/TBSessionProtocol.h"
#include "CorvaKit/Utils/TBLog.h"

TBNetHelloCheck TBNetSessionReadHello(const pf::Value& hello, std::optional<std::string>* name,
                                      std::optional<std::string>* secret) {
    if (!hello.isDictionary()) {
        TBLogError(TB_FUNC, "helloRecvDict is not a valid dict: %s", TBSessionRedactedDescription(hello).c_str());
        return TBNetHelloCheck::notDictionary;
    }
    const pf::Value& command = hello.get(TBNetSessionCommandKey);
    // A missing or non-string command counts as notHello, the same as a different command, and not
    // as a malformed dictionary.
    if (!command.isString() || command.asString() != TBNetSessionHelloCommand) return TBNetHelloCheck::notHello;
    // The outputs are written only after the command matched, so a notHello or notDictionary
    // answer leaves both untouched.
    if (name) *name = hello.get(TBNetSessionNameKey).string();
    if (secret) *secret = hello.get(TBSessionSecretKey).string();
    return TBNetHelloCheck::valid;
}

TBNetDecision TBNetSessionReadDecision(const pf::Value& decision, std::optional<std::string>* secret) {
    if (!decision.isDictionary()) {
        TBLogError(TB_FUNC, "recvDecisionDict is not valid dict it's: %s", TBSessionRedactedDescription(decision).c_str());
        return TBNetDecision::notDictionary;
    }
    const pf::Value& result = decision.get(TBNetSessionResultKey);
    // Failure is checked first and carries no secret; a success keeps its verdict whatever the
    // Secret entry holds, the secret being what TBSessionSecretFromValue makes of it.
    if (result.isString() && result.asString() == TBNetSessionFailureResult) return TBNetDecision::failure;
    if (result.isString() && result.asString() == TBNetSessionSuccessResult) {
        if (secret) *secret = TBSessionSecretFromValue(decision.get(TBSessionSecretKey));
        return TBNetDecision::success;
    }
    // Any other or missing Result is reported as other, apart from an explicit failure.
    TBLogError(TB_FUNC, "recvDecision is not a success: %s", TBSessionRedactedDescription(decision).c_str());
    return TBNetDecision::other;
}

bool TBNetSessionReadPortReply(const pf::Value& reply, uint16_t* port, TBError* error) {
    if (reply.isNull()) {
        TBLogError(TB_FUNC, "serverPortInfo is nil");
        TBSetError(error, TBSessionError(kTBNetSessionPortReplyMissingErrorCode, "serverPortInfo is nil"));
        return false;
    }
    if (!reply.isDictionary()) {
        TBLogError(TB_FUNC, "serverPortData is not a dictionary: %s", TBSessionRedactedDescription(reply).c_str());
        TBSetError(error, TBSessionError(kTBNetSessionPortReplyNotDictionaryErrorCode, "serverPortData is not a dictionary"));
        return false;
    }
    // A port out of range would be cut to some other port; better none at all.
    const pf::Value& value = reply.get(TBNetDgramPortKey);
    // Both range ends are checked before the narrowing cast below, e.g. 70000 fails here rather
    // than becoming 4464 (70000 − 65536), and 0 fails too.
    bool usable = value.isInteger() && !value.isUnsigned() && value.asInteger() >= 1 && value.asInteger() <= 65535;
    if (!usable) {
        TBLogError(TB_FUNC, "dgramPort is nil");
        TBSetError(error, TBSessionError(kTBNetSessionNoPortErrorCode, "dgramPort is nil"));
        return false;
    }
    if (port) *port = static_cast<uint16_t>(value.asInteger());
    return true;
}
