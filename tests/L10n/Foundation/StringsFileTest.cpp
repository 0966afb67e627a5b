/*
 * Tests the strings-file reader and writer. The reader is TBStringsFileParse, which turns bytes
 * into a TBStringsTable or fills a TBStringsFileError with a line and a message. The writer is
 * TBStringsFileText, along with its entry and escape helpers. Good inputs cover the quoted text
 * form in UTF-8 or UTF-16 with a byte-order mark, plus XML and binary property lists, and each
 * must give its expected table. Bad inputs must fail and name the expected line and a fragment of
 * the message. Written tables must parse back to the same table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "L10n/Foundation/TBStringsFile.h"
#include "Platform/Foundation/Value.h"

namespace {

// Builds the bytes of a UTF-16 file: a byte-order mark (FE FF for big-endian, FF FE for little),
// then each code unit split into its two bytes in that order. For example, u"é" (0x00E9)
// little-endian gives FF FE E9 00. Characters beyond the BMP already arrive as two surrogate units
// in the u16string, so they come out as four bytes.
std::string utf16(const std::u16string& text, bool bigEndian) {
    std::string out = bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
    for (char16_t u : text) {
        char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

// One input that must parse, with a name shown on failure and the exact table it must produce.
struct GoodCase {
    const char* name;
    std::string input;
    TBStringsTable expected;
};

TEST(StringsFileParse, ReadsTheTextFormAndItsVariants) {
    const std::vector<GoodCase> cases = {
        {"empty file", "", {}},
        {"only comments", "/* a */\n// b\n  \n", {}},
        {"plain entries", "\"a\" = \"one\";\n\"b\"=\"two\";", {{"a", "one"}, {"b", "two"}}},
        {"comments everywhere", "/* c */ \"a\" /* c */ = // c\n \"x\" /* c */ ; // end", {{"a", "x"}}},
        {"unquoted key and text", "qr/title = Hello.World-1_$+:;", {{"qr/title", "Hello.World-1_$+:"}}},
        {"key alone is its own text", "\"same\";", {{"same", "same"}}},
        {"escapes", R"("k" = "\n\t\r\"\\\a\b\f\v\q\'";)", {{"k", "\n\t\r\"\\\a\b\f\vq'"}}},
        {"unicode escapes", R"("k" = "\U00e9\u20AC\UD83D\UDE00\U41";)", {{"k", "\u00e9\u20AC\U0001F600A"}}},
        {"octal escape", R"("k" = "\101\0612";)", {{"k", "A12"}}},
        {"raw new line and UTF-8 in a text", "\"k\" = \"a\nb \u00e9\u4e2d\";", {{"k", "a\nb \u00e9\u4e2d"}}},
        {"comment markers inside strings", "\"/*\" = \"// not a comment */\";", {{"/*", "// not a comment */"}}},
        {"empty key and text", "\"\" = \"\";", {{"", ""}}},
        {"later entry wins", "\"a\" = \"1\";\n\"a\" = \"2\";", {{"a", "2"}}},
        {"braces", "{ \"a\" = \"1\"; }\n", {{"a", "1"}}},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF\"a\" = \"1\";", {{"a", "1"}}},
        {"UTF-16 LE", utf16(u"\"a\" = \"\u00e9\U0001F600\";", false), {{"a", "\u00e9\U0001F600"}}},
        {"UTF-16 BE", utf16(u"\"a\" = \"\u4e2d\";\n", true), {{"a", "\u4e2d"}}},
        {"XML property list",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>a</key><string>1</string></dict></plist>",
         {{"a", "1"}}},
    };
    // ASSERT_TRUE ends the whole test at the first input that fails to parse, printing the
    // parser's own error description next to the case name.
    for (const GoodCase& c : cases) {
        TBStringsFileError error;
        auto table = TBStringsFileParse(c.input, &error);
        ASSERT_TRUE(table) << c.name << ": " << error.description();
        EXPECT_EQ(*table, c.expected) << c.name;
    }
}

// Builds the binary property list with pf::Value rather than by hand and feeds it through the
// pointer-and-size form of TBStringsFileParse, which is called here without an error object.
TEST(StringsFileParse, ReadsABinaryPropertyList) {
    pf::Value dict = pf::Value::dictionary();
    dict.set("a", "one");
    dict.set("b", "\u00e9");
    std::vector<uint8_t> bytes = dict.toBinary();
    auto table = TBStringsFileParse(bytes.data(), bytes.size());
    ASSERT_TRUE(table);
    EXPECT_EQ(*table, (TBStringsTable{{"a", "one"}, {"b", "\u00e9"}}));
}

struct BadCase {
    const char* name;
    std::string input;
    size_t line;
    const char* message;  // part of the error's message
};

TEST(StringsFileParse, RefusesMalformedInputNamingTheLine) {
    const std::vector<BadCase> cases = {
        {"unterminated string", "\"a\" = \"1\";\n\"b\" = \"two\nlines", 2, "unterminated string"},
        {"backslash at the end", "\"a\" = \"x\\", 1, "unterminated string"},
        {"unterminated comment", "\"a\" = \"1\";\n\n/* open", 3, "unterminated comment"},
        {"missing semicolon", "\"a\" = \"1\"\n\"b\" = \"2\";", 2, "expected \";\""},
        {"missing equals", "\"a\" \"1\";", 1, "expected \"=\""},
        {"missing text", "\"a\" = ;", 1, "expected a text"},
        {"nothing after equals", "\"a\" =", 1, "at the end of the file"},
        {"stray character", "\"a\" = \"1\";\n#", 2, "expected a key"},
        {"array as a value", "\"a\" = (1, 2);", 1, "dictionary, array or data"},
        {"\\U without digits", "\"a\" = \"\\Uzz\";", 1, "without hex digits"},
        {"lone high surrogate", "\"a\" = \"\\UD83D\";", 1, "unpaired high surrogate"},
        {"high surrogate then a letter", "\"a\" = \"\\UD83D\\U0041\";", 1, "unpaired high surrogate"},
        {"lone low surrogate", "\n\"a\" = \"\\UDE00\";", 2, "unpaired low surrogate"},
        {"octal beyond ASCII", "\"a\" = \"\\377\";", 1, "octal escape beyond ASCII"},
        {"invalid UTF-8 byte", "\"a\" = \"1\";\n\"b\" = \"\xFF\";", 2, "invalid UTF-8"},
        {"overlong UTF-8", "\"a\" = \"\xC0\xAF\";", 1, "invalid UTF-8"},
        {"overlong UTF-8 of two bytes", "\"a\" = \"\xC1\xBF\";", 1, "invalid UTF-8"},
        {"UTF-8 beyond U+10FFFF", "\"a\" = \"\xF4\x90\x80\x80\";", 1, "invalid UTF-8"},
        {"UTF-8 surrogate", "\"a\" = \"\xED\xA0\x80\";", 1, "invalid UTF-8"},
        {"truncated UTF-8 at the end", "\"a\" = \"\xE2\x82", 1, "invalid UTF-8"},
        {"UTF-16 of an odd length", std::string("\xFF\xFE\x22\x00\x61", 5), 0, "odd number"},
        {"UTF-16 unpaired surrogate", utf16(u"\"a\" = \"", false) + std::string("\x3D\xD8", 2), 1, "unpaired high"},
        {"missing closing brace", "{ \"a\" = \"1\";", 1, "missing \"}\""},
        {"text after closing brace", "{ \"a\" = \"1\"; }\n\"b\";", 2, "after the closing"},
        {"XML with a non-string value",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><integer>1</integer></dict></plist>", 0,
         "is not a string"},
        {"broken binary list", "bplist00garbage", 0, "not a property list"},
    };
    // Each case checks three things separately, so a wrong line or message is still reported when
    // the parse correctly fails: the parse returns nothing, the error names the expected line, and
    // the message contains the fragment.
    for (const BadCase& c : cases) {
        TBStringsFileError error;
        auto table = TBStringsFileParse(c.input, &error);
        EXPECT_FALSE(table) << c.name;
        EXPECT_EQ(error.line, c.line) << c.name << ": " << error.description();
        EXPECT_NE(error.message.find(c.message), std::string::npos) << c.name << ": " << error.description();
    }
    // The description puts the line number before the message in the form "line N: message".
    TBStringsFileError error{4, "unterminated string"};
    EXPECT_EQ(error.description(), "line 4: unterminated string");
}

// The table mixes characters that must be escaped (quotes, backslashes, new lines, control bytes,
// and a key holding all of them) with ones that must pass through (UTF-8, comment markers, format
// placeholders), plus an empty key and an empty text.
TEST(StringsFileWrite, WrittenTablesReadBackUnchanged) {
    const TBStringsTable table = {
        {"plain", "Connect"},
        {"quotes", "say \"hi\""},
        {"backslashes", "C:\\path\\n\\\\"},
        {"new lines", "one\ntwo\r\nthree\n"},
        {"unicode", "\u00e9\u4e2d\U0001F600 \u201Cpretty\u201D"},
        {"controls", std::string("tab\there\x01", 10)},
        {"comment-like", "/* not */ // not"},
        {"placeholders", "%@ of %d%%"},
        {"", "empty key"},
        {"empty text", ""},
        {"key with \"quote\" and \\ and\nline", "v"},
    };
    // The text is printed on failure so the written form that did not read back can be seen.
    const std::string text = TBStringsFileText(table);
    TBStringsFileError error;
    auto back = TBStringsFileParse(text, &error);
    ASSERT_TRUE(back) << error.description() << "\n" << text;
    EXPECT_EQ(*back, table);
    // One entry per line: nothing of a text breaks the line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(table.size()));
}

// An entry is the quoted key, " = ", the quoted escaped text and ";". Escaping turns a new line
// into \n and puts a backslash before a quote or a backslash.
TEST(StringsFileWrite, EntryAndEscapeForm) {
    EXPECT_EQ(TBStringsFileEntry("k", "a \"b\"\nc\\"), R"("k" = "a \"b\"\nc\\";)");
    EXPECT_EQ(TBL10nEscapeForStrings("line\n\"q\"\\"), R"(line\n\"q\"\\)");
}

// The length counts UTF-16 units, not bytes or code points. "é中" is 5 UTF-8 bytes but 2 units, and
// the emoji U+1F600 needs a surrogate pair, so it counts 2.
TEST(StringsFileText, LengthCountsUTF16Units) {
    EXPECT_EQ(TBStringsTextLength("Connect"), 7u);
    EXPECT_EQ(TBStringsTextLength(""), 0u);
    EXPECT_EQ(TBStringsTextLength("\u00e9\u4e2d"), 2u);
    EXPECT_EQ(TBStringsTextLength("\U0001F600"), 2u);
}

}  // namespace
