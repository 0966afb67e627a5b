// The interface the program makes: the identity's service over DNS-SD. Kept apart so that a
// program which brings its own browser does not link DNS-SD.
#include "Connectivity/API/Internal/TBConnectivityIdentity.h"
#include "Connectivity/Interface/Net/Client/TBDNSSDNetService.h"
#include "Connectivity/Interface/Net/Client/TBNetClientInterface.h"

std::shared_ptr<TBNetClientInterface> TBNetClientInterface::create() {
    auto identity = TBConnectivityIdentity::sharedIdentity();
    return createWithServiceName(identity->netServiceName(), identity->netServiceDomain(), kTBNetProtocolIPv4,
                                 std::make_shared<TBDNSSDNetServiceBrowser>());
}
