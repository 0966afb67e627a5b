// Pictures of a view tree, drawn with Cairo from the layers' geometry and property bags: what a
// person can look at to check a screen, and what tests read pixels from.
//
// Drawn per layer, back to front: shadow (blurred by the shadow radius), background (rounded by the corner radius),
// contents image, the layer's own drawing (a view's drawRect, a shape layer's path), sublayers
// (clipped when masksToBounds), border; opacity and mask apply to the whole. Text is drawn as
// bars or glyphs (TextDrawing.h), blur views as a translucent wash.
#pragma once

#include <memory>
#include <string>

#include "Platform/UI/Graphics.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/View.h"

namespace pf {

// The view in its own bounds, `scale` pixels per point; nullptr for an empty view.
std::shared_ptr<Image> snapshotView(View& view, double scale = 1);
std::shared_ptr<Image> snapshotLayer(Layer& layer, double scale = 1);
// The layer's tree drawn over a picture that something else shows beneath it, `scale` pixels per
// point: `seeThrough` (a layer of the tree) draws nothing of its own and leaves its area
// transparent, whatever lies behind it, so that the picture shows there; its sublayers and what
// lies above it are drawn. nullptr for an empty layer.
std::shared_ptr<Image> snapshotLayerOver(Layer& layer, const Layer* seeThrough, double scale = 1);
// The tree as it shows at `time` on the clock, over what lies beneath as snapshotLayerOver: every
// layer at its presentation values (Layer.h), animations where they stand then. `animating` (may be
// nullptr) tells whether one was under way, so that the picture changes with time. `reuse` (may be
// nullptr), an earlier picture nobody else holds, is cleared and drawn into where it has the
// picture's size and scale: a picture made at the display's rate costs no new memory.
std::shared_ptr<Image> snapshotLayerPresented(Layer& layer, const Layer* seeThrough, double scale, double time,
                                              bool* animating, std::shared_ptr<Image> reuse = nullptr);
// Writes the picture as a PNG file; false when it cannot.
bool writeSnapshotPNG(View& view, const std::string& path, double scale = 1);

// Draws a layer placed in the context's current coordinates (those of its superlayer). A layer
// placed by a number that is no number (NaN, an infinity) is left out, and said so once.
void renderLayer(GraphicsContext& context, Layer& layer);
// Whether every number that places the layer and each layer below it is finite.
bool layerTreePlacedFinitely(const Layer& layer);

}  // namespace pf
