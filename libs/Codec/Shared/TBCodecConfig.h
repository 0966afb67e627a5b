// The codec configuration the desktop sends with the video handshake, the process-wide set of
// quantisation tables loaded from it, and the frame format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Platform/Foundation/Value.h"

// Table slots per kind (luma, chroma). A configuration names at most 14 tables.
inline constexpr int kMaxNumQTables = 15;
// Coefficients of one table, in natural row-major order of the 8 x 8 block.
inline constexpr int NCoef = 64;
// Every coefficient of a slot that no configuration filled.
inline constexpr int16_t kTBEmptyQTableValue = 32767;

// Keys of the "codec-config" dictionary.
inline constexpr const char* kTBCodecConfigFrameDelayKey = "highq-frame-delay";
inline constexpr const char* kTBCodecConfigMaxRateKey = "max-rate";
inline constexpr const char* kTBCodecConfigQTablesKey = "qtables";
inline constexpr const char* kTBCodecConfigLumaKey = "luma";
inline constexpr const char* kTBCodecConfigChromaKey = "chroma";
inline constexpr const char* kTBCodecConfigResourceName = "c11-config.plist";

class TBCodecConfig {
public:
    // A copy of the dictionary; a null value gives a configuration without tables.
    explicit TBCodecConfig(pf::Value dictionary = pf::Value());
    virtual ~TBCodecConfig() = default;

    // Property-list data of either format; the built-in configuration when it does not parse.
    static std::shared_ptr<TBCodecConfig> initWithData(const void* bytes, size_t length);
    static std::shared_ptr<TBCodecConfig> defaultConfig();
    // "c11-config.plist" beside the program, else in the working folder; built-in when neither reads.
    static std::shared_ptr<TBCodecConfig> bundledConfig();

    const pf::Value& plist() const { return plist_; }

    virtual uint64_t qdelay() const;
    virtual double maxRate() const;
    // Entries of "qtables". Logs an assertion failure when it is 0 or above 14, every time.
    virtual int numberOfQTables() const;
    // Fill `table` (64 values) from entry `index`. A string of the wrong length logs an assertion
    // failure; missing coefficients read as an empty slot's.
    virtual void getLumaQTable(int16_t* table, int index) const;
    virtual void getChromaQTable(int16_t* table, int index) const;

private:
    void _getQTable(int16_t* table, int index, const char* key) const;

    pf::Value plist_;
};

// The built-in configuration: 15 table pairs with every coefficient 4.
class TBDefaultCodeConfig : public TBCodecConfig {
public:
    uint64_t qdelay() const override { return 3; }
    double maxRate() const override { return 100.0; }
    int numberOfQTables() const override { return kMaxNumQTables; }
    void getLumaQTable(int16_t* table, int index) const override;
    void getChromaQTable(int16_t* table, int index) const override;
};

// Slot i holds the table pair of index i. The reciprocals are 1 / (8 q); nothing decodes with them.
struct TBQTableSet {
    alignas(16) int16_t luma[kMaxNumQTables][NCoef];
    alignas(16) int16_t chroma[kMaxNumQTables][NCoef];
    float lumaReciprocals[kMaxNumQTables][NCoef];
    float chromaReciprocals[kMaxNumQTables][NCoef];
};

// The process-wide set, all zeros until the first handshake. A handshake rewrites it and tile
// decodes read it; the video service keeps the two apart (a handshake waits until nothing is
// decoded).
TBQTableSet& TBSharedQTableSet();

// Loads the set from a configuration: at most 15 tables, the other slots emptied (32767), so
// nothing of an earlier configuration survives. A null configuration empties every slot.
void TBCodecSetQTables(const TBCodecConfig* config, TBQTableSet& set = TBSharedQTableSet());

struct TBFrameFormat {
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t bytesPerRow = 0;
    uint64_t bytesPerPixel() const { return 4; }  // B, G, R, A

    // The format of a frame of that pixel size: each side truncated, bytesPerRow = width x 4.
    // A side that is negative, not finite or beyond 2^53 pixels gives 0.
    static TBFrameFormat formatWithPixelSize(double width, double height);
};
