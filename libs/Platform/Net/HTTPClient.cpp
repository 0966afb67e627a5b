/*
 * Keeps the transport-independent half of the client: header lookup, each task's single delivery
 * of its result, and the process-wide factory that create() consults. A task goes from Suspended
 * to Running on resume() and hands itself to its client's startTransfer. Whichever of the
 * transport, cancel() or a vanished client calls finish() first has its result delivered, and
 * later ones are dropped.
 */
#include "Platform/Net/HTTPClient.h"

#include <atomic>
#include <cctype>
#include <future>

namespace pf {

// Answers the first pair in vector order whose name matches, so of two Content-Type entries the
// earlier wins; an empty list gives nullopt.
std::optional<std::string> headerValue(const HTTPHeaders& headers, std::string_view name) {
    auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    };
    for (const auto& [key, value] : headers)
        if (same(key, name)) return value;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Tasks

HTTPDataTask::HTTPDataTask(std::weak_ptr<HTTPClient> client, uint64_t id, HTTPRequest request, Completion completion,
                           std::shared_ptr<Queue> queue)
    : client_(std::move(client)), id_(id), request_(std::move(request)), completion_(std::move(completion)),
      queue_(std::move(queue)) {}

void HTTPDataTask::resume() {
    State expected = State::Suspended;
    // Only one caller can move the task out of Suspended; a task already Running, or Completed by
    // an earlier cancel(), returns without starting a transfer.
    if (!state_.compare_exchange_strong(expected, State::Running)) return;
    auto client = client_.lock();
    // The client is held weakly, so one destroyed before resume() ends the task with a cancel
    // error instead of starting anything.
    if (!client) {
        finish({{}, std::nullopt, HTTPError{kHTTPErrorCancelled, "cancelled: the client is gone", request_.url}});
        return;
    }
    // The transport holds the task until it finishes it.
    client->startTransfer(shared_from_this());
}

void HTTPDataTask::cancel() {
    // The transport is told only when this cancel delivered the result; a task it already finished
    // leaves it alone.
    if (!finish({{}, std::nullopt, HTTPError{kHTTPErrorCancelled, "cancelled", request_.url}})) return;
    if (auto client = client_.lock()) client->cancelTransfer(id_);
}

bool HTTPDataTask::finish(HTTPResult result) {
    Completion completion;
    {
        // Testing and setting Completed under one lock makes delivery happen at most once when the
        // transport and cancel() race on two threads.
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_.load() == State::Completed) return false;
        state_.store(State::Completed);
        // The completion is taken out and run after the lock is released, so a completion that
        // calls cancel() on its own task does not deadlock on mutex_.
        completion = std::move(completion_);
        completion_ = nullptr;
    }
    if (!completion) return true;
    // Without a queue, as for synchronous requests, the completion runs on whichever thread calls
    // finish.
    if (queue_) {
        queue_->async([completion = std::move(completion), result = std::move(result)] { completion(result); });
    } else {
        completion(result);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The client

namespace {

// Stands in while no transport is installed: every task fails at once.
class NoTransportHTTPClient final : public HTTPClient {
public:
    explicit NoTransportHTTPClient(const HTTPClientConfiguration& c) : HTTPClient(c) {}
    void cancelAllTasks() override {}

protected:
    void startTransfer(std::shared_ptr<HTTPDataTask> task) override {
        task->finish({{}, std::nullopt,
                      makeError(kHTTPErrorUnsupportedURL, "no HTTP transport in this process", task->originalRequest())});
    }
    void cancelTransfer(uint64_t) override {}
};

std::mutex gFactoryMutex;
HTTPClient::Factory& factorySlot() {
    static HTTPClient::Factory factory;
    return factory;
}

// How many clients exist.
std::atomic<size_t> gLiveClients{0};

}  // namespace

HTTPClient::HTTPClient(HTTPClientConfiguration configuration)
    : configuration_(std::move(configuration)), queue_(Queue::serial(configuration_.queueLabel)) {
    gLiveClients.fetch_add(1);
}

HTTPClient::~HTTPClient() { gLiveClients.fetch_sub(1); }

size_t HTTPClient::liveCount() { return gLiveClients.load(); }

std::shared_ptr<HTTPClient> HTTPClient::create(const HTTPClientConfiguration& configuration) {
    Factory factory;
    {
        std::lock_guard<std::mutex> lock(gFactoryMutex);
        // The factory is copied out and called unlocked, so a factory may itself call setFactory
        // without deadlocking.
        factory = factorySlot();
    }
    if (factory) {
        // A factory answering nullptr falls back to the no-transport client, so create() never
        // answers null.
        if (auto client = factory(configuration)) return client;
    }
    return std::make_shared<NoTransportHTTPClient>(configuration);
}

HTTPClient::Factory HTTPClient::setFactory(Factory factory) {
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    Factory previous = std::move(factorySlot());
    factorySlot() = std::move(factory);
    return previous;
}

HTTPError HTTPClient::makeError(int code, std::string description, const HTTPRequest& request) {
    return HTTPError{code, std::move(description), request.url};
}

std::shared_ptr<HTTPDataTask> HTTPClient::makeTask(HTTPRequest request, HTTPDataTask::Completion completion,
                                                   std::shared_ptr<Queue> queue) {
    return std::make_shared<HTTPDataTask>(weak_from_this(), nextTaskId_.fetch_add(1), std::move(request),
                                          std::move(completion), std::move(queue));
}

std::shared_ptr<HTTPDataTask> HTTPClient::dataTask(HTTPRequest request, HTTPDataTask::Completion completion) {
    return makeTask(std::move(request), std::move(completion), queue_);
}

HTTPResult HTTPClient::sendSynchronousRequest(const HTTPRequest& request) {
    auto promise = std::make_shared<std::promise<HTTPResult>>();
    auto future = promise->get_future();
    // The nullptr queue makes the completion run on the finishing thread, so get() below does not
    // wait on callbackQueue(), which may be the caller's own thread.
    auto task = makeTask(request, [promise](const HTTPResult& r) { promise->set_value(r); }, nullptr);
    task->resume();
    return future.get();
}

}  // namespace pf
