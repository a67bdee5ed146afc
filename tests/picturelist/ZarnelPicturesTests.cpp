/*
 * Tests the picture loader: the format-name tables, default picture data, the codec library's
 * reference count, the single-file worker and the thread pool that runs it under a shared memory
 * budget. The worker reads one job's file and pushes owned items onto a TZarnelThreadMessageQueue:
 * a thumbnail picture, a pixel-size text row and, when the file has EXIF, a multi-line EXIF row.
 * Tests then drain the queue and check each item's type, text, index, position and the job
 * identity copied onto it. The fixture's job sets ParentGUID, ListingID 7 and position (10, 20),
 * which the tests expect back on the queued items.
 */
#include "picturelist/ZarnelPictures.h"

#include "TestSupport.h"
#include "ThreadTestSupport.h"
#include "imaging/DecodeMemory.h"
#include "imaging/FreeImageBinding.h"
#include "picturelist/ZarnelObjects.h"
#include "picturelist/ZarnelThreadMessageQueue.h"
#include "platform/Bitmap32.h"
#include "platform/ExifData.h"
#include "platform/MemoryBudget.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Saves a solid-colour picture in the given format. A failed save is recorded through EXPECT_TRUE
// but the path is still returned, so the test carries on and fails later.
QString WritePicture(const QTemporaryDir& dir, const QString& name, int width, int height,
                     const char* format) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path, format));
    return path;
}

// Pops until Count reaches 0, so every queued item ends up owned by the returned vector in the
// order Pop yields it, and the queue is left empty.
std::vector<std::unique_ptr<TZarnelItemCustom>> Drain(TZarnelThreadMessageQueue& queue) {
    std::vector<std::unique_ptr<TZarnelItemCustom>> items;
    while (queue.Count() > 0)
        items.push_back(queue.Pop());
    return items;
}

// The size-row position (5, 47) and the EXIF-row position (6, 102) set here are the positions the
// tests later expect on the queued text items.
TPictureLoaderThreadParameters Parameters(int boxWidth, int boxHeight) {
    TPictureLoaderThreadParameters parameters;
    parameters.PictureWidth = boxWidth;
    parameters.PictureHeight = boxHeight;
    parameters.DimensionsPosX = 5;
    parameters.DimensionsPosY = 47;
    parameters.EXIFPosX = 6;
    parameters.EXIFPosY = 102;
    return parameters;
}

class PictureLoader : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp skips the test body. Codec is a member, so it is already constructed
        // when this check runs.
        if (!FreeImageLoaded()) GTEST_SKIP() << "codec library not installed";
        ASSERT_TRUE(Dir.isValid());
        // A fresh GUID for each test lets the tests tell that ParentGUID was copied from this job
        // onto each item.
        Job.ParentGUID = QUuid::createUuid();
        Job.ListingID = 7;
        Job.X = 10;
        Job.Y = 20;
    }

    TFreeImageLibraryReference Codec;
    QTemporaryDir Dir;
    TZarnelThreadMessageQueue Queue;
    TPictureLoaderThreadWork Job;
};

} // namespace

// Each known format code gives a name and a description that adds "(lossy)" or "(lossless)". Codes
// outside the table, -1 and 35, give "Unknown picture format" with no bracketed word.
TEST(PictureTables, FormatNamesAndCompressionWords) {
    struct Case {
        int Format;
        const char* Name;
        const char* Description;
    };
    const Case cases[] = {
        {0, "Windows or OS/2 Bitmap", "Windows or OS/2 Bitmap (lossless)"},
        {2, "JPEG - JFIF Compliant", "JPEG - JFIF Compliant (lossy)"},
        {3, "JPEG Network Graphics", "JPEG Network Graphics (lossy)"},
        {9, "Kodak PhotoCD", "Kodak PhotoCD (lossy)"},
        {13, "Portable Network Graphics", "Portable Network Graphics (lossless)"},
        {18, "Tagged Image File Format", "Tagged Image File Format (lossless)"},
        {29, "ILM OpenEXR", "ILM OpenEXR (lossy)"},
        {31, "JPEG-2000 File Format", "JPEG-2000 File Format (lossy)"},
        {32, "Portable Floatmap", "Portable Floatmap (lossless)"},
        {34, "RAW camera image", "RAW camera image (lossless)"},
        {-1, "Unknown picture format", "Unknown picture format"},
        {35, "Unknown picture format", "Unknown picture format"},
    };
    for (const Case& c : cases) {
        // Labels any failure with the format number of the case being checked.
        SCOPED_TRACE(c.Format);
        EXPECT_EQ(GetFileTypeString(c.Format), QString::fromLatin1(c.Name));
        EXPECT_EQ(PictureDescription(c.Format), QString::fromLatin1(c.Description));
    }
    // Codes outside the table give an empty compression word, which agrees with their descriptions
    // having no bracketed suffix.
    EXPECT_TRUE(GetCompressionModeString(35).isEmpty());
    EXPECT_TRUE(GetCompressionModeString(-1).isEmpty());
}

TEST(PictureData, DefaultsAndLayout) {
    const TZarnelPictureData data;
    EXPECT_EQ(data.Width, 0);
    EXPECT_EQ(data.Height, 0);
    EXPECT_EQ(data.Format, 0);
    const TZarnelPictureItemProperties layout;
    // A default item-properties object lays items out 260 pixels high.
    EXPECT_EQ(layout.ItemHeight(), 260);
}

TEST(PictureListCodec, TheListHoldsAReferenceOfItsOwnUntilTheProgramEnds) {
    // The program's own reference, as taken at start-up.
    if (!LoadFreeImageLibrary()) GTEST_SKIP() << "codec library not installed";
    // Its release already marks the library as not loaded, but the picture
    // list still holds one reference to release.
    ASSERT_TRUE(UnloadFreeImageLibrary());
    // After the test's own reference is released, the library reports not loaded even though one
    // reference is still held.
    EXPECT_FALSE(FreeImageLoaded());
    // The second unload releases the reference that is still held and also succeeds.
    EXPECT_TRUE(UnloadFreeImageLibrary());
    // Give the list its reference back for the tests that follow.
    EXPECT_TRUE(LoadFreeImageLibrary());
}

TEST_F(PictureLoader, QueuesThumbnailAndFullSizeRowWithoutExifRow) {
    const TPictureLoaderThreadParameters parameters = Parameters(20, 20);
    Job.FileName = WritePicture(Dir, "wide.png", 40, 30, "PNG");
    PictureLoaderWorker(parameters, Job, Queue);

    auto items = Drain(Queue);
    ASSERT_EQ(items.size(), 2u); // a PNG without EXIF gets no EXIF row
    auto* picture = dynamic_cast<TZarnelItemPicture*>(items[0].get());
    ASSERT_NE(picture, nullptr);
    ASSERT_TRUE(picture->Bitmap);
    // A 40 x 30 picture in a 20 x 20 box scales by min(20/40, 20/30) = 0.5, which gives 20 x 15.
    EXPECT_EQ(picture->Bitmap->Width(), 20);
    EXPECT_EQ(picture->Bitmap->Height(), 15);
    // CenterIconsAbsolute is off, so the thumbnail sits at the job's X and Y with no padding.
    EXPECT_EQ(picture->Position, QPoint(10, 20));
    EXPECT_EQ(picture->Index, -1);
    EXPECT_EQ(picture->ListingID, 7);
    EXPECT_EQ(picture->ParentGUID, Job.ParentGUID);
    EXPECT_EQ(picture->PaddingX, 0);

    auto* size = dynamic_cast<TZarnelItemText*>(items[1].get());
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->Text, QStringLiteral("40 x 30")); // the full size, not the thumbnail's
    // The size row carries index 2, while the thumbnail carries -1.
    EXPECT_EQ(size->Index, 2);
    EXPECT_EQ(size->Position, QPoint(5, 47));
    EXPECT_EQ(size->ParentGUID, Job.ParentGUID);
}

// A 40 x 20 picture fits a 40 x 40 box unscaled. Centring leaves x at 10 and moves y down by (40 -
// 20) / 2 = 10. With the size row turned off, only the picture is queued.
TEST_F(PictureLoader, CentresThumbnailInItsBox) {
    TPictureLoaderThreadParameters parameters = Parameters(40, 40);
    parameters.CenterIconsAbsolute = true;
    Job.FileName = WritePicture(Dir, "wide.png", 40, 20, "PNG");
    Job.DimensionsVisible = false;
    PictureLoaderWorker(parameters, Job, Queue);

    auto items = Drain(Queue);
    ASSERT_EQ(items.size(), 1u);
    auto* picture = dynamic_cast<TZarnelItemPicture*>(items[0].get());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Position, QPoint(10, 20 + 10));
}

TEST_F(PictureLoader, ExifSummaryBecomesMultiLineRow) {
    const TPictureLoaderThreadParameters parameters = Parameters(16, 16);
    Job.FileName = WritePicture(Dir, "photo.jpg", 32, 24, "JPEG");
    {
        TExifData exif;
        exif.SetOrientation(1);
        exif.SetFlash(1);
        ASSERT_TRUE(exif.SaveToGraphic(Job.FileName));
    }
    PictureLoaderWorker(parameters, Job, Queue);

    auto items = Drain(Queue);
    // The items are the thumbnail, the size row and the EXIF row, in that order.
    ASSERT_EQ(items.size(), 3u);
    auto* exifRow = dynamic_cast<TZarnelItemTextMultiLine*>(items[2].get());
    ASSERT_NE(exifRow, nullptr);
    ASSERT_FALSE(exifRow->Text.isEmpty());
    // Flash 1 appears as the last line of the summary.
    EXPECT_EQ(exifRow->Text.last(), QStringLiteral("Flash fired: Yes"));
    EXPECT_EQ(exifRow->Index, -1);
    EXPECT_EQ(exifRow->Position, QPoint(6, 102));
}

TEST_F(PictureLoader, UnreadablePictureQueuesOnlyTheNotDecodedRow) {
    const TPictureLoaderThreadParameters parameters = Parameters(16, 16);
    const QString broken = Dir.filePath("broken.png");
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file has a .png name, but its contents cannot be decoded.
        file.write("\x89PNG\r\n\x1a\n-not-a-picture");
    }
    const QString wide = Dir.filePath("wide.png");
    // A 16 x 1000001 PNG is one pixel taller than the 1,000,000-pixel side limit given in the
    // expected text.
    ASSERT_TRUE(WriteWholeFile(wide, BlackPNG(16, 1000001)));
    struct TCase {
        QString Path;
        const char* Text;
    };
    std::vector<TCase> cases = {
        {Dir.filePath("missing.png"), "Cannot be read (No such file or directory)"},
        {broken, "Cannot be decoded"},
        {wide, "Larger than the codec can read (at most 1,000,000 pixels a side for PNG; this one has 16 x "
               "1000001)"},
    };
    // What a shell can leave in a picture's place is never opened.
    QStringList pipes;
    // Each kind of irregular entry is made under a .png name. Any named pipes among them are
    // collected so the watchdog can report a reader opening one.
    for (const TIrregularEntryKind& kind : IrregularEntryKinds) {
        const QString path = Dir.filePath(QString::fromLatin1(kind.Name) + QStringLiteral(".png"));
        ASSERT_TRUE(MakeIrregularEntry(kind.Kind, path)) << kind.Name;
        pipes.append(NamedPipesOf(kind.Kind, path));
        cases.push_back({path, "Not a regular file"});
    }
    const TPipeWatchdog watchdog(pipes);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        Job.FileName = c.Path;
        // The row replaces "Loading..." with the words the host also uses:
        // why the file cannot be read, else that it cannot be decoded.
        Job.DimensionsVisible = true;
        // With both rows enabled, a failed load still queues only the size row, at the size row's
        // position with index 2 and state asStarting.
        Job.EXIFVisible = true;
        PictureLoaderWorker(parameters, Job, Queue);
        auto items = Drain(Queue);
        ASSERT_EQ(items.size(), 1u); // no thumbnail, no EXIF row
        auto* row = dynamic_cast<TZarnelItemText*>(items[0].get());
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->Text.toStdString(), c.Text);
        EXPECT_EQ(row->Index, 2);
        EXPECT_EQ(row->Position, QPoint(5, 47));
        EXPECT_EQ(row->ListingID, 7);
        EXPECT_EQ(row->ParentGUID, Job.ParentGUID);
        EXPECT_EQ(row->AnimState, asStarting);

        // A layout without the pixel-size row gets nothing at all.
        Job.DimensionsVisible = false;
        PictureLoaderWorker(parameters, Job, Queue);
        EXPECT_EQ(Queue.Count(), 0);
    }
    EXPECT_FALSE(watchdog.ReaderFound()) << "a named pipe was opened";
}

TEST_F(PictureLoader, PoolLoadsEveryJobAndJoinsOnDestruction) {
    auto parameters = std::make_unique<TPictureLoaderThreadParameters>(Parameters(16, 16));
    parameters->Queue = &Queue;
    // The pool takes ownership of the parameters and pushes onto Queue through the pointer they
    // carry.
    auto pool = CreatePictureLoaderPool(std::move(parameters));
    for (int i = 0; i < 4; ++i) {
        auto job = std::make_unique<TPictureLoaderThreadWork>();
        // Widths 30 to 33 give the four files different contents.
        job->FileName = WritePicture(Dir, QStringLiteral("p%1.png").arg(i), 30 + i, 20, "PNG");
        job->EXIFVisible = false;
        ASSERT_TRUE(pool->AddWork(std::move(job)));
    }
    // Four PNGs without EXIF give a thumbnail and a size row each, so 4 x 2 = 8 items.
    ASSERT_TRUE(WaitUntil([&] { return Queue.Count() == 8; }));
    pool.reset(); // joins its threads
    // The count is unchanged after the join, so nothing was queued once the wait ended.
    EXPECT_EQ(Queue.Count(), 8);
}

// The pool's workers decode a picture only once the memory its decoding
// takes is admitted: every decode is counted, and with a budget of one
// picture they decode one at a time, however many threads the pool has.
// Workers still waiting for memory give up when the pool stops.
TEST_F(PictureLoader, PoolDecodesWithinTheMemoryBudgetAndStopsWhileWaiting) {
    QStringList files;
    for (int i = 0; i < 8; ++i)
        files << WritePicture(Dir, QStringLiteral("big%1.png").arg(i), 400, 300, "PNG");
    TPictureHeader header;
    ASSERT_TRUE(ReadPictureHeader(files[0], header));
    // All eight files have the same size, so each decode needs this same amount of memory.
    const int64_t decoding = DecodeMemory(header, false).Decoding;
    ASSERT_GT(decoding, 0);

    TPictureMemory& memory = TPictureMemory::Shared();
    // The memory object is shared across tests, so its budget is saved here and restored at the
    // end.
    const int64_t budget = memory.Budget();
    auto addAll = [&](TMultiThread2& pool) {
        for (const QString& file : files) {
            auto job = std::make_unique<TPictureLoaderThreadWork>();
            job->FileName = file;
            job->EXIFVisible = false;
            ASSERT_TRUE(pool.AddWork(std::move(job)));
        }
    };
    auto makePool = [&] {
        auto parameters = std::make_unique<TPictureLoaderThreadParameters>(Parameters(16, 16));
        parameters->Queue = &Queue;
        return CreatePictureLoaderPool(std::move(parameters));
    };

    // The budget fits exactly one decode. The peak held is reset so it measures only this pool.
    memory.SetBudget(decoding);
    memory.ResetMostHeld();
    auto pool = makePool();
    addAll(*pool);
    // Eight pictures at two items each make 16.
    EXPECT_TRUE(WaitUntil([&] { return Queue.Count() == 16; }));
    pool.reset();
    // The peak equals one decode, so no two decodes overlapped. Held returns to 0 once every
    // ticket is released.
    EXPECT_EQ(memory.MostHeld(), decoding);
    EXPECT_EQ(memory.Held(), 0);
    // Discards the first phase's items so the second phase can expect an empty queue.
    Drain(Queue);

    // Memory held elsewhere (a run's picture) keeps every worker waiting;
    // stopping the pool ends their waits and nothing more is queued.
    TMemoryTicket run = memory.Take(decoding);
    pool = makePool();
    addAll(*pool);
    EXPECT_TRUE(WaitUntil([&] { return memory.Waiting() > 0; }));
    pool.reset();
    // Stopping the pool ends the waits, and no waiting worker goes on to queue anything.
    EXPECT_EQ(Queue.Count(), 0);
    EXPECT_EQ(memory.Waiting(), 0);
    // Releasing the ticket and restoring the budget leaves the shared memory object as other tests
    // expect.
    run.Reset();
    memory.SetBudget(budget);
}
