// What laying out a parsed page would cost, checked before the layout runs. The layout passes over
// a table's content once to measure it and again to place it, so each table around an element
// multiplies that element's work: tables nested twenty deep would keep the layout busy for hours
// on a page well inside the bounds of its text.
//
//     if (auto why = pf::layoutOverLimits(*document)) showError(*why);
#pragma once

#include <litehtml.h>

#include <cstddef>
#include <optional>
#include <string>

namespace pf {

struct LayoutLimits {
    // Each element counts kTableFactor times over for every table box around it.
    static constexpr size_t kTableFactor = 3;
    // As much as a page of the most elements with no tables, a few times over.
    static constexpr size_t kMaxWork = 100000;
};

// The layout's work for the element and what it holds (the count stops once past kMaxWork).
size_t layoutWork(const litehtml::element& root);

// Why the document is too costly to lay out, in words for the log and the error page; nothing
// when it is within the bound.
std::optional<std::string> layoutOverLimits(litehtml::document& document);

}  // namespace pf
