// TBDgramTransmitter: packs queued messages into sequence-numbered datagram packets and sends them
// on a UDP socket.
//
// A packet is 4 bytes of sequence number and then messages back to back, at most packetLength
// bytes in all. Messages that arrive within the coalescing wait share a packet; a packet whose
// messages reach packetLength - 40 bytes leaves at once. A message that does not fit the room left
// is cut: its first bytes (its header, declaring the full length, and as much payload as fits) end
// the packet, and the rest travels as segments on channel 1, typed with the segment index from 0,
// at the start of the following packets. The segments of one message thus leave in packets with
// consecutive numbers, and only the consumer thread numbers and sends packets.
//
// The delegate (the datagram run time, which records every packet in its sent book) hears of each
// packet before and after it is sent, on the consumer thread, with the messages that put bytes in
// it in packet order: a cut message in the packet of its head, each segment in its own packet.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Connectivity/Socket/TBError.h"
#include "Connectivity/Socket/TBTransmitter.h"

class TBDgramTransmitter;

class TBDgramTransmitterDelegate {
public:
    virtual ~TBDgramTransmitterDelegate() = default;
    // The packet has its sequence number and is about to be sent.
    virtual void transmitterWillSendPacket(TBDgramTransmitter& transmitter, const std::shared_ptr<TBWriteData>& packet,
                                           const std::vector<std::shared_ptr<TBWriteData>>& messages) {}
    virtual void transmitterDidSendPacket(TBDgramTransmitter& transmitter, const std::shared_ptr<TBWriteData>& packet,
                                          const std::vector<std::shared_ptr<TBWriteData>>& messages) {}
    // The packet could not be finalised or the socket refused it; its messages are lost.
    virtual void transmitterFailedToSendPacket(TBDgramTransmitter& transmitter,
                                               const std::shared_ptr<TBWriteData>& packet,
                                               const std::vector<std::shared_ptr<TBWriteData>>& messages,
                                               const TBError& error) {}
};

class TBDgramTransmitter : public TBTransmitter {
public:
    // Started. A packet length outside kTBDgramTransmitterMinPacketLength to
    // kTBDgramTransmitterMaxPacketLength gives an assertion line and is brought within them.
    // kind: how its thread is scheduled.
    static std::shared_ptr<TBDgramTransmitter> transmitterWithSocket(std::shared_ptr<TBSocket> socket,
                                                                     uint64_t packetLength = kTBDgramTransmitterPacketLength,
                                                                     uint64_t capacity = kTBTransmitterQueueCapacity,
                                                                     TBTransmitterThread kind = TBTransmitterThread::pen);

    uint64_t maxPacketLength() const { return _maxPacketLength; }
    // Room for messages after the sequence number.
    uint64_t maxPacketPayloadLength() const { return _maxPacketPayloadLength; }
    // Room for a payload behind the sequence number and one message header.
    uint64_t maxMessagePayloadLength() const { return _maxPacketLength - 8; }
    uint64_t minSegmentPayloadLength() const { return _minSegmentPayloadLength; }
    uint64_t sendThresholdLength() const { return _sendThresholdLength; }
    // Number of the last packet made; the first packet carries 1.
    uint32_t packetSeqNumber() const { return _packetSeqNumber.load(); }
    // Packets sent with more than one message, and the messages they carried.
    uint64_t coalescingSendPacketsCount() const { return _coalescingSendPacketsCount.load(); }
    uint64_t coalescingSendMessagesCount() const { return _coalescingSendMessagesCount.load(); }

    std::shared_ptr<TBDgramTransmitterDelegate> delegate() const;
    void setDelegate(std::weak_ptr<TBDgramTransmitterDelegate> delegate);

    // Test aid: switches the drop hook on (packets whose own drop flag is set, that carry a message
    // whose drop flag is set, or a message whose segment-drop index equals its type, are counted as
    // sent but never leave) and records the delay, which delays nothing.
    void setSendDelay_(uint32_t microseconds);
    bool unitTest() const { return _unitTest.load(); }
    uint32_t sendDelayUSEC() const { return _sendDelayUSEC.load(); }

protected:
    // Not started; the factory starts it.
    TBDgramTransmitter(std::shared_ptr<TBSocket> socket, uint64_t packetLength, uint64_t capacity);

    uint64_t consumeByCoalescing_() override;
    const char* className_() const override { return "TBDgramTransmitter"; }

private:
    using Messages = std::vector<std::shared_ptr<TBWriteData>>;

    // A numbered packet on its way to the socket, with the messages that put bytes in it.
    struct Outgoing {
        std::shared_ptr<TBWriteData> packet;
        Messages messages;
        bool dropped = false;  // kept off the wire by the drop hook
        bool failed = false;
        TBError error;
    };

    // Fills the pending packet from the pending segment and the queue, numbering every packet that
    // reaches the threshold; leaves what is still pending.
    void consumePendingPacket_(std::shared_ptr<TBWriteData>& packet, Messages& messages,
                               std::shared_ptr<TBWriteData>& nextSegmentedMessage, uint8_t& segmentIndex);
    // The next queued message: from those taken off the ring in one go, refilled when they run out.
    std::shared_ptr<TBWriteData> nextMessage_();
    bool hasQueuedMessage_();
    // Numbers the packet and tells the delegate it is about to be sent; it leaves with the next
    // flush_. A packet that cannot be numbered is reported failed at once.
    // The list is taken and left empty.
    void sendPacket_(std::shared_ptr<TBWriteData> packet, Messages& messages);
    // Sends the numbered packets in order, as few system calls as the socket needs, then tells the
    // delegate how each went.
    void flush_();
    bool unitTestDrop_(const std::shared_ptr<TBWriteData>& packet, const Messages& messages) const;

    // Consumer thread only.
    std::vector<Outgoing> _outgoing;  // the first _outgoingCount are numbered and waiting
    size_t _outgoingCount = 0;
    std::vector<std::shared_ptr<TBWriteData>> _wire;  // the packets of one flush that go out
    std::vector<size_t> _wireEntries;                 // and their places in _outgoing
    std::vector<std::shared_ptr<TBWriteData>> _taken;  // taken off the ring, not yet packed
    size_t _takenIndex = 0;

    uint64_t _maxPacketLength;
    uint64_t _minSegmentPayloadLength = kTBDgramTransmitterMinSegmentPayloadLength;
    uint64_t _maxPacketPayloadLength;
    uint64_t _sendThresholdLength;
    std::atomic<uint32_t> _packetSeqNumber{0};
    std::atomic<uint64_t> _coalescingSendPacketsCount{0};
    std::atomic<uint64_t> _coalescingSendMessagesCount{0};
    std::atomic<bool> _unitTest{false};
    std::atomic<uint32_t> _sendDelayUSEC{0};

    mutable std::mutex _delegateLock;
    std::weak_ptr<TBDgramTransmitterDelegate> _delegate;
};
