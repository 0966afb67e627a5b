#include "CorvaKit/Utils/TBDigest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "CorvaKit/Utils/TBLog.h"

namespace tb {

namespace {

// libcrypto does the hashing. Both digests are in its default provider; where a configuration
// leaves one out (a FIPS-only setup has no MD5), the refusal is a logged error, as every assertion
// here is, and the digest is zeros.
template <size_t N>
std::array<uint8_t, N> digest(const EVP_MD* type, const void* bytes, size_t length) {
    std::array<uint8_t, N> out{};
    unsigned int written = 0;
    if (!type || EVP_Digest(bytes, length, out.data(), &written, type, nullptr) != 1 || written != N) {
        TBLogError(TB_FUNC, "libcrypto refused the %s digest: %s", type ? EVP_MD_get0_name(type) : "?",
                   ERR_error_string(ERR_get_error(), nullptr));
        return {};
    }
    return out;
}

}  // namespace

std::array<uint8_t, 20> sha1Digest(const void* bytes, size_t length) { return digest<20>(EVP_sha1(), bytes, length); }

std::array<uint8_t, 16> md5Digest(const void* bytes, size_t length) { return digest<16>(EVP_md5(), bytes, length); }

std::vector<uint8_t> sha1(std::string_view text) {
    auto d = sha1Digest(text.data(), text.size());
    return std::vector<uint8_t>(d.begin(), d.end());
}

std::string md5(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    auto d = md5Digest(text.data(), text.size());
    std::string out;
    out.reserve(32);
    for (uint8_t b : d) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string hexString(const void* bytes, size_t length) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto* p = static_cast<const uint8_t*>(bytes);
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

}  // namespace tb
