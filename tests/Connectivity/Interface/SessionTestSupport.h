// Shared pieces of the session tests: a delegate that records every report in order, and a fixture
// with the application facts, user defaults and log in a temporary folder. The test thread is the
// main thread; tests pump the main run loop with a real-time bound and never sleep.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../../CorvaKit/Utils/LogCapture.h"
#include "Connectivity/API/Internal/TBAccessControl.h"
#include "Connectivity/API/Internal/TBRemoteHost.h"
#include "Connectivity/Interface/TBSession.h"
#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"
#include "Platform/Foundation/UserDefaults.h"

namespace session_test {

// "name" or "name:<domain>:<code>" per report; state changes as "state:<n>".
class RecordingDelegate : public TBSessionDelegate {
public:
    std::vector<std::string> reports() const {
        std::lock_guard<std::mutex> guard(lock_);
        return reports_;
    }
    // The reports other than state changes.
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const auto& r : reports()) {
            if (r.rfind("state:", 0) != 0) out.push_back(r);
        }
        return out;
    }
    std::vector<TBSessionState> states() const {
        std::lock_guard<std::mutex> guard(lock_);
        return states_;
    }
    int count(const std::string& report) const {
        int n = 0;
        for (const auto& r : reports()) n += r == report;
        return n;
    }
    // A report that must arrive on the main thread came elsewhere.
    bool offMain() const {
        std::lock_guard<std::mutex> guard(lock_);
        return offMain_;
    }
    std::optional<TBError> error(const std::string& report) const {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& [name, error] : errors_) {
            if (name == report) return error;
        }
        return std::nullopt;
    }
    std::shared_ptr<TBRemoteHost> validatedHost() const {
        std::lock_guard<std::mutex> guard(lock_);
        return validatedHost_;
    }
    // Called inside sessionDidSucceed, and after each state change (on the changing thread).
    std::function<void(const Session&)> onSucceed;
    std::function<void(TBSessionState)> onState;

    void sessionWillResolve(const Session&) override { main("willResolve"); }
    void sessionDidResolve(const Session&) override { main("didResolve"); }
    void sessionDidFailToResolve(const Session&, const TBError& e) override { main("didFailToResolve", e); }
    void sessionWillConnect(const Session&) override { main("willConnect"); }
    void sessionDidConnect(const Session&) override { main("didConnect"); }
    void sessionDidFailToConnect(const Session&, const TBError& e) override { main("didFailToConnect", e); }
    void sessionWillValidateRemoteHost(const Session&) override { main("willValidate"); }
    void sessionDidValidateRemoteHost(const Session&, const RemoteHost& host) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            validatedHost_ = host;
        }
        main("didValidate");
    }
    void sessionDidFailToValidateRemoteHost(const Session&, const RemoteHost&, const TBError& e) override {
        main("didFailToValidate", e);
    }
    void sessionRemoteHostDeniedParing(const Session&, const RemoteHost&) override {
        // Sent on the bootstrap thread.
        record(pf::isMainThread() ? "deniedParing(main)" : "deniedParing", std::nullopt);
    }
    void sessionWillPair(const Session&) override { main("willPair"); }
    void sessionDidPair(const Session&) override { main("didPair"); }
    void sessionDidFailToPair(const Session&, const TBError& e) override { main("didFailToPair", e); }
    void sessionWillSetup(const Session&) override { main("willSetup"); }
    void sessionDidSetup(const Session&) override { main("didSetup"); }
    void sessionDidFailToSetup(const Session&, const TBError& e) override { main("didFailToSetup", e); }
    void sessionWasCancelled(const Session&) override { main("wasCancelled"); }
    void sessionDidSucceed(const Session& session) override {
        main("didSucceed");
        if (onSucceed) onSucceed(session);
    }
    void sessionStateDidChange(const Session&, TBSessionState state) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            states_.push_back(state);
            reports_.push_back("state:" + std::to_string(state));
        }
        if (onState) onState(state);
    }

private:
    void main(const std::string& name, std::optional<TBError> error = std::nullopt) {
        if (!pf::isMainThread()) {
            std::lock_guard<std::mutex> guard(lock_);
            offMain_ = true;
        }
        record(name, error);
    }
    void record(const std::string& name, std::optional<TBError> error) {
        std::lock_guard<std::mutex> guard(lock_);
        std::string text = name;
        if (error) {
            text += error->operator bool() ? ":" + error->domain() + ":" + std::to_string(error->code()) : ":none";
            errors_.emplace_back(name, *error);
        }
        reports_.push_back(text);
    }

    mutable std::mutex lock_;
    std::vector<std::string> reports_;
    std::vector<TBSessionState> states_;
    std::vector<std::pair<std::string, TBError>> errors_;
    std::shared_ptr<TBRemoteHost> validatedHost_;
    bool offMain_ = false;
};

// The completion of one session, as the main queue delivered it.
struct Completion {
    int calls = 0;
    std::optional<bool> result;
    std::function<void(bool)> block() {
        return [this](bool ok) {
            ++calls;
            result = ok;
        };
    }
};

// Cancels the session and, when its link was started, waits (bounded) until the link's receive
// threads have left, so that none of them outlives the test program.
inline void settle(const std::shared_ptr<TBSession>& session, bool started) {
    if (!session) return;
    session->cancel();
    // The bootstrap thread holds the session while it runs: once only the caller holds it, the
    // thread has finished and the session's destructor joins it, before the test program ends.
    auto threadDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (session.use_count() > 1 && std::chrono::steady_clock::now() < threadDeadline) {
        pf::mainRunLoop().runOnce(std::chrono::milliseconds(5));
    }
    auto link = session->superSocket();
    if (!link || !started) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(link->streamRunTime()->receiveThreadDidExit() && link->dgramRunTime()->receiveThreadDidExit())) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "a receive thread is still running";
            return;
        }
        pf::mainRunLoop().runOnce(std::chrono::milliseconds(5));
    }
}

class SessionFixture : public testing::Test {
protected:
    void SetUp() override {
        defaults_ = pf::UserDefaults::open(log_.root(), "defaults");
        ASSERT_TRUE(defaults_);
        useDefaults_ = std::make_unique<pf::UserDefaults::StandardOverride>(defaults_);
        pf::mainRunLoop().runUntilIdle();
    }
    void TearDown() override {
        // Let reports of sessions that are going away run while the fixture still stands.
        pf::mainRunLoop().runUntilIdle();
        useDefaults_.reset();
    }

    // Pumps the main run loop until the condition holds; false after `seconds` of real time.
    static bool pumpUntil(const std::function<bool()>& condition, double seconds = 60.0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            pf::mainRunLoop().runOnce(std::chrono::milliseconds(10));
        }
        return true;
    }

    static std::shared_ptr<TBAccessControl> accessControl() { return TBAccessControl::sharedAccessControl(); }

    // Every line the tests could see: console, log file and crash-reporter lines.
    std::string allLogText() const {
        std::string text = log_.logText();
        for (const auto& line : log_.console()) text += line + "\n";
        for (const auto& line : log_.crashLines()) text += line + "\n";
        return text;
    }

    utils_test::LogCapture log_;
    std::shared_ptr<pf::UserDefaults> defaults_;
    std::unique_ptr<pf::UserDefaults::StandardOverride> useDefaults_;
};

}  // namespace session_test
