/*
 * Moves a named block of data between peers over a channel. The requesting side sends an
 * identifier and writes the answer to a file; the serving side asks a registered provider and
 * sends a header, then fixed-size chunks. Incoming messages enter through streamDidReceiveMessage,
 * which hands requests to a serial serving queue and answers to the receive handlers. Receive
 * state and the one outstanding Request sit under _recvMutex, and finishRequest_ is the only place
 * a completion is posted. Sending is throttled by polling the stream transmitter's queue length
 * before each piece of chunks.
 */
#include "DataTransfer/TBDataTransferService.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Connectivity/Socket/Exchange/TBStreamSocketRunTime.h"
#include "Connectivity/Socket/TBStreamTransmitter.h"
#include "CorvaKit/Utils/TBLogManager.h"
#include "Platform/Foundation/Queue.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/Threads.h"

namespace {

bool writeAll(int fd, const uint8_t* bytes, uint64_t length) {
    while (length > 0) {
        // Loops over partial writes and retries on EINTR; any other error returns false with errno
        // left for the caller's log.
        ssize_t written = ::write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        length -= static_cast<uint64_t>(written);
    }
    return true;
}

}  // namespace

std::optional<TBDataTransferHeader> TBDataTransferHeader::read(const pf::Value& payload) {
    if (!payload.isDictionary()) return std::nullopt;
    const pf::Value& length = payload.get("len");
    // Accepts an unsigned value or a signed one that is not negative: -1 is refused, while 0
    // stands for empty data.
    if (!length.isInteger() || (!length.isUnsigned() && length.asInteger() < 0)) return std::nullopt;
    TBDataTransferHeader header;
    header.identifier = payload.get("ID").asString();
    header.length = length.asUInteger();
    return header;
}

TBDataTransferService::TBDataTransferService(std::shared_ptr<TBChannel> channel, int64_t role)
    : TBService(std::move(channel), role) {}

TBDataTransferService::~TBDataTransferService() {
    // Closes the file of a receive still in progress at destruction.
    if (_recvTmpFileHandle >= 0) ::close(_recvTmpFileHandle);
}

// Code 0 carries a description and a recovery suggestion, code 3 a text; any other code gets only
// the domain and code.
TBError TBDataTransferService::errorWithCode(int64_t code) {
    switch (code) {
        case TBDataTransferErrorNotConnected:
            return TBError(TBDataTransferErrorDomain, code,
                           pf::Value::Dictionary{
                               {TBLocalizedDescriptionKey, "Vellumix is not connected"},
                               {TBLocalizedRecoverySuggestionErrorKey,
                                "Make sure Vellumix on your Mac and iOS device are connected."},
                           });
        case TBDataTransferErrorReceiveFailed:
            return TBError::errorWithText(TBDataTransferErrorDomain, code, "The data could not be received");
        default:
            return TBError(TBDataTransferErrorDomain, code);
    }
}

void TBDataTransferService::registerDataProvider(std::shared_ptr<TBDataProviderProtocol> provider,
                                                 const std::string& identifier) {
    std::lock_guard<std::mutex> guard(_providersMutex);
    _providers[identifier] = std::move(provider);
}

void TBDataTransferService::setFirstChunkPause(double seconds) { _firstChunkPause.store(seconds); }

// A sync call with an empty block on the serial queue returns after every block queued before it;
// before the first request there is no queue, so it returns at once.
void TBDataTransferService::waitUntilServed() {
    std::shared_ptr<pf::Queue> queue;
    {
        std::lock_guard<std::mutex> guard(_servingMutex);
        queue = _servingQueue;
    }
    if (queue) queue->sync([] {});
}

// Serving.

void TBDataTransferService::serveRequest_(const std::shared_ptr<TBReadData>& message) {
    // A payload that is not a string is dropped by the assert, and no answer is sent.
    std::optional<std::string> identifier = message->propertyList().string();
    if (!TBAssert(identifier.has_value(), "identifier is nil")) return;
    TBLog(TB_FUNC, "request for %s", identifier->c_str());
    // Read and sent on the service's own thread: the receive thread delivers under the lock every
    // delivery of the process waits for, the pen's acknowledgements among them.
    std::shared_ptr<pf::Queue> queue;
    {
        std::lock_guard<std::mutex> guard(_servingMutex);
        // With a cap of 2, a third request arriving while two are queued or being served is
        // dropped, and the requester gets no reply.
        if (_servingCount >= kMaxServingRequests) {
            TBLogError(TB_FUNC, "request for %s dropped: %d are being served", identifier->c_str(),
                       static_cast<int>(_servingCount));
            return;
        }
        ++_servingCount;
        if (!_servingQueue) _servingQueue = pf::Queue::serial("TBDataTransferService");
        queue = _servingQueue;
    }
    // Weak, so a queued serve does not keep the service alive; if the service is gone first, the
    // block does nothing.
    std::weak_ptr<TBService> weak = weak_from_this();
    queue->async([weak, identifier = std::move(*identifier)] {
        auto self = std::static_pointer_cast<TBDataTransferService>(weak.lock());
        if (!self) return;
        // The serving thread was started from a receive thread and would share the processors set
        // aside for the pen's threads: reading and cutting megabytes is long work, kept off them.
        pf::keepCurrentThreadOffLatencyProcessors();
        self->serve_(identifier);
        // The count drops only after serve_ returns, so a slot stays taken through the whole send.
        std::lock_guard<std::mutex> guard(self->_servingMutex);
        --self->_servingCount;
    });
}

// The provider is looked up under the lock but called outside it. When there is no provider, or it
// returns nullopt, a not-found message carrying the identifier is sent instead.
void TBDataTransferService::serve_(const std::string& identifier) {
    std::shared_ptr<TBDataProviderProtocol> provider;
    {
        std::lock_guard<std::mutex> guard(_providersMutex);
        auto found = _providers.find(identifier);
        if (found != _providers.end()) provider = found->second;
    }
    std::optional<std::vector<uint8_t>> data;
    if (provider) data = provider->provideDataForIdentifier(identifier, *this);
    if (!data) {
        auto answer = TBWriteData::writeDataWithPropertyList(pf::Value(identifier));
        TBError error;
        if (!answer || !streamSendMessage(answer, TBDataTransferMessageNotFound, &error))
            TBLogError(TB_FUNC, "send (%s) response err: %s", identifier.c_str(), error.description().c_str());
        return;
    }
    if (!sendData_(identifier, *data)) {
        TBError error;
        TBLogError(TB_FUNC, "sendData:dataToServe  response err: %s", error.description().c_str());
    }
}

bool TBDataTransferService::sendData_(const std::string& identifier, const std::vector<uint8_t>& data) {
    // Chunks carry no identifier, so this lock keeps the chunks of two transfers from interleaving
    // on the stream.
    std::lock_guard<std::mutex> guard(_sendLock);
    TBError error;
    pf::Value header = pf::Value::Dictionary{{"ID", identifier}, {"len", static_cast<uint64_t>(data.size())}};
    auto headerData = TBWriteData::writeDataWithPropertyList(header);
    if (!headerData || !streamSendMessage(headerData, TBDataTransferMessageHeader, &error)) {
        TBLogError(TB_FUNC, "headerWdata failure");
        return false;
    }
    // For 3000 bytes the offsets are 0, 1300 and 2600, the lengths 1300, 1300 and 400, and the
    // last is at 2600. Empty data skips the loop, so only the header goes out.
    for (uint64_t offset = 0; offset < data.size(); offset += kChunkLength) {
        uint64_t length = std::min<uint64_t>(kChunkLength, data.size() - offset);
        bool last = offset + length == data.size();
        // In pieces: the stream's queue keeps room for everything else the link carries.
        if ((offset / kChunkLength) % kPieceChunks == 0 && !waitForQueueRoom_()) {
            TBLogError(TB_FUNC, "send payload failure");
            return false;
        }
        auto chunk = TBWriteData::writeDataWithBytes(data.data() + offset, length);
        if (!chunk || !streamSendMessage(chunk, last ? TBDataTransferMessageLastChunk : TBDataTransferMessageChunk,
                                         &error)) {
            TBLogError(TB_FUNC, "send payload failure");
            return false;
        }
        // Pauses once, after the first chunk, and only when more chunks follow.
        if (offset == 0 && !last) {
            // On the service's own thread, holding nothing any other part of the program waits for.
            double pause = _firstChunkPause.load();
            if (pause > 0) std::this_thread::sleep_for(std::chrono::duration<double>(pause));
        }
    }
    return true;
}

// Follows channel, driver, stream runtime and transmitter; a missing link or a runtime that is not
// a stream socket yields 0, and the wait then passes at once.
uint64_t TBDataTransferService::streamQueueCount_() const {
    auto channel = this->channel();
    auto driver = channel ? channel->driver() : nullptr;
    auto runTime = std::dynamic_pointer_cast<TBStreamSocketRunTime>(driver ? driver->streamRunTime() : nullptr);
    return runTime && runTime->transmitter() ? runTime->transmitter()->queueCount() : 0;
}

bool TBDataTransferService::waitForQueueRoom_() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kQueueRoomWait);
    // With 256 and 64 it waits while more than 192 are queued: at 200 queued, 264 > 256 waits; at
    // 192 it goes on.
    while (streamQueueCount_() + kPieceChunks > kMaxQueuedMessages) {
        // A lost connection ends the wait at once rather than at the deadline.
        if (!channel() || !channel()->isConnected()) return false;
        if (std::chrono::steady_clock::now() > deadline) {
            TBLogError(TB_FUNC, "the stream's queue stayed full for %g s", kQueueRoomWait);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Requesting.

void TBDataTransferService::requestDataForIdentifier(const std::string& identifier,
                                                     const std::string& destinationFilePath,
                                                     ProgressBlock progressBlock, CompletionBlock completionBlock) {
    // When not connected, the completion is still posted to the main queue, never called inline,
    // and no request is kept.
    if (!channel() || !channel()->isConnected()) {
        pf::postToMain([completionBlock, identifier] {
            if (completionBlock) completionBlock(errorWithCode(TBDataTransferErrorNotConnected), identifier);
        });
        return;
    }
    uint64_t number = 0;
    {
        std::lock_guard<std::mutex> guard(_recvMutex);
        // One request at a time; the one it replaces still hears how it ended.
        if (_request) finishRequest_(errorWithCode(TBDataTransferErrorReceiveFailed));
        // The number tells this request apart, so the failure path below can end only this one.
        number = ++_requestCount;
        // Kept before the send, so that an answer arriving at once finds it.
        _request = Request{number, identifier, destinationFilePath, std::move(progressBlock),
                           std::move(completionBlock)};
    }
    auto data = TBWriteData::writeDataWithPropertyList(pf::Value(identifier));
    TBError error;
    if (data && streamSendMessage(data, TBDataTransferMessageRequest, &error)) return;
    TBLogError(TB_FUNC, "request (%s) send err: %s", identifier.c_str(), error.description().c_str());
    std::lock_guard<std::mutex> guard(_recvMutex);
    // The lock was free during the send, so a newer request may have replaced this one; the number
    // check keeps that newer one from being failed.
    if (_request && _request->number == number) finishRequest_(errorWithCode(TBDataTransferErrorNotConnected));
}

// The path stays set, and bytes already written remain in the file.
void TBDataTransferService::endReceive_() {
    if (_recvTmpFileHandle >= 0) ::close(_recvTmpFileHandle);
    _recvTmpFileHandle = -1;
    _recvSessionStarted = false;
    _recvTmpFileHeaderDict.reset();
    _recvLength = 0;
    _expectedTotLength = 0;
}

void TBDataTransferService::finishRequest_(const TBError& error) {
    endReceive_();
    if (!_request) return;
    // Taken out and cleared before posting, so any later message finds no request and is ignored.
    Request request = std::move(*_request);
    _request.reset();
    pf::postToMain([request = std::move(request), error] {
        if (request.completionBlock) request.completionBlock(error, request.identifier);
    });
}

void TBDataTransferService::receiveNotFound_() {
    std::lock_guard<std::mutex> guard(_recvMutex);
    // A not-found arriving after the request has ended is ignored.
    if (!_request) return;
    TBLogError(TB_FUNC, "failed to find data provider");
    finishRequest_(errorWithCode(TBDataTransferErrorNotFound));
}

void TBDataTransferService::receiveHeader_(const std::shared_ptr<TBReadData>& message) {
    std::lock_guard<std::mutex> guard(_recvMutex);
    if (!_request) return;
    // Even after the assert, endReceive_ closes any earlier file before this header starts a new
    // receive.
    TBAssert(!_recvSessionStarted, "recvSessionStarted already started");
    endReceive_();
    _recvSessionStarted = true;
    std::optional<TBDataTransferHeader> header = TBDataTransferHeader::read(message->propertyList());
    if (!header) {
        TBLogError(TB_FUNC, "headerInfo is nil");
        finishRequest_(errorWithCode(TBDataTransferErrorReceiveFailed));
        return;
    }
    _recvTmpFileHeaderDict = header;
    _expectedTotLength = header->length;
    _recvLength = 0;
    _recvTmpFilePath = _request->destinationFilePath;
    // An existing file is removed first; a file that does not exist yet is not an error.
    if (::unlink(_recvTmpFilePath.c_str()) != 0 && errno != ENOENT) {
        TBLogError(TB_FUNC, "removeItemAtPath(%s) failed err: %s", _recvTmpFilePath.c_str(), std::strerror(errno));
        finishRequest_(errorWithCode(TBDataTransferErrorReceiveFailed));
        return;
    }
    // O_TRUNC and mode 0644; the file stays open across chunks until finishRequest_ or endReceive_
    // closes it.
    _recvTmpFileHandle = ::open(_recvTmpFilePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (_recvTmpFileHandle < 0) {
        TBLogError(TB_FUNC, "_recvTmpFileHandle is nil err: %s", std::strerror(errno));
        finishRequest_(errorWithCode(TBDataTransferErrorReceiveFailed));
        return;
    }
    TBLog(TB_FUNC, "recvTmpFile: %s", _recvTmpFilePath.c_str());
    // Empty data comes without a chunk: the header is all of it.
    if (_expectedTotLength == 0) finishRequest_(TBError());
}

void TBDataTransferService::receiveChunk_(const std::shared_ptr<TBReadData>& message, bool last) {
    std::lock_guard<std::mutex> guard(_recvMutex);
    if (!_request) return;
    if (!TBAssert(_recvSessionStarted, "recvSessionStarted should be started")) return;
    if (!TBAssert(_recvTmpFileHandle >= 0, "_recvTmpFileHandle is nil")) return;
    // Nothing beyond the announced length reaches the file.
    uint64_t length = std::min<uint64_t>(message->length(), _expectedTotLength - _recvLength);
    if (length < message->length())
        TBLogError(TB_FUNC, "dropped %llu bytes beyond the announced length",
                   static_cast<unsigned long long>(message->length() - length));
    if (length > 0 && !writeAll(_recvTmpFileHandle, message->bytes(), length)) {
        TBLogError(TB_FUNC, "write to %s failed err: %s", _recvTmpFilePath.c_str(), std::strerror(errno));
        finishRequest_(errorWithCode(TBDataTransferErrorReceiveFailed));
        return;
    }
    _recvLength += length;
    // The last chunk ends the request with a default TBError.
    if (last) {
        finishRequest_(TBError());
        return;
    }
    // _expectedTotLength is never 0 here, because an empty transfer ends its request at the header
    // and its chunks then return early. Example: 1300 of 3000 gives about 0.433.
    double fraction = static_cast<double>(_recvLength) / static_cast<double>(_expectedTotLength);
    // The callback and identifier are copied into the closure, since _request may be gone by the
    // time it runs on the main queue.
    pf::postToMain([progress = _request->progressBlock, identifier = _request->identifier, fraction] {
        if (progress) progress(identifier, fraction);
    });
}

// An outstanding request ends with error 2; receive state is cleared even when there is none.
void TBDataTransferService::didDisconnect() {
    std::lock_guard<std::mutex> guard(_recvMutex);
    endReceive_();
    if (_request) finishRequest_(errorWithCode(TBDataTransferErrorDisconnected));
}

void TBDataTransferService::streamDidReceiveMessage(const std::shared_ptr<TBReadData>& message, uint8_t type) {
    if (!message) return;
    // Request messages go to the serving side; the other known types go to the receiving side, and
    // any other type is ignored.
    switch (type) {
        case TBDataTransferMessageRequest:
            serveRequest_(message);
            break;
        case TBDataTransferMessageNotFound:
            receiveNotFound_();
            break;
        case TBDataTransferMessageHeader:
            receiveHeader_(message);
            break;
        case TBDataTransferMessageChunk:
            receiveChunk_(message, false);
            break;
        case TBDataTransferMessageLastChunk:
            receiveChunk_(message, true);
            break;
        default:
            break;
    }
}

std::optional<std::vector<uint8_t>> TBLogTailDataProvider::provideDataForIdentifier(const std::string& identifier,
                                                                                    TBDataTransferService&) {
    TBLog(TB_FUNC, "%s", identifier.c_str());
    // Any other identifier, or a missing log manager, gives nullopt, so the requester gets a
    // not-found message.
    if (identifier != kIdentifier) return std::nullopt;
    auto manager = TBLogManager::sharedManager();
    return manager ? manager->tailDataWithMaxLength(kMaxLength) : std::nullopt;
}
