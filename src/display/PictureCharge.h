// What one surface's pixels hold in the account of a foreign session (trust::CMarkedSpending,
// KeptKind::Pictures): every surface asks it before it makes pixels, so that no decoder, and no
// code added later, makes a picture past the bounds in force on its thread or leaves marked
// work's picture uncounted.
#pragma once

#include <cstdint>
#include <memory>

#include "trust/MarkedSpending.h"

namespace veltane {

class CPictureCharge {
public:
    CPictureCharge() = default;
    // Gives the charge back.
    ~CPictureCharge();
    CPictureCharge(const CPictureCharge &) = delete;
    CPictureCharge &operator=(const CPictureCharge &) = delete;

    // Asked by a surface before it makes (or makes again) pixels: width x height of them,
    // taking bytes of memory. They pass the pictures' gate on this thread: every bound in force
    // (CPictureBound) and, while marked work decodes here (CMarkedDecode), the bound of one of
    // its pictures and its session's memory, which is then charged bytes in place of what this
    // surface held before. Made outside marked work, the pixels are the game's: what the surface
    // held goes back. False, with nothing changed and the refusal noted in the marked decode,
    // when the gate refuses them.
    bool remake(int64_t width, int64_t height, uint64_t bytes);
    // The pixels went (dropped, or never made after all): what they held goes back.
    void giveBack();
    // What the pixels hold now (0 for the game's own).
    uint64_t bytes() const { return charged; }

private:
    friend class CMarkedDecode;

    std::shared_ptr<trust::CMarkedSpending> spending;
    uint64_t charged = 0;
};

} // namespace veltane
