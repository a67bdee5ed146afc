// The file browser on temporary folders: names, filters, sorting, listing
// generations, navigation and the icon loader pool.

#include "TestSupport.h"
#include "ZarnelFilesystemFixture.h"
#include "imaging/FreeImageBinding.h"
#include "picturelist/ZarnelFilesystem.h"
#include "platform/TextHelpers.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Creates the file, or replaces it, holding `bytes` copies of 'x'; the default of zero gives an
// empty file, and the sizes matter only to the tests that sort by size.
void Touch(const QString& path, int bytes = 0) {
    WriteWholeFile(path, QByteArray(bytes, 'x'));
}

} // namespace

// Adds helpers that deliver synthetic mouse input straight to the view's display widget, at
// positions taken from the item layout.
class ZarnelFilesystemTest : public ZarnelFilesystemFixture {
public:
    void SendMouse(QEvent::Type type, QPoint at, Qt::MouseButton button) {
        // The global position comes from mapping the local point through the display. On a release
        // no button is reported as still held, and on a press the pressed button is, so the
        // buttons state matches what a real event would carry.
        QMouseEvent event(type, QPointF(at), View->Display->mapToGlobal(QPointF(at)), button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button),
                          Qt::NoModifier);
        // sendEvent delivers synchronously, so the view's mouse handlers have finished before the
        // helper returns.
        QApplication::sendEvent(View->Display, &event);
    }
    // A press and a release at the same point, with no event processing in between.
    void Click(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
        SendMouse(QEvent::MouseButtonPress, at, button);
        SendMouse(QEvent::MouseButtonRelease, at, button);
    }
    // Two pixels inside the top-left corner of the item's first text item, so that the click lands
    // on the name row itself. Requires a valid index and at least one text item.
    QPoint NameRowOf(int index) {
        const TZarnelItemText& row = *View->Items[size_t(index)]->TextItems.front();
        return QPoint(row.GetX() + 2, row.GetY() + 2);
    }
};

// Hiding or upper-casing the extension changes file names only: the folder "album.2024" keeps its
// dotted part in every case.
TEST_F(ZarnelFilesystemTest, ExtensionRulesApplyToFilesOnly) {
    Touch(Path(QStringLiteral("photo.jpg")));
    QDir().mkpath(Path(QStringLiteral("album.2024")));
    struct Case {
        bool Show;
        TZarnelFileExtensionCase ExtensionCase;
        QStringList Expected;
    } cases[] = {
        {true, sfecNoChange, {"album.2024", "photo.jpg"}},
        {false, sfecNoChange, {"album.2024", "photo"}},
        {true, sfecUpperCase, {"album.2024", "photo.JPG"}},
    };
    // Each case lists the folder again, because the naming settings are read when the entries are
    // added. Each listing returns the number of entries it found.
    for (const Case& c : cases) {
        Browser().ShowFileExtension = c.Show;
        Browser().ShowFileExtensionCase = c.ExtensionCase;
        EXPECT_EQ(Browser().ListFolder(Folder), 2);
        EXPECT_EQ(ListedNames(), c.Expected);
    }
    // The counts belong to the last listing: one folder and one file.
    EXPECT_EQ(Browser().FolderCount, 1);
    EXPECT_EQ(Browser().FileCount, 1);

    // The first listing below counts .hidden, so hidden entries are shown until ShowHidden is
    // turned off, which brings the count back to 2.
    Touch(Path(QStringLiteral(".hidden")));
    Browser().ShowFileExtensionCase = sfecNoChange;
    EXPECT_EQ(Browser().ListFolder(Folder), 3);
    Browser().ShowHidden = false;
    EXPECT_EQ(Browser().ListFolder(Folder), 2);
}

TEST_F(ZarnelFilesystemTest, FilterKeepsMatchingFilesLinksToThemAndFolders) {
    Touch(Path(QStringLiteral("a.JPG")));
    Touch(Path(QStringLiteral("a.txt")));
    Touch(Path(QStringLiteral("target.png")));
    Touch(Path(QStringLiteral("d.zip")));
    QFile::link(Path(QStringLiteral("target.png")), Path(QStringLiteral("b.lnk")));
    QDir().mkpath(Path(QStringLiteral("sub")));
    Browser().FilterFileTypes = QStringList{QStringLiteral("jpg"), QStringLiteral("png")};
    // The filter is checked under two sort criteria. The names are sorted before the comparison,
    // so only which entries are listed is checked here, not their order.
    for (TZarnelSortCriteria criteria : {sscName, sscSize}) {
        Browser().SortCriteria = criteria;
        Browser().ListFolder(Folder);
        QStringList names = ListedNames();
        names.sort();
        EXPECT_EQ(names, (QStringList{"a.JPG", "b.lnk", "sub", "target.png"}));
    }
    // Adding "zip" to the filter admits d.zip on the next listing.
    Browser().FilterFileTypes << QStringLiteral("zip");
    Browser().ListFolder(Folder);
    EXPECT_TRUE(ListedNames().contains(QStringLiteral("d.zip")));
}

// Ascending by size: the folder comes first, then c.dat (5 bytes), then the two 10-byte files,
// with the tie broken by name. Descending reverses the files, including the tie (b before a), but
// the folder still leads.
TEST_F(ZarnelFilesystemTest, SortingByDataPutsFoldersFirstAndBreaksTiesByName) {
    Touch(Path(QStringLiteral("b.dat")), 10);
    Touch(Path(QStringLiteral("a.dat")), 10);
    Touch(Path(QStringLiteral("c.dat")), 5);
    QDir().mkpath(Path(QStringLiteral("zz")));
    Browser().SortCriteria = sscSize;
    Browser().ListFolder(Folder);
    EXPECT_EQ(ListedNames(), (QStringList{"zz", "c.dat", "a.dat", "b.dat"}));
    Browser().SortCriteriaOrder = sscoDescending;
    Browser().ListFolder(Folder);
    EXPECT_EQ(ListedNames(), (QStringList{"zz", "b.dat", "a.dat", "c.dat"}));

    // Sorting the shown items again by name keeps folders first.
    Browser().SortCriteria = sscName;
    Browser().SortCriteriaOrder = sscoAscending;
    // Re-sorts the items already in the view under the new criteria without listing the folder
    // again.
    Browser().SortByFileData(false);
    EXPECT_EQ(ListedNames(), (QStringList{"zz", "a.dat", "b.dat", "c.dat"}));
}

// GetFileData fills the record from a PIDL built from a plain path, for a file and for a folder.
TEST_F(ZarnelFilesystemTest, EntryDataOfFilesAndFolders) {
    Touch(Path(QStringLiteral("note.txt")), 1234);
    TZarnelFileData file;
    ASSERT_TRUE(Browser().GetFileData(TZarnelFilesystem::PathToPIDL(Path(QStringLiteral("note.txt"))), file));
    EXPECT_EQ(file.Name, QStringLiteral("note.txt"));
    EXPECT_EQ(file.FileName, Path(QStringLiteral("note.txt")));
    EXPECT_EQ(file.Size, 1234);
    EXPECT_FALSE(file.IsFolder);
    EXPECT_FALSE(file.Description.isEmpty());
    EXPECT_NE(file.FileDate.Value, 0.0);
    // The test requires the modification time to carry an even number of seconds, i.e. the stored
    // date is kept at two-second granularity.
    EXPECT_EQ(int(file.FileDate.ToQDateTime().time().second()) % 2, 0);

    TZarnelFileData folder;
    ASSERT_TRUE(Browser().GetFileData(TZarnelFilesystem::PathToPIDL(Folder), folder));
    EXPECT_TRUE(folder.IsFolder);
    // A folder reports a size of zero.
    EXPECT_EQ(folder.Size, 0);
}

TEST_F(ZarnelFilesystemTest, NamesThatAreNotUtf8AreListedInEveryOrder) {
    // Written on a system with another encoding: one byte that is no UTF-8.
    const QByteArray bytes = QFile::encodeName(Folder) + "/caf\xE9.png";
    // The raw byte name goes straight to open(), since a QString path could not carry the stray
    // byte. O_EXCL makes the call fail if the file is already there, which would trip the
    // assertion.
    const int fd = ::open(bytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Five bytes, so that the size check below shows the entry was read from the real file.
    ASSERT_EQ(::write(fd, "12345", 5), 5);
    ::close(fd);
    Touch(Path(QStringLiteral("plain.png")));
    // The name shown to the user has the Unicode replacement character where the stray byte stood.
    const QString shown = QString::fromUtf8("caf\xEF\xBF\xBD.png");
    for (const TZarnelSortCriteria criteria : {sscName, sscSize}) {
        SCOPED_TRACE(int(criteria));
        Browser().SortCriteria = criteria;
        Browser().ListFolder(Folder);
        const QStringList names = ListedNames();
        ASSERT_EQ(names.size(), 2);
        ASSERT_TRUE(names.contains(shown));
        const TZarnelItem* item = View->Items[size_t(names.indexOf(shown))].get();
        const TZarnelFileData* data = TZarnelFilesystem::FileDataOf(item);
        // The entry names the file by its bytes, and sees it.
        EXPECT_EQ(EncodeFileName(data->FileName), bytes);
        EXPECT_EQ(data->Size, 5);
        EXPECT_FALSE(data->IsFolder);
    }
}

// The progress handler starts a second listing from inside the first. The counter makes sure that
// only the first callback reporting progress 2 does so, because the inner listing reports progress
// too. Afterwards the view shows only the inner folder's single file.
TEST_F(ZarnelFilesystemTest, NewListingEndsTheOneStillAdding) {
    for (int i = 0; i < 6; ++i)
        Touch(Path(QStringLiteral("f%1.txt").arg(i)));
    const QString other = Home.File(QStringLiteral("other"));
    QDir().mkpath(other);
    Touch(other + QStringLiteral("/only.txt"));
    int nested = 0;
    Browser().OnListingProgress = [&](TZarnelFilesystem*, int progress, int) {
        if (progress == 2 && nested++ == 0) Browser().ListFolder(other);
    };
    Browser().ListFolder(Folder);
    EXPECT_EQ(Browser().CurrentFolder, other);
    EXPECT_EQ(ListedNames(), QStringList{QStringLiteral("only.txt")});
}

// Renaming in place: F2, or a middle click on the name row, opens the caption editor; Enter
// commits the new name to disk. The renamed entry then moves to its sorted place with a
// repositioning animation.
TEST_F(ZarnelFilesystemTest, RenameInPlaceGlidesTheEntryToItsSortedPlace) {
    for (const bool byMouse : {false, true}) {
        SCOPED_TRACE(byMouse ? "middle button" : "F2");
        // Each round starts from a fresh folder, because the previous round renamed a.txt.
        QDir(Folder).removeRecursively();
        QDir().mkpath(Folder);
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            Touch(Path(QString::fromLatin1(name)));
        Browser().ListFolder(Folder);
        // Drains the in-queue so that the items exist; the returned names are not needed.
        ListedNames();
        Settle();
        // Both the item's own flag and the view's current selection are set before the edit is
        // started.
        View->Items[0]->SetSelected(true);
        View->SetSelected(View->Items[0].get());
        if (byMouse) {
            Click(NameRowOf(0), Qt::MiddleButton);
        } else {
            int key = Qt::Key_F2;
            View->ViewKeyDown(key, Qt::NoModifier);
        }
        ASSERT_TRUE(View->IsEditing());
        View->CaptionEdit->setText(QStringLiteral("d.txt"));
        int enter = Qt::Key_Return;
        View->EditKeyDown(enter, Qt::NoModifier);
        ASSERT_TRUE(QFile::exists(Path(QStringLiteral("d.txt"))));
        // Runs any events queued by the commit before frames are advanced.
        QCoreApplication::processEvents();
        Advance(50);
        // After 50 ms the order has already changed while d.txt is still moving, which shows the
        // reorder happens before the glide ends.
        EXPECT_EQ(ListedNames(), (QStringList{"b.txt", "c.txt", "d.txt"}));
        EXPECT_EQ(View->Items[2]->AnimState, asReposition); // on its way down
        Settle();
        EXPECT_EQ(ListedNames(), (QStringList{"b.txt", "c.txt", "d.txt"}));
    }
}

// Opens a subfolder either by Return or by the context menu's "open" action, then checks that a
// click in the new listing selects the clicked item and makes it the view's current selection.
TEST_F(ZarnelFilesystemTest, ClickAfterOpeningAFolderByKeyOrMenuSelects) {
    for (const bool byMenu : {false, true}) {
        SCOPED_TRACE(byMenu ? "menu" : "Enter");
        QDir(Folder).removeRecursively();
        QDir().mkpath(Path(QStringLiteral("inner")));
        Touch(Path(QStringLiteral("inner/one.txt")));
        Touch(Path(QStringLiteral("inner/two.txt")));
        Browser().ListFolder(Folder);
        ListedNames();
        Settle();
        ASSERT_EQ(View->Items.size(), 1u);
        // Selects the only entry, the folder, so that Return or the menu acts on it.
        Click(NameRowOf(0));
        if (byMenu) {
            std::unique_ptr<QMenu> menu(
                Browser().CreateContextMenu({Path(QStringLiteral("inner"))}, nullptr));
            QAction* open = menu->findChild<QAction*>(QStringLiteral("open"));
            ASSERT_TRUE(open);
            open->trigger();
        } else {
            QTest::keyClick(View->ScrollBarVertical, Qt::Key_Return);
        }
        QCoreApplication::processEvents();
        ASSERT_EQ(Browser().CurrentFolder, Path(QStringLiteral("inner")));
        ListedNames();
        Settle();
        ASSERT_EQ(View->Items.size(), 2u);
        Click(NameRowOf(1));
        EXPECT_TRUE(View->Items[1]->Selected());
        EXPECT_EQ(View->Selected(), View->Items[1].get());
    }
}

// Going into folders, coming back up, selecting files, special folders, the root and a folder that
// disappears.
TEST_F(ZarnelFilesystemTest, Navigation) {
    QDir().mkpath(Path(QStringLiteral("inner")));
    Touch(Path(QStringLiteral("file.txt")));
    QStringList selected;
    // The PIDL handed to the handler must name the same path as the file name, and each selection
    // is recorded.
    Browser().OnFileSelect = [&](TZarnelFilesystem*, const TItemIDList& item, const QString& fileName) {
        EXPECT_EQ(item.Path(), fileName);
        selected << fileName;
    };
    Browser().ListFolder(Folder);
    ListedNames();
    ASSERT_EQ(View->Items.size(), 2u);

    // A file: going in does nothing, a double click selects it.
    View->Items[1]->SetSelected(true);
    // The selected entry is a file, so going into it leaves the current folder unchanged.
    Browser().GoIntoSelectedFolder();
    EXPECT_EQ(Browser().CurrentFolder, Folder);
    Browser().DisplayDblClick();
    EXPECT_EQ(selected, QStringList{Path(QStringLiteral("file.txt"))});

    // A folder: Enter goes in, Backspace comes back up.
    View->Items[0]->SetSelected(true);
    int key = Qt::Key_Return;
    Browser().ViewKeyDown(key, Qt::NoModifier);
    EXPECT_EQ(Browser().CurrentFolder, Path(QStringLiteral("inner")));
    key = Qt::Key_Backspace;
    Browser().ViewKeyDown(key, Qt::NoModifier);
    EXPECT_EQ(Browser().CurrentFolder, Folder);

    // Special folders by their shell number; one without a local place lists nothing.
    EXPECT_EQ(Browser().ListFolder(SpecialFolderCSIDL(sfPrinters)), 0);
    Browser().ListFolder(SpecialFolderCSIDL(sfDrives));
    EXPECT_EQ(Browser().CurrentFolder, QStringLiteral("/"));

    // Nothing above the top; a folder that is gone falls back to a real one.
    Browser().ListFolder(TItemIDList::Root());
    Browser().GoUpOneLevel();
    EXPECT_EQ(Browser().CurrentFolder, QStringLiteral("/"));
    const QString gone = Path(QStringLiteral("gone"));
    QDir().mkpath(gone);
    // The PIDL is made while the folder exists, then the folder is removed. Listing it must land
    // on some existing directory; the test checks only that the result is a directory.
    const TItemIDList gonePIDL = TZarnelFilesystem::PathToPIDL(gone);
    QDir().rmdir(gone);
    Browser().ListFolder(gonePIDL);
    EXPECT_TRUE(QFileInfo(Browser().CurrentFolder).isDir());
}

TEST_F(ZarnelFilesystemTest, KnownFoldersListTheDesktopsFolders) {
    struct Case {
        const char* Id;
        QString Expected; // empty: nothing is listed
    } cases[] = {
        {"{33E28130-4E1E-4676-835A-98395C3BC3BB}", Home.File("Pictures")},  // pictures
        {"{FDD39AD0-238F-46AF-ADB4-6C85480369C7}", Home.File("Documents")}, // documents
        {"{B4BFCC3A-DB2C-424C-B029-7FE99A87C641}", Home.File("Desktop")},   // desktop
        {"{5E6C858F-0E22-4760-9AFE-EA3317B67173}", Home.Path()},            // the home folder
        {"{0AC0837C-BBF8-452A-850D-79D08E667CA7}", "/"},                    // the computer
        {"{4BD8D571-6D19-48D3-BE97-422220080E43}", ""},                     // music: not there
        {"{00000000-1111-2222-3333-444444444444}", ""},                     // unknown
    };
    // Only these three are created, so the music folder is absent and its case lists nothing.
    for (const char* made : {"Pictures", "Documents", "Desktop"})
        QDir().mkpath(Home.File(made));
    Touch(Home.File("Pictures/photo.jpg"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Id);
        // Listing the test folder first shows that a failed lookup leaves the current folder as it
        // was.
        Browser().ListFolder(Folder);
        const int listed = Browser().ListFolder(QUuid::fromString(QLatin1String(c.Id)));
        EXPECT_EQ(Browser().CurrentFolder, c.Expected.isEmpty() ? Folder : c.Expected);
        if (c.Expected.isEmpty()) {
            EXPECT_EQ(listed, 0);
        }
    }
    // The pictures folder resolves to the home's Pictures folder, holding the single photo created
    // above.
    Browser().ListFolder(QUuid::fromString(QLatin1String("{33E28130-4E1E-4676-835A-98395C3BC3BB}")));
    EXPECT_EQ(ListedNames(), QStringList{"photo.jpg"});
}

TEST_F(ZarnelFilesystemTest, ListingFinishedFiresOnceTheQueueIsEmpty) {
    Touch(Path(QStringLiteral("a.txt")));
    Touch(Path(QStringLiteral("b.txt")));
    int finished = 0;
    // When the handler runs, the in-queue must already be empty, so the end of the listing is
    // reported only after every entry has been taken from the queue.
    Browser().OnListingFinished = [&](TZarnelFilesystem*) {
        EXPECT_EQ(View->InQueue.Count(), 0);
        ++finished;
    };
    Browser().ListFolder(Folder);
    // The fixture turns multithreading off, so the whole listing, the end event included, is done
    // by the time ListFolder returns.
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(View->Items.size(), 2u);
}

// A large folder is listed a slice of time at a time: between two turns of
// the event loop the listing adds entries and makes them selectable for a
// slice, in both sort modes, and its end waits for the queue the same way. The slice clock moves by what the
// work costs: 1 ms to add an entry, 1 ms to attach it.
TEST_F(ZarnelFilesystemTest, AListingMakesItsEntriesSelectableASliceOfTimeATurn) {
    const int count = 200;
    // Zero-padded names (f000 to f199) make name order equal to creation order.
    for (int i = 0; i < count; ++i)
        Touch(Path(QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0'))));
    for (const TZarnelSortCriteria sort : {sscName, sscSize}) {
        SCOPED_TRACE(sort == sscName ? "by name" : "by size");
        Browser().SortCriteria = sort;
        qint64 now = 0;
        // The slice clock is replaced by a counter that moves one step when an entry is added and
        // one when the view attaches it, so the total is 2 × 200 = 400.
        View->SliceClock = [&now] { return now; };
        Browser().OnAddFileItem = [&now](TZarnelFilesystem*, TZarnelItem*, TZarnelFileData*) { ++now; };
        View->OnItemAdded = [&now](TZarnel*, TZarnelItem*) { ++now; };
        int finished = 0;
        Browser().OnListingFinished = [&](TZarnelFilesystem*) { ++finished; };
        // A turn of the event loop: how much work the listing did since the last.
        std::vector<qint64> turns;
        // A zero-interval timer fires whenever ListFolder lets the event loop turn, and records
        // the work counter at that moment.
        QTimer turn;
        turn.setInterval(0);
        QObject::connect(&turn, &QTimer::timeout, [&] { turns.push_back(now); });
        turn.start();
        Browser().ListFolder(Folder);
        turn.stop();
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(View->Items.size(), size_t(count));
        EXPECT_EQ(now, 2 * count);
        qint64 before = 0;
        for (const qint64 at : turns) {
            // Between two turns the listing may do at most one slice of work plus two overrunning
            // steps, since the slice is checked only after an add or an attach.
            EXPECT_LE(at - before, TZarnelFilesystem::ListingSliceMs + 2) << "at " << at;
            before = at;
        }
        // Caps the number of turns at the total work divided by the slice length, plus a few for
        // the start and the end, so that turns without work stay bounded.
        EXPECT_LE(turns.size(), size_t(2 * count / TZarnelFilesystem::ListingSliceMs + 4));
        // Resets the hooks so that the second sort mode and the later tests run on the real clock.
        View->SliceClock = nullptr;
        View->OnItemAdded = nullptr;
        Browser().OnAddFileItem = nullptr;
        Browser().OnListingFinished = nullptr;
    }
}

TEST_F(ZarnelFilesystemTest, PoolLoadsIconsAndDropsThoseOfAnOldListing) {
    TFreeImageLibraryReference codec;
    if (!FreeImageLoaded()) GTEST_SKIP() << "codec library not installed";
    // 240 × 120 scaled into the 120 × 120 box halves both sides, which gives the 120 × 60 checked
    // below.
    QImage picture(240, 120, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(Path(QStringLiteral("red.png"))));
    Browser().ItemFileProperties.Icon.Visible = true;
    Browser().SetMultiThreadedFilesystem(true);
    Browser().ListFolder(Folder);
    ASSERT_TRUE(Browser().IconLoaderThreadsActive());
    View->ParseInQueueAll();
    ASSERT_EQ(View->Items.size(), 1u);
    QElapsedTimer timer;
    timer.start();
    // The worker threads deliver the icon through the in-queue, so the queue is drained repeatedly
    // for up to ten seconds.
    while (View->Items[0]->PictureItems.empty() && timer.elapsed() < 10000) {
        View->ParseInQueueAll();
        QThread::msleep(5);
    }
    ASSERT_EQ(View->Items[0]->PictureItems.size(), 1u);
    const TBitmap32* icon = View->Items[0]->PictureItems[0]->Picture();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->Width(), 120); // shrunk into the 120 x 120 box, aspect kept
    EXPECT_EQ(icon->Height(), 60);

    // An icon made for an older listing never reaches the new one's items.
    auto late = std::make_unique<TZarnelItemPicture>();
    // The stray picture is stamped with the current listing ID and tied to item 0 by pointer and
    // GUID; ReloadList then starts a new listing, which makes that ID stale before the picture is
    // queued.
    late->ListingID = Browser().CurrentListingID;
    late->Parent = View->Items[0].get();
    late->ParentGUID = View->Items[0]->GUID;
    Browser().ReloadList();
    View->InQueue.Add(std::move(late));
    View->ParseInQueueAll();
    // Turning multithreading off stops the pool.
    Browser().SetMultiThreadedFilesystem(false);
    EXPECT_FALSE(Browser().IconLoaderThreadsActive());
    for (const auto& item : View->Items)
        EXPECT_LE(item->PictureItems.size(), 1u);
}

// The icon pool's threads at work while the list is driven, listed anew and
// destroyed (also run under ThreadSanitizer; the view stays hidden, so that
// no painting mixes the platform's own threads in).
TEST_F(ZarnelFilesystemTest, IconWorkersMeetNewListingsAndTheListsEnd) {
    TFreeImageLibraryReference codec;
    if (!FreeImageLoaded()) GTEST_SKIP() << "codec library not installed";
    View->hide();
    QImage picture(160, 120, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    // Twenty-four pictures, p00 to p23, each needing a thumbnail from the pool.
    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE(picture.save(Path(QStringLiteral("p%1.png").arg(i, 2, 10, QLatin1Char('0')))));
    Browser().ItemFileProperties.Icon.Visible = true;
    Browser().SetMultiThreadedFilesystem(true);
    for (int round = 0; round < 3; ++round) {
        Browser().ListFolder(Folder);
        Tick(3);
        Browser().ReloadList(); // while the workers still make the last listing's icons
        QElapsedTimer timer;
        timer.start();
        auto withIcons = [this] {
            return std::count_if(View->Items.begin(), View->Items.end(),
                                 [](const auto& item) { return !item->PictureItems.empty(); });
        };
        // Waits up to twenty seconds for every item to have a picture, advancing frames so that
        // the delivered icons get attached.
        while (withIcons() < 24 && timer.elapsed() < 20000) {
            Tick();
            QThread::msleep(2);
        }
        ASSERT_EQ(View->Items.size(), 24u);
        EXPECT_EQ(withIcons(), 24);
        // Exactly one picture per item: nothing from the abandoned listing is added on top.
        for (const auto& item : View->Items)
            EXPECT_EQ(item->PictureItems.size(), 1u);
    }
    // Gone while the workers load the icons of a fresh listing.
    Browser().ReloadList();
    // Destroys the view while the workers are busy with the fresh listing; the test relies on this
    // returning without a crash.
    View.reset();
}

TEST_F(ZarnelFilesystemTest, RenamedAndChangedEntriesRewriteTheirRows) {
    Touch(Path(QStringLiteral("old.txt")), 10);
    Browser().ListFolder(Folder);
    ListedNames();
    ASSERT_EQ(View->Items.size(), 1u);
    TZarnelItem* item = View->Items[0].get();
    // The second text item holds the type description, which must change when the extension does.
    const QString oldType = item->TextItems[1]->Text;

    ASSERT_TRUE(QFile::rename(Path(QStringLiteral("old.txt")), Path(QStringLiteral("new.png"))));
    Browser().UpdateItemName(item, TZarnelFilesystem::PathToPIDL(Path(QStringLiteral("new.png"))));
    EXPECT_EQ(ListedNames(), QStringList{QStringLiteral("new.png")});
    const TZarnelFileData* data = TZarnelFilesystem::FileDataOf(item);
    EXPECT_EQ(data->FileName, Path(QStringLiteral("new.png")));
    // After the rename, the row shows the description of the new type, taken from the refreshed
    // file data.
    EXPECT_NE(item->TextItems[1]->Text, oldType);
    EXPECT_EQ(item->TextItems[1]->Text, data->Description);
    EXPECT_EQ(item->TextItems[0]->ColumnIndex, 1);

    Touch(Path(QStringLiteral("new.png")), 2048);
    // UpdateItem reads the file again; the size goes into the data and into the third text item,
    // formatted by FormatByteSize.
    Browser().UpdateItem(item, TZarnelFilesystem::PathToPIDL(Path(QStringLiteral("new.png"))));
    EXPECT_EQ(data->Size, 2048);
    ASSERT_GE(item->TextItems.size(), 3u);
    EXPECT_EQ(item->TextItems[2]->Text, FormatByteSize(2048));
    EXPECT_EQ(item->TextItems[0]->Text, QStringLiteral("new.png"));
}

TEST_F(ZarnelFilesystemTest, DriveRootShowsUsageBarAndText) {
    // Adding the root path yields a drive entry that carries usage figures.
    Browser().AddItem(QStringLiteral("/"));
    View->ParseInQueueAll();
    ASSERT_EQ(View->Items.size(), 1u);
    TZarnelItem* item = View->Items[0].get();
    const TZarnelFileData* data = TZarnelFilesystem::FileDataOf(item);
    ASSERT_TRUE(data->IsDrive);
    // Without a reported size there is nothing to draw, so the test is skipped.
    if (data->DriveSize == 0) GTEST_SKIP() << "no size for the root file system";
    TZarnelItemPicture* bar = TZarnelFilesystem::UsageBarPicture(item);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->Picture()->Width(), 200);
    bool usageText = false;
    for (const auto& text : item->TextItems)
        usageText |=
            text->Text.contains(QStringLiteral(" free, ")) && text->Text.endsWith(QStringLiteral("% full"));
    EXPECT_TRUE(usageText);

    // A narrower column draws a narrower bar; one too narrow for a bar keeps the last.
    bool ignored = true;
    // At a column width of 100 the bar becomes 100 − 1 − 4 = 95 pixels wide.
    View->OnColumnResizeInternal(View.get(), View->Columns[1].get(), 100, ignored);
    EXPECT_EQ(bar->Picture()->Width(), 100 - 1 - 4);
    // A width of 8 is too narrow for a bar, so the previous 95-pixel bar stays.
    View->OnColumnResizeInternal(View.get(), View->Columns[1].get(), 8, ignored);
    EXPECT_EQ(bar->Picture()->Width(), 95);

    // Added while the bar would be under 5 pixels: no bar at all.
    View->Clear(false);
    // Combined with the description offset, this leaves less than five pixels, so the entry is
    // added without a usage bar.
    View->Columns[1]->SetWidth(40);
    Browser().ItemFileProperties.Description.X = 32;
    Browser().AddItem(QStringLiteral("/"));
    View->ParseInQueueAll();
    ASSERT_EQ(View->Items.size(), 1u);
    EXPECT_FALSE(TZarnelFilesystem::UsageBarPicture(View->Items[0].get()));
}

TEST_F(ZarnelFilesystemTest, FailedListingStillTellsItsEndAndWatchesTheFolder) {
    Touch(Path(QStringLiteral("a.txt")));
    Touch(Path(QStringLiteral("b.txt")));
    int finished = 0;
    Browser().OnListingFinished = [&](TZarnelFilesystem*) { ++finished; };
    Browser().OnListingProgress = [](TZarnelFilesystem*, int progress, int) {
        // The exception thrown at the first progress report leaves ListFolder, yet the end of the
        // listing is still reported exactly once.
        if (progress == 1) throw EInvalidOperation(QStringLiteral("stop"));
    };
    EXPECT_THROW(Browser().ListFolder(Folder), EInvalidOperation);
    EXPECT_EQ(finished, 1);

    Browser().OnListingProgress = nullptr;
    Browser().ListFolder(Folder);
    // After a successful listing, the change notifier watches exactly the listed folder, without
    // its subfolders.
    EXPECT_TRUE(Browser().ShellChangeNotifier->Active());
    ASSERT_EQ(Browser().ShellChangeNotifier->Items().size(), 1u);
    EXPECT_EQ(Browser().ShellChangeNotifier->Items()[0].PIDL(), TZarnelFilesystem::PathToPIDL(Folder));
    EXPECT_FALSE(Browser().ShellChangeNotifier->Items()[0].WatchSubTree());
}

namespace {
// A data record of its own type, used to check that the browser keeps the object that
// OnNeedDataClass supplies.
struct TTaggedFileData : TZarnelFileData {
    QString Tag = QStringLiteral("mine");
};
} // namespace

TEST_F(ZarnelFilesystemTest, EventsChooseTheDataClassAndRefuseEntries) {
    Touch(Path(QStringLiteral("a.txt")));
    Touch(Path(QStringLiteral("b.txt")));
    QStringList asked;
    // The handler records each file it is asked about and hands back a new tagged record.
    Browser().OnNeedDataClass = [&](TZarnelFilesystem*, const TItemIDList&, const QString& fileName,
                                    TZarnelFileData*& data) {
        asked << fileName;
        data = new TTaggedFileData;
    };
    Browser().OnCanAdd = [](TZarnelFilesystem*, const TItemIDList&, const QString& fileName, bool,
                            bool& add) { add = fileName != QStringLiteral("b.txt"); };
    int added = 0;
    Browser().OnAddFileItem = [&](TZarnelFilesystem*, TZarnelItem*, TZarnelFileData* data) {
        EXPECT_TRUE(dynamic_cast<TTaggedFileData*>(data));
        ++added;
    };
    Browser().ListFolder(Folder);
    EXPECT_EQ(ListedNames(), QStringList{QStringLiteral("a.txt")});
    EXPECT_EQ(added, 1);
    // Only a.txt reaches the data class request: b.txt is refused by OnCanAdd first, and FileCount
    // counts only the file that was added.
    EXPECT_EQ(asked, QStringList{Path(QStringLiteral("a.txt"))});
    EXPECT_EQ(Browser().FileCount, 1);
}
