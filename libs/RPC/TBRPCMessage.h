// The remote-call messages, channel 4, stream transport; every payload is a property-list payload.
//
//   type 0, invocation:  [call UUID, registered name, operation ("launchUrl:"), type string,
//                         the object arguments in order]      (a completion callback is not sent)
//   type 1, error:       {"uuid": call UUID, or "-" when the invocation could not be read,
//                         "error": {"domain": text, "code": integer, "userInfo": dictionary}}
//   type 2, completion:  {"uuid": call UUID}
//
// Other stream types and every datagram are ignored. Errors are of the domain "RPC", each with its
// text under the localised-description key:
//   0 "No connection"                                          caller: not connected
//   1 "Invalid message, not enough element"                    callee: unreadable invocation
//   2 "Attempted to message registered name %@ but was nil"    callee: nothing exported there
//   3 "Does not recognize selector %@"                         callee: no such exported call
//   4 "Disconnected"                                           caller: the link went first
//   5 "Unable to send message"                                 caller: the link refused the call
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "Connectivity/Socket/TBError.h"
#include "Platform/Foundation/Value.h"

inline constexpr uint8_t TBRPCMessageTypeInvocation = 0;
inline constexpr uint8_t TBRPCMessageTypeError = 1;
inline constexpr uint8_t TBRPCMessageTypeCompletion = 2;

inline constexpr const char* TBRPCErrorDomain = "RPC";
inline constexpr int64_t TBRPCErrorNoConnection = 0;
inline constexpr int64_t TBRPCErrorInvalidMessage = 1;
inline constexpr int64_t TBRPCErrorNilRegisteredName = 2;
inline constexpr int64_t TBRPCErrorUnrecognizedSelector = 3;
inline constexpr int64_t TBRPCErrorDisconnected = 4;
inline constexpr int64_t TBRPCErrorSendFailed = 5;

// The UUID of an error answering an invocation that could not be read.
inline constexpr const char* TBRPCUnreadableUUID = "-";

// An error of the domain "RPC" with the code's text (filled with `argument` for codes 2 and 3).
TBError TBRPCErrorWithCode(int64_t code, const std::string& argument = "");

// A new call UUID: 36 characters, upper-case hexadecimal in groups of 8, 4, 4, 4 and 12.
std::string TBRPCMakeUUID();

// Raised by a call whose arguments break the protocol's rules: a programming error of the caller.
class TBRPCInvalidTypeException : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
    static constexpr const char* kName = "InvalidTypeException";
};

struct TBRPCInvocation {
    std::string uuid;
    std::string name;
    std::string operation;
    std::string typeString;
    pf::Value::Array arguments;
    // False when the name, the operation or the type string came as something other than a text;
    // the field then holds that value's description, which nothing is exported under.
    bool nameIsText = true;
    bool operationIsText = true;

    pf::Value payload() const;
    // nullopt unless the payload is an array of more than three elements whose first is a string
    // (an invocation that cannot be answered by its identifier is no invocation).
    static std::optional<TBRPCInvocation> read(const pf::Value& payload);
};

// An error or completion message as received.
struct TBRPCReply {
    std::optional<std::string> uuid;  // nullopt: missing
    TBError error;                    // none for a completion

    // A completion carries no error. An error message whose "error" cannot be read still fails its
    // call, with error 1.
    static TBRPCReply read(const pf::Value& payload, uint8_t type);
};

pf::Value TBRPCErrorPayload(const std::string& uuid, const TBError& error);
pf::Value TBRPCCompletionPayload(const std::string& uuid);
