/*
 * Tests pf::Value, a property-list value, as it goes to and from binary plists (which begin with
 * "bplist00") and XML: whole round trips, tops that are not dictionaries, unsigned and NUL-holding
 * texts, bad UTF-8, and parse() telling the two forms apart. PlistBounds limits depth and expanded
 * size, and the tests require the binary reader, the XML reader and checkValueBounds to agree on
 * them. handMade builds binary plists byte by byte so single fields of hostile input can be aimed
 * at. everyKind is the shared fixture that the round-trip, bounds and truncation tests all start
 * from.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

#include "Platform/Foundation/BinaryPlistCheck.h"
#include "Platform/Foundation/Value.h"

using pf::Value;

namespace {

// Holds every kind the writers emit: non-ASCII, plain and empty strings, integers from zero up to
// the int64 extremes, reals, both booleans, data with 0x00 and 0xff, empty data, fractional and
// pre-epoch dates, and empty containers nested inside.
Value everyKind() {
    Value inner = Value::dictionary();
    inner.set("deep", Value::Array{Value(1), Value(Value::Array{Value("x"), Value(false)})});
    inner.set("empty dict", Value::dictionary());
    inner.set("empty array", Value::array());
    // inner appears twice, under "nested" and as the last array element, so one value sits in two
    // places in the tree.
    return Value::Dictionary{
        {"string", "héllo wörld ✏️"},
        {"ascii", "plain"},
        {"empty string", ""},
        {"zero", 0},
        {"small", 7},
        {"negative", -5},
        {"int16", 40000},
        {"int32", 3000000000LL},
        {"int64 max", std::numeric_limits<int64_t>::max()},
        {"int64 min", std::numeric_limits<int64_t>::min()},
        {"real", 0.1},
        {"float-exact", 0.5},
        {"negative real", -1234.5678},
        {"true", true},
        {"false", false},
        {"data", Value::data("\x00\x01\xff", 3)},
        {"empty data", Value::Data{}},
        {"date", Value::date(700000000.25)},
        {"old date", Value::date(-99.75)},
        {"nested", inner},
        {"array", Value::Array{Value(1), Value("two"), Value(3.5), Value::date(12), inner}},
    };
}

TEST(Value, EveryKindRoundTripsThroughBinaryAndXml) {
    const Value v = everyKind();
    std::vector<uint8_t> bin = v.toBinary();
    // The size check keeps the memcmp within the buffer before the 8-byte signature is compared.
    ASSERT_GT(bin.size(), 8u);
    ASSERT_EQ(0, std::memcmp(bin.data(), "bplist00", 8));
    std::string error;
    auto back = Value::fromBinary(bin, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, v) << back->description() << "\n" << v.description();

    // XML keeps dates to the second only; everything else must survive.
    Value noDates = v;
    // The dates are swapped for whole-second ones so that the XML comparison does not hang on the
    // fractions XML drops.
    noDates.set("date", Value::date(700000000));
    noDates.set("old date", Value::date(-100));
    // Index 3 of "array" is its date entry, reached by editing through the mutable accessors in
    // place.
    noDates.mutableDictionary()->at("array").mutableArray()->at(3) = Value::date(12);
    auto fromXml = Value::fromXml(noDates.toXml(), &error);
    ASSERT_TRUE(fromXml) << error;
    EXPECT_EQ(*fromXml, noDates) << fromXml->description();

    // parse() tells the two forms apart.
    std::string xml = noDates.toXml();
    // The same entry point is handed XML text and binary bytes, and it must pick the right reader
    // from the content alone.
    EXPECT_EQ(*Value::parse(xml.data(), xml.size()), noDates);
    EXPECT_EQ(*Value::parse(bin.data(), bin.size()), v);
}

// Scalars and empty containers must also round-trip as the root object, not only inside a
// dictionary.
TEST(Value, ScalarsAtTheTopRoundTrip) {
    const Value cases[] = {Value(42), Value(-1), Value("s"), Value(2.5), Value(true), Value::data("ab", 2),
                           Value::date(1.5), Value::array(), Value::dictionary()};
    for (const Value& v : cases) {
        auto back = Value::fromBinary(v.toBinary());
        ASSERT_TRUE(back) << v.description();
        EXPECT_EQ(*back, v);
    }
}

TEST(Value, UnsignedAboveInt64KeepsItsBits) {
    // This value is above INT64_MAX, so it is held as unsigned, and the binary round trip must
    // keep all 64 bits and the unsigned kind.
    Value big(uint64_t(0xFFFFFFFFFFFFFFF0ull));
    EXPECT_TRUE(big.isUnsigned());
    EXPECT_EQ(big.asUInteger(), 0xFFFFFFFFFFFFFFF0ull);
    auto back = Value::fromBinary(big.toBinary());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->asUInteger(), 0xFFFFFFFFFFFFFFF0ull);
    EXPECT_EQ(*back, big);
}

TEST(Value, InvalidUtf8IsWrittenAsReplacementCharacters) {
    // A lone 0xFF and a cut-off 0xC3 lead byte must each come back as U+FFFD (EF BF BD), in keys
    // as in values, while a valid four-byte sequence passes unchanged.
    Value v = Value::Dictionary{{"a\xFF", "b\xC3"}, {"ok", "\xF0\x9F\x98\x80"}};
    auto back = Value::fromBinary(v.toBinary());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get("a\xEF\xBF\xBD").asString(), "b\xEF\xBF\xBD");
    EXPECT_EQ(back->get("ok").asString(), "\xF0\x9F\x98\x80");
}

TEST(Value, TextsHoldingNulRoundTripWhole) {
    // Each text is built with an explicit length, so the NULs and what follows them are part of
    // the value.
    const std::string texts[] = {std::string("a\0b", 3), std::string("\0", 1), std::string("iOSAppDelegate\0x", 16),
                                 std::string("\xC3\xA9\0z", 4), std::string(40, '\0') + "tail"};
    Value array = Value::array();
    Value dict = Value::dictionary();
    for (const std::string& t : texts) {
        array.append(t);
        dict.set("k" + std::to_string(dict.size()), t);
    }
    for (const Value& v : {array, dict, Value(Value::Array{array, dict})}) {
        auto back = Value::fromBinary(v.toBinary());
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, v) << back->description();
    }
    // Texts that differ only after the NUL stay apart where the writer shares equal objects.
    Value pair = Value::Array{Value(std::string("a\0b", 3)), Value(std::string("a\0c", 3)), Value("a")};
    EXPECT_EQ(*Value::fromBinary(pair.toBinary()), pair);
}

// Declared here so the bounds test can build its own plist before handMade is defined.
std::vector<uint8_t> handMade(std::vector<uint8_t> objects, std::vector<uint8_t> offsets, uint8_t offsetSize,
                              uint8_t refSize, uint64_t numObjects, uint64_t root);

TEST(Value, TighterBoundsAreKeptByEveryReader) {
    Value deep = Value(1);
    // There are ten arrays around the integer: a depth bound of 10 must accept it and 9 must
    // refuse it, in binary, in XML and in memory alike.
    for (int i = 0; i < 10; ++i) deep = Value(Value::Array{deep});
    const std::vector<uint8_t> bin = deep.toBinary();
    const std::string xml = deep.toXml();
    for (int depth : {9, 10}) {
        pf::PlistBounds bounds{depth, pf::kMaxExpandedBytes};
        EXPECT_EQ(Value::parse(bin.data(), bin.size(), bounds).has_value(), depth == 10) << depth;
        EXPECT_EQ(Value::parse(xml.data(), xml.size(), bounds).has_value(), depth == 10) << depth;
        EXPECT_EQ(pf::checkValueBounds(deep, bounds), depth == 10) << depth;
    }
    // Shared objects count at every reference: 12 levels of pairs, 4,096 leaves from 13 objects.
    Value shared = Value(1);
    // Each of the 12 levels holds the one below twice, so 2^12 = 4,096 leaves hang from 13
    // distinct values.
    for (int i = 0; i < 12; ++i) shared = Value(Value::Array{shared, shared});
    std::vector<uint8_t> objects, offsets;
    for (int i = 0; i < 12; ++i) {
        offsets.push_back(uint8_t(8 + objects.size()));
        // Object i is marker 0xA2 (an array of two) with both references pointing at object i+1,
        // and it sits at offset 8 + 3i.
        objects.insert(objects.end(), {0xA2, uint8_t(i + 1), uint8_t(i + 1)});
    }
    offsets.push_back(uint8_t(8 + objects.size()));
    // The last object, 0x10 0x01, is a one-byte integer 1, placed at offset 8 + 36 = 44.
    objects.insert(objects.end(), {0x10, 0x01});
    const std::vector<uint8_t> small = handMade(objects, offsets, 1, 1, 13, 0);
    ASSERT_EQ(*Value::fromBinary(small), shared);
    // Under a 64 KiB expansion budget, counting each reference separately must push the 13-object
    // file over the limit, while the default bounds on the following lines still accept it.
    pf::PlistBounds tight{pf::kMaxValueDepth, 64 * 1024};
    std::string error;
    EXPECT_FALSE(Value::parse(small.data(), small.size(), tight, &error));
    EXPECT_NE(error.find("expands"), std::string::npos) << error;
    EXPECT_FALSE(pf::checkValueBounds(shared, tight));
    EXPECT_TRUE(Value::parse(small.data(), small.size()));
    // The in-memory measure is never below the binary one, so what passes it reads back.
    for (const Value& v : {everyKind(), shared, Value(Value::Array{Value("ascii"), Value("wïde")})}) {
        std::vector<uint8_t> b = v.toBinary();
        // The budgets grow by a third each step (256, 341, 454, ...), and each one the in-memory
        // check passes must also pass the binary check.
        for (uint64_t budget = 256; budget < 400000; budget += budget / 3) {
            pf::PlistBounds bounds{pf::kMaxValueDepth, budget};
            if (pf::checkValueBounds(v, bounds)) {
                EXPECT_TRUE(pf::checkBinaryPlist(b.data(), b.size(), nullptr, bounds)) << budget;
            }
        }
    }
}

TEST(Value, NullsAreLeftOutWhenWriting) {
    Value a = Value::Array{Value(1), Value(), Value(2)};
    EXPECT_EQ(*Value::fromBinary(a.toBinary()), (Value::Array{Value(1), Value(2)}));
    // Writing a null root gives no bytes and no text at all, rather than an empty document.
    EXPECT_TRUE(Value().toBinary().empty());
    EXPECT_TRUE(Value().toXml().empty());
}

TEST(Value, SafeGettersAnswerDefaultsOnTheWrongKind) {
    Value s("text");
    EXPECT_EQ(s.asInteger(), 0);
    EXPECT_EQ(s.asInteger(9), 9);
    EXPECT_FALSE(s.asBool());
    EXPECT_TRUE(s.asData().empty());
    EXPECT_TRUE(s.asDictionary().empty());
    EXPECT_TRUE(s.get("k").isNull());
    EXPECT_TRUE(s.at(0).isNull());
    EXPECT_FALSE(s.set("k", 1));
    EXPECT_FALSE(s.integer());
    EXPECT_EQ(Value(5).asString(), "");
    // Numbers read across integer, real and boolean, clamped where they do not fit.
    EXPECT_EQ(Value(2.9).asInteger(), 2);
    EXPECT_EQ(Value(1e300).asInteger(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Value(-1e300).asUInteger(), 0u);
    EXPECT_EQ(Value(std::nan("")).asInteger(7), 0);
    EXPECT_EQ(Value(true).asInteger(), 1);
    EXPECT_DOUBLE_EQ(Value(3).asReal(), 3.0);
    EXPECT_TRUE(Value(0.5).asBool());
}

TEST(Value, DictionaryAndArrayEditing) {
    Value d;
    // set on a null value turns it into a dictionary first.
    EXPECT_TRUE(d.set("a", 1));  // null becomes a dictionary
    EXPECT_TRUE(d.isDictionary());
    d.set("b", "two");
    EXPECT_EQ(d.size(), 2u);
    EXPECT_EQ(d["b"].asString(), "two");
    EXPECT_TRUE(d.remove("a"));
    EXPECT_FALSE(d.remove("a"));
    d.set("b", Value());  // setting null removes
    EXPECT_FALSE(d.contains("b"));

    Value a;
    // append likewise turns a null value into an array, which is why the size below is 2.
    a.append(1);
    a.append("x");
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(a.at(1).asString(), "x");
    EXPECT_TRUE(a.at(5).isNull());

    // Equality also compares kinds, so an integer 1, a real 1.0 and true are all unequal.
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(1), Value(true));
    EXPECT_EQ(Value("a"), Value(std::string("a")));
}

// Builds a bplist by hand so the tests can aim at single fields.
std::vector<uint8_t> handMade(std::vector<uint8_t> objects, std::vector<uint8_t> offsets, uint8_t offsetSize,
                              uint8_t refSize, uint64_t numObjects, uint64_t root) {
    // The layout is the 8-byte signature, then the objects, then the offset table, then a 32-byte
    // trailer, so the first object always sits at offset 8.
    std::vector<uint8_t> b;
    b.reserve(8 + objects.size() + offsets.size() + 32);
    for (char c : std::string_view("bplist00")) b.push_back(uint8_t(c));
    b.insert(b.end(), objects.begin(), objects.end());
    uint64_t tableOffset = b.size();
    b.insert(b.end(), offsets.begin(), offsets.end());
    // Trailer bytes 6 and 7 are the offset and reference widths, 8-15 the object count, 16-23 the
    // root index and 24-31 the table's position, each big-endian.
    uint8_t trailer[32] = {};
    trailer[6] = offsetSize;
    trailer[7] = refSize;
    for (int i = 0; i < 8; ++i) {
        // With i = 0 the shift of 56 takes the top byte, which makes the fields big-endian.
        trailer[8 + i] = uint8_t(numObjects >> (56 - 8 * i));
        trailer[16 + i] = uint8_t(root >> (56 - 8 * i));
        trailer[24 + i] = uint8_t(tableOffset >> (56 - 8 * i));
    }
    b.insert(b.end(), trailer, trailer + 32);
    return b;
}

TEST(Value, HostileBinaryInputIsRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Each case breaks one field. For example, "object count overflow" sets 2^61 + 1 objects of
    // 8-byte offsets, whose table size wraps past 2^64, and "string longer than the buffer" claims
    // 255 characters where one follows.
    const Case cases[] = {
        {"empty", {}},
        {"signature only", {'b', 'p', 'l', 'i', 's', 't', '0', '0'}},
        // array of one element referring to itself
        {"self reference", handMade({0xA1, 0x00}, {8}, 1, 1, 1, 0)},
        // two arrays referring to each other
        {"cycle", handMade({0xA1, 0x01, 0xA1, 0x00}, {8, 10}, 1, 1, 2, 0)},
        {"reference past the objects", handMade({0xA1, 0x05}, {8}, 1, 1, 1, 0)},
        {"offset outside the objects", handMade({0x10, 0x01}, {200}, 1, 1, 1, 0)},
        {"string longer than the buffer", handMade({0x5F, 0x10, 0xFF, 'a'}, {8}, 1, 1, 1, 0)},
        {"unicode length overflow", handMade({0x6F, 0x13, 0x80, 0, 0, 0, 0, 0, 0, 1}, {8}, 1, 1, 1, 0)},
        {"huge array count", handMade({0xAF, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {8}, 1, 1, 1, 0)},
        {"dictionary key not a string", handMade({0xD1, 0x01, 0x01, 0x10, 0x05}, {8, 11}, 1, 1, 2, 0)},
        {"object count beyond table", handMade({0x10, 0x01}, {8}, 1, 1, 1000, 0)},
        {"object count overflow", handMade({0x10, 0x01}, {8}, 8, 1, 0x2000000000000001ull, 0)},
        {"root past objects", handMade({0x10, 0x01}, {8}, 1, 1, 1, 1)},
        {"bad offset size", handMade({0x10, 0x01}, {8}, 3, 1, 1, 0)},
        {"set type", handMade({0xC0}, {8}, 1, 1, 1, 0)},
        {"null marker", handMade({0x00}, {8}, 1, 1, 1, 0)},
    };
    for (const Case& c : cases) {
        std::string error;
        // Each refusal must also come with a non-empty reason.
        EXPECT_FALSE(Value::fromBinary(c.bytes.data(), c.bytes.size(), &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    // The hand-made layout itself is sound: a well-formed twin parses.
    auto ok = Value::fromBinary(handMade({0xA1, 0x01, 0x10, 0x2A}, {8, 10}, 1, 1, 2, 0));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, Value(Value::Array{Value(42)}));
}

TEST(Value, SharedObjectsThatExpandTooFarAreRefused) {
    // Each level is an array holding the level below twice: 2^40 leaves from 41 objects.
    std::vector<uint8_t> objects, offsets;
    const int levels = 40;
    // Object 39 starts at 8 + 117 = 125 and the leaf at 128, so one-byte offsets are enough for
    // all 41 objects.
    for (int i = 0; i < levels; ++i) {
        offsets.push_back(uint8_t(8 + objects.size()));
        objects.insert(objects.end(), {0xA2, uint8_t(i + 1), uint8_t(i + 1)});
    }
    offsets.push_back(uint8_t(8 + objects.size()));
    objects.insert(objects.end(), {0x10, 0x01});
    auto bomb = handMade(objects, offsets, 1, 1, levels + 1, 0);
    std::string error;
    EXPECT_FALSE(Value::fromBinary(bomb, &error));
    EXPECT_NE(error.find("expands"), std::string::npos) << error;
}

TEST(Value, DeepNestingIsRefusedNotRecursed) {
    Value v = Value(1);
    // kMaxValueDepth + 10 levels must be refused. The XML then opens 100,000 arrays that never
    // close, which must also be refused.
    for (int i = 0; i < pf::kMaxValueDepth + 10; ++i) v = Value(Value::Array{v});
    EXPECT_FALSE(Value::fromBinary(v.toBinary()));
    std::string xml = "<plist version=\"1.0\">";
    for (int i = 0; i < 100000; ++i) xml += "<array>";
    EXPECT_FALSE(Value::fromXml(xml));
}

TEST(Value, TruncatedAndRandomInputGiveErrors) {
    const std::vector<uint8_t> good = everyKind().toBinary();
    // The trailer sits at the end, so every strict prefix lacks it, and each one must fail.
    for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(Value::fromBinary(good.data(), n)) << "prefix " << n;
    std::string xml = everyKind().toXml();
    // Only every seventh XML prefix is tried, and the result is ignored: these calls just must
    // return.
    for (size_t n = 0; n < xml.size(); n += 7) (void)Value::fromXml(std::string_view(xml).substr(0, n));

    std::mt19937 rng(1234);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> bytes = good;
        // Between 1 and 8 random bytes are overwritten, and only the absence of a crash is
        // checked.
        int flips = 1 + int(rng() % 8);
        for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = uint8_t(rng());
        (void)Value::fromBinary(bytes);  // must not crash; result either way
        std::vector<uint8_t> noise(rng() % 200);
        for (auto& b : noise) b = uint8_t(rng());
        if (noise.size() >= 8) std::memcpy(noise.data(), "bplist00", 8);
        // The noise is under 200 bytes and carries the signature. None under 41 bytes may parse,
        // while longer noise may go either way.
        EXPECT_FALSE(Value::fromBinary(noise) && noise.size() < 41);
    }
}

TEST(Value, XmlGarbageGivesErrors) {
    const char* cases[] = {"", "<", "<plist>", "<plist><dict><key>a</key></dict></plist>x", "not xml at all",
                           "<plist><integer>12</plist>", "<plist><data>!!!</data></plist>"};
    for (const char* c : cases) {
        std::string error;
        auto v = Value::fromXml(c, &error);
        // Any case that fails must give a reason, and the empty and non-XML inputs are then
        // required to fail.
        if (!v) {
            EXPECT_FALSE(error.empty()) << c;
        }
    }
    EXPECT_FALSE(Value::fromXml(""));
    EXPECT_FALSE(Value::fromXml("not xml at all"));
}

}  // namespace
