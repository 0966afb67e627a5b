// TBDistantObject: the local stand-in for an object the peer exported by name.
//
// A call on it travels to the peer as an invocation; a method that ends with a completion
// callback hears back through it. Typed proxies (TBMacAppDelegateProxy) wrap one for a protocol.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "RPC/TBRPCProtocol.h"

class TBRPCService;

class TBDistantObject {
public:
    TBDistantObject(std::shared_ptr<TBRPCService> service, std::string name, const TBRPCProtocol& protocol)
        : _rpcService(std::move(service)), _registeredName(std::move(name)), _protocol(&protocol) {}

    const std::shared_ptr<TBRPCService>& rpcService() const { return _rpcService; }
    const std::string& registeredName() const { return _registeredName; }
    const TBRPCProtocol& protocol() const { return *_protocol; }

    // Calls the operation on the peer's object. An operation the protocol does not declare is not
    // sent: "Can't find that particular method in the protocol, did you specify the wrong
    // protocol?" is logged and the completion answers error 3. See TBRPCService::sendInvocation.
    bool invoke(std::string_view operation, const pf::Value::Array& arguments = {},
                TBRPCCompletion completion = nullptr);

private:
    std::shared_ptr<TBRPCService> _rpcService;
    std::string _registeredName;
    const TBRPCProtocol* _protocol;
};
