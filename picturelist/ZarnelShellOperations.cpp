// The file browser's operations on the entries themselves and its links to
// the desktop: live updates from the change notifier, in-place rename on
// disk, delete to the trash, drag out and drop in as "text/uri-list", the
// context menu, and the repaint of existing items when a theme changes.

#include "picturelist/ZarnelFileOperations.h"
#include "picturelist/ZarnelFilesystem.h"
#include "picturelist/ZarnelHelper.h"
#include "platform/LayerCanvas.h"
#include "platform/UiServices.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Exists as a file, folder or link (a dangling link too).
bool PathExists(const QString& path) {
    struct stat st;
    return !path.isEmpty() && ::lstat(EncodeFileName(path).constData(), &st) == 0;
}

bool IsFileSystemFolder(uint32_t attributes) {
    const uint32_t both = SFGAO_FILESYSTEM | SFGAO_FOLDER;
    return (attributes & both) == both;
}

// The number of lines a message lists, past which it says how many more.
constexpr int ShownLines = 10;

// Up to ten lines of a list of total lines (all of them when total is not
// given), and how many more there are.
QString LineList(const QStringList& lines, qsizetype total = -1) {
    QStringList shown = lines.mid(0, ShownLines);
    const qsizetype more = (total < 0 ? lines.size() : total) - shown.size();
    if (more > 0) shown.append(QStringLiteral("  ... and %1 more").arg(more));
    return shown.join(QLatin1Char('\n'));
}

// The name of a path to show: inside base from there on, else its last part.
QString NameIn(const QString& path, const QString& base) {
    return DisplayFileName(!base.isEmpty() && path.startsWith(base + QLatin1Char('/'))
                               ? path.mid(base.size() + 1)
                               : QFileInfo(path).fileName());
}

// Up to ten names of a list of total names (all of them when total is not
// given), one a line, and how many more there are; a path inside base is
// shown from there on.
QString NameList(const QStringList& fileNames, const QString& base = QString(), qsizetype total = -1) {
    QStringList names;
    for (const QString& path : fileNames.mid(0, ShownLines))
        names.append(NameIn(path, base));
    QStringList lines;
    for (const QString& name : ShownFileNames(names))
        lines.append(QStringLiteral("  ") + name);
    return LineList(lines, std::max(total, fileNames.size()));
}

QString JoinPath(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Hands a file or folder to the desktop's launcher, which opens it with the
// user's program for its type; says so when there is no launcher or it
// cannot be started.
bool OpenWithDesktop(const QString& path) {
    const QString launcher = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!launcher.isEmpty() && QProcess::startDetached(launcher, {path})) return true;
    ShowErrorMessage(QStringLiteral("\"%1\" cannot be opened: the desktop's program launcher (xdg-open) %2.")
                         .arg(QFileInfo(path).fileName().isEmpty() ? path : QFileInfo(path).fileName(),
                              launcher.isEmpty() ? QStringLiteral("is not installed")
                                                 : QStringLiteral("could not be started")));
    return false;
}

} // namespace

// ---------------------------------------------------------------- change notifications

void TZarnelFilesystem::WireChangeNotifier() {
    Display->setAcceptDrops(true);
    TMalvoShellChangeNotifier* notifier = ShellChangeNotifier;
    // Changes of entries are taken in order, in batches (FlushChanges): a
    // burst of thousands costs one look at the list per batch, not one per
    // change.
    auto queue = [this](TChangeKind kind) {
        return [this, kind](TCustomMalvoShellChangeNotifier*, const TItemIDList& pidl, const QString&, bool) {
            GuardedHandler([&] { QueueChange(TPendingChange{kind, pidl, TItemIDList()}); });
        };
    };
    notifier->OnCreate = queue(ckCreate);
    notifier->OnMkDir = queue(ckCreate);
    notifier->OnDelete = queue(ckDelete);
    notifier->OnRmDir = queue(ckRemove);
    notifier->OnDriveRemoved = queue(ckRemove);
    notifier->OnMediaInserted = queue(ckUpdate);
    notifier->OnMediaRemoved = queue(ckUpdate);
    notifier->OnUpdateItem = queue(ckUpdate);
    auto renamed = [this](TCustomMalvoShellChangeNotifier*, const TItemIDList& oldPIDL,
                          const TItemIDList& newPIDL, const QString&, const QString&, bool) {
        GuardedHandler([&] { QueueChange(TPendingChange{ckRename, oldPIDL, newPIDL}); });
    };
    notifier->OnRenameItem = renamed;
    notifier->OnRenameFolder = renamed;
    notifier->OnDriveAdd = [this](TCustomMalvoShellChangeNotifier*, const TItemIDList& pidl, const QString&,
                                  bool) {
        GuardedHandler([&] {
            if (!CurrentPIDL.IsNull() && CurrentPIDL == GetSpecialFolderPIDL(sfDrives)) AddItem(pidl);
        });
    };
    // Lost notifications: the folder is listed again, once the notifier has
    // finished reading (listing registers it anew).
    notifier->OnUpdateDir = [this](TCustomMalvoShellChangeNotifier*, const TItemIDList& pidl, const QString&,
                                   bool) {
        if (!CurrentPIDL.IsNull() && pidl == CurrentPIDL) ReloadSoon();
    };
}

void TZarnelFilesystem::ReloadSoon() {
    // One listing at a time: a listing asked for while one runs (its events
    // processed while it adds) follows it instead of starting inside it.
    if (FListingDepth > 0) {
        FReloadWanted = true;
        return;
    }
    if (FReloadScheduled) return;
    FReloadScheduled = true;
    QTimer::singleShot(0, this, [this] {
        FReloadScheduled = false;
        GuardedHandler([this] { ReloadList(); });
    });
}

void TZarnelFilesystem::FlushChangesSoon(int delayMs) {
    if (FFlushScheduled) return;
    FFlushScheduled = true;
    QTimer::singleShot(delayMs, this, [this] {
        FFlushScheduled = false;
        GuardedHandler([this] { FlushChanges(); });
    });
}

bool TZarnelFilesystem::ParseQueueWithin(int milliseconds) {
    if (InQueue.Count() == 0) return true;
    if (PauseAddingNewItems) return false;
    ParseInQueueWithin(milliseconds);
    return InQueue.Count() == 0;
}

void TZarnelFilesystem::QueueChange(const TPendingChange& change) {
    if (FReloadScheduled) return; // the listing to come shows it
    if (int(FChanges.size()) >= std::max(1, ShellChangeNotifier->MaxPendingChanges)) {
        // More than is worth taking one by one: the folder is listed again.
        FChanges.clear();
        ReloadSoon();
        return;
    }
    FChanges.push_back(change);
    FlushChangesSoon(0);
}

void TZarnelFilesystem::FlushChanges() {
    if (FChanges.empty()) return;
    // While a listing adds, it has the event loop's turns; the changes wait.
    if (FListingDepth > 0) {
        FlushChangesSoon(50);
        return;
    }
    QElapsedTimer timer;
    timer.start();
    // Items still queued are found once they are in the view; a long queue
    // (a listing just ended) is taken a slice at a time.
    if (!ParseQueueWithin(ChangeSliceMilliseconds)) {
        FlushChangesSoon(0);
        return;
    }
    // The live items by path; null for an item this batch has queued.
    QHash<QString, TZarnelItem*> listed;
    listed.reserve(qsizetype(Items.size()));
    for (const auto& item : Items) {
        const TZarnelFileData* data = FileDataOf(item.get());
        if (data && item->AnimState != asDeleting && item->AnimState != asDeleted)
            listed.insert(data->PIDL.Path(), item.get());
    }
    // Items whose entries are gone leave together at the end of the batch.
    std::vector<TZarnelItem*> gone;
    auto remove = [&](TZarnelItem* item, const QString& path) {
        listed.remove(path);
        LowerCount(item);
        gone.push_back(item);
    };
    // Only an entry that a listing would show is added: created or renamed
    // in, and not hidden while hidden entries are not shown (the filter and
    // the host's veto are the add's own).
    auto add = [&](const TItemIDList& pidl) {
        if (!ShowHidden && pidl.LastID().startsWith(QLatin1Char('.'))) return false;
        const int before = FileCount + FolderCount;
        AddItem(pidl);
        if (FileCount + FolderCount == before) return false;
        listed.insert(pidl.Path(), nullptr);
        return true;
    };
    bool sort = false;
    size_t taken = 0;
    // Taking items out of the view costs more the more it holds: a batch
    // takes a bounded number of them.
    constexpr size_t GoneAtMost = 256;
    while (taken < FChanges.size() && timer.elapsed() < 2 * ChangeSliceMilliseconds &&
           gone.size() < GoneAtMost) {
        const TPendingChange& change = FChanges[taken];
        const QString path = change.Item.Path();
        const auto found = listed.constFind(path);
        const bool known = found != listed.cend();
        TZarnelItem* item = known ? found.value() : nullptr;
        const auto found2 = change.Kind == ckRename ? listed.constFind(change.NewItem.Path()) : listed.cend();
        const bool known2 = found2 != listed.cend();
        TZarnelItem* item2 = known2 ? found2.value() : nullptr;
        // An item this batch queued is not in the view yet: the rest waits
        // for the next batch, which finds it there.
        if ((known && !item && change.Kind != ckCreate && change.Kind != ckUpdate) || (known2 && !item2))
            break;
        ++taken;
        switch (change.Kind) {
        case ckCreate:
        case ckUpdate:
            // An entry that has an item already (a file written again under
            // its name, or reported twice) is refreshed, never listed twice.
            // A write to an entry without an item (one taken off the list,
            // or one the list does not show) adds nothing.
            if (item)
                UpdateItem(item, change.Item);
            else if (!known && change.Kind == ckCreate && add(change.Item))
                sort = true;
            break;
        case ckDelete:
            if (!item) break;
            if (PathExists(path))
                UpdateItem(item, change.Item);
            else
                remove(item, path);
            break;
        case ckRemove:
            if (item) remove(item, path);
            break;
        case ckRename:
            if (item2 && item && item2 != item) {
                // A rename over a listed entry (a save through a temporary
                // file): the listed item stays and shows what is there now;
                // the item of the temporary name goes.
                remove(item, path);
                UpdateItem(item2, change.NewItem);
            } else if (item2) {
                // From a name that was never listed onto a listed one (or a
                // rename of ours that the item shows already).
                RefreshWhenChanged(item2, change.NewItem);
            } else if (!item) {
                // From a name that was never listed (gone before its creation
                // was read): the entry is new here.
                sort = add(change.NewItem) || sort;
            } else if (!ShowHidden && change.NewItem.LastID().startsWith(QLatin1Char('.'))) {
                // Renamed to a hidden name in a list that shows none.
                remove(item, path);
            } else {
                listed.remove(path);
                UpdateItemName(item, change.NewItem);
                listed.insert(change.NewItem.Path(), item);
                // Written under the old name after it was listed.
                RefreshWhenChanged(item, change.NewItem);
                sort = true;
            }
            break;
        }
    }
    FChanges.erase(FChanges.begin(), FChanges.begin() + qsizetype(taken));
    RemoveGoneItems(gone);
    if (sort) SortSoon();
    if (!FChanges.empty()) FlushChangesSoon(0);
}

void TZarnelFilesystem::RemoveGoneItems(const std::vector<TZarnelItem*>& items) {
    if (items.empty()) return;
    // A few glide out; many (a folder emptied from a shell, "Delete all")
    // leave at once. Either way the clock is read once and the list passed
    // over once, whatever their number.
    constexpr size_t AnimatedAtMost = 16;
    const bool animate = items.size() <= AnimatedAtMost && AnimationOptions.DeleteAnimation;
    const TDateTime now = animate ? CurrentTime() : TDateTime();
    Display->BeginUpdate();
    try {
        for (TZarnelItem* item : items) {
            if (item == DropTargetItem) DropTargetItem = nullptr;
            if (OnItemDelete) OnItemDelete(this, item);
            if (animate) item->SetupDeleteAnimation(now);
        }
        if (!animate) {
            RemoveItems(std::set<const TZarnelItem*>(items.begin(), items.end()));
            ReIndexItems();
            if (OnItemsDeleteFinished) OnItemsDeleteFinished(this);
        }
    } catch (...) {
        Display->EndUpdate();
        throw;
    }
    Display->EndUpdate();
    UpdateDisplay(true);
}

void TZarnelFilesystem::RefreshWhenChanged(TZarnelItem* item, const TItemIDList& pidl) {
    const TZarnelFileData* data = FileDataOf(item);
    const TEntryStatus info = GetEntryStatus(pidl.Path());
    if (data && !data->IsFolder && info.IsFile &&
        (info.Size != data->Size || info.Modified.toMSecsSinceEpoch() != data->LastWriteTime))
        UpdateItem(item, pidl);
}

void TZarnelFilesystem::SortSoon() {
    if (FSortPending) return;
    FSortPending = true;
    QTimer::singleShot(0, this, [this] {
        FSortPending = false;
        // The listing is in sort order: new and renamed entries glide to their
        // places (not while a name is being edited: its editor would stay behind).
        if (IsEditing()) return;
        // A burst still arriving is sorted once, when it has all arrived.
        if (!FChanges.empty() || ShellChangeNotifier->PendingChanges() > 0 || FListingDepth > 0) {
            FSortPending = true;
            QTimer::singleShot(50, this, [this] {
                FSortPending = false;
                SortSoon();
            });
            return;
        }
        GuardedHandler([this] {
            if (!ParseQueueWithin(ChangeSliceMilliseconds)) {
                SortSoon();
                return;
            }
            SortByFileData(int(Items.size()) <= SortGlideAtMost);
        });
    });
}

void TZarnelFilesystem::LowerCount(const TZarnelItem* item) {
    const TZarnelFileData* data = FileDataOf(item);
    if (!data) return;
    int& count = data->IsFolder ? FolderCount : FileCount;
    if (count > 0) --count;
}

// ---------------------------------------------------------------- rename

bool TZarnelFilesystem::ShowsNameRow(const TZarnelFileData&) const {
    return ItemFileProperties.FileName.Visible;
}

QString TZarnelFilesystem::GetDriveName(const TItemIDList& drivePIDL) const {
    if (drivePIDL.IsNull()) return QString();
    return drivePIDL.IsRoot() ? drivePIDL.Path() : drivePIDL.LastID();
}

void TZarnelFilesystem::DoRename(TZarnelItem* item, int, int) {
    const TZarnelFileData* data = FileDataOf(item);
    // A list that allows no renames renames nothing, by key or by mouse.
    if (!AllowRename || !data || !(data->SHAttributes & SFGAO_CANRENAME) || item->TextItems.empty() ||
        !ShowsNameRow(*data))
        return;
    if (item->Index < 0 || item->Index >= int(Items.size()) || Items[size_t(item->Index)].get() != item)
        return;
    Edit(item->Index, -1, -1);
    if (!CaptionEdit || CaptionEdit->isHidden() || EditItem != item) return;
    FRenameEdit = FEditCount;
    QString text;
    if (data->IsDrive && !CurrentPIDL.IsNull() && CurrentPIDL == GetSpecialFolderPIDL(sfDrives))
        text = GetDriveName(data->PIDL);
    else
        text = QFileInfo(data->FileName).fileName();
    if (text.isEmpty()) return; // the top of the namespace: the row's own text stays
    CaptionEdit->setText(text);
    // The name without its extension is what is usually changed. A name
    // that only begins with a dot is all name.
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    if (!data->IsFolder && dot > 0)
        CaptionEdit->setSelection(0, int(dot));
    else
        CaptionEdit->selectAll();
}

void TZarnelFilesystem::ApplyEdit() {
    if (FRenaming) return;
    TZarnelItem* item = EditItem;
    TZarnelItemText* row = EditZarnelItemText;
    TZarnelFileData* data = FileDataOf(item);
    const bool nameRow = row && FRenameEdit == FEditCount;
    FRenameEdit = -1;
    // Any other edit (a row the host opened) changes the row's text alone.
    if (!nameRow || !item || !data || !CaptionEdit || data->FileName.isEmpty() ||
        !(data->SHAttributes & SFGAO_CANRENAME)) {
        TZarnel::ApplyEdit();
        return;
    }
    FRenaming = true;
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{FRenaming};
    const QString newName = CaptionEdit->text();
    // The editor goes first: a message below takes the focus from it.
    HideEdit();

    bool allow = true;
    if (OnItemEdit) OnItemEdit(this, item, row, row->Text, newName, allow);
    if (!allow) return;
    const QString oldName = QFileInfo(data->FileName).fileName();
    const TItemIDList oldPIDL = data->PIDL.IsNull() ? PathToPIDL(data->FileName) : data->PIDL;
    TItemIDList newPIDL;
    const TZarnelRenameResult result = RenameItemNoReplace(oldPIDL, newName, newPIDL, data->Listed);
    const int error = errno;
    // A name far too long is shown by its start.
    constexpr int ShownAtMost = 64;
    const QString shownOld = DisplayFileName(oldName);
    const QString shownNew =
        newName.size() > ShownAtMost ? newName.left(ShownAtMost) + QStringLiteral("...") : newName;
    switch (result) {
    case zrrRenamed:
        break;
    case zrrUnchanged:
        return;
    case zrrInvalidName:
        ShowErrorMessage(QStringLiteral("\"%1\" cannot be renamed to \"%2\": %3.")
                             .arg(shownOld, shownNew, InvalidItemNameReason(newName)));
        return;
    case zrrNameTaken:
        ShowErrorMessage(QStringLiteral("\"%1\" cannot be renamed: \"%2\" exists in this folder already.")
                             .arg(shownOld, shownNew));
        return;
    case zrrFailed:
        ShowErrorMessage(
            QStringLiteral("\"%1\" could not be renamed to \"%2\": %3.")
                .arg(shownOld, shownNew, error == ESTALE ? NoLongerListedReason() : FileErrorReason(error)));
        return;
    }
    data->PIDL = newPIDL;
    data->FileName = PIDLToPath(newPIDL);
    // The name the entry is sorted and found by follows the disk.
    data->Name = GetDriveName(newPIDL);
    row->Text = data->IsFolder ? newName : ApplyExtensionRules(newName);
    row->Update(false);
    UpdateDisplay(true);
    // A listed folder is in sort order: the entry glides to the place of its
    // new name, as after a rename made outside.
    if (!CurrentPIDL.IsNull()) SortSoon();
}

// ---------------------------------------------------------------- delete

void TZarnelFilesystem::DeleteSelected() {
    if (!DeleteDeletesFile) {
        TZarnel::DeleteSelected();
        return;
    }
    std::vector<TZarnelItem*> selected;
    for (const auto& item : Items)
        if (item->Selected()) selected.push_back(item.get());
    DeleteFilesOfItems(selected);
}

int TZarnelFilesystem::DeleteFilesOfItems(const std::vector<TZarnelItem*>& items) {
    const std::set<const TZarnelItem*> chosen(items.begin(), items.end());
    // Each by its name, through the folder it was listed in.
    QStringList fileNames;
    std::vector<TZarnelListedEntry> listed;
    for (const auto& item : Items) {
        const TZarnelFileData* data = FileDataOf(item.get());
        if (!chosen.count(item.get()) || !data || !(data->SHAttributes & SFGAO_CANDELETE) ||
            data->FileName.isEmpty() || item->AnimState == asDeleting || item->AnimState == asDeleted)
            continue;
        fileNames.append(data->FileName);
        listed.push_back(data->Listed);
    }
    return DeleteFilesOfEntries(fileNames, listed);
}

int TZarnelFilesystem::DeleteFilesOfEntries(const QStringList& fileNames,
                                            const std::vector<TZarnelListedEntry>& listed) {
    // What a trash or a delete still takes away is its own.
    std::set<QString> busy;
    for (const TRunningTrash& running : FTrashes)
        busy.insert(running.Job->Sources().begin(), running.Job->Sources().end());
    for (const TRunningDelete& running : FDeletes)
        busy.insert(running.Job->Sources().begin(), running.Job->Sources().end());
    QStringList names;
    std::vector<TZarnelListedEntry> folders;
    for (qsizetype i = 0; i < fileNames.size(); ++i) {
        if (busy.count(fileNames[i])) continue;
        names.append(fileNames[i]);
        folders.push_back(size_t(i) < listed.size() ? listed[size_t(i)] : TZarnelListedEntry());
    }
    if (names.isEmpty()) return 0;
    return RunBeside(std::make_unique<TZarnelBackgroundTrash>(names, folders, TakesWaitingFile()), FTrashes,
                     QStringLiteral("Moving to the trash"),
                     [this](const TZarnelBackgroundTrash& job) { return EndTrash(job, false); });
}

template <class TJob, class TRunning, class TEnd>
int TZarnelFilesystem::RunBeside(std::unique_ptr<TJob> job, std::vector<TRunning>& running,
                                 const QString& title, const TEnd& end) {
    if (job->WaitFor(DeleteWaitMilliseconds)) return end(*job);
    // A long one goes on while the window stays free; a close of the
    // window ends it too, and says what is left.
    QWidget* progress = NewProgressWindow(title, int(job->Sources().size()), job.get(),
                                          QStringLiteral("Stopping after the item in hand..."));
    running.push_back(TRunning{std::move(job), progress});
    if (!FWatchedWindow && window()) {
        FWatchedWindow = window();
        FWatchedWindow->installEventFilter(this);
    }
    PollSoon();
    return 0;
}

namespace {

// Entries that stay for one reason, in order, each reason once.
class TByReason {
public:
    void Add(const QString& reason, const QString& fileName) {
        auto same = std::find_if(FGroups.begin(), FGroups.end(),
                                 [&](const auto& group) { return group.first == reason; });
        if (same == FGroups.end())
            FGroups.emplace_back(reason, QStringList{fileName});
        else
            same->second.append(fileName);
    }
    bool IsEmpty() const { return FGroups.empty(); }
    // Each reason once, with up to ten of its entries below it; one reason
    // alone stands after the lead.
    QString Text(const QString& lead) const {
        if (FGroups.size() == 1)
            return QStringLiteral("%1: %2.\n%3")
                .arg(lead, FGroups.front().first, NameList(FGroups.front().second));
        QStringList parts{lead + QLatin1Char(':')};
        for (const auto& [reason, fileNames] : FGroups)
            parts.append(QStringLiteral("%1:\n%2").arg(Capitalized(reason), NameList(fileNames)));
        return parts.join(QStringLiteral("\n\n"));
    }

private:
    static QString Capitalized(const QString& text) {
        return text.isEmpty() ? text : text.left(1).toUpper() + text.mid(1);
    }
    std::vector<std::pair<QString, QStringList>> FGroups;
};

} // namespace

int TZarnelFilesystem::EndTrash(const TZarnelBackgroundTrash& job, bool closing) {
    // What is gone from the disk leaves the list; the rest stays. The
    // results tell: nothing is looked at again for each entry.
    std::set<QString> gone;
    // What the trash refused may be deleted for good, after one question.
    // What its folder would not let go either (a read-only disk, no right
    // to change the folder, a folder no longer the one listed) is only
    // named: no question offers what cannot be done.
    QStringList left;
    std::vector<TZarnelListedEntry> leftListed;
    TByReason refused, stuck;
    const std::vector<TZarnelTrashed>& results = job.Results();
    for (size_t i = 0; i < results.size(); ++i) {
        const TZarnelTrashed& result = results[i];
        if (result.PassedOver) continue;
        if (result.Trashed || result.Reason.isEmpty()) {
            gone.insert(result.FileName);
            continue;
        }
        if (!result.Deletable || closing || job.Progress().Cancelled) {
            stuck.Add(result.Reason, result.FileName);
            continue;
        }
        left.append(result.FileName);
        leftListed.push_back(i < job.Listed().size() ? job.Listed()[i] : TZarnelListedEntry());
        refused.Add(result.Reason, result.FileName);
    }
    int removed = RemoveGoneEntries(gone);
    if (!stuck.IsEmpty())
        ShowErrorMessage(
            stuck.Text(job.Progress().Cancelled || closing
                           ? QStringLiteral("These items were not moved to the trash")
                           : QStringLiteral("These items can neither be moved to the trash nor deleted")));
    if (!left.isEmpty()) {
        const QString question =
            QStringLiteral("%1\n\nDelete them permanently? This cannot be undone.")
                .arg(refused.Text(QStringLiteral("These items cannot be moved to the trash")));
        if (MessageDlg(question, mtConfirmation, mbYes | mbNo) == mrYes)
            removed += StartDelete(left, leftListed);
    }
    return removed;
}

int TZarnelFilesystem::RemoveGoneEntries(const std::set<QString>& gone) {
    if (gone.empty()) return 0;
    // Items still queued leave the queue: none is attached for this (a
    // list filling has thousands queued).
    int removed = InQueue.RemoveIf([&](const TZarnelItemCustom& object) {
        const auto* item = dynamic_cast<const TZarnelItem*>(&object);
        const TZarnelFileData* data = item ? FileDataOf(item) : nullptr;
        if (!data || !gone.count(data->FileName)) return false;
        LowerCount(item);
        return true;
    });
    std::vector<TZarnelItem*> items;
    for (const auto& item : Items) {
        const TZarnelFileData* data = FileDataOf(item.get());
        if (!data || item->AnimState == asDeleting || item->AnimState == asDeleted ||
            !gone.count(data->FileName))
            continue;
        LowerCount(item.get());
        items.push_back(item.get());
    }
    RemoveGoneItems(items);
    ForgetGoneFiles(gone);
    SetSelected(nullptr);
    return removed + int(items.size());
}

void TZarnelFilesystem::ForgetGoneFiles(const std::set<QString>&) {}

std::function<bool(const QString&)> TZarnelFilesystem::TakesWaitingFile() const {
    return {};
}

int TZarnelFilesystem::StartDelete(const QStringList& fileNames,
                                   const std::vector<TZarnelListedEntry>& listed) {
    return RunBeside(std::make_unique<TZarnelBackgroundDelete>(fileNames, listed), FDeletes,
                     QStringLiteral("Deleting"),
                     [this](const TZarnelBackgroundDelete& job) { return EndDelete(job); });
}

QWidget* TZarnelFilesystem::DeleteWindow(int i) const {
    return i >= 0 && i < int(FDeletes.size()) ? FDeletes[size_t(i)].Window.data() : nullptr;
}

const TZarnelTransferProgress* TZarnelFilesystem::DeleteProgress(int i) const {
    return i >= 0 && i < int(FDeletes.size()) ? &FDeletes[size_t(i)].Job->Progress() : nullptr;
}

QWidget* TZarnelFilesystem::TrashWindow(int i) const {
    return i >= 0 && i < int(FTrashes.size()) ? FTrashes[size_t(i)].Window.data() : nullptr;
}

const TZarnelTransferProgress* TZarnelFilesystem::TrashProgress(int i) const {
    return i >= 0 && i < int(FTrashes.size()) ? &FTrashes[size_t(i)].Job->Progress() : nullptr;
}

int TZarnelFilesystem::EndDelete(const TZarnelBackgroundDelete& job) {
    QStringList told;
    std::set<QString> gone;
    TByReason untouched; // entries not begun
    for (const TZarnelDeletion& result : job.Results()) {
        if (result.Deleted || result.Reason.isEmpty()) {
            gone.insert(result.FileName);
            continue;
        }
        const QString name = ShownFileName(DisplayFileName(QFileInfo(result.FileName).fileName()));
        const bool whole = result.Left.size() == 1 && result.Left.front() == result.FileName;
        if (result.Left.isEmpty() || whole) {
            untouched.Add(result.Reason, result.FileName);
            continue;
        }
        told.append(QStringLiteral("\"%1\" was not deleted whole: %2. These are left of it:\n%3")
                        .arg(name, result.Reason,
                             NameList(result.Left, QFileInfo(result.FileName).path(), result.LeftCount)));
    }
    if (!untouched.IsEmpty()) told.append(untouched.Text(QStringLiteral("These items were not deleted")));
    // The items of what is gone leave the list.
    const int removed = RemoveGoneEntries(gone);
    if (!told.isEmpty()) ShowErrorMessage(told.join(QStringLiteral("\n\n")));
    return removed;
}

void TZarnelFilesystem::EndWorkForClose() {
    // Each ends after the entry in hand; then what is left is told, and
    // nothing more is asked.
    const QString closed = QStringLiteral("the window was closed");
    for (const TRunningTrash& running : FTrashes)
        running.Job->Cancel(closed);
    for (const TRunningDelete& running : FDeletes)
        running.Job->Cancel(closed);
    while (!FTrashes.empty()) {
        TRunningTrash ended = std::move(FTrashes.front());
        FTrashes.erase(FTrashes.begin());
        ended.Job->WaitFor(-1);
        delete ended.Window.data();
        EndTrash(*ended.Job, true);
    }
    while (!FDeletes.empty()) {
        TRunningDelete ended = std::move(FDeletes.front());
        FDeletes.erase(FDeletes.begin());
        ended.Job->WaitFor(-1);
        delete ended.Window.data();
        EndDelete(*ended.Job);
    }
}

// ---------------------------------------------------------------- drag out

QMimeData* TZarnelFilesystem::CreateSelectionDragData() const {
    // Each with the folder it was listed in, which a drop into a list of
    // this program acts through.
    QStringList fileNames;
    std::vector<TZarnelListedEntry> listed;
    for (const auto& item : Items) {
        const TZarnelFileData* data = FileDataOf(item.get());
        if (!item->Selected() || !data || !PathExists(data->FileName)) continue;
        fileNames.append(data->FileName);
        listed.push_back(data->Listed);
    }
    return fileNames.isEmpty() ? nullptr : CreateFileDragData(fileNames, listed);
}

void TZarnelFilesystem::DisplayMouseMove(Qt::KeyboardModifiers shift, int x, int y) {
    TZarnel::DisplayMouseMove(shift, x, y);
    if (Draging() || ReOrderingColumns || ResizingColumns || !FMouseButtonLeftDown || SelCount() == 0) return;
    if (!(QApplication::mouseButtons() & Qt::LeftButton)) return;
    const QPoint moved = QPoint(x, y) - FMouseButtonDownStartPosition;
    if (moved.manhattanLength() < QApplication::startDragDistance()) return;
    StartShellDrag();
}

void TZarnelFilesystem::DisplayMouseLeave() {
    const bool reordering = Draging() && FMouseButtonLeftDown &&
                            (QApplication::mouseButtons() & Qt::LeftButton) && SelCount() > 0;
    TZarnel::DisplayMouseLeave(); // ends the view's own drag
    if (reordering) StartShellDrag();
}

void TZarnelFilesystem::StartShellDrag() {
    // One drag at a time: the pointer leaving the list during the drag must
    // not start another inside it.
    if (FShellDragging) return;
    QMimeData* data = CreateSelectionDragData();
    if (!data) return;
    FShellDragging = true;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // The picture dragged along: the focused item as the list draws it.
    TBitmap32 picture;
    if (Selected()) DrawItem(Selected()->Index, picture);
    if (!picture.Empty()) {
        QImage image = picture.ToImage();
        if (!DragAndDropOptions.DragIcon32bit) image = image.convertToFormat(QImage::Format_RGB888);
        drag->setPixmap(QPixmap::fromImage(image));
        drag->setHotSpot(QPoint(image.width() / 2, image.height() / 2));
    }
    SetDraging(true);
    struct TEnd {
        TZarnelFilesystem& List;
        ~TEnd() {
            List.FShellDragging = false;
            List.SetDraging(false);
            // The release that ended the drag never reached the display.
            List.FMouseButtonLeftDown = false;
            // The drag is Qt's to free: a program the files were dropped on
            // reads them from its data after the drag has ended here.
        }
    } end{*this};
    // A target that moves the files moves them itself; the entries it took
    // away leave the list (a drop onto one of the list's own folders has made
    // them follow already). Some targets move only after the drag has ended:
    // they are looked at once more a little later.
    const QStringList dragged = FileNamesFromDropData(data);
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
    RemoveEntriesMovedAway(dragged);
    QTimer::singleShot(MovedAwayRecheckMs, this,
                       [this, dragged] { GuardedHandler([&] { RemoveEntriesMovedAway(dragged); }); });
}

int TZarnelFilesystem::RemoveEntriesMovedAway(const QStringList& fileNames) {
    const std::set<QString> names(fileNames.begin(), fileNames.end());
    // Taken out together: thousands moved at once cost one pass over the list.
    std::vector<TZarnelItem*> gone;
    for (const auto& item : Items) {
        const TZarnelFileData* data = FileDataOf(item.get());
        if (!data || item->AnimState == asDeleting || item->AnimState == asDeleted ||
            !names.count(data->FileName) || PathExists(data->FileName))
            continue;
        LowerCount(item.get());
        gone.push_back(item.get());
    }
    RemoveGoneItems(gone);
    return int(gone.size());
}

void TZarnelFilesystem::FollowMovedEntries(const QStringList& sources, const QString& folder,
                                           const std::shared_ptr<const TZarnelListedFolder>& into) {
    // A move keeps the name: only the place changes. One pass over the list
    // for any number of sources.
    QHash<QString, TItemIDList> moved;
    moved.reserve(sources.size());
    for (const QString& source : sources) {
        const TItemIDList there = PathToPIDL(JoinPath(folder, QFileInfo(source).fileName()));
        if (!there.IsNull()) moved.insert(source, there);
    }
    // They are in another folder now: the one they were moved into, known
    // by where it is as the list knows the folders of its files.
    TZarnelListedEntry listed;
    if (into && into->Held()) listed.Folder = TZarnelListedFolder::Remember(into->Descriptor());
    for (const auto& item : Items) {
        TZarnelFileData* data = FileDataOf(item.get());
        const auto found = data ? moved.constFind(data->FileName) : moved.constEnd();
        if (found == moved.constEnd()) continue;
        data->PIDL = found.value();
        data->FileName = found.value().Path();
        if (listed.Folder) {
            data->Listed = listed;
            continue;
        }
        const int at = OpenFolderOfEntry(data->PIDL, data->Listed);
        if (at >= 0) ::close(at);
    }
}

// ---------------------------------------------------------------- drop in

void TZarnelFilesystem::ClearDropTarget() {
    DropTargetItem = nullptr;
}

Qt::DropAction TZarnelFilesystem::DropActionAt(int x, int y, const QMimeData* data, Qt::DropActions possible,
                                               Qt::DropAction proposed, Qt::KeyboardModifiers modifiers,
                                               bool ownDrag, bool refuseWhole) {
    return DropActionAt(x, y, TZarnelDropCheck(data), possible, proposed, modifiers, ownDrag, refuseWhole);
}

Qt::DropAction TZarnelFilesystem::DropActionAt(int x, int y, const TZarnelDropCheck& drag,
                                               Qt::DropActions possible, Qt::DropAction proposed,
                                               Qt::KeyboardModifiers modifiers, bool ownDrag,
                                               bool refuseWhole) {
    if (drag.FileNames().isEmpty()) return Qt::IgnoreAction;
    UpdateHotTrack(x, y);
    TZarnelItem* item = ItemAtPos(x, y);
    // The list's own drag over one of the entries it carries (a folder moved
    // a few pixels and let go on itself) is no drop at all.
    if (ownDrag && item && item->Selected()) {
        ClearDropTarget();
        return Qt::IgnoreAction;
    }
    const TZarnelFileData* entry = FileDataOf(item);
    bool allowed = false;
    bool handedToHost = false;
    if (entry && IsFileSystemFolder(entry->SHAttributes)) {
        DropTargetItem = item;
        allowed = true;
    } else {
        ClearDropTarget();
        if (!CurrentPIDL.IsNull())
            allowed = !item && !ownDrag && IsFileSystemFolder(CurrentPIDLAttributes);
        else
            allowed = handedToHost = !ownDrag && OnDropFiles != nullptr;
    }
    if (!allowed) return Qt::IgnoreAction;
    // The host only takes the names; the source keeps its files.
    if (handedToHost) return possible & Qt::CopyAction ? Qt::CopyAction : Qt::IgnoreAction;
    // A drop that would be refused whole is no drop: the dragging program
    // must not take it for one (and delete its originals after a move).
    if (refuseWhole && !drag.Refusal(entry ? entry->FileName : CurrentFolder).isEmpty())
        return Qt::IgnoreAction;
    if (modifiers.testFlag(Qt::ShiftModifier) && (possible & Qt::MoveAction)) return Qt::MoveAction;
    if (modifiers.testFlag(Qt::ControlModifier) && (possible & Qt::CopyAction)) return Qt::CopyAction;
    if ((proposed == Qt::CopyAction || proposed == Qt::MoveAction) && (possible & proposed)) return proposed;
    if (possible & Qt::CopyAction) return Qt::CopyAction;
    if (possible & Qt::MoveAction) return Qt::MoveAction;
    return Qt::IgnoreAction;
}

Qt::DropAction TZarnelFilesystem::DropFiles(const QStringList& fileNames, Qt::DropAction action,
                                            const std::vector<TZarnelListedEntry>& listed) {
    if (fileNames.isEmpty() || (action != Qt::CopyAction && action != Qt::MoveAction))
        return Qt::IgnoreAction;
    // A target item that left the list meanwhile is no target.
    if (DropTargetItem && std::none_of(Items.begin(), Items.end(),
                                       [this](const auto& item) { return item.get() == DropTargetItem; }))
        DropTargetItem = nullptr;
    const TZarnelFileData* target = FileDataOf(DropTargetItem);
    if (!target && CurrentPIDL.IsNull()) {
        if (!OnDropFiles) return Qt::IgnoreAction;
        OnDropFiles(this, fileNames);
        return Qt::CopyAction;
    }
    const QString folder = target ? target->FileName : CurrentFolder;
    if (folder.isEmpty()) return Qt::IgnoreAction;
    const bool move = action == Qt::MoveAction;
    // The folder dropped on as it was listed, held while the transfer runs:
    // the listed folder itself, or a folder entry entered through the folder
    // it was listed in, never through a link put in its place since (a link
    // listed as one leads where it leads).
    std::shared_ptr<const TZarnelListedFolder> into = target ? nullptr : FListedFolder;
    if (target) {
        const int fd = target->Listed.Folder && !target->IsLink
                           ? OpenListedFolderEntry(EncodeFileName(folder), target->Listed)
                           : OpenFolderAsNamed(EncodeFileName(folder));
        if (fd < 0) {
            ShowErrorMessage(QStringLiteral("Nothing was %1 into \"%2\": %3.")
                                 .arg(move ? QStringLiteral("moved") : QStringLiteral("copied"),
                                      DisplayFileName(folder), FolderEntryRefusal(errno)));
            return Qt::IgnoreAction;
        }
        into = TZarnelListedFolder::Hold(fd);
    }
    return StartTransfer(fileNames, folder, move, listed, into);
}

Qt::DropAction TZarnelFilesystem::StartTransfer(const QStringList& fileNames, const QString& folder,
                                                bool move, const std::vector<TZarnelListedEntry>& listed,
                                                const std::shared_ptr<const TZarnelListedFolder>& into) {
    auto job = std::make_unique<TZarnelBackgroundTransfer>(fileNames, folder, move ? zdoMove : zdoCopy,
                                                           listed, into);
    // Most drops end within a moment: the dragging program is then told
    // what happened, as it happened.
    if (job->WaitFor(DropWaitMilliseconds)) return EndTransfer(*job);
    // A long one goes on while the window stays free.
    QWidget* progress =
        NewProgressWindow(move ? QStringLiteral("Moving") : QStringLiteral("Copying"), int(fileNames.size()),
                          job.get(), QStringLiteral("Cancelling: what is under way is taken back..."));
    FTransfers.push_back(TRunningTransfer{std::move(job), progress});
    PollSoon();
    // The files are moved here, not by the dragging program: it is told a
    // copy, so that it deletes nothing, whatever becomes of the transfer.
    return Qt::CopyAction;
}

QWidget* TZarnelFilesystem::NewProgressWindow(const QString& title, int count, TZarnelBackgroundWork* work,
                                              const QString& cancelling) {
    auto* progress = new QProgressDialog(this);
    progress->setObjectName(QStringLiteral("TransferProgress"));
    progress->setWindowTitle(title);
    progress->setWindowModality(Qt::NonModal);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(0);
    // One item: how far it is, is told by its entries; the bar only moves.
    progress->setRange(0, count > 1 ? count : 0);
    progress->setValue(0);
    // Cancel, and a close of the progress window, stop the work.
    connect(progress, &QProgressDialog::canceled, this, [work, progress, cancelling] {
        work->Cancel();
        progress->setLabelText(cancelling);
        progress->show(); // a cancel hides the window; it stays until the work has stopped
    });
    return progress;
}

void TZarnelFilesystem::PollSoon() {
    if (!FTransferPoll) {
        FTransferPoll = new QTimer(this);
        FTransferPoll->setInterval(100);
        connect(FTransferPoll, &QTimer::timeout, this,
                [this] { GuardedHandler([this] { PollTransfers(); }); });
    }
    PollTransfers();
    for (const auto& transfer : FTransfers)
        if (transfer.Window) transfer.Window->show();
    for (const auto& running : FDeletes)
        if (running.Window) running.Window->show();
    for (const auto& running : FTrashes)
        if (running.Window) running.Window->show();
    FTransferPoll->start();
}

QWidget* TZarnelFilesystem::TransferWindow(int i) const {
    return i >= 0 && i < int(FTransfers.size()) ? FTransfers[size_t(i)].Window.data() : nullptr;
}

void TZarnelFilesystem::PollTransfers() {
    // Each running work shows how far it is; one that has ended is taken out
    // first (what it tells may run an event loop of its own, in which this
    // is called again), and the list looked at anew.
    const auto poll = [](auto& running, const auto& label, const auto& end) {
        for (size_t i = 0; i < running.size();) {
            const auto& job = *running[i].Job;
            auto* progress = qobject_cast<QProgressDialog*>(running[i].Window.data());
            if (!job.Finished()) {
                if (progress && !job.Progress().Cancelled) {
                    const int done = job.Progress().SourcesDone;
                    progress->setValue(done);
                    const QString current = progress->fontMetrics().elidedText(
                        ShownFileName(DisplayFileName(job.Progress().Current())), Qt::ElideMiddle, 480);
                    progress->setLabelText(label(
                        job, QLocale::system().toString(done + 1 > job.Sources().size() ? done : done + 1),
                        QLocale::system().toString(job.Sources().size()), current));
                }
                ++i;
                continue;
            }
            auto ended = std::move(running[i]);
            running.erase(running.begin() + qsizetype(i));
            delete ended.Window.data();
            end(*ended.Job);
            i = 0;
        }
    };
    poll(
        FTransfers,
        [](const TZarnelBackgroundTransfer& job, const QString& at, const QString& of,
           const QString& current) {
            return QStringLiteral("%1 %2 of %3 items into \"%4\"\n%5")
                .arg(job.Operation() == zdoMove ? QStringLiteral("Moving") : QStringLiteral("Copying"), at,
                     of, DisplayFileName(job.TargetFolder()), current);
        },
        [this](const TZarnelBackgroundTransfer& job) { EndTransfer(job); });
    poll(
        FDeletes,
        [](const TZarnelBackgroundDelete& job, const QString& at, const QString& of, const QString& current) {
            return QStringLiteral("Deleting %1 of %2 items: %3 entries deleted\n%4")
                .arg(at, of, QLocale::system().toString(qlonglong(job.Progress().FilesDone)), current);
        },
        [this](const TZarnelBackgroundDelete& job) { EndDelete(job); });
    poll(
        FTrashes,
        [](const TZarnelBackgroundTrash&, const QString& at, const QString& of, const QString& current) {
            return QStringLiteral("Moving %1 of %2 items to the trash\n%3").arg(at, of, current);
        },
        [this](const TZarnelBackgroundTrash& job) { EndTrash(job, false); });
    if (FTransfers.empty() && FDeletes.empty() && FTrashes.empty() && FTransferPoll) FTransferPoll->stop();
}

Qt::DropAction TZarnelFilesystem::EndTransfer(const TZarnelBackgroundTransfer& job) {
    const bool move = job.Operation() == zdoMove;
    const QString folder = job.TargetFolder();
    const std::vector<TZarnelTransfer>& transfers = job.Results();
    QStringList arrived;
    bool whole = true; // every source arrived, nothing of it left behind
    for (const TZarnelTransfer& transfer : transfers) {
        if (transfer.Arrived) arrived.append(transfer.Source);
        whole = whole && transfer.Arrived && transfer.Kept.isEmpty() && transfer.Skipped.empty() &&
                transfer.VanishedCount == 0;
    }
    // Entries of the moved files never point at the places they left: a
    // list of single files has its items follow them, a listed folder lets
    // the items go that left it.
    if (move) {
        if (CurrentPIDL.IsNull())
            FollowMovedEntries(arrived, folder, job.Target());
        else
            RemoveEntriesMovedAway(arrived);
    }
    // What did not arrive, and what of an arrived source stayed behind, is
    // told with its reason; sources refused for one reason are told together.
    const QString done = move ? QStringLiteral("moved") : QStringLiteral("copied");
    QStringList told;
    std::vector<std::pair<QString, QStringList>> refused; // reason, sources, in order
    for (const TZarnelTransfer& transfer : transfers) {
        const QString name = DisplayFileName(QFileInfo(transfer.Source).fileName());
        if (!transfer.Arrived) {
            if (!transfer.Left.isEmpty() || !transfer.Stuck.isEmpty()) {
                const QString what = move ? QStringLiteral("move") : QStringLiteral("copy");
                QString text = QStringLiteral("\"%1\" was not %2: %3.").arg(name, done, transfer.Reason);
                if (!transfer.Stuck.isEmpty())
                    text += QStringLiteral(" The %1 could not take these of its own away again (%2); they "
                                           "stay in \"%3\":\n%4")
                                .arg(what, transfer.StuckReason, DisplayFileName(folder),
                                     NameList(transfer.Stuck, folder, transfer.StuckCount));
                if (!transfer.Left.isEmpty() && !transfer.Stuck.isEmpty())
                    text += QStringLiteral("\nThese it did not make, and they stay as well:\n%1")
                                .arg(NameList(transfer.Left, folder, transfer.LeftCount));
                else if (!transfer.Left.isEmpty())
                    text +=
                        QStringLiteral(" What the %1 made is taken away again; these it did not make, and "
                                       "they stay in \"%2\":\n%3")
                            .arg(what, DisplayFileName(folder),
                                 NameList(transfer.Left, folder, transfer.LeftCount));
                told.append(text);
                continue;
            }
            auto same = std::find_if(refused.begin(), refused.end(),
                                     [&](const auto& entry) { return entry.first == transfer.Reason; });
            if (same == refused.end())
                refused.emplace_back(transfer.Reason, QStringList{transfer.Source});
            else
                same->second.append(transfer.Source);
        } else {
            if (!transfer.Kept.isEmpty())
                told.append(
                    QStringLiteral("\"%1\" was %2, but not all of it. These %3, because %4:\n%5")
                        .arg(name, done,
                             move ? QStringLiteral("stayed in its old place")
                                  : QStringLiteral("are not in the copy"),
                             transfer.KeptReason,
                             NameList(transfer.Kept, QFileInfo(transfer.Source).path(), transfer.KeptCount)));
            if (transfer.VanishedCount > 0)
                told.append(QStringLiteral("\"%1\" was %2, but not whole. Another program took these away "
                                           "while it was %2, and they are in neither place:\n%3")
                                .arg(name, done,
                                     NameList(transfer.Vanished, QFileInfo(transfer.Source).path(),
                                              transfer.VanishedCount)));
            if (!transfer.Skipped.empty()) {
                QStringList lines;
                const QString base = QFileInfo(transfer.Source).path();
                for (const TZarnelTransfer::TSkipped& skipped : transfer.Skipped)
                    lines.append(QStringLiteral("  %1: %2")
                                     .arg(ShownFileName(NameIn(skipped.Path, base)), skipped.Reason));
                told.append(QStringLiteral("\"%1\" was %2 without the special files in it, which hold no "
                                           "content to copy; %3:\n%4")
                                .arg(name, done,
                                     move
                                         ? QStringLiteral("they stay in its old place, with the folders that "
                                                          "hold them")
                                         : QStringLiteral("they are not in the copy"),
                                     LineList(lines)));
            }
        }
    }
    for (const auto& [reason, sources] : refused) {
        if (sources.size() == 1)
            told.append(QStringLiteral("\"%1\" was not %2: %3.")
                            .arg(DisplayFileName(QFileInfo(sources.front()).fileName()), done, reason));
        else
            told.append(
                QStringLiteral("These %1 were not %2: %3.\n%4")
                    .arg(QLocale::system().toString(sources.size()), done, reason, NameList(sources)));
    }
    if (!told.isEmpty())
        ShowErrorMessage(QStringLiteral("Dropped into \"%1\":\n\n%2")
                             .arg(DisplayFileName(folder), told.join(QStringLiteral("\n\n"))));
    if (arrived.isEmpty()) return Qt::IgnoreAction;
    return move && whole ? Qt::MoveAction : Qt::CopyAction;
}

bool TZarnelFilesystem::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FWatchedWindow && watched != Display) {
        if (event->type() == QEvent::Close && (!FDeletes.empty() || !FTrashes.empty()))
            GuardedHandler([this] { EndWorkForClose(); });
        return TZarnel::eventFilter(watched, event);
    }
    if (watched != Display) return TZarnel::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter: {
        // Entered when it carries files; each move then decides by position.
        // The files are read once here: a move of the pointer costs the same
        // for any number of them.
        auto* drag = static_cast<QDragEnterEvent*>(event);
        FDragCheck = std::make_unique<TZarnelDropCheck>(drag->mimeData());
        if (FDragCheck->FileNames().isEmpty())
            drag->ignore();
        else
            drag->acceptProposedAction();
        return true;
    }
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        const QPoint at = drag->position().toPoint();
        Qt::DropAction action = Qt::IgnoreAction;
        if (!FDragCheck) FDragCheck = std::make_unique<TZarnelDropCheck>(drag->mimeData());
        GuardedHandler([&] {
            action = DropActionAt(at.x(), at.y(), *FDragCheck, drag->possibleActions(),
                                  drag->proposedAction(), drag->modifiers(), drag->source() == this);
        });
        if (action == Qt::IgnoreAction) {
            drag->ignore();
        } else {
            drag->setDropAction(action);
            drag->accept();
        }
        return true;
    }
    case QEvent::DragLeave:
        FDragCheck.reset();
        ClearDropTarget();
        ClearHotTrack();
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QPoint at = drop->position().toPoint();
        std::unique_ptr<TZarnelDropCheck> check = std::move(FDragCheck);
        if (!check) check = std::make_unique<TZarnelDropCheck>(drop->mimeData());
        Qt::DropAction answer = Qt::IgnoreAction;
        GuardedHandler([&] {
            // Let go where it may drop: what is refused is told, with its reason.
            const Qt::DropAction action =
                DropActionAt(at.x(), at.y(), *check, drop->possibleActions(), drop->proposedAction(),
                             drop->modifiers(), drop->source() == this, false);
            if (action != Qt::IgnoreAction) answer = DropFiles(check->FileNames(), action, check->Listed());
        });
        ClearDropTarget();
        ClearHotTrack();
        // The dragging program is told what became of its files: a move
        // only when every file moved whole; nothing when nothing arrived, so
        // that it keeps its originals.
        drop->setDropAction(answer);
        if (answer != Qt::IgnoreAction)
            drop->accept();
        else
            drop->ignore();
        return true;
    }
    default:
        return TZarnel::eventFilter(watched, event);
    }
}

// ---------------------------------------------------------------- context menu

void TZarnelFilesystem::DisplayMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
    TZarnel::DisplayMouseDown(button, shift, x, y);
    if (button != Qt::RightButton || !ContextMenu || x < 0 || y < 0) return;
    ShowContextMenu(Display->mapToGlobal(QPoint(x, y)));
}

QStringList TZarnelFilesystem::ContextMenuFileNames() const {
    QStringList fileNames;
    const TZarnelFileData* focused = FileDataOf(Selected());
    if (focused && !CurrentPIDL.IsNull()) {
        for (const auto& item : Items) {
            const TZarnelFileData* data = FileDataOf(item.get());
            if (item->Selected() && data && !data->FileName.isEmpty()) fileNames.append(data->FileName);
        }
    } else if (focused) {
        if (!focused->FileName.isEmpty()) fileNames.append(focused->FileName);
    } else if (!CurrentPIDL.IsNull() && !CurrentFolder.isEmpty()) {
        fileNames.append(CurrentFolder);
    }
    return fileNames;
}

void TZarnelFilesystem::ShowContextMenu(const QPoint& globalPosition) {
    const QStringList fileNames = ContextMenuFileNames();
    if (fileNames.isEmpty()) return;
    // The menu is freed here, once exec has returned, and never on its
    // close: its actions run inside exec, and one that processes events
    // (opening a folder lists it) would otherwise free the menu under itself.
    const QPointer<QMenu> menu = CreateContextMenu(fileNames, this);
    menu->exec(globalPosition);
    delete menu.data();
}

QMenu* TZarnelFilesystem::CreateContextMenu(const QStringList& fileNames, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("ZarnelContextMenu"));
    if (fileNames.isEmpty()) return menu;
    // A list without a folder acts on its focused entry alone: while several
    // are selected, the menu's first line names the one it is for.
    if (CurrentPIDL.IsNull() && fileNames.size() == 1 && SelCount() > 1) {
        QAction* target = menu->addAction(QFileInfo(fileNames.first()).fileName());
        target->setObjectName(QStringLiteral("target"));
        target->setEnabled(false);
        menu->addSeparator();
    }
    const bool listedFolder = fileNames.size() == 1 && !CurrentFolder.isEmpty() &&
                              QDir::cleanPath(fileNames.first()) == QDir::cleanPath(CurrentFolder);
    // The live items of the names, in list order.
    std::vector<TZarnelItem*> items;
    for (const auto& item : Items) {
        const TZarnelFileData* data = FileDataOf(item.get());
        if (data && item->AnimState != asDeleting && item->AnimState != asDeleted &&
            fileNames.contains(data->FileName))
            items.push_back(item.get());
    }
    auto add = [menu](const QString& name, const QString& text, auto&& handler) {
        QAction* action = menu->addAction(text);
        action->setObjectName(name);
        QObject::connect(action, &QAction::triggered, menu,
                         [handler = std::move(handler)] { GuardedHandler(handler); });
        return action;
    };

    if (!listedFolder && items.size() == 1) {
        TZarnelItem* item = items.front();
        add(QStringLiteral("open"), QStringLiteral("Open"), [this, item] {
            if (std::none_of(Items.begin(), Items.end(), [item](const auto& i) { return i.get() == item; }))
                return;
            SetSelected(item);
            DisplayDblClick();
        });
    }
    add(QStringLiteral("openDefault"), QStringLiteral("Open with Default Program"), [fileNames] {
        for (const QString& fileName : fileNames)
            if (!OpenWithDesktop(fileName)) return;
    });
    add(QStringLiteral("openFolder"), QStringLiteral("Open Containing Folder"),
        [fileNames] { OpenWithDesktop(QFileInfo(fileNames.first()).absolutePath()); });
    menu->addSeparator();
    if (!listedFolder && items.size() == 1 && AllowRename &&
        (FileDataOf(items.front())->SHAttributes & SFGAO_CANRENAME)) {
        TZarnelItem* item = items.front();
        add(QStringLiteral("rename"), QStringLiteral("Rename"), [this, item] {
            if (std::any_of(Items.begin(), Items.end(), [item](const auto& i) { return i.get() == item; }))
                DoRename(item, -1, -1);
        });
    }
    const bool deletable = std::any_of(items.begin(), items.end(), [](const TZarnelItem* item) {
        return (FileDataOf(item)->SHAttributes & SFGAO_CANDELETE) != 0;
    });
    if (!listedFolder && deletable) {
        add(QStringLiteral("trash"), QStringLiteral("Move to Trash"), [this, fileNames] {
            // Looked up again: the list may have changed while the menu was open.
            std::vector<TZarnelItem*> targets;
            for (const auto& item : Items) {
                const TZarnelFileData* data = FileDataOf(item.get());
                if (data && fileNames.contains(data->FileName)) targets.push_back(item.get());
            }
            DeleteFilesOfItems(targets);
        });
    }
    add(QStringLiteral("copyPath"), QStringLiteral("Copy Path"), [fileNames] {
        auto* data = CreateFileDragData(fileNames);
        QGuiApplication::clipboard()->setMimeData(data);
    });
    menu->addSeparator();
    add(QStringLiteral("properties"), QStringLiteral("Properties"), [fileNames] {
        // Read when asked: an entry deleted or moved away while the menu was
        // open has no properties to show, and is said to be gone.
        QStringList here, gone;
        for (const QString& fileName : fileNames)
            (EntryExists(fileName) ? here : gone).append(fileName);
        const QString goneText =
            gone.size() == 1 && here.isEmpty()
                ? QStringLiteral("\"%1\" is gone: it was deleted or moved away.")
                      .arg(DisplayFileName(QFileInfo(gone.first()).fileName()))
                : QStringLiteral("These are gone: they were deleted or moved away.\n%1").arg(NameList(gone));
        if (here.isEmpty()) {
            ShowErrorMessage(goneText);
            return;
        }
        QStringList lines;
        if (here.size() == 1) {
            const QFileInfo names(here.first());
            const TEntryStatus info = GetEntryStatus(here.first());
            lines << QStringLiteral("Name: %1")
                         .arg(DisplayFileName(names.fileName().isEmpty() ? names.filePath()
                                                                         : names.fileName()))
                  << QStringLiteral("Type: %1").arg(FileTypeDescription(names.filePath()))
                  << QStringLiteral("Location: %1").arg(DisplayFileName(names.absolutePath()));
            if (!info.IsFolder)
                lines << QStringLiteral("Size: %1 (%2 bytes)")
                             .arg(FormatByteSize(info.Size), QLocale::system().toString(info.Size));
            lines << QStringLiteral("Modified: %1")
                         .arg(QLocale::system().toString(info.Modified, QLocale::LongFormat));
        } else {
            qint64 total = 0;
            int folders = 0;
            for (const QString& fileName : here) {
                const TEntryStatus info = GetEntryStatus(fileName);
                if (info.IsFolder)
                    ++folders;
                else
                    total += info.Size;
            }
            lines << QStringLiteral("%1 items (%2 folders)").arg(here.size()).arg(folders)
                  << QStringLiteral("Size of the files: %1").arg(FormatByteSize(total))
                  << QStringLiteral("Location: %1")
                         .arg(DisplayFileName(QFileInfo(here.first()).absolutePath()));
        }
        if (!gone.isEmpty()) lines << QString() << goneText;
        ShowMessage(lines.join(QLatin1Char('\n')));
    });
    if (OnContextMenuPopup) OnContextMenuPopup(this, menu, fileNames);
    return menu;
}

// ---------------------------------------------------------------- themes

std::vector<const TZarnelFileItemTextProperties*> TZarnelFilesystem::ThemeRows() const {
    return {&ItemFileProperties.FileName, &ItemFileProperties.Description, &ItemFileProperties.Size,
            &ItemFileProperties.DateTime};
}

TZarnelFilesystem::TThemeRepaint::TThemeRepaint(TZarnelFilesystem& list)
    : FList(list), FOutermost(list.FThemeDepth++ == 0) {
    if (!FOutermost || list.Items.empty()) return;
    for (const TZarnelFileItemTextProperties* row : list.ThemeRows())
        FRows.push_back(TRow{row, row->Font.Color, row->Y});
}

TZarnelFilesystem::TThemeRepaint::~TThemeRepaint() {
    --FList.FThemeDepth;
    if (!FOutermost || FRows.empty()) return;
    // A text takes the new look of the row it was made by: the row of its
    // colour and place, else the first row of its colour.
    auto rowOf = [this](TColor32 color, int y) -> const TRow* {
        for (const TRow& row : FRows)
            if (row.Color == color && row.Y == y) return &row;
        for (const TRow& row : FRows)
            if (row.Color == color) return &row;
        return nullptr;
    };
    auto restyle = [this](auto& text, const TRow& row) {
        const int y = text.Position.y() == row.Y ? row.Row->Y : text.Position.y();
        text.Font = row.Row->Font;
        FList.ScaleFont(text.Font);
        text.Position.setY(y);
    };
    for (const auto& item : FList.Items) {
        for (auto& text : item->TextItems)
            if (const TRow* row = rowOf(text->Font.Color, text->Position.y())) {
                restyle(*text, *row);
                text->Update(false);
            }
        for (auto& text : item->TextMultiLineItems)
            if (const TRow* row = rowOf(text->Font.Color, text->Position.y())) {
                restyle(*text, *row);
                text->Update(false);
            }
    }
    FList.UpdateDisplay(true);
}
