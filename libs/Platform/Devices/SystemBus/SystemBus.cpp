/*
 * Talks to system services over private bus connections. BlueZRadio runs one background thread,
 * started by the first state() call, that subscribes to BlueZ signals and re-reads the adapters
 * whenever its filter marks them dirty, publishing each change. The Wi-Fi provider opens a fresh
 * connection per query, walks NetworkManager's devices with blocking calls and closes it again.
 * Both send requests through call() and release replies through Reply.
 */
#include "Platform/Devices/SystemBus/SystemBus.h"

#include <dbus/dbus.h>

#include <chrono>
#include <mutex>

#include "Platform/Devices/SystemBus/BusReplies.h"
#include "Platform/Foundation/Threads.h"

namespace pf {

namespace {

// Each blocking call waits at most two seconds, so an unresponsive service delays the radio thread
// or a Wi-Fi query by up to that much per call.
constexpr int kCallTimeoutMs = 2000;

// A private connection to the bus at `address` (empty: the system bus), or nullptr.
DBusConnection* openBus(const std::string& address) {
    static std::once_flag once;
    // libdbus needs its thread support set up once before connections are used from several
    // threads; call_once does that exactly once across both users.
    std::call_once(once, [] { dbus_threads_init_default(); });
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* c = nullptr;
    if (address.empty()) {
        c = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    } else {
        c = dbus_connection_open_private(address.c_str(), &error);
        // A connection opened by address must register with the bus before it can make calls; on
        // failure it is closed and released.
        if (c && !dbus_bus_register(c, &error)) {
            dbus_connection_close(c);
            dbus_connection_unref(c);
            c = nullptr;
        }
    }
    dbus_error_free(&error);
    if (c) dbus_connection_set_exit_on_disconnect(c, FALSE);
    return c;
}

void closeBus(DBusConnection* c) {
    if (!c) return;
    dbus_connection_close(c);
    dbus_connection_unref(c);
}

// Calls a method without arguments, or Properties.Get with (interface, property); the reply or
// nullptr (an error reply counts as none).
DBusMessage* call(DBusConnection* c, const char* destination, const char* path, const char* interface,
                  const char* method, const char* getInterface = nullptr, const char* getProperty = nullptr) {
    if (!dbus_validate_path(path, nullptr)) return nullptr;
    DBusMessage* m = dbus_message_new_method_call(destination, path, interface, method);
    if (!m) return nullptr;
    if (getInterface)
        dbus_message_append_args(m, DBUS_TYPE_STRING, &getInterface, DBUS_TYPE_STRING, &getProperty, DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, m, kCallTimeoutMs, &error);
    dbus_message_unref(m);
    dbus_error_free(&error);
    return reply;
}

// Owns one reply message and drops its reference at scope exit; a null message is allowed, so
// call() results can be wrapped directly.
struct Reply {
    explicit Reply(DBusMessage* m) : message(m) {}
    ~Reply() {
        if (message) dbus_message_unref(message);
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    DBusMessage* message;
};

DBusHandlerResult noteChange(DBusConnection*, DBusMessage*, void* dirty) {
    static_cast<std::atomic<bool>*>(dirty)->store(true);
    // Returning NOT_YET_HANDLED passes the signal on to any other handler; this filter only marks
    // the adapters for re-reading.
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::shared_ptr<BlueZRadio> BlueZRadio::create(std::string busAddress) {
    return std::shared_ptr<BlueZRadio>(new BlueZRadio(std::move(busAddress)));
}

ManagerState BlueZRadio::state() const {
    // The thread starts on the first query from whichever thread asks; call_once makes concurrent
    // first calls start it once.
    std::call_once(started_, [this] { thread_ = std::thread([this] { const_cast<BlueZRadio*>(this)->run_(); }); });
    return state_.load();
}

BlueZRadio::BlueZRadio(std::string busAddress) : address_(std::move(busAddress)) {}

BlueZRadio::~BlueZRadio() {
    // The thread checks stop_ between dispatch waits of at most 100 ms, so the join waits about
    // that long plus any call in progress.
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

void BlueZRadio::set_(ManagerState s) {
    if (state_.exchange(s) != s) publish(s);
}

void BlueZRadio::run_() {
    setCurrentThreadName("pf.bluez");
    DBusConnection* c = openBus(address_);
    if (!c) {
        set_(ManagerState::Unsupported);
        return;
    }
    // Starts dirty so the first pass reads the adapters before any signal arrives; it lives on
    // this thread's stack, which is why the filter is removed before returning.
    std::atomic<bool> dirty{true};
    // Any word of the adapters, or of BlueZ coming and going, sends the radio to read them again.
    const char* rules[] = {
        "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'",
        "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager'",
        ("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
         "arg0='org.bluez'"),
    };
    for (const char* rule : rules) dbus_bus_add_match(c, rule, nullptr);
    dbus_connection_add_filter(c, &noteChange, &dirty, nullptr);
    while (!stop_.load()) {
        if (dirty.exchange(false)) {
            Reply reply(call(c, "org.bluez", "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects"));
            std::optional<bool> powered = bus::firstAdapterPowered(reply.message);
            // nullopt maps to Unsupported, true to PoweredOn and false to PoweredOff.
            set_(!powered ? ManagerState::Unsupported : *powered ? ManagerState::PoweredOn : ManagerState::PoweredOff);
        }
        // Short waits, so that the radio's release does not wait long for this thread.
        if (!dbus_connection_read_write_dispatch(c, 100)) {
            set_(ManagerState::Unsupported);  // the bus went away
            break;
        }
    }
    dbus_connection_remove_filter(c, &noteChange, &dirty);
    closeBus(c);
}

// ---------------------------------------------------------------------------------------------

WiFiNetworkNameProvider networkManagerWiFiNameProvider(std::string busAddress) {
    return [busAddress]() -> std::optional<std::string> {
        DBusConnection* c = openBus(busAddress);
        if (!c) return std::nullopt;
        constexpr const char* kNM = "org.freedesktop.NetworkManager";
        constexpr const char* kProps = "org.freedesktop.DBus.Properties";
        constexpr uint32_t kDeviceTypeWiFi = 2;
        std::optional<std::string> name;
        Reply devices(call(c, kNM, "/org/freedesktop/NetworkManager", kNM, "GetDevices"));
        for (const auto& device : bus::objectPaths(devices.message).value_or(std::vector<std::string>{})) {
            Reply type(call(c, kNM, device.c_str(), kProps, "Get", "org.freedesktop.NetworkManager.Device", "DeviceType"));
            if (bus::variantUint32(type.message) != kDeviceTypeWiFi) continue;
            Reply ap(call(c, kNM, device.c_str(), kProps, "Get", "org.freedesktop.NetworkManager.Device.Wireless",
                          "ActiveAccessPoint"));
            std::optional<std::string> apPath = bus::variantObjectPath(ap.message);
            // A device not on an access point reports the root path "/" and is skipped.
            if (!apPath || *apPath == "/") continue;
            Reply ssid(call(c, kNM, apPath->c_str(), kProps, "Get", "org.freedesktop.NetworkManager.AccessPoint", "Ssid"));
            name = bus::variantBytes(ssid.message);
            // The first device with a non-empty name wins; an empty or unreadable SSID resets
            // name, so the loop tries the next device and a final miss returns nullopt.
            if (name && !name->empty()) break;
            name.reset();
        }
        closeBus(c);
        return name;
    };
}

}  // namespace pf
