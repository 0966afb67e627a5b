// Shared pieces of the interface tests: a delegate that records what the interface tells the host,
// and a probe that tells whether the interface's session lock is free at a given moment.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Connectivity/API/Internal/TBRemoteHost.h"
#include "Connectivity/Interface/TBInterface.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"

namespace interface_test {

// "connect", "disconnect", "state:<n>", "validated", "failedToValidate:<code>", "cancelledParing",
// "deniedParing", in the order they came. Every report must come on the main thread.
class RecordingInterfaceDelegate : public TBInterfaceDelegate {
public:
    std::vector<std::string> reports() const {
        std::lock_guard<std::mutex> guard(lock_);
        return reports_;
    }
    // The reports other than state changes.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& r : reports()) {
            if (r.rfind("state:", 0) != 0) out.push_back(r);
        }
        return out;
    }
    std::vector<TBSessionState> states() const {
        std::vector<TBSessionState> out;
        for (const auto& r : reports()) {
            if (r.rfind("state:", 0) == 0) out.push_back(std::stoll(r.substr(6)));
        }
        return out;
    }
    int count(const std::string& report) const {
        int n = 0;
        for (const auto& r : reports()) n += r == report;
        return n;
    }
    bool offMain() const { return offMain_.load(); }
    // Runs inside interfaceDidConnect, on the main thread.
    std::function<void(const Interface&)> onConnect;

    void interfaceDidFailToValidateRemoteHost(const Interface&, const RemoteHost&, const TBError& error) override {
        record("failedToValidate:" + std::to_string(error.code()));
    }
    void interfaceDidValidateRemoteHost(const Interface&, const RemoteHost&) override { record("validated"); }
    void interfaceRemoteHostCancelledParing(const Interface&, const RemoteHost&) override { record("cancelledParing"); }
    void interfaceRemoteHostDeniedParing(const Interface&, const RemoteHost&) override { record("deniedParing"); }
    void interfaceConnectionStateDidChange(const Interface&, TBSessionState state) override {
        record("state:" + std::to_string(state));
    }
    void interfaceDidConnect(const Interface& interface) override {
        record("connect");
        if (onConnect) onConnect(interface);
    }
    void interfaceDidDisconnect(const Interface&) override { record("disconnect"); }

private:
    void record(std::string report) {
        if (!pf::isMainThread()) offMain_.store(true);
        std::lock_guard<std::mutex> guard(lock_);
        reports_.push_back(std::move(report));
    }

    mutable std::mutex lock_;
    std::vector<std::string> reports_;
    std::atomic<bool> offMain_{false};
};

// Whether another thread gets through the interface's session lock within a second. It does not
// while the calling thread holds that lock; the helper thread then finishes once it is let go.
inline bool sessionLockIsFree(const std::shared_ptr<TBInterface>& interface) {
    auto reached = std::make_shared<std::promise<void>>();
    std::future<void> done = reached->get_future();
    std::thread([interface, reached] {
        interface->numberOfSessions();
        reached->set_value();
    }).detach();
    return done.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
}

// Runs the main run loop until nothing has run on it for 50 ms of real time (at most 2 s).
inline void drainMainQueue() {
    using Clock = std::chrono::steady_clock;
    const auto limit = Clock::now() + std::chrono::seconds(2);
    auto quietSince = Clock::now();
    while (Clock::now() < limit && Clock::now() - quietSince < std::chrono::milliseconds(50)) {
        if (pf::mainRunLoop().runOnce(std::chrono::milliseconds(5))) quietSince = Clock::now();
    }
}

}  // namespace interface_test
