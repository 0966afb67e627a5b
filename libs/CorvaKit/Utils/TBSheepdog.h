// Functional operations on arrays (std::vector) and ordered sets (std::set).
//
// Elements are compared with operator< (and keys for equality with operator==). A "nil" result of
// a transform is std::nullopt and is left out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

namespace tb::sheepdog {

namespace detail {
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

// The element type a transform's result stands for: U for std::optional<U>, else the result.
template <class R> struct Unwrapped { using type = R; };
template <class U> struct Unwrapped<std::optional<U>> { using type = U; };

template <class R, class Out, class Add> void addResult(R&& r, Out& out, Add add) {
    if constexpr (IsOptional<std::decay_t<R>>::value) {
        if (r) add(out, std::move(*r));
    } else {
        add(out, std::forward<R>(r));
    }
}
}  // namespace detail

template <class T, class A, class Pred> std::vector<T, A> filter(const std::vector<T, A>& v, Pred pred) {
    std::vector<T, A> out;
    for (const auto& e : v)
        if (pred(e)) out.push_back(e);
    return out;
}

template <class T, class C, class A, class Pred> std::set<T, C, A> filter(const std::set<T, C, A>& s, Pred pred) {
    std::set<T, C, A> out(s.key_comp());
    for (const auto& e : s)
        if (pred(e)) out.insert(e);
    return out;
}

template <class T, class A, class F>
auto map(const std::vector<T, A>& v, F transform) {
    using R = std::decay_t<std::invoke_result_t<F&, const T&>>;
    std::vector<typename detail::Unwrapped<R>::type> out;
    out.reserve(v.size());
    for (const auto& e : v)
        detail::addResult(transform(e), out, [](auto& o, auto&& x) { o.push_back(std::forward<decltype(x)>(x)); });
    return out;
}

template <class T, class C, class A, class F>
auto map(const std::set<T, C, A>& s, F transform) {
    using R = std::decay_t<std::invoke_result_t<F&, const T&>>;
    std::set<typename detail::Unwrapped<R>::type> out;
    for (const auto& e : s)
        detail::addResult(transform(e), out, [](auto& o, auto&& x) { o.insert(std::forward<decltype(x)>(x)); });
    return out;
}

// combine(accumulator, element) -> accumulator; the initial value for an empty collection.
template <class Collection, class Acc, class F> Acc reduce(const Collection& c, Acc initial, F combine) {
    for (const auto& e : c) initial = combine(std::move(initial), e);
    return initial;
}

template <class Collection, class Pred> bool any(const Collection& c, Pred pred) {
    for (const auto& e : c)
        if (pred(e)) return true;
    return false;
}

// True when every element passes, also when there is none.
template <class Collection, class Pred> bool every(const Collection& c, Pred pred) {
    size_t passing = 0;
    for (const auto& e : c)
        if (pred(e)) ++passing;
    return passing == c.size();
}

// Among equal maxima the last one wins.
template <class Collection, class Less = std::less<>>
auto max(const Collection& c, Less less = Less()) -> std::optional<typename Collection::value_type> {
    if (c.empty()) return std::nullopt;
    auto it = c.begin();
    typename Collection::value_type acc = *it;
    for (++it; it != c.end(); ++it)
        if (!less(*it, acc)) acc = *it;
    return acc;
}

// Among equal minima the first one wins.
template <class Collection, class Less = std::less<>>
auto min(const Collection& c, Less less = Less()) -> std::optional<typename Collection::value_type> {
    if (c.empty()) return std::nullopt;
    auto it = c.begin();
    typename Collection::value_type acc = *it;
    for (++it; it != c.end(); ++it)
        if (less(*it, acc)) acc = *it;
    return acc;
}

// Stable: equal elements keep their order.
template <class T, class A, class Less = std::less<>> std::vector<T, A> sort(std::vector<T, A> v, Less less = Less()) {
    std::stable_sort(v.begin(), v.end(), less);
    return v;
}

template <class T, class A> std::vector<T, A> reverse(std::vector<T, A> v) {
    std::reverse(v.begin(), v.end());
    return v;
}

// The distinct elements in the order of an ordered set (ascending).
template <class T, class A> std::vector<T, A> distinct(const std::vector<T, A>& v) {
    std::set<T> s(v.begin(), v.end());
    return std::vector<T, A>(s.begin(), s.end());
}

// Consecutive runs of elements whose keys equal their predecessor's key; no empty run.
template <class T, class A, class KeyF> std::vector<std::vector<T, A>> partitionBy(const std::vector<T, A>& v, KeyF key) {
    std::vector<std::vector<T, A>> runs;
    using K = std::decay_t<std::invoke_result_t<KeyF&, const T&>>;
    std::optional<K> previous;
    for (const auto& e : v) {
        K k = key(e);
        if (!previous || !(k == *previous)) runs.emplace_back();
        runs.back().push_back(e);
        previous = std::move(k);
    }
    return runs;
}

// Runs of n elements, the last possibly shorter; n = 0 gives the whole array as one run.
template <class T, class A> std::vector<std::vector<T, A>> partition(const std::vector<T, A>& v, size_t n) {
    std::vector<std::vector<T, A>> runs;
    for (size_t i = 0; i < v.size(); ++i) {
        if (runs.empty() || (n != 0 && i % n == 0)) runs.emplace_back();
        runs.back().push_back(v[i]);
    }
    return runs;
}

// Each key to the elements that have it, in their order.
template <class T, class A, class KeyF> auto groupBy(const std::vector<T, A>& v, KeyF key) {
    using K = std::decay_t<std::invoke_result_t<KeyF&, const T&>>;
    std::map<K, std::vector<T, A>> groups;
    for (const auto& e : v) groups[key(e)].push_back(e);
    return groups;
}

}  // namespace tb::sheepdog
