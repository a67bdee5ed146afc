#pragma once
// Projective 3 x 3 and affine transformations with their matrix routines.
//
// A matrix is indexed [row][column] and maps column vectors (x, y, 1):
// x' = m[0][0] x + m[0][1] y + m[0][2], y' = m[1][0] x + m[1][1] y + m[1][2]
// (the third row is only read by the vector product). Matrices are single
// precision; their 16.16 copies multiply as (a * b) shr 16 on 64 bits.

#include "imaging/Transformations.h"

#include <array>

using TFloatMatrix = std::array<std::array<float, 3>, 3>;
using TFixedMatrix = std::array<std::array<TFixed, 3>, 3>;
using TVector3f = std::array<float, 3>;

constexpr TFloatMatrix IdentityMatrix = {{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}};

// The determinant of the 2 x 2 matrix (a1 b1 / a2 b2), in single and in
// double precision.
float Determinant2(float a1, float a2, float b1, float b2);
double Determinant2(double a1, double a2, double b1, double b2);
float Determinant(const TFloatMatrix& m);
// The transposed matrix of cofactors: m times its adjoint is det(m) I.
TFloatMatrix Adjoint(const TFloatMatrix& m);
TFloatMatrix ScaleMatrix(const TFloatMatrix& m, float factor);
// The inverse; the identity when the determinant is below 1e-5 in magnitude.
TFloatMatrix Invert(const TFloatMatrix& m);
// a times b: applying the product applies b first, then a.
TFloatMatrix Mult(const TFloatMatrix& a, const TFloatMatrix& b);
TVector3f VectorTransform(const TFloatMatrix& m, const TVector3f& v);
// Round(v * 65536) of every element, halves to even.
TFixedMatrix FixedMatrix(const TFloatMatrix& m);

// The affine mapping of a 3 x 3 matrix: forward through the matrix, reverse
// through its inverse, each in float or in 16.16 arithmetic.
class T3x3Transformation : public TTransformation {
public:
    QString ClassName() const override { return QStringLiteral("T3x3Transformation"); }
    const TFloatMatrix& Matrix() const { return FMatrix; }
    void SetMatrix(const TFloatMatrix& value);

    // Inverts the matrix and makes both 16.16 copies.
    void PrepareMapping() override;
    TFixedPoint ReverseTransformFixed(TFixedPoint p) override;
    TFloatPoint ReverseTransformFloat(TFloatPoint p) override;
    TFixedPoint TransformFixed(TFixedPoint p) override;
    TFloatPoint TransformFloat(TFloatPoint p) override;
    bool ConcurrentMapping() const override { return true; }

protected:
    TFloatMatrix FMatrix = IdentityMatrix;
    TFloatMatrix FInverseMatrix = IdentityMatrix;
    TFixedMatrix FFixedMatrix{};
    TFixedMatrix FInverseFixedMatrix{};
};

// A 3 x 3 transformation built from rotations, scalings, skews and
// translations, each applied after those before it.
class TAffineTransformation : public T3x3Transformation {
public:
    QString ClassName() const override { return QStringLiteral("TAffineTransformation"); }
    // Back to the identity.
    void Clear();
    // Turns by degrees, counter-clockwise as seen on the screen (y down),
    // about the origin or about (cx, cy).
    void Rotate(float degrees);
    void Rotate(float cx, float cy, float degrees);
    void Scale(float factor);
    void Scale(float sx, float sy);
    // x' = x + fx y, y' = fy x + y.
    void Skew(float fx, float fy);
    void Translate(float dx, float dy);
    // The box around the four corners of srcRect carried forward.
    TFloatRect GetTransformedBounds(const TFloatRect& srcRect) override;
    using TTransformation::GetTransformedBounds;

private:
    void Apply(const TFloatMatrix& m);
};
