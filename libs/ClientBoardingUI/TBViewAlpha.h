#pragma once

#include <memory>

// Sets the alpha of a view a page holds weakly; a view already gone is left alone.
template <class T>
void setViewAlpha(const std::weak_ptr<T>& view, double value) {
    if (auto v = view.lock()) v->setAlpha(value);
}
