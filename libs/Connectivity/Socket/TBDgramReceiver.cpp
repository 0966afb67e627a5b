#include "Connectivity/Socket/TBDgramReceiver.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Data/TBDataConnectivity.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/Clock.h"

namespace {

// Long enough to stand for "no limit" in a wait.
constexpr double kWaitForever = 1.0e8;

// Name the reassembly lines are logged under.
constexpr const char* kAddMessage = "__addMessage";

}  // namespace

std::shared_ptr<TBDgramReceiver> TBDgramReceiver::receiverWithSocket(std::shared_ptr<TBSocket> socket,
                                                                     uint64_t packetLength, uint64_t sessionCapacity) {
    if (!TBAssert(socket != nullptr, "socket is nil")) {
        return nullptr;
    }
    try {
        return std::make_shared<TBDgramReceiver>(std::move(socket), packetLength, sessionCapacity);
    } catch (const std::bad_alloc&) {
        TBLogError(TB_FUNC, "cannot allocate a receiver of %llu x %llu bytes",
                   static_cast<unsigned long long>(sessionCapacity), static_cast<unsigned long long>(packetLength));
        return nullptr;
    }
}

TBDgramReceiver::TBDgramReceiver(std::shared_ptr<TBSocket> socket, uint64_t packetLength, uint64_t sessionCapacity)
    : socket_(std::move(socket)),
      // A slot must hold more than the smallest datagram refused, or nothing would ever pass.
      packetMaxLength_(std::max<uint64_t>(packetLength, kTBSocketMinDatagramLength + 1)),
      slotBlocks_(packetMaxLength_, std::max<uint64_t>(sessionCapacity, 1)),
      sessionPacketsCapacity_(std::max<uint64_t>(sessionCapacity, 1)),
      sessionMessagesCapacity_(kTBDgramReceiverMessagesPerPacket * std::max<uint64_t>(sessionCapacity, 1)) {
    TBAssert(packetLength > kTBSocketMinDatagramLength, "packet length %llu", static_cast<unsigned long long>(packetLength));
    TBAssert(sessionCapacity > 0, "session capacity is 0");
    lastInLeadTime_ = lastWindowTime_ = lastInOrderTime_ = pf::monotonicNow();
    lastJumpLineTime_ = lastInLeadTime_ - kTBDgramReceiverResyncQuietInterval;
    behindHeardTime_ = lastJumpLineTime_;

    if (!slotBlocks_.isValid()) {
        throw std::bad_alloc();
    }
    slotReaders_.reserve(sessionPacketsCapacity_);
    for (uint64_t i = 0; i < sessionPacketsCapacity_; i++) {
        auto reader = TBReadData::reusableReadData();
        if (!reader) {
            throw std::bad_alloc();
        }
        slotReaders_.push_back(std::move(reader));
    }
    sessionPackets_.reserve(sessionPacketsCapacity_);
    orderedPackets_.reserve(sessionPacketsCapacity_);
    outOfOrderPackets_.reserve(sessionPacketsCapacity_);
    finalPackets_.reserve(sessionPacketsCapacity_);
    sessionMessages_.reserve(sessionMessagesCapacity_);
    finalMessages_.reserve(sessionMessagesCapacity_);
    heldJumps_.reserve(sessionPacketsCapacity_);
    heldBehind_.reserve(sessionPacketsCapacity_);
    sessionConflicts_.reserve(sessionPacketsCapacity_);
    prints_.resize(kTBDgramReceiverPrintsCapacity);
    pendingSegments_.reserve(kTBDgramReceiverPendingSegmentsCapacity);
}

TBDgramReceiver::~TBDgramReceiver() {
    if (sessionDidBegin_.load()) {
        TBLogError(TB_FUNC, "dealloc with in an active session");
        endReceiveSession(sessionID_.load());
    }
}

TBError TBDgramReceiver::errorWithCode_(int64_t code, const std::string& message) {
    return TBError::errorWithText("TBDgramReceiver", code, message);
}

void TBDgramReceiver::setRecvTimeout_(double seconds) {
    recvTimeout_.store(seconds);
}

// ---------------------------------------------------------------------------------------------
// Receiving the burst

TBDgramReceiver::Recv TBDgramReceiver::recvAtIndex_(uint64_t slot, TBError* error) {
    // A block a reader still keeps (the video's decode thread, say) is not written: the slot takes
    // another.
    const std::shared_ptr<TBReceiveBlock>& block = slotBlocks_.blockFor(slot);
    if (!block) {
        TBLogError(TB_FUNC, "cannot allocate a packet block");
        return Recv::dropped;
    }
    uint8_t* bytes = block->bytes();
    TBError failure;
    ssize_t n = -1;
    if (socketBlocking_) {
        double timeout = recvTimeout_.load();
        if (timeout > 0 && !socket_->selectReadWithTimeout(timeout, &failure)) {
            TBSetError(error, failure);
            return Recv::failed;
        }
        // The socket may be non-blocking of its own; then wait for it here.
        for (;;) {
            n = socket_->recv(bytes, packetMaxLength_, MSG_TRUNC, &failure);
            if (n >= 0 || !failure || (failure.code() != EAGAIN && failure.code() != EWOULDBLOCK)) {
                break;
            }
            if (!socket_->selectReadWithTimeout(timeout > 0 ? timeout : kWaitForever, &failure)) {
                TBSetError(error, failure);
                return Recv::failed;
            }
        }
    } else {
        n = socket_->recv(bytes, packetMaxLength_, MSG_TRUNC | MSG_DONTWAIT, &failure);
    }

    if (n < 0) {
        if (failure && (failure.code() == EAGAIN || failure.code() == EWOULDBLOCK)) {
            return Recv::empty;
        }
        if (TBReceiverIsPassingError(failure)) {
            TBLog(TB_FUNC, "dgram recv passing err: %s", failure.description().c_str());
            return Recv::passed;
        }
        if (!failure) {
            TBLogError(TB_FUNC, "recv message is nil");
            failure = errorWithCode_(kTBDgramReceiverNilMessageErrorCode, "recv message is nil");
        } else {
            TBLogError(TB_FUNC, "dgram recv err: %s", failure.description().c_str());
        }
        TBSetError(error, failure);
        return Recv::failed;
    }

    uint64_t length = static_cast<uint64_t>(n);
    if (length <= kTBSocketMinDatagramLength) {
        TBLogError(TB_FUNC, "invalid packet size");
        return Recv::dropped;
    }
    // MSG_TRUNC answers the whole datagram's length: a longer one was cut to the slot, and its last
    // message would pass for a segment head.
    if (length > packetMaxLength_) {
        TBLogError(TB_FUNC, "datagram of %llu bytes beyond max length %llu", static_cast<unsigned long long>(length),
                   static_cast<unsigned long long>(packetMaxLength_));
        return Recv::dropped;
    }
    // A reader a handler kept from an earlier session is left to it; the slot gets a new one.
    const auto& reader = TBReadData::reusableReadDataFromPool(slotReaders_[slot]);
    if (!reader) {
        TBLogError(TB_FUNC, "cannot allocate a packet reader");
        return Recv::dropped;
    }
    reader->reuseWithBytes(bytes, length);
    reader->setReceiveBlock(block);
    reader->setRecvLen(static_cast<uint16_t>(length));
    reader->setReassebled(false);
    if (!reader->parsePacket()) {
        TBLogError(TB_FUNC, "parsePacket failed");
        return Recv::dropped;
    }
    if (!reader->parseMessage()) {
        TBLogError(TB_FUNC, "parseMessage failed");
        return Recv::dropped;
    }
    reader->messageInfo().index = 0;
    return Recv::datagram;
}

bool TBDgramReceiver::recvSessionPacketsWithError_(TBError* error) {
    sessionPackets_.clear();
    if (!socket_) {
        TBLogError(TB_FUNC, "recv message is nil");
        TBSetError(error, errorWithCode_(kTBDgramReceiverNilMessageErrorCode, "recv message is nil"));
        return false;
    }
    uint64_t invalid = 0;
    // Every receive takes one turn, whatever it yields, so a stream of bad datagrams cannot hold
    // the session open.
    for (uint64_t turn = 0; turn < sessionPacketsCapacity_ && sessionPackets_.size() < sessionPacketsCapacity_; turn++) {
        uint64_t slot = sessionPackets_.size();
        Recv outcome = recvAtIndex_(slot, error);
        if (outcome == Recv::failed) {
            for (const auto& packet : sessionPackets_) {
                packet->setMemoryInvalid(true);
            }
            sessionPackets_.clear();
            invalidPacketsCount_.store(invalid, std::memory_order_relaxed);
            return false;
        }
        if (outcome == Recv::empty) {
            // Nothing more waiting. After two empty receives in a row the next one waits again.
            emptyRecvCycles_++;
            if (emptyRecvCycles_ < 2 || socketBlocking_) {
                break;
            }
            socketBlocking_ = true;
            emptyRecvCycles_ = 0;
            continue;
        }
        if (outcome == Recv::passed) {
            continue;
        }
        // Something arrived: the rest of the burst is taken without waiting.
        emptyRecvCycles_ = 0;
        socketBlocking_ = false;
        if (outcome == Recv::dropped) {
            invalid++;
            continue;
        }
        sessionPackets_.push_back(slotReaders_[slot]);
    }
    invalidPacketsCount_.store(invalid, std::memory_order_relaxed);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Ordering

namespace {

// Where a packet lies against the window's newest number.
enum class Place { inOrder, jump, farAhead, newest, behind, farBehind };

// A datagram's fingerprint: its length and a hash of its bytes, eight at a time.
uint64_t fingerprintOf(const uint8_t* bytes, uint64_t length) {
    uint64_t hash = 0x9E3779B97F4A7C15ull ^ length;
    uint64_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        memcpy(&word, bytes + i, 8);
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 32;
    }
    uint64_t tail = 0;
    if (i < length) memcpy(&tail, bytes + i, length - i);
    hash = (hash ^ tail) * 0xC4CEB9FE1A85EC53ull;
    return hash ^ (hash >> 29);
}

Place placeOf(uint32_t number, uint32_t newest) {
    if (number > newest) {
        const uint32_t ahead = number - newest;
        if (ahead > kTBDgramReceiverMaxSequenceLead) return Place::farAhead;
        return ahead > kTBDgramReceiverMaxUnconfirmedGap ? Place::jump : Place::inOrder;
    }
    if (number == newest) return Place::newest;
    return newest - number <= kTBDgramReceiverMaxSequenceLead ? Place::behind : Place::farBehind;
}

}  // namespace

bool TBDgramReceiver::Run::add(uint32_t number) {
    const uint32_t offset = number > first ? number - first : first - number;
    if (count == 0 || offset > kTBDgramReceiverMaxSequenceLead) {
        count = 1;
        first = lowest = highest = number;
        return true;
    }
    if (number > highest) {
        count++;
        highest = number;
    }
    lowest = std::min(lowest, number);
    return false;
}

bool TBDgramReceiver::holdIn_(Run& run, std::vector<std::shared_ptr<TBReadData>>& held,
                              const std::shared_ptr<TBReadData>& packet) {
    const bool started = run.add(packet->packetInfo().sequenceNumber);
    if (started) {
        held.clear();
    }
    held.push_back(packet);
    return started;
}

TBDgramReceiver::Seen TBDgramReceiver::seen_(const TBReadData& packet, bool take) {
    const uint32_t number = packet.packetInfo().sequenceNumber;
    const auto& block = packet.receiveBlock();
    const uint64_t length = packet.recvLen();
    const uint64_t print = block ? fingerprintOf(block->bytes(), length) : 0;
    Print& slot = prints_[number % prints_.size()];
    if (slot.taken && slot.number == number) {
        if (slot.length == length && slot.print == print) return Seen::same;
        conflictsCount_.fetch_add(1, std::memory_order_relaxed);
        // Either could be the forgery, and the one taken has been shown. Taken in order, it was
        // named by the books told since, as the go-back below says: what came too late under it
        // since is in doubt as well.
        sessionDoubtedChannels_ |= slot.channels;
        if (!followed_) {
            sessionDoubtedChannels_ |= droppedLateChannels_;
            droppedLateChannels_ = 0;
        }
        if (sessionConflicts_.size() < sessionPacketsCapacity_ &&
            std::find(sessionConflicts_.begin(), sessionConflicts_.end(), number) == sessionConflicts_.end()) {
            sessionConflicts_.push_back(number);
        }
        return Seen::other;
    }
    if (take) {
        slot = {true, number, length, print, channelsOf_(packet)};
        takenChannelsSinceMove_ |= slot.channels;
    }
    return Seen::fresh;
}

uint32_t TBDgramReceiver::channelsOf_(const TBReadData& packet) {
    uint32_t channels = 0;
    TBMessageInfo walk = packet.messageInfo();
    for (;;) {
        channels |= walk.channel == kTBMessageSegmentChannel || walk.channel >= 32 ? UINT32_MAX : 1u << walk.channel;
        if (!walk.next || walk.nextLength < TBMessageHeaderLength) break;
        TBReadData::getMessageInfo(&walk, walk.next, walk.nextLength);
    }
    return channels;
}

void TBDgramReceiver::unprint_(uint32_t number) {
    Print& slot = prints_[number % prints_.size()];
    if (slot.number == number) slot.taken = false;
}

void TBDgramReceiver::clearRun_(Run& run, std::vector<std::shared_ptr<TBReadData>>& held) {
    run.count = 0;
    held.clear();
}

void TBDgramReceiver::noteFollowed_(uint32_t left) {
    followed_ = true;
    wentBackOnto_ = false;
    followLeftAfter_ = left;
}

void TBDgramReceiver::noteWindowHeard_(uint32_t newest, double now) {
    for (const auto& packet : sessionPackets_) {
        switch (placeOf(packet->packetInfo().sequenceNumber, newest)) {
            case Place::inOrder:
                lastInOrderTime_ = now;
                [[fallthrough]];
            case Place::newest:
            case Place::behind:
                lastWindowTime_ = now;
                lastInLeadTime_ = now;
                break;
            case Place::jump:
                lastInLeadTime_ = now;
                break;
            case Place::farAhead:
            case Place::farBehind:
                break;
        }
    }
}

void TBDgramReceiver::moveWindow_(uint32_t after, std::vector<std::shared_ptr<TBReadData>>& held, uint32_t* lastSession,
                                  uint32_t* newest, uint64_t* outOfSession, double now) {
    if (after < *newest) {
        // What was taken above it was never the peer's: its numbers are free for the peer's own,
        // and what it showed is in doubt.
        for (Print& slot : prints_) {
            if (slot.taken && slot.number > after) {
                sessionDoubtedChannels_ |= slot.channels;
                slot.taken = false;
            }
        }
    }
    takenChannelsSinceMove_ = 0;
    droppedLateChannels_ = 0;
    *lastSession = after;
    *newest = after;
    // Nothing of the burst is taken above a window that goes back.
    auto above = [after](const auto& packet) { return packet->packetInfo().sequenceNumber > after; };
    for (auto* list : {&orderedPackets_, &outOfOrderPackets_}) {
        const auto gone = std::remove_if(list->begin(), list->end(), above);
        for (auto it = gone; it != list->end(); ++it) unprint_((*it)->packetInfo().sequenceNumber);
        *outOfSession += static_cast<uint64_t>(list->end() - gone);
        list->erase(gone, list->end());
    }
    for (const auto& packet : held) {
        if (above(packet) && seen_(*packet, true) == Seen::fresh) {
            outOfOrderPackets_.push_back(packet);
            (*outOfSession)--;
            *newest = std::max(*newest, packet->packetInfo().sequenceNumber);
        }
    }
    held.clear();
    clearRun_(aheadRun_, heldJumps_);
    clearRun_(jumpRun_, heldJumps_);
    clearRun_(behindRun_, heldBehind_);
    behindHeardTime_ = now - kTBDgramReceiverResyncQuietInterval;
    lastInLeadTime_ = now;
    lastWindowTime_ = now;
    lastInOrderTime_ = now;
}

bool TBDgramReceiver::followJumpNow_(double now) const {
    if (jumpRun_.count < kTBDgramReceiverJumpRunLength) return false;
    // The window's own numbering quiet for a while (a stall on the air); or, over a while, the
    // jump brought more packets than the window's own numbering did, however these were paced.
    return pf::timeReached(lastWindowTime_ + kTBDgramReceiverResyncQuietInterval, now) ||
           (pf::timeReached(jumpRunTime_ + kTBDgramReceiverResyncQuietInterval, now) &&
            jumpRun_.count > inOrderSinceJump_);
}

void TBDgramReceiver::restartLostRuns_(double now) {
    if (jumpRun_.count > 0 && pf::timeReached(jumpRunTime_ + kTBDgramReceiverResyncQuietInterval, now) &&
        jumpRun_.count <= inOrderSinceJump_) {
        clearRun_(jumpRun_, heldJumps_);
    }
    if (behindRun_.count > 0 && pf::timeReached(behindRunTime_ + kTBDgramReceiverResyncQuietInterval, now) &&
        behindRun_.count <= inOrderSinceBehind_) {
        clearRun_(behindRun_, heldBehind_);
    }
}

bool TBDgramReceiver::goBackNow_(double now) const {
    if (behindRun_.count < kTBDgramReceiverGoBackRunLength) return false;
    // Nothing in order for a while; or, over a while, the numbering behind brought more packets
    // than the window's own did, however these were paced.
    return pf::timeReached(lastInOrderTime_ + kTBDgramReceiverResyncQuietInterval, now) ||
           (pf::timeReached(behindRunTime_ + kTBDgramReceiverResyncQuietInterval, now) &&
            behindRun_.count > inOrderSinceBehind_);
}

uint32_t TBDgramReceiver::bookableUpTo() const {
    if (!jumpInDoubt_.load() ||
        pf::timeReached(jumpDoubtTime_.load() + kTBDgramReceiverResyncQuietInterval, pf::monotonicNow())) {
        return UINT32_MAX;
    }
    return jumpLeftAfter_.load();
}

void TBDgramReceiver::classifyPackets_() {
    orderedPackets_.clear();
    outOfOrderPackets_.clear();
    finalPackets_.clear();
    uint64_t duplicates = 0;
    uint64_t outOfSession = 0;
    uint64_t recovered = 0;

    sessionResynchronised_ = false;
    sessionWentBack_ = false;
    sessionConflicts_.clear();
    sessionDoubtedChannels_ = 0;
    uint32_t lastSession = recvSeqNumber_.load(std::memory_order_relaxed);
    uint32_t newest = lastSession;
    const double now = pf::monotonicNow();
    // Held packets of earlier sessions were dropped with their session.
    heldJumps_.clear();
    heldBehind_.clear();
    noteWindowHeard_(newest, now);
    for (const auto& packet : sessionPackets_) {
        const uint32_t number = packet->packetInfo().sequenceNumber;
        const Place place = placeOf(number, newest);
        if (place != Place::farAhead) {
            aheadRun_.count = 0;
        }
        restartLostRuns_(now);
        switch (place) {
            case Place::farAhead:
                // The first packet too: the peer numbers from 1, so a first number far beyond that
                // is as forged as any other, and taking it would make every real packet look late.
                aheadRun_.add(number);
                if (aheadRun_.count < kTBDgramReceiverResyncRunLength ||
                    !pf::timeReached(lastInLeadTime_ + kTBDgramReceiverResyncQuietInterval, now)) {
                    TBLogError(TB_FUNC, "packet #%u is too far ahead of #%u, dropped", number, newest);
                    outOfSession++;
                    continue;
                }
                // Everything before the run is left behind, and so are the run's packets dropped
                // so far; the rest of the run counts from here on.
                TBLogError(TB_FUNC, "packets from #%u on are all far ahead of #%u: following them", aheadRun_.lowest, newest);
                resynchronisedAfter_ = aheadRun_.lowest - 1;
                sessionResynchronised_ = true;
                // Books name none of it while the numbering left may still come, as after a jump.
                jumpLeftAfter_.store(newest);
                jumpDoubtTime_.store(now);
                jumpInDoubt_.store(true);
                resynchronisationsCount_.fetch_add(1, std::memory_order_relaxed);
                if (followed_ || wentBackOnto_) sessionDoubtedChannels_ |= takenChannelsSinceMove_;
                noteFollowed_(newest);
                {
                    std::vector<std::shared_ptr<TBReadData>> none;
                    moveWindow_(resynchronisedAfter_, none, &lastSession, &newest, &outOfSession, now);
                }
                seen_(*packet, true);
                orderedPackets_.push_back(packet);
                newest = number;
                continue;
            case Place::jump:
                // One line a while, however many jumps a flood brings.
                if (jumpRun_.count == 0 && pf::timeReached(lastJumpLineTime_ + kTBDgramReceiverResyncQuietInterval, now)) {
                    lastJumpLineTime_ = now;
                    TBLogError(TB_FUNC, "packet #%u is %u ahead of #%u: held until later packets confirm it", number,
                               number - newest, newest);
                }
                if (holdIn_(jumpRun_, heldJumps_, packet)) {
                    jumpRunTime_ = now;
                    inOrderSinceJump_ = 0;
                }
                outOfSession++;
                if (!followJumpNow_(now)) {
                    continue;
                }
                // A stall on the air: what it lost stays a gap the book reports.
                TBLogError(TB_FUNC, "packets from #%u on confirm a jump from #%u: following them", jumpRun_.lowest, newest);
                jumpsFollowedCount_.fetch_add(1, std::memory_order_relaxed);
                jumpLeftAfter_.store(newest);
                jumpDoubtTime_.store(now);
                jumpInDoubt_.store(true);
                if (followed_ || wentBackOnto_) sessionDoubtedChannels_ |= takenChannelsSinceMove_;
                noteFollowed_(newest);
                moveWindow_(jumpRun_.lowest - 1, heldJumps_, &lastSession, &newest, &outOfSession, now);
                continue;
            case Place::inOrder:
                // Runs ahead and behind are weighed against what comes in order meanwhile: a
                // trickle off the peer's numbering must not hold it off for as long as it lasts,
                // nor a trickle in order keep the peer's own numbering from being followed.
                if (jumpRun_.count > 0) inOrderSinceJump_++;
                if (behindRun_.count > 0) inOrderSinceBehind_++;
                lastInLeadTime_ = lastWindowTime_ = lastInOrderTime_ = now;
                seen_(*packet, true);
                orderedPackets_.push_back(packet);
                newest = number;
                continue;
            case Place::newest:
                lastInLeadTime_ = lastWindowTime_ = now;
                // The same bytes again are a duplicate; others are not what was taken for the
                // number, and the number is told lost.
                seen_(*packet, false);
                duplicates++;
                continue;
            case Place::behind:
            case Place::farBehind:
                if (place == Place::farBehind) {
                    // Only the numbering a window last followed away from, or the one still heard
                    // behind a window that read on in order by steps further than the lead (each
                    // step within a burst's worth, so no jump rule held it): a peer whose numbering
                    // did move on never sends it again.
                    auto near = [number](uint32_t other) {
                        return (number > other ? number - other : other - number) <= kTBDgramReceiverMaxSequenceLead;
                    };
                    const bool left = followed_ && near(followLeftAfter_);
                    const bool heardBehind =
                        !pf::timeReached(behindHeardTime_ + kTBDgramReceiverResyncQuietInterval, now) && near(behindHeardUpTo_);
                    if (!left && !heardBehind) {
                        outOfSession++;
                        continue;
                    }
                    if (!left) {
                        // As a packet behind within the lead: the peer's numbering still comes, and
                        // what it brings too late was named by no book as lost.
                        lastInLeadTime_ = lastWindowTime_ = now;
                        if (seen_(*packet, false) == Seen::fresh) droppedLateChannels_ |= channelsOf_(*packet);
                    }
                } else {
                    lastInLeadTime_ = lastWindowTime_ = now;
                    if (number > lastSession) {
                        if (seen_(*packet, true) == Seen::other) {
                            outOfSession++;
                        } else {
                            outOfOrderPackets_.push_back(packet);
                        }
                        continue;
                    }
                    if (seen_(*packet, false) == Seen::fresh) droppedLateChannels_ |= channelsOf_(*packet);
                }
                outOfSession++;
                // The peer numbers from 1: a window never goes back to before that.
                if (number == 0) {
                    continue;
                }
                // Where the numbering behind is heard, rising as it comes: a window that reads on
                // in order past the lead of it still lets it in, one packet of it at a time.
                behindHeardUpTo_ = pf::timeReached(behindHeardTime_ + kTBDgramReceiverResyncQuietInterval, now)
                                       ? number
                                       : std::max(behindHeardUpTo_, number);
                behindHeardTime_ = now;
                if (holdIn_(behindRun_, heldBehind_, packet)) {
                    behindRunTime_ = now;
                    inOrderSinceBehind_ = 0;
                }
                // The numbering a jump left keeps it in doubt only with a run that could bring the
                // window back: a trickle of it must not keep the books from telling anything new.
                if (jumpInDoubt_.load() && behindRun_.count >= kTBDgramReceiverGoBackRunLength &&
                    behindRun_.count > inOrderSinceBehind_) {
                    jumpDoubtTime_.store(now);
                }
                if (!goBackNow_(now)) {
                    continue;
                }
                TBLogError(TB_FUNC, "packets from #%u on keep coming behind #%u, more than in order: going back to them",
                           behindRun_.lowest, newest);
                wentBackAfter_ = behindRun_.lowest - 1;
                // After a followed move the numbering behind was last taken where the window left it.
                wentBackFromFollowed_ = followed_;
                wentBackResumes_ = followed_ ? std::min(followLeftAfter_, wentBackAfter_) : wentBackAfter_;
                sessionWentBack_ = true;
                // Read in order, the numbering left was named by the books told meanwhile, numbers
                // the peer never sent: it refuses such a book, or takes it as read, and
                // acknowledges it either way, so its own datagrams that came too late under that
                // numbering are never told lost. (A followed numbering is kept out of the books
                // while in doubt, and the book tells them.)
                if (!followed_) sessionDoubtedChannels_ |= droppedLateChannels_;
                jumpInDoubt_.store(false);
                followed_ = false;
                wentBackOnto_ = true;
                goBacksCount_.fetch_add(1, std::memory_order_relaxed);
                moveWindow_(wentBackAfter_, heldBehind_, &lastSession, &newest, &outOfSession, now);
                continue;
        }
    }

    if (outOfOrderPackets_.empty()) {
        finalPackets_ = orderedPackets_;
    } else {
        std::stable_sort(outOfOrderPackets_.begin(), outOfOrderPackets_.end(),
                         [](const auto& a, const auto& b) { return a->compareToPacket(*b) < 0; });
        size_t i = 0;
        size_t j = 0;
        while (i < orderedPackets_.size() || j < outOfOrderPackets_.size()) {
            bool takeLate = i == orderedPackets_.size() ||
                            (j < outOfOrderPackets_.size() && outOfOrderPackets_[j]->compareToPacket(*orderedPackets_[i]) < 0);
            const auto& packet = takeLate ? outOfOrderPackets_[j++] : orderedPackets_[i++];
            if (finalPackets_.empty() || packet->compareToPacket(*finalPackets_.back()) > 0) {
                finalPackets_.push_back(packet);
                if (takeLate) {
                    recovered++;
                }
            } else if (packet->compareToPacket(*finalPackets_.back()) == 0) {
                duplicates++;
            } else {
                TBLogError(TB_FUNC, "Packet is out of sequence. This is a BUG. Should never happen");
            }
        }
    }
    // The window's newest, also when it moved and nothing above its new start came.
    recvSeqNumber_.store(newest, std::memory_order_relaxed);
    duplicatePacketsCount_.store(duplicates, std::memory_order_relaxed);
    outOfSessionPacketsCount_.store(outOfSession, std::memory_order_relaxed);
    recoveredPacketsCount_.store(recovered, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Messages

void TBDgramReceiver::extractMessages_() {
    sessionMessages_.clear();
    uint64_t dropped = 0;
    uint64_t pooled = 0;
    // A packet whose messages do not all fit is not handed out at all: the book then tells it
    // lost and the peer sends its messages again, where a packet cut short would pass as received.
    uint64_t room = sessionMessagesCapacity_;
    auto noRoom = [&](const std::shared_ptr<TBReadData>& packet) {
        const uint64_t count = 1 + messagesFollowing_(packet->messageInfo());
        if (count <= room) {
            room -= count;
            return false;
        }
        dropped += count;
        unprint_(packet->packetInfo().sequenceNumber);
        return true;
    };
    finalPackets_.erase(std::remove_if(finalPackets_.begin(), finalPackets_.end(), noRoom), finalPackets_.end());
    for (const auto& packet : finalPackets_) {
        sessionMessages_.push_back(packet);
        const TBMessageInfo* info = &packet->messageInfo();
        uint32_t number = packet->packetInfo().sequenceNumber;
        while (info->next) {
            if (info->nextLength < TBMessageHeaderLength) {
                TBLogError(TB_FUNC, "We have some data next, but is not large enough for message");
                TBLogError(TB_FUNC, "_messageInfo.nextLength:%d < TBMessageHeaderLength:%d", static_cast<int>(info->nextLength),
                           static_cast<int>(TBMessageHeaderLength));
                break;
            }
            if (pooled == messagePool_.size()) {
                messagePool_.emplace_back();
            }
            const auto& message = TBReadData::reusableReadDataFromPool(messagePool_[pooled++]);
            if (!message) {
                TBLogError(TB_FUNC, "cannot allocate a message reader");
                break;
            }
            TBMessageInfo parsed;
            TBReadData::getMessageInfo(&parsed, info->next, info->nextLength);
            parsed.index = info->index + 1;
            message->reuseWithBytes(parsed.payload, parsed.payloadLength, number, parsed.channel, parsed.type);
            message->setReceiveBlock(packet->receiveBlock());
            message->messageInfo() = parsed;
            message->setReassebled(false);
            sessionMessages_.push_back(message);
            info = &message->messageInfo();
        }
    }
    if (dropped > 0) {
        // Bounded so that a burst of tiny messages cannot run past the arrays.
        TBLogError(kAddMessage, "messages destination out of capacity");
        TBLogError(kAddMessage, "%llu messages of the burst dropped", static_cast<unsigned long long>(dropped));
    }
}

uint64_t TBDgramReceiver::messagesFollowing_(const TBMessageInfo& info) {
    uint64_t count = 0;
    TBMessageInfo walk = info;
    while (walk.next && walk.nextLength >= TBMessageHeaderLength) {
        TBReadData::getMessageInfo(&walk, walk.next, walk.nextLength);
        count++;
    }
    return count;
}

void TBDgramReceiver::addFinalMessage_(const std::shared_ptr<TBReadData>& message) {
    if (finalMessages_.size() >= sessionMessagesCapacity_) {
        TBLogError(kAddMessage, "messages destination out of capacity");
        return;
    }
    finalMessages_.push_back(message);
}

void TBDgramReceiver::addPendingSegment_(const std::shared_ptr<TBReadData>& message) {
    if (pendingSegments_.size() >= kTBDgramReceiverPendingSegmentsCapacity) {
        TBLogError(kAddMessage, "messages destination out of capacity");
        return;
    }
    pendingSegments_.push_back(message);
}

bool TBDgramReceiver::pendingMessageIsWhole_() const {
    if (pendingSegments_.empty()) {
        return false;
    }
    uint64_t present = 0;
    for (const auto& segment : pendingSegments_) {
        present += segment->messageInfo().payloadLength;
    }
    return present >= pendingSegments_.front()->messageInfo().payloadHeaderLength;
}

std::shared_ptr<TBReadData> TBDgramReceiver::copyMessageByReassembledPendingSegments_() const {
    if (pendingSegments_.empty()) {
        return nullptr;
    }
    const auto& head = pendingSegments_.front();
    const uint64_t headNumber = head->packetInfo().sequenceNumber;
    const uint64_t declared = head->messageInfo().payloadHeaderLength;
    uint64_t present = 0;
    for (size_t k = 0; k < pendingSegments_.size(); k++) {
        const auto& segment = pendingSegments_[k];
        // Consecutive packets only: a gap means a lost piece.
        if (k > 0 && static_cast<uint64_t>(segment->packetInfo().sequenceNumber) != headNumber + k) {
            return nullptr;
        }
        present += segment->messageInfo().payloadLength;
    }
    if (present != declared) {
        return nullptr;
    }
    auto* block = static_cast<uint8_t*>(malloc(declared));
    if (!block) {
        TBLogError(TB_FUNC, "cannot allocate %llu bytes", static_cast<unsigned long long>(declared));
        return nullptr;
    }
    uint64_t offset = 0;
    for (const auto& segment : pendingSegments_) {
        uint64_t length = segment->messageInfo().payloadLength;
        if (length > 0) {
            memcpy(block + offset, segment->bytes(), length);
        }
        offset += length;
    }
    auto message = TBReadData::messageWithBytesNoCopy(block, declared, true, head->packetInfo().sequenceNumber,
                                                      head->messageInfo().channel, head->messageInfo().type);
    if (message) {
        message->setReassebled(true);
    }
    return message;
}

bool TBDgramReceiver::isInDataCache_(const TBReadData& reader) {
    return reader.receiveBlock() != nullptr;
}

void TBDgramReceiver::keepPendingSegments_() {
    // The data cache is reused by the next session: the pieces kept move to memory of their own.
    for (auto& segment : pendingSegments_) {
        if (!isInDataCache_(*segment)) {
            continue;
        }
        auto copy = segment->copy();
        if (!copy) {
            TBLogError(TB_FUNC, "cannot keep a pending segment");
            pendingSegments_.clear();
            return;
        }
        // The copy's records still point into the cache.
        copy->messageInfo().payload = copy->bytes();
        copy->messageInfo().next = nullptr;
        copy->messageInfo().nextLength = 0;
        segment = std::move(copy);
    }
}

void TBDgramReceiver::reassembleMessages_() {
    finalMessages_.clear();
    for (const auto& message : sessionMessages_) {
        const TBMessageInfo& info = message->messageInfo();
        bool trailer = info.channel == kTBMessageSegmentChannel;
        bool head = !trailer && info.payloadLength < info.payloadHeaderLength;
        // A segment after a whole waiting message is the rest of another one, whose head was lost:
        // it ends the waiting message as a new message does, rather than spoiling it.
        bool continues = trailer && !pendingSegments_.empty() && !pendingMessageIsWhole_();
        if (!continues && !pendingSegments_.empty()) {
            if (auto whole = copyMessageByReassembledPendingSegments_()) {
                addFinalMessage_(whole);
            }
            pendingSegments_.clear();
        }
        if (continues || head) {
            addPendingSegment_(message);
        } else if (trailer) {
            // The rest of a message whose head was lost.
        } else {
            addFinalMessage_(message);
        }
    }
    if (!pendingSegments_.empty()) {
        if (auto whole = copyMessageByReassembledPendingSegments_()) {
            addFinalMessage_(whole);
            pendingSegments_.clear();
        } else {
            keepPendingSegments_();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Sessions

bool TBDgramReceiver::beginSession(uint64_t* sessionID, const std::shared_ptr<TBReadData>** receivedPackets,
                                   uint64_t* packetsCount, const std::shared_ptr<TBReadData>** receivedMessages,
                                   uint64_t* messagesCount, TBError* error) {
    if (sessionDidBegin_.load()) {
        // The caller forgot to end the last one; its messages must not be reused under it.
        TBAssert(!sessionDidBegin_.load(), "session has already begun");
        endReceiveSession(sessionID_.load());
    }
    if (!recvSessionPacketsWithError_(error)) {
        return false;
    }
    uint64_t number = sessionID_.fetch_add(1) + 1;
    if (sessionID) {
        *sessionID = number;
    }
    sessionDidBegin_.store(true);

    classifyPackets_();
    extractMessages_();
    reassembleMessages_();

    if (receivedPackets) {
        *receivedPackets = finalPackets_.data();
    }
    if (packetsCount) {
        *packetsCount = finalPackets_.size();
    }
    if (receivedMessages) {
        *receivedMessages = finalMessages_.data();
    }
    if (messagesCount) {
        *messagesCount = finalMessages_.size();
    }
    return true;
}

void TBDgramReceiver::endReceiveSession(uint64_t) {
    if (!sessionDidBegin_.load()) {
        return;
    }
    for (const auto& message : finalMessages_) {
        message->setMemoryInvalid(true);
    }
    for (const auto& message : sessionMessages_) {
        message->setMemoryInvalid(true);
    }
    for (const auto& packet : sessionPackets_) {
        packet->setMemoryInvalid(true);
    }
    finalMessages_.clear();
    sessionMessages_.clear();
    heldJumps_.clear();
    heldBehind_.clear();
    finalPackets_.clear();
    orderedPackets_.clear();
    outOfOrderPackets_.clear();
    sessionPackets_.clear();
    sessionDidBegin_.store(false);
}

void TBDgramReceiver::logPacketsStats_() const {
    std::string stats;
    char part[64];
    if (uint64_t n = recoveredPacketsCount()) {
        snprintf(part, sizeof part, "recovered: %llu ", static_cast<unsigned long long>(n));
        stats += part;
    }
    if (uint64_t n = outOfSessionPacketsCount()) {
        snprintf(part, sizeof part, "unrecoverable: %llu ", static_cast<unsigned long long>(n));
        stats += part;
    }
    if (uint64_t n = duplicatePacketsCount()) {
        snprintf(part, sizeof part, "duplicated: %llu ", static_cast<unsigned long long>(n));
        stats += part;
    }
    TBLogAlways("Packets %s", stats.c_str());
}
