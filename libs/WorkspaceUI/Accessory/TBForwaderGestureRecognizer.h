// A recogniser that only watches: it hands every touch phase it sees on its view to its delegate
// and never changes its own state, so it never recognises, and never delays or cancels the touches
// of its view or of the view's other recognisers. Accessories put one on the canvas to learn when
// a finger or pen comes near them.
//
// It keeps the touches that are down in `currentTouches`. Main thread only.
#pragma once

#include <memory>

#include "Platform/UI/Gesture.h"
#include "Platform/UI/Touch.h"
#include "Platform/UI/TouchSet.h"
#include "Platform/UI/View.h"

class TBForwaderGestureRecognizer;

class TBForwaderGestureRecognizerDelegate {
public:
    virtual ~TBForwaderGestureRecognizerDelegate() = default;
    virtual void forwaderGestureRecognizerTouchesBegan(TBForwaderGestureRecognizer& recognizer,
                                                       const pf::TouchSet& touches, const pf::Event* event) = 0;
    virtual void forwaderGestureRecognizerTouchesMoved(TBForwaderGestureRecognizer& recognizer,
                                                       const pf::TouchSet& touches, const pf::Event* event) = 0;
    virtual void forwaderGestureRecognizerTouchesCancelled(TBForwaderGestureRecognizer& recognizer,
                                                           const pf::TouchSet& touches, const pf::Event* event) = 0;
    virtual void forwaderGestureRecognizerTouchesEnded(TBForwaderGestureRecognizer& recognizer,
                                                       const pf::TouchSet& touches, const pf::Event* event) = 0;
};

class TBForwaderGestureRecognizer : public pf::GestureRecognizer, public pf::GestureRecognizerDelegate {
public:
    // initWithTarget:action: with no target (plain `new`): the recogniser is its own delegate, which
    // needs its owning pointer, hence a factory.
    static std::shared_ptr<TBForwaderGestureRecognizer> create();
    TBForwaderGestureRecognizer();
    const char* className() const override { return "TBForwaderGestureRecognizer"; }

    std::shared_ptr<TBForwaderGestureRecognizerDelegate> forwaderDelegate() const { return _forwaderDelegate.lock(); }
    void setForwaderDelegate(const std::shared_ptr<TBForwaderGestureRecognizerDelegate>& delegate) {
        _forwaderDelegate = delegate;
    }
    const pf::TouchSet& currentTouches() const { return _currentTouches; }

    // Not meant for use: the recogniser is its own delegate. Logged, then set all the same.
    void setDelegate(std::shared_ptr<pf::GestureRecognizerDelegate> delegate);

    bool shouldRecognizeSimultaneouslyWithGestureRecognizer(pf::GestureRecognizer&, pf::GestureRecognizer&) override {
        return true;
    }

    void touchesBegan(const pf::TouchSet& touches, const pf::Event* event) override;
    void touchesMoved(const pf::TouchSet& touches, const pf::Event* event) override;
    void touchesCancelled(const pf::TouchSet& touches, const pf::Event* event) override;
    void touchesEnded(const pf::TouchSet& touches, const pf::Event* event) override;

private:
    std::weak_ptr<TBForwaderGestureRecognizerDelegate> _forwaderDelegate;
    pf::TouchSet _currentTouches;
};

// A coarse distance of a touch from any view, for the accessories that measure nearness by their
// parts: 0 inside the bounds, 30 within 30 points of them, 1000 farther.
struct TBViewDistanceFromTouch {
    static constexpr double kNearMargin = 30;
    static double distanceFromTouch(const pf::View& view, const pf::Touch& touch);
};
