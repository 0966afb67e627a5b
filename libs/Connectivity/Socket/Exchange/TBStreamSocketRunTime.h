// TBStreamSocketRunTime: a TCP socket of the link, the primary stream of every connection and, on
// the cable, the second connection too.
//
// Sends through a stream transmitter and receives through a stream receiver. There are no books:
// TCP loses nothing. The client reports in each pulse-back the bytes it received since the last
// one, from which the server measures throughput.
//
// A test hook drops the first message of the channels and every n-th after it, and reports each as
// lost 0.1 s later, as if the stream could lose messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Connectivity/Socket/Exchange/TBSocketRunTime.h"
#include "Connectivity/Socket/TBStreamTransmitter.h"

class TBStreamReceiver;

inline constexpr double kTBStreamSimulatedLossDelay = 0.1;

class TBStreamSocketRunTime : public TBSocketRunTime, public TBStreamTransmitterDelegate {
public:
    // nullptr after "Expected socket of type SOCK_STREAM" for any other socket. The keep-alive
    // stays disabled (the super socket enables it on its second run time).
    static std::shared_ptr<TBStreamSocketRunTime> runTimeWithSocket(const std::shared_ptr<TBSocket>& socket, int64_t role);
    ~TBStreamSocketRunTime() override;

    const char* className() const override { return "TBStreamSocketRunTime"; }

    // Queues the message on the transmitter and answers its answer; a non-zero identifier is
    // stored in the message. The error is never filled.
    bool sendMessage(const std::shared_ptr<TBWriteData>& message, uint8_t channel, uint8_t type, uint32_t ID,
                     TBError* error) override;

    void setUrgentChannel(uint8_t channel) override { _transmitter->setUrgentChannel(channel); }
    void setSupersedingType(uint8_t channel, uint8_t type) override { _transmitter->setSupersedingType(channel, type); }
    uint64_t queuedMessageCount() const override { return _transmitter->queueCount(); }

    // The socket's received-byte total at the last pulse-back.
    uint64_t totalBytesReceivedLast() const { return _totalBytesReceivedLast.load(); }

    // Simulated loss (test hook): with a rate of n, the first message and every n-th after it are
    // dropped (a rate of 0 drops only the first).
    void setSimulationDrop(bool drop, uint64_t rate);
    bool simulationDrop() const { return _simulationDrop.load(); }

    const std::shared_ptr<TBStreamTransmitter>& transmitter() const { return _transmitter; }
    const std::shared_ptr<TBStreamReceiver>& receiver() const { return _receiver; }

    // Transmitter delegate, on the transmitter's thread.
    void transmitterDidFailWithError(TBStreamTransmitter& transmitter, const TBError& error) override;

protected:
    TBStreamSocketRunTime(std::shared_ptr<TBSocket> socket, int64_t role);

    void didClose_() override;
    bool receiveSession_(TBError* error) override;
    std::vector<std::shared_ptr<TBWriteData>> clientPulseBackExtraMessages(const TBReadData& pulse) override;
    bool serverDidReceivePulseBackChildMessage(const std::shared_ptr<TBReadData>& child) override;

private:
    void simulateLoss_(uint32_t ID, uint8_t channel, uint8_t type);

    std::atomic<uint64_t> _totalBytesReceivedLast{0};
    const std::shared_ptr<TBStreamReceiver> _receiver;
    std::shared_ptr<TBStreamTransmitter> _transmitter;
    std::atomic<bool> _simulationDrop{false};
    std::atomic<uint64_t> _simulationDropCount{0};
    std::atomic<uint64_t> _simulationDropRate{0};
};
