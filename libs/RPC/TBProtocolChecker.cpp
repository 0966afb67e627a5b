/*
 * Builds the set of exported calls by filtering a table against a protocol, then vets each
 * incoming invocation against that set, giving back either the call to perform or the error to
 * answer with. Entries are kept in table order and never change after construction, so pointers
 * returned by call and check stay valid for as long as the checker lives.
 */
#include "RPC/TBProtocolChecker.h"

#include "CorvaKit/Utils/TBLog.h"

TBProtocolChecker::TBProtocolChecker(const TBRPCExportTable& table, const TBRPCProtocol& protocol)
    : _protocolName(protocol.name) {
    for (const TBRPCExportedCall& entry : table) {
        const TBRPCMethod* declared = protocol.method(entry.method.operation);
        // An entry whose signature differs in any way from the declared one (operation, argument
        // kinds or completion flag) is dropped, as is an entry with no perform.
        if (!declared || !(*declared == entry.method) || !entry.perform) {
            TBLogError(TB_FUNC, "Message protocol does NOT include %s", entry.method.operation.c_str());
            continue;
        }
        if (call(entry.method.operation)) continue;  // the first export of an operation stands
        _calls.push_back(entry);
    }
}

// Linear search over the kept calls, which hold at most one entry per operation.
const TBRPCExportedCall* TBProtocolChecker::call(std::string_view operation) const {
    for (const TBRPCExportedCall& entry : _calls)
        if (entry.method.operation == operation) return &entry;
    return nullptr;
}

const TBRPCExportedCall* TBProtocolChecker::check(const TBRPCInvocation& invocation, TBError* error) const {
    // An operation or type string that did not arrive as text never matches an export.
    const TBRPCExportedCall* found = invocation.operationIsText ? call(invocation.operation) : nullptr;
    const TBRPCMethod* method = found ? &found->method : nullptr;
    // For "launchUrl:" with one string argument and type string "v@:@", the arguments ["a", "b"]
    // give error 3 here and [] gives error 1 below. The arguments [7] pass both count checks but
    // fail the kind check with error 3.
    if (!method || invocation.typeString != method->typeString() ||
        invocation.arguments.size() > method->arguments.size()) {
        TBSetError(error, TBRPCErrorWithCode(TBRPCErrorUnrecognizedSelector, invocation.operation));
        return nullptr;
    }
    if (invocation.arguments.size() < method->arguments.size()) {
        TBSetError(error, TBRPCErrorWithCode(TBRPCErrorInvalidMessage));
        return nullptr;
    }
    for (size_t i = 0; i < method->arguments.size(); ++i) {
        if (!TBRPCArgumentIsOfKind(invocation.arguments[i], method->arguments[i])) {
            TBSetError(error, TBRPCErrorWithCode(TBRPCErrorUnrecognizedSelector, invocation.operation));
            return nullptr;
        }
    }
    return found;
}
