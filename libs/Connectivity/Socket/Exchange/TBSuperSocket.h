// TBSuperSocket: the link of one established connection, a stream socket and a second socket with
// one run time each.
//
// On Wi-Fi the second socket is UDP and gets a datagram run time; on the cable it is a second TCP
// connection and gets a stream run time (the run time follows the socket's type). The second
// member keeps the name "dgram" in both cases. The super socket starts, idles and closes the two
// run times together and passes their failures to its delegate (the session), telling which
// socket failed in which direction, on the thread that met the failure.
//
// Both roles use it. A server (the desktop) starts it like this, the UDP socket connected to the
// client's (sends go to the connected address):
//
//     auto link = TBSuperSocket::superSocketWithStreamSocket(accepted, udpOrSecondTCP, TBPeerRoleServer);
//     link->setDelegate(owner);                       // failures
//     link->dgramRunTime()->setReceiverTarget(...);   // per channel 1 to 13, on both run times
//     link->start();                                  // receive threads, keep-alive on the second
//     link->setIdle(false);                           // the server's pulses start here
//     link->dgramRunTime()->sendMessage(message, channel, type, ID, nullptr);
//     link->close();
//
// start and setIdle put the keep-alive (and the datagram client's backup pulse) on the calling
// thread's run loop, which must run (the main loop in the system).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Connectivity/Socket/Exchange/TBSocketRunTime.h"

class TBSocket;
class TBSuperSocket;

// All optional. Called on the reporting thread: a receive thread, a transmitter's thread, or the
// keep-alive's run loop thread for the keep-alive time-out (code 10 of the run time's domain).
class TBSuperSocketDelegate {
public:
    virtual ~TBSuperSocketDelegate() = default;
    virtual void superSocketDgramSendFailedWithError(TBSuperSocket& superSocket, const TBError& error) {}
    virtual void superSocketStreamSendFailedWithError(TBSuperSocket& superSocket, const TBError& error) {}
    virtual void superSocketDgramRecvFailedWithError(TBSuperSocket& superSocket, const TBError& error) {}
    virtual void superSocketStreamRecvFailedWithError(TBSuperSocket& superSocket, const TBError& error) {}
};

class TBSuperSocket : public TBSocketRunTimeDelegate, public std::enable_shared_from_this<TBSuperSocket> {
public:
    // Both run times made, the second one's keep-alive enabled. nullptr after "streamSocket is nil",
    // "dgramSocket is nil" or "dgramSocket == streamSocket, something is wrong!", or when a run time
    // cannot be made for a socket.
    static std::shared_ptr<TBSuperSocket> superSocketWithStreamSocket(const std::shared_ptr<TBSocket>& streamSocket,
                                                                      const std::shared_ptr<TBSocket>& dgramSocket,
                                                                      int64_t role);
    TBSuperSocket(const TBSuperSocket&) = delete;
    TBSuperSocket& operator=(const TBSuperSocket&) = delete;
    // Closes.
    ~TBSuperSocket() override;

    // Starts both run times without pulses; once only ("socket runtimes started already, bailing
    // out").
    void start();
    // Closes the stream run time, then the second; from any thread.
    void close();
    // Idle only when both run times are.
    bool idle() const;
    void setIdle(bool idle);

    std::shared_ptr<TBSuperSocketDelegate> delegate() const;
    void setDelegate(std::weak_ptr<TBSuperSocketDelegate> delegate);

    int64_t role() const { return _role; }
    const std::shared_ptr<TBSocket>& dgramSocket() const { return _dgramSocket; }
    const std::shared_ptr<TBSocket>& streamSocket() const { return _streamSocket; }
    const std::shared_ptr<TBSocketRunTime>& dgramRunTime() const { return _dgramRunTime; }
    const std::shared_ptr<TBSocketRunTime>& streamRunTime() const { return _streamRunTime; }

    // "<TBSuperSocket:0x… (DGRAM …) (STREAM …)>"
    std::string description() const;

    void socketRunTimeSendFailedWithError(TBSocketRunTime& runTime, const TBError& error) override;
    void socketRunTimeRecvFailedWithError(TBSocketRunTime& runTime, const TBError& error) override;

private:
    TBSuperSocket(std::shared_ptr<TBSocket> streamSocket, std::shared_ptr<TBSocket> dgramSocket, int64_t role);

    mutable std::mutex _delegateLock;
    std::weak_ptr<TBSuperSocketDelegate> _delegate;
    const int64_t _role;
    const std::shared_ptr<TBSocket> _dgramSocket;
    const std::shared_ptr<TBSocket> _streamSocket;
    std::shared_ptr<TBSocketRunTime> _dgramRunTime;
    std::shared_ptr<TBSocketRunTime> _streamRunTime;
};
