// 2D affine transform of the display tree.
#include "geometry/Matrix2D.h"

#include <cmath>

namespace veltane {

namespace {
float snapped(float v) {
    return std::fabs(v) < kMatrixEpsilon ? 0.0f : v;
}
} // namespace

CMatrix2D::CMatrix2D(const CMatrix2D &m, Inverse) : CMatrix2D(m) {
    // The translation of the inverse is the inverted linear part applied to minus (tx, ty).
    // Example: a=d=2, tx=4 gives det 4, a=0.5 and tx=(0-2*4)/4=-2, so the image 6 maps back to
    // 0.5*6-2=1.
    float det = m.a * m.d - m.b * m.c;
    if (det == 0.0f)
        return;
    a = m.d / det;
    b = -m.b / det;
    tx = (m.b * m.ty - m.d * m.tx) / det;
    c = -m.c / det;
    d = m.a / det;
    ty = (m.c * m.tx - m.a * m.ty) / det;
    snap();
}

void CMatrix2D::snap() {
    a = snapped(a);
    b = snapped(b);
    tx = snapped(tx);
    c = snapped(c);
    d = snapped(d);
    ty = snapped(ty);
}

void CMatrix2D::translate(float x, float y) {
    // Post-multiplied: the offset passes through the linear part first, so with a=2, translate(3,
    // 0) adds 6 to tx.
    tx += a * x + b * y;
    ty += c * x + d * y;
    snap();
}

void CMatrix2D::scale(float sx, float sy) {
    a *= sx;
    c *= sx;
    b *= sy;
    d *= sy;
    snap();
}

void CMatrix2D::rotate(float degrees) {
    // From identity, rotate(90) gives a cosine near -4.4e-8, which snap turns into 0, leaving a=0,
    // b=-1, c=1, d=0.
    float theta = degrees / 180.0f * 3.1415927f;
    float s = static_cast<float>(std::sin(static_cast<double>(theta)));
    float k = static_cast<float>(std::cos(static_cast<double>(theta)));
    float na = a * k + b * s;
    float nb = b * k - a * s;
    float nc = c * k + d * s;
    float nd = d * k - c * s;
    a = na;
    b = nb;
    c = nc;
    d = nd;
    snap();
}

} // namespace veltane
