// The preference mirror's messages on channel 7 (stream transport). Every payload is a
// property-list payload.
//
//   1 init    desktop to tablet, once per connection: the whole store, a dictionary; it replaces the
//             tablet's store
//   2 set     either way: a dictionary of key to value (the null placeholder for nil); one key
//   3 remove  either way: an array of keys; one key
//
// The receiver of a set or remove applies it without sending anything back. Messages of other types
// are ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Foundation/Value.h"

class TBReadData;
class TBWriteData;

inline constexpr uint8_t TBUserDefaultsMessageInit = 1;
inline constexpr uint8_t TBUserDefaultsMessageSet = 2;
inline constexpr uint8_t TBUserDefaultsMessageRemove = 3;

// {"nu": "ll"}: stored and sent in place of a nil value. Made once per process.
const pf::Value& TBUserDefaultsNullPlaceholder();
bool TBUserDefaultsIsNullPlaceholder(const pf::Value& value);

// One received command, decoded on the receive thread.
struct TBUserDefaultsCommand {
    uint8_t type = 0;
    // init and set: the dictionary; remove: the keys, an array of texts (anything else the array
    // held is left out).
    pf::Value payload;
};

// How far a received payload may reach. The store keeps the payload's values one level deeper in
// the settings file than they travel (the file holds the whole store under its container key), so
// anything deeper could be stored but never read back. The expanded size is more than a payload
// (64 KiB at most) can hold without shared objects and far below what the file takes in all: only
// objects listed again and again reach it, and one message can then neither hold the main thread
// nor grow the store by more than this.
inline constexpr pf::PlistBounds TBUserDefaultsMessageBounds{pf::kMaxValueDepth - 1, uint64_t(2) << 20};

// Decodes a received message of the given type, within TBUserDefaultsMessageBounds. nullopt for a type that is no command, and for a
// payload that does not decode or is not of the command's shape (init and set: a dictionary;
// remove: an array): such a message changes nothing.
std::optional<TBUserDefaultsCommand> TBUserDefaultsReadCommand(TBReadData& message, uint8_t type);

// What a command makes of a store (a dictionary): init replaces it, set stores every key's value as
// it came, remove drops every listed key.
pf::Value TBUserDefaultsApplyCommand(const pf::Value& store, const TBUserDefaultsCommand& command);

// The payloads a side sends.
std::shared_ptr<TBWriteData> TBUserDefaultsSetPayload(std::string_view key, const pf::Value& valueOrPlaceholder);
std::shared_ptr<TBWriteData> TBUserDefaultsRemovePayload(std::string_view key);
