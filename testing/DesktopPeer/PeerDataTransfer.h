// The desktop's side of the data-transfer channel (8).
//
// It pulls named data from the tablet (the log tail) and keeps what arrives, message by message,
// so tests can check the header, every chunk's type and length and the bytes; and it serves data
// of its own to the tablet's requests.
//
//     vxpeer::PeerDataTransfer transfer;           // outlives the link
//     vxtest::ServiceLink link({.setUp = [&](vxpeer::DesktopPeer& p) { transfer.attach(p); }});
//     transfer.request("ios-app.log");
//     link.peer().waitFor([&] { return transfer.pulled().finished; });
//
// Thread-safe; received messages are handled on the desktop's receive thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DesktopPeer/DesktopPeer.h"
#include "Platform/Foundation/Value.h"

namespace vxpeer {

class PeerDataTransfer {
public:
    static constexpr uint8_t kChannel = 8;
    static constexpr uint8_t kTypeRequest = 1;
    static constexpr uint8_t kTypeNotFound = 2;
    static constexpr uint8_t kTypeHeader = 3;
    static constexpr uint8_t kTypeChunk = 4;
    static constexpr uint8_t kTypeLastChunk = 5;
    static constexpr size_t kChunkLength = 1300;
    // The most a header makes room for ahead of its chunks.
    static constexpr int64_t kMaxReserved = 64 << 20;

    // What the desktop received for its last request.
    struct Pull {
        std::string identifier;              // as requested
        bool notFound = false;
        std::string notFoundIdentifier;      // the identifier a not-found answer carried
        pf::Value header;                    // null until one came
        std::vector<uint8_t> chunkTypes;     // 4 or 5, in order
        std::vector<size_t> chunkLengths;
        Bytes data;                          // the chunks joined
        bool finished = false;               // a not-found answer, a last chunk, or a header of length 0
    };

    void attach(DesktopPeer& peer);

    // Asks the tablet for the identifier's data; forgets what the previous pull received.
    bool request(const std::string& identifier);
    Pull pulled() const;
    // Whether the last pull finished, and the bytes it received so far, without copying them.
    bool pullFinished() const;
    size_t pulledLength() const;

    // Data the desktop serves for an identifier; a request for any other is answered not found.
    void serve(const std::string& identifier, Bytes data);
    // What the tablet asked for, in order (null for a payload that did not decode).
    std::vector<pf::Value> requests() const;

    // Any message towards the tablet.
    bool sendPayload(uint8_t type, const pf::Value& payload);
    bool sendBytes(uint8_t type, const Bytes& payload);

private:
    void receive_(const DesktopMessage& message);
    void answer_(const pf::Value& request);

    mutable std::mutex _mutex;
    DesktopPeer* _peer = nullptr;
    Pull _pull;
    std::map<std::string, Bytes> _served;
    std::vector<pf::Value> _requests;
};

}  // namespace vxpeer
