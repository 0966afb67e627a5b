// TBDNSSD: the DNS-SD operations the link needs (browse, resolve, query a record, register), behind
// an interface of our own with two implementations: TBSystemDNSSD talks to the machine's DNS-SD
// daemon, TBScriptedDNSSD plays a network that a test scripts.
//
// Every operation answers on the implementation's delivery loop (the main run loop unless it was
// made with another), each reply a task of its own:
//
//     auto dnssd = TBDNSSD::standard();
//     auto browse = dnssd->browse("_Vellumix._tcp", "",
//         [](const TBDNSSDBrowseReply& r) { ... r.added, r.name ... },
//         [](int32_t error) { ... the browse has ended ... });
//     ...
//     browse->cancel();                  // or let the handle go
//
// An error ends its operation: nothing follows it. After cancel() returns on the delivery loop's
// thread no reply of the operation runs; from another thread a reply that already started
// finishes. An operation the daemon refuses at once reports its error the same way, on the loop.
//
// Errors are DNS-SD's numbers (kTBDNSSDError...); ports are in host byte order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Connectivity/Socket/TBSocket.h"

namespace pf {
class RunLoop;
}

inline constexpr int32_t kTBDNSSDNoError = 0;
inline constexpr int32_t kTBDNSSDErrorUnknown = -65537;
inline constexpr int32_t kTBDNSSDErrorNoSuchName = -65538;
inline constexpr int32_t kTBDNSSDErrorBadParam = -65540;
inline constexpr int32_t kTBDNSSDErrorNameConflict = -65548;
inline constexpr int32_t kTBDNSSDErrorServiceNotRunning = -65563;
inline constexpr int32_t kTBDNSSDErrorTimeout = -65568;

// Record types and the class used with queryRecord.
inline constexpr uint16_t kTBDNSSDTypeA = 1;
inline constexpr uint16_t kTBDNSSDClassIN = 1;
// Every interface.
inline constexpr uint32_t kTBDNSSDInterfaceAny = 0;

// A service instance that appeared (added) or went away.
struct TBDNSSDBrowseReply {
    bool added = true;
    bool moreComing = false;
    uint32_t interfaceIndex = 0;
    std::string name;
    std::string type;
    std::string domain;
};

// Where a service instance lives: its host's name and port, and its TXT record.
struct TBDNSSDResolveReply {
    bool moreComing = false;
    uint32_t interfaceIndex = 0;
    std::string fullName;
    std::string hostTarget;
    uint16_t port = 0;
    std::vector<uint8_t> txtRecord;
};

// One resource record that appeared (added) or went away, its data as the network sent it.
struct TBDNSSDRecordReply {
    bool added = true;
    bool moreComing = false;
    uint32_t interfaceIndex = 0;
    std::string fullName;
    uint16_t rrtype = 0;
    uint16_t rrclass = 0;
    std::vector<uint8_t> rdata;
    uint32_t ttl = 0;
};

// A registration that holds: the name it got (the daemon may rename on a conflict), type, domain.
struct TBDNSSDRegisterReply {
    std::string name;
    std::string type;
    std::string domain;
};

// A running operation. Letting the handle go cancels it.
class TBDNSSDOperation {
public:
    virtual ~TBDNSSDOperation() = default;
    // Safe from any thread and more than once; see the top of this file for what it promises.
    virtual void cancel() = 0;
};

// What an operation was asked for: its kind, what it names, and the handlers it answers.
enum class TBDNSSDKind { browse, resolve, query, registration };
struct TBDNSSDRequest {
    TBDNSSDKind kind = TBDNSSDKind::browse;
    uint32_t interfaceIndex = 0;
    std::string name;  // resolve, registration: the instance's; query: the full name
    std::string type;
    std::string domain;
    uint16_t rrtype = 0;
    uint16_t port = 0;
    std::vector<uint8_t> txtRecord;
    std::function<void(const TBDNSSDBrowseReply&)> browseReply;
    std::function<void(const TBDNSSDResolveReply&)> resolveReply;
    std::function<void(const TBDNSSDRecordReply&)> recordReply;
    std::function<void(const TBDNSSDRegisterReply&)> registerReply;
    std::function<void(int32_t error)> error;
};

class TBDNSSD {
public:
    template <class Reply>
    using ReplyHandler = std::function<void(const Reply&)>;
    using ErrorHandler = std::function<void(int32_t error)>;

    virtual ~TBDNSSD() = default;

    // The loop every reply and error runs on.
    virtual pf::RunLoop& deliveryLoop() const = 0;

    // Instances of `type` ("_name._tcp") in `domain` (empty: the default domains), on every
    // interface; one reply per instance and interface.
    std::unique_ptr<TBDNSSDOperation> browse(const std::string& type, const std::string& domain,
                                             ReplyHandler<TBDNSSDBrowseReply> reply, ErrorHandler error);
    // Host and port of one instance, as browsing named it.
    std::unique_ptr<TBDNSSDOperation> resolve(uint32_t interfaceIndex, const std::string& name, const std::string& type,
                                              const std::string& domain, ReplyHandler<TBDNSSDResolveReply> reply,
                                              ErrorHandler error);
    // Records of `rrtype` (class IN) for a full domain name, such as a resolved host target.
    std::unique_ptr<TBDNSSDOperation> queryRecord(uint32_t interfaceIndex, const std::string& fullName, uint16_t rrtype,
                                                  ReplyHandler<TBDNSSDRecordReply> reply, ErrorHandler error);
    // Advertises a service on every interface until cancelled. An empty name takes the machine's.
    std::unique_ptr<TBDNSSDOperation> registerService(const std::string& name, const std::string& type,
                                                      const std::string& domain, uint16_t port,
                                                      std::vector<uint8_t> txtRecord,
                                                      ReplyHandler<TBDNSSDRegisterReply> reply, ErrorHandler error);

    // The process-wide DNS-SD: the daemon's, answering on the main run loop, made on first use;
    // or what a StandardOverride put in its place.
    static std::shared_ptr<TBDNSSD> standard();

    // Puts another DNS-SD in place of the standard one for its lifetime (tests).
    class StandardOverride {
    public:
        explicit StandardOverride(std::shared_ptr<TBDNSSD> dnssd);
        ~StandardOverride();
        StandardOverride(const StandardOverride&) = delete;
        StandardOverride& operator=(const StandardOverride&) = delete;

    private:
        std::shared_ptr<TBDNSSD> _previous;
    };

protected:
    // Runs one operation as asked: each operation above is one request.
    virtual std::unique_ptr<TBDNSSDOperation> start(TBDNSSDRequest request) = 0;
};

// The IPv4 socket address an A record's data gives, with the port; nullopt for a record of another
// type or class, or data that is not exactly four bytes.
std::optional<TBSockaddr> TBDNSSDAddressFromRecord(const TBDNSSDRecordReply& record, uint16_t port);
