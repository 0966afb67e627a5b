// Replies from BlueZ and NetworkManager come from other programs. The input is a marshalled bus
// message; every reader must answer something or nothing without reading outside it.
#include <dbus/dbus.h>

#include <cstddef>
#include <cstdint>

#include "Platform/Devices/SystemBus/BusReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* m = dbus_message_demarshal(reinterpret_cast<const char*>(data), static_cast<int>(size), &error);
    dbus_error_free(&error);
    if (!m) return 0;
    (void)pf::bus::firstAdapterPowered(m);
    (void)pf::bus::objectPaths(m);
    (void)pf::bus::variantUint32(m);
    (void)pf::bus::variantObjectPath(m);
    (void)pf::bus::variantBytes(m);
    dbus_message_unref(m);
    return 0;
}
