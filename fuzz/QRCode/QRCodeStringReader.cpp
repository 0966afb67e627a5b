// A scanned QR code's text: any camera may show any code to the scanner.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../QuietLog.h"
#include "QRCode/ClientUI/TBQRCodeStringReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TBQRCodeStringReader reader(std::string(reinterpret_cast<const char*>(data), size));
    // At most one flag; the fields a flag withholds stay unset.
    if (reader.invalidCode() && reader.invalidVersion()) std::abort();
    if ((reader.invalidCode() || reader.invalidVersion()) &&
        (reader.hostname() || reader.accessSecret() || reader.addresses()))
        std::abort();
    if (reader.invalidCode() && reader.version()) std::abort();
    if (!reader.invalidCode() && !reader.invalidVersion()) {
        if (!reader.hostname() || !reader.accessSecret() || !reader.addresses()) std::abort();
        for (const std::string& address : *reader.addresses())
            if (address.size() < TBQRCodeMinAddressLength || address.find('/') != std::string::npos) std::abort();
    }
    return 0;
}
