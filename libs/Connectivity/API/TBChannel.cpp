/*
 * Pairs a channel number with a driver that supplies run times. Each send asks the driver for its
 * current run time, so a send succeeds only while the driver has one. registerWithRunTimes
 * installs this channel's member functions as receivers for its number. Those receivers forward
 * batches, loss reports and doubts to the delegate, which is held weakly and read under a mutex.
 * didConnect and didDisconnect tell the delegate, then notify observers of "connected".
 * TBChannelDriver's run-time accessors are placeholders; only the network quality is stored in the
 * base.
 */
#include "Connectivity/API/TBChannel.h"

#include <cstdio>

#include "CorvaKit/Data/TBData.h"
#include "CorvaKit/Utils/TBLog.h"

std::string TBStringFromChannel(unsigned number) {
    switch (number) {
        case TBChannelRoot: return "TBChannelRoot";
        case TBChannelMessageSegment: return "TBChannelMessageSegment";
        case TBChannelAnalytics: return "TBChannelAnalytics";
        case TBChannelRPC: return "TBChannelRPC";
        case TBChannelEvent: return "TBChannelEvent";
        case TBChannelVideo: return "TBChannelVideo";
        case TBChannelPreferences: return "TBChannelPreferences";
        case TBChannelDataTransfer: return "TBChannelDataTransfer";
        case TBChannelState: return "TBChannelState";
        case TBChannelConnectivity: return "TBChannelConnectivity";
        case TBChannelL10n: return "TBChannelL10n";
        // TBNumberOfChannels is named here although it is not a channel.
        case TBNumberOfChannels: return "TBNumberOfChannels";
        // Numbers without a constant (3, 12, 13, and 14 or more apart from TBNumberOfChannels
        // itself) get the text "Unknonw:" with the number, e.g. "Unknonw:12".
        default: {
            char text[32];
            std::snprintf(text, sizeof text, "Unknonw:%u", number);
            return text;
        }
    }
}

// With the base answers, a channel sends nothing, reports not connected and reports default
// quality.
std::shared_ptr<TBSocketRunTime> TBChannelDriver::dgramRunTime() const {
    TBLogError(TB_FUNC, "Abstract");
    return nullptr;
}

std::shared_ptr<TBSocketRunTime> TBChannelDriver::streamRunTime() const {
    TBLogError(TB_FUNC, "Abstract");
    return nullptr;
}

bool TBChannelDriver::isConnected() const {
    TBLogError(TB_FUNC, "Abstract");
    return false;
}

TBNetworkQuality TBChannelDriver::networkQuality() const {
    // Copied under the mutex so that a reader never sees a quality half-written by
    // setNetworkQuality on another thread.
    std::lock_guard<std::mutex> guard(_qualityMutex);
    return _networkQuality;
}

void TBChannelDriver::setNetworkQuality(const TBNetworkQuality& quality) {
    std::lock_guard<std::mutex> guard(_qualityMutex);
    _networkQuality = quality;
}

std::shared_ptr<TBChannel> TBChannel::channelWithNumber(uint8_t number, std::string name,
                                                        std::shared_ptr<TBChannelDriver> driver) {
    // Zero is checked before the range, so it gets its own message. Valid numbers are 1 up to
    // TBNumberOfChannels minus 1, and the name is not checked.
    if (number == TBChannelRoot) {
        TBLogError(TB_FUNC, "channel zero is reserved");
        return nullptr;
    }
    if (number >= TBNumberOfChannels) {
        TBLogError(TB_FUNC, "channel %d is not valid", number);
        return nullptr;
    }
    if (!driver) {
        TBLogError(TB_FUNC, "driver is nil");
        return nullptr;
    }
    return std::make_shared<TBChannel>(number, std::move(name), std::move(driver));
}

TBChannel::TBChannel(uint8_t number, std::string name, std::shared_ptr<TBChannelDriver> driver)
    : _number(number), _name(std::move(name)), _driver(std::move(driver)) {}

// False without a driver.
bool TBChannel::isConnected() const { return _driver && _driver->isConnected(); }

TBNetworkQuality TBChannel::networkQuality() const {
    // Quality is reported only while a datagram run time exists. Otherwise the default value is
    // returned, even if a quality was stored earlier.
    if (!_driver || !_driver->dgramRunTime()) return TBNetworkQuality{};
    return _driver->networkQuality();
}

std::string TBChannel::description() const {
    char text[64];
    std::snprintf(text, sizeof text, "<TBChannel:%p ", static_cast<const void*>(this));
    // Only the prefix goes through the fixed buffer, and the name is appended as a std::string, so
    // long names are not cut.
    return text + _name + ">";
}

void TBChannel::setDelegate(std::weak_ptr<TBChannelDelegate> delegate) {
    std::lock_guard<std::mutex> guard(_delegateMutex);
    _delegate = std::move(delegate);
}

std::shared_ptr<TBChannelDelegate> TBChannel::delegate() const {
    std::lock_guard<std::mutex> guard(_delegateMutex);
    // Null once the delegate is gone, and every forwarder below then does nothing.
    return _delegate.lock();
}

bool TBChannel::streamSendMessage(const std::shared_ptr<TBWriteData>& message, uint8_t type, TBError* error) {
    // The run time is fetched on every call, so sends made between sessions fail rather than reach
    // an old run time. Stream sends always pass message ID 0.
    auto runTime = _driver ? _driver->streamRunTime() : nullptr;
    if (!runTime) return false;
    return runTime->sendMessage(message, _number, type, 0, error);
}

bool TBChannel::dgramSendMessage(const std::shared_ptr<TBWriteData>& message, uint8_t type, uint32_t ID,
                                 TBError* error) {
    auto runTime = _driver ? _driver->dgramRunTime() : nullptr;
    if (!runTime) return false;
    return runTime->sendMessage(message, _number, type, ID, error);
}

// The channel argument is ignored because receivers are registered only for this channel's own
// number.
void TBChannel::dgramRunTimeDidReceiveMessages(TBSocketRunTime&, TBMessages messages, uint8_t, uint8_t type) {
    if (auto d = delegate()) d->channelDgramDidReceiveMessages(*this, messages, type);
}

void TBChannel::streamRunTimeDidReceiveMessages(TBSocketRunTime&, TBMessages messages, uint8_t, uint8_t type) {
    if (auto d = delegate()) d->channelStreamDidReceiveMessages(*this, messages, type);
}

void TBChannel::dgramRunTimeDidLoseMessagesWithID(TBSocketRunTime&, const uint32_t* messageIDs, uint64_t count,
                                                  uint8_t, uint8_t type) {
    if (auto d = delegate()) d->channelDgramDidLoseMessagesWithID(*this, messageIDs, count, type);
}

void TBChannel::dgramRunTimeDidDoubtReceivedMessages(TBSocketRunTime&, uint8_t) {
    if (auto d = delegate()) d->channelDgramDidDoubtReceivedMessages(*this);
}

void TBChannel::registerWithRunTimes(const std::shared_ptr<TBSocketRunTime>& dgram,
                                     const std::shared_ptr<TBSocketRunTime>& stream) {
    // shared_from_this requires the channel to be owned by a shared_ptr, as channelWithNumber
    // arranges. Otherwise it throws std::bad_weak_ptr.
    auto self = shared_from_this();
    // The pen's events and their acknowledgements go ahead of the video's tiles where both share a
    // stream (the cable's second connection).
    if (_number == TBChannelEvent) {
        if (stream) stream->setUrgentChannel(_number);
        if (dgram) dgram->setUrgentChannel(_number);
    }
    if (stream) stream->setReceiverTarget(self, _number, &TBChannel::streamRunTimeDidReceiveMessages);
    // The datagram run time also gets the loss and doubt handlers, which the stream run time never
    // calls.
    if (dgram)
        dgram->setReceiverTarget(self, _number, &TBChannel::dgramRunTimeDidReceiveMessages,
                                 &TBChannel::dgramRunTimeDidLoseMessagesWithID,
                                 &TBChannel::dgramRunTimeDidDoubtReceivedMessages);
}

void TBChannel::registerWithRunTimes() {
    // Uses whatever run times the driver holds at the moment and skips null ones.
    if (_driver) registerWithRunTimes(_driver->dgramRunTime(), _driver->streamRunTime());
}

void TBChannel::didConnect() {
    if (auto d = delegate()) d->channelDidConnect(*this);
    // Observers re-read "connected" through valueForKey, which asks the driver, so the driver must
    // already report the new state.
    didChangeValueForKey("connected");
}

void TBChannel::didDisconnect() {
    if (auto d = delegate()) d->channelDidDisconnect(*this);
    didChangeValueForKey("connected");
}

pf::Value TBChannel::valueForKey(std::string_view key) const {
    if (key == "connected") return pf::Value(isConnected());
    // Keys other than "connected" yield an empty value.
    return {};
}
