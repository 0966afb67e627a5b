// Until the workspace's own layer classes are in the tree: the least of a workspace layer that the
// accessory layer builds on, a named child controller whose view lets touches on its empty
// background through to the layers beneath.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "Platform/View.h"
#include "Platform/ViewController.h"

class TBWorkspaceLayerView : public pf::View {
public:
    using pf::View::View;
    const char* className() const override { return "TBWorkspaceLayerView"; }

    bool backgroundTrapsEvent() const { return _backgroundTrapsEvent; }
    void setBackgroundTrapsEvent(bool traps) { _backgroundTrapsEvent = traps; }
    const std::string& name() const { return _name; }
    void setName(std::string name) { _name = std::move(name); }

    // Only a shown subview's own area counts, so the empty background passes touches on.
    bool pointInside(pf::Point point, const pf::Event* event) const override {
        if (_backgroundTrapsEvent) return pf::View::pointInside(point, event);
        for (const auto& sub : subviews()) {
            if (sub->isHidden() || sub->alpha() < pf::View::kMinimumHitAlpha) continue;
            if (sub->pointInside(sub->convertPointFrom(point, this), event)) return true;
        }
        return false;
    }

private:
    bool _backgroundTrapsEvent = false;
    std::string _name;
};

class TBWorkspaceLayerController : public pf::ViewController {
public:
    TBWorkspaceLayerController() = default;
    const char* className() const override { return "TBWorkspaceLayerController"; }

    void loadView() override {
        pf::ViewController::loadView();
        auto layerView = std::make_shared<TBWorkspaceLayerView>(view()->bounds());
        layerView->setName(_name);
        layerView->setBackgroundColor(pf::Color::clearColor());
        setView(layerView);
    }

    const std::string& name() const { return _name; }
    void setName(std::string name) {
        _name = std::move(name);
        if (auto* layerView = dynamic_cast<TBWorkspaceLayerView*>(view().get())) layerView->setName(_name);
    }

private:
    std::string _name;
};
