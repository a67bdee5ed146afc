/*
 * These tests check the shell change notifier in two layers. HandleChangeNotification takes an
 * event value of one kind flag, optionally combined with msceInterrupt, and calls the matching
 * handler field; RecordAll sets every handler to append readable text to a log. Registration turns
 * items added with AddItem, or texts in the Folders list, into a notify handle when
 * SetActive(true) is called, and the handle is -1 when nothing is registered. The live tests make
 * real changes in a temporary home and wait, with the Qt event loop running, for the notifier to
 * log them.
 */
#include "TestSupport.h"
#include "picturelist/MalvoShellChangeNotifier.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <utility>

// Lets gtest print QString values as quoted text in failed expectations instead of as raw bytes.
static void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

using TItemHandler = TMalvoShellChangeNotifierItemEvent TCustomMalvoShellChangeNotifier::*;

struct TItemKind {
    quint32 Event;
    TItemHandler Handler;
    const char* Name;
};

// Both RecordAll and the dispatch tests walk this table, so each row gets its handler set, its
// dispatch checked and its log name used.
const TItemKind ItemKinds[] = {
    {msceCreate, &TCustomMalvoShellChangeNotifier::OnCreate, "Create"},
    {msceDelete, &TCustomMalvoShellChangeNotifier::OnDelete, "Delete"},
    {msceMkDir, &TCustomMalvoShellChangeNotifier::OnMkDir, "MkDir"},
    {msceRmDir, &TCustomMalvoShellChangeNotifier::OnRmDir, "RmDir"},
    {msceMediaInserted, &TCustomMalvoShellChangeNotifier::OnMediaInserted, "MediaInserted"},
    {msceMediaRemoved, &TCustomMalvoShellChangeNotifier::OnMediaRemoved, "MediaRemoved"},
    {msceDriveRemoved, &TCustomMalvoShellChangeNotifier::OnDriveRemoved, "DriveRemoved"},
    {msceDriveAdd, &TCustomMalvoShellChangeNotifier::OnDriveAdd, "DriveAdd"},
    {msceNetShare, &TCustomMalvoShellChangeNotifier::OnNetShare, "NetShare"},
    {msceNetUnshare, &TCustomMalvoShellChangeNotifier::OnNetUnshare, "NetUnshare"},
    {msceAttributes, &TCustomMalvoShellChangeNotifier::OnAttributes, "Attributes"},
    {msceUpdateDir, &TCustomMalvoShellChangeNotifier::OnUpdateDir, "UpdateDir"},
    {msceUpdateItem, &TCustomMalvoShellChangeNotifier::OnUpdateItem, "UpdateItem"},
    {msceServerDisconnect, &TCustomMalvoShellChangeNotifier::OnServerDisconnect, "ServerDisconnect"},
    {msceUpdateImage, &TCustomMalvoShellChangeNotifier::OnUpdateImage, "UpdateImage"},
    {msceDriveAddGUI, &TCustomMalvoShellChangeNotifier::OnDriveAddGUI, "DriveAddGUI"},
    {msceFreeSpace, &TCustomMalvoShellChangeNotifier::OnFreeSpace, "FreeSpace"},
};

// Records every change as "Kind name" (or "Kind old -> new"), names relative
// to base, with a trailing "!" when the change came from the file system.
void RecordAll(TCustomMalvoShellChangeNotifier& notifier, QStringList& log, const QString& base = QString()) {
    // Strips base plus a slash: with base "/h/w", "/h/w/a.txt" becomes "a.txt". The base itself,
    // or any name when base is empty, stays whole.
    auto relative = [base](const QString& name) {
        return !base.isEmpty() && name.startsWith(base + QLatin1Char('/')) ? name.mid(base.size() + 1) : name;
    };
    auto mark = [](bool interrupt) { return interrupt ? QStringLiteral("!") : QString(); };
    for (const TItemKind& kind : ItemKinds) {
        const QString name = QLatin1String(kind.Name);
        // The handler captures log by reference, so the log must outlive any dispatch; it also
        // checks that the item's path matches the name passed.
        notifier.*kind.Handler = [&log, name, relative, mark](TCustomMalvoShellChangeNotifier*,
                                                              const TItemIDList& pidl, const QString& item,
                                                              bool interrupt) {
            EXPECT_EQ(pidl.Path(), item);
            log.append(name + QLatin1Char(' ') + relative(item) + mark(interrupt));
        };
    }
    // Builds a handler for a given log name, so both rename kinds share one body.
    auto rename = [&log, relative, mark](const QString& name) {
        return [&log, name, relative, mark](TCustomMalvoShellChangeNotifier*, const TItemIDList& oldPIDL,
                                            const TItemIDList& newPIDL, const QString& oldName,
                                            const QString& newName, bool interrupt) {
            EXPECT_EQ(oldPIDL.Path(), oldName);
            EXPECT_EQ(newPIDL.Path(), newName);
            log.append(name + QLatin1Char(' ') + relative(oldName) + QStringLiteral(" -> ") +
                       relative(newName) + mark(interrupt));
        };
    };
    notifier.OnRenameItem = rename(QStringLiteral("RenameItem"));
    notifier.OnRenameFolder = rename(QStringLiteral("RenameFolder"));
    // AssocChanged carries no item, so only its name and mark are logged.
    notifier.OnAssocChanged = [&log, mark](TCustomMalvoShellChangeNotifier*, bool interrupt) {
        log.append(QStringLiteral("AssocChanged") + mark(interrupt));
    };
}

} // namespace

TEST(ShellChangeNotifierDispatch, EachKindReachesItsOwnHandlerWithTheInterruptFlag) {
    TMalvoShellChangeNotifier notifier;
    QStringList log;
    RecordAll(notifier, log);
    const TItemIDList a = TItemIDList::Root().Combine(QStringLiteral("a"));
    const TItemIDList b = TItemIDList::Root().Combine(QStringLiteral("b"));
    for (const TItemKind& kind : ItemKinds) {
        for (const bool interrupt : {false, true}) {
            log.clear();
            // With an empty base the full path "/a" is logged. Each kind, with or without the
            // interrupt flag, must produce exactly one entry.
            notifier.HandleChangeNotification(kind.Event | (interrupt ? quint32(msceInterrupt) : 0u), a, b);
            EXPECT_EQ(log, QStringList(QLatin1String(kind.Name) + QStringLiteral(" /a") +
                                       (interrupt ? QStringLiteral("!") : QString())));
        }
    }
    log.clear();
    notifier.HandleChangeNotification(msceRenameItem, a, b);
    notifier.HandleChangeNotification(msceRenameFolder | msceInterrupt, a, b);
    // AssocChanged is dispatched even with empty item lists.
    notifier.HandleChangeNotification(msceAssocChanged, TItemIDList(), TItemIDList());
    EXPECT_EQ(log, (QStringList{"RenameItem /a -> /b", "RenameFolder /a -> /b!", "AssocChanged"}));
}

TEST(ShellChangeNotifierDispatch, ValuesThatAreNotOneKindCallNothing) {
    TMalvoShellChangeNotifier notifier;
    QStringList log;
    RecordAll(notifier, log);
    const TItemIDList a = TItemIDList::Root().Combine(QStringLiteral("a"));
    // Zero, two kinds combined, a value that matches no row and the interrupt flag alone must each
    // call no handler.
    for (const quint32 value : {0u, quint32(msceCreate | msceDelete), 0x100000u, quint32(msceInterrupt)})
        notifier.HandleChangeNotification(value, a, TItemIDList());
    EXPECT_TRUE(log.isEmpty()) << log.join(QLatin1Char('|')).toStdString();
    // An unassigned handler is simply skipped.
    notifier.OnCreate = nullptr;
    notifier.HandleChangeNotification(msceCreate, a, TItemIDList());
    EXPECT_TRUE(log.isEmpty());
}

TEST(ShellChangeNotifierRegistration, NeedsAHandlerAndAFolder) {
    TTestHome home;
    const TItemIDList folder = GetPIDLFromPath(home.Path());
    TMalvoShellChangeNotifier withoutHandler;
    // Without any handler, SetActive still reports Active, yet no handle is opened.
    withoutHandler.AddItem(folder, false);
    withoutHandler.SetActive(true);
    EXPECT_TRUE(withoutHandler.Active());
    EXPECT_EQ(withoutHandler.NotifyHandle(), -1);

    TMalvoShellChangeNotifier withoutFolder;
    withoutFolder.OnCreate = [](TCustomMalvoShellChangeNotifier*, const TItemIDList&, const QString&, bool) {
    };
    withoutFolder.SetActive(true);
    EXPECT_EQ(withoutFolder.NotifyHandle(), -1);

    // Only folders that cannot be watched: nothing is registered either.
    withoutFolder.SetActive(false);
    withoutFolder.AddItem(TItemIDList(), false);
    // A child that does not exist, beneath a real folder, cannot be watched either.
    withoutFolder.AddItem(GetPIDLFromPath(home.Path() + QStringLiteral("/.config/..")).Combine("gone"),
                          false);
    withoutFolder.SetActive(true);
    EXPECT_EQ(withoutFolder.NotifyHandle(), -1);

    // Fed through AddItem, the entries last across activations.
    TMalvoShellChangeNotifier fed;
    fed.OnDelete = withoutFolder.OnCreate;
    fed.AddItem(folder, true);
    fed.SetActive(true);
    const int handle = fed.NotifyHandle();
    EXPECT_GE(handle, 0);
    // Activating again keeps the same handle. Deactivating closes it, reactivating opens a new
    // one, and the items survive both.
    fed.SetActive(true);
    EXPECT_EQ(fed.NotifyHandle(), handle);
    fed.SetActive(false);
    EXPECT_EQ(fed.NotifyHandle(), -1);
    fed.SetActive(true);
    EXPECT_GE(fed.NotifyHandle(), 0);
    ASSERT_EQ(fed.Items().size(), 1u);
    EXPECT_EQ(fed.Items()[0].PIDL(), folder);
    EXPECT_TRUE(fed.Items()[0].WatchSubTree());
}

TEST(ShellChangeNotifierRegistration, FolderTextsResolveSpecialFoldersAndPaths) {
    TTestHome home;
    ASSERT_TRUE(QDir(home.Path()).mkpath(QStringLiteral("Desktop")));
    ASSERT_TRUE(QDir(home.Path()).mkpath(QStringLiteral("Photos")));
    const TItemIDList desktop = GetPIDLFromPath(home.File(QStringLiteral("Desktop")));
    const TItemIDList photos = GetPIDLFromPath(home.File(QStringLiteral("Photos")));

    TMalvoShellChangeNotifier notifier;
    notifier.OnCreate = [](TCustomMalvoShellChangeNotifier*, const TItemIDList&, const QString&, bool) {};
    // Once the Folders list is filled, it takes the place of this root entry.
    notifier.AddItem(TItemIDList::Root(), false); // replaced by the folder list
    const std::pair<QString, bool> texts[] = {{QStringLiteral("sfDesktop"), false},
                                              {QStringLiteral("SFDESKTOP"), true},
                                              {home.File(QStringLiteral("Photos")), true},
                                              {QStringLiteral("sfNoSuchFolder"), false},
                                              {QStringLiteral("Photos"), false}, // relative
                                              {QString(), false}};
    // "sf" names match regardless of case. Unknown sf names, relative paths and empty texts are
    // dropped, which leaves 3 items.
    for (const auto& [text, subTree] : texts) {
        TMalvoShellChangeNotifierFolder& folder = notifier.Folders().Add();
        folder.Folder = text;
        folder.WatchSubTree = subTree;
    }
    notifier.SetActive(true);
    EXPECT_GE(notifier.NotifyHandle(), 0);
    ASSERT_EQ(notifier.Items().size(), 3u);
    EXPECT_EQ(notifier.Items()[0].PIDL(), desktop);
    EXPECT_FALSE(notifier.Items()[0].WatchSubTree());
    EXPECT_EQ(notifier.Items()[1].PIDL(), desktop);
    EXPECT_TRUE(notifier.Items()[1].WatchSubTree());
    EXPECT_EQ(notifier.Items()[2].PIDL(), photos);
    // A trailing slash resolves to the same folder.
    EXPECT_EQ(ResolveMalvoShellFolder(home.File(QStringLiteral("Photos/"))), photos);
}

// ---------------------------------------------------------------- live changes

class ShellChangeNotifierLive : public ::testing::Test {
protected:
    void SetUp() override {
        Root = Home.File(QStringLiteral("watched"));
        ASSERT_TRUE(QDir().mkpath(Root));
        // Logging relative to Root keeps the expected entries short.
        RecordAll(Notifier, Log, Root);
    }

    void Start(bool subTree) {
        Notifier.AddItem(GetPIDLFromPath(Root), subTree);
        Notifier.SetActive(true);
        ASSERT_GE(Notifier.NotifyHandle(), 0);
    }

    QString At(const QString& relative) const { return Root + QLatin1Char('/') + relative; }

    bool WaitFor(const QString& entry) {
        // qWaitFor runs the event loop while it polls, so reports can arrive during the wait, for
        // up to 5 seconds.
        return QTest::qWaitFor([&] { return Log.contains(entry); }, 5000);
    }

    // Makes a folder as a marker, waits for its report and gives what came
    // before it: every change made earlier has been read by then.
    QStringList ChangesUpToMarker() {
        // Numbering the markers means each call waits for a fresh entry. Entries after the marker
        // are dropped along with the rest when the log is cleared.
        const QString marker = QStringLiteral("marker%1").arg(++FMarkers);
        EXPECT_TRUE(QDir().mkdir(At(marker)));
        const QString entry = QStringLiteral("MkDir ") + marker + QLatin1Char('!');
        EXPECT_TRUE(WaitFor(entry)) << Log.join(QLatin1Char('|')).toStdString();
        QStringList before = Log.mid(0, Log.indexOf(entry));
        Log.clear();
        return before;
    }

    TTestHome Home;
    QString Root;
    TMalvoShellChangeNotifier Notifier;
    QStringList Log;

private:
    int FMarkers = 0;
};

// Each case lists the exact entries it expects, in order. Writing a new file gives Create followed
// by UpdateItem, a move out reads as a delete, and a change below an unwatched subfolder gives
// nothing.
TEST_F(ShellChangeNotifierLive, ReportsEachKindOfChangeInTheFolder) {
    struct TCase {
        const char* What;
        QStringList Files, Folders; // made before the watch starts
        std::function<bool(const QString& root, const QString& home)> Change;
        QStringList Expected;
    };
    const QString outside = QStringLiteral("outside");
    const TCase cases[] = {
        {"new file",
         {},
         {},
         [](auto r, auto) { return WriteWholeFile(r + "/a.txt", "x"); },
         {"Create a.txt!", "UpdateItem a.txt!"}},
        {"new folder", {}, {}, [](auto r, auto) { return QDir().mkdir(r + "/d"); }, {"MkDir d!"}},
        {"renamed file",
         {"a.txt"},
         {},
         [](auto r, auto) { return QFile::rename(r + "/a.txt", r + "/b.txt"); },
         {"RenameItem a.txt -> b.txt!"}},
        {"renamed folder",
         {},
         {"d"},
         [](auto r, auto) { return QDir().rename(r + "/d", r + "/e"); },
         {"RenameFolder d -> e!"}},
        {"deleted file",
         {"a.txt"},
         {},
         [](auto r, auto) { return QFile::remove(r + "/a.txt"); },
         {"Delete a.txt!"}},
        {"deleted folder", {}, {"d"}, [](auto r, auto) { return QDir().rmdir(r + "/d"); }, {"RmDir d!"}},
        {"file moved out",
         {"a.txt"},
         {},
         [](auto r, auto h) { return QFile::rename(r + "/a.txt", h + "/out.txt"); },
         {"Delete a.txt!"}},
        {"folder moved out",
         {},
         {"d"},
         [](auto r, auto h) { return QDir().rename(r + "/d", h + "/out"); },
         {"RmDir d!"}},
        {"file moved in",
         {},
         {},
         [](auto r, auto h) {
             return WriteWholeFile(h + "/in.txt", "x") && QFile::rename(h + "/in.txt", r + "/in.txt");
         },
         {"Create in.txt!"}},
        {"attributes",
         {"a.txt"},
         {},
         [](auto r, auto) { return QFile::setPermissions(r + "/a.txt", QFile::ReadOwner); },
         {"Attributes a.txt!"}},
        {"file written again",
         {"a.txt"},
         {},
         [](auto r, auto) { return WriteWholeFile(r + "/a.txt", "yz"); },
         {"UpdateItem a.txt!"}},
        {"change below the folder",
         {},
         {"d"},
         [](auto r, auto) { return WriteWholeFile(r + "/d/x.txt", "x"); },
         {}},
    };
    const QString top = Root;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // The case name gives the folder name: "new file" becomes "new_file".
        const QString root = top + QLatin1Char('/') + QString::fromLatin1(c.What).replace(' ', '_');
        // Each case works in a fresh watched folder of its own.
        Notifier.SetActive(false);
        Notifier.ClearItems();
        Root = root;
        ASSERT_TRUE(QDir().mkpath(Root));
        for (const QString& f : c.Files)
            ASSERT_TRUE(WriteWholeFile(At(f), "x"));
        for (const QString& d : c.Folders)
            ASSERT_TRUE(QDir().mkpath(At(d)));
        // A sibling of the watched top folder, so moves to and from it cross the watch boundary.
        const QString home = Home.File(outside + QString::fromLatin1(c.What).replace(' ', '_'));
        ASSERT_TRUE(QDir().mkpath(home));
        // relative captured the old base by value, so the handlers are rebuilt for the new Root.
        RecordAll(Notifier, Log, Root);
        Start(false);
        ASSERT_TRUE(c.Change(Root, home));
        EXPECT_EQ(ChangesUpToMarker(), c.Expected);
    }
}

TEST_F(ShellChangeNotifierLive, WatchesAWholeTreeAsItGrowsAndRenames) {
    ASSERT_TRUE(QDir().mkpath(At(QStringLiteral("d/deep"))));
    // With the subtree watched, folders that exist at the start and folders made later are both
    // watched.
    Start(true);
    ASSERT_TRUE(WriteWholeFile(At(QStringLiteral("d/deep/x.txt")), "x"));
    ASSERT_TRUE(QDir().mkdir(At(QStringLiteral("d/new"))));
    // Waiting until d/new is reported makes sure it is watched before y.txt is written in it.
    ASSERT_TRUE(WaitFor(QStringLiteral("MkDir d/new!")));
    ASSERT_TRUE(WriteWholeFile(At(QStringLiteral("d/new/y.txt")), "y"));
    // After the rename, later changes are reported under the new name e.
    ASSERT_TRUE(QDir().rename(At(QStringLiteral("d")), At(QStringLiteral("e"))));
    ASSERT_TRUE(QFile::remove(At(QStringLiteral("e/new/y.txt"))));
    EXPECT_EQ(ChangesUpToMarker(),
              (QStringList{"Create d/deep/x.txt!", "UpdateItem d/deep/x.txt!", "MkDir d/new!",
                           "Create d/new/y.txt!", "UpdateItem d/new/y.txt!", "RenameFolder d -> e!",
                           "Delete e/new/y.txt!"}));
}

TEST_F(ShellChangeNotifierLive, ReportsTheRemovalOfTheWatchedFolderItself) {
    Start(false);
    ASSERT_TRUE(QDir().rmdir(Root));
    // The watched folder is the base, so relative keeps its full path.
    ASSERT_TRUE(WaitFor(QStringLiteral("RmDir ") + Root + QLatin1Char('!')));
    EXPECT_EQ(Log, QStringList(QStringLiteral("RmDir ") + Root + QLatin1Char('!')));
}

TEST_F(ShellChangeNotifierLive, AFolderReachedThroughALinkIsWatched) {
    const QString link = Home.File(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(Root, link));
    Notifier.AddItem(GetPIDLFromPath(link), false);
    Notifier.SetActive(true);
    ASSERT_GE(Notifier.NotifyHandle(), 0);
    ASSERT_TRUE(QDir().mkdir(At(QStringLiteral("d"))));
    // Reports use the link's path, not the path of its target.
    EXPECT_TRUE(WaitFor(QStringLiteral("MkDir ") + link + QStringLiteral("/d!")))
        << Log.join('|').toStdString();
}

TEST_F(ShellChangeNotifierLive, AnInactiveNotifierReportsNothing) {
    Start(false);
    Notifier.SetActive(false);
    ASSERT_TRUE(WriteWholeFile(At(QStringLiteral("while-off.txt")), "x"));
    QTest::qWait(20);
    Notifier.SetActive(true);
    // A change made while inactive is not reported after reactivation, so only the marker is seen.
    EXPECT_EQ(ChangesUpToMarker(), QStringList());
}

TEST_F(ShellChangeNotifierLive, AHandlerThatEndsTheRegistrationStopsTheBatch) {
    Notifier.OnMkDir = [this](TCustomMalvoShellChangeNotifier* sender, const TItemIDList&,
                              const QString& name, bool) {
        Log.append(name);
        // Deactivating inside the handler must drop the rest of the batch already read, so the
        // second folder is never logged.
        sender->SetActive(false);
    };
    Start(false);
    // Both changes wait in the descriptor before the first is read.
    ASSERT_TRUE(QDir().mkdir(At(QStringLiteral("one"))));
    ASSERT_TRUE(QDir().mkdir(At(QStringLiteral("two"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Log.isEmpty(); }, 5000));
    // Leaves time for a second report to show up if the batch were not dropped.
    QTest::qWait(20);
    EXPECT_EQ(Log, QStringList(At(QStringLiteral("one"))));
    EXPECT_FALSE(Notifier.Active());
    EXPECT_EQ(Notifier.NotifyHandle(), -1);
}

TEST_F(ShellChangeNotifierLive, AHandlerMayDeleteTheNotifier) {
    auto* notifier = new TMalvoShellChangeNotifier;
    QStringList names;
    notifier->OnMkDir = [&names](TCustomMalvoShellChangeNotifier* sender, const TItemIDList&,
                                 const QString& name, bool) {
        names.append(name);
        // The sender is deleted in the middle of dispatch; the test expects only the first folder
        // to be reported after that.
        delete sender;
    };
    notifier->AddItem(GetPIDLFromPath(Root), false);
    notifier->SetActive(true);
    ASSERT_TRUE(QDir().mkdir(At(QStringLiteral("one"))));
    ASSERT_TRUE(QDir().mkdir(At(QStringLiteral("two"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !names.isEmpty(); }, 5000));
    QTest::qWait(20);
    EXPECT_EQ(names, QStringList(At(QStringLiteral("one"))));
}

TEST_F(ShellChangeNotifierLive, ABurstIsReportedInSlicesAndTooLongABacklogAsALostQueue) {
    // Each poll stands for one turn of the event loop.
    Notifier.ChangesPerSlice = 10;
    // A long slice time means only ChangesPerSlice limits a slice: 25 changes arrive as 10, then
    // 20, then 25 reported, leaving 15, 5 and 0 pending.
    Notifier.SliceMilliseconds = 60000;
    Start(false);
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(QDir().mkdir(At(QStringLiteral("d%1").arg(i, 2, 10, QLatin1Char('0')))));
    for (const auto& [reported, pending] : {std::pair{10, 15}, {20, 5}, {25, 0}}) {
        Notifier.Poll();
        EXPECT_EQ(Log.size(), reported);
        EXPECT_EQ(Notifier.PendingChanges(), pending);
    }
    EXPECT_EQ(Log.front(), QStringLiteral("MkDir d00!"));
    EXPECT_EQ(Log.back(), QStringLiteral("MkDir d24!"));

    // More waiting than is worth reporting one by one: the folder is to be listed again.
    Log.clear();
    // Thirty changes waiting exceed the limit of 20, so they are reported as a single UpdateDir of
    // Root and the backlog is discarded.
    Notifier.MaxPendingChanges = 20;
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(QDir().mkdir(At(QStringLiteral("e%1").arg(i, 2, 10, QLatin1Char('0')))));
    Notifier.Poll();
    EXPECT_EQ(Log, QStringList{QStringLiteral("UpdateDir ") + Root + QLatin1Char('!')});
    EXPECT_EQ(Notifier.PendingChanges(), 0);
    // What comes later is reported again.
    Log.clear();
    // None of the thirty folders show up afterwards; only the marker is reported.
    EXPECT_EQ(ChangesUpToMarker(), QStringList());
}
