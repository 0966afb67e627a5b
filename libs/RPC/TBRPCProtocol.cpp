/*
 * Implements the protocol helpers: checking a property-list value against an argument kind,
 * deriving a method's type string from its signature, and finding a method by its operation.
 */
#include "RPC/TBRPCProtocol.h"

bool TBRPCArgumentIsOfKind(const pf::Value& value, TBRPCArgumentKind kind) {
    switch (kind) {
        case TBRPCArgumentKind::string:
            return value.isString();
        case TBRPCArgumentKind::number:
            return value.isNumber();
        case TBRPCArgumentKind::date:
            return value.isDate();
        case TBRPCArgumentKind::data:
            return value.isData();
        case TBRPCArgumentKind::array:
            return value.isArray();
        case TBRPCArgumentKind::dictionary:
            return value.isDictionary();
        case TBRPCArgumentKind::any:
            // Every value except null passes.
            return !value.isNull();
    }
    // Reached only for a value outside the enum's listed kinds.
    return false;
}

// For two object arguments and a completion, the result is "v@:" + "@@" + "@?", giving "v@:@@@?".
std::string TBRPCMethod::typeString() const {
    std::string type = "v@:";
    for (size_t i = 0; i < arguments.size(); ++i) type += "@";
    if (completion) type += "@?";
    return type;
}

// Linear search; if an operation appears twice, the first declaration wins.
const TBRPCMethod* TBRPCProtocol::method(std::string_view operation) const {
    for (const TBRPCMethod& m : methods)
        if (m.operation == operation) return &m;
    return nullptr;
}
