/*
 * Maps the shell's CSIDL numbers onto Qt's standard locations and returns the writable path of the
 * chosen one with any trailing slashes trimmed. LocationOf picks the location, and
 * GetSpecialFolderPath asks QStandardPaths for its path.
 */
#include "app/common/SpecialFolders.h"

#include <QStandardPaths>

namespace {

// Returns false for a number with no mapping and leaves location unset. Some numbers share a
// location: both desktop numbers, and both application-data numbers, which map to the generic
// config folder.
bool LocationOf(int csidl, QStandardPaths::StandardLocation& location) {
    switch (csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
        location = QStandardPaths::DesktopLocation;
        return true;
    case CSIDL_PERSONAL:
        location = QStandardPaths::DocumentsLocation;
        return true;
    case CSIDL_MYMUSIC:
        location = QStandardPaths::MusicLocation;
        return true;
    case CSIDL_MYVIDEO:
        location = QStandardPaths::MoviesLocation;
        return true;
    case CSIDL_FONTS:
        location = QStandardPaths::FontsLocation;
        return true;
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA:
        location = QStandardPaths::GenericConfigLocation;
        return true;
    case CSIDL_INTERNET_CACHE:
        location = QStandardPaths::GenericCacheLocation;
        return true;
    case CSIDL_MYPICTURES:
        location = QStandardPaths::PicturesLocation;
        return true;
    case CSIDL_PROFILE:
        location = QStandardPaths::HomeLocation;
        return true;
    default:
        return false;
    }
}

} // namespace

QString GetSpecialFolderPath(int CSIDL) {
    QStandardPaths::StandardLocation location;
    // An unknown number gives an empty string.
    if (!LocationOf(CSIDL, location)) return QString();
    QString path = QStandardPaths::writableLocation(location);
    // Keeps a lone root "/", so "/home/u//" becomes "/home/u" while "/" stays "/".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}
