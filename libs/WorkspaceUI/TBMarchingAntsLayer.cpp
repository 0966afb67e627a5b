/*
 * Draws a border of four one-point strips tiled with the ants pattern and, while a repeating timer
 * runs, shifts them by one point per tick. The timer only bumps the offset and asks for layout, so
 * all movement goes through layoutSublayers.
 */
#include "WorkspaceUI/TBMarchingAntsLayer.h"

#include "CorvaKit/Utils/TBLog.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/View.h"

std::shared_ptr<TBMarchingAntsLayer> TBMarchingAntsLayer::create() {
    std::shared_ptr<TBMarchingAntsLayer> layer(new TBMarchingAntsLayer());
    const pf::Color ants = pf::Color::patternImage(pf::Image::named("ants.png"));
    for (auto* strip : {&layer->_top, &layer->_left, &layer->_bottom, &layer->_right}) {
        *strip = std::make_shared<pf::Layer>();
        (*strip)->setBackgroundColor(ants);
    }
    layer->addSublayer(layer->_top);
    layer->addSublayer(layer->_right);
    layer->addSublayer(layer->_bottom);
    layer->addSublayer(layer->_left);
    return layer;
}

TBMarchingAntsLayer::~TBMarchingAntsLayer() {
    if (_animationTimer) _animationTimer->cancel();
}

void TBMarchingAntsLayer::startAnimation() {
    if (_animationTimer) return;
    // Captured weakly: a running timer does not keep the layer alive, and a tick that fires after
    // the layer is gone does nothing.
    std::weak_ptr<TBMarchingAntsLayer> weak = sharedAs<TBMarchingAntsLayer>();
    _animationTimer = pf::mainRunLoop().addTimer(kTickInterval, true, [weak](pf::Timer&) {
        if (auto layer = weak.lock()) layer->__tick();
    });
}

void TBMarchingAntsLayer::stopAnimation() {
    if (_animationTimer) _animationTimer->cancel();
    _animationTimer = nullptr;
    _animationOffset = 0;
    setNeedsLayout();
}

void TBMarchingAntsLayer::__tick() {
    ++_animationOffset;
    setNeedsLayout();
}

void TBMarchingAntsLayer::layoutSublayers() {
    pf::Layer::layoutSublayers();
    pf::Transaction::begin();
    pf::Transaction::setDisableActions(true);
    const int64_t period = static_cast<int64_t>(pf::Screen::scale() * 8);
    // Example: scale 2 gives a period of 16, so offset 35 lays out at 3. The top strip then starts
    // at -29 and, being 32 wider than the bounds, still covers them for any o below 32.
    const double o = period > 0 ? static_cast<double>(_animationOffset % period) : 0;
    const double w = bounds().size.width, h = bounds().size.height;
    const double x = bounds().origin.x, y = bounds().origin.y;
    _top->setFrame({{o - 32, y}, {w + 32, 1}});
    _left->setFrame({{x, -o}, {1, h + 32}});
    _bottom->setFrame({{-o, h - 1}, {w + 32, 1}});
    _right->setFrame({{w - 1, o - 32}, {1, h + 32}});
    pf::Transaction::commit();
    if (_animationOffset % 20 == 0) TBLog(TB_FUNC, "%s", "Marching Ants is going");
}
