#pragma once
// Reconstruction kernels: one-dimensional weight functions applied
// separably in x and y, and the ordered kernel list whose positions are the
// "Resampler index" stored in presets.

#include "platform/Bitmap32.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class TCustomKernel {
public:
    TCustomKernel() = default;
    TCustomKernel(const TCustomKernel&) = default;
    TCustomKernel& operator=(const TCustomKernel&) = delete;
    virtual ~TCustomKernel() = default;

    virtual QString ClassName() const = 0;
    // A kernel of the same class with the same parameters.
    virtual std::unique_ptr<TCustomKernel> Clone() const = 0;
    // True when resamplers clamp every computed channel to 0..255.
    virtual bool NeedsClamping() const { return false; }
    // The weight at distance Value.
    virtual float Filter(float Value) const = 0;
    // The support radius; the resamplers evaluate the kernel only within it.
    virtual float GetWidth() const = 0;

    // Told about parameter changes; nobody needs it so far.
    std::function<void()> FObserver;

protected:
    void Changed() {
        if (FObserver) FObserver();
    }
};

// sinc(Value) times a window, zero from Width on.
class TWindowedSincKernel : public TCustomKernel {
public:
    bool NeedsClamping() const override { return true; }
    float Filter(float Value) const override;
    float GetWidth() const override { return FWidth; }
    virtual float WindowWeight(float Value) const = 0;

    float Width() const { return FWidth; }
    // Values above 16 become 16; a width of 0 or less is ignored.
    void SetWidth(float value);

protected:
    float FWidth = 3.0f;
    float FWidthReciprocal = 1.0f / 3.0f;
};

#define PELLATRIX_KERNEL_CLASS(Name)                                                                         \
    QString ClassName() const override {                                                                     \
        return QStringLiteral(#Name);                                                                        \
    }                                                                                                        \
    std::unique_ptr<TCustomKernel> Clone() const override {                                                  \
        return std::make_unique<Name>(*this);                                                                \
    }

class TBoxKernel : public TCustomKernel {
public:
    PELLATRIX_KERNEL_CLASS(TBoxKernel)
    float Filter(float Value) const override;
    float GetWidth() const override { return 1.0f; }
};

class TLinearKernel : public TCustomKernel {
public:
    PELLATRIX_KERNEL_CLASS(TLinearKernel)
    float Filter(float Value) const override;
    float GetWidth() const override { return 1.0f; }
};

class TCosineKernel : public TCustomKernel {
public:
    PELLATRIX_KERNEL_CLASS(TCosineKernel)
    float Filter(float Value) const override;
    float GetWidth() const override { return 1.0f; }
};

class TSplineKernel : public TCustomKernel {
public:
    PELLATRIX_KERNEL_CLASS(TSplineKernel)
    bool NeedsClamping() const override { return true; }
    float Filter(float Value) const override;
    float GetWidth() const override { return 2.0f; }
};

class TCubicKernel : public TCustomKernel {
public:
    PELLATRIX_KERNEL_CLASS(TCubicKernel)
    bool NeedsClamping() const override { return true; }
    float Filter(float Value) const override;
    float GetWidth() const override { return 2.0f; }
    float Coeff() const { return FCoeff; }
    void SetCoeff(float value);

private:
    float FCoeff = -0.5f;
};

class TMitchellKernel : public TCustomKernel {
public:
    PELLATRIX_KERNEL_CLASS(TMitchellKernel)
    bool NeedsClamping() const override { return true; }
    float Filter(float Value) const override;
    float GetWidth() const override { return 2.0f; }
};

class TAlbrechtKernel : public TWindowedSincKernel {
public:
    PELLATRIX_KERNEL_CLASS(TAlbrechtKernel)
    TAlbrechtKernel();
    float WindowWeight(float Value) const override;
    int Terms() const { return FTerms; }
    // Limited to 2..11; takes the coefficient set for that many terms.
    void SetTerms(int value);

private:
    int FTerms = 7;
    double FCoefPointer[11] = {};
};

class TLanczosKernel : public TWindowedSincKernel {
public:
    PELLATRIX_KERNEL_CLASS(TLanczosKernel)
    float WindowWeight(float Value) const override;
};

class TGaussianKernel : public TWindowedSincKernel {
public:
    PELLATRIX_KERNEL_CLASS(TGaussianKernel)
    TGaussianKernel();
    float WindowWeight(float Value) const override;
    float Sigma() const { return FSigma; }
    // 0 is ignored.
    void SetSigma(float value);

private:
    float FSigma = 1.33f;
    float FSigmaReciprocalLn2;
};

class TBlackmanKernel : public TWindowedSincKernel {
public:
    PELLATRIX_KERNEL_CLASS(TBlackmanKernel)
    float WindowWeight(float Value) const override;
};

class THannKernel : public TWindowedSincKernel {
public:
    PELLATRIX_KERNEL_CLASS(THannKernel)
    float WindowWeight(float Value) const override;
};

class THammingKernel : public TWindowedSincKernel {
public:
    PELLATRIX_KERNEL_CLASS(THammingKernel)
    float WindowWeight(float Value) const override;
};

// Not cut off by itself; the resamplers stop at Width.
class TSinshKernel : public TCustomKernel {
public:
    PELLATRIX_KERNEL_CLASS(TSinshKernel)
    bool NeedsClamping() const override { return true; }
    float Filter(float Value) const override;
    float GetWidth() const override { return FWidth; }
    float Width() const { return FWidth; }
    void SetWidth(float value);
    float Coeff() const { return FCoeff; }
    // 0 is ignored.
    void SetCoeff(float value);

private:
    float FWidth = 3.0f;
    float FCoeff = 0.5f;
};

// With bias and tension 0 this is the cubic kernel with coefficient -0.5.
class THermiteKernel : public TCustomKernel {
public:
    PELLATRIX_KERNEL_CLASS(THermiteKernel)
    bool NeedsClamping() const override { return true; }
    float Filter(float Value) const override;
    float GetWidth() const override { return 2.0f; }
    float Bias() const { return FBias; }
    void SetBias(float value);
    float Tension() const { return FTension; }
    void SetTension(float value);

private:
    float FBias = 0.0f;
    float FTension = 0.0f;
};

#undef PELLATRIX_KERNEL_CLASS

// The kernel classes in their fixed order: Box, Linear, Cosine, Spline,
// Cubic, Mitchell, Albrecht, Lanczos, Gaussian, Blackman, Hann, Hamming,
// Sinsh, Hermite.
TClassList<TCustomKernel>& KernelClassList();
void RegisterKernelClass(const QString& className, TClassList<TCustomKernel>::TFactory factory);

// A new kernel with default parameters; raises EListError with the
// list-index text for a position outside the list.
std::unique_ptr<TCustomKernel> CreateKernel(int index);
// Null for a name not in the list.
std::unique_ptr<TCustomKernel> CreateKernelByName(const QString& className);
// The names for the resampler combo boxes ("Box", "Linear", ...), in list order.
QStringList KernelNames();

constexpr int DefaultKernelIndex = 4; // cubic
constexpr int PreviewKernelIndex = 7; // Lanczos
