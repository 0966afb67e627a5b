// The pairing code's text, as the desktop companion shows it in a QR code:
//   Vellumix/2/<desktop host name>/<pairing secret>/<IPv4 address>[/<IPv4 address>...]
// Fields are split at every "/", without escaping; empty fields are kept. The reader parses one
// scanned text when made and never changes afterwards.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The header every pairing code starts with, compared case-sensitively.
inline constexpr const char* TBQRCodeHeader = "Vellumix";
// The only format version this tablet reads.
inline constexpr const char* TBQRCodeVersion = "2";
// Address fields shorter than this are dropped.
inline constexpr size_t TBQRCodeMinAddressLength = 6;

class TBQRCodeStringReader {
public:
    // Never fails: a missing text gives a reader with invalidCode set.
    explicit TBQRCodeStringReader(std::optional<std::string> string);

    // Fewer than five fields, or the first is not the header.
    bool invalidCode() const { return _invalidCode; }
    // The header matched but the version is not the one this tablet reads.
    bool invalidVersion() const { return _invalidVersion; }
    // Field 1, set once the header matched (also with invalidVersion).
    const std::optional<std::string>& version() const { return _version; }
    // Fields 2 and 3 and the kept address fields: only for a code without either flag.
    const std::optional<std::string>& hostname() const { return _hostname; }
    const std::optional<std::string>& accessSecret() const { return _accessSecret; }
    const std::optional<std::vector<std::string>>& addresses() const { return _addresses; }

    // For logs: the fields, with the secret never shown.
    std::string description() const;

private:
    void __process();

    std::optional<std::string> _srcString;
    bool _invalidCode = false;
    bool _invalidVersion = false;
    std::optional<std::string> _version;
    std::optional<std::string> _hostname;
    std::optional<std::string> _accessSecret;
    std::optional<std::vector<std::string>> _addresses;
};

// How a secret appears in any log line: whether there is one, never its text.
std::string TBQRCodeRedactedSecret(const std::optional<std::string>& secret);
