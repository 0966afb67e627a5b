#include "Platform/Web/HTML/LayoutLimits.h"

#include <algorithm>
#include <vector>

namespace pf {

namespace {

// A table box: a table, or a cell outside any row, for which the layout makes a table of its own.
bool isTableBox(const litehtml::element& element, const litehtml::element* parent) {
    switch (element.get_display()) {
        case litehtml::display_table:
        case litehtml::display_inline_table:
            return true;
        case litehtml::display_table_cell:
            return !parent || parent->get_display() != litehtml::display_table_row;
        default:
            return false;
    }
}

}  // namespace

size_t layoutWork(const litehtml::element& root) {
    // Depth first without recursion: the tree is as deep as the page makes it.
    struct Visit {
        const litehtml::element* element;
        const litehtml::element* parent;
        size_t weight;  // of the element's parent
    };
    std::vector<Visit> pending{{&root, nullptr, 1}};
    size_t work = 0;
    while (!pending.empty()) {
        const Visit visit = pending.back();
        pending.pop_back();
        size_t weight = visit.weight;
        // Capped past the bound, where the count stops anyway: no overflow however deep the tables.
        if (isTableBox(*visit.element, visit.parent))
            weight = std::min(weight * LayoutLimits::kTableFactor, LayoutLimits::kMaxWork + 1);
        work += weight;
        if (work > LayoutLimits::kMaxWork) return work;
        for (int i = 0, n = int(visit.element->get_children_count()); i < n; ++i) {
            if (auto child = visit.element->get_child(i)) pending.push_back({child.get(), visit.element, weight});
        }
    }
    return work;
}

std::optional<std::string> layoutOverLimits(litehtml::document& document) {
    const auto root = document.root();
    if (!root || layoutWork(*root) <= LayoutLimits::kMaxWork) return std::nullopt;
    return "its tables nest too deeply around too much of it to be laid out";
}

}  // namespace pf
