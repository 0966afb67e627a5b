/*
 * Keeps the remote settings (files base, website base, timeout) under one mutex, builds requests
 * from them, and turns each HTTP answer into either a dictionary or an error through interpret,
 * which logs every failure under the caller's name. Each asynchronous load creates its own client
 * and registers its task in a shared table under a rising number; the task's callback runs the
 * completion and then removes that entry. TBEndRemotePropertyListLoads cancels whatever is still
 * registered and waits on a condition variable until the table is empty. The synchronous variant
 * uses the caller's client and the same interpretation.
 */
#include "CorvaKit/Utils/TBRemotePropertyList.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "CorvaKit/Utils/TBAppInfo.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Net/URLRequest.h"

namespace {

// An empty base means the default is used; see the getters below.
struct Settings {
    std::mutex mutex;
    std::string filesBase;
    std::string websiteBase;
    double timeout = pf::URLRequest::kDefaultTimeoutInterval;
};

Settings& settings() {
    // Allocated once and never deleted, so the getters keep working during static destruction.
    static Settings* s = new Settings();
    return *s;
}

// The loads under way, by number, so that the end of the program can stop them.
struct Loads {
    std::mutex mutex;
    std::condition_variable ended;
    // Pre-incremented before use, so the first load is numbered 1.
    uint64_t next = 0;
    // Weak pointers, so the table never keeps a task alive; the task's own callback erases its
    // entry.
    std::map<uint64_t, std::weak_ptr<pf::HTTPDataTask>> tasks;
};

Loads& loads() {
    static Loads* l = new Loads();  // never destroyed: a load may answer while the statics go
    return *l;
}

std::string trimmedBase(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

pf::HTTPRequest makeRequest(const std::string& url, pf::HTTPCachePolicy cachePolicy) {
    pf::HTTPRequest request(url);
    request.cachePolicy = cachePolicy;
    // The timeout is read when the request is built, so a change affects only later loads.
    request.timeoutInterval = TBRemoteRequestTimeout();
    return request;
}

std::string describe(const pf::HTTPError& error) {
    return "{code: " + std::to_string(error.code) + ", description: " + error.description + "}";
}

// The answer's dictionary, or the error that stands for it (logged).
std::pair<std::optional<pf::Value>, std::optional<pf::HTTPError>> interpret(const std::string& url,
                                                                            const pf::HTTPResult& result,
                                                                            const char* caller) {
    // A transport failure, a cancel included, passes the client's own error through unchanged.
    if (result.error) {
        TBLogError(caller, "Failed to load:%s err: %s", url.c_str(), describe(*result.error).c_str());
        return {std::nullopt, result.error};
    }
    // An error page is not the file, whatever its body says.
    const int status = result.response ? result.response->statusCode : 0;
    if (status < 200 || status > 299) {
        pf::HTTPError error{pf::kHTTPErrorBadServerResponse, "status " + std::to_string(status), url};
        TBLogError(caller, "Failed to load:%s err: %s", url.c_str(), describe(error).c_str());
        return {std::nullopt, error};
    }
    std::string reason;
    auto dictionary = TBRemoteDictionaryFromData(result.data.data(), result.data.size(), &reason);
    if (!dictionary) {
        TBLogError(caller, "remoteValue is invalid err: %s", reason.c_str());
        return {std::nullopt, pf::HTTPError{TBRemoteErrorInvalidPropertyList, reason, url}};
    }
    return {std::move(dictionary), std::nullopt};
}

}  // namespace

std::string TBRemoteFilesBaseURL() {
    std::lock_guard<std::mutex> lock(settings().mutex);
    return settings().filesBase.empty() ? std::string(TBRemoteFilesDefaultBaseURL) : settings().filesBase;
}

void TBSetRemoteFilesBaseURL(std::string baseURL) {
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().filesBase = trimmedBase(std::move(baseURL));
}

std::string TBRemoteWebsiteBaseURL() {
    std::lock_guard<std::mutex> lock(settings().mutex);
    return settings().websiteBase.empty() ? std::string(TBAppDefaultWebsiteURLString) : settings().websiteBase;
}

void TBSetRemoteWebsiteBaseURL(std::string baseURL) {
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().websiteBase = trimmedBase(std::move(baseURL));
}

double TBRemoteRequestTimeout() {
    std::lock_guard<std::mutex> lock(settings().mutex);
    return settings().timeout;
}

void TBSetRemoteRequestTimeout(double seconds) {
    std::lock_guard<std::mutex> lock(settings().mutex);
    // Zero, negative and NaN (for which the comparison is false) all fall back to the platform
    // default.
    settings().timeout = seconds > 0 ? seconds : pf::URLRequest::kDefaultTimeoutInterval;
}

std::string TBRemoteFilesURL(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return TBRemoteFilesBaseURL() + "/" + std::string(path);
}

std::optional<pf::Value> TBRemoteDictionaryFromData(const uint8_t* bytes, size_t length, std::string* error) {
    std::string reason;
    // A zero-length body skips the parser, so it is reported as "empty answer" rather than as a
    // parse reason.
    auto value = length ? pf::Value::parse(bytes, length, &reason) : std::nullopt;
    if (!value) {
        if (error) *error = length ? (reason.empty() ? "not a property list" : reason) : "empty answer";
        return std::nullopt;
    }
    if (!value->isDictionary()) {
        if (error) *error = "the root is not a dictionary";
        return std::nullopt;
    }
    return value;
}

bool TBRemoteBool(const pf::Value& dictionary, std::string_view key) {
    // A root that is not a dictionary reads as a missing key.
    const pf::Value* v = dictionary.isDictionary() ? dictionary.find(key) : nullptr;
    // Only a boolean true counts; a string "YES" or the number 1 reads false.
    return v && v->isBoolean() && v->asBool();
}

std::optional<std::string> TBRemoteString(const pf::Value& dictionary, std::string_view key) {
    const pf::Value* v = dictionary.isDictionary() ? dictionary.find(key) : nullptr;
    if (!v || !v->isString()) return std::nullopt;
    return v->asString();
}

void TBLoadRemotePropertyList(const std::string& url, pf::HTTPCachePolicy cachePolicy, const char* caller,
                              TBRemotePropertyListCompletion completion) {
    // The client lives until its one task has answered: the completion holds it, and the task
    // drops the completion once it has run.
    auto client = pf::HTTPClient::create();
    // The client sits in a shared slot so the callback can drop it with reset() even though the
    // callback is copied.
    auto holder = std::make_shared<std::shared_ptr<pf::HTTPClient>>(client);
    // Copied so the caller's pointer need not outlive this call.
    const std::string who = caller ? caller : "TBLoadRemotePropertyList";
    uint64_t number = 0;
    {
        std::lock_guard<std::mutex> lock(loads().mutex);
        number = ++loads().next;
    }
    auto task = client->dataTask(
        makeRequest(url, cachePolicy),
        [url, who, holder, number, completion = std::move(completion)](const pf::HTTPResult& result) {
            // The completion runs before the entry is erased, so TBEndRemotePropertyListLoads does
            // not return true until completions have returned.
            auto [dictionary, error] = interpret(url, result, who.c_str());
            if (completion) completion(std::move(dictionary), std::move(error));
            // The client and its thread end here, on the client's own queue.
            holder->reset();
            std::lock_guard<std::mutex> lock(loads().mutex);
            loads().tasks.erase(number);
            loads().ended.notify_all();
        });
    {
        std::lock_guard<std::mutex> lock(loads().mutex);
        // Registered before resume(), so the callback's erase always finds an entry that already
        // exists.
        loads().tasks[number] = task;
    }
    // From here only the callback's holder keeps the client alive.
    client.reset();
    task->resume();
}

bool TBEndRemotePropertyListLoads(double seconds) {
    std::vector<std::shared_ptr<pf::HTTPDataTask>> under;
    {
        std::lock_guard<std::mutex> lock(loads().mutex);
        for (const auto& [number, weak] : loads().tasks)
            if (auto task = weak.lock()) under.push_back(task);
    }
    // cancel() is called after the lock is released, because each callback takes the same mutex to
    // erase its entry.
    for (const auto& task : under) task->cancel();
    // Cleared before waiting so that this function keeps no task alive during the wait.
    under.clear();
    std::unique_lock<std::mutex> lock(loads().mutex);
    // A negative wait is clamped to 0, which only checks once; the result is whether the table is
    // empty.
    return loads().ended.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)),
                                  [] { return loads().tasks.empty(); });
}

std::optional<pf::Value> TBLoadRemotePropertyListSynchronously(pf::HTTPClient& client, const std::string& url,
                                                              pf::HTTPCachePolicy cachePolicy, const char* caller) {
    // Blocks the calling thread; this load is not registered in the table, so
    // TBEndRemotePropertyListLoads does not cancel it.
    const pf::HTTPResult result = client.sendSynchronousRequest(makeRequest(url, cachePolicy));
    // Only the dictionary is returned; interpret has already logged any error, which is then
    // dropped.
    return interpret(url, result, caller ? caller : "TBLoadRemotePropertyListSynchronously").first;
}
