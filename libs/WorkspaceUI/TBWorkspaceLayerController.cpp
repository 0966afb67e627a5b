#include "WorkspaceUI/TBWorkspaceLayerController.h"

bool TBWorkspaceLayerView::pointInside(pf::Point point, const pf::Event* event) const {
    if (_backgroundTrapsEvent) return pf::View::pointInside(point, event);
    // Only what takes touches counts: a view that takes none (a modal's surround fading out as its
    // panel leaves) would otherwise keep every touch at the layer, lost to what lies below.
    for (const auto& subview : subviews()) {
        if (!subview->acceptsHits()) continue;
        const pf::Point inSubview = subview->layer()->pointFromSuperlayer(point);
        if (subview->pointInside(inSubview, event)) return true;
    }
    return false;
}

void TBWorkspaceLayerController::setName(std::string name) {
    _name = std::move(name);
    if (auto layerView = std::dynamic_pointer_cast<TBWorkspaceLayerView>(view())) layerView->setName(_name);
}

bool TBWorkspaceLayerController::backgroundTrapsEvent() {
    auto layerView = std::dynamic_pointer_cast<TBWorkspaceLayerView>(view());
    return layerView && layerView->backgroundTrapsEvent();
}

void TBWorkspaceLayerController::setBackgroundTrapsEvent(bool traps) {
    if (auto layerView = std::dynamic_pointer_cast<TBWorkspaceLayerView>(view())) layerView->setBackgroundTrapsEvent(traps);
}

void TBWorkspaceLayerController::loadView() {
    pf::ViewController::loadView();
    auto layerView = std::make_shared<TBWorkspaceLayerView>(view()->bounds());
    layerView->setName(_name);
    layerView->setBackgroundColor(pf::Color::clearColor());
    setView(layerView);
}

std::shared_ptr<TBTouchGestureRecognizer> TBTouchGestureRecognizer::create(std::shared_ptr<pf::Object> target,
                                                                           std::string action) {
    std::shared_ptr<TBTouchGestureRecognizer> recognizer(new TBTouchGestureRecognizer(std::move(target), std::move(action)));
    // Its own delegate: it lets every other recogniser go on beside it.
    recognizer->setDelegate(std::shared_ptr<pf::GestureRecognizerDelegate>(recognizer, recognizer.get()));
    return recognizer;
}

void TBTouchGestureRecognizer::touchesBegan(const pf::TouchSet& touches, const pf::Event* event) {
    pf::GestureRecognizer::touchesBegan(touches, event);
    setState(pf::GestureRecognizer::Recognized);
}
