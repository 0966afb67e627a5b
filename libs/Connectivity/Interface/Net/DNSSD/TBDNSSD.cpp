/*
 * Builds one TBDNSSDRequest for each public operation and hands it to the implementation's start.
 * It also holds the process-wide DNS-SD with its test override, and turns an A record into a
 * socket address. standard answers the override if one is installed, else a system instance made
 * once and kept for the process. StandardOverride swaps the slot in its constructor and puts back
 * the previous value in its destructor, so overrides nest when they are destroyed in reverse
 * order.
 */
#include "Connectivity/Interface/Net/DNSSD/TBDNSSD.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <mutex>
#include <utility>

#include "Connectivity/Interface/Net/DNSSD/TBSystemDNSSD.h"

namespace {

std::mutex& standardLock() {
    static std::mutex lock;
    return lock;
}

// The one set by an override, else nullptr.
std::shared_ptr<TBDNSSD>& standardSlot() {
    // Empty until a StandardOverride fills it; every read and write happens under standardLock.
    static std::shared_ptr<TBDNSSD> slot;
    return slot;
}

// Records in answers carry the cache-flush bit in the top bit of their class.
constexpr uint16_t kClassMask = 0x7FFF;

}  // namespace

std::unique_ptr<TBDNSSDOperation> TBDNSSD::browse(const std::string& type, const std::string& domain,
                                                  ReplyHandler<TBDNSSDBrowseReply> reply, ErrorHandler error) {
    // Only the fields this kind uses are set; the rest keep TBDNSSDRequest's defaults, e.g.
    // interfaceIndex 0, which is kTBDNSSDInterfaceAny, for a browse.
    TBDNSSDRequest request;
    request.kind = TBDNSSDKind::browse;
    request.type = type;
    request.domain = domain;
    request.browseReply = std::move(reply);
    request.error = std::move(error);
    return start(std::move(request));
}

std::unique_ptr<TBDNSSDOperation> TBDNSSD::resolve(uint32_t interfaceIndex, const std::string& name,
                                                   const std::string& type, const std::string& domain,
                                                   ReplyHandler<TBDNSSDResolveReply> reply, ErrorHandler error) {
    TBDNSSDRequest request;
    request.kind = TBDNSSDKind::resolve;
    request.interfaceIndex = interfaceIndex;
    request.name = name;
    request.type = type;
    request.domain = domain;
    request.resolveReply = std::move(reply);
    request.error = std::move(error);
    return start(std::move(request));
}

std::unique_ptr<TBDNSSDOperation> TBDNSSD::queryRecord(uint32_t interfaceIndex, const std::string& fullName,
                                                       uint16_t rrtype, ReplyHandler<TBDNSSDRecordReply> reply,
                                                       ErrorHandler error) {
    TBDNSSDRequest request;
    request.kind = TBDNSSDKind::query;
    request.interfaceIndex = interfaceIndex;
    request.name = fullName;
    request.rrtype = rrtype;
    request.recordReply = std::move(reply);
    request.error = std::move(error);
    return start(std::move(request));
}

std::unique_ptr<TBDNSSDOperation> TBDNSSD::registerService(const std::string& name, const std::string& type,
                                                           const std::string& domain, uint16_t port,
                                                           std::vector<uint8_t> txtRecord,
                                                           ReplyHandler<TBDNSSDRegisterReply> reply,
                                                           ErrorHandler error) {
    TBDNSSDRequest request;
    request.kind = TBDNSSDKind::registration;
    request.name = name;
    request.type = type;
    request.domain = domain;
    request.port = port;
    request.txtRecord = std::move(txtRecord);
    request.registerReply = std::move(reply);
    request.error = std::move(error);
    return start(std::move(request));
}

std::shared_ptr<TBDNSSD> TBDNSSD::standard() {
    std::lock_guard<std::mutex> guard(standardLock());
    if (standardSlot()) return standardSlot();
    // Made on the first call that finds no override in place, and kept even while later overrides
    // hide it.
    static std::shared_ptr<TBDNSSD> system = std::make_shared<TBSystemDNSSD>();
    return system;
}

TBDNSSD::StandardOverride::StandardOverride(std::shared_ptr<TBDNSSD> dnssd) {
    std::lock_guard<std::mutex> guard(standardLock());
    // The replaced value is saved, so destroying this override restores it, even when that value
    // was another override's.
    _previous = std::exchange(standardSlot(), std::move(dnssd));
}

TBDNSSD::StandardOverride::~StandardOverride() {
    std::lock_guard<std::mutex> guard(standardLock());
    standardSlot() = std::move(_previous);
}

std::optional<TBSockaddr> TBDNSSDAddressFromRecord(const TBDNSSDRecordReply& record, uint16_t port) {
    // The class is masked first, so an answer with the cache-flush bit set (0x8001) still counts
    // as IN (1).
    if (record.rrtype != kTBDNSSDTypeA || (record.rrclass & kClassMask) != kTBDNSSDClassIN) return std::nullopt;
    // An A record's data is the four address bytes, already in network order, and they are copied
    // as they are.
    if (record.rdata.size() != sizeof(in_addr)) return std::nullopt;
    TBSockaddr address;
    auto* in = reinterpret_cast<sockaddr_in*>(&address.storage);
    in->sin_family = AF_INET;
    // The port arrives in host order and is converted here; the address bytes need no conversion.
    in->sin_port = htons(port);
    std::memcpy(&in->sin_addr, record.rdata.data(), sizeof(in_addr));
    address.length = sizeof(sockaddr_in);
    return address;
}
