/*
 * Drives TBDataTransferService directly through a capture driver on the data-transfer channel, in
 * both directions. Serving: a request asks a registered provider and sends a header, then the data
 * in 1300-byte chunks. Requesting: the service sends a request, writes the header and chunks it
 * receives to a file, reports progress and ends the request with one completion. The fixture
 * builds the driver, channel and service afresh for each test, and incoming messages are handed in
 * as a receive thread would deliver them. Callbacks run only once the main run loop is drained, so
 * tests call runUntilIdle before reading outcomes.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../CorvaKit/Utils/LogCapture.h"
#include "../Platform/CurrentProcessors.h"
#include "ChannelTesting/CaptureDriver.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Utils/TBLog.h"
#include "DataTransfer/TBDataTransferService.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"

namespace {

using pf::Value;
using utils_test::LogCapture;
using utils_test::readFile;

// True if any captured console line contains the text anywhere in it.
bool consoleHas(const LogCapture& log, const std::string& text) {
    for (const auto& line : log.console())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

std::vector<uint8_t> bytePattern(size_t length) {
    std::vector<uint8_t> bytes(length);
    // (i * 31) & 0xFF alone would repeat every 256 bytes; adding i / 251 moves the pattern along
    // every 251 bytes, so it does not simply repeat.
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((i * 31 + i / 251) & 0xFF);
    return bytes;
}

class MapProvider : public TBDataProviderProtocol {
public:
    std::optional<std::vector<uint8_t>> provideDataForIdentifier(const std::string& identifier,
                                                                 TBDataTransferService&) override {
        // Every identifier asked for is noted, whether or not data is held, so a test can tell
        // whether the provider was consulted.
        asked.push_back(identifier);
        auto found = data.find(identifier);
        if (found == data.end()) return std::nullopt;
        return found->second;
    }
    std::map<std::string, std::vector<uint8_t>> data;
    std::vector<std::string> asked;
};

// The processors the calling thread may run on.

// Open descriptors of this process that name the file.
int openHandlesTo(const std::string& path) {
    int count = 0;
    std::error_code ec;
    // Walks /proc/self/fd and counts the links that resolve to exactly this path; a link that
    // cannot be read is skipped, and a directory that cannot be opened gives 0.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        auto target = std::filesystem::read_symlink(entry.path(), linkError);
        if (!linkError && target == path) ++count;
    }
    return count;
}

struct Outcome {
    std::vector<std::pair<int64_t, std::string>> completions;  // code (-1: success), identifier
    // The whole error is kept beside each completion, for tests that look at its domain and user
    // info.
    std::vector<TBError> errors;
    std::vector<double> progress;
    // The returned block captures this, so the Outcome must outlive the request it is given to.
    TBDataTransferService::ProgressBlock progressBlock() {
        return [this](const std::string&, double fraction) { progress.push_back(fraction); };
    }
    TBDataTransferService::CompletionBlock completionBlock() {
        return [this](const TBError& error, const std::string& identifier) {
            completions.push_back({error ? error.code() : -1, identifier});
            errors.push_back(error);
        };
    }
};

class DataTransfer : public ::testing::Test {
protected:
    // The main loop is drained first, so nothing queued earlier runs during this test's checks.
    void SetUp() override {
        pf::mainRunLoop().runUntilIdle();
        driver = std::make_shared<vxtest::CaptureDriver>();
        channel = TBChannel::channelWithNumber(TBChannelDataTransfer, "TBChannelDataTransfer", driver);
        service = TBService::clientServiceWithChannel<TBDataTransferService>(channel);
        service->setFirstChunkPause(0);
        service->registerDataProvider(provider, "blob");
        driver->setConnected(true);
        destination = log.root() + "/received.bin";
    }
    void TearDown() override { pf::mainRunLoop().runUntilIdle(); }

    // Delivered as the receive thread would; a request is then served on the service's own thread,
    // which this waits for.
    void receive(uint8_t type, const std::vector<uint8_t>& bytes) {
        // Wraps the bytes as one message of the given type on the data-transfer channel and
        // delivers it as a batch of one.
        std::vector<std::shared_ptr<TBReadData>> batch{vxtest::messageWithBytes(bytes, TBChannelDataTransfer, type)};
        service->channelStreamDidReceiveMessages(*channel, batch, type);
        service->waitUntilServed();
    }
    // Encodes the value as a property list, the form that requests, headers and not-found answers
    // take in these tests.
    void receivePlist(uint8_t type, const Value& payload) { receive(type, vxtest::propertyListBytes(payload)); }
    void disconnect() {
        // The driver reports itself disconnected before the channel is told, so whatever the
        // service does on disconnect sees the link down.
        driver->setConnected(false);
        channel->didDisconnect();
    }

    LogCapture log;
    // Created with the fixture, so one provider serves blob throughout a test.
    std::shared_ptr<MapProvider> provider = std::make_shared<MapProvider>();
    std::shared_ptr<vxtest::CaptureDriver> driver;
    std::shared_ptr<TBChannel> channel;
    std::shared_ptr<TBDataTransferService> service;
    std::string destination;
};

TEST_F(DataTransfer, ServedDataTravelsAsAHeaderAnd1300ByteChunks) {
    struct Row {
        size_t length;
        size_t chunks;
        size_t lastLength;
    } rows[] = {{0, 0, 0}, {1, 1, 1}, {1300, 1, 1300}, {1301, 2, 1}, {2600, 2, 1300}, {5242880, 4033, 1280}};
    for (const Row& row : rows) {
        // Sent messages are cleared for each row, so each check sees only that request's header
        // and chunks.
        driver->clearSent();
        provider->data["blob"] = bytePattern(row.length);
        receivePlist(TBDataTransferMessageRequest, "blob");
        auto sent = driver->sent();
        // One header plus one message per chunk.
        ASSERT_EQ(sent.size(), 1 + row.chunks) << row.length;
        EXPECT_EQ(sent[0].type, TBDataTransferMessageHeader);
        EXPECT_EQ(sent[0].propertyList(), Value(Value::Dictionary{{"ID", "blob"}, {"len", row.length}})) << row.length;
        std::vector<uint8_t> joined;
        for (size_t i = 1; i < sent.size(); ++i) {
            // Only the final message is typed as the last chunk, so a single-chunk transfer sends
            // only a last chunk.
            bool last = i + 1 == sent.size();
            EXPECT_EQ(sent[i].type, last ? TBDataTransferMessageLastChunk : TBDataTransferMessageChunk);
            EXPECT_EQ(sent[i].payload.size(), last ? row.lastLength : 1300u);
            EXPECT_EQ(sent[i].channel, TBChannelDataTransfer);
            joined.insert(joined.end(), sent[i].payload.begin(), sent[i].payload.end());
        }
        // The chunks joined in order must rebuild the provided bytes exactly.
        EXPECT_TRUE(joined == provider->data["blob"]) << row.length;
    }
}

// A request arrives on a receive thread, which sits on the processors set aside for the pen's
// threads; the thread that then reads and cuts the data (megabytes of log) must not share them.
TEST_F(DataTransfer, DataIsServedOffTheProcessorsSetAsideForThePen) {
    class WhereProvider : public TBDataProviderProtocol {
    public:
        std::optional<std::vector<uint8_t>> provideDataForIdentifier(const std::string&, TBDataTransferService&) override {
            // Records the processors open to the thread that calls the provider, which is the
            // serving thread.
            processors = vxtest::currentProcessors();
            return std::vector<uint8_t>(3000, 7);
        }
        std::vector<int> processors;
    };
    auto where = std::make_shared<WhereProvider>();
    service->registerDataProvider(where, "where");
    // The processors the test thread may use, to tell whether any were set aside.
    const std::vector<int> all = vxtest::currentProcessors();
    std::vector<int> latency;
    std::thread receiveThread([&] {
        // If the thread cannot be marked latency-sensitive, nothing is requested and latency stays
        // empty, which leads to the skip below.
        if (!pf::setCurrentThreadLatencySensitive()) return;
        latency = vxtest::currentProcessors();
        receivePlist(TBDataTransferMessageRequest, "where");
    });
    receiveThread.join();
    // Skipped when the latency-sensitive thread may still run on every processor, since then none
    // are set aside.
    if (latency.empty() || latency.size() == all.size())
        GTEST_SKIP() << "no processors are set aside for the pen on " << all.size() << " processors";
    ASSERT_FALSE(where->processors.empty()) << "the data was not served";
    // None of the serving thread's processors may be among the receive thread's.
    for (int cpu : where->processors)
        EXPECT_EQ(std::count(latency.begin(), latency.end(), cpu), 0) << "served on processor " << cpu << ", set aside for the pen";
    // 3000 bytes make two 1300-byte chunks and a 400-byte last, which with the header gives four
    // messages.
    EXPECT_EQ(driver->sent().size(), 4u);  // the header and three chunks, all the same
}

TEST_F(DataTransfer, WhatNobodyProvidesIsAnsweredNotFoundAndABadRequestNotAtAll) {
    // An identifier with no provider and one whose provider answers nullopt both get a not-found
    // reply carrying the identifier.
    receivePlist(TBDataTransferMessageRequest, "nothing-here");
    receivePlist(TBDataTransferMessageRequest, "blob");  // the provider has no data for it
    auto sent = driver->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, TBDataTransferMessageNotFound);
    EXPECT_EQ(sent[0].propertyList(), Value("nothing-here"));
    EXPECT_EQ(sent[1].propertyList(), Value("blob"));
    // The provider is consulted only for the name it is registered under.
    EXPECT_EQ(provider->asked, (std::vector<std::string>{"blob"}));

    driver->clearSent();
    // A request whose payload is an array, and one whose bytes are not a property list, both go
    // unanswered.
    receivePlist(TBDataTransferMessageRequest, Value::Array{"blob"});
    receive(TBDataTransferMessageRequest, {1, 2, 3});
    EXPECT_TRUE(driver->sent().empty());
    EXPECT_TRUE(consoleHas(log, "identifier is nil"));

    // A send the link refuses ends the transfer: nothing after it.
    provider->data["blob"] = bytePattern(4000);
    // The driver accepts one more send, so the header goes out, the first chunk is refused, and no
    // later chunk is tried.
    driver->acceptOnly(1);
    receivePlist(TBDataTransferMessageRequest, "blob");
    EXPECT_EQ(driver->sent().size(), 1u);
    EXPECT_TRUE(consoleHas(log, "send payload failure"));
}

TEST_F(DataTransfer, TheLogTailIsServedAsTheAppLog) {
    log.load();
    for (int i = 0; i < 50; ++i) TBLogAlways("line %d of the tail", i);
    service->registerDataProvider(std::make_shared<TBLogTailDataProvider>(), "ios-app.log");
    receivePlist(TBDataTransferMessageRequest, "ios-app.log");
    auto sent = driver->sent();
    ASSERT_GE(sent.size(), 2u);
    std::string served;
    // The header is skipped and the chunk payloads are joined in order.
    for (size_t i = 1; i < sent.size(); ++i) served.append(sent[i].payload.begin(), sent[i].payload.end());
    std::string file = log.logText();
    // The served text must be a prefix of the log text.
    EXPECT_EQ(served, file.substr(0, served.size()));
    EXPECT_NE(served.find("line 49 of the tail"), std::string::npos);

    TBLogTailDataProvider tail;
    // The log-tail provider answers only its own name; any other gives nullopt.
    EXPECT_EQ(tail.provideDataForIdentifier("other.log", *service), std::nullopt);
}

TEST_F(DataTransfer, ARequestWritesTheFileReportsProgressAndCompletesOnce) {
    std::filesystem::create_directories(log.root());
    { std::ofstream(destination) << "an older file, longer than what comes"; }
    Outcome outcome;
    // A request sends one request message whose property list is the identifier, before any answer
    // arrives.
    service->requestDataForIdentifier("desk.bin", destination, outcome.progressBlock(), outcome.completionBlock());
    auto sent = driver->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, TBDataTransferMessageRequest);
    EXPECT_EQ(sent[0].propertyList(), Value("desk.bin"));

    auto data = bytePattern(2700);
    receivePlist(TBDataTransferMessageHeader, Value::Dictionary{{"ID", "desk.bin"}, {"len", 2700}});
    receive(TBDataTransferMessageChunk, {data.begin(), data.begin() + 1300});
    receive(TBDataTransferMessageChunk, {data.begin() + 1300, data.begin() + 2600});
    // More than announced: the file stops at the announced length.
    std::vector<uint8_t> last(data.size() - 2600 + 3, 0xEE);
    std::copy(data.begin() + 2600, data.end(), last.begin());
    receive(TBDataTransferMessageLastChunk, last);
    EXPECT_TRUE(outcome.completions.empty()) << "callbacks run on the main queue";
    pf::mainRunLoop().runUntilIdle();

    EXPECT_EQ(outcome.completions, (std::vector<std::pair<int64_t, std::string>>{{-1, "desk.bin"}}));
    ASSERT_EQ(outcome.progress.size(), 2u);
    // Progress is the bytes received over the announced length after each chunk before the last,
    // 1300/2700 then 2600/2700; the last chunk brings the completion and no progress report.
    EXPECT_DOUBLE_EQ(outcome.progress[0], 1300.0 / 2700.0);
    EXPECT_DOUBLE_EQ(outcome.progress[1], 2600.0 / 2700.0);
    std::string written = readFile(destination);
    EXPECT_EQ(written, std::string(data.begin(), data.end()));
    // The file is closed once the transfer completes.
    EXPECT_EQ(openHandlesTo(destination), 0);

    // The request is over: what arrives now is not its business.
    receive(TBDataTransferMessageLastChunk, {1, 2, 3});
    disconnect();
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(outcome.completions.size(), 1u);
    // A stray last chunk and a disconnect after completion neither write to the file nor call the
    // completion again.
    EXPECT_EQ(readFile(destination), written);
}

TEST_F(DataTransfer, EveryRequestEndsExactlyOnceWithItsError) {
    // Not connected.
    driver->setConnected(false);
    Outcome offline;
    service->requestDataForIdentifier("a", destination, nullptr, offline.completionBlock());
    pf::mainRunLoop().runUntilIdle();
    ASSERT_EQ(offline.completions.size(), 1u);
    // Not being connected fails the request at once with code 0 in the service's error domain, and
    // nothing is sent.
    EXPECT_EQ(offline.completions[0], std::make_pair(int64_t(0), std::string("a")));
    EXPECT_EQ(offline.errors[0].domain(), "TBDataTransferService");
    EXPECT_EQ(offline.errors[0].userInfo().get(TBLocalizedDescriptionKey).asString(), "Vellumix is not connected");
    EXPECT_EQ(offline.errors[0].userInfo().get(TBLocalizedRecoverySuggestionErrorKey).asString(),
              "Make sure Vellumix on your Mac and iOS device are connected.");
    EXPECT_TRUE(driver->sent().empty());
    driver->setConnected(true);

    // Not found.
    Outcome missing;
    service->requestDataForIdentifier("b", destination, nullptr, missing.completionBlock());
    receivePlist(TBDataTransferMessageNotFound, "b");
    // The second not-found finds no pending request, so the completion still runs only once, with
    // code 1.
    receivePlist(TBDataTransferMessageNotFound, "b");
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(missing.completions, (std::vector<std::pair<int64_t, std::string>>{{1, "b"}}));

    // Replaced by a newer request, which the connection's end then fails mid-transfer.
    Outcome replaced, cut;
    service->requestDataForIdentifier("c", destination, nullptr, replaced.completionBlock());
    // Starting d while c is pending ends c with code 3.
    service->requestDataForIdentifier("d", destination, cut.progressBlock(), cut.completionBlock());
    receivePlist(TBDataTransferMessageHeader, Value::Dictionary{{"ID", "d"}, {"len", 5000}});
    receive(TBDataTransferMessageChunk, bytePattern(1300));
    // After the header and a first chunk, the destination file is held open once.
    EXPECT_EQ(openHandlesTo(destination), 1);
    disconnect();
    EXPECT_EQ(openHandlesTo(destination), 0) << "the file is closed when the connection ends";
    // A second disconnect and a late last chunk after the request has ended change nothing.
    channel->didDisconnect();
    receive(TBDataTransferMessageLastChunk, bytePattern(10));
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(replaced.completions, (std::vector<std::pair<int64_t, std::string>>{{3, "c"}}));
    EXPECT_EQ(cut.completions, (std::vector<std::pair<int64_t, std::string>>{{2, "d"}}));
    // Only the chunk received before the disconnect stays on disk: 1300 bytes.
    EXPECT_EQ(readFile(destination).size(), 1300u);

    // The link refuses the request.
    driver->setConnected(true);
    // With the link up but refusing sends, the request fails with code 0, the same code as when
    // not connected.
    driver->setRefuseSends(true);
    Outcome refused;
    service->requestDataForIdentifier("e", destination, nullptr, refused.completionBlock());
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(refused.completions, (std::vector<std::pair<int64_t, std::string>>{{0, "e"}}));
}

TEST_F(DataTransfer, AnswersWithoutARequestAreIgnoredAndOddHeadersEndTheRequest) {
    // A header, a last chunk and a not-found with no pending request are all ignored, and no file
    // is created.
    receivePlist(TBDataTransferMessageHeader, Value::Dictionary{{"ID", "x"}, {"len", 3}});
    receive(TBDataTransferMessageLastChunk, {1, 2, 3});
    receivePlist(TBDataTransferMessageNotFound, "x");
    pf::mainRunLoop().runUntilIdle();
    EXPECT_FALSE(std::filesystem::exists(destination));

    // An empty transfer is complete with its header.
    Outcome empty;
    service->requestDataForIdentifier("empty", destination, empty.progressBlock(), empty.completionBlock());
    receive(TBDataTransferMessageChunk, {9, 9});  // before any header: not written
    // A zero length completes the request with the header alone: the file is created empty and
    // closed.
    receivePlist(TBDataTransferMessageHeader, Value::Dictionary{{"ID", "empty"}, {"len", 0}});
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(empty.completions, (std::vector<std::pair<int64_t, std::string>>{{-1, "empty"}}));
    EXPECT_TRUE(std::filesystem::exists(destination));
    EXPECT_EQ(std::filesystem::file_size(destination), 0u);
    EXPECT_EQ(openHandlesTo(destination), 0);

    // A header that says no length fails the request rather than leaving it hanging.
    for (const Value& header : std::vector<Value>{Value::Dictionary{{"ID", "odd"}},
                                                  Value::Dictionary{{"ID", "odd"}, {"len", -5}},
                                                  Value::Dictionary{{"ID", "odd"}, {"len", "12"}}}) {
        // Each header here lacks a usable length (missing, negative or a string) and ends its
        // request with code 3; the last chunk that follows adds no second completion.
        Outcome odd;
        service->requestDataForIdentifier("odd", destination, nullptr, odd.completionBlock());
        receivePlist(TBDataTransferMessageHeader, header);
        receive(TBDataTransferMessageLastChunk, {1});
        pf::mainRunLoop().runUntilIdle();
        EXPECT_EQ(odd.completions, (std::vector<std::pair<int64_t, std::string>>{{3, "odd"}})) << header.description();
    }
    // At least one of the bad headers is logged as headerInfo is nil.
    EXPECT_TRUE(consoleHas(log, "headerInfo is nil"));
}

}  // namespace
