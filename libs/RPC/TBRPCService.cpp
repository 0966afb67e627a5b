/*
 * Carries calls both ways over one channel. Outgoing, sendInvocation stores the completion under a
 * fresh UUID before sending. The reply arrives through streamDidReceiveMessage and receiveReply_,
 * and takePendingCompletion_ hands the completion to exactly one caller. Incoming invocations are
 * read, matched to an export through its checker, and posted to the main queue with a once-only
 * completion that sends an error or completion message back. Two separate mutexes guard the export
 * map and the pending table, and neither is held while user code runs.
 */
#include "RPC/TBRPCService.h"

#include <atomic>

#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/RunLoop.h"
#include "RPC/TBDistantObject.h"

TBRPCService::TBRPCService(std::shared_ptr<TBChannel> channel, int64_t role) : TBService(std::move(channel), role) {}

void TBRPCService::registerObject(const TBRPCExportTable& table, const std::string& name,
                                  const TBRPCProtocol& protocol) {
    // The checker is built outside the lock. An invocation that already holds the old checker of a
    // replaced name keeps that checker alive through its shared pointer.
    auto checker = std::make_shared<const TBProtocolChecker>(table, protocol);
    std::lock_guard<std::mutex> guard(_registeredMutex);
    _registeredObjects[name] = std::move(checker);
}

std::shared_ptr<TBDistantObject> TBRPCService::proxyForName(const std::string& name, const TBRPCProtocol& protocol) {
    // Needs the service to be owned by a shared_ptr; each call makes a new proxy.
    return std::make_shared<TBDistantObject>(std::static_pointer_cast<TBRPCService>(shared_from_this()), name,
                                             protocol);
}

size_t TBRPCService::pendingCompletionCount() const {
    std::lock_guard<std::mutex> guard(_pendingMutex);
    // The count can be stale as soon as the lock is released.
    return _pendingCompletionBlocks.size();
}

// Find and erase happen under one lock. When a reply, a send failure and a disconnection race,
// only one of them gets the completion, which is what makes every completion run at most once.
TBRPCCompletion TBRPCService::takePendingCompletion_(const std::string& uuid) {
    std::lock_guard<std::mutex> guard(_pendingMutex);
    auto found = _pendingCompletionBlocks.find(uuid);
    if (found == _pendingCompletionBlocks.end()) return nullptr;
    TBRPCCompletion completion = std::move(found->second);
    _pendingCompletionBlocks.erase(found);
    return completion;
}

bool TBRPCService::sendInvocation(const TBRPCMethod& method, const pf::Value::Array& arguments,
                                  TBRPCCompletion completion, const std::string& name) {
    // These checks throw before anything is sent or stored, so the completion is never called when
    // they fail.
    if (arguments.size() != method.arguments.size())
        throw TBRPCInvalidTypeException("Wrong number of arguments for " + method.operation);
    for (const pf::Value& argument : arguments)
        if (argument.isNull()) throw TBRPCInvalidTypeException("Only plist object types are allowed!");

    // The completion runs at once on the caller's thread with error 0, and nothing is stored.
    if (!channel() || !channel()->isConnected()) {
        TBLogError(TB_FUNC, "Unable to send RPC message, not connected");
        if (completion) completion(TBRPCErrorWithCode(TBRPCErrorNoConnection));
        return false;
    }

    TBRPCInvocation invocation;
    invocation.uuid = TBRPCMakeUUID();
    invocation.name = name;
    invocation.operation = method.operation;
    invocation.typeString = method.typeString();
    invocation.arguments = arguments;
    // The completion is stored before the send, so a reply that arrives on the receive thread
    // straight after the send finds it. A method without a completion stores nothing, and a reply
    // for it is logged as unexpected.
    if (method.completion && completion) {
        std::lock_guard<std::mutex> guard(_pendingMutex);
        _pendingCompletionBlocks[invocation.uuid] = std::move(completion);
    }

    auto data = TBWriteData::writeDataWithPropertyList(invocation.payload());
    TBError error;
    // A failed serialisation also counts as a send failure; the error text is then that of the
    // default error.
    if (!data || !streamSendMessage(data, TBRPCMessageTypeInvocation, &error)) {
        TBLogError(TB_FUNC, "Error sending RPC message: %s", error.description().c_str());
        // The disconnection may have failed it already; whoever takes it calls it.
        if (TBRPCCompletion pending = takePendingCompletion_(invocation.uuid))
            pending(TBRPCErrorWithCode(TBRPCErrorSendFailed));
        return false;
    }
    return true;
}

void TBRPCService::didDisconnect() {
    std::map<std::string, TBRPCCompletion> pending;
    {
        std::lock_guard<std::mutex> guard(_pendingMutex);
        // Swapping under the lock and calling outside it lets a completion start a new call, which
        // locks the same non-recursive mutex, without deadlocking. Calls sent after the swap go
        // into the fresh, empty table.
        pending.swap(_pendingCompletionBlocks);
    }
    for (auto& [uuid, completion] : pending) completion(TBRPCErrorWithCode(TBRPCErrorDisconnected));
}

void TBRPCService::streamDidReceiveMessage(const std::shared_ptr<TBReadData>& message, uint8_t type) {
    // A null message is dropped; types 0, 1 and 2 are routed, and every other type is ignored.
    if (!message) return;
    switch (type) {
        case TBRPCMessageTypeInvocation:
            receiveInvocation_(message->propertyList());
            break;
        case TBRPCMessageTypeError:
        case TBRPCMessageTypeCompletion:
            receiveReply_(message->propertyList(), type);
            break;
        default:
            break;
    }
}

void TBRPCService::receiveInvocation_(const pf::Value& payload) {
    std::optional<TBRPCInvocation> invocation = TBRPCInvocation::read(payload);
    if (!invocation) {
        // No readable UUID exists to answer under, so the error goes back under "-" and the peer
        // finds no pending call for it.
        sendError_(TBRPCUnreadableUUID, TBRPCErrorWithCode(TBRPCErrorInvalidMessage));
        return;
    }
    std::shared_ptr<const TBProtocolChecker> checker;
    {
        std::lock_guard<std::mutex> guard(_registeredMutex);
        // A name that is not text never matches, and the error 2 text then shows its description.
        auto found = invocation->nameIsText ? _registeredObjects.find(invocation->name) : _registeredObjects.end();
        if (found != _registeredObjects.end()) checker = found->second;
    }
    if (!checker) {
        sendError_(invocation->uuid, TBRPCErrorWithCode(TBRPCErrorNilRegisteredName, invocation->name));
        return;
    }
    TBError error;
    // check fills the error with code 3 or 1; the reply carries the caller's UUID.
    const TBRPCExportedCall* call = checker->check(*invocation, &error);
    if (!call) {
        sendError_(invocation->uuid, error);
        return;
    }

    TBRPCCompletion completion;
    // For a method without a completion, perform receives an empty function.
    if (call->method.completion) {
        // A weak pointer keeps an exported object that holds the completion from keeping the
        // service alive. If the service is gone, the result is dropped.
        std::weak_ptr<TBRPCService> weak = std::static_pointer_cast<TBRPCService>(shared_from_this());
        // The flag is shared by every copy of the function, so exchange turns a second or
        // concurrent call into a logged no-op.
        auto called = std::make_shared<std::atomic<bool>>(false);
        completion = [weak, uuid = invocation->uuid, called](const TBError& result) {
            if (called->exchange(true)) {
                TBLogError(TB_FUNC, "completion for uuid %s called again, ignored", uuid.c_str());
                return;
            }
            auto self = weak.lock();
            if (!self) return;
            // A result that tests true, meaning an error, is sent as an error message; the default
            // error is sent as a completion.
            if (result)
                self->sendError_(uuid, result);
            else
                self->sendCompletion_(uuid);
        };
    }
    // The checker (and so the call) stays alive with the task, whatever is registered meanwhile.
    pf::postToMain([checker, call, arguments = std::move(invocation->arguments), completion]() {
        // Runs on the main queue in arrival order; the arguments were moved into the task, so the
        // invocation is not copied again.
        call->perform(arguments, completion);
    });
}

namespace {

// A reply as a log line may show it: the first few entries of each container, the start of each
// text, never the whole (a reply the size of a message prints as tens of megabytes).
void describeBriefly(const pf::Value& v, int depth, std::string& out) {
    // Limits per level: 8 entries, 80 bytes of text, 3 levels of nesting.
    constexpr size_t kEntries = 8;
    constexpr size_t kTextBytes = 80;
    constexpr int kDepth = 3;
    if (v.isDictionary() || v.isArray()) {
        const bool dict = v.isDictionary();
        out += dict ? "{" : "(";
        size_t shown = 0;
        auto more = [&] {
            out += "... " + std::to_string(v.size()) + (dict ? " entries" : " values");
        };
        // A container at depth 3 shows only its size; for example, at that depth a nested array of
        // 5 values prints "(... 5 values)".
        if (depth >= kDepth) {
            more();
        } else if (dict) {
            for (const auto& [key, entry] : v.asDictionary()) {
                // For an array of 20 numbers 0 to 19, the ninth entry triggers this, giving "(0,
                // 1, 2, 3, 4, 5, 6, 7, ... 20 values)".
                if (shown++ == kEntries) {
                    more();
                    break;
                }
                // Dictionary keys are cut to the same 80 bytes as texts.
                out += key.substr(0, kTextBytes) + " = ";
                describeBriefly(entry, depth + 1, out);
                out += "; ";
            }
        } else {
            for (const auto& entry : v.asArray()) {
                if (shown++ == kEntries) {
                    more();
                    break;
                }
                describeBriefly(entry, depth + 1, out);
                out += ", ";
            }
        }
        out += dict ? "}" : ")";
    } else if (v.isString()) {
        const std::string& text = v.asString();
        out += "\"" + text.substr(0, kTextBytes) + "\"";
        // A 100-byte text prints its first 80 bytes in quotes, followed by "... (100 bytes)".
        if (text.size() > kTextBytes) out += "... (" + std::to_string(text.size()) + " bytes)";
    } else if (v.isData()) {
        // Data shows only its length, never its bytes.
        out += "<" + std::to_string(v.size()) + " bytes>";
    } else {
        out += v.description();  // a number, a date, nothing: short
    }
}

std::string briefly(const pf::Value& v) {
    std::string out;
    describeBriefly(v, 0, out);
    return out;
}

}  // namespace

void TBRPCService::receiveReply_(const pf::Value& payload, uint8_t type) {
    // The error is logged before the reply is parsed, so it is logged even when the message has no
    // UUID.
    if (type == TBRPCMessageTypeError) TBLogError(TB_FUNC, "RPC MESSAGE ERROR: %s", briefly(payload.get("error")).c_str());
    TBRPCReply reply = TBRPCReply::read(payload, type);
    // Without a UUID, no pending call can be matched, and the message is only logged.
    if (!reply.uuid) {
        TBLogError(TB_FUNC, "`uuid` is nil in msg: %s", briefly(payload).c_str());
        return;
    }
    TBRPCCompletion completion = takePendingCompletion_(*reply.uuid);
    // An unknown UUID can belong to a call already failed by a disconnection or a send failure, or
    // to a method with no completion; it is logged and dropped.
    if (!completion) {
        TBLogError(TB_FUNC, "RPC: Expected a completion block but found none for uuid %s", reply.uuid->c_str());
        return;
    }
    // Runs on the receive thread, outside the pending lock.
    completion(reply.error);
}

void TBRPCService::sendError_(const std::string& uuid, const TBError& error) {
    auto data = TBWriteData::writeDataWithPropertyList(TBRPCErrorPayload(uuid, error));
    TBError sendError;
    // A failed answer is only logged and never retried.
    if (!data || !streamSendMessage(data, TBRPCMessageTypeError, &sendError))
        TBLogError(TB_FUNC, "Error sending RPC error message: %s", sendError.description().c_str());
}

void TBRPCService::sendCompletion_(const std::string& uuid) {
    auto data = TBWriteData::writeDataWithPropertyList(TBRPCCompletionPayload(uuid));
    TBError sendError;
    // As with errors, a completion that cannot be sent is only logged.
    if (!data || !streamSendMessage(data, TBRPCMessageTypeCompletion, &sendError))
        TBLogError(TB_FUNC, "Error sending RPC completion message: %s", sendError.description().c_str());
}
