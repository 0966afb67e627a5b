// HTTP(S) client: data tasks that fetch one request's answer and hand it to a serial queue of the
// client.
//
//     auto client = pf::HTTPClient::create();
//     pf::HTTPRequest request("https://example.test/inapp/config.plist");
//     request.cachePolicy = pf::HTTPCachePolicy::ReloadIgnoringLocalCacheData;
//     auto task = client->dataTask(request, [](const pf::HTTPResult& r) {
//         // on client->callbackQueue(): r.error, or r.response->statusCode and r.data
//     });
//     task->resume();
//
// A status of 404 or 500 is an answer, not an error; errors are what kept an answer from coming
// (no connection, a certificate the client does not trust, the time-out, a body over the client's
// limit, a cancel). Every task calls its completion exactly once, a cancelled one with
// kHTTPErrorCancelled.
//
// Which transport answers is the process's choice: create() calls the factory installed with
// setFactory. The program installs the network one (libs/Platform/Net/HTTP); tests install
// ScriptedHTTPClient or a network client of their own. With none installed every task fails
// with kHTTPErrorUnsupportedURL, so nothing reaches the network by accident.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Foundation/Queue.h"

namespace pf {

// The request's wish about cached answers. This system keeps no cache of answers, so every
// policy loads from the server; the policy is kept for whoever looks at the request.
enum class HTTPCachePolicy {
    UseProtocolCachePolicy,
    ReloadIgnoringLocalCacheData,
    ReloadIgnoringLocalAndRemoteCacheData,
    ReturnCacheDataElseLoad,
    ReturnCacheDataDontLoad,
};

using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, names compared without regard to case.
std::optional<std::string> headerValue(const HTTPHeaders& headers, std::string_view name);

struct HTTPRequest {
    HTTPRequest() = default;
    explicit HTTPRequest(std::string u) : url(std::move(u)) {}

    std::string url;
    std::string method = "GET";
    HTTPHeaders headers;
    std::vector<uint8_t> body;
    HTTPCachePolicy cachePolicy = HTTPCachePolicy::UseProtocolCachePolicy;
    // Seconds without progress (connecting, or no byte moving) after which the task fails with
    // kHTTPErrorTimedOut.
    double timeoutInterval = 60;
    // Seconds the whole transfer may take, however steadily bytes trickle in, after which it fails
    // with kHTTPErrorTimedOut.
    double deadline = 120;
};

struct HTTPResponse {
    std::string url;  // after any redirection
    int statusCode = 0;
    HTTPHeaders headers;

    std::optional<std::string> header(std::string_view name) const { return headerValue(headers, name); }
};

// Error codes (the domain is kHTTPErrorDomain).
constexpr int kHTTPErrorUnknown = -1;
constexpr int kHTTPErrorCancelled = -999;
constexpr int kHTTPErrorBadURL = -1000;
constexpr int kHTTPErrorTimedOut = -1001;
constexpr int kHTTPErrorUnsupportedURL = -1002;
constexpr int kHTTPErrorCannotFindHost = -1003;
constexpr int kHTTPErrorCannotConnectToHost = -1004;
constexpr int kHTTPErrorNetworkConnectionLost = -1005;
constexpr int kHTTPErrorTooManyRedirects = -1007;
constexpr int kHTTPErrorBadServerResponse = -1011;
constexpr int kHTTPErrorDataLengthExceedsMaximum = -1103;
constexpr int kHTTPErrorSecureConnectionFailed = -1200;
constexpr int kHTTPErrorServerCertificateUntrusted = -1202;
constexpr const char* kHTTPErrorDomain = "pf.HTTPError";

struct HTTPError {
    int code = kHTTPErrorUnknown;
    std::string description;
    std::string url;  // the request's
};

struct HTTPResult {
    std::vector<uint8_t> data;
    std::optional<HTTPResponse> response;  // set when an answer came
    std::optional<HTTPError> error;        // set when none did

    std::string text() const { return std::string(data.begin(), data.end()); }
};

class HTTPClient;

class HTTPDataTask : public std::enable_shared_from_this<HTTPDataTask> {
public:
    enum class State { Suspended, Running, Completed };
    using Completion = std::function<void(const HTTPResult&)>;

    uint64_t taskIdentifier() const { return id_; }
    const HTTPRequest& originalRequest() const { return request_; }
    State state() const { return state_.load(); }

    // Starts the transfer; once only, later calls do nothing.
    void resume();
    // Ends the task at once with kHTTPErrorCancelled unless it has already ended; the completion
    // then runs (on its queue) without waiting for the transfer to wind down.
    void cancel();

    // For the transports: ends the task with this result; a task that already ended ignores it.
    // Answers true when this result is the one delivered.
    bool finish(HTTPResult result);

    // Use HTTPClient::dataTask.
    HTTPDataTask(std::weak_ptr<HTTPClient> client, uint64_t id, HTTPRequest request, Completion completion,
                 std::shared_ptr<Queue> queue);

private:
    std::weak_ptr<HTTPClient> client_;
    const uint64_t id_;
    const HTTPRequest request_;
    std::atomic<State> state_{State::Suspended};
    std::mutex mutex_;
    Completion completion_;        // cleared when delivered
    std::shared_ptr<Queue> queue_;  // nullptr: deliver on the thread that ends the task
};

struct HTTPClientConfiguration {
    // Label of the serial queue the completions run on.
    std::string queueLabel = "pf.HTTPClient";
    // Certificate authorities (PEM) that vouch for servers; empty: the system's own store. Peer
    // and host name verification are always on.
    std::string caFile;
    // "HOST:PORT:ADDRESS:PORT" entries: a request to that host and port connects to the address and
    // port instead, its certificate still checked against the request's own host name. Lets tests
    // serve the maker's hosts from a server on loopback.
    std::vector<std::string> connectTo;
    // Larger answer bodies fail with kHTTPErrorDataLengthExceedsMaximum.
    size_t maximumBodyBytes = 16u << 20;
    // Connections open at once; further transfers wait for one to be free.
    long maximumConnections = 6;
};

class HTTPClient : public std::enable_shared_from_this<HTTPClient> {
public:
    using Factory = std::function<std::shared_ptr<HTTPClient>(const HTTPClientConfiguration&)>;

    // A client from the installed factory (see the top of this file).
    static std::shared_ptr<HTTPClient> create(const HTTPClientConfiguration& configuration = {});
    // Installs the factory create() uses; an empty one restores the default (no transport).
    // Answers the one it replaces.
    static Factory setFactory(Factory factory);

    // Transports finish their transfers (cancelled) before they are gone.
    virtual ~HTTPClient();

    // How many clients exist in the process; one that is being destroyed counts until its
    // transport has closed everything (a client dropped on its own callback queue ends there,
    // after its last completion has run).
    static size_t liveCount();

    const HTTPClientConfiguration& configuration() const { return configuration_; }
    Queue& callbackQueue() { return *queue_; }

    // A suspended task; its completion runs on callbackQueue().
    std::shared_ptr<HTTPDataTask> dataTask(HTTPRequest request, HTTPDataTask::Completion completion);

    // Fetches one request and waits for its result, which does not pass through the callback
    // queue (so it may be called from that queue too).
    HTTPResult sendSynchronousRequest(const HTTPRequest& request);

    // Cancels every task that has not ended.
    virtual void cancelAllTasks() = 0;

protected:
    explicit HTTPClient(HTTPClientConfiguration configuration);

    // Begins the task's transfer; the transport ends it with task->finish(...) from any thread.
    virtual void startTransfer(std::shared_ptr<HTTPDataTask> task) = 0;
    // The task was cancelled (and has ended): stop its transfer, report nothing.
    virtual void cancelTransfer(uint64_t taskIdentifier) = 0;

    static HTTPError makeError(int code, std::string description, const HTTPRequest& request);

private:
    friend class HTTPDataTask;
    std::shared_ptr<HTTPDataTask> makeTask(HTTPRequest request, HTTPDataTask::Completion completion,
                                           std::shared_ptr<Queue> queue);

    const HTTPClientConfiguration configuration_;
    const std::shared_ptr<Queue> queue_;
    std::atomic<uint64_t> nextTaskId_{1};
};

}  // namespace pf
