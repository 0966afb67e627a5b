// TBVendableState: a state object whose properties the other side reads through a proxy.
//
// The properties vended are those its protocol declares; their values are property-list values.
// A state keeps its values itself (setObjectForProperty) or a subclass answers them from its own
// fields by overriding valueForKey and announcing changes with didChangeValueForKey. Either way the
// state service that vends it hears every change and sends the difference a few milliseconds later.
//
//     class TBServerWorkspaceState : public TBVendableState {
//     public:
//         TBServerWorkspaceState() : TBVendableState("TBServerWorkspaceState") {}  // finds "...Protocol"
//     };
//     auto state = std::make_shared<TBServerWorkspaceState>();
//     state->setObjectForProperty("appBundleIdentifier", "com.example.paint");
//
// Properties may change on any thread.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Observable.h"
#include "Platform/Foundation/Value.h"
#include "StateSystem/TBStateProtocol.h"

class TBVendableState : public pf::Observable {
public:
    // The protocol named after the class with the suffix "Protocol"; without one the assertion
    // "unable to find protocol: %@Protocol" is logged and the state vends nothing.
    explicit TBVendableState(std::string className);
    // A state of the given protocol ("protocol is nil" when none).
    TBVendableState(std::string className, const TBStateProtocol* protocol);
    ~TBVendableState() override = default;

    const std::string& className() const { return _className; }
    const TBStateProtocol* protocol() const { return _protocol; }
    // The names the protocol declares, in declaration order.
    std::vector<std::string> vendedProperties() const;
    static std::vector<std::string> propertyNamesForProtocol(const TBStateProtocol* protocol);

    // The property's value; null with "%@ doesnt respond to %@" for a name the protocol does not
    // declare.
    pf::Value objectForProperty(std::string_view name) const;
    // Property name to value for every vended property that has one.
    pf::Value snapshotDictionary() const;
    // Called once after each connection; writes the class name to the info log.
    virtual void trackAnalytics();

    // Stores a vended property (a null value clears it) and announces the change. False, with an
    // error line, for a name the protocol does not declare.
    bool setObjectForProperty(std::string_view name, pf::Value value);

    pf::Value valueForKey(std::string_view key) const override;

private:
    const std::string _className;
    const TBStateProtocol* _protocol = nullptr;
    mutable std::mutex _mutex;
    std::map<std::string, pf::Value, std::less<>> _values;
};
