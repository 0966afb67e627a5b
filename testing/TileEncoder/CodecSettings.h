// What the desktop tells the tablet in the video handshake: agreed size and scale and the codec
// configuration with its quantisation tables.
#pragma once

#include <string>
#include <vector>

#include "Platform/Foundation/Value.h"
#include "TileEncoder/BlockCode.h"

namespace vxenc {

struct QTablePair {
    QTable luma{};
    QTable chroma{};
};

// The example tables of the JPEG standard (natural order) scaled for quality 1..100 the usual
// way (50 is the tables as they stand, 100 all ones); entries limited to 1..32767.
QTablePair qTablesForQuality(int quality);
// Every entry of both tables `value`.
QTablePair flatQTables(int16_t value);

// "16,11,10,..." — 64 decimal numbers joined by ",".
std::string qTableString(const QTable& table);

// The "codec-config" dictionary: "highq-frame-delay", "max-rate" and "qtables" (one dictionary
// of "luma" and "chroma" strings per pair, table index = array index). Any number of pairs is
// written; the tablet expects 1 to 14.
pf::Value codecConfigDictionary(const std::vector<QTablePair>& tables, int64_t highqFrameDelay = 3,
                                double maxRate = 100.0);

// "{1024, 768}": the platform's text form of a size.
std::string sizeText(double width, double height);

// The handshake dictionary: "size" (points), "scale" and "codec-config".
pf::Value handshakeDictionary(double widthPoints, double heightPoints, double scale, const pf::Value& codecConfig);

}  // namespace vxenc
