// A vector that keeps its first N elements inside itself and goes to the heap only beyond them.
//
// The touch machinery builds a few short lists for every touch event (the touches of a phase,
// the recognisers to call, the views to deliver to); kept inline they cost no allocation. The
// elements must be default-constructible: the inline slots always hold N of them, the unused
// ones reset to a default value, so that what leaves the vector is released at once. Once it has
// spilled to the heap it stays there until cleared.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace pf {

template <class T, size_t N>
class SmallVector {
public:
    using value_type = T;
    using size_type = size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using iterator = T*;
    using const_iterator = const T*;

    SmallVector() = default;
    SmallVector(std::initializer_list<T> items) { append(items.begin(), items.end()); }
    template <class It>
    SmallVector(It first, It last) {
        append(first, last);
    }
    SmallVector(const SmallVector&) = default;
    SmallVector& operator=(const SmallVector&) = default;
    SmallVector(SmallVector&& other) noexcept
        : inline_(std::move(other.inline_)), heap_(std::move(other.heap_)), size_(other.size_), onHeap_(other.onHeap_) {
        other.forget_();
    }
    SmallVector& operator=(SmallVector&& other) noexcept {
        if (this != &other) {
            inline_ = std::move(other.inline_);
            heap_ = std::move(other.heap_);
            size_ = other.size_;
            onHeap_ = other.onHeap_;
            other.forget_();
        }
        return *this;
    }

    T* data() { return onHeap_ ? heap_.data() : inline_.data(); }
    const T* data() const { return onHeap_ ? heap_.data() : inline_.data(); }
    size_t size() const { return onHeap_ ? heap_.size() : size_; }
    bool empty() const { return size() == 0; }
    iterator begin() { return data(); }
    iterator end() { return data() + size(); }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size(); }
    T& operator[](size_t i) { return data()[i]; }
    const T& operator[](size_t i) const { return data()[i]; }
    T& front() { return data()[0]; }
    const T& front() const { return data()[0]; }
    T& back() { return data()[size() - 1]; }
    const T& back() const { return data()[size() - 1]; }

    // By value: the element may come from this vector, which the call may move.
    void push_back(T value) {
        if (!onHeap_ && size_ < N) {
            inline_[size_++] = std::move(value);
            return;
        }
        if (!onHeap_) spill_();
        heap_.push_back(std::move(value));
    }
    template <class... Args>
    T& emplace_back(Args&&... args) {
        push_back(T(std::forward<Args>(args)...));
        return back();
    }
    template <class It>
    void append(It first, It last) {
        for (; first != last; ++first) push_back(*first);
    }
    iterator insert(const_iterator at, T value) {
        const auto index = at - begin();
        push_back(std::move(value));
        std::rotate(begin() + index, end() - 1, end());
        return begin() + index;
    }
    iterator erase(const_iterator at) { return erase(at, at + 1); }
    iterator erase(const_iterator first, const_iterator last) {
        const auto index = first - begin();
        const auto count = last - first;
        std::move(begin() + index + count, end(), begin() + index);
        for (auto i = count; i > 0; --i) pop_back();
        return begin() + index;
    }
    void pop_back() {
        if (onHeap_) {
            heap_.pop_back();
        } else {
            inline_[--size_] = T();
        }
    }
    // Back to the inline slots; the heap block is kept for the next spill.
    void clear() {
        if (onHeap_) {
            heap_.clear();
            onHeap_ = false;
        } else {
            for (size_t i = 0; i < size_; ++i) inline_[i] = T();
        }
        size_ = 0;
    }

    friend bool operator==(const SmallVector& a, const SmallVector& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    void spill_() {
        heap_.reserve(2 * N);
        for (size_t i = 0; i < size_; ++i) {
            heap_.push_back(std::move(inline_[i]));
            inline_[i] = T();
        }
        size_ = 0;
        onHeap_ = true;
    }
    // After a move: every slot was moved from, so each is reset to a known value.
    void forget_() {
        for (auto& slot : inline_) slot = T();
        heap_.clear();
        size_ = 0;
        onHeap_ = false;
    }

    std::array<T, N> inline_{};
    std::vector<T> heap_;
    size_t size_ = 0;  // inline elements; the heap vector counts its own
    bool onHeap_ = false;
};

}  // namespace pf
