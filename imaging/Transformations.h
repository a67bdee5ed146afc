#pragma once
// Coordinate transformations (twirl, bloat), the transformer that samples a
// bitmap through one, the regular rasterizer that walks the destination
// pixels, and TransformBitmap, which drives them.

#include "platform/Bitmap32.h"
#include "platform/Bitmap32Transfer.h"

#include <QString>
#include <functional>

PELLATRIX_DECLARE_EXCEPTION(ETransformNotImplemented, Exception)
PELLATRIX_DECLARE_EXCEPTION(ENestedException, Exception)

struct TIntPoint {
    int X = 0, Y = 0;
};
struct TFixedPoint {
    TFixed X = 0, Y = 0;
};
struct TFloatPoint {
    float X = 0, Y = 0;
};

// A mapping between destination and source coordinates, prepared lazily:
// any change clears TransformValid and the next mapping prepares again.
class TTransformation {
public:
    TTransformation() = default;
    TTransformation(const TTransformation&) = delete;
    TTransformation& operator=(const TTransformation&) = delete;
    virtual ~TTransformation() = default;

    virtual QString ClassName() const = 0;

    const TFloatRect& SrcRect() const { return FSrcRect; }
    void SetSrcRect(const TFloatRect& value);

    // Prepared constants match the parameters.
    bool TransformValid = false;
    std::function<void(TTransformation& sender)> OnChange;
    // Clears TransformValid, then tells OnChange.
    virtual void Changed();

    virtual void PrepareMapping() {}
    // Integer: through 16.16, back with (v + 0x7FFF) shr 16.
    virtual TIntPoint ReverseTransformInt(TIntPoint p);
    // 16.16: through floats (v / 65536), back with Round(v * 65536).
    virtual TFixedPoint ReverseTransformFixed(TFixedPoint p);
    // The mapping itself; raises ETransformNotImplemented here.
    virtual TFloatPoint ReverseTransformFloat(TFloatPoint p);
    virtual TIntPoint TransformInt(TIntPoint p);
    virtual TFixedPoint TransformFixed(TFixedPoint p);
    virtual TFloatPoint TransformFloat(TFloatPoint p);
    virtual bool HasTransformedBounds() const { return true; }
    // True when, once prepared, the mappings may run on several threads at once.
    virtual bool ConcurrentMapping() const { return false; }
    // The rectangle a result can cover; the source rectangle itself here.
    virtual TFloatRect GetTransformedBounds(const TFloatRect& srcRect) { return srcRect; }

    // Entry points that prepare first when needed.
    TIntPoint ReverseTransform(TIntPoint p);
    TFixedPoint ReverseTransform(TFixedPoint p);
    TFloatPoint ReverseTransform(TFloatPoint p);
    TIntPoint Transform(TIntPoint p);
    TFixedPoint Transform(TFixedPoint p);
    TFloatPoint Transform(TFloatPoint p);
    TFloatRect GetTransformedBounds() { return GetTransformedBounds(FSrcRect); }

protected:
    void EnsurePrepared() {
        if (!TransformValid) PrepareMapping();
    }

    TFloatRect FSrcRect;
};

// Turns each point about the centre by Twirl radians per pixel of distance.
class TTwirlTransformation : public TTransformation {
public:
    QString ClassName() const override { return QStringLiteral("TTwirlTransformation"); }
    float Twirl() const { return FTwirl; }
    void SetTwirl(float value);

    void PrepareMapping() override;
    TFloatPoint ReverseTransformFloat(TFloatPoint p) override;
    bool ConcurrentMapping() const override { return true; }
    // A square around the centre, half-side the larger half extent times pi/2.
    TFloatRect GetTransformedBounds(const TFloatRect& srcRect) override;
    using TTransformation::GetTransformedBounds;

private:
    float Frx = 0, Fry = 0;
    float FTwirl = 0.03f;
};

// Pushes points outward from (or, with a negative power, toward) the centre;
// edges and centre stay in place.
class TBloatTransformation : public TTransformation {
public:
    QString ClassName() const override { return QStringLiteral("TBloatTransformation"); }
    float BloatPower() const { return FBloatPower; }
    void SetBloatPower(float value);

    void PrepareMapping() override;
    TFloatPoint ReverseTransformFloat(TFloatPoint p) override;
    TFloatPoint TransformFloat(TFloatPoint p) override;
    bool ConcurrentMapping() const override { return true; }

private:
    float FBloatPower = 0.3f;
    float FBP = 0, FPiW = 0, FPiH = 0;
};

// A sampler that hands every request to an inner sampler (not owned).
class TNestedSampler : public TCustomSampler {
public:
    explicit TNestedSampler(TCustomSampler* sampler = nullptr) : FSampler(sampler) {}
    TCustomSampler* Sampler() const { return FSampler; }
    void SetSampler(TCustomSampler* value) { FSampler = value; }

    TColor32 GetSampleInt(int X, int Y) override { return Inner().GetSampleInt(X, Y); }
    TColor32 GetSampleFixed(TFixed X, TFixed Y) override { return Inner().GetSampleFixed(X, Y); }
    TColor32 GetSampleFloat(float X, float Y) override { return Inner().GetSampleFloat(X, Y); }
    // These raise ENestedException "Nested sampler is nil" without an inner sampler.
    void PrepareSampling() override { Inner().PrepareSampling(); }
    void FinalizeSampling() override { Inner().FinalizeSampling(); }
    bool HasBounds() const override { return Inner().HasBounds(); }
    TFloatRect GetSampleBounds() const override { return Inner().GetSampleBounds(); }
    bool ConcurrentSampling() const override { return FSampler && FSampler->ConcurrentSampling(); }

protected:
    TCustomSampler& Inner() const;
    TCustomSampler* FSampler;
};

// Samples the inner sampler at the reverse-transformed position of each
// destination point. Owns neither the sampler nor the transformation.
class TTransformer : public TNestedSampler {
public:
    TTransformer(TCustomSampler* sampler, TTransformation* transformation)
        : TNestedSampler(sampler), FTransformation(transformation) {}
    TTransformation* Transformation() const { return FTransformation; }
    void SetTransformation(TTransformation* value) { FTransformation = value; }

    TColor32 GetSampleInt(int X, int Y) override;
    TColor32 GetSampleFixed(TFixed X, TFixed Y) override;
    TColor32 GetSampleFloat(float X, float Y) override;
    // The inner sampler's preparation, then the transformation's when needed.
    void PrepareSampling() override;
    bool HasBounds() const override;
    TFloatRect GetSampleBounds() const override;
    bool ConcurrentSampling() const override {
        return TNestedSampler::ConcurrentSampling() && FTransformation &&
               FTransformation->ConcurrentMapping();
    }

private:
    TTransformation* FTransformation;
};

// Fills destination rectangles from a sampler (not owned), combining each
// sample into its pixel by the combine settings.
class TRasterizer {
public:
    TRasterizer() = default;
    TRasterizer(const TRasterizer&) = delete;
    TRasterizer& operator=(const TRasterizer&) = delete;
    virtual ~TRasterizer() = default;

    TCustomSampler* Sampler() const { return FSampler; }
    void SetSampler(TCustomSampler* value) { FSampler = value; }
    // Takes a bitmap's combine settings.
    void Assign(const TBitmap32& src);
    const TCombineInfo& CombineInfo() const { return FCombine; }
    void SetCombineInfo(const TCombineInfo& value);

    void Rasterize(TBitmap32& Dst);
    void Rasterize(TBitmap32& Dst, const TRect& DstRect);
    void Rasterize(TBitmap32& Dst, const TRect& DstRect, const TBitmap32& Src);
    void Rasterize(TBitmap32& Dst, const TRect& DstRect, const TCombineInfo& combine);

protected:
    virtual void RasterizeRect(TBitmap32& Dst, const TRect& R) = 0;

    TCustomSampler* FSampler = nullptr;
    TCombineInfo FCombine; // source alpha 255, dmOpaque, cmBlend, no callback, 0xFF000000
};

class TRegularRasterizer : public TRasterizer {
public:
    // Rows after which the destination is told of its changes; 0: at the end only.
    int UpdateRowCount() const { return FUpdateRowCount; }
    void SetUpdateRowCount(int value) { FUpdateRowCount = value; }

protected:
    void RasterizeRect(TBitmap32& Dst, const TRect& R) override;

private:
    int FUpdateRowCount = 0;
};

// Draws Src into Dst through the transformation, sampling Src through its
// own resampler and combining by Src's settings, within Dst's clip rectangle.
void TransformBitmap(TBitmap32& Dst, const TBitmap32& Src, TTransformation& Transformation);
void TransformBitmap(TBitmap32& Dst, const TBitmap32& Src, TTransformation& Transformation,
                     TRasterizer& Rasterizer);
void TransformBitmap(TBitmap32& Dst, const TBitmap32& Src, TTransformation& Transformation,
                     TRasterizer& Rasterizer, const TRect& DstRect);

// Makes the one-pixel frame of R (cut to the bitmap) transparent, keeping its colour.
void MakeBorderTransparent(TBitmap32& B, const TRect& R);

// The twirl and bloat steps' procedure on a payload bitmap: frame made
// transparent, then transformed into a new bitmap that samples, and is
// resampled later, through a kernel resampler with the kernel at kernelIndex
// of KernelClassList, drawn in blend mode, and assigned back. Raises the
// list-index error for an index outside the list before anything changes.
void TransformPayloadBitmap(TBitmap32& Bitmap, TTransformation& Transformation, int kernelIndex);
