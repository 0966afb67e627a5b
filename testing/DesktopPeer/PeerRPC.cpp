/*
 * Drives the remote-call channel 4. It sends invocations, completions and errors as plist payloads
 * and sorts each incoming message by type into invocations, replies or a count of others. All
 * recorded state and the peer pointer sit behind one mutex. The invocation handler is copied under
 * that mutex and called after it is released, so the handler may call complete or fail, which take
 * the mutex again.
 */
#include "DesktopPeer/PeerRPC.h"

#include <cstdio>
#include <random>

#include "DesktopPeer/PeerPayload.h"

namespace vxpeer {

void PeerRPC::attach(DesktopPeer& peer) {
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _peer = &peer;
    }
    // Captures this, so this object must outlive every use of the handler by the peer.
    peer.setChannelHandler(kChannel, [this](const DesktopMessage& m) { receive_(m); });
}

std::string PeerRPC::makeUUID() {
    static std::mutex mutex;
    // One generator is shared by all calls. The mutex serializes it because mt19937_64 has no
    // locking of its own.
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard<std::mutex> guard(mutex);
    uint64_t a = generator();
    uint64_t b = generator();
    char text[40];
    // The fields come from a's top 32 bits, then 16 bits, then a literal 4 before 12 bits. Next,
    // 0x8000 OR 14 bits of b gives a first digit of 8 to B. Last come b's low 48 bits. That is 36
    // uppercase characters plus the terminator, which fit in 40.
    std::snprintf(text, sizeof text, "%08X-%04X-4%03X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                  static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return text;
}

std::string PeerRPC::call(const std::string& name, const std::string& operation, const std::string& typeString,
                          const pf::Value::Array& arguments) {
    std::string uuid = makeUUID();
    // call("X","op:","v@:@",{"a"}) sends [uuid,"X","op:","v@:@","a"].
    pf::Value::Array invocation{uuid, name, operation, typeString};
    invocation.insert(invocation.end(), arguments.begin(), arguments.end());
    return sendPayload(kTypeInvocation, pf::Value(std::move(invocation))) ? uuid : std::string();
}

bool PeerRPC::sendPayload(uint8_t type, const pf::Value& payload) { return sendBytes(type, plistPayload(payload)); }

bool PeerRPC::sendBytes(uint8_t type, const Bytes& payload) {
    DesktopPeer* peer;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        // The pointer is copied so the send runs without the mutex and does not block receive_.
        peer = _peer;
    }
    return peer && peer->send(LinkPart::stream, kChannel, type, payload);
}

bool PeerRPC::complete(const std::string& uuid) {
    return sendPayload(kTypeCompletion, pf::Value::Dictionary{{"uuid", uuid}});
}

bool PeerRPC::fail(const std::string& uuid, const std::string& domain, int64_t code, const std::string& text) {
    pf::Value error = pf::Value::Dictionary{
        {"domain", domain},
        {"code", code},
        {"userInfo", pf::Value::Dictionary{{"NSLocalizedDescription", text}}},
    };
    return sendPayload(kTypeError, pf::Value::Dictionary{{"uuid", uuid}, {"error", error}});
}

void PeerRPC::receive_(const DesktopMessage& message) {
    // An undecodable payload is still recorded, as null.
    pf::Value payload = readPlistPayload(message.payload).value_or(pf::Value());
    std::function<void(const pf::Value&)> handler;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        if (message.type == kTypeInvocation) {
            _invocations.push_back(payload);
            handler = _handler;
        } else if (message.type == kTypeError || message.type == kTypeCompletion) {
            _replies.push_back({message.type, payload});
        } else {
            ++_other;
        }
    }
    // Runs outside the lock, so handler code can call back into this object.
    if (handler) handler(payload);
}

std::vector<PeerRPC::Reply> PeerRPC::replies() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _replies;
}

std::optional<PeerRPC::Reply> PeerRPC::replyFor(const std::string& uuid) const {
    std::lock_guard<std::mutex> guard(_mutex);
    // The first reply with a matching uuid wins.
    for (const Reply& reply : _replies)
        if (reply.uuid() == uuid) return reply;
    return std::nullopt;
}

std::vector<pf::Value> PeerRPC::invocations() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _invocations;
}

size_t PeerRPC::otherMessages() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _other;
}

void PeerRPC::setInvocationHandler(std::function<void(const pf::Value& invocation)> handler) {
    std::lock_guard<std::mutex> guard(_mutex);
    _handler = std::move(handler);
}

}  // namespace vxpeer
