/*
 * Splits a scanned pairing text at each slash and checks it field by field when the reader is
 * constructed: header, then version, then host, secret and addresses. Each failing check sets its
 * flag and stops, so the later fields stay unset. Log lines and the description show the secret
 * only through TBQRCodeRedactedSecret.
 */
#include "QRCode/ClientUI/TBQRCodeStringReader.h"

#include <cstdio>

#include "CorvaKit/Utils/TBLog.h"

namespace {

// Empty fields are kept: "a//b/" gives "a", "", "b" and "". A text without a slash gives one
// field, and an empty text gives one empty field.
std::vector<std::string> splitFields(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t slash = text.find('/', start);
        if (slash == std::string::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
}

std::string joined(const std::vector<std::string>& list) {
    std::string text = "(";
    // ["x", "y"] gives "(x, y)"; an empty list gives "()".
    for (size_t i = 0; i < list.size(); ++i) text += (i ? ", " : "") + list[i];
    return text + ")";
}

// Characters, not bytes: every byte but a UTF-8 continuation byte begins one.
size_t characterCount(const std::string& text) {
    size_t count = 0;
    // Example: "é" is two bytes, and only its first byte counts, so the count is 1.
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

const char* orNull(const std::optional<std::string>& text) { return text ? text->c_str() : "(null)"; }

}  // namespace

std::string TBQRCodeRedactedSecret(const std::optional<std::string>& secret) {
    return secret ? "<redacted>" : "(null)";
}

TBQRCodeStringReader::TBQRCodeStringReader(std::optional<std::string> string) : _srcString(std::move(string)) {
    __process();
}

void TBQRCodeStringReader::__process() {
    if (!_srcString) {
        TBLogError(TB_FUNC, "invalid componentsCount: %d", 0);
        _invalidCode = true;
        return;
    }
    std::vector<std::string> fields = splitFields(*_srcString);
    // Header, version, host and secret alone make four fields and are rejected; at least one
    // address field must follow.
    if (fields.size() <= 4) {
        TBLogError(TB_FUNC, "invalid componentsCount: %d", static_cast<int>(fields.size()));
        _invalidCode = true;
        return;
    }
    if (fields[0] != TBQRCodeHeader) {
        TBLogError(TB_FUNC, "invalid header: %s", fields[0].c_str());
        _invalidCode = true;
        return;
    }
    _version = fields[1];
    TBLog(TB_FUNC, "version:  %s", _version->c_str());
    // On a version mismatch only the version is kept; host, secret and addresses stay unset.
    if (*_version != TBQRCodeVersion) {
        _invalidVersion = true;
        return;
    }
    _hostname = fields[2];
    _accessSecret = fields[3];
    TBLog(TB_FUNC, "hostname: %s", _hostname->c_str());
    TBLog(TB_FUNC, "secret:   %s", TBQRCodeRedactedSecret(_accessSecret).c_str());
    std::vector<std::string> kept;
    for (size_t i = 4; i < fields.size(); ++i) {
        if (characterCount(fields[i]) >= TBQRCodeMinAddressLength) kept.push_back(fields[i]);
    }
    _addresses = std::move(kept);
    TBLog(TB_FUNC, "addresses: %s", joined(*_addresses).c_str());
}

std::string TBQRCodeStringReader::description() const {
    char address[32];
    // The object's address tells readers apart in logs.
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return std::string("<TBQRCodeStringReader:") + address + " v:" + orNull(_version) + " host:" + orNull(_hostname) +
           " access:" + TBQRCodeRedactedSecret(_accessSecret) +
           " addresses:" + (_addresses ? joined(*_addresses) : std::string("(null)")) + " >";
}
