/*
 * Each entry in a table of byte strings gives its well-formed prefix length and its UTF-16 and
 * UTF-32 decodings, or none where decoding must be refused. The tests check prefix length,
 * validity and both conversions, check that the sequence length at each byte follows the UTF-8
 * lead-byte rules, and check that encoding appends bytes only for Unicode scalar values.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Platform/Foundation/UTF8.h"

namespace {

using namespace std::string_literals;

// validPrefix is the number of bytes before the first malformed sequence. An empty optional means
// that conversion must fail.
struct Text {
    std::string bytes;
    size_t validPrefix;
    std::optional<std::u16string> utf16;
    std::optional<std::u32string> utf32;
};

// An embedded NUL counts as a valid byte. That is why "x\0" followed by an encoded surrogate has a
// prefix of 2, and "ok" followed by a three-byte sequence cut short also has a prefix of 2.
TEST(UTF8, WellFormedTextOnly) {
    const Text texts[] = {
        {"", 0, u"", U""},
        {"ab", 2, u"ab", U"ab"},
        {"a\0b"s, 3, u"a\0b"s, U"a\0b"s},
        {"\0"s, 1, u"\0"s, U"\0"s},
        {"\xC3\xA9\xE2\x82\xAC", 5, u"\u00E9\u20AC", U"\u00E9\u20AC"},
        {"\xF0\x9F\x98\x80", 4, u"\U0001F600", U"\U0001F600"},
        {"\xF4\x8F\xBF\xBF", 4, u"\U0010FFFF", U"\U0010FFFF"},
        {"\xED\x9F\xBF", 3, u"\uD7FF", U"\uD7FF"},
        // Overlong forms.
        {"\xC0\x80", 0, {}, {}},
        {"a\xC1\xBF", 1, {}, {}},
        {"\xE0\x80\x80", 0, {}, {}},
        {"\xE0\x9F\xBF", 0, {}, {}},
        {"\xF0\x80\x80\x80", 0, {}, {}},
        {"\xF0\x8F\xBF\xBF", 0, {}, {}},
        // Surrogates.
        {"\xED\xA0\x80", 0, {}, {}},
        {"x\0\xED\xBF\xBF"s, 2, {}, {}},
        // Beyond U+10FFFF.
        {"\xF4\x90\x80\x80", 0, {}, {}},
        {"\xF5\x80\x80\x80", 0, {}, {}},
        {"\xF8\x88\x80\x80\x80", 0, {}, {}},
        // Cut short, or a stray byte.
        {"\xC3", 0, {}, {}},
        {"ok\xE2\x82", 2, {}, {}},
        {"\xF0\x9F\x98", 0, {}, {}},
        {"\xF0\x9F\x98" "a", 0, {}, {}},
        {"a\x80", 1, {}, {}},
        {"\xFF", 0, {}, {}},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(testing::PrintToString(t.bytes));
        EXPECT_EQ(pf::utf8::validPrefixLength(t.bytes), t.validPrefix);
        EXPECT_EQ(pf::utf8::isValid(t.bytes), t.utf16.has_value());
        EXPECT_EQ(pf::utf8::toUTF16(t.bytes), t.utf16);
        EXPECT_EQ(pf::utf8::toUTF32(t.bytes), t.utf32);
        // The sequence at the first malformed byte is refused on its own.
        if (t.validPrefix < t.bytes.size()) {
            EXPECT_EQ(pf::utf8::sequenceLength(t.bytes, t.validPrefix), 0u);
        }
    }
}

TEST(UTF8, SequenceLengthsOfEachForm) {
    const std::string text = "a\0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"s;
    // Lead bytes give the full sequence length (1, 2, 3 or 4), and continuation bytes give 0. An
    // index at the end of the text also gives 0.
    const size_t lengths[] = {1, 1, 2, 0, 3, 0, 0, 4, 0, 0, 0};
    ASSERT_EQ(std::size(lengths), text.size());
    for (size_t i = 0; i < text.size(); ++i) EXPECT_EQ(pf::utf8::sequenceLength(text, i), lengths[i]) << i;
    EXPECT_EQ(pf::utf8::sequenceLength(text, text.size()), 0u);
}

TEST(UTF8, EncodesCodePointsAndRefusesTheRest) {
    struct Code {
        char32_t code;
        std::optional<std::string> bytes;
    };
    const Code codes[] = {
        {0, "\0"s},           {0x41, "A"},          {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},   {0x7FF, "\xDF\xBF"},  {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, {}},         {0xDFFF, {}},         {0x110000, {}},
        {0xFFFFFFFF, {}},
    };
    for (const Code& c : codes) {
        // Starting from "x" shows that bytes are appended after what is already there and that
        // nothing is added when a code point is refused.
        std::string out = "x";
        EXPECT_EQ(pf::utf8::append(out, c.code), c.bytes.has_value()) << std::hex << uint32_t(c.code);
        EXPECT_EQ(out, "x" + c.bytes.value_or("")) << std::hex << uint32_t(c.code);
    }
}

}  // namespace
