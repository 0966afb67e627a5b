/*
 * Decodes, applies and encodes the preference mirror's commands. A received message goes through
 * TBUserDefaultsReadCommand, which checks its type and the shape of its property list within
 * TBUserDefaultsMessageBounds. TBUserDefaultsApplyCommand then turns a store and a command into a
 * new store and leaves the given store unchanged. The sending side builds one-key payloads with
 * the two payload functions, which swap a null value for the shared placeholder dictionary.
 */
#include "Preferences/TBUserDefaultsMessages.h"

#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"

const pf::Value& TBUserDefaultsNullPlaceholder() {
    // A function-local static, built on the first call; every later caller gets this same object.
    static const pf::Value placeholder(pf::Value::Dictionary{{"nu", pf::Value("ll")}});
    return placeholder;
}

// Compares by value, so a placeholder decoded from a message (a separate object) matches too.
bool TBUserDefaultsIsNullPlaceholder(const pf::Value& value) { return value == TBUserDefaultsNullPlaceholder(); }

std::optional<TBUserDefaultsCommand> TBUserDefaultsReadCommand(TBReadData& message, uint8_t type) {
    if (type != TBUserDefaultsMessageInit && type != TBUserDefaultsMessageSet && type != TBUserDefaultsMessageRemove)
        return std::nullopt;
    pf::Value plist = message.propertyList(TBUserDefaultsMessageBounds);
    if (type == TBUserDefaultsMessageRemove) {
        if (!plist.isArray()) return std::nullopt;
        pf::Value keys = pf::Value::array();
        // Keys that are not texts are dropped. For example, [1, "a"] gives ["a"], and an empty
        // array still gives a remove command that changes nothing.
        for (const pf::Value& key : plist.asArray())
            if (key.isString()) keys.append(key);
        return TBUserDefaultsCommand{type, std::move(keys)};
    }
    // The store must stay a dictionary: an init of anything else is dropped like a malformed set.
    if (!plist.isDictionary()) return std::nullopt;
    return TBUserDefaultsCommand{type, std::move(plist)};
}

pf::Value TBUserDefaultsApplyCommand(const pf::Value& store, const TBUserDefaultsCommand& command) {
    switch (command.type) {
        case TBUserDefaultsMessageInit:
            // An init whose payload is not a dictionary keeps the store as it was.
            return command.payload.isDictionary() ? command.payload : store;
        case TBUserDefaultsMessageSet: {
            // A store that is not a dictionary counts as empty, so the result holds only the
            // payload's keys.
            pf::Value out = store.isDictionary() ? store : pf::Value::dictionary();
            for (const auto& [key, value] : command.payload.asDictionary()) out.set(key, value);
            return out;
        }
        case TBUserDefaultsMessageRemove: {
            pf::Value out = store.isDictionary() ? store : pf::Value::dictionary();
            for (const pf::Value& key : command.payload.asArray()) out.remove(key.asString());
            return out;
        }
        default:
            return store;
    }
}

std::shared_ptr<TBWriteData> TBUserDefaultsSetPayload(std::string_view key, const pf::Value& valueOrPlaceholder) {
    pf::Value entry = pf::Value::dictionary();
    // A raw null is swapped for the placeholder here too, so callers may pass either.
    entry.set(key, valueOrPlaceholder.isNull() ? TBUserDefaultsNullPlaceholder() : valueOrPlaceholder);
    return TBWriteData::writeDataWithPropertyList(entry);
}

std::shared_ptr<TBWriteData> TBUserDefaultsRemovePayload(std::string_view key) {
    // A one-element array, the remove shape that TBUserDefaultsReadCommand accepts.
    return TBWriteData::writeDataWithPropertyList(pf::Value(pf::Value::Array{pf::Value(key)}));
}
