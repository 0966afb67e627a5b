// Central managers and the radio they watch; the Wi-Fi network's name.
#include <gtest/gtest.h>

#include <thread>

#include "Platform/Devices/Bluetooth.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"
#include "Platform/Devices/WiFiNetwork.h"

namespace {

// Records each state a manager reports, taking the mutex because reports for managers with a
// serial queue arrive on that queue while the test thread reads. allOnTheirQueue starts true and
// is ANDed with each report's thread check, so one report on the wrong thread leaves it false; a
// null queue means the report must come on the main thread.
struct StateLog : pf::CentralManagerDelegate {
    std::mutex mutex;
    std::vector<pf::ManagerState> states;
    std::shared_ptr<pf::Queue> queue;  // nullptr: expected on the main thread
    bool allOnTheirQueue = true;
    void centralManagerDidUpdateState(pf::CentralManager& central) override {
        std::lock_guard<std::mutex> lock(mutex);
        allOnTheirQueue = allOnTheirQueue && (queue ? queue->isCurrent() : pf::isMainThread());
        states.push_back(central.state());
    }
    // Returns a copy taken under the lock, so a test compares a snapshot even if reports are still
    // arriving.
    std::vector<pf::ManagerState> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return states;
    }
};

// Swaps in a radio for one scope: the constructor keeps what setShared returns and the destructor
// hands it back, so later tests see the radio that was installed before.
class RadioInstalled {
public:
    explicit RadioInstalled(std::shared_ptr<pf::BluetoothRadio> r) : previous_(pf::BluetoothRadio::setShared(std::move(r))) {}
    ~RadioInstalled() { pf::BluetoothRadio::setShared(previous_); }

private:
    std::shared_ptr<pf::BluetoothRadio> previous_;
};

using S = pf::ManagerState;

TEST(CentralManager, EveryManagerReportsOnItsOwnQueueUntilReleased) {
    pf::mainRunLoop().runUntilIdle();
    auto radio = std::make_shared<pf::FakeBluetoothRadio>(S::PoweredOff);
    RadioInstalled use(radio);
    std::vector<std::shared_ptr<StateLog>> logs;
    std::vector<std::shared_ptr<pf::CentralManager>> managers;
    for (int i = 0; i < 3; ++i) {
        auto log = std::make_shared<StateLog>();
        if (i > 0) log->queue = pf::Queue::serial("bt." + std::to_string(i));
        managers.push_back(pf::CentralManager::create(log, log->queue, {.showPowerAlert = false}));
        logs.push_back(log);
    }
    // An empty sync on each serial queue returns only after the blocks queued before it ran, which
    // flushes the reports of managers 1 and 2; the main run loop then delivers manager 0's.
    auto settle = [&] {
        for (auto& l : logs)
            if (l->queue) l->queue->sync([] {});
        pf::mainRunLoop().runUntilIdle();
    };
    settle();
    radio->setState(S::PoweredOn);
    radio->setState(S::PoweredOn);  // no change, no report
    settle();
    EXPECT_EQ(managers[1]->state(), S::PoweredOn);
    // The first manager is let go: it hears nothing more.
    managers[0].reset();
    radio->setState(S::PoweredOff);
    settle();
    // Manager 0 heard the PoweredOff it found at creation and the PoweredOn, but nothing after its
    // reset; the repeated PoweredOn added no entry to any log.
    EXPECT_EQ(logs[0]->seen(), (std::vector<S>{S::PoweredOff, S::PoweredOn}));
    for (int i = 1; i < 3; ++i) EXPECT_EQ(logs[i]->seen(), (std::vector<S>{S::PoweredOff, S::PoweredOn, S::PoweredOff}));
    for (auto& l : logs) EXPECT_TRUE(l->allOnTheirQueue);
    EXPECT_FALSE(managers[1]->options().showPowerAlert);
}

TEST(CentralManager, FirstReportWaitsForARadioThatKnowsItsState) {
    auto radio = std::make_shared<pf::FakeBluetoothRadio>(S::Unknown);
    RadioInstalled use(radio);
    auto log = std::make_shared<StateLog>();
    auto manager = pf::CentralManager::create(log);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_TRUE(log->seen().empty());
    EXPECT_EQ(manager->state(), S::Unknown);
    // The radio may learn on any thread.
    std::thread([&] { radio->setState(S::PoweredOn); }).join();
    // The join finishes the change before the main loop is pumped, so the single report is already
    // due.
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(log->seen(), (std::vector<S>{S::PoweredOn}));
}

TEST(CentralManager, WithoutARadioBluetoothIsUnsupported) {
    RadioInstalled use(nullptr);
    auto log = std::make_shared<StateLog>();
    auto manager = pf::CentralManager::create(log);
    pf::mainRunLoop().runUntilIdle();
    EXPECT_EQ(log->seen(), (std::vector<S>{S::Unsupported}));
    // Pins the enum's numeric value of PoweredOn.
    EXPECT_EQ(static_cast<int>(S::PoweredOn), 5);
}

TEST(WiFiNetwork, TheNameIsTheScriptedNetworksWhileJoined) {
    EXPECT_EQ(pf::currentWiFiNetworkName(), std::nullopt);
    {
        pf::ScriptedWiFiNetwork network("Studio 5G");
        EXPECT_EQ(pf::currentWiFiNetworkName(), "Studio 5G");
        network.leave();
        EXPECT_EQ(pf::currentWiFiNetworkName(), std::nullopt);
        network.join("");  // a network that tells no name
        EXPECT_EQ(pf::currentWiFiNetworkName(), std::nullopt);
        network.join("Café");
        EXPECT_EQ(pf::currentWiFiNetworkName(), "Café");
        // Four reads happened while the network existed, one per currentWiFiNetworkName call in
        // this block.
        EXPECT_EQ(network.queries(), 4);
    }
    EXPECT_EQ(pf::currentWiFiNetworkName(), std::nullopt);
}

}  // namespace
