/*
 * Keeps the desktop's copy of the preference dictionary on channel 7 and validates what the tablet
 * sends. Local set and remove change the copy under the mutex, then send a one-key command.
 * handle_ runs on the peer's receive thread: it decodes each incoming command, records it, applies
 * it to the same copy and logs any breach. All of this lives in one shared State, so the handler
 * left on a peer keeps it alive. Each message then wakes waitFor through Progress.
 */
#include "DesktopPeer/PeerPreferences.h"

#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"

namespace vxpeer {

PeerPreferences::PeerPreferences(pf::Value store) : _state(std::make_shared<State>()) {
    // A store that is not a dictionary is replaced by an empty one, so set, remove and get always
    // act on a dictionary.
    _state->store = store.isDictionary() ? std::move(store) : pf::Value::dictionary();
}

PeerPreferences::~PeerPreferences() = default;

const pf::Value& PeerPreferences::nullPlaceholder() {
    // Built once, on first call; set stores and sends it in place of a null value.
    static const pf::Value placeholder(pf::Value::Dictionary{{"nu", pf::Value("ll")}});
    return placeholder;
}

void PeerPreferences::attach(DesktopPeer& peer) {
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->peer = &peer;
    }
    // The lambda copies the shared_ptr, not this, so State lives as long as any peer holds the
    // handler.
    std::shared_ptr<State> state = _state;
    peer.setChannelHandler(kChannel, [state](const DesktopMessage& message) { handle_(*state, message); });
}

DesktopPeer* PeerPreferences::peer_() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->peer;
}

bool PeerPreferences::send_(uint8_t type, const pf::Value& plist) {
    auto payload = TBWriteData::writeDataWithPropertyList(plist);
    // A plist that does not serialize is never sent and reports false.
    if (!payload) return false;
    const uint8_t* bytes = payload->bytes();
    return sendRawBytes(type, Bytes(bytes, bytes + payload->length()));
}

bool PeerPreferences::sendRawBytes(uint8_t type, const Bytes& payload) {
    DesktopPeer* peer = peer_();
    // False before any attach; the pointer is read under the lock but used after it is released.
    return peer && peer->send(LinkPart::stream, kChannel, type, payload);
}

bool PeerPreferences::sendRaw(uint8_t type, const pf::Value& plist) { return send_(type, plist); }

// Sends a snapshot of the whole store, copied under the lock.
bool PeerPreferences::sendInit() { return send_(kInit, store()); }

bool PeerPreferences::set(const std::string& key, const pf::Value& value) {
    const pf::Value stored = value.isNull() ? nullPlaceholder() : value;
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        // The local copy changes before the send, so it keeps the new value even when set returns
        // false.
        _state->store.set(key, stored);
    }
    return send_(kSet, pf::Value(pf::Value::Dictionary{{key, stored}}));
}

bool PeerPreferences::remove(const std::string& key) {
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->store.remove(key);
    }
    // The key goes as a one-element array: remove("x") sends ["x"].
    return send_(kRemove, pf::Value(pf::Value::Array{pf::Value(key)}));
}

pf::Value PeerPreferences::store() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->store;
}

pf::Value PeerPreferences::value(const std::string& key) const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->store.get(key);
}

std::vector<PeerPreferences::Command> PeerPreferences::received() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->received;
}

std::vector<std::string> PeerPreferences::failures() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->failures;
}

bool PeerPreferences::waitFor(const std::function<bool()>& condition, double seconds) {
    return _state->progress.waitUntil(condition, seconds);
}

void PeerPreferences::handle_(State& state, const DesktopMessage& message) {
    // The desktop's receive thread; the payload is the message's own copy.
    pf::Value plist;
    // An empty or undecodable payload leaves plist null, and the Command records null.
    if (!message.payload.empty()) {
        auto reader = TBReadData::readDataWithBytes(message.payload.data(), message.payload.size());
        if (reader) plist = reader->propertyList();
    }
    // Waiters hear of every message once the lock is given back.
    struct Notify {
        Progress& progress;
        ~Notify() { progress.notify(); }
    } notify{state.progress};
    std::lock_guard<std::mutex> lock(state.mutex);
    // Every message is recorded before it is checked, malformed ones included.
    state.received.push_back(Command{message.type, plist});
    auto fail = [&](const std::string& what) { state.failures.push_back(what); };
    // This only logs; the command is still applied below.
    if (message.part != LinkPart::stream) fail("a preference message came on the second connection");
    auto checkKey = [&](const std::string& key) {
        // rfind at position 0 is a prefix test: "clientX" is logged, "myclient" is not. The key is
        // applied either way.
        if (key.rfind("client", 0) == 0) fail("the tablet sent its local key " + key);
    };
    switch (message.type) {
        case kInit:
            fail("the tablet sent an init command");
            break;
        case kSet:
            // For example, {"a":1,"b":2} is logged and changes nothing.
            if (!plist.isDictionary() || plist.size() != 1) {
                fail("set is not a one-key dictionary: " + plist.description());
                break;
            }
            for (const auto& [key, value] : plist.asDictionary()) {
                checkKey(key);
                state.store.set(key, value);
            }
            break;
        case kRemove:
            // For example, ["a"] removes "a", while [1] or ["a","b"] is logged and ignored.
            if (!plist.isArray() || plist.size() != 1 || !plist.at(0).isString()) {
                fail("remove is not a one-key array: " + plist.description());
                break;
            }
            checkKey(plist.at(0).asString());
            state.store.remove(plist.at(0).asString());
            break;
        default:
            fail("unknown preference command " + std::to_string(message.type));
            break;
    }
}

}  // namespace vxpeer
