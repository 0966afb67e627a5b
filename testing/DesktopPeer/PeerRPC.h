// The desktop's side of the remote-call channel (4).
//
// It calls what the tablet exported ("iOSAppDelegate") and records the tablet's answers, and it
// stands for the desktop's own exports ("MacAppDelegate"): every invocation the tablet sends is
// recorded, and an optional handler decides the answer (complete, fail, or none).
//
//     vxpeer::PeerRPC rpc;                         // outlives the link
//     vxtest::ServiceLink link({.setUp = [&](vxpeer::DesktopPeer& p) { rpc.attach(p); }});
//     std::string uuid = rpc.call("iOSAppDelegate", "launchUrl:", "v@:@", {"https://example.com"});
//     link.peer().waitFor([&] { return rpc.replyFor(uuid).has_value(); });
//
// Thread-safe; the handler and the recording run on the desktop's receive thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DesktopPeer/DesktopPeer.h"
#include "Platform/Foundation/Value.h"

namespace vxpeer {

class PeerRPC {
public:
    static constexpr uint8_t kChannel = 4;
    static constexpr uint8_t kTypeInvocation = 0;
    static constexpr uint8_t kTypeError = 1;
    static constexpr uint8_t kTypeCompletion = 2;

    // An error or completion message from the tablet.
    struct Reply {
        uint8_t type = 0;
        pf::Value payload;  // null when it did not decode
        std::string uuid() const { return payload.get("uuid").asString(); }
        int64_t code() const { return payload.get("error").get("code").asInteger(-1); }
        std::string domain() const { return payload.get("error").get("domain").asString(); }
        std::string text() const {
            return payload.get("error").get("userInfo").get("NSLocalizedDescription").asString();
        }
    };

    void attach(DesktopPeer& peer);

    // A new call UUID of the desktop's own making.
    static std::string makeUUID();
    // Sends the invocation [uuid, name, operation, typeString, arguments...]; answers its UUID
    // (empty when the send failed).
    std::string call(const std::string& name, const std::string& operation, const std::string& typeString,
                     const pf::Value::Array& arguments = {});
    bool sendPayload(uint8_t type, const pf::Value& payload);
    bool sendBytes(uint8_t type, const Bytes& payload);
    // Answers one of the tablet's calls.
    bool complete(const std::string& uuid);
    bool fail(const std::string& uuid, const std::string& domain, int64_t code, const std::string& text);

    std::vector<Reply> replies() const;
    std::optional<Reply> replyFor(const std::string& uuid) const;
    // The tablet's invocations (decoded arrays), in arrival order.
    std::vector<pf::Value> invocations() const;
    // Messages of other types the tablet sent.
    size_t otherMessages() const;
    // Called with each invocation of the tablet (after it is recorded).
    void setInvocationHandler(std::function<void(const pf::Value& invocation)> handler);

private:
    void receive_(const DesktopMessage& message);

    mutable std::mutex _mutex;
    DesktopPeer* _peer = nullptr;
    std::vector<Reply> _replies;
    std::vector<pf::Value> _invocations;
    size_t _other = 0;
    std::function<void(const pf::Value&)> _handler;
};

}  // namespace vxpeer
