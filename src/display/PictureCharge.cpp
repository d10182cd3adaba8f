// The surfaces' side of the pictures' gate.
#include "display/PictureCharge.h"

#include "display/MarkedDecode.h"
#include "display/PictureBound.h"

namespace veltane {

CPictureCharge::~CPictureCharge() {
    giveBack();
}

bool CPictureCharge::remake(int64_t width, int64_t height, uint64_t bytes) {
    // A refused size changes nothing, not even what the surface holds now.
    if (!CPictureBound::admits(width, height))
        return false;
    CMarkedDecode *decode = CMarkedDecode::current();
    if (!decode) {
        // Pixels made outside marked work are the game's: any earlier charge goes back.
        giveBack();
        return true;
    }
    return decode->charge(*this, width, height, bytes);
}

void CPictureCharge::giveBack() {
    if (spending && charged != 0)
        spending->letGo(trust::KeptKind::Pictures, charged);
    // Cleared after letting go, so a second call (the destructor after an explicit giveBack) lets
    // nothing go twice.
    spending.reset();
    charged = 0;
}

} // namespace veltane
