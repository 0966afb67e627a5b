// Strings files: the text format of localised strings, one entry per line,
//
//     /* comment */
//     "key" = "value";
//     // comment
//     key2 = "value with \"quotes\", a \\ and a\nnew line";
//     "key3";                                   (the key is its own value)
//
// read as a property list: the text form above (optionally wrapped in braces), in UTF-8 or in
// UTF-16 with a byte-order mark, or a dictionary of strings as an XML or binary property list.
// Quoted strings take the escapes \n \t \r \a \b \f \v, \" \\ (any other character after a
// backslash stands for itself), \Uhhhh (1 to 4 hex digits, surrogate pairs joined) and \ooo (octal,
// ASCII only); unquoted strings are runs of letters, digits and _$+/:.-
//
// Files come from the desktop, so the reader treats every byte as hostile: a malformed file gives
// an error naming the line and no table at all, never a part of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// Key to text; keys are unique, later entries of a file win. Texts are UTF-8.
using TBStringsTable = std::map<std::string, std::string, std::less<>>;

struct TBStringsFileError {
    size_t line = 0;  // 1-based; 0 when the fault has no line (a binary property list)
    std::string message;
    // "line 3: unterminated string", or the message alone without a line.
    std::string description() const;
};

// The table of a strings file's bytes; nullopt with the error filled when they don't parse.
std::optional<TBStringsTable> TBStringsFileParse(const void* bytes, size_t length, TBStringsFileError* error = nullptr);
inline std::optional<TBStringsTable> TBStringsFileParse(std::string_view text, TBStringsFileError* error = nullptr) {
    return TBStringsFileParse(text.data(), text.size(), error);
}

// The text with each backslash, double quote and newline written as its escape (\\, \", \n), so
// that it can stand between double quotes in a strings file and read back unchanged.
std::string TBL10nEscapeForStrings(std::string_view text);

// One entry, without a line end: "key" = "value"; with backslashes, double quotes and newlines of
// both escaped, so that any UTF-8 key and text read back unchanged.
std::string TBStringsFileEntry(std::string_view key, std::string_view value);
// A whole file in UTF-8: one entry and a newline for each key, in key order.
std::string TBStringsFileText(const TBStringsTable& table);

// The text's length as the platform counts it: UTF-16 code units (a character beyond the basic
// plane counts two). Bytes that are not UTF-8 count one each.
size_t TBStringsTextLength(std::string_view utf8);
