/*
 * Matrix arithmetic for 3 x 3 float matrices and the two transformation classes built on it.
 * T3x3Transformation maps points forward through FMatrix and backward through its inverse.
 * PrepareMapping computes that inverse and both 16.16 copies, so the fixed and reverse mappings
 * reflect a new matrix only after it runs. TAffineTransformation composes primitive matrices onto
 * FMatrix through Apply, with each new step acting after the earlier ones.
 */
#include "imaging/AffineTransformations.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double Pi = 3.14159265358979323846;

TFixed FixedMul(TFixed a, TFixed b) {
    // Widened to 64 bits before the shift: 1.5 (98304) times 2.0 (131072) is 12884901888, which
    // shifts to 196608, that is 3.0.
    return TFixed((int64_t(a) * int64_t(b)) >> 16);
}

TFixed ToFixed(float v) {
    // nearbyint rounds in the current rounding mode, so 0.5f becomes 32768.
    const float r = std::nearbyint(v * 65536.0f);
    // The negated tests also catch NaN, which maps to the lowest value; anything at or beyond the
    // largest float below 2^31 saturates.
    if (!(r > -2147483520.0f)) return -2147483647;
    if (!(r < 2147483520.0f)) return 2147483647;
    return TFixed(r);
}

TFloatPoint MapFloat(const TFloatMatrix& m, TFloatPoint p) {
    return {m[0][0] * p.X + m[0][1] * p.Y + m[0][2], m[1][0] * p.X + m[1][1] * p.Y + m[1][2]};
}

TFixedPoint MapFixed(const TFixedMatrix& m, TFixedPoint p) {
    // Summed as unsigned so that an overflowing sum wraps modulo 2^32 instead of being a signed
    // overflow.
    return {TFixed(uint32_t(FixedMul(m[0][0], p.X)) + uint32_t(FixedMul(m[0][1], p.Y)) + uint32_t(m[0][2])),
            TFixed(uint32_t(FixedMul(m[1][0], p.X)) + uint32_t(FixedMul(m[1][1], p.Y)) + uint32_t(m[1][2]))};
}

} // namespace

// ---------------------------------------------------------------- matrices

float Determinant2(float a1, float a2, float b1, float b2) {
    return a1 * b2 - a2 * b1;
}

double Determinant2(double a1, double a2, double b1, double b2) {
    return a1 * b2 - a2 * b1;
}

float Determinant(const TFloatMatrix& m) {
    // Cofactor expansion along the first row, with each minor taken from rows 1 and 2.
    return m[0][0] * Determinant2(m[1][1], m[2][1], m[1][2], m[2][2]) -
           m[0][1] * Determinant2(m[1][0], m[2][0], m[1][2], m[2][2]) +
           m[0][2] * Determinant2(m[1][0], m[2][0], m[1][1], m[2][1]);
}

TFloatMatrix Adjoint(const TFloatMatrix& m) {
    TFloatMatrix a{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // The cofactor of (c, r), from the rows and columns other than c and r.
            const int r0 = c == 0 ? 1 : 0, r1 = c == 2 ? 1 : 2;
            const int c0 = r == 0 ? 1 : 0, c1 = r == 2 ? 1 : 2;
            const float minor = Determinant2(m[r0][c0], m[r1][c0], m[r0][c1], m[r1][c1]);
            // Checkerboard sign: for r = 0 and c = 1 the minor uses rows 0 and 2 and columns 1 and
            // 2, and it is negated.
            a[r][c] = (r + c) % 2 == 0 ? minor : -minor;
        }
    return a;
}

TFloatMatrix ScaleMatrix(const TFloatMatrix& m, float factor) {
    TFloatMatrix s = m;
    for (auto& row : s)
        for (float& v : row)
            v *= factor;
    return s;
}

TFloatMatrix Invert(const TFloatMatrix& m) {
    const float det = Determinant(m);
    // A nearly singular matrix gives the identity: scaling both axes by 0.001 has determinant
    // 1e-6, so its reverse mapping leaves points unchanged.
    if (std::fabs(det) < 1e-5f) return IdentityMatrix;
    return ScaleMatrix(Adjoint(m), 1.0f / det);
}

TFloatMatrix Mult(const TFloatMatrix& a, const TFloatMatrix& b) {
    TFloatMatrix p{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            p[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
    return p;
}

TVector3f VectorTransform(const TFloatMatrix& m, const TVector3f& v) {
    TVector3f t{};
    for (int r = 0; r < 3; ++r)
        t[size_t(r)] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
    return t;
}

TFixedMatrix FixedMatrix(const TFloatMatrix& m) {
    TFixedMatrix f{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            f[r][c] = ToFixed(m[r][c]);
    return f;
}

// ---------------------------------------------------------------- 3 x 3

void T3x3Transformation::SetMatrix(const TFloatMatrix& value) {
    FMatrix = value;
    Changed();
}

void T3x3Transformation::PrepareMapping() {
    FInverseMatrix = Invert(FMatrix);
    FFixedMatrix = FixedMatrix(FMatrix);
    FInverseFixedMatrix = FixedMatrix(FInverseMatrix);
    TransformValid = true;
}

TFixedPoint T3x3Transformation::ReverseTransformFixed(TFixedPoint p) {
    return MapFixed(FInverseFixedMatrix, p);
}

TFloatPoint T3x3Transformation::ReverseTransformFloat(TFloatPoint p) {
    return MapFloat(FInverseMatrix, p);
}

TFixedPoint T3x3Transformation::TransformFixed(TFixedPoint p) {
    return MapFixed(FFixedMatrix, p);
}

TFloatPoint T3x3Transformation::TransformFloat(TFloatPoint p) {
    return MapFloat(FMatrix, p);
}

// ---------------------------------------------------------------- affine

void TAffineTransformation::Apply(const TFloatMatrix& m) {
    // Multiplying on the left makes m act after the steps already held in FMatrix.
    FMatrix = Mult(m, FMatrix);
    Changed();
}

void TAffineTransformation::Clear() {
    FMatrix = IdentityMatrix;
    Changed();
}

void TAffineTransformation::Rotate(float degrees) {
    const double a = double(degrees) * Pi / 180.0;
    const float s = float(std::sin(a)), c = float(std::cos(a));
    TFloatMatrix m = IdentityMatrix;
    // With y pointing down, 90 degrees sends (1, 0) to (0, -1), which is upwards on the screen.
    m[0][0] = c;
    m[0][1] = s;
    m[1][0] = -s;
    m[1][1] = c;
    Apply(m);
}

void TAffineTransformation::Rotate(float cx, float cy, float degrees) {
    // A rotation about the origin skips both translations; otherwise the centre is moved to the
    // origin, turned, and moved back.
    const bool moved = cx != 0.0f || cy != 0.0f;
    if (moved) Translate(-cx, -cy);
    Rotate(degrees);
    if (moved) Translate(cx, cy);
}

void TAffineTransformation::Scale(float factor) {
    Scale(factor, factor);
}

void TAffineTransformation::Scale(float sx, float sy) {
    TFloatMatrix m = IdentityMatrix;
    m[0][0] = sx;
    m[1][1] = sy;
    Apply(m);
}

void TAffineTransformation::Skew(float fx, float fy) {
    TFloatMatrix m = IdentityMatrix;
    m[0][1] = fx;
    m[1][0] = fy;
    Apply(m);
}

void TAffineTransformation::Translate(float dx, float dy) {
    TFloatMatrix m = IdentityMatrix;
    m[0][2] = dx;
    m[1][2] = dy;
    Apply(m);
}

TFloatRect TAffineTransformation::GetTransformedBounds(const TFloatRect& r) {
    EnsurePrepared();
    const TFloatPoint corners[] = {TransformFloat({r.Left, r.Top}), TransformFloat({r.Right, r.Top}),
                                   TransformFloat({r.Right, r.Bottom}), TransformFloat({r.Left, r.Bottom})};
    // Starting from the first corner keeps the box valid without sentinel values, since a rotation
    // can make any corner the extreme one.
    TFloatRect b{corners[0].X, corners[0].Y, corners[0].X, corners[0].Y};
    for (const TFloatPoint& p : corners) {
        b.Left = std::min(b.Left, p.X);
        b.Top = std::min(b.Top, p.Y);
        b.Right = std::max(b.Right, p.X);
        b.Bottom = std::max(b.Bottom, p.Y);
    }
    return b;
}
