// The two exported objects of the system.
//
// The tablet exports its application delegate as "iOSAppDelegate" (TBiOSAppDelegateMsgProtocol);
// the desktop exports its own as "MacAppDelegate" (TBMacAppDelegateMsgProtocol), which the tablet
// calls through TBMacAppDelegateProxy.
//
//     class AppDelegate : public TBiOSAppDelegateMsgProtocol {
//         void setupPenWithCompletionBlock(TBRPCCompletion completion) override {
//             workspace->enterPenSetupWithCompletionBlock(std::move(completion));
//         }
//     };
//     rpc->registerObject(TBiOSAppDelegateMsgProtocol::exportTable(appDelegate), "iOSAppDelegate",
//                         TBiOSAppDelegateMsgProtocol::rpcProtocol());
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "RPC/TBDistantObject.h"
#include "RPC/TBProtocolChecker.h"
#include "RPC/TBRPCProtocol.h"

class TBiOSAppDelegateMsgProtocol {
public:
    virtual ~TBiOSAppDelegateMsgProtocol() = default;

    // setupPenWithCompletionBlock: (completion), launchUrl: (string).
    static const TBRPCProtocol& rpcProtocol();
    // The calls of the protocol, performed on the object (held strongly by the table).
    static TBRPCExportTable exportTable(std::shared_ptr<TBiOSAppDelegateMsgProtocol> object);

    // Opens pen set-up; the completion is called once, with no error, when it ends.
    virtual void setupPenWithCompletionBlock(TBRPCCompletion completion) = 0;
    // Opens the address the desktop asked for; nullptr does nothing. Only http and https addresses
    // reach the platform's URL opener (TBOpenWebURL); anything else is refused with an error line.
    // Each open starts a browser, so the desktop's calls pass TBLaunchURLGate first.
    virtual void launchUrl(const std::string* url);
};

class TBMacAppDelegateMsgProtocol {
public:
    virtual ~TBMacAppDelegateMsgProtocol() = default;

    // showMacPreferences, launchUrl: (string).
    static const TBRPCProtocol& rpcProtocol();

    virtual void showMacPreferences() = 0;
    virtual void launchUrl(const std::string& url) = 0;
};

// The desktop's application delegate, called from the tablet.
class TBMacAppDelegateProxy : public TBMacAppDelegateMsgProtocol {
public:
    explicit TBMacAppDelegateProxy(std::shared_ptr<TBDistantObject> object) : _object(std::move(object)) {}
    void showMacPreferences() override;
    void launchUrl(const std::string& url) override;
    const std::shared_ptr<TBDistantObject>& distantObject() const { return _object; }

private:
    std::shared_ptr<TBDistantObject> _object;
};

// What keeps a flood of the desktop's launchUrl: calls from starting a browser each: the same
// address again within kRepeatInterval seconds is dropped, and at most kOpensPerSecond addresses
// are opened in any second. A run of drops is logged once, when it starts, and counted on the next
// open. Times come from pf::clock().
class TBLaunchURLGate {
public:
    static constexpr double kRepeatInterval = 5;
    static constexpr size_t kOpensPerSecond = 3;

    static TBLaunchURLGate& shared();
    // Whether the address may be opened now; an admitted address counts from now on.
    bool admit(const std::string& url);
    // Forgets what was opened (tests).
    void reset();

private:
    std::mutex _mutex;
    std::deque<std::pair<double, std::string>> _opened;  // oldest first, none older than kRepeatInterval
    size_t _dropped = 0;
};

// An absolute http or https address with a host, printable ASCII without blanks.
bool TBIsWebURL(const std::string& text);
// Hands an address that passes TBIsWebURL to the platform's URL opener; false (with an error
// line) for anything else or when the opener refused it.
bool TBOpenWebURL(const std::string& text);
