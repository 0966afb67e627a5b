// TBDataTransferService: named data moved on request over the data-transfer channel.
//
// The requesting side names an identifier and a destination file; the serving side asks the
// provider registered for the identifier for the data and sends it as a header and 1300-byte
// chunks, which the requesting side writes into the file. On the tablet the service serves: the
// application delegate provides the log tail as "ios-app.log" so the desktop can pull it.
//
//     auto transfer = TBService::clientServiceWithChannel<TBDataTransferService>(host->channel(TBChannelDataTransfer));
//     transfer->registerDataProvider(appDelegate, "ios-app.log");
//
// Messages (stream transport):
//   1 request     requester -> server  property-list payload: the identifier string
//   2 not found   server -> requester  property-list payload: the identifier string
//   3 header      server -> requester  property-list payload: {"ID": identifier, "len": byte count}
//   4 chunk       server -> requester  1300 raw bytes
//   5 last chunk  server -> requester  the final 1 to 1300 raw bytes (none for empty data)
//
// Errors of a request, domain "TBDataTransferService": 0 not connected (or the request could not be
// sent), 1 the server has no data for the identifier, 2 the connection ended during the request,
// 3 the data could not be received here (the file could not be written, the header was unreadable,
// or a newer request replaced this one).
//
// Serving a request runs on a serial queue of the service's own ("TBDataTransferService"), never
// on the receive thread, which delivers every message of the process under one lock, nor on the
// processors set aside for the pen's threads: the data is read and sent there, in pieces of kPieceChunks chunks, each handed to the stream's transmitter
// only while its queue keeps room for kMaxQueuedMessages - kPieceChunks other messages. At most
// kMaxServingRequests requests are served or waiting; one beyond is dropped with a log line.
//
// Threads: received chunks are written on the receive thread. Progress and completion callbacks
// run on the main queue; each request's completion exactly once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Connectivity/API/TBService.h"
#include "Platform/Foundation/Value.h"

namespace pf {
class Queue;
}

class TBDataTransferService;

// What serves a named block of data.
class TBDataProviderProtocol {
public:
    virtual ~TBDataProviderProtocol() = default;
    // The data for the identifier, or nullopt when the provider has none. Called on the receive
    // thread.
    virtual std::optional<std::vector<uint8_t>> provideDataForIdentifier(const std::string& identifier,
                                                                         TBDataTransferService& service) = 0;
};

inline constexpr uint8_t TBDataTransferMessageRequest = 1;
inline constexpr uint8_t TBDataTransferMessageNotFound = 2;
inline constexpr uint8_t TBDataTransferMessageHeader = 3;
inline constexpr uint8_t TBDataTransferMessageChunk = 4;
inline constexpr uint8_t TBDataTransferMessageLastChunk = 5;

inline constexpr const char* TBDataTransferErrorDomain = "TBDataTransferService";
inline constexpr int64_t TBDataTransferErrorNotConnected = 0;
inline constexpr int64_t TBDataTransferErrorNotFound = 1;
inline constexpr int64_t TBDataTransferErrorDisconnected = 2;
inline constexpr int64_t TBDataTransferErrorReceiveFailed = 3;

// The header of a transfer; nullopt unless the payload is a dictionary whose "len" is a
// non-negative integer ("ID" is the identifier's text, empty when absent).
struct TBDataTransferHeader {
    std::string identifier;
    uint64_t length = 0;
    static std::optional<TBDataTransferHeader> read(const pf::Value& payload);
};

class TBDataTransferService : public TBService {
public:
    static constexpr uint64_t kChunkLength = 1300;
    // Pause after the first chunk of a transfer has been handed over.
    static constexpr double kFirstChunkPause = 0.33;
    // Chunks handed over at a time, and the stream queue's fill a piece may take it to.
    static constexpr uint64_t kPieceChunks = 64;
    static constexpr uint64_t kMaxQueuedMessages = 256;
    // How long a piece waits for room before the transfer fails.
    static constexpr double kQueueRoomWait = 10;
    static constexpr int kMaxServingRequests = 2;

    using ProgressBlock = std::function<void(const std::string& identifier, double fraction)>;
    using CompletionBlock = std::function<void(const TBError& error, const std::string& identifier)>;

    TBDataTransferService(std::shared_ptr<TBChannel> channel, int64_t role);
    ~TBDataTransferService() override;
    const char* className() const override { return "TBDataTransferService"; }

    // Keeps the provider (strongly) for the identifier, replacing an earlier one.
    void registerDataProvider(std::shared_ptr<TBDataProviderProtocol> provider, const std::string& identifier);

    // Asks the peer for the identifier's data, to be written to the file (an existing file is
    // replaced once the header arrives). One request at a time: a new one fails the earlier one
    // with error 3. Progress comes with the fraction received after each chunk but the last.
    void requestDataForIdentifier(const std::string& identifier, const std::string& destinationFilePath,
                                  ProgressBlock progressBlock, CompletionBlock completionBlock);

    // How long serving pauses after the first chunk (kFirstChunkPause unless set).
    void setFirstChunkPause(double seconds);
    // Returns once every request taken so far has been served.
    void waitUntilServed();

    // Service hooks.
    void didDisconnect() override;
    void streamDidReceiveMessage(const std::shared_ptr<TBReadData>& message, uint8_t type) override;

    static TBError errorWithCode(int64_t code);

private:
    struct Request {
        uint64_t number = 0;
        std::string identifier;
        std::string destinationFilePath;
        ProgressBlock progressBlock;
        CompletionBlock completionBlock;
    };

    void serveRequest_(const std::shared_ptr<TBReadData>& message);
    // On the serving queue.
    void serve_(const std::string& identifier);
    bool sendData_(const std::string& identifier, const std::vector<uint8_t>& data);
    // Messages queued on the stream's transmitter (0 without one).
    uint64_t streamQueueCount_() const;
    // Until the next piece fits; false when the link went or the queue stayed full.
    bool waitForQueueRoom_();
    void receiveNotFound_();
    void receiveHeader_(const std::shared_ptr<TBReadData>& message);
    void receiveChunk_(const std::shared_ptr<TBReadData>& message, bool last);
    // Holding _recvMutex: closes the file and clears the receive state.
    void endReceive_();
    // Holding _recvMutex: ends the request and posts its completion to the main queue.
    void finishRequest_(const TBError& error);

    std::mutex _sendLock;  // held for the whole sending of one transfer
    std::mutex _providersMutex;
    std::map<std::string, std::shared_ptr<TBDataProviderProtocol>> _providers;
    std::atomic<double> _firstChunkPause{kFirstChunkPause};
    std::mutex _servingMutex;
    std::shared_ptr<pf::Queue> _servingQueue;  // made with the first request
    int _servingCount = 0;                     // requests on the queue, waiting or being served

    std::mutex _recvMutex;  // everything below
    std::optional<Request> _request;
    uint64_t _requestCount = 0;
    bool _recvSessionStarted = false;
    std::string _recvTmpFilePath;
    int _recvTmpFileHandle = -1;
    std::optional<TBDataTransferHeader> _recvTmpFileHeaderDict;
    uint64_t _recvLength = 0;
    uint64_t _expectedTotLength = 0;
};

// Serves the log tail as "ios-app.log": the last 5 MiB of the log file at most.
class TBLogTailDataProvider : public TBDataProviderProtocol {
public:
    static constexpr const char* kIdentifier = "ios-app.log";
    static constexpr uint64_t kMaxLength = 5242880;
    std::optional<std::vector<uint8_t>> provideDataForIdentifier(const std::string& identifier,
                                                                 TBDataTransferService& service) override;
};
