// JSON form of the buffers, over pf::Value: dictionaries, arrays, strings, numbers, booleans and
// null. Data and dates have no JSON form. The top value must be a dictionary or an array, as
// writers and readers without options expect. Input is hostile: nesting is bounded by
// pf::kMaxValueDepth and strings must be valid UTF-8.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLog.h"
#include "Platform/Foundation/UTF8.h"

namespace {

// Serializes a pf::Value tree into JSON text appended to a caller's string. write is the only
// entry point. On failure it leaves a reason in error, and the text appended so far stays in the
// string.
class JSONWriter {
public:
    // Scalar top values are rejected before out is touched. The top container counts as depth 1,
    // so exactly kMaxValueDepth nested containers are accepted and one more is refused.
    bool write(const pf::Value& value, std::string& out) {
        if (!value.isDictionary() && !value.isArray()) {
            error = "top-level value is neither a dictionary nor an array";
            return false;
        }
        out_ = &out;
        return writeValue(value, 1);
    }
    // Set only on a false return. It holds the reason for the first failure, since every path
    // stops at the first false.
    std::string error;

private:
    // Scalars are written and return at once. Only arrays and dictionaries reach the depth check,
    // so a leaf inside a container at the deepest allowed level is still written.
    bool writeValue(const pf::Value& value, int depth) {
        std::string& out = *out_;
        switch (value.kind()) {
            case pf::Value::Kind::Null:
                out += "null";
                return true;
            case pf::Value::Kind::Boolean:
                out += value.asBool() ? "true" : "false";
                return true;
            case pf::Value::Kind::Integer:
                out += value.isUnsigned() ? std::to_string(value.asUInteger()) : std::to_string(value.asInteger());
                return true;
            case pf::Value::Kind::Real:
                return writeReal(value.asReal());
            case pf::Value::Kind::String:
                return writeString(value.asString());
            case pf::Value::Kind::Data:
                error = "data has no JSON form";
                return false;
            case pf::Value::Kind::Date:
                error = "date has no JSON form";
                return false;
            case pf::Value::Kind::Array:
            case pf::Value::Kind::Dictionary:
                break;
        }
        if (depth > pf::kMaxValueDepth) {
            error = "nested too deeply";
            return false;
        }
        // A comma goes before every element but the first, so an empty array is written as [] and
        // never gets a trailing comma.
        if (value.isArray()) {
            out += '[';
            bool first = true;
            for (const auto& element : value.asArray()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                if (!writeValue(element, depth + 1)) {
                    return false;
                }
            }
            out += ']';
            return true;
        }
        out += '{';
        bool first = true;
        // Keys go through writeString, so a key that is not valid UTF-8 fails the whole write.
        // Entries come out in the dictionary's own iteration order.
        for (const auto& [key, element] : value.asDictionary()) {
            if (!first) {
                out += ',';
            }
            first = false;
            if (!writeString(key)) {
                return false;
            }
            out += ':';
            if (!writeValue(element, depth + 1)) {
                return false;
            }
        }
        out += '}';
        return true;
    }

    // NaN and infinities have no JSON number form, so they fail the write instead of producing
    // text the parser below would reject.
    bool writeReal(double real) {
        if (!std::isfinite(real)) {
            error = "real number is not finite";
            return false;
        }
        char text[32];
        // to_chars with no format gives the shortest text that reads back to the same double: 3.0
        // becomes "3", and 1e20 becomes "1e+20".
        auto [end, ec] = std::to_chars(text, text + sizeof text, real);
        std::string_view written(text, static_cast<size_t>(end - text));
        *out_ += written;
        // Keeps a real a real when read back.
        if (written.find_first_of(".e") == std::string_view::npos) {
            *out_ += ".0";
        }
        return true;
    }

    bool writeString(std::string_view text) {
        std::string& out = *out_;
        out += '"';
        for (size_t i = 0; i < text.size();) {
            // A length of 0 marks a malformed or cut sequence at i. i always advances by a whole
            // sequence, so a multi-byte character is never split.
            size_t length = pf::utf8::sequenceLength(text, i);
            if (length == 0) {
                error = "string is not valid UTF-8";
                return false;
            }
            auto c = static_cast<uint8_t>(text[i]);
            if (length > 1) {
                out.append(text.substr(i, length));
            } else if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else if (c == '\t') {
                out += "\\t";
            } else if (c < 0x20) {
                char escape[8];
                snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
            i += length;
        }
        out += '"';
        return true;
    }

    // Refers to the caller's string. write sets it before the first writeValue call, which
    // dereferences it.
    std::string* out_ = nullptr;
};

// Recursive-descent parser over a borrowed string_view, so the text must outlive the parser. pos_
// is the single cursor that every helper advances.
class JSONParser {
public:
    explicit JSONParser(std::string_view text) : text_(text) {}

    // Only a container may start the document, and only spaces, tabs, newlines or carriage returns
    // may follow it, so "[1] x" is rejected. In that trailing-text case result already holds the
    // container, so callers must go by the return value.
    bool parse(pf::Value& result) {
        // This three-byte prefix is skipped before the first token, so input that starts with it
        // still parses.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
            pos_ = 3;
        }
        skipSpace();
        if (pos_ >= text_.size() || (text_[pos_] != '{' && text_[pos_] != '[')) {
            return false;
        }
        if (!parseValue(result, 1)) {
            return false;
        }
        skipSpace();
        return pos_ == text_.size();
    }

private:
    void skipSpace() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
            pos_++;
        }
    }

    // Skips whitespace before comparing, so separators and closers may have whitespace around
    // them. On a mismatch only the whitespace is consumed.
    bool take(char c) {
        skipSpace();
        if (pos_ < text_.size() && text_[pos_] == c) {
            pos_++;
            return true;
        }
        return false;
    }

    // Matches word exactly at pos_, without skipping whitespace or checking what follows. "truex"
    // therefore matches true, and the extra letters fail later at the enclosing separator check.
    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) {
            return false;
        }
        pos_ += word.size();
        return true;
    }

    // Containers are counted as in the writer, with the top one at 1. Anything that is not a
    // container, a string or one of the three literals goes to parseNumber, which also rejects
    // stray characters such as the ']' after a trailing comma.
    bool parseValue(pf::Value& out, int depth) {
        skipSpace();
        if (pos_ >= text_.size()) {
            return false;
        }
        char c = text_[pos_];
        if (c == '{' || c == '[') {
            if (depth > pf::kMaxValueDepth) {
                return false;
            }
            pos_++;
            return c == '{' ? parseObject(out, depth) : parseArray(out, depth);
        }
        if (c == '"') {
            std::string text;
            if (!parseString(text)) {
                return false;
            }
            out = pf::Value(std::move(text));
            return true;
        }
        if (literal("true")) {
            out = pf::Value(true);
            return true;
        }
        if (literal("false")) {
            out = pf::Value(false);
            return true;
        }
        if (literal("null")) {
            out = pf::Value();
            return true;
        }
        return parseNumber(out);
    }

    bool parseObject(pf::Value& out, int depth) {
        pf::Value::Dictionary dictionary;
        if (!take('}')) {
            do {
                skipSpace();
                std::string key;
                // Keys must be strings, so a non-string key such as {1:2} or a missing colon fails
                // here.
                if (pos_ >= text_.size() || text_[pos_] != '"' || !parseString(key) || !take(':')) {
                    return false;
                }
                pf::Value element;
                if (!parseValue(element, depth + 1)) {
                    return false;
                }
                // With a duplicate key the value that appears last wins: {"a":1,"a":2} yields a =
                // 2.
                dictionary.insert_or_assign(std::move(key), std::move(element));
            } while (take(','));
            if (!take('}')) {
                return false;
            }
        }
        out = pf::Value(std::move(dictionary));
        return true;
    }

    // An immediate ']' gives an empty array. Otherwise elements are separated by commas, so [1,]
    // fails when the missing element after the comma is parsed.
    bool parseArray(pf::Value& out, int depth) {
        pf::Value::Array array;
        if (!take(']')) {
            do {
                pf::Value element;
                if (!parseValue(element, depth + 1)) {
                    return false;
                }
                array.push_back(std::move(element));
            } while (take(','));
            if (!take(']')) {
                return false;
            }
        }
        out = pf::Value(std::move(array));
        return true;
    }

    // Reads exactly four hex digits of either case and advances pos_ past each one: "00e9" yields
    // 0xE9.
    bool hex4(uint32_t& code) {
        // Written as a subtraction so that pos_ + 4 cannot overflow; every caller has pos_ no
        // greater than text_.size().
        if (4 > text_.size() - pos_) {
            return false;
        }
        code = 0;
        for (int k = 0; k < 4; k++) {
            char c = text_[pos_++];
            code <<= 4;
            if (c >= '0' && c <= '9') {
                code |= static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                code |= static_cast<uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                code |= static_cast<uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    // At the opening quote.
    bool parseString(std::string& out) {
        // Skips the opening quote. The string ends at the next unescaped quote, and running out of
        // text before it fails.
        pos_++;
        while (pos_ < text_.size()) {
            auto c = static_cast<uint8_t>(text_[pos_]);
            if (c == '"') {
                pos_++;
                return true;
            }
            // Raw control bytes, newline and tab included, are not allowed inside a JSON string;
            // they must be escaped.
            if (c < 0x20) {
                return false;
            }
            if (c != '\\') {
                size_t length = pf::utf8::sequenceLength(text_, pos_);
                if (length == 0) {
                    return false;
                }
                out.append(text_.substr(pos_, length));
                pos_ += length;
                continue;
            }
            pos_++;
            if (pos_ >= text_.size()) {
                return false;
            }
            char escape = text_[pos_++];
            switch (escape) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t code;
                    if (!hex4(code)) {
                        return false;
                    }
                    // A low surrogate cannot stand alone or come first.
                    if (code >= 0xDC00 && code <= 0xDFFF) {
                        return false;
                    }
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        uint32_t low;
                        if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                            return false;
                        }
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    pf::utf8::append(out, code);
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

    bool digits() {
        size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            pos_++;
        }
        return pos_ > start;
    }

    // Accepts an optional '-', then either a single 0 or digits, an optional fraction and an
    // optional exponent; a leading '+' is refused. In "01" only the 0 is taken, and the 1 fails
    // later at the enclosing separator check.
    bool parseNumber(pf::Value& out) {
        size_t start = pos_;
        if (text_[pos_] == '-') {
            pos_++;
        }
        if (pos_ < text_.size() && text_[pos_] == '0') {
            pos_++;
        } else if (!digits()) {
            return false;
        }
        bool integral = true;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            pos_++;
            integral = false;
            if (!digits()) {
                return false;
            }
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            pos_++;
            integral = false;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
                pos_++;
            }
            if (!digits()) {
                return false;
            }
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        // Integers try int64 first, then uint64 for non-negative values above INT64_MAX, so
        // 18446744073709551615 becomes unsigned. Values outside both ranges, such as
        // 18446744073709551616, fall through and are read as a double.
        if (integral) {
            int64_t signedValue;
            if (std::from_chars(first, last, signedValue).ec == std::errc()) {
                out = pf::Value(static_cast<long long>(signedValue));
                return true;
            }
            uint64_t unsignedValue;
            if (*first != '-' && std::from_chars(first, last, unsignedValue).ec == std::errc()) {
                out = pf::Value(static_cast<unsigned long long>(unsignedValue));
                return true;
            }
        }
        double real;
        auto [end, ec] = std::from_chars(first, last, real);
        // A value beyond the double range, such as 1e400, makes from_chars report out of range, so
        // it is rejected rather than stored as infinity.
        if (ec != std::errc() || end != last || !std::isfinite(real)) {
            return false;
        }
        out = pf::Value(real);
        return true;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

// On failure it logs the writer's reason and returns nullptr. Only size() bytes are passed, so no
// terminating NUL is included.
std::shared_ptr<TBWriteData> TBWriteData::writeDataWithJSON(const pf::Value& object) {
    JSONWriter writer;
    std::string text;
    if (!writer.write(object, text)) {
        TBLogError(TB_FUNC, "dataWithJSONObject failed: %s", writer.error.c_str());
        return nullptr;
    }
    return writeDataWithBytes(text.data(), text.size());
}

// Parses the whole buffer as JSON. A missing buffer, malformed text, a scalar top value or
// trailing text all give a null pf::Value. Since a valid document is always a container, a null
// result always means failure.
pf::Value TBReadData::json() {
    const uint8_t* head = bytes();
    if (!head) {
        return pf::Value();
    }
    pf::Value result;
    JSONParser parser(std::string_view(reinterpret_cast<const char*>(head), length()));
    return parser.parse(result) ? result : pf::Value();
}
