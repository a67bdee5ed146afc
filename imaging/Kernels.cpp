/*
 * Defines the one-dimensional filter functions of the resampling kernels and a registry that
 * builds kernel instances by index or class name. Windowed sinc kernels share one Filter that
 * multiplies Sinc by a subclass's WindowWeight inside FWidth; the window subclasses supply only
 * that weight. Each setter calls Changed() only when the stored value really changes, so setting
 * the same value twice notifies once. The registry is built on the first call to KernelClassList,
 * with the fourteen built-in kernels in a fixed order that gives their indexes.
 */
#include "imaging/Kernels.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double Pi = 3.14159265358979323846;

// sin(pi a) / (pi a) with pi a rounded to single precision first; 1 at 0.
float Sinc(float a) {
    // Without this the division below would be 0/0; 1 is the limit of the ratio at 0.
    if (a == 0.0f) return 1.0f;
    const float x = float(Pi * double(a));
    return float(std::sin(double(x)) / double(x));
}

// Coefficient sets of the Albrecht window, coef[0] first, for 2 to 11 terms.
constexpr double AlbrechtCoefficients[10][11] = {
    {0.5383553946707251, 0.4616446053292749},
    {0.346100822018625, 0.497340635096738, 0.156558542884637},
    {0.226982412792069, 0.457254070828427, 0.273199027957384, 0.0425644884221201},
    {0.14894260601583, 0.386001173639176, 0.340977403214053, 0.1139879604246, 0.0100908567063414},
    {0.0971676200107429, 0.308845222524055, 0.362623371437917, 0.188953325525116, 0.0402095714148751,
     0.0022008890872942},
    {0.0639644241143904, 0.239938645993528, 0.350159563238205, 0.247741118970808, 0.085438256055858,
     0.0123202033692932, 0.000437788257917735},
    {0.0421072107042137, 0.182076226633776, 0.317713781059942, 0.284438001373442, 0.136762237777383,
     0.0334038053504025, 0.00341677216705768, 8.19649337831348e-05},
    {0.0276143731612611, 0.135382228758844, 0.275287234472237, 0.298843335317801, 0.185319330279284,
     0.0648884482549063, 0.0117641910285655, 0.000885987580106899, 1.48711469943406e-05},
    {0.0179908225352538, 0.098795958606521, 0.229883817001211, 0.294113019095183, 0.224338977814325,
     0.103248806248099, 0.0275674109448523, 0.00383958622947123, 0.000218971708430106, 2.62981665347889e-06},
    {0.0118717127796602, 0.0719533651951142, 0.187887160922585, 0.275808174097291, 0.248904243244464,
     0.141729867200712, 0.0502002976228256, 0.0104589649084984, 0.0011361511274166, 4.96285981703436e-05,
     4.3430326268572e-07},
};

} // namespace

float TBoxKernel::Filter(float Value) const {
    // Both ends are inclusive, so a sample exactly ±0.5 away gets weight 1 from both neighbours.
    return (Value >= -0.5f && Value <= 0.5f) ? 1.0f : 0.0f;
}

float TLinearKernel::Filter(float Value) const {
    // A triangle: -0.25 gives 0.75, while 1.0 falls outside both half-open ranges and gives 0.
    if (Value >= -1.0f && Value < 0.0f) return Value + 1.0f;
    if (Value >= 0.0f && Value < 1.0f) return 1.0f - Value;
    return 0.0f;
}

float TCosineKernel::Filter(float Value) const {
    // 0 gives 1, ±0.5 gives 0.5, and the curve reaches 0 at ±1.
    if (std::fabs(Value) < 1.0f) return float((std::cos(double(Value) * Pi) + 1.0) * 0.5);
    return 0.0f;
}

float TSplineKernel::Filter(float Value) const {
    const float a = std::fabs(Value);
    if (a < 1.0f) {
        const float a2 = a * a;
        const float a3 = a2 * a;
        // The branches meet at 1: 0.5 - 1 + 2/3 = 1/6 here, and t = 1 gives 1/6 below.
        return float(0.5 * double(a3) - double(a2) + 2.0 / 3.0);
    }
    if (a < 2.0f) {
        const float t = 2.0f - a;
        const float t3 = t * t * t;
        return float(double(t3) / 6.0);
    }
    return 0.0f;
}

float TCubicKernel::Filter(float Value) const {
    const double a = std::fabs(double(Value)), c = FCoeff;
    // For any c this is 1 at 0 and 0 at 1 and 2: (c+2)-(c+3)+1 = 0, c(1-5+8-4) = 0 and
    // c(8-20+16-4) = 0.
    if (a < 1.0) return float((c + 2.0) * a * a * a - (c + 3.0) * a * a + 1.0);
    if (a < 2.0) return float(c * (a * a * a - 5.0 * a * a + 8.0 * a - 4.0));
    return 0.0f;
}

void TCubicKernel::SetCoeff(float value) {
    if (value == FCoeff) return;
    FCoeff = value;
    Changed();
}

float TMitchellKernel::Filter(float Value) const {
    constexpr double OneEighteenth = 0.05555555555555555;
    const double a = std::fabs(double(Value));
    // 0 gives 16/18; at 1 both branches give 1/18; at 2 the outer one gives 0.
    if (a < 1.0) return float((21.0 * a * a * a - 36.0 * a * a + 16.0) * OneEighteenth);
    if (a < 2.0) return float((-7.0 * a * a * a + 36.0 * a * a - 60.0 * a + 32.0) * OneEighteenth);
    return 0.0f;
}

float TWindowedSincKernel::Filter(float Value) const {
    const float a = std::fabs(Value);
    if (a < FWidth) return Sinc(a) * WindowWeight(a);
    return 0.0f;
}

void TWindowedSincKernel::SetWidth(float value) {
    // The negated test also turns away NaN, not only zero and negatives; widths above 16 are
    // capped.
    if (!(value > 0.0f)) return;
    value = std::min(value, 16.0f);
    if (value == FWidth) return;
    FWidth = value;
    // The reciprocal is cached so that the windows multiply by it instead of dividing.
    FWidthReciprocal = 1.0f / value;
    Changed();
}

TAlbrechtKernel::TAlbrechtKernel() {
    // Row FTerms - 2 holds the set for FTerms terms.
    std::copy_n(AlbrechtCoefficients[FTerms - 2], FTerms, FCoefPointer);
}

void TAlbrechtKernel::SetTerms(int value) {
    value = std::clamp(value, 2, 11);
    if (value == FTerms) return;
    FTerms = value;
    // Entries from a longer earlier set are cleared before the shorter one is copied in.
    std::fill(std::begin(FCoefPointer), std::end(FCoefPointer), 0.0);
    std::copy_n(AlbrechtCoefficients[FTerms - 2], FTerms, FCoefPointer);
    Changed();
}

float TAlbrechtKernel::WindowWeight(float Value) const {
    // Horner's rule for the sum of coef[k] * c^k with c = cos(pi * Value / width); at 0 with two
    // terms, c = 1 and the result is 0.4616 + 0.5384 = 1.
    const double c = std::cos(Pi * double(Value) * double(FWidthReciprocal));
    float result = float(FCoefPointer[FTerms - 1]);
    for (int k = FTerms - 2; k >= 0; --k)
        result = float(double(result) * c + FCoefPointer[k]);
    return result;
}

float TLanczosKernel::WindowWeight(float Value) const {
    // The window is the sinc stretched to the width, so it reaches 0 at Value = width.
    return Sinc(Value * FWidthReciprocal);
}

// Stores -ln 2 / sigma, so the window is 2^(-Value² / sigma): 1 at 0 and 0.5 where Value² equals
// sigma.
TGaussianKernel::TGaussianKernel() : FSigmaReciprocalLn2(float(-std::log(2.0) / double(FSigma))) {}

float TGaussianKernel::WindowWeight(float Value) const {
    return float(std::exp(double(Value) * double(Value) * double(FSigmaReciprocalLn2)));
}

void TGaussianKernel::SetSigma(float value) {
    // A zero sigma is skipped because the reciprocal would divide by it.
    if (value == 0.0f || value == FSigma) return;
    FSigma = value;
    FSigmaReciprocalLn2 = float(-std::log(2.0) / double(value));
    Changed();
}

namespace {

double WindowCosine(float value, float widthReciprocal) {
    return std::cos(Pi * double(value) * double(widthReciprocal));
}

} // namespace

float TBlackmanKernel::WindowWeight(float Value) const {
    // With cos 2θ = 2c² - 1 this equals 0.42 + 0.5 cos θ + 0.08 cos 2θ; at 0 it gives 0.34 + 0.5 +
    // 0.16 = 1.
    const double c = float(WindowCosine(Value, FWidthReciprocal));
    return float(0.34 + 0.5 * c + 0.16 * c * c);
}

float THannKernel::WindowWeight(float Value) const {
    return float(0.5 + 0.5 * WindowCosine(Value, FWidthReciprocal));
}

float THammingKernel::WindowWeight(float Value) const {
    // 1 at 0 and 0.08 at the width, where the cosine is -1.
    return float(0.54 + 0.46 * WindowCosine(Value, FWidthReciprocal));
}

float TSinshKernel::Filter(float Value) const {
    // Both sin and sinh give 0 here; the limit of the ratio is c·π·v / (c·π·v) = 1.
    if (Value == 0.0f) return 1.0f;
    const double v = Value, c = FCoeff;
    return float(c * std::sin(Pi * v) / std::sinh(c * Pi * v));
}

void TSinshKernel::SetWidth(float value) {
    if (value == FWidth) return;
    FWidth = value;
    Changed();
}

void TSinshKernel::SetCoeff(float value) {
    // A zero coefficient would make every value 0 / 0.
    if (value == 0.0f || value == FCoeff) return;
    FCoeff = value;
    Changed();
}

float THermiteKernel::Filter(float Value) const {
    // The floor picks one of four unit segments over -2..2 and u is the fraction within it;
    // outside those segments the result is 0.
    const float kf = std::floor(Value);
    const double u = std::fabs(double(kf - Value));
    const double u2 = u * u, u3 = u2 * u;
    const double h00 = 2 * u3 - 3 * u2 + 1, h01 = -2 * u3 + 3 * u2, h10 = u3 - 2 * u2 + u, h11 = u3 - u2;
    // With tension 0 and bias 0, g = P = M = 0.5; then Value 0 gives h00 = 1 and Value -1 gives 0.
    const double g = (1.0 - double(FTension)) / 2.0;
    const double P = (1.0 + double(FBias)) * g, M = (1.0 - double(FBias)) * g;
    if (kf == -2.0f) return float(h11 * M);
    if (kf == -1.0f) return float(h01 + h10 * M + h11 * (P - M));
    if (kf == 0.0f) return float(h00 + h10 * (P - M) - h11 * P);
    if (kf == 1.0f) return float(-h10 * P);
    return 0.0f;
}

void THermiteKernel::SetBias(float value) {
    if (value == FBias) return;
    FBias = value;
    Changed();
}

void THermiteKernel::SetTension(float value) {
    if (value == FTension) return;
    FTension = value;
    Changed();
}

template <class T> static void RegisterKernel(TClassList<TCustomKernel>& list) {
    // A temporary instance exists only to read its class name; the factory makes a new instance on
    // each call.
    list.Register(T().ClassName(), [] { return std::make_unique<T>(); });
}

TClassList<TCustomKernel>& KernelClassList() {
    // The lambda runs once, on the first call; its registration order fixes the indexes
    // CreateKernel uses.
    static TClassList<TCustomKernel> list = [] {
        TClassList<TCustomKernel> l;
        RegisterKernel<TBoxKernel>(l);
        RegisterKernel<TLinearKernel>(l);
        RegisterKernel<TCosineKernel>(l);
        RegisterKernel<TSplineKernel>(l);
        RegisterKernel<TCubicKernel>(l);
        RegisterKernel<TMitchellKernel>(l);
        RegisterKernel<TAlbrechtKernel>(l);
        RegisterKernel<TLanczosKernel>(l);
        RegisterKernel<TGaussianKernel>(l);
        RegisterKernel<TBlackmanKernel>(l);
        RegisterKernel<THannKernel>(l);
        RegisterKernel<THammingKernel>(l);
        RegisterKernel<TSinshKernel>(l);
        RegisterKernel<THermiteKernel>(l);
        return l;
    }();
    return list;
}

void RegisterKernelClass(const QString& className, TClassList<TCustomKernel>::TFactory factory) {
    // Going through KernelClassList means the built-in kernels are registered before any class
    // added here.
    KernelClassList().Register(className, std::move(factory));
}

std::unique_ptr<TCustomKernel> CreateKernel(int index) {
    return KernelClassList().CreateByIndex(index);
}

std::unique_ptr<TCustomKernel> CreateKernelByName(const QString& className) {
    return KernelClassList().CreateByName(className);
}

QStringList KernelNames() {
    return KernelClassList().DisplayNames(QStringLiteral("Kernel"));
}
