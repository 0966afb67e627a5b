/*
 * Stands in for a link in service tests: a stream and a datagram run time, never started, turn
 * every sendMessage into a call to record_, which copies the message's channel, type, ID and bytes
 * into a list under the mutex. Before anything is recorded, the refusal flag and a countdown
 * budget decide whether a send answers false. The free helpers work the other way round: they
 * build readers and property-list bytes for messages a test delivers, and they wait on the pulse
 * thread.
 */
#include "ChannelTesting/CaptureDriver.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>

#include "Connectivity/Socket/Exchange/TBSocketRunTime.h"
#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"

namespace vxtest {

namespace {

// Never started: it only takes sends.
class CaptureRunTime : public TBSocketRunTime {
public:
    CaptureRunTime(CaptureDriver* driver, bool datagram)
        : TBSocketRunTime(datagram ? TBSocket::dgramSocketIPv4() : TBSocket::streamSocketIPv4(), TBPeerRoleClient),
          _driver(driver),
          _datagram(datagram) {}
    // Records the message instead of writing it to a socket, and leaves the error argument
    // untouched, so a refused send answers false with no error filled.
    bool sendMessage(const std::shared_ptr<TBWriteData>& message, uint8_t channel, uint8_t type, uint32_t ID,
                     TBError*) override {
        return _driver->record_(_datagram, message, channel, type, ID);
    }

private:
    CaptureDriver* _driver;
    bool _datagram;
};

}  // namespace

// A payload that the reader cannot parse gives a null Value rather than a failure.
pf::Value CapturedMessage::propertyList() const {
    auto reader = TBReadData::readDataWithBytes(payload.data(), payload.size());
    return reader ? reader->propertyList() : pf::Value();
}

CaptureDriver::CaptureDriver()
    : _stream(std::make_shared<CaptureRunTime>(this, false)), _dgram(std::make_shared<CaptureRunTime>(this, true)) {}

// Both run times exist from construction, but a disconnected driver hides them, so channels see no
// run time until setConnected(true).
std::shared_ptr<TBSocketRunTime> CaptureDriver::dgramRunTime() const { return isConnected() ? _dgram : nullptr; }

std::shared_ptr<TBSocketRunTime> CaptureDriver::streamRunTime() const { return isConnected() ? _stream : nullptr; }

bool CaptureDriver::record_(bool datagram, const std::shared_ptr<TBWriteData>& message, uint8_t channel,
                            uint8_t type, uint32_t ID) {
    // Refusal is checked before the budget, so sends refused this way use up nothing that
    // acceptOnly set.
    if (!message || _refuse.load()) return false;
    std::lock_guard<std::mutex> guard(_mutex);
    // The budget is read and lowered under the mutex, so two sends cannot both take the last slot,
    // and -1 never counts down. With acceptOnly(2), the budget goes 2 to 1, then 1 to 0, and every
    // later send answers false.
    int64_t budget = _budget.load();
    if (budget == 0) return false;
    if (budget > 0) _budget.store(budget - 1);
    CapturedMessage captured;
    captured.datagram = datagram;
    captured.channel = channel;
    captured.type = type;
    captured.ID = ID;
    // A message without bytes is still recorded, with an empty payload.
    if (message->bytes()) captured.payload.assign(message->bytes(), message->bytes() + message->length());
    _sent.push_back(std::move(captured));
    return true;
}

// Returns a copy, so a test can inspect it while the run times keep recording.
std::vector<CapturedMessage> CaptureDriver::sent() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _sent;
}

void CaptureDriver::clearSent() {
    std::lock_guard<std::mutex> guard(_mutex);
    _sent.clear();
}

std::shared_ptr<TBReadData> messageWithBytes(const std::vector<uint8_t>& payload, uint8_t channel, uint8_t type) {
    // The payload goes into a fresh malloc buffer of at least one byte, so an empty payload still
    // has a buffer; the reader is built over that buffer without a second copy.
    void* copy = std::malloc(payload.empty() ? 1 : payload.size());
    if (!payload.empty()) std::memcpy(copy, payload.data(), payload.size());
    return TBReadData::messageWithBytesNoCopy(copy, payload.size(), true, 0, channel, type);
}

std::vector<uint8_t> propertyListBytes(const pf::Value& value) {
    auto data = TBWriteData::writeDataWithPropertyList(value);
    if (!data || !data->bytes()) return {};
    return std::vector<uint8_t>(data->bytes(), data->bytes() + data->length());
}

// The promise is shared so that the posted task still owns it if the wait times out and this
// function returns first.
bool pulseThreadRanWhatWasPosted(double seconds) {
    auto done = std::make_shared<std::promise<void>>();
    auto ran = done->get_future();
    TBSocketRunTime::pulseThread().runLoop().post([done] { done->set_value(); });
    // True only when the posted task ran within the limit; on false the task stays posted and may
    // still run later.
    return ran.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
}

}  // namespace vxtest
