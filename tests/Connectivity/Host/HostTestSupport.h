// Pieces of the host tests: services that record their hooks, a delegate that records the host's
// reports, and a fixture with a cable and a Wi-Fi interface on loopback and the desktops they meet.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../Interface/InterfaceTestSupport.h"
#include "../Interface/SessionTestSupport.h"
#include "Connectivity/API/TBService.h"
#include "Connectivity/Host/TBConnectivityService.h"
#include "Connectivity/Host/TBHost.h"
#include "Connectivity/Interface/Net/Client/TBNetClientInterface.h"
#include "Connectivity/Interface/Net/Client/TBNetServiceBrowser.h"
#include "Connectivity/Interface/Net/Client/TBReachability.h"
#include "Connectivity/Interface/Wire/Client/TBWireClientInterface.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "DesktopPeer/DesktopSession.h"
#include "DesktopPeer/LoopbackLink.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/Notifications.h"

namespace host_test {

// Counts its hooks and keeps what arrives on its channel's stream.
class CountingService : public TBService {
public:
    using TBService::TBService;
    const char* className() const override { return "CountingService"; }
    // The counters are atomics and received sits behind mutex, so the test reads them without
    // racing the hooks.
    void didConnect() override { ++connects; }
    void didDisconnect() override { ++disconnects; }
    void streamDidReceiveMessage(const std::shared_ptr<TBReadData>& m, uint8_t type) override {
        std::lock_guard<std::mutex> guard(mutex);
        // Each message is stored as type:bytes; for example, type 4 with "down" gives "4:down".
        received.push_back(std::to_string(type) + ":" + std::string(reinterpret_cast<const char*>(m->bytes()), m->length()));
    }
    void dgramDidReceiveMessage(const std::shared_ptr<TBReadData>& m, uint8_t type) override {
        // Datagrams are recorded the same way as stream messages, so the record does not show
        // which part carried them.
        streamDidReceiveMessage(m, type);
    }
    // Returns a copy made under the lock, so callers can iterate over it without holding the lock.
    std::vector<std::string> messages() const {
        std::lock_guard<std::mutex> guard(mutex);
        return received;
    }
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    mutable std::mutex mutex;
    std::vector<std::string> received;
};

// Stores each report as a short word, and validation failures also carry the error code after
// "failedToValidate:". It does not override hostPairToRemoteHost, so the host uses its default
// answer of YES.
class RecordingHostDelegate : public TBHostDelegate {
public:
    void hostWillConnectToRemoteHost(TBHost&, const RemoteHost&) override { record("willConnect"); }
    void hostDidFailToValidateRemoteHost(TBHost&, const RemoteHost&, const TBError& e) override {
        record("failedToValidate:" + std::to_string(e.code()));
    }
    void hostRemoteHostDeniedParing(TBHost&, const RemoteHost&, const std::shared_ptr<TBInterface>&) override {
        record("denied");
    }
    void hostPendingParingToRemoteHost(TBHost&, const RemoteHost&) override { record("pending"); }
    void hostDidConnect(TBHost&) override { record("connect"); }
    void hostDidDisconnect(TBHost&) override { record("disconnect"); }
    // Counts exact matches only, so "failedToValidate:" entries never add to a plain word's count.
    int count(const std::string& what) const {
        std::lock_guard<std::mutex> guard(mutex_);
        return static_cast<int>(std::count(reports_.begin(), reports_.end(), what));
    }
    std::vector<std::string> reports() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return reports_;
    }

private:
    void record(std::string what) {
        std::lock_guard<std::mutex> guard(mutex_);
        reports_.push_back(std::move(what));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> reports_;
};

inline vxpeer::Bytes bytes(const std::string& text) { return vxpeer::Bytes(text.begin(), text.end()); }
inline std::shared_ptr<TBWriteData> payload(const std::string& text) {
    return TBWriteData::writeDataWithBytes(text.data(), text.size());
}
// Gives an empty vector when the property list cannot be written.
inline vxpeer::Bytes plistBytes(const pf::Value& value) {
    auto data = TBWriteData::writeDataWithPropertyList(value);
    return data ? vxpeer::Bytes(data->bytes(), data->bytes() + data->length()) : vxpeer::Bytes{};
}

class HostFixture : public session_test::SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        // The application is marked active for each test and inactive again in TearDown.
        pf::setApplicationActive(true);
        // A free loopback port shared by the tablet's cable interface and cableDesktop; 0 means
        // none was found, and the test stops.
        wirePort_ = vxpeer::freeLoopbackPort();
        ASSERT_NE(wirePort_, 0);
    }
    void TearDown() override {
        // The host and desktops are stopped first, then main is drained and every session settled,
        // before any pointer is dropped.
        if (host_) host_->disconnect();
        for (const auto& desk : desks_) desk->stop();
        interface_test::drainMainQueue();
        // static_pointer_cast gives both interfaces one type for the initializer list; an
        // interface that was never made is skipped.
        for (auto& interface : {std::static_pointer_cast<TBInterface>(wire_), std::static_pointer_cast<TBInterface>(net_)})
            if (interface)
                for (const auto& session : interface->sessions()) session_test::settle(session, true);
        host_.reset();
        wire_.reset();
        net_.reset();
        interface_test::drainMainQueue();
        pf::setApplicationActive(false);
        SessionFixture::TearDown();
    }

    // A host of the client role over [cable, Wi-Fi], both enabled, and counting services on every
    // channel but the host's own.
    void makeHost(bool withWire = true, bool withNet = true) {
        std::vector<std::shared_ptr<TBInterface>> interfaces;
        if (withWire) {
            wire_ = TBWireClientInterface::createWithPort(wirePort_);
            interfaces.push_back(wire_);
        }
        if (withNet) {
            net_ = TBNetClientInterface::createWithServiceName("Vellumix", "", kTBNetProtocolIPv4, browser_,
                                                               [] { return std::make_shared<TBScriptedReachability>(true); });
            interfaces.push_back(net_);
        }
        host_ = TBHost::hostWithInterfaces(interfaces, TBPeerRoleClient);
        host_->setDelegate(delegate_);
        for (uint8_t n = 2; n < TBNumberOfChannels; ++n)
            if (n != TBChannelConnectivity)
                services_[n] = TBService::clientServiceWithChannel<CountingService>(host_->channelForNumber(n));
        // Interfaces are enabled last, after every service is in place.
        for (const auto& interface : interfaces) interface->setEnabled(true);
    }

    // The desktop on the cable: it connects to the tablet's cable port.
    vxpeer::DesktopSession& cableDesktop() {
        TBError error;
        desks_.push_back(vxpeer::DesktopSession::connectCable(wirePort_, {}, {}, &error));
        EXPECT_TRUE(desks_.back()) << error.description();
        return *desks_.back();
    }
    // A desktop on Wi-Fi, listening; the tablet's manual connections go to it.
    vxpeer::DesktopSession& wifiDesktop() {
        TBError error;
        desks_.push_back(vxpeer::DesktopSession::listenWifi({}, {}, &error));
        EXPECT_TRUE(desks_.back()) << error.description();
        // Points Wi-Fi's manual connections at this newest desktop, so a later call redirects
        // them.
        if (net_ && desks_.back()) net_->setManualConnectionPort(desks_.back()->port());
        return *desks_.back();
    }
    // Both ends linked; pumps main meanwhile.
    bool link(vxpeer::DesktopSession& desk, const std::shared_ptr<TBInterface>& interface) {
        // Waits, pumping main, for the tablet's session first, then up to 10 for the desktop's
        // side.
        if (!pumpUntil([&] { return interface->activeSession() != nullptr; })) return false;
        return desk.waitUntilLinked(10);
    }
    bool connectWifi(vxpeer::DesktopSession& desk) {
        std::atomic<int> result{-1};
        // result stays -1 until the completion runs, then becomes 1 on success or 0 on failure.
        net_->connectToServerWithIPv4Addresses({"127.0.0.1"}, [&result](bool ok) { result = ok ? 1 : 0; });
        if (!pumpUntil([&] { return result.load() != -1; })) return false;
        return result.load() == 1 && link(desk, net_);
    }
    int notifications(const std::string& name) const {
        auto it = notes_->find(name);
        // Gives 0 for a name not posted while counting.
        return it == notes_->end() ? 0 : it->second;
    }
    void countNotifications() {
        auto notes = notes_;
        // The observer captures its own copy of the shared map rather than this, and keeps counts
        // per notification name.
        token_ = pf::NotificationCenter::defaultCenter().addObserver("", nullptr, [notes](const pf::Notification& n) {
            (*notes)[n.name]++;
        });
    }
    void stopCountingNotifications() { pf::NotificationCenter::defaultCenter().removeObserver(token_); }

    uint16_t wirePort_ = 0;
    // A scripted browser, so the net interface's discovery is driven by the test rather than by a
    // DNS-SD daemon.
    std::shared_ptr<TBScriptedNetServiceBrowser> browser_ = std::make_shared<TBScriptedNetServiceBrowser>();
    std::shared_ptr<TBWireClientInterface> wire_;
    std::shared_ptr<TBNetClientInterface> net_;
    std::shared_ptr<TBHost> host_;
    std::shared_ptr<RecordingHostDelegate> delegate_ = std::make_shared<RecordingHostDelegate>();
    std::map<uint8_t, std::shared_ptr<CountingService>> services_;
    std::vector<std::unique_ptr<vxpeer::DesktopSession>> desks_;
    // Shared so the observer lambda holds its own reference to the same counts.
    std::shared_ptr<std::map<std::string, int>> notes_ = std::make_shared<std::map<std::string, int>>();
    // Stays 0 until countNotifications registers the observer.
    pf::NotificationCenter::Token token_ = 0;
};

}  // namespace host_test
