// The system's own facilities read over the message bus: Bluetooth power from BlueZ and the
// current Wi-Fi network from NetworkManager. Each takes a bus address; empty means the system bus.
//
//     pf::BluetoothRadio::setShared(pf::BlueZRadio::create());
//     pf::setWiFiNetworkNameProvider(pf::networkManagerWiFiNameProvider());
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/Devices/Bluetooth.h"
#include "Platform/Devices/WiFiNetwork.h"

namespace pf {

// The Bluetooth radio as BlueZ reports it: the "Powered" property of the first adapter, watched
// for changes on a thread of the radio's own. Unsupported without a bus, without BlueZ on it, or
// without an adapter; Unknown only until the first answer. The thread starts when the state is
// first asked, not when the radio is made: the program makes it before it settles its environment
// (the bus library reads the environment on that thread, and a change of the environment while
// another thread reads it can crash the process).
class BlueZRadio : public BluetoothRadio {
public:
    static std::shared_ptr<BlueZRadio> create(std::string busAddress = {});
    ~BlueZRadio() override;
    ManagerState state() const override;

private:
    explicit BlueZRadio(std::string busAddress);
    void run_();
    void set_(ManagerState s);

    const std::string address_;
    std::atomic<ManagerState> state_{ManagerState::Unknown};
    std::atomic<bool> stop_{false};
    mutable std::once_flag started_;
    mutable std::thread thread_;
};

// The name of the network of the first Wi-Fi device that NetworkManager has on an access point;
// none without NetworkManager or Wi-Fi. Each query asks NetworkManager afresh.
WiFiNetworkNameProvider networkManagerWiFiNameProvider(std::string busAddress = {});

}  // namespace pf
