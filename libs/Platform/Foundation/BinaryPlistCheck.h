// Structural checks run before property-list input reaches libplist (used by pf::Value's parsers;
// exposed for the fuzz targets and tests).
//
// checkBinaryPlist walks the whole object graph of a "bplist00" buffer the way the reader will:
// every offset, length and reference is bounds-checked, references may not form a cycle, nesting
// is limited to kMaxValueDepth, and the size of the fully expanded tree (shared objects counted
// each time they are referenced) is limited, so a small hostile buffer cannot expand into gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Value.h"

namespace pf {

// Largest property-list input accepted at all (libplist takes 32-bit lengths).
inline constexpr size_t kMaxPlistInput = size_t(1) << 28;
// Budget for the expanded tree: 64 bytes a node plus its payload bytes.
inline constexpr uint64_t kMaxExpandedBytes = PlistBounds{}.maxExpandedBytes;

bool checkBinaryPlist(const uint8_t* bytes, size_t length, std::string* why = nullptr, const PlistBounds& bounds = {});
// The same measure over a value already in memory, never smaller than that of its binary form, so a
// value that passes here reads back from what toBinary() writes of it.
bool checkValueBounds(const Value& value, const PlistBounds& bounds, std::string* why = nullptr);
// That measure itself: the bytes the value's tree counts for, however large.
uint64_t expandedSize(const Value& value);
// libplist reads a one-byte string only up to its first NUL. For a checked buffer that holds such
// strings, a copy in which they are written in the two-byte form, which it reads whole; empty when
// there is none.
std::vector<uint8_t> widenStringsHoldingNul(const uint8_t* bytes, size_t length);
// False when elements nest deeper than maxDepth (plus the plist envelope).
bool checkXmlPlistNesting(std::string_view xml, int maxDepth);

}  // namespace pf
