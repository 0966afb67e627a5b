// TBConnectivity: where the application gets its host and the two interfaces, each made once per
// process (the cable interface, the Wi-Fi client interface, and the client host over both).
//
// The interfaces are made, and enabled, on first use on the main thread; the client host is made
// under a once-guard.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class TBHost;
class TBInterface;
class TBNetClientInterface;
class TBWireClientInterface;

class TBConnectivity {
public:
    static std::shared_ptr<TBWireClientInterface> wireInterface();
    static std::shared_ptr<TBNetClientInterface> netInterface();
    // The client host (role 2) over [cable, Wi-Fi].
    static std::shared_ptr<TBHost> client();
    // A new host over whichever of the two interfaces exist; nullptr after "No interfaces -> Host
    // is nil" when there is none.
    static std::shared_ptr<TBHost> hostWithRole_(int64_t role);

    static TBConnectivity& connectivityPreferences();
    bool netEnabled() const;
    void setNetEnabled(bool enabled);
    bool wireEnabled() const;
    void setWireEnabled(bool enabled);
    // Either interface enabled; setting sets both, Wi-Fi first.
    bool enabled() const;
    void setEnabled(bool enabled);

    // How the process's interfaces are made, before the first use (the program sets the cable
    // port; tests use loopback ports and a scripted browser). Empty: the defaults.
    struct Factories {
        std::function<std::shared_ptr<TBWireClientInterface>()> wire;
        std::function<std::shared_ptr<TBNetClientInterface>()> net;
    };
    static void setFactories(Factories factories);
};
