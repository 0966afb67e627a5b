/*
 * Produces what the desktop sends in the video handshake. It scales fixed base tables by quality
 * or fills tables flat, and writes each table as comma-separated text. codecConfigDictionary wraps
 * the table pairs with a frame delay and a rate, and its result becomes handshakeDictionary's
 * "codec-config" entry next to the size text and scale.
 */
#include "TileEncoder/CodecSettings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vxenc {

namespace {

constexpr QTable kBaseLuma = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};

constexpr QTable kBaseChroma = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

// The +50 rounds to nearest. Quality 75 gives scale 50, so base 16 becomes (800 + 50) / 100 = 8.
// Quality 10 gives scale 500, so 16 becomes 80. Quality 100 gives scale 0: every entry rounds to 0
// and the clamp raises it to 1.
QTable scaled(const QTable& base, int quality) {
    quality = std::clamp(quality, 1, 100);
    long scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    QTable t{};
    for (int i = 0; i < 64; ++i) t[i] = static_cast<int16_t>(std::clamp<long>((base[i] * scale + 50) / 100, 1, 32767));
    return t;
}

// Shortest decimal text that reads back as the same double.
std::string number(double v) {
    char buf[32];
    // Precision rises until strtod reads back exactly v. 1024 fails as "1e+03" until precision 4
    // gives "1024"; 0.5 succeeds at once. Seventeen significant digits are enough for any finite
    // double.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
}

}  // namespace

QTablePair qTablesForQuality(int quality) {
    return {scaled(kBaseLuma, quality), scaled(kBaseChroma, quality)};
}

QTablePair flatQTables(int16_t value) {
    QTablePair p;
    p.luma.fill(value);
    p.chroma.fill(value);
    return p;
}

std::string qTableString(const QTable& table) {
    std::string s;
    for (int i = 0; i < 64; ++i) {
        if (i) s += ',';
        s += std::to_string(table[i]);
    }
    return s;
}

pf::Value codecConfigDictionary(const std::vector<QTablePair>& tables, int64_t highqFrameDelay, double maxRate) {
    pf::Value::Array qtables;
    for (const QTablePair& p : tables) {
        qtables.push_back(pf::Value::Dictionary{{"luma", qTableString(p.luma)}, {"chroma", qTableString(p.chroma)}});
    }
    return pf::Value::Dictionary{
        {"highq-frame-delay", static_cast<long long>(highqFrameDelay)},
        {"max-rate", maxRate},
        {"qtables", std::move(qtables)},
    };
}

// (1024, 768) gives "{1024, 768}" and 1.5 stays "1.5", because number picks the shortest text that
// reads back.
std::string sizeText(double width, double height) {
    return "{" + number(width) + ", " + number(height) + "}";
}

pf::Value handshakeDictionary(double widthPoints, double heightPoints, double scale, const pf::Value& codecConfig) {
    return pf::Value::Dictionary{
        {"size", sizeText(widthPoints, heightPoints)},
        {"scale", scale},
        {"codec-config", codecConfig},
    };
}

}  // namespace vxenc
