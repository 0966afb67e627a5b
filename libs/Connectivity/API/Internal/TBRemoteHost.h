// What a session learned about its peer: the desktop's name and info dictionary.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "Platform/Foundation/Value.h"

class TBRemoteHost {
public:
    TBRemoteHost() = default;

    std::optional<std::string> name() const;
    void setName(std::optional<std::string> name);
    std::optional<std::string> secret() const;
    void setSecret(std::optional<std::string> secret);
    pf::Value infoDictionary() const;
    void setInfoDictionary(pf::Value infoDictionary);

    // "<TBRemoteHost:0x... name:<name> secret:<set> >"; the secret itself is never shown.
    std::string description() const;

private:
    // Filled on the bootstrap thread and read on the main thread.
    mutable std::mutex lock_;
    std::optional<std::string> name_;
    std::optional<std::string> secret_;
    pf::Value infoDictionary_;
};
