#include "TestScreens.h"
#include "ZarnelFixture.h"
#include "imaging/FreeImageBinding.h"
#include "picturelist/ZarnelPictures.h"
#include "platform/Exceptions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace {

class ZarnelPicturesTest : public ZarnelFixture {
protected:
    TFreeImageLibraryReference Codec;
    QTemporaryDir Dir;

    void SetUp() override {
        if (!FreeImageLoaded()) GTEST_SKIP() << "codec library not installed";
        ASSERT_TRUE(Dir.isValid());
        Adopt(std::make_unique<TZarnelPictures>());
    }

    TZarnelPictures& List() { return static_cast<TZarnelPictures&>(*View); }

    QString Picture(const QString& name, int width, int height, const char* format) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        const QString path = Dir.filePath(name);
        EXPECT_TRUE(image.save(path, format));
        return path;
    }

    // Parses the queue until the item at index has a thumbnail and its
    // pixel-size row, which the worker sends after the thumbnail (or 10 s pass).
    bool WaitForThumbnail(size_t index) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            View->ParseInQueueAll();
            if (View->Items.size() > index && !View->Items[index]->PictureItems.empty() &&
                Rows(*View->Items[index]).value(2) != QStringLiteral("Loading..."))
                return true;
            QThread::msleep(5);
        }
        return false;
    }

    static const TZarnelPictureData* DataOf(const TZarnelItem& item) {
        return dynamic_cast<const TZarnelPictureData*>(item.Data);
    }
    static QStringList Rows(const TZarnelItem& item) {
        QStringList rows;
        for (const auto& text : item.TextItems)
            rows << text->Text;
        return rows;
    }
};

} // namespace

// With the pool, an entry is queued before anything but its format is read
// from the file: the pool's pixel-size row replaces "Loading..." and brings
// the size that a header tells into the entry's data (BMP, JPEG, PNG and
// GIF); other formats keep 0 x 0 there.
TEST_F(ZarnelPicturesTest, ThreadedAddShowsLoadingUntilTheWorkerReplacesIt) {
    struct Case {
        const char* Name;
        const char* Format;
        int Width, Height;
        bool SizeInData;
    } cases[] = {
        {"a.png", "PNG", 40, 30, true},
        {"b.ppm", "PPM", 24, 12, false},
        {"c.jpg", "JPEG", 33, 21, true},
        {"d.bmp", "BMP", 12, 31, true},
    };
    QStringList rowsAtAdd;
    QList<QSize> sizesAtAdd;
    List().OnAddFileItem = [&](TZarnelFilesystem*, TZarnelItem* item, TZarnelFileData* data) {
        if (rowsAtAdd.isEmpty()) rowsAtAdd = Rows(*item);
        const auto* picture = dynamic_cast<const TZarnelPictureData*>(data);
        sizesAtAdd << (picture ? QSize(picture->Width, picture->Height) : QSize(-1, -1));
    };
    for (const Case& c : cases)
        List().AddItem(Picture(QString::fromLatin1(c.Name), c.Width, c.Height, c.Format));
    EXPECT_EQ(rowsAtAdd.value(2), QStringLiteral("Loading..."));
    EXPECT_EQ(sizesAtAdd, QList<QSize>(std::size(cases), QSize(0, 0)));
    ASSERT_TRUE(List().PictureLoaderThreadsActive());
    View->ParseInQueueAll();
    ASSERT_EQ(View->Items.size(), std::size(cases));

    const TZarnelPictureData* pngData = DataOf(*View->Items[0]);
    ASSERT_NE(pngData, nullptr);
    EXPECT_EQ(pngData->FileName, Dir.filePath(QStringLiteral("a.png")));
    EXPECT_EQ(pngData->Format, 13);
    EXPECT_EQ(pngData->Description, QStringLiteral("Portable Network Graphics (lossless)"));
    EXPECT_EQ(pngData->Size, QFileInfo(pngData->FileName).size());

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(WaitForThumbnail(i));
        const TZarnelItem& item = *View->Items[i];
        EXPECT_EQ(Rows(item).value(0), QString::fromLatin1(c.Name));
        EXPECT_EQ(Rows(item).value(2), QStringLiteral("%1 x %2").arg(c.Width).arg(c.Height));
        EXPECT_EQ(DataOf(item)->Width, c.SizeInData ? c.Width : 0);
        EXPECT_EQ(DataOf(item)->Height, c.SizeInData ? c.Height : 0);
        EXPECT_EQ(item.Height, List().ItemPictureProperties.ItemHeight());
    }
    EXPECT_EQ(Rows(*View->Items[0]).value(1), QStringLiteral("Portable Network Graphics (lossless)"));
}

// Without the pool, or with items as high as their pictures, the header is
// read while adding, as the size is needed at once.
TEST_F(ZarnelPicturesTest, UnthreadedOrFittedAddsReadTheHeaderAtOnce) {
    for (const bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "items fitted to their pictures" : "without the pool");
        View->Clear(false);
        List().SetMultiThreadedPictureLoading(threaded);
        List().AutoAdjustItemHeightToPicture = threaded;
        QSize atAdd;
        List().OnAddFileItem = [&](TZarnelFilesystem*, TZarnelItem*, TZarnelFileData* data) {
            const auto* picture = dynamic_cast<const TZarnelPictureData*>(data);
            atAdd = QSize(picture->Width, picture->Height);
        };
        List().AddItem(Picture(QStringLiteral("f.png"), 40, 30, "PNG"));
        EXPECT_EQ(atAdd, QSize(40, 30));
    }
}

TEST_F(ZarnelPicturesTest, ThreadedAddOfAPictureThatCannotBeDecodedSaysSo) {
    const QString broken = Dir.filePath(QStringLiteral("broken.jpg"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11) + QByteArray(600, '\x5a'));
    file.close();
    ASSERT_TRUE(List().AddItem(broken, QString(), 0, 0, nullptr));
    const QString good = Picture(QStringLiteral("good.png"), 8, 8, "PNG");
    ASSERT_TRUE(List().AddItem(good, QString(), 0, 0, nullptr));

    // The good picture after it has its thumbnail once both jobs are done;
    // no one selected the broken entry or tried it in a run.
    ASSERT_TRUE(WaitForThumbnail(1));
    QElapsedTimer timer;
    timer.start();
    while (Rows(*View->Items[0]).value(2) == QStringLiteral("Loading...") && timer.elapsed() < 10000) {
        QThread::msleep(5);
        View->ParseInQueueAll();
    }
    const TZarnelItem& item = *View->Items[0];
    EXPECT_EQ(Rows(item).mid(0, 3),
              (QStringList{"broken.jpg", "JPEG - JFIF Compliant (lossy)", "Cannot be decoded"}));
    EXPECT_EQ(Rows(item).size(), 5); // the size and date rows stay
    EXPECT_TRUE(item.PictureItems.empty());
    EXPECT_TRUE(item.TextMultiLineItems.empty());
    Settle();
    ASSERT_TRUE(item.TextItems[2]->Layer);
    EXPECT_GT(item.TextItems[2]->Layer->Bitmap().Width(), 0);
}

TEST_F(ZarnelPicturesTest, UnthreadedAddLoadsTheThumbnailAtOnce) {
    List().SetMultiThreadedPictureLoading(false);
    List().ItemPictureProperties.Icon.Width = 20;
    List().ItemPictureProperties.Icon.Height = 20;
    List().AddItem(Picture(QStringLiteral("c.bmp"), 40, 10, "BMP"));
    EXPECT_FALSE(List().PictureLoaderThreadsActive());
    View->ParseInQueueAll();
    ASSERT_EQ(View->Items.size(), 1u);
    const TZarnelItem& item = *View->Items[0];
    ASSERT_EQ(item.PictureItems.size(), 1u);
    EXPECT_EQ(item.PictureItems[0]->Picture()->Width(), 20);
    EXPECT_EQ(item.PictureItems[0]->Picture()->Height(), 5);
    EXPECT_EQ(Rows(item).value(2), QStringLiteral("40 x 10"));
    EXPECT_EQ(DataOf(item)->Description, QStringLiteral("Windows or OS/2 Bitmap (lossless)"));
}

TEST_F(ZarnelPicturesTest, RefusedFilesAddNothing) {
    const QString text = Dir.filePath(QStringLiteral("notes.txt"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("just words");
    file.close();
    const QString broken = Dir.filePath(QStringLiteral("broken.png"));
    QFile brokenFile(broken);
    ASSERT_TRUE(brokenFile.open(QIODevice::WriteOnly));
    brokenFile.write("\x89PNG\r\n\x1a\n-truncated-");
    brokenFile.close();
    const QString good = Picture(QStringLiteral("good.png"), 8, 8, "PNG");

    EXPECT_FALSE(List().AddItem(Dir.filePath(QStringLiteral("missing.png")), QString(), 0, 0, nullptr));
    EXPECT_FALSE(List().AddItem(text, QString(), 0, 0, nullptr));
    List().OnCanAdd = [](TZarnelFilesystem*, const TItemIDList&, const QString& name, bool, bool& add) {
        add = name != QStringLiteral("good.png");
    };
    EXPECT_FALSE(List().AddItem(good, QStringLiteral("good.png"), 0, 0, nullptr));
    List().OnCanAdd = nullptr;
    // Unthreaded, a picture that cannot be decoded gives no item.
    List().SetMultiThreadedPictureLoading(false);
    EXPECT_FALSE(List().AddItem(broken, QString(), 0, 0, nullptr));
    EXPECT_EQ(View->InQueue.Count(), 0);
}

TEST_F(ZarnelPicturesTest, ItemHeightFollowsThePicture) {
    List().SetMultiThreadedPictureLoading(false);
    List().AutoAdjustItemHeightToPicture = true;
    List().ItemPictureProperties.Icon.Width = 200;
    List().ItemPictureProperties.Icon.Height = 150;
    List().ItemPictureProperties.Icon.Y = 5;
    struct Case {
        int Width, Height, Expected;
    };
    const Case cases[] = {{100, 50, 120}, {1600, 1200, 150 + 10 + 4}, {150, 140, 140 + 10 + 4}};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Width);
        const QString path = Picture(QStringLiteral("h%1.png").arg(index++), c.Width, c.Height, "PNG");
        ASSERT_TRUE(List().AddItem(path, QString(), 0, 0, nullptr));
        auto queued = View->InQueue.Pop();
        auto* item = dynamic_cast<TZarnelItem*>(queued.get());
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->Height, c.Expected);
    }
}

TEST_F(ZarnelPicturesTest, FoldersFollowShowFolders) {
    const QString folder = Dir.filePath(QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkpath(folder));
    List().ShowFolders = false;
    List().AddItem(folder);
    EXPECT_EQ(View->InQueue.Count(), 0);
    List().ShowFolders = true;
    List().AddItem(folder);
    View->ParseInQueueAll();
    ASSERT_EQ(View->Items.size(), 1u);
    const TZarnelPictureData* data = DataOf(*View->Items[0]);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->IsFolder);
    EXPECT_EQ(data->Format, 0);
    EXPECT_EQ(View->Items[0]->Height, List().ItemFileProperties.ItemHeight());
}

TEST_F(ZarnelPicturesTest, DestroyingTheListWhileWorkersRunIsSafe) {
    for (int i = 0; i < 6; ++i)
        List().AddItem(Picture(QStringLiteral("d%1.png").arg(i), 300, 200, "PNG"));
    EXPECT_TRUE(List().PictureLoaderThreadsActive());
    View.reset();
}

// The picture pool's threads at work while the list is driven, cleared and
// destroyed (also run under ThreadSanitizer; the view stays hidden, so that
// no painting mixes the platform's own threads in).
TEST_F(ZarnelPicturesTest, PictureWorkersMeetTheDrivenListItsClearAndItsEnd) {
    View->hide();
    QStringList files;
    for (int i = 0; i < 16; ++i)
        files << Picture(QStringLiteral("m%1.png").arg(i), 120 + i, 80, "PNG");
    for (int round = 0; round < 2; ++round) {
        for (const QString& file : files)
            List().AddItem(file);
        if (round == 0) {
            Tick(2);
            View->Clear(false); // the workers' results for these items fall away
            continue;
        }
        QElapsedTimer timer;
        timer.start();
        auto loaded = [this] {
            return std::count_if(View->Items.begin(), View->Items.end(), [](const auto& item) {
                return !item->PictureItems.empty() && item->TextItems.size() > 2 &&
                       item->TextItems[2]->Text != QStringLiteral("Loading...");
            });
        };
        while ((View->Items.size() < 16 || loaded() < 16) && timer.elapsed() < 20000) {
            Tick();
            QThread::msleep(2);
        }
        ASSERT_EQ(View->Items.size(), 16u);
        EXPECT_EQ(loaded(), 16);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(Rows(*View->Items[size_t(i)]).value(2), QStringLiteral("%1 x 80").arg(120 + i));
    }
    for (const QString& file : files)
        List().AddItem(file);
    View.reset();
}

// Many files at once: their names wait in order and are listed at once,
// before and after their entries are queued and attached, while the pool's
// workers queue rows beside them (also run under ThreadSanitizer). A slice
// adds at most PendingFilesSlice files; entries moved or on their way out,
// and items queued for another listing, are listed as the list shows them.
TEST_F(ZarnelPicturesTest, ThreadedAddInSlicesListsEveryNameInOrder) {
    View->hide();
    const int slice = TZarnelPictures::PendingFilesSlice;
    QStringList names{Picture(QStringLiteral("s0.png"), 40, 30, "PNG")};
    for (int i = 1; i < 2 * slice + 5; ++i) {
        names << Dir.filePath(QStringLiteral("s%1.png").arg(i));
        ASSERT_TRUE(QFile::copy(names.first(), names.last()));
    }
    int added = 0;
    List().OnAddFileItem = [&added](TZarnelFilesystem*, TZarnelItem*, TZarnelFileData*) { ++added; };
    List().AddFilesInSlices(names);
    EXPECT_EQ(List().PendingFileCount(), names.size());
    EXPECT_EQ(List().ListedFileNames(), names);
    EXPECT_EQ(added, 0);
    // Looked at by the list's workers ahead of their turn.
    ASSERT_TRUE(List().AwaitLooks(20000));
    EXPECT_EQ(added, 0);
    List().AddPendingFiles();
    EXPECT_GE(added, 1);
    EXPECT_LE(added, slice);
    EXPECT_EQ(List().ListedFileNames(), names);
    Tick(5);
    EXPECT_EQ(List().ListedFileNames(), names);
    // A slice that took long enough ends early, but never before its first file.
    while (added < 3)
        List().AddPendingFiles();
    View->ParseInQueueAll();
    ASSERT_EQ(View->Items.size(), size_t(added));

    // The second entry up, the third removed.
    View->Items[1]->SetSelected(true);
    View->MoveSelectedUp();
    View->ClearSelection();
    View->Items[2]->SetSelected(true);
    View->DeleteSelected();
    QStringList expected = names;
    expected.swapItemsAt(0, 1);
    expected.removeAt(2);
    EXPECT_EQ(List().ListedFileNames(), expected);
    while (List().PendingFileCount() > 0) {
        const int before = added;
        List().AddPendingFiles();
        EXPECT_GT(added, before);
        EXPECT_LE(added - before, slice);
        EXPECT_EQ(List().ListedFileNames(), expected);
    }
    EXPECT_EQ(added, names.size());

    // What is still queued belongs to the old listing now: only the
    // attached entries are the list's.
    const qsizetype attached = qsizetype(View->Items.size()) - 1; // one on its way out
    View->IncrementListingID();
    EXPECT_EQ(List().ListedFileNames(), expected.mid(0, attached));

    // Clear drops the waiting files too.
    List().AddFilesInSlices(names);
    View->Clear(false);
    EXPECT_EQ(List().PendingFileCount(), 0);
    EXPECT_TRUE(List().ListedFileNames().isEmpty());
    List().AddPendingFiles();
    EXPECT_EQ(added, names.size());
}

// Waiting files are looked at by the list's workers, each file opened once
// there, ahead of its turn: the window's thread asks the files nothing when
// it adds their entries, which show what the look found (so the pictures
// are listed even when they left the disk since), and a file that was gone
// or no regular file is refused with the look's reason, one that is no
// picture passed over, each in its turn.
TEST_F(ZarnelPicturesTest, ThreadedAddLooksAtWaitingFilesBesideTheWindow) {
    View->hide();
    const QString a = Picture(QStringLiteral("a.png"), 40, 30, "PNG");
    const QString fifo = Dir.filePath(QStringLiteral("fifo.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString notes = Dir.filePath(QStringLiteral("notes.txt"));
    ASSERT_TRUE(QFile(notes).open(QIODevice::WriteOnly));
    const QString gone = Dir.filePath(QStringLiteral("gone.png"));
    const QString b = Picture(QStringLiteral("b.jpg"), 20, 10, "JPEG");
    const QList<qint64> sizes{QFileInfo(a).size(), QFileInfo(b).size()};
    QStringList refused;
    List().OnPendingFileRefused = [&](TZarnelPictures*, const TPictureLook& look) {
        refused << QFileInfo(look.FileName).fileName() + QStringLiteral(": ") + look.Refusal;
    };
    List().AddFilesInSlices({a, fifo, notes, gone, b});
    ASSERT_TRUE(List().AwaitLooks(20000));
    ASSERT_TRUE(QFile::remove(a));
    ASSERT_TRUE(QFile::remove(b));
    while (List().PendingFileCount() > 0)
        List().AddPendingFiles();
    View->ParseInQueueAll();
    EXPECT_EQ(refused, QStringList({"fifo.png: it is not a regular file", "gone.png: the file is gone"}));
    ASSERT_EQ(View->Items.size(), 2u);
    const struct {
        QString Name;
        int Format;
    } expected[] = {{a, 13}, {b, 2}};
    for (size_t i = 0; i < 2; ++i) {
        const TZarnelPictureData* data = DataOf(*View->Items[i]);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->FileName, expected[i].Name);
        EXPECT_EQ(data->Format, expected[i].Format);
        EXPECT_EQ(data->Size, sizes[qsizetype(i)]);
        EXPECT_NE(data->FileDate.Value, 0);
        EXPECT_TRUE(data->Listed.Folder);
        EXPECT_EQ(Rows(*View->Items[i]).value(1), PictureDescription(expected[i].Format));
    }
}

// A long list fills at the pace its work allows, not an object a tick: with
// the slice clock moved by what the work costs (1 ms to add a file, 1 ms to
// attach its entry), a tick holds the window its slice and no longer, and
// the ticks it takes to make every entry selectable are those the work
// needs.
TEST_F(ZarnelPicturesTest, ThreadedAddFillsTheListForATicksSliceOfTime) {
    View->hide();
    const int count = 150;
    QStringList names{Picture(QStringLiteral("f0.png"), 40, 30, "PNG")};
    for (int i = 1; i < count; ++i) {
        names << Dir.filePath(QStringLiteral("f%1.png").arg(i));
        ASSERT_TRUE(QFile::link(names.first(), names.last()) || QFile::copy(names.first(), names.last()));
    }
    qint64 now = 0;
    View->SliceClock = [&now] { return now; };
    List().OnAddFileItem = [&now](TZarnelFilesystem*, TZarnelItem*, TZarnelFileData*) { ++now; };
    View->OnItemAdded = [&now](TZarnel*, TZarnelItem*) { ++now; };
    List().AddFilesInSlices(names);
    ASSERT_TRUE(List().AwaitLooks(20000));
    const auto tick = [this] {
        List().FillSlice();
        View->UpdateDisplay(false);
    };
    int ticks = 0;
    while (View->Items.size() < size_t(count) && ticks < 2 * count) {
        const qint64 start = now;
        tick();
        ++ticks;
        EXPECT_LE(now - start, TZarnelPictures::FillSliceMs + 1) << "tick " << ticks;
    }
    EXPECT_LE(ticks, 2 * count / TZarnelPictures::FillSliceMs + 2);
    View->ParseInQueueAll();
    ASSERT_EQ(View->Items.size(), size_t(count));
    EXPECT_EQ(List().ListedFileNames(), names);
}

// The entries of the named files leave the list wherever they are (attached,
// every one of a file listed twice, queued, still waiting), and only they:
// the disk is not asked, so a named file that is still there goes, and an
// entry whose file is gone but not named stays; the files stay as they are.
TEST_F(ZarnelPicturesTest, ThreadedAddedEntriesOfNamedFilesLeaveWhereverTheyAre) {
    View->hide();
    const QString a = Picture(QStringLiteral("a.png"), 40, 30, "PNG");
    const QString b = Picture(QStringLiteral("b.png"), 40, 30, "PNG");
    const QString c = Picture(QStringLiteral("c.png"), 40, 30, "PNG");
    const QString gone = Picture(QStringLiteral("gone.png"), 40, 30, "PNG");
    const QString queued = Picture(QStringLiteral("queued.png"), 40, 30, "PNG");
    const QString waiting = Picture(QStringLiteral("waiting.png"), 40, 30, "PNG");
    int deleteEvents = 0;
    View->OnItemDelete = [&deleteEvents](TZarnel*, TZarnelItem*) { ++deleteEvents; };
    for (const QString& name : {a, b, a, gone, c})
        List().AddItem(name);
    View->ParseInQueueAll();
    ASSERT_TRUE(QFile::remove(gone));
    List().AddItem(queued);
    List().AddFilesInSlices({waiting, c});
    ASSERT_EQ(List().ListedFileNames(), QStringList({a, b, a, gone, c, queued, waiting, c}));

    EXPECT_EQ(List().RemoveEntriesOfFiles({a, queued, waiting}), 4);
    EXPECT_EQ(deleteEvents, 2);
    EXPECT_EQ(List().ListedFileNames(), QStringList({b, gone, c, c}));
    EXPECT_EQ(List().RemoveEntriesOfFiles({}), 0);
    Settle();
    View->ParseInQueueAll();
    ASSERT_TRUE(List().AwaitLooks(20000));
    List().AddPendingFiles();
    View->ParseInQueueAll();
    EXPECT_EQ(List().ListedFileNames(), QStringList({b, gone, c, c}));
    EXPECT_EQ(View->Items.size(), 4u);
    for (const QString& name : {a, b, c, queued, waiting})
        EXPECT_TRUE(QFile::exists(name)) << name.toStdString();
}

TEST_F(ZarnelPicturesTest, ThemesLayOutEveryRowAndTheColumns) {
    struct Case {
        const char* Name;
        void (TZarnelPictures::*Apply)();
        TColor32 Background, Text, Description, Size;
        int IconHeight, IconY;
    };
    const Case cases[] = {
        {"black", &TZarnelPictures::SetDefaultBlackColorTheme, clBlack32, clWhite32, clYellow32, clLime32,
         256, 0},
        {"white", &TZarnelPictures::SetDefaultWhiteColorTheme, clWhite32, clBlack32, clBlack32, clBlack32,
         256, 0},
        {"black, name above", &TZarnelPictures::SetDefaultBlackColorThemeFileNameAbove, clBlack32, clWhite32,
         clYellow32, clLime32, 220, 16},
        {"white, name above", &TZarnelPictures::SetDefaultWhiteColorThemeFileNameAbove, clWhite32, clBlack32,
         clBlack32, clBlack32, 220, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        List().ItemPictureProperties.Icon.Width = 100; // the column takes the width before the theme
        List().ItemPictureProperties.Icon.Y = 0;
        (List().*c.Apply)();
        const TZarnelPictureItemProperties& layout = List().ItemPictureProperties;
        ASSERT_GE(View->Columns.size(), 2u);
        EXPECT_EQ(View->Columns[0]->Width(), 104);
        EXPECT_EQ(View->Columns[1]->Width(), 335);
        EXPECT_EQ(View->Columns[1]->Caption(), QStringLiteral("Details"));
        EXPECT_EQ(layout.FileName.Font.Color, c.Text);
        EXPECT_EQ(layout.FileName.Font.Font.pointSize(), 15);
        EXPECT_EQ(layout.FileName.Align, taSpanToRight);
        EXPECT_EQ(layout.FileName.ColumnIndex, 0);
        EXPECT_EQ(layout.Description.Font.Color, c.Description);
        EXPECT_EQ(layout.Size.Font.Color, c.Size);
        const int ys[] = {layout.FileName.Y, layout.Description.Y, layout.Dimensions.Y,
                          layout.Size.Y,     layout.DateTime.Y,    layout.EXIF.Y};
        EXPECT_EQ(std::vector<int>(std::begin(ys), std::end(ys)), (std::vector<int>{3, 29, 47, 65, 83, 102}));
        EXPECT_TRUE(layout.EXIF.Visible && layout.Dimensions.Visible);
        EXPECT_EQ(layout.Icon.Width, 256);
        EXPECT_EQ(layout.Icon.Height, c.IconHeight);
        EXPECT_EQ(layout.Icon.Y, c.IconY);
        EXPECT_EQ(layout.Icon.Animation, aZoom);
        EXPECT_EQ(layout.ItemHeight(), 260);
        EXPECT_EQ(View->ItemSpacingX(), 10);
    }
}

TEST_F(ZarnelPicturesTest, ThumbnailsStayLeftOfTheDetailsAtEveryScale) {
    // Column widths are designed at 96 DPI and scaled once, whether the
    // theme sets them or a host sets its own, already scaled, afterwards.
    struct Case {
        const char* Name;
        double Scale;
        bool HostLayout;
        int Column0, Column1;
    };
    const Case cases[] = {
        {"theme at 96 DPI", 1.0, false, 260, 335},
        {"theme at 144 DPI", 1.5, false, 390, 502},
        {"main window at 144 DPI", 1.5, true, 294, 369},
        {"main window at 120 DPI", 1.25, true, 245, 307},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Adopt(std::make_unique<TZarnelPictures>());
        ResizeDisplay(1300, 600);
        List().SetMultiThreadedPictureLoading(false);
        List().SetScale(c.Scale);
        List().SetDefaultBlackColorTheme();
        if (c.HostLayout) {
            TZarnelPictureItemProperties& layout = List().ItemPictureProperties;
            layout.Icon.Width = 192;
            layout.Icon.Height = 150;
            layout.Icon.Y = 15;
            layout.SetItemHeight(185);
            View->Columns[0]->SetWidth(int(std::lround(196 * c.Scale)));
            View->Columns[1]->SetWidth(int(std::lround(246 * c.Scale)));
            View->RefreshColumnLayout();
        }
        EXPECT_EQ(View->Columns[0]->Width(), c.Column0);
        EXPECT_NEAR(View->Columns[1]->Width(), c.Column1, 1);

        ASSERT_TRUE(
            List().AddItem(Picture(QStringLiteral("wide.png"), 900, 300, "PNG"), QString(), 0, 0, nullptr));
        View->ParseInQueueAll();
        Settle();
        ASSERT_EQ(View->Items.size(), 1u);
        const TZarnelItem& item = *View->Items[0];
        ASSERT_EQ(item.PictureItems.size(), 1u);
        ASSERT_GE(item.TextItems.size(), 3u);
        const TBitmapLayer* thumbnail = item.PictureItems[0]->Layer;
        const TBitmapLayer* type = item.TextItems[1]->Layer;
        ASSERT_TRUE(thumbnail && type);
        // The thumbnail fills its box's width, and ends before the details.
        EXPECT_EQ(thumbnail->Bitmap().Width(), int(List().ItemPictureProperties.Icon.Width * c.Scale));
        EXPECT_LE(thumbnail->Location().Right, type->Location().Left);
    }
}

namespace {

// Rows of a text layer's bitmap that hold ink, in display pixels.
struct TInk {
    float Top = 0, Bottom = 0;
    float Height() const { return Bottom - Top; }
};

TInk InkOf(const TBitmapLayer& layer) {
    const TBitmap32& bitmap = layer.Bitmap();
    int first = -1, last = -1;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            if ((bitmap.Pixel(x, y) >> 24) > 0x40) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    if (first < 0) return {};
    return {layer.Location().Top + float(first), layer.Location().Top + float(last + 1)};
}

const char DpiResultVariable[] = "PELLATRIX_LIST_DPI_RESULT";

} // namespace

// The list as the main window sets it up, on a monitor of 96 and of 144 DPI
// with the list's Scale at DPI / 96: every text row takes the same share of
// the item's height, and no row runs into the next.
TEST_F(ZarnelPicturesTest, TextIsScaledOnceAtEveryDpi) {
    const QByteArray dpis[] = {"96", "144"};
    QTemporaryDir results;
    const QString resultFile = qEnvironmentVariable(DpiResultVariable); // set in a child only
    bool child = false;
    for (const QByteArray& dpi : dpis) {
        qputenv(DpiResultVariable, results.filePath(QString::fromLatin1(dpi)).toLocal8Bit());
        child = RunTestWithScreens(R"([{"name":"A","width":1366,"height":768,"logicalDpi":)" + dpi + "}]");
        if (child) break;
    }
    qunsetenv(DpiResultVariable);
    if (!child) {
        // Share of the item's height of each row, at 96 DPI and at 144 DPI.
        QList<QList<double>> shares;
        int itemHeight144 = 0;
        for (const QByteArray& dpi : dpis) {
            QFile file(results.filePath(QString::fromLatin1(dpi)));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << dpi.constData();
            const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
            itemHeight144 = fields.value(0).toInt();
            QList<double> share;
            for (qsizetype i = 1; i < fields.size(); ++i)
                share << fields[i].toDouble();
            shares << share;
        }
        ASSERT_EQ(shares[0].size(), 5);
        ASSERT_EQ(shares[1].size(), shares[0].size());
        for (qsizetype row = 0; row < shares[0].size(); ++row)
            EXPECT_NEAR(shares[1][row] * itemHeight144, shares[0][row] * itemHeight144, 2.0) << "row " << row;
        return;
    }

    const int dpi = int(QGuiApplication::primaryScreen()->logicalDotsPerInchY());
    List().SetMultiThreadedPictureLoading(false);
    List().SetScale(dpi / 96.0);
    List().SetDefaultBlackColorTheme();
    TZarnelPictureItemProperties& layout = List().ItemPictureProperties;
    layout.FileName.X = 4;
    // Small enough that the type row shows its whole text at both DPIs (a
    // narrower row takes a shorter text, whose ink would not compare).
    layout.Description.Font.Font.setPointSize(8);
    layout.Icon.Width = 192;
    layout.Icon.Height = 150;
    layout.Icon.Y = 15;
    layout.SetItemHeight(185);
    View->Columns[0]->SetWidth(196 * dpi / 96);
    View->Columns[1]->SetWidth(246 * dpi / 96);
    View->RefreshColumnLayout();
    ASSERT_TRUE(List().AddItem(Picture(QStringLiteral("Wg.png"), 40, 30, "PNG"), QString(), 0, 0, nullptr));
    View->ParseInQueueAll();
    Settle();
    ASSERT_EQ(View->Items.size(), 1u);
    const TZarnelItem& item = *View->Items[0];
    ASSERT_EQ(item.TextItems.size(), 5u); // name, type, pixel size, file size, date

    QByteArray line = QByteArray::number(item.Height);
    TInk previous;
    for (size_t row = 0; row < item.TextItems.size(); ++row) {
        SCOPED_TRACE(row);
        ASSERT_TRUE(item.TextItems[row]->Layer);
        const TInk ink = InkOf(*item.TextItems[row]->Layer);
        ASSERT_GT(ink.Height(), 0);
        if (row > 0) {
            EXPECT_LE(previous.Bottom, ink.Top);
        }
        EXPECT_LE(ink.Bottom, float(item.GetY() + item.Height));
        previous = ink;
        line += ' ' + QByteArray::number(ink.Height() / item.Height, 'g', 8);
    }
    QFile result(resultFile);
    ASSERT_TRUE(result.open(QIODevice::WriteOnly));
    result.write(line);
}

TEST_F(ZarnelPicturesTest, RenameAndNewTypeQueueTheirRows) {
    List().SetMultiThreadedPictureLoading(false);
    List().AddItem(Picture(QStringLiteral("e.jpg"), 16, 16, "JPEG"));
    View->ParseInQueueAll();
    ASSERT_EQ(View->Items.size(), 1u);
    TZarnelItem* item = View->Items[0].get();

    List().RenameItem(item, QStringLiteral("renamed.jpg"));
    List().ReSetItemDescription(item, DataOf(*item)->Description); // unchanged: nothing
    List().ReSetItemDescription(item, QStringLiteral("Photo"));
    ASSERT_EQ(View->InQueue.Count(), 2);
    auto name = View->InQueue.Pop();
    auto type = View->InQueue.Pop();
    auto* nameRow = dynamic_cast<TZarnelItemText*>(name.get());
    auto* typeRow = dynamic_cast<TZarnelItemText*>(type.get());
    ASSERT_TRUE(nameRow && typeRow);
    EXPECT_EQ(nameRow->Text, QStringLiteral("renamed.jpg"));
    EXPECT_EQ(nameRow->Index, 0);
    EXPECT_EQ(nameRow->ColumnIndex, List().ItemPictureProperties.FileName.ColumnIndex);
    EXPECT_EQ(nameRow->ParentGUID, item->GUID);
    EXPECT_EQ(typeRow->Text, QStringLiteral("Photo (lossy)"));
    EXPECT_EQ(typeRow->Index, 1);

    List().ItemPictureProperties.FileName.Visible = false;
    List().ReSetItemDescription(item, QStringLiteral("Photo"));
    ASSERT_EQ(View->InQueue.Count(), 1);
    EXPECT_EQ(static_cast<TZarnelItemData*>(View->InQueue.Pop().get())->Index, 0);
}

TEST_F(ZarnelPicturesTest, PicturesInMemoryGetAShrunkThumbnail) {
    List().ItemPictureProperties.Icon.Width = 20;
    List().ItemPictureProperties.Icon.Height = 20;
    QImage image(80, 40, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    EXPECT_FALSE(List().AddItem(QImage(), QStringLiteral("none"), QString()));
    ASSERT_TRUE(List().AddItem(image, QStringLiteral("/some/where/shot.png"), QStringLiteral("Clipboard")));
    EXPECT_EQ(image.width(), 80); // the caller's picture stays as it was
    auto bitmap = std::make_unique<TBitmap32>(10, 30);
    TBitmap32* owned = bitmap.get();
    ASSERT_TRUE(List().AddItem(std::move(bitmap), QStringLiteral("tall"), QString()));
    View->ParseInQueueAll();
    ASSERT_EQ(View->Items.size(), 2u);

    const TZarnelItem& first = *View->Items[0];
    EXPECT_EQ(Rows(first), (QStringList{"shot.png", "Clipboard", "80 x 40"}));
    EXPECT_EQ(DataOf(first)->Width, 80);
    EXPECT_EQ(DataOf(first)->Name, QStringLiteral("/some/where/shot.png"));
    EXPECT_EQ(first.Height, 44);
    ASSERT_EQ(first.PictureItems.size(), 1u);
    EXPECT_EQ(first.PictureItems[0]->Picture()->Width(), 20);
    EXPECT_EQ(first.PictureItems[0]->Picture()->Height(), 10);

    const TZarnelItem& second = *View->Items[1];
    EXPECT_EQ(Rows(second), (QStringList{"tall", "10 x 30"})); // no type row for an empty description
    ASSERT_EQ(second.PictureItems.size(), 1u);
    EXPECT_EQ(second.PictureItems[0]->Bitmap.get(), owned); // shrunk in place
    EXPECT_EQ(second.PictureItems[0]->Picture()->Height(), 20);
}

TEST_F(ZarnelPicturesTest, IconViewThemeShowsOnlyThumbnailAndName) {
    List().SetDefaultWhiteColorIconViewTheme(96);
    const TZarnelPictureItemProperties& layout = List().ItemPictureProperties;
    EXPECT_EQ(layout.ItemHeight(), 130);
    EXPECT_TRUE(layout.FileName.Visible);
    EXPECT_EQ(layout.FileName.Y, 104);
    EXPECT_EQ(layout.FileName.Align, taColumnCenter);
    EXPECT_TRUE(layout.FileName.WordWrap);
    for (const TZarnelFileItemTextProperties* row :
         {&layout.Description, &layout.Dimensions, &layout.Size, &layout.DateTime,
          static_cast<const TZarnelFileItemTextProperties*>(&layout.EXIF)})
        EXPECT_FALSE(row->Visible);
    EXPECT_EQ(layout.Icon.Width, 128);
    EXPECT_EQ(layout.Icon.Height, 96);
    EXPECT_TRUE(layout.Icon.CenterAbsolute);
    EXPECT_EQ(layout.Icon.Align, paCustom);
    EXPECT_EQ(View->ItemSpacingY(), 8);
}

TEST(ZarnelPicturesCodec, RefusesToStartWithoutTheCodecLibrary) {
    // Every reference the program holds (the list's own among them) is
    // released, and the library's name leads nowhere; both come back after.
    int references = 0;
    while (UnloadFreeImageLibrary())
        ++references;
    const QByteArray name = FreeImageLibraryName();
    SetFreeImageLibraryName("libfreeimage-missing.so.3");
    const auto restore = qScopeGuard([&] {
        SetFreeImageLibraryName(name);
        for (int i = 0; i < references; ++i)
            LoadFreeImageLibrary();
    });
    EXPECT_FALSE(LoadFreeImageLibrary());
    ASSERT_FALSE(FreeImageLoaded());
    try {
        TZarnelPictures list;
        ADD_FAILURE() << "constructed without the codec library";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Error: libfreeimage-missing.so.3 could not be loaded."));
    }
}
