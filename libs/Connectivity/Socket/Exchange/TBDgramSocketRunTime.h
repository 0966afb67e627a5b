// TBDgramSocketRunTime: the UDP socket of a Wi-Fi connection.
//
// Sends through a datagram transmitter and records every packet's messages in a sent book;
// receives bursts through a datagram receiver and records every packet in a received book. The
// books travel in the pulses of channel 0: the peer's book, compared with the sent book, gives the
// lost messages, reported to their channels by identifier (grouped by channel and type, at most
// 1000 per call), and the bytes delivered, from which the server measures throughput. A client
// that has heard nothing for 0.1 s sends a backup pulse every 0.1 s so that the peer still hears
// from it.
//
// Book processing and loss reports run on the receive thread inside the delivery lock, so loss
// handlers run one at a time with the receive handlers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Connectivity/Socket/Exchange/TBSocketRunTime.h"
#include "Connectivity/Socket/TBDgramTransmitter.h"
#include "Connectivity/Socket/TBRecvBook.h"
#include "Connectivity/Socket/TBSentBook.h"

class TBDgramReceiver;
class TBDgramSocketRunTime;

// Books and sizes of the datagram run time.
inline constexpr uint64_t kTBDgramRunTimeRecvBookCapacity = 30000;
inline constexpr uint64_t kTBDgramRunTimeSentBookCapacity = 60000;
inline constexpr uint64_t kTBDgramRunTimeLostMessagesCapacity = 2000;
// Most identifiers one loss report carries.
inline constexpr uint64_t kTBDgramRunTimeMaxLossReport = 1000;
inline constexpr double kTBClientBackupPulseInterval = 0.1;

// Test hook: hears of every packet before it is sent, on the transmitter's thread.
class TBDgramSocketRunTimeUnitTestDelegate {
public:
    virtual ~TBDgramSocketRunTimeUnitTestDelegate() = default;
    virtual void socketRunTimeWillSendPacket(TBDgramSocketRunTime& runTime, const std::shared_ptr<TBWriteData>& packet,
                                             const std::vector<std::shared_ptr<TBWriteData>>& messages) {}
};

class TBDgramSocketRunTime : public TBSocketRunTime, public TBDgramTransmitterDelegate {
public:
    // nullptr after "Expected socket of type SOCK_DGRAM" for any other socket. The keep-alive is
    // enabled and RTT starts at 0.
    static std::shared_ptr<TBDgramSocketRunTime> runTimeWithSocket(const std::shared_ptr<TBSocket>& socket, int64_t role);
    ~TBDgramSocketRunTime() override;

    const char* className() const override { return "TBDgramSocketRunTime"; }

    // Queues the message on the transmitter; a refusal is reported to the delegate as error 3000
    // and answers false. The error is never filled.
    bool sendMessage(const std::shared_ptr<TBWriteData>& message, uint8_t channel, uint8_t type, uint32_t ID,
                     TBError* error) override;
    // Empties both books and forgets what the peer's books said, as a new run time starts them.
    // Not while started: for a harness that hands one run time exchange after exchange, which
    // would cost more to make anew each time than to play.
    void restartBooks();

    // Server role: the acknowledgement of the client's last book, sent with the next pulse.
    uint32_t currentRecvBookAck() const { return _currentRecvBookAck.load(); }
    void setCurrentRecvBookAck(uint32_t ack) { _currentRecvBookAck.store(ack); }
    // From the peer's books: bytes of this side's packets the peer received, packets it received
    // and packets it missed.
    uint64_t totalBytesDelivered() const { return _totalBytesDelivered.load(); }
    uint64_t numberOfPacketsDelivered() const { return _numberOfPacketsDelivered.load(); }
    uint64_t numberOfPacketsLost() const { return _numberOfPacketsLost.load(); }
    // The last sequence number of the peer's book processed so far.
    uint32_t bookLastPacketSeqNumber() const { return _bookLastPacketSeqNumber.load(); }
    // The newest number of the received book told to the peer so far: the peer's acknowledgements
    // trim the book no further.
    uint32_t recvBookToldUpTo() const { return _recvBookToldUpTo.load(); }

    const std::shared_ptr<TBRecvBook>& recvBook() const { return _recvBook; }
    const std::shared_ptr<TBSentBook>& sentBook() const { return _sentBook; }
    uint64_t queuedMessageCount() const override { return _transmitter ? _transmitter->queueCount() : 0; }
    const std::shared_ptr<TBDgramTransmitter>& transmitter() const { return _transmitter; }
    const std::shared_ptr<TBDgramReceiver>& receiver() const { return _receiver; }

    std::shared_ptr<TBDgramSocketRunTimeUnitTestDelegate> unitTestDelegate() const;
    void setUnitTestDelegate(std::shared_ptr<TBDgramSocketRunTimeUnitTestDelegate> delegate);

    // Transmitter delegate, on the transmitter's thread.
    void transmitterWillSendPacket(TBDgramTransmitter& transmitter, const std::shared_ptr<TBWriteData>& packet,
                                   const std::vector<std::shared_ptr<TBWriteData>>& messages) override;
    void transmitterFailedToSendPacket(TBDgramTransmitter& transmitter, const std::shared_ptr<TBWriteData>& packet,
                                       const std::vector<std::shared_ptr<TBWriteData>>& messages,
                                       const TBError& error) override;

protected:
    TBDgramSocketRunTime(std::shared_ptr<TBSocket> socket, int64_t role);

    void startWithPulse_(bool pulse) override;
    void setIdle_(bool idle) override;
    void close_() override;
    void didClose_() override;
    bool receiveSession_(TBError* error) override;
    std::vector<std::shared_ptr<TBWriteData>> serverPulseMessages() override;
    std::shared_ptr<TBWriteData> clientDidReceivePulseChildMessage(const std::shared_ptr<TBReadData>& child) override;
    std::vector<std::shared_ptr<TBWriteData>> clientPulseBackExtraMessages(const TBReadData& pulse) override;
    bool serverDidReceivePulseBackChildMessage(const std::shared_ptr<TBReadData>& child) override;

private:
    void clientStartBackupPulseTimer_();
    void clientStopBackupPulseTimer_();
    void clientBackupPulseTimer_();

    // The own received book as child 3, its oldest part when it is longer than a pulse may carry; a
    // book that cannot be encoded at all is cleared.
    std::shared_ptr<TBWriteData> recvBookMessage_(uint32_t most = UINT32_MAX);
    std::shared_ptr<TBWriteData> clientDidReceiveRecvBookData_(const std::shared_ptr<TBReadData>& child);
    void serverDidReceiveBookData_(const std::shared_ptr<TBReadData>& child);
    void unisexDidReceiveBookAck_(const std::shared_ptr<TBReadData>& child);
    // Answers the bytes of this side's packets the peer's book shows as delivered since the last
    // book, and reports the messages it shows as lost.
    uint64_t processRecvBook_(const std::shared_ptr<TBRecvBook>& book);
    uint64_t processRelevantRecvBook_(const std::shared_ptr<TBRecvBook>& book);
    void notifyForLostMessagesWithRecvBook_(const std::shared_ptr<TBRecvBook>& book);

    std::shared_ptr<pf::Timer> _clientBackupPulseTimer;  // under timersLock_()
    const std::shared_ptr<TBRecvBook> _recvBook;
    const std::shared_ptr<TBSentBook> _sentBook;
    std::atomic<uint32_t> _bookLastPacketSeqNumber{0};
    // The highest pulse number a pulse-back's book was bounded by.
    std::atomic<uint32_t> _pulseAnsweredUpTo{0};
    // The highest number a book this side sent named.
    std::atomic<uint32_t> _recvBookToldUpTo{0};
    // Work spaces of the receive thread.
    std::vector<TBPacketRange> _lostPacketRangesCache;
    std::vector<uint32_t> _lostMessageIDsCache;
    std::vector<TBSentMessageEntry> _lostMessageSentInfoCache;
    std::shared_ptr<TBDgramTransmitter> _transmitter;
    const std::shared_ptr<TBDgramReceiver> _receiver;
    std::atomic<uint32_t> _currentRecvBookAck{0};
    std::atomic<uint64_t> _totalBytesDelivered{0};
    std::atomic<uint64_t> _numberOfPacketsDelivered{0};
    std::atomic<uint64_t> _numberOfPacketsLost{0};
    mutable std::mutex _unitTestDelegateLock;
    std::shared_ptr<TBDgramSocketRunTimeUnitTestDelegate> _unitTestDelegate;
};
