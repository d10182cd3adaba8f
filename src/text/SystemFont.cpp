// System font (incomplete: no face yet).
#include "text/SystemFont.h"

namespace veltane {

CSystemFont::CSystemFont() = default;

} // namespace veltane
