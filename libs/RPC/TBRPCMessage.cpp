/*
 * Builds and reads the wire forms of the RPC messages: an invocation as a flat array, and error
 * and completion replies as dictionaries keyed by the call's UUID. It also makes the RPC error
 * values and the call UUIDs. Reading is lenient: a field of the wrong type becomes a text or a
 * default, and flags record where that happened so that later lookups fail cleanly.
 */
#include "RPC/TBRPCMessage.h"

#include <cstdio>
#include <random>

// The argument is used only by codes 2 and 3. Any code outside 0 to 5 gets "Unknown error".
TBError TBRPCErrorWithCode(int64_t code, const std::string& argument) {
    std::string text;
    switch (code) {
        case TBRPCErrorNoConnection:
            text = "No connection";
            break;
        case TBRPCErrorInvalidMessage:
            text = "Invalid message, not enough element";
            break;
        case TBRPCErrorNilRegisteredName:
            text = "Attempted to message registered name " + argument + " but was nil";
            break;
        case TBRPCErrorUnrecognizedSelector:
            text = "Does not recognize selector " + argument;
            break;
        case TBRPCErrorDisconnected:
            text = "Disconnected";
            break;
        case TBRPCErrorSendFailed:
            text = "Unable to send message";
            break;
        default:
            text = "Unknown error";
            break;
    }
    return TBError(TBRPCErrorDomain, code, pf::Value::Dictionary{{TBLocalizedDescriptionKey, text}});
}

std::string TBRPCMakeUUID() {
    // Each thread has its own generator, seeded once from random_device on its first use in that
    // thread, so concurrent calls need no lock.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    uint64_t high = generator();
    uint64_t low = generator();
    // Version 4, variant 10.
    high = (high & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
    low = (low & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
    // Room for the 36 characters plus the terminating null that snprintf writes.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                  static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
    return text;
}

pf::Value TBRPCInvocation::payload() const {
    // The four header fields come first, so the arguments start at index 4; read depends on that
    // layout.
    pf::Value::Array array{uuid, name, operation, typeString};
    array.insert(array.end(), arguments.begin(), arguments.end());
    return pf::Value(std::move(array));
}

std::optional<TBRPCInvocation> TBRPCInvocation::read(const pf::Value& payload) {
    const pf::Value::Array& array = payload.asArray();
    // Fewer than four elements, or a UUID that is not a string, makes the payload unreadable; the
    // receiver then answers under the "-" UUID.
    if (array.size() < 4 || !array[0].isString()) return std::nullopt;
    // A header field that is not text is kept as its description, so a lookup by name or operation
    // cannot find an export.
    auto text = [](const pf::Value& v) { return v.isString() ? v.asString() : v.description(); };
    TBRPCInvocation invocation;
    invocation.uuid = array[0].asString();
    invocation.name = text(array[1]);
    invocation.operation = text(array[2]);
    invocation.typeString = text(array[3]);
    invocation.nameIsText = array[1].isString();
    // The operation and the type string must both be text; if either is not, the checker rejects
    // the call.
    invocation.operationIsText = array[2].isString() && array[3].isString();
    // Everything after the four header fields is an argument, and there may be none.
    invocation.arguments.assign(array.begin() + 4, array.end());
    return invocation;
}

TBRPCReply TBRPCReply::read(const pf::Value& payload, uint8_t type) {
    TBRPCReply reply;
    reply.uuid = payload.get("uuid").string();
    // A completion carries no error, so the reply's error stays the default value.
    if (type != TBRPCMessageTypeError) return reply;
    const pf::Value& error = payload.get("error");
    // An unreadable error still fails the pending call, with error 1 instead of the peer's error.
    if (!error.isDictionary()) {
        reply.error = TBRPCErrorWithCode(TBRPCErrorInvalidMessage);
        return reply;
    }
    const pf::Value& userInfo = error.get("userInfo");
    // A missing domain falls back to "RPC", and a userInfo that is not a dictionary becomes a null
    // value.
    reply.error = TBError(error.get("domain").string().value_or(TBRPCErrorDomain), error.get("code").asInteger(),
                          userInfo.isDictionary() ? userInfo : pf::Value());
    return reply;
}

pf::Value TBRPCErrorPayload(const std::string& uuid, const TBError& error) {
    pf::Value info = pf::Value::Dictionary{{"domain", error.domain()}, {"code", error.code()}};
    // userInfo is written only when it is a dictionary, which matches what TBRPCReply::read
    // accepts.
    if (error.userInfo().isDictionary()) info.set("userInfo", error.userInfo());
    return pf::Value::Dictionary{{"uuid", uuid}, {"error", std::move(info)}};
}

pf::Value TBRPCCompletionPayload(const std::string& uuid) { return pf::Value::Dictionary{{"uuid", uuid}}; }
