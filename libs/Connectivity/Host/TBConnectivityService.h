// TBConnectivityService: the host's own service on channel 10, and the connected-time keeper.
//
// On every connection the desktop sends its IPv4 interface addresses and both sides exchange their
// connected-time totals (each keeps the larger). The tablet remembers the addresses and brings
// Wi-Fi back by itself with them: after a disconnect, when the application becomes active again,
// and in the background while the cable is the link. An attempt (one pass over the addresses)
// starts 1 s after it is asked for; a failed one is followed by another 3 s after its end; after 21
// failures in a row it stops until new addresses, a restore or a disconnect reset the count.
// A tablet without a Wi-Fi interface schedules nothing.
//
// Threads: connect, disconnect, the reconnection timer and the attempt run on the pulse thread;
// messages arrive on a receive thread; the attempt's completion and the throttle run on main. The
// remembered addresses are guarded by a lock and the attempt count is atomic; the connected time
// changes under the timekeeper's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Connectivity/API/TBService.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Value.h"

class TBInterface;
class TBNetClientInterface;

// Channel-10 message types (stream; property-list payloads).
inline constexpr uint8_t kTBConnectivityMessageInterfacesInfo = 1;  // server -> client {"ipv4": {name: address}}
inline constexpr uint8_t kTBConnectivityMessageTimekeeper = 2;      // both ways {"ConnectedTime": minutes}

inline constexpr const char* kTBConnectivityServerInterfacesInfoKey = "TBConnectivityServerInterfacesInfo";
inline constexpr const char* kTBConnectivityServerInterfacesDateKey = "TBConnectivityServerInterfacesDate";
inline constexpr const char* kTBConnectivityConnectedTimeKey = "TBConnectivityConnectedTime";
inline constexpr const char* kTBConnectivityIdleTimeKey = "TBConnectivityIdleTime";

// Remembered addresses older than this are not used.
inline constexpr double kTBConnectivityRestoreMaxAge = 28800;
// The desktop's interfaces info and connected time reach the settings file with the store's
// coalesced write (pf::UserDefaults::setLater), from main, the last ones received winning; the
// info only when it changed, or when the date stored with it is older than the refresh (the date
// only has to tell hours apart).
inline constexpr double kTBConnectivityInfoDateRefresh = 60.0;
inline constexpr double kTBNetConnectDelay = 1.0;
inline constexpr double kTBNetConnectThrottleDelay = 3.0;
inline constexpr uint64_t kTBNetConnectMaxAttempts = 21;
// Most addresses taken from the desktop's interfaces info.
inline constexpr size_t kTBConnectivityMaxServerAddresses = 16;
inline constexpr double kTBTimekeeperTickInterval = 60.0;

// Interface name -> dotted-quad IPv4 address of this machine, without 127.0.0.1 and 0.0.0.0; a later
// address of the same interface replaces an earlier one; empty when the list cannot be read.
pf::Value TBIPv4InterfaceAddresses();
// A strict dotted quad ("192.168.1.300" and "1.2.3" are not).
bool TBIsDottedQuad(const std::string& text);

// Minutes the application spends active while connected and while not. The stored totals are
// changed under one process-wide lock: the minute's read-add-write on main and the desktop's
// compare-and-set on a receive thread never cross.
class TBConnectivityTimekeeper : public std::enable_shared_from_this<TBConnectivityTimekeeper> {
public:
    // Made once; its first minute starts on the main run loop.
    static std::shared_ptr<TBConnectivityTimekeeper> sharedTimekeeper();
    // A keeper of its own (tests); start() begins its ticks on the current thread's run loop.
    TBConnectivityTimekeeper() = default;
    void start();

    void didConnect() { _connected.store(true); }
    void didDisconnect() { _connected.store(false); }
    bool isConnected() const { return _connected.load(); }

    // User defaults; absent reads as 0.
    double totalConnectedTime() const;
    void setTotalConnectedTime(double minutes);
    // Takes `minutes` when it is larger than the stored total; answers whether it did.
    bool raiseTotalConnectedTime(double minutes);
    double totalIdleTime() const;
    void setTotalIdleTime(double minutes);
    double sessionConnectedTime() const { return _sessionConnectedTime.load(); }
    double sessionIdleTime() const { return _sessionIdleTime.load(); }

    void stopTickTimer();

private:
    void startTickTimer_();
    void tick_();
    // Guards every change of the two stored totals, whichever keeper makes it.
    static std::mutex& totalsLock_();

    std::atomic<bool> _connected{false};
    std::atomic<double> _sessionConnectedTime{0};
    std::atomic<double> _sessionIdleTime{0};
    std::shared_ptr<pf::Timer> _tickTimer;  // main run loop
};

class TBConnectivityService : public TBService {
public:
    TBConnectivityService(std::shared_ptr<TBChannel> channel, int64_t role,
                          std::shared_ptr<TBConnectivityTimekeeper> timekeeper = nullptr);
    ~TBConnectivityService() override;
    const char* className() const override { return "TBConnectivityService"; }

    void didConnect() override;
    void didDisconnect() override;
    void streamDidReceiveMessage(const std::shared_ptr<TBReadData>& message, uint8_t type) override;

    // Uses the remembered addresses when they are younger than 8 hours.
    void restoreNetConnectionFromLastSession();
    // The interfaces were turned off and on again (the host's restart after a framing abort): a
    // reconnection attempt that came while Wi-Fi was off did nothing, so one is asked for again
    // once it is back. Client role; from any thread.
    void interfacesDidRestart();
    // Addresses the person gave (the program's --connect): tried after the remembered ones, on
    // their schedule (a new run of attempts starts here when Wi-Fi has no session), and again after
    // every disconnect. Client role.
    void setGivenIPv4Addresses(std::vector<std::string> addresses);
    std::vector<std::string> givenIPv4Addresses() const;

    std::vector<std::shared_ptr<TBInterface>> interfaces() const;
    void setInterfaces(std::vector<std::shared_ptr<TBInterface>> interfaces);

    const std::shared_ptr<TBConnectivityTimekeeper>& timekeeper() const { return _timekeeper; }
    uint64_t netConnectAttemptCount() const { return _netConnectAttemptCount.load(); }
    pf::Value serverInterfacesInfo() const;
    // The remembered addresses, in the dictionary's order (strict dotted quads, at most 16).
    std::optional<std::vector<std::string>> serverIPv4Addresses() const;
    bool netConnectTimerPending() const;

private:
    void sendTimekeeper_();
    void serverSendInterfacesInfo_();
    void didReceiveTimekeeperMessage_(const std::shared_ptr<TBReadData>& message);
    void didReceiveInterfacesInfoMessage_(const std::shared_ptr<TBReadData>& message);
    // From the receive thread: keeps the info received at `date` in the user defaults.
    void rememberInfo_(const pf::Value& info, double date);
    std::shared_ptr<TBNetClientInterface> netInterface_() const;
    bool netIsConnected_() const;
    bool netIsEnabled_() const;
    bool checkClient_(const char* function) const;
    void startNetConnectTimerIfNeeded_();
    void startNetConnectTimer_();
    void stopNetConnectTimer_();
    void netConnectTimerCallback_();
    void performNetConnect_();
    void throttleNetConnectAttempt_();

    const std::shared_ptr<TBConnectivityTimekeeper> _timekeeper;

    mutable std::mutex _infoMutex;  // the remembered addresses and their date
    pf::Value _serverInterfacesInfo;
    double _serverInterfacesDate = 0;
    std::vector<std::string> _givenAddresses;
    std::atomic<uint64_t> _netConnectAttemptCount{0};

    mutable std::mutex _timerMutex;  // set and cleared on the pulse thread, read by observers
    std::shared_ptr<pf::Timer> _netConnectTimer;

    mutable std::mutex _interfacesMutex;
    std::vector<std::shared_ptr<TBInterface>> _interfaces;
};
