// The workspace's layers: one child view controller per layer, each with a view that fills the
// workspace and lets touches on its empty background fall through to the layers beneath.
//
// A layer view claims a point only where one of its own visible subviews does (a subview hidden or
// faded below 0.01 alpha does not count, nor do the descendants of a subview outside its own
// area), unless backgroundTrapsEvent is set. Nothing sets it today; every layer lets touches on
// its empty background through.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "Platform/UI/Gesture.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewController.h"

class TBWorkspaceLayerView : public pf::View {
public:
    explicit TBWorkspaceLayerView(const pf::Rect& frame = {}) : pf::View(frame) {}
    const char* className() const override { return "TBWorkspaceLayerView"; }

    bool backgroundTrapsEvent() const { return _backgroundTrapsEvent; }
    void setBackgroundTrapsEvent(bool traps) { _backgroundTrapsEvent = traps; }
    const std::string& name() const { return _name; }
    void setName(std::string name) { _name = std::move(name); }

    bool pointInside(pf::Point point, const pf::Event* event) const override;

private:
    bool _backgroundTrapsEvent = false;
    std::string _name;
};

class TBWorkspaceLayerController : public pf::ViewController {
public:
    static std::shared_ptr<TBWorkspaceLayerController> create() {
        return std::shared_ptr<TBWorkspaceLayerController>(new TBWorkspaceLayerController());
    }
    const char* className() const override { return "TBWorkspaceLayerController"; }

    const std::string& name() const { return _name; }
    // Also names the view (loading it).
    void setName(std::string name);
    // Kept by the view.
    bool backgroundTrapsEvent();
    void setBackgroundTrapsEvent(bool traps);

    // The base's view, replaced by a clear layer view of the same bounds.
    void loadView() override;

protected:
    TBWorkspaceLayerController() = default;

private:
    std::string _name;
};

// Recognised as soon as a touch begins, alongside any other recogniser.
class TBTouchGestureRecognizer : public pf::GestureRecognizer, public pf::GestureRecognizerDelegate {
public:
    static std::shared_ptr<TBTouchGestureRecognizer> create(std::shared_ptr<pf::Object> target, std::string action);
    const char* className() const override { return "TBTouchGestureRecognizer"; }

    void touchesBegan(const pf::TouchSet& touches, const pf::Event* event) override;
    bool shouldRecognizeSimultaneouslyWithGestureRecognizer(pf::GestureRecognizer& recognizer,
                                                            pf::GestureRecognizer& other) override {
        return true;
    }

private:
    using pf::GestureRecognizer::GestureRecognizer;
};
