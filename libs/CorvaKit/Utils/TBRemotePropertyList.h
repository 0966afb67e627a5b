// Small property lists the maker publishes on its servers (switches for prompts, banners and
// notices): where they live, how they are fetched, and how their values are read.
//
// What comes from the network is outside input: the root must be a dictionary, a switch is on only
// for a boolean true, a text is taken only when it is a string.
//
//     TBLoadRemotePropertyList(TBRemoteFilesURL("Octavo/inapp/config.plist"),
//                              pf::HTTPCachePolicy::ReloadIgnoringLocalCacheData, TB_FUNC,
//                              [](std::optional<pf::Value> dict, std::optional<pf::HTTPError> error) {
//                                  // on the client's callback queue
//                              });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Net/HTTPClient.h"
#include "Platform/Foundation/Value.h"

// The file-storage endpoint that serves the in-app configuration files.
inline constexpr const char* TBRemoteFilesDefaultBaseURL = "https://files.corvane.com/vellumix";
// The answer was not a property list with a dictionary at its root.
inline constexpr int TBRemoteErrorInvalidPropertyList = -1017;

// The base of the remote files (no trailing slash); tests point it at a server of their own, an
// empty text restores the default.
std::string TBRemoteFilesBaseURL();
void TBSetRemoteFilesBaseURL(std::string baseURL);
// The base of the maker's web site (the info lists of notices), likewise replaceable.
std::string TBRemoteWebsiteBaseURL();
void TBSetRemoteWebsiteBaseURL(std::string baseURL);
// Seconds without progress after which a remote load gives up (the platform's 60 by default).
double TBRemoteRequestTimeout();
void TBSetRemoteRequestTimeout(double seconds);

// "<base>/<path>".
std::string TBRemoteFilesURL(std::string_view path);

// Parses an answer body: a property list (binary or XML) whose root is a dictionary. nullopt
// otherwise, with the reason in *error.
std::optional<pf::Value> TBRemoteDictionaryFromData(const uint8_t* bytes, size_t length, std::string* error);
// Whether the key holds boolean true; any other kind or a missing key reads as NO.
bool TBRemoteBool(const pf::Value& dictionary, std::string_view key);
// The key's string; nullopt for a missing key or another kind.
std::optional<std::string> TBRemoteString(const pf::Value& dictionary, std::string_view key);

using TBRemotePropertyListCompletion =
    std::function<void(std::optional<pf::Value> dictionary, std::optional<pf::HTTPError> error)>;

// Fetches the list and answers on the client's callback queue: (dictionary, nullopt) or (nullopt,
// error). Failures are logged for `caller`: "Failed to load:<url> err: <error>" when no answer came
// or the server answered with an error status, "remoteValue is invalid err: <reason>" when the body
// is no dictionary. Each call holds its own client and task until it has answered, so loads that
// overlap never take each other's answer.
void TBLoadRemotePropertyList(const std::string& url, pf::HTTPCachePolicy cachePolicy, const char* caller,
                              TBRemotePropertyListCompletion completion);
// Cancels every load still under way (each answers its completion with the cancel) and waits, at
// most `seconds`, until their clients and their threads are gone. The application calls it when
// its run loop has ended, so that no client's thread outlives main. True when none is left.
bool TBEndRemotePropertyListLoads(double seconds);
// The same, waiting for the answer on the calling thread, through the caller's client: another
// thread ends the wait with client.cancelAllTasks() (the answer is then nullopt).
std::optional<pf::Value> TBLoadRemotePropertyListSynchronously(pf::HTTPClient& client, const std::string& url,
                                                              pf::HTTPCachePolicy cachePolicy, const char* caller);
