// Bluetooth power state: central managers that report the radio's state to their delegate, each
// on its own queue.
//
//     auto manager = pf::CentralManager::create(delegate, nullptr /* main queue */, {.showPowerAlert = false});
//     // delegate->centralManagerDidUpdateState(*manager): first with the state as it is, then at
//     // every change, until the manager is released; manager->state() == pf::ManagerState::PoweredOn
//
// All managers of the process watch one radio, BluetoothRadio::shared(): the one installed with
// setShared (the program installs the system's, libs/Platform/Devices/SystemBus; tests a FakeBluetoothRadio),
// else a radio that answers Unsupported.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/Foundation/Queue.h"

namespace pf {

enum class ManagerState {
    Unknown = 0,
    Resetting = 1,
    Unsupported = 2,
    Unauthorized = 3,
    PoweredOff = 4,
    PoweredOn = 5,
};

class BluetoothRadio {
public:
    using Observer = std::function<void(ManagerState)>;

    virtual ~BluetoothRadio() = default;
    virtual ManagerState state() const = 0;

    // Observers run on the thread that noticed the change; the token removes them. Once
    // removeObserver has returned the observer is not running and never runs again (from inside
    // an observer it only keeps it from running again).
    uint64_t addObserver(Observer observer);
    void removeObserver(uint64_t token);

    static std::shared_ptr<BluetoothRadio> shared();
    // nullptr restores the default (Unsupported); answers the one it replaces. Managers made
    // before keep watching the radio they started with.
    static std::shared_ptr<BluetoothRadio> setShared(std::shared_ptr<BluetoothRadio> radio);

protected:
    void publish(ManagerState state);

private:
    std::mutex mutex_;
    std::map<uint64_t, Observer> observers_;
    uint64_t nextToken_ = 1;
    std::mutex publishMutex_;  // held while observers run
    std::atomic<std::thread::id> publishingThread_{};
};

// A radio that a test switches.
class FakeBluetoothRadio : public BluetoothRadio {
public:
    explicit FakeBluetoothRadio(ManagerState state = ManagerState::PoweredOff) : state_(state) {}
    ManagerState state() const override { return state_.load(); }
    // Every manager hears of a change (not of the same state again).
    void setState(ManagerState state);

private:
    std::atomic<ManagerState> state_;
};

class CentralManager;

class CentralManagerDelegate {
public:
    virtual ~CentralManagerDelegate() = default;
    virtual void centralManagerDidUpdateState(CentralManager& central) {}
};

struct CentralManagerOptions {
    // Whether the system may ask the user to switch Bluetooth on. This system never asks; the
    // option is kept for whoever looks at the manager.
    bool showPowerAlert = true;
};

class CentralManager : public std::enable_shared_from_this<CentralManager> {
public:
    // queue nullptr: the main queue.
    static std::shared_ptr<CentralManager> create(std::weak_ptr<CentralManagerDelegate> delegate,
                                                  std::shared_ptr<Queue> queue = nullptr,
                                                  CentralManagerOptions options = {});
    ~CentralManager();

    // Unknown until the first report.
    ManagerState state() const { return state_.load(); }
    const CentralManagerOptions& options() const { return options_; }
    void setDelegate(std::weak_ptr<CentralManagerDelegate> delegate);

private:
    CentralManager(std::weak_ptr<CentralManagerDelegate> delegate, std::shared_ptr<Queue> queue,
                   CentralManagerOptions options);
    void post_(ManagerState state);
    void report_(ManagerState state);

    mutable std::mutex mutex_;
    std::weak_ptr<CentralManagerDelegate> delegate_;
    const std::shared_ptr<Queue> queue_;
    const CentralManagerOptions options_;
    std::shared_ptr<BluetoothRadio> radio_;
    uint64_t token_ = 0;
    std::atomic<ManagerState> state_{ManagerState::Unknown};
    bool reported_ = false;  // on the queue
};

}  // namespace pf
