/*
 * Builds, activates and describes layout constraints, parses a one-view visual format, and runs
 * the constraint step of a view's layout pass. Creation registers a constraint with each of its
 * items. Activation installs it on the nearest common ancestor of its items.
 * applyConstraintsToSubviews turns each constraint that names a subview into a linear equation
 * over four unknowns per subview (x, width, y, height). It adds the equations oldest first to a
 * reduced row echelon system and fills the gaps with optional stay equations. It writes the
 * solution back as bounds and centre, and logs each conflicting constraint once.
 */
#include "Platform/UI/LayoutConstraint.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>

#include "Platform/Foundation/Log.h"
#include "Platform/UI/View.h"

namespace pf {

namespace {

// Text used by description. NotAnAttribute falls to the shared fallback after the switch.
const char* attributeName(LayoutAttribute a) {
    switch (a) {
        case LayoutAttribute::Left: return "left";
        case LayoutAttribute::Right: return "right";
        case LayoutAttribute::Top: return "top";
        case LayoutAttribute::Bottom: return "bottom";
        case LayoutAttribute::Leading: return "leading";
        case LayoutAttribute::Trailing: return "trailing";
        case LayoutAttribute::Width: return "width";
        case LayoutAttribute::Height: return "height";
        case LayoutAttribute::CenterX: return "centerX";
        case LayoutAttribute::CenterY: return "centerY";
        case LayoutAttribute::NotAnAttribute: break;
    }
    return "notAnAttribute";
}

// Declared here so create can register a constraint with its items before the definition that
// follows the solver.
void link(const std::shared_ptr<LayoutConstraint>& c, View* view);

}  // namespace

// ---- LayoutConstraint ----

std::shared_ptr<LayoutConstraint> LayoutConstraint::create(const std::shared_ptr<View>& first,
                                                           LayoutAttribute firstAttribute,
                                                           const std::shared_ptr<View>& second,
                                                           LayoutAttribute secondAttribute, double multiplier,
                                                           double constant) {
    // One counter is shared by every constraint made. Its order decides which constraint wins a
    // conflict, because the solver adds equations in serial order.
    static uint64_t serial = 0;
    auto c = std::shared_ptr<LayoutConstraint>(new LayoutConstraint());
    c->made_ = ++serial;
    c->first_ = first;
    c->second_ = second;
    c->firstAttribute_ = firstAttribute;
    // Without a second item the second attribute is forced to NotAnAttribute, so description and
    // the solver see a one-item constraint.
    c->secondAttribute_ = second ? secondAttribute : LayoutAttribute::NotAnAttribute;
    c->multiplier_ = multiplier;
    c->constant_ = constant;
    link(c, first.get());
    // When both items are the same view, it is noted only once.
    if (second != first) link(c, second.get());
    return c;
}

std::shared_ptr<LayoutConstraint> LayoutConstraint::create(const std::shared_ptr<View>& first,
                                                           LayoutAttribute firstAttribute, double constant) {
    // The one-item form: no second item, multiplier 1, so the relation is first.attribute =
    // constant.
    return create(first, firstAttribute, nullptr, LayoutAttribute::NotAnAttribute, 1, constant);
}

std::string LayoutConstraint::description() const {
    // Appended piece by piece: "text" + string chains trip a false warning of GCC 12 in release.
    std::string out = Object::description();
    // The base text is reopened so the items can be written inside it. For example, "… 'logoX'
    // ClassName:0x….left == ClassName:0x….right * 2 - 8>".
    out.pop_back();  // the closing '>'
    auto item = [&out](const std::shared_ptr<View>& v, LayoutAttribute a) {
        if (v) {
            char address[32];
            std::snprintf(address, sizeof address, ":%p.", static_cast<const void*>(v.get()));
            out.append(v->className()).append(address);
        } else {
            // The item's weak pointer has expired; the attribute is still written.
            out.append("(gone).");
        }
        out.append(attributeName(a));
    };
    if (!identifier_.empty()) out.append(" '").append(identifier_).append("'");
    out.append(" ");
    item(firstItem(), firstAttribute_);
    out.append(" == ");
    char number[64];
    if (auto second = secondItem()) {
        item(second, secondAttribute_);
        // A multiplier of 1 and a constant of 0 are left out, so a plain equality prints without
        // them.
        if (multiplier_ != 1) {
            std::snprintf(number, sizeof number, " * %g", multiplier_);
            out += number;
        }
        if (constant_ != 0) {
            std::snprintf(number, sizeof number, " %c %g", constant_ < 0 ? '-' : '+', std::fabs(constant_));
            out += number;
        }
    } else {
        std::snprintf(number, sizeof number, "%g", constant_);
        out += number;
    }
    return out + ">";
}

bool LayoutConstraint::refersTo_(const View* view) const {
    // A null view matches nothing. Both weak items are locked for the comparison.
    return view && (first_.lock().get() == view || second_.lock().get() == view);
}

// The superview is asked for layout because constraints on a view are applied by its parent's
// pass. A view without a superview asks for its own layout.
void LayoutConstraint::itemsNeedLayout_() const {
    for (const auto& item : {firstItem(), secondItem()}) {
        if (!item) continue;
        if (View* parent = item->superview()) {
            parent->setNeedsLayout();
        } else {
            item->setNeedsLayout();
        }
    }
}

void LayoutConstraint::setConstant(double constant) {
    // An unchanged constant asks for no layout. An inactive constraint stores the new value
    // silently.
    if (constant == constant_) return;
    constant_ = constant;
    if (active_) itemsNeedLayout_();
}

void LayoutConstraint::setActive(bool active) {
    if (active == active_) return;
    // Deactivating only clears the flag; holder_ stays set so the constraint can be switched on
    // again without reinstalling.
    if (!active) {
        active_ = false;
        itemsNeedLayout_();
        return;
    }
    if (holder_) {
        active_ = true;
        itemsNeedLayout_();
        return;
    }
    auto first = firstItem();
    auto second = secondItem();
    View* ancestor = nullptr;
    // A one-item constraint is installed on its own item. Otherwise the walk climbs from the first
    // item until it reaches a view that the second item descends from.
    if (first && !second) ancestor = first.get();
    for (View* a = first.get(); a && second && !ancestor; a = a->superview()) {
        if (second->isDescendantOf(a)) ancestor = a;
    }
    // This also covers an expired first item, because the walk never starts.
    if (!ancestor) {
        logError(__func__, "Unable to activate constraint %s: its items have no common ancestor",
                 description().c_str());
        return;
    }
    // Installing and switching on are left to the ancestor's addConstraint.
    ancestor->addConstraint(sharedAs<LayoutConstraint>());
}

// Null entries are skipped in both batch calls.
void LayoutConstraint::activateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    for (const auto& c : constraints) {
        if (c) c->setActive(true);
    }
}

void LayoutConstraint::deactivateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    for (const auto& c : constraints) {
        if (c) c->setActive(false);
    }
}

// Reads the format left to right with pos as a cursor. For example, "|-20-[v]-20-|" gives
// v.leading = super.leading + 20 and super.trailing = v.trailing + 20.
std::vector<std::shared_ptr<LayoutConstraint>> LayoutConstraint::constraintsWithVisualFormat(
    std::string_view format, const std::map<std::string, std::shared_ptr<View>>& views) {
    auto fail = [&](const char* why) {
        logError(__func__, "Unable to parse constraint format \"%.*s\": %s", int(format.size()), format.data(), why);
        return std::vector<std::shared_ptr<LayoutConstraint>>{};
    };
    // Whitespace is stripped first, so "| - 20 - [v]" reads like "|-20-[v]".
    std::string f;
    for (char ch : format) {
        if (!std::isspace(static_cast<unsigned char>(ch))) f += ch;
    }
    bool vertical = false;
    size_t pos = 0;
    // rfind at position 0 works as a prefix test.
    if (f.rfind("H:", 0) == 0) {
        pos = 2;
    } else if (f.rfind("V:", 0) == 0) {
        vertical = true;
        pos = 2;
    }
    // "-N-": a fixed space; false for anything else (the standard space "-" is not taken).
    auto space = [&](double& out) {
        // On failure pos may already have moved; every caller gives up in that case, so the cursor
        // is not restored.
        if (pos >= f.size() || f[pos] != '-') return false;
        size_t start = ++pos;
        while (pos < f.size() && (std::isdigit(static_cast<unsigned char>(f[pos])) || f[pos] == '.')) ++pos;
        // The number needs at least one digit or dot and a closing '-'. A minus sign is not
        // accepted, so spaces cannot be negative.
        if (pos == start || pos >= f.size() || f[pos] != '-') return false;
        out = std::stod(f.substr(start, pos - start));
        ++pos;
        return true;
    };
    bool leading = false, trailing = false;
    double leadingSpace = 0, trailingSpace = 0;
    if (pos < f.size() && f[pos] == '|') {
        leading = true;
        ++pos;
        // "|[v]" pins with a space of 0. A '-' after the bar must start a fixed "-N-" space.
        if (pos < f.size() && f[pos] == '-' && !space(leadingSpace)) return fail("only fixed spaces are understood");
    }
    if (pos >= f.size() || f[pos] != '[') return fail("expected a view");
    size_t close = f.find(']', pos);
    if (close == std::string::npos) return fail("a view's name is not closed");
    std::string name = f.substr(pos + 1, close - pos - 1);
    pos = close + 1;
    if (pos < f.size() && f[pos] == '-' && !space(trailingSpace)) return fail("only fixed spaces are understood");
    if (pos < f.size() && f[pos] == '|') {
        trailing = true;
        ++pos;
    } else if (trailingSpace != 0 || (pos > 0 && f[pos - 1] == '-')) {
        return fail("a space must lead to the superview");
    }
    // Any text left over means more than one view.
    if (pos != f.size()) return fail("only one view pinned to its superview is understood");
    auto it = views.find(name);
    if (it == views.end() || !it->second) return fail(("no view named " + name).c_str());
    const auto& view = it->second;
    View* parent = view->superview();
    // A view without a superview passes only when nothing is pinned; the result is then empty.
    if ((leading || trailing) && !parent) return fail(("the view named " + name + " has no superview").c_str());
    std::shared_ptr<View> super = parent ? parent->sharedView() : nullptr;
    LayoutAttribute lead = vertical ? LayoutAttribute::Top : LayoutAttribute::Leading;
    LayoutAttribute trail = vertical ? LayoutAttribute::Bottom : LayoutAttribute::Trailing;
    std::vector<std::shared_ptr<LayoutConstraint>> out;
    if (leading) out.push_back(create(view, lead, super, lead, 1, leadingSpace));
    // The superview comes first here, so a positive space insets the view from the trailing edge
    // as well.
    if (trailing) out.push_back(create(super, trail, view, trail, 1, trailingSpace));
    return out;
}

// ---- the layout pass ----

namespace {

// Null items, such as a missing second item, are skipped.
void link(const std::shared_ptr<LayoutConstraint>& c, View* view) {
    if (view) view->noteConstraint_(c);
}

// The untransformed frame of a view in the coordinates of the view being laid out.
struct Box {
    // The order x, width, y, height matches the four unknowns of each view in the System and the
    // weight indices.
    double x = 0, w = 0, y = 0, h = 0;
    double at(int i) const { return i == 0 ? x : i == 1 ? w : i == 2 ? y : h; }
};

// Untransformed frame from centre, bounds size and anchor. Centre (50, 40), size 100 × 20 and
// anchor (0.5, 0.5) give x 0, y 30.
Box boxOf(const View& v) {
    Size size = v.bounds().size;
    Point anchor = v.layer()->anchorPoint();
    Point c = v.center();
    return {c.x - anchor.x * size.width, size.width, c.y - anchor.y * size.height, size.height};
}

// Climbs to the top of the view tree; two views with different tops cannot be related.
const View* constraintRootOf(const View* v) {
    while (v->superview()) v = v->superview();
    return v;
}

// A view's box in `host`'s coordinates, when it is neither the host nor one of its subviews;
// nullopt for a view of another tree.
std::optional<Box> foreignBox(const View& host, const View& item) {
    // The host sits at 0, 0 in its own coordinates, whatever its bounds origin.
    if (&item == &host) return Box{0, host.bounds().size.width, 0, host.bounds().size.height};
    // A view in another tree makes the constraint unusable, and it is skipped.
    if (constraintRootOf(&item) != constraintRootOf(&host)) return std::nullopt;
    Rect r = host.convertRectFrom(item.bounds(), &item);
    return Box{r.origin.x, r.size.width, r.origin.y, r.size.height};
}

// An attribute as a combination of a box's four values (x, width, y, height).
bool weights(LayoutAttribute a, double (&w)[4]) {
    // Right is x + width and CenterX is x + width/2. NotAnAttribute has no weights and returns
    // false.
    for (double& k : w) k = 0;
    switch (a) {
        case LayoutAttribute::Left:
        case LayoutAttribute::Leading: w[0] = 1; return true;
        case LayoutAttribute::Right:
        case LayoutAttribute::Trailing: w[0] = 1, w[1] = 1; return true;
        case LayoutAttribute::CenterX: w[0] = 1, w[1] = 0.5; return true;
        case LayoutAttribute::Width: w[1] = 1; return true;
        case LayoutAttribute::Top: w[2] = 1; return true;
        case LayoutAttribute::Bottom: w[2] = 1, w[3] = 1; return true;
        case LayoutAttribute::CenterY: w[2] = 1, w[3] = 0.5; return true;
        case LayoutAttribute::Height: w[3] = 1; return true;
        case LayoutAttribute::NotAnAttribute: break;
    }
    return false;
}

// Coefficients and differences within 1e-6 count as zero, both for choosing pivots and for
// deciding that a view did not move.
constexpr double kTolerance = 1e-6;

// Linear equations over the boxes of the subviews (four unknowns each), kept in reduced row
// echelon form as they are added. A required equation that depends on the ones before and
// disagrees with them is refused (a conflict); an optional one that depends on them is dropped.
class System {
public:
    explicit System(size_t unknowns) : n_(unknowns) {}

    struct Row {
        std::vector<double> a;
        double b = 0;
    };
    // A zeroed row with one coefficient per unknown.
    Row row() const { return {std::vector<double>(n_, 0.0), 0}; }

    // False when the row conflicts with what was added before.
    bool add(Row r, bool required) {
        // Accepted rows each have 1 at their own pivot and 0 at every other pivot. Subtracting
        // them clears those columns from the new row.
        for (const auto& [pivot, accepted] : rows_) {
            double k = r.a[pivot];
            if (k == 0) continue;
            for (size_t j = 0; j < n_; ++j) r.a[j] -= k * accepted.a[j];
            r.b -= k * accepted.b;
        }
        // The largest remaining coefficient becomes the pivot, which keeps the division below well
        // conditioned.
        size_t pivot = n_;
        double best = kTolerance;
        for (size_t j = 0; j < n_; ++j) {
            if (std::fabs(r.a[j]) > best) {
                best = std::fabs(r.a[j]);
                pivot = j;
            }
        }
        // With no pivot, the row is a combination of earlier rows. A required row must agree with
        // them: x = 10 followed by x = 20 reduces to 0 = 10 and is refused. An optional row is
        // dropped but reported as accepted.
        if (pivot == n_) return !required || std::fabs(r.b) <= kTolerance;
        double p = r.a[pivot];
        for (double& v : r.a) v /= p;
        r.b /= p;
        // Setting the pivot to exactly 1 removes rounding left by the division.
        r.a[pivot] = 1;
        // The new pivot column is cleared from older rows, so each row keeps only its own pivot
        // among the pivot columns.
        for (auto& [other, accepted] : rows_) {
            double k = accepted.a[pivot];
            if (k == 0) continue;
            for (size_t j = 0; j < n_; ++j) accepted.a[j] -= k * r.a[j];
            accepted.b -= k * r.b;
        }
        rows_.emplace_back(pivot, std::move(r));
        return true;
    }

    // With every unknown fixed (the stays see to it), each row holds one value.
    std::vector<double> values(std::vector<double> fallback) const {
        // Each row's right side is read as its pivot's value. This holds because the stays leave
        // no free columns; any unknown without a row keeps its fallback.
        for (const auto& [pivot, r] : rows_) fallback[pivot] = r.b;
        return fallback;
    }

private:
    // The number of unknowns, four per subview.
    size_t n_;
    // The accepted rows, each with its pivot column.
    std::vector<std::pair<size_t, Row>> rows_;
};

}  // namespace

void applyConstraintsToSubviews(View& host) {
    // The subviews that constraints name, and the active constraints that name them, oldest first.
    std::vector<View*> views;
    // A constraint between two siblings is reported by both of them, so duplicates are filtered
    // out.
    std::vector<std::shared_ptr<LayoutConstraint>> constraints;
    for (const auto& sub : host.subviews()) {
        auto naming = sub->constraintsNaming_();
        if (naming.empty()) continue;
        views.push_back(sub.get());
        for (auto& c : naming) {
            if (std::find(constraints.begin(), constraints.end(), c) == constraints.end()) constraints.push_back(c);
        }
    }
    if (views.empty()) return;
    // Sorting by serial makes earlier constraints enter first; a later one that disagrees is the
    // one refused and reported.
    std::sort(constraints.begin(), constraints.end(),
              [](const auto& a, const auto& b) { return a->serial_() < b->serial_(); });
    // Position of a view among the constrained subviews; its unknowns are i*4 to i*4+3. -1 means
    // the host or a view elsewhere, which is treated as a known box.
    auto indexOf = [&](const View* v) -> int {
        for (size_t i = 0; i < views.size(); ++i) {
            if (views[i] == v) return int(i);
        }
        return -1;
    };

    std::vector<const LayoutConstraint*> conflicts;
    // A view placed relative to one inside a sibling depends on where that sibling lands: a
    // second round sees it there.
    for (int round = 0; round < 2; ++round) {
        // Only the last round's conflicts are reported.
        conflicts.clear();
        std::vector<double> now;
        // Boxes are read afresh each round, so the second round sees where the first one put the
        // views.
        for (View* v : views) {
            Box b = boxOf(*v);
            for (int k = 0; k < 4; ++k) now.push_back(b.at(k));
        }
        System system(now.size());
        // Set when a term used a view outside the host and its constrained subviews; only then can
        // a second round change anything.
        bool foreign = false;
        for (const auto& c : constraints) {
            auto first = c->firstItem();
            auto second = c->secondItem();
            if (!first) continue;
            // A tie between a subview and something inside it places the inner view: that is the
            // subview's own pass.
            if (second && second != first &&
                ((indexOf(first.get()) >= 0 && second->isDescendantOf(first.get())) ||
                 (indexOf(second.get()) >= 0 && first->isDescendantOf(second.get())))) {
                continue;
            }
            // first.a1 - m × second.a2 = constant
            System::Row r = system.row();
            // For v.leading = host.leading + 20, v's x gets coefficient 1 and the host term −1 × 0
            // moves to the right side, leaving x = 20.
            r.b = c->constant();
            bool usable = true;
            auto addTerm = [&](const View& item, LayoutAttribute attribute, double factor) {
                double w[4];
                if (!weights(attribute, w)) return false;
                int i = indexOf(&item);
                if (i >= 0) {
                    // Subview terms become coefficients; the second item's factor is −multiplier.
                    for (int k = 0; k < 4; ++k) r.a[size_t(i) * 4 + size_t(k)] += factor * w[k];
                    return true;
                }
                auto b = foreignBox(host, item);
                if (!b) return false;
                foreign = foreign || &item != &host;
                // A known box's value moves to the right side with the opposite sign.
                for (int k = 0; k < 4; ++k) r.b -= factor * w[k] * b->at(k);
                return true;
            };
            usable = addTerm(*first, c->firstAttribute(), 1);
            if (usable && second) usable = addTerm(*second, c->secondAttribute(), -c->multiplier());
            // A constraint with an unknown attribute or a view in another tree is skipped without
            // being logged.
            if (!usable) continue;
            if (!system.add(std::move(r), true)) conflicts.push_back(c.get());
        }
        // What the constraints leave open keeps its value: the size before the origin, so a lone
        // edge or centre moves the view and a lone size keeps its origin.
        for (size_t i = 0; i < now.size(); i += 2) {
            // Each pair is (x, width) or (y, height), and the size stay goes in first. With only
            // CenterX, the width stay is accepted and the x stay depends on it and is dropped, so
            // the centre moves the view. With only Width, the width stay is dropped and the x stay
            // keeps the origin.
            for (size_t k : {i + 1, i}) {
                System::Row stay = system.row();
                stay.a[k] = 1;
                stay.b = now[k];
                system.add(std::move(stay), false);
            }
        }
        // Any unknown without a row keeps its current value.
        std::vector<double> solved = system.values(now);
        bool moved = false;
        for (size_t i = 0; i < views.size(); ++i) {
            const double* v = &solved[i * 4];
            const double* was = &now[i * 4];
            bool same = true;
            for (int k = 0; k < 4; ++k) same = same && std::fabs(v[k] - was[k]) <= kTolerance;
            // Unchanged views are not touched, so no bounds or centre is set needlessly.
            if (same) continue;
            moved = true;
            // Negative solved sizes are clamped to 0.
            double w = std::max(0.0, v[1]), h = std::max(0.0, v[3]);
            View* view = views[i];
            Point anchor = view->layer()->anchorPoint();
            // The size is set first and the bounds origin is kept; the centre is then derived from
            // the new size through the anchor.
            view->setBounds({view->bounds().origin, {w, h}});
            view->setCenter({v[0] + anchor.x * w, v[2] + anchor.y * h});
        }
        // A second round runs only when something moved and a view outside the host was involved.
        if (!moved || !foreign) break;
    }
    // Tracks constraints already logged, so each conflict is logged once.
    std::set<const LayoutConstraint*> told;
    for (const LayoutConstraint* c : conflicts) {
        if (!told.insert(c).second) continue;
        logError(__func__, "Unable to simultaneously satisfy constraints. Will attempt to recover by breaking %s",
                 c->description().c_str());
    }
}

}  // namespace pf
