// The session bootstrap's messages on the primary connection: keys, codes, and the readers of what
// the peer sends.
//
// Every bootstrap message is one framed message whose payload is a property-list payload. The
// readers take the decoded property list (null when the payload held none) and never trust it:
// each answers false with the session error the step reports. Log lines never show a secret.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Connectivity/Socket/TBError.h"
#include "Platform/Foundation/Value.h"

// Domain of every session failure, whatever the transport.
inline constexpr const char* kTBSessionErrorDomain = "TBSession";

// The connectivity protocol version this side speaks; peers of 4 or lower are a legacy generation.
inline constexpr int64_t kTBConnectivityProtocolVersion = 12;
inline constexpr int64_t kTBConnectivityLegacyVersionMax = 4;

// The info dictionary.
inline constexpr const char* TBConnectivityVersionKey = "TBConnectivityVersion";
inline constexpr const char* TBBinaryDateKey = "TBBinaryDate";
inline constexpr const char* TBBinaryTimeKey = "TBBinaryTime";
inline constexpr const char* TBHostNameKey = "TBHostName";
inline constexpr const char* TBDevicePlatformStringKey = "TBDevicePlatformString";
// The same-version ping-pong.
inline constexpr const char* TBConnectivitySameVersionKey = "TBConnectivitySameVersion";
inline constexpr const char* TBConnectivityVersionDoneCommand = "TBConnectivityVersionDone";
// Pairing messages carry secrets under this key (Wi-Fi hello and decision).
inline constexpr const char* TBSessionSecretKey = "Secret";

// Codes of the domain "TBSession".
inline constexpr int64_t kTBSessionHandshakeNoReplyErrorCode = 1000;     // "helloBackString is nil"
inline constexpr int64_t kTBSessionHandshakeNotStringErrorCode = 1001;   // "helloBackString is not a NSString"
inline constexpr int64_t kTBSessionHandshakeMismatchErrorCode = 1002;    // "helloBack doesnt match"
inline constexpr int64_t kTBSessionInvalidRemoteInfoErrorCode = 2000;    // bad or version-less info
inline constexpr int64_t kTBSessionBadPingErrorCode = 3001;              // "msgODict bad"
inline constexpr int64_t kTBSessionSameVersionMismatchErrorCode = 3002;  // verdicts differ
inline constexpr int64_t kTBSessionDoneNotStringErrorCode = 3003;        // "clientDoneString invalid"
inline constexpr int64_t kTBSessionUnexpectedDoneErrorCode = 3004;       // not the done command
inline constexpr int64_t TBSessionVersionMissmatchLegacyErrorCode = 666666;
inline constexpr int64_t TBSessionVersionMissmatchErrorCode = 777777;
inline constexpr int64_t TBSessionIdentityMissmatchErrorCode = 888888;

// {"err": message} in the domain "TBSession".
TBError TBSessionError(int64_t code, const std::string& message);

// The peer's info dictionary: its connectivity version as an integer. 2000 "remote version dict is
// not valid" when it is no dictionary, "Cant find TBConnectivityVersionKey" when the version is
// missing or is no number.
bool TBSessionReadRemoteInfo(const pf::Value& info, int64_t* version, TBError* error);
// The server's first ping-pong message, {"TBConnectivitySameVersion": number}: its verdict. 3001.
bool TBSessionReadServerPing(const pf::Value& ping, bool* serverHasSame, TBError* error);
// The server's closing ping-pong message: the string "TBConnectivityVersionDone". 3003, 3004.
bool TBSessionCheckVersionDone(const pf::Value& done, TBError* error);
// The peer's handshake reply: the handshake phrase, whole. 1000, 1001, 1002.
bool TBSessionCheckHandshakeReply(const pf::Value& reply, TBError* error);

// A secret received from the peer in the form it is kept: a non-empty string as it is, an integer
// (or a real) as its decimal text. nullopt for anything else (missing, empty, boolean, container),
// which must leave a stored secret alone.
std::optional<std::string> TBSessionSecretFromValue(const pf::Value& value);
// The value's description with every "Secret" entry, at any depth, shown as "<redacted>".
std::string TBSessionRedactedDescription(const pf::Value& value);
