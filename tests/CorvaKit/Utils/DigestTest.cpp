/*
 * Checks tb::sha1, tb::md5 and tb::hexString against fixed digests. sha1 gives 20 raw bytes that
 * hexString turns into upper-case hex, while md5 returns its hex text directly in lower case. For
 * that reason the SHA-1 column is compared after lowering hexString's output.
 */
#include <gtest/gtest.h>

#include <string>

#include "CorvaKit/Utils/TBDigest.h"

namespace {

struct DigestCase {
    std::string input;
    const char* sha1;
    const char* md5;
};

// Lowers letters one byte at a time; the cast to unsigned char keeps bytes above 127 valid
// arguments for std::tolower.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Published vectors, and lengths around the 56- and 64-byte padding boundaries.
TEST(Digest, KnownVectors) {
    // 200 bytes: ten digits followed by 190 zero bytes, which the loop below overwrites.
    std::string digits = std::string("0123456789").append(190, '\0');
    // Each position copies the digit ten places back, so digits[23] takes digits[3], '3', which
    // gives a repeating 0123456789 pattern.
    for (size_t i = 10; i < digits.size(); ++i) digits[i] = digits[i % 10];
    // Lengths 55 and 56, 63 to 65, and 119 and 120 sit on either side of the points where padding
    // needs one more 64-byte block; another input holds bytes above 127.
    const DigestCase cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "c12252ceda8be8994d5fa0290a47231c1d16aae3", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "8215ef0796a20bcaaae116d3876c664a"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f", "7707d6ae4e027c70eea2a935c2296f21"},
        {"h\xc3\xa9llo", "35b5ea45c5e41f78b46a937cc74d41dfea920890", "be50e8478cf24ff3595bc7307fb91b50"},
        {digits.substr(0, 55), "9f3a4ce7f66b1b74c34da2c5d732c39f81e0f8df", "6e7a4fc92eb1c3f6e652425bcc8d44b5"},
        {digits.substr(0, 56), "0a40b8fbdaafb7c29651618ac15d27e772287130", "8af270b2847610e742b0791b53648c09"},
        {digits.substr(0, 63), "984b0f2f6d78c24020f5a79d409f67ab99302891", "c5e256437e758092dbfe06283e489019"},
        {digits.substr(0, 64), "cf0800f7644ace3cb4c3fa33388d3ba0ea3c8b6e", "7f7bfd348709deeaace19e3f535f8c54"},
        {digits.substr(0, 65), "92de3a8444fe6d15268f0ba810aa43bc8b3a4ffe", "beb9f48bc802ca5ca043bcc15e219a5a"},
        {digits.substr(0, 119), "d1ba16c5f745875597b6d0b9061f30b5a5c89092", "42eec8502cb0ed8f0d05aa5a24463b6a"},
        {digits.substr(0, 120), "deb4cf0a6f315d8403e5eff0923a8c5c52f21ac8", "71877a6051c58e0e9246babc177ca5f2"},
    };
    for (const auto& c : cases) {
        // The trace names the length rather than the input, since the long inputs would flood the
        // failure output.
        SCOPED_TRACE("length " + std::to_string(c.input.size()));
        auto sha = tb::sha1(c.input);
        EXPECT_EQ(sha.size(), 20u);
        EXPECT_EQ(lower(tb::hexString(sha)), c.sha1);
        EXPECT_EQ(tb::md5(c.input), c.md5);
    }
}

TEST(Digest, Md5IsLowerCaseAndHexStringUpperCase) {
    // hexString writes two upper-case digits per byte, keeping the leading zero, and an empty
    // input gives an empty string.
    EXPECT_EQ(tb::hexString(std::vector<uint8_t>{0x0A, 0xFF}), "0AFF");
    EXPECT_EQ(tb::hexString(std::vector<uint8_t>{}), "");
    EXPECT_EQ(tb::hexString(tb::sha1("abc")), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    // md5's output contains no upper-case hex letters.
    EXPECT_EQ(tb::md5("abc").find_first_of("ABCDEF"), std::string::npos);
}

}  // namespace
