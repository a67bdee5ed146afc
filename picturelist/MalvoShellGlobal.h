#pragma once
// Identifiers of items in the file namespace and the special folders.
//
// An item identifier here is the item's clean absolute path; "/" is the top
// of the namespace, and every other identifier has a parent. Identifiers are
// plain values: copying one copies it, and nothing needs to be freed.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include "platform/FileNames.h"

#include <cstdint>

// What the disk says of an entry, read by its name's bytes. A link is
// looked at through it, as a file dialog does; IsLink tells of the link
// itself, so a dangling link is a link that does not exist.
struct TEntryStatus {
    bool Exists = false;
    bool IsLink = false;
    bool IsFolder = false;
    bool IsFile = false;
    int64_t Size = 0;
    QDateTime Modified, Accessed, Born; // invalid when unknown
};
TEntryStatus GetEntryStatus(const QString& path);
// The same of the entry name of the open folder.
TEntryStatus GetEntryStatusAt(int folder, const QByteArray& name);
// Whether the path names a file, folder or link (a dangling link too).
bool EntryExists(const QString& path);

// The special folders, in the order of the shell's folder numbers that they
// stand for (sfDesktop = 0 ... sfHistory = 29).
enum TMalvoShellSpecialFolder {
    sfDesktop,
    sfInternet,
    sfPrograms,
    sfControls,
    sfPrinters,
    sfPersonal,
    sfFavorites,
    sfStartUp,
    sfRecent,
    sfSendTo,
    sfBitBucket,
    sfStartMenu,
    sfDesktopDirectory,
    sfDrives,
    sfNetWork,
    sfNetHood,
    sfFonts,
    sfTemplates,
    sfCommonStartMenu,
    sfCommonPrograms,
    sfCommonStartUp,
    sfCommonDesktopDirectory,
    sfAppData,
    sfPrintHood,
    sfAltStartUp,
    sfCommonAltStartUp,
    sfCommonFavorites,
    sfInternetCache,
    sfCookies,
    sfHistory
};

// The shell's folder number (CSIDL) of a special folder.
int SpecialFolderCSIDL(TMalvoShellSpecialFolder folder);

class TItemIDList {
public:
    // The null identifier.
    TItemIDList() = default;
    // The top of the namespace, "/".
    static TItemIDList Root();

    bool IsNull() const { return FPath.isEmpty(); }
    bool IsRoot() const { return FPath == QLatin1String("/"); }
    // The item's absolute path; empty for the null identifier.
    const QString& Path() const { return FPath; }
    // The last element's name ("" for the root and the null identifier).
    QString LastID() const;

    // Cuts the last element; false (and unchanged) for the root and null.
    bool RemoveLastID();
    // The parent's identifier; null for the root and null.
    TItemIDList Parent() const;
    // The child named name; null when name is not one plain element.
    TItemIDList Combine(const QString& name) const;

    friend bool operator==(const TItemIDList& a, const TItemIDList& b) { return a.FPath == b.FPath; }

private:
    friend TItemIDList GetPIDLFromPath(const QString& path);
    explicit TItemIDList(const QString& path) : FPath(path) {}

    QString FPath;
};

// The identifier of an existing absolute path (cleaned of "." and ".."
// steps and doubled or trailing "/"); null for a relative or missing path.
TItemIDList GetPIDLFromPath(const QString& path);

// The special folder's location on this desktop: the user's folders by their
// standard locations, "/" for the drives, the trash's files for the recycle
// bin. Null for folders without a local counterpart (printers, network, ...)
// and for locations that do not exist.
TItemIDList GetSpecialFolderPIDL(TMalvoShellSpecialFolder folder);

// A known folder by its identifier, found as the special folders are: the
// desktop, documents, pictures, music, videos, downloads, home, the
// configuration, data and cache folders, fonts, programs, start-up, templates,
// the drives ("/") and the recycle bin. Null for other identifiers and for
// locations that do not exist.
TItemIDList GetKnownFolderPIDL(const QUuid& knownFolder);
