/*
 * Lets the desktop pull named data from the tablet over one channel and serve named data back.
 * request() resets the shared Pull and sends a request. receive_() runs on the peer's receive
 * thread. For an incoming request it logs the request and lets answer_() reply with a not-found
 * message or a header and chunks. For replies it fills the Pull until a finishing message arrives.
 * Every field sits behind _mutex, but sends happen after it is released. Until attach() is called,
 * sendBytes finds no peer and every send answers false.
 */
#include "DesktopPeer/PeerDataTransfer.h"

#include <algorithm>

#include "DesktopPeer/PeerPayload.h"

namespace vxpeer {

void PeerDataTransfer::attach(DesktopPeer& peer) {
    {
        std::lock_guard<std::mutex> guard(_mutex);
        // Set under the lock because sendBytes reads _peer from whichever thread sends.
        _peer = &peer;
    }
    // The handler keeps a raw this, so the transfer must stay alive for as long as the peer can
    // call it.
    peer.setChannelHandler(kChannel, [this](const DesktopMessage& m) { receive_(m); });
}

bool PeerDataTransfer::request(const std::string& identifier) {
    {
        std::lock_guard<std::mutex> guard(_mutex);
        // receive_ does not compare identifiers, so whatever arrives after this reset fills the
        // fresh Pull.
        _pull = Pull();
        _pull.identifier = identifier;
    }
    // Sent after the lock is released because sendBytes locks _mutex itself, and a std::mutex
    // cannot be locked twice by one thread.
    return sendPayload(kTypeRequest, pf::Value(identifier));
}

bool PeerDataTransfer::pullFinished() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _pull.finished;
}

size_t PeerDataTransfer::pulledLength() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _pull.data.size();
}

// Copies the whole Pull, data included; pullFinished and pulledLength read single fields without
// that copy.
PeerDataTransfer::Pull PeerDataTransfer::pulled() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _pull;
}

void PeerDataTransfer::serve(const std::string& identifier, Bytes data) {
    std::lock_guard<std::mutex> guard(_mutex);
    _served[identifier] = std::move(data);
}

std::vector<pf::Value> PeerDataTransfer::requests() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _requests;
}

bool PeerDataTransfer::sendPayload(uint8_t type, const pf::Value& payload) {
    return sendBytes(type, plistPayload(payload));
}

bool PeerDataTransfer::sendBytes(uint8_t type, const Bytes& payload) {
    DesktopPeer* peer;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        peer = _peer;
    }
    // False when no peer is attached, otherwise whatever the peer's send answers; the send runs
    // outside the lock.
    return peer && peer->send(LinkPart::stream, kChannel, type, payload);
}

void PeerDataTransfer::receive_(const DesktopMessage& message) {
    if (message.type == kTypeRequest) {
        // A payload that does not decode is logged as a null value and still answered.
        pf::Value request = readPlistPayload(message.payload).value_or(pf::Value());
        {
            std::lock_guard<std::mutex> guard(_mutex);
            _requests.push_back(request);
        }
        // Called without the lock, since answer_ takes it to look up the data and then sends.
        answer_(request);
        return;
    }
    std::lock_guard<std::mutex> guard(_mutex);
    switch (message.type) {
        case kTypeNotFound:
            _pull.notFound = true;
            _pull.notFoundIdentifier = readPlistPayload(message.payload).value_or(pf::Value()).asString();
            _pull.finished = true;
            break;
        case kTypeHeader:
            _pull.header = readPlistPayload(message.payload).value_or(pf::Value());
            // The default of -1 keeps a header with no "len" from counting as an empty transfer;
            // only an explicit 0 finishes the pull, because no chunk will follow.
            if (_pull.header.get("len").asInteger(-1) == 0) _pull.finished = true;
            // Room for what the header announces (up to a bound), taken at once: grown chunk by
            // chunk, the copies would hold this receive thread, and with it the acknowledgements
            // the desktop owes the pen, for milliseconds at each doubling.
            _pull.data.reserve(
                static_cast<size_t>(std::clamp<int64_t>(_pull.header.get("len").asInteger(0), 0, kMaxReserved)));
            break;
        case kTypeChunk:
        case kTypeLastChunk:
            _pull.chunkTypes.push_back(message.type);
            _pull.chunkLengths.push_back(message.payload.size());
            // Chunks are joined in arrival order; no offset is checked.
            _pull.data.insert(_pull.data.end(), message.payload.begin(), message.payload.end());
            if (message.type == kTypeLastChunk) _pull.finished = true;
            break;
        default:
            break;
    }
}

void PeerDataTransfer::answer_(const pf::Value& request) {
    const std::string identifier = request.asString();
    Bytes data;
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        auto it = _served.find(identifier);
        if (it != _served.end()) {
            data = it->second;
            found = true;
        }
    }
    if (!found) {
        // The reply echoes the requested identifier so the other side can tell which lookup
        // failed.
        sendPayload(kTypeNotFound, pf::Value(identifier));
        return;
    }
    sendPayload(kTypeHeader, pf::Value::Dictionary{{"ID", identifier}, {"len", static_cast<uint64_t>(data.size())}});
    for (size_t offset = 0; offset < data.size(); offset += kChunkLength) {
        // For 3000 bytes with 1300-byte chunks, the lengths are 1300, 1300 and 400, typed 4, 4, 5;
        // empty data sends only the header, with len 0.
        size_t length = std::min(kChunkLength, data.size() - offset);
        bool last = offset + length == data.size();
        sendBytes(last ? kTypeLastChunk : kTypeChunk, Bytes(data.begin() + offset, data.begin() + offset + length));
    }
}

}  // namespace vxpeer
