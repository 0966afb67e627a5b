// BlueZ's adapter power and NetworkManager's network name, read from stand-ins of both on a bus of
// the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "Platform/Devices/SystemBus/BusReplies.h"
#include "Platform/Devices/SystemBus/SystemBus.h"
#include "PrivateBus.h"

namespace {

using S = pf::ManagerState;
// Upper bound on each wait below; a state normally arrives much sooner, so this only limits how
// long a failing run hangs before its assertion fails.
constexpr auto kLiveness = std::chrono::seconds(30);

// Waits for the radio to reach a state (it learns on its own thread).
class RadioWatch {
public:
    // The observer only wakes waiters and ignores the state it is handed, because reaches reads
    // radio_.state() again itself.
    explicit RadioWatch(pf::BluetoothRadio& radio) : radio_(radio) {
        token_ = radio_.addObserver([this](S) { cv_.notify_all(); });
    }
    // Removing the observer stops the radio from calling a lambda that captures this after the
    // watch is gone.
    ~RadioWatch() { radio_.removeObserver(token_); }
    // Returns true once radio_.state() equals want, or false after kLiveness. The predicate is
    // checked before the first wait, so a state already reached returns at once.
    bool reaches(S want) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kLiveness, [&] { return radio_.state() == want; });
    }

private:
    pf::BluetoothRadio& radio_;
    // Handed out by addObserver and needed to remove the same observer.
    uint64_t token_;
    std::mutex mutex_;
    std::condition_variable cv_;
};

// BlueZ as far as this system asks it: one adapter whose power the test switches, beside a
// paired device that is not an adapter.
class FakeBlueZ {
public:
    // powered_ is declared before service_, so it is set before the service can answer. service_
    // is declared last, so it is destroyed first and leaves the bus before powered_ goes.
    FakeBlueZ(const std::string& address, bool powered)
        : powered_(powered),
          service_(address, "org.bluez", [this](DBusMessage* call) { return answer_(call); }) {}

    // The value is stored before the signal goes out, so a client that answers the signal with a
    // fresh GetManagedObjects also sees the new power.
    void setPowered(bool on) {
        powered_.store(on);
        service_.emit("/org/bluez/hci0", "org.freedesktop.DBus.Properties", "PropertiesChanged", [on](DBusMessageIter* it) {
            const char* iface = "org.bluez.Adapter1";
            dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &iface);
            DBusMessageIter changed, entry;
            dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{sv}", &changed);
            dbus_message_iter_open_container(&changed, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
            const char* key = "Powered";
            // D-Bus booleans are marshalled from a dbus_bool_t, so the C++ bool is converted
            // first.
            dbus_bool_t value = on;
            dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
            appendVariant(&entry, DBUS_TYPE_BOOLEAN, &value);
            dbus_message_iter_close_container(&changed, &entry);
            dbus_message_iter_close_container(it, &changed);
            DBusMessageIter invalidated;
            // The invalidated list is empty but still appended, because PropertiesChanged carries
            // three arguments: an interface, a {sv} dict and an array of strings.
            dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "s", &invalidated);
            dbus_message_iter_close_container(it, &invalidated);
        });
    }

private:
    // Only GetManagedObjects is answered; any other call returns nullptr, which FakeBusService
    // turns into an error. The paired device comes first and reports Powered true while the
    // adapter starts false, so a reader that takes the first object instead of the first Adapter1
    // reads the wrong power.
    DBusMessage* answer_(DBusMessage* call) {
        if (!dbus_message_is_method_call(call, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects")) return nullptr;
        DBusMessage* reply = dbus_message_new_method_return(call);
        DBusMessageIter it, objects;
        dbus_message_iter_init_append(reply, &it);
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{oa{sa{sv}}}", &objects);
        addObject(&objects, "/org/bluez/hci0/dev_00_11_22_33_44_55", "org.bluez.Device1", true);
        addObject(&objects, "/org/bluez/hci0", "org.bluez.Adapter1", powered_.load());
        dbus_message_iter_close_container(&it, &objects);
        return reply;
    }
    // Appends one {oa{sa{sv}}} entry, path to {iface to {Name, Powered}}. Each container is closed
    // into its parent in the reverse order it was opened.
    static void addObject(DBusMessageIter* objects, const char* path, const char* iface, bool powered) {
        DBusMessageIter object, ifaces, ifaceEntry, props, prop;
        dbus_message_iter_open_container(objects, DBUS_TYPE_DICT_ENTRY, nullptr, &object);
        dbus_message_iter_append_basic(&object, DBUS_TYPE_OBJECT_PATH, &path);
        dbus_message_iter_open_container(&object, DBUS_TYPE_ARRAY, "{sa{sv}}", &ifaces);
        dbus_message_iter_open_container(&ifaces, DBUS_TYPE_DICT_ENTRY, nullptr, &ifaceEntry);
        dbus_message_iter_append_basic(&ifaceEntry, DBUS_TYPE_STRING, &iface);
        dbus_message_iter_open_container(&ifaceEntry, DBUS_TYPE_ARRAY, "{sv}", &props);
        // Two properties of different types, so a reader must find Powered by its key and not by
        // its position.
        const char* names[] = {"Name", "Powered"};
        for (const char* name : names) {
            dbus_message_iter_open_container(&props, DBUS_TYPE_DICT_ENTRY, nullptr, &prop);
            dbus_message_iter_append_basic(&prop, DBUS_TYPE_STRING, &name);
            if (std::strcmp(name, "Powered") == 0) {
                dbus_bool_t v = powered;
                appendVariant(&prop, DBUS_TYPE_BOOLEAN, &v);
            } else {
                const char* v = "studio";
                appendVariant(&prop, DBUS_TYPE_STRING, &v);
            }
            dbus_message_iter_close_container(&props, &prop);
        }
        dbus_message_iter_close_container(&ifaceEntry, &props);
        dbus_message_iter_close_container(&ifaces, &ifaceEntry);
        dbus_message_iter_close_container(&object, &ifaces);
        dbus_message_iter_close_container(objects, &object);
    }

    std::atomic<bool> powered_;
    FakeBusService service_;
};

// The radio exists before anyone owns org.bluez. Making FakeBlueZ claims the name, setPowered
// sends signals, and leaving the inner scope destroys the service, so the name is released again.
TEST(BlueZRadio, FollowsTheAdaptersPowerAndBlueZComingAndGoing) {
    PrivateBus bus;
    auto radio = pf::BlueZRadio::create(bus.address());
    RadioWatch watch(*radio);
    ASSERT_TRUE(watch.reaches(S::Unsupported));  // nobody owns org.bluez yet
    {
        FakeBlueZ bluez(bus.address(), false);
        ASSERT_TRUE(watch.reaches(S::PoweredOff));
        bluez.setPowered(true);
        ASSERT_TRUE(watch.reaches(S::PoweredOn));
        bluez.setPowered(false);
        ASSERT_TRUE(watch.reaches(S::PoweredOff));
    }
    ASSERT_TRUE(watch.reaches(S::Unsupported));
}

TEST(BlueZRadio, NoBusMeansUnsupported) {
    // No socket at this path, so connecting fails and the radio has to settle on Unsupported
    // instead of waiting.
    auto radio = pf::BlueZRadio::create("unix:path=/nonexistent/bus-socket");
    RadioWatch watch(*radio);
    EXPECT_TRUE(watch.reaches(S::Unsupported));
}

// The program makes its radio before it settles its environment: a thread reading the environment
// meanwhile (the bus library does as it connects) could crash the process. Nothing runs until
// the state is first asked.
TEST(BlueZRadio, StartsWatchingWhenItsStateIsFirstAsked) {
    // Counts the entries of /proc/self/task, one for each thread of this process.
    auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
    };
    PrivateBus bus;
    const auto before = threads();
    auto radio = pf::BlueZRadio::create(bus.address());
    EXPECT_EQ(threads(), before) << "a thread started with the radio";
    RadioWatch watch(*radio);
    EXPECT_TRUE(watch.reaches(S::Unsupported));
    // (A sanitizer's runtime may start a thread of its own beside the first one made.)
    EXPECT_GT(threads(), before) << "the radio's thread watches the bus once asked";
}

// NetworkManager as far as this system asks it: devices with their types and access points.
class FakeNetworkManager {
public:
    // The fake gives an ActiveAccessPoint only for type 2 and answers DeviceType for every device.
    struct Device {
        uint32_t type;
        std::string accessPoint;  // "/" for none
    };
    FakeNetworkManager(const std::string& address, std::vector<Device> devices, std::map<std::string, std::string> ssids)
        : devices_(std::move(devices)), ssids_(std::move(ssids)),
          service_(address, "org.freedesktop.NetworkManager", [this](DBusMessage* call) { return answer_(call); }) {}

private:
    // GetDevices lists device i as Devices/(i+1), and Get maps the path back, so Devices/3 reads
    // devices_[2]. Ssid is looked up by access point path in ssids_. Every call it cannot answer
    // drops the prepared reply and returns nullptr, which becomes an error.
    DBusMessage* answer_(DBusMessage* call) {
        const std::string path = dbus_message_get_path(call);
        DBusMessage* reply = dbus_message_new_method_return(call);
        DBusMessageIter it;
        dbus_message_iter_init_append(reply, &it);
        if (dbus_message_is_method_call(call, "org.freedesktop.NetworkManager", "GetDevices")) {
            DBusMessageIter list;
            dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "o", &list);
            for (size_t i = 0; i < devices_.size(); ++i) {
                std::string p = "/org/freedesktop/NetworkManager/Devices/" + std::to_string(i + 1);
                const char* s = p.c_str();
                dbus_message_iter_append_basic(&list, DBUS_TYPE_OBJECT_PATH, &s);
            }
            dbus_message_iter_close_container(&it, &list);
            return reply;
        }
        // With a null error argument a mismatched signature just makes dbus_message_get_args
        // return false. The strings point into call and live as long as it does.
        const char *iface = nullptr, *property = nullptr;
        if (dbus_message_is_method_call(call, "org.freedesktop.DBus.Properties", "Get") &&
            dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID)) {
            const std::string prefix = "/org/freedesktop/NetworkManager/Devices/";
            if (path.rfind(prefix, 0) == 0) {
                // Only paths made by GetDevices reach here, so the number is at least 1 and within
                // devices_.
                const size_t index = std::stoul(path.substr(prefix.size())) - 1;
                if (std::strcmp(property, "DeviceType") == 0) {
                    appendVariant(&it, DBUS_TYPE_UINT32, &devices_[index].type);
                    return reply;
                }
                if (std::strcmp(property, "ActiveAccessPoint") == 0 && devices_[index].type == 2) {
                    const char* ap = devices_[index].accessPoint.c_str();
                    appendVariant(&it, DBUS_TYPE_OBJECT_PATH, &ap);
                    return reply;
                }
            }
            // count is checked first because operator[] would insert a missing path. A missing
            // path is how "access point that vanished" yields an error.
            if (std::strcmp(property, "Ssid") == 0 && ssids_.count(path)) {
                const std::string& ssid = ssids_[path];
                DBusMessageIter v, bytes;
                // The SSID is a variant of a byte array, appended in one call from the string's
                // bytes. An empty string gives an empty array, as for the hidden network.
                dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "ay", &v);
                dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "y", &bytes);
                const char* data = ssid.data();
                dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, static_cast<int>(ssid.size()));
                dbus_message_iter_close_container(&v, &bytes);
                dbus_message_iter_close_container(&it, &v);
                return reply;
            }
        }
        dbus_message_unref(reply);
        return nullptr;
    }

    std::vector<Device> devices_;
    std::map<std::string, std::string> ssids_;
    FakeBusService service_;
};

// One provider is reused while a fresh fake answers each case, so it must query the bus on every
// call. In "two joined" the map lists ap7 first, but ap8 comes first in device order and "Café"
// wins. In the hidden case ap8's empty SSID is passed over for ap7's "Studio".
TEST(NetworkManagerWiFi, NameOfTheFirstWiFiDeviceOnAnAccessPoint) {
    PrivateBus bus;
    const std::string ap7 = "/org/freedesktop/NetworkManager/AccessPoint/7";
    const std::string ap8 = "/org/freedesktop/NetworkManager/AccessPoint/8";
    struct Case {
        const char* name;
        std::vector<FakeNetworkManager::Device> devices;
        std::map<std::string, std::string> ssids;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {"wired, idle Wi-Fi, joined Wi-Fi", {{1, "/"}, {2, "/"}, {2, ap7}}, {{ap7, "Studio 5G"}}, "Studio 5G"},
        {"two joined: the first", {{2, ap8}, {2, ap7}}, {{ap7, "Studio 5G"}, {ap8, "Café"}}, "Café"},
        {"hidden network, then a named one", {{2, ap8}, {2, ap7}}, {{ap7, "Studio"}, {ap8, ""}}, "Studio"},
        {"access point that vanished", {{2, ap7}}, {}, std::nullopt},
        {"only wired", {{1, "/"}}, {}, std::nullopt},
        {"Wi-Fi not joined", {{2, "/"}}, {}, std::nullopt},
    };
    const auto provider = pf::networkManagerWiFiNameProvider(bus.address());
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // nm is destroyed at the end of each iteration, releasing the name before the next case
        // claims it.
        FakeNetworkManager nm(bus.address(), k.devices, k.ssids);
        EXPECT_EQ(provider(), k.want);
    }
    // No NetworkManager on the bus, or no bus at all.
    EXPECT_EQ(provider(), std::nullopt);
    // No socket at this path, so the provider cannot connect and has to answer nullopt.
    EXPECT_EQ(pf::networkManagerWiFiNameProvider("unix:path=/nonexistent/bus-socket")(), std::nullopt);
}

// The reply holds one string argument, a shape none of the readers expects. Each reader must
// return nullopt instead of misreading it, and firstAdapterPowered must also accept a null reply.
TEST(BusReplies, RepliesOfAnotherShapeReadAsNothing) {
    DBusMessage* reply = dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN);
    const char* text = "not what was asked";
    dbus_message_append_args(reply, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    EXPECT_EQ(pf::bus::firstAdapterPowered(reply), std::nullopt);
    EXPECT_EQ(pf::bus::objectPaths(reply), std::nullopt);
    EXPECT_EQ(pf::bus::variantUint32(reply), std::nullopt);
    EXPECT_EQ(pf::bus::variantObjectPath(reply), std::nullopt);
    EXPECT_EQ(pf::bus::variantBytes(reply), std::nullopt);
    EXPECT_EQ(pf::bus::firstAdapterPowered(nullptr), std::nullopt);
    // The reply was made here with dbus_message_new, so the test releases it.
    dbus_message_unref(reply);
}

}  // namespace
