// TBPlistable: an object that is kept in the preferences as a property list.
//
// The preference store holds only property-list values; an object such as a pressure curve or a
// keyboard shortcut is stored as its plist() and made again with loadPlist(). A form that does not
// load leaves the object as it was.
#pragma once

#include "Platform/Foundation/Value.h"

class TBPlistable {
public:
    virtual ~TBPlistable() = default;
    // The object's property-list form.
    virtual pf::Value plist() const = 0;
    // Loads a property-list form; false (object unchanged) when it does not fit.
    virtual bool loadPlist(const pf::Value& plist) = 0;
};
