// The HTTP client's tasks and its scripted stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "Platform/Net/ScriptedHTTPClient.h"

namespace {

// Upper bound on waiting for any single task's callback, kept long so that only a task that never
// ends trips it on a slow machine.
constexpr auto kLiveness = std::chrono::seconds(60);

// Starts a task and hands back a future of its one result.
std::future<pf::HTTPResult> start(pf::HTTPClient& client, const std::string& url,
                                  std::shared_ptr<pf::HTTPDataTask>* keep = nullptr) {
    // The promise sits in a shared_ptr so the completion closure owns it however long the client
    // keeps the closure; a second set_value would throw std::future_error, so a task that reported
    // twice would not pass unnoticed.
    auto promise = std::make_shared<std::promise<pf::HTTPResult>>();
    auto future = promise->get_future();
    auto task = client.dataTask(pf::HTTPRequest(url), [promise](const pf::HTTPResult& r) { promise->set_value(r); });
    task->resume();
    // keep hands the task back to tests that must cancel it or read its state; others let it go
    // once it is resumed.
    if (keep) *keep = task;
    return future;
}

// If the result is not ready within kLiveness the expectation fails, but get() still blocks until
// the promise is set.
pf::HTTPResult wait(std::future<pf::HTTPResult>& f) {
    EXPECT_EQ(f.wait_for(kLiveness), std::future_status::ready);
    return f.get();
}

// With no script installed, a client answers with kHTTPErrorUnsupportedURL, and the error carries
// the URL that was asked for.
TEST(HTTPClient, WithoutATransportEveryTaskFails) {
    auto client = pf::HTTPClient::create();
    auto f = start(*client, "https://host.test/config.plist");
    pf::HTTPResult r = wait(f);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, pf::kHTTPErrorUnsupportedURL);
    EXPECT_EQ(r.error->url, "https://host.test/config.plist");
}

TEST(HTTPScript, AnswersFromTheScriptOnTheClientsQueue) {
    auto script = pf::HTTPScript::create();
    // While `use` is in scope, clients made by plain create() are answered from this script; this
    // includes the one made at the end of the test.
    pf::HTTPScript::Installation use(script);
    script->answer("https://host.test/ok", pf::HTTPScript::Answer::text(200, "<plist/>", {{"ETag", "1"}}));
    script->answer("https://host.test/gone", pf::HTTPScript::Answer::text(404, "no"));
    script->answer("https://host.test/down", pf::HTTPScript::Answer::failure(pf::kHTTPErrorTimedOut));
    // Eleven bytes, one more than maximumBodyBytes below, so this 200 reaches the callback as
    // kHTTPErrorDataLengthExceedsMaximum instead.
    script->answer("https://host.test/big", pf::HTTPScript::Answer::text(200, std::string(11, 'b')));

    struct Case {
        std::string url;
        // Zero means the case expects an error, whose code is errorCode.
        int status;
        int errorCode;
    };
    const std::vector<Case> cases = {
        {"https://host.test/ok", 200, 0},
        {"https://host.test/gone", 404, 0},
        {"https://host.test/down", 0, pf::kHTTPErrorTimedOut},
        {"https://host.test/big", 0, pf::kHTTPErrorDataLengthExceedsMaximum},
        {"https://nowhere.test/", 0, pf::kHTTPErrorCannotFindHost},
    };
    pf::HTTPClientConfiguration config;
    config.maximumBodyBytes = 10;
    auto client = pf::HTTPClient::create(config);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.url);
        // The callback reports whether it ran on the client's callbackQueue together with its
        // result, because that can only be checked from inside the callback.
        auto promise = std::make_shared<std::promise<std::pair<pf::HTTPResult, bool>>>();
        auto future = promise->get_future();
        // The closure captures a raw pointer so that it does not own the client; `client` outlives
        // every wait in this loop.
        pf::HTTPClient* raw = client.get();
        client->dataTask(pf::HTTPRequest(k.url), [promise, raw](const pf::HTTPResult& r) {
                  promise->set_value({r, raw->callbackQueue().isCurrent()});
              })->resume();
        ASSERT_EQ(future.wait_for(kLiveness), std::future_status::ready);
        auto [r, onQueue] = future.get();
        EXPECT_TRUE(onQueue);
        if (k.status) {
            ASSERT_TRUE(r.response);
            EXPECT_EQ(r.response->statusCode, k.status);
        } else {
            ASSERT_TRUE(r.error);
            EXPECT_EQ(r.error->code, k.errorCode);
            EXPECT_EQ(r.error->url, k.url);
        }
    }
    // Every request is recorded in order, the failing ones included, so there is one per case.
    ASSERT_EQ(script->requests().size(), cases.size());
    EXPECT_EQ(script->requests()[0].url, "https://host.test/ok");
    EXPECT_EQ(pf::HTTPClient::create()->sendSynchronousRequest(pf::HTTPRequest("https://host.test/ok")).text(),
              "<plist/>");
}

// A held answer leaves its tasks Running until releaseHeld; cancel ends one at once with
// kHTTPErrorCancelled and takes it out of heldCount.
TEST(HTTPScript, HeldTasksAnswerOnReleaseOrEndOnCancel) {
    auto script = pf::HTTPScript::create();
    auto client = script->makeClient();
    script->answer("https://host.test/slow", pf::HTTPScript::Answer::held(pf::HTTPScript::Answer::text(200, "v1")));
    std::shared_ptr<pf::HTTPDataTask> first, second;
    auto f1 = start(*client, "https://host.test/slow", &first);
    auto f2 = start(*client, "https://host.test/slow", &second);
    EXPECT_EQ(script->heldCount(), 2u);
    EXPECT_EQ(first->state(), pf::HTTPDataTask::State::Running);

    second->cancel();
    pf::HTTPResult cancelled = wait(f2);
    ASSERT_TRUE(cancelled.error);
    EXPECT_EQ(cancelled.error->code, pf::kHTTPErrorCancelled);
    EXPECT_EQ(script->heldCount(), 1u);

    // Released with the answer as it stands then; the cancelled task stays cancelled.
    script->answer("https://host.test/slow", pf::HTTPScript::Answer::text(200, "v2"));
    script->releaseHeld();
    pf::HTTPResult answered = wait(f1);
    EXPECT_EQ(answered.text(), "v2");
    EXPECT_EQ(first->state(), pf::HTTPDataTask::State::Completed);
    EXPECT_EQ(script->heldCount(), 0u);
}

// A held task whose client goes out of scope still reports once, as kHTTPErrorCancelled; the
// future stays valid because the closure owns the promise.
TEST(HTTPScript, TasksOfAClientThatGoesAwayEndCancelled) {
    auto script = pf::HTTPScript::create();
    script->answer("https://host.test/slow", pf::HTTPScript::Answer::held());
    std::future<pf::HTTPResult> f;
    {
        auto client = script->makeClient();
        f = start(*client, "https://host.test/slow");
    }
    pf::HTTPResult r = wait(f);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, pf::kHTTPErrorCancelled);
}

}  // namespace
