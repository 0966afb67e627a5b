/*
 * Answers HTTP tasks from an address table kept in an HTTPScript, so tests run without the
 * network. The client records each started task and passes it to the script's start(), which logs
 * the request and either answers at once through deliver() or parks the task in held_ until
 * releaseHeld(). One mutex in the script guards the answer table, the request log and the held
 * list, and answers are delivered after it is released. Installation puts the script's factory
 * into HTTPClient and restores the previous factory when it is destroyed.
 */
#include "Platform/Net/ScriptedHTTPClient.h"

namespace pf {

class ScriptedHTTPClient final : public HTTPClient {
public:
    ScriptedHTTPClient(std::shared_ptr<HTTPScript> script, const HTTPClientConfiguration& configuration)
        : HTTPClient(configuration), script_(std::move(script)) {}
    // Ends every task still running with kHTTPErrorCancelled, as the base class asks of
    // transports.
    ~ScriptedHTTPClient() override { cancelAllTasks(); }

    void cancelAllTasks() override {
        std::vector<std::shared_ptr<HTTPDataTask>> tasks;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The list is swapped out so each cancel(), and any completion it runs inline, happens
            // with mutex_ released.
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task->cancel();
    }

protected:
    void startTransfer(std::shared_ptr<HTTPDataTask> task) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Ended tasks are pruned on each start, so tasks_ does not grow with every finished
            // request.
            std::erase_if(tasks_, [](const std::shared_ptr<HTTPDataTask>& t) {
                return t->state() == HTTPDataTask::State::Completed;
            });
            tasks_.push_back(task);
        }
        // The limit travels with the task, so a held task is later checked against the limit of
        // the client that started it.
        script_->start(task, configuration().maximumBodyBytes);
    }
    void cancelTransfer(uint64_t) override {}

private:
    const std::shared_ptr<HTTPScript> script_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<HTTPDataTask>> tasks_;  // started and perhaps not yet ended
};

HTTPScript::Answer HTTPScript::Answer::text(int status, std::string_view body, HTTPHeaders headers) {
    Answer a;
    a.statusCode = status;
    a.headers = std::move(headers);
    a.body.assign(body.begin(), body.end());
    return a;
}

HTTPScript::Answer HTTPScript::Answer::failure(int code, std::string description) {
    Answer a;
    // The url stays empty here; deliver() fills it from the request.
    a.error = HTTPError{code, description.empty() ? "scripted failure" : std::move(description), {}};
    return a;
}

HTTPScript::Answer HTTPScript::Answer::held(Answer then) {
    then.hold = true;
    return then;
}

std::shared_ptr<HTTPScript> HTTPScript::create() { return std::shared_ptr<HTTPScript>(new HTTPScript()); }

void HTTPScript::answer(std::string url, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[std::move(url)] = std::move(answer);
}

void HTTPScript::remove(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.erase(url);
}

std::vector<HTTPRequest> HTTPScript::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

size_t HTTPScript::heldCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    // Tasks cancelled while held stay in held_ until releaseHeld(), so only those not yet
    // Completed are counted.
    for (const auto& h : held_)
        if (auto& t = h.task; t->state() != HTTPDataTask::State::Completed) ++n;
    return n;
}

void HTTPScript::releaseHeld() {
    std::vector<Held> held;
    std::unordered_map<std::string, Answer> answers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held.swap(held_);
        // The table is copied so deliver() runs unlocked; a held task gets its address's answer as
        // it is now, and that answer's hold is ignored.
        answers = answers_;
    }
    for (const auto& h : held) {
        const auto& task = h.task;
        if (task->state() == HTTPDataTask::State::Completed) continue;
        auto it = answers.find(task->originalRequest().url);
        Answer a = it != answers.end() ? it->second : Answer::failure(kHTTPErrorCannotFindHost, "no such host");
        deliver(*task, a, h.maximumBodyBytes);
    }
}

std::shared_ptr<HTTPClient> HTTPScript::makeClient(const HTTPClientConfiguration& configuration) {
    // The client keeps the script alive, so the script must be owned by a shared_ptr, as create()
    // makes it.
    return std::make_shared<ScriptedHTTPClient>(shared_from_this(), configuration);
}

void HTTPScript::start(const std::shared_ptr<HTTPDataTask>& task, size_t maximumBodyBytes) {
    Answer a;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Every request is logged, including ones that are then held or fail for want of an
        // answer.
        requests_.push_back(task->originalRequest());
        auto it = answers_.find(task->originalRequest().url);
        if (it == answers_.end()) {
            a = Answer::failure(kHTTPErrorCannotFindHost, "no such host");
        } else if (it->second.hold) {
            held_.push_back({task, maximumBodyBytes});
            return;
        } else {
            a = it->second;
        }
    }
    deliver(*task, a, maximumBodyBytes);
}

void HTTPScript::deliver(HTTPDataTask& task, const Answer& answer, size_t maximumBodyBytes) {
    HTTPResult r;
    if (answer.error) {
        r.error = *answer.error;
        r.error->url = task.originalRequest().url;
    } else if (answer.body.size() > maximumBodyBytes) {
        r.error = HTTPError{kHTTPErrorDataLengthExceedsMaximum, "the answer is larger than the client accepts",
                            task.originalRequest().url};
    } else {
        r.response = HTTPResponse{task.originalRequest().url, answer.statusCode, answer.headers};
        r.data = answer.body;
    }
    task.finish(std::move(r));
}

HTTPScript::Installation::Installation(const std::shared_ptr<HTTPScript>& script) {
    // The factory captures the script weakly; once the script is gone, the factory answers nullptr
    // and create() falls back to the no-transport client.
    std::weak_ptr<HTTPScript> weak = script;
    previous_ = HTTPClient::setFactory([weak](const HTTPClientConfiguration& c) -> std::shared_ptr<HTTPClient> {
        auto s = weak.lock();
        return s ? s->makeClient(c) : nullptr;
    });
}

// Installations must end in the reverse order of their creation, or an older factory is restored
// over a newer one.
HTTPScript::Installation::~Installation() { HTTPClient::setFactory(std::move(previous_)); }

}  // namespace pf
