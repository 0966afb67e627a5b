// Remote-call protocols: the methods one side may call of an object the other side exported.
//
// Every method returns nothing; its arguments are property-list objects, and a method may end with
// a completion callback through which the caller learns of the remote end's success or failure.
// A method's type string, which travels with each call, describes that signature: "v@:" then "@"
// for each object argument and "@?" for a final completion callback.
//
//     const TBRPCMethod* m = TBiOSAppDelegateMsgProtocol::rpcProtocol().method("launchUrl:");
//     m->typeString();   // "v@:@"
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Connectivity/Socket/TBError.h"
#include "Platform/Foundation/Value.h"

// What an object argument must be for the receiving side to take it.
enum class TBRPCArgumentKind { string, number, date, data, array, dictionary, any };

// Whether the value is of the kind (any: any property-list object, not null).
bool TBRPCArgumentIsOfKind(const pf::Value& value, TBRPCArgumentKind kind);

// The end of a call: no error on success (a default TBError), the failure otherwise.
using TBRPCCompletion = std::function<void(const TBError& error)>;

struct TBRPCMethod {
    std::string operation;                    // "launchUrl:"
    std::vector<TBRPCArgumentKind> arguments;  // the object arguments, in order
    bool completion = false;                  // ends with a completion callback

    // "v@:" + "@" per object argument + "@?" with a completion callback.
    std::string typeString() const;
    bool operator==(const TBRPCMethod& other) const = default;
};

struct TBRPCProtocol {
    std::string name;
    std::vector<TBRPCMethod> methods;

    // The required method of that operation, or nullptr.
    const TBRPCMethod* method(std::string_view operation) const;
};
