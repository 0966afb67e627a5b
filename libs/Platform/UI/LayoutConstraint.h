// Layout constraints: linear relations between the edges, centres and sizes of views, applied by
// the layout pass.
//
// A constraint reads "first.attribute = multiplier × second.attribute + constant" (without a second
// item: "first.attribute = constant"). Items are held weakly. A constraint is installed on a view
// (addConstraint, or activation, which installs it on the nearest common ancestor of its items)
// and counts only while active. Unlike the platform, deactivating leaves it installed, so an outlet
// that holds it weakly can switch it on again; removeConstraint uninstalls it. A view that leaves
// its superview loses the constraints that tie its subtree to views outside it.
//
// The layout pass of a view (View::layoutIfNeeded, or the next main-loop turn after setNeedsLayout)
// places its subviews from their active constraints before layoutSubviews runs, axis by axis:
// two constraints on an axis fix its position and its size; one fixes what it names and leaves the
// other value of the frame as it was; a further one that disagrees is a conflict, logged as an
// error ("Unable to simultaneously satisfy constraints ...") and left out. Edges and sizes are
// those of the untransformed frame (bounds placed at the centre), so a transform stays as it is.
// Leading and trailing are left and right. Changing constraints moves nothing until the next
// pass; a pass run inside an animation block is animated like any other change:
//
//     logoOnScreenX->setActive(false);
//     logoPanelX->setActive(true);
//     pf::Animation::animate(1.0, [&] { view->layoutIfNeeded(); });
//
// The visual format takes one view pinned to its superview's edges, with optional fixed spaces:
// "H:|[v]|", "V:|[v]|", "|-20-[v]-20-|" (no prefix is horizontal).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Object.h"

namespace pf {

class View;

// The platform's numbers.
enum class LayoutAttribute {
    NotAnAttribute = 0,
    Left = 1,
    Right = 2,
    Top = 3,
    Bottom = 4,
    Leading = 5,
    Trailing = 6,
    Width = 7,
    Height = 8,
    CenterX = 9,
    CenterY = 10,
};

class LayoutConstraint : public Object {
public:
    static std::shared_ptr<LayoutConstraint> create(const std::shared_ptr<View>& first, LayoutAttribute firstAttribute,
                                                    const std::shared_ptr<View>& second,
                                                    LayoutAttribute secondAttribute, double multiplier = 1,
                                                    double constant = 0);
    // A size or position by itself: first.attribute = constant.
    static std::shared_ptr<LayoutConstraint> create(const std::shared_ptr<View>& first, LayoutAttribute firstAttribute,
                                                    double constant);
    // The constraints of a visual format, not yet installed: the caller adds them to a view. Views
    // are named by the dictionary. An unknown name, a view without a superview where the format
    // names one, or a format outside what is described above gives an error line and nothing.
    static std::vector<std::shared_ptr<LayoutConstraint>> constraintsWithVisualFormat(
        std::string_view format, const std::map<std::string, std::shared_ptr<View>>& views);
    static void activateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
    static void deactivateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);

    const char* className() const override { return "LayoutConstraint"; }
    std::string description() const override;

    std::shared_ptr<View> firstItem() const { return first_.lock(); }
    LayoutAttribute firstAttribute() const { return firstAttribute_; }
    std::shared_ptr<View> secondItem() const { return second_.lock(); }
    LayoutAttribute secondAttribute() const { return secondAttribute_; }
    double multiplier() const { return multiplier_; }
    double constant() const { return constant_; }
    // Asks for a new layout of the items' superviews.
    void setConstant(double constant);
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }

    bool isActive() const { return active_; }
    // Activating an uninstalled constraint installs it on the nearest common ancestor of its items;
    // items without one give an error line and the constraint stays off. Asks for a new layout.
    void setActive(bool active);
    // The view the constraint is installed on, or nullptr.
    View* installedOn() const { return holder_; }

    // Used by views.
    void install_(View* holder) { holder_ = holder; }
    bool refersTo_(const View* view) const;
    void itemsNeedLayout_() const;
    // Order of making: earlier constraints win a conflict.
    uint64_t serial_() const { return made_; }

private:
    friend class View;
    LayoutConstraint() = default;
    std::weak_ptr<View> first_;
    std::weak_ptr<View> second_;
    LayoutAttribute firstAttribute_ = LayoutAttribute::NotAnAttribute;
    LayoutAttribute secondAttribute_ = LayoutAttribute::NotAnAttribute;
    double multiplier_ = 1;
    double constant_ = 0;
    std::string identifier_;
    bool active_ = false;
    View* holder_ = nullptr;
    uint64_t made_ = 0;
};

// The first part of a view's layout pass: places its subviews from their active constraints.
void applyConstraintsToSubviews(View& view);

}  // namespace pf
