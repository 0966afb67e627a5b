// TBPropertyBind: a two-way binding between a property of one object and a property of another.
//
// On creation the source's value is copied to the target; from then on a change announced on
// either side is copied to the other. While it copies, the binding stops listening to both sides,
// so the copy does not come back to where it started. Keys are single property names (read and
// written with valueForKey / setValueForKey, observed per key), not paths.
//
//     auto bind = TBPropertyBind::bind(preferences, "handedness", masterPen, "handedness", pf::Value());
//     ...
//     bind.reset();   // unbinds
//
// The binding holds neither object: when one has gone away it copies nothing more, and unbinding
// leaves it alone. Bindings live on the thread that announces the changes (the main thread).
#pragma once

#include <memory>
#include <string>

#include "Platform/Foundation/Observable.h"
#include "Platform/Foundation/Value.h"

class TBPropertyBind : public std::enable_shared_from_this<TBPropertyBind> {
public:
    // A bound binding; nullptr after "sourceObject is nil", "sourceKey is nil", "targetObject is
    // nil" or "targetKeyPath is nil" (an empty key counts as none).
    static std::shared_ptr<TBPropertyBind> bind(const std::shared_ptr<pf::Observable>& sourceObject,
                                                std::string sourceKeyPath,
                                                const std::shared_ptr<pf::Observable>& targetObject,
                                                std::string targetKeyPath, pf::Value options);

    ~TBPropertyBind();
    TBPropertyBind(const TBPropertyBind&) = delete;
    TBPropertyBind& operator=(const TBPropertyBind&) = delete;

    std::shared_ptr<pf::Observable> sourceObject() const { return _sourceObject.lock(); }
    const std::string& sourceKeyPath() const { return _sourceKeyPath; }
    std::shared_ptr<pf::Observable> targetObject() const { return _targetObject.lock(); }
    const std::string& targetKeyPath() const { return _targetKeyPath; }
    // Kept as given; not interpreted.
    const pf::Value& options() const { return _options; }
    bool binded() const { return _binded; }

    // Copies source to target and listens to both; "already binded" when it already is.
    void bindObjects();
    // Stops listening; "nothing to unbind, not originally binded" when it does not.
    void unbind();

    struct Private;
    TBPropertyBind(const Private&, const std::shared_ptr<pf::Observable>& sourceObject, std::string sourceKeyPath,
                   const std::shared_ptr<pf::Observable>& targetObject, std::string targetKeyPath,
                   pf::Value options);

private:
    void observe();
    void unobserve();
    void sourceDidChange();
    void targetDidChange();
    static void copy(const std::shared_ptr<pf::Observable>& from, const std::string& fromKey,
                     const std::shared_ptr<pf::Observable>& to, const std::string& toKey);

    const std::weak_ptr<pf::Observable> _sourceObject;
    const std::string _sourceKeyPath;
    const std::weak_ptr<pf::Observable> _targetObject;
    const std::string _targetKeyPath;
    const pf::Value _options;
    bool _binded = false;
    pf::Observable::Token _sourceToken = 0;
    pf::Observable::Token _targetToken = 0;
};
