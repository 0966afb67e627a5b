// The Wi-Fi session's messages on the primary connection: the pairing hello and decision, and the
// datagram-port exchange; keys, codes and the readers of what the desktop sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Connectivity/Socket/TBError.h"
#include "Platform/Foundation/Value.h"

// Pairing: {"Command": "Hello", "Name": host name[, "Secret": ...]} from both sides, then
// {"Result": success or failure[, "Secret": ...]}.
inline constexpr const char* TBNetSessionCommandKey = "Command";
inline constexpr const char* TBNetSessionHelloCommand = "Hello";
inline constexpr const char* TBNetSessionNameKey = "Name";
inline constexpr const char* TBNetSessionResultKey = "Result";
inline constexpr const char* TBNetSessionSuccessResult = "TBNetSessionSuccessResult";
inline constexpr const char* TBNetSessionFailureResult = "TBNetSessionFailureResult";
// Set-up: {"TBNetDgramPortKey": u16} each way, the tablet first.
inline constexpr const char* TBNetDgramPortKey = "TBNetDgramPortKey";

// Codes of the domain "TBSession" that the Wi-Fi sessions add.
inline constexpr int64_t kTBNetSessionPortReplyNotDictionaryErrorCode = 1;  // "serverPortData is not a dictionary"
inline constexpr int64_t kTBNetSessionPortReplyMissingErrorCode = 2;        // "serverPortInfo is nil"
inline constexpr int64_t kTBNetSessionNoPortErrorCode = 3;                  // "dgramPort is nil"
inline constexpr int64_t kTBNetSessionPairingDeniedErrorCode = 500;         // "pairing denied by delegate"
inline constexpr int64_t kTBNetSessionNoAddressesErrorCode = 1001;          // "no addresses to connect to"
// A failed Bonjour resolution: this domain, code 1, the resolver's error dictionary as user info.
inline constexpr const char* kTBNetClientSessionErrorDomain = "TBNetClientSession";
inline constexpr int64_t kTBNetClientSessionResolveErrorCode = 1;

enum class TBNetHelloCheck { valid, notDictionary, notHello };
// The peer's hello: its name when that is a string, and its secret when that is a string.
TBNetHelloCheck TBNetSessionReadHello(const pf::Value& hello, std::optional<std::string>* name,
                                      std::optional<std::string>* secret);

enum class TBNetDecision { success, failure, other, notDictionary };
// The peer's decision, and the secret that came with it in the form the tablet keeps
// (TBSessionSecretFromValue).
TBNetDecision TBNetSessionReadDecision(const pf::Value& decision, std::optional<std::string>* secret);

// The desktop's port reply (null when the payload held no property list): 2 without one, 1 when it
// is no dictionary, 3 without a port; a port that is not a whole number from 1 to 65,535
// counts as none.
bool TBNetSessionReadPortReply(const pf::Value& reply, uint16_t* port, TBError* error);
