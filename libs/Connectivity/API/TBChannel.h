// TBChannel: one of the thirteen numbered paths that the services share over the link.
//
// A channel sends through the stream or the datagram run time its driver supplies, hands received
// batches and loss reports to its delegate (the channel service) and tells it when the link comes
// and goes. The host is the concrete driver and makes the channels; tests drive channels through
// testing/ChannelTesting.
//
// Threads: receive handlers run on the run times' receive threads inside the delivery lock and pass
// each batch on synchronously; didConnect and didDisconnect run on the process-wide pulse thread;
// sends run on the caller's thread and read the driver's run times as the driver publishes them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Connectivity/Socket/Exchange/TBSocketRunTime.h"
#include "Connectivity/Socket/TBError.h"
#include "Platform/Foundation/Observable.h"

class TBChannel;
class TBWriteData;

// Channel numbers. 0 is the run times' own; 1 carries continuation segments; 3, 12 and 13 are
// unused; TBNumberOfChannels (14, with the framing) counts the numbers and names no channel.
inline constexpr uint8_t TBChannelRoot = 0;
inline constexpr uint8_t TBChannelMessageSegment = 1;
inline constexpr uint8_t TBChannelAnalytics = 2;
inline constexpr uint8_t TBChannelRPC = 4;
inline constexpr uint8_t TBChannelEvent = 5;
inline constexpr uint8_t TBChannelVideo = 6;
inline constexpr uint8_t TBChannelPreferences = 7;
inline constexpr uint8_t TBChannelDataTransfer = 8;
inline constexpr uint8_t TBChannelState = 9;
inline constexpr uint8_t TBChannelConnectivity = 10;
inline constexpr uint8_t TBChannelL10n = 11;

// The channel's name ("TBChannelVideo"), or "Unknonw:<n>" for a number without one.
std::string TBStringFromChannel(unsigned number);

// Where a channel's run times come from: the host, while a session is primary.
class TBChannelDriver {
public:
    virtual ~TBChannelDriver() = default;
    // Abstract: the base logs "Abstract" and answers none or NO.
    virtual std::shared_ptr<TBSocketRunTime> dgramRunTime() const;
    virtual std::shared_ptr<TBSocketRunTime> streamRunTime() const;
    virtual bool isConnected() const;
    // The field below, unless a driver measures it otherwise.
    virtual TBNetworkQuality networkQuality() const;
    void setNetworkQuality(const TBNetworkQuality& quality);

private:
    mutable std::mutex _qualityMutex;
    TBNetworkQuality _networkQuality;
};

// The channel service.
class TBChannelDelegate {
public:
    virtual ~TBChannelDelegate() = default;
    virtual void channelDidConnect(TBChannel& channel) {}
    virtual void channelDidDisconnect(TBChannel& channel) {}
    virtual void channelDgramDidReceiveMessages(TBChannel& channel, TBMessages messages, uint8_t type) = 0;
    virtual void channelStreamDidReceiveMessages(TBChannel& channel, TBMessages messages, uint8_t type) = 0;
    virtual void channelDgramDidLoseMessagesWithID(TBChannel& channel, const uint32_t* messageIDs, uint64_t count,
                                                   uint8_t type) = 0;
    // Datagram messages delivered on the channel may not have been the peer's.
    virtual void channelDgramDidDoubtReceivedMessages(TBChannel& channel) {}
};

class TBChannel : public pf::Observable, public std::enable_shared_from_this<TBChannel> {
public:
    // nullptr after "channel zero is reserved" (0), "channel %d is not valid" (14 and above) or
    // "driver is nil".
    static std::shared_ptr<TBChannel> channelWithNumber(uint8_t number, std::string name,
                                                        std::shared_ptr<TBChannelDriver> driver);

    uint8_t number() const { return _number; }
    const std::string& name() const { return _name; }
    const std::shared_ptr<TBChannelDriver>& driver() const { return _driver; }
    // The driver's; observable under "connected".
    bool isConnected() const;
    // The driver's; five zeros when it has no datagram run time.
    TBNetworkQuality networkQuality() const;
    // "<TBChannel:0x…  name>"
    std::string description() const;

    // Held weakly.
    void setDelegate(std::weak_ptr<TBChannelDelegate> delegate);
    std::shared_ptr<TBChannelDelegate> delegate() const;

    // Sends on the driver's stream run time with message identifier 0, or on its datagram run time
    // with the identifier. NO without a run time (not connected) or when the transmitter refuses;
    // the error is left as it was.
    bool streamSendMessage(const std::shared_ptr<TBWriteData>& message, uint8_t type, TBError* error);
    bool dgramSendMessage(const std::shared_ptr<TBWriteData>& message, uint8_t type, uint32_t ID, TBError* error);

    // Run-time receivers, registered by the driver for the channel's number.
    void dgramRunTimeDidReceiveMessages(TBSocketRunTime& runTime, TBMessages messages, uint8_t channel, uint8_t type);
    void streamRunTimeDidReceiveMessages(TBSocketRunTime& runTime, TBMessages messages, uint8_t channel, uint8_t type);
    void dgramRunTimeDidLoseMessagesWithID(TBSocketRunTime& runTime, const uint32_t* messageIDs, uint64_t count,
                                           uint8_t channel, uint8_t type);
    void dgramRunTimeDidDoubtReceivedMessages(TBSocketRunTime& runTime, uint8_t channel);
    // Registers the receivers above on the given run times (either may be null), or on the
    // driver's current ones.
    void registerWithRunTimes(const std::shared_ptr<TBSocketRunTime>& dgram,
                              const std::shared_ptr<TBSocketRunTime>& stream);
    void registerWithRunTimes();

    // The link came or went: tells the delegate, then observers of "connected".
    void didConnect();
    void didDisconnect();

    pf::Value valueForKey(std::string_view key) const override;

    TBChannel(uint8_t number, std::string name, std::shared_ptr<TBChannelDriver> driver);

private:
    const uint8_t _number;
    const std::string _name;
    const std::shared_ptr<TBChannelDriver> _driver;
    mutable std::mutex _delegateMutex;
    std::weak_ptr<TBChannelDelegate> _delegate;
};
