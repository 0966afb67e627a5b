// TBDgramReceiver: the UDP socket of a Wi-Fi connection, read one burst of datagrams per receive
// session.
//
// A session waits for the first datagram and then takes, without waiting, whatever else is already
// there (up to the session capacity). It puts the packets in sequence-number order, drops
// duplicates and packets older than the last session's newest, splits the packets into messages
// and reassembles messages that the sender cut into segments. It never waits for a missing packet:
// the received book reports losses, and the segments of a message that lost a packet are dropped
// once the next complete message arrives.
//
// A packet numbered further ahead than a received book can span is dropped as a forgery, unless a
// run of such packets, coming while the peer's own numbering has gone quiet, shows that the
// numbering moved on for good: the receiver then follows it. A packet within that lead but well
// ahead of the newest (a jump) is held back the same way, until later packets confirm it while the
// window's own numbering stays quiet or, over a second, brings fewer packets than the jump; and when
// packets behind the newest keep coming while nothing arrives in order, or over a second outnumber
// those that do, the receiver goes back to them (after a followed numbering, also when they lie
// further behind than the lead; so too when the window read on in order by steps further than the
// lead from the packets that still come behind it). Either way no single datagram, nor a trickle
// of them however paced, keeps the window away from the numbering the peer keeps sending: only a
// flood that outnumbers the peer's own holds it, while it lasts.
//
// Whenever the window moves, what it did not take of the numbering it reads on in is left for the
// received book to tell lost: the numbers the window skips, and those it dropped as held back, too
// late or too far ahead before the move. A move that leaves datagrams taken in doubt (a go-back, or
// any move away from a numbering the window had followed or gone back to) names the channels those
// datagrams carried (sessionDoubtedChannels), as a conflict does for the datagram taken under its
// number, so that what they showed can be asked for again. A go-back from a numbering read in order,
// or a conflict there, also names the channels of the datagrams dropped as too late since the
// window last moved: the books told meanwhile named a number the peer had not sent (a forged
// newest), and the peer refuses such a book, or takes it as read, and acknowledges it either way,
// so no book tells them lost.
//
// The receiver keeps a fingerprint of the datagram it took for each recent number. A datagram that
// comes again with other bytes for a number already taken is a conflict: it is dropped, and the
// session names its number (sessionConflicts) so that the received book can tell it lost and the
// peer sends its messages again. The same bytes again are an ordinary duplicate. A datagram of 8
// bytes or fewer, or one longer than the room kept for it, is dropped with an error line and the
// burst goes on; so is a packet whose messages do not all fit in the session's room, and it is not
// handed out, so that the book tells it lost rather than received. Messages and
// packets handed out read the receiver's memory until endReceiveSession; a reassembled message owns
// its bytes. Nothing allocates per datagram.
//
// Used by one receive thread; the counters below may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CorvaKit/Data/TBReceiveBlock.h"

#include "Connectivity/Socket/TBError.h"
#include "Connectivity/Socket/TBReceiver.h"

class TBReadData;
class TBSocket;
struct TBMessageInfo;

class TBDgramReceiver {
public:
    // nullptr without a socket or when the memory cannot be had.
    static std::shared_ptr<TBDgramReceiver> receiverWithSocket(std::shared_ptr<TBSocket> socket,
                                                               uint64_t packetLength = kTBDgramReceiverPacketLength,
                                                               uint64_t sessionCapacity = kTBDgramReceiverSessionCapacity);
    TBDgramReceiver(std::shared_ptr<TBSocket> socket, uint64_t packetLength, uint64_t sessionCapacity);
    TBDgramReceiver(const TBDgramReceiver&) = delete;
    TBDgramReceiver& operator=(const TBDgramReceiver&) = delete;
    ~TBDgramReceiver();

    // Blocks until a datagram arrives, reads the burst and hands out the valid packets (in
    // sequence order) and the complete messages (in order). The arrays stay the receiver's; every
    // out argument may be null. false with the error when a receive fails; the session is then
    // not open.
    bool beginSession(uint64_t* sessionID, const std::shared_ptr<TBReadData>** receivedPackets, uint64_t* packetsCount,
                      const std::shared_ptr<TBReadData>** receivedMessages, uint64_t* messagesCount, TBError* error);
    // Marks every packet and message handed out memoryInvalid and closes the session; the session
    // number is not consulted. Pending segments stay for the next session.
    void endReceiveSession(uint64_t sessionID);

    // A time limit for the first receive of a session (0: none); the session then fails with
    // TBSocketTimeoutErrorCode.
    void setRecvTimeout_(double seconds);
    // One console line "Packets recovered: … unrecoverable: … duplicated: …" of the non-zero
    // statistics of the last session.
    void logPacketsStats_() const;
    // Domain "TBDgramReceiver", the text under "err".
    static TBError errorWithCode_(int64_t code, const std::string& message);

    const std::shared_ptr<TBSocket>& socket() const { return socket_; }
    uint64_t packetMaxLength() const { return packetMaxLength_; }
    uint64_t sessionPacketsCapacity() const { return sessionPacketsCapacity_; }
    uint64_t sessionMessagesCapacity() const { return sessionMessagesCapacity_; }
    // Highest packet sequence number accepted so far.
    uint32_t recvSeqNumber() const { return recvSeqNumber_.load(std::memory_order_relaxed); }
    uint64_t sessionID() const { return sessionID_.load(std::memory_order_relaxed); }
    bool sessionDidBegin() const { return sessionDidBegin_.load(std::memory_order_relaxed); }
    // Statistics of the last session: late packets merged back in order, packets too late to use,
    // duplicates, and datagrams dropped as malformed.
    uint64_t recoveredPacketsCount() const { return recoveredPacketsCount_.load(std::memory_order_relaxed); }
    uint64_t outOfSessionPacketsCount() const { return outOfSessionPacketsCount_.load(std::memory_order_relaxed); }
    uint64_t duplicatePacketsCount() const { return duplicatePacketsCount_.load(std::memory_order_relaxed); }
    uint64_t invalidPacketsCount() const { return invalidPacketsCount_.load(std::memory_order_relaxed); }
    // Readers of a message still waiting for its segments.
    uint64_t pendingSegmentsCount() const { return pendingSegments_.size(); }
    // The last session followed a peer whose numbering moved on for good; the numbers up to
    // resynchronisedAfter() were left behind (the run's packets dropped before it among them).
    bool sessionResynchronised() const { return sessionResynchronised_; }
    uint32_t resynchronisedAfter() const { return resynchronisedAfter_; }
    uint64_t resynchronisationsCount() const { return resynchronisationsCount_.load(std::memory_order_relaxed); }
    // The last session went back to the numbering behind the newest: it reads on after
    // wentBackAfter(), and whatever a received book holds above that number the peer never sent.
    bool sessionWentBack() const { return sessionWentBack_; }
    uint32_t wentBackAfter() const { return wentBackAfter_; }
    // The go-back left a numbering the window had followed (a jump, or one far ahead); it then
    // resumes the numbering after wentBackResumes(), the last number it took of it before it
    // followed away (or wentBackAfter(), when lower): what the peer sent after that and the window
    // did not take is lost.
    bool wentBackFromFollowed() const { return wentBackFromFollowed_; }
    uint32_t wentBackResumes() const { return wentBackResumes_; }
    uint64_t goBacksCount() const { return goBacksCount_.load(std::memory_order_relaxed); }
    // Jumps within the lead followed once confirmed.
    uint64_t jumpsFollowedCount() const { return jumpsFollowedCount_.load(std::memory_order_relaxed); }
    // Numbers that came again in the last session with other bytes than the datagram taken for
    // them (each once, ascending order not promised), and how many such datagrams came in all.
    const std::vector<uint32_t>& sessionConflicts() const { return sessionConflicts_; }
    uint64_t conflictsCount() const { return conflictsCount_.load(std::memory_order_relaxed); }
    // Bit c set: datagrams taken for channel c (in this or an earlier session) are in doubt since
    // this session, through a conflict or a move of the window away from their numbering. A
    // trailing segment, whose channel its head alone knows, sets every bit.
    uint32_t sessionDoubtedChannels() const { return sessionDoubtedChannels_; }
    // The newest number a received book may name for now: after a jump was followed, packets of
    // the numbering it left may still come and show it forged (a flood can hold them up for a
    // while), so books name nothing above the number it left until none of them has come for the
    // quiet interval; a book sent with forged numbers in it would make the peer take its later
    // books for old ones. UINT32_MAX when nothing is in doubt. Any thread.
    uint32_t bookableUpTo() const;

private:
    // Outcome of one receive into a slot.
    enum class Recv { datagram, dropped, empty, passed, failed };

    bool recvSessionPacketsWithError_(TBError* error);
    Recv recvAtIndex_(uint64_t slot, TBError* error);
    void classifyPackets_();
    // Datagrams off the window in one direction, across sessions: how many (each numbered above
    // the one before), the first, the lowest and the highest.
    struct Run {
        uint64_t count = 0;
        uint32_t first = 0;
        uint32_t lowest = 0;
        uint32_t highest = 0;
        // Counts a packet in; one beyond the lead of the run's first starts a run of its own, so
        // scattered forgeries never add up. Repeats and stragglers of the run count once. true
        // when the packet started a run.
        bool add(uint32_t number);
    };
    // Notes when the window's own numbering was last heard, for every packet of the burst at once:
    // the order a burst was read in tells nothing of when its datagrams came, and a receive thread
    // that was late to run must not take the burst's first datagrams for a quiet link.
    void noteWindowHeard_(uint32_t newest, double now);
    // Moves the window to read on after `after`: the session's packets of the run held back come
    // in, anything taken above it goes, and every run starts afresh.
    void moveWindow_(uint32_t after, std::vector<std::shared_ptr<TBReadData>>& held, uint32_t* lastSession,
                     uint32_t* newest, uint64_t* outOfSession, double now);
    // Counts a packet into a run and keeps it among the run's packets of this session.
    // true when the packet started the run.
    static bool holdIn_(Run& run, std::vector<std::shared_ptr<TBReadData>>& held, const std::shared_ptr<TBReadData>& packet);
    static void clearRun_(Run& run, std::vector<std::shared_ptr<TBReadData>>& held);
    // The window followed packets away from the numbering up to `left`.
    void noteFollowed_(uint32_t left);
    // The run behind has earned a go-back; the jump run, a follow.
    bool goBackNow_(double now) const;
    bool followJumpNow_(double now) const;
    // A run that lost its second against the window's own numbering starts afresh: a trickle
    // counts for no more than it brings over a second.
    void restartLostRuns_(double now);
    // Whether the datagram taken for the packet's number (if one is known) had the same bytes; a
    // packet that finds none and is to be taken leaves its own print. `other` counts a conflict.
    enum class Seen { fresh, same, other };
    Seen seen_(const TBReadData& packet, bool take);
    void unprint_(uint32_t number);
    // Channels of the messages a packet carries.
    static uint32_t channelsOf_(const TBReadData& packet);
    void extractMessages_();
    // Messages after this one in the same packet.
    static uint64_t messagesFollowing_(const TBMessageInfo& info);
    void reassembleMessages_();
    void addFinalMessage_(const std::shared_ptr<TBReadData>& message);
    void addPendingSegment_(const std::shared_ptr<TBReadData>& message);
    // The waiting segments hold as many bytes as their head declares.
    bool pendingMessageIsWhole_() const;
    std::shared_ptr<TBReadData> copyMessageByReassembledPendingSegments_() const;
    void keepPendingSegments_();
    static bool isInDataCache_(const TBReadData& reader);

    const std::shared_ptr<TBSocket> socket_;
    // Whether the next receive waits; the rest of a burst is taken with MSG_DONTWAIT, so the
    // socket's own flags, which the transmitter's sends share, never change.
    bool socketBlocking_ = true;
    uint64_t emptyRecvCycles_ = 0;
    const uint64_t packetMaxLength_;
    std::atomic<uint32_t> recvSeqNumber_{0};
    std::atomic<uint64_t> sessionID_{0};
    std::atomic<bool> sessionDidBegin_{false};
    std::atomic<double> recvTimeout_{0};

    // One block of packetMaxLength_ bytes per datagram slot of a session (a slot whose block a
    // reader keeps gets another), and a reusable reader per slot.
    TBReceiveBlockPool slotBlocks_;
    std::vector<std::shared_ptr<TBReadData>> slotReaders_;
    const uint64_t sessionPacketsCapacity_;
    std::vector<std::shared_ptr<TBReadData>> sessionPackets_;
    std::vector<std::shared_ptr<TBReadData>> orderedPackets_;
    std::vector<std::shared_ptr<TBReadData>> outOfOrderPackets_;
    std::vector<std::shared_ptr<TBReadData>> finalPackets_;
    std::atomic<uint64_t> recoveredPacketsCount_{0};
    std::atomic<uint64_t> outOfSessionPacketsCount_{0};
    std::atomic<uint64_t> duplicatePacketsCount_{0};
    std::atomic<uint64_t> invalidPacketsCount_{0};
    // Datagrams in a row beyond the lead; jumps within it; packets behind the newest, too late.
    Run aheadRun_;
    Run jumpRun_;
    Run behindRun_;
    std::vector<std::shared_ptr<TBReadData>> heldJumps_;
    std::vector<std::shared_ptr<TBReadData>> heldBehind_;
    // When the last packet within the lead of the newest came, the last of the window's own
    // numbering (in order or behind, no jump), and the last in order (at first: when the receiver
    // was made).
    double lastInLeadTime_ = 0;
    double lastWindowTime_ = 0;
    double lastInOrderTime_ = 0;
    double lastJumpLineTime_ = 0;
    bool sessionResynchronised_ = false;
    uint32_t resynchronisedAfter_ = 0;
    std::atomic<uint64_t> resynchronisationsCount_{0};
    bool sessionWentBack_ = false;
    uint32_t wentBackAfter_ = 0;
    uint32_t wentBackResumes_ = 0;
    bool wentBackFromFollowed_ = false;
    std::atomic<uint64_t> goBacksCount_{0};
    std::atomic<uint64_t> jumpsFollowedCount_{0};
    // When the run behind began, and the packets taken in order since; the same for the jump run.
    double behindRunTime_ = 0;
    uint64_t inOrderSinceBehind_ = 0;
    // The highest packet of the numbering behind the newest, and when one came last (forgotten
    // when the window moves, and after the quiet interval without one).
    uint32_t behindHeardUpTo_ = 0;
    double behindHeardTime_ = 0;
    double jumpRunTime_ = 0;
    uint64_t inOrderSinceJump_ = 0;
    // The window followed a move (a jump or a numbering that moved on) away from the numbering up
    // to this number, and has not gone back since.
    bool followed_ = false;
    uint32_t followLeftAfter_ = 0;
    // The window went back and has not followed a move since.
    bool wentBackOnto_ = false;
    // Channels of the datagrams taken since the window last moved, and of the fresh ones dropped
    // as too late (behind the last session's newest) meanwhile.
    uint32_t takenChannelsSinceMove_ = 0;
    uint32_t droppedLateChannels_ = 0;
    uint32_t sessionDoubtedChannels_ = 0;
    // The fingerprint of the datagram taken for each recent number, by number modulo the size.
    struct Print {
        bool taken = false;
        uint32_t number = 0;
        uint64_t length = 0;
        uint64_t print = 0;
        uint32_t channels = 0;
    };
    std::vector<Print> prints_;
    std::vector<uint32_t> sessionConflicts_;
    std::atomic<uint64_t> conflictsCount_{0};
    // A jump followed whose numbering is still in doubt: the number it left, and when a packet of
    // that numbering (or the jump itself) came last.
    std::atomic<bool> jumpInDoubt_{false};
    std::atomic<uint32_t> jumpLeftAfter_{0};
    std::atomic<double> jumpDoubtTime_{0};

    // Readers of the messages after the first of each packet, made as bursts need them and reused.
    const uint64_t sessionMessagesCapacity_;
    std::vector<std::shared_ptr<TBReadData>> messagePool_;
    std::vector<std::shared_ptr<TBReadData>> sessionMessages_;
    std::vector<std::shared_ptr<TBReadData>> pendingSegments_;
    std::vector<std::shared_ptr<TBReadData>> finalMessages_;
};
