// Reconstruction kernels: values, parameter limits and the kernel list.

#include "imaging/Kernels.h"

#include <gtest/gtest.h>

#include <cmath>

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
        EXPECT_NEAR(kernel->Filter(c.x), c.value, 2e-6f)
            << kernel->ClassName().toStdString() << " at " << c.x;
    }
    EXPECT_EQ(CreateKernel(5)->Filter(0), 16.0f / 18.0f);
    EXPECT_NE(CreateKernel(7)->Filter(2.9f), 0.0f);
}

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
    EXPECT_NE(hermite.Filter(0.5f), cubic.Filter(0.5f));
}

TEST(Kernels, ParameterLimits) {
    TAlbrechtKernel albrecht;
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
    EXPECT_EQ(sinsh.Coeff(), 0.5f);
    sinsh.SetWidth(5);
    EXPECT_EQ(sinsh.GetWidth(), 5.0f);

    TCubicKernel cubic;
    cubic.SetCoeff(-1);
    EXPECT_NEAR(cubic.Filter(0.5f), 0.625f, 1e-6f);
}

TEST(Kernels, ParameterChangesTellTheObserverOnlyWhenTheValueChanges) {
    TCubicKernel cubic;
    int told = 0;
    cubic.FObserver = [&] { ++told; };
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
    EXPECT_EQ(KernelClassList().Count(), 14);
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(CreateKernel(i)->ClassName(), KernelClassList().At(i).ClassName);
    EXPECT_EQ(CreateKernel(DefaultKernelIndex)->ClassName(), "TCubicKernel");
    EXPECT_EQ(CreateKernel(PreviewKernelIndex)->ClassName(), "TLanczosKernel");
    EXPECT_EQ(CreateKernelByName("TGaussianKernel")->ClassName(), "TGaussianKernel");
    EXPECT_EQ(CreateKernelByName("Gaussian"), nullptr);
}

TEST(KernelList, IndexOutsideTheListRaisesTheListIndexError) {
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
    EXPECT_EQ(copy->Filter(1.3f), g.Filter(1.3f));
}
