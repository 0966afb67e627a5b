// TBHost: the owner of the link to the desktop as the rest of the system sees it.
//
// The host holds the interfaces in a fixed order (on the tablet: cable, then Wi-Fi); the first one
// with an active session is primary. Channels 1 to 13 send through the primary interface's active
// session (the host is their driver), connect when the host connects and disconnect when the last
// primary interface goes; a change of primary interface in between only re-routes them. The host
// tells its delegate (the application) about validation, pairing and connection, posts the host
// notifications and restarts the interfaces 1 s after a framing abort.
//
// Threads: interface reports, delegate calls and notifications run on the main thread; channel
// connect and disconnect run on the pulse thread; channel sends read the published run times from
// any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Connectivity/API/TBChannel.h"
#include "Connectivity/Interface/TBInterface.h"
#include "Platform/Foundation/Notifications.h"

class TBConnectivityService;
class TBHost;
class TBRemoteHost;
class TBSuperSocket;

inline constexpr const char* TBHostDidConnectNotification = "TBHostDidConnectNotification";
inline constexpr const char* TBHostDidDisconnectNotification = "TBHostDidDisconnectNotification";
inline constexpr const char* TBHostPrimaryInterfaceDidChangeNotification = "TBHostPrimaryInterfaceDidChangeNotification";
inline constexpr const char* TBHostInterfaceStateDidChangeNotification = "TBHostInterfaceStateDidChangeNotification";

enum TBTransportType : int64_t {
    TBTransportTypeNone = 0,  // no primary interface
    TBTransportTypeNet = 1,   // the primary interface is a Wi-Fi interface
    TBTransportTypeWire = 2,  // any other: the cable
};

// Time a Wi-Fi session may stay in pairing before the delegate hears that the desktop's user is
// being asked.
inline constexpr double kTBHostPendingPairingDelay = 1.0;
// Time between the shutdown after a framing abort and the interfaces' restart.
inline constexpr double kTBHostAbortRestartDelay = 1.0;

// The application. Every operation is optional; all run on the main thread.
class TBHostDelegate {
public:
    using RemoteHost = std::shared_ptr<TBRemoteHost>;
    virtual ~TBHostDelegate() = default;
    virtual void hostWillConnectToRemoteHost(TBHost& host, const RemoteHost& remoteHost) {}
    virtual void hostDidFailToValidateRemoteHost(TBHost& host, const RemoteHost& remoteHost, const TBError& error) {}
    // Answers false when the delegate does not take the question: the host then answers YES.
    virtual bool hostPairToRemoteHost(TBHost& host, const RemoteHost& remoteHost, std::function<void(bool)> completion) {
        return false;
    }
    virtual void hostRemoteHostCancelledParing(TBHost& host, const RemoteHost& remoteHost) {}
    virtual void hostRemoteHostDeniedParing(TBHost& host, const RemoteHost& remoteHost,
                                            const std::shared_ptr<TBInterface>& interface) {}
    virtual void hostPendingParingToRemoteHost(TBHost& host, const RemoteHost& remoteHost) {}
    virtual void hostDidConnect(TBHost& host) {}
    virtual void hostDidDisconnect(TBHost& host) {}
};

class TBHost : public TBInterfaceDelegate, public pf::Observable, public std::enable_shared_from_this<TBHost> {
public:
    // Made whole first, then wired: the host becomes every interface's delegate, makes channels 1 to
    // 13 and the connectivity service on channel 10, asks it to restore the last session's
    // addresses and observes framing aborts.
    static std::shared_ptr<TBHost> hostWithInterfaces(std::vector<std::shared_ptr<TBInterface>> interfaces,
                                                      int64_t role);
    TBHost(std::vector<std::shared_ptr<TBInterface>> interfaces, int64_t role);
    ~TBHost() override;
    TBHost(const TBHost&) = delete;
    TBHost& operator=(const TBHost&) = delete;

    // 1 to 13; nullptr after "Channel zero is reserved" or "Channel number %d doesn't exist".
    std::shared_ptr<TBChannel> channelForNumber(uint8_t number) const;
    // Channels 1 to 13.
    std::vector<std::shared_ptr<TBChannel>> channels() const;

    const std::vector<std::shared_ptr<TBInterface>>& interfaces() const { return _interfaces; }
    // The first interface with an active session; observable under "primaryInterface".
    std::shared_ptr<TBInterface> primaryInterface() const;
    int64_t role() const { return _role; }
    bool isConnected() const { return _connected.load(); }
    // Observable under "transportType".
    TBTransportType transportType() const { return static_cast<TBTransportType>(_transportType.load()); }
    const std::shared_ptr<TBConnectivityService>& connectivityService() const { return _connectivityService; }

    std::shared_ptr<TBHostDelegate> delegate() const;
    void setDelegate(std::weak_ptr<TBHostDelegate> delegate);

    // The published link: the primary interface's super socket and its run times.
    std::shared_ptr<TBSuperSocket> superSocket() const;
    std::shared_ptr<TBSocketRunTime> dgramRunTime() const;
    std::shared_ptr<TBSocketRunTime> streamRunTime() const;

    // Client role: without a primary interface, retries the last session's addresses.
    void restorePreviousSessionIfNeeded();
    // Disables every enabled interface.
    void disconnect();
    // Saves every interface's enabled flag and disables them all; wake gives them back.
    void sleep();
    void wake();

    pf::Value valueForKey(std::string_view key) const override;

    // Interface reports.
    void interfaceDidFailToValidateRemoteHost(const Interface& interface, const RemoteHost& remoteHost,
                                              const TBError& error) override;
    void interfaceDidValidateRemoteHost(const Interface& interface, const RemoteHost& remoteHost) override;
    void interfaceRemoteHostCancelledParing(const Interface& interface, const RemoteHost& remoteHost) override;
    void interfaceRemoteHostDeniedParing(const Interface& interface, const RemoteHost& remoteHost) override;
    void interfaceConnectionStateDidChange(const Interface& interface, TBSessionState state) override;
    void interfaceDidConnect(const Interface& interface) override;
    void interfaceDidDisconnect(const Interface& interface) override;

    bool abortInProgress() const { return _abortInProgress.load(); }

private:
    struct Link {
        std::shared_ptr<TBSuperSocket> superSocket;
        std::shared_ptr<TBSocketRunTime> dgram;
        std::shared_ptr<TBSocketRunTime> stream;
    };

    void wire_();
    void setUpChannelsForInterface_(const std::shared_ptr<TBInterface>& interface);
    void interfacesDidChange_();
    void channelsDidConnect_(bool connected);
    void netPairingIsPending_(const std::weak_ptr<TBInterface>& interface);
    // The interface's pairing question, on the main thread: the delegate's, or YES.
    void interfacePairToRemoteHost_(const Interface& interface, const RemoteHost& remoteHost,
                                    std::function<void(bool)> completion);
    void connectivityAbort_(const pf::Notification& notification);
    static void assertMainThread_(const char* function);

    const std::vector<std::shared_ptr<TBInterface>> _interfaces;
    const int64_t _role;
    std::vector<std::shared_ptr<TBChannel>> _channels;  // entry 0 stays empty
    std::shared_ptr<TBChannelDriver> _driver;
    std::shared_ptr<TBConnectivityService> _connectivityService;

    std::atomic<bool> _connected{false};
    std::atomic<int64_t> _transportType{TBTransportTypeNone};
    std::atomic<bool> _abortInProgress{false};
    std::optional<std::vector<bool>> _interfacesStateOnSleep;  // main thread
    bool _processActivity = false;                              // main thread: "Host Session" held

    mutable std::mutex _linkMutex;
    Link _link;

    mutable std::mutex _delegateMutex;
    std::weak_ptr<TBHostDelegate> _delegate;
    pf::NotificationCenter::Token _abortObserver = 0;
};
