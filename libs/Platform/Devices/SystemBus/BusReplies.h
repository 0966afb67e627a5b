// Readers of the replies this system asks of other programs over the bus. The replies come from
// outside the process, so each reader checks every type it meets and answers nothing for a reply
// of another shape.
#pragma once

#include <dbus/dbus.h>

#include <optional>
#include <string>
#include <vector>

namespace pf::bus {

// The Bluetooth adapters of an ObjectManager.GetManagedObjects reply (a{oa{sa{sv}}}): the
// "Powered" value of the adapter with the lowest object path (false when it has none); nullopt
// when the reply lists no adapter.
std::optional<bool> firstAdapterPowered(DBusMessage* reply);

// An "ao" reply (NetworkManager's GetDevices).
std::optional<std::vector<std::string>> objectPaths(DBusMessage* reply);

// Properties.Get replies: a variant holding the named type.
std::optional<uint32_t> variantUint32(DBusMessage* reply);
std::optional<std::string> variantObjectPath(DBusMessage* reply);
std::optional<std::string> variantBytes(DBusMessage* reply);

}  // namespace pf::bus
