// The cable interface: its listener follows the application's activation, stays single and on
// loopback, and turns the desktop's connection into the interface's active session.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "../../InterfaceTestSupport.h"
#include "../../SessionTestSupport.h"
#include "../../../../CorvaKit/Utils/ThreadNames.h"
#include "Connectivity/Interface/Wire/Client/TBWireClientInterface.h"
#include "Connectivity/Socket/TBSocket.h"
#include "DesktopPeer/LoopbackLink.h"
#include "DesktopPeer/PeerBootstrap.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/Notifications.h"

namespace {

using interface_test::RecordingInterfaceDelegate;

// Connects to the address; answers the connected socket or nothing.
std::shared_ptr<TBSocket> dial(const char* host, uint16_t port, TBError* error) {
    auto socket = TBSocket::streamSocketWithDomain(AF_INET);
    if (!socket->connectToSockaddr(*TBSockaddr::fromNumericHost(AF_INET, host, port), 2.0, error)) return nullptr;
    return socket;
}

class WireInterface : public session_test::SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        pf::setApplicationActive(true);
        port_ = vxpeer::freeLoopbackPort();
        ASSERT_NE(port_, 0);
    }
    void TearDown() override {
        if (interface_) {
            interface_->setEnabled(false);
            for (const auto& session : made_) session_test::settle(session, true);
        }
        for (const auto& desk : desks_) desk->stop();
        interface_.reset();
        interface_test::drainMainQueue();
        pf::setApplicationActive(false);
        SessionFixture::TearDown();
    }

    void make() {
        interface_ = TBWireClientInterface::createWithPort(port_);
        interface_->setDelegate(delegate_);
    }
    static void post(const char* name) { pf::NotificationCenter::defaultCenter().post(name); }
    static size_t listeners() { return test_threads::threadsNamed("TBWireClientInterface"); }
    // Waits (bounded) until exactly `count` accept loops run.
    bool listenersSettleAt(size_t count) {
        return pumpUntil([&] { return listeners() == count; });
    }
    vxpeer::PeerBootstrap& desktopConnects() {
        TBError error;
        desks_.push_back(vxpeer::PeerBootstrap::connectCable(port_, {}, &error));
        EXPECT_TRUE(desks_.back()) << error.description();
        return *desks_.back();
    }

    uint16_t port_ = 0;
    std::shared_ptr<TBWireClientInterface> interface_;
    std::shared_ptr<RecordingInterfaceDelegate> delegate_ = std::make_shared<RecordingInterfaceDelegate>();
    std::vector<std::unique_ptr<vxpeer::PeerBootstrap>> desks_;
    std::vector<std::shared_ptr<TBSession>> made_;
};

TEST_F(WireInterface, ResignAndActivateCyclesLeaveOneListenerOnLoopback) {
    make();  // left disabled: whatever connects is closed at once
    ASSERT_TRUE(interface_->isListening());
    for (int cycle = 0; cycle < 5; ++cycle) {
        post(pf::kApplicationWillResignActiveNotification);
        EXPECT_FALSE(interface_->isListening());
        post(pf::kApplicationDidBecomeActiveNotification);
        EXPECT_TRUE(interface_->isListening());
    }
    // Activated twice without resigning in between: the older loop gives way and leaves the newer
    // one's reference alone.
    post(pf::kApplicationDidBecomeActiveNotification);
    EXPECT_NE(allLogText().find("_listenerThread should not be valid"), std::string::npos);
    ASSERT_TRUE(listenersSettleAt(1));
    EXPECT_TRUE(interface_->isListening());

    auto local = interface_->listenerSocket()->localAddress();
    EXPECT_EQ(TBStringFromSockaddr(local.address(), local.length), "[127.0.0.1:" + std::to_string(port_) + "]");
    TBError error;
    auto connected = dial("127.0.0.1", port_, &error);
    ASSERT_TRUE(connected) << error.description();
    uint8_t byte = 0;
    ASSERT_TRUE(connected->selectReadWithTimeout(5.0, &error));
    EXPECT_EQ(connected->recv(&byte, 1, 0, &error), 0);  // the disabled interface hangs up
    EXPECT_FALSE(dial("127.0.0.2", port_, &error));
    EXPECT_EQ(error.code(), ECONNREFUSED);
    EXPECT_EQ(interface_->numberOfSessions(), 0u);

    post(pf::kApplicationWillResignActiveNotification);
    EXPECT_FALSE(interface_->isListening());
    EXPECT_TRUE(listenersSettleAt(0));
    EXPECT_FALSE(dial("127.0.0.1", port_, &error));
}

TEST_F(WireInterface, AListenerWhoseSocketWasShutDownLeavesItsLoop) {
    make();
    ASSERT_TRUE(listenersSettleAt(1));
    interface_->listenerSocket()->close();  // not by stopping: the loop is not cancelled
    ASSERT_TRUE(listenersSettleAt(0));
    EXPECT_FALSE(interface_->isListening());
    EXPECT_EQ(allLogText().find("accept() failed err"), std::string::npos);

    // The next activation starts afresh, with nothing left over.
    post(pf::kApplicationDidBecomeActiveNotification);
    EXPECT_TRUE(interface_->isListening());
    EXPECT_EQ(allLogText().find("_listenerThread should not be valid"), std::string::npos);
    EXPECT_TRUE(listenersSettleAt(1));
}

TEST_F(WireInterface, ListensOnlyWhileTheApplicationIsActive) {
    pf::setApplicationActive(false);
    make();
    EXPECT_FALSE(interface_->isListening());
    EXPECT_EQ(interface_->listenerSocket(), nullptr);
    EXPECT_EQ(interface_->name(), "Wired");

    pf::setApplicationActive(true);
    post(pf::kApplicationDidBecomeActiveNotification);
    EXPECT_TRUE(interface_->isListening());

    // A port taken by someone else leaves the cable unusable until the next activation.
    post(pf::kApplicationWillResignActiveNotification);
    TBError error;
    auto squatter = vxpeer::makeLoopbackListener(SOCK_STREAM, port_, &error);
    ASSERT_TRUE(squatter);
    post(pf::kApplicationDidBecomeActiveNotification);
    EXPECT_FALSE(interface_->isListening());
    EXPECT_NE(allLogText().find("FATAL: Cannot start wire client interface"), std::string::npos);
    squatter->close();
}

TEST_F(WireInterface, TheDesktopConnectsThroughTheCable) {
    make();
    interface_->setEnabled(true);
    auto& desk = desktopConnects();
    // The established state follows the success report from the bootstrap thread.
    ASSERT_TRUE(pumpUntil([&] {
        return interface_->activeSession() != nullptr && interface_->connectionState() == TBSessionEstablishedState;
    }));
    made_.push_back(interface_->activeSession());
    ASSERT_TRUE(desk.waitUntilDone(5));
    EXPECT_TRUE(desk.record().completed);
    EXPECT_EQ(std::string(interface_->activeSession()->className()), "TBWireClientSession");

    // A second connection while the cable is up is closed, and no session is made for it.
    auto& second = desktopConnects();
    ASSERT_TRUE(second.waitUntilDone(10));
    EXPECT_FALSE(second.record().completed);
    EXPECT_EQ(interface_->numberOfSessions(), 1u);

    // Resigning closes the listener; the established session runs on.
    auto active = interface_->activeSession();
    post(pf::kApplicationWillResignActiveNotification);
    TBError error;
    EXPECT_FALSE(dial("127.0.0.1", port_, &error));
    interface_test::drainMainQueue();
    EXPECT_EQ(interface_->activeSession(), active);
    EXPECT_FALSE(active->isCancelled());

    active->cancel();
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("disconnect") == 1; }));
    interface_test::drainMainQueue();
    EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"validated", "connect", "disconnect"}));
    EXPECT_EQ(delegate_->states(), (std::vector<TBSessionState>{3, 4, 6, 0}));
    EXPECT_FALSE(delegate_->offMain());
}

// Loopback is open to every user of the machine: a process of another user is hung up on before
// the bootstrap sends or reads a byte, and one of this program's user links.
TEST_F(WireInterface, OnlyAProcessOfTheSameUserMayBeTheDesktop) {
    if (::geteuid() != 0) GTEST_SKIP() << "running a peer as another user needs root";
    const passwd* nobody = ::getpwnam("nobody");
    const uid_t other = nobody ? nobody->pw_uid : 65534;
    make();
    interface_->setEnabled(true);

    // The child connects as the other user and reports what it saw: 0 hung up on without a byte,
    // 1 the bootstrap spoke to it, 2 nothing happened in time, 3 it could not connect.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(other) != 0 || ::setuid(other) != 0) ::_exit(3);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(3);
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 20000) != 1) ::_exit(2);
        char byte;
        ::_exit(::recv(fd, &byte, 1, 0) > 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_TRUE(pumpUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 30.0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "0 refused, 1 spoken to, 2 left waiting, 3 could not connect";
    EXPECT_NE(allLogText().find("belongs to user " + std::to_string(other)), std::string::npos) << allLogText();
    EXPECT_EQ(interface_->numberOfSessions(), 0u);

    auto& desk = desktopConnects();
    ASSERT_TRUE(pumpUntil([&] { return interface_->connectionState() == TBSessionEstablishedState; }));
    made_.push_back(interface_->activeSession());
    ASSERT_TRUE(desk.waitUntilDone(5));
    EXPECT_TRUE(desk.record().completed);
}

// Connections that send a header claiming 65,535 bytes, then 8 bytes, and stall: at most a few
// bootstraps run at once (the connections beyond are closed at once), each is let go by the
// message's deadline, their threads all end, and the desktop links meanwhile.
TEST_F(WireInterface, StalledBootstrapsAreBoundedAndLetGoByTheDeadline) {
    const double deadline = 3.0;
    make();
    interface_->setBootstrapReceiveTimeout(deadline);
    interface_->setEnabled(true);
    const size_t before = test_threads::threadsNamed("TBWireClientSession");

    struct Stalled {
        std::shared_ptr<TBSocket> socket;
        std::chrono::steady_clock::time_point since;
        bool closed = false;
    };
    std::vector<Stalled> stalled;
    const uint8_t stall[4 + 8] = {0, 0, 0xFF, 0xFF};
    // The bound is on bootstraps at work: a bootstrap's thread outlives its work by the moment it
    // takes to hand its result over, so a count of live threads could pass it without a fault.
    size_t mostBootstraps = 0;
    for (int i = 0; i < 40; ++i) {
        TBError error;
        auto socket = dial("127.0.0.1", port_, &error);
        ASSERT_TRUE(socket) << error.description();
        // A hang-up that came first makes the send fail; that connection is closed all the same.
        socket->send(stall, sizeof stall, &error);
        stalled.push_back({socket, std::chrono::steady_clock::now()});
        mostBootstraps = std::max(mostBootstraps, interface_->numberOfBootstraps());
    }

    // Closed means the end of the stream (or a reset) after whatever the tablet sent first.
    auto settle = [&] {
        bool all = true;
        for (auto& s : stalled) {
            uint8_t bytes[512];
            while (!s.closed) {
                ssize_t n = ::recv(s.socket->descriptor(), bytes, sizeof bytes, MSG_DONTWAIT);
                if (n > 0) continue;
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    s.closed = true;
                    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - s.since).count(),
                              deadline + 20.0);
                }
                break;
            }
            all = all && s.closed;
        }
        mostBootstraps = std::max(mostBootstraps, interface_->numberOfBootstraps());
        return all;
    };

    // The desktop tries again whenever it is closed at once, as it does after a failed attempt.
    std::unique_ptr<vxpeer::PeerBootstrap> desk;
    auto linked = [&] {
        if (desk && desk->waitUntilDone(0) && !desk->record().completed) {
            desk->stop();
            desk.reset();
        }
        if (!desk) {
            TBError error;
            desk = vxpeer::PeerBootstrap::connectCable(port_, {}, &error);
        }
        return interface_->connectionState() == TBSessionEstablishedState;
    };
    EXPECT_TRUE(pumpUntil([&] { return settle() && linked(); }, deadline + 30.0));
    for (const auto& s : stalled) EXPECT_TRUE(s.closed);
    EXPECT_GE(mostBootstraps, 1u);
    EXPECT_LE(mostBootstraps, kTBWireMaxBootstraps);
    if (interface_->activeSession()) made_.push_back(interface_->activeSession());
    ASSERT_TRUE(desk && desk->waitUntilDone(5));
    EXPECT_TRUE(desk->record().completed);
    EXPECT_TRUE(pumpUntil([&] { return test_threads::threadsNamed("TBWireClientSession") == before; }));
    EXPECT_NE(allLogText().find("cable bootstraps are running already"), std::string::npos);
    desks_.push_back(std::move(desk));
}

}  // namespace
