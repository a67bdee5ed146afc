#include "picturelist/ZarnelPictures.h"

#include "imaging/CodecLoadSave.h"
#include "picturelist/EXIFParsing.h"
#include "picturelist/ZarnelAnimations.h"
#include "picturelist/ZarnelObjects.h"
#include "picturelist/ZarnelThreadMessageQueue.h"
#include "platform/Bitmap32.h"
#include "platform/ExifData.h"

#include <QRegularExpression>
#include <array>
#include <cmath>

namespace {

// The codec's resampling filter for thumbnails: B-spline.
constexpr int ThumbnailFilter = 3;

const std::array<const char*, 35> FormatNames = {
    "Windows or OS/2 Bitmap",
    "Windows Icon",
    "JPEG - JFIF Compliant",
    "JPEG Network Graphics",
    "C64 Koala Graphics",
    "IFF Interleaved Bitmap",
    "Multiple Network Graphics",
    "Portable Bitmap (ASCII)",
    "Portable Bitmap (RAW)",
    "Kodak PhotoCD",
    "Zsoft Paintbrush",
    "Portable Greymap (ASCII)",
    "Portable Greymap (RAW)",
    "Portable Network Graphics",
    "Portable Pixelmap (ASCII)",
    "Portable Pixelmap (RAW)",
    "Sun Raster Image",
    "Truevision Targa",
    "Tagged Image File Format",
    "Wireless Bitmap",
    "Adobe Photoshop",
    "Dr. Halo",
    "X11 Bitmap Format",
    "X11 Pixmap Format",
    "DirectX Surface",
    "Graphics Interchange Format",
    "High Dynamic Range",
    "Raw fax format CCITT G.3",
    "Silicon Graphics SGI image format",
    "ILM OpenEXR",
    "JPEG-2000 codestream",
    "JPEG-2000 File Format",
    "Portable Floatmap",
    "Macintosh PICT",
    "RAW camera image",
};

bool KnownFormat(int format) {
    return format >= 0 && format < int(FormatNames.size());
}

} // namespace

TZarnelPictureItemProperties::TZarnelPictureItemProperties(TZarnel* parent)
    : TZarnelFileItemProperties(parent) {
    SetItemHeight(260);
}

QString GetFileTypeString(int format) {
    if (!KnownFormat(format)) return QStringLiteral("Unknown picture format");
    return QString::fromLatin1(FormatNames[size_t(format)]);
}

QString GetCompressionModeString(int format) {
    if (!KnownFormat(format)) return QString();
    switch (format) {
    case 2:
    case 3:
    case 9:
    case 29:
    case 30:
    case 31:
        return QStringLiteral("(lossy)");
    default:
        return QStringLiteral("(lossless)");
    }
}

QString PictureDescription(int format) {
    QString description = GetFileTypeString(format);
    const QString compression = GetCompressionModeString(format);
    if (!compression.isEmpty()) description += QLatin1Char(' ') + compression;
    return description;
}

void PictureLoaderWorker(const TPictureLoaderThreadParameters& parameters,
                         const TPictureLoaderThreadWork& work, TZarnelThreadMessageQueue& queue) {
    auto bitmap = std::make_unique<TBitmap32>();
    int width = 0, height = 0, format = -1;
    if (!LoadPictureThumbnail(work.FileName, *bitmap, parameters.PictureWidth, parameters.PictureHeight,
                              ThumbnailFilter, width, height, true, format))
        return;
    bitmap->SetDrawMode(dmBlend);

    auto picture = std::make_unique<TZarnelItemPicture>();
    picture->Parent = work.ParentZarnelItem;
    picture->ParentGUID = work.ParentGUID;
    picture->Index = -1;
    picture->ListingID = work.ListingID;
    picture->PaddingX = 0;
    picture->PaddingY = 0;
    picture->Align = work.Align;
    picture->SetAnimation(
        CreateItemAnimation(work.Animation, work.AnimationX, work.AnimationY, work.AnimationDuration));
    int x = work.X, y = work.Y;
    if (parameters.CenterIconsAbsolute) {
        const double scale = parameters.Scale > 0 ? parameters.Scale : 1.0;
        x += int(std::trunc(((parameters.PictureWidth - bitmap->Width()) / 2) / scale));
        y += int(std::trunc(((parameters.PictureHeight - bitmap->Height()) / 2) / scale));
    }
    picture->Position = QPoint(x, y);
    picture->Bitmap = std::move(bitmap);
    queue.Add(std::move(picture));

    if (work.DimensionsVisible) {
        auto text = std::make_unique<TZarnelItemText>();
        text->Parent = work.ParentZarnelItem;
        text->ParentGUID = work.ParentGUID;
        text->ListingID = work.ListingID;
        text->Index = 2;
        text->AnimState = asStarting;
        text->Text = QStringLiteral("%1 x %2").arg(width).arg(height);
        text->Font = parameters.DimensionsFont;
        text->Position = QPoint(parameters.DimensionsPosX, parameters.DimensionsPosY);
        text->SetAnimation(CreateItemAnimation(work.TextAnimation, work.TextAnimationX, work.TextAnimationY,
                                               work.TextAnimationDuration));
        queue.Add(std::move(text));
    }

    if (work.EXIFVisible) {
        QString summary;
        TExifData exif;
        exif.LoadFromGraphic(work.FileName);
        if (!exif.Empty()) summary = GetEXIFSummaryText(exif);
        if (!summary.isEmpty()) {
            static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
            auto text = std::make_unique<TZarnelItemTextMultiLine>();
            text->Parent = work.ParentZarnelItem;
            text->ParentGUID = work.ParentGUID;
            text->ListingID = work.ListingID;
            text->Index = -1;
            text->AnimState = asStarting;
            text->Text = summary.split(lineBreak);
            text->Font = parameters.EXIFFont;
            text->Position = QPoint(parameters.EXIFPosX, parameters.EXIFPosY);
            text->SetAnimation(CreateItemAnimation(work.EXIFTextAnimation, work.EXIFTextAnimationX,
                                                   work.EXIFTextAnimationY, work.EXIFTextAnimationDuration));
            queue.Add(std::move(text));
        }
    }
}

std::unique_ptr<TMultiThread2>
CreatePictureLoaderPool(std::unique_ptr<TPictureLoaderThreadParameters> parameters) {
    auto pool = std::make_unique<TMultiThread2>();
    pool->SetAutoFreeParameters(true);
    pool->SetParameters(parameters.release());
    pool->SetThreadWorkerCallback([](TMultiThreadThread&, const TMultiThreadObject* shared,
                                     TMultiThreadObjectPtr& data, TMultiThreadObjectPtr&) {
        const auto* params = dynamic_cast<const TPictureLoaderThreadParameters*>(shared);
        const auto* work = dynamic_cast<const TPictureLoaderThreadWork*>(data.get());
        if (params && work && params->Queue) PictureLoaderWorker(*params, *work, *params->Queue);
    });
    pool->ThreadPriority = tpLower;
    pool->Start();
    return pool;
}
