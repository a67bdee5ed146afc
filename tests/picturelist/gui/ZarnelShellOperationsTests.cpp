// The file browser's disk operations on temporary folders: live updates
// from the change notifier, rename on disk, delete to the trash, drops,
// drag data, the context menu, and the mends of focus, arrows, sorting and
// themes.

#include "TestSupport.h"
#include "ZarnelFilesystemFixture.h"
#include "imaging/FreeImageBinding.h"
#include "picturelist/ZarnelFileOperations.h"
#include "picturelist/ZarnelFilesystem.h"
#include "picturelist/ZarnelPictures.h"
#include "platform/MathUtils.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <future>
#include <linux/fs.h>
#include <memory>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

void Touch(const QString& path, const QByteArray& bytes = QByteArray("x")) {
    WriteWholeFile(path, bytes);
}

// Makes a folder take no new entries: no write permission, and for root
// (whom permissions do not stop) the immutable attribute. False when the
// folder still takes them.
bool LockFolder(const QString& folder, bool locked) {
    const QByteArray path = QFile::encodeName(folder);
    ::chmod(path.constData(), locked ? 0555 : 0755);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int attributes = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0) {
        attributes = locked ? attributes | FS_IMMUTABLE_FL : attributes & ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &attributes);
    }
    if (fd >= 0) ::close(fd);
    return (::access(path.constData(), W_OK) != 0) == locked;
}

// A folder locked while this lives.
class TLockedFolder {
public:
    explicit TLockedFolder(const QString& folder) : FFolder(folder), FLocked(LockFolder(folder, true)) {}
    ~TLockedFolder() { LockFolder(FFolder, false); }
    bool Locked() const { return FLocked; }

private:
    QString FFolder;
    bool FLocked;
};

// Processor time of the calling thread, in nanoseconds.
int64_t ThreadNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Exchanges two entries at once (a folder and a link), as another user's
// shell does; false when the disk cannot.
bool Exchange(const QString& a, const QString& b) {
    return ::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD, QFile::encodeName(b).constData(),
                       RENAME_EXCHANGE) == 0;
}

QStringList Sorted(QStringList list) {
    list.sort();
    return list;
}

} // namespace

class ZarnelShellOperationsTest : public ZarnelFilesystemFixture {
public:
    QString Outside;

    void SetUp() override {
        ZarnelFilesystemFixture::SetUp();
        Browser().AnimationOptions.DeleteAnimation = false;
        // Drops and deletes are told as they went, however slow the machine.
        Browser().DropWaitMilliseconds = -1;
        Browser().DeleteWaitMilliseconds = -1;
        Outside = Home.File(QStringLiteral("outside"));
        QDir().mkpath(Outside);
    }

    // Names ending in "/" are folders.
    void Make(const QStringList& names) {
        for (const QString& name : names) {
            if (name.endsWith(QLatin1Char('/')))
                QDir().mkpath(Path(name.chopped(1)));
            else
                Touch(Path(name));
        }
    }

    // Pumps events (and host ticks) until done holds or twenty seconds pass.
    bool WaitFor(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > 20000) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            Tick();
            QThread::msleep(5);
        }
        return true;
    }

    TZarnelItem* ItemNamed(const QString& name) {
        View->ParseInQueueAll();
        for (const auto& item : View->Items) {
            const TZarnelFileData* data = TZarnelFilesystem::FileDataOf(item.get());
            if (data && QFileInfo(data->FileName).fileName() == name) return item.get();
        }
        return nullptr;
    }

    void SelectOnly(const QString& name) {
        TZarnelItem* item = ItemNamed(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        View->SetSelected(item);
    }

    // A drop of files at a display point.
    // answered receives what the drop tells the dragging program.
    bool Drop(const QStringList& files, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
              Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction, Qt::DropAction* answered = nullptr) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& file : files)
            urls << QUrl::fromLocalFile(file);
        data.setUrls(urls);
        return DropData(data, at, modifiers, actions, answered);
    }
    // The same with the data a drag carries.
    bool DropData(const QMimeData& data, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                  Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction,
                  Qt::DropAction* answered = nullptr) {
        // As a drag arrives: it enters, moves, and drops.
        QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(View->Display, &enter);
        QDragMoveEvent move(at, actions, &data, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(View->Display, &move);
        QDropEvent event(QPointF(at), actions, &data, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(View->Display, &event);
        if (answered) *answered = event.dropAction();
        return event.isAccepted() && event.dropAction() != Qt::IgnoreAction;
    }

    QPoint CentreOf(const QString& name) {
        TZarnelItem* item = ItemNamed(name);
        return item ? QPoint(item->GetX() + 40, item->GetY() + 20) : QPoint(-1, -1);
    }
    // Left of every item: empty space.
    QPoint Empty() const { return QPoint(2, 5); }
};

TEST_F(ZarnelShellOperationsTest, DiskChangesOfTheListedFolderShowInTheList) {
    struct Case {
        const char* Name;
        QStringList Before;
        std::function<void(ZarnelShellOperationsTest&)> Act;
        QStringList After;
        int Files;
        int Folders;
    } cases[] = {
        {"create", {"c.txt"}, [](auto& t) { Touch(t.Path("b.txt")); }, {"b.txt", "c.txt"}, 2, 0},
        {"mkdir", {"a.txt"}, [](auto& t) { QDir().mkdir(t.Path("sub")); }, {"sub", "a.txt"}, 1, 1},
        {"delete", {"a.txt", "b.txt"}, [](auto& t) { QFile::remove(t.Path("a.txt")); }, {"b.txt"}, 1, 0},
        {"rmdir", {"a.txt", "sub/"}, [](auto& t) { QDir().rmdir(t.Path("sub")); }, {"a.txt"}, 1, 0},
        {"rename",
         {"a.txt", "b.txt"},
         [](auto& t) { QFile::rename(t.Path("a.txt"), t.Path("c.txt")); },
         {"b.txt", "c.txt"},
         2,
         0},
        {"rename over another",
         {"a.txt", "c.txt"},
         [](auto& t) { ::rename(QFile::encodeName(t.Path("a.txt")), QFile::encodeName(t.Path("c.txt"))); },
         {"c.txt"},
         1,
         0},
        {"move in",
         {"a.txt"},
         [](auto& t) {
             Touch(t.Outside + "/in.txt");
             QFile::rename(t.Outside + "/in.txt", t.Path("in.txt"));
         },
         {"a.txt", "in.txt"},
         2,
         0},
        {"move out",
         {"a.txt", "b.txt"},
         [](auto& t) { QFile::rename(t.Path("b.txt"), t.Outside + "/b.txt"); },
         {"a.txt"},
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(Folder).removeRecursively();
        QDir().mkpath(Folder);
        Make(c.Before);
        Browser().ListFolder(Folder);
        ASSERT_EQ(Sorted(ListedNames()).size(), c.Before.size());
        c.Act(*this);
        // New entries take their place in the sort order.
        EXPECT_TRUE(WaitFor([&] { return ListedNames() == c.After; }))
            << ListedNames().join(',').toStdString();
        EXPECT_EQ(Browser().FileCount, c.Files);
        EXPECT_EQ(Browser().FolderCount, c.Folders);
    }
}

TEST_F(ZarnelShellOperationsTest, ABurstOfNewEntriesIsTakenInBatchesOrByOneNewListing) {
    // Each poll stands for one turn of the event loop that reads the notifier.
    TMalvoShellChangeNotifier& notifier = *Browser().ShellChangeNotifier;
    int listings = 0;
    bool listing = false, nested = false;
    Browser().OnFolderChange = [&](TZarnelFilesystem*, const TItemIDList&, const QString&) {
        nested = nested || listing;
        listing = true;
        ++listings;
    };
    Browser().OnListingFinished = [&](TZarnelFilesystem*) { listing = false; };
    Browser().ListFolder(Folder);
    listings = 0;
    notifier.ChangesPerSlice = 10;
    notifier.SliceMilliseconds = 60000;
    auto makeFolders = [this](const QString& prefix, int count) {
        for (int i = 0; i < count; ++i)
            QDir().mkdir(Path(prefix + QString::number(100 + i)));
    };

    // Two turns of the notifier, then the browser's batches until none waits.
    int shownBeforeBatch = 0;
    auto deliver = [&] {
        notifier.Poll();
        notifier.Poll();
        shownBeforeBatch = Count();
        const int waiting = Browser().PendingChanges();
        while (Browser().PendingChanges() > 0)
            Browser().FlushChanges();
        return waiting;
    };

    // Reported entries wait for a batch; the notifier's slice adds nothing itself.
    makeFolders("a", 20);
    EXPECT_EQ(deliver(), 20);
    EXPECT_EQ(shownBeforeBatch, 0);
    EXPECT_EQ(ListedNames().size(), 20);
    EXPECT_EQ(Browser().FolderCount, 20);
    EXPECT_EQ(listings, 0);

    // Many entries gone at once leave together, without gliding out one by one.
    View->AnimationOptions.DeleteAnimation = true;
    for (int i = 0; i < 18; ++i)
        QDir().rmdir(Path("a" + QString::number(100 + i)));
    deliver();
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(Browser().FolderCount, 2);
    View->AnimationOptions.DeleteAnimation = false;
    makeFolders("a", 18);
    deliver();
    EXPECT_EQ(ListedNames().size(), 20);

    // More waiting than is worth taking one by one: one new listing.
    notifier.MaxPendingChanges = 20;
    makeFolders("b", 15);
    notifier.Poll();
    makeFolders("c", 15);
    notifier.Poll();
    notifier.Poll();
    EXPECT_EQ(Browser().PendingChanges(), 0);
    EXPECT_TRUE(WaitFor([&] { return listings == 1 && !listing && ListedNames().size() == 50; }))
        << listings << " listings, " << ListedNames().size() << " listed";
    EXPECT_EQ(Browser().FolderCount, 50);

    // The folder lost its notifications while it was being listed: it is
    // listed once more after that listing, never inside it.
    listings = 0;
    bool asked = false;
    Browser().OnListingProgress = [&](TZarnelFilesystem* sender, int, int) {
        if (asked) return;
        asked = true;
        sender->ShellChangeNotifier->HandleChangeNotification(msceUpdateDir, sender->CurrentPIDL, {});
        QCoreApplication::processEvents();
    };
    Browser().ReloadList();
    EXPECT_TRUE(WaitFor([&] { return listings == 2 && !listing; })) << listings;
    EXPECT_FALSE(nested);
    EXPECT_EQ(ListedNames().size(), 50);
}

// A new entry takes its sorted place: gliding there in a short list, at
// once in a long one, where a glide of every entry would hold the window.
TEST_F(ZarnelShellOperationsTest, NewEntriesGlideToTheirPlacesOnlyInAShortList) {
    for (const bool glides : {true, false}) {
        SCOPED_TRACE(glides ? "short list" : "long list");
        QDir(Folder).removeRecursively();
        QDir().mkpath(Folder);
        Make({"b.txt", "d.txt", "f.txt"});
        Browser().SortGlideAtMost = glides ? 10 : 3;
        Browser().ListFolder(Folder);
        ListedNames();
        Settle();
        Touch(Path("a.txt"));
        const QStringList sorted{"a.txt", "b.txt", "d.txt", "f.txt"};
        ASSERT_TRUE(WaitFor([&] { return ListedNames() == sorted; }))
            << ListedNames().join(',').toStdString();
        EXPECT_EQ(std::any_of(View->Items.begin(), View->Items.end(),
                              [](const auto& item) { return item->AnimState == asReposition; }),
                  glides);
        Settle();
    }
}

TEST_F(ZarnelShellOperationsTest, WrittenFileRefreshesItsItemInsteadOfAddingOne) {
    // At 144 DPI: the refreshed item keeps its scaled height and fonts.
    View->SetScale(1.5);
    Make({"a.txt"});
    Browser().ListFolder(Folder);
    ListedNames();
    TZarnelItem* item = ItemNamed("a.txt");
    const int height = item->Height;
    const qreal nameSize = item->TextItems.front()->Font.Font.pointSizeF();
    EXPECT_EQ(height, 186);
    Touch(Path("a.txt"), QByteArray(3000, 'y'));
    EXPECT_TRUE(WaitFor([&] {
        const TZarnelFileData* data = TZarnelFilesystem::FileDataOf(ItemNamed("a.txt"));
        return data && data->Size == 3000;
    }));
    EXPECT_EQ(ListedNames(), QStringList{"a.txt"});
    EXPECT_EQ(Browser().FileCount, 1);
    EXPECT_EQ(item->Height, height);
    EXPECT_EQ(item->TextItems.front()->Font.Font.pointSizeF(), nameSize);
}

TEST_F(ZarnelShellOperationsTest, OnlyEntriesAListingWouldShowAreAdded) {
    Browser().ShowHidden = false;
    Make({"a.txt", "b.txt", "c.txt"});
    Browser().ListFolder(Folder);
    EXPECT_EQ(Sorted(ListedNames()), (QStringList{"a.txt", "b.txt", "c.txt"}));
    // Taken off the list, not off the disk: writing the file brings it not back.
    SelectOnly("b.txt");
    Browser().DeleteSelected();
    EXPECT_TRUE(QFile::exists(Path("b.txt")));
    Touch(Path("b.txt"), "written");
    // A hidden file, created or renamed in, stays hidden; so does a listed
    // one renamed to a hidden name.
    Touch(Path(".hidden"), "h");
    Touch(Outside + "/.moved", "m");
    ASSERT_EQ(::rename(QFile::encodeName(Outside + "/.moved"), QFile::encodeName(Path(".moved"))), 0);
    ASSERT_EQ(::rename(QFile::encodeName(Path("c.txt")), QFile::encodeName(Path(".c.txt"))), 0);
    // A new file marks the end: the changes before it have been taken.
    Touch(Path("d.txt"));
    EXPECT_TRUE(WaitFor([&] { return ItemNamed("d.txt") != nullptr; }));
    EXPECT_EQ(Sorted(ListedNames()), (QStringList{"a.txt", "d.txt"}));
}

TEST_F(ZarnelShellOperationsTest, NamesThatAreNotUtf8ComeAndGoWithTheDisk) {
    Make({"a.txt"});
    Browser().ListFolder(Folder);
    ListedNames();
    const QByteArray bytes = QFile::encodeName(Folder) + "/caf\xE9.png";
    const int fd = ::open(bytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const QString shown = QString::fromUtf8("caf\xEF\xBF\xBD.png");
    EXPECT_TRUE(WaitFor([&] { return ListedNames().contains(shown); }));
    ASSERT_EQ(::unlink(bytes.constData()), 0);
    EXPECT_TRUE(WaitFor([&] { return !ListedNames().contains(shown); }));
    EXPECT_EQ(ListedNames(), QStringList{"a.txt"});
}

TEST_F(ZarnelShellOperationsTest, SavesThroughATemporaryFileShowTheSavedFile) {
    // Programs save by writing a temporary file and renaming it into place.
    // The item shows the saved file: its size, date and picture.
    TFreeImageLibraryReference codec;
    Browser().ItemFileProperties.Icon.Visible = true;
    auto picture = [](const QString& path, Qt::GlobalColor colour, int width) {
        QImage image(width, width * 3 / 4, QImage::Format_RGB32);
        image.fill(colour);
        EXPECT_TRUE(image.save(path, "PNG"));
        // An old date, so that a date kept from before shows.
        const timespec times[2] = {{1300000000, 0}, {1300000000, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    };
    struct Case {
        const char* Name;
        bool Listed;          // photo.png is listed before the save
        bool TemporaryIsRead; // the temporary file's creation is read while it exists
    } cases[] = {
        {"new file, temporary name gone before it was read", false, false},
        {"new file, temporary name listed first", false, true},
        {"over a listed file, temporary name gone", true, false},
        {"over a listed file, temporary name listed first", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(Folder).removeRecursively();
        QDir().mkpath(Folder);
        if (c.Listed) picture(Path("photo.png"), Qt::red, 40);
        Browser().ListFolder(Folder);
        TZarnelItem* listed = ItemNamed("photo.png");
        ASSERT_EQ(listed != nullptr, c.Listed);

        const QString temporary = Path(".photo.png.tmp1");
        picture(temporary, Qt::green, 80);
        if (c.TemporaryIsRead) {
            ASSERT_TRUE(WaitFor([&] { return ItemNamed(".photo.png.tmp1") != nullptr; }));
        }
        ASSERT_EQ(::rename(QFile::encodeName(temporary), QFile::encodeName(Path("photo.png"))), 0);

        const QFileInfo saved(Path("photo.png"));
        EXPECT_TRUE(WaitFor([&] {
            const TZarnelFileData* data = TZarnelFilesystem::FileDataOf(ItemNamed("photo.png"));
            return ListedNames() == QStringList{"photo.png"} && data && data->Size == saved.size() &&
                   data->LastWriteTime == saved.lastModified().toMSecsSinceEpoch();
        })) << ListedNames().join(',').toStdString();
        EXPECT_EQ(Browser().FileCount, 1);
        TZarnelItem* item = ItemNamed("photo.png");
        ASSERT_NE(item, nullptr);
        // A listed file keeps its item.
        if (c.Listed) {
            EXPECT_EQ(item, listed);
        }
        if (FreeImageLoaded()) {
            ASSERT_FALSE(item->PictureItems.empty());
            ASSERT_NE(item->PictureItems.front()->Picture(), nullptr);
            const TBitmap32& icon = *item->PictureItems.front()->Picture();
            EXPECT_EQ(icon.Pixel(icon.Width() / 2, icon.Height() / 2) & 0xFFFFFF, 0x00FF00u);
        }
    }
}

TEST_F(ZarnelShellOperationsTest, F2RenamesTheFileOnDisk) {
    TRecordingErrorSink errors;
    struct Case {
        QString NewName;
        bool ShowExtension;
        QString ExpectedFile; // the file's name afterwards
        QString ExpectedRow;
        QString Reason; // what the message says; none when empty
    } cases[] = {
        {"holiday.jpg", true, "holiday.jpg", "holiday.jpg", ""},
        {"holiday.png", false, "holiday.png", "holiday", ""},
        {"other.jpg", true, "photo.tar.jpg", "photo.tar.jpg",
         "exists in this folder already"}, // never replaced
        {"a/b.jpg", true, "photo.tar.jpg", "photo.tar.jpg", "must not contain \"/\""},
        {"", true, "photo.tar.jpg", "photo.tar.jpg", "must not be empty"},
        {"..", true, "photo.tar.jpg", "photo.tar.jpg", "name no entry of their own"},
        {QString(300, QChar(0xE9)), true, "photo.tar.jpg", "photo.tar.jpg", "too long: 600 bytes"},
        {"photo.tar.jpg", true, "photo.tar.jpg", "photo.tar.jpg", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.NewName.left(20).toStdString());
        QDir(Folder).removeRecursively();
        QDir().mkpath(Folder);
        Make({"photo.tar.jpg", "other.jpg"});
        errors.Messages.clear();
        Browser().ShowFileExtension = c.ShowExtension;
        Browser().ListFolder(Folder);
        SelectOnly("photo.tar.jpg");
        TZarnelItem* item = View->Selected();
        int key = Qt::Key_F2;
        View->ViewKeyDown(key, Qt::NoModifier);
        ASSERT_TRUE(View->IsEditing());
        // The whole name, also with extensions hidden; the part before the last dot selected.
        EXPECT_EQ(View->CaptionEdit->text(), QStringLiteral("photo.tar.jpg"));
        EXPECT_EQ(View->CaptionEdit->selectedText(), QStringLiteral("photo.tar"));
        View->CaptionEdit->setText(c.NewName);
        int enter = Qt::Key_Return;
        View->EditKeyDown(enter, Qt::NoModifier);
        EXPECT_FALSE(View->IsEditing());

        const TZarnelFileData* data = TZarnelFilesystem::FileDataOf(item);
        EXPECT_EQ(data->FileName, Path(c.ExpectedFile));
        EXPECT_TRUE(QFile::exists(Path(c.ExpectedFile)));
        EXPECT_TRUE(QFile::exists(Path("other.jpg")));
        EXPECT_EQ(ReadWholeFile(Path("other.jpg")), QByteArray("x"));
        EXPECT_EQ(item->TextItems.front()->Text, c.ExpectedRow);
        ASSERT_EQ(errors.Messages.size(), c.Reason.isEmpty() ? 0 : 1);
        if (!c.Reason.isEmpty()) {
            EXPECT_TRUE(errors.Messages.front().contains(c.Reason)) << errors.Messages.front().toStdString();
        }
        // The notifier's report of our own rename changes nothing more.
        QCoreApplication::processEvents();
        EXPECT_EQ(ListedNames().size(), 2);
    }
}

TEST_F(ZarnelShellOperationsTest, RenameNeedsTheRenameRightAndHonoursTheVeto) {
    Make({"a.txt"});
    Browser().ListFolder(Folder);
    SelectOnly("a.txt");
    TZarnelFileData* data = TZarnelFilesystem::FileDataOf(View->Selected());
    data->SHAttributes &= ~SFGAO_CANRENAME;
    int key = Qt::Key_F2;
    View->ViewKeyDown(key, Qt::NoModifier);
    EXPECT_FALSE(View->IsEditing());

    data->SHAttributes |= SFGAO_CANRENAME;
    Browser().AllowRename = false;
    const QPoint at = CentreOf("a.txt");
    View->RenameAtPos(at.x(), at.y()); // the middle button
    EXPECT_FALSE(View->IsEditing());
    Browser().AllowRename = true;
    View->RenameAtPos(at.x(), at.y());
    EXPECT_TRUE(View->IsEditing());
    View->CancelEdit();

    // An editor the host opens changes the row alone, never the file.
    View->Edit(View->Selected()->Index, -1, -1);
    View->CaptionEdit->setText(QStringLiteral("label"));
    View->ApplyEdit();
    EXPECT_TRUE(QFile::exists(Path("a.txt")));
    EXPECT_EQ(View->Selected()->TextItems.front()->Text, QStringLiteral("label"));
    // Without a name row there is nothing to rename in place.
    Browser().ItemFileProperties.FileName.Visible = false;
    key = Qt::Key_F2;
    View->ViewKeyDown(key, Qt::NoModifier);
    EXPECT_FALSE(View->IsEditing());
    Browser().ItemFileProperties.FileName.Visible = true;

    View->OnItemEdit = [](TZarnel*, TZarnelItem*, TZarnelItemText*, const QString&, const QString&,
                          bool& allow) { allow = false; };
    key = Qt::Key_F2;
    View->ViewKeyDown(key, Qt::NoModifier);
    View->CaptionEdit->setText(QStringLiteral("b.txt"));
    View->ApplyEdit();
    EXPECT_TRUE(QFile::exists(Path("a.txt")));
    EXPECT_FALSE(QFile::exists(Path("b.txt")));
}

TEST_F(ZarnelShellOperationsTest, DeleteMovesSelectedFilesToTheTrash) {
    Make({"a.txt", "b.txt", "keep.txt", "sub/"});
    Touch(Path("sub/inner.txt"));
    Browser().DeleteDeletesFile = true;
    Browser().ListFolder(Folder);
    ListedNames();
    View->SetNoClearSelection(1);
    for (const char* name : {"a.txt", "b.txt", "sub"})
        ItemNamed(name)->SetSelected(true);
    View->SetNoClearSelection(0);
    int key = Qt::Key_Delete;
    View->ViewKeyDown(key, Qt::NoModifier);

    EXPECT_EQ(ListedNames(), QStringList{"keep.txt"});
    EXPECT_EQ(Browser().FileCount, 1);
    EXPECT_EQ(Browser().FolderCount, 0);
    const QString trash = Home.File(".local/share/Trash/files");
    EXPECT_EQ(Sorted(QDir(trash).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)),
              (QStringList{"a.txt", "b.txt", "sub"}));
    EXPECT_TRUE(QFile::exists(trash + "/sub/inner.txt"));
}

TEST_F(ZarnelShellOperationsTest, WhatCannotBeTrashedIsOfferedForDeletionOnce) {
    // A trash that cannot be made: its place is taken by a file. Such a
    // trash once sent files into "files" below the working folder.
    const QString data = Home.File("blocked");
    Touch(data);
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    const QString savedCurrent = QDir::currentPath();
    QDir().mkpath(Home.File("work"));
    QDir::setCurrent(Home.File("work"));
    // mrNone: the box closed without an answer (the program is stopping).
    for (int answer : {int(mrNo), int(mrNone), int(mrYes)}) {
        SCOPED_TRACE(answer);
        QDir(Folder).removeRecursively();
        QDir().mkpath(Folder);
        Make({"a.txt", "b.txt"});
        Browser().DeleteDeletesFile = true;
        Browser().ListFolder(Folder);
        ListedNames();
        View->SelectAll();
        TScriptedPrompter prompter({answer});
        Browser().DeleteSelected();
        EXPECT_EQ(prompter.Questions.size(), 1);
        EXPECT_EQ(QDir(Home.File("work")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        const QStringList expected = answer == mrYes ? QStringList() : QStringList{"a.txt", "b.txt"};
        EXPECT_EQ(Sorted(ListedNames()), expected);
        EXPECT_EQ(QFile::exists(Path("a.txt")), answer != mrYes);
    }
    QDir::setCurrent(savedCurrent);
    qputenv("XDG_DATA_HOME", saved);
}

// A delete for good of a large folder runs beside the window: its progress
// shows in a window of its own while the window's events go on, and Cancel,
// or a close of the window, stops it after the entry in hand and names what
// is left, which stays listed.
TEST_F(ZarnelShellOperationsTest, ADeleteForGoodRunsBesideTheWindowAndStopsWhenCancelledOrClosed) {
    // No trash can be made, so that the files are offered for deletion.
    const QString blocked = Home.File("blocked");
    Touch(blocked);
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocked));
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "cancelled");
        TRecordingErrorSink errors;
        Make({"big/", "keep.txt"});
        for (int i = 0; i < 200; ++i)
            Touch(Path(QStringLiteral("big/f%1.jpg").arg(i, 3, 10, QLatin1Char('0'))));
        Browser().DeleteDeletesFile = true;
        Browser().DeleteWaitMilliseconds = 0;
        Browser().ListFolder(Folder);
        ListedNames();
        SelectOnly("big");
        // The delete waits in its first removal until it is cancelled.
        std::atomic<const TZarnelTransferProgress*> running{nullptr};
        std::promise<void> reached;
        bool first = true;
        TZarnelTransferObserver observer;
        observer.OnStep = [&](TZarnelTransferStep step, const QString&) {
            if (step != ztsRemoved || !first) return;
            first = false;
            reached.set_value();
            for (int waited = 0; waited < 60000; waited += 2) {
                const TZarnelTransferProgress* progress = running;
                if (progress && progress->Cancelled) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        };
        SetTransferObserver(&observer);
        TScriptedPrompter prompter({mrYes});
        Browser().DeleteSelected();
        // The trash, refused, runs beside the window too; then the question.
        ASSERT_TRUE(WaitFor([&] { return prompter.Questions.size() == 1; }));
        std::future<void> inHand = reached.get_future();
        ASSERT_TRUE(
            WaitFor([&] { return inHand.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        ASSERT_EQ(Browser().RunningDeletes(), 1);
        running = Browser().DeleteProgress(0);
        auto* progress = qobject_cast<QProgressDialog*>(Browser().DeleteWindow(0));
        ASSERT_NE(progress, nullptr);
        EXPECT_TRUE(progress->isVisible());
        // The window takes its turns meanwhile.
        bool ticked = false;
        QTimer::singleShot(0, View.get(), [&] { ticked = true; });
        EXPECT_TRUE(WaitFor([&] {
            return ticked && progress->labelText().startsWith("Deleting 1 of 1 items");
        })) << progress->labelText().toStdString();
        EXPECT_EQ(Sorted(ListedNames()), (QStringList{"big", "keep.txt"}));
        if (closed) {
            View->close();
        } else {
            auto* cancel = progress->findChild<QPushButton*>();
            ASSERT_NE(cancel, nullptr);
            cancel->click();
        }
        EXPECT_TRUE(WaitFor([&] { return Browser().RunningDeletes() == 0; }));
        SetTransferObserver(nullptr);
        // The one in hand went; the rest is named, and stays.
        EXPECT_FALSE(QFile::exists(Path("big/f000.jpg")));
        EXPECT_EQ(QDir(Path("big")).entryList(QDir::Files).size(), 199);
        ASSERT_EQ(errors.Messages.size(), 1);
        const QString told = errors.Messages.front();
        // What happened is said: a cancel, or the window closed.
        const QString why = closed ? "the window was closed" : "it was cancelled";
        EXPECT_TRUE(told.startsWith("\"big\" was not deleted whole: " + why +
                                    ". These are left of it:\n"
                                    "  big/f001.jpg\n"))
            << told.toStdString();
        EXPECT_TRUE(told.endsWith("  ... and 189 more")) << told.toStdString();
        EXPECT_EQ(Sorted(ListedNames()), (QStringList{"big", "keep.txt"}));
        View->show();
        QDir(Path("big")).removeRecursively();
    }
    qputenv("XDG_DATA_HOME", saved);
}

// The trash of many entries runs beside the window too: its progress shows
// in a window of its own while the window's events go on, and Cancel, or a
// close of the window, stops it after the entry in hand; what was not moved
// stays listed and is named with what happened, and nothing is offered for
// deletion.
TEST_F(ZarnelShellOperationsTest, ATrashRunsBesideTheWindowAndStopsWhenCancelledOrClosed) {
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "cancelled");
        TRecordingErrorSink errors;
        QDir(Folder).removeRecursively();
        QDir().mkpath(Folder);
        for (int i = 0; i < 30; ++i)
            Touch(Path(QStringLiteral("f%1.jpg").arg(i, 2, 10, QLatin1Char('0'))));
        Browser().DeleteDeletesFile = true;
        Browser().DeleteWaitMilliseconds = 0;
        Browser().ListFolder(Folder);
        ASSERT_EQ(ListedNames().size(), 30);
        View->SelectAll();
        // The trash waits at its second entry until it is cancelled.
        std::atomic<const TZarnelTransferProgress*> running{nullptr};
        std::atomic<int> trashing{0};
        TZarnelTransferObserver observer;
        observer.OnStep = [&](TZarnelTransferStep step, const QString&) {
            if (step != ztsTrashing || ++trashing != 2) return;
            for (int waited = 0; waited < 60000; waited += 2) {
                const TZarnelTransferProgress* progress = running;
                if (progress && progress->Cancelled) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        };
        SetTransferObserver(&observer);
        TScriptedPrompter prompter({mrYes});
        Browser().DeleteSelected();
        ASSERT_TRUE(WaitFor([&] { return trashing >= 2; }));
        ASSERT_EQ(Browser().RunningTrashes(), 1);
        running = Browser().TrashProgress(0);
        auto* progress = qobject_cast<QProgressDialog*>(Browser().TrashWindow(0));
        ASSERT_NE(progress, nullptr);
        bool ticked = false;
        QTimer::singleShot(0, View.get(), [&] { ticked = true; });
        EXPECT_TRUE(WaitFor([&] {
            return ticked && progress->isVisible() &&
                   progress->labelText().startsWith("Moving 2 of 30 items");
        })) << progress->labelText().toStdString();
        if (closed) {
            View->close();
        } else {
            auto* cancel = progress->findChild<QPushButton*>();
            ASSERT_NE(cancel, nullptr);
            cancel->click();
        }
        EXPECT_TRUE(WaitFor([&] { return Browser().RunningTrashes() == 0; }));
        SetTransferObserver(nullptr);
        EXPECT_TRUE(prompter.Questions.isEmpty());
        // The one in hand went with the first; the rest stays listed and named.
        EXPECT_EQ(QDir(Folder).entryList(QDir::Files).size(), 28);
        EXPECT_EQ(ListedNames().size(), 28);
        ASSERT_EQ(errors.Messages.size(), 1);
        const QString why = closed ? "the window was closed" : "it was cancelled";
        EXPECT_TRUE(
            errors.Messages.front().startsWith("These items were not moved to the trash: " + why + ".\n"))
            << errors.Messages.front().toStdString();
        View->show();
    }
}

// Removing many items takes the clock once (each reading of the local time
// is a look at the time zone's file), however many there are: the items of
// a trash, and the list's own removal, glide out or leave at once. Items
// still queued when their files go leave the queue unattached (attaching
// thousands held the window for seconds).
TEST_F(ZarnelShellOperationsTest, RemovingItemsReadsTheClockOnceForAnyNumber) {
    int readings = 0;
    const auto clock = View->Clock;
    View->Clock = [&] {
        ++readings;
        return clock();
    };
    enum TWay { Trashed, Removed, TrashedWhileQueued };
    for (const TWay way : {Trashed, Removed, TrashedWhileQueued}) {
        for (const int count : {12, 40}) {
            SCOPED_TRACE(std::to_string(count) + " " + std::to_string(int(way)));
            QDir(Folder).removeRecursively();
            QDir().mkpath(Folder);
            QStringList names;
            for (int i = 0; i < count; ++i)
                Touch(names.emplace_back(Path(QStringLiteral("f%1.jpg").arg(i, 2, 10, QLatin1Char('0')))));
            Browser().DeleteDeletesFile = way != Removed;
            Browser().AnimationOptions.DeleteAnimation = true;
            // Still queued: the listing's slice never ends, so it attaches nothing.
            if (way == TrashedWhileQueued) View->SliceClock = [] { return qint64(0); };
            Browser().ListFolder(Folder);
            View->SliceClock = nullptr;
            if (way == TrashedWhileQueued) {
                ASSERT_EQ(View->InQueue.Count(), count);
                readings = 0;
                Browser().DeleteFilesOfEntries(names, {});
                EXPECT_EQ(View->InQueue.Count(), 0);
            } else {
                ASSERT_EQ(ListedNames().size(), count);
                View->SelectAll();
                readings = 0;
                Browser().DeleteSelected();
            }
            EXPECT_LT(readings, 6);
            EXPECT_EQ(QDir(Folder).entryList(QDir::Files).size(), way == Removed ? count : 0);
            View->ParseInQueueAll();
            EXPECT_TRUE(std::all_of(View->Items.begin(), View->Items.end(), [](const auto& item) {
                return item->AnimState == asDeleting || item->AnimState == asDeleted;
            }));
        }
    }
    Browser().AnimationOptions.DeleteAnimation = false;
}

// The entry is the user's pick by its name; the folder is what another user
// can exchange. A file saved again after it was listed (a new file renamed
// over it, as editors save) is trashed, or deleted for good when the trash
// refuses it, as is a file a disk numbers anew when it reads it again (FAT).
// The listed folder exchanged with a link to another folder, before the
// list read it or after, leads neither to another folder's file: the list
// shows and acts on the folder it read, which it holds.
TEST_F(ZarnelShellOperationsTest, EachEntryIsActedOnInTheFolderTheListRead) {
    enum TCase { SavedAgain, ExchangedBeforeTheRead, ExchangedAfterTheRead, ThroughAnothersLink };
    const QString blocked = Home.File("blocked");
    Touch(blocked);
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    for (const TCase c : {SavedAgain, ExchangedBeforeTheRead, ExchangedAfterTheRead, ThroughAnothersLink}) {
        for (const bool forGood : {false, true}) {
            SCOPED_TRACE(std::to_string(int(c)) + (forGood ? " deleted for good" : " trashed"));
            TRecordingErrorSink errors;
            // For good: no trash can be made, and the question is answered Yes.
            if (forGood) qputenv("XDG_DATA_HOME", QFile::encodeName(blocked));
            const QString base = Home.File("base");
            QDir(base).removeRecursively();
            const QString pub = base + "/pub", swap = base + "/swap", secret = base + "/private";
            QDir().mkpath(pub);
            QDir().mkpath(secret);
            Touch(pub + "/x.jpg", "theirs");
            Touch(secret + "/x.jpg", "mine");
            ASSERT_TRUE(QFile::link(secret, swap));
            // Another user's link into this user's folder is not followed:
            // nothing is listed, and the list says why.
            if (c == ThroughAnothersLink) {
                if (::geteuid() != 0) continue; // only root makes another user's link
                ASSERT_EQ(::lchown(QFile::encodeName(swap).constData(), 65534, 65534), 0);
                ASSERT_TRUE(Exchange(pub, swap));
                Browser().ListFolder(pub);
                EXPECT_TRUE(ListedNames().isEmpty());
                ASSERT_EQ(errors.Messages.size(), 1);
                EXPECT_TRUE(errors.Messages.front().endsWith(FileErrorReason(ENOLINK) + "."))
                    << errors.Messages.front().toStdString();
                qputenv("XDG_DATA_HOME", saved);
                continue;
            }
            const auto exchange = [&] { return Exchange(pub, swap); };
            if (c == ExchangedBeforeTheRead) {
                ASSERT_TRUE(exchange());
            }
            Browser().DeleteDeletesFile = true;
            Browser().ListFolder(pub);
            ASSERT_EQ(ListedNames(), QStringList{"x.jpg"});
            if (c == ExchangedAfterTheRead) {
                ASSERT_TRUE(exchange());
            }
            if (c == SavedAgain) {
                Touch(base + "/new.jpg", "saved again");
                ASSERT_TRUE(
                    QFile::rename(base + "/new.jpg", pub + "/x.jpg") ||
                    (QFile::remove(pub + "/x.jpg") && QFile::rename(base + "/new.jpg", pub + "/x.jpg")));
            }
            View->SelectAll();
            TScriptedPrompter prompter({mrYes});
            Browser().DeleteSelected();
            EXPECT_TRUE(errors.Messages.isEmpty()) << errors.Messages.join(u'\n').toStdString();
            EXPECT_EQ(prompter.Questions.size(), forGood ? 1 : 0);
            EXPECT_TRUE(ListedNames().isEmpty());
            // The file of the folder that was read went; the other stays.
            const QString gone = c == ExchangedBeforeTheRead  ? secret + "/x.jpg"
                                 : c == ExchangedAfterTheRead ? swap + "/x.jpg"
                                                              : pub + "/x.jpg";
            const QString stays = c == ExchangedBeforeTheRead ? swap + "/x.jpg" : secret + "/x.jpg";
            EXPECT_FALSE(QFileInfo::exists(gone));
            EXPECT_EQ(ReadWholeFile(stays), c == ExchangedBeforeTheRead ? "theirs" : "mine");
            if (!forGood) {
                // The note names the folder the file really left.
                const QString info = Home.File(".local/share/Trash/info/x.jpg.trashinfo");
                const QString real = QFileInfo(QFileInfo(gone).path()).canonicalFilePath() + "/x.jpg";
                EXPECT_TRUE(ReadWholeFile(info).contains("\nPath=" + QFile::encodeName(real) + "\n"))
                    << ReadWholeFile(info).toStdString();
                QDir(Home.File(".local/share/Trash")).removeRecursively();
            }
            qputenv("XDG_DATA_HOME", saved);
        }
    }
}

// A folder listed as a folder is entered through the folder it was listed
// in: a link put in its place since is refused, with the reason, and the
// folder it leads to is not listed. A link listed as one is followed.
TEST_F(ZarnelShellOperationsTest, AFolderIsEnteredOnlyWhereItWasListed) {
    for (const bool exchanged : {false, true}) {
        SCOPED_TRACE(exchanged ? "exchanged with a link" : "as listed");
        TRecordingErrorSink errors;
        QDir(Folder).removeRecursively();
        Make({"pub/", "private/", "pub/theirs.jpg", "private/mine.jpg"});
        ASSERT_TRUE(QFile::link(Path("private"), Path("swap")));
        Browser().ListFolder(Folder);
        ListedNames();
        if (exchanged) {
            ASSERT_TRUE(Exchange(Path("pub"), Path("swap")));
        }
        SelectOnly("pub");
        Browser().GoIntoSelectedFolder();
        if (!exchanged) {
            EXPECT_EQ(ListedNames(), QStringList{"theirs.jpg"});
            EXPECT_TRUE(errors.Messages.isEmpty());
            Browser().ListFolder(Folder);
            ListedNames();
            SelectOnly("swap");
            Browser().GoIntoSelectedFolder();
            EXPECT_EQ(ListedNames(), QStringList{"mine.jpg"});
            continue;
        }
        EXPECT_EQ(Browser().CurrentFolder, Folder);
        EXPECT_FALSE(ListedNames().contains("mine.jpg"));
        ASSERT_EQ(errors.Messages.size(), 1);
        EXPECT_EQ(
            errors.Messages.front(),
            "\"pub\" cannot be opened: it is no longer the folder listed: another entry took its place.");
    }
}

// Entries whose folder lets nothing go (a read-only disk, a locked folder)
// can be neither trashed nor deleted: they are named with the reason, and
// no question offers to delete them for good.
// A drop acts on the folders as the list read them. A file dragged out of
// the list is taken from the folder it was listed in, and a folder entry it
// is dropped on is entered through that folder: where another user's shell
// exchanged the listed folder with a link to a folder of this user's own
// (which holds the same names) after the drag began, the file the list
// showed goes into the folder entry the list showed, and this user's
// folder is left alone. A folder entry exchanged for a link since it was
// listed takes nothing, and the drop says so.
TEST_F(ZarnelShellOperationsTest, ADropActsOnTheFoldersAsTheListReadThem) {
    for (const bool move : {false, true}) {
        for (const bool entrySwapped : {false, true}) {
            SCOPED_TRACE(std::string(move ? "move, " : "copy, ") +
                         (entrySwapped ? "the folder entry exchanged" : "the listed folder exchanged"));
            TRecordingErrorSink errors;
            const QString base = Home.File("base");
            QDir(base).removeRecursively();
            QDir(Outside).removeRecursively();
            const QString pub = base + "/pub", swap = base + "/swap", secret = base + "/private";
            const QString inbox = base + "/inbox";
            for (const QString& folder : {pub + "/into", secret + "/into", inbox, Outside})
                QDir().mkpath(folder);
            Touch(pub + "/x.jpg", "theirs");
            Touch(secret + "/x.jpg", "mine");
            Touch(Outside + "/y.jpg", "dropped");
            ASSERT_TRUE(QFile::link(secret, swap));
            ASSERT_TRUE(QFile::link(inbox, pub + "/intoswap"));
            Browser().ListFolder(pub);
            ASSERT_EQ(ListedNames(), QStringList({"into", "intoswap", "x.jpg"}));
            const QPoint into = CentreOf("into");
            const Qt::KeyboardModifiers modifiers = move ? Qt::ShiftModifier : Qt::ControlModifier;
            if (entrySwapped) {
                ASSERT_TRUE(Exchange(pub + "/into", pub + "/intoswap"));
                EXPECT_FALSE(Drop({Outside + "/y.jpg"}, into, modifiers));
                EXPECT_TRUE(QDir(inbox).isEmpty());
                EXPECT_EQ(ReadWholeFile(Outside + "/y.jpg"), "dropped");
                ASSERT_EQ(errors.Messages.size(), 1);
                EXPECT_EQ(errors.Messages.front(),
                          QStringLiteral("Nothing was %1 into \"%2\": it is no longer the folder listed: "
                                         "another entry took its place.")
                              .arg(move ? "moved" : "copied", pub + "/into"));
                continue;
            }
            SelectOnly("x.jpg");
            const std::unique_ptr<QMimeData> data(Browser().CreateSelectionDragData());
            ASSERT_TRUE(data);
            ASSERT_TRUE(Exchange(pub, swap));
            EXPECT_TRUE(DropData(*data, into, modifiers));
            EXPECT_TRUE(errors.Messages.isEmpty()) << errors.Messages.join(u'\n').toStdString();
            // The folder listed is now at swap: its file went into its folder entry.
            EXPECT_EQ(ReadWholeFile(swap + "/into/x.jpg"), "theirs");
            EXPECT_EQ(QFileInfo::exists(swap + "/x.jpg"), !move);
            EXPECT_EQ(ReadWholeFile(secret + "/x.jpg"), "mine");
            EXPECT_TRUE(QDir(secret + "/into").isEmpty());
        }
    }
}

TEST_F(ZarnelShellOperationsTest, WhatCanNeitherBeTrashedNorDeletedIsOnlyNamed) {
    TRecordingErrorSink errors;
    Make({"a.txt", "b.txt"});
    Browser().DeleteDeletesFile = true;
    Browser().ListFolder(Folder);
    ListedNames();
    const TLockedFolder locked(Folder);
    if (!locked.Locked()) GTEST_SKIP() << "no folder can be made to refuse changes";
    View->SelectAll();
    TScriptedPrompter prompter({mrYes});
    Browser().DeleteSelected();
    EXPECT_TRUE(prompter.Questions.isEmpty()) << prompter.Questions.join(u'\n').toStdString();
    ASSERT_EQ(errors.Messages.size(), 1);
    // One cause for both: said once, above their names.
    const QString told = errors.Messages.front();
    EXPECT_TRUE(told.startsWith("These items can neither be moved to the trash nor deleted: ") &&
                told.contains(".\n  a.txt\n  b.txt") && !told.contains("  a.txt: "))
        << told.toStdString();
    EXPECT_EQ(Sorted(ListedNames()), (QStringList{"a.txt", "b.txt"}));
    EXPECT_TRUE(QFile::exists(Path("a.txt")));
}

TEST_F(ZarnelShellOperationsTest, DropsCopyOrMoveIntoTheFolderAndRefuseWhatWouldReplace) {
    TRecordingErrorSink errors;
    struct Case {
        const char* Name;
        QStringList Sources; // under Outside unless absolute in the listed folder
        QString Target;      // an item name, or empty for the empty space
        Qt::KeyboardModifiers Modifiers;
        QStringList ExpectedInTarget;
        bool SourcesStay;
        bool Message;
    } cases[] = {
        {"copy onto the list",
         {"one.jpg", "two.jpg"},
         "",
         Qt::NoModifier,
         {"one.jpg", "two.jpg"},
         true,
         false},
        {"move onto the list", {"one.jpg"}, "", Qt::ShiftModifier, {"one.jpg"}, false, false},
        {"copy onto a folder entry", {"one.jpg"}, "sub", Qt::ControlModifier, {"one.jpg"}, true, false},
        {"existing name", {"taken.jpg"}, "", Qt::NoModifier, {}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(Folder).removeRecursively();
        QDir(Outside).removeRecursively();
        QDir().mkpath(Folder);
        QDir().mkpath(Outside);
        Make({"sub/", "taken.jpg"});
        Touch(Path("taken.jpg"), "listed");
        errors.Messages.clear();
        Browser().ListFolder(Folder);
        ListedNames();
        QStringList sources;
        for (const QString& name : c.Sources) {
            Touch(Outside + "/" + name, "dropped");
            sources << Outside + "/" + name;
        }
        const QPoint at = c.Target.isEmpty() ? Empty() : CentreOf(c.Target);
        const bool accepted = Drop(sources, at, c.Modifiers);
        EXPECT_EQ(accepted, !c.ExpectedInTarget.isEmpty());
        const QString targetFolder = c.Target.isEmpty() ? Folder : Path(c.Target);
        for (const QString& name : c.ExpectedInTarget)
            EXPECT_EQ(ReadWholeFile(targetFolder + "/" + name), QByteArray("dropped")) << name.toStdString();
        for (const QString& source : sources)
            EXPECT_EQ(QFile::exists(source), c.SourcesStay);
        EXPECT_EQ(ReadWholeFile(Path("taken.jpg")), QByteArray("listed"));
        EXPECT_EQ(errors.Messages.size(), c.Message ? 1 : 0);
        // New files show through the notifier, never by the drop itself.
        if (c.Target.isEmpty()) {
            for (const QString& name : c.ExpectedInTarget)
                EXPECT_TRUE(WaitFor([&] { return ItemNamed(name) != nullptr; }));
        }
    }
}

TEST_F(ZarnelShellOperationsTest, FolderNeverGoesIntoItselfAndFilesOverFilesAreRefused) {
    TRecordingErrorSink errors;
    Make({"sub/", "note.txt"});
    Browser().ListFolder(Folder);
    ListedNames();
    // Dropping a folder onto its own entry.
    EXPECT_FALSE(Drop({Path("sub")}, CentreOf("sub"), Qt::ShiftModifier));
    EXPECT_TRUE(QFileInfo(Path("sub")).isDir());
    EXPECT_FALSE(QFileInfo::exists(Path("sub/sub")));
    ASSERT_EQ(errors.Messages.size(), 1);
    EXPECT_TRUE(errors.Messages.front().contains(QStringLiteral("cannot go into itself")));
    // A file entry is no drop target; neither is a file without a listed folder.
    Touch(Outside + "/x.txt");
    EXPECT_FALSE(Drop({Outside + "/x.txt"}, CentreOf("note.txt")));
    EXPECT_TRUE(QFile::exists(Outside + "/x.txt"));
}

TEST_F(ZarnelShellOperationsTest, AMoveThatMovesNothingTellsTheDraggingProgramSo) {
    TRecordingErrorSink errors;
    Make({"taken.jpg"});
    Browser().ListFolder(Folder);
    ListedNames();
    Touch(Outside + "/taken.jpg", "dropped");
    // Refused whole as it hovers: the dragging program is told no drop.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Outside + "/taken.jpg")});
    QDragMoveEvent hover(Empty(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(View->Display, &hover);
    EXPECT_FALSE(hover.isAccepted() && hover.dropAction() != Qt::IgnoreAction);
    // Let go all the same: nothing moved, the answer is no action, and why.
    Qt::DropAction answered = Qt::MoveAction;
    EXPECT_FALSE(Drop({Outside + "/taken.jpg"}, Empty(), Qt::ShiftModifier, Qt::CopyAction | Qt::MoveAction,
                      &answered));
    EXPECT_EQ(answered, Qt::IgnoreAction);
    ASSERT_EQ(errors.Messages.size(), 1);
    EXPECT_TRUE(errors.Messages.front().contains("an item with this name is there already"));
    EXPECT_EQ(ReadWholeFile(Outside + "/taken.jpg"), QByteArray("dropped"));

    // A move that fails only as it runs (a file cannot be read as it is
    // copied to another disk): no action either, and the entry that failed
    // is named.
    errors.Messages.clear();
    QDir().mkpath(Outside + "/album");
    Touch(Outside + "/album/a.jpg");
    Touch(Outside + "/album/bad.jpg");
    TZarnelTransferObserver acrossDisks;
    acrossDisks.CopyAlways = true;
    acrossDisks.ReadError = [](const QString& path) { return path.endsWith("/bad.jpg") ? EIO : 0; };
    SetTransferObserver(&acrossDisks);
    EXPECT_FALSE(
        Drop({Outside + "/album"}, Empty(), Qt::ShiftModifier, Qt::CopyAction | Qt::MoveAction, &answered));
    EXPECT_EQ(answered, Qt::IgnoreAction);
    ASSERT_EQ(errors.Messages.size(), 1);
    EXPECT_TRUE(errors.Messages.front().contains("\"album/bad.jpg\": it cannot be read"))
        << errors.Messages.front().toStdString();
    EXPECT_TRUE(QFile::exists(Outside + "/album/a.jpg"));
    EXPECT_FALSE(QFile::exists(Path("album")));

    // A move that leaves behind what was written into it meanwhile says so,
    // and moved the rest; the dragging program is told a copy, so that it
    // takes away nothing of what stayed.
    errors.Messages.clear();
    acrossDisks.ReadError = nullptr;
    ASSERT_TRUE(QFile::remove(Outside + "/album/bad.jpg"));
    acrossDisks.OnStep = [this](TZarnelTransferStep step, const QString& path) {
        if (step == ztsCopied && path.endsWith("/a.jpg")) Touch(Outside + "/album/late.jpg", "late");
    };
    EXPECT_TRUE(
        Drop({Outside + "/album"}, Empty(), Qt::ShiftModifier, Qt::CopyAction | Qt::MoveAction, &answered));
    SetTransferObserver(nullptr);
    EXPECT_EQ(answered, Qt::CopyAction);
    EXPECT_TRUE(QFile::exists(Path("album/a.jpg")));
    EXPECT_FALSE(QFile::exists(Outside + "/album/a.jpg"));
    EXPECT_EQ(ReadWholeFile(Outside + "/album/late.jpg"), QByteArray("late"));
    ASSERT_EQ(errors.Messages.size(), 1);
    EXPECT_TRUE(errors.Messages.front().contains("stayed in its old place"))
        << errors.Messages.front().toStdString();
    EXPECT_TRUE(errors.Messages.front().contains("album/late.jpg"));
}

// "Move" tells the dragging program that it may take its originals away:
// it is answered only when every file moved whole. Over a folder that takes
// no new entries the drag is refused as it hovers.
TEST_F(ZarnelShellOperationsTest, MoveIsAnsweredOnlyWhenEveryFileMoved) {
    TRecordingErrorSink errors;
    Make({"locked/", "open/"});
    auto locked = std::make_unique<TLockedFolder>(Path("locked"));
    if (!locked->Locked()) GTEST_SKIP() << "no folder can be made to refuse new entries";
    Browser().ListFolder(Folder);
    ListedNames();
    Touch(Outside + "/one.jpg", "1");
    Touch(Outside + "/taken.jpg", "dropped");
    Touch(Path("open/taken.jpg"), "there");
    auto hover = [&](const QString& target) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(Outside + "/one.jpg")});
        const QPoint at = CentreOf(target);
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(View->Display, &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(View->Display, &move);
        return move.isAccepted() ? move.dropAction() : Qt::IgnoreAction;
    };
    EXPECT_EQ(hover("locked"), Qt::IgnoreAction);
    EXPECT_EQ(hover("open"), Qt::MoveAction);
    // Let go over it all the same: nothing moved, and why.
    Qt::DropAction answered = Qt::MoveAction;
    EXPECT_FALSE(Drop({Outside + "/one.jpg"}, CentreOf("locked"), Qt::ShiftModifier,
                      Qt::CopyAction | Qt::MoveAction, &answered));
    EXPECT_EQ(answered, Qt::IgnoreAction);
    ASSERT_EQ(errors.Messages.size(), 1);
    EXPECT_TRUE(errors.Messages.front().contains("permission denied"))
        << errors.Messages.front().toStdString();
    locked.reset();

    // One name taken, one moved: the dragging program is told a copy.
    errors.Messages.clear();
    EXPECT_TRUE(Drop({Outside + "/one.jpg", Outside + "/taken.jpg"}, CentreOf("open"), Qt::ShiftModifier,
                     Qt::CopyAction | Qt::MoveAction, &answered));
    EXPECT_EQ(answered, Qt::CopyAction);
    EXPECT_EQ(ReadWholeFile(Path("open/one.jpg")), "1");
    EXPECT_EQ(ReadWholeFile(Outside + "/taken.jpg"), "dropped");
    EXPECT_EQ(ReadWholeFile(Path("open/taken.jpg")), "there");
    ASSERT_EQ(errors.Messages.size(), 1);
    EXPECT_TRUE(errors.Messages.front().contains("\"taken.jpg\" was not moved"))
        << errors.Messages.front().toStdString();

    // Every file moved: a move.
    errors.Messages.clear();
    Touch(Outside + "/two.jpg", "2");
    Touch(Outside + "/three.jpg", "3");
    EXPECT_TRUE(Drop({Outside + "/two.jpg", Outside + "/three.jpg"}, CentreOf("open"), Qt::ShiftModifier,
                     Qt::CopyAction | Qt::MoveAction, &answered));
    EXPECT_EQ(answered, Qt::MoveAction);
    EXPECT_TRUE(errors.Messages.isEmpty());
}

// A drop that fails half-way says what of the half-made copy stays, and
// whose it is: what the copy could not take away again is its own, with the
// reason; what another program put there is that program's.
TEST_F(ZarnelShellOperationsTest, AFailedDropTellsWhatStaysOfItsCopyAndWhose) {
    TRecordingErrorSink errors;
    Browser().ListFolder(Folder);
    ListedNames();
    QDir().mkpath(Outside + "/album/sub");
    Touch(Outside + "/album/a.jpg", "A");
    Touch(Outside + "/album/sub/b.jpg", "B");
    Touch(Outside + "/album/zz-bad.jpg", "Z");
    const QString sub = Path("album/sub");
    std::unique_ptr<TLockedFolder> locked;
    TZarnelTransferObserver observer;
    observer.ReadError = [](const QString& path) { return path.endsWith("/zz-bad.jpg") ? EIO : 0; };
    observer.OnStep = [&](TZarnelTransferStep step, const QString& path) {
        if (step != ztsCopied || !path.endsWith(QLatin1String("/sub/b.jpg"))) return;
        Touch(Path("album/theirs.jpg"), "T");
        locked = std::make_unique<TLockedFolder>(sub);
    };
    SetTransferObserver(&observer);
    Drop({Outside + "/album"}, Empty());
    SetTransferObserver(nullptr);
    ASSERT_TRUE(locked && locked->Locked()) << "no folder can be made to refuse changes";
    locked.reset();
    ASSERT_EQ(errors.Messages.size(), 1);
    const QString& told = errors.Messages.front();
    EXPECT_TRUE(told.contains("\"album\" was not copied: \"album/zz-bad.jpg\": it cannot be read"))
        << told.toStdString();
    EXPECT_TRUE(told.contains("The copy could not take these of its own away again (permission denied); "
                              "they stay in"))
        << told.toStdString();
    EXPECT_TRUE(
        told.contains("  album/sub/b.jpg\nThese it did not make, and they stay as well:\n  album/theirs.jpg"))
        << told.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Path("album/a.jpg")));
    EXPECT_EQ(ReadWholeFile(Path("album/theirs.jpg")), "T");
}

// A drop whose transfer takes long lets the window go on: its progress
// shows in a window of its own with Cancel. The dragging program is told a
// copy at once. A cancel keeps what is done and names what is not.
TEST_F(ZarnelShellOperationsTest, ALongDropGoesOnBehindItsProgressWindowWithCancel) {
    TRecordingErrorSink errors;
    Make({"target/"});
    Browser().ListFolder(Folder);
    ListedNames();
    QStringList files;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        Touch(Outside + "/" + name, name);
        files << Outside + "/" + name;
    }
    // Each move copies, as to another disk; the first copy waits for the test.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> reached;
    bool first = true;
    TZarnelTransferObserver acrossDisks;
    acrossDisks.CopyAlways = true;
    acrossDisks.OnStep = [&](TZarnelTransferStep step, const QString&) {
        if (step != ztsCopied || !first) return;
        first = false;
        reached.set_value();
        released.wait_for(std::chrono::seconds(60));
    };
    SetTransferObserver(&acrossDisks);
    Browser().DropWaitMilliseconds = 0;
    Qt::DropAction answered = Qt::IgnoreAction;
    EXPECT_TRUE(
        Drop(files, CentreOf("target"), Qt::ShiftModifier, Qt::CopyAction | Qt::MoveAction, &answered));
    EXPECT_EQ(answered, Qt::CopyAction);
    ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The window's thread is free while the transfer runs.
    ASSERT_EQ(Browser().RunningTransfers(), 1);
    auto* progress = qobject_cast<QProgressDialog*>(Browser().TransferWindow(0));
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->maximum(), 3);
    // The window takes its turns meanwhile.
    EXPECT_TRUE(WaitFor([&] { return progress->labelText().startsWith("Moving 1 of 3 items"); }))
        << progress->labelText().toStdString();
    auto* cancel = progress->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    release.set_value();
    EXPECT_TRUE(WaitFor([&] { return Browser().RunningTransfers() == 0; }));
    SetTransferObserver(nullptr);
    EXPECT_EQ(Browser().TransferWindow(0), nullptr);
    // What was done stays done; what was not is named.
    EXPECT_EQ(ReadWholeFile(Path("target/a.jpg")), "a.jpg");
    EXPECT_FALSE(QFile::exists(Outside + "/a.jpg"));
    EXPECT_EQ(ReadWholeFile(Outside + "/b.jpg"), "b.jpg");
    EXPECT_EQ(ReadWholeFile(Outside + "/c.jpg"), "c.jpg");
    EXPECT_FALSE(QFile::exists(Path("target/b.jpg")));
    ASSERT_EQ(errors.Messages.size(), 1);
    const QString told = errors.Messages.front();
    EXPECT_TRUE(told.contains("These 2 were not moved: it was cancelled.") && told.contains("  b.jpg") &&
                told.contains("  c.jpg"))
        << told.toStdString();
}

// A drag of many files over a folder that refuses them costs each move of
// the pointer what a drag of one file costs: its files are read once, as it
// enters.
TEST_F(ZarnelShellOperationsTest, AHoverCostsTheSameForAnyNumberOfFiles) {
    Make({"locked/"});
    const TLockedFolder locked(Path("locked"));
    if (!locked.Locked()) GTEST_SKIP() << "no folder can be made to refuse new entries";
    Browser().ListFolder(Folder);
    ListedNames();
    const QPoint at = CentreOf("locked");
    constexpr int Moves = 20;
    // Processor time per move, and how often the files were read.
    auto hover = [&](int files) {
        TCountingMimeData data;
        QList<QUrl> urls;
        for (int i = 0; i < files; ++i)
            urls << QUrl::fromLocalFile(Outside + QStringLiteral("/gone-%1.jpg").arg(i));
        data.setUrls(urls);
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(View->Display, &enter);
        const int64_t start = ThreadNanoseconds();
        for (int i = 0; i < Moves; ++i) {
            QDragMoveEvent move(at + QPoint(i % 3, 0), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                                Qt::NoModifier);
            QCoreApplication::sendEvent(View->Display, &move);
            EXPECT_FALSE(move.isAccepted() && move.dropAction() != Qt::IgnoreAction);
        }
        const int64_t spent = ThreadNanoseconds() - start;
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(View->Display, &leave);
        return std::pair<int64_t, int>(spent / Moves, data.Reads);
    };
    const auto [one, oneReads] = hover(1);
    const auto [many, manyReads] = hover(10000);
    EXPECT_LE(oneReads, 1);
    EXPECT_LE(manyReads, 1);
    // The same within what a busy machine adds: two milliseconds a move.
    EXPECT_LE(many, 4 * one + 2000000)
        << "one file: " << one << " ns, 10,000 files: " << many << " ns a move";
}

TEST_F(ZarnelShellOperationsTest, ListWithoutFolderHandsDroppedFilesToItsHost) {
    Touch(Outside + "/x.jpg");
    EXPECT_FALSE(Drop({Outside + "/x.jpg"}, Empty()));
    QStringList handed;
    Browser().OnDropFiles = [&](TZarnelFilesystem*, const QStringList& files) { handed = files; };
    EXPECT_TRUE(Drop({Outside + "/x.jpg"}, Empty(), Qt::ShiftModifier));
    EXPECT_EQ(handed, QStringList{Outside + "/x.jpg"});
    EXPECT_TRUE(QFile::exists(Outside + "/x.jpg"));
}

TEST_F(ZarnelShellOperationsTest, DragDataAndContextMenuOfTheSelection) {
    Make({"a.txt", "b.txt", "sub/"});
    Browser().ListFolder(Folder);
    ListedNames();
    EXPECT_EQ(Browser().CreateSelectionDragData(), nullptr);
    View->SetNoClearSelection(1);
    ItemNamed("a.txt")->SetSelected(true);
    ItemNamed("b.txt")->SetSelected(true);
    View->SetNoClearSelection(0);
    View->SetSelected(ItemNamed("a.txt"));
    ItemNamed("b.txt")->SetSelected(true);
    std::unique_ptr<QMimeData> drag(Browser().CreateSelectionDragData());
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(drag->urls(),
              (QList<QUrl>{QUrl::fromLocalFile(Path("a.txt")), QUrl::fromLocalFile(Path("b.txt"))}));

    auto actions = [this](const QStringList& files) {
        std::unique_ptr<QMenu> menu(Browser().CreateContextMenu(files, nullptr));
        QStringList names;
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) names << action->objectName();
        return names;
    };
    const QStringList several = Browser().ContextMenuFileNames();
    EXPECT_EQ(several, (QStringList{Path("a.txt"), Path("b.txt")}));
    EXPECT_EQ(actions(several),
              (QStringList{"openDefault", "openFolder", "trash", "copyPath", "properties"}));
    EXPECT_EQ(actions({Path("a.txt")}), (QStringList{"open", "openDefault", "openFolder", "rename", "trash",
                                                     "copyPath", "properties"}));
    EXPECT_EQ(actions({Folder}), (QStringList{"openDefault", "openFolder", "copyPath", "properties"}));

    std::unique_ptr<QMenu> menu(Browser().CreateContextMenu(several, nullptr));
    menu->findChild<QAction*>("copyPath")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->urls().size(), 2);
    menu->findChild<QAction*>("trash")->trigger();
    EXPECT_FALSE(QFile::exists(Path("a.txt")));
    EXPECT_FALSE(QFile::exists(Path("b.txt")));
    EXPECT_EQ(ListedNames(), QStringList{"sub"});
}

TEST_F(ZarnelShellOperationsTest, PropertiesOfEntriesGoneWhileTheMenuWasOpenSayTheyAreGone) {
    Make({"a.txt", "b.txt"});
    Browser().ListFolder(Folder);
    ListedNames();
    TRecordingErrorSink errors;
    TScriptedPrompter prompter({mrOk, mrOk, mrOk});
    std::unique_ptr<QMenu> one(Browser().CreateContextMenu({Path("a.txt")}, nullptr));
    std::unique_ptr<QMenu> both(Browser().CreateContextMenu({Path("a.txt"), Path("b.txt")}, nullptr));
    // Shown while it is there.
    one->findChild<QAction*>("properties")->trigger();
    ASSERT_EQ(prompter.Questions.size(), 1);
    EXPECT_TRUE(prompter.Questions.front().contains("Name: a.txt"));
    // Deleted while the menu is open: no properties, but that it is gone.
    ASSERT_TRUE(QFile::remove(Path("a.txt")));
    one->findChild<QAction*>("properties")->trigger();
    EXPECT_EQ(prompter.Questions.size(), 1);
    ASSERT_EQ(errors.Messages.size(), 1);
    EXPECT_TRUE(errors.Messages.front().contains("\"a.txt\" is gone"))
        << errors.Messages.front().toStdString();
    // Of several, those still there are shown, and the gone one named.
    both->findChild<QAction*>("properties")->trigger();
    ASSERT_EQ(prompter.Questions.size(), 2);
    EXPECT_TRUE(prompter.Questions.back().contains("Name: b.txt")) << prompter.Questions.back().toStdString();
    EXPECT_TRUE(prompter.Questions.back().contains("gone")) << prompter.Questions.back().toStdString();
    EXPECT_TRUE(prompter.Questions.back().contains("  a.txt")) << prompter.Questions.back().toStdString();
}

TEST_F(ZarnelShellOperationsTest, MenuOpenOnAFolderListsItWhileTheMenuRuns) {
    // Opening a folder lists it, which processes events inside the menu's
    // own action: the menu must not be freed under it.
    Make({"sub/", "a.txt"});
    Touch(Path("sub/inner.txt"));
    Browser().ListFolder(Folder);
    ListedNames();
    const QPoint at = CentreOf("sub");
    bool clicked = false;
    QTimer::singleShot(50, View.get(), [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QAction* open = menu ? menu->findChild<QAction*>("open") : nullptr;
        if (!open) return;
        clicked = true;
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(open).center());
    });
    // A menu that never gets its click is closed, so that the test ends.
    QTimer::singleShot(5000, View.get(), [] {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    View->DisplayMouseDown(Qt::RightButton, Qt::NoModifier, at.x(), at.y());
    EXPECT_TRUE(clicked);
    EXPECT_EQ(Browser().CurrentFolder, Path("sub"));
    EXPECT_EQ(ListedNames(), QStringList{"inner.txt"});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(View->findChildren<QMenu*>().isEmpty());
}

TEST_F(ZarnelShellOperationsTest, OpeningNeedsTheDesktopLauncherAndSaysWhenItIsMissing) {
    TRecordingErrorSink errors;
    Make({"sub/", "a.txt"});
    Browser().ListFolder(Folder);
    ListedNames();
    // A launcher that writes down what it was given.
    const QString bin = Home.File("bin");
    const QString record = Home.File("opened.txt");
    QDir().mkpath(bin);
    WriteWholeFile(bin + "/xdg-open",
                   QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(record).toUtf8());
    QFile::setPermissions(bin + "/xdg-open", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray savedPath = qgetenv("PATH");
    struct Case {
        const char* Action;
        bool Launcher;
        QString Opened;
    } cases[] = {
        {"openDefault", true, Path("a.txt")},
        {"openFolder", true, Folder},
        {"openDefault", false, ""},
        {"openFolder", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Action) + (c.Launcher ? " with a launcher" : " without one"));
        errors.Messages.clear();
        QFile::remove(record);
        qputenv("PATH", QFile::encodeName(c.Launcher ? bin : Home.File("empty")));
        std::unique_ptr<QMenu> menu(Browser().CreateContextMenu({Path("a.txt")}, nullptr));
        menu->findChild<QAction*>(c.Action)->trigger();
        if (c.Launcher) {
            EXPECT_TRUE(WaitFor([&] { return ReadWholeFile(record) == (c.Opened + "\n").toUtf8(); }))
                << ReadWholeFile(record).toStdString();
            EXPECT_TRUE(errors.Messages.isEmpty());
        } else {
            ASSERT_EQ(errors.Messages.size(), 1);
            EXPECT_TRUE(errors.Messages.front().contains("xdg-open"))
                << errors.Messages.front().toStdString();
        }
    }
    qputenv("PATH", savedPath);
}

TEST_F(ZarnelShellOperationsTest, OwnDragLetGoOnItselfIsNoDrop) {
    TRecordingErrorSink errors;
    Make({"sub/", "other/", "a.txt"});
    Browser().ListFolder(Folder);
    ListedNames();
    SelectOnly("sub");
    std::unique_ptr<QMimeData> data(Browser().CreateSelectionDragData());
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    const QPoint self = CentreOf("sub");
    EXPECT_EQ(
        Browser().DropActionAt(self.x(), self.y(), data.get(), actions, Qt::MoveAction, Qt::NoModifier, true),
        Qt::IgnoreAction);
    EXPECT_EQ(Browser().DropTargetItem, nullptr);
    // Onto another folder it moves.
    const QPoint other = CentreOf("other");
    EXPECT_EQ(Browser().DropActionAt(other.x(), other.y(), data.get(), actions, Qt::MoveAction,
                                     Qt::NoModifier, true),
              Qt::MoveAction);
    EXPECT_TRUE(errors.Messages.isEmpty());
}

TEST_F(ZarnelShellOperationsTest, ClickGivesTheKeyboardFocusAlsoWithoutScrollBar) {
    Make({"a.txt"});
    Browser().ListFolder(Folder);
    ListedNames();
    ASSERT_FALSE(View->ScrollBarVerticalVisible());
    // Another control of the same window has the focus.
    auto* other = new QLineEdit(View.get());
    other->show();
    other->setFocus();
    ASSERT_EQ(View->focusWidget(), other);
    const QPoint at = CentreOf("a.txt");
    View->DisplayMouseDown(Qt::LeftButton, Qt::NoModifier, at.x(), at.y());
    View->DisplayMouseUp(Qt::LeftButton, Qt::NoModifier, at.x(), at.y());
    EXPECT_EQ(View->focusWidget(), View->ScrollBarVertical);
}

TEST_F(ZarnelShellOperationsTest, SortByFileDataGlidesItemsToTheirPlaces) {
    Make({"a.txt", "b.txt", "c.txt"});
    Browser().ListFolder(Folder);
    ListedNames();
    Settle();
    Browser().SortCriteriaOrder = sscoDescending;
    Browser().SortByFileData(true);
    Advance(50);
    EXPECT_TRUE(std::any_of(View->Items.begin(), View->Items.end(),
                            [](const auto& item) { return item->AnimState == asReposition; }));
    Settle();
    EXPECT_EQ(ListedNames(), (QStringList{"c.txt", "b.txt", "a.txt"}));
    EXPECT_TRUE(std::all_of(View->Items.begin(), View->Items.end(),
                            [](const auto& item) { return item->AnimState == asFinished; }));
}

TEST_F(ZarnelShellOperationsTest, ThemeOfAFilledListRepaintsItsTexts) {
    Make({"a.txt"});
    Browser().ListFolder(Folder);
    ListedNames();
    TZarnelItemText& name = *ItemNamed("a.txt")->TextItems.front();
    EXPECT_EQ(name.Font.Color, clWhite32);
    const QImage before = name.Layer->Bitmap().ToImage();
    Browser().SetDefaultWhiteColorTheme();
    EXPECT_EQ(name.Font.Color, clBlack32);
    ASSERT_NE(name.Layer, nullptr);
    EXPECT_NE(name.Layer->Bitmap().ToImage(), before);
}

TEST(ZarnelArrows, TheFourArrowPicturesShipWithTheList) {
    TZarnel view;
    for (const TBitmap32* arrow :
         {&view.IconArrowDown, &view.IconArrowUp, &view.IconArrowDownHot, &view.IconArrowUpHot}) {
        EXPECT_GT(arrow->Width(), 0);
        EXPECT_GT(arrow->Height(), 0);
    }
}

TEST_F(ZarnelShellOperationsTest, MountPointRowsDoNotOverlapItsUsageBar) {
    // The folders of "/" include mount points with a size on most systems.
    Browser().ListFolder(QStringLiteral("/"));
    View->ParseInQueueAll();
    int checked = 0;
    for (const auto& item : View->Items) {
        const TZarnelFileData* data = TZarnelFilesystem::FileDataOf(item.get());
        const TZarnelItemPicture* bar = TZarnelFilesystem::UsageBarPicture(item.get());
        if (!data || !bar || data->FileDate.Value == 0) continue;
        ++checked;
        const int barTop = bar->Position.y();
        const int barBottom = barTop + Trunc(bar->Picture()->Height() / View->Scale());
        std::set<std::pair<int, int>> places;
        for (const auto& text : item->TextItems) {
            EXPECT_TRUE(places.insert({text->ColumnIndex, text->Position.y()}).second)
                << data->FileName.toStdString() << ": two rows at " << text->Position.y();
            if (text->ColumnIndex == bar->ColumnIndex) {
                EXPECT_FALSE(text->Position.y() >= barTop && text->Position.y() < barBottom)
                    << data->FileName.toStdString() << ": " << text->Text.toStdString() << " under the bar";
            }
        }
    }
    if (checked == 0) GTEST_SKIP() << "no mount point with a size and a date below /";
}

// The picture list: the same operations on files it was given one by one.
class ZarnelPicturesDiskTest : public ZarnelFixture {
public:
    TFreeImageLibraryReference Codec;
    TTestHome Home;

    void SetUp() override {
        if (!FreeImageLoaded()) GTEST_SKIP() << "codec library not installed";
        auto list = std::make_unique<TZarnelPictures>();
        list->SetMultiThreadedPictureLoading(false);
        list->AnimationOptions.DeleteAnimation = false;
        list->DropWaitMilliseconds = -1;
        list->DeleteWaitMilliseconds = -1;
        Adopt(std::move(list));
        QDir().mkpath(Home.File("pictures"));
    }

    TZarnelPictures& List() { return static_cast<TZarnelPictures&>(*View); }

    QString Picture(const QString& name) {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        const QString path = Home.File("pictures/" + name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    // Afresh: pictures/pub/x.png, and pictures/private/x.png of the user's
    // own with the link pictures/swap to its folder, which another user's
    // shell can exchange with pub; and the folders more. The list emptied.
    // The picture in pub.
    QString PubAndPrivate(const QStringList& more = {}) {
        QDir(Home.File("pictures")).removeRecursively();
        for (const QString& folder : QStringList{"pub", "private"} + more)
            QDir().mkpath(Home.File("pictures/" + folder));
        Picture("private/x.png");
        EXPECT_TRUE(QFile::link(Home.File("pictures/private"), Home.File("pictures/swap")));
        List().Clear(false);
        return Picture("pub/x.png");
    }
};

TEST_F(ZarnelPicturesDiskTest, RenameTrashAndMenuActOnThePictureFiles) {
    const QString a = Picture("photo.png");
    const QString b = Picture("other.png");
    List().AddItem(a);
    List().AddItem(b);
    View->ParseInQueueAll();
    ASSERT_EQ(View->Items.size(), 2u);
    TZarnelItem* first = View->Items[0].get();

    // The menu of a list without a folder is the focused picture's alone.
    View->SelectAll();
    View->SetNoClearSelection(1);
    View->SetSelected(first);
    View->SetNoClearSelection(0);
    ASSERT_EQ(View->SelCount(), 2);
    EXPECT_EQ(List().ContextMenuFileNames(), QStringList{a});
    // Its first line names that picture; with one selected there is no such line.
    for (const int selected : {2, 1}) {
        if (selected == 1) View->SetSelected(first);
        ASSERT_EQ(View->SelCount(), selected);
        std::unique_ptr<QMenu> menu(List().CreateContextMenu(List().ContextMenuFileNames(), nullptr));
        QAction* target = menu->findChild<QAction*>(QStringLiteral("target"));
        ASSERT_EQ(target != nullptr, selected > 1);
        if (!target) continue;
        EXPECT_EQ(menu->actions().first(), target);
        EXPECT_EQ(target->text(), QStringLiteral("photo.png"));
        EXPECT_FALSE(target->isEnabled());
    }

    View->SetSelected(first);
    int key = Qt::Key_F2;
    View->ViewKeyDown(key, Qt::NoModifier);
    ASSERT_TRUE(View->IsEditing());
    EXPECT_EQ(View->CaptionEdit->selectedText(), QStringLiteral("photo"));
    View->CaptionEdit->setText(QStringLiteral("holiday.png"));
    View->ApplyEdit();
    const QString renamed = Home.File("pictures/holiday.png");
    EXPECT_TRUE(QFile::exists(renamed));
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_EQ(TZarnelFilesystem::FileDataOf(first)->FileName, renamed);
    EXPECT_EQ(first->TextItems.front()->Text, QStringLiteral("holiday.png"));

    // Dropped files go to the host, which adds them.
    const QString c = Picture("dropped.png");
    List().OnDropFiles = [this](TZarnelFilesystem*, const QStringList& files) {
        for (const QString& file : files)
            List().AddItem(file);
    };
    EXPECT_TRUE(List().DropFiles({c}, Qt::CopyAction));
    View->ParseInQueueAll();
    EXPECT_EQ(View->Items.size(), 3u);

    List().DeleteDeletesFile = true;
    View->SetSelected(first);
    List().DeleteSelected();
    EXPECT_FALSE(QFile::exists(renamed));
    EXPECT_TRUE(QFile::exists(Home.File(".local/share/Trash/files/holiday.png")));
    ASSERT_EQ(View->Items.size(), 2u);
    EXPECT_EQ(TZarnelFilesystem::FileDataOf(View->Items[0].get())->FileName, b);
}

// The picture list knows where the folder of each picture is: a picture
// saved again under its name (a new file renamed over it) is trashed, but
// where a link has taken the place of its folder, nothing is done, and the
// reason is told: the file of the folder the link leads to stays.
TEST_F(ZarnelPicturesDiskTest, APictureIsTrashedOnlyFromTheFolderItWasAddedFrom) {
    for (const bool exchanged : {false, true}) {
        SCOPED_TRACE(exchanged ? "its folder exchanged with a link" : "saved again");
        TRecordingErrorSink errors;
        const QString pub = Home.File("pictures/pub"), secret = Home.File("pictures/private");
        const QString swap = Home.File("pictures/swap");
        const QString theirs = PubAndPrivate();
        List().AddItem(theirs);
        View->ParseInQueueAll();
        ASSERT_EQ(View->Items.size(), 1u);
        if (exchanged) {
            ASSERT_TRUE(Exchange(pub, swap));
        } else {
            ASSERT_TRUE(QFile::copy(theirs, Home.File("pictures/new.png")));
            ASSERT_EQ(::rename(QFile::encodeName(Home.File("pictures/new.png")).constData(),
                               QFile::encodeName(theirs).constData()),
                      0);
        }
        List().DeleteDeletesFile = true;
        View->SelectAll();
        TScriptedPrompter prompter({mrYes});
        List().DeleteSelected();
        List().DeleteDeletesFile = false;
        EXPECT_TRUE(prompter.Questions.isEmpty());
        EXPECT_TRUE(QFile::exists(secret + "/x.png"));
        EXPECT_EQ(QFile::exists(Home.File(".local/share/Trash/files/x.png")), !exchanged);
        EXPECT_EQ(View->Items.size(), exchanged ? 1u : 0u);
        if (!exchanged) {
            EXPECT_TRUE(errors.Messages.isEmpty()) << errors.Messages.join(u'\n').toStdString();
            QDir(Home.File(".local/share/Trash")).removeRecursively();
            continue;
        }
        EXPECT_TRUE(QFile::exists(swap + "/x.png"));
        ASSERT_EQ(errors.Messages.size(), 1);
        EXPECT_TRUE(errors.Messages.front().contains(NoLongerListedReason()))
            << errors.Messages.front().toStdString();
    }
}

// The same for a picture dragged onto a folder entry of the list: it moves
// from the folder it was added from, and its entry follows it; where a link
// has taken the place of its folder since, nothing moves, the reason is
// told, and the file of the folder the link leads to stays.
TEST_F(ZarnelPicturesDiskTest, APictureIsMovedOnlyFromTheFolderItWasAddedFrom) {
    for (const bool exchanged : {false, true}) {
        SCOPED_TRACE(exchanged ? "its folder exchanged with a link" : "as added");
        TRecordingErrorSink errors;
        const QString pub = Home.File("pictures/pub"), secret = Home.File("pictures/private");
        const QString swap = Home.File("pictures/swap"), into = Home.File("pictures/into");
        const QString theirs = PubAndPrivate({"into"});
        List().AddItem(theirs);
        List().AddItem(into);
        View->ParseInQueueAll();
        ASSERT_EQ(View->Items.size(), 2u);
        TZarnelItem* picture = View->Items[0].get();
        const TZarnelItem* folder = View->Items[1].get();
        View->SetSelected(picture);
        const std::unique_ptr<QMimeData> data(List().CreateSelectionDragData());
        ASSERT_TRUE(data);
        if (exchanged) {
            ASSERT_TRUE(Exchange(pub, swap));
        }
        const QPoint at(folder->GetX() + 40, folder->GetY() + 20);
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at, actions, data.get(), Qt::LeftButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(View->Display, &enter);
        QDragMoveEvent hover(at, actions, data.get(), Qt::LeftButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(View->Display, &hover);
        QDropEvent drop(QPointF(at), actions, data.get(), Qt::LeftButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(View->Display, &drop);
        EXPECT_TRUE(ReadWholeFile(secret + "/x.png").startsWith("\x89PNG"));
        if (!exchanged) {
            EXPECT_EQ(drop.dropAction(), Qt::MoveAction);
            EXPECT_TRUE(errors.Messages.isEmpty()) << errors.Messages.join(u'\n').toStdString();
            EXPECT_FALSE(QFile::exists(theirs));
            EXPECT_EQ(TZarnelFilesystem::FileDataOf(picture)->FileName, into + "/x.png");
            continue;
        }
        EXPECT_EQ(drop.dropAction(), Qt::IgnoreAction);
        EXPECT_TRUE(QDir(into).isEmpty());
        EXPECT_TRUE(QFile::exists(swap + "/x.png"));
        EXPECT_EQ(TZarnelFilesystem::FileDataOf(picture)->FileName, theirs);
        ASSERT_EQ(errors.Messages.size(), 1);
        EXPECT_TRUE(errors.Messages.front().contains(NoLongerListedReason()))
            << errors.Messages.front().toStdString();
    }
}

TEST_F(ZarnelPicturesDiskTest, PicturesMovedByTheListsOwnDragFollowOrLeave) {
    const QString a = Picture("a.png");
    const QString b = Picture("b.png");
    const QString sub = Home.File("pictures/sub");
    QDir().mkpath(sub);
    for (const QString& file : {a, b, sub})
        List().AddItem(file);
    View->ParseInQueueAll();
    Tick();
    ASSERT_EQ(View->Items.size(), 3u);
    auto itemOf = [this](const QString& file) -> TZarnelItem* {
        for (const auto& item : View->Items)
            if (TZarnelFilesystem::FileDataOf(item.get())->FileName == file) return item.get();
        return nullptr;
    };
    TZarnelItem* first = itemOf(a);
    TZarnelItem* folder = itemOf(sub);
    ASSERT_NE(folder, nullptr);

    // Shift-dragged onto the list's own folder entry: the picture follows its file.
    View->SetSelected(first);
    std::unique_ptr<QMimeData> data(List().CreateSelectionDragData());
    const QPoint onFolder(folder->GetX() + 40, folder->GetY() + 20);
    const Qt::DropAction action =
        List().DropActionAt(onFolder.x(), onFolder.y(), data.get(), Qt::CopyAction | Qt::MoveAction,
                            Qt::CopyAction, Qt::ShiftModifier, true);
    ASSERT_EQ(action, Qt::MoveAction);
    EXPECT_TRUE(List().DropFiles({a}, action));
    EXPECT_TRUE(QFile::exists(sub + "/a.png"));
    EXPECT_EQ(TZarnelFilesystem::FileDataOf(first)->FileName, sub + "/a.png");

    // Moved by another program that took the drag: the picture leaves the list.
    const QString elsewhere = Home.File("elsewhere.png");
    ASSERT_TRUE(QFile::rename(b, elsewhere));
    EXPECT_EQ(List().RemoveEntriesMovedAway({a, b}), 1);
    View->ParseInQueueAll();
    EXPECT_EQ(itemOf(b), nullptr);
    // No entry points at a path that is gone.
    for (const auto& item : View->Items)
        EXPECT_TRUE(QFileInfo::exists(TZarnelFilesystem::FileDataOf(item.get())->FileName));
    EXPECT_EQ(View->Items.size(), 2u);
}
