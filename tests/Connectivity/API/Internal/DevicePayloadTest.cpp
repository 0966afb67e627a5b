// The device's payload form lives beside TBDevice but needs the buffer library, which this test
// program links.
#include <gtest/gtest.h>

#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBDevice.h"

namespace {

// A TBDevice made from a platform string, written with writeData and read back with
// initWithReadData, keeps the string and maps it to the expected platform constant.
TEST(DevicePayload, RoundTrip) {
    std::shared_ptr<TBWriteData> payload = TBDevice("iPad6,7").writeData();
    ASSERT_TRUE(payload);
    std::shared_ptr<TBDevice> device =
        TBDevice::initWithReadData(TBReadData::readDataWithBytes(payload->bytes(), payload->length()));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->platformString(), "iPad6,7");
    EXPECT_EQ(device->platform(), TBDevice_iPadPro1);
}

// A property-list payload holding a dictionary rather than text, four arbitrary bytes and a null
// reader each give nullptr, never a device.
TEST(DevicePayload, PayloadWithoutTextGivesNoDevice) {
    std::shared_ptr<TBWriteData> dictionary = TBWriteData::writeDataWithPropertyList(pf::Value::dictionary());
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(TBDevice::initWithReadData(TBReadData::readDataWithBytes(dictionary->bytes(), dictionary->length())), nullptr);
    const uint8_t junk[] = {0xff, 0x00, 0x13, 0x37};
    EXPECT_EQ(TBDevice::initWithReadData(TBReadData::readDataWithBytes(junk, sizeof junk)), nullptr);
    EXPECT_EQ(TBDevice::initWithReadData(nullptr), nullptr);
}

}  // namespace
