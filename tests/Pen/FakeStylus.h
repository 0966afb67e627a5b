// A stylus of a given type and class name with no kit behind it, for the tests of what holds pens
// (the master pen, the pen set-up pages) rather than of a pen itself.
#pragma once

#include <cstdint>
#include <string>

#include "Pen/Driver/TBPen.h"

namespace pentest {

class FakeStylus : public TBPen {
public:
    FakeStylus(int64_t type, std::string className) : _fakeType(type), _className(std::move(className)) {}
    const char* className() const override { return _className.c_str(); }

protected:
    void init() override {
        TBPen::init();
        setType_(_fakeType);
    }

private:
    int64_t _fakeType;
    std::string _className;
};

}  // namespace pentest
