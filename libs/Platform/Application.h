// The base class of the process's application object. Process entry makes exactly one (of the
// program's principal class) and installs it; code that treats the application as a kind of its
// own, such as the interface localisation, recognises it by this class.
#pragma once

#include "Platform/View.h"

namespace pf {

class Application : public Responder {
public:
    const char* className() const override { return "Application"; }
};

}  // namespace pf
