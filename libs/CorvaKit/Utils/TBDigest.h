// Digests and hexadecimal text of strings and bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tb {

// SHA-1 (20 bytes) of the text's bytes (UTF-8).
std::vector<uint8_t> sha1(std::string_view text);
// MD5 of the text's bytes as 32 lower-case hexadecimal digits.
std::string md5(std::string_view text);

// Two upper-case hexadecimal digits per byte, in order; empty for no bytes.
std::string hexString(const void* bytes, size_t length);
inline std::string hexString(const std::vector<uint8_t>& data) { return hexString(data.data(), data.size()); }

// The raw digests, for callers that hash bytes rather than text.
std::array<uint8_t, 20> sha1Digest(const void* bytes, size_t length);
std::array<uint8_t, 16> md5Digest(const void* bytes, size_t length);

}  // namespace tb
