/*
 * Plays the desktop's side of the session bootstrap on a thread of its own, following a
 * BootstrapScript. listenWifi or connectCable starts that thread. run_ obtains the primary
 * connection and then walks runSteps_: the version check, then the Wi-Fi pairing and set-up or the
 * cable pairing, then the handshake. Each step returns false to end the run. Sends go through
 * sendStep_, which first applies the script's hold and garble for that step. Receives go through
 * receive_, which notes what is awaited. The record, the sockets and the held, released and done
 * flags are guarded by _mutex and announced on _changed. _stopping is atomic, so stop() can flag
 * the thread without the lock.
 */
#include "DesktopPeer/PeerBootstrap.h"

#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>

#include "Connectivity/Interface/TBBootstrapPhrases.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"

namespace vxpeer {

namespace {

// Seconds allowed for each connect to a tablet port: the cable primary, the UDP socket and the
// cable secondary.
constexpr double kBootstrapConnectTimeout = 5.0;
// The version this desktop speaks unless a script says otherwise.
constexpr int64_t kDesktopVersion = 12;

// The desktop's own spelling of the keys, kept apart from the tablet's headers on purpose.
constexpr const char* kVersionKey = "TBConnectivityVersion";
constexpr const char* kSameVersionKey = "TBConnectivitySameVersion";
constexpr const char* kVersionDone = "TBConnectivityVersionDone";
constexpr const char* kDgramPortKey = "TBNetDgramPortKey";
constexpr const char* kPortIIKey = "PortII";
constexpr const char* kSuccess = "TBNetSessionSuccessResult";
constexpr const char* kFailure = "TBNetSessionFailureResult";

// nullopt when the address cannot be built; callers treat that as a failed connect, and address()
// as an empty TBSockaddr.
std::optional<TBSockaddr> ipv4LoopbackAddress(uint16_t port) {
    return TBSockaddr::fromNumericHost(AF_INET, "127.0.0.1", port);
}

// "Dec  9 2024": three-letter month, the day padded with a blank, four-digit year.
bool isBuildDate(const std::string& text) {
    // Checks only the shape. "Dec  9 2024" and "Dec 19 2024" both pass, because index 4 may be a
    // blank or a digit. "Dec 9 2024" fails on its length of 10.
    if (text.size() != 11) return false;
    auto alpha = [&](size_t i) { return std::isalpha(static_cast<unsigned char>(text[i])) != 0; };
    auto digit = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(text[i])) != 0; };
    return alpha(0) && alpha(1) && alpha(2) && text[3] == ' ' && (text[4] == ' ' || digit(4)) && digit(5) &&
           text[6] == ' ' && digit(7) && digit(8) && digit(9) && digit(10);
}

// "13:05:59".
bool isBuildTime(const std::string& text) {
    // Positions 2 and 5 must be colons and all others digits, so "13:05:59" passes and "1:05:59"
    // fails on length.
    if (text.size() != 8) return false;
    for (size_t i = 0; i < 8; ++i) {
        bool colon = i == 2 || i == 5;
        if (colon ? text[i] != ':' : !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

bool isPort(const pf::Value& value) {
    // Accepts only signed integers from 1 to 65535. Zero, negatives, values held as unsigned and
    // non-integers are all rejected.
    return value.isInteger() && !value.isUnsigned() && value.asInteger() >= 1 && value.asInteger() <= 65535;
}

}  // namespace

const char* bootstrapStepName(BootstrapStep step) {
    switch (step) {
        case BootstrapStep::info: return "info";
        case BootstrapStep::ping: return "ping";
        case BootstrapStep::done: return "done";
        case BootstrapStep::hello: return "hello";
        case BootstrapStep::decision: return "decision";
        case BootstrapStep::portReply: return "portReply";
        case BootstrapStep::secondary: return "secondary";
        case BootstrapStep::secret: return "secret";
        case BootstrapStep::handshake: return "handshake";
    }
    // Reached only for a value outside the enumerators the switch lists.
    return "?";
}

// ---------------------------------------------------------------------------------------------
// Life cycle

PeerBootstrap::PeerBootstrap(Road road, BootstrapScript script) : _road(road), _script(std::move(script)) {}

// The listener is made before the thread starts, so port() is already set when the caller gets the
// object. On failure no thread is started and error holds the listener's error.
std::unique_ptr<PeerBootstrap> PeerBootstrap::listenWifi(BootstrapScript script, TBError* error, uint16_t port) {
    std::unique_ptr<PeerBootstrap> desk(new PeerBootstrap(Road::wifi, std::move(script)));
    desk->_listener = makeLoopbackListener(SOCK_STREAM, port, error);
    if (!desk->_listener) return nullptr;
    desk->_listener->setName("desktop-listener");
    desk->_port = desk->_listener->localPort();
    // The thread gets a raw pointer; the destructor's stop() joins it before the object goes away.
    desk->_thread = std::thread([d = desk.get()] { d->run_(); });
    return desk;
}

// Nothing is opened here. The connect runs on the thread, so a refused connect shows up in the
// record's stoppedAt.
std::unique_ptr<PeerBootstrap> PeerBootstrap::connectCable(uint16_t tabletPort, BootstrapScript script, TBError* error) {
    std::unique_ptr<PeerBootstrap> desk(new PeerBootstrap(Road::cable, std::move(script)));
    desk->_tabletCablePort = tabletPort;
    desk->_thread = std::thread([d = desk.get()] { d->run_(); });
    return desk;
}

PeerBootstrap::~PeerBootstrap() { stop(); }

// _stopping is set first, so a thread that stores a socket afterwards sees it and closes that
// socket itself. The sockets are copied under the lock and closed outside it, so the thread's
// blocking calls on them can return before the join. A second call finds the thread no longer
// joinable.
void PeerBootstrap::stop() {
    _stopping.store(true);
    std::shared_ptr<TBSocket> primary;
    std::shared_ptr<TBSocket> second;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        primary = _primary;
        second = _second;
    }
    _changed.notify_all();
    if (_listener) _listener->close();
    if (primary) primary->close();
    if (second) second->close();
    if (_thread.joinable()) _thread.join();
}

// For a cable bootstrap _port stays 0.
TBSockaddr PeerBootstrap::address() const { return ipv4LoopbackAddress(_port).value_or(TBSockaddr()); }

// _held and _done are only ever set, never cleared, so a wait that starts after the event returns
// true at once.
bool PeerBootstrap::waitUntilHeld(double seconds) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return _held; });
}

bool PeerBootstrap::waitUntilDone(double seconds) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return _done; });
}

void PeerBootstrap::release() {
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _released = true;
    }
    _changed.notify_all();
}

BootstrapRecord PeerBootstrap::record() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _record;
}

LinkSockets PeerBootstrap::desktopSockets() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return LinkSockets{_primary, _second};
}

void PeerBootstrap::problem_(std::string text) {
    edit_([&](BootstrapRecord& r) { r.problems.push_back(std::move(text)); });
}

// Keeps the first reason, so later failures along the unwind do not overwrite where the run
// stopped.
void PeerBootstrap::stoppedAt_(std::string text) {
    edit_([&](BootstrapRecord& r) {
        if (r.stoppedAt.empty()) r.stoppedAt = std::move(text);
    });
}

// ---------------------------------------------------------------------------------------------
// Plumbing

bool PeerBootstrap::holdIfAsked_(BootstrapStep step) {
    // Steps other than the scripted one pass straight through.
    if (_script.holdBefore != step) return true;
    std::shared_ptr<TBSocket> watched;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        // Set before the poll loop, so waitUntilHeld returns while the tablet waits in this step.
        _held = true;
        watched = _primary;
    }
    _changed.notify_all();
    // Each round checks release and stop under the lock and then polls the primary for 20 ms, so a
    // release or stop is noticed within about 20 ms.
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(_mutex);
            if (_released || _stopping.load()) break;
        }
        // POLLRDHUP tells a hang-up even while the tablet's earlier messages are still unread.
        int fd = watched ? watched->descriptor() : -1;
        // With no primary descriptor to watch, the hold fails at once, without a note in
        // stoppedAt.
        if (fd < 0) return false;
        pollfd entry{fd, POLLRDHUP, 0};
        int ready = ::poll(&entry, 1, 20);
        // POLLHUP, POLLERR and POLLNVAL are reported even though only POLLRDHUP is requested; any
        // of them counts as the tablet gone.
        if (ready > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) {
            stoppedAt_(std::string("held before ") + bootstrapStepName(step) + ": the tablet hung up");
            return false;
        }
    }
    // The loop also breaks on release; a stop that came at the same time still wins.
    if (_stopping.load()) {
        stoppedAt_(std::string("held before ") + bootstrapStepName(step) + ": stopped");
        return false;
    }
    return true;
}

bool PeerBootstrap::sendStep_(BootstrapStep step, const std::shared_ptr<TBSocket>& socket, const pf::Value& value) {
    if (!holdIfAsked_(step)) return false;
    std::shared_ptr<TBWriteData> message;
    // A garbled step sends the fixed bytes and ignores value, so any override the script gives for
    // that step has no effect.
    if (_script.garble == step) {
        // Bytes that decompress to no property list.
        static const uint8_t kGarbage[] = {0x04, 'n', 'o', 'i', 's', 'e'};
        message = TBWriteData::writeDataWithBytes(kGarbage, sizeof kGarbage);
    } else {
        message = TBWriteData::writeDataWithPropertyList(value);
    }
    TBError error;
    // A null socket fails here too, and its note carries the description of an untouched TBError.
    if (!socket || !socket->sendMessage(message, &error)) {
        stoppedAt_(std::string("send ") + bootstrapStepName(step) + ": " + error.description());
        return false;
    }
    return true;
}

std::optional<pf::Value> PeerBootstrap::receive_(const std::shared_ptr<TBSocket>& socket, const char* what,
                                                 double timeout) {
    TBError error;
    // waitingOn stays set after the message arrives; it is replaced by the next receive and
    // cleared only when run_ ends.
    edit_([&](BootstrapRecord& r) { r.waitingOn = std::string("the ") + what; });
    auto message = socket ? socket->recvMessageWithError(&error, timeout) : nullptr;
    if (!message) {
        stoppedAt_(std::string("receive ") + what + ": " + error.description());
        return std::nullopt;
    }
    // A message on another channel or type is still returned and used; it is only listed as a
    // problem.
    if (message->messageInfo().channel != 0 || message->messageInfo().type != 0) {
        problem_(std::string(what) + ": not on channel 0, type 0");
    }
    return message->propertyList();
}

// ---------------------------------------------------------------------------------------------
// The desktop's half

void PeerBootstrap::run_() {
    std::shared_ptr<TBSocket> primary;
    TBError error;
    if (_road == Road::wifi) {
        edit_([](BootstrapRecord& r) { r.waitingOn = "the tablet's connection"; });
        primary = _listener->acceptWithError(&error);
        // Only the first tablet is served: the listener is closed right after one accept, whether
        // or not that accept succeeded.
        _listener->close();
    } else {
        edit_([](BootstrapRecord& r) { r.waitingOn = "the connection to the tablet's cable port"; });
        primary = TBSocket::streamSocketWithDomain(AF_INET);
        auto tablet = ipv4LoopbackAddress(_tabletCablePort);
        // A missing address and a failed connect both leave primary null, which is reported below
        // with error's text.
        if (primary && (!tablet || !primary->connectToSockaddr(*tablet, kBootstrapConnectTimeout, &error)))
            primary = nullptr;
    }
    if (primary) {
        primary->setName("desktop-primary");
        std::lock_guard<std::mutex> guard(_mutex);
        _primary = primary;
    }
    // stop() may have run before the socket was stored.
    if (primary && _stopping.load()) primary->close();

    bool completed = false;
    if (!primary) {
        stoppedAt_("no primary connection: " + error.description());
    } else {
        completed = runSteps_();
    }
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _record.completed = completed;
        _record.waitingOn.clear();
        _done = true;
    }
    _changed.notify_all();
}

// Wi-Fi runs its pairing and then its set-up, the cable only its pairing. The first false skips
// everything after it, including the handshake.
bool PeerBootstrap::runSteps_() {
    if (!versionCheck_()) return false;
    if (_road == Road::wifi) {
        if (!wifiPairing_() || !wifiSetup_()) return false;
    } else {
        if (!cablePairing_()) return false;
    }
    return handshake_();
}

bool PeerBootstrap::versionCheck_() {
    // Each step reads the primary through desktopSockets(), which takes the lock.
    auto primary = desktopSockets().stream;
    pf::Value info = pf::Value::dictionary();
    if (_script.connectivityVersion) info.set(kVersionKey, *_script.connectivityVersion);
    info.set("CFBundleIdentifier", _script.bundleIdentifier);
    info.set("TBHostName", _script.hostName);
    info.set("TBBinaryDate", "Jan  2 2025");
    info.set("TBBinaryTime", "10:20:30");
    // infoOverride replaces the whole dictionary, including the version key and the fixed build
    // date and time.
    if (!sendStep_(BootstrapStep::info, primary, _script.infoOverride.value_or(info))) return false;

    auto tabletInfo = receive_(primary, "tablet info");
    if (!tabletInfo) return false;
    edit_([&](BootstrapRecord& r) { r.tabletInfo = *tabletInfo; });
    const pf::Value& version = tabletInfo->get(kVersionKey);
    // These checks only record problems; the run ends only on a failed send or receive and on the
    // version verdict.
    if (!tabletInfo->isDictionary()) problem_("tablet info: not a dictionary");
    // The tablet is held to 12 here whatever the script says, while the verdict below compares
    // against the script's own version.
    if (!version.isInteger() || version.asInteger() != 12) problem_("tablet info: TBConnectivityVersion is not 12");
    if (!isBuildDate(tabletInfo->get("TBBinaryDate").asString())) problem_("tablet info: TBBinaryDate malformed");
    if (!isBuildTime(tabletInfo->get("TBBinaryTime").asString())) problem_("tablet info: TBBinaryTime malformed");
    if (!tabletInfo->get("TBHostName").isString()) problem_("tablet info: no TBHostName");
    if (!tabletInfo->get("CFBundleIdentifier").isString()) problem_("tablet info: no CFBundleIdentifier");

    // The server's verdict: does the tablet speak the desktop's version?
    const int64_t own = _script.connectivityVersion.value_or(0);
    // With connectivityVersion nullopt, own is 0, so a tablet saying 12 gets a false verdict. With
    // the default 12 and a tablet at 12, the verdict is true.
    const bool sameVersion = version.isInteger() && version.asInteger() == own;
    pf::Value ping = pf::Value::dictionary();
    ping.set(kSameVersionKey, sameVersion);
    // ping is replaced by the override before sending, so the pong is compared with what was
    // actually sent.
    ping = _script.pingOverride.value_or(ping);
    if (!sendStep_(BootstrapStep::ping, primary, ping)) return false;
    auto pong = receive_(primary, "pong");
    if (!pong) return false;
    edit_([&](BootstrapRecord& r) { r.tabletPong = *pong; });
    if (*pong != ping) problem_("pong: not the ping echoed");

    pf::Value done = _script.doneOverride.value_or(pf::Value(kVersionDone));
    if (!sendStep_(BootstrapStep::done, primary, done)) return false;
    // The done message goes out before the stop, so the tablet gets the whole version exchange
    // even on a mismatch.
    if (!sameVersion) {
        stoppedAt_("version check: the tablet speaks another version");
        return false;
    }
    return true;
}

bool PeerBootstrap::wifiPairing_() {
    auto primary = desktopSockets().stream;
    pf::Value hello = pf::Value::dictionary();
    hello.set("Command", "Hello");
    hello.set("Name", _script.hostName);
    if (!sendStep_(BootstrapStep::hello, primary, hello)) return false;

    auto tabletHello = receive_(primary, "tablet hello");
    if (!tabletHello) return false;
    edit_([&](BootstrapRecord& r) { r.tabletHello = *tabletHello; });
    if (tabletHello->get("Command").asString() != "Hello") problem_("tablet hello: Command is not Hello");
    if (!tabletHello->get("Name").isString()) problem_("tablet hello: no Name");
    // find gives null when the tablet shows no Secret, which is allowed; only a non-string Secret
    // is a problem.
    const pf::Value* shown = tabletHello->find("Secret");
    if (shown && !shown->isString()) problem_("tablet hello: Secret is not a string");

    // A tablet showing the script's secret is accepted whatever pairing says. Otherwise the
    // script's answer applies; for example, refuse sends the failure result without a Secret.
    const bool knowsUs = shown && shown->isString() && shown->asString() == _script.secret;
    const PairingAnswer answer = knowsUs ? PairingAnswer::accept : _script.pairing;
    // Silent sends nothing and goes straight to waiting for the tablet's decision.
    if (answer != PairingAnswer::silent) {
        pf::Value decision = pf::Value::dictionary();
        decision.set("Result", answer == PairingAnswer::accept ? kSuccess : kFailure);
        if (answer == PairingAnswer::accept) decision.set("Secret", _script.secret);
        if (!sendStep_(BootstrapStep::decision, primary, _script.decisionOverride.value_or(decision))) return false;
    }

    // The tablet's own decision; while the desktop stays silent it comes once the tablet gave up.
    auto tabletDecision = receive_(primary, "tablet decision", 120.0);
    if (!tabletDecision) return false;
    edit_([&](BootstrapRecord& r) { r.tabletDecision = *tabletDecision; });
    const std::string result = tabletDecision->get("Result").asString();
    if (result != kSuccess && result != kFailure) problem_("tablet decision: Result is neither success nor failure");
    if (tabletDecision->contains("Secret")) problem_("tablet decision: carries a secret");
    // Refuse and silent end the run only after the tablet's decision is recorded; the run goes on
    // only when both sides accepted.
    if (answer != PairingAnswer::accept) {
        stoppedAt_("pairing: the desktop did not accept");
        return false;
    }
    if (result != kSuccess) {
        stoppedAt_("pairing: the tablet refused");
        return false;
    }
    return true;
}

bool PeerBootstrap::wifiSetup_() {
    auto primary = desktopSockets().stream;
    // Here the tablet speaks first, naming its datagram port.
    auto portMessage = receive_(primary, "port message");
    if (!portMessage) return false;
    edit_([&](BootstrapRecord& r) { r.tabletPortMessage = *portMessage; });
    const pf::Value& tabletPort = portMessage->get(kDgramPortKey);
    // An unusable port ends the run, unlike the info checks, which only note problems.
    if (!isPort(tabletPort)) {
        problem_("port message: no usable TBNetDgramPortKey");
        return false;
    }

    TBError error;
    // Bound to a system-picked port and then connected to the tablet's port, which ties the socket
    // to that peer.
    auto udp = makeLoopbackListener(SOCK_DGRAM, 0, &error);
    auto tablet = ipv4LoopbackAddress(static_cast<uint16_t>(tabletPort.asInteger()));
    if (!udp || !tablet || !udp->connectToSockaddr(*tablet, kBootstrapConnectTimeout, &error)) {
        stoppedAt_("udp socket: " + error.description());
        return false;
    }
    udp->setName("desktop-dgram");
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _second = udp;
    }
    // Same race as with the primary: a stop() that ran before the store could not have seen this
    // socket.
    if (_stopping.load()) udp->close();

    pf::Value reply = pf::Value::dictionary();
    // Tells the tablet the desktop's own UDP port, the one picked when the socket was bound.
    reply.set(kDgramPortKey, static_cast<int>(udp->localPort()));
    return sendStep_(BootstrapStep::portReply, primary, _script.portReplyOverride.value_or(reply));
}

bool PeerBootstrap::cablePairing_() {
    auto primary = desktopSockets().stream;
    // On the cable, the tablet's first message after the version check names its secondary port
    // under "PortII".
    auto portMessage = receive_(primary, "PortII message");
    if (!portMessage) return false;
    edit_([&](BootstrapRecord& r) { r.cablePortMessage = *portMessage; });
    const pf::Value& port = portMessage->get(kPortIIKey);
    if (!isPort(port)) {
        problem_("PortII message: no usable PortII");
        return false;
    }
    // The secondary step has no message of its own; it is only a hold point before the desktop
    // connects.
    if (!holdIfAsked_(BootstrapStep::secondary)) return false;
    // With openSecondary false the run ends here, leaving the tablet waiting on its secondary
    // port.
    if (!_script.openSecondary) {
        stoppedAt_("cable pairing: the desktop leaves the secondary port alone");
        return false;
    }

    TBError error;
    auto secondary = TBSocket::streamSocketWithDomain(AF_INET);
    auto tablet = ipv4LoopbackAddress(static_cast<uint16_t>(port.asInteger()));
    if (!secondary || !tablet || !secondary->connectToSockaddr(*tablet, kBootstrapConnectTimeout, &error)) {
        stoppedAt_("secondary connection: " + error.description());
        return false;
    }
    secondary->setName("desktop-secondary");
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _second = secondary;
    }
    if (_stopping.load()) secondary->close();

    // The hello phrase arrives on the secondary connection, not the primary.
    auto hello = receive_(secondary, "cable hello");
    if (!hello) return false;
    edit_([&](BootstrapRecord& r) { r.cableHello = *hello; });
    if (!hello->isString() || hello->asString() != kTBWireHelloPhrase) problem_("cable hello: not the hello phrase");

    pf::Value secret = _script.secretOverride.value_or(pf::Value(_script.secret));
    // The secret goes back on the primary, as the last message before the handshake.
    return sendStep_(BootstrapStep::secret, primary, secret);
}

bool PeerBootstrap::handshake_() {
    auto primary = desktopSockets().stream;
    // The desktop sends its phrase first and then expects the tablet's.
    pf::Value phrase = _script.handshakeOverride.value_or(pf::Value(std::string(kTBHandshakePhrase)));
    if (!sendStep_(BootstrapStep::handshake, primary, phrase)) return false;
    auto reply = receive_(primary, "tablet handshake");
    if (!reply) return false;
    edit_([&](BootstrapRecord& r) { r.tabletHandshake = *reply; });
    // The tablet must answer with the real phrase even when the desktop sent an override; a wrong
    // reply is both a problem and the end of the run.
    if (!reply->isString() || reply->asString() != kTBHandshakePhrase) {
        problem_("tablet handshake: not the handshake phrase");
        return false;
    }
    // With an override the run never counts as completed, even when the tablet answered with the
    // right phrase.
    if (_script.handshakeOverride) {
        stoppedAt_("handshake: the desktop sent another phrase");
        return false;
    }
    return true;
}

}  // namespace vxpeer
