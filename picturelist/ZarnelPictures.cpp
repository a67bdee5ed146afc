/*
 * Builds a list of picture entries from files and from pictures already in memory. LookAtPicture
 * checks a file: it stats it, opens it once, detects its format, can read the pixel size from the
 * header, and takes its times. AddLookedAt then turns that result into an item with text rows and
 * queues the item into InQueue. With multithreaded loading, a worker pool decodes thumbnails and
 * adds pixel-size and EXIF rows to the same InQueue, tied to their item by pointer and GUID;
 * without it, the thumbnail is decoded at once. Many files are added in slices: a second pool
 * looks ahead at the waiting files under tickets, and AddPendingFiles adds them in order within a
 * time budget.
 */
#include "picturelist/ZarnelPictures.h"

#include "imaging/CodecFile.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/DecodeMemory.h"
#include "imaging/FreeImageBinding.h"
#include "imaging/ResizeRoutines.h"
#include "picturelist/EXIFParsing.h"
#include "picturelist/ImgSize.h"
#include "picturelist/MalvoShellGlobal.h"
#include "picturelist/ZarnelAnimations.h"
#include "picturelist/ZarnelFolderWalk.h"
#include "picturelist/ZarnelHelper.h"
#include "picturelist/ZarnelObjects.h"
#include "picturelist/ZarnelThreadMessageQueue.h"
#include "platform/Bitmap32.h"
#include "platform/Exceptions.h"
#include "platform/ExifData.h"
#include "platform/LayerCanvas.h"
#include "platform/MathUtils.h"
#include "platform/Streams.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QRegularExpression>
#include <QScopeGuard>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace {

// The codec's resampling filter for thumbnails: B-spline.
constexpr int ThumbnailFilter = 3;

// The picture list's own reference to the codec library, beside the
// program's: taken when the program starts, released when it ends.
const TFreeImageLibraryReference PictureListCodecReference;

// Display names indexed by the codec's format number; KnownFormat keeps lookups inside its 35
// entries, so formats 0 to 34 have a name.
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

// The pixel-size text, for example 640 and 480 give "640 x 480".
QString DimensionsText(int width, int height) {
    return QStringLiteral("%1 x %2").arg(width).arg(height);
}

// Rejects -1, which is what format detection leaves for an unrecognised file, and any value past
// the end of FormatNames.
bool KnownFormat(int format) {
    return format >= 0 && format < int(FormatNames.size());
}

} // namespace

// Starts item height at 260, the same height ApplyPictureTheme later sets.
TZarnelPictureItemProperties::TZarnelPictureItemProperties(TZarnel* parent)
    : TZarnelFileItemProperties(parent) {
    SetItemHeight(260);
}

// An out-of-range format, such as -1, gets a fixed fallback text instead of a table lookup.
QString GetFileTypeString(int format) {
    if (!KnownFormat(format)) return QStringLiteral("Unknown picture format");
    return QString::fromLatin1(FormatNames[size_t(format)]);
}

// Unknown formats get an empty string, so callers can skip the suffix. In the FormatNames table,
// the six "lossy" indices are the JPEG, JNG, PhotoCD, OpenEXR and both JPEG-2000 entries; every
// other known format reads "(lossless)".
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

// For example, format 13 gives "Portable Network Graphics (lossless)". Format -1 gives only the
// fallback type text, because its compression string is empty.
QString PictureDescription(int format) {
    QString description = GetFileTypeString(format);
    const QString compression = GetCompressionModeString(format);
    if (!compression.isEmpty()) description += QLatin1Char(' ') + compression;
    return description;
}

namespace {

// The formats whose pixel size the file's header tells.
bool HasSizeInHeader(int format) {
    // Only these formats have their header size kept in a worker's size row or probed by
    // LookAtPicture; they match the cases ProbePictureSize handles.
    return format == 0 || format == 2 || format == 13 || format == 25;
}

// The pixel-size row of the job's item: replaces text row 2, which says
// "Loading..." until the worker is done.
std::unique_ptr<TPictureSizeText> DimensionsRow(const TPictureLoaderThreadParameters& parameters,
                                                const TPictureLoaderThreadWork& work,
                                                const QString& caption) {
    // The row carries the job's item pointer, GUID and listing ID so that it lands on the item it
    // was made for. Its font and position come from the pool's parameters, and its animation comes
    // from the job.
    auto text = std::make_unique<TPictureSizeText>();
    text->Parent = work.ParentZarnelItem;
    text->ParentGUID = work.ParentGUID;
    text->ListingID = work.ListingID;
    text->Index = 2;
    text->AnimState = asStarting;
    text->Text = caption;
    text->Font = parameters.DimensionsFont;
    text->Position = QPoint(parameters.DimensionsPosX, parameters.DimensionsPosY);
    text->SetAnimation(CreateItemAnimation(work.TextAnimation, work.TextAnimationX, work.TextAnimationY,
                                           work.TextAnimationDuration));
    return text;
}

} // namespace

// Turns a refusal into a caption. For example, "it is not a regular file" loses "it " and then "is
// ", and its first letter is raised, giving "Not a regular file". An empty failure uses
// PictureNotDecodable instead.
QString PictureNotLoadedText(const QString& failure) {
    QString text = failure.isEmpty() ? QString::fromLatin1(PictureNotDecodable) : failure;
    // "it is not a regular file" reads "Not a regular file".
    for (const QLatin1String subject : {QLatin1String("it "), QLatin1String("is ")})
        if (text.startsWith(subject)) text.remove(0, subject.size());
    // Guards the empty case, which the prefix stripping could otherwise leave for indexing.
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

// Runs on a pool thread and reports only through the queue. It adds the thumbnail first, then the
// size row, then the EXIF row, each only when its step succeeds.
void PictureLoaderWorker(const TPictureLoaderThreadParameters& parameters,
                         const TPictureLoaderThreadWork& work, TZarnelThreadMessageQueue& queue) {
    // width and height receive the full picture size from the loader, not the thumbnail's size;
    // format stays -1 until the loader sets it.
    auto bitmap = std::make_unique<TBitmap32>();
    int width = 0, height = 0, format = -1;
    QString failure;
    // PictureWidth and PictureHeight are the icon box already multiplied by Scale in
    // StartPictureLoaderThreads.
    if (!LoadPictureThumbnail(work.FileName, *bitmap, parameters.PictureWidth, parameters.PictureHeight,
                              ThumbnailFilter, width, height, true, format, &failure)) {
        // No thumbnail and no EXIF row; the entry says why instead of
        // loading for ever, unless the pool stopped it.
        if (work.DimensionsVisible && !DecodeStopRequested())
            queue.Add(DimensionsRow(parameters, work, PictureNotLoadedText(failure)));
        return;
    }
    // Draws the thumbnail in blend mode so its alpha mixes with the item background.
    bitmap->SetDrawMode(dmBlend);

    queue.Add(MakeLoadedPicture(work, -1, std::move(bitmap), parameters.CenterIconsAbsolute,
                                parameters.PictureWidth, parameters.PictureHeight, parameters.Scale));

    // The size text is shown for any format. The numbers are attached only where the header gave
    // them, and AddLayerText copies them into the item's picture data when both are positive.
    if (work.DimensionsVisible) {
        auto row = DimensionsRow(parameters, work, DimensionsText(width, height));
        if (HasSizeInHeader(format)) {
            row->PictureWidth = width;
            row->PictureHeight = height;
        }
        queue.Add(std::move(row));
    }

    // EXIF is read from the file a second time, separately from the thumbnail decode. A row is
    // queued only when the summary has text.
    if (work.EXIFVisible) {
        QString summary;
        TExifData exif;
        exif.LoadFromGraphic(work.FileName);
        if (!exif.Empty()) summary = GetEXIFSummaryText(exif);
        if (!summary.isEmpty()) {
            // CRLF is tried first, so a Windows line end counts as one break and not two.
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

// The pool takes ownership of the parameters and frees them itself. The callback recovers both
// objects by dynamic_cast, so a job of another type, or a missing queue, does nothing.
std::unique_ptr<TMultiThread2>
CreatePictureLoaderPool(std::unique_ptr<TPictureLoaderThreadParameters> parameters) {
    auto pool = std::make_unique<TMultiThread2>();
    pool->SetAutoFreeParameters(true);
    pool->SetParameters(parameters.release());
    pool->SetThreadWorkerCallback([](TMultiThreadThread& thread, const TMultiThreadObject* shared,
                                     TMultiThreadObjectPtr& data, TMultiThreadObjectPtr&) {
        const auto* params = dynamic_cast<const TPictureLoaderThreadParameters*>(shared);
        const auto* work = dynamic_cast<const TPictureLoaderThreadWork*>(data.get());
        // A decode waiting for its memory gives up when the pool stops.
        const TDecodeStopScope stop([&thread] { return thread.Terminated(); });
        if (params && work && params->Queue) PictureLoaderWorker(*params, *work, *params->Queue);
    });
    // Lower priority keeps the decodes from taking time away from the window's thread.
    pool->ThreadPriority = tpLower;
    pool->Start();
    return pool;
}

// ---------------------------------------------------------------- the list

TZarnelPictures::TZarnelPictures(QWidget* parent) : TZarnelFilesystem(parent) {
    // Throws if the codec library is not available, so no list is ever built without a decoder.
    // The black theme is applied only after that check.
    if (!FreeImageLoaded())
        throw Exception(QStringLiteral("Error: %1 could not be loaded.")
                            .arg(QString::fromLocal8Bit(FreeImageLibraryName())));
    SetDefaultBlackColorTheme();
}

// The pool must be gone before the base destructor frees InQueue, because workers still hold a
// pointer to it.
TZarnelPictures::~TZarnelPictures() {
    // The workers write into InQueue, which the base frees.
    StopPictureLoaderThreads();
}

// Turning loading off destroys the pool, and with it any decodes still waiting. Turning it on
// starts nothing: the pool is created at the next add.
void TZarnelPictures::SetMultiThreadedPictureLoading(bool value) {
    FMultiThreadedPictureLoading = value;
    if (!value) StopPictureLoaderThreads();
}

// A handler may supply its own data object. Otherwise a TZarnelPictureData is created, and the
// caller owns whatever is returned.
void TZarnelPictures::NeedDataClass(const TItemIDList& pidl, const QString&, TZarnelFileData*& fileData) {
    fileData = nullptr;
    if (OnNeedDataClass) OnNeedDataClass(this, pidl, PIDLToPath(pidl), fileData);
    if (!fileData) fileData = new TZarnelPictureData;
}

// This shell-listing entry owns fileData. A folder that is not shown has its data deleted here;
// files go on to the path-based AddItem, which takes the data.
bool TZarnelPictures::AddItem(const TItemIDList& pidl, const QString& itemName, uint32_t attributes,
                              int listingID, TZarnelFileData* fileData) {
    if (attributes & SFGAO_FOLDER) {
        if (ShowFolders) return TZarnelFilesystem::AddItem(pidl, itemName, attributes, listingID, fileData);
        delete fileData;
        return false;
    }
    return AddItem(PIDLToPath(pidl), itemName, attributes, listingID, fileData);
}

namespace {

// The pixel size from the header of the open file, for the formats that
// have a quick probe; 0 x 0 for the others.
void ProbePictureSize(TCodecFile& file, int format, int& width, int& height) {
    // Zero means unknown; it stays when a probe fails or the format has no case below.
    width = height = 0;
    switch (format) {
    case 0:
        GetBMPSize(file.Descriptor(), width, height);
        break;
    // This format's size comes from a header parser instead of a descriptor probe.
    case 2: {
        TPictureHeader header;
        if (ReadPictureHeader(file, format, header)) {
            width = header.Width;
            height = header.Height;
        }
        break;
    }
    case 13:
        GetPNGSize(file.Descriptor(), width, height);
        break;
    case 25:
        GetGIFSize(file.Descriptor(), width, height);
        break;
    default:
        break;
    }
}

// For example, 2 s and 345678901 ns give 2000 + 345 = 2345 ms; the sub-millisecond part is
// dropped.
int64_t Milliseconds(const statx_timestamp& time) {
    return int64_t(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

// The attributes of a picture entry: a file that may be renamed and deleted.
constexpr uint32_t PictureAttributes = SFGAO_CANRENAME | SFGAO_CANDELETE | SFGAO_FILESYSTEM;

// A picture file's look, asked of the look workers.
class TPictureLookWork : public TMultiThreadObject {
public:
    // The path to check; LookAtPicture cleans it again.
    QString FileName;
    // Matches a finished look to its waiting file; a ticket no longer awaited is discarded.
    uint64_t Ticket = 0;
    // Whether to probe the header for the pixel size, decided on the window's thread when the work
    // is queued.
    bool HeaderSize = false;
};
class TPictureLookResult : public TMultiThreadObject {
public:
    // The ticket copied from the work object.
    uint64_t Ticket = 0;
    TPictureLook Look;
};

} // namespace

// Works on any thread and touches no list state. The result is Taken only when every check passes
// and the path resolves to an item ID. Failures set Refusal, except an unrecognised format, which
// returns quietly with Format -1.
TPictureLook LookAtPicture(const QString& fileName, bool headerSize) {
    TPictureLook look;
    look.FileName = fileName;
    const QString clean = QDir::cleanPath(fileName);
    // Any other name is passed over, as one that names no entry.
    if (!clean.startsWith(QLatin1Char('/')) || clean.contains(QChar(0))) return look;
    const QByteArray path = EncodeFileName(clean);
    const QByteArray name = NameOf(path);
    const QString gone = QStringLiteral("the file is gone");
    // Maps an error to the result: ENOENT or ENOTDIR mark the file gone, 0 means "not a regular
    // file", and any other value is described by CannotBeRead.
    const auto refused = [&](int error) {
        look.Gone = error == ENOENT || error == ENOTDIR;
        look.Refusal = look.Gone    ? gone
                       : error == 0 ? QStringLiteral("it is not a regular file")
                                    : QStringLiteral("it ") + CannotBeRead(error);
        return look;
    };
    // A path with no last component, such as "/", is refused as not a regular file.
    if (name.isEmpty()) return refused(0);
    // Its folder once, as named; one that cannot be read (no right to list
    // it) leaves the file to be found by its whole name.
    const int opened = OpenFolderAsNamed(ParentOf(path));
    // errno is read right after the open, before anything can change it. A missing folder means
    // the file is gone as well.
    if (opened < 0 && (errno == ENOENT || errno == ENOTDIR)) return refused(ENOENT);
    const ZarnelWalk::TClosing folder{opened};
    // If the folder was opened, the later calls resolve the bare name against it; otherwise they
    // use the whole path from the current directory.
    const int at = folder.Fd >= 0 ? folder.Fd : AT_FDCWD;
    const QByteArray entry = folder.Fd >= 0 ? name : path;
    // A pipe or a device is not even opened.
    struct stat st;
    // The first stat does not follow links, so IsLink reflects the entry itself.
    if (::fstatat(at, entry.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return refused(errno);
    look.IsLink = S_ISLNK(st.st_mode);
    // The second stat follows the link; a dangling link fails here with ENOENT and is reported as
    // gone.
    if (look.IsLink && ::fstatat(at, entry.constData(), &st, 0) != 0) return refused(errno);
    look.IsFolder = S_ISDIR(st.st_mode);
    // Folders are refused here but keep IsFolder, which AddPictureFile uses to route them to the
    // base list.
    if (!S_ISREG(st.st_mode)) return refused(0);
    // Once, and judged by the descriptor from here on.
    const int fd = OpenForReadingAt(at, entry, true, st);
    if (fd < 0) return refused(errno);
    TCodecFile file(fd, clean);
    struct statx status;
    // STATX_BTIME is requested, but stx_mask tells whether the filesystem actually supplied a
    // creation time.
    if (!S_ISREG(st.st_mode) ||
        ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &status) != 0 ||
        !S_ISREG(status.stx_mode))
        return refused(0);
    char first;
    // A one-byte read at offset 0 checks that the descriptor is readable before format detection;
    // a read error becomes the refusal text.
    if (file.ReadAt(&first, 1, 0) < 0) return refused(errno);
    look.Format = GetFreeImageFormat(file);
    // An unrecognised file returns here without times, a size, a refusal or Taken, so nothing is
    // added and nothing is reported.
    if (look.Format == -1) return look;
    // The header is probed only when asked, and only for the formats that have a probe.
    if (headerSize && HasSizeInHeader(look.Format))
        ProbePictureSize(file, look.Format, look.Width, look.Height);
    look.Size = int64_t(status.stx_size);
    look.LastWriteTime = Milliseconds(status.stx_mtime);
    look.LastAccessTime = Milliseconds(status.stx_atime);
    // A creation time is stored only when statx reported one.
    if (status.stx_mask & STATX_BTIME) look.CreationTime = Milliseconds(status.stx_btime);
    {
        // The local time and its text here: the window's thread asks nothing
        // of the system for them. The looks take turns: the C library sets
        // its time zone under a lock of its own that ThreadSanitizer does
        // not see.
        static std::mutex localTime;
        // One look at a time converts the date and formats its text.
        const std::lock_guard<std::mutex> lock(localTime);
        look.FileDate = TDateTime::FromQDateTime(QDateTime::fromMSecsSinceEpoch(look.LastWriteTime));
        // DateText stays empty when the date converts to zero, and AddLookedAt then skips the date
        // row.
        if (look.FileDate.Value != 0)
            look.DateText = QLocale::system().toString(look.FileDate.ToQDateTime(), QLocale::ShortFormat);
    }
    // Taken depends on this lookup, so a file that cannot get an item ID is never added.
    look.PIDL = GetPIDLFromPath(clean);
    // The opened folder is remembered only when it was actually opened; otherwise Listed keeps its
    // default.
    if (folder.Fd >= 0) look.Listed.Folder = TZarnelListedFolder::Remember(folder.Fd);
    look.Taken = !look.PIDL.IsNull();
    return look;
}

namespace {

// Truncates toward zero, for example 256 at scale 1.1 gives 281.6, then 281.
int ScaledBox(int size, double scale) {
    return int(std::trunc(size * scale));
}

} // namespace

// Example with a 256 x 256 box, icon Y of 2 and scale 1: a 1024 x 512 picture gives f = min(0.25,
// 0.5) = 0.25, so 128 + 4 + 4 = 136. A 100 x 50 picture fits the box, so f stays 1 and 50 + 8 = 58
// rises to the minimum of 120. An unknown size uses the layout's fixed height.
int TZarnelPictures::PictureItemHeight(int width, int height) const {
    const TZarnelFileItemIconProperties& icon = ItemPictureProperties.Icon;
    if (!AutoAdjustItemHeightToPicture || height <= 0 || width <= 0)
        return ItemPictureProperties.ItemHeight();
    double f = std::min(double(icon.Width) / width, double(icon.Height) / height);
    // A picture smaller than the box is not enlarged.
    if (width < ScaledBox(icon.Width, Scale()) && height < ScaledBox(icon.Height, Scale())) f = 1;
    const int fitted = int(std::nearbyint(height * f)) + 2 * icon.Y + 4;
    return std::max(fitted, 120);
}

// Copies the layout into the job, so the worker never reads the list's properties. The item
// pointer and GUID are filled in by AddLookedAt once the item exists.
std::unique_ptr<TPictureLoaderThreadWork> TZarnelPictures::NewPictureJob(const QString& fileName) const {
    const TZarnelPictureItemProperties& layout = ItemPictureProperties;
    auto job = std::make_unique<TPictureLoaderThreadWork>();
    job->FileName = fileName;
    job->ListingID = CurrentListingID;
    job->X = layout.Icon.X;
    job->Y = layout.Icon.Y;
    job->Align = layout.Icon.Align;
    job->Animation = layout.Icon.Animation;
    job->AnimationX = layout.Icon.AnimationX;
    job->AnimationY = layout.Icon.AnimationY;
    job->AnimationDuration = layout.Icon.AnimationDuration;
    job->TextAnimation = layout.Dimensions.Animation;
    job->TextAnimationX = layout.Dimensions.AnimationX;
    job->TextAnimationY = layout.Dimensions.AnimationY;
    job->TextAnimationDuration = layout.Dimensions.AnimationDuration;
    job->DimensionsVisible = layout.Dimensions.Visible;
    job->EXIFVisible = layout.EXIF.Visible;
    job->EXIFTextAnimation = layout.EXIF.Animation;
    job->EXIFTextAnimationX = layout.EXIF.AnimationX;
    job->EXIFTextAnimationY = layout.EXIF.AnimationY;
    job->EXIFTextAnimationDuration = layout.EXIF.AnimationDuration;
    return job;
}

namespace {

// The formats by the names their files are known by, for a type row too
// narrow for the full name.
const std::array<const char*, 35> ShortFormatNames = {
    "BMP",     "ICO",  "JPEG",      "JNG",       "Koala",     "IFF",       "MNG",  "PBM ASCII",  "PBM",
    "PhotoCD", "PCX",  "PGM ASCII", "PGM",       "PNG",       "PPM ASCII", "PPM",  "Sun Raster", "Targa",
    "TIFF",    "WBMP", "Photoshop", "Dr. Halo",  "XBM",       "XPM",       "DDS",  "GIF",        "HDR",
    "Fax G3",  "SGI",  "OpenEXR",   "JPEG 2000", "JPEG 2000", "PFM",       "PICT", "Camera RAW",
};

// The type row's text: the description whole when the row shows it whole,
// else the short name of the format with its compression word, which is what
// the row is read for.
QString TypeRowText(const TZarnel& list, const TZarnelFileItemTextProperties& row, int format) {
    // Unknown formats return the fallback text without measuring. The usable width is the rest of
    // the item from the column's x for span-aligned rows, or the column's width otherwise, minus
    // the row's x and padding on both sides. For example, if "Portable Network Graphics
    // (lossless)" would be cut, the row reads "PNG (lossless)".
    const QString full = PictureDescription(format);
    if (!KnownFormat(format)) return full;
    TZarnelItemText text;
    row.ApplyTo(text);
    int width = IsSpanAlign(text.Align) ? list.GetItemWidth() - list.GetColumnItemX(text.ColumnIndex)
                                        : list.GetColumnWidth(text.ColumnIndex);
    width -= text.Position.x() + 2 * text.PaddingX;
    TBitmap32 measure;
    measure.SetFont(DesignFont(text.Font.Font));
    // EllipsizeEnd returns its input unchanged only when the text fits the width.
    if (EllipsizeEnd(full, width, measure) == full) return full;
    return QString::fromLatin1(ShortFormatNames[size_t(format)]) + QLatin1Char(' ') +
           GetCompressionModeString(format);
}

// Applies the row's stored layout to the new text and returns it so the caller can set more
// fields.
TZarnelItemText& AddLayoutRow(TZarnelItem& item, const TZarnelFileItemTextProperties& row,
                              const QString& text) {
    TZarnelItemText& added = *item.AddText(text);
    row.ApplyTo(added);
    return added;
}

} // namespace

// Adds rows in this order: name, description, pixel size. An empty description adds no row even
// when that row is visible.
void TZarnelPictures::AddPictureRows(TZarnelItem& item, const QString& path, const QString& description,
                                     const QString& dimensions) const {
    const TZarnelPictureItemProperties& layout = ItemPictureProperties;
    if (layout.FileName.Visible) {
        TZarnelItemText& name =
            AddLayoutRow(item, layout.FileName, DisplayFileName(QFileInfo(path).fileName()));
        name.WordWrap = layout.FileName.WordWrap;
        name.MaxLines = layout.FileName.MaxLines;
        name.AdjustItemHeightToFit = layout.AutoAdjustHeightToFitFileName;
    }
    if (layout.Description.Visible && !description.isEmpty())
        AddLayoutRow(item, layout.Description, description);
    if (layout.Dimensions.Visible) AddLayoutRow(item, layout.Dimensions, dimensions);
}

// The header is read only when the pool is running and either no size row will bring the size, or
// the item's height must follow the picture before the worker finishes.
bool TZarnelPictures::SizeFromHeader() const {
    // The pool's pixel-size row brings the size, and an unthreaded add
    // decodes the picture at once: the header is read where neither does,
    // and for the height of an item that follows its picture.
    return FMultiThreadedPictureLoading &&
           (!ItemPictureProperties.Dimensions.Visible || AutoAdjustItemHeightToPicture);
}

// The listing ID argument is ignored; AddLookedAt uses CurrentListingID.
bool TZarnelPictures::AddItem(const QString& fileName, const QString& itemName, uint32_t attributes, int,
                              TZarnelFileData* fileData) {
    return AddLookedAt(LookAtPicture(fileName, SizeFromHeader()), itemName, attributes, fileData);
}

// refusal is cleared first, so it holds only this file's reason. Folders bypass the picture path,
// and success is judged by whether the base list's folder count grew. An unknown format, or a veto
// from OnCanAdd, returns false with an empty refusal.
bool TZarnelPictures::AddPictureFile(const QString& fileName, QString* refusal) {
    if (refusal) refusal->clear();
    const TPictureLook look = LookAtPicture(fileName, SizeFromHeader());
    if (look.IsFolder) {
        if (!ShowFolders) return false;
        const int before = FolderCount;
        TZarnelFilesystem::AddItem(fileName);
        return FolderCount != before;
    }
    if (refusal) *refusal = look.Refusal;
    return AddLookedAt(look, look.PIDL.LastID(), PictureAttributes, nullptr);
}

void TZarnelPictures::AddItem(const QString& fileName) {
    AddPictureFile(fileName);
}

// fileData is owned from the first line, so every early return below frees it.
bool TZarnelPictures::AddLookedAt(const TPictureLook& look, const QString& itemName, uint32_t attributes,
                                  TZarnelFileData* fileData) {
    std::unique_ptr<TZarnelFileData> ownedData(fileData);
    // Only a regular file can be a picture (a named pipe or a device would
    // hold whoever reads it).
    if (!look.Taken) return false;
    // The handler gets an empty item ID list and the item name; clearing its flag ends the add
    // before any decoding.
    if (OnCanAdd) {
        bool add = true;
        OnCanAdd(this, TItemIDList(), itemName, false, add);
        if (!add) return false;
    }
    int format = look.Format;
    const TZarnelPictureItemProperties& layout = ItemPictureProperties;
    const bool threaded = FMultiThreadedPictureLoading;
    // With the pool, whose pixel-size row brings the size, the entry is
    // shown at once; the look read the header where the entry needs it now.
    int width = look.Width, height = look.Height;
    std::unique_ptr<TBitmap32> thumbnail;
    // Without the pool, the thumbnail is decoded here into the scaled icon box. A decode failure
    // adds nothing, and the decoder's size and format replace the look's values.
    if (!threaded) {
        thumbnail = std::make_unique<TBitmap32>();
        int fullWidth = 0, fullHeight = 0, loadedFormat = -1;
        if (!LoadPictureThumbnail(look.FileName, *thumbnail, ScaledBox(layout.Icon.Width, Scale()),
                                  ScaledBox(layout.Icon.Height, Scale()), ThumbnailFilter, fullWidth,
                                  fullHeight, true, loadedFormat))
            return false;
        thumbnail->SetDrawMode(dmBlend);
        width = fullWidth;
        height = fullHeight;
        format = loadedFormat;
    }

    auto item = std::make_unique<TZarnelItem>();
    item->ListingID = CurrentListingID;
    // Only data created here is filled from the look; data passed in by the caller keeps its own
    // ID, name and times.
    if (!ownedData) {
        TZarnelFileData* created = nullptr;
        NeedDataClass(look.PIDL, look.FileName, created);
        ownedData.reset(created);
        // What the look found: the file is asked nothing more.
        TZarnelFileData& data = *ownedData;
        data.PIDL = look.PIDL;
        data.Name = look.PIDL.LastID();
        data.Listed = look.Listed;
        data.IsLink = look.IsLink;
        data.LastWriteTime = look.LastWriteTime;
        data.CreationTime = look.CreationTime;
        data.LastAccessTime = look.LastAccessTime;
        if (OnAddItemFileData) OnAddItemFileData(this, ownedData.get());
    }
    // Data of another class, from the caller or OnNeedDataClass, keeps the
    // pixel size and format only in its rows.
    if (auto* pictureData = dynamic_cast<TZarnelPictureData*>(ownedData.get())) {
        pictureData->Width = width;
        pictureData->Height = height;
        pictureData->Format = format;
    }
    TZarnelFileData& data = *ownedData;
    data.FileName = look.FileName;
    data.SHAttributes = attributes;
    data.Description = PictureDescription(format);
    data.IsFolder = (attributes & SFGAO_FOLDER) != 0;
    data.Size = look.Size;
    data.FileDate = look.FileDate;

    // In the threaded case without a header size, width and height are 0 and the layout's default
    // height is used.
    item->Height = PictureItemHeight(width, height);
    // The type row text depends on the row width; with the pool, the size row reads "Loading..."
    // until the worker's size row arrives.
    AddPictureRows(*item, look.FileName, TypeRowText(*this, ItemPictureProperties.Description, format),
                   threaded ? QStringLiteral("Loading...") : DimensionsText(width, height));
    if (layout.Size.Visible && !data.IsFolder) AddLayoutRow(*item, layout.Size, FormatByteSize(data.Size));
    if (layout.DateTime.Visible && data.FileDate.Value != 0)
        AddLayoutRow(*item, layout.DateTime, look.DateText);
    if (thumbnail && layout.Icon.Visible) AddThumbnail(*item, std::move(thumbnail));

    // The item now owns the data and frees it; rawData is kept only to pass to the handler.
    TZarnelFileData* rawData = ownedData.get();
    item->Data = ownedData.release();
    item->AutoFreeData = true;
    // The pointer is taken before the item is moved into InQueue, for the handler and the job.
    TZarnelItem* queued = item.get();
    if (OnAddFileItem) OnAddFileItem(this, queued, rawData);
    std::unique_ptr<TPictureLoaderThreadWork> job;
    if (threaded) {
        // Creates the pool on the first threaded add; the job snapshots the layout before the item
        // is queued.
        StartPictureLoaderThreads();
        job = NewPictureJob(look.FileName);
    }
    InQueue.Add(std::move(item));
    // From here the view may attach the item; only its identity is used.
    if (job && FPictureLoader) {
        job->ParentZarnelItem = queued;
        job->ParentGUID = queued->GUID;
        FPictureLoader->AddWork(std::move(job));
    }
    return true;
}

// With absolute centering, the thumbnail is offset by half the free space, converted back to
// unscaled units. For example, a 256 box at scale 1.5 is 384 pixels; a 300-pixel thumbnail leaves
// 84, so 42 / 1.5 = 28 is added to x.
void TZarnelPictures::AddThumbnail(TZarnelItem& item, std::unique_ptr<TBitmap32> thumbnail) const {
    const TZarnelFileItemIconProperties& icon = ItemPictureProperties.Icon;
    int x = icon.X, y = icon.Y;
    if (icon.CenterAbsolute) {
        x += int(std::trunc(((ScaledBox(icon.Width, Scale()) - thumbnail->Width()) / 2) / Scale()));
        y += int(std::trunc(((ScaledBox(icon.Height, Scale()) - thumbnail->Height()) / 2) / Scale()));
    }
    TZarnelItemPicture& picture = *item.AddPicture(std::move(thumbnail));
    picture.ColumnIndex = icon.ColumnIndex;
    picture.Align = icon.Align;
    picture.SetAnimation(icon.CreateAnimation());
    picture.Position = QPoint(x, y);
}

// Makes an entry for a picture with no file: the data class is asked for with an empty ID and
// name, and no format is stored. Height is the larger of picture height + 4 and box height + 4,
// for example 100 and 256 give 260.
bool TZarnelPictures::AddMemoryItem(int width, int height, const QString& caption, const QString& description,
                                    std::unique_ptr<TBitmap32> thumbnail) {
    const TZarnelPictureItemProperties& layout = ItemPictureProperties;
    TZarnelFileData* created = nullptr;
    NeedDataClass(TItemIDList(), QString(), created);
    std::unique_ptr<TZarnelFileData> data(created);
    if (auto* pictureData = dynamic_cast<TZarnelPictureData*>(data.get())) {
        pictureData->Width = width;
        pictureData->Height = height;
    }
    data->Name = caption;
    data->Description = description;

    auto item = std::make_unique<TZarnelItem>();
    item->ListingID = CurrentListingID;
    item->Height = std::max(height + 4, layout.Icon.Height + 4);
    AddPictureRows(*item, caption, description, DimensionsText(width, height));
    if (thumbnail && layout.Icon.Visible) AddThumbnail(*item, std::move(thumbnail));

    TZarnelFileData* rawData = data.get();
    item->Data = data.release();
    item->AutoFreeData = true;
    if (OnAddFileItem) OnAddFileItem(this, item.get(), rawData);
    InQueue.Add(std::move(item));
    return true;
}

// A null image is rejected. A thumbnail is made only when the icon is shown; a failed resample
// still adds the entry, without a picture.
bool TZarnelPictures::AddItem(const QImage& picture, const QString& caption, const QString& description) {
    if (picture.isNull()) return false;
    const TZarnelFileItemIconProperties& icon = ItemPictureProperties.Icon;
    std::unique_ptr<TBitmap32> thumbnail;
    if (icon.Visible) {
        thumbnail = std::make_unique<TBitmap32>();
        if (!ResampleBitmapHQ(picture, ScaledBox(icon.Width, Scale()), ScaledBox(icon.Height, Scale()),
                              *thumbnail, true, true))
            thumbnail.reset();
    }
    return AddMemoryItem(picture.width(), picture.height(), caption, description, std::move(thumbnail));
}

bool TZarnelPictures::AddItem(std::unique_ptr<TBitmap32> picture, const QString& caption,
                              const QString& description) {
    // Empty or zero-sized bitmaps are rejected before anything is queued.
    if (!picture || picture->Width() <= 0 || picture->Height() <= 0) return false;
    const TZarnelFileItemIconProperties& icon = ItemPictureProperties.Icon;
    // The size is taken before the bitmap is resampled into the thumbnail box, so the rows show
    // the original size.
    const int width = picture->Width(), height = picture->Height();
    if (icon.Visible && !ResampleBitmap32HQ(*picture, ScaledBox(icon.Width, Scale()),
                                            ScaledBox(icon.Height, Scale()), *picture, true, true))
        picture.reset();
    return AddMemoryItem(width, height, caption, description, std::move(picture));
}

// Does nothing when a pool exists. The box size, scale, fonts and row positions are copied now, so
// a pool already running keeps the values it started with.
void TZarnelPictures::StartPictureLoaderThreads() {
    if (FPictureLoader) return;
    const TZarnelPictureItemProperties& layout = ItemPictureProperties;
    auto parameters = std::make_unique<TPictureLoaderThreadParameters>();
    parameters->PictureWidth = ScaledBox(layout.Icon.Width, Scale());
    parameters->PictureHeight = ScaledBox(layout.Icon.Height, Scale());
    parameters->CenterIconsAbsolute = layout.Icon.CenterAbsolute;
    parameters->Scale = Scale();
    parameters->Zarnel = this;
    // Workers add into the list's own InQueue; the destructor stops them before the base frees it.
    parameters->Queue = &InQueue;
    parameters->DimensionsFont = layout.Dimensions.Font;
    parameters->DimensionsPosX = layout.Dimensions.X;
    parameters->DimensionsPosY = layout.Dimensions.Y;
    parameters->EXIFFont = layout.EXIF.Font;
    parameters->EXIFPosX = layout.EXIF.X;
    parameters->EXIFPosY = layout.EXIF.Y;
    FPictureLoader = CreatePictureLoaderPool(std::move(parameters));
}

// ---------------------------------------------------------------- many files

void TZarnelPictures::AddFilesInSlices(const QStringList& fileNames) {
    // A Look of 0 marks a file that has no ticket yet.
    for (const QString& fileName : fileNames)
        FPendingFiles.push_back(TWaitingFile{fileName, 0});
    AskLooks();
}

// Only the pool path looks ahead. The first min(pending, LookAhead) files get tickets, and
// FLooksAsked counts that leading run. For example, 10 pending, LookAhead 4 and 1 asked sends
// files 1 to 3.
void TZarnelPictures::AskLooks() {
    if (!FMultiThreadedPictureLoading) return;
    const size_t ahead = std::min(FPendingFiles.size(), size_t(LookAhead));
    if (FLooksAsked >= ahead) return;
    if (!FLooker) {
        auto pool = std::make_unique<TMultiThread2>();
        // A look mostly waits for the disk: a few threads beside the decodes.
        pool->SetThreadCount(tcManual);
        // Half the processors, kept between 1 and 4: 2 gives 1, 8 gives 4, 16 gives 4.
        pool->SetThreadCountManual(std::clamp(TMultiThread2::ProcessorCount() / 2, 1, 4));
        pool->SetReportProgress(false);
        pool->SetThreadWorkerCallback([](TMultiThreadThread&, const TMultiThreadObject*,
                                         TMultiThreadObjectPtr& data, TMultiThreadObjectPtr& results) {
            const auto* work = dynamic_cast<const TPictureLookWork*>(data.get());
            if (!work) return;
            auto result = std::make_unique<TPictureLookResult>();
            result->Ticket = work->Ticket;
            result->Look = LookAtPicture(work->FileName, work->HeaderSize);
            results = std::move(result);
        });
        // Looks of files that left the list meanwhile are dropped.
        pool->SetThreadResultsCallback([this](TMultiThread2&, TMultiThreadObjectPtr& results) {
            // A ticket that ForgetLooks already erased is not found, so that look is dropped.
            auto* result = dynamic_cast<TPictureLookResult*>(results.get());
            if (result && FLooksAwaited.erase(result->Ticket) > 0)
                FLooks.emplace(result->Ticket, std::move(result->Look));
        });
        pool->ThreadPriority = tpLower;
        pool->Start();
        FLooker = std::move(pool);
    }
    const bool headerSize = SizeFromHeader();
    for (; FLooksAsked < ahead; ++FLooksAsked) {
        TWaitingFile& waiting = FPendingFiles[FLooksAsked];
        // Each asked file gets the next ticket, which is both awaited and sent with the work.
        waiting.Look = FNextLook++;
        FLooksAwaited.insert(waiting.Look);
        auto work = std::make_unique<TPictureLookWork>();
        work->FileName = waiting.Name;
        work->Ticket = waiting.Look;
        work->HeaderSize = headerSize;
        FLooker->AddWork(std::move(work));
    }
}

void TZarnelPictures::ReceiveLooks() {
    // Delivers finished looks through the results callback, which files them into FLooks by
    // ticket.
    if (FLooker) FLooker->CheckIncomingResults();
}

// Polls every millisecond until no look is awaited or the deadline passes. A zero wait makes
// exactly one check.
bool TZarnelPictures::AwaitLooks(int milliseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        ReceiveLooks();
        if (FLooksAwaited.empty()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Drops the waiting files the predicate accepts, or all of them when it is empty. Their tickets
// leave both maps, so late results are discarded. FLooksAsked is then recounted as the leading run
// of files that still have tickets, which AskLooks relies on.
void TZarnelPictures::ForgetLooks(const std::function<bool(const QString&)>& leaves) {
    std::erase_if(FPendingFiles, [&](const TWaitingFile& waiting) {
        if (leaves && !leaves(waiting.Name)) return false;
        if (waiting.Look != 0) {
            FLooksAwaited.erase(waiting.Look);
            FLooks.erase(waiting.Look);
        }
        return true;
    });
    // The files asked about stay the first that wait.
    FLooksAsked = 0;
    while (FLooksAsked < FPendingFiles.size() && FPendingFiles[FLooksAsked].Look != 0)
        ++FLooksAsked;
}

// The scope guard clears the reentrance flag and asks for more looks on every exit, including when
// an exception passes through.
int TZarnelPictures::AddPendingFiles(int milliseconds) {
    // Should a handler run an event loop, the slice in hand goes on and no
    // other begins.
    if (FAddingPendingFiles || FPendingFiles.empty()) return 0;
    FAddingPendingFiles = true;
    const auto done = qScopeGuard([this] {
        FAddingPendingFiles = false;
        AskLooks();
    });
    AskLooks();
    ReceiveLooks();
    const bool headerSize = SizeFromHeader();
    const qint64 start = SliceMilliseconds();
    int taken = 0;
    // At most PendingFilesSlice files are taken. The first file is taken whatever the time, so
    // each call makes progress.
    for (; taken < PendingFilesSlice && !FPendingFiles.empty(); ++taken) {
        if (taken > 0 && SliceMilliseconds() - start >= milliseconds) break;
        TWaitingFile& waiting = FPendingFiles.front();
        TPictureLook look;
        const auto found = waiting.Look != 0 ? FLooks.find(waiting.Look) : FLooks.end();
        if (found != FLooks.end()) {
            look = std::move(found->second);
            FLooks.erase(found);
        } else if (FMultiThreadedPictureLoading) {
            // Stopping here keeps entries in the order the files were given, even if a later look
            // finished first.
            break; // its look is on its way
        } else {
            // Without workers, the look is taken when its turn comes.
            FLooksAwaited.erase(waiting.Look);
            look = LookAtPicture(waiting.Name, headerSize);
        }
        look.FileName = std::move(waiting.Name);
        FPendingFiles.pop_front();
        // The front file was one of the asked run if any were asked, so the count shrinks with it.
        if (FLooksAsked > 0) --FLooksAsked;
        try {
            // An exception while adding becomes the file's refusal instead of stopping the slice.
            if (look.Taken) AddLookedAt(look, look.PIDL.LastID(), PictureAttributes, nullptr);
        } catch (const std::exception& e) {
            look.Refusal = QString::fromUtf8(e.what());
        }
        // Files dropped quietly, such as an unrecognised format, have no refusal and are not
        // reported.
        if (!look.Refusal.isEmpty() && OnPendingFileRefused) OnPendingFileRefused(this, look);
    }
    return taken;
}

void TZarnelPictures::FillSlice() {
    const qint64 start = SliceMilliseconds();
    // Milliseconds left in the FillSliceMs budget, never below zero.
    const auto left = [&] { return int(std::max<qint64>(0, FillSliceMs - (SliceMilliseconds() - start))); };
    // What is queued first, then the next slice of files: entries become
    // selectable at the pace they are added, however slow adding is.
    for (;;) {
        // Queued items are parsed before new files are added, and the loop repeats while either
        // step did work and time remains.
        const int parsed = ParseInQueueWithin(left());
        const int added = AddPendingFiles(left());
        if (parsed + added == 0 || left() == 0) return;
    }
}

// Counts removals in three places: waiting files, items still in InQueue, and items in the list.
// List items are visited from the end, so removing one does not shift the indices still to visit.
int TZarnelPictures::RemoveEntriesOfFiles(const QSet<QString>& fileNames) {
    if (fileNames.isEmpty()) return 0;
    const auto named = [&fileNames](const TZarnelItemCustom& object) {
        const auto* item = dynamic_cast<const TZarnelItem*>(&object);
        const TZarnelFileData* data = item ? FileDataOf(item) : nullptr;
        return data && fileNames.contains(data->FileName);
    };
    int removed = PendingFileCount();
    ForgetLooks([&fileNames](const QString& name) { return fileNames.contains(name); });
    removed -= PendingFileCount();
    removed += InQueue.RemoveIf(named);
    int attached = 0;
    Display->BeginUpdate();
    auto endUpdate = qScopeGuard([this] { Display->EndUpdate(); });
    for (int i = int(Items.size()) - 1; i >= 0; --i) {
        TZarnelItem* item = Items[size_t(i)].get();
        // Items already leaving are skipped, so they are not counted or deleted twice.
        if (item->AnimState == asDeleting || item->AnimState == asDeleted || !named(*item)) continue;
        ++attached;
        if (OnItemDelete) OnItemDelete(this, item);
        // With a delete animation, the item is only marked and animates away; otherwise it is
        // removed now, and the list is reindexed once after the loop.
        if (AnimationOptions.DeleteAnimation)
            item->SetupDeleteAnimation();
        else
            RemoveItemAt(i);
    }
    // With nothing attached, the guard ends the display update on return.
    if (attached == 0) return removed;
    if (!AnimationOptions.DeleteAnimation) {
        ReIndexItems();
        if (OnItemsDeleteFinished) OnItemsDeleteFinished(this);
    }
    // The guard is dismissed so EndUpdate runs before the repaint, and only once.
    endUpdate.dismiss();
    Display->EndUpdate();
    UpdateDisplay(true);
    return removed + attached;
}

// Order: items in the list, then queued items of the current listing or of listing 0, then waiting
// files.
QStringList TZarnelPictures::ListedFileNames() const {
    QStringList names;
    const auto add = [&names](const TZarnelItem& item) {
        const TZarnelFileData* data = FileDataOf(&item);
        if (data && !data->FileName.isEmpty()) names.append(data->FileName);
    };
    for (const auto& item : Items)
        if (item->AnimState != asDeleting && item->AnimState != asDeleted) add(*item);
    // Items queued for an older listing never join the list.
    InQueue.ForEach([&](const TZarnelItemCustom& object) {
        const auto* item = dynamic_cast<const TZarnelItem*>(&object);
        if (item && (item->ListingID == 0 || item->ListingID == CurrentListingID)) add(*item);
    });
    for (const TWaitingFile& waiting : FPendingFiles)
        names.append(waiting.Name);
    return names;
}

// The two vectors stay parallel by index. Only deletable entries are included, and waiting files
// get a default Listed entry.
void TZarnelPictures::ListedEntries(QStringList& fileNames, std::vector<TZarnelListedEntry>& listed) const {
    const auto add = [&](const TZarnelItem& item) {
        const TZarnelFileData* data = FileDataOf(&item);
        if (!data || data->FileName.isEmpty() || !(data->SHAttributes & SFGAO_CANDELETE)) return;
        fileNames.append(data->FileName);
        listed.push_back(data->Listed);
    };
    for (const auto& item : Items)
        if (item->AnimState != asDeleting && item->AnimState != asDeleted) add(*item);
    InQueue.ForEach([&](const TZarnelItemCustom& object) {
        const auto* item = dynamic_cast<const TZarnelItem*>(&object);
        if (item && (item->ListingID == 0 || item->ListingID == CurrentListingID)) add(*item);
    });
    for (const TWaitingFile& waiting : FPendingFiles) {
        fileNames.append(waiting.Name);
        listed.emplace_back();
    }
}

void TZarnelPictures::ForgetGoneFiles(const std::set<QString>& fileNames) {
    // Only waiting files are touched; entries already added stay.
    ForgetLooks([&fileNames](const QString& name) { return fileNames.count(name) > 0; });
}

// The predicate checks the file and its format at the moment it is called, not from any earlier
// look.
std::function<bool(const QString&)> TZarnelPictures::TakesWaitingFile() const {
    return [](const QString& fileName) {
        return GetEntryStatus(fileName).IsFile && GetFreeImageFormat(fileName) != -1;
    };
}

void TZarnelPictures::Clear(bool animate) {
    // Forgets every waiting file before clearing the look pool, so any result still arriving finds
    // no awaited ticket.
    ForgetLooks();
    if (FLooker) FLooker->Clear();
    TZarnelFilesystem::Clear(animate);
}

// ---------------------------------------------------------------- renaming

void TZarnelPictures::QueuePictureRow(TZarnelItem& item, int index, const TZarnelFileItemTextProperties& row,
                                      const QString& text) {
    // A replacement row queued for an item already built; the view applies it when the queue is
    // parsed.
    auto queued = std::make_unique<TZarnelItemText>();
    queued->Text = text;
    // The row's whole layout, so that the new text stays in its column.
    row.ApplyTo(*queued);
    // The item pointer, GUID and index tell the view which row of which item to replace.
    queued->Parent = &item;
    queued->ParentGUID = item.GUID;
    queued->Index = index;
    queued->ListingID = CurrentListingID;
    queued->AnimState = asStarting;
    InQueue.Add(std::move(queued));
}

void TZarnelPictures::AddLayerText(TZarnelItem& item, TZarnelItemText& text) {
    // Only a worker's size row that carries both sizes updates picture data; everything passes on
    // to the base.
    const auto* size = dynamic_cast<const TPictureSizeText*>(&text);
    auto* data = size ? dynamic_cast<TZarnelPictureData*>(item.Data) : nullptr;
    if (data && size->PictureWidth > 0 && size->PictureHeight > 0) {
        data->Width = size->PictureWidth;
        data->Height = size->PictureHeight;
    }
    TZarnelFilesystem::AddLayerText(item, text);
}

void TZarnelPictures::RenameItem(TZarnelItem* item, const QString& newName) {
    // Items without picture data are renamed by the base. Picture items only get a new name row
    // queued, at index 0, and only when that row is visible.
    if (!item || !dynamic_cast<const TZarnelPictureData*>(item->Data)) {
        TZarnelFilesystem::RenameItem(item, newName);
        return;
    }
    if (ItemPictureProperties.FileName.Visible)
        QueuePictureRow(*item, 0, ItemPictureProperties.FileName, DisplayFileName(newName));
}

void TZarnelPictures::ReSetItemDescription(TZarnelItem* item, const QString& newDescription) {
    // An unchanged description does nothing.
    const TZarnelFileData* data = item ? dynamic_cast<const TZarnelFileData*>(item->Data) : nullptr;
    if (!data || newDescription == data->Description) return;
    if (!dynamic_cast<const TZarnelPictureData*>(data)) {
        TZarnelFilesystem::ReSetItemDescription(item, newDescription);
        return;
    }
    const TZarnelPictureItemProperties& layout = ItemPictureProperties;
    if (!layout.Description.Visible) return;
    QString text = newDescription;
    // The compression word comes from detecting the file's format again, not from the stored
    // format.
    const QString compression = GetCompressionModeString(GetFreeImageFormat(data->FileName));
    if (!compression.isEmpty()) text += QLatin1Char(' ') + compression;
    // The description row is index 1 when the name row comes before it, otherwise 0.
    QueuePictureRow(*item, layout.FileName.Visible ? 1 : 0, layout.Description, text);
}

// ---------------------------------------------------------------- themes

namespace {

// Every picture row set this way is bold and visible.
void SetPictureRow(TZarnelFileItemTextProperties& row, int pointSize, TColor32 color, int y) {
    row.Font.Font.setPointSize(pointSize);
    row.Font.Font.setBold(true);
    row.Font.Color = color;
    row.Y = y;
    row.Visible = true;
}

} // namespace

// One unwrapped line from column 0, spanning to the item's right edge, at y = 3.
void TZarnelPictures::SetNameRowAbove(TColor32 color) {
    TZarnelFileItemTextProperties& name = ItemPictureProperties.FileName;
    SetPictureRow(name, 15, color, 3);
    name.X = 1;
    name.ColumnIndex = 0;
    name.Align = taSpanToRight;
    name.WordWrap = false;
}

// Rows at y 3, 29, 47, 65, 83 and 102 form a stack above the 260-high item.
void TZarnelPictures::ApplyPictureTheme(TColor32 background, TColor32 text, TColor32 description,
                                        TColor32 size) {
    TZarnelPictureItemProperties& layout = ItemPictureProperties;
    // Designed at 96 DPI like every other size of the list; the columns store
    // what they are given divided by Scale.
    if (!Columns.empty()) Columns[0]->SetWidth(Trunc((layout.Icon.Width + 4) * Scale()));
    if (Columns.size() > 1) {
        Columns[1]->SetWidth(Trunc(335 * Scale()));
        Columns[1]->SetCaption(QStringLiteral("Details"));
    }
    SetBackgroundColor(background);
    SetNameRowAbove(text);
    SetPictureRow(layout.Description, 11, description, 29);
    SetPictureRow(layout.Dimensions, 10, text, 47);
    SetPictureRow(layout.Size, 10, size, 65);
    SetPictureRow(layout.DateTime, 10, text, 83);
    SetPictureRow(layout.EXIF, 10, text, 102);
    layout.Icon.Width = 256;
    layout.Icon.Height = 256;
    layout.Icon.Animation = aZoom;
    ItemSelectionOptions.SetDefaultBlackColorTheme();
    layout.SetItemHeight(260);
    SetItemSpacingX(10);
    SetItemSpacingY(10);
    RefreshColumnLayout();
}

void TZarnelPictures::SetDefaultBlackColorTheme() {
    // The base theme runs first so the picture rows below override it.
    const TThemeRepaint repaint(*this);
    TZarnelFilesystem::SetDefaultBlackColorTheme();
    ApplyPictureTheme(clBlack32, clWhite32, clYellow32, clLime32);
}

void TZarnelPictures::SetDefaultWhiteColorTheme() {
    const TThemeRepaint repaint(*this);
    TZarnelFilesystem::SetDefaultWhiteColorTheme();
    ApplyPictureTheme(clWhite32, clBlack32, clBlack32, clBlack32);
}

// Puts the name at the top and a 256 x 220 box from y = 16 below it; the left-edge option also
// resets the box to x = 0.
void TZarnelPictures::SetThumbnailBelowName(TColor32 nameColor, bool fromLeftEdge) {
    SetNameRowAbove(nameColor);
    TZarnelFileItemIconProperties& icon = ItemPictureProperties.Icon;
    icon.Width = 256;
    icon.Height = 220;
    if (fromLeftEdge) icon.X = 0;
    icon.Y = 16;
    icon.Animation = aZoom;
}

void TZarnelPictures::SetDefaultBlackColorThemeFileNameAbove() {
    const TThemeRepaint repaint(*this);
    // Starts from the full black theme and then moves the thumbnail under the name.
    SetDefaultBlackColorTheme();
    SetThumbnailBelowName(clWhite32, false);
}

void TZarnelPictures::SetDefaultWhiteColorThemeFileNameAbove() {
    const TThemeRepaint repaint(*this);
    SetDefaultWhiteColorTheme();
    SetThumbnailBelowName(clBlack32, true);
}

// For example, iconSize 96 gives a 128 x 96 box at (16, 8), a name row at y = 104 and an item
// height of 130. Only the name row stays visible.
void TZarnelPictures::SetDefaultWhiteColorIconViewTheme(int iconSize) {
    const TThemeRepaint repaint(*this);
    TZarnelFilesystem::SetDefaultWhiteColorIconViewTheme(iconSize);
    TZarnelPictureItemProperties& layout = ItemPictureProperties;
    SetBackgroundColor(clWhite32);
    layout.SetItemHeight(iconSize + 34);
    TZarnelFileItemTextProperties& name = layout.FileName;
    SetPictureRow(name, 10, clBlack32, iconSize + 8);
    name.X = 0;
    name.ColumnIndex = 0;
    name.Align = taColumnCenter;
    name.Animation = aFade;
    name.AnimationDuration = 1500;
    name.WordWrap = true;
    for (TZarnelFileItemTextProperties* row :
         {&layout.Description, &layout.Dimensions, &layout.Size, &layout.DateTime,
          static_cast<TZarnelFileItemTextProperties*>(&layout.EXIF)})
        row->Visible = false;
    TZarnelFileItemIconProperties& icon = layout.Icon;
    icon.Width = iconSize + 32;
    icon.Height = iconSize;
    icon.Animation = aZoom;
    icon.Align = paCustom;
    icon.X = 16;
    icon.Y = 8;
    icon.CenterAbsolute = true;
    SetItemSpacingX(8);
    SetItemSpacingY(8);
    RefreshColumnLayout();
}

void TZarnelPictures::StopPictureLoaderThreads() {
    // Destroying the pool ends the workers; the next threaded add builds a new one.
    FPictureLoader.reset();
}

void TZarnelPictures::ClearPictureLoaderThreadsWork() {
    // Drops queued decodes but keeps the pool.
    if (FPictureLoader) FPictureLoader->Clear();
}

std::vector<const TZarnelFileItemTextProperties*> TZarnelPictures::ThemeRows() const {
    // Picture rows first: most items of this list are pictures.
    const TZarnelPictureItemProperties& layout = ItemPictureProperties;
    // The picture rows come before the base list's rows.
    std::vector<const TZarnelFileItemTextProperties*> rows{
        &layout.FileName,   &layout.Description,
        &layout.Dimensions, &layout.Size,
        &layout.DateTime,   static_cast<const TZarnelFileItemTextProperties*>(&layout.EXIF)};
    for (const TZarnelFileItemTextProperties* row : TZarnelFilesystem::ThemeRows())
        rows.push_back(row);
    return rows;
}

bool TZarnelPictures::ShowsNameRow(const TZarnelFileData& data) const {
    // Non-picture data falls back to the base rule; picture data follows the name row's
    // visibility.
    if (!dynamic_cast<const TZarnelPictureData*>(&data)) return TZarnelFilesystem::ShowsNameRow(data);
    return ItemPictureProperties.FileName.Visible;
}
