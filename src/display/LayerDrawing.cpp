// Software drawing of layers: mask transitions, resampling through the world matrix and the
// composite into the renderer's current target.
#include "display/Layer.h"

namespace veltane {

void CLayer::prepareMaskSurface() {}
void CLayer::prepareTransformedSurface(const CMatrix2D &, int, bool) {}
void CLayer::onRender(CMatrix2D &, float, int) {}

} // namespace veltane
