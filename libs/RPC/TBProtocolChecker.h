// TBProtocolChecker: what an exported object lets the peer call.
//
// An exported object is given as a table of calls, one per operation, each with its exact
// signature and the code that performs it. The checker keeps only the calls that the exported
// protocol declares with that same signature, so an incoming invocation reaches the object only
// when its operation, type string, argument count and argument kinds all match; anything else is
// answered with an error, never performed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "RPC/TBRPCMessage.h"
#include "RPC/TBRPCProtocol.h"

// One exported call. `perform` runs on the main thread with the invocation's object arguments,
// already checked against `method`, and, for a method with a completion callback, a callback that
// answers the caller (empty otherwise).
struct TBRPCExportedCall {
    TBRPCMethod method;
    std::function<void(const pf::Value::Array& arguments, TBRPCCompletion completion)> perform;
};
using TBRPCExportTable = std::vector<TBRPCExportedCall>;

class TBProtocolChecker {
public:
    // Calls the protocol does not declare, or declares with another signature, are dropped with
    // "Message protocol does NOT include %@".
    TBProtocolChecker(const TBRPCExportTable& table, const TBRPCProtocol& protocol);

    const std::string& protocolName() const { return _protocolName; }
    // The call exported under the operation, or nullptr.
    const TBRPCExportedCall* call(std::string_view operation) const;

    // The call that serves the invocation, or the error to answer: 3 for an operation not exported,
    // another type string, extra arguments or an argument of the wrong kind; 1 for too few.
    const TBRPCExportedCall* check(const TBRPCInvocation& invocation, TBError* error) const;

private:
    std::string _protocolName;
    TBRPCExportTable _calls;
};
