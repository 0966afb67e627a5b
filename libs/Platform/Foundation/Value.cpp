/*
 * Converts pf::Value, a variant of null, integer, real, boolean, string, data, date, array and
 * dictionary, to and from property lists by way of libplist's node tree. Writing goes toPlist,
 * then plist_to_bin or plist_to_xml; reading goes parse, then a structural check of the input,
 * then libplist, then fromPlist, which copies the tree into Values before the tree is freed. The
 * typed accessors never fail: a Value of the wrong kind answers an empty shared object or the
 * caller's fallback. description() renders a Value as readable text.
 */
#include "Platform/Foundation/Value.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

#include "Platform/Foundation/BinaryPlistCheck.h"
#include "Platform/Foundation/UTF8.h"

namespace pf {

namespace {

// Shared empty objects, so accessors can return a reference when the Value holds another kind.
const std::string kEmptyString;
const Value::Data kEmptyData;
const Value::Array kEmptyArray;
const Value::Dictionary kEmptyDictionary;

// Double to int64 without the undefined behaviour of an out-of-range cast.
int64_t clampToInt64(double d) {
    if (std::isnan(d)) return 0;
    // The literal rounds to 2^63 as a double, so every double too large for int64_t clamps here
    // before the cast.
    if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

uint64_t clampToUInt64(double d) {
    // Negative values and NaN give 0; the top bound rounds to 2^64, so for example 1e20 gives
    // UINT64_MAX.
    if (std::isnan(d) || d <= 0) return 0;
    if (d >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(d);
}

// Owns a libplist node through a unique_ptr, so the whole tree is freed on every return path.
struct PlistDeleter {
    void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Error text is optional: a null `error` drops the message.
void setValueError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// libplist keeps dates as whole seconds (int32) and microseconds.
void splitDate(double seconds, int32_t& sec, int32_t& usec) {
    // Infinity and NaN are written as the reference date itself (0 seconds).
    if (!std::isfinite(seconds)) seconds = 0;
    double whole = std::floor(seconds);
    double micro = std::round((seconds - whole) * 1e6);
    // Rounding can carry into a whole second: 1.9999999 has a fraction that rounds to 1e6
    // microseconds, so it becomes 2 seconds and 0 microseconds.
    if (micro >= 1e6) {
        whole += 1;
        micro -= 1e6;
    }
    // Seconds outside the int32 range are pinned to its ends; the microseconds are kept as they
    // were.
    whole = std::clamp(whole, -2147483648.0, 2147483647.0);
    sec = static_cast<int32_t>(whole);
    usec = static_cast<int32_t>(micro);
}

// libplist turns invalid UTF-8 into output it cannot read back; write U+FFFD in its place.
std::string validUtf8(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    std::string_view rest(s);
    for (;;) {
        // Each pass copies the longest valid run, then replaces exactly one bad byte; "a", one bad
        // byte, "b" comes out as "a", U+FFFD, "b".
        const size_t valid = utf8::validPrefixLength(rest);
        out.append(rest.substr(0, valid));
        if (valid == rest.size()) return out;
        out += "\xEF\xBF\xBD";
        // Skips the valid run and the single byte that stopped it; the loop ends once the
        // remainder is all valid, including when it is empty.
        rest.remove_prefix(valid + 1);
    }
}

// plist_new_string copies up to the first NUL; the node keeps the length it was made with, and the
// binary writer writes that many bytes, so the text goes in over a stand-in of the same length.
plist_t newString(const std::string& text) {
    std::string valid = validUtf8(text);
    if (valid.find('\0') == std::string::npos) return plist_new_string(valid.c_str());
    std::string standIn = valid;
    std::replace(standIn.begin(), standIn.end(), '\0', ' ');
    plist_t node = plist_new_string(standIn.c_str());
    uint64_t length = 0;
    char* bytes = const_cast<char*>(plist_get_string_ptr(node, &length));
    // The real bytes, NULs included, are copied over the node's buffer only when its length
    // matches, otherwise the node keeps the spaces.
    if (bytes && length == valid.size()) std::memcpy(bytes, valid.data(), valid.size());
    return node;
}

// Builds a fresh libplist tree that the caller owns; a null Value yields no node at all.
plist_t toPlist(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null:
            return nullptr;
        case Value::Kind::Dictionary: {
            plist_t dict = plist_new_dict();
            for (const auto& [key, item] : v.asDictionary()) {
                // Null items have no node and are left out, so a dictionary or array holding null
                // is written without them; keys are made valid UTF-8 as strings are.
                if (plist_t node = toPlist(item)) plist_dict_set_item(dict, validUtf8(key).c_str(), node);
            }
            return dict;
        }
        case Value::Kind::Array: {
            plist_t array = plist_new_array();
            for (const auto& item : v.asArray()) {
                if (plist_t node = toPlist(item)) plist_array_append_item(array, node);
            }
            return array;
        }
        case Value::Kind::String:
            return newString(v.asString());
        // A negative integer such as -1 goes in as the bits of UINT64_MAX and is read back by
        // fromPlist as -1.
        case Value::Kind::Integer:
            // libplist holds every integer as 64 raw bits; the binary form reads them back signed.
            return plist_new_uint(v.asUInteger());
        case Value::Kind::Real:
            return plist_new_real(v.asReal());
        case Value::Kind::Boolean:
            return plist_new_bool(v.asBool() ? 1 : 0);
        case Value::Kind::Data: {
            const auto& d = v.asData();
            return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
        }
        // Seconds are relative to the property-list reference date, as libplist's date nodes are.
        case Value::Kind::Date: {
            int32_t sec = 0, usec = 0;
            splitDate(v.asDate(), sec, usec);
            return plist_new_date(sec, usec);
        }
    }
    return nullptr;
}

// Copies a libplist tree into Values; `depth` counts the nesting, and anything beyond
// kMaxValueDepth fails the whole read.
std::optional<Value> fromPlist(plist_t node, int depth, std::string* error) {
    if (depth > kMaxValueDepth) {
        setValueError(error, "property list nested too deeply");
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        // Integers come back signed from the 64 raw bits, so the unsigned flag of a written value
        // is not restored.
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            return Value(static_cast<int64_t>(u));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        // Dictionary keys and strings both become strings, with their stored length, so NULs
        // inside survive.
        case PLIST_STRING:
        case PLIST_KEY: {
            uint64_t length = 0;
            const char* s = plist_get_string_ptr(node, &length);
            return Value(std::string(s ? s : "", s ? length : 0));
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* p = plist_get_data_ptr(node, &length);
            return Value::data(p, p ? length : 0);
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // libplist reads a date before 2001 as the whole seconds toward zero plus the positive
            // fraction; put the fraction on the right side (only (-1, 0) stays ambiguous).
            double fraction = static_cast<double>(usec) / 1e6;
            // For example -1.5 seconds arrives as sec -1 and usec 500000, and is rebuilt as -1 -
            // 0.5.
            return Value::date(sec < 0 ? sec - fraction : sec + fraction);
        }
        case PLIST_UID: {
            // Keyed-archive references keep the form they have in XML.
            uint64_t u = 0;
            plist_get_uid_val(node, &u);
            // A UID becomes a one-key dictionary under "CF$UID" holding its number.
            Value d = Value::dictionary();
            d.set("CF$UID", Value(static_cast<int64_t>(u)));
            return d;
        }
        case PLIST_ARRAY: {
            Value::Array array;
            uint32_t n = plist_array_get_size(node);
            array.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                plist_t item = plist_array_get_item(node, i);
                // A missing item fails the read rather than shortening the array.
                if (!item) {
                    setValueError(error, "missing array item");
                    return std::nullopt;
                }
                auto v = fromPlist(item, depth + 1, error);
                if (!v) return std::nullopt;
                array.push_back(std::move(*v));
            }
            return Value(std::move(array));
        }
        case PLIST_DICT: {
            Value::Dictionary dict;
            // The iterator is freed at the end whether the loop finishes or stops on a failed
            // item.
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            if (!it) {
                setValueError(error, "cannot iterate dictionary");
                return std::nullopt;
            }
            std::optional<Value> result;
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, it, &key, &item);
                // A null item marks the end of the dictionary; only reaching it sets `result`.
                if (!item) {
                    free(key);
                    result = Value(std::move(dict));
                    break;
                }
                std::string k = key ? key : "";
                free(key);
                auto v = fromPlist(item, depth + 1, error);
                // A failed item leaves `result` empty, so the whole dictionary read fails after
                // cleanup.
                if (!v) break;
                // When a key repeats, the later item wins.
                dict.insert_or_assign(std::move(k), std::move(*v));
            }
            free(it);
            return result;
        }
        default:
            setValueError(error, "unsupported property-list node");
            return std::nullopt;
    }
}

// Appends readable text for a Value: dictionaries as {k = v, ...}, arrays as (a, b), strings in
// quotes, data as hex.
void appendDescription(const Value& v, std::string& out) {
    char buf[64];
    switch (v.kind()) {
        case Value::Kind::Null:
            out += "null";
            break;
        case Value::Kind::Dictionary: {
            out += "{";
            bool first = true;
            for (const auto& [key, item] : v.asDictionary()) {
                out += first ? "" : ", ";
                first = false;
                out += key;
                out += " = ";
                appendDescription(item, out);
            }
            out += "}";
            break;
        }
        case Value::Kind::Array: {
            out += "(";
            bool first = true;
            for (const auto& item : v.asArray()) {
                out += first ? "" : ", ";
                first = false;
                appendDescription(item, out);
            }
            out += ")";
            break;
        }
        case Value::Kind::String:
            out += '"';
            out += v.asString();
            out += '"';
            break;
        case Value::Kind::Integer:
            // Unsigned values print as their full unsigned number, so 2^63 does not print as a
            // negative number.
            if (v.isUnsigned())
                std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v.asUInteger()));
            else
                std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.asInteger()));
            out += buf;
            break;
        case Value::Kind::Real:
            // Seventeen significant digits are enough to give back the same double when read.
            std::snprintf(buf, sizeof buf, "%.17g", v.asReal());
            out += buf;
            break;
        case Value::Kind::Boolean:
            out += v.asBool() ? "true" : "false";
            break;
        case Value::Kind::Data: {
            static const char* hex = "0123456789abcdef";
            out += "<";
            for (uint8_t b : v.asData()) {
                // High nibble first: bytes 0x0A and 0xFF print as <0aff>.
                out += hex[b >> 4];
                out += hex[b & 15];
            }
            out += ">";
            break;
        }
        case Value::Kind::Date:
            // A date prints as its raw seconds with six decimals, not as a calendar date.
            std::snprintf(buf, sizeof buf, "date(%.6f)", v.asDate());
            out += buf;
            break;
    }
}

}  // namespace

Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

// Values above INT64_MAX keep their bits in the signed field and are marked unsigned; 2^63 is held
// as INT64_MIN with the flag set.
Value::Value(unsigned long long i) : v_(Int{static_cast<int64_t>(i), i > static_cast<unsigned long long>(INT64_MAX)}) {}

Value Value::data(const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    // A null pointer gives empty data whatever length is passed.
    return Value(Data(p, p + (p ? length : 0)));
}

// One shared null Value that find-style accessors can return by reference.
const Value& Value::null() {
    static const Value n;
    return n;
}

bool Value::isUnsigned() const {
    const Int* i = std::get_if<Int>(&v_);
    return i && i->isUnsigned;
}

int64_t Value::asInteger(int64_t fallback) const {
    switch (kind()) {
        case Kind::Integer: {
            const Int& i = std::get<Int>(v_);
            // An unsigned value too large for int64_t answers INT64_MAX instead of a negative
            // number.
            if (i.isUnsigned) return std::numeric_limits<int64_t>::max();
            return i.value;
        }
        case Kind::Real:
            return clampToInt64(std::get<double>(v_));
        case Kind::Boolean:
            return std::get<bool>(v_) ? 1 : 0;
        default:
            return fallback;
    }
}

uint64_t Value::asUInteger(uint64_t fallback) const {
    switch (kind()) {
        case Kind::Integer:
            // The raw bits are returned for any integer, so a signed -1 reads as UINT64_MAX.
            return static_cast<uint64_t>(std::get<Int>(v_).value);
        case Kind::Real:
            return clampToUInt64(std::get<double>(v_));
        case Kind::Boolean:
            return std::get<bool>(v_) ? 1 : 0;
        default:
            return fallback;
    }
}

double Value::asReal(double fallback) const {
    switch (kind()) {
        case Kind::Integer: {
            const Int& i = std::get<Int>(v_);
            // Unsigned values are converted through uint64_t so 2^63 reads as a positive double.
            return i.isUnsigned ? static_cast<double>(static_cast<uint64_t>(i.value)) : static_cast<double>(i.value);
        }
        case Kind::Real:
            return std::get<double>(v_);
        case Kind::Boolean:
            return std::get<bool>(v_) ? 1.0 : 0.0;
        default:
            return fallback;
    }
}

bool Value::asBool(bool fallback) const {
    switch (kind()) {
        case Kind::Integer:
            return std::get<Int>(v_).value != 0;
        case Kind::Real:
            return std::get<double>(v_) != 0;
        case Kind::Boolean:
            return std::get<bool>(v_);
        default:
            return fallback;
    }
}

const std::string& Value::asString() const {
    const auto* s = std::get_if<std::string>(&v_);
    return s ? *s : kEmptyString;
}

const Value::Data& Value::asData() const {
    const auto* d = std::get_if<Data>(&v_);
    return d ? *d : kEmptyData;
}

double Value::asDate(double fallback) const {
    const auto* d = std::get_if<Date>(&v_);
    return d ? d->seconds : fallback;
}

const Value::Array& Value::asArray() const {
    const auto* a = std::get_if<Array>(&v_);
    return a ? *a : kEmptyArray;
}

const Value::Dictionary& Value::asDictionary() const {
    const auto* d = std::get_if<Dictionary>(&v_);
    return d ? *d : kEmptyDictionary;
}

// The optional accessors answer nullopt for the wrong kind, unlike the as* accessors that answer a
// fallback.
std::optional<std::string> Value::string() const {
    if (!isString()) return std::nullopt;
    return asString();
}

std::optional<int64_t> Value::integer() const {
    if (!isNumber()) return std::nullopt;
    return asInteger();
}

std::optional<double> Value::real() const {
    if (!isNumber()) return std::nullopt;
    return asReal();
}

// A number of any kind answers, so an integer 2 reads as true.
std::optional<bool> Value::boolean() const {
    if (!isNumber()) return std::nullopt;
    return asBool();
}

const Value* Value::find(std::string_view key) const {
    const auto* d = std::get_if<Dictionary>(&v_);
    if (!d) return nullptr;
    auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
}

// A missing key or a non-dictionary gives the shared null Value, never a null reference.
const Value& Value::get(std::string_view key) const {
    const Value* v = find(key);
    return v ? *v : null();
}

bool Value::set(std::string_view key, Value value) {
    // A null Value becomes an empty dictionary on its first set, so a setting can be built from
    // nothing.
    if (isNull()) v_ = Dictionary{};
    auto* d = std::get_if<Dictionary>(&v_);
    if (!d) return false;
    // Setting null removes the key and counts as success even when the key was absent.
    if (value.isNull()) {
        auto it = d->find(key);
        if (it != d->end()) d->erase(it);
        return true;
    }
    auto it = d->find(key);
    if (it != d->end())
        it->second = std::move(value);
    else
        d->emplace(std::string(key), std::move(value));
    return true;
}

// False when the Value is not a dictionary or lacks the key.
bool Value::remove(std::string_view key) {
    auto* d = std::get_if<Dictionary>(&v_);
    if (!d) return false;
    auto it = d->find(key);
    if (it == d->end()) return false;
    d->erase(it);
    return true;
}

const Value& Value::at(size_t index) const {
    const auto* a = std::get_if<Array>(&v_);
    // Out-of-range indexes and non-arrays answer the shared null Value.
    if (!a || index >= a->size()) return null();
    return (*a)[index];
}

bool Value::append(Value value) {
    // As with set(), a null Value turns into an empty array first; other kinds refuse.
    if (isNull()) v_ = Array{};
    auto* a = std::get_if<Array>(&v_);
    if (!a) return false;
    a->push_back(std::move(value));
    return true;
}

// Only arrays, dictionaries and data have a size; strings and all other kinds answer 0.
size_t Value::size() const {
    switch (kind()) {
        case Kind::Array:
            return std::get<Array>(v_).size();
        case Kind::Dictionary:
            return std::get<Dictionary>(v_).size();
        case Kind::Data:
            return std::get<Data>(v_).size();
        default:
            return 0;
    }
}

bool Value::operator==(const Value& other) const {
    if (kind() != other.kind()) return false;
    switch (kind()) {
        case Kind::Null:
            return true;
        case Kind::Integer:
            // Same 64 bits: the property-list forms do not keep the unsigned flag.
            return std::get<Int>(v_).value == std::get<Int>(other.v_).value;
        case Kind::Real:
            return std::get<double>(v_) == std::get<double>(other.v_);
        default:
            // The remaining kinds compare by their variant contents, so dates, strings, data and
            // containers compare exactly.
            return v_ == other.v_;
    }
}

std::vector<uint8_t> Value::toBinary() const {
    PlistPtr root(toPlist(*this));
    // A null Value, or one that builds no node, writes as no bytes.
    if (!root) return {};
    char* out = nullptr;
    uint32_t length = 0;
    // libplist allocates the output; it is copied out and freed with free().
    plist_to_bin(static_cast<plist_t>(root.get()), &out, &length);
    std::vector<uint8_t> bytes;
    if (out) bytes.assign(reinterpret_cast<uint8_t*>(out), reinterpret_cast<uint8_t*>(out) + length);
    free(out);
    return bytes;
}

std::string Value::toXml() const {
    PlistPtr root(toPlist(*this));
    if (!root) return {};
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_xml(static_cast<plist_t>(root.get()), &out, &length);
    std::string text;
    if (out) text.assign(out, length);
    free(out);
    return text;
}

namespace {

// The shared path of fromBinary and parse: the bytes are checked against `bounds` before libplist
// ever reads them.
std::optional<Value> fromCheckedBinary(const void* bytes, size_t length, const PlistBounds& bounds, std::string* error) {
    // libplist trusts more of the input than a peer deserves; only structurally sound input
    // reaches it.
    std::string why;
    if (!checkBinaryPlist(static_cast<const uint8_t*>(bytes), length, &why, bounds)) {
        setValueError(error, "invalid binary property list: " + why);
        return std::nullopt;
    }
    // An empty result leaves the original bytes in use; otherwise the widened copy is parsed
    // instead.
    std::vector<uint8_t> widened = widenStringsHoldingNul(static_cast<const uint8_t*>(bytes), length);
    if (!widened.empty()) {
        bytes = widened.data();
        length = widened.size();
    }
    plist_t root = nullptr;
    plist_from_bin(static_cast<const char*>(bytes), static_cast<uint32_t>(length), &root);
    if (!root) {
        setValueError(error, "invalid binary property list");
        return std::nullopt;
    }
    // Owning the tree here frees it after fromPlist has copied everything out, whether or not that
    // copy succeeded.
    PlistPtr owner(root);
    return fromPlist(root, 0, error);
}

std::optional<Value> fromCheckedXml(std::string_view xml, const PlistBounds& bounds, std::string* error) {
    // Empty text and text over kMaxPlistInput are refused before any parsing.
    if (xml.empty() || xml.size() > kMaxPlistInput) {
        setValueError(error, xml.empty() ? "empty property list" : "property list too large");
        return std::nullopt;
    }
    // libplist's XML reader recurses once per open element: refuse deep nesting before it does.
    if (!checkXmlPlistNesting(xml, std::min(bounds.maxDepth, kMaxValueDepth))) {
        setValueError(error, "property list nested too deeply");
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    if (!root) {
        setValueError(error, "invalid XML property list");
        return std::nullopt;
    }
    PlistPtr owner(root);
    auto value = fromPlist(root, 0, error);
    // Text holds no shared objects, so its tree is no larger than itself: measured once built.
    std::string why;
    // Bounds are checked only on a successful conversion; a conversion error keeps the message
    // fromPlist gave.
    if (value && !checkValueBounds(*value, bounds, &why)) {
        setValueError(error, "property list out of bounds: " + why);
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<Value> Value::fromBinary(const void* bytes, size_t length, std::string* error) {
    return fromCheckedBinary(bytes, length, PlistBounds{}, error);
}

std::optional<Value> Value::fromXml(std::string_view xml, std::string* error) {
    return fromCheckedXml(xml, PlistBounds{}, error);
}

std::optional<Value> Value::parse(const void* bytes, size_t length, std::string* error) {
    return parse(bytes, length, PlistBounds{}, error);
}

std::optional<Value> Value::parse(const void* bytes, size_t length, const PlistBounds& bounds, std::string* error) {
    // The six-byte "bplist" header chooses the binary reader; everything else is treated as XML
    // text.
    if (length >= 6 && bytes && std::memcmp(bytes, "bplist", 6) == 0)
        return fromCheckedBinary(bytes, length, bounds, error);
    // Null bytes become an empty view, which fromCheckedXml refuses as an empty property list.
    return fromCheckedXml(std::string_view(static_cast<const char*>(bytes), bytes ? length : 0), bounds, error);
}

std::optional<Value> Value::fromFile(const std::string& path, std::string* error) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    // A file known to be too large is refused before reading; when its size can't be learned,
    // reading goes ahead and opening or reading then decides.
    if (!ec && size > kMaxPlistInput) {
        setValueError(error, "property list too large: " + path);
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        setValueError(error, "cannot open " + path);
        return std::nullopt;
    }
    // The whole file is read into memory and handed to parse(), which picks binary or XML from its
    // first bytes.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        setValueError(error, "cannot read " + path);
        return std::nullopt;
    }
    return parse(bytes.data(), bytes.size(), error);
}

// Builds the text through appendDescription, walking nested containers recursively.
std::string Value::description() const {
    std::string out;
    appendDescription(*this, out);
    return out;
}

}  // namespace pf
