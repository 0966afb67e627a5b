/*
 * Keeps two observable properties equal. bind checks its arguments, builds the binding and copies
 * the source value to the target once, then observes both keys so a change on either side is
 * copied to the other. Both objects are held weakly, so once a side is gone its copies do nothing.
 * Each copy removes both observers first and adds them back afterwards, so the value it sets does
 * not trigger a copy back. Destroying a bound binding removes its observers.
 */
#include "Preferences/Model/TBPropertyBind.h"

#include "CorvaKit/Utils/TBLog.h"

// An empty tag that the constructor requires; bind passes it when it creates the binding through
// make_shared.
struct TBPropertyBind::Private {};

std::shared_ptr<TBPropertyBind> TBPropertyBind::bind(const std::shared_ptr<pf::Observable>& sourceObject,
                                                     std::string sourceKeyPath,
                                                     const std::shared_ptr<pf::Observable>& targetObject,
                                                     std::string targetKeyPath, pf::Value options) {
    // Any missing argument, or an empty key path, logs and returns nullptr with nothing observed.
    if (!sourceObject) {
        TBLogError(TB_FUNC, "sourceObject is nil");
        return nullptr;
    }
    if (sourceKeyPath.empty()) {
        TBLogError(TB_FUNC, "sourceKey is nil");
        return nullptr;
    }
    if (!targetObject) {
        TBLogError(TB_FUNC, "targetObject is nil");
        return nullptr;
    }
    if (targetKeyPath.empty()) {
        TBLogError(TB_FUNC, "targetKeyPath is nil");
        return nullptr;
    }
    // The binding must be owned by a shared_ptr before bindObjects runs, because observe takes
    // weak_from_this, which is empty until then.
    auto binding = std::make_shared<TBPropertyBind>(Private{}, sourceObject, std::move(sourceKeyPath), targetObject,
                                                    std::move(targetKeyPath), std::move(options));
    binding->bindObjects();
    return binding;
}

TBPropertyBind::TBPropertyBind(const Private&, const std::shared_ptr<pf::Observable>& sourceObject,
                               std::string sourceKeyPath, const std::shared_ptr<pf::Observable>& targetObject,
                               std::string targetKeyPath, pf::Value options)
    : _sourceObject(sourceObject),
      _sourceKeyPath(std::move(sourceKeyPath)),
      _targetObject(targetObject),
      _targetKeyPath(std::move(targetKeyPath)),
      _options(std::move(options)) {}

TBPropertyBind::~TBPropertyBind() {
    // The check avoids unbind's "nothing to unbind" log when the binding never bound.
    if (_binded) unbind();
}

void TBPropertyBind::bindObjects() {
    if (_binded) {
        TBLogError(TB_FUNC, "already binded");
        return;
    }
    // The source wins at first: the target's earlier value is overwritten.
    copy(_sourceObject.lock(), _sourceKeyPath, _targetObject.lock(), _targetKeyPath);
    observe();
    _binded = true;
}

void TBPropertyBind::unbind() {
    if (!_binded) {
        TBLogError(TB_FUNC, "nothing to unbind, not originally binded");
        return;
    }
    unobserve();
    _binded = false;
}

void TBPropertyBind::observe() {
    // A change may drop the binding's last owner while it copies: the callbacks hold it till done.
    std::weak_ptr<TBPropertyBind> weak = weak_from_this();
    // A side that is already gone gets no observer, and its token stays 0.
    if (auto source = _sourceObject.lock())
        _sourceToken = source->addObserver(_sourceKeyPath, [weak](std::string_view, const pf::Value&) {
            if (auto self = weak.lock()) self->sourceDidChange();
        });
    if (auto target = _targetObject.lock())
        _targetToken = target->addObserver(_targetKeyPath, [weak](std::string_view, const pf::Value&) {
            if (auto self = weak.lock()) self->targetDidChange();
        });
}

void TBPropertyBind::unobserve() {
    // A token of 0 means no observer was added. Both tokens are zeroed even for a vanished object,
    // so a later call never removes a stale token.
    if (auto source = _sourceObject.lock(); source && _sourceToken) source->removeObserver(_sourceToken);
    if (auto target = _targetObject.lock(); target && _targetToken) target->removeObserver(_targetToken);
    _sourceToken = 0;
    _targetToken = 0;
}

void TBPropertyBind::sourceDidChange() {
    auto source = _sourceObject.lock();
    auto target = _targetObject.lock();
    // The locks come first so both objects stay alive through the copy. Removing the observers
    // keeps the set on the target from firing targetDidChange and copying the value back.
    unobserve();
    copy(source, _sourceKeyPath, target, _targetKeyPath);
    if (_binded) observe();  // unless the copy unbound it
}

void TBPropertyBind::targetDidChange() {
    auto source = _sourceObject.lock();
    auto target = _targetObject.lock();
    unobserve();
    // The same steps in reverse: the target's value goes to the source.
    copy(target, _targetKeyPath, source, _sourceKeyPath);
    if (_binded) observe();
}

void TBPropertyBind::copy(const std::shared_ptr<pf::Observable>& from, const std::string& fromKey,
                          const std::shared_ptr<pf::Observable>& to, const std::string& toKey) {
    // When either side is gone nothing is copied, and the binding stays as it is.
    if (!from || !to) return;
    to->setValueForKey(toKey, from->valueForKey(fromKey));
}
