/*
 * Plays the desktop end of a tablet link inside a test: a server-role TBSuperSocket on its own run
 * loop thread, reached either straight through the tablet-facing sockets or, when the options ask
 * for a relay, through a StreamRelay per stream and a DatagramRelay on wifi. The relays' hooks
 * hand what passes through them to two PulseCheckers, one per link part, and wake waiters through
 * _progress. The datagram hooks also rebuild the tablet's packets and can strip packet numbers out
 * of the desktop's books on their way out. A Recorder keeps what the desktop's run times deliver
 * and passes it to per-channel handlers. start, acceptLink and adoptLink all end in run_, which
 * runs once until stop clears it.
 */
#include "DesktopPeer/DesktopPeer.h"

#include <sched.h>
#include <sys/socket.h>

#include <condition_variable>
#include <future>

#include "Connectivity/Socket/Exchange/TBSocketRunTime.h"
#include "Connectivity/Socket/Exchange/TBSuperSocket.h"
#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLog.h"
#include "DesktopPeer/PeerEvents.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/RunLoop.h"

namespace vxpeer {

namespace {
// Names a link part in reports: the second part is a datagram link on wifi and a second stream
// otherwise.
const char* partName(LinkPart part, LinkShape shape) {
    if (part == LinkPart::stream) return "stream";
    return shape == LinkShape::wifi ? "datagram" : "second stream";
}

// Null when the buffer cannot be made or the payload does not fit; an empty payload gives a buffer
// with nothing added.
std::shared_ptr<TBWriteData> writeDataWith(const Bytes& payload) {
    auto data = TBWriteData::writeDataWithPayloadCapacity(payload.size());
    if (data && !payload.empty() && !data->addPayload(payload.data(), payload.size())) return nullptr;
    return data;
}

// Each line becomes "prefix: line", so "datagram" and "bad length" give "datagram: bad length".
void appendPrefixed(std::vector<std::string>& out, const char* prefix, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) out.push_back(std::string(prefix) + ": " + line);
}
}  // namespace

// Failures the desktop's super socket reports.
class DesktopPeer::LinkDelegate : public TBSuperSocketDelegate {
public:
    // Each failure is appended under the mutex as "what: description"; errors() hands out a copy,
    // so a report can be taken while failures still arrive.
    void superSocketDgramSendFailedWithError(TBSuperSocket&, const TBError& e) override { add("second send", e); }
    void superSocketStreamSendFailedWithError(TBSuperSocket&, const TBError& e) override { add("stream send", e); }
    void superSocketDgramRecvFailedWithError(TBSuperSocket&, const TBError& e) override { add("second receive", e); }
    void superSocketStreamRecvFailedWithError(TBSuperSocket&, const TBError& e) override { add("stream receive", e); }

    std::vector<std::string> errors() const {
        std::lock_guard<std::mutex> guard(_mutex);
        return _errors;
    }

private:
    void add(const char* what, const TBError& error) {
        std::lock_guard<std::mutex> guard(_mutex);
        _errors.push_back(std::string(what) + ": " + error.description());
    }
    mutable std::mutex _mutex;
    std::vector<std::string> _errors;
};

// What arrives on channels 1 to 13 of the desktop's run times: the first kKept messages, with
// payloads until kKeptPayloadBytes of them are kept (later ones are kept empty). The recording runs
// on the receive thread inside the desktop's delivery lock: copying megabytes of pulled data into
// fresh memory there held the pen's acknowledgements behind it.
class DesktopPeer::Recorder {
public:
    static constexpr size_t kKept = 100000;
    // 8 << 20 is 8 MiB: with 8,388,000 bytes kept, a 1,000-byte payload would reach 8,389,000 and
    // is recorded empty, while a later 500-byte one still fits.
    static constexpr size_t kKeptPayloadBytes = 8 << 20;

    void receive(LinkPart part, TBMessages messages, uint8_t channel, uint8_t type) {
        // The handler and the batch are taken under the lock; the handler is then called with the
        // mutex released.
        std::vector<DesktopMessage> batch;
        ChannelHandler handler;
        {
            std::lock_guard<std::mutex> guard(_mutex);
            if (_closed) return;
            auto found = _handlers.find(channel);
            if (found != _handlers.end()) handler = found->second;
            for (const auto& m : messages) {
                // Null entries are skipped.
                if (!m) continue;
                DesktopMessage d;
                d.part = part;
                d.channel = channel;
                d.type = type;
                const uint8_t* bytes = m->bytes();
                const bool kept = _messages.size() < kKept;
                const bool keepPayload = kept && _keptPayloadBytes + m->length() <= kKeptPayloadBytes;
                // The payload is copied when a handler needs it or it is kept, so a handler always
                // gets the full payload even when the recorded copy is emptied.
                if (bytes && (handler || keepPayload)) d.payload.assign(bytes, bytes + m->length());
                // Past kKept recorded messages nothing more is stored; only a handler still sees
                // them, and takes the message by move.
                if (!kept) {
                    if (handler) batch.push_back(std::move(d));
                    continue;
                }
                // The handler gets a copy here because d is moved into _messages below, possibly
                // with its payload cleared.
                if (handler) batch.push_back(d);
                if (keepPayload) {
                    _keptPayloadBytes += d.payload.size();
                } else {
                    d.payload = Bytes();
                }
                _messages.push_back(std::move(d));
            }
            // _calling counts calls running outside the lock, so close() can wait for them.
            if (handler) ++_calling;
        }
        if (!handler) return;
        // Marks this thread as inside a handler, so a close() called from the handler does not
        // wait for itself.
        t_inHandler = true;
        for (const auto& d : batch) handler(d);
        t_inHandler = false;
        std::lock_guard<std::mutex> guard(_mutex);
        // The last call to finish wakes a close() waiting for idle.
        if (--_calling == 0) _idle.notify_all();
    }

    void lose(const uint32_t* identifiers, uint64_t count, uint8_t channel, uint8_t type) {
        LossHandler handler;
        {
            std::lock_guard<std::mutex> guard(_mutex);
            // Nothing happens when closed, when no identifiers are given, or when the channel has
            // no loss handler.
            if (_closed || !identifiers || count == 0) return;
            auto found = _lossHandlers.find(channel);
            if (found == _lossHandlers.end()) return;
            handler = found->second;
            ++_calling;
        }
        // Restores the previous flag instead of clearing it, so a call made from inside another
        // handler leaves that handler still marked.
        const bool nested = t_inHandler;
        t_inHandler = true;
        handler(std::vector<uint32_t>(identifiers, identifiers + count), type);
        t_inHandler = nested;
        std::lock_guard<std::mutex> guard(_mutex);
        if (--_calling == 0) _idle.notify_all();
    }

    // Until open again, nothing is recorded and no handler called (the handlers' owners may go
    // with the peer); one that runs now is waited for, unless it is the caller.
    void close() {
        std::unique_lock<std::mutex> lock(_mutex);
        // _closed is set under the same lock that starts calls, so no call begins after this point
        // and the wait ends once the ones already counted return.
        _closed = true;
        if (!t_inHandler) _idle.wait(lock, [this] { return _calling == 0; });
    }
    void open() {
        std::lock_guard<std::mutex> guard(_mutex);
        _closed = false;
    }

    void setHandler(uint8_t channel, ChannelHandler handler) {
        std::lock_guard<std::mutex> guard(_mutex);
        // An empty handler removes the channel's entry.
        if (handler)
            _handlers[channel] = std::move(handler);
        else
            _handlers.erase(channel);
    }

    void setLossHandler(uint8_t channel, LossHandler handler) {
        std::lock_guard<std::mutex> guard(_mutex);
        if (handler)
            _lossHandlers[channel] = std::move(handler);
        else
            _lossHandlers.erase(channel);
    }

    // A copy, so the caller can read it while deliveries continue.
    std::vector<DesktopMessage> messages() const {
        std::lock_guard<std::mutex> guard(_mutex);
        return _messages;
    }

private:
    // Per thread: each receive thread and the closing thread need to know only whether they
    // themselves are in a handler.
    static thread_local bool t_inHandler;
    mutable std::mutex _mutex;
    std::condition_variable _idle;
    int _calling = 0;
    bool _closed = false;
    std::vector<DesktopMessage> _messages;
    size_t _keptPayloadBytes = 0;
    std::map<uint8_t, ChannelHandler> _handlers;
    std::map<uint8_t, LossHandler> _lossHandlers;
};

thread_local bool DesktopPeer::Recorder::t_inHandler = false;

// The second checker watches datagrams on wifi and a stream otherwise; the recorder is shared so
// run-time callbacks can hold it weakly.
DesktopPeer::DesktopPeer(PeerOptions options)
    : _options(options),
      _streamChecker(std::make_unique<PulseChecker>(LinkKind::stream, options.maxRoundTrip)),
      _secondChecker(std::make_unique<PulseChecker>(
          options.shape == LinkShape::wifi ? LinkKind::datagram : LinkKind::stream, options.maxRoundTrip)),
      _delegate(std::make_shared<LinkDelegate>()),
      _recorder(std::make_shared<Recorder>()) {}

// Stopping first joins every thread whose callbacks capture this peer.
DesktopPeer::~DesktopPeer() { stop(); }

std::optional<LinkSockets> DesktopPeer::start(TBError* error) {
    // Builds a loopback link; the desktop runs on one side and the tablet's sockets go back to the
    // caller, or nullopt on any failure.
    auto link = makeLoopbackLink(_options.shape, error);
    if (!link) return std::nullopt;
    if (!run_(link->desktop, error)) return std::nullopt;
    return link->tablet;
}

bool DesktopPeer::listen(uint16_t port, TBError* error) {
    // On wifi the datagram listener takes the same port number as the stream listener.
    _streamListener = makeLoopbackListener(SOCK_STREAM, port, error);
    if (!_streamListener) return false;
    if (_options.shape == LinkShape::wifi) {
        _datagramListener = makeLoopbackListener(SOCK_DGRAM, port, error);
        if (!_datagramListener) return false;
    }
    return true;
}

// 0 when not listening.
uint16_t DesktopPeer::streamPort() const { return _streamListener ? _streamListener->localPort() : 0; }

uint16_t DesktopPeer::datagramPort() const { return _datagramListener ? _datagramListener->localPort() : 0; }

bool DesktopPeer::acceptLink(double timeout, TBError* error) {
    if (!_streamListener) return false;
    LinkSockets tablet;
    tablet.stream = _streamListener->acceptWithTimeout(timeout, error);
    if (!tablet.stream) return false;
    if (_options.shape == LinkShape::wifi) {
        // On wifi the second part is the datagram listener itself, connected to no peer; run_
        // without a relay asks getpeername of it, while a relay pairs its tablet end with the
        // first sender.
        tablet.second = _datagramListener;
    } else {
        tablet.second = _streamListener->acceptWithTimeout(timeout, error);
        if (!tablet.second) return false;
    }
    // Closed after accepting, so no later connection reaches it; a two-stream link must have both
    // connections in before this.
    _streamListener->close();
    return run_(tablet, error);
}

bool DesktopPeer::adoptLink(LinkSockets tabletFacing, TBError* error) {
    // Both sockets are required.
    if (!tabletFacing.stream || !tabletFacing.second) return false;
    return run_(std::move(tabletFacing), error);
}

namespace {
// While it lives, the calling thread runs on the given processors (none given: unchanged), so that
// the threads it starts start there.
class ProcessorScope {
public:
    // With no processors given, or when the current mask cannot be read, nothing changes. Numbers
    // outside 0 to CPU_SETSIZE - 1 are skipped; if none remain the set is empty, sched_setaffinity
    // fails and _moved stays false.
    explicit ProcessorScope(const std::vector<int>& processors) {
        if (processors.empty() || ::sched_getaffinity(0, sizeof _before, &_before) != 0) return;
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu : processors)
            if (cpu >= 0 && cpu < CPU_SETSIZE) CPU_SET(cpu, &set);
        _moved = ::sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~ProcessorScope() {
        // Puts back the saved mask only when it was changed.
        if (_moved) ::sched_setaffinity(0, sizeof _before, &_before);
    }
    ProcessorScope(const ProcessorScope&) = delete;
    ProcessorScope& operator=(const ProcessorScope&) = delete;

private:
    cpu_set_t _before;
    bool _moved = false;
};
}  // namespace

bool DesktopPeer::run_(LinkSockets tabletFacing, TBError* error) {
    // exchange sets the flag and returns the old one, so a second run fails untouched; each
    // failure below calls stop(), which clears it.
    if (_running.exchange(true)) return false;
    // Held for the whole of run_, so threads started during it, the run loop thread and the
    // relays' among them, inherit the processors; the caller's mask comes back on return.
    const ProcessorScope desktopProcessors(_options.processors);
    // A desktop answers a pen record at once: no small write of it (an acknowledgement, a pulse)
    // waits behind the tiles in flight for the tablet's delayed TCP acknowledgement.
    tabletFacing.stream->setNoDelay(true);
    if (_options.shape != LinkShape::wifi) tabletFacing.second->setNoDelay(true);
    _thread = pf::RunLoopThread::start("DesktopPeer");
    // Without a relay the desktop uses the tablet-facing sockets directly.
    LinkSockets desktop = tabletFacing;
    if (!_options.relay) {
        // The desktop's side sends on the tablet's connections itself: it needs its datagram
        // socket connected to the tablet's.
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        // On wifi getpeername fails for an unconnected datagram socket; that case is reported as
        // ENOTCONN.
        if (_options.shape == LinkShape::wifi &&
            ::getpeername(tabletFacing.second->descriptor(), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
            TBSetError(error, TBSocket::errorWithSystemCode(ENOTCONN));
            stop();
            return false;
        }
    } else {
        // With a relay each part gets a fresh socket pair: the first ends go to the relays, the
        // second ends to the desktop's super socket.
        auto streamPair = makeStreamPair(error);
        auto secondPair = _options.shape == LinkShape::wifi ? makeDgramPair(error) : makeStreamPair(error);
        if (!streamPair || !secondPair) {
            stop();
            return false;
        }
        streamPair->second->setName("desktop-stream");
        secondPair->second->setName(_options.shape == LinkShape::wifi ? "desktop-dgram" : "desktop-stream2");

        _streamRelay = startStreamTap_(LinkPart::stream, tabletFacing.stream, streamPair->first);
        if (_options.shape == LinkShape::wifi) {
            startDatagramTaps_(tabletFacing.second, secondPair->first);
        } else {
            _secondStreamRelay = startStreamTap_(LinkPart::second, tabletFacing.second, secondPair->first);
        }
        // A relay that could not start leaves its member null; stop() then tears down the ones
        // that did start.
        if (!_streamRelay || (!_datagramRelay && !_secondStreamRelay)) {
            stop();
            return false;
        }
        desktop = {streamPair->second, secondPair->second};
    }

    auto link = TBSuperSocket::superSocketWithStreamSocket(desktop.stream, desktop.second, TBPeerRoleServer);
    if (!link) {
        stop();
        return false;
    }
    link->setDelegate(_delegate);
    // The desktop is another process: its deliveries do not wait for the tablet's, nor the
    // tablet's for its own.
    auto deliveryLock = TBMessageDeliveryLock::makeSeparate();
    // Both run times share the one lock; an absent run time is skipped.
    for (const auto& runTime : {link->streamRunTime(), link->dgramRunTime()}) {
        if (!runTime) continue;
        runTime->setDeliveryLock(deliveryLock);
        // Acknowledgements of the pen go ahead of queued tiles, as the tablet's events do.
        runTime->setUrgentChannel(events::kChannel);
    }
    // Reopened because an earlier stop() closed it; done before the targets are set so the first
    // deliveries are recorded.
    _recorder->open();
    // The callbacks hold the recorder weakly, so a delivery arriving after the recorder is gone
    // does nothing.
    std::weak_ptr<Recorder> recorder = _recorder;
    for (LinkPart part : {LinkPart::stream, LinkPart::second}) {
        const auto& runTime = part == LinkPart::stream ? link->streamRunTime() : link->dgramRunTime();
        // Channels 1 up to kChannelCount - 1 on both parts; channel 0 gets no recorder target.
        for (uint8_t channel = 1; channel < wire::kChannelCount; ++channel) {
            runTime->setReceiverTarget(
                recorder, channel,
                [recorder, part](TBSocketRunTime&, TBMessages messages, uint8_t c, uint8_t t) {
                    if (auto r = recorder.lock()) r->receive(part, messages, c, t);
                },
                [recorder](TBSocketRunTime&, const uint32_t* identifiers, uint64_t count, uint8_t c, uint8_t t) {
                    if (auto r = recorder.lock()) r->lose(identifiers, count, c, t);
                });
        }
    }
    {
        // Under the mutex because stop(), superSocket() and runTime() read it under the same lock.
        std::lock_guard<std::mutex> guard(_mutex);
        _superSocket = link;
    }
    // Copied so the posted work captures only the link and a bool.
    bool activate = _options.activate;
    // Starts the link on the run loop thread and returns once that has run.
    onRunLoop_([link, activate] {
        link->start();
        if (activate) link->setIdle(false);
    });
    return true;
}

std::unique_ptr<StreamRelay> DesktopPeer::startStreamTap_(LinkPart part, std::shared_ptr<TBSocket> tabletEnd,
                                                          std::shared_ptr<TBSocket> relayDesktopEnd) {
    // The hooks run on the relay's thread and reach the checker through a raw pointer; stop()
    // stops the relays, and the destructor calls stop() before the checkers go.
    PulseChecker* checker = &checker_(part);
    const char* name = partName(part, _options.shape);
    StreamRelay::Hooks hooks;
    // Root-channel messages from the tablet go to the checker with the time they passed; a
    // segment-channel message on a stream connection is a tablet failure. Every hook ends with
    // _progress.notify() so waitFor rechecks its condition.
    hooks.ingress = [this, checker, name](Direction direction, const TappedMessage& m) {
        if (direction == Direction::toDesktop) {
            if (m.message.channel == wire::kRootChannel) {
                checker->tabletControlMessage(m.message, pf::monotonicNow());
            } else if (m.message.channel == wire::kSegmentChannel) {
                checker->tabletWireFailure(std::string("segment message on the ") + name + " connection");
            }
        }
        _progress.notify();
    };
    // Desktop control messages go to the checker with the stream offset where they end and whether
    // they were injected.
    hooks.egress = [this, checker](Direction direction, const TappedMessage& m, bool injected) {
        if (direction == Direction::toTablet && m.message.channel == wire::kRootChannel) {
            checker->desktopControlMessage(m.message, pf::monotonicNow(), m.endOffset, injected);
        }
        _progress.notify();
    };
    // Only the byte total written toward the tablet reaches the checker.
    hooks.written = [this, checker](Direction direction, uint64_t total) {
        if (direction == Direction::toTablet) checker->desktopBytesDelivered(total);
        _progress.notify();
    };
    // Broken framing is charged to the side that sent the bytes.
    hooks.framingBroken = [checker](Direction direction, const std::string& text) {
        if (direction == Direction::toDesktop) {
            checker->tabletWireFailure(text);
        } else {
            checker->desktopWireFailure(text);
        }
    };
    // The second connection carries the video: its buffers as the options say (PeerOptions). The
    // first keeps the kernel's, for bulk such as a pulled log.
    return StreamRelay::start(std::move(tabletEnd), std::move(relayDesktopEnd), std::move(hooks),
                              part == LinkPart::second ? _options.videoRelayBuffer : 0);
}

void DesktopPeer::startDatagramTaps_(std::shared_ptr<TBSocket> tabletEnd, std::shared_ptr<TBSocket> relayDesktopEnd) {
    DatagramRelay::Hooks hooks;
    // Datagrams toward the desktop go to the tablet assembler. Desktop packet numbers must run 1,
    // 2, 3 with no gap: after #7 a #9 records "desktop packet #9 after #7" and counting goes on
    // from 9. Datagrams shorter than a packet header are not checked.
    hooks.ingress = [this](Direction direction, const Bytes& datagram) {
        if (direction == Direction::toDesktop) {
            tabletDatagram_(datagram);
        } else if (datagram.size() >= wire::kPacketHeaderLength) {
            uint32_t seq = readU32(datagram.data());
            if (seq != (_lastDesktopPacket ? *_lastDesktopPacket + 1 : 1)) {
                _secondChecker->desktopWireFailure("desktop packet #" + std::to_string(seq) + " after #" +
                                                   std::to_string(_lastDesktopPacket.value_or(0)));
            }
            _lastDesktopPacket = seq;
        }
        _progress.notify();
    };
    // Only datagrams toward the tablet are rewritten.
    hooks.rewrite = [this](Direction direction, Bytes& datagram) {
        return direction == Direction::toTablet && rewriteBook_(datagram);
    };
    hooks.egress = [this](Direction direction, const Bytes& datagram, bool injected) {
        if (direction == Direction::toTablet) {
            desktopDatagramOut_(datagram, injected);
        } else if (datagram.size() > wire::kMinRefusedPacketLength) {
            _secondChecker->tabletPacketDelivered(readU32(datagram.data()));
        }
        _progress.notify();
    };
    // When the relay cannot start, _datagramRelay stays null, which run_ checks.
    _datagramRelay = DatagramRelay::start(std::move(tabletEnd), std::move(relayDesktopEnd), _options.seed, std::move(hooks));
}

void DesktopPeer::tabletDatagram_(const Bytes& datagram) {
    Problems problems;
    uint32_t seq = 0;
    // feed hands each message it completes to the callback and returns whether the bytes formed a
    // packet, with its number in seq.
    bool isPacket = _tabletAssembler.feed(
        datagram.data(), datagram.size(), [this](const TappedMessage& m) { tabletDatagramMessage_(m); }, &problems,
        &seq);
    if (isPacket) {
        // Tablet numbers must also run from 1 without gaps: after #4, #6 records "tablet packet #6
        // after #4".
        if (seq != (_lastTabletPacket ? *_lastTabletPacket + 1 : 1)) {
            problems.push_back("tablet packet #" + std::to_string(seq) + " after #" +
                               std::to_string(_lastTabletPacket.value_or(0)));
        }
        _lastTabletPacket = seq;
        std::lock_guard<std::mutex> guard(_mutex);
        // A packet gets an entry even when it completed no message, so report()'s count covers
        // every packet seen.
        _tabletPackets[seq].sequenceNumber = seq;
    }
    for (const std::string& p : problems) _secondChecker->tabletWireFailure(p);
}

void DesktopPeer::tabletDatagramMessage_(const TappedMessage& m) {
    bool control = m.message.channel == wire::kRootChannel;
    // Pre-increment: the first control message gets kControlIdentifierBase + 1, the next + 2.
    uint32_t identifier = control ? wire::kControlIdentifierBase + ++_controlCount : 0;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        // A message spread over several packets is listed under each packet that carried part of
        // it.
        for (uint32_t p : m.packets) {
            TabletPacket& packet = _tabletPackets[p];
            packet.sequenceNumber = p;
            packet.messages.push_back(m.message);
        }
        // The identifier goes only to the packet numbered m.sequenceNumber.
        if (control) _tabletPackets[m.sequenceNumber].controlIdentifiers.push_back(identifier);
        // Each packet carrying a matching message is left out of later books; insert().second
        // keeps _omittedOrder in first-seen order without repeats.
        if (_omitMatches && _omitMatches(m.message)) {
            for (uint32_t p : m.packets) {
                if (_omitted.insert(p).second) _omittedOrder.push_back(p);
            }
        }
    }
    // Called after the lock is released.
    if (control) _secondChecker->tabletControlMessage(m.message, pf::monotonicNow());
}

void DesktopPeer::desktopDatagramOut_(const Bytes& datagram, bool injected) {
    // Delivery is counted before the contents are parsed.
    if (datagram.size() > wire::kMinRefusedPacketLength) _secondChecker->desktopPacketDelivered(readU32(datagram.data()));
    Problems problems;
    double now = pf::monotonicNow();
    // An injected datagram is none of the desktop's packets: read on its own, it cannot move the
    // window in which the desktop's own packets are put together.
    PacketAssembler single;
    (injected ? single : _desktopAssembler).feed(
        datagram.data(), datagram.size(),
        [&](const TappedMessage& m) {
            if (m.message.channel == wire::kRootChannel) _secondChecker->desktopControlMessage(m.message, now, 0, injected);
        },
        &problems);
    // Problems in an injected datagram are not charged to the desktop.
    if (!injected) {
        for (const std::string& p : problems) _secondChecker->desktopWireFailure(p);
    }
}

bool DesktopPeer::rewriteBook_(Bytes& datagram) {
    // The set is copied under the lock so the packet is rewritten without holding it.
    std::set<uint32_t> omitted;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        if (_omitted.empty()) return false;
        omitted = _omitted;
    }
    // Datagrams no longer than kMinRefusedPacketLength go out as they are.
    if (datagram.size() <= wire::kMinRefusedPacketLength) return false;
    // Only whole pulses are rewritten; the last message of the packet may be cut and stays as is.
    Bytes out(datagram.begin(), datagram.begin() + wire::kPacketHeaderLength);
    bool changed = false;
    // Walks the messages after the packet header; each message header carries channel, type and,
    // in bytes 2 and 3, its payload length.
    size_t at = wire::kPacketHeaderLength;
    while (at < datagram.size()) {
        size_t remaining = datagram.size() - at;
        // A header or payload running past the end ends the walk, and the rest goes out as it
        // came.
        if (wire::kMessageHeaderLength > remaining || readU16(&datagram[at + 2]) > remaining - wire::kMessageHeaderLength) {
            out.insert(out.end(), datagram.begin() + static_cast<std::ptrdiff_t>(at), datagram.end());
            break;
        }
        size_t length = wire::kMessageHeaderLength + readU16(&datagram[at + 2]);
        Bytes message(datagram.begin() + static_cast<std::ptrdiff_t>(at),
                      datagram.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        std::vector<WireMessage> children;
        // Only root-channel pulses whose children parse are looked at; other messages are copied
        // unchanged.
        if (message[0] == wire::kRootChannel && message[1] == wire::kPulse &&
            splitMessages(message.data() + wire::kMessageHeaderLength, length - wire::kMessageHeaderLength, &children,
                          nullptr)) {
            bool pulseChanged = false;
            for (WireMessage& child : children) {
                WireBook book;
                if (child.type != wire::kChildBook ||
                    !decodeBook(child.payload.data(), child.payload.size(), &book, nullptr)) {
                    continue;
                }
                // Book numbers 10, 11, 12, 13 with first 10 and omitted {10, 12} keep 10, 11, 13:
                // the first number stays even when omitted.
                std::vector<uint32_t> kept;
                for (uint32_t n : book.numbers()) {
                    if (n == book.first || !omitted.count(n)) kept.push_back(n);
                }
                // A book with nothing to leave out, or one that fails to encode, stays as it was.
                if (kept.size() == book.numbers().size()) continue;
                auto encoded = encodeBook(kept);
                if (!encoded) continue;
                child.payload = *encoded;
                pulseChanged = true;
            }
            // A changed pulse is framed again from all its children, so its length field follows
            // the new payload.
            if (pulseChanged) {
                std::vector<Bytes> framed;
                for (const WireMessage& child : children) framed.push_back(frameMessage(child.channel, child.type, child.payload));
                message = frameMessage(wire::kRootChannel, wire::kPulse, joinMessages(framed));
                changed = true;
            }
        }
        out.insert(out.end(), message.begin(), message.end());
    }
    if (!changed) return false;
    // When the rewritten packet is longer than kMaxPacketLength, the datagram leaves unchanged and
    // a desktop failure names its packet number.
    if (out.size() > wire::kMaxPacketLength) {
        std::lock_guard<std::mutex> guard(_mutex);
        _peerFailures.push_back("could not leave packets out of the book of desktop packet #" +
                                std::to_string(readU32(datagram.data())) + ": the packet would grow too long");
        return false;
    }
    // Returning true tells the relay the datagram changed.
    datagram = std::move(out);
    return true;
}

void DesktopPeer::onRunLoop_(const std::function<void()>& work) {
    // Without a run loop thread the work is not run at all.
    if (!_thread) return;
    std::promise<void> done;
    auto future = done.get_future();
    // Capturing by reference holds because the caller waits on the future until the work has run.
    _thread->runLoop().post([&] {
        work();
        done.set_value();
    });
    future.wait();
}

void DesktopPeer::stop() {
    std::shared_ptr<TBSuperSocket> link;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        link = _superSocket;
    }
    // Closing the link first keeps new deliveries from starting.
    if (link) link->close();
    // The link's receive threads may still be delivering: what they call belongs to the peer.
    if (_recorder) _recorder->close();
    // Each relay's stop joins its thread, so no hook capturing this runs afterwards.
    if (_streamRelay) _streamRelay->stop();
    if (_secondStreamRelay) _secondStreamRelay->stop();
    if (_datagramRelay) _datagramRelay->stop();
    if (_thread) {
        _thread->stop();
        _thread.reset();
    }
    if (_streamListener) _streamListener->close();
    if (_datagramListener) _datagramListener->close();
    // Cleared last, so run_ may be called again.
    _running = false;
}

void DesktopPeer::setIdle(bool idle) {
    auto link = superSocket();
    // Posted to the run loop thread and waited for; nothing happens without a link.
    if (link) onRunLoop_([link, idle] { link->setIdle(idle); });
}

StreamRelay* DesktopPeer::streamRelay(LinkPart part) const {
    return part == LinkPart::stream ? _streamRelay.get() : _secondStreamRelay.get();
}

void DesktopPeer::setSilent(bool silent) {
    // Only the direction toward the tablet is silenced, on each relay that exists.
    if (_streamRelay) _streamRelay->setSilent(Direction::toTablet, silent);
    if (_secondStreamRelay) _secondStreamRelay->setSilent(Direction::toTablet, silent);
    if (_datagramRelay) _datagramRelay->setSilent(Direction::toTablet, silent);
}

void DesktopPeer::leaveOutOfBook(std::function<bool(const WireMessage&)> matches) {
    // The match is tried on each message of the tablet's datagrams from now on; matching packets
    // then leave desktop books.
    std::lock_guard<std::mutex> guard(_mutex);
    _omitMatches = std::move(matches);
}

void DesktopPeer::leaveOutOfBook(const std::set<uint32_t>& tabletPackets) {
    std::lock_guard<std::mutex> guard(_mutex);
    for (uint32_t p : tabletPackets) {
        // Each new number is appended once to _omittedOrder.
        if (_omitted.insert(p).second) _omittedOrder.push_back(p);
    }
}

void DesktopPeer::inject(LinkPart part, Bytes bytes) {
    // On wifi the second part goes through the datagram relay, otherwise through the part's stream
    // relay; without a relay nothing is sent.
    if (part == LinkPart::second && _datagramRelay) {
        _datagramRelay->inject(Direction::toTablet, std::move(bytes));
    } else if (StreamRelay* relay = streamRelay(part)) {
        relay->inject(Direction::toTablet, std::move(bytes));
    }
}

std::shared_ptr<TBSuperSocket> DesktopPeer::superSocket() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _superSocket;
}

std::shared_ptr<TBSocketRunTime> DesktopPeer::runTime(LinkPart part) const {
    auto link = superSocket();
    if (!link) return nullptr;
    // Null before run_ has stored a link.
    return part == LinkPart::stream ? link->streamRunTime() : link->dgramRunTime();
}

bool DesktopPeer::send(LinkPart part, uint8_t channel, uint8_t type, const Bytes& payload, uint32_t ID) {
    auto runTime = this->runTime(part);
    auto data = writeDataWith(payload);
    // False when there is no link, the buffer cannot be made or sendMessage fails.
    return runTime && data && runTime->sendMessage(data, channel, type, ID, nullptr);
}

bool DesktopPeer::sendControl(LinkPart part, uint8_t type, const Bytes& payload) {
    auto runTime = this->runTime(part);
    auto data = writeDataWith(payload);
    if (!runTime || !data) return false;
    WireMessage message;
    message.type = type;
    message.declaredLength = static_cast<uint16_t>(payload.size());
    message.payload = payload;
    // The checker is given the message before it is sent, so it has it by the time the message can
    // pass a relay.
    checker_(part).expectInjected(message);
    return runTime->sendRootMessage(data, type, nullptr);
}

PeerReport DesktopPeer::report() const {
    PeerReport r;
    // Each part's failures are prefixed with its name, tablet ones into failures and desktop ones
    // into desktopFailures; failures from book rewriting follow those.
    r.stream = _streamChecker->summary();
    r.second = _secondChecker->summary();
    const char* streamName = partName(LinkPart::stream, _options.shape);
    const char* secondName = partName(LinkPart::second, _options.shape);
    appendPrefixed(r.failures, streamName, r.stream.tabletFailures);
    appendPrefixed(r.failures, secondName, r.second.tabletFailures);
    appendPrefixed(r.desktopFailures, streamName, r.stream.desktopFailures);
    appendPrefixed(r.desktopFailures, secondName, r.second.desktopFailures);
    r.linkErrors = _delegate->errors();
    // Fault events exist only with a datagram relay.
    if (_datagramRelay) r.faults = _datagramRelay->events();
    std::lock_guard<std::mutex> guard(_mutex);
    r.desktopFailures.insert(r.desktopFailures.end(), _peerFailures.begin(), _peerFailures.end());
    r.leftOutOfBook = _omittedOrder;
    // The number of distinct tablet packet numbers seen.
    r.tabletPackets = _tabletPackets.size();
    return r;
}

std::vector<TabletPacket> DesktopPeer::tabletPackets() const {
    std::lock_guard<std::mutex> guard(_mutex);
    std::vector<TabletPacket> out;
    for (const auto& [seq, packet] : _tabletPackets) out.push_back(packet);
    return out;
}

std::vector<DesktopMessage> DesktopPeer::received() const { return _recorder->messages(); }

void DesktopPeer::setChannelHandler(uint8_t channel, ChannelHandler handler) {
    _recorder->setHandler(channel, std::move(handler));
}

void DesktopPeer::setLossHandler(uint8_t channel, LossHandler handler) {
    _recorder->setLossHandler(channel, std::move(handler));
}

bool DesktopPeer::waitFor(const std::function<bool()>& condition, double seconds) {
    // True when the condition held within the seconds given; every relay hook wakes the check
    // through _progress.
    return _progress.waitUntil(condition, seconds);
}

bool DesktopPeer::waitForPulseBacks(LinkPart part, uint64_t count, double seconds) {
    PulseChecker& checker = checker_(part);
    // Counts from now: with 5 pulse backs so far and count 3, it waits for 8.
    uint64_t target = checker.summary().pulseBacks + count;
    return waitFor([&] { return checker.summary().pulseBacks >= target; }, seconds);
}

}  // namespace vxpeer
