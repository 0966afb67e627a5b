// The delegate a screen tells what the user did there, held weakly (the delegate usually owns the
// screen): a screen takes it as a base of its own, and a call on a delegate that has gone does
// nothing (`if (auto d = delegate()) d->...`).
#pragma once

#include <memory>

template <class Delegate>
class TBWeakDelegate {
public:
    std::shared_ptr<Delegate> delegate() const { return _delegate.lock(); }
    void setDelegate(std::shared_ptr<Delegate> d) { _delegate = d; }

private:
    std::weak_ptr<Delegate> _delegate;
};
