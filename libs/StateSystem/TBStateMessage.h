// The state message, channel 9, stream transport, type 1: a property-list payload
//
//   { "u": { protocol name: { property name: new value } },       updates
//     "r": { protocol name: [ property names whose value is gone ] } }   removals
//
// The first message after each connection carries every vended state whole under "u" and has no
// "r"; later ones carry differences, and either entry may be empty. Other types are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Foundation/Value.h"

inline constexpr uint8_t TBStateMessageTypeSync = 1;
inline constexpr const char* TBStateMessageUpdatesKey = "u";
inline constexpr const char* TBStateMessageRemovalsKey = "r";

// What one message says about one protocol.
struct TBStateChange {
    std::string protocolName;
    pf::Value::Dictionary updates;
    std::vector<std::string> removals;
};

// The changes of a received payload, one per protocol name found under "u" or "r", in name order.
// A payload that is not a dictionary gives none; a protocol whose updates are not a dictionary or
// whose removals are not an array is skipped whole; removal entries that are not strings are left
// out. Each skip logs a line.
std::vector<TBStateChange> TBStateMessageRead(const pf::Value& payload);
