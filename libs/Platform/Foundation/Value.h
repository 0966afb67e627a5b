// pf::Value: the one property-list value of the system.
//
// Every payload, preference, info dictionary and user default is a Value: null, dictionary (string
// keys, sorted), array, string, integer, real, boolean, data (bytes) or date. Values are plain
// copyable data; build them with the constructors (`Value(42)`, `Value("text")`,
// `Value::Dictionary{{"k", 1}}`) and read them with the safe getters, which never throw and answer
// an empty or default result when the kind differs:
//
//     pf::Value d = pf::Value::dictionary();
//     d.set("width", 1024);
//     int64_t w = d.get("width").asInteger();          // 1024
//     const std::string& s = d.get("missing").asString();  // ""
//
// The numeric getters (asInteger, asUInteger, asReal, asBool) read any of integer, real and boolean,
// as a number object of the original platform does; the other getters answer for their own kind only.
//
// Serialisation goes through libplist. Parsing is for hostile input: a failure answers
// std::nullopt and an error text, never a crash. Null has no property-list form: a null inside a
// container is left out when writing, and a null at the top gives an empty result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pf {

// Deepest container nesting the parsers accept; deeper input is refused rather than recursed into.
inline constexpr int kMaxValueDepth = 256;

// How far a property list read from outside may reach: the deepest nesting level (the top value is
// level 0) and the size of its fully expanded tree (64 bytes a node plus its text and data bytes,
// a shared object counted at every reference). The defaults are the parsers' own limits.
struct PlistBounds {
    int maxDepth = kMaxValueDepth;
    uint64_t maxExpandedBytes = uint64_t(1) << 26;
};

class Value {
public:
    enum class Kind { Null, Dictionary, Array, String, Integer, Real, Boolean, Data, Date };

    using Dictionary = std::map<std::string, Value, std::less<>>;
    using Array = std::vector<Value>;
    using Data = std::vector<uint8_t>;
    // Seconds since 2001-01-01 00:00:00 UTC (see pf::absoluteTimeNow()).
    struct Date {
        double seconds = 0;
        bool operator==(const Date&) const = default;
    };

    Value() = default;
    // Out of line: inlined into a caller, the variant's per-alternative copy, move and destruction
    // of a temporary makes GCC 12 report the temporary's other alternatives as maybe used
    // uninitialised, a false positive.
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(Int{i, false}) {}
    Value(long i) : v_(Int{static_cast<int64_t>(i), false}) {}
    Value(long long i) : v_(Int{static_cast<int64_t>(i), false}) {}
    Value(unsigned int i) : v_(Int{static_cast<int64_t>(i), false}) {}
    Value(unsigned long i) : Value(static_cast<unsigned long long>(i)) {}
    Value(unsigned long long i);  // above INT64_MAX keeps the unsigned flag
    Value(double d) : v_(d) {}
    Value(float f) : v_(static_cast<double>(f)) {}
    Value(const char* s) : v_(std::string(s ? s : "")) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Dictionary d) : v_(std::move(d)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Data d) : v_(std::move(d)) {}
    Value(Date d) : v_(d) {}

    static Value dictionary() { return Value(Dictionary{}); }
    static Value array() { return Value(Array{}); }
    static Value data(const void* bytes, size_t length);
    static Value date(double secondsSince2001) { return Value(Date{secondsSince2001}); }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isString() const { return kind() == Kind::String; }
    bool isInteger() const { return kind() == Kind::Integer; }
    bool isReal() const { return kind() == Kind::Real; }
    bool isBoolean() const { return kind() == Kind::Boolean; }
    bool isData() const { return kind() == Kind::Data; }
    bool isDate() const { return kind() == Kind::Date; }
    // Integer, real or boolean.
    bool isNumber() const { return isInteger() || isReal() || isBoolean(); }
    // An integer written from an unsigned value above INT64_MAX.
    bool isUnsigned() const;

    // Safe getters: the stated default (or an empty object) when the kind does not fit.
    // Reals convert to integers by truncation, clamped to the integer's range (NaN gives 0).
    int64_t asInteger(int64_t fallback = 0) const;
    uint64_t asUInteger(uint64_t fallback = 0) const;
    double asReal(double fallback = 0) const;
    bool asBool(bool fallback = false) const;
    const std::string& asString() const;
    const Data& asData() const;
    double asDate(double fallback = 0) const;  // seconds since 2001
    const Array& asArray() const;
    const Dictionary& asDictionary() const;
    // Optional forms for code that must tell "missing" from "zero".
    std::optional<std::string> string() const;
    std::optional<int64_t> integer() const;
    std::optional<double> real() const;
    std::optional<bool> boolean() const;

    // Mutable access to a container in place; nullptr when this is not one.
    Dictionary* mutableDictionary() { return std::get_if<Dictionary>(&v_); }
    Array* mutableArray() { return std::get_if<Array>(&v_); }

    // Dictionary access. get() answers a null Value for a missing key or a non-dictionary.
    // set() turns a null Value into a dictionary first; on another kind it does nothing and
    // answers false. Setting a null value removes the key.
    const Value& get(std::string_view key) const;
    const Value& operator[](std::string_view key) const { return get(key); }
    const Value* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    bool set(std::string_view key, Value value);
    bool remove(std::string_view key);  // true when the key was there

    // Array access. at() answers a null Value past the end; append() turns null into an array.
    const Value& at(size_t index) const;
    bool append(Value value);
    // Element count of an array or dictionary, byte count of data, else 0.
    size_t size() const;

    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }

    // Binary property list ("bplist00"). Empty on a null top value.
    std::vector<uint8_t> toBinary() const;
    // XML property list text. Empty on a null top value.
    std::string toXml() const;

    // Parsers: nullopt on malformed input, with the reason in *error when given.
    static std::optional<Value> fromBinary(const void* bytes, size_t length, std::string* error = nullptr);
    static std::optional<Value> fromBinary(const std::vector<uint8_t>& bytes, std::string* error = nullptr) {
        return fromBinary(bytes.data(), bytes.size(), error);
    }
    static std::optional<Value> fromXml(std::string_view xml, std::string* error = nullptr);
    // Binary or XML, told apart by the "bplist00" signature.
    static std::optional<Value> parse(const void* bytes, size_t length, std::string* error = nullptr);
    // The same within tighter bounds, checked before the tree is built.
    static std::optional<Value> parse(const void* bytes, size_t length, const PlistBounds& bounds,
                                      std::string* error = nullptr);
    // Reads and parses a property-list file (binary or XML); nullopt when unreadable or malformed.
    static std::optional<Value> fromFile(const std::string& path, std::string* error = nullptr);

    // Short human-readable form for logs and test failures (strings quoted, data as <hex>).
    std::string description() const;

    static const Value& null();

private:
    struct Int {
        int64_t value = 0;
        bool isUnsigned = false;  // value holds a uint64_t above INT64_MAX
        bool operator==(const Int& o) const { return value == o.value; }
    };
    std::variant<std::monostate, Dictionary, Array, std::string, Int, double, bool, Data, Date> v_;
};

}  // namespace pf
