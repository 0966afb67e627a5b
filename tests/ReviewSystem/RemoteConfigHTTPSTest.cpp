// The review configuration fetched over HTTPS from a server of the test's own on 127.0.0.1: what
// is cached, what fails, and loads that overlap.
#include <future>

#include "Platform/Net/HTTP/CurlHTTPClient.h"
#include "Platform/HTTP/TestHTTPSServer.h"
#include "Platform/TempDir.h"
#include "ReviewTesting.h"

namespace {

struct Outcome {
    std::optional<pf::Value> config;
    std::optional<pf::HTTPError> error;
};

class RemoteConfigHTTPSTest : public reviewtest::ReviewTest {
protected:
    // SetUp writes the test authority's certificate into the temporary folder. It then installs a
    // client factory that copies each requested configuration and sets only its caFile to that
    // file, so the curl client accepts the server's certificate issued for 127.0.0.1. The factory
    // it replaces is kept for TearDown.
    void SetUp() override {
        ReviewTest::SetUp();
        const std::string caFile = ca.writePEM(folder.path());
        previousFactory = pf::HTTPClient::setFactory([caFile](const pf::HTTPClientConfiguration& c) {
            pf::HTTPClientConfiguration trusted = c;
            trusted.caFile = caFile;
            return pf::CurlHTTPClient::create(trusted);
        });
        // Remote files are fetched under the server's /files, so path() below is the address each
        // load requests.
        TBSetRemoteFilesBaseURL(server.url("/files"));
    }
    void TearDown() override {
        // Each load's client ends on its own queue after the answer: let it close its connections
        // before the process ends, so that the TLS library's exit finds nothing of them.
        EXPECT_TRUE(waitForHTTPClientsToEnd());
        // The factory is put back only after every client has ended, so later tests get the one
        // they had before.
        pf::HTTPClient::setFactory(previousFactory);
        ReviewTest::TearDown();
    }

    // load starts one load and turns the main queue until its callback has fired, then returns
    // what the callback received. The promise is held by a shared pointer so the callback's copy
    // keeps it alive after load returns.
    Outcome load() {
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto future = promise->get_future();
        TBReviewSystem::loadConfigDict([promise](std::optional<pf::Value> config, std::optional<pf::HTTPError> error) {
            promise->set_value({std::move(config), std::move(error)});
        });
        // A cached answer comes through the main queue.
        EXPECT_TRUE(pumpUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return future.get();
    }

    // This is the base URL's "/files" joined with the configuration's own path, and it is the
    // route every test serves.
    std::string path() const { return "/files/Octavo/inapp/TBReviewSystem.plist"; }

    // Members are built in declaration order, and server takes a certificate from ca, so ca must
    // stay declared before server.
    TempDir folder;
    TestCertificateAuthority ca{"Vellumix Test Authority"};
    TestHTTPSServer server{ca.issue("127.0.0.1")};
    pf::HTTPClient::Factory previousFactory;
};

// Each case serves one answer and checks either the dictionary, returned and cached, or the error
// code with nothing cached. Only the last case succeeds, with a binary encoding of the same
// dictionary the others are compared against.
TEST_F(RemoteConfigHTTPSTest, AnswersTable) {
    pf::Value dict = pf::Value::dictionary();
    dict.set("prompt", pf::Value(true));
    pf::Value array = pf::Value::array();
    array.append(dict);
    const std::vector<uint8_t> binary = dict.toBinary();

    struct Case {
        const char* name;
        TestHTTPSServer::Route route;
        double timeout;
        int errorCode;  // 0: the dictionary comes back and is cached
    };
    const Case cases[] = {
        {"an array at the root", TestHTTPSServer::Route::text(200, array.toXml()), 60, TBRemoteErrorInvalidPropertyList},
        {"garbage", TestHTTPSServer::Route::text(200, std::string("\x01\xffplist?<dict>", 13)), 60,
         TBRemoteErrorInvalidPropertyList},
        {"an empty body", TestHTTPSServer::Route::text(200, ""), 60, TBRemoteErrorInvalidPropertyList},
        {"404", TestHTTPSServer::Route::text(404, "<html>Not Found</html>"), 60, pf::kHTTPErrorBadServerResponse},
        {"nothing at all", {200, "", {}, false, true}, 0.3, pf::kHTTPErrorTimedOut},
        {"a binary dictionary", TestHTTPSServer::Route::text(200, std::string(binary.begin(), binary.end())), 60, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cache is cleared for each case. Otherwise a load after a successful one would be
        // answered from the cache without reaching the server.
        TBReviewSystem::resetForTesting();
        // Each case sets its own request timeout. Only "nothing at all" uses a short one, and it
        // expects kHTTPErrorTimedOut.
        TBSetRemoteRequestTimeout(c.timeout);
        server.route(path(), c.route);
        const Outcome outcome = load();
        if (c.errorCode == 0) {
            ASSERT_TRUE(outcome.config);
            EXPECT_EQ(*outcome.config, dict);
            EXPECT_FALSE(outcome.error);
            EXPECT_EQ(TBReviewSystem::cachedConfigDict(), dict);
        } else {
            EXPECT_FALSE(outcome.config);
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->code, c.errorCode);
            EXPECT_FALSE(TBReviewSystem::cachedConfigDict()) << "a failed load caches nothing";
        }
    }
}

// The 500 answer leaves nothing cached, so the second load asks the server again and caches its
// dictionary. The third load is answered from that cache.
TEST_F(RemoteConfigHTTPSTest, FailedLoadLoadsAgainAndACachedOneDoesNot) {
    server.route(path(), TestHTTPSServer::Route::text(500, "busy"));
    EXPECT_TRUE(load().error);
    pf::Value dict = pf::Value::dictionary();
    dict.set("prompt", pf::Value(false));
    server.route(path(), TestHTTPSServer::Route::text(200, dict.toXml()));
    EXPECT_EQ(load().config, dict);
    EXPECT_EQ(load().config, dict);
    // Two requests reached the server: the one answered 500 and the one answered 200.
    EXPECT_EQ(server.requests().size(), 2u);
    for (const auto& r : server.requests()) EXPECT_EQ(r.path, path());
}

// All four loads are started before the queue turns, each with its own promise, so none of them
// has answered when the next one begins.
TEST_F(RemoteConfigHTTPSTest, OverlappingLoadsEachGetTheirOwnAnswer) {
    pf::Value dict = pf::Value::dictionary();
    dict.set("prompt", pf::Value(true));
    server.route(path(), TestHTTPSServer::Route::text(200, dict.toXml()));
    constexpr int kLoads = 4;
    std::vector<std::future<Outcome>> futures;
    for (int i = 0; i < kLoads; ++i) {
        auto promise = std::make_shared<std::promise<Outcome>>();
        futures.push_back(promise->get_future());
        TBReviewSystem::loadConfigDict([promise](std::optional<pf::Value> config, std::optional<pf::HTTPError> error) {
            promise->set_value({std::move(config), std::move(error)});
        });
    }
    // A load that starts after an earlier one has answered is served from the cache, through the
    // main queue: keep it turning while waiting.
    ASSERT_TRUE(pumpUntil([&] {
        for (auto& f : futures)
            if (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
        return true;
    }));
    // get is called only after every future is ready, so no call here blocks.
    for (auto& f : futures) EXPECT_EQ(f.get().config, dict);
    EXPECT_EQ(TBReviewSystem::cachedConfigDict(), dict);
}

}  // namespace
