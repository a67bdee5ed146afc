#pragma once
// Change notification for folders of the file namespace.
//
// The notifier watches a set of folders with inotify, read through a socket
// notifier on the thread that made it, and raises one typed event per kind of
// change with the affected item's identifier and path. Handlers run in that
// thread's event loop. An assigned handler subscribes to its kind of change;
// a notifier without handlers or without folders registers nothing.
//
// What inotify reports: created, deleted and renamed files and folders (a
// move out of the watched folders counts as a delete, a move in as a
// create), attribute changes, files closed after writing (update item), the
// removal, move or unmounting of a watched folder itself (remove folder) and
// a lost event queue (update folder of every watched folder: list it again).
// Drives, media, shares, images, associations and free space are not
// reported here; their handlers may be assigned and stay silent. Every
// reported change comes from the file system, so TriggeredBySystemInterrupt
// is true for all of them.

#include "picturelist/MalvoShellGlobal.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class TCustomMalvoShellChangeNotifier;

// A folder to watch: the name of a special folder ("sfDesktop", any case) or
// an absolute path.
using TMalvoShellFolder = QString;

// The kinds of change, by the values that the rest of the system knows them
// by; msceInterrupt flags a change reported by the file system itself.
enum TMalvoShellChangeEvent : quint32 {
    msceRenameItem = 0x1,
    msceCreate = 0x2,
    msceDelete = 0x4,
    msceMkDir = 0x8,
    msceRmDir = 0x10,
    msceMediaInserted = 0x20,
    msceMediaRemoved = 0x40,
    msceDriveRemoved = 0x80,
    msceDriveAdd = 0x100,
    msceNetShare = 0x200,
    msceNetUnshare = 0x400,
    msceAttributes = 0x800,
    msceUpdateDir = 0x1000,
    msceUpdateItem = 0x2000,
    msceServerDisconnect = 0x4000,
    msceUpdateImage = 0x8000,
    msceDriveAddGUI = 0x10000,
    msceRenameFolder = 0x20000,
    msceFreeSpace = 0x40000,
    msceAssocChanged = 0x8000000,
    msceInterrupt = 0x80000000u
};

// Handler of a change of one item. The identifier and the name are the
// item's; they are only valid during the call.
using TMalvoShellChangeNotifierItemEvent =
    std::function<void(TCustomMalvoShellChangeNotifier* Sender, const TItemIDList& ItemPIDL,
                       const QString& ItemName, bool TriggeredBySystemInterrupt)>;
using TMalvoShellChangeNotifierRenameItemEvent = std::function<void(
    TCustomMalvoShellChangeNotifier* Sender, const TItemIDList& OldPIDL, const TItemIDList& NewPIDL,
    const QString& OldItemName, const QString& NewItemName, bool TriggeredBySystemInterrupt)>;
using TMalvoShellChangeNotifierAssocChangedEvent =
    std::function<void(TCustomMalvoShellChangeNotifier* Sender, bool TriggeredBySystemInterrupt)>;

using TMalvoShellChangeNotifierRenameFolderEvent = TMalvoShellChangeNotifierRenameItemEvent;
using TMalvoShellChangeNotifierAttributesEvent = TMalvoShellChangeNotifierItemEvent;
using TMalvoShellChangeNotifierCreateEvent = TMalvoShellChangeNotifierItemEvent;
using TMalvoShellChangeNotifierDeleteEvent = TMalvoShellChangeNotifierItemEvent;
using TMalvoShellChangeNotifierDriveAddEvent = TMalvoShellChangeNotifierItemEvent;
using TMalvoShellChangeNotifierDriveAddGUIEvent = TMalvoShellChangeNotifierItemEvent;
using TMalvoShellChangeNotifierDriveRemovedEvent = TMalvoShellChangeNotifierItemEvent;
using TMalvoShellChangeNotifierFreeSpaceEvent = TMalvoShellChangeNotifierItemEvent;
using TMalvoShellChangeNotifierMediaInsertedEvent = TMalvoShellChangeNotifierItemEvent;
using TMalvoShellChangeNotifierMediaRemovedEvent = TMalvoShellChangeNotifierItemEvent;
using TMalvoShellChangeNotifierMkDirEvent = TMalvoShellChangeNotifierItemEvent;
using TMalvoShellChangeNotifierNetShareEvent = TMalvoShellChangeNotifierItemEvent;
using TMalvoShellChangeNotifierNetUnshareEvent = TMalvoShellChangeNotifierItemEvent;
using TMalvoShellChangeNotifierRmDirEvent = TMalvoShellChangeNotifierItemEvent;
using TMalvoShellChangeNotifierServerDisconnectEvent = TMalvoShellChangeNotifierItemEvent;
using TMalvoShellChangeNotifierUpdateDirEvent = TMalvoShellChangeNotifierItemEvent;
using TMalvoShellChangeNotifierUpdateImageEvent = TMalvoShellChangeNotifierItemEvent;
using TMalvoShellChangeNotifierUpdateItemEvent = TMalvoShellChangeNotifierItemEvent;

// One registration entry: a folder and whether its whole tree is watched.
class TMalvoShellChangeNotifierItem {
public:
    TMalvoShellChangeNotifierItem(const TItemIDList& pidl, bool watchSubTree)
        : FPIDL(pidl), FWatchSubTree(watchSubTree) {}
    const TItemIDList& PIDL() const { return FPIDL; }
    bool WatchSubTree() const { return FWatchSubTree; }

private:
    TItemIDList FPIDL;
    bool FWatchSubTree;
};

class TCustomMalvoShellChangeNotifier : public QObject {
    Q_OBJECT
public:
    explicit TCustomMalvoShellChangeNotifier(QObject* parent = nullptr);
    ~TCustomMalvoShellChangeNotifier() override;

    bool Active() const { return FActive; }
    // True registers (when not yet registered), false ends the registration.
    void SetActive(bool value);

    // Entries take effect at the next registration.
    void AddItem(const TItemIDList& pidl, bool watchSubTree);
    void ClearItems();
    const std::vector<TMalvoShellChangeNotifierItem>& Items() const { return FItems; }

    // The inotify descriptor while registered, -1 otherwise.
    int NotifyHandle() const;
    // The OR of the kinds of change that have a handler.
    quint32 EventMask() const;

    // Hands one change to its handler: event is one kind, optionally with
    // msceInterrupt; item2 is the new item of a rename. A value that is not
    // exactly one kind calls nothing.
    void HandleChangeNotification(quint32 event, const TItemIDList& item1, const TItemIDList& item2);

    virtual void RegisterChangeNotify();
    virtual void DeregisterChangeNotify();

    // Changes are reported in slices, each of at most ChangesPerSlice changes
    // or SliceMilliseconds, the rest after the event loop's turn. More than
    // MaxPendingChanges read and not yet reported are given up and reported
    // as a lost queue (OnUpdateDir of each registered folder).
    int ChangesPerSlice = 256;
    int SliceMilliseconds = 15;
    int MaxPendingChanges = 4096;
    // Changes read and not yet reported.
    int PendingChanges() const;
    // Reads what the file system reported and reports the next slice, as
    // the event loop does when there is something to read.
    void Poll();

    TMalvoShellChangeNotifierAssocChangedEvent OnAssocChanged;
    TMalvoShellChangeNotifierAttributesEvent OnAttributes;
    TMalvoShellChangeNotifierCreateEvent OnCreate;
    TMalvoShellChangeNotifierDeleteEvent OnDelete;
    TMalvoShellChangeNotifierDriveAddEvent OnDriveAdd;
    TMalvoShellChangeNotifierDriveAddGUIEvent OnDriveAddGUI;
    TMalvoShellChangeNotifierDriveRemovedEvent OnDriveRemoved;
    TMalvoShellChangeNotifierFreeSpaceEvent OnFreeSpace;
    TMalvoShellChangeNotifierMediaInsertedEvent OnMediaInserted;
    TMalvoShellChangeNotifierMediaRemovedEvent OnMediaRemoved;
    TMalvoShellChangeNotifierMkDirEvent OnMkDir;
    TMalvoShellChangeNotifierNetShareEvent OnNetShare;
    TMalvoShellChangeNotifierNetUnshareEvent OnNetUnshare;
    TMalvoShellChangeNotifierRenameFolderEvent OnRenameFolder;
    TMalvoShellChangeNotifierRenameItemEvent OnRenameItem;
    TMalvoShellChangeNotifierRmDirEvent OnRmDir;
    TMalvoShellChangeNotifierServerDisconnectEvent OnServerDisconnect;
    TMalvoShellChangeNotifierUpdateDirEvent OnUpdateDir;
    TMalvoShellChangeNotifierUpdateImageEvent OnUpdateImage;
    TMalvoShellChangeNotifierUpdateItemEvent OnUpdateItem;

private:
    class TWatcher;
    void ReadNotifications();

    bool FActive = false;
    std::vector<TMalvoShellChangeNotifierItem> FItems;
    std::unique_ptr<TWatcher> FWatcher; // set while registered
    bool FSliceScheduled = false;
    quint64 FRegistration = 0; // counts registrations and their ends
};

class TMalvoShellChangeNotifier;

// One folder of the notifier's folder list.
class TMalvoShellChangeNotifierFolder {
public:
    TMalvoShellFolder Folder;
    bool WatchSubTree = false;
};

// The notifier's folder list.
class TMalvoShellChangeNotifierFolders {
public:
    explicit TMalvoShellChangeNotifierFolders(TMalvoShellChangeNotifier* notifier) : FNotifier(notifier) {}
    TMalvoShellChangeNotifier* Notifier() const { return FNotifier; }
    TMalvoShellChangeNotifierFolder& Add();
    TMalvoShellChangeNotifierFolder& Items(int index);
    int Count() const { return int(FItems.size()); }
    void Clear() { FItems.clear(); }

private:
    TMalvoShellChangeNotifier* FNotifier;
    std::vector<std::unique_ptr<TMalvoShellChangeNotifierFolder>> FItems;
};

// The notifier with a folder list: when the list is not empty, registration
// watches its folders; otherwise the entries given through AddItem.
class TMalvoShellChangeNotifier : public TCustomMalvoShellChangeNotifier {
    Q_OBJECT
public:
    explicit TMalvoShellChangeNotifier(QObject* parent = nullptr);
    ~TMalvoShellChangeNotifier() override;

    TMalvoShellChangeNotifierFolders& Folders() { return FFolders; }
    void RegisterChangeNotify() override;

private:
    TMalvoShellChangeNotifierFolders FFolders;
};

// The identifier of a folder text: a special folder by its name (any case),
// else the absolute path; null when it resolves to nothing.
TItemIDList ResolveMalvoShellFolder(const TMalvoShellFolder& folder);
