/*
 * Holds a state's property values and vends them by name, admitting only names its protocol
 * declares. The protocol is fixed at construction. Reads go through the virtual valueForKey, so a
 * subclass can answer from its own fields. setObjectForProperty stores into the mutex-guarded map
 * and then announces the change through didChangeValueForKey.
 */
#include "StateSystem/TBVendableState.h"

#include "CorvaKit/Utils/TBLog.h"

TBVendableState::TBVendableState(std::string className)
    : _className(std::move(className)), _protocol(TBStateProtocol::protocolNamed(_className + "Protocol")) {
    TBAssert(_protocol != nullptr, "unable to find protocol: %sProtocol", _className.c_str());
}

TBVendableState::TBVendableState(std::string className, const TBStateProtocol* protocol)
    : _className(std::move(className)), _protocol(protocol) {
    TBAssert(_protocol != nullptr, "protocol is nil");
}

std::vector<std::string> TBVendableState::vendedProperties() const {
    if (!TBAssert(_protocol != nullptr, "protocol is nil, you need to call -initWithProtocol:")) return {};
    return _protocol->properties();
}

std::vector<std::string> TBVendableState::propertyNamesForProtocol(const TBStateProtocol* protocol) {
    return protocol ? protocol->properties() : std::vector<std::string>{};
}

pf::Value TBVendableState::objectForProperty(std::string_view name) const {
    if (!_protocol || !_protocol->declares(name)) {
        TBLogError(TB_FUNC, "%s doesnt respond to %.*s", _className.c_str(), static_cast<int>(name.size()), name.data());
        return {};
    }
    // Dispatches through the virtual valueForKey, so an overriding subclass supplies the value.
    return valueForKey(name);
}

pf::Value TBVendableState::snapshotDictionary() const {
    pf::Value snapshot = pf::Value::dictionary();
    for (const std::string& name : vendedProperties()) {
        pf::Value value = objectForProperty(name);
        // Properties with no value are left out rather than stored as null.
        if (!value.isNull()) snapshot.set(name, std::move(value));
    }
    return snapshot;
}

void TBVendableState::trackAnalytics() { TBLog(TB_FUNC, "%s", _className.c_str()); }

bool TBVendableState::setObjectForProperty(std::string_view name, pf::Value value) {
    if (!_protocol || !_protocol->declares(name)) {
        TBLogError(TB_FUNC, "%s doesnt respond to %.*s", _className.c_str(), static_cast<int>(name.size()), name.data());
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(_mutex);
        if (value.isNull())
            _values.erase(std::string(name));
        else
            _values[std::string(name)] = std::move(value);
    }
    // Runs after the lock is released, so an observer that reads the value back through
    // valueForKey does not block on the mutex.
    didChangeValueForKey(name);
    return true;
}

pf::Value TBVendableState::valueForKey(std::string_view key) const {
    std::lock_guard<std::mutex> guard(_mutex);
    // The transparent comparator lets a string_view key be found without building a std::string.
    auto found = _values.find(key);
    return found == _values.end() ? pf::Value() : found->second;
}
