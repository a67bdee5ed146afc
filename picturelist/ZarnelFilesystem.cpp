// The file browser: listing, entry data, adding items with their rows and
// icons, sorting by entry data, navigation and the icon loader pool.

#include "picturelist/ZarnelFilesystem.h"

#include "imaging/DecodeMemory.h"
#include "imaging/ResizeRoutines.h"
#include "picturelist/ShellItemImageFactory.h"
#include "picturelist/ZarnelAnimations.h"
#include "picturelist/ZarnelHelper.h"
#include "platform/MathUtils.h"
#include "platform/UiServices.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeDatabase>
#include <QScopeGuard>
#include <QStorageInfo>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// Marks the picture of an item that is its drive usage bar.
constexpr int64_t UsageBarTag = 0x55534147;

// The hourglass while a listing runs; restored however the listing ends.
class TBusyCursor {
public:
    // Only a GUI application has a cursor to override. In any other application the guard marks
    // itself inactive, so the destructor restores nothing and every set stays paired with one
    // restore.
    TBusyCursor() {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        else
            FActive = false;
    }
    // Restores exactly the one override the constructor pushed, on normal return and on exception
    // alike.
    ~TBusyCursor() {
        if (FActive) QGuiApplication::restoreOverrideCursor();
    }
    // Copying is barred because a copy would restore the cursor a second time.
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;

private:
    bool FActive = true;
};

// Attributes of an entry as the listing asks for them.
uint32_t EntryAttributes(const TEntryStatus& status) {
    // Every existing entry may be renamed and deleted and counts as a file-system object. Folders,
    // including links whose status reports a folder, also get the folder bits that AddItem and
    // GetFileData test through SFGAO_FOLDER.
    uint32_t attributes = SFGAO_CANRENAME | SFGAO_CANDELETE | SFGAO_FILESYSTEM;
    if (status.IsFolder) attributes |= SFGAO_FOLDER | SFGAO_FILESYSANCESTOR;
    return attributes;
}

QString DisplayName(const TItemIDList& pidl) {
    // A root has no last component, so its whole path is shown; any other entry shows only its
    // last component.
    return pidl.IsRoot() ? pidl.Path() : pidl.LastID();
}

// A local time at the 2-second resolution of a DOS date; 0 outside the
// years a DOS date can hold.
TDateTime DosFileDate(const QDateTime& local) {
    if (!local.isValid()) return TDateTime();
    const QDate date = local.date();
    // Years outside 1980 through 2107 give an empty TDateTime, whose zero value RowsFor reads as
    // "no date", so no date row is shown.
    if (date.year() < 1980 || date.year() > 2107) return TDateTime();
    const QTime time = local.time();
    // Clearing the lowest bit rounds the seconds down to an even number, e.g. 12:34:57 becomes
    // 12:34:56, which gives the 2-second resolution; the date part is kept as is.
    return TDateTime::FromQDateTime(QDateTime(date, QTime(time.hour(), time.minute(), time.second() & ~1)));
}

int64_t FileTime(const QDateTime& time) {
    // Milliseconds since the epoch. An invalid time counts as 0, so it sorts before every real
    // time in ComparisonByFileData.
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

// One entry of a folder as its listing reads it.
struct TFolderEntry {
    // The display name that DecodeFileName builds from the raw bytes of the entry.
    QString Name;
    bool Folder; // a link by what it points at
    // Filled in only by the name-ordered listing, just before it sorts; it stays empty otherwise.
    QString Lowered;
};

// The entries of the open folder, without "." and "..", and without hidden
// ones unless asked; an entry is looked at, through the folder, only when
// the folder does not tell its kind (a link, or a file system that does not
// say).
std::vector<TFolderEntry> FolderEntries(int folder, bool hidden) {
    std::vector<TFolderEntry> entries;
    // Reopening "." through the caller's descriptor gives fdopendir a descriptor of its own to
    // close with closedir, so the caller's descriptor stays open.
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!dir) {
        // When fdopendir fails it takes no ownership, so the descriptor is closed here. An
        // unreadable folder yields an empty list.
        if (own >= 0) ::close(own);
        return entries;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // With hidden entries off, any name starting with a dot is skipped, not only the two
        // special names.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || (!hidden && name[0] == '.'))
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        // fstatat with flags 0 follows a link, so a link counts as a folder when its target is
        // one. A broken link or a failed stat counts as a file.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st;
            isFolder = ::fstatat(::dirfd(dir), name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back(TFolderEntry{DecodeFileName(name), isFolder, QString()});
    }
    ::closedir(dir);
    return entries;
}

int CompareNames(const QString& a, const QString& b) {
    // Compares lowercased copies with the locale's collation and folds the result to -1, 0 or 1,
    // so callers can negate it for descending order.
    const int result = QString::localeAwareCompare(a.toLower(), b.toLower());
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// A three-way comparison for the numeric and time fields that ComparisonByFileData sorts on.
template <class T> int CompareValues(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

QString UsageText(const TZarnelFileData& data) {
    // Free space above the drive size is clamped, so used is never negative. Callers reach this
    // only when DriveSize is nonzero, which keeps the division below defined.
    const double used = double(data.DriveSize - std::min(data.FreeSpace, data.DriveSize));
    // Example: a 500 GB drive with 125 GB free gives 375/500*100 = 75, shown as "75% full".
    // nearbyint rounds to the nearest whole percent.
    const int percent = int(std::nearbyint(used / double(data.DriveSize) * 100));
    return FormatByteSize(int64_t(data.FreeSpace)) + QStringLiteral(" free, ") + QString::number(percent) +
           QStringLiteral("% full");
}

} // namespace

// ---------------------------------------------------------------- shell routines

QString TZarnelFilesystem::PIDLToPath(const TItemIDList& pidl) {
    return pidl.Path();
}

TItemIDList TZarnelFilesystem::PathToPIDL(const QString& path) {
    return GetPIDLFromPath(path);
}

uint64_t TZarnelFilesystem::GetDriveSizeBytes(const QString& path) {
    // An empty path, or one that is not a directory, gives 0. RowsFor and UsageBarFor read 0 as
    // "no drive size", so no usage is shown.
    if (path.isEmpty() || !QFileInfo(path).isDir()) return 0;
    const QStorageInfo storage(path);
    const qint64 total = storage.isValid() ? storage.bytesTotal() : 0;
    // A zero or negative total from QStorageInfo also becomes 0.
    return total > 0 ? uint64_t(total) : 0;
}

uint64_t TZarnelFilesystem::GetDriveFreeBytes(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isDir()) return 0;
    const QStorageInfo storage(path);
    const qint64 free = storage.isValid() ? storage.bytesAvailable() : 0;
    // Follows the same rules as GetDriveSizeBytes, but uses the bytes available to this user
    // rather than the total size.
    return free > 0 ? uint64_t(free) : 0;
}

void TZarnelFilesystem::ResolveShellLink(const QString& linkFile, QString& target, QString& description) {
    // Both outputs are cleared first, so every early return leaves them defined.
    target.clear();
    description.clear();
    const QFileInfo link(linkFile);
    // A dangling symlink fails exists() but still passes isSymLink(), so it goes on below instead
    // of returning with empty outputs.
    if (!link.exists() && !link.isSymLink()) return;
    target = link.isSymLink() ? link.symLinkTarget() : QString();
    // A non-link, a link without a target, or a link whose target is missing all give the link
    // file itself as target and an empty description.
    if (target.isEmpty() || !QFileInfo::exists(target)) {
        target = linkFile;
        return;
    }
    // The description is taken from the target's MIME type, not from the link's.
    description = FileTypeDescription(target);
}

QString TZarnelFilesystem::FileTypeDescription(const QString& path) {
    // The MIME database is built on the first call and reused by every later call.
    static const QMimeDatabase database;
    return database.mimeTypeForFile(path).comment();
}

// ---------------------------------------------------------------- construction

TZarnelFilesystem::TZarnelFilesystem(QWidget* parent) : TZarnel(parent) {
    // The notifier must exist before WireChangeNotifier runs, because it is the object being
    // wired.
    ShellChangeNotifier = new TMalvoShellChangeNotifier(this);
    WireChangeNotifier();
    // Column resizes reach ColumnResized, which redraws the drive usage bars at the new width of
    // column 1. The other arguments are ignored.
    OnColumnResizeInternal = [this](TZarnel*, TZarnelColumn* column, int newWidth, bool&) {
        ColumnResized(column, newWidth);
    };
    // The dark theme is the starting look; the white themes are applied later through their
    // setters.
    SetDefaultBlackColorTheme();
}

TZarnelFilesystem::~TZarnelFilesystem() {
    // The workers write into InQueue, which the base frees.
    StopIconLoaderThreads();
    // The notifier is turned off while this object is still whole.
    ShellChangeNotifier->SetActive(false);
    // The resize callback captures this. Clearing it keeps the base destructor's remaining work
    // from calling back into a destroyed derived object.
    OnColumnResizeInternal = nullptr;
}

void TZarnelFilesystem::SetMultiThreadedFilesystem(bool value) {
    // Turning the pool off stops its threads at once. Turning it on starts nothing here: the pool
    // starts with the first icon job, in NewIconJob.
    FMultiThreadedFilesystem = value;
    if (!value) StopIconLoaderThreads();
}

// ---------------------------------------------------------------- themes

void TZarnelFilesystem::SetDefaultBlackColorTheme() {
    // The guard is held across the whole theme change, so its work brackets the update of the
    // layout and usage-bar properties.
    const TThemeRepaint repaint(*this);
    ApplyDefaultBlackColorTheme(*this, ItemFileProperties, DriveUsageProperties);
}

void TZarnelFilesystem::SetDefaultWhiteColorTheme() {
    const TThemeRepaint repaint(*this);
    ApplyDefaultWhiteColorTheme(*this, ItemFileProperties, DriveUsageProperties);
}

void TZarnelFilesystem::SetDefaultWhiteColorIconViewTheme(int iconSize) {
    const TThemeRepaint repaint(*this);
    ApplyDefaultWhiteColorIconViewTheme(*this, ItemFileProperties, DriveUsageProperties, iconSize);
}

std::unique_ptr<TBitmap32> TZarnelFilesystem::DrawDriveUsageBar(int64_t capacity, int64_t used,
                                                                int width) const {
    // Draws with the current usage-bar properties and view scale. The namespace-scope function of
    // the same name does the drawing.
    return ::DrawDriveUsageBar(DriveUsageProperties, Scale(), capacity, used, width);
}

// ---------------------------------------------------------------- entry data

TZarnelFileData* TZarnelFilesystem::FileDataOf(const TZarnelItem* item) {
    // Gives null for a null item, or for one whose Data is not file data.
    return item ? dynamic_cast<TZarnelFileData*>(item->Data) : nullptr;
}

int TZarnelFilesystem::OpenFolderOfEntry(const TItemIDList& pidl, TZarnelListedEntry& listed) {
    // An entry of the listed folder: through the folder held.
    if (FListedFolder && FListedFolder->Held() && !CurrentPIDL.IsNull() && pidl.Parent() == CurrentPIDL) {
        listed.Folder = FListedFolder;
        // The caller closes the duplicate while the held descriptor stays open. F_DUPFD_CLOEXEC
        // keeps the duplicate out of child processes.
        return ::fcntl(FListedFolder->Descriptor(), F_DUPFD_CLOEXEC, 0);
    }
    // Otherwise the parent folder is opened by its encoded name.
    const QByteArray folderName = ParentOf(EncodeFileName(pidl.Path()));
    const int fd = OpenFolderAsNamed(folderName);
    struct stat st;
    // If the open or the stat fails, the descriptor (negative, or open but not statted) is
    // returned, and listed.Folder stays empty.
    if (fd < 0 || ::fstat(fd, &st) != 0) return fd;
    // The entries of one folder share what is known of it.
    if (!FLastFolder || folderName != FLastFolderName || uint64_t(st.st_dev) != FLastFolderDevice ||
        uint64_t(st.st_ino) != FLastFolderInode) {
        // A different name, device or inode means another folder, or the same name now leading
        // elsewhere, so a new record is remembered. Device and inode together identify the folder.
        FLastFolder = TZarnelListedFolder::Remember(fd);
        FLastFolderName = folderName;
        FLastFolderDevice = uint64_t(st.st_dev);
        FLastFolderInode = uint64_t(st.st_ino);
    }
    // Consecutive entries of the same folder get the same record; e.g. a hundred files added from
    // one folder share one remembered folder.
    listed.Folder = FLastFolder;
    return fd;
}

bool TZarnelFilesystem::GetFileData(const TItemIDList& pidl, TZarnelFileData& fileData) {
    // Any exception while reading turns into false; fileData may then be partly filled.
    try {
        const QString path = PIDLToPath(pidl);
        // The entry through its folder, opened once.
        TZarnelListedEntry listed;
        // The root and an empty path have no parent to open, so they are looked up by path
        // instead.
        const int folder = path.isEmpty() || pidl.IsRoot() ? -1 : OpenFolderOfEntry(pidl, listed);
        const TEntryStatus info =
            folder >= 0 ? GetEntryStatusAt(folder, NameOf(EncodeFileName(path))) : GetEntryStatus(path);
        if (folder >= 0) ::close(folder);
        fileData.PIDL = pidl;
        fileData.Name = DisplayName(pidl);
        fileData.FileName = path.isEmpty() ? fileData.Name : path;
        // A missing entry gets no attributes, so it is never taken for a folder.
        fileData.SHAttributes = info.Exists ? EntryAttributes(info) : 0;
        fileData.Description = path.isEmpty() ? QString() : FileTypeDescription(path);
        // A .zip that reports as a folder is still treated as a file and is not browsed into. The
        // check is made on the upper-cased path.
        fileData.IsFolder = (fileData.SHAttributes & SFGAO_FOLDER) != 0 &&
                            !fileData.FileName.toUpper().endsWith(QLatin1String(".ZIP"));
        fileData.Listed = listed;
        fileData.IsLink = info.IsLink;
        if (info.Exists) {
            // Folders always carry size 0. A missing entry keeps whatever sizes and times fileData
            // held before.
            fileData.Size = info.IsFolder ? 0 : info.Size;
            fileData.LastWriteTime = FileTime(info.Modified);
            fileData.CreationTime = FileTime(info.Born);
            fileData.LastAccessTime = FileTime(info.Accessed);
            fileData.FileDate = DosFileDate(info.Modified);
        }
        return true;
    } catch (...) {
        return false;
    }
}

void TZarnelFilesystem::NeedDataClass(const TItemIDList& pidl, const QString&, TZarnelFileData*& fileData) {
    // The host may supply its own derived data object; if it does not, a plain TZarnelFileData is
    // made. The caller owns the result either way.
    fileData = nullptr;
    if (OnNeedDataClass) OnNeedDataClass(this, pidl, PIDLToPath(pidl), fileData);
    if (!fileData) fileData = new TZarnelFileData;
}

bool TZarnelFilesystem::AcceptFileByExtension(const QString& fileName) const {
    if (FilterFileTypes.isEmpty()) return true;
    QString file = fileName;
    // A symlink is judged by its target's extension. A link without a reachable target stays the
    // link path, as ResolveShellLink returns it.
    if (QFileInfo(fileName).isSymLink()) {
        QString target, description;
        ResolveShellLink(fileName, target, description);
        file = target;
    }
    // Only the last path component is searched for a dot, so a dot in a folder name does not
    // count.
    const QString name = file.mid(file.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // No dot, or a trailing dot as in "notes.", means no extension, so the file is refused while a
    // filter is set.
    if (dot < 0) return false;
    const QString extension = name.mid(dot + 1);
    // The match ignores case, so "PNG" and "png" both match a filter entry of either case.
    return !extension.isEmpty() && FilterFileTypes.contains(extension, Qt::CaseInsensitive);
}

// A folder is kept unless it is an archive the filter refuses; a file only
// when the filter accepts it.
bool TZarnelFilesystem::PassesFilter(const QString& path, bool isFolder) const {
    if (FilterFileTypes.isEmpty()) return true;
    if (isFolder) {
        // A folder-attributed path ending in .ZIP that is a regular file counts as an archive.
        // Only then does the extension filter apply to it.
        const bool archive = path.toUpper().endsWith(QLatin1String(".ZIP")) && QFileInfo(path).isFile();
        return !archive || AcceptFileByExtension(path);
    }
    return AcceptFileByExtension(path);
}

QString TZarnelFilesystem::ApplyExtensionRules(const QString& name) const {
    // With extensions hidden, FileNameWithoutExtension decides what is stripped, and the case
    // option is ignored.
    if (!ShowFileExtension) return FileNameWithoutExtension(name);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // No dot, or case set to stay unchanged, returns the name as given.
    if (dot < 0 || ShowFileExtensionCase == sfecNoChange) return name;
    // The extension keeps its dot. Example: "Photo.JpG" in lower case becomes "Photo.jpg".
    const QString extension = name.mid(dot);
    return name.left(dot) +
           (ShowFileExtensionCase == sfecLowerCase ? extension.toLower() : extension.toUpper());
}

// ---------------------------------------------------------------- rows

void TZarnelFilesystem::FillDriveData(TZarnelFileData& data, const QString& path) const {
    // Drive data is filled in only for a path that is itself the root of its storage volume.
    if (path.isEmpty()) return;
    const TItemIDList root = PathToPIDL(QStorageInfo(path).rootPath());
    // Example: "/mnt/disk" mounted there has root "/mnt/disk" and becomes a drive.
    // "/mnt/disk/photos" has the same root, which differs from its own path, so it stays a plain
    // folder.
    if (root.IsNull() || root.Path() != path) return;
    data.IsDrive = true;
    data.DriveSize = GetDriveSizeBytes(path);
    data.FreeSpace = GetDriveFreeBytes(path);
}

std::vector<TZarnelFilesystem::TRowSpec> TZarnelFilesystem::RowsFor(const TZarnelFileData& data,
                                                                    const QString& name) const {
    // Rows are built in a fixed order: name, description, size (files only), drive usage text,
    // then date. UpdateItem reuses rows by this index order.
    const TZarnelFileItemProperties& layout = ItemFileProperties;
    std::vector<TRowSpec> rows;
    // add appends a row at its layout's own place and returns it, so the caller can move it or
    // mark it.
    auto add = [&rows](const TZarnelFileItemTextProperties& row, const QString& text) -> TRowSpec& {
        rows.push_back(TRowSpec{&row, text, QPoint(row.X, row.Y), row.ColumnIndex, row.Align, false});
        return rows.back();
    };
    // Only the name row is marked, so ApplyRow gives it word wrap, a line limit and height
    // fitting.
    if (layout.FileName.Visible) add(layout.FileName, DisplayFileName(name)).NameRow = true;
    if (layout.Description.Visible && !data.Description.isEmpty()) add(layout.Description, data.Description);
    // Folders, drives included, show no byte size.
    if (layout.Size.Visible && !data.IsFolder) add(layout.Size, FormatByteSize(data.Size));
    if (layout.Size.Visible && data.IsDrive && data.DriveSize != 0) {
        // The usage text takes the size row's style but sits where the date would be, in the
        // date's column and alignment.
        TRowSpec& usage = add(layout.Size, UsageText(data));
        usage.Position = QPoint(layout.DateTime.X, layout.DateTime.Y);
        usage.ColumnIndex = layout.DateTime.ColumnIndex;
        usage.Align = layout.DateTime.Align;
    }
    // A zero FileDate, which DosFileDate gives for invalid or out-of-range times, shows no date
    // row.
    if (layout.DateTime.Visible && data.FileDate.Value != 0) {
        const QString text = QLocale::system().toString(data.FileDate.ToQDateTime(), QLocale::ShortFormat);
        TRowSpec& date = add(layout.DateTime, text);
        // A folder shows no size, so its date takes the size row's place. A
        // drive shows its usage bar there and its usage text at the date's
        // place, so its date goes one row further down.
        if (data.IsDrive && data.DriveSize != 0 && layout.Size.Visible)
            date.Position.setY(layout.DateTime.Y + std::abs(layout.DateTime.Y - layout.Size.Y));
        else if (data.IsFolder)
            date.Position.setY(layout.Size.Y);
    }
    return rows;
}

void TZarnelFilesystem::ApplyRow(TZarnelItemText& text, const TRowSpec& row) const {
    // Position, column and alignment are set after ApplyTo, so the row's values win over whatever
    // ApplyTo sets.
    text.Text = row.Text;
    row.Layout->ApplyTo(text);
    text.Position = row.Position;
    text.ColumnIndex = row.ColumnIndex;
    text.Align = row.Align;
    // Only the name row wraps and may grow the item's height.
    if (row.NameRow) {
        text.WordWrap = row.Layout->WordWrap;
        text.MaxLines = row.Layout->MaxLines;
        text.AdjustItemHeightToFit = ItemFileProperties.AutoAdjustHeightToFitFileName;
    }
}

std::unique_ptr<TBitmap32> TZarnelFilesystem::UsageBarFor(const TZarnelFileData& data,
                                                          int column1Width) const {
    // No bar is drawn unless sizes are shown and the entry is a drive with a known size.
    if (!ItemFileProperties.Size.Visible || !data.IsDrive || data.DriveSize == 0) return nullptr;
    // Sizes above INT64_MAX are clamped, so the signed conversion cannot wrap.
    const int64_t capacity = int64_t(std::min<uint64_t>(data.DriveSize, INT64_MAX));
    // Free space above capacity is clamped, so used is never negative.
    const int64_t used = capacity - int64_t(std::min<uint64_t>(data.FreeSpace, uint64_t(capacity)));
    // A negative column1Width means the current width of column 1; ColumnResized passes the width
    // the column is about to take. Example: width 300, description X 20 and scale 1.5 give 300 -
    // 20 - 6 = 274.
    const int width = (column1Width < 0 ? GetColumnWidth(1) : column1Width) -
                      ItemFileProperties.Description.X - Trunc(4 * Scale());
    return DrawDriveUsageBar(capacity, used, width);
}

void TZarnelFilesystem::ApplyUsageBarLayout(TZarnelItemPicture& picture) const {
    // The bar sits in column 1, under the description row.
    const TZarnelFileItemTextProperties& type = ItemFileProperties.Description;
    TBitmap32 measure;
    measure.SetFont(DesignFont(type.Font.Font));
    // The height of a sample string in the description font gives the height of one text line.
    const int textHeight = measure.TextExtent(QStringLiteral("QŐÁjy")).height();
    // Example: description Y 30, a line height of 16 and scale 1 put the bar at Y 50.
    picture.Position = QPoint(type.X, type.Y + textHeight + Trunc(4 * Scale()));
    picture.ColumnIndex = 1;
    picture.Align = paCustom;
    // The tag lets UsageBarPicture and ColumnResized find this picture again among the item's
    // pictures.
    picture.User = UsageBarTag;
    picture.SetAnimation(DriveUsageProperties.CreateAnimation());
}

void TZarnelFilesystem::ApplyIconLayout(TZarnelItemPicture& picture) const {
    const TZarnelFileItemIconProperties& icon = ItemFileProperties.Icon;
    // The icon gets no position or padding of its own; its place follows from its column and
    // alignment.
    picture.Position = QPoint(0, 0);
    picture.PaddingX = 0;
    picture.PaddingY = 0;
    picture.ColumnIndex = icon.ColumnIndex;
    picture.Align = icon.Align;
    picture.SetAnimation(icon.CreateAnimation());
}

std::unique_ptr<TIconLoaderThreadWork> TZarnelFilesystem::NewIconJob(const TItemIDList& pidl) {
    // The pool starts on the first job, with the icon size and scale that are current at that
    // moment.
    StartIconLoaderThreads();
    const TZarnelFileItemIconProperties& icon = ItemFileProperties.Icon;
    auto job = std::make_unique<TIconLoaderThreadWork>();
    job->Item = pidl;
    // The job carries the listing it was made for.
    job->ListingID = CurrentListingID;
    job->Animation = icon.Animation;
    job->AnimationX = icon.AnimationX;
    job->AnimationY = icon.AnimationY;
    job->AnimationDuration = icon.AnimationDuration;
    job->Align = icon.Align;
    job->X = icon.X;
    job->Y = icon.Y;
    return job;
}

// ---------------------------------------------------------------- adding

std::shared_ptr<const TBitmap32> TZarnelFilesystem::LoadIconBitmap(const TItemIDList& pidl) const {
    // The icon size is scaled and truncated toward zero; e.g. 48 at scale 1.25 gives 60.
    const int width = Trunc(ItemFileProperties.Icon.Width * Scale());
    const int height = Trunc(ItemFileProperties.Icon.Height * Scale());
    QImage image;
    QString typeIcon;
    // A failed shell image, or an empty one, gives no icon.
    if (GetShellItemImageFromPIDL(pidl, width, height, image, &typeIcon) != ShellImageOK || image.isNull())
        return nullptr;
    auto make = [&]() -> std::unique_ptr<TBitmap32> {
        auto bitmap = std::make_unique<TBitmap32>();
        // A failed resample also gives no icon.
        if (!ResampleBitmapHQ(image, width, height, *bitmap, true, true)) return nullptr;
        bitmap->SetDrawMode(dmBlend);
        return bitmap;
    };
    // The icon of a type is one bitmap for every entry of that type.
    if (typeIcon.isEmpty()) return make();
    // The key joins the type name with the pixel size, so a new scale makes new bitmaps instead of
    // reusing ones of the wrong size.
    return SharedTypeIcon(QStringLiteral("%1 shrunk into %2x%3").arg(typeIcon).arg(width).arg(height), make);
}

bool TZarnelFilesystem::AddItem(const TItemIDList& pidl, const QString& itemName, uint32_t attributes,
                                int listingID, TZarnelFileData* fileData) {
    // From here AddItem owns fileData, and every early return frees it through this pointer.
    std::unique_ptr<TZarnelFileData> ownedData(fileData);
    // Adding to a listing that a newer one has replaced is refused.
    if (listingID != CurrentListingID) return false;
    const TZarnelFileItemProperties& layout = ItemFileProperties;
    const QString path = PIDLToPath(pidl);
    const bool folderAttribute = (attributes & SFGAO_FOLDER) != 0;
    // Filtering uses the attributes passed in, not those stored in fileData.
    if (!PassesFilter(path, folderAttribute)) return false;

    QString name = itemName;
    // Extension rules apply to files only; folder names are shown as given.
    if (!folderAttribute) name = ApplyExtensionRules(name);
    if (OnCanAdd) {
        bool add = true;
        OnCanAdd(this, pidl, name, folderAttribute, add);
        if (!add) return false;
    }

    auto item = std::make_unique<TZarnelItem>();
    item->ListingID = CurrentListingID;
    item->Height = layout.ItemHeight();
    // Without given data, the data is made and read here, and OnAddItemFileData sees it before the
    // rows are built.
    if (!ownedData) {
        TZarnelFileData* created = nullptr;
        NeedDataClass(pidl, path, created);
        ownedData.reset(created);
        GetFileData(pidl, *ownedData);
        if (OnAddItemFileData) OnAddItemFileData(this, ownedData.get());
    }
    TZarnelFileData* data = ownedData.get();
    // The item owns the data from here and frees it itself.
    item->Data = ownedData.release();
    item->AutoFreeData = true;

    // The icon: a job for the pool, or the picture at once.
    std::unique_ptr<TIconLoaderThreadWork> job;
    std::shared_ptr<const TBitmap32> icon;
    const TZarnelFileItemIconProperties& iconLayout = layout.Icon;
    // When the host handles OnNeedIcon, it supplies the icons itself, so no job or bitmap is made.
    const bool loadIcon = iconLayout.Visible && !OnNeedIcon;
    // With the pool, a worker delivers the picture later. Without it, the icon is loaded on this
    // thread before the item is queued.
    if (loadIcon && FMultiThreadedFilesystem) {
        job = NewIconJob(pidl);
    } else if (loadIcon) {
        icon = LoadIconBitmap(pidl);
    }

    // Only a folder can be a drive, and drive data is read only when sizes are shown.
    if (layout.Size.Visible && data->IsFolder) FillDriveData(*data, path);
    for (const TRowSpec& row : RowsFor(*data, name))
        ApplyRow(*item->AddText(row.Text), row);
    // The usage bar is added before the icon, so the bar is picture 0 and the icon picture 1.
    // UpdateItem keeps this order.
    if (auto bar = UsageBarFor(*data)) {
        TZarnelItemPicture* picture = item->AddPicture(std::move(bar));
        ApplyUsageBarLayout(*picture);
    }

    // When the pool is used, no icon picture exists yet at this point.
    if (icon) ApplyIconLayout(*item->AddPicture(std::move(icon)));

    // The raw pointer is taken before the item moves into the queue.
    TZarnelItem* queued = item.get();
    if (OnAddFileItem) OnAddFileItem(this, queued, data);
    // Read before queuing, while the data is surely still reachable through this pointer.
    const bool isFolder = data->IsFolder;
    InQueue.Add(std::move(item));
    // From here the view may attach the item; only its identity is used.
    if (iconLayout.Visible && OnNeedIcon)
        OnNeedIcon(this, queued, data, Trunc(iconLayout.Width * Scale()), Trunc(iconLayout.Height * Scale()));
    // The job gets its target item and GUID only once the item is queued.
    if (job && FIconLoader) {
        job->ParentZarnelItem = queued;
        job->ParentGUID = queued->GUID;
        FIconLoader->AddWork(std::move(job));
    }
    // The counts cover only items that passed every filter, not every entry read.
    ++(isFolder ? FolderCount : FileCount);
    return true;
}

bool TZarnelFilesystem::AddItem(const QString& fileName, const QString& itemName, uint32_t attributes,
                                int listingID, TZarnelFileData* fileData) {
    // A path that gives no PIDL frees the supplied data, keeping the same ownership rule as the
    // other overload.
    const TItemIDList pidl = PathToPIDL(fileName);
    if (pidl.IsNull()) {
        delete fileData;
        return false;
    }
    return AddItem(pidl, itemName, attributes, listingID, fileData);
}

void TZarnelFilesystem::AddItem(const TItemIDList& pidl) {
    // Null PIDLs and entries that no longer exist are skipped without notice.
    if (pidl.IsNull()) return;
    const TEntryStatus info = GetEntryStatus(PIDLToPath(pidl));
    if (!info.Exists) return;
    // Every existing entry here is a file-system object or folder.
    AddItem(pidl, DisplayName(pidl), EntryAttributes(info), CurrentListingID, nullptr);
}

void TZarnelFilesystem::AddItem(const QString& fileName) {
    // The path is checked first, so a missing file costs no PIDL lookup.
    if (!GetEntryStatus(fileName).Exists) return;
    AddItem(PathToPIDL(fileName));
}

// ---------------------------------------------------------------- listing

int TZarnelFilesystem::ListFolder(const QString& folder) {
    const TItemIDList pidl = PathToPIDL(folder);
    // Every ListFolder overload returns 0 when its folder cannot be resolved, without clearing the
    // view.
    return pidl.IsNull() ? 0 : ListFolder(pidl);
}

int TZarnelFilesystem::ListFolder(TMalvoShellSpecialFolder folder) {
    const TItemIDList pidl = GetSpecialFolderPIDL(folder);
    return pidl.IsNull() ? 0 : ListFolder(pidl);
}

int TZarnelFilesystem::ListFolder(int csidl) {
    // Searches the special folders from sfDesktop through sfHistory for one with this CSIDL. A
    // CSIDL that matches none lists nothing and returns 0.
    for (int folder = sfDesktop; folder <= sfHistory; ++folder)
        if (SpecialFolderCSIDL(TMalvoShellSpecialFolder(folder)) == csidl)
            return ListFolder(TMalvoShellSpecialFolder(folder));
    return 0;
}

int TZarnelFilesystem::ListFolder(const QUuid& knownFolder) {
    const TItemIDList pidl = GetKnownFolderPIDL(knownFolder);
    return pidl.IsNull() ? 0 : ListFolder(pidl);
}

int TZarnelFilesystem::ListFolder(const TItemIDList& pidl) {
    // One listing at a time from the notifier's side; what it reported so
    // far is in the new listing.
    ++FListingDepth;
    // On leaving, the outermost ListFolder runs one deferred reload if one was wanted during the
    // listing; nested listings only count the depth down.
    const auto depth = qScopeGuard([this] {
        if (--FListingDepth > 0 || !FReloadWanted) return;
        FReloadWanted = false;
        ReloadSoon();
    });
    // The slice of the first entries begins with the listing: taking the
    // old entries away and reading the folder are part of it.
    const qint64 slice = SliceMilliseconds();
    // Pending change reports and a wanted reload belong to the old listing, so they are dropped.
    FChanges.clear();
    FReloadWanted = false;
    // The notifier stays off until ListCurrentFolder watches the new folder.
    ShellChangeNotifier->SetActive(false);
    // Old icon jobs are dropped before the items they point at are cleared.
    ClearIconLoaderThreadsWork();
    Clear(false);
    // A new listing ID makes AddItem refuse anything still tagged with the old one.
    IncrementListingID();
    const int listingID = CurrentListingID;
    FileCount = 0;
    FolderCount = 0;

    CurrentPIDL = pidl;
    CurrentFolder = PIDLToPath(CurrentPIDL);
    CurrentPIDLAttributes = 0;
    // The busy cursor lasts through FinishListing and is restored when ListFolder returns or
    // throws.
    const TBusyCursor busy;
    int count = 0;
    try {
        // The count is the one ListCurrentFolder reports for the entries it added.
        count = ListCurrentFolder(listingID, slice);
    } catch (...) {
        // The listing's end is told also when it fails; the failure wins.
        try {
            FinishListing();
        } catch (...) {
        }
        throw;
    }
    FinishListing();
    return count;
}

int TZarnelFilesystem::ListCurrentFolder(int listingID, qint64 slice) {
    // Progress starts at 0 of 100, before the entry count is known.
    if (OnListingProgress) OnListingProgress(this, 0, 100);
    // A folder that no longer exists falls back to the desktop, else home
    // (one entered through the listed folder is open already).
    if (FFolderToList < 0 && !GetEntryStatus(CurrentFolder).IsFolder) {
        // Each fallback is tried only if the one before gave a null PIDL; the root is the last
        // resort.
        CurrentPIDL = GetSpecialFolderPIDL(sfDesktop);
        if (CurrentPIDL.IsNull()) CurrentPIDL = PathToPIDL(QDir::homePath());
        if (CurrentPIDL.IsNull()) CurrentPIDL = TItemIDList::Root();
        CurrentFolder = PIDLToPath(CurrentPIDL);
    }
    if (OnFolderChange) {
        QString shown = CurrentFolder;
        // The folder reported to the host always ends with a slash; e.g. "/home/me" becomes
        // "/home/me/".
        if (!shown.endsWith(QLatin1Char('/'))) shown += QLatin1Char('/');
        OnFolderChange(this, CurrentPIDL, shown);
    }
    CurrentPIDLAttributes = EntryAttributes(GetEntryStatus(CurrentFolder));

    // The folder is opened once and held while it is listed: its entries
    // are read, looked at and later acted on through it, never through
    // whatever its name leads to then.
    const int folder = FFolderToList >= 0 ? std::exchange(FFolderToList, -1)
                                          : OpenFolderAsNamed(EncodeFileName(CurrentFolder));
    // A link of another user into this user's folders is never followed.
    if (folder < 0 && errno == ENOLINK)
        ShowErrorMessage(QStringLiteral("\"%1\" is not listed: %2.")
                             .arg(DisplayFileName(CurrentFolder), FileErrorReason(ENOLINK)));
    // A held folder keeps its descriptor for the whole listing. When the open fails, no entries
    // are read and the view stays empty.
    FListedFolder = folder >= 0 ? TZarnelListedFolder::Hold(folder) : nullptr;
    // In name order only the names and kinds are read here; each entry is
    // looked at when it is added, between the event loop's turns.
    const bool byName = SortCriteria == sscName;
    // The entries are read once, from the held descriptor.
    std::vector<TFolderEntry> entries;
    if (FListedFolder) entries = FolderEntries(FListedFolder->Descriptor(), ShowHidden);

    // Watch the listed folder alone.
    ShellChangeNotifier->Folders().Clear();
    ShellChangeNotifier->ClearItems();
    ShellChangeNotifier->AddItem(CurrentPIDL, false);
    ShellChangeNotifier->SetActive(true);

    int count = 0;
    // Sorting on anything but the name needs full entry data first: every entry is looked at,
    // filtered and collected, then sorted, then added.
    if (!byName) {
        std::vector<std::unique_ptr<TZarnelFileData>> list;
        for (const TFolderEntry& child : entries) {
            const TItemIDList absolute = CurrentPIDL.Combine(child.Name);
            // An entry whose combined PIDL is null is skipped.
            if (absolute.IsNull()) continue;
            TZarnelFileData* created = nullptr;
            NeedDataClass(absolute, absolute.Path(), created);
            std::unique_ptr<TZarnelFileData> data(created);
            GetFileData(absolute, *data);
            if (!PassesFilter(data->FileName, (data->SHAttributes & SFGAO_FOLDER) != 0)) continue;
            if (OnCanAdd) {
                bool add = true;
                OnCanAdd(this, CurrentPIDL, data->Name, (data->SHAttributes & SFGAO_FOLDER) != 0, add);
                if (!add) continue;
            }
            if (OnAddItemFileData) OnAddItemFileData(this, data.get());
            // The list owns the data until it is handed to AddItem.
            list.push_back(std::move(data));
        }
        // stable_sort keeps read order among entries that ComparisonByFileData calls equal.
        std::stable_sort(list.begin(), list.end(),
                         [this](const auto& a, const auto& b) { return ComparisonByFileData(*a, *b) < 0; });
        count = int(list.size());
        // ListedStill is checked for this listing ID before each item, so the loop stops once it
        // returns false.
        for (int i = 0; i < count && ListedStill(listingID); ++i) {
            TZarnelFileData* data = list[size_t(i)].release();
            // release hands ownership to AddItem, which frees the data if it refuses the item.
            AddItem(data->PIDL, data->Name, data->SHAttributes, listingID, data);
            if (OnListingProgress) OnListingProgress(this, i, count - 1);
            // Between items the event loop may get a turn; see ListingTurn.
            ListingTurn(slice);
        }
    } else {
        // Each entry's lowered name is taken once, not at every comparison:
        // a folder of tens of thousands of entries sorts at once.
        for (TFolderEntry& entry : entries)
            entry.Lowered = entry.Name.toLower();
        // Descending negates the whole result, including the folder test, so it puts files before
        // folders as well as reversing names.
        const bool descending = SortCriteriaOrder == sscoDescending;
        std::stable_sort(
            entries.begin(), entries.end(), [descending](const TFolderEntry& a, const TFolderEntry& b) {
                int result = a.Folder != b.Folder ? (a.Folder ? -1 : 1)
                                                  : QString::localeAwareCompare(a.Lowered, b.Lowered);
                if (descending) result = -result;
                return result < 0;
            });
        const int total = int(entries.size());
        for (int i = 0; i < total && ListedStill(listingID); ++i) {
            const TFolderEntry& entry = entries[size_t(i)];
            const TItemIDList absolute = CurrentPIDL.Combine(entry.Name);
            // Each entry's status is read through the held descriptor, relative to it, at the
            // moment the entry is added.
            const TEntryStatus child =
                FListedFolder ? GetEntryStatusAt(FListedFolder->Descriptor(), EncodeFileName(entry.Name))
                              : TEntryStatus();
            // An entry gone since the folder was read, or one with a null PIDL, is skipped and not
            // counted.
            if (absolute.IsNull() || !child.Exists) continue;
            ++count;
            // The raw name goes in, and AddItem applies the extension rules.
            AddItem(absolute, entry.Name, EntryAttributes(child), listingID, nullptr);
            // Progress uses the index among all entries read, skipped ones included.
            if (OnListingProgress) OnListingProgress(this, i, total - 1);
            ListingTurn(slice);
        }
    }
    return count;
}

void TZarnelFilesystem::ListingTurn(qint64& sliceStart) {
    // Example with ListingSliceMs 100: after 30 ms nothing happens; after 60 ms the queue is
    // parsed for up to 40 ms, events run, and a new slice starts.
    const qint64 spent = SliceMilliseconds() - sliceStart;
    // The first half of a slice is kept for adding items.
    if (spent < ListingSliceMs / 2) return;
    // What was added becomes selectable for the rest of the slice; then the
    // window answers.
    ParseInQueueWithin(int(std::max<qint64>(0, ListingSliceMs - spent)));
    QCoreApplication::processEvents();
    // The next slice starts after event processing, so time spent on events is not counted against
    // it.
    sliceStart = SliceMilliseconds();
}

void TZarnelFilesystem::FinishListing() {
    // Without a finish handler nothing waits, and items are parsed as the host's timer takes them.
    if (!OnListingFinished) return;
    // The host's timer takes the items too; taking them here as well makes
    // sure the wait ends without one, a slice of time between two turns of
    // the event loop. A paused view would never drain.
    while (InQueue.Count() > 0 && !PauseAddingNewItems) {
        QCoreApplication::processEvents();
        ParseInQueueWithin(ListingSliceMs);
    }
    OnListingFinished(this);
}

void TZarnelFilesystem::ReloadList() {
    if (CurrentPIDL.IsNull()) return;
    // A copy is passed, because ListFolder overwrites the CurrentPIDL that a reference would point
    // at.
    const TItemIDList copy = CurrentPIDL;
    ListFolder(copy);
}

void TZarnelFilesystem::GoIntoSelectedFolder() {
    const TZarnelFileData* data = FileDataOf(Selected());
    // Only a selected folder item is entered.
    if (!data || !data->IsFolder) return;
    const TItemIDList copy = data->PIDL;
    // A folder listed as a folder is entered through the folder it was
    // listed in, never through a link put in its place since; a link to a
    // folder that was listed as one leads where it leads.
    int folder = -1;
    if (data->Listed.Folder && !data->IsLink) {
        // The entry is reopened relative to the folder it was listed in. On failure, errno gives
        // the reason shown in the message.
        folder = OpenListedFolderEntry(EncodeFileName(copy.Path()), data->Listed);
        if (folder < 0) {
            ShowErrorMessage(QStringLiteral("\"%1\" cannot be opened: %2.")
                                 .arg(DisplayFileName(copy.LastID()), FolderEntryRefusal(errno)));
            return;
        }
    }
    // The descriptor is handed over through FFolderToList, and ListCurrentFolder takes it with
    // std::exchange. The guard closes it only if it was never taken, e.g. when ListFolder throws
    // before reaching it.
    FFolderToList = folder;
    const auto unused = qScopeGuard([this] {
        if (FFolderToList >= 0) ::close(std::exchange(FFolderToList, -1));
    });
    ListFolder(copy);
}

void TZarnelFilesystem::GoUpOneLevel() {
    if (CurrentPIDL.IsNull()) return;
    // A root, from which no last ID can be removed, stays listed.
    TItemIDList parent = CurrentPIDL;
    if (!parent.RemoveLastID()) return;
    ListFolder(parent);
}

void TZarnelFilesystem::DisplayDblClick() {
    // The base handling runs first. Then a folder is browsed into if browsing is allowed, and a
    // file goes to OnFileSelect.
    TZarnel::DisplayDblClick();
    const TZarnelFileData* data = FileDataOf(Selected());
    if (!data) return;
    if (data->IsFolder) {
        if (AllowBrowsing) GoIntoSelectedFolder();
    } else if (OnFileSelect) {
        OnFileSelect(this, data->PIDL, data->FileName);
    }
}

void TZarnelFilesystem::ViewKeyDown(int& key, Qt::KeyboardModifiers shift) {
    TZarnel::ViewKeyDown(key, shift);
    // A key the host's handler took (set to 0) does nothing here either.
    if (key == 0 || IsEditing()) return;
    // Backspace goes up a level, Return or Enter acts as a double-click, and F2 starts renaming
    // the selection when renaming is allowed.
    if (key == Qt::Key_Backspace && AllowBrowsing) {
        GoUpOneLevel();
    } else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && Selected()) {
        DisplayDblClick();
    } else if (key == Qt::Key_F2 && AllowRename && Selected()) {
        DoRename(Selected(), -1, -1);
    }
}

TZarnelItem* TZarnelFilesystem::FindItemByPIDL(const TItemIDList& pidl) const {
    // A linear search over all items that compares whole PIDLs; null when none matches.
    for (const auto& item : Items) {
        const TZarnelFileData* data = FileDataOf(item.get());
        if (data && data->PIDL == pidl) return item.get();
    }
    return nullptr;
}

TZarnelItemPicture* TZarnelFilesystem::UsageBarPicture(const TZarnelItem* item) {
    if (!item) return nullptr;
    // The bar is found by its tag, whatever its index.
    for (const auto& picture : item->PictureItems)
        if (picture->User == UsageBarTag) return picture.get();
    return nullptr;
}

// ---------------------------------------------------------------- refreshing

void TZarnelFilesystem::RenameItem(TZarnelItem* item, const QString& newName) {
    // Renaming replaces row 0, which is the name row whenever names are shown. The new row is
    // queued, not applied at once.
    if (!item || !ItemFileProperties.FileName.Visible) return;
    TRowSpec row{&ItemFileProperties.FileName,
                 DisplayFileName(newName),
                 QPoint(ItemFileProperties.FileName.X, ItemFileProperties.FileName.Y),
                 ItemFileProperties.FileName.ColumnIndex,
                 ItemFileProperties.FileName.Align,
                 true};
    QueueRow(*item, 0, row);
}

void TZarnelFilesystem::ReSetItemDescription(TZarnelItem* item, const QString& newDescription) {
    const TZarnelFileData* data = FileDataOf(item);
    const TZarnelFileItemTextProperties& type = ItemFileProperties.Description;
    // Nothing is queued when descriptions are hidden or the text is unchanged.
    if (!data || !type.Visible || newDescription == data->Description) return;
    TRowSpec row{&type, newDescription, QPoint(type.X, type.Y), type.ColumnIndex, type.Align, false};
    // The description is row 1 after a visible name row and row 0 otherwise, following RowsFor's
    // order.
    QueueRow(*item, ItemFileProperties.FileName.Visible ? 1 : 0, row);
}

// Builds a replacement text row and queues it for the view, tied to its item by pointer and GUID
// and stamped with the current listing.
void TZarnelFilesystem::QueueRow(TZarnelItem& item, int index, const TRowSpec& row) {
    auto text = std::make_unique<TZarnelItemText>();
    ApplyRow(*text, row);
    text->Parent = &item;
    text->ParentGUID = item.GUID;
    text->Index = index;
    text->ListingID = CurrentListingID;
    // The row enters in the starting animation state.
    text->AnimState = asStarting;
    InQueue.Add(std::move(text));
}

void TZarnelFilesystem::UpdateItemName(TZarnelItem* item, const TItemIDList& newPIDL) {
    TZarnelFileData* data = FileDataOf(item);
    // Nothing changes for an item without file data or for a null PIDL.
    if (!data || data->PIDL.IsNull() || newPIDL.IsNull()) return;
    data->Name = DisplayName(newPIDL);
    data->FileName = PIDLToPath(newPIDL);
    data->PIDL = newPIDL;
    RenameItem(item, data->IsFolder ? data->Name : ApplyExtensionRules(data->Name));
    const QString description = FileTypeDescription(data->FileName);
    // ReSetItemDescription compares against the old description still stored in data; only after
    // that is the new one stored.
    ReSetItemDescription(item, description);
    data->Description = description;
}

void TZarnelFilesystem::UpdateItem(TZarnelItem* item, const TItemIDList& newPIDL) {
    TZarnelFileData* data = FileDataOf(item);
    if (!data || data->PIDL.IsNull() || newPIDL.IsNull()) return;
    data->Name = DisplayName(newPIDL);
    const QString path = PIDLToPath(newPIDL);
    // The display name stands in when the path is empty.
    data->FileName = path.isEmpty() ? data->Name : path;
    data->Description = FileTypeDescription(data->FileName);
    // The folder state follows the stored attributes, which are not read again here.
    data->IsFolder = (data->SHAttributes & SFGAO_FOLDER) != 0;
    const TEntryStatus info = GetEntryStatus(data->FileName);
    // Only files get their size and times refreshed; a folder keeps its old values.
    if (info.Exists && !info.IsFolder) {
        data->Size = info.Size;
        data->FileDate = DosFileDate(info.Modified);
        data->LastWriteTime = FileTime(info.Modified);
        data->LastAccessTime = FileTime(info.Accessed);
    }
    const QString name = data->IsFolder ? data->Name : ApplyExtensionRules(data->Name);

    std::unique_ptr<TIconLoaderThreadWork> job;
    std::shared_ptr<const TBitmap32> icon;
    if (ItemFileProperties.Icon.Visible) {
        if (FMultiThreadedFilesystem)
            job = NewIconJob(data->PIDL);
        else
            icon = LoadIconBitmap(data->PIDL);
    }
    // The item joins the current listing.
    item->ListingID = CurrentListingID;
    // An item in the view has its height and fonts at the view's scale; one
    // still queued gets them when the view takes it.
    const bool attached = item->Parent != nullptr;
    // Example: height 80 at scale 1.5 gives 120 for an item in the view, while a queued item keeps
    // 80.
    item->Height =
        attached ? Trunc(ItemFileProperties.ItemHeight() * Scale()) : ItemFileProperties.ItemHeight();
    // Only an item whose animation has finished has its original height reset.
    if (attached && item->AnimState == asFinished) item->HeightOriginal = item->Height;

    // The rows again, in the order adding made them; rows no longer wanted go.
    const std::vector<TRowSpec> rows = RowsFor(*data, name);
    // Existing rows are reused by index and restyled, and missing ones are appended.
    for (size_t i = 0; i < rows.size(); ++i) {
        TZarnelItemText& text =
            i < item->TextItems.size() ? *item->TextItems[i] : *item->AddText(rows[i].Text);
        ApplyRow(text, rows[i]);
        if (attached) ScaleFont(text.Font);
    }
    // Rows left over from the last build are deleted from the end.
    while (item->TextItems.size() > rows.size())
        item->DeleteTextItem(int(item->TextItems.size()) - 1);

    // One bar (first) and one icon (after it).
    if (auto bar = UsageBarFor(*data)) {
        TZarnelItemPicture* existing = UsageBarPicture(item);
        if (!existing) {
            // A new picture is appended empty and then rotated to the front, so the bar stays
            // picture 0; the indices are then renumbered.
            existing = item->AddPicture(std::unique_ptr<TBitmap32>());
            std::rotate(item->PictureItems.begin(), item->PictureItems.end() - 1, item->PictureItems.end());
            item->ReIndexPictureItems();
            ApplyUsageBarLayout(*existing);
        }
        // The bar bitmap is replaced on every update, even when the picture already existed.
        existing->Bitmap = std::move(bar);
    }
    if (icon) {
        // The icon is picture 1 after a bar and 0 otherwise; if no picture exists at that index,
        // one is appended.
        const int iconIndex = UsageBarPicture(item) ? 1 : 0;
        TZarnelItemPicture* picture = iconIndex < int(item->PictureItems.size())
                                          ? item->PictureItems[size_t(iconIndex)].get()
                                          : item->AddPicture(std::unique_ptr<TBitmap32>());
        picture->SetPicture(std::move(icon));
        ApplyIconLayout(*picture);
    }

    // The host's handler sees the item after its rows and pictures have been rebuilt.
    if (OnAddFileItem) OnAddFileItem(this, item, data);
    item->ReDraw(true);
    if (job && FIconLoader) {
        job->ParentZarnelItem = item;
        job->ParentGUID = item->GUID;
        // The job targets the icon's index: 1 after a bar, 0 otherwise.
        job->PictureIndex = UsageBarPicture(item) ? 1 : 0;
        FIconLoader->AddWork(std::move(job));
    }
}

// ---------------------------------------------------------------- sorting

int TZarnelFilesystem::ComparisonByFileData(const TZarnelFileData& left, const TZarnelFileData& right) const {
    // The folder test returns before the descending negation, so folders come before files in both
    // orders.
    if (left.IsFolder != right.IsFolder) return left.IsFolder ? -1 : 1;
    int result = 0;
    switch (SortCriteria) {
    case sscName:
        // Name order leaves the result at 0 and falls through to the name tie-break.
        break;
    case sscSize:
        // Both entries are of the same kind here, so two folders tie and files compare by byte
        // size.
        result = left.IsFolder ? 0 : CompareValues(left.Size, right.Size);
        break;
    case sscDescription:
        result = CompareNames(left.Description, right.Description);
        break;
    case sscCreationTime:
        result = CompareValues(left.CreationTime, right.CreationTime);
        break;
    case sscLastWriteTime:
        result = CompareValues(left.LastWriteTime, right.LastWriteTime);
        break;
    case sscLastAccessTime:
        result = CompareValues(left.LastAccessTime, right.LastAccessTime);
        break;
    case sscCustom:
        // Without a custom handler every pair ties, and the names decide.
        if (OnItemFileDataCustomCompare)
            result = OnItemFileDataCustomCompare(const_cast<TZarnelFilesystem*>(this), &left, &right);
        break;
    }
    // Equal keys are broken by case-folded name; e.g. two 1024-byte files sort "a.txt" before
    // "B.txt".
    if (result == 0) result = CompareNames(left.Name, right.Name);
    return SortCriteriaOrder == sscoDescending ? -result : result;
}

void TZarnelFilesystem::SortByFileData(bool animate) {
    RemoveHotTrack();
    // Each item remembers where it stands and glides from there, as after Sort.
    if (animate) StoreCurrentPositionOfItems(true);
    // Updates are batched, so the reorder repaints once, at EndUpdate.
    BeginUpdate();
    std::stable_sort(Items.begin(), Items.end(), [this](const auto& a, const auto& b) {
        const TZarnelFileData* left = FileDataOf(a.get());
        const TZarnelFileData* right = FileDataOf(b.get());
        // Items without file data go to the end, and two such items tie.
        if (!left || !right) return left && !right;
        return ComparisonByFileData(*left, *right) < 0;
    });
    // Indices are renumbered to match the new order.
    ReIndexItems();
    // Marks that items must move to their new places, gliding from the positions stored above.
    if (animate) SetItemRepositionNeeded();
    EndUpdate();
}

// ---------------------------------------------------------------- column resize

void TZarnelFilesystem::ColumnResized(const TZarnelColumn* column, int newWidth) {
    // The width is the one the column is about to take.
    if (!column || column->Index != 1) return;
    // Only column 1 holds usage bars, and each bar is redrawn at the new width.
    for (const auto& item : Items) {
        const TZarnelFileData* data = FileDataOf(item.get());
        TZarnelItemPicture* bar = UsageBarPicture(item.get());
        if (!data || !bar) continue;
        // A column too narrow for a bar keeps the last one drawn.
        if (auto redrawn = UsageBarFor(*data, newWidth)) {
            bar->Bitmap = std::move(redrawn);
            bar->Update(false);
        }
    }
}

// ---------------------------------------------------------------- icon pool

void TZarnelFilesystem::StartIconLoaderThreads() {
    // The pool is started at most once. The icon size, scale and centering captured now serve
    // every worker until the pool is stopped.
    if (FIconLoader) return;
    FIconLoader = std::make_unique<TMultiThread2>();
    // The pool owns the parameters object and frees it.
    FIconLoader->SetAutoFreeParameters(true);
    auto* parameters = new TIconLoaderThreadParameters;
    parameters->IconWidth = Trunc(ItemFileProperties.Icon.Width * Scale());
    parameters->IconHeight = Trunc(ItemFileProperties.Icon.Height * Scale());
    parameters->CenterIconsAbsolute = ItemFileProperties.Icon.CenterAbsolute;
    parameters->Scale = Scale();
    parameters->Zarnel = this;
    FIconLoader->SetParameters(parameters);
    FIconLoader->SetThreadWorkerCallback([](TMultiThreadThread& thread, const TMultiThreadObject* shared,
                                            TMultiThreadObjectPtr& data, TMultiThreadObjectPtr&) {
        const auto* params = dynamic_cast<const TIconLoaderThreadParameters*>(shared);
        const auto* work = dynamic_cast<const TIconLoaderThreadWork*>(data.get());
        // Mismatched objects, or a missing view, end the job without output.
        if (!params || !work || !params->Zarnel) return;
        // Icons are made no faster than the view takes what is queued: a
        // long listing would otherwise heap up a picture for every entry.
        TZarnelThreadMessageQueue& queue = params->Zarnel->InQueue;
        // A picture's decode waiting for its memory gives up when the pool stops.
        const TDecodeStopScope stop([&thread] { return thread.Terminated(); });
        // A worker polls every 5 ms while the queue holds more than IconQueueLimit messages, and
        // stops waiting when the pool is terminating.
        while (queue.Count() > IconQueueLimit && !thread.Terminated())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!thread.Terminated()) IconLoaderWorker(*params, *work, queue);
    });
    // Icon loading runs at lower priority than the interface thread.
    FIconLoader->ThreadPriority = tpLower;
    FIconLoader->Start();
}

void TZarnelFilesystem::StopIconLoaderThreads() {
    // Destroying the pool stops its threads; the next icon job starts a fresh pool with the icon
    // size current then.
    FIconLoader.reset();
}

void TZarnelFilesystem::ClearIconLoaderThreadsWork() {
    // Only queued work is dropped; the threads keep running.
    if (FIconLoader) FIconLoader->Clear();
}

void TZarnelFilesystem::IconLoaderWorker(const TIconLoaderThreadParameters& parameters,
                                         const TIconLoaderThreadWork& work,
                                         TZarnelThreadMessageQueue& queue) {
    // Without a picture of the entry nothing is queued; the item shows no icon.
    QImage image;
    QString typeIcon;
    // Runs on a worker thread. It reads only the parameters and the job, and hands its result over
    // only through the queue.
    if (GetShellItemImageFromPIDL(work.Item, parameters.IconWidth, parameters.IconHeight, image, &typeIcon) !=
            ShellImageOK ||
        image.isNull())
        return;
    auto make = [&]() -> std::unique_ptr<TBitmap32> {
        auto bitmap = std::make_unique<TBitmap32>();
        BitmapHandleToBitmap32(image, *bitmap);
        // The image is converted first and then resampled in place to the icon size; a failed
        // resample yields no bitmap.
        if (!ResampleBitmap32HQ(*bitmap, parameters.IconWidth, parameters.IconHeight, *bitmap, true, true))
            return nullptr;
        bitmap->SetDrawMode(dmBlend);
        return bitmap;
    };
    // The icon of a type is one bitmap for every entry of that type.
    std::shared_ptr<const TBitmap32> bitmap = typeIcon.isEmpty()
                                                  ? make()
                                                  : SharedTypeIcon(QStringLiteral("%1 resampled into %2x%3")
                                                                       .arg(typeIcon)
                                                                       .arg(parameters.IconWidth)
                                                                       .arg(parameters.IconHeight),
                                                                   make);
    // No bitmap means no message.
    if (!bitmap) return;

    // The message carries the job's target and picture index, so the picture lands on the item and
    // slot the job was made for.
    queue.Add(MakeLoadedPicture(work, work.PictureIndex, std::move(bitmap), parameters.CenterIconsAbsolute,
                                parameters.IconWidth, parameters.IconHeight, parameters.Scale));
}
