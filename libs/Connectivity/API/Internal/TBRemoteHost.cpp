/*
 * Stores what a session learned about its peer: name, secret and info dictionary. Every getter and
 * setter takes the same mutex, and getters return copies, so one thread can fill the fields while
 * another reads them.
 */
#include "Connectivity/API/Internal/TBRemoteHost.h"

#include <cstdio>

std::optional<std::string> TBRemoteHost::name() const {
    std::lock_guard<std::mutex> guard(lock_);
    return name_;
}

void TBRemoteHost::setName(std::optional<std::string> name) {
    std::lock_guard<std::mutex> guard(lock_);
    name_ = std::move(name);
}

std::optional<std::string> TBRemoteHost::secret() const {
    std::lock_guard<std::mutex> guard(lock_);
    return secret_;
}

void TBRemoteHost::setSecret(std::optional<std::string> secret) {
    std::lock_guard<std::mutex> guard(lock_);
    secret_ = std::move(secret);
}

pf::Value TBRemoteHost::infoDictionary() const {
    std::lock_guard<std::mutex> guard(lock_);
    return infoDictionary_;
}

void TBRemoteHost::setInfoDictionary(pf::Value infoDictionary) {
    std::lock_guard<std::mutex> guard(lock_);
    infoDictionary_ = std::move(infoDictionary);
}

// Takes lock_ itself, and std::mutex is not recursive, so it must not be called while lock_ is
// already held.
std::string TBRemoteHost::description() const {
    std::lock_guard<std::mutex> guard(lock_);
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    // The secret is shown only as present or absent.
    return "<TBRemoteHost:" + std::string(address) + " name:" + (name_ ? *name_ : std::string("(null)")) +
           " secret:" + (secret_ ? "<set>" : "(null)") + " >";
}
