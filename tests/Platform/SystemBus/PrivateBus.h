// A message bus of the test's own (dbus-daemon on a socket in a scratch folder) and services on it
// that answer as the test scripts them.
#pragma once

#include <dbus/dbus.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    const std::string& address() const { return address_; }

private:
    std::string folder_;
    std::string address_;
    pid_t pid_ = -1;
};

// Owns a well-known name on the bus and answers every method call through `handler` (a reply
// made with dbus_message_new_method_return, or nullptr for an error), on a thread of its own.
class FakeBusService {
public:
    using Handler = std::function<DBusMessage*(DBusMessage* call)>;
    FakeBusService(const std::string& address, const std::string& name, Handler handler);
    ~FakeBusService();  // leaves the bus (its name goes with it)

    // Sends a signal whose arguments `fill` appends.
    void emit(const char* path, const char* interface, const char* member,
              const std::function<void(DBusMessageIter*)>& fill);

private:
    static DBusHandlerResult dispatch_(DBusConnection* c, DBusMessage* m, void* self);
    DBusConnection* connection_ = nullptr;
    Handler handler_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Appends a variant of a basic type.
void appendVariant(DBusMessageIter* iter, int type, const void* value);
