/*
 * Watches folders for changes through Linux inotify and reports them to the On... handlers. When
 * the notifier is activated, the registered items become watches held by TWatcher. The socket
 * notifier on the inotify descriptor then calls ReadNotifications. That method drains raw events
 * into Pending, pairs moves into renames, and keeps the watch table in step as folders are
 * created, moved or deleted. It reports each change through HandleChangeNotification.
 * FRegistration counts each registration change, so a reporting loop notices when a handler
 * re-registers or deactivates. TMalvoShellChangeNotifier rebuilds the items from its folder list,
 * resolving special-folder names or paths, before each registration.
 */
#include "picturelist/MalvoShellChangeNotifier.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <deque>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// What every watch asks for: the changes that keep the watch list and the
// pairing of renames right, plus what the subscribed kinds need.
uint32_t InotifyMask(quint32 eventMask) {
    // The structural events are always requested, whatever is subscribed, because the watch table
    // and rename pairing depend on them. IN_ONLYDIR makes watching a non-folder fail.
    uint32_t mask =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    // Attribute and close-after-write events are only requested when their kinds have handlers.
    if (eventMask & msceAttributes) mask |= IN_ATTRIB;
    if (eventMask & msceUpdateItem) mask |= IN_CLOSE_WRITE;
    return mask;
}

bool IsAtOrBelow(const QString& path, const QString& folder) {
    // A slash is appended before comparing, so "/a/bc" is not counted as below "/a". The root "/"
    // already ends in one.
    return path == folder ||
           path.startsWith(folder == QLatin1String("/") ? folder : folder + QLatin1Char('/'));
}

// One event as read from the descriptor.
struct TRawEvent {
    int Wd;
    uint32_t Mask;
    uint32_t Cookie;
    QString Name;
};

} // namespace

// ---------------------------------------------------------------- the watcher

// The inotify descriptor, its socket notifier and the folder of every watch.
class TCustomMalvoShellChangeNotifier::TWatcher {
public:
    struct TWatch {
        // The item the watch's events are named under. RenameTree rewrites it when the folder
        // moves.
        TItemIDList PIDL;
        bool SubTree = false;
        bool Root = false; // a registered folder, not one found below it
    };

    TWatcher(int fd, uint32_t mask) : Fd(fd), Mask(mask) {}
    ~TWatcher() {
        Socket.reset();
        ::close(Fd);
    }

    // Watches the folder and, for a tree, every folder below it that is not
    // reached through a symbolic link (a registered folder may be one).
    // False when the folder itself fails.
    bool AddTree(const TItemIDList& pidl, bool subTree, bool root) {
        const QByteArray encoded = EncodeFileName(pidl.Path());
        // Registered folders may be reached through a symbolic link. Folders found below them are
        // watched with IN_DONT_FOLLOW.
        const int wd = inotify_add_watch(Fd, encoded.constData(), root ? Mask : Mask | IN_DONT_FOLLOW);
        if (wd < 0) return false;
        // inotify returns the same descriptor when a folder is watched twice, so the entry is
        // merged: the flags are only ever turned on, never off.
        TWatch& watch = Watches[wd];
        watch.PIDL = pidl;
        watch.SubTree = watch.SubTree || subTree;
        watch.Root = watch.Root || root;
        if (subTree) {
            QDirIterator it(pidl.Path(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
            while (it.hasNext()) {
                it.next();
                // Symbolic links are skipped so the walk cannot leave the tree or loop.
                if (it.fileInfo().isSymLink()) continue;
                const TItemIDList child = pidl.Combine(it.fileName());
                // Failures below the top are ignored. Only the folder itself decides the result.
                if (!child.IsNull()) AddTree(child, true, false);
            }
        }
        return true;
    }

    // Ends the watches of the folder and of everything below it.
    void RemoveTree(const TItemIDList& pidl) {
        for (auto it = Watches.begin(); it != Watches.end();) {
            if (IsAtOrBelow(it->PIDL.Path(), pidl.Path())) {
                // Removing a watch makes the kernel queue IN_IGNORED for it. Since the entry is
                // already gone, ReadNotifications drops that event at the unknown-descriptor
                // check.
                inotify_rm_watch(Fd, it.key());
                it = Watches.erase(it);
            } else {
                ++it;
            }
        }
    }

    // The watches of a folder that was renamed within a watched tree follow
    // it: changes they report later are named by the new path.
    void RenameTree(const TItemIDList& from, const TItemIDList& to) {
        for (TWatch& watch : Watches) {
            if (!IsAtOrBelow(watch.PIDL.Path(), from.Path())) continue;
            TItemIDList pidl = to;
            // This is the part of the path below from. If from is "/p/a", the watch "/p/a/b/c"
            // gives "b/c", and with to "/q/x" it becomes "/q/x/b/c". For from itself the text is
            // empty, so the watch gets to.
            const QString below = watch.PIDL.Path().mid(from.Path().size() + 1);
            for (const QString& name : below.split(QLatin1Char('/'), Qt::SkipEmptyParts))
                pidl = pidl.Combine(name);
            watch.PIDL = pidl;
        }
    }

    // Appends what the descriptor holds now to Pending, reading no more once
    // Pending holds more than limit (the caller then gives the backlog up).
    void ReadInto(size_t limit) {
        alignas(inotify_event) char buffer[16384];
        while (Pending.size() <= limit) {
            const ssize_t n = ::read(Fd, buffer, sizeof buffer);
            // A read interrupted by a signal is retried. End of data, or EAGAIN on the
            // non-blocking descriptor, ends reading.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // A header that would run past the n bytes read is not parsed.
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                inotify_event header;
                std::memcpy(&header, buffer + at, sizeof header);
                const char* name = buffer + at + sizeof header;
                Pending.push_back({header.wd, header.mask, header.cookie,
                                   header.len
                                       ? DecodeFileName(QByteArray(name, int(strnlen(name, header.len))))
                                       : QString()});
                // The next event starts after this one's padded name.
                at += ssize_t(sizeof header + header.len);
            }
        }
    }

    int Fd;
    uint32_t Mask;
    // Read and not yet reported, oldest first.
    std::deque<TRawEvent> Pending;
    std::unique_ptr<QSocketNotifier> Socket;
    QHash<int, TWatch> Watches;
};

// ---------------------------------------------------------------- TCustomMalvoShellChangeNotifier

TCustomMalvoShellChangeNotifier::TCustomMalvoShellChangeNotifier(QObject* parent) : QObject(parent) {}

TCustomMalvoShellChangeNotifier::~TCustomMalvoShellChangeNotifier() {
    // Deactivating first frees the watcher and its descriptor, and only then are the items
    // cleared.
    SetActive(false);
    ClearItems();
}

void TCustomMalvoShellChangeNotifier::SetActive(bool value) {
    // Setting the same value again does nothing, so registration is never repeated or doubled.
    if (value == FActive) return;
    FActive = value;
    if (value)
        RegisterChangeNotify();
    else
        DeregisterChangeNotify();
}

void TCustomMalvoShellChangeNotifier::AddItem(const TItemIDList& pidl, bool watchSubTree) {
    // Duplicate items are accepted. AddTree merges their watches.
    FItems.emplace_back(pidl, watchSubTree);
}

void TCustomMalvoShellChangeNotifier::ClearItems() {
    FItems.clear();
}

int TCustomMalvoShellChangeNotifier::PendingChanges() const {
    // This counts events read but not yet reported. It is 0 while nothing is registered.
    return FWatcher ? int(FWatcher->Pending.size()) : 0;
}

void TCustomMalvoShellChangeNotifier::Poll() {
    ReadNotifications();
}

int TCustomMalvoShellChangeNotifier::NotifyHandle() const {
    return FWatcher ? FWatcher->Fd : -1;
}

quint32 TCustomMalvoShellChangeNotifier::EventMask() const {
    // Each assigned handler adds its kind's bit. The result decides both the inotify flags and
    // whether registering happens at all.
    const std::pair<bool, quint32> kinds[] = {{bool(OnAssocChanged), msceAssocChanged},
                                              {bool(OnAttributes), msceAttributes},
                                              {bool(OnCreate), msceCreate},
                                              {bool(OnDelete), msceDelete},
                                              {bool(OnDriveAdd), msceDriveAdd},
                                              {bool(OnDriveAddGUI), msceDriveAddGUI},
                                              {bool(OnDriveRemoved), msceDriveRemoved},
                                              {bool(OnFreeSpace), msceFreeSpace},
                                              {bool(OnMediaInserted), msceMediaInserted},
                                              {bool(OnMediaRemoved), msceMediaRemoved},
                                              {bool(OnMkDir), msceMkDir},
                                              {bool(OnNetShare), msceNetShare},
                                              {bool(OnNetUnshare), msceNetUnshare},
                                              {bool(OnRenameFolder), msceRenameFolder},
                                              {bool(OnRenameItem), msceRenameItem},
                                              {bool(OnRmDir), msceRmDir},
                                              {bool(OnServerDisconnect), msceServerDisconnect},
                                              {bool(OnUpdateDir), msceUpdateDir},
                                              {bool(OnUpdateImage), msceUpdateImage},
                                              {bool(OnUpdateItem), msceUpdateItem}};
    quint32 mask = 0;
    for (const auto& [assigned, kind] : kinds)
        if (assigned) mask |= kind;
    return mask;
}

void TCustomMalvoShellChangeNotifier::RegisterChangeNotify() {
    if (FWatcher) return;
    const quint32 eventMask = EventMask();
    // With no handlers or no items, no descriptor is opened and FActive stays true with nothing
    // watched.
    if (eventMask == 0 || FItems.empty()) return;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return;
    auto watcher = std::make_unique<TWatcher>(fd, InotifyMask(eventMask));
    bool any = false;
    for (const TMalvoShellChangeNotifierItem& item : FItems)
        if (!item.PIDL().IsNull() && watcher->AddTree(item.PIDL(), item.WatchSubTree(), true)) any = true;
    // If no folder could be watched, the watcher and its descriptor are freed on return.
    if (!any) return;
    watcher->Socket = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // The connection has this notifier as its context, so it ends with the notifier.
    connect(watcher->Socket.get(), &QSocketNotifier::activated, this, [this] { ReadNotifications(); });
    FWatcher = std::move(watcher);
    // The count changes only once the watcher is installed, so a reporting loop started under the
    // old registration stops.
    ++FRegistration;
}

void TCustomMalvoShellChangeNotifier::DeregisterChangeNotify() {
    if (!FWatcher) return;
    // The watcher's destructor removes the socket notifier before closing the descriptor.
    FWatcher.reset();
    ++FRegistration;
}

void TCustomMalvoShellChangeNotifier::HandleChangeNotification(quint32 event, const TItemIDList& item1,
                                                               const TItemIDList& item2) {
    const bool interrupt = (event & msceInterrupt) != 0;
    // The interrupt flag is passed to handlers separately. The kind without it selects the
    // handler.
    const quint32 kind = event & ~quint32(msceInterrupt);
    const QString name1 = item1.Path();
    const TMalvoShellChangeNotifierItemEvent* handler = nullptr;
    switch (kind) {
    case msceRenameItem:
    case msceRenameFolder: {
        const auto& rename = kind == msceRenameItem ? OnRenameItem : OnRenameFolder;
        // Rename handlers get both items and both paths.
        if (rename) rename(this, item1, item2, name1, item2.Path(), interrupt);
        return;
    }
    case msceAssocChanged:
        if (OnAssocChanged) OnAssocChanged(this, interrupt);
        return;
    case msceCreate:
        handler = &OnCreate;
        break;
    case msceDelete:
        handler = &OnDelete;
        break;
    case msceMkDir:
        handler = &OnMkDir;
        break;
    case msceRmDir:
        handler = &OnRmDir;
        break;
    case msceMediaInserted:
        handler = &OnMediaInserted;
        break;
    case msceMediaRemoved:
        handler = &OnMediaRemoved;
        break;
    case msceDriveRemoved:
        handler = &OnDriveRemoved;
        break;
    case msceDriveAdd:
        handler = &OnDriveAdd;
        break;
    case msceNetShare:
        handler = &OnNetShare;
        break;
    case msceNetUnshare:
        handler = &OnNetUnshare;
        break;
    case msceAttributes:
        handler = &OnAttributes;
        break;
    case msceUpdateDir:
        handler = &OnUpdateDir;
        break;
    case msceUpdateItem:
        handler = &OnUpdateItem;
        break;
    case msceServerDisconnect:
        handler = &OnServerDisconnect;
        break;
    case msceUpdateImage:
        handler = &OnUpdateImage;
        break;
    case msceDriveAddGUI:
        handler = &OnDriveAddGUI;
        break;
    case msceFreeSpace:
        handler = &OnFreeSpace;
        break;
    default:
        return;
    }
    // A kind whose handler is unassigned is dropped silently.
    if (*handler) (*handler)(this, item1, name1, interrupt);
}

// Turns what inotify read into changes. A move out of a folder followed at
// once by the move in with the same cookie is a rename; a move without its
// partner left or entered the watched folders. Handlers may end or change
// the registration, or delete the notifier: the rest is then dropped.
//
// The changes are reported in slices of at most ChangesPerSlice changes or
// SliceMilliseconds, the rest after the event loop has had its turn, so that
// a burst never holds the window. A backlog of more than MaxPendingChanges
// is given up and reported as a lost queue (update folder: list it again).
void TCustomMalvoShellChangeNotifier::ReadNotifications() {
    // A slice call scheduled before deregistration returns here.
    if (!FWatcher) return;
    TWatcher* watcher = FWatcher.get();
    // The limit is at least 1, so a zero or negative setting still lets events be read.
    const size_t limit = size_t(std::max(1, MaxPendingChanges));
    watcher->ReadInto(limit);
    // The QPointer goes null if a handler deletes the notifier. With the registration check,
    // report then returns false, and every caller returns without touching the watcher, which may
    // have been freed.
    const QPointer<TCustomMalvoShellChangeNotifier> self(this);
    const quint64 registration = FRegistration;
    auto report = [&](quint32 kind, const TItemIDList& item1, const TItemIDList& item2 = TItemIDList()) {
        HandleChangeNotification(kind | msceInterrupt, item1, item2);
        return self && FRegistration == registration;
    };
    auto reportLostQueue = [&] {
        watcher->Pending.clear();
        // The roots are copied out before reporting, because a handler may end the registration
        // and free the watcher's table.
        std::vector<TItemIDList> roots;
        for (const auto& watch : std::as_const(watcher->Watches))
            if (watch.Root) roots.push_back(watch.PIDL);
        for (const TItemIDList& root : roots)
            if (!report(msceUpdateDir, root)) return false;
        return true;
    };
    // With a limit of 1000, reading stops once Pending holds 1001, and the whole backlog becomes
    // one update per registered folder.
    if (watcher->Pending.size() > limit) {
        reportLostQueue();
        return;
    }
    QElapsedTimer slice;
    slice.start();
    for (int reported = 0; !watcher->Pending.empty(); ++reported) {
        if (reported >= ChangesPerSlice || slice.elapsed() >= SliceMilliseconds) {
            // The rest after the event loop's turn.
            if (!FSliceScheduled) {
                FSliceScheduled = true;
                QTimer::singleShot(0, this, [this] {
                    FSliceScheduled = false;
                    ReadNotifications();
                });
            }
            return;
        }
        // The event is copied because popping frees the queued one.
        const TRawEvent e = watcher->Pending.front();
        watcher->Pending.pop_front();
        // A kernel queue overflow means events were lost, so it is handled like an over-long
        // backlog.
        if (e.Mask & IN_Q_OVERFLOW) {
            if (!reportLostQueue()) return;
            continue;
        }
        const auto found = watcher->Watches.constFind(e.Wd);
        // Events for watches already removed are dropped.
        if (found == watcher->Watches.constEnd()) continue;
        // The watch is copied because AddTree, RemoveTree or a handler may change Watches during
        // this event.
        const TWatcher::TWatch watch = *found;
        if (e.Mask & IN_IGNORED) {
            // The kernel ended this watch, so its entry goes.
            watcher->Watches.remove(e.Wd);
            continue;
        }
        const bool isDir = (e.Mask & IN_ISDIR) != 0;
        if (e.Mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            // A folder below a watched tree is reported, and its watches
            // followed or ended, by its parent. A registered folder whose
            // file system was unmounted is gone as well.
            if (!watch.Root) continue;
            // The whole tree's watches end before the registered folder is reported removed.
            watcher->RemoveTree(watch.PIDL);
            if (!report(msceRmDir, watch.PIDL)) return;
            continue;
        }
        const TItemIDList item = watch.PIDL.Combine(e.Name);
        // Without a child item, only an attribute change on a registered folder is reported, as a
        // change to that folder.
        if (item.IsNull()) {
            if ((e.Mask & IN_ATTRIB) && watch.Root && !report(msceAttributes, watch.PIDL)) return;
            continue;
        }
        bool alive = true;
        if (e.Mask & IN_CREATE) {
            // A new folder in a tree is watched before it is reported, so changes made inside it
            // after that are caught.
            if (isDir && watch.SubTree) watcher->AddTree(item, true, false);
            alive = report(isDir ? msceMkDir : msceCreate, item);
        } else if (e.Mask & IN_DELETE) {
            alive = report(isDir ? msceRmDir : msceDelete, item);
        } else if (e.Mask & IN_MOVED_FROM) {
            // A rename is only paired when the very next pending event is an IN_MOVED_TO with the
            // same cookie. Otherwise the move is reported as a delete here, and a later
            // IN_MOVED_TO as a create.
            const TRawEvent* next = watcher->Pending.empty() ? nullptr : &watcher->Pending.front();
            const auto to = next && (next->Mask & IN_MOVED_TO) && next->Cookie == e.Cookie
                                ? watcher->Watches.constFind(next->Wd)
                                : watcher->Watches.constEnd();
            const TItemIDList newItem =
                to != watcher->Watches.constEnd() ? to->PIDL.Combine(next->Name) : TItemIDList();
            if (!newItem.IsNull()) {
                // The partner event is used up here so it is not reported again as a create.
                watcher->Pending.pop_front();
                // A folder moved within a tree keeps its watches under the new path. Moved into a
                // folder that is not a tree, its watches end.
                if (isDir && to->SubTree)
                    watcher->RenameTree(item, newItem);
                else if (isDir)
                    watcher->RemoveTree(item);
                alive = report(isDir ? msceRenameFolder : msceRenameItem, item, newItem);
            } else {
                // A folder moved out of the watched folders loses its watches, like a removal.
                if (isDir) watcher->RemoveTree(item);
                alive = report(isDir ? msceRmDir : msceDelete, item);
            }
        } else if (e.Mask & IN_MOVED_TO) {
            if (isDir && watch.SubTree) watcher->AddTree(item, true, false);
            alive = report(isDir ? msceMkDir : msceCreate, item);
        } else if (e.Mask & IN_ATTRIB) {
            alive = report(msceAttributes, item);
        } else if (e.Mask & IN_CLOSE_WRITE) {
            alive = report(msceUpdateItem, item);
        }
        // A deleted notifier or a changed registration ends this call, and the remaining events
        // are left unreported.
        if (!alive) return;
    }
}

// ---------------------------------------------------------------- folders

TMalvoShellChangeNotifierFolder& TMalvoShellChangeNotifierFolders::Add() {
    // Folders are held through unique_ptr, so the returned reference stays valid as the list
    // grows.
    FItems.push_back(std::make_unique<TMalvoShellChangeNotifierFolder>());
    return *FItems.back();
}

TMalvoShellChangeNotifierFolder& TMalvoShellChangeNotifierFolders::Items(int index) {
    // at raises std::out_of_range for an index outside the list.
    return *FItems.at(size_t(index));
}

TItemIDList ResolveMalvoShellFolder(const TMalvoShellFolder& folder) {
    static const char* const Names[] = {"sfDesktop",
                                        "sfInternet",
                                        "sfPrograms",
                                        "sfControls",
                                        "sfPrinters",
                                        "sfPersonal",
                                        "sfFavorites",
                                        "sfStartUp",
                                        "sfRecent",
                                        "sfSendTo",
                                        "sfBitBucket",
                                        "sfStartMenu",
                                        "sfDesktopDirectory",
                                        "sfDrives",
                                        "sfNetWork",
                                        "sfNetHood",
                                        "sfFonts",
                                        "sfTemplates",
                                        "sfCommonStartMenu",
                                        "sfCommonPrograms",
                                        "sfCommonStartUp",
                                        "sfCommonDesktopDirectory",
                                        "sfAppData",
                                        "sfPrintHood",
                                        "sfAltStartUp",
                                        "sfCommonAltStartUp",
                                        "sfCommonFavorites",
                                        "sfInternetCache",
                                        "sfCookies",
                                        "sfHistory"};
    // Keeps the name table in step with the special-folder enumeration.
    static_assert(std::size(Names) == sfHistory + 1);
    // The names are compared without case. A match gives that special folder.
    for (int i = 0; i <= sfHistory; ++i)
        if (folder.compare(QLatin1String(Names[i]), Qt::CaseInsensitive) == 0)
            return GetSpecialFolderPIDL(TMalvoShellSpecialFolder(i));
    if (folder.isEmpty()) return TItemIDList();
    // Any other text is taken as a path, with a slash appended.
    return GetPIDLFromPath(folder + QLatin1Char('/'));
}

// ---------------------------------------------------------------- TMalvoShellChangeNotifier

TMalvoShellChangeNotifier::TMalvoShellChangeNotifier(QObject* parent)
    : TCustomMalvoShellChangeNotifier(parent), FFolders(this) {}

TMalvoShellChangeNotifier::~TMalvoShellChangeNotifier() {
    // Deactivated here as well, so the base destructor's call finds FActive already false.
    SetActive(false);
}

void TMalvoShellChangeNotifier::RegisterChangeNotify() {
    // The items are rebuilt only when folders exist and no descriptor is open. Otherwise the items
    // already added are used.
    if (FFolders.Count() > 0 && NotifyHandle() < 0) {
        ClearItems();
        for (int i = 0; i < FFolders.Count(); ++i) {
            const TMalvoShellChangeNotifierFolder& folder = FFolders.Items(i);
            // Blank entries and names that resolve to nothing are skipped.
            if (folder.Folder.isEmpty()) continue;
            const TItemIDList pidl = ResolveMalvoShellFolder(folder.Folder);
            if (!pidl.IsNull()) AddItem(pidl, folder.WatchSubTree);
        }
    }
    TCustomMalvoShellChangeNotifier::RegisterChangeNotify();
}
