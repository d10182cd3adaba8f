// The current input object handed to new layers.
#include "display/PointerInput.h"

namespace veltane {

namespace {
IPointerInput *currentInput = nullptr;
}

IPointerInput *getCurrentPointerInput() { return currentInput; }
void setCurrentPointerInput(IPointerInput *input) { currentInput = input; }

} // namespace veltane
