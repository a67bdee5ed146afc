// The 3 x 3 and affine transformations and their matrix routines.

#include "TestPictures.h"
#include "imaging/AffineTransformations.h"
#include "imaging/KernelResampler.h"

#include <gtest/gtest.h>

namespace {

// Each coordinate is allowed an error of 1e-5.
void ExpectPoint(TFloatPoint p, float x, float y) {
    EXPECT_NEAR(p.X, x, 1e-5f);
    EXPECT_NEAR(p.Y, y, 1e-5f);
}

} // namespace

TEST(MatrixRoutines, DeterminantAdjointInverseAndProduct) {
    const TFloatMatrix m = {{{2, 1, 3}, {0, 4, 5}, {1, 0, 6}}};
    // Expanding along the first row: 2·(24−0) − 1·(0−5) + 3·(0−4) = 48 + 5 − 12 = 41.
    EXPECT_FLOAT_EQ(Determinant(m), 2 * 24 - 1 * (-5) + 3 * (-4)); // 41
    EXPECT_FLOAT_EQ(Determinant2(1.5f, 2.0f, 3.0f, 4.0f), 0.0f);   // 1.5 * 4 - 2 * 3
    // Taken as a·d − b·c: 1·7 − 3·2 = 1.
    EXPECT_DOUBLE_EQ(Determinant2(1.0, 3.0, 2.0, 7.0), 1.0);
    // m times its adjoint is det(m) times the identity.
    const TFloatMatrix md = Mult(m, Adjoint(m));
    // The off-diagonal entries must come out exactly zero and the diagonal exactly 41.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(md[r][c], r == c ? 41.0f : 0.0f) << r << c;
    // A tolerance is allowed here because the inverse divides by 41, and the product is not exact
    // in floats.
    const TFloatMatrix product = Mult(m, Invert(m));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(product[r][c], r == c ? 1.0f : 0.0f, 1e-6f) << r << c;
    // Singular: the identity.
    EXPECT_EQ(Invert(TFloatMatrix{{{1, 2, 0}, {2, 4, 0}, {0, 0, 1}}}), IdentityMatrix);
    // Each row times (1, 2, 1): 2+2+3 = 7, 0+8+5 = 13, 1+0+6 = 7.
    EXPECT_EQ(VectorTransform(m, {1, 2, 1}), (TVector3f{7, 13, 7}));
    EXPECT_EQ(ScaleMatrix(m, 0.5f)[1][2], 2.5f);
    // Halves round to even: 1.5 / 65536 becomes 2, 2.5 / 65536 becomes 2.
    const TFixedMatrix f =
        FixedMatrix(TFloatMatrix{{{1.5f / 65536, 2.5f / 65536, -0.25f}, {1, 0, 0}, {0, 0, 1}}});
    EXPECT_EQ(f[0][0], 2);
    EXPECT_EQ(f[0][1], 2);
    // −0.25 × 65536 = −16384.
    EXPECT_EQ(f[0][2], -0x4000);
    EXPECT_EQ(f[1][0], 0x10000);
}

TEST(AffineTransformation, OperationsApplyInOrderAndReverseUndoesThem) {
    TAffineTransformation t;
    // Each case clears t, builds one transformation and checks it forward and in reverse. It
    // checks in float and in 16.16 fixed point.
    ExpectPoint(t.Transform(TFloatPoint{3, 4}), 3, 4); // starts as the identity
    struct TCase {
        const char* name;
        std::function<void(TAffineTransformation&)> build;
        TFloatPoint from, to;
    };
    const TCase cases[] = {
        {"translate", [](auto& a) { a.Translate(5, -2); }, {1, 1}, {6, -1}},
        {"scale", [](auto& a) { a.Scale(2, 3); }, {1, 1}, {2, 3}},
        {"scale both", [](auto& a) { a.Scale(0.5f); }, {4, 2}, {2, 1}},
        {"skew", [](auto& a) { a.Skew(0.5f, 0.25f); }, {2, 4}, {4, 4.5f}},
        // Counter-clockwise on the screen: right becomes up.
        {"rotate", [](auto& a) { a.Rotate(90); }, {1, 0}, {0, -1}},
        {"rotate about a centre", [](auto& a) { a.Rotate(10, 10, 180); }, {12, 10}, {8, 10}},
        // Scaled first, then moved.
        {"in order", [](auto& a) { a.Scale(2), a.Translate(1, 0); }, {3, 3}, {7, 6}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        t.Clear();
        c.build(t);
        // Building a transformation leaves TransformValid false. It is not yet valid before the
        // first Transform call.
        EXPECT_FALSE(t.TransformValid);
        ExpectPoint(t.Transform(c.from), c.to.X, c.to.Y);
        ExpectPoint(t.ReverseTransform(c.to), c.from.X, c.from.Y);
        // The 16.16 mappings agree.
        const TFixedPoint f = t.Transform(TFixedPoint{TFixed(c.from.X * 65536), TFixed(c.from.Y * 65536)});
        EXPECT_NEAR(f.X / 65536.0, c.to.X, 1e-3);
        EXPECT_NEAR(f.Y / 65536.0, c.to.Y, 1e-3);
        const TFixedPoint r = t.ReverseTransform(TFixedPoint{TFixed(c.to.X * 65536), TFixed(c.to.Y * 65536)});
        EXPECT_NEAR(r.X / 65536.0, c.from.X, 1e-3);
        EXPECT_NEAR(r.Y / 65536.0, c.from.Y, 1e-3);
    }
    // A singular matrix reverses as the identity.
    t.Clear();
    // A scale of zero makes the matrix singular.
    t.Scale(0);
    ExpectPoint(t.ReverseTransform(TFloatPoint{3, 4}), 3, 4);
}

TEST(AffineTransformation, BoundsAndDrawing) {
    TAffineTransformation t;
    t.SetSrcRect(TFloatRect{0, 0, 4, 2});
    t.Rotate(90);
    // The 90-degree rotation maps (x, y) to (y, −x). The corners (0,0), (4,0), (4,2) and (0,2)
    // become (0,0), (0,−4), (2,−4) and (2,0), which gives bounds from 0 to 2 across and −4 to 0
    // down.
    const TFloatRect b = t.GetTransformedBounds();
    EXPECT_NEAR(b.Left, 0, 1e-5f);
    EXPECT_NEAR(b.Top, -4, 1e-5f);
    EXPECT_NEAR(b.Right, 2, 1e-5f);
    EXPECT_NEAR(b.Bottom, 0, 1e-5f);

    // Moving a numbered picture by one pixel to the right through the box kernel.
    TBitmap32 src(4, 3), dst(4, 3);
    // Each pixel's red and green channels encode its column and row, so any misplaced pixel shows
    // up.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            src.SetPixel(x, y, Color32(uint8_t(x * 60), uint8_t(y * 100), 7));
    // A box kernel with a whole-pixel shift copies pixels unchanged, so exact equality can be
    // tested.
    src.NewResampler<TKernelResampler>().SetKernel(std::make_unique<TBoxKernel>());
    // A background colour that no source pixel has, which lets the test spot pixels the transform
    // did not write.
    dst.Clear(0xFF123456);
    TAffineTransformation shift;
    shift.SetSrcRect(TFloatRect{0, 0, 4, 3});
    shift.Translate(1, 0);
    TransformBitmap(dst, src, shift);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(dst.Pixel(0, y), 0xFF123456u) << y; // nothing maps there
        // Destination column x must hold source column x−1.
        for (int x = 1; x < 4; ++x)
            EXPECT_EQ(dst.Pixel(x, y), src.Pixel(x - 1, y)) << x << "," << y;
    }
}
