/*
 * Turns the bytes of a strings file into a TBStringsTable and writes tables back out as text.
 * TBStringsFileParse works out the form in a fixed order. A "bplist" prefix goes to the binary
 * property-list reader. A UTF-16 byte-order mark is decoded to UTF-8. Otherwise the text must be
 * valid UTF-8, after dropping any UTF-8 mark. Decoded text that looks like XML goes to the XML
 * reader, and anything else goes to TextParser. Every failure passes through fail and ends in
 * nullopt, so callers never get part of a table.
 */
#include "L10n/Foundation/TBStringsFile.h"

#include <algorithm>
#include <cstring>

#include "Platform/Foundation/UTF8.h"
#include "Platform/Foundation/Value.h"

namespace {

// ---- Text encodings

bool fail(TBStringsFileError* error, size_t line, std::string message) {
    // The message is written only when a sink was given. Returning false lets callers write
    // `return fail(...)`.
    if (error) {
        error->line = line;
        error->message = std::move(message);
    }
    return false;
}

bool checkUTF8(std::string_view s, TBStringsFileError* error) {
    const size_t valid = pf::utf8::validPrefixLength(s);
    if (valid == s.size()) return true;
    const auto before = s.substr(0, valid);
    return fail(error, 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n')), "invalid UTF-8");
}

bool decodeUTF16(const unsigned char* p, size_t length, bool bigEndian, std::string& out, TBStringsFileError* error) {
    // The byte-order mark is already removed, so this counts payload bytes only. No line is known
    // yet, so it reports 0.
    if (length % 2 != 0) return fail(error, 0, "UTF-16 text of an odd number of bytes");
    out.reserve(length);
    size_t line = 1;
    auto unit = [&](size_t i) -> uint32_t {
        // Big-endian puts the high byte first: bytes 0x00 0x41 give 0x0041, while little-endian
        // reads them as 0x4100.
        return bigEndian ? (uint32_t(p[i]) << 8) | p[i + 1] : (uint32_t(p[i + 1]) << 8) | p[i];
    };
    for (size_t i = 0; i < length; i += 2) {
        uint32_t cp = unit(i);
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error, line, "invalid UTF-16: unpaired low surrogate");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A pair needs four bytes from i. Fewer means the low half is cut off.
            if (length - i < 4) return fail(error, line, "invalid UTF-16: unpaired high surrogate");
            uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return fail(error, line, "invalid UTF-16: unpaired high surrogate");
            // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        // Counting decoded newlines lets errors name the 1-based line of the text.
        if (cp == '\n') ++line;
        pf::utf8::append(out, cp);
    }
    return true;
}

// ---- The text form

bool isUnquotedChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class TextParser {
public:
    TextParser(std::string_view text, TBStringsFileError* error) : s_(text), error_(error) {}

    bool parse(TBStringsTable& table) {
        if (!skipSpace()) return false;
        // The braces are optional. Braced text must close with '}' and may be followed only by
        // blanks and comments.
        bool braced = pos_ < s_.size() && s_[pos_] == '{';
        if (braced) {
            ++pos_;
            if (!skipSpace()) return false;
        }
        // Without braces, a stray '}' reaches entry and fails as "expected a key".
        while (pos_ < s_.size() && !(braced && s_[pos_] == '}')) {
            if (!entry(table)) return false;
            if (!skipSpace()) return false;
        }
        if (braced) {
            if (pos_ == s_.size()) return fail(error_, line_, "missing \"}\" at the end of the file");
            ++pos_;
            if (!skipSpace()) return false;
            if (pos_ < s_.size()) return fail(error_, line_, "text after the closing \"}\"");
        }
        return true;
    }

private:
    bool entry(TBStringsTable& table) {
        std::string key;
        if (!string(key, "a key")) return false;
        if (!skipSpace()) return false;
        if (pos_ < s_.size() && s_[pos_] == ';') {
            ++pos_;
            // The `"key";` form maps the key to itself.
            std::string value = key;
            table[std::move(key)] = std::move(value);
            return true;
        }
        if (pos_ == s_.size() || s_[pos_] != '=') return fail(error_, line_, "expected \"=\" or \";\" after the key");
        ++pos_;
        if (!skipSpace()) return false;
        std::string value;
        if (!string(value, "a text")) return false;
        if (!skipSpace()) return false;
        if (pos_ == s_.size() || s_[pos_] != ';') return fail(error_, line_, "expected \";\" after the text");
        ++pos_;
        // Plain assignment means a repeated key keeps its last text.
        table[std::move(key)] = std::move(value);
        return true;
    }

    // Blanks, line ends and comments; false for a comment that never ends.
    bool skipSpace() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (c == '/' && s_.size() - pos_ >= 2 && s_[pos_ + 1] == '/') {
                while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
            } else if (c == '/' && s_.size() - pos_ >= 2 && s_[pos_ + 1] == '*') {
                size_t startLine = line_;
                size_t end = s_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) return fail(error_, startLine, "unterminated comment");
                // Newlines inside the comment are counted so later errors keep the right line. An
                // unterminated comment reports the line where it began.
                for (size_t i = pos_; i < end; ++i)
                    if (s_[i] == '\n') ++line_;
                pos_ = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    bool string(std::string& out, const char* what) {
        if (pos_ == s_.size()) return fail(error_, line_, std::string("expected ") + what + " at the end of the file");
        if (s_[pos_] == '"') return quoted(out);
        if (!isUnquotedChar(s_[pos_])) {
            char c = s_[pos_];
            // These characters open a nested dictionary, array or data in property-list text,
            // which a table cannot hold.
            if (c == '{' || c == '(' || c == '<') return fail(error_, line_, std::string("expected ") + what + ", found a dictionary, array or data");
            return fail(error_, line_, std::string("expected ") + what);
        }
        size_t start = pos_;
        while (pos_ < s_.size() && isUnquotedChar(s_[pos_])) ++pos_;
        // The run stops at the first character outside the set, so `key2=` yields "key2".
        out.assign(s_.substr(start, pos_ - start));
        return true;
    }

    bool quoted(std::string& out) {
        const size_t startLine = line_;
        ++pos_;
        while (true) {
            // String errors name the line where the string began, not where the text ran out.
            if (pos_ == s_.size()) return fail(error_, startLine, "unterminated string");
            char c = s_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c != '\\') {
                if (c == '\n') ++line_;
                out.push_back(c);
                ++pos_;
                continue;
            }
            // A backslash as the last byte has nothing to escape.
            if (s_.size() - pos_ < 2) return fail(error_, startLine, "unterminated string");
            char e = s_[pos_ + 1];
            pos_ += 2;
            switch (e) {
                case 'n': out.push_back('\n'); break;
                case 't': out.push_back('\t'); break;
                case 'r': out.push_back('\r'); break;
                case 'a': out.push_back('\a'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'v': out.push_back('\v'); break;
                case 'U':
                case 'u':
                    if (!unicodeEscape(out)) return false;
                    break;
                default:
                    if (e >= '0' && e <= '7') {
                        if (!octalEscape(e, out)) return false;
                    } else {
                        // Stands for itself; the rest of a multi-byte character follows as plain bytes.
                        if (e == '\n') ++line_;
                        // This also covers \" and \\, which push the quote or backslash itself.
                        out.push_back(e);
                    }
            }
        }
    }

    // After "\U": 1 to 4 hex digits; a high surrogate must be followed by an escaped low one.
    bool hexUnit(uint32_t& unit) {
        unit = 0;
        size_t digits = 0;
        // At most four digits are read, so "\U12345" gives U+1234 followed by a literal '5'.
        while (digits < 4 && pos_ < s_.size() && hexValue(s_[pos_]) >= 0) {
            unit = unit * 16 + static_cast<uint32_t>(hexValue(s_[pos_]));
            ++pos_;
            ++digits;
        }
        return digits > 0 || fail(error_, line_, "\\U escape without hex digits");
    }

    bool unicodeEscape(std::string& out) {
        uint32_t cp;
        if (!hexUnit(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error_, line_, "\\U escape of an unpaired low surrogate");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (s_.size() - pos_ < 3 || s_[pos_] != '\\' || (s_[pos_ + 1] != 'U' && s_[pos_ + 1] != 'u'))
                return fail(error_, line_, "\\U escape of an unpaired high surrogate");
            pos_ += 2;
            uint32_t low;
            if (!hexUnit(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail(error_, line_, "\\U escape of an unpaired high surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        pf::utf8::append(out, cp);
        return true;
    }

    bool octalEscape(char first, std::string& out) {
        uint32_t value = static_cast<uint32_t>(first - '0');
        // The first digit is already consumed, so this reads up to three in all. "\101" gives 'A',
        // while "\18" gives 1 followed by a literal '8'.
        for (int k = 0; k < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++k)
            value = value * 8 + static_cast<uint32_t>(s_[pos_++] - '0');
        // Above 127 the old text encoding would decide the character; we don't guess at it.
        if (value > 0x7F) return fail(error_, line_, "octal escape beyond ASCII");
        // "\0" pushes a NUL byte, which std::string keeps.
        out.push_back(static_cast<char>(value));
        return true;
    }

    std::string_view s_;
    TBStringsFileError* error_;
    size_t pos_ = 0;
    size_t line_ = 1;
};

bool looksLikeXml(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    std::string_view rest = text.substr(i);
    // '<' cannot start a key in the text form, so no valid text file is sent to the XML reader.
    return rest.starts_with("<?xml") || rest.starts_with("<!DOCTYPE") || rest.starts_with("<plist");
}

std::optional<TBStringsTable> tableFromPropertyList(const std::optional<pf::Value>& plist, const std::string& parseError,
                                                    TBStringsFileError* error) {
    if (!plist) {
        fail(error, 0, "not a property list: " + parseError);
        return std::nullopt;
    }
    if (!plist->isDictionary()) {
        fail(error, 0, "the property list is not a dictionary");
        return std::nullopt;
    }
    TBStringsTable table;
    for (const auto& [key, value] : plist->asDictionary()) {
        // A single non-string value rejects the whole table.
        if (!value.isString()) {
            fail(error, 0, "the value of \"" + key + "\" is not a string");
            return std::nullopt;
        }
        // Every table holds UTF-8 only, whichever form it came in.
        if (!checkUTF8(key, nullptr) || !checkUTF8(value.asString(), nullptr)) {
            fail(error, 0, "a key or text of the property list is not UTF-8");
            return std::nullopt;
        }
        table[key] = value.asString();
    }
    return table;
}

}  // namespace

std::string TBStringsFileError::description() const {
    return line > 0 ? "line " + std::to_string(line) + ": " + message : message;
}

std::optional<TBStringsTable> TBStringsFileParse(const void* bytes, size_t length, TBStringsFileError* error) {
    // A null pointer reads as empty input. Empty text parses to an empty table, not an error.
    if (!bytes) length = 0;
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::string_view raw(reinterpret_cast<const char*>(p), length);

    // This is tested on the raw bytes, before any text decoding.
    if (raw.starts_with("bplist")) {
        std::string parseError;
        auto plist = pf::Value::fromBinary(p, length, &parseError);
        return tableFromPropertyList(plist, parseError, error);
    }

    std::string decoded;
    std::string_view text;
    if (length >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        // FE FF marks big-endian and FF FE little-endian, hence the test on the first byte.
        if (!decodeUTF16(p + 2, length - 2, p[0] == 0xFE, decoded, error)) return std::nullopt;
        text = decoded;
    } else {
        text = raw;
        // The UTF-8 mark is dropped before validation, so it never affects line numbers.
        if (length >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) text.remove_prefix(3);
        if (!checkUTF8(text, error)) return std::nullopt;
    }

    // The XML test runs on the decoded text, so a UTF-16 XML property list also reaches fromXml.
    if (looksLikeXml(text)) {
        std::string parseError;
        auto plist = pf::Value::fromXml(text, &parseError);
        return tableFromPropertyList(plist, parseError, error);
    }

    TBStringsTable table;
    // text is a view into decoded or into the caller's bytes, and both outlive the parser.
    if (!TextParser(text, error).parse(table)) return std::nullopt;
    return table;
}

std::string TBL10nEscapeForStrings(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Only these three characters are escaped. Tabs and other bytes are written raw, and
        // quoted() reads raw bytes back unchanged.
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out.push_back(c);
    }
    return out;
}

std::string TBStringsFileEntry(std::string_view key, std::string_view value) {
    std::string out;
    // The 8 covers the two opening quotes, `" = "` and `";`, so the reserve is exact when nothing
    // needs escaping.
    out.reserve(key.size() + value.size() + 8);
    out += '"';
    out += TBL10nEscapeForStrings(key);
    out += "\" = \"";
    out += TBL10nEscapeForStrings(value);
    out += "\";";
    return out;
}

std::string TBStringsFileText(const TBStringsTable& table) {
    std::string out;
    // The map iterates in key byte order, so the same table always gives the same text.
    for (const auto& [key, value] : table) {
        out += TBStringsFileEntry(key, value);
        out += '\n';
    }
    return out;
}

size_t TBStringsTextLength(std::string_view utf8) {
    size_t units = 0;
    for (size_t i = 0; i < utf8.size();) {
        size_t n = pf::utf8::sequenceLength(utf8, i);
        // A zero length is treated as one byte so the loop always advances.
        if (n == 0) n = 1;
        // Only four-byte sequences lie beyond the basic plane and need a surrogate pair: "é😀"
        // counts 1 + 2 = 3.
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return units;
}
