// State protocols: the names under which states are vended and the read-only properties each
// declares.
//
// A protocol's name travels on the wire and is looked up by name on the receiving side, so both
// sides must know the same protocol and property names. The registry holds the two protocols the
// desktop vends from the start; a side that vends more registers them before use:
//
//     const TBStateProtocol* p = TBStateProtocol::protocolNamed("TBServerWorkspaceStateProtocol");
//     p->properties();     // {"appLocalizedName", "appVersion", "appBundleIdentifier"}
//
// Protocols are never removed: a pointer from the registry stays valid for the process.
// Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The desktop's frontmost application: display name, version, bundle identifier.
inline constexpr const char* TBServerWorkspaceStateProtocolName = "TBServerWorkspaceStateProtocol";
// The desktop computer's model and name.
inline constexpr const char* TBServerStateProtocolName = "TBServerStateProtocol";

class TBStateProtocol {
public:
    // Registers a protocol with the properties it declares (in declaration order) and answers it;
    // a name registered before answers the first registration unchanged.
    static const TBStateProtocol* registerProtocol(std::string name, std::vector<std::string> properties);
    // nullptr for a name nobody registered.
    static const TBStateProtocol* protocolNamed(std::string_view name);

    const std::string& name() const { return _name; }
    // The names of the properties the protocol declares, in declaration order.
    const std::vector<std::string>& properties() const { return _properties; }
    bool declares(std::string_view property) const;

    TBStateProtocol(std::string name, std::vector<std::string> properties)
        : _name(std::move(name)), _properties(std::move(properties)) {}

private:
    std::string _name;
    std::vector<std::string> _properties;
};

// The protocols of the system's own states.
const TBStateProtocol* TBServerWorkspaceStateProtocol();
const TBStateProtocol* TBServerStateProtocol();
