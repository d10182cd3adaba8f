// A bound on the pictures one thread decodes while it lives, for whoever decodes there: a glyph
// picture of a pre-rendered font is bounded by the font's cell so. The pictures' gate
// (isDecodeSizeAllowed, asked with the size a header declares) and every surface made
// meanwhile (CPictureCharge) refuse a picture past it before its pixels are made.
#pragma once

#include <cstdint>

namespace veltane {

class CPictureBound {
public:
    // At most maxWidth x maxHeight pixels (each at least 0). Bounds nest: every one in force
    // on the thread applies.
    CPictureBound(int64_t maxWidth, int64_t maxHeight);
    ~CPictureBound();
    CPictureBound(const CPictureBound &) = delete;
    CPictureBound &operator=(const CPictureBound &) = delete;

    // Whether a picture of width x height lies within every bound in force on this thread
    // (true when none is).
    static bool admits(int64_t width, int64_t height);

private:
    const int64_t maxWidth;
    const int64_t maxHeight;
    CPictureBound *const outer;
};

} // namespace veltane
