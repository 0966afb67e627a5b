// What the review tests share: the screen fixture (scratch defaults, manual clock, facts), a
// scripted network, recorded analytics, and waiting for answers that come on another thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "Analytics/TBAnalyticsClient.h"
#include "ClientBoardingUI/BoardingTesting.h"
#include "CorvaKit/Utils/TBRemotePropertyList.h"
#include "Platform/UI/Recorders.h"
#include "Platform/Net/ScriptedHTTPClient.h"
#include "ReviewSystem/TBReviewSystem.h"

namespace reviewtest {

inline constexpr const char* kBase = "https://files.test/vx";

inline std::string plist(const pf::Value& v) { return v.toXml(); }

// Lays out the whole tree (buttons place their titles in their layout pass) before a picture.
inline void layoutTree(pf::View& view) {
    view.layoutIfNeeded();
    for (const auto& sub : view.subviews()) layoutTree(*sub);
}

class ReviewTest : public boardingtest::ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        TBReviewSystem::resetForTesting();
        TBSetRemoteFilesBaseURL(kBase);
        pf::Outbox::shared().reset();
        TBSetAnalyticsClients(events, std::make_shared<TBAnalyticsRecorder>());
        presenter = std::make_shared<pf::ViewController>();
        presenter->view()->setFrame({{0, 0}, {1024, 768}});
    }
    void TearDown() override {
        TBReviewSystem::resetForTesting();
        TBSetRemoteFilesBaseURL("");
        TBSetRemoteRequestTimeout(0);
        TBSetAnalyticsClients(nullptr, nullptr);
        pf::Outbox::shared().reset();
        ScreenTest::TearDown();
    }

    // Runs the main run loop until `done` holds; a generous bound only a hang reaches.
    static bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pf::mainRunLoop().runOnce(std::chrono::milliseconds(5));
        }
        pf::mainRunLoop().runUntilIdle();
        return true;
    }

    std::shared_ptr<pf::HTTPScript> script = pf::HTTPScript::create();
    pf::HTTPScript::Installation network{script};
    std::shared_ptr<TBAnalyticsRecorder> events = std::make_shared<TBAnalyticsRecorder>();
    std::shared_ptr<pf::ViewController> presenter;
};

}  // namespace reviewtest
