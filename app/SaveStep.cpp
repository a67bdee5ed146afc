#include "app/SaveStep.h"

#include "app/FileNameTemplate.h"
#include "app/MyTrovekData.h"
#include "app/PreviewState.h"
#include "app/StepHandlersShared.h"
#include "app/StepParameters.h"
#include "app/common/SpecialFolders.h"
#include "imaging/CodecLoadSave.h"
#include "platform/Bitmap32.h"
#include "platform/ExifData.h"
#include "platform/FileNames.h"
#include "platform/Streams.h"
#include "platform/UiServices.h"

#include <FreeImage.h> // save flags

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

namespace {

// The codec refuses JPEG 2000 pictures smaller than this on either side.
constexpr int MinimumJPEG2000Side = 32;

int JPEGFlags(const TMyTrovekParametersSave& p) {
    int flags = p.JPEGQuality | JPEG_OPTIMIZE;
    switch (p.JPEGChroma) {
    case 0:
        flags |= JPEG_SUBSAMPLING_411;
        break;
    case 1:
        flags |= JPEG_SUBSAMPLING_420;
        break;
    case 2:
        flags |= JPEG_SUBSAMPLING_422;
        break;
    case 3:
        flags |= JPEG_SUBSAMPLING_444;
        break;
    default:
        break;
    }
    if (p.JPEGProgressive) flags |= JPEG_PROGRESSIVE;
    return flags;
}

int TIFFFlags(int compression) {
    switch (compression) {
    case 0:
        return TIFF_LZW;
    case 1:
        return TIFF_PACKBITS;
    case 2:
        return TIFF_DEFLATE;
    case 3:
        return TIFF_ADOBE_DEFLATE;
    case 4:
        return TIFF_JPEG;
    case 5:
        return TIFF_NONE;
    default:
        return 0;
    }
}

// The folder a path names, absolute and without a trailing "/".
QString AbsoluteFolder(const QString& folder) {
    return QDir::cleanPath(QFileInfo(folder.isEmpty() ? QStringLiteral(".") : folder).absoluteFilePath());
}

bool Exists(const QString& path) {
    struct stat st {};
    return ::lstat(EncodeFileName(path).constData(), &st) == 0;
}

// Creates folder and its missing parents; the reason when that fails. The
// folders that hold the entry of a folder made here are added to
// parentsOfMade, outermost first.
bool CreateFolder(const QString& folder, QStringList& parentsOfMade, QString& error) {
    if (folder.isEmpty()) return true;
    QStringList missing;
    for (QString f = AbsoluteFolder(folder); f.size() > 1 && !Exists(f);
         f = f.left(std::max<qsizetype>(1, f.lastIndexOf(QLatin1Char('/')))))
        missing.prepend(f);
    std::error_code code;
    const std::filesystem::path path(EncodeFileName(folder).toStdString());
    std::filesystem::create_directories(path, code);
    if (!code && std::filesystem::is_directory(path, code)) {
        for (const QString& made : missing)
            parentsOfMade.append(made.left(std::max<qsizetype>(1, made.lastIndexOf(QLatin1Char('/')))));
        return true;
    }
    error = QStringLiteral("Cannot create the folder \"%1\": %2.")
                .arg(DisplayFileName(folder),
                     code ? QString::fromLocal8Bit(code.message()) : QStringLiteral("it is not a folder"));
    return false;
}

std::function<int(const QString&)>& FolderFlushCall() {
    static std::function<int(const QString&)> call;
    return call;
}

std::function<void()>& SourceCheckedCall() {
    static std::function<void()> call;
    return call;
}

// Removes the source only while it is still the file the Loader read: its
// folder is opened once, as the user named it, and the file is looked at
// and removed by its name in that folder, so that a folder exchanged
// meanwhile never leads to another file of that name. 0; ESTALE when the
// file changed or another took its place; else the system's error number.
int RemoveSourceIfStill(const QString& fileName, const TFileIdentity& identity) {
    const QByteArray path = EncodeFileName(fileName);
    const QByteArray name = NameOf(path);
    const int folder = ::open(ParentOf(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return errno == ENOENT || errno == ENOTDIR ? ESTALE : errno;
    int error = 0;
    if (!(identity == TFileIdentity::OfAt(folder, name)))
        error = ESTALE;
    else {
        if (SourceCheckedCall()) SourceCheckedCall()();
        if (::unlinkat(folder, name.constData(), 0) != 0) error = errno;
    }
    ::close(folder);
    return error;
}

// Flushes a folder's entries to disk: 0, or the system's error number.
int FlushFolder(const QString& folder) {
    return FolderFlushCall() ? FolderFlushCall()(folder) : SyncFolder(EncodeFileName(folder));
}

// The entries of the folders this run made, on disk: 0, or the error of the
// first folder that could not be flushed (tried again before the next
// deletion).
int FlushMadeFolders() {
    QStringList& folders = RunTally().FoldersToFlush;
    while (!folders.isEmpty()) {
        if (const int error = FlushFolder(folders.first())) return error;
        folders.removeFirst();
    }
    return 0;
}

bool Taken(const QString& path) {
    return Exists(path);
}

// The payload's picture on opaque white: what transparency becomes where a
// format cannot keep it.
std::unique_ptr<TBitmap32> Flattened(TBitmap32& bitmap) {
    auto flat = std::make_unique<TBitmap32>();
    flat->SetSize(bitmap.Width(), bitmap.Height());
    flat->Clear(0xFFFFFFFFu);
    bitmap.SetDrawMode(dmBlend);
    flat->Draw(0, 0, bitmap);
    return flat;
}

// The picture in the chosen format, in memory; refusal says why a picture
// too large for the format was not encoded.
bool Encode(TMyTrovekData& payload, const TMyTrovekParametersSave& p, const TSaveFormat& format,
            QByteArray& encoded, QString& refusal) {
    TBitmap32& bitmap = *payload.Bitmap32;
    const bool deep = payload.OriginalBitDepth >= 32 || payload.Processed32bit;
    if (p.Format == SaveFormatPNG && p.PNG256) {
        if (!deep) return EncodeBitmapQuantized(bitmap, format.CodecFormat, format.Flags, encoded, &refusal);
        return EncodeBitmapQuantized(*Flattened(bitmap), format.CodecFormat, format.Flags, encoded, &refusal);
    }
    if (deep && (p.Format == SaveFormatJPEG || p.Format == SaveFormatGIF))
        return EncodeBitmapWithFreeImage(*Flattened(bitmap), format.CodecFormat, format.Flags, false, encoded,
                                         &refusal);
    const bool shallow = payload.OriginalBitDepth <= 24 && !payload.Processed32bit;
    return EncodeBitmapWithFreeImage(bitmap, format.CodecFormat, format.Flags, shallow, encoded, &refusal);
}

// The metadata of a JPEG output: the source's (transfer) or a new block
// (create), with the texts whose change flag is set, put into the encoded
// picture before anything is written. False when it cannot be.
bool AddMetadata(TMyTrovekData& payload, const TMyTrovekParametersSave& p, QByteArray& encoded) {
    if (p.EXIFOption == eoCreate) {
        // A new block of our own, also when no text is chosen: the EXIF
        // version and the size of the picture written, none of the source's tags.
        payload.EXIFData = std::make_unique<TExifData>();
        payload.EXIFData->SetTagText("Exif.Photo.ExifVersion", QStringLiteral("48 50 51 49")); // "0231"
        payload.EXIFData->SetTagText("Exif.Photo.PixelXDimension",
                                     QString::number(payload.Bitmap32->Width()));
        payload.EXIFData->SetTagText("Exif.Photo.PixelYDimension",
                                     QString::number(payload.Bitmap32->Height()));
    }
    TExifData& exif = *payload.EXIFData;
    exif.SetEnsureEnumsInRange(true);
    exif.SetXMPWritePolicy(xwAlwaysUpdate);
    exif.Rewrite();
    if (p.ChangeTitle) exif.SetXPTitle(p.Title);
    if (p.ChangeAuthor) exif.SetAuthor(p.Author);
    if (p.ChangeCopyright) exif.SetCopyright(p.Copyright);
    if (p.ChangeDescription) exif.SetImageDescription(p.Description);
    if (p.ChangeComment) exif.SetComments(p.Comment);
    if (p.ChangeSubject) exif.SetXPSubject(p.Subject);
    if (p.ChangeKeywords) exif.SetXPKeywords(p.Keywords);
    return exif.SaveToGraphicData(encoded);
}

// What became of an output.
struct TWritten {
    int Error = 0;        // 0, or the system's error number (ENOSPC when the disk is full)
    bool InPlace = false; // the file is whole and at its name, though Error says its folder was not flushed
};

// Writes the output whole or not at all: with no error it is in place, else
// nothing is left behind, unless only the flush of its folder failed (the
// file is then in place, its name maybe not yet on disk). With durable the
// file and its folder are on disk when it succeeds, so that a crash after
// the source is deleted cannot lose both.
TWritten WriteOutput(const QString& path, const QByteArray& encoded, bool durable) {
    std::unique_ptr<TAtomicFileStream> file;
    try {
        file = std::make_unique<TAtomicFileStream>(path);
    } catch (const EStreamError&) {
        return {errno != 0 ? errno : EIO}; // no room for the file itself, or no permission
    }
    const TFileIdentity temporary = TFileIdentity::Of(file->TemporaryFileName());
    try {
        file->WriteBuffer(encoded.constData(), encoded.size());
        // A file that appeared at the name since it was chosen is kept.
        file->Commit(durable, false);
        return {};
    } catch (const EStreamError&) {
        const int error = file->FailureCode() != 0 ? file->FailureCode() : EIO;
        // Only the folder's flush comes after the move into place.
        const TFileIdentity target = TFileIdentity::Of(path);
        const bool inPlace = temporary.Exists && target.Exists && target.Device == temporary.Device &&
                             target.Inode == temporary.Inode;
        return {error, inPlace};
    }
}

// The name of a save format, for messages.
QString FormatName(int format) {
    switch (format) {
    case SaveFormatBMP:
        return QStringLiteral("BMP");
    case SaveFormatJPEG:
        return QStringLiteral("JPEG");
    case SaveFormatPNG:
        return QStringLiteral("PNG");
    case SaveFormatTIFF:
        return QStringLiteral("TIFF");
    case SaveFormatGIF:
        return QStringLiteral("GIF");
    case SaveFormatJPEG2000:
        return QStringLiteral("JPEG 2000");
    default:
        return QStringLiteral("format %1").arg(format);
    }
}

bool DiskFull(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// A picture that could not be written: skipped with its reason, and the
// cause shown once per run (a full disk once, whichever folder).
void ReportWriteFailure(const TMyTrovekData& payload, const QString& folder, const QString& path, int error) {
    RunTally().Skip(payload.FileIndex,
                    DiskFull(error) ? QStringLiteral("disk full") : QStringLiteral("cannot write"));
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    if (DiskFull(error))
        ShowErrorOncePerRun(QStringLiteral("disk-full"),
                            QStringLiteral("\"%1\" was not saved: the disk is full (%2). Its source is kept. "
                                           "Other pictures that do not fit are skipped without a message "
                                           "until the run ends.")
                                .arg(DisplayFileName(path), reason));
    else
        ShowErrorOncePerRun(QStringLiteral("cannot-write:") + folder,
                            QStringLiteral("\"%1\" could not be written: %2. Its source is kept. Other "
                                           "pictures that cannot be written there are skipped without a "
                                           "message until the run ends.")
                                .arg(DisplayFileName(path), reason));
}

// A picture whose pixels are not upright (its orientation tag says how to
// turn it and no Rotate step did) is turned upright when the file written
// will carry no orientation tag, so that it looks as the source did.
void TurnUprightWhenTheTagGoes(TMyTrovekData& payload, const TMyTrovekParametersSave& p) {
    const bool tagWritten = p.Format == SaveFormatJPEG && p.EXIFOption == eoTransfer;
    if (tagWritten || payload.Turned) return;
    const int orientation = payload.EXIFData->Orientation().value_or(1);
    if (orientation < 2 || orientation > 8) return;
    ApplyOrientation(*payload.Bitmap32, orientation);
    payload.EXIFData->RemoveOrientation();
    payload.Turned = true;
}

} // namespace

TSaveFormat SaveFormatFor(const TMyTrovekParametersSave& p) {
    switch (p.Format) {
    case SaveFormatBMP:
        return {QStringLiteral(".bmp"), FIF_BMP, p.BMPRLE ? BMP_SAVE_RLE : 0};
    case SaveFormatJPEG:
        return {QStringLiteral(".jpg"), FIF_JPEG, JPEGFlags(p)};
    case SaveFormatPNG:
        return {QStringLiteral(".png"), FIF_PNG,
                PNG_Z_BEST_COMPRESSION | (p.PNGInterlaced ? PNG_INTERLACED : 0)};
    case SaveFormatTIFF:
        return {QStringLiteral(".tiff"), FIF_TIFF, TIFFFlags(p.TIFFCompression)};
    case SaveFormatGIF:
        return {QStringLiteral(".gif"), FIF_GIF, 0};
    // Stored as the codestream's code, written as a JP2 file, which is what
    // the ".jp2" extension promises.
    case SaveFormatJPEG2000:
        return {QStringLiteral(".jp2"), FIF_JP2, p.JPEG2000Quality};
    default:
        return {QStringLiteral(".unknown"), p.Format, 0};
    }
}

QString SaveOutputFolder(const TMyTrovekParametersSave& p) {
    QString folder = p.OutputFolder;
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    if (p.OutputFolderIsSubFolderOfMyPictures)
        folder.prepend(GetSpecialFolderPath(CSIDL_MYPICTURES) + QLatin1Char('/'));
    return folder;
}

QString UniqueFileName(const QString& path) {
    if (!Taken(path)) return path;
    const QString stem = FileNameParts::ChangeExtension(path, QString());
    const QString extension = FileNameParts::Extension(path);
    for (int counter = 1;; ++counter) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem, QString::number(counter), extension);
        if (!Taken(candidate)) return candidate;
    }
}

bool TrovekResults1TaskFunction(TTrovekResults* Sender, QObject* Results, const TPreviewState& preview) {
    auto* payload = qobject_cast<TMyTrovekData*>(Results);
    const auto* p = ParametersOf<TMyTrovekParametersSave>(Sender);
    if (!payload || !p) return false;

    if (preview.JustPreviewInput) {
        if (preview.IsSelected(Sender)) preview.ShowPreview(*payload->Bitmap32);
        return true;
    }

    const TSaveFormat format = SaveFormatFor(*p);
    const QString folder = SaveOutputFolder(*p);
    // Only the name of the output travels; a template's folders stay out.
    QString name = FileNameParts::FileName(payload->OutputFileName);
    if (name.isEmpty()) name = FileNameParts::FileName(payload->InputFileName);
    const QString wanted = folder + FileNameParts::ChangeExtension(name, format.Extension);
    QString path = UniqueFileName(wanted);

    // A cause that every picture of the run shares is shown once; the
    // pictures are still skipped and counted.
    QString error;
    if (!CreateFolder(folder, RunTally().FoldersToFlush, error)) {
        RunTally().Skip(payload->FileIndex, QStringLiteral("the output folder cannot be made"));
        ShowErrorOncePerRun(QStringLiteral("folder:") + folder, error);
        return false;
    }

    const TBitmap32& bitmap = *payload->Bitmap32;
    if (format.CodecFormat == FIF_JP2 && !bitmap.Empty() &&
        (bitmap.Width() < MinimumJPEG2000Side || bitmap.Height() < MinimumJPEG2000Side)) {
        RunTally().Skip(payload->FileIndex, QStringLiteral("too small for JPEG 2000"));
        ShowErrorOncePerRun(
            QStringLiteral("jpeg2000-size"),
            QStringLiteral("\"%1\" was not saved: JPEG 2000 needs a picture of at least %2 x %2 pixels, "
                           "this one has %3 x %4. Other pictures this small are skipped without a "
                           "message until the run ends.")
                .arg(DisplayFileName(path))
                .arg(MinimumJPEG2000Side)
                .arg(bitmap.Width())
                .arg(bitmap.Height()));
        return false;
    }

    TurnUprightWhenTheTagGoes(*payload, *p);
    QByteArray encoded;
    QString refusal;
    if (!Encode(*payload, *p, format, encoded, refusal)) {
        // A road without a Loader brings no picture to encode.
        if (bitmap.Empty())
            refusal = QStringLiteral("no picture was loaded on its road to the save");
        else if (refusal.isEmpty())
            refusal = QStringLiteral("the codec could not encode it as %1").arg(FormatName(p->Format));
        RunTally().Skip(payload->FileIndex, refusal);
        return true;
    }
    if (p->Format == SaveFormatJPEG && p->EXIFOption != eoNo && !AddMetadata(*payload, *p, encoded)) {
        RunTally().Skip(payload->FileIndex, QStringLiteral("its metadata cannot be written"));
        return true;
    }
    // Before the run's first file there: what killed saves left behind goes,
    // known by the name only our saves give their temporary files, and
    // never one that a save still running holds.
    const QString absoluteFolder = AbsoluteFolder(folder);
    if (!RunTally().SweptFolders.contains(absoluteFolder)) {
        RunTally().SweptFolders.insert(absoluteFolder);
        RemoveLeftOverFiles(absoluteFolder, IsAtomicSaveTemporaryName, RunTally().Started);
    }
    TWritten written = WriteOutput(path, encoded, p->DeleteSource);
    // Another program took the name meanwhile: the next free one.
    for (int attempt = 0; written.Error == EEXIST && !written.InPlace && attempt < 100; ++attempt) {
        path = UniqueFileName(wanted);
        written = WriteOutput(path, encoded, p->DeleteSource);
    }
    if (written.Error != 0 && !written.InPlace) {
        ReportWriteFailure(*payload, folder, path, written.Error);
        return true;
    }
    if (!p->DeleteSource) {
        ++RunTally().Saved;
        return true;
    }
    // The source goes only on the strength of an output that is whole and
    // on disk (the commit checked its size on disk and flushed it and its
    // folder; the folders this run made are flushed here), and only while
    // it is the file the Loader read.
    const int flushed = written.Error != 0 ? written.Error : FlushMadeFolders();
    if (flushed != 0) {
        ++RunTally().Saved;
        ShowErrorOncePerRun(
            QStringLiteral("not-flushed:") + folder,
            QStringLiteral("\"%1\" was saved, but its folder could not be flushed to disk (%2), so its "
                           "source \"%3\" is kept. Other pictures saved there keep their sources without a "
                           "message until the run ends.")
                .arg(DisplayFileName(path), QString::fromLocal8Bit(std::strerror(flushed)),
                     DisplayFileName(payload->InputFileName)));
        return true;
    }
    const auto read = RunTally().Sources.constFind(payload->FileIndex);
    if (read == RunTally().Sources.constEnd() || read->FileName != payload->InputFileName) {
        RunTally().Skip(payload->FileIndex, QStringLiteral("it was not read in this run; \"%1\" was written, "
                                                           "and the file is kept")
                                                .arg(DisplayFileName(path)));
        return true;
    }
    if (!read->CutShort.isEmpty()) {
        RunTally().Skip(payload->FileIndex,
                        QStringLiteral("it %1; \"%2\" holds what it shows, and the file is kept")
                            .arg(read->CutShort, DisplayFileName(path)));
        return true;
    }
    const int removal = RemoveSourceIfStill(payload->InputFileName, read->Identity);
    if (removal == ESTALE) {
        RunTally().Skip(payload->FileIndex,
                        QStringLiteral("the file changed after it was read; \"%1\" holds the picture as it "
                                       "was read, and the changed file is kept")
                            .arg(DisplayFileName(path)));
        return true;
    }
    ++RunTally().Saved;
    if (removal == 0) RunTally().DeletedSources.insert(payload->InputFileName);
    if (removal != 0)
        ShowErrorOncePerRun(
            QStringLiteral("not-deleted:") + QFileInfo(payload->InputFileName).path(),
            QStringLiteral("\"%1\" was saved, but its source \"%2\" could not be deleted: %3. Other sources "
                           "there that cannot be deleted are kept without a message until the run ends.")
                .arg(DisplayFileName(path), DisplayFileName(payload->InputFileName),
                     QString::fromLocal8Bit(std::strerror(removal))));
    return true;
}

void SetFolderFlushCall(std::function<int(const QString& folder)> call) {
    FolderFlushCall() = std::move(call);
}

void SetSourceCheckedCall(std::function<void()> call) {
    SourceCheckedCall() = std::move(call);
}
