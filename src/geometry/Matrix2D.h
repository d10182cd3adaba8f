// 2D affine transform of the display tree, kept in single precision.
#pragma once

#include "geometry/Rect.h"

namespace veltane {

// Entries whose magnitude is below this (the single-precision epsilon) are snapped to 0.
constexpr float kMatrixEpsilon = 1.1920929e-7f;

// Maps (x, y) to (a*x + b*y + tx, c*x + d*y + ty). Every operation post-multiplies (acts in
// the matrix's local coordinates) and snaps near-zero entries to exactly 0.
class CMatrix2D {
public:
    struct Inverse {};

    CMatrix2D() = default;
    CMatrix2D(float a, float b, float tx, float c, float d, float ty)
        : a(a), b(b), tx(tx), c(c), d(d), ty(ty) {}
    CMatrix2D(const CMatrix2D &other) = default;
    // The inverse of m; a singular matrix (determinant exactly 0) inverts to a copy of itself.
    CMatrix2D(const CMatrix2D &m, Inverse);
    CMatrix2D &operator=(const CMatrix2D &other) = default;
    virtual ~CMatrix2D() = default;

    void translate(float x, float y);
    void scale(float sx, float sy);
    void rotate(float degrees);
    void snap();

    TPoint<float> transformPoint(float x, float y) const {
        return TPoint<float>(a * x + b * y + tx, c * x + d * y + ty);
    }
    bool isIdentityLinear() const { return a == 1.0f && b == 0.0f && c == 0.0f && d == 1.0f; }
    bool operator==(const CMatrix2D &o) const {
        return a == o.a && b == o.b && tx == o.tx && c == o.c && d == o.d && ty == o.ty;
    }

    float a = 1.0f;
    float b = 0.0f;
    float tx = 0.0f;
    float c = 0.0f;
    float d = 1.0f;
    float ty = 0.0f;
};

} // namespace veltane
