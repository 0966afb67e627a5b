// The device's payload form. A file of its own so that users of TBDevice who never move it over
// the wire don't need the buffer library.
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBDevice.h"

std::shared_ptr<TBWriteData> TBDevice::writeData() const {
    std::optional<std::string> s = platformString();
    return TBWriteData::writeDataWithPropertyList(s ? pf::Value(*s) : pf::Value());
}

std::shared_ptr<TBDevice> TBDevice::initWithReadData(const std::shared_ptr<TBReadData>& readData) {
    if (!readData) return nullptr;
    std::optional<std::string> s = readData->propertyList().string();
    if (!s) return nullptr;
    return std::make_shared<TBDevice>(*s);
}
