// UTF-8 as GLib reads and writes it, strict: overlong forms, surrogates, code points beyond
// U+10FFFF and cut sequences are malformed. A zero byte is a character like any other (strings
// from outside carry them, and GLib's own calls stop at them).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pf::utf8 {

// Bytes of the longest well-formed start of the text.
size_t validPrefixLength(std::string_view text);

inline bool isValid(std::string_view text) { return validPrefixLength(text) == text.size(); }

// Length of the well-formed sequence that starts at text[i], or 0 when it is malformed.
size_t sequenceLength(std::string_view text, size_t i);

// Appends the code point's encoding; false, with nothing appended, for a surrogate or a value
// beyond U+10FFFF.
bool append(std::string& out, char32_t code);

// The text's UTF-16 and UTF-32 forms; nothing when it is malformed.
std::optional<std::u16string> toUTF16(std::string_view text);
std::optional<std::u32string> toUTF32(std::string_view text);

}  // namespace pf::utf8
