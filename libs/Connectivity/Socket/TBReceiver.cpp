/*
 * Matches only TBSocket-domain errors coded ECONNREFUSED or EINTR; an empty error never matches.
 */
#include "Connectivity/Socket/TBReceiver.h"

#include <cerrno>

bool TBReceiverIsPassingError(const TBError& error) {
    return error && error.domain() == "TBSocket" && (error.code() == ECONNREFUSED || error.code() == EINTR);
}
