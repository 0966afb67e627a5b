/*
 * Parses bus replies from other processes by walking message iterators and checking each element's
 * type before reading it, so a reply of an unexpected shape yields nullopt. firstAdapterPowered
 * walks the GetManagedObjects tree and uses poweredOf for one adapter's properties. The variant
 * readers share openVariant to step into a Properties.Get reply.
 */
#include "Platform/Devices/SystemBus/BusReplies.h"

#include <cstring>

namespace pf::bus {

namespace {

constexpr const char* kAdapterInterface = "org.bluez.Adapter1";

// The "Powered" entry of an a{sv}, false without one.
bool poweredOf(DBusMessageIter* properties) {
    // Scans every entry rather than stopping at the first match, so if "Powered" appears more than
    // once the last boolean one wins; entries whose key or value has another type are skipped.
    bool powered = false;
    DBusMessageIter entry;
    dbus_message_iter_recurse(properties, &entry);
    for (; dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entry)) {
        DBusMessageIter kv;
        dbus_message_iter_recurse(&entry, &kv);
        if (dbus_message_iter_get_arg_type(&kv) != DBUS_TYPE_STRING) continue;
        const char* key = nullptr;
        dbus_message_iter_get_basic(&kv, &key);
        if (!dbus_message_iter_next(&kv) || dbus_message_iter_get_arg_type(&kv) != DBUS_TYPE_VARIANT) continue;
        if (std::strcmp(key, "Powered") != 0) continue;
        DBusMessageIter value;
        dbus_message_iter_recurse(&kv, &value);
        // A "Powered" value that is not a boolean leaves the earlier result, false by default.
        if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_BOOLEAN) continue;
        dbus_bool_t b = FALSE;
        dbus_message_iter_get_basic(&value, &b);
        powered = b;
    }
    return powered;
}

bool openVariant(DBusMessage* reply, DBusMessageIter* value, int type) {
    DBusMessageIter root;
    // A null reply, one with no arguments, or one whose first argument is not a variant is
    // rejected; later arguments are ignored.
    if (!reply || !dbus_message_iter_init(reply, &root) || dbus_message_iter_get_arg_type(&root) != DBUS_TYPE_VARIANT)
        return false;
    dbus_message_iter_recurse(&root, value);
    return dbus_message_iter_get_arg_type(value) == type;
}

}  // namespace

std::optional<bool> firstAdapterPowered(DBusMessage* reply) {
    DBusMessageIter root;
    // A null reply or a top level that is not an array gives nullopt.
    if (!reply || !dbus_message_iter_init(reply, &root) || dbus_message_iter_get_arg_type(&root) != DBUS_TYPE_ARRAY)
        return std::nullopt;
    std::optional<std::string> bestPath;
    bool bestPowered = false;
    DBusMessageIter objects;
    dbus_message_iter_recurse(&root, &objects);
    for (; dbus_message_iter_get_arg_type(&objects) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&objects)) {
        DBusMessageIter object;
        dbus_message_iter_recurse(&objects, &object);
        if (dbus_message_iter_get_arg_type(&object) != DBUS_TYPE_OBJECT_PATH) continue;
        const char* path = nullptr;
        dbus_message_iter_get_basic(&object, &path);
        if (!dbus_message_iter_next(&object) || dbus_message_iter_get_arg_type(&object) != DBUS_TYPE_ARRAY) continue;
        DBusMessageIter interfaces;
        dbus_message_iter_recurse(&object, &interfaces);
        for (; dbus_message_iter_get_arg_type(&interfaces) == DBUS_TYPE_DICT_ENTRY;
             dbus_message_iter_next(&interfaces)) {
            DBusMessageIter iface;
            dbus_message_iter_recurse(&interfaces, &iface);
            if (dbus_message_iter_get_arg_type(&iface) != DBUS_TYPE_STRING) continue;
            const char* name = nullptr;
            dbus_message_iter_get_basic(&iface, &name);
            // Only the adapter interface counts; other interfaces listed on the same object are
            // ignored.
            if (std::strcmp(name, kAdapterInterface) != 0) continue;
            if (!dbus_message_iter_next(&iface) || dbus_message_iter_get_arg_type(&iface) != DBUS_TYPE_ARRAY) continue;
            const bool powered = poweredOf(&iface);
            // The lexicographically smallest path wins whatever order the reply lists objects in;
            // e.g. /org/bluez/hci1 listed before /org/bluez/hci0 still ends with hci0's value,
            // since strcmp puts hci0 first.
            if (!bestPath || std::strcmp(path, bestPath->c_str()) < 0) {
                bestPath = path;
                bestPowered = powered;
            }
        }
    }
    // No adapter anywhere gives nullopt, which callers can tell apart from an adapter that is off.
    if (!bestPath) return std::nullopt;
    return bestPowered;
}

std::optional<std::vector<std::string>> objectPaths(DBusMessage* reply) {
    DBusMessageIter root;
    // Requires an array whose elements are object paths; an empty array gives an empty vector, not
    // nullopt.
    if (!reply || !dbus_message_iter_init(reply, &root) || dbus_message_iter_get_arg_type(&root) != DBUS_TYPE_ARRAY ||
        dbus_message_iter_get_element_type(&root) != DBUS_TYPE_OBJECT_PATH)
        return std::nullopt;
    std::vector<std::string> out;
    DBusMessageIter item;
    dbus_message_iter_recurse(&root, &item);
    for (; dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_OBJECT_PATH; dbus_message_iter_next(&item)) {
        const char* path = nullptr;
        dbus_message_iter_get_basic(&item, &path);
        out.emplace_back(path);
    }
    return out;
}

std::optional<uint32_t> variantUint32(DBusMessage* reply) {
    DBusMessageIter value;
    if (!openVariant(reply, &value, DBUS_TYPE_UINT32)) return std::nullopt;
    dbus_uint32_t v = 0;
    dbus_message_iter_get_basic(&value, &v);
    return v;
}

std::optional<std::string> variantObjectPath(DBusMessage* reply) {
    DBusMessageIter value;
    if (!openVariant(reply, &value, DBUS_TYPE_OBJECT_PATH)) return std::nullopt;
    const char* path = nullptr;
    dbus_message_iter_get_basic(&value, &path);
    return std::string(path);
}

std::optional<std::string> variantBytes(DBusMessage* reply) {
    DBusMessageIter value;
    // Requires a variant holding an array of bytes.
    if (!openVariant(reply, &value, DBUS_TYPE_ARRAY) || dbus_message_iter_get_element_type(&value) != DBUS_TYPE_BYTE)
        return std::nullopt;
    DBusMessageIter bytes;
    dbus_message_iter_recurse(&value, &bytes);
    const char* data = nullptr;
    int n = 0;
    // get_fixed_array is called only when there is a first byte; an empty array leaves data null
    // and gives an empty string.
    if (dbus_message_iter_get_arg_type(&bytes) == DBUS_TYPE_BYTE) dbus_message_iter_get_fixed_array(&bytes, &data, &n);
    // The length comes from n, so zero bytes inside the array are kept rather than ending the
    // string.
    return std::string(data ? data : "", data ? static_cast<size_t>(n) : 0);
}

}  // namespace pf::bus
