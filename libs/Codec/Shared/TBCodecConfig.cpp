/*
 * Reads the codec configuration, a property list given as bytes or as a file beside the
 * executable, and falls back to the default configuration when it cannot be parsed. Quantisation
 * tables are comma-separated strings of coefficients, parsed into 16-bit arrays. TBCodecSetQTables
 * copies them into the fixed slots of a TBQTableSet, each entry with the reciprocal of eight times
 * its value, and sets every slot left over to the empty value. Frame formats turn a double pixel
 * size into whole sides and a row length of four bytes per pixel.
 */
#include "Codec/Shared/TBCodecConfig.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "CorvaKit/Utils/TBLog.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// An optional sign and the leading digits; no digits reads 0. Kept to the low 16 bits of the
// exact value, so a long run of digits cannot overflow.
int16_t readCoefficient(std::string_view piece) {
    while (!piece.empty() && isBlank(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && isBlank(piece.back())) piece.remove_suffix(1);
    bool negative = false;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    // The value wraps at 16 bits at every digit, which keeps it exact modulo 65536: "-12" becomes
    // 65524 and reads back as -12, and "70000" reads 4464; text after the digits, as in "12ab", is
    // ignored.
    uint16_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') break;
        value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(c - '0'));
    }
    if (negative) value = static_cast<uint16_t>(0u - value);
    return static_cast<int16_t>(value);
}

// Splits on ","; a missing string has no pieces, an empty one has one (reading 0).
int parseTable(const pf::Value& text, int16_t* table) {
    // Prefilling means a list shorter than NCoef leaves its tail at the empty value.
    for (int i = 0; i < NCoef; ++i) table[i] = kTBEmptyQTableValue;
    if (!text.isString()) return 0;
    std::string_view s = text.asString();
    int count = 0;
    for (size_t start = 0;;) {
        size_t comma = s.find(',', start);
        std::string_view piece = s.substr(start, comma == std::string_view::npos ? s.npos : comma - start);
        if (count < NCoef) table[count] = readCoefficient(piece);
        // Pieces past NCoef are still counted but not stored, so the caller can see the count was
        // wrong; "1,2," counts three pieces, the last reading 0.
        ++count;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return count;
}

void fillTable(int16_t* table, float* reciprocals, const int16_t* from) {
    for (int i = 0; i < NCoef; ++i) {
        table[i] = from ? from[i] : kTBEmptyQTableValue;
        // A table entry of 0 has an infinite reciprocal (nothing reads it).
        const int32_t eight = from ? static_cast<int32_t>(from[i]) * 8 : 0;
        // With no source table, the reciprocal slot also holds the empty value rather than a
        // reciprocal.
        reciprocals[i] = !from ? static_cast<float>(kTBEmptyQTableValue)
                               : eight == 0 ? std::numeric_limits<float>::infinity() : 1.0f / static_cast<float>(eight);
    }
}

std::string executableDirectory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // On failure the directory is empty, so the joined path is just the resource name relative to
    // the working directory.
    return ec ? std::string() : exe.parent_path().string();
}

bool readFile(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

uint64_t pixelSide(double v) {
    if (!std::isfinite(v) || v < 0 || v > 9007199254740992.0) return 0;
    return static_cast<uint64_t>(v);
}

}  // namespace

TBCodecConfig::TBCodecConfig(pf::Value dictionary) : plist_(std::move(dictionary)) {}

std::shared_ptr<TBCodecConfig> TBCodecConfig::initWithData(const void* bytes, size_t length) {
    std::optional<pf::Value> parsed;
    // An empty or null buffer is never parsed and goes straight to the default configuration
    // below.
    if (bytes && length > 0) parsed = pf::Value::parse(bytes, length);
    if (!parsed) {
        TBAssert(false, "Can't parse codec config plist");
        return defaultConfig();
    }
    return std::make_shared<TBCodecConfig>(std::move(*parsed));
}

std::shared_ptr<TBCodecConfig> TBCodecConfig::defaultConfig() { return std::make_shared<TBDefaultCodeConfig>(); }

std::shared_ptr<TBCodecConfig> TBCodecConfig::bundledConfig() {
    std::string bundle = executableDirectory();
    std::string resourcePath = bundle;
    std::string full = (std::filesystem::path(resourcePath) / kTBCodecConfigResourceName).string();
    std::vector<uint8_t> data;
    // The second attempt looks for the bare resource name in the working directory; when both
    // fail, the empty data leads to the assertion and the default configuration.
    if (!readFile(full, &data) && !readFile(kTBCodecConfigResourceName, &data)) {
        TBLogError(TB_FUNC, "Unable to load codec config. Resource path %s Bundle %s File %s", resourcePath.c_str(),
                   bundle.c_str(), full.c_str());
        data.clear();
    }
    return initWithData(data.data(), data.size());
}

uint64_t TBCodecConfig::qdelay() const { return plist_.get(kTBCodecConfigFrameDelayKey).asUInteger(); }

double TBCodecConfig::maxRate() const {
    // The value passes through float, so precision past float is lost, e.g. 0.1 comes back as
    // 0.10000000149011612.
    return static_cast<double>(static_cast<float>(plist_.get(kTBCodecConfigMaxRateKey).asReal()));
}

int TBCodecConfig::numberOfQTables() const {
    // Clamped only so the int cannot overflow; any count past 14 is already refused below.
    const size_t entries = plist_.get(kTBCodecConfigQTablesKey).asArray().size();
    const int count = entries > 1000000 ? 1000000 : static_cast<int>(entries);
    TBAssert(count > 0 && count < kMaxNumQTables, "%s", "");
    return count;
}

void TBCodecConfig::getLumaQTable(int16_t* table, int index) const { _getQTable(table, index, kTBCodecConfigLumaKey); }

void TBCodecConfig::getChromaQTable(int16_t* table, int index) const {
    _getQTable(table, index, kTBCodecConfigChromaKey);
}

void TBCodecConfig::_getQTable(int16_t* table, int index, const char* key) const {
    if (!table) return;
    // A negative index reads a null entry, so the table is left at the empty value and the count
    // check below fails.
    const pf::Value& entry = index < 0 ? pf::Value::null() : plist_.get(kTBCodecConfigQTablesKey).at(static_cast<size_t>(index));
    const int count = parseTable(entry.get(key), table);
    // The table is filled even on a wrong count, up to its first NCoef entries, with empty values
    // after a short list.
    if (count != NCoef)
        TBAssertionFailed("values.count == NCoef", TB_FUNC, __FILE__, __LINE__, "There must be 64 coefs for a qtable!");
}

void TBDefaultCodeConfig::getLumaQTable(int16_t* table, int) const {
    // Every coefficient is 4 for any index, and the chroma tables are the same as luma.
    if (table)
        for (int i = 0; i < NCoef; ++i) table[i] = 4;
}

void TBDefaultCodeConfig::getChromaQTable(int16_t* table, int index) const { getLumaQTable(table, index); }

TBQTableSet& TBSharedQTableSet() {
    // A single zero-initialised set per process, built on its first call.
    static TBQTableSet set{};
    return set;
}

void TBCodecSetQTables(const TBCodecConfig* config, TBQTableSet& set) {
    // The count is asked again wherever it is used, so each use reflects the configuration as it
    // is at that moment.
    auto count = [config] { return config ? config->numberOfQTables() : 0; };
    if (count() != 0) {
        int16_t table[NCoef];
        // A sixteenth table and later ones have no slot.
        for (int i = 0; i < kMaxNumQTables; ++i) {
            config->getLumaQTable(table, i);
            fillTable(set.luma[i], set.lumaReciprocals[i], table);
            config->getChromaQTable(table, i);
            fillTable(set.chroma[i], set.chromaReciprocals[i], table);
            // The loop loads slots 0 through count - 1, e.g. count 3 loads 0, 1 and 2, and it
            // never goes past kMaxNumQTables slots.
            if (i + 1 >= count()) break;
        }
    }
    const int loaded = count();
    // Slots from the loaded count upward are set empty; with no configuration or a zero count,
    // every slot is set empty.
    for (int i = loaded < 0 ? 0 : loaded; i < kMaxNumQTables; ++i) {
        fillTable(set.luma[i], set.lumaReciprocals[i], nullptr);
        fillTable(set.chroma[i], set.chromaReciprocals[i], nullptr);
    }
}

TBFrameFormat TBFrameFormat::formatWithPixelSize(double width, double height) {
    TBFrameFormat f;
    f.width = pixelSide(width);
    f.height = pixelSide(height);
    // Sides are truncated, and a side that is not finite, is negative or exceeds the bound reads
    // 0; a width of 1920 gives 7680 bytes a row, and a zero width gives 0.
    f.bytesPerRow = f.width == 0 ? 0 : pixelSide(width * 4.0);
    return f;
}
