// The mailing-list service's client: one shared instance that, given the account's API key, calls
// one of the service's API methods with a parameter dictionary and replies with the answer's status
// code, its body and the error that kept an answer from coming.
//
//     auto client = TBMailingListClient::sharedInstance();
//     client->setApiKey(key);
//     client->callApiMethod("lists/subscribe", params, [](int status, auto body, auto error) { ... });
//
// A call is one HTTPS POST of the parameters as JSON to "<service>/<method>.json"; the key travels
// inside that body as "apikey", never in the address, and is never written to the log. The reply
// runs on the HTTP client's queue, not on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Net/HTTPClient.h"
#include "Platform/Foundation/Value.h"

class TBMailingListClient {
public:
    using Reply = std::function<void(int statusCode, std::optional<std::vector<uint8_t>> body,
                                     std::optional<pf::HTTPError> error)>;

    // The user-defaults key of the service's address (a setting so that a test, or a move of the
    // service, needs no new build); without it the address follows from the key's data centre.
    static constexpr const char* kServiceURLKey = "TBMailingListServiceURL";
    static constexpr double kTimeoutInterval = 30;

    static std::shared_ptr<TBMailingListClient> sharedInstance();

    void setApiKey(std::string key);

    // The service's address for a key: "https://<dc>.api.corvane-lists.com/2.0/", where <dc> is
    // the text after the key's last hyphen ("us1" when the key has none or it is not a plain
    // lower-case name), or the setting when one is stored.
    static std::string serviceURLForKey(const std::string& key);

    // The POST a call sends (for the log-free check of what leaves the tablet).
    pf::HTTPRequest requestForMethod(const std::string& method, const pf::Value& parameters) const;

    void callApiMethod(const std::string& method, const pf::Value& parameters, Reply reply);

private:
    mutable std::mutex mutex_;
    std::string apiKey_;
};
