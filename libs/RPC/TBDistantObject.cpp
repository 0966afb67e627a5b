/*
 * Forwards a proxy call to its service after looking up the operation in the proxy's protocol. The
 * service therefore receives the declared method, with its argument kinds and completion flag,
 * instead of the bare operation text.
 */
#include "RPC/TBDistantObject.h"

#include "CorvaKit/Utils/TBLog.h"
#include "RPC/TBRPCService.h"

bool TBDistantObject::invoke(std::string_view operation, const pf::Value::Array& arguments,
                             TBRPCCompletion completion) {
    // The lookup matches the operation text only; the first method of that name in the protocol is
    // used.
    const TBRPCMethod* method = _protocol->method(operation);
    if (!method) {
        TBLogError(TB_FUNC, "Can't find that particular method in the protocol, did you specify the wrong protocol?");
        // Unlike the paths below, an undeclared operation answers any completion it is given,
        // since there is no method to say whether one belongs.
        if (completion) completion(TBRPCErrorWithCode(TBRPCErrorUnrecognizedSelector, std::string(operation)));
        return false;
    }
    if (!_rpcService) {
        // The completion is answered only when the method declares one, because a method without
        // one never hands its completion on.
        if (completion && method->completion) completion(TBRPCErrorWithCode(TBRPCErrorNoConnection));
        return false;
    }
    // Passing null for a method without a completion means the service can never call it.
    // TBRPCInvalidTypeException from a bad argument list passes through to the caller.
    return _rpcService->sendInvocation(*method, arguments, method->completion ? std::move(completion) : nullptr,
                                       _registeredName);
}
