// Reconstruction kernels: values, parameter limits and the kernel list.

#include "imaging/Kernels.h"

#include <gtest/gtest.h>

#include <cmath>

// Each case gives a kernel by its index in the kernel list (0 is Box through 13 is Hermite, as
// FixedOrderAndNames checks), an argument and the weight expected there. Pairs such as ±0.5 and
// ±0.5000001 for Box pin which side of the edge is inside the support.
TEST(Kernels, ValuesAtTheirEdgesAndCentres) {
    struct Case {
        int index;
        float x;
        float value;
    };
    const Case cases[] = {
        {0, 0.5f, 1},         {0, -0.5f, 1},         {0, 0.5000001f, 0},    {0, -0.5000001f, 0},
        {0, 0.0f, 1},         {1, -1.0f, 0},         {1, -0.5f, 0.5f},      {1, 0.25f, 0.75f},
        {1, 1.0f, 0},         {2, 0.0f, 1},          {2, 0.5f, 0.5f},       {2, -1.0f, 0},
        {3, 0.0f, 2.0f / 3},  {3, 1.0f, 1.0f / 6},   {3, -1.5f, 1.0f / 48}, {3, 2.0f, 0},
        {4, 0.0f, 1},         {4, 1.0f, 0},          {4, 2.0f, 0},          {4, 0.5f, 0.5625f},
        {4, -1.5f, -0.0625f}, {5, 0.0f, 16.0f / 18}, {5, 1.0f, 1.0f / 18},  {5, 2.0f, 0},
        {6, 0.0f, 1},         {6, 3.0f, 0},          {7, 0.0f, 1},          {7, 3.0f, 0},
        {7, -3.0f, 0},        {7, 1.0f, 0},          {7, 0.5f, 0.6079271f}, {8, 0.0f, 1},
        {8, 3.0f, 0},         {9, 0.0f, 1},          {10, 0.0f, 1},         {10, 1.5f, -0.10610329f},
        {11, 0.0f, 1},        {11, 3.0f, 0},         {12, 0.0f, 1},         {13, 0.0f, 1},
        {13, 2.0f, 0},        {13, -2.0f, 0},
    };
    for (const Case& c : cases) {
        const auto kernel = CreateKernel(c.index);
        // The absolute tolerance of 2e-6 allows float rounding in the formulas. The stream text
        // names the failing kernel's class and argument.
        EXPECT_NEAR(kernel->Filter(c.x), c.value, 2e-6f)
            << kernel->ClassName().toStdString() << " at " << c.x;
    }
    // Unlike the table, this is an exact comparison, so Mitchell's centre must come out as exactly
    // 16/18 in float.
    EXPECT_EQ(CreateKernel(5)->Filter(0), 16.0f / 18.0f);
    // The table expects 0 at 3.0, so a nonzero value at 2.9 shows the support is not cut short
    // just inside its width.
    EXPECT_NE(CreateKernel(7)->Filter(2.9f), 0.0f);
}

// Weights inside the support, where a wrong window or coefficient shows. The
// expected values were worked out from the kernels' formulas by
// tables/kernel-values.py (double precision from the single-precision
// argument), not by the code under test.
void ExpectWeight(const TCustomKernel& kernel, float x, float expected) {
    // The tolerance is relative, with a 1e-7 floor so that small expected weights still get a
    // bound. For example, 0.0274 allows about 2.7e-7 + 1e-7 = 3.7e-7.
    EXPECT_NEAR(kernel.Filter(x), expected, 1e-5f * std::fabs(expected) + 1e-7f)
        << kernel.ClassName().toStdString() << " at " << x;
}

// Cubic (4) and Hermite (13) share their expected values, 0.8155 at 0.3 and -0.0735 at ±1.3. This
// agrees with HermiteWithDefaultsIsTheCubicOfMinusAHalf.
TEST(Kernels, InteriorValuesWithDefaultParameters) {
    struct Case {
        int index;
        float x;
        float value;
    };
    const Case cases[] = {
        {0, 0.3f, 1.0f},
        {1, 0.3f, 0.699999988f},
        {2, 0.3f, 0.793892611f},
        {3, 0.3f, 0.590166661f},
        {3, 1.3f, 0.0571666783f},
        {4, 0.3f, 0.815499987f},
        {4, 1.3f, -0.0734999983f},
        {5, 0.3f, 0.740388878f},
        {5, 1.3f, -0.0299444394f},
        {6, 0.6f, 0.332718661f},
        {6, 1.3f, -0.026024767f},
        {7, 1.3f, -0.14233011f},
        {7, 2.2f, 0.0274326795f},
        {8, 1.3f, -0.0821017847f},
        {8, 2.2f, 0.00682603454f},
        {9, 1.3f, -0.0893136504f},
        {9, 2.2f, 0.00655458165f},
        {10, 1.3f, -0.119638115f},
        {10, 2.2f, 0.0140693033f},
        {11, 1.3f, -0.125914332f},
        {11, 2.2f, 0.0197473171f},
        {12, 1.3f, -0.106779593f},
        {12, 2.2f, 0.0185711004f},
        {13, 0.3f, 0.815499987f},
        {13, -1.3f, -0.0734999983f},
    };
    for (const Case& c : cases)
        ExpectWeight(*CreateKernel(c.index), c.x, c.value);
}

// Each kernel is given a parameter other than its default, so a setter that stores a value but the
// filter ignores it shows up as a wrong weight.
TEST(Kernels, InteriorValuesWithOtherParameters) {
    TCubicKernel cubic;
    cubic.SetCoeff(-1);
    TAlbrechtKernel albrecht3, albrecht11;
    albrecht3.SetTerms(3);
    albrecht11.SetTerms(11);
    TGaussianKernel gaussian;
    gaussian.SetSigma(0.7f);
    TLanczosKernel lanczos;
    lanczos.SetWidth(4);
    THannKernel hann;
    hann.SetWidth(4);
    TSinshKernel sinsh;
    sinsh.SetCoeff(1);
    THermiteKernel hermite;
    hermite.SetBias(0.3f);
    hermite.SetTension(-0.4f);
    struct Case {
        // The cases hold references to the kernels declared above, so the array must not outlive
        // them.
        const TCustomKernel& kernel;
        float x;
        float value;
    };
    const Case cases[] = {
        {cubic, 1.3f, -0.146999997f},        {albrecht3, 1.3f, -0.0903831698f},
        {albrecht11, 1.3f, -0.00751887853f}, {gaussian, 1.3f, -0.0371613935f},
        {lanczos, 3.5f, -0.0126608807f},     {hann, 3.5f, -0.003461414f},
        {sinsh, 1.3f, -0.0272534544f},       {hermite, -1.3f, -0.0720299974f}, // each of the four pieces
        {hermite, -0.6f, 0.382239968f},      {hermite, 0.4f, 0.795839997f},
        {hermite, 1.25f, -0.127968752f},
    };
    for (const Case& c : cases)
        ExpectWeight(c.kernel, c.x, c.value);
}

// Symmetry is checked for every kernel at x = 0.05, 0.15, ... below 4. Sinsh and Linear are
// excused only from the checks that the weight is zero from GetWidth() on.
TEST(Kernels, EveryKernelIsSymmetricAndZeroFromItsWidthOn) {
    for (int i = 0; i < KernelClassList().Count(); ++i) {
        const auto k = CreateKernel(i);
        for (float x = 0.05f; x < 4.0f; x += 0.1f)
            EXPECT_NEAR(k->Filter(x), k->Filter(-x), 1e-6f) << i << " " << x;
        if (k->ClassName() == "TSinshKernel" || k->ClassName() == "TLinearKernel") continue;
        EXPECT_EQ(k->Filter(k->GetWidth()), 0.0f) << i;
        EXPECT_EQ(k->Filter(k->GetWidth() + 0.25f), 0.0f) << i;
    }
}

TEST(Kernels, HermiteWithDefaultsIsTheCubicOfMinusAHalf) {
    THermiteKernel hermite;
    TCubicKernel cubic;
    for (float x = -2.0f; x <= 2.0f; x += 1.0f / 64)
        EXPECT_NEAR(hermite.Filter(x), cubic.Filter(x), 1e-6f) << x;
    hermite.SetTension(0.5f);
    // With a changed tension the curves must differ, showing the tension takes part in Filter.
    EXPECT_NE(hermite.Filter(0.5f), cubic.Filter(0.5f));
}

TEST(Kernels, ParameterLimits) {
    TAlbrechtKernel albrecht;
    // The terms are expected to be clamped into 2..11: 20 becomes 11 and 1 becomes 2.
    EXPECT_EQ(albrecht.Terms(), 7);
    albrecht.SetTerms(20);
    EXPECT_EQ(albrecht.Terms(), 11);
    albrecht.SetTerms(1);
    EXPECT_EQ(albrecht.Terms(), 2);
    // Each coefficient set sums to 1, so the window is 1 at the centre.
    for (int t = 2; t <= 11; ++t) {
        albrecht.SetTerms(t);
        EXPECT_NEAR(albrecht.WindowWeight(0), 1.0f, 1e-6f) << t;
    }

    TLanczosKernel lanczos;
    lanczos.SetWidth(20);
    // 20 is clamped to 16. Then 0 and -2 leave the width at 16 rather than setting it, and Width()
    // and GetWidth() are expected to agree.
    EXPECT_EQ(lanczos.Width(), 16.0f);
    lanczos.SetWidth(0);
    EXPECT_EQ(lanczos.Width(), 16.0f);
    lanczos.SetWidth(-2);
    EXPECT_EQ(lanczos.GetWidth(), 16.0f);
    lanczos.SetWidth(2);
    EXPECT_EQ(lanczos.Filter(2.0f), 0.0f);
    EXPECT_NE(lanczos.Filter(1.5f), 0.0f);

    TGaussianKernel gaussian;
    EXPECT_EQ(gaussian.Sigma(), 1.33f);
    gaussian.SetSigma(0);
    EXPECT_EQ(gaussian.Sigma(), 1.33f);
    gaussian.SetSigma(2);
    // The window is 2 to the power -x^2 / sigma.
    EXPECT_NEAR(gaussian.WindowWeight(2), 0.25f, 1e-6f);

    TSinshKernel sinsh;
    sinsh.SetCoeff(0);
    // A zero coefficient is not kept; the test expects 0.5 afterwards.
    EXPECT_EQ(sinsh.Coeff(), 0.5f);
    sinsh.SetWidth(5);
    EXPECT_EQ(sinsh.GetWidth(), 5.0f);

    TCubicKernel cubic;
    cubic.SetCoeff(-1);
    // With a coefficient of -1 the weight at 0.5 is expected to be 0.625, against 0.5625 at the
    // default.
    EXPECT_NEAR(cubic.Filter(0.5f), 0.625f, 1e-6f);
}

TEST(Kernels, ParameterChangesTellTheObserverOnlyWhenTheValueChanges) {
    TCubicKernel cubic;
    int told = 0;
    cubic.FObserver = [&] { ++told; };
    // -0.5 must already be the coefficient, since setting it is expected to call FObserver no
    // times.
    cubic.SetCoeff(-0.5f);
    EXPECT_EQ(told, 0);
    cubic.SetCoeff(-0.75f);
    EXPECT_EQ(told, 1);
}

TEST(KernelList, FixedOrderAndNames) {
    const QStringList expected = {"Box",      "Linear",   "Cosine",  "Spline",   "Cubic",
                                  "Mitchell", "Albrecht", "Lanczos", "Gaussian", "Blackman",
                                  "Hann",     "Hamming",  "Sinsh",   "Hermite"};
    EXPECT_EQ(KernelNames(), expected);
    // The count and each index's class must match, since the value tables above address kernels by
    // these indices.
    EXPECT_EQ(KernelClassList().Count(), 14);
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(CreateKernel(i)->ClassName(), KernelClassList().At(i).ClassName);
    EXPECT_EQ(CreateKernel(DefaultKernelIndex)->ClassName(), "TCubicKernel");
    EXPECT_EQ(CreateKernel(PreviewKernelIndex)->ClassName(), "TLanczosKernel");
    EXPECT_EQ(CreateKernelByName("TGaussianKernel")->ClassName(), "TGaussianKernel");
    // Lookup is by class name only; the display name "Gaussian" yields nullptr.
    EXPECT_EQ(CreateKernelByName("Gaussian"), nullptr);
}

TEST(KernelList, IndexOutsideTheListRaisesTheListIndexError) {
    // Both ends are covered: one below zero, one just past the last index, and one far beyond.
    // FAIL is reached only if no EListError was thrown.
    for (int index : {-1, 14, 1000}) {
        try {
            CreateKernel(index);
            FAIL() << index;
        } catch (const EListError& e) {
            EXPECT_EQ(e.Message(), ListIndexErrorText(index));
        }
    }
}

TEST(KernelList, ClonesKeepTheirParameters) {
    TGaussianKernel g;
    g.SetSigma(0.7f);
    g.SetWidth(5);
    const auto copy = g.Clone();
    EXPECT_EQ(copy->GetWidth(), 5.0f);
    // Exact equality: the clone must reproduce the same weight as the original, not one within a
    // tolerance.
    EXPECT_EQ(copy->Filter(1.3f), g.Filter(1.3f));
}
