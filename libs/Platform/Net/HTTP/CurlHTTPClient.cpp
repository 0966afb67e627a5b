/*
 * Runs HTTP requests on libcurl's multi interface, with one worker thread per client.
 * startTransfer and cancelTransfer only queue work under mutex_ and wake that thread. The thread
 * does the rest: it builds a Transfer for each task, drives curl_multi_perform, and finishes the
 * transfers that are done, failed or idle too long, turning curl's codes into the client's error
 * numbers. Each Transfer owns its easy handle and header lists and gathers the body up to the
 * configured limit. Clients are recorded in a process-wide table so an exit handler can end their
 * threads. An ending thread cancels whatever is still queued or under way, then cleans up the
 * multi handle itself.
 */
#include "Platform/Net/HTTP/CurlHTTPClient.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Foundation/Threads.h"

namespace pf {
namespace {

using SteadyClock = std::chrono::steady_clock;

class CurlClient;

// The clients whose threads run. At the process's exit every one of those threads ends before the
// TLS library's own exit handler takes the library down: a thread still there then (a client kept
// in a static, whose destructor comes later) would keep the library's state of its own (its error
// queue, its random generators) past that handler, and nothing would free it.
struct LiveClients {
    std::mutex mutex;
    // Keyed by address so the destructor can erase its own entry. The values are weak, so the
    // table never keeps a client alive.
    std::map<CurlClient*, std::weak_ptr<CurlClient>> clients;
};
LiveClients& liveClients() {
    // Allocated and never destroyed, so the table is still there whenever endClientThreads or a
    // late client destructor uses it.
    static auto* live = new LiveClients;
    return *live;
}
void endClientThreads();

void initialiseCurlOnce() {
    static std::once_flag once;
    // Guards against several clients being constructed at once: the global init and the exit
    // handler's registration each happen once.
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // Registered after the TLS library's (curl_global_init initialises it): runs before it.
        std::atexit(endClientThreads);
    });
}

struct Transfer {
    std::shared_ptr<HTTPDataTask> task;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    curl_slist* connectTo = nullptr;
    // libcurl writes a failure message here. It is zeroed, so an empty first byte means there is
    // no message and finish_ falls back to the code's generic text.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::vector<uint8_t> data;
    size_t limit = 0;
    // Set by writeBody, so that a CURLE_WRITE_ERROR caused by the size limit is reported as too
    // large rather than as unknown.
    bool tooLarge = false;
    bool secure = false;
    SteadyClock::duration idleLimit{};
    // Moved forward by the body, header and progress callbacks; run_ ends a transfer whose last
    // activity is older than idleLimit.
    SteadyClock::time_point lastActivity;
    // The last byte counts the progress callback saw, so that only a real change counts as
    // activity.
    curl_off_t seenDown = 0;
    curl_off_t seenUp = 0;

    // Each path that destroys a Transfer first takes its easy handle out of the multi handle.
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
        if (connectTo) curl_slist_free_all(connectTo);
    }
    bool idleExpired(SteadyClock::time_point now) const { return now - lastActivity > idleLimit; }
};

size_t writeBody(char* bytes, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Computes the room left as limit - min(limit, held), which cannot underflow. With limit 1000
    // and 900 held, a 200-byte chunk finds room for only 100 and is refused; with limit 0, any
    // non-empty chunk is refused.
    if (n > t->limit - std::min(t->limit, t->data.size())) {
        t->tooLarge = true;
        return 0;  // fails the transfer with CURLE_WRITE_ERROR
    }
    t->data.insert(t->data.end(), bytes, bytes + n);
    t->lastActivity = SteadyClock::now();
    return n;
}

// Headers count as activity, so a response whose body has not started yet does not look idle.
size_t readHeader(char*, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->lastActivity = SteadyClock::now();
    return size * count;
}

// libcurl calls this at intervals even when nothing moves, so only changed counts reset the idle
// clock. Returning 0 lets the transfer go on.
int progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* t = static_cast<Transfer*>(user);
    if (down != t->seenDown || up != t->seenUp) {
        t->seenDown = down;
        t->seenUp = up;
        t->lastActivity = SteadyClock::now();
    }
    return 0;
}

bool isSecure(const std::string& url) {
    return url.size() >= 6 && strncasecmp(url.c_str(), "https:", 6) == 0;
}

int errorCodeFor(CURLcode code, const Transfer& t) {
    switch (code) {
        case CURLE_WRITE_ERROR:
        case CURLE_FILESIZE_EXCEEDED:
            // A write error is reported as too large only when writeBody refused for size.
            // CURLE_FILESIZE_EXCEEDED comes from the MAXFILESIZE option, which stops a body
            // announced as larger than the limit before any of it is read.
            return t.tooLarge || code == CURLE_FILESIZE_EXCEEDED ? kHTTPErrorDataLengthExceedsMaximum
                                                                 : kHTTPErrorUnknown;
        case CURLE_OPERATION_TIMEDOUT: return kHTTPErrorTimedOut;
        case CURLE_COULDNT_CONNECT: return kHTTPErrorCannotConnectToHost;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return kHTTPErrorCannotFindHost;
        case CURLE_URL_MALFORMAT: return kHTTPErrorBadURL;
        case CURLE_UNSUPPORTED_PROTOCOL: return kHTTPErrorUnsupportedURL;
        case CURLE_PEER_FAILED_VERIFICATION: return kHTTPErrorServerCertificateUntrusted;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER: return kHTTPErrorSecureConnectionFailed;
        case CURLE_TOO_MANY_REDIRECTS: return kHTTPErrorTooManyRedirects;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE: return kHTTPErrorNetworkConnectionLost;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING: return kHTTPErrorBadServerResponse;
        default: return kHTTPErrorUnknown;
    }
}

class CurlClient final : public HTTPClient {
public:
    explicit CurlClient(const HTTPClientConfiguration& configuration) : HTTPClient(configuration) {
        initialiseCurlOnce();
        multi_ = curl_multi_init();
        // A page asking for thousands of pictures waits for a few connections rather than open one each.
        const long connections = std::max(1L, configuration.maximumConnections);
        curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, connections);
        curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, connections);
        // Started last, because run_ uses multi_ and the configuration straight away.
        thread_ = std::thread([this] { run_(); });
    }

    ~CurlClient() override {
        {
            std::lock_guard<std::mutex> lock(liveClients().mutex);
            liveClients().clients.erase(this);
        }
        endThread();
    }

    // The thread closes the connections and the multi handle itself, so that everything the TLS
    // library keeps for them lives and ends on that one thread, which is gone once this returns.
    // Requests made after it are cancelled at once.
    void endThread() {
        // The destructor and the exit handler may both end the thread. The second one waits here
        // until the join is done, then finds the thread no longer joinable and returns.
        std::lock_guard<std::mutex> ending(endMutex_);
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            curl_multi_wakeup(multi_);  // under the lock: the thread cleans up only after it
        }
        thread_.join();
    }

    void cancelAllTasks() override {
        std::vector<std::shared_ptr<HTTPDataTask>> tasks;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Copied so that the tasks are cancelled without holding mutex_, which this client's
            // own methods take.
            tasks = running_;
        }
        for (auto& t : tasks) t->cancel();
    }

protected:
    void startTransfer(std::shared_ptr<HTTPDataTask> task) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!stopping_) {
                // Listed in running_ for cancelAllTasks and in adds_ for the thread to build.
                // Clearing task marks it as handed over; a task still set means the client is
                // stopping, so it finishes at once as cancelled.
                running_.push_back(task);
                adds_.push_back(task);
                task = nullptr;
            }
        }
        if (task) {
            task->finish({{}, std::nullopt, makeError(kHTTPErrorCancelled, "cancelled", task->originalRequest())});
            return;
        }
        curl_multi_wakeup(multi_);
    }

    void cancelTransfer(uint64_t id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;  // the thread has ended, or ends and cancels what is left
        // Only the id is queued. The thread removes a matching active transfer, and drops the task
        // from running_ whether or not one matched.
        cancels_.push_back(id);
        curl_multi_wakeup(multi_);
    }

private:
    std::unique_ptr<Transfer> makeTransfer_(const std::shared_ptr<HTTPDataTask>& task) {
        const HTTPRequest& r = task->originalRequest();
        auto t = std::make_unique<Transfer>();
        t->task = task;
        t->limit = configuration().maximumBodyBytes;
        // With no positive timeoutInterval, 60 seconds serves both as the idle limit and as the
        // connect timeout.
        const double seconds = r.timeoutInterval > 0 ? r.timeoutInterval : 60;
        t->idleLimit = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
        t->lastActivity = SteadyClock::now();
        CURL* e = curl_easy_init();
        if (!e) return nullptr;
        t->easy = e;
        curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
        // Keeps libcurl from using signals for its timeouts, as a multi-threaded program needs.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // What came over https is never followed to plain http.
        t->secure = isSecure(r.url);
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, t->secure ? "https" : "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!configuration().caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, configuration().caFile.c_str());
        for (const auto& entry : configuration().connectTo) t->connectTo = curl_slist_append(t->connectTo, entry.c_str());
        if (t->connectTo) curl_easy_setopt(e, CURLOPT_CONNECT_TO, t->connectTo);
        // An empty string offers every encoding libcurl supports and has it decode the body.
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t->limit));
        // Rounded up to whole milliseconds: 2.5 seconds gives 2500 ms, and 0.0004 seconds gives 1
        // ms.
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(seconds * 1000)));
        // The overall limit is capped at 86400 seconds; a non-positive deadline takes
        // HTTPRequest's default.
        const double deadline = r.deadline > 0 ? std::min(r.deadline, 86400.0) : HTTPRequest().deadline;
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::ceil(deadline * 1000)));
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &writeBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &readHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &progress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
        for (const auto& [name, value] : r.headers) {
            // A header line may not carry line breaks: they would start a header of the caller's making.
            if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
                continue;
            // In libcurl, "Name;" sends a header with an empty value, whereas "Name:" would remove
            // that header.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            t->headers = curl_slist_append(t->headers, line.c_str());
        }
        if (t->headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
        // HEAD asks for no body. A GET without a body keeps libcurl's defaults. For any other
        // method, a body is set when there is one or when the method is POST or PUT (empty as ""),
        // and every method except POST is named as a custom request. A body-less DELETE, for
        // example, sends no fields and names DELETE.
        if (r.method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (r.method != "GET" || !r.body.empty()) {
            if (!r.body.empty() || r.method == "POST" || r.method == "PUT") {
                // The size is set before the copy, so libcurl copies body.size() bytes instead of
                // stopping at a zero byte.
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
                curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, r.body.empty() ? "" : reinterpret_cast<const char*>(r.body.data()));
            }
            if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        }
        return t;
    }

    // Runs on the thread once the handle is out of the multi handle. It builds the result, drops
    // the task from running_, then finishes the task.
    void finish_(std::unique_ptr<Transfer> t, CURLcode code) {
        HTTPResult result;
        const HTTPRequest& r = t->task->originalRequest();
        long status = 0;
        if (code == CURLE_OK) {
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
            // libcurl takes a status line such as "HTTP/2222222221.1 200" and reports a number that
            // is no HTTP status at all: such an answer is as broken as one curl refuses itself.
            if (status < 100 || status > 999) {
                code = CURLE_WEIRD_SERVER_REPLY;
                std::snprintf(t->errorBuffer, sizeof t->errorBuffer, "the server's status line is not HTTP");
            }
        }
        if (code == CURLE_OK) {
            HTTPResponse response;
            response.statusCode = static_cast<int>(status);
            char* url = nullptr;
            curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
            response.url = url ? url : r.url;
            // Request -1 takes the headers of the last response only, so after redirects these are
            // the final answer's headers.
            for (curl_header* h = nullptr; (h = curl_easy_nextheader(t->easy, CURLH_HEADER, -1, h)) != nullptr;)
                response.headers.emplace_back(h->name, h->value);
            result.response = std::move(response);
            result.data = std::move(t->data);
        } else {
            std::string detail = t->errorBuffer[0] ? t->errorBuffer : curl_easy_strerror(code);
            const int errorCode = errorCodeFor(code, *t);
            if (errorCode == kHTTPErrorDataLengthExceedsMaximum)
                detail = "the answer is larger than " + std::to_string(t->limit) + " bytes";
            if (code == CURLE_UNSUPPORTED_PROTOCOL && t->secure)
                detail = "refused: a secure address redirected to an insecure one";
            result.error = makeError(errorCode, std::move(detail), r);
        }
        // Dropped from running_ before finishing, so a cancelAllTasks that comes afterwards no
        // longer sees the task.
        forget_(t->task->taskIdentifier());
        t->task->finish(std::move(result));
    }

    void forget_(uint64_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(running_, [id](const std::shared_ptr<HTTPDataTask>& t) { return t->taskIdentifier() == id; });
    }

    void remove_(CURL* easy) {
        curl_multi_remove_handle(multi_, easy);
        // Erasing destroys the Transfer; the task is not finished here.
        active_.erase(easy);
    }

    void run_() {
        setCurrentThreadName(configuration().queueLabel + ".curl");
        for (;;) {
            std::vector<std::shared_ptr<HTTPDataTask>> adds;
            std::vector<uint64_t> cancels;
            bool stopping = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                stopping = stopping_;
                if (stopping) break;  // what waits in adds_ is cancelled below
                adds.swap(adds_);
                cancels.swap(cancels_);
            }
            for (auto& task : adds) {
                // A task cancelled before the thread built it has already completed, so it is only
                // dropped.
                if (task->state() == HTTPDataTask::State::Completed) {
                    forget_(task->taskIdentifier());
                    continue;
                }
                auto t = makeTransfer_(task);
                if (!t) {
                    forget_(task->taskIdentifier());
                    task->finish({{}, std::nullopt, makeError(kHTTPErrorUnknown, "cannot make a transfer", task->originalRequest())});
                    continue;
                }
                CURL* easy = t->easy;
                active_[easy] = std::move(t);
                curl_multi_add_handle(multi_, easy);
            }
            // Adds are handled before cancels, so a task added and cancelled during the same wait
            // is built and at once removed.
            for (uint64_t id : cancels) {
                for (auto it = active_.begin(); it != active_.end(); ++it) {
                    if (it->second->task->taskIdentifier() != id) continue;
                    remove_(it->first);
                    break;
                }
                forget_(id);
            }

            int stillRunning = 0;
            curl_multi_perform(multi_, &stillRunning);
            int queued = 0;
            while (CURLMsg* m = curl_multi_info_read(multi_, &queued)) {
                if (m->msg != CURLMSG_DONE) continue;
                CURL* easy = m->easy_handle;
                const CURLcode code = m->data.result;
                auto it = active_.find(easy);
                if (it == active_.end()) continue;
                std::unique_ptr<Transfer> t = std::move(it->second);
                // Taken out of the multi handle before finish_ destroys the Transfer and its easy
                // handle.
                curl_multi_remove_handle(multi_, easy);
                active_.erase(it);
                finish_(std::move(t), code);
            }

            // Transfers that went quiet for longer than their request allows.
            const auto now = SteadyClock::now();
            // The wait is at most one second, shortened to the nearest idle deadline plus 1 ms but
            // never below 1 ms. With a 60-second limit and 59.5 seconds of quiet, left is 500 ms
            // and the wait is 501 ms.
            auto wait = std::chrono::milliseconds(1000);
            for (auto it = active_.begin(); it != active_.end();) {
                if (it->second->idleExpired(now)) {
                    std::unique_ptr<Transfer> t = std::move(it->second);
                    curl_multi_remove_handle(multi_, it->first);
                    it = active_.erase(it);
                    finish_(std::move(t), CURLE_OPERATION_TIMEDOUT);
                    continue;
                }
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    it->second->lastActivity + it->second->idleLimit - now);
                wait = std::min(wait, std::max(left + std::chrono::milliseconds(1), std::chrono::milliseconds(1)));
                ++it;
            }
            // Returns early on network activity or on curl_multi_wakeup from another thread.
            curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
        }
        // Tasks still under way end as cancelled.
        std::vector<std::unique_ptr<Transfer>> left;
        // Reached only once stopping_ is set. Easy handles are taken out here, but their Transfers
        // are kept until the tasks are finished.
        for (auto& [easy, t] : active_) {
            curl_multi_remove_handle(multi_, easy);
            left.push_back(std::move(t));
        }
        active_.clear();
        std::vector<std::shared_ptr<HTTPDataTask>> pending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending.swap(adds_);
            running_.clear();
        }
        for (auto& t : left) pending.push_back(t->task);
        // Finished after mutex_ is released, and each with the cancelled error.
        for (auto& task : pending)
            task->finish({{}, std::nullopt, makeError(kHTTPErrorCancelled, "cancelled: the client is gone", task->originalRequest())});
        // The easy handles are freed before the multi handle they were taken out of is cleaned up.
        left.clear();
        curl_multi_cleanup(multi_);
        multi_ = nullptr;
    }

    CURLM* multi_ = nullptr;
    std::thread thread_;
    std::mutex endMutex_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::vector<std::shared_ptr<HTTPDataTask>> adds_;
    std::vector<uint64_t> cancels_;
    std::vector<std::shared_ptr<HTTPDataTask>> running_;
    // The thread's own.
    std::map<CURL*, std::unique_ptr<Transfer>> active_;
};

// Ends the threads of every client still alive at exit. Each thread cancels its own tasks before
// returning.
void endClientThreads() {
    // Not under the lock: what a thread's last callbacks let go of may be a client.
    std::vector<std::weak_ptr<CurlClient>> clients;
    {
        std::lock_guard<std::mutex> lock(liveClients().mutex);
        for (const auto& [pointer, client] : liveClients().clients) clients.push_back(client);
    }
    for (const auto& weak : clients)
        if (auto client = weak.lock()) client->endThread();
}

}  // namespace

std::shared_ptr<HTTPClient> CurlHTTPClient::create(const HTTPClientConfiguration& configuration) {
    auto client = std::make_shared<CurlClient>(configuration);
    std::lock_guard<std::mutex> lock(liveClients().mutex);
    // Registered after construction, once its thread is already running.
    liveClients().clients[client.get()] = client;
    return client;
}

}  // namespace pf
