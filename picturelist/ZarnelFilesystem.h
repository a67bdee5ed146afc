#pragma once
// The list view turned into a browser of the file namespace. Every entry of
// the listed folder becomes one item whose rows show its name, type, size or
// drive usage and date, with an icon or thumbnail that a pool of worker
// threads loads (or the UI thread, without MultiThreadedFilesystem).
//
// Listings are generations: ListFolder raises CurrentListingID before it
// adds, every queued item and icon carries the generation it was made for,
// and the view drops what arrives for an older one.

#include "picturelist/MalvoShellChangeNotifier.h"
#include "picturelist/MalvoShellGlobal.h"
#include "picturelist/MultiThread2.h"
#include "picturelist/Zarnel.h"
#include "picturelist/ZarnelAnimations.h"
#include "picturelist/ZarnelFileItemProperties.h"
#include "picturelist/ZarnelFileOperations.h"
#include "platform/MathUtils.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

class TZarnelFilesystem;
class QMenu;
class QMimeData;

// Attribute bits of an entry, after the shell's.
constexpr uint32_t SFGAO_CANRENAME = 0x00000010;
constexpr uint32_t SFGAO_CANDELETE = 0x00000020;
constexpr uint32_t SFGAO_FILESYSANCESTOR = 0x10000000;
constexpr uint32_t SFGAO_FOLDER = 0x20000000;
constexpr uint32_t SFGAO_FILESYSTEM = 0x40000000;

// The data of one entry, held by its item (which frees it).
class TZarnelFileData : public TZarnelObject {
public:
    QString Name;        // display name
    QString FileName;    // full path; the display name when there is none
    QString Description; // type name
    uint32_t SHAttributes = 0;
    TItemIDList PIDL;
    bool IsFolder = false;
    bool IsDrive = false;
    int64_t Size = 0;
    // Last-write time, local, at the 2-second resolution of a DOS date.
    TDateTime FileDate;
    // Times as found on disk, milliseconds since 1970 (UTC); 0 when unknown.
    int64_t CreationTime = 0;
    int64_t LastWriteTime = 0;
    int64_t LastAccessTime = 0;
    uint64_t FreeSpace = 0;
    uint64_t DriveSize = 0;
    // The folder the entry was read in, which the trash, a delete and a
    // rename act through; none when unknown.
    TZarnelListedEntry Listed;
    // The entry itself is a link (to a folder, for a folder entry).
    bool IsLink = false;
};

enum TZarnelSortCriteria {
    sscName,
    sscSize,
    sscDescription,
    sscCreationTime,
    sscLastWriteTime,
    sscLastAccessTime,
    sscCustom
};
enum TZarnelSortCriteriaOrder { sscoAscending, sscoDescending };
enum TZarnelFileExtensionCase { sfecNoChange, sfecLowerCase, sfecUpperCase };

using TZarnelCanAddEvent = std::function<void(TZarnelFilesystem* sender, const TItemIDList& item,
                                              const QString& fileName, bool isFolder, bool& add)>;
using TZarnelAddFileItemEvent =
    std::function<void(TZarnelFilesystem* sender, TZarnelItem* item, TZarnelFileData* fileData)>;
using TZarnelFileSelectEvent =
    std::function<void(TZarnelFilesystem* sender, const TItemIDList& item, const QString& fileName)>;
using TZarnelFolderChangeEvent = TZarnelFileSelectEvent;
using TZarnelNeedIconEvent = std::function<void(TZarnelFilesystem* sender, TZarnelItem* item,
                                                TZarnelFileData* fileData, int width, int height)>;
using TZarnelNeedDataClassEvent = std::function<void(TZarnelFilesystem* sender, const TItemIDList& pidl,
                                                     const QString& fileName, TZarnelFileData*& data)>;
using TZarnelListingFinishedEvent = std::function<void(TZarnelFilesystem* sender)>;
using TZarnelListingProgressEvent = std::function<void(TZarnelFilesystem* sender, int progress, int total)>;
using TZarnelItemFileDataCustomCompareEvent =
    std::function<int(TZarnelFilesystem* sender, const TZarnelFileData* item1, const TZarnelFileData* item2)>;
using TZarnelAddItemFileDataEvent = std::function<void(TZarnelFilesystem* sender, TZarnelFileData* fileData)>;
// Files dropped onto a list that lists no folder (the picture list): the
// host decides what to do with them, typically adding them as items.
using TZarnelDropFilesEvent = std::function<void(TZarnelFilesystem* sender, const QStringList& fileNames)>;
// The context menu is about to open for fileNames; the host may add entries.
using TZarnelContextMenuEvent =
    std::function<void(TZarnelFilesystem* sender, QMenu* menu, const QStringList& fileNames)>;

// The icon pool's shared parameters.
class TIconLoaderThreadParameters : public TMultiThreadObject {
public:
    int IconWidth = 0;
    int IconHeight = 0;
    TZarnelFilesystem* Zarnel = nullptr;
    bool CenterIconsAbsolute = false;
    double Scale = 1.0;
};

// One icon to load.
class TIconLoaderThreadWork : public TMultiThreadObject {
public:
    TItemIDList Item;
    TZarnelItem* ParentZarnelItem = nullptr; // compared by the view, never followed here
    QUuid ParentGUID;
    int ListingID = 0;
    TZarnelAnimation Animation = aXY;
    int AnimationX = 0;
    int AnimationY = 0;
    int AnimationDuration = 400;
    TZarnelPictureAlign Align = paCenter;
    int X = 0;
    int Y = 0;
    // Where the icon goes among the item's pictures: after a drive's usage
    // bar; a position past the end appends.
    int PictureIndex = 1;
};

// The picture sub-item a loader thread hands to the view for one item: at the
// work's place, alignment and animation and, when centring, moved by half of
// what the bitmap falls short of its box (offsets in 96-DPI units).
// The bitmap is the picture's own (std::unique_ptr) or shared with other
// items (std::shared_ptr<const TBitmap32>).
template <class Work, class TPictureBitmap>
std::unique_ptr<TZarnelItemPicture> MakeLoadedPicture(const Work& work, int index, TPictureBitmap bitmap,
                                                      bool centre, int boxWidth, int boxHeight,
                                                      double scale) {
    auto picture = std::make_unique<TZarnelItemPicture>();
    picture->Parent = work.ParentZarnelItem;
    picture->ParentGUID = work.ParentGUID;
    picture->Index = index;
    picture->ListingID = work.ListingID;
    picture->PaddingX = 0;
    picture->PaddingY = 0;
    picture->Align = work.Align;
    picture->SetAnimation(
        CreateItemAnimation(work.Animation, work.AnimationX, work.AnimationY, work.AnimationDuration));
    int x = work.X, y = work.Y;
    if (centre) {
        if (!(scale > 0)) scale = 1.0;
        x += Trunc(((boxWidth - bitmap->Width()) / 2) / scale);
        y += Trunc(((boxHeight - bitmap->Height()) / 2) / scale);
    }
    picture->Position = QPoint(x, y);
    picture->SetPicture(std::move(bitmap));
    return picture;
}

class TZarnelFilesystem : public TZarnel {
    Q_OBJECT
public:
    explicit TZarnelFilesystem(QWidget* parent = nullptr);
    ~TZarnelFilesystem() override;

    // ------------------------------------------------------------ options
    bool ContextMenu = true;
    TZarnelFileItemProperties ItemFileProperties{this};
    bool MultiThreadedFilesystem() const { return FMultiThreadedFilesystem; }
    // False stops the icon pool.
    void SetMultiThreadedFilesystem(bool value);
    bool OnlyFilesystem = true;
    bool ShowHidden = true;
    bool ShowFileExtension = true;
    TZarnelFileExtensionCase ShowFileExtensionCase = sfecNoChange;
    bool AllowRename = true;
    bool AllowDelete = true;
    bool AllowBrowsing = true;
    TZarnelSortCriteria SortCriteria = sscName;
    TZarnelSortCriteriaOrder SortCriteriaOrder = sscoAscending;
    TZarnelFilesystemDriveUsageProperties DriveUsageProperties;

    // ------------------------------------------------------------ events
    TZarnelCanAddEvent OnCanAdd;
    TZarnelAddFileItemEvent OnAddFileItem;
    TZarnelFileSelectEvent OnFileSelect;
    TZarnelFolderChangeEvent OnFolderChange;
    TZarnelNeedIconEvent OnNeedIcon;
    TZarnelNeedDataClassEvent OnNeedDataClass;
    TZarnelListingFinishedEvent OnListingFinished;
    TZarnelListingProgressEvent OnListingProgress;
    TZarnelItemFileDataCustomCompareEvent OnItemFileDataCustomCompare;
    TZarnelAddItemFileDataEvent OnAddItemFileData;

    // ------------------------------------------------------------ state
    TItemIDList CurrentPIDL;
    uint32_t CurrentPIDLAttributes = 0;
    QString CurrentFolder;
    int FileCount = 0;
    int FolderCount = 0;
    // Extensions without the dot, compared case-insensitively; empty: every file.
    QStringList FilterFileTypes;
    bool DeleteDeletesFile = false;
    // Watches the listed folder; owned (a child of the browser).
    TMalvoShellChangeNotifier* ShellChangeNotifier = nullptr;

    // ------------------------------------------------------------ shell routines
    // Kept in the class: the application has a PathToPIDL of its own.
    // Path of an identifier; empty for the null identifier.
    static QString PIDLToPath(const TItemIDList& pidl);
    // Identifier of an existing absolute path; null on failure.
    static TItemIDList PathToPIDL(const QString& path);
    // Total and free bytes of the file system that holds an existing folder; 0
    // otherwise and on any error.
    static uint64_t GetDriveSizeBytes(const QString& path);
    static uint64_t GetDriveFreeBytes(const QString& path);
    // The target of a symbolic link and its type name; both empty when the link
    // does not exist; the link itself when it cannot be resolved.
    static void ResolveShellLink(const QString& linkFile, QString& target, QString& description);
    // Type name of a file or folder from the MIME database.
    static QString FileTypeDescription(const QString& path);

    // ------------------------------------------------------------ listing and navigation
    // Lists a folder; the number of entries handed on.
    int ListFolder(const TItemIDList& pidl);
    int ListFolder(const QString& folder);
    // A special folder without a local counterpart lists nothing: 0.
    int ListFolder(TMalvoShellSpecialFolder folder);
    int ListFolder(int csidl);
    // A known folder by its identifier (GetKnownFolderPIDL); 0 when there is none.
    int ListFolder(const QUuid& knownFolder);
    // A listing adds entries for half a slice of this many milliseconds of
    // SliceClock and makes them selectable for the rest of it, with a turn
    // of the event loop between two slices; its end makes the rest
    // selectable a slice between two turns.
    static constexpr int ListingSliceMs = 25;
    void ReloadList();
    void GoIntoSelectedFolder();
    void GoUpOneLevel();

    // ------------------------------------------------------------ adding entries
    virtual void NeedDataClass(const TItemIDList& pidl, const QString& fileName, TZarnelFileData*& fileData);
    // The main form: true when an item was queued. fileData, when given, is
    // the item's from then on (also when nothing is queued it is freed).
    virtual bool AddItem(const TItemIDList& pidl, const QString& itemName, uint32_t attributes, int listingID,
                         TZarnelFileData* fileData);
    virtual bool AddItem(const QString& fileName, const QString& itemName, uint32_t attributes, int listingID,
                         TZarnelFileData* fileData);
    virtual void AddItem(const TItemIDList& pidl);
    virtual void AddItem(const QString& fileName);
    // Fills the entry data of pidl; false when the entry could not be read.
    // The entry is looked at through its folder, opened once: the listed
    // folder for its entries, else its folder as named, which the data
    // keeps (Listed).
    bool GetFileData(const TItemIDList& pidl, TZarnelFileData& fileData);
    // The listed folder, held open while it is listed; null before the
    // first listing and when it could not be opened.
    const std::shared_ptr<const TZarnelListedFolder>& ListedFolder() const { return FListedFolder; }
    bool AcceptFileByExtension(const QString& fileName) const;

    // ------------------------------------------------------------ refreshing entries
    // Rewrites the item from the entry now at newPIDL: data, rows, bar, icon.
    void UpdateItem(TZarnelItem* item, const TItemIDList& newPIDL);
    // The entry was renamed to newPIDL: new name, path and type.
    void UpdateItemName(TZarnelItem* item, const TItemIDList& newPIDL);
    // Queue a new name row, or a new type row when the type changed.
    virtual void RenameItem(TZarnelItem* item, const QString& newName);
    virtual void ReSetItemDescription(TZarnelItem* item, const QString& newDescription);

    // ------------------------------------------------------------ sorting and drawing
    void SortByFileData(bool animate);
    int ComparisonByFileData(const TZarnelFileData& left, const TZarnelFileData& right) const;
    std::unique_ptr<TBitmap32> DrawDriveUsageBar(int64_t capacity, int64_t used, int width) const;
    TZarnelItem* FindItemByPIDL(const TItemIDList& pidl) const;
    static TZarnelFileData* FileDataOf(const TZarnelItem* item);
    // The picture of the item that shows its drive usage, or null.
    static TZarnelItemPicture* UsageBarPicture(const TZarnelItem* item);

    // ------------------------------------------------------------ icon pool
    void StartIconLoaderThreads();
    void StopIconLoaderThreads();
    void ClearIconLoaderThreadsWork();
    bool IconLoaderThreadsActive() const { return FIconLoader != nullptr; }
    // The icon pool's workers wait while the view has more objects queued.
    static constexpr int IconQueueLimit = 256;
    // Runs on a pool thread: loads the job's picture and queues it.
    static void IconLoaderWorker(const TIconLoaderThreadParameters& parameters,
                                 const TIconLoaderThreadWork& work, TZarnelThreadMessageQueue& queue);

    // ------------------------------------------------------------ themes
    void SetDefaultBlackColorTheme();
    void SetDefaultWhiteColorTheme();
    void SetDefaultWhiteColorIconViewTheme(int iconSize);

    void DisplayDblClick() override;
    void ViewKeyDown(int& key, Qt::KeyboardModifiers shift) override;

    // ------------------------------------------------------------ disk operations
    // (ZarnelShellOperations.cpp)
    // The folder entry under a drag from outside; null when there is none.
    TZarnelItem* DropTargetItem = nullptr;
    TZarnelDropFilesEvent OnDropFiles;
    TZarnelContextMenuEvent OnContextMenuPopup;

    // Opens the editor on the entry's name: a file's whole name with the part
    // before its last dot selected. Only for entries that may be renamed.
    void DoRename(TZarnelItem* item, int x, int y) override;
    // Renames the entry on disk (never over another) and shows the new name;
    // a refused or failed rename changes nothing and tells why.
    void ApplyEdit() override;
    // With DeleteDeletesFile the selected entries go to the trash (what cannot
    // be trashed may be deleted after one question) and the items whose files
    // are gone leave the list; without it the items only leave the list.
    void DeleteSelected() override;
    // Trashes the files of items (as DeleteSelected does with
    // DeleteDeletesFile), each through the folder it was listed in, and
    // removes the items whose files are gone; the number removed now.
    int DeleteFilesOfItems(const std::vector<TZarnelItem*>& items);
    // The same for files by name, each listed as given (none: its folder
    // as named), also of entries that have no item yet. The trash, and a
    // delete for good of what it refused (after one question, which names
    // each reason once), run on a thread of their own: what ends within
    // DeleteWaitMilliseconds is done at once, a longer one goes on with a
    // window that shows its progress and offers Cancel, and the items of
    // its files leave the list when it ends, told by its results. Cancel,
    // and a close of the window the list is in, end it after the entry in
    // hand; what could not be trashed or deleted, or is left, is told with
    // the reason. Entries that a trash or a delete is still taking away are
    // passed over.
    int DeleteFilesOfEntries(const QStringList& fileNames, const std::vector<TZarnelListedEntry>& listed);
    // How long a trash or a delete for good waits for its end before the
    // window goes on and shows its progress; a negative time waits to the
    // end.
    int DeleteWaitMilliseconds = 100;
    // The deletes for good still running, each with its progress window.
    int RunningDeletes() const { return int(FDeletes.size()); }
    // The progress window of the i-th delete still running (null once it is
    // closed), and its progress.
    QWidget* DeleteWindow(int i) const;
    const TZarnelTransferProgress* DeleteProgress(int i) const;
    // The same of the trashes still running.
    int RunningTrashes() const { return int(FTrashes.size()); }
    QWidget* TrashWindow(int i) const;
    const TZarnelTransferProgress* TrashProgress(int i) const;
    // The name of a drive or mount point as it would be edited: its folder name.
    QString GetDriveName(const TItemIDList& drivePIDL) const;

    // Starts the drag of the selected entries to other programs.
    void DisplayMouseMove(Qt::KeyboardModifiers shift, int x, int y) override;
    // A drag of the view's own items (reordering) that leaves the list goes
    // on as a drag of the entries to other programs.
    void DisplayMouseLeave() override;
    // A right click opens the context menu.
    void DisplayMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;
    // The drag data of the selected entries that exist on disk; null when none.
    QMimeData* CreateSelectionDragData() const;

    // The entries the context menu is for: the selected ones in a listed
    // folder, the focused one in a list without a folder, the listed folder
    // itself when nothing is focused.
    QStringList ContextMenuFileNames() const;
    // A menu of the entries' commands (open, open with the default program,
    // open the containing folder, rename, move to trash, copy path,
    // properties), parented to parent; OnContextMenuPopup has added its entries.
    QMenu* CreateContextMenu(const QStringList& fileNames, QWidget* parent);
    void ShowContextMenu(const QPoint& globalPosition);

    // What a drag from outside may do at display point (x, y), by the drop
    // rules: Qt::IgnoreAction when it may not drop there, and, with
    // refuseWhole, when the drop would be refused whole there anyway (the
    // folder takes no new entries, or holds the files already; see
    // TZarnelDropCheck). The check of the drag carries the files, looked at
    // once as the drag entered.
    Qt::DropAction DropActionAt(int x, int y, const TZarnelDropCheck& drag, Qt::DropActions possible,
                                Qt::DropAction proposed, Qt::KeyboardModifiers modifiers, bool ownDrag,
                                bool refuseWhole = true);
    Qt::DropAction DropActionAt(int x, int y, const QMimeData* data, Qt::DropActions possible,
                                Qt::DropAction proposed, Qt::KeyboardModifiers modifiers, bool ownDrag,
                                bool refuseWhole = true);
    // Copies or moves the dropped files into the drop target (a folder entry
    // or the listed folder) or hands them to OnDropFiles, and gives what the
    // dragging program is told. The transfer runs on a thread of its own;
    // the drop waits for it up to DropWaitMilliseconds. A transfer that ends
    // within that time is told as it went: Qt::MoveAction only when every
    // file moved whole, Qt::CopyAction when something arrived (a dragging
    // program then keeps what it has), Qt::IgnoreAction when nothing did.
    // A longer one goes on with a window that shows its progress and offers
    // Cancel, and the drop answers Qt::CopyAction at once, so that no
    // dragging program deletes anything on its strength; when it ends, what
    // was not done is told. Files handed to the host are Qt::CopyAction.
    // Each file is taken through the folder it was listed in (listed, in the
    // order of fileNames; none: its folder as named), and the files go into
    // the folder dropped on as this list holds it: the listed folder, or a
    // folder entry entered through the folder it was listed in. One that is
    // no longer the folder listed takes nothing, and says so.
    Qt::DropAction DropFiles(const QStringList& fileNames, Qt::DropAction action,
                             const std::vector<TZarnelListedEntry>& listed = {});
    // How long a drop waits for its transfer before the window goes on and
    // shows the transfer's progress; a negative time waits to the end.
    int DropWaitMilliseconds = 250;
    // The drops' transfers still running, each with its progress window.
    int RunningTransfers() const { return int(FTransfers.size()); }
    // The progress window of the i-th transfer still running (null once it is closed).
    QWidget* TransferWindow(int i) const;
    // The items of fileNames whose files are gone leave the list (after the
    // list's own drag, whose target may have moved them); the number removed.
    int RemoveEntriesMovedAway(const QStringList& fileNames);
    // The items of the moved sources point at their new places in folder,
    // into (when given) the folder they were moved into as it was held.
    void FollowMovedEntries(const QStringList& sources, const QString& folder,
                            const std::shared_ptr<const TZarnelListedFolder>& into = nullptr);
    // Takes the changes the notifier reported, in order, a slice at a time:
    // queued items are parsed first (up to ChangeSliceMilliseconds), then
    // entries are added, refreshed, renamed or removed, each found by its path
    // at once; the rest follows after the event loop's turn. A backlog of
    // more than the notifier's MaxPendingChanges is given up for one new
    // listing.
    void FlushChanges();
    int PendingChanges() const { return int(FChanges.size()); }
    int ChangeSliceMilliseconds = 15;
    // The sort that follows new or renamed entries glides every entry to its
    // place in a list of at most this many, and places them at once in a
    // longer one (a burst of thousands): a glide first remembers where each
    // entry stands.
    int SortGlideAtMost = 1000;
    // Parses queued objects for up to the given time; true when the queue is empty.
    bool ParseQueueWithin(int milliseconds);
    // How long after its drag the list looks again for entries moved away.
    static constexpr int MovedAwayRecheckMs = 2000;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The layout rows a theme sets; the picture list adds its own.
    virtual std::vector<const TZarnelFileItemTextProperties*> ThemeRows() const;
    // Whether an entry's first text row is its name.
    virtual bool ShowsNameRow(const TZarnelFileData& data) const;
    // Files that a trash or a delete took away and that have no item:
    // a list that keeps such names (the picture list's waiting files)
    // forgets them.
    virtual void ForgetGoneFiles(const std::set<QString>& fileNames);
    // Whether a file the list would add (one that waits to be added) is
    // taken by a trash of all its files; asked on the trash's thread. None:
    // every file is.
    virtual std::function<bool(const QString& fileName)> TakesWaitingFile() const;
    // Applied around a theme: remembers the rows' fonts and colours at the
    // outermost theme call, and afterwards gives the texts of existing items
    // the new ones.
    class TThemeRepaint {
    public:
        explicit TThemeRepaint(TZarnelFilesystem& list);
        ~TThemeRepaint();
        TThemeRepaint(const TThemeRepaint&) = delete;
        TThemeRepaint& operator=(const TThemeRepaint&) = delete;

    private:
        struct TRow {
            const TZarnelFileItemTextProperties* Row;
            TColor32 Color;
            int Y;
        };
        TZarnelFilesystem& FList;
        bool FOutermost;
        std::vector<TRow> FRows;
    };

private:
    void WireChangeNotifier();
    void LowerCount(const TZarnelItem* item);
    // Rewrites the item of a file when its size or date is no longer the one shown.
    void RefreshWhenChanged(TZarnelItem* item, const TItemIDList& pidl);
    void RemoveGoneItems(const std::vector<TZarnelItem*>& items);
    void StartShellDrag();
    void ClearDropTarget();
    // Sorts once the notifications read together are handled, so that many
    // new entries cost one sort.
    void SortSoon();
    // Lists the folder again once the event loop has its turn, and only
    // after a listing that is running.
    void ReloadSoon();
    enum TChangeKind { ckCreate, ckUpdate, ckDelete, ckRemove, ckRename };
    struct TPendingChange {
        TChangeKind Kind;
        TItemIDList Item;
        TItemIDList NewItem; // a rename's new name
    };
    void QueueChange(const TPendingChange& change);
    void FlushChangesSoon(int delayMs);
    std::vector<TPendingChange> FChanges; // reported, not yet taken
    bool FFlushScheduled = false;
    int FListingDepth = 0;
    bool FReloadWanted = false;
    bool FReloadScheduled = false;
    int FThemeDepth = 0;
    bool FRenaming = false;
    // The editor that DoRename opened on a name row (by Edit's count): only
    // its edit renames on disk.
    int FRenameEdit = -1;
    bool FSortPending = false;
    bool FShellDragging = false; // StartShellDrag's drag runs
    // The drag over the list, looked at as it entered.
    std::unique_ptr<TZarnelDropCheck> FDragCheck;
    // A drop's transfer that outlasted the drop's wait, with the window that
    // shows its progress and offers Cancel.
    struct TRunningTransfer {
        std::unique_ptr<TZarnelBackgroundTransfer> Job;
        QPointer<QWidget> Window;
    };
    std::vector<TRunningTransfer> FTransfers;
    QTimer* FTransferPoll = nullptr;
    // A delete for good that outlasted its wait, with its progress window.
    struct TRunningDelete {
        std::unique_ptr<TZarnelBackgroundDelete> Job;
        QPointer<QWidget> Window;
    };
    std::vector<TRunningDelete> FDeletes;
    // A trash that outlasted its wait, with its progress window.
    struct TRunningTrash {
        std::unique_ptr<TZarnelBackgroundTrash> Job;
        QPointer<QWidget> Window;
    };
    std::vector<TRunningTrash> FTrashes;
    // Runs the work to its end when that comes within DeleteWaitMilliseconds
    // (end tells what it did to the list), else lets it go on beside the
    // window, in running, with a window that shows its progress.
    template <class TJob, class TRunning, class TEnd>
    int RunBeside(std::unique_ptr<TJob> job, std::vector<TRunning>& running, const QString& title,
                  const TEnd& end);
    // The window the list is in, watched for its close while deletes run.
    QPointer<QWidget> FWatchedWindow;
    // A progress window of work in the background, with Cancel.
    QWidget* NewProgressWindow(const QString& title, int count, TZarnelBackgroundWork* work,
                               const QString& cancelling);
    // Starts the polling of the work in the background.
    void PollSoon();
    // Deletes the files (listed as those entries) for good: at once to the
    // end when that comes within the wait, else in the background. The
    // number of items removed now.
    int StartDelete(const QStringList& fileNames, const std::vector<TZarnelListedEntry>& listed);
    // What a delete that has ended did to the list, and tells the user.
    int EndDelete(const TZarnelBackgroundDelete& job);
    // What a trash that has ended did to the list; asks whether what it
    // refused is to be deleted for good, unless the window is closing.
    int EndTrash(const TZarnelBackgroundTrash& job, bool closing);
    // The items of the files gone leave the list; the number removed.
    int RemoveGoneEntries(const std::set<QString>& gone);
    // The window the list is in closes: the trashes and the deletes end
    // after the entry in hand, and what is left is told.
    void EndWorkForClose();
    // Runs the transfer of a drop (listed and into as for
    // TransferFilesInto): at once to its end when it ends within the drop's
    // wait, else in the background.
    Qt::DropAction StartTransfer(const QStringList& fileNames, const QString& folder, bool move,
                                 const std::vector<TZarnelListedEntry>& listed,
                                 const std::shared_ptr<const TZarnelListedFolder>& into);
    // Shows the progress of the running transfers and deletes and ends those
    // that are done.
    void PollTransfers();
    // What a transfer that has ended did to the list and tells the user;
    // gives the drop's answer.
    Qt::DropAction EndTransfer(const TZarnelBackgroundTransfer& job);

private:
    // One text row as adding lays it out.
    struct TRowSpec {
        const TZarnelFileItemTextProperties* Layout;
        QString Text;
        QPoint Position;
        int ColumnIndex;
        TZarnelTextAlign Align;
        bool NameRow;
    };
    // The rows of an entry in their order: name, type, size or usage, date.
    std::vector<TRowSpec> RowsFor(const TZarnelFileData& data, const QString& name) const;
    void ApplyRow(TZarnelItemText& text, const TRowSpec& row) const;
    void QueueRow(TZarnelItem& item, int index, const TRowSpec& row);
    void FillDriveData(TZarnelFileData& data, const QString& path) const;
    // For column 1 at its width, or at column1Width when given.
    std::unique_ptr<TBitmap32> UsageBarFor(const TZarnelFileData& data, int column1Width = -1) const;
    void ApplyUsageBarLayout(TZarnelItemPicture& picture) const;
    void ApplyIconLayout(TZarnelItemPicture& picture) const;
    std::unique_ptr<TIconLoaderThreadWork> NewIconJob(const TItemIDList& pidl);
    // Display name with the extension rules of the options, for a file.
    QString ApplyExtensionRules(const QString& name) const;
    bool PassesFilter(const QString& path, bool isFolder) const;
    std::shared_ptr<const TBitmap32> LoadIconBitmap(const TItemIDList& pidl) const;
    bool ListedStill(int listingID) const { return CurrentListingID == listingID; }
    // Everything of a listing after the folder is known; its first slice
    // began at slice.
    int ListCurrentFolder(int listingID, qint64 slice);
    // After an entry is added: once half a slice has passed since
    // sliceStart, the queued entries are attached for the rest of it and
    // the event loop has a turn; sliceStart then starts the next slice.
    void ListingTurn(qint64& sliceStart);
    void FinishListing();
    void ColumnResized(const TZarnelColumn* column, int newWidth);

    // Opens the folder that the entry path is read in (the caller closes
    // it), and gives that folder as the entry's listed one.
    int OpenFolderOfEntry(const TItemIDList& pidl, TZarnelListedEntry& listed);

    bool FMultiThreadedFilesystem = true;
    std::unique_ptr<TMultiThread2> FIconLoader;
    std::shared_ptr<const TZarnelListedFolder> FListedFolder;
    // The folder the next listing lists, opened already (a folder entry
    // entered through the listed folder); -1: opened by its path.
    int FFolderToList = -1;
    // The folder the last entry outside the listed one was read in, shared
    // by the entries read in it after it: by its path as named and its
    // disk's and own number.
    std::shared_ptr<const TZarnelListedFolder> FLastFolder;
    QByteArray FLastFolderName;
    uint64_t FLastFolderDevice = 0, FLastFolderInode = 0;
};
