// The set of touches that touch phases hand around: each touch at most once, ordered by the
// touch's address (as a set of shared pointers orders them).
//
// Every touch event builds several of these (every touch down, the touches of each phase, what
// each recogniser and view receives), and an event rarely carries more than a pen and a few
// fingers or palm contacts, so the first kInline touches live inside the set itself: a touch
// event is delivered without going to the heap. The elements are read-only; insertion and
// removal keep the order, and move the elements after the changed place, which invalidates
// iterators past it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>

#include "Platform/Foundation/SmallVector.h"

namespace pf {

class Touch;

class TouchSet {
public:
    static constexpr size_t kInline = 6;

    using key_type = std::shared_ptr<Touch>;
    using value_type = std::shared_ptr<Touch>;
    using size_type = size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const value_type&;
    using const_reference = const value_type&;
    using const_iterator = const value_type*;
    using iterator = const_iterator;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;
    using reverse_iterator = const_reverse_iterator;

    TouchSet() = default;
    TouchSet(std::initializer_list<value_type> touches) { insert(touches.begin(), touches.end()); }
    template <class It>
    TouchSet(It first, It last) {
        insert(first, last);
    }

    const_iterator begin() const { return touches_.begin(); }
    const_iterator end() const { return touches_.end(); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    size_t size() const { return touches_.size(); }
    bool empty() const { return touches_.empty(); }
    void clear() { touches_.clear(); }

    std::pair<iterator, bool> insert(value_type touch) {
        const_iterator at = lowerBound_(touch.get());
        if (at != end() && at->get() == touch.get()) return {at, false};
        return {touches_.insert(at, std::move(touch)), true};
    }
    // The hint is not needed: the place is found by address (for std::inserter).
    iterator insert(const_iterator, value_type touch) { return insert(std::move(touch)).first; }
    template <class It>
    void insert(It first, It last) {
        for (; first != last; ++first) insert(*first);
    }
    void insert(std::initializer_list<value_type> touches) { insert(touches.begin(), touches.end()); }

    size_t erase(const key_type& touch) {
        const_iterator at = find(touch);
        if (at == end()) return 0;
        touches_.erase(at);
        return 1;
    }
    iterator erase(const_iterator at) { return touches_.erase(at); }

    const_iterator find(const key_type& touch) const {
        const_iterator at = lowerBound_(touch.get());
        return at != end() && at->get() == touch.get() ? at : end();
    }
    size_t count(const key_type& touch) const { return find(touch) != end() ? 1 : 0; }
    bool contains(const key_type& touch) const { return find(touch) != end(); }

    void swap(TouchSet& other) noexcept { std::swap(touches_, other.touches_); }
    friend void swap(TouchSet& a, TouchSet& b) noexcept { a.swap(b); }
    friend bool operator==(const TouchSet& a, const TouchSet& b) { return a.touches_ == b.touches_; }

private:
    const_iterator lowerBound_(const Touch* touch) const {
        return std::lower_bound(begin(), end(), touch,
                                [](const value_type& a, const Touch* b) { return std::less<const Touch*>()(a.get(), b); });
    }

    SmallVector<value_type, kInline> touches_;
};

}  // namespace pf
