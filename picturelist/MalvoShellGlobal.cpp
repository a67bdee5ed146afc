/*
 * Reads what the disk says of entries with fstatat and statx, builds path identifiers, and maps
 * special and known folders onto existing paths through Qt's standard locations. Non-null
 * identifiers come only from Root, GetPIDLFromPath and the Parent and Combine edits. So each
 * starts as a cleaned absolute path that existed when it was made. Parent, RemoveLastID and
 * Combine then change the text alone and never check the disk again. Known folders that name a
 * special folder reuse GetSpecialFolderPIDL, so both lookups agree.
 */
#include "picturelist/MalvoShellGlobal.h"

#include <QDir>
#include <QStandardPaths>
#include <QStringView>
#include <QUtf8StringView>

#include <fcntl.h>
#include <sys/stat.h>

// ---------------------------------------------------------------- file status

namespace {

// Whole milliseconds only: tv_sec 2 with tv_nsec 1500000 gives 2000 + 1 = 2001 ms, and the rest of
// the nanoseconds is dropped.
QDateTime FromTimespec(const statx_timestamp& time) {
    return QDateTime::fromMSecsSinceEpoch(qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000);
}

} // namespace

TEntryStatus GetEntryStatus(const QString& path) {
    // An empty path returns the default status, with every flag false, before any encoding.
    if (path.isEmpty()) return TEntryStatus();
    return GetEntryStatusAt(AT_FDCWD, EncodeFileName(path));
}

TEntryStatus GetEntryStatusAt(int folder, const QByteArray& name) {
    TEntryStatus status;
    if (name.isEmpty()) return status;
    struct stat link;
    // AT_SYMLINK_NOFOLLOW looks at the link itself, while statx below follows it. A dangling link
    // therefore returns at the next check with IsLink true and Exists false.
    status.IsLink =
        ::fstatat(folder, name.constData(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
    struct statx st;
    if (::statx(folder, name.constData(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return status;
    status.Exists = true;
    status.IsFolder = S_ISDIR(st.stx_mode);
    status.IsFile = S_ISREG(st.stx_mode);
    status.Size = int64_t(st.stx_size);
    status.Modified = FromTimespec(st.stx_mtime);
    status.Accessed = FromTimespec(st.stx_atime);
    // Born is set only when the file system filled in the birth time; otherwise it stays an
    // invalid QDateTime.
    if (st.stx_mask & STATX_BTIME) status.Born = FromTimespec(st.stx_btime);
    return status;
}

bool EntryExists(const QString& path) {
    struct stat st;
    // lstat does not follow links, so a dangling link still counts as existing, unlike Exists in
    // GetEntryStatus.
    return !path.isEmpty() && ::lstat(EncodeFileName(path).constData(), &st) == 0;
}

int SpecialFolderCSIDL(TMalvoShellSpecialFolder folder) {
    static constexpr int CSIDLs[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 16, 17, 18,
                                     19, 20, 21, 22, 23, 24, 25, 26, 27, 29, 30, 31, 32, 33, 34};
    // The enumerator's position indexes the 30-entry table, one entry per enumerator:
    // sfDesktopDirectory (12) gives 16.
    return CSIDLs[folder];
}

// ---------------------------------------------------------------- TItemIDList

TItemIDList TItemIDList::Root() {
    return TItemIDList(QStringLiteral("/"));
}

QString TItemIDList::LastID() const {
    if (IsNull() || IsRoot()) return QString();
    // For "/a/b" the last slash is at 2, so the result is "b"; the root is excluded because it
    // would also yield "".
    return FPath.mid(FPath.lastIndexOf(QLatin1Char('/')) + 1);
}

bool TItemIDList::RemoveLastID() {
    if (IsNull() || IsRoot()) return false;
    const qsizetype slash = FPath.lastIndexOf(QLatin1Char('/'));
    // A slash at position 0 means a top-level item: "/a" becomes "/" rather than "". "/a/b"
    // becomes "/a".
    FPath = slash == 0 ? QStringLiteral("/") : FPath.left(slash);
    return true;
}

TItemIDList TItemIDList::Parent() const {
    TItemIDList parent(*this);
    // The copy is cut, so the receiver stays unchanged. A failed cut (root or null) gives null.
    return parent.RemoveLastID() ? parent : TItemIDList();
}

TItemIDList TItemIDList::Combine(const QString& name) const {
    if (IsNull() || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return TItemIDList();
    // The root already ends in "/", so "/" with "a" gives "/a" instead of "//a". The child is not
    // checked on disk.
    return TItemIDList(IsRoot() ? FPath + name : FPath + QLatin1Char('/') + name);
}

// ---------------------------------------------------------------- look-ups

TItemIDList GetPIDLFromPath(const QString& path) {
    // Relative paths and embedded NULs are refused before cleaning; cleanPath then turns
    // "/a/./b//" into "/a/b", and existence is tested on that cleaned text.
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))) return TItemIDList();
    const QString clean = QDir::cleanPath(path);
    return EntryExists(clean) ? TItemIDList(clean) : TItemIDList();
}

TItemIDList GetSpecialFolderPIDL(TMalvoShellSpecialFolder folder) {
    auto standard = [](QStandardPaths::StandardLocation location) {
        return QStandardPaths::writableLocation(location);
    };
    QString path;
    switch (folder) {
    case sfDesktop:
    case sfDesktopDirectory:
        path = standard(QStandardPaths::DesktopLocation);
        break;
    case sfPersonal:
        path = standard(QStandardPaths::DocumentsLocation);
        break;
    case sfDrives:
        path = QStringLiteral("/");
        break;
    case sfFonts:
        path = standard(QStandardPaths::FontsLocation);
        break;
    case sfAppData:
        path = standard(QStandardPaths::GenericConfigLocation);
        break;
    case sfPrograms:
    case sfStartMenu:
        path = standard(QStandardPaths::ApplicationsLocation);
        break;
    case sfStartUp:
    case sfAltStartUp:
        path = standard(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
        break;
    case sfBitBucket:
        // The recycle bin maps to the trash's files folder under the generic data location; it is
        // null unless that folder exists.
        path = standard(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files");
        break;
    case sfInternetCache:
        path = standard(QStandardPaths::GenericCacheLocation);
        break;
    // Folders without a case here, such as printers or network places, resolve to null.
    default:
        return TItemIDList();
    }
    // writableLocation gives an empty string for an unknown location, which must not reach
    // GetPIDLFromPath.
    return path.isEmpty() ? TItemIDList() : GetPIDLFromPath(path);
}

TItemIDList GetKnownFolderPIDL(const QUuid& knownFolder) {
    // Either a special folder or a standard location of its own.
    struct TKnownFolder {
        const char* Id;
        int SpecialFolder; // -1: Location
        QStandardPaths::StandardLocation Location;
    };
    static constexpr TKnownFolder Folders[] = {
        {"{B4BFCC3A-DB2C-424C-B029-7FE99A87C641}", sfDesktop, QStandardPaths::DesktopLocation},
        {"{FDD39AD0-238F-46AF-ADB4-6C85480369C7}", sfPersonal, QStandardPaths::DocumentsLocation},
        {"{33E28130-4E1E-4676-835A-98395C3BC3BB}", -1, QStandardPaths::PicturesLocation},
        {"{4BD8D571-6D19-48D3-BE97-422220080E43}", -1, QStandardPaths::MusicLocation},
        {"{18989B1D-99B5-455B-841C-AB7C74E4DDFC}", -1, QStandardPaths::MoviesLocation},
        {"{374DE290-123F-4565-9164-39C4925E467B}", -1, QStandardPaths::DownloadLocation},
        {"{5E6C858F-0E22-4760-9AFE-EA3317B67173}", -1, QStandardPaths::HomeLocation},
        {"{3EB685DB-65F9-4CF6-A03A-E3EF65729F3D}", sfAppData, QStandardPaths::GenericConfigLocation},
        {"{F1B32785-6FBA-4FCF-9D55-7B8E7F157091}", -1, QStandardPaths::GenericDataLocation},
        {"{352481E8-33BE-4251-BA85-6007CAEDCF9D}", sfInternetCache, QStandardPaths::GenericCacheLocation},
        {"{FD228CB7-AE11-4AE3-864C-16F3910AB8FE}", sfFonts, QStandardPaths::FontsLocation},
        {"{A77F5D77-2E2B-44C3-A6A2-ABA601054A51}", sfPrograms, QStandardPaths::ApplicationsLocation},
        {"{625B53C3-AB48-4EC1-BA1F-A1EF4146FC19}", sfStartMenu, QStandardPaths::ApplicationsLocation},
        {"{B97D20BB-F46A-4C97-BA10-5E3608430854}", sfStartUp, QStandardPaths::GenericConfigLocation},
        {"{A63293E8-664E-48DB-A079-DF759E0509F7}", -1, QStandardPaths::TemplatesLocation},
        {"{0AC0837C-BBF8-452A-850D-79D08E667CA7}", sfDrives, QStandardPaths::HomeLocation},
        {"{B7534046-3ECB-4C18-BE4E-64CD4CB7D6AC}", sfBitBucket, QStandardPaths::HomeLocation},
    };
    for (const TKnownFolder& folder : Folders) {
        if (QUuid::fromString(QLatin1String(folder.Id)) != knownFolder) continue;
        // Entries with a special folder ignore their Location field. The sfDrives entry thus
        // yields "/" and not the home folder.
        if (folder.SpecialFolder >= 0)
            return GetSpecialFolderPIDL(TMalvoShellSpecialFolder(folder.SpecialFolder));
        const QString path = QStandardPaths::writableLocation(folder.Location);
        return path.isEmpty() ? TItemIDList() : GetPIDLFromPath(path);
    }
    // An identifier matching no entry, including the null QUuid, gives null.
    return TItemIDList();
}
