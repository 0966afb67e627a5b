#include "Connectivity/API/Internal/TBAccessControl.h"

#include <cstdio>
#include <random>

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/UserDefaults.h"

std::shared_ptr<TBAccessControl> TBAccessControl::sharedAccessControl() {
    // Never destroyed: a session's bootstrap thread may still read the secrets while the process
    // ends.
    static const auto* accessControl = new std::shared_ptr<TBAccessControl>(std::make_shared<TBAccessControl>());
    return *accessControl;
}

TBAccessControl::TBAccessControl(std::shared_ptr<pf::UserDefaults> defaults) : defaults_(std::move(defaults)) {}

pf::UserDefaults& TBAccessControl::defaults() const { return defaults_ ? *defaults_ : pf::UserDefaults::standard(); }

std::string TBAccessControl::_freshSecret() {
    std::random_device source;  // getrandom() on Linux
    std::uniform_int_distribution<long> number(0, 999);
    long a = number(source);
    long b = number(source);
    long c = number(source);
    long d = number(source);
    char text[64];
    std::snprintf(text, sizeof text, "%ld-%ld-%ld-%ld", a, b, c, d);
    return text;
}

std::string TBAccessControl::secretLocked() {
    pf::UserDefaults& store = defaults();
    std::optional<std::string> secret = store.secretString(TBSecretKey);
    if (!secret) {
        secret = _freshSecret();
        std::string why;
        if (!store.setSecret(TBSecretKey, *secret, &why))
            TBLogError(TB_FUNC, "Failed to store the pairing secret (%s)", why.c_str());
    }
    store.synchronize();
    return *secret;
}

std::string TBAccessControl::secret() {
    std::lock_guard<std::mutex> guard(lock_);
    return secretLocked();
}

void TBAccessControl::resetSecret() {
    std::lock_guard<std::mutex> guard(lock_);
    defaults().removeSecret(TBSecretKey);
    secretLocked();
}

std::optional<std::string> TBAccessControl::remoteHostSecret() {
    std::lock_guard<std::mutex> guard(lock_);
    return defaults().secretString(TBPairedDeviceSecretKey);
}

std::optional<std::string> TBAccessControl::remoteHostSecretForHostNamed(const std::string& hostName) {
    std::lock_guard<std::mutex> guard(lock_);
    pf::UserDefaults& store = defaults();
    const std::optional<std::string> issuer = store.secretString(TBPairedDeviceNameKey);
    if (!issuer || *issuer != hostName) return std::nullopt;
    return store.secretString(TBPairedDeviceSecretKey);
}

std::optional<std::string> TBAccessControl::remoteHostName() {
    std::lock_guard<std::mutex> guard(lock_);
    return defaults().secretString(TBPairedDeviceNameKey);
}

void TBAccessControl::setRemoteHostSecret(const std::optional<std::string>& value,
                                          const std::optional<std::string>& hostName) {
    std::lock_guard<std::mutex> guard(lock_);
    pf::UserDefaults& store = defaults();
    // Both together: a secret must never stand beside the name of another desktop, in memory or
    // on disk, even when the write fails (then the old pair stays on disk).
    const std::optional<std::string> issuer = value ? hostName : std::nullopt;
    // Why it failed is said once on stderr by the store, and here in the log.
    std::string why;
    if (!store.setSecrets(pf::Value(pf::Value::Dictionary{
                              {TBPairedDeviceNameKey, issuer ? pf::Value(*issuer) : pf::Value()},
                              {TBPairedDeviceSecretKey, value ? pf::Value(*value) : pf::Value()},
                          }),
                          &why))
        TBLogError(TB_FUNC, "Failed to store the paired desktop's secret (%s)", why.c_str());
    store.synchronize();
}
