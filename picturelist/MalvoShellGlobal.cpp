#include "picturelist/MalvoShellGlobal.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

int SpecialFolderCSIDL(TMalvoShellSpecialFolder folder) {
    static constexpr int CSIDLs[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 16, 17, 18,
                                     19, 20, 21, 22, 23, 24, 25, 26, 27, 29, 30, 31, 32, 33, 34};
    return CSIDLs[folder];
}

// ---------------------------------------------------------------- TItemIDList

TItemIDList TItemIDList::Root() {
    return TItemIDList(QStringLiteral("/"));
}

QString TItemIDList::LastID() const {
    if (IsNull() || IsRoot()) return QString();
    return FPath.mid(FPath.lastIndexOf(QLatin1Char('/')) + 1);
}

bool TItemIDList::RemoveLastID() {
    if (IsNull() || IsRoot()) return false;
    const qsizetype slash = FPath.lastIndexOf(QLatin1Char('/'));
    FPath = slash == 0 ? QStringLiteral("/") : FPath.left(slash);
    return true;
}

TItemIDList TItemIDList::Parent() const {
    TItemIDList parent(*this);
    return parent.RemoveLastID() ? parent : TItemIDList();
}

TItemIDList TItemIDList::Combine(const QString& name) const {
    if (IsNull() || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return TItemIDList();
    return TItemIDList(IsRoot() ? FPath + name : FPath + QLatin1Char('/') + name);
}

// ---------------------------------------------------------------- look-ups

TItemIDList GetPIDLFromPath(const QString& path) {
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))) return TItemIDList();
    const QString clean = QDir::cleanPath(path);
    const QFileInfo info(clean);
    if (!info.exists() && !info.isSymLink()) return TItemIDList();
    return TItemIDList(clean);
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
        path = standard(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files");
        break;
    case sfInternetCache:
        path = standard(QStandardPaths::GenericCacheLocation);
        break;
    default:
        return TItemIDList();
    }
    return path.isEmpty() ? TItemIDList() : GetPIDLFromPath(path);
}
