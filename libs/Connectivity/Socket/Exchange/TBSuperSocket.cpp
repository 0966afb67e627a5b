/*
 * Pairs a stream socket and a datagram socket, each driven by its own run time, behind one object.
 * The factory checks that the two sockets are present and distinct, builds a run time for each,
 * enables the keep-alive timer on the datagram run time only, and makes itself the delegate of
 * both. Start, close and idle act on the two run times together. Send and receive failures from
 * either run time are forwarded to a weakly held owner delegate, which is told which socket
 * failed.
 */
#include "Connectivity/Socket/Exchange/TBSuperSocket.h"

#include <cstdio>

#include "Connectivity/Socket/TBSocket.h"
#include "CorvaKit/Utils/TBLog.h"

std::shared_ptr<TBSuperSocket> TBSuperSocket::superSocketWithStreamSocket(const std::shared_ptr<TBSocket>& streamSocket,
                                                                          const std::shared_ptr<TBSocket>& dgramSocket,
                                                                          int64_t role) {
    if (!streamSocket) {
        TBLogError(TB_FUNC, "streamSocket is nil");
        return nullptr;
    }
    if (!dgramSocket) {
        TBLogError(TB_FUNC, "dgramSocket is nil");
        return nullptr;
    }
    if (dgramSocket == streamSocket) {
        TBLogError(TB_FUNC, "dgramSocket == streamSocket, something is wrong!");
        return nullptr;
    }
    std::shared_ptr<TBSuperSocket> superSocket(new TBSuperSocket(streamSocket, dgramSocket, role));
    superSocket->_dgramRunTime = TBSocketRunTime::runTimeForSocket(dgramSocket, role);
    superSocket->_streamRunTime = TBSocketRunTime::runTimeForSocket(streamSocket, role);
    // If either run time cannot be made, the partly built object is dropped here, and its
    // destructor closes whichever run time exists.
    if (!superSocket->_dgramRunTime || !superSocket->_streamRunTime) {
        return nullptr;
    }
    superSocket->_dgramRunTime->setKeepAliveTimerEnabled(true);
    // The cast to the delegate base gives the single weak reference that both run times report
    // through.
    std::weak_ptr<TBSocketRunTimeDelegate> self = std::static_pointer_cast<TBSocketRunTimeDelegate>(superSocket);
    superSocket->_dgramRunTime->setDelegate(self);
    superSocket->_streamRunTime->setDelegate(self);
    return superSocket;
}

TBSuperSocket::TBSuperSocket(std::shared_ptr<TBSocket> streamSocket, std::shared_ptr<TBSocket> dgramSocket, int64_t role)
    : _role(role), _dgramSocket(std::move(dgramSocket)), _streamSocket(std::move(streamSocket)) {}

TBSuperSocket::~TBSuperSocket() {
    if (_streamRunTime && !_streamRunTime->isClosed()) {
        _streamRunTime->close();
    }
    if (_dgramRunTime && !_dgramRunTime->isClosed()) {
        _dgramRunTime->close();
    }
}

void TBSuperSocket::start() {
    // If either run time is already running, neither is started, so no run time is started twice.
    if (_dgramRunTime->isRunning() || _streamRunTime->isRunning()) {
        TBLogError(TB_FUNC, "socket runtimes started already, bailing out");
        return;
    }
    _dgramRunTime->startWithPulse(false);
    _streamRunTime->startWithPulse(false);
}

void TBSuperSocket::close() {
    // The stream run time is closed before the datagram one, and the destructor keeps the same
    // order.
    _streamRunTime->close();
    _dgramRunTime->close();
}

// The pair counts as idle only when both run times are idle.
bool TBSuperSocket::idle() const { return _streamRunTime->idle() && _dgramRunTime->idle(); }

void TBSuperSocket::setIdle(bool idle) {
    _streamRunTime->setIdle(idle);
    _dgramRunTime->setIdle(idle);
}

std::shared_ptr<TBSuperSocketDelegate> TBSuperSocket::delegate() const {
    std::lock_guard<std::mutex> guard(_delegateLock);
    // Locking under the mutex gives the caller a strong reference for the whole callback, or null
    // once the owner is gone.
    return _delegate.lock();
}

void TBSuperSocket::setDelegate(std::weak_ptr<TBSuperSocketDelegate> delegate) {
    std::lock_guard<std::mutex> guard(_delegateLock);
    _delegate = std::move(delegate);
}

std::string TBSuperSocket::description() const {
    char address[32];
    // A pointer formatted with %p fits comfortably in 32 characters.
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<TBSuperSocket:" + std::string(address) + " " + _dgramSocket->shortDescription() + " " +
           _streamSocket->shortDescription() + ">";
}

void TBSuperSocket::socketRunTimeSendFailedWithError(TBSocketRunTime& runTime, const TBError& error) {
    auto owner = delegate();
    if (!owner) {
        return;
    }
    // The run time is identified by its address. A run time that matches neither member is
    // ignored.
    if (&runTime == _streamRunTime.get()) {
        owner->superSocketStreamSendFailedWithError(*this, error);
    } else if (&runTime == _dgramRunTime.get()) {
        owner->superSocketDgramSendFailedWithError(*this, error);
    }
}

void TBSuperSocket::socketRunTimeRecvFailedWithError(TBSocketRunTime& runTime, const TBError& error) {
    auto owner = delegate();
    if (!owner) {
        return;
    }
    if (&runTime == _streamRunTime.get()) {
        owner->superSocketStreamRecvFailedWithError(*this, error);
    } else if (&runTime == _dgramRunTime.get()) {
        owner->superSocketDgramRecvFailedWithError(*this, error);
    }
}
