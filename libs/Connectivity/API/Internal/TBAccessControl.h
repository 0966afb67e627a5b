// The pairing secrets: this device's own, which a desktop proves it knows, and the paired
// desktop's, which the tablet shows on its next connection.
//
// Both are kept in the secrets file of the user defaults (mode 0600), never among the ordinary
// settings, and are never written to the log.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pf {
class UserDefaults;
}

inline constexpr const char* TBSecretKey = "TBSecretKey";
inline constexpr const char* TBPairedDeviceSecretKey = "TBPairedDeviceSecretKey";
// The name of the desktop that issued the paired secret, kept beside it.
inline constexpr const char* TBPairedDeviceNameKey = "TBPairedDeviceNameKey";

class TBAccessControl {
public:
    // Made once; works on the standard user defaults of the moment.
    static std::shared_ptr<TBAccessControl> sharedAccessControl();

    // Over the given store; nullptr means the standard user defaults.
    explicit TBAccessControl(std::shared_ptr<pf::UserDefaults> defaults = nullptr);

    // This device's own secret, "n-n-n-n" with four numbers from 0 to 999; made and stored on first
    // use.
    std::string secret();
    // Replaces the own secret with a fresh one.
    void resetSecret();
    // The paired desktop's secret, as it was stored.
    std::optional<std::string> remoteHostSecret();
    // The secret, only when `hostName` is the desktop that issued it. The secret travels in the
    // clear, so it is shown only to the desktop it came from.
    std::optional<std::string> remoteHostSecretForHostNamed(const std::string& hostName);
    // The name of the desktop that issued the stored secret, when known.
    std::optional<std::string> remoteHostName();
    // Stores the secret with the name of the desktop that issued it (nullopt: not known, and the
    // secret then goes to no desktop found by name). A nullopt secret forgets both.
    void setRemoteHostSecret(const std::optional<std::string>& value,
                             const std::optional<std::string>& hostName = std::nullopt);

private:
    // Four numbers from the system's random source; a guessable seed would let anyone on the
    // network pair.
    static std::string _freshSecret();
    std::string secretLocked();
    pf::UserDefaults& defaults() const;

    std::shared_ptr<pf::UserDefaults> defaults_;
    std::mutex lock_;
};
