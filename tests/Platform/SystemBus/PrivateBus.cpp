/*
 * Starts a private dbus-daemon session bus for tests and puts a scripted fake service on it.
 * PrivateBus writes a bus config into a scratch folder, forks the daemon and reads its address
 * back through a pipe. Its destructor stops and reaps the daemon, then deletes the folder.
 * FakeBusService connects to that address and owns a name. It answers every method call through
 * its handler on a background thread until it is destroyed. emit and appendVariant build outgoing
 * signals.
 */
#include "PrivateBus.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

PrivateBus::PrivateBus() {
    std::string base = (std::filesystem::temp_directory_path() / "pf-bus-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so base then holds the folder it actually created.
    if (!::mkdtemp(base.data())) throw std::runtime_error("no scratch folder");
    folder_ = base;
    const std::string config = folder_ + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << folder_
                          << "/socket</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    std::string configArg = "--config-file=" + config;
    // The daemon inherits the pipe's write end across exec and prints its address to this
    // descriptor number.
    std::string printArg = "--print-address=" + std::to_string(out[1]);
    const char* argv[] = {"dbus-daemon", configArg.c_str(), "--nofork", printArg.c_str(), nullptr};
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot start dbus-daemon");
    if (pid_ == 0) {
        // The bus ends with the test program, however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(out[0]);
        ::execvp("dbus-daemon", const_cast<char**>(argv));
        ::_exit(127);
    }
    ::close(out[1]);
    // The daemon prints its address once it listens.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
    if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

FakeBusService::FakeBusService(const std::string& address, const std::string& name, Handler handler)
    : handler_(std::move(handler)) {
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    // With DO_NOT_QUEUE, a name someone already owns is refused rather than queued, so
    // construction fails instead of waiting.
    if (!connection_ || !dbus_bus_register(connection_, &error) ||
        dbus_bus_request_name(connection_, name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
        throw std::runtime_error("cannot own " + name);
    // Keeps a lost bus connection from exiting the whole test program.
    dbus_connection_set_exit_on_disconnect(connection_, FALSE);
    static const DBusObjectPathVTable vtable = {nullptr, &FakeBusService::dispatch_, nullptr, nullptr, nullptr, nullptr};
    // A fallback at "/" sends calls to every object path to dispatch_, with this as its user data.
    dbus_connection_register_fallback(connection_, "/", &vtable, this);
    thread_ = std::thread([this] {
        // The 50 ms timeout bounds how long the destructor's join waits after stop_ is set; the
        // loop also ends if the connection drops.
        while (!stop_.load() && dbus_connection_read_write_dispatch(connection_, 50)) {
        }
    });
}

FakeBusService::~FakeBusService() {
    // The thread must be stopped and joined before the connection is closed, since the loop is
    // still using it.
    stop_.store(true);
    thread_.join();
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
}

DBusHandlerResult FakeBusService::dispatch_(DBusConnection* c, DBusMessage* m, void* self) {
    // Signals and replies are left for other handlers.
    if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    DBusMessage* reply = static_cast<FakeBusService*>(self)->handler_(m);
    // A null reply means the handler has no script for this call, so the caller gets an
    // UnknownMethod error instead of no answer.
    if (!reply) reply = dbus_message_new_error(m, "org.freedesktop.DBus.Error.UnknownMethod", "not scripted");
    dbus_connection_send(c, reply, nullptr);
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
}

void FakeBusService::emit(const char* path, const char* interface, const char* member,
                          const std::function<void(DBusMessageIter*)>& fill) {
    DBusMessage* signal = dbus_message_new_signal(path, interface, member);
    DBusMessageIter iter;
    dbus_message_iter_init_append(signal, &iter);
    if (fill) fill(&iter);
    dbus_connection_send(connection_, signal, nullptr);
    // Flushing puts the signal on the wire before emit returns.
    dbus_connection_flush(connection_);
    dbus_message_unref(signal);
}

void appendVariant(DBusMessageIter* iter, int type, const void* value) {
    // A one-character signature naming the basic type, e.g. DBUS_TYPE_INT32 gives "i".
    const char signature[2] = {static_cast<char>(type), 0};
    DBusMessageIter v;
    dbus_message_iter_open_container(iter, DBUS_TYPE_VARIANT, signature, &v);
    dbus_message_iter_append_basic(&v, type, value);
    dbus_message_iter_close_container(iter, &v);
}
