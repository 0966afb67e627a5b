// The network HTTP client against an HTTPS server of the test's own on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "../TempDir.h"
#include "Platform/Net/HTTP/CurlHTTPClient.h"
#include "TestHTTPSServer.h"

namespace {

// A generous bound for an answer over loopback: only a hung client ever reaches it.
constexpr auto kCurlLiveness = std::chrono::seconds(60);

// Each case checks both the result and whether its completion ran on the client's callback queue,
// so the two travel together.
struct Outcome {
    pf::HTTPResult result;
    bool onClientQueue = false;
};

// Runs one request to its end and blocks the calling thread until it is answered. The promise is
// shared with the completion, so it stays alive even if the completion fires after this frame
// would otherwise have let it go. If nothing comes within kCurlLiveness, the test fails and the
// task is cancelled; future.get() then waits for the completion that the cancel brings.
Outcome fetch(pf::HTTPClient& client, pf::HTTPRequest request) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    // fetch only has a reference, so the completion captures a plain pointer; the caller keeps the
    // client alive until future.get() returns.
    pf::HTTPClient* raw = &client;
    auto task = client.dataTask(std::move(request), [promise, raw](const pf::HTTPResult& r) {
        promise->set_value({r, raw->callbackQueue().isCurrent()});
    });
    task->resume();
    if (future.wait_for(kCurlLiveness) != std::future_status::ready) {
        ADD_FAILURE() << "no answer";
        task->cancel();
    }
    return future.get();
}

// Members are built in declaration order, not initializer order: the folder exists before the
// authority's PEM is written into it, and the authority exists before it issues the server's
// certificate for 127.0.0.1.
class CurlHTTPClientTest : public ::testing::Test {
protected:
    CurlHTTPClientTest()
        : ca("Vellumix Test Authority"), server(ca.issue("127.0.0.1")), caFile(ca.writePEM(folder.path())) {}

    // A client that verifies servers against the test's authority file, with a body limit of 1u <<
    // 20 = 1,048,576 bytes unless a test asks for less.
    std::shared_ptr<pf::HTTPClient> client(size_t limit = 1u << 20) {
        pf::HTTPClientConfiguration c;
        c.queueLabel = "test.http";
        c.caFile = caFile;
        c.maximumBodyBytes = limit;
        return pf::CurlHTTPClient::create(c);
    }

    TempDir folder;
    TestCertificateAuthority ca;
    TestHTTPSServer server;
    std::string caFile;
};

TEST_F(CurlHTTPClientTest, AnswersAndFailuresArriveOnTheClientsQueue) {
    const std::string big(5000, 'x');
    server.route("/config.plist", {200, "<plist/>", {{"Content-Type", "application/x-plist"}}, false, false});
    server.route("/chunked", {200, std::string(2500, 'c'), {}, true, false});
    server.route("/big", TestHTTPSServer::Route::text(200, big));
    server.route("/big-chunked", {200, big, {}, true, false});
    server.route("/silent", {200, "", {}, false, true});
    TestHTTPSServer::Route notHTTP = TestHTTPSServer::Route::text(200, "x");
    // A version number no HTTP parser accepts, so the client must report a bad server response
    // instead of reading the body.
    notHTTP.statusLine = "HTTP/22222222221.1 200 OK";
    server.route("/not-http", notHTTP);
    // Gives a local port where connections are refused, for the cannot-connect case.
    RefusingPort refusing;

    struct Case {
        const char* name;
        std::string url;
        double timeout;
        int status;     // 0: an error is expected
        int errorCode;  // when status is 0
        std::string body;
    };
    // Only the silent server gets a short timeout (0.3 s), so its timed-out error comes quickly;
    // the rest use 60 s.
    const std::vector<Case> cases = {
        {"good answer", server.url("/config.plist"), 60, 200, 0, "<plist/>"},
        {"chunked answer", server.url("/chunked"), 60, 200, 0, std::string(2500, 'c')},
        {"missing file", server.url("/nothing-here"), 60, 404, 0, "not found"},
        {"refused connection", "https://127.0.0.1:" + std::to_string(refusing.port()) + "/x", 60, 0,
         pf::kHTTPErrorCannotConnectToHost, ""},
        {"silent server", server.url("/silent"), 0.3, 0, pf::kHTTPErrorTimedOut, ""},
        {"announced body over the limit", server.url("/big"), 60, 0, pf::kHTTPErrorDataLengthExceedsMaximum, ""},
        {"streamed body over the limit", server.url("/big-chunked"), 60, 0, pf::kHTTPErrorDataLengthExceedsMaximum, ""},
        {"not a web address", "gopher://127.0.0.1/", 60, 0, pf::kHTTPErrorUnsupportedURL, ""},
        {"status line that is not HTTP", server.url("/not-http"), 60, 0, pf::kHTTPErrorBadServerResponse, ""},
    };
    // With 4096 bytes allowed, the 5000-byte body is refused whether its length is announced or it
    // is streamed in chunks, while the 2500-byte chunked body fits.
    auto c = client(4096);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        pf::HTTPRequest request(k.url);
        request.timeoutInterval = k.timeout;
        Outcome o = fetch(*c, request);
        // Every completion, answer or failure, must run on the client's callback queue.
        EXPECT_TRUE(o.onClientQueue);
        if (k.status) {
            // The streamed message is evaluated only when the assertion fails, that is when an
            // error is present, so dereferencing it there is sound.
            ASSERT_FALSE(o.result.error) << o.result.error->description;
            ASSERT_TRUE(o.result.response);
            EXPECT_EQ(o.result.response->statusCode, k.status);
            EXPECT_EQ(o.result.text(), k.body);
        } else {
            ASSERT_TRUE(o.result.error);
            EXPECT_EQ(o.result.error->code, k.errorCode) << o.result.error->description;
            // A failure keeps the URL as requested and carries neither a response nor data, not
            // even the bytes read before an over-limit body was cut off.
            EXPECT_EQ(o.result.error->url, k.url);
            EXPECT_FALSE(o.result.response);
            EXPECT_TRUE(o.result.data.empty());
        }
    }
    // One more request after all the failures shows the client still works; the lower-case lookup
    // finds a header the server sent as Content-Type.
    Outcome good = fetch(*c, pf::HTTPRequest(server.url("/config.plist")));
    ASSERT_TRUE(good.result.response);
    EXPECT_EQ(good.result.response->header("content-type"), "application/x-plist");
    EXPECT_EQ(good.result.response->url, server.url("/config.plist"));
}

TEST_F(CurlHTTPClientTest, ServersThatTheClientCannotTrustAreRefused) {
    TestCertificateAuthority stranger("Somebody Else");
    TestHTTPSServer strangerServer(stranger.issue("127.0.0.1"));
    strangerServer.route("/", TestHTTPSServer::Route::text(200, "secret"));
    // A certificate from the trusted authority, but for another name.
    TestHTTPSServer misnamed(ca.issue("elsewhere.test"));
    misnamed.route("/", TestHTTPSServer::Route::text(200, "secret"));

    struct Case {
        const char* name;
        std::string url;
        std::string caFile;
    };
    // Each case makes its own client and changes only the authority file; an empty path gives the
    // client no file of the test's.
    const std::vector<Case> cases = {
        {"unknown authority", strangerServer.url("/"), caFile},
        {"other host's certificate", misnamed.url("/"), caFile},
        // The system's store knows nothing of the test's authority.
        {"system store", server.url("/"), ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        pf::HTTPClientConfiguration config;
        config.caFile = k.caFile;
        auto c = pf::CurlHTTPClient::create(config);
        Outcome o = fetch(*c, pf::HTTPRequest(k.url));
        ASSERT_TRUE(o.result.error);
        EXPECT_EQ(o.result.error->code, pf::kHTTPErrorServerCertificateUntrusted) << o.result.error->description;
        EXPECT_TRUE(o.result.data.empty());
    }
    // Neither server saw a request: the handshake fails before any HTTP is sent.
    EXPECT_TRUE(strangerServer.requests().empty());
    EXPECT_TRUE(misnamed.requests().empty());
}

// A host sent to a server on loopback: its certificate must still name the request's host.
TEST_F(CurlHTTPClientTest, AHostSentElsewhereStillShowsACertificateForItsOwnName) {
    TestHTTPSServer named(ca.issue("site.test"));
    named.route("/page", TestHTTPSServer::Route::text(200, "served"));
    server.route("/page", TestHTTPSServer::Route::text(200, "served"));
    auto via = [&](uint16_t port) {
        pf::HTTPClientConfiguration config;
        config.caFile = caFile;
        // The entry reads host:port:address:port, as in curl's connect-to option: requests for
        // site.test on 443 go to loopback at the given port, while the certificate is still
        // checked against site.test.
        config.connectTo = {"site.test:443:127.0.0.1:" + std::to_string(port)};
        return pf::CurlHTTPClient::create(config);
    };
    Outcome good = fetch(*via(named.port()), pf::HTTPRequest("https://site.test/page"));
    ASSERT_FALSE(good.result.error) << good.result.error->description;
    EXPECT_EQ(std::string(good.result.data.begin(), good.result.data.end()), "served");
    ASSERT_EQ(named.requests().size(), 1u);
    // The Host header keeps the name that was asked for, not the loopback address.
    EXPECT_EQ(named.requests()[0].headers["host"], "site.test");
    // The loopback server's own certificate names 127.0.0.1, not the host asked for.
    Outcome refused = fetch(*via(server.port()), pf::HTTPRequest("https://site.test/page"));
    ASSERT_TRUE(refused.result.error);
    EXPECT_EQ(refused.result.error->code, pf::kHTTPErrorServerCertificateUntrusted);
    // The handshake failed, so the loopback server received nothing.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CurlHTTPClientTest, RequestsCarryTheirMethodHeadersAndBody) {
    server.route("/post", TestHTTPSServer::Route::text(201, "made"));
    pf::HTTPRequest request(server.url("/post"));
    request.method = "POST";
    // The X-Bad value holds a line break; the server must see neither the injected line nor the
    // X-Bad header itself, so a value with line breaks is dropped whole.
    request.headers = {{"X-Edition", "2"}, {"X-Bad", "a\r\nInjected: yes"}};
    // The body holds a zero byte; the expected string is built with an explicit length of 4 so the
    // zero is compared and not taken as an end.
    request.body = {'k', '=', 0, 'v'};
    auto c = client();
    Outcome o = fetch(*c, request);
    ASSERT_TRUE(o.result.response);
    EXPECT_EQ(o.result.response->statusCode, 201);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    // The server's header map is keyed by lower-case names.
    EXPECT_EQ(seen[0].headers["x-edition"], "2");
    EXPECT_EQ(seen[0].headers.count("injected"), 0u);
    EXPECT_EQ(seen[0].headers.count("x-bad"), 0u);
    EXPECT_EQ(seen[0].body, std::string("k=\0v", 4));
}

TEST_F(CurlHTTPClientTest, CancelEndsTheTaskOnceAndAtOnce) {
    server.route("/silent", {200, "", {}, false, true});
    auto c = client();
    std::atomic<int> calls{0};
    auto promise = std::make_shared<std::promise<pf::HTTPResult>>();
    // A second set_value on the same promise would throw; counting lets a second completion show
    // up in the final count instead.
    auto task = c->dataTask(pf::HTTPRequest(server.url("/silent")), [&, promise](const pf::HTTPResult& r) {
        if (calls.fetch_add(1) == 0) promise->set_value(r);
    });
    task->resume();
    task->cancel();
    // A second cancel must bring no second completion.
    task->cancel();
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(kCurlLiveness), std::future_status::ready);
    pf::HTTPResult r = future.get();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, pf::kHTTPErrorCancelled);
    EXPECT_EQ(task->state(), pf::HTTPDataTask::State::Completed);
    // An empty sync on the callback queue gives a second completion already queued there its
    // chance to run before the count is read.
    c->callbackQueue().sync([] {});
    EXPECT_EQ(calls.load(), 1);
}

// The client and the task handle both go out of scope while the request is still waiting on a
// silent server; the completion must still arrive, as a cancellation.
TEST_F(CurlHTTPClientTest, ClientGoingAwayCancelsWhatIsUnderWay) {
    server.route("/silent", {200, "", {}, false, true});
    auto promise = std::make_shared<std::promise<pf::HTTPResult>>();
    auto future = promise->get_future();
    {
        auto c = client();
        auto task = c->dataTask(pf::HTTPRequest(server.url("/silent")),
                                [promise](const pf::HTTPResult& r) { promise->set_value(r); });
        task->resume();
    }
    ASSERT_EQ(future.wait_for(kCurlLiveness), std::future_status::ready);
    pf::HTTPResult r = future.get();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, pf::kHTTPErrorCancelled);
}

// A client whose last holder lets it go in a completion ends on its own queue, connections closed,
// and stops counting as live only then; one kept by its caller still counts.
TEST_F(CurlHTTPClientTest, AClientDroppedInItsOwnCompletionEnds) {
    server.route("/config.plist", TestHTTPSServer::Route::text(200, "<plist/>"));
    const size_t before = pf::HTTPClient::liveCount();
    auto kept = client();
    // A pointer to a shared pointer lets the completion reset the inner pointer, dropping the
    // client's last outside holder from within its own completion.
    auto holder = std::make_shared<std::shared_ptr<pf::HTTPClient>>(client());
    EXPECT_EQ(pf::HTTPClient::liveCount(), before + 2);
    auto answered = std::make_shared<std::promise<int>>();
    auto future = answered->get_future();
    auto task = (*holder)->dataTask(pf::HTTPRequest(server.url("/config.plist")), [holder, answered](const pf::HTTPResult& r) {
        answered->set_value(r.response ? r.response->statusCode : 0);
        holder->reset();
    });
    // After these resets the test holds no handle of its own to the second client; it is reached
    // only through the holder copy captured by the completion.
    holder.reset();
    task->resume();
    task.reset();
    ASSERT_EQ(future.wait_for(kCurlLiveness), std::future_status::ready);
    EXPECT_EQ(future.get(), 200);
    // The dropped client ends on its own queue, possibly after the completion has returned, so the
    // count is waited for rather than read at once; the kept client still counts.
    EXPECT_TRUE(waitForHTTPClientsToEnd(before + 1));
    EXPECT_EQ(pf::HTTPClient::liveCount(), before + 1);
    kept.reset();
    // A client released by its caller stops counting at once, with no wait.
    EXPECT_EQ(pf::HTTPClient::liveCount(), before);
}

// First from the caller's thread, then from inside the client's callback queue, which the second
// call keeps busy while it waits for its answer.
TEST_F(CurlHTTPClientTest, SynchronousRequestAnswersEvenOnTheClientsOwnQueue) {
    server.route("/ipad-pro/info.plist", TestHTTPSServer::Route::text(200, "<dict/>"));
    auto c = client();
    pf::HTTPResult direct = c->sendSynchronousRequest(pf::HTTPRequest(server.url("/ipad-pro/info.plist")));
    ASSERT_TRUE(direct.response);
    EXPECT_EQ(direct.text(), "<dict/>");
    pf::HTTPResult fromQueue;
    c->callbackQueue().sync(
        [&] { fromQueue = c->sendSynchronousRequest(pf::HTTPRequest(server.url("/ipad-pro/info.plist"))); });
    ASSERT_TRUE(fromQueue.response);
    EXPECT_EQ(fromQueue.response->statusCode, 200);
}

// A server that keeps a transfer alive with a byte now and then holds it no longer than its
// deadline; a secure address is never followed to plain http, though plain http may lead to https.
TEST_F(CurlHTTPClientTest, TricklingServersEndAtTheDeadlineAndSecureAddressesStaySecure) {
    // Built without a certificate; the test uses it as the plain-http side of the redirections.
    TestHTTPSServer plain;
    plain.route("/page", TestHTTPSServer::Route::text(200, "insecure"));
    plain.route("/to-secure", {302, "", {{"Location", server.url("/page")}}, false, false});
    server.route("/page", TestHTTPSServer::Route::text(200, "secure"));
    server.route("/trickle", {200, "", {}, false, false, 50});
    server.route("/to-plain", {302, "", {{"Location", plain.url("/page")}}, false, false});
    server.route("/to-secure", {301, "", {{"Location", server.url("/page")}}, false, false});
    auto c = client();

    pf::HTTPRequest trickle(server.url("/trickle"));
    // The deadline bounds the whole transfer, so a server that keeps sending a byte now and then
    // is still stopped after one second.
    trickle.deadline = 1;  // bytes keep coming well within the 60 s without progress
    Outcome slow = fetch(*c, trickle);
    ASSERT_TRUE(slow.result.error);
    EXPECT_EQ(slow.result.error->code, pf::kHTTPErrorTimedOut) << slow.result.error->description;

    // A redirection from https to http is refused as an unsupported URL whose description mentions
    // the insecure step, and the plain server is never contacted.
    Outcome down = fetch(*c, pf::HTTPRequest(server.url("/to-plain")));
    ASSERT_TRUE(down.result.error) << "shown: " << down.result.text();
    EXPECT_EQ(down.result.error->code, pf::kHTTPErrorUnsupportedURL) << down.result.error->description;
    EXPECT_NE(down.result.error->description.find("insecure"), std::string::npos) << down.result.error->description;
    EXPECT_TRUE(plain.requests().empty());

    // Both an https-to-https 301 and an http-to-https 302 are followed; the response's URL is the
    // address reached after the redirection.
    for (const std::string& url : {server.url("/to-secure"), plain.url("/to-secure")}) {
        SCOPED_TRACE(url);
        Outcome up = fetch(*c, pf::HTTPRequest(url));
        ASSERT_TRUE(up.result.response);
        EXPECT_EQ(up.result.text(), "secure");
        EXPECT_EQ(up.result.response->url, server.url("/page")) << "the address after the redirection";
    }
}

// Transfers beyond the client's connections wait for one: the server never sees more at once.
TEST_F(CurlHTTPClientTest, AClientOpensNoMoreConnectionsThanItsBound) {
    server.route("/silent", {200, "", {}, false, true});
    pf::HTTPClientConfiguration config;
    config.caFile = caFile;
    // Twelve tasks are started against a server that never answers, with at most three connections
    // allowed.
    config.maximumConnections = 3;
    auto c = pf::CurlHTTPClient::create(config);
    std::vector<std::shared_ptr<pf::HTTPDataTask>> tasks;
    for (int i = 0; i < 12; ++i) {
        tasks.push_back(c->dataTask(pf::HTTPRequest(server.url("/silent")), [](const pf::HTTPResult&) {}));
        tasks.back()->resume();
    }
    const auto deadline = std::chrono::steady_clock::now() + kCurlLiveness;
    // Polls every 5 ms until three requests have arrived or the liveness bound runs out.
    while (server.requests().size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.requests().size(), 3u);
    // A fourth would have come by now on any machine that brought the first three.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.requests().size(), 3u);
    // Counts connections open at once on the server side, not only requests.
    EXPECT_LE(server.mostConnections(), 3u);
    // Cancels all twelve, including the nine still waiting for a connection, before the fixture is
    // torn down.
    for (auto& t : tasks) t->cancel();
}

}  // namespace
