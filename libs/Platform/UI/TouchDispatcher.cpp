#include "Platform/UI/TouchDispatcher.h"

#include <algorithm>

#include "Platform/UI/Application.h"
#include "Platform/Foundation/RunLoop.h"

namespace pf {

using State = GestureRecognizer::State;

namespace {

constexpr Touch::Phase kPhaseOrder[] = {Touch::Phase::Began, Touch::Phase::Moved, Touch::Phase::Ended,
                                        Touch::Phase::Cancelled};

bool isTerminal(State s) { return s == State::Ended || s == State::Cancelled || s == State::Failed; }
bool isRecognizerActive(State s) { return s == State::Began || s == State::Changed; }

bool listsRecognizer(const Touch& t, const GestureRecognizer* r) { return t.isOfferedTo_(r); }

}  // namespace

TouchDispatcher::TouchDispatcher(std::shared_ptr<View> root) : root_(std::move(root)) {}

TouchDispatcher::~TouchDispatcher() {
    for (auto& weak : known_) {
        if (auto r = weak.lock(); r && r->dispatcher_ == this) r->dispatcher_ = nullptr;
    }
}

std::shared_ptr<Touch> TouchDispatcher::touchForContact(uint64_t id) const {
    auto it = live_.find(id);
    return it == live_.end() ? nullptr : it->second;
}

TouchDispatcher::Recognizers TouchDispatcher::engaged_() const {
    Recognizers out;
    for (const auto& weak : known_) {
        if (auto r = weak.lock(); r && r->dispatcher_ == this) out.push_back(r);
    }
    return out;
}

void TouchDispatcher::dispatch(const std::vector<Contact>& contacts, std::optional<double> timestamp) {
    if (!root_) return;
    eventsDispatched_.fetch_add(1, std::memory_order_relaxed);
    double now = timestamp.value_or(clock().now());
    auto event = std::make_shared<Event>();
    event->setTimestamp_(now);
    Phases phases;
    TouchSet ending;

    for (const Contact& c : contacts) {
        Touch::Sample s{c.location, now, c.force, c.maximumPossibleForce, c.altitude, c.azimuth, c.majorRadius, c.eraser};
        auto it = live_.find(c.id);
        if (c.phase == Touch::Phase::Began && it == live_.end()) {
            View* hit = root_->hitTest(c.location, event.get());
            std::shared_ptr<View> hitView = hit ? hit->sharedView() : nullptr;
            uint64_t tapCount = 1;
            if (hitView && lastLiftView_.lock() == hitView && now - lastLiftTime_ <= TapGestureRecognizer::kTapInterval &&
                distance(c.location, lastLift_) <= TapGestureRecognizer::kTapDistance) {
                tapCount = lastTapCount_ + 1;
            }
            auto touch = std::make_shared<Touch>(c.type, s, hitView, tapCount);
            live_[c.id] = touch;
            phases[Touch::Phase::Began].insert(touch);
            Delivery d;
            // A view that takes one touch at a time sees only the first of several.
            bool busy = false;
            if (hitView && !hitView->isMultipleTouchEnabled()) {
                for (const auto& [t, other] : deliveries_) {
                    if (!other.finished && other.view.lock() == hitView) busy = true;
                }
            }
            if (!busy) d.view = hitView;
            deliveries_[touch.get()] = d;
            offer_(touch);
            continue;
        }
        if (it == live_.end()) continue;
        auto touch = it->second;
        Touch::Phase phase = c.phase == Touch::Phase::Began ? Touch::Phase::Moved : c.phase;
        if (phase == Touch::Phase::Stationary) continue;
        if (!c.coalesced.empty()) {
            std::vector<std::shared_ptr<Touch>> samples;
            for (const Point& p : c.coalesced) {
                Touch::Sample cs = s;
                cs.location = p;
                auto sample = std::make_shared<Touch>(touch->type(), cs, touch->view_.lock(), touch->tapCount());
                sample->setPhase_(phase);
                samples.push_back(sample);
            }
            samples.push_back(touch);
            event->setCoalescedTouches_(touch.get(), std::move(samples));
        }
        touch->update_(phase, s);
        phases[phase].insert(touch);
        if (phase == Touch::Phase::Ended || phase == Touch::Phase::Cancelled) {
            live_.erase(it);
            finishing_.push_back(touch);
            ending.insert(touch);
            if (phase == Touch::Phase::Ended) {
                lastLift_ = c.location;
                lastLiftTime_ = now;
                lastLiftView_ = touch->view_;
                lastTapCount_ = touch->tapCount();
            }
        }
    }
    if (phases.empty()) return;

    TouchSet all = ending;
    for (const auto& [id, t] : live_) all.insert(t);
    event->setAllTouches_(std::move(all));

    lastEvent_ = event;
    // The event goes through the application object, whose base delivers it below. Two captures:
    // few enough for the function to hold them without an allocation.
    const std::pair<const Phases*, const Event*> delivery{&phases, event.get()};
    event->setDelivery_([this, &delivery] { deliver_(*delivery.first, *delivery.second); });
    if (auto application = Application::shared()) {
        application->sendEvent(*event);
    } else {
        event->deliver_();
    }
    event->setDelivery_(nullptr);
}

void TouchDispatcher::deliver_(const Phases& phases, const Event& event) {
    currentEvent_ = &event;
    deliverToRecognizers_(phases, event);
    for (Touch::Phase phase : kPhaseOrder) {
        for (const auto& t : phases[phase]) {
            auto d = deliveries_.find(t.get());
            if (d != deliveries_.end() && !d->second.finished) d->second.held.push_back(phase);
        }
    }
    settle_();
    currentEvent_ = nullptr;
}

void TouchDispatcher::offer_(const std::shared_ptr<Touch>& touch) {
    for (View* v = touch->view(); v; v = v->superview()) {
        auto recognizers = v->gestureRecognizers();
        for (const auto& r : recognizers) {
            if (!r->isEnabled() || r->waiting_ || isTerminal(r->state())) continue;
            if (auto d = r->delegate(); d && !d->shouldReceiveTouch(*r, *touch)) continue;
            touch->recognizers_.push_back(r);
            if (r->dispatcher_ != this) {
                r->dispatcher_ = this;
                known_.push_back(r);
            }
        }
    }
}

void TouchDispatcher::deliverToRecognizers_(const Phases& phases, const Event& event) {
    for (Touch::Phase phase : kPhaseOrder) {
        const TouchSet& touches = phases[phase];
        if (touches.empty()) continue;
        // Recognisers in the order the touches list them.
        Recognizers order;
        for (const auto& t : touches) {
            for (const auto& weak : t->recognizers_) {
                auto r = weak.lock();
                if (r && std::find(order.begin(), order.end(), r) == order.end()) order.push_back(r);
            }
        }
        for (const auto& r : order) {
            if (r->dispatcher_ != this || !r->isEnabled() || isTerminal(r->state()) || r->waiting_) continue;
            TouchSet mine;
            for (const auto& t : touches) {
                if (listsRecognizer(*t, r.get())) mine.insert(t);
            }
            if (mine.empty()) continue;
            switch (phase) {
                case Touch::Phase::Began: r->touchesBegan(mine, &event); break;
                case Touch::Phase::Moved: r->touchesMoved(mine, &event); break;
                case Touch::Phase::Ended: r->touchesEnded(mine, &event); break;
                case Touch::Phase::Cancelled: r->touchesCancelled(mine, &event); break;
                default: break;
            }
        }
    }
}

bool TouchDispatcher::holdsBegan_(const Touch& t) const {
    for (const auto& weak : t.recognizers_) {
        auto r = weak.lock();
        if (r && r->isEnabled() && r->delaysTouchesBegan() && r->state() == State::Possible) return true;
    }
    return false;
}

bool TouchDispatcher::holdsEnded_(const Touch& t) const {
    for (const auto& weak : t.recognizers_) {
        auto r = weak.lock();
        if (r && r->isEnabled() && r->delaysTouchesEnded() && r->state() == State::Possible) return true;
    }
    return false;
}

void TouchDispatcher::flushViews_() {
    // What may reach each view now, grouped by view and phase so a view sees one call per phase.
    SmallVector<std::pair<std::shared_ptr<View>, Phases>, 2> out;
    auto slot = [&](const std::shared_ptr<View>& v) -> Phases& {
        for (auto& e : out) {
            if (e.first == v) return e.second;
        }
        out.emplace_back(v, Phases{});
        return out.back().second;
    };
    // Nothing here calls out, so the touches are walked where they are.
    auto take = [&](const std::shared_ptr<Touch>& t) {
        auto it = deliveries_.find(t.get());
        if (it == deliveries_.end()) return;
        Delivery& d = it->second;
        auto view = d.view.lock();
        if (!view || d.finished) {
            d.held.clear();
            if (!view) d.finished = true;
            return;
        }
        while (!d.held.empty() && !d.finished) {
            Touch::Phase phase = d.held.front();
            if (phase == Touch::Phase::Began) {
                if (holdsBegan_(*t)) break;
                d.began = true;
            } else if (!d.began) {
                // Nothing reaches a view that never saw the touch begin.
                if (phase == Touch::Phase::Cancelled) {
                    d.finished = true;
                    d.held.clear();
                }
                break;
            } else if (phase == Touch::Phase::Moved && holdsBegan_(*t)) {
                break;
            } else if (phase == Touch::Phase::Ended && holdsEnded_(*t)) {
                break;
            }
            d.held.erase(d.held.begin());
            slot(view)[phase].insert(t);
            if (phase == Touch::Phase::Ended || phase == Touch::Phase::Cancelled) d.finished = true;
        }
    };
    for (const auto& [id, t] : live_) take(t);
    for (const auto& t : finishing_) take(t);
    const Event* event = currentEvent_ ? currentEvent_ : lastEvent_.get();
    for (auto& [view, phases] : out) {
        for (Touch::Phase phase : kPhaseOrder) {
            const TouchSet& touches = phases[phase];
            if (touches.empty()) continue;
            switch (phase) {
                case Touch::Phase::Began: view->touchesBegan(touches, event); break;
                case Touch::Phase::Moved: view->touchesMoved(touches, event); break;
                case Touch::Phase::Ended: view->touchesEnded(touches, event); break;
                case Touch::Phase::Cancelled: view->touchesCancelled(touches, event); break;
                default: break;
            }
        }
    }
}

void TouchDispatcher::cancelInView_(const std::shared_ptr<Touch>& t) {
    auto it = deliveries_.find(t.get());
    if (it == deliveries_.end() || it->second.finished) return;
    Delivery& d = it->second;
    d.held.clear();
    d.finished = true;
    auto view = d.view.lock();
    if (view && d.began) {
        const Event* event = currentEvent_ ? currentEvent_ : lastEvent_.get();
        view->touchesCancelled({t}, event);
    }
}

bool TouchDispatcher::sharesTouch_(const GestureRecognizer& a, const GestureRecognizer& b) const {
    auto both = [&](const std::shared_ptr<Touch>& t) { return listsRecognizer(*t, &a) && listsRecognizer(*t, &b); };
    for (const auto& [id, t] : live_) {
        if (both(t)) return true;
    }
    for (const auto& t : finishing_) {
        if (both(t)) return true;
    }
    return false;
}

bool TouchDispatcher::simultaneous_(GestureRecognizer& a, GestureRecognizer& b) const {
    if (auto d = a.delegate(); d && d->shouldRecognizeSimultaneouslyWithGestureRecognizer(a, b)) return true;
    if (auto d = b.delegate(); d && d->shouldRecognizeSimultaneouslyWithGestureRecognizer(b, a)) return true;
    return false;
}

void TouchDispatcher::drop_(GestureRecognizer& r) {
    auto remove = [&](const std::shared_ptr<Touch>& t) {
        auto& list = t->recognizers_;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const auto& w) {
                                      auto locked = w.lock();
                                      return !locked || locked.get() == &r;
                                  }),
                   list.end());
    };
    for (const auto& [id, t] : live_) remove(t);
    for (const auto& t : finishing_) remove(t);
}

void TouchDispatcher::recognizerWantsState_(GestureRecognizer& r, State state) {
    auto keep = r.weak_from_this().lock();
    transition_(r, state);
    if (!currentEvent_ && !settling_) settle_();
}

void TouchDispatcher::transition_(GestureRecognizer& r, State state) {
    State current = r.state();
    if (state == State::Failed || (state == State::Cancelled && current == State::Possible)) {
        fail_(r);
        return;
    }
    if (isTerminal(current)) return;
    if (state == State::Changed) {
        if (isRecognizerActive(current)) r.applyState_(State::Changed);
        return;
    }
    if ((state == State::Ended || state == State::Cancelled) && isRecognizerActive(current)) {
        r.applyState_(state);
        drop_(r);
        flushViews_();
        return;
    }
    if (state != State::Began && state != State::Ended) return;
    if (current != State::Possible) return;

    auto others = engaged_();
    for (const auto& o : others) {
        if (o.get() == &r || !isRecognizerActive(o->state()) || !sharesTouch_(r, *o)) continue;
        if (simultaneous_(r, *o)) continue;
        if (o->canPreventGestureRecognizer(r) && r.canBePreventedByGestureRecognizer(*o)) {
            fail_(r);
            return;
        }
    }
    for (const auto& weak : r.failureRequirements()) {
        auto q = weak.lock();
        if (!q) continue;
        if (isRecognizerActive(q->state()) || q->state() == State::Ended) {
            fail_(r);
            return;
        }
    }
    for (const auto& weak : r.failureRequirements()) {
        auto q = weak.lock();
        if (!q || !q->isEnabled() || q->dispatcher_ != this || q->state() != State::Possible) continue;
        bool engaged = q->waiting_ || q->isAwaitingMoreTouches() || q->numberOfTouches() > 0;
        if (!engaged) {
            for (const auto& t : finishing_) engaged = engaged || listsRecognizer(*t, q.get());
        }
        if (engaged) {
            r.waiting_ = true;
            r.waitingFor_ = state;
            return;
        }
    }
    r.waiting_ = false;
    if (auto d = r.delegate(); d && !d->gestureRecognizerShouldBegin(r)) {
        fail_(r);
        return;
    }
    r.applyState_(state);
    if (r.cancelsTouchesInView()) {
        std::vector<std::shared_ptr<Touch>> mine;
        for (const auto& [id, t] : live_) {
            if (listsRecognizer(*t, &r)) mine.push_back(t);
        }
        for (const auto& t : finishing_) {
            if (listsRecognizer(*t, &r)) mine.push_back(t);
        }
        for (const auto& t : mine) cancelInView_(t);
    }
    for (const auto& o : engaged_()) {
        if (o.get() == &r || o->state() != State::Possible) continue;
        bool dependent = false;
        for (const auto& weak : o->failureRequirements()) dependent = dependent || weak.lock().get() == &r;
        if (dependent) {
            fail_(*o);
            continue;
        }
        if (!sharesTouch_(r, *o) || simultaneous_(r, *o)) continue;
        if (r.canPreventGestureRecognizer(*o) && o->canBePreventedByGestureRecognizer(r)) fail_(*o);
    }
    if (state == State::Ended) drop_(r);
    flushViews_();
}

void TouchDispatcher::fail_(GestureRecognizer& r) {
    if (r.state() == State::Failed) return;
    if (isRecognizerActive(r.state())) {
        // Too late to fail: the gesture is under way, so it is cancelled instead.
        r.applyState_(State::Cancelled);
    } else {
        r.state_ = State::Failed;
    }
    r.waiting_ = false;
    drop_(r);
    releaseWaiters_();
    flushViews_();
}

void TouchDispatcher::releaseWaiters_() {
    for (const auto& w : engaged_()) {
        if (!w->waiting_) continue;
        bool stillWaiting = false;
        bool beaten = false;
        for (const auto& weak : w->failureRequirements()) {
            auto q = weak.lock();
            if (!q || !q->isEnabled() || q->dispatcher_ != this) continue;
            if (isRecognizerActive(q->state()) || q->state() == State::Ended) beaten = true;
            if (q->state() == State::Possible) {
                bool engaged = q->waiting_ || q->isAwaitingMoreTouches() || q->numberOfTouches() > 0;
                for (const auto& t : finishing_) engaged = engaged || listsRecognizer(*t, q.get());
                stillWaiting = stillWaiting || engaged;
            }
        }
        if (beaten) {
            fail_(*w);
        } else if (!stillWaiting) {
            w->waiting_ = false;
            transition_(*w, w->waitingFor_);
        }
    }
}

void TouchDispatcher::recognizerLeft_(GestureRecognizer& r) {
    auto keep = r.weak_from_this().lock();
    // The touches it follows end for it, as cancelled: whatever it holds for them (a hidden
    // accessory, a stroke) must not wait for an end that will never reach it.
    TouchSet following;
    if (!isTerminal(r.state())) {
        for (const auto& [id, t] : live_) {
            if (listsRecognizer(*t, &r)) following.insert(t);
        }
    }
    if (!following.empty()) r.touchesCancelled(following, currentEvent_);
    if (isRecognizerActive(r.state())) {
        r.applyState_(State::Cancelled);
    } else if (r.state() == State::Possible) {
        r.state_ = State::Failed;
    }
    r.waiting_ = false;
    drop_(r);
    r.dispatcher_ = nullptr;
    r.reset();
    releaseWaiters_();
    flushViews_();
    if (!currentEvent_ && !settling_) settle_();
}

void TouchDispatcher::settle_() {
    settling_ = true;
    for (const auto& r : engaged_()) {
        if (r->waiting_) continue;
        if (isTerminal(r->state())) {
            drop_(*r);
            r->reset();
            continue;
        }
        // A possible recogniser that follows nothing any more lets go of its lifted touches.
        if (r->state() == State::Possible && r->numberOfTouches() == 0 && !r->isAwaitingMoreTouches()) {
            bool holding = false;
            for (const auto& t : finishing_) holding = holding || listsRecognizer(*t, r.get());
            if (holding) {
                drop_(*r);
                r->reset();
            }
        }
    }
    flushViews_();
    finishing_.erase(std::remove_if(finishing_.begin(), finishing_.end(),
                                    [&](const std::shared_ptr<Touch>& t) {
                                        auto d = deliveries_.find(t.get());
                                        bool done = d == deliveries_.end() || d->second.finished;
                                        bool engaged = t->isOfferedToAny_();
                                        if (done && !engaged) {
                                            if (d != deliveries_.end()) deliveries_.erase(d);
                                            return true;
                                        }
                                        return false;
                                    }),
                     finishing_.end());
    known_.erase(std::remove_if(known_.begin(), known_.end(), [](const auto& w) { return w.expired(); }), known_.end());
    settling_ = false;
}

// ---- TouchScript ----

TouchScript::TouchScript(std::shared_ptr<View> root, std::shared_ptr<ManualClock> clock)
    : dispatcher_(std::move(root)), clock_(std::move(clock)) {}

uint64_t TouchScript::down(Point p, Touch::Type type) {
    uint64_t id = nextId_++;
    TouchDispatcher::Contact c;
    c.id = id;
    c.phase = Touch::Phase::Began;
    c.location = p;
    c.type = type;
    where_[id] = p;
    dispatcher_.dispatch({c});
    return id;
}

void TouchScript::move(uint64_t id, Point p) { moveMany({id}, {p}); }
void TouchScript::up(uint64_t id) { upMany({id}); }

void TouchScript::cancel(uint64_t id) {
    TouchDispatcher::Contact c;
    c.id = id;
    c.phase = Touch::Phase::Cancelled;
    c.location = where_[id];
    where_.erase(id);
    dispatcher_.dispatch({c});
}

std::vector<uint64_t> TouchScript::downMany(const std::vector<Point>& points) {
    std::vector<TouchDispatcher::Contact> cs;
    std::vector<uint64_t> ids;
    for (const Point& p : points) {
        TouchDispatcher::Contact c;
        c.id = nextId_++;
        c.phase = Touch::Phase::Began;
        c.location = p;
        where_[c.id] = p;
        ids.push_back(c.id);
        cs.push_back(c);
    }
    dispatcher_.dispatch(cs);
    return ids;
}

void TouchScript::moveMany(const std::vector<uint64_t>& ids, const std::vector<Point>& points) {
    std::vector<TouchDispatcher::Contact> cs;
    for (size_t i = 0; i < ids.size() && i < points.size(); ++i) {
        TouchDispatcher::Contact c;
        c.id = ids[i];
        c.phase = Touch::Phase::Moved;
        c.location = points[i];
        where_[c.id] = points[i];
        cs.push_back(c);
    }
    dispatcher_.dispatch(cs);
}

void TouchScript::upMany(const std::vector<uint64_t>& ids) {
    std::vector<TouchDispatcher::Contact> cs;
    for (uint64_t id : ids) {
        TouchDispatcher::Contact c;
        c.id = id;
        c.phase = Touch::Phase::Ended;
        c.location = where_[id];
        where_.erase(id);
        cs.push_back(c);
    }
    dispatcher_.dispatch(cs);
}

void TouchScript::wait(double seconds) {
    if (clock_ && seconds > 0) clock_->advance(seconds);
    mainRunLoop().runUntilIdle();
}

void TouchScript::tap(Point p, size_t touches) {
    std::vector<Point> points;
    for (size_t i = 0; i < touches; ++i) points.push_back({p.x + 10.0 * double(i), p.y});
    auto ids = downMany(points);
    wait(0.05);
    upMany(ids);
    wait(0);
}

void TouchScript::doubleTap(Point p) {
    tap(p);
    wait(0.1);
    tap(p);
}

void TouchScript::drag(Point from, Point to, int steps, double duration) {
    if (steps < 1) steps = 1;
    uint64_t id = down(from);
    for (int i = 1; i <= steps; ++i) {
        wait(duration / steps);
        double f = double(i) / steps;
        move(id, {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
    }
    up(id);
    wait(0);
}

void TouchScript::pinch(Point center, double startDistance, double endDistance, int steps, double duration) {
    if (steps < 1) steps = 1;
    auto at = [&](double d) {
        return std::vector<Point>{{center.x - d / 2, center.y}, {center.x + d / 2, center.y}};
    };
    auto ids = downMany(at(startDistance));
    for (int i = 1; i <= steps; ++i) {
        wait(duration / steps);
        double f = double(i) / steps;
        moveMany(ids, at(startDistance + (endDistance - startDistance) * f));
    }
    upMany(ids);
    wait(0);
}

}  // namespace pf
