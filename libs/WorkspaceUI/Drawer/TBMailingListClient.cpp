/*
 * Sends one mailing-list API call as a JSON POST and hands the answer back through a reply
 * callback. The shared instance keeps the API key under a mutex. requestForMethod copies that key
 * under the lock, puts it into the parameter dictionary as "apikey", takes the address from
 * serviceURLForKey and serializes the body. callApiMethod builds that request, starts it on an
 * HTTP client of its own, and reduces the result to a status, an optional body and an optional
 * error. A call made before setApiKey sends an empty key to the "us1" address.
 */
#include "WorkspaceUI/Drawer/TBMailingListClient.h"

#include "CorvaKit/Data/TBWriteData.h"
#include "Platform/Foundation/UserDefaults.h"

std::shared_ptr<TBMailingListClient> TBMailingListClient::sharedInstance() {
    // A function-local static is initialised once, and thread-safely, so every caller gets the
    // same instance.
    static const std::shared_ptr<TBMailingListClient> shared = std::make_shared<TBMailingListClient>();
    return shared;
}

void TBMailingListClient::setApiKey(std::string key) {
    // This lock pairs with the one in requestForMethod, so a call never reads a key that is half
    // written.
    std::lock_guard<std::mutex> lock(mutex_);
    apiKey_ = std::move(key);
}

std::string TBMailingListClient::serviceURLForKey(const std::string& key) {
    // A stored setting wins over the key; an empty stored string counts as no setting.
    if (auto stored = pf::UserDefaults::standard().string(kServiceURLKey); stored && !stored->empty()) {
        std::string url = *stored;
        if (url.back() != '/') url += '/';
        return url;
    }
    std::string centre;
    // Only the text after the last hyphen counts. A key "abc123-us7" gives "us7"; a key with no
    // hyphen, or one ending in a hyphen, leaves the name empty.
    if (size_t dash = key.rfind('-'); dash != std::string::npos) centre = key.substr(dash + 1);
    // The data centre becomes part of a host name: only a short plain name may go there.
    bool plain = !centre.empty() && centre.size() <= 8;
    // Upper case, dots or slashes fail the test: "US7" or "us7.x" falls back to "us1".
    for (char c : centre) plain = plain && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
    if (!plain) centre = "us1";
    return "https://" + centre + ".api.corvane-lists.com/2.0/";
}

pf::HTTPRequest TBMailingListClient::requestForMethod(const std::string& method, const pf::Value& parameters) const {
    std::string key;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The key is copied out so that no lock is held while the request is built.
        key = apiKey_;
    }
    // Parameters that are not a dictionary are dropped, so there is always a dictionary to carry
    // the key.
    pf::Value body = parameters.isDictionary() ? parameters : pf::Value::dictionary();
    body.set("apikey", key);
    pf::HTTPRequest request(serviceURLForKey(key) + method + ".json");
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    request.cachePolicy = pf::HTTPCachePolicy::ReloadIgnoringLocalCacheData;
    request.timeoutInterval = kTimeoutInterval;
    // If serialization fails, the body stays empty and the POST still goes out without one.
    if (auto json = TBWriteData::writeDataWithJSON(body)) {
        const auto* bytes = static_cast<const uint8_t*>(json->bytes());
        request.body.assign(bytes, bytes + json->length());
    }
    return request;
}

void TBMailingListClient::callApiMethod(const std::string& method, const pf::Value& parameters, Reply reply) {
    pf::HTTPRequest request = requestForMethod(method, parameters);
    // Each call has a client of its own, which lives until the call has answered (the completion
    // holds it and the task drops the completion once it has run): calls that overlap never
    // cancel each other.
    auto client = pf::HTTPClient::create();
    // The extra level of indirection lets the completion reset the shared pointer it captured by
    // copy, which releases the client from inside the callback.
    auto holder = std::make_shared<std::shared_ptr<pf::HTTPClient>>(client);
    auto task = client->dataTask(std::move(request), [holder, reply = std::move(reply)](const pf::HTTPResult& result) {
        if (reply) {
            // Status 0 means no response arrived at all, for example after a network error.
            const int status = result.response ? result.response->statusCode : 0;
            std::optional<std::vector<uint8_t>> body;
            // An answer with no data gives an absent body, not an empty vector.
            if (result.response && !result.data.empty()) body = result.data;
            reply(status, std::move(body), result.error);
        }
        holder->reset();
    });
    task->resume();
}
