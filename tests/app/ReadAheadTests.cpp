// Reading ahead: a batch gives the same files, bytes and progress with it
// and without it, and a Loader never takes a picture that is not what the
// file holds at its turn.

#include "RunReadWatch.h"

#include "app/BesideWindow.h"
#include "app/MyTrovekData.h"
#include "app/PreviewState.h"
#include "app/ReadAhead.h"
#include "app/StepHandlers.h"
#include "app/StepMembers.h"
#include "app/StepParameters.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/DecodeMemory.h"
#include "imaging/FreeImageBinding.h"
#include "imaging/PictureDecoder.h"
#include "platform/Bitmap32.h"
#include "platform/ExifData.h"
#include "platform/MemoryBudget.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace {

void FillWaves(TBitmap32& bitmap, int width, int height, int phase = 0) {
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.SetPixel(x, y,
                            Color32((x * 255 / width + phase) & 0xFF, y * 255 / height, (x ^ y) & 0xFF,
                                    x % 7 == 0 ? 128 : 255));
}

// Restores the switch and the thread count.
struct TReadAheadSettings {
    TReadAheadSettings(bool enabled, int threads) {
        SetReadAheadEnabled(enabled);
        SetReadAheadThreadCount(threads);
    }
    ~TReadAheadSettings() {
        SetReadAheadEnabled(true);
        SetReadAheadThreadCount(0);
    }
};

class ReadAhead : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FreeImageLoaded());
        ASSERT_TRUE(QDir().mkpath(Source(QString())));
        AssignStepHandlers(M, Preview);
        M.TrovekProcess1->OnProgressCallback = [this](TTrovekProcess*, int total, int current) {
            Progress.append({total, current});
            return true;
        };
    }
    void TearDown() override {
        M.TrovekProcess1->ClearRunChain();
        AwaitAbandonedThreads();
    }

    template <class T> T* Add(T* prototype) {
        T* member = prototype->Clone();
        M.TrovekProcess1->RunChainMembers.append(member);
        return member;
    }
    QString Source(const QString& name) const { return Home.File(QStringLiteral("in/") + name); }
    QString Output() const { return Home.File(QStringLiteral("out")); }

    // Every output file with its bytes, and the sources still there.
    std::map<QString, QByteArray> Outputs() const {
        std::map<QString, QByteArray> files;
        for (const QString& name : QDir(Output()).entryList(QDir::Files | QDir::Hidden, QDir::Name))
            files[name] = ReadWholeFile(Output() + QLatin1Char('/') + name);
        for (const QString& name : QDir(Source(QString())).entryList(QDir::Files, QDir::Name))
            files[QStringLiteral("source:") + name] = ReadWholeFile(Source(name));
        return files;
    }

    TTestHome Home;
    TFreeImageLibraryReference Codec;
    QObject Owner;
    TStepMembers M = CreateStepMembers(&Owner);
    TPreviewState Preview;
    QList<QPair<int, int>> Progress;
};

} // namespace

// Loader -> Resize -> Rotate by EXIF -> Save picture over a mixed list:
// photos with metadata, a picture with alpha, a file that is no picture, a
// missing one, and one listed twice while the source is deleted after each
// verified save. Run plainly and with reading ahead on two and on five
// threads, the outputs, the sources left and the progress are the same.
TEST_F(ReadAhead, BatchGivesTheSameFilesBytesAndProgress) {
    QStringList list;
    TBitmap32 bitmap;
    for (int i = 0; i < 6; ++i) {
        const QString name = Source(QStringLiteral("photo-%1.jpg").arg(i));
        FillWaves(bitmap, 90 + 10 * i, 60 + 3 * i, 17 * i);
        ASSERT_TRUE(SaveBitmapHandleWithFreeImage(bitmap, name, 2, 90, true));
        TExifData exif;
        exif.SetOrientation(i % 2 ? 6 : 1);
        exif.SetArtist(QStringLiteral("Artist %1").arg(i));
        ASSERT_TRUE(exif.SaveToGraphic(name));
        list << name;
    }
    const QString glass = Source(QStringLiteral("glass.png"));
    FillWaves(bitmap, 70, 50);
    ASSERT_TRUE(SaveBitmapHandleWithFreeImage(bitmap, glass, 13, 0, false));
    const QString noise = Source(QStringLiteral("noise.jpg"));
    ASSERT_TRUE(WriteWholeFile(noise, QByteArray(2000, '\x5A')));
    list.insert(2, glass);
    list.insert(4, noise);
    list.insert(5, Source(QStringLiteral("missing.jpg")));
    // Deleted by its first save before its next turns; the first repeat is
    // as a rule read ahead before that.
    list.insert(1, list[0]);
    list << list[0];

    TTrovekTask* loader = Add(M.TrovekTask5);
    TTrovekTask* resize = Add(M.TrovekTask1);
    TTrovekTask* rotate = Add(M.TrovekTask2);
    TTrovekResults* save = Add(M.TrovekResults1);
    ParametersOf<TMyTrovekParametersLoader>(loader)->ResamplerIndex = 7;
    auto* size = ParametersOf<TMyTrovekParametersResize>(resize);
    size->Width = 40;
    size->Height = 40;
    size->ResamplerIndex = 7;
    ParametersOf<TMyTrovekParametersRotate>(rotate)->RotateAmount = 0;
    auto* saving = ParametersOf<TMyTrovekParametersSave>(save);
    saving->OutputFolder = Output();
    saving->OutputFolderIsSubFolderOfMyPictures = false;
    saving->JPEGQuality = 90;
    saving->DeleteSource = true;
    M.TrovekProcess1->AddNextTask(loader);
    loader->AddNextTask(resize);
    resize->AddNextTask(rotate);
    rotate->AddNextTask(save);

    const QString keep = Home.File(QStringLiteral("keep"));
    ASSERT_TRUE(QDir(Source(QString())).rename(Source(QString()), keep));
    auto run = [&](bool enabled, int threads) {
        TReadAheadSettings settings(enabled, threads);
        QDir(Output()).removeRecursively();
        QDir(Source(QString())).removeRecursively();
        QDir().mkpath(Source(QString()));
        for (const QString& name : QDir(keep).entryList(QDir::Files))
            EXPECT_TRUE(QFile::copy(keep + QLatin1Char('/') + name, Source(name)));
        Progress.clear();
        TStrings names(list);
        M.TrovekProcess1->Execute(&names);
        return std::pair{Outputs(), Progress};
    };

    const auto plain = run(false, 0);
    EXPECT_EQ(plain.first.size(), 8u); // seven outputs and the noise left behind
    EXPECT_EQ(plain.second.size(), list.size());
    const int takenBefore = ReadAheadPicturesTaken();
    for (int threads : {2, 5}) {
        SCOPED_TRACE(threads);
        const auto ahead = run(true, threads);
        EXPECT_EQ(ahead.second, plain.second);
        ASSERT_EQ(ahead.first.size(), plain.first.size());
        for (const auto& [name, bytes] : plain.first) {
            SCOPED_TRACE(name.toStdString());
            ASSERT_TRUE(ahead.first.count(name));
            EXPECT_TRUE(ahead.first.at(name) == bytes);
        }
    }
    // The read-ahead did serve pictures (a missing or changed file, or one
    // whose turn came before its decoding started, is decoded at its turn).
    EXPECT_GT(ReadAheadPicturesTaken() - takenBefore, 0);
}

// A Loader takes a picture only for its own file at its own place in the
// run, into an empty bitmap, and only while the file is what was decoded.
TEST_F(ReadAhead, PicturesAreTakenOnlyAsTheFileStandsAtItsTurn) {
    const QString a = Source(QStringLiteral("a.png")), b = Source(QStringLiteral("b.png"));
    TBitmap32 bitmap;
    FillWaves(bitmap, 30, 20);
    ASSERT_TRUE(SaveBitmapHandleWithFreeImage(bitmap, a, 13, 0, false));
    ASSERT_TRUE(SaveBitmapHandleWithFreeImage(bitmap, b, 13, 0, false));

    struct TCase {
        const char* name;
        int fileIndex;
        QString fileName;
        bool filled;
    };
    const TCase refused[] = {{"another file", 1, b, false},
                             {"a place outside the run", 3, a, false},
                             {"a bitmap that holds a picture", 1, a, true}};
    for (const TCase& c : refused) {
        SCOPED_TRACE(c.name);
        TReadAhead readAhead({a, b}, 2, 2);
        TMyTrovekData data;
        data.FileIndex = c.fileIndex;
        data.InputFileName = c.fileName;
        if (c.filled) data.Bitmap32->SetSize(2, 2);
        EXPECT_FALSE(readAhead.TakeInto(data));
        EXPECT_EQ(data.Bitmap32->Width(), c.filled ? 2 : 0);
        EXPECT_EQ(data.InputFileFormat, TMyTrovekData().InputFileFormat);
    }

    {
        TReadAhead readAhead({a, b}, 2, 2);
        // A picture whose turn comes before its decoding started is decoded
        // by the Loader; here the read-ahead is given the time to start.
        for (int i = 0; i < 5000 && !readAhead.Ready(0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        TMyTrovekData first;
        first.FileIndex = 1;
        first.InputFileName = a;
        ASSERT_TRUE(readAhead.TakeInto(first));
        EXPECT_EQ(first.Bitmap32->Width(), 30);
        EXPECT_EQ(first.InputFileFormat, 13);
        EXPECT_EQ(first.OriginalBitDepth, 32);
        TMyTrovekData again;
        again.FileIndex = 1;
        again.InputFileName = a;
        EXPECT_FALSE(readAhead.TakeInto(again)) << "taken twice";

        // b is rewritten after it was (or while it is) read ahead: what the
        // Loader ends with is the new picture.
        FillWaves(bitmap, 41, 23, 99);
        ASSERT_TRUE(SaveBitmapHandleWithFreeImage(bitmap, b, 13, 0, false));
        TMyTrovekData second;
        second.FileIndex = 2;
        second.InputFileName = b;
        if (!readAhead.TakeInto(second))
            LoadPictureToBitmap32(b, *second.Bitmap32, second.InputFileFormat, second.OriginalWidth,
                                  second.OriginalHeight, second.OriginalBitDepth);
        EXPECT_EQ(second.Bitmap32->Width(), 41);
        EXPECT_EQ(second.OriginalHeight, 23);
        EXPECT_EQ(second.Bitmap32->Pixel(40, 22), bitmap.Pixel(40, 22));
    }

    // A file that cannot be decoded gives what the plain load gives: the
    // format, no size, an empty bitmap.
    const QString noise = Source(QStringLiteral("noise.png"));
    ASSERT_TRUE(WriteWholeFile(noise, QByteArray(100, '\x11')));
    TReadAhead readAhead({noise, a}, 1, 1);
    TMyTrovekData taken, plain;
    taken.FileIndex = plain.FileIndex = 1;
    taken.InputFileName = plain.InputFileName = noise;
    if (!readAhead.TakeInto(taken))
        LoadPictureToBitmap32(noise, *taken.Bitmap32, taken.InputFileFormat, taken.OriginalWidth,
                              taken.OriginalHeight, taken.OriginalBitDepth);
    LoadPictureToBitmap32(noise, *plain.Bitmap32, plain.InputFileFormat, plain.OriginalWidth,
                          plain.OriginalHeight, plain.OriginalBitDepth);
    EXPECT_TRUE(taken.Bitmap32->Empty());
    EXPECT_EQ(taken.InputFileFormat, plain.InputFileFormat);
    EXPECT_EQ(taken.OriginalWidth, plain.OriginalWidth);
    EXPECT_EQ(taken.OriginalBitDepth, plain.OriginalBitDepth);
}

// The read-ahead holds pictures by the memory they take, not by how many
// threads decode them: within a budget for one picture in hand and one
// being decoded, and one picture at a time when the budget is smaller than
// one, however many threads there are. The outputs stay the same.
TEST_F(ReadAhead, PicturesAreHeldWithinTheMemoryBudget) {
    QStringList list;
    TBitmap32 bitmap;
    for (int i = 0; i < 8; ++i) {
        const QString name = Source(QStringLiteral("glass-%1.png").arg(i));
        FillWaves(bitmap, 120, 90, 11 * i);
        ASSERT_TRUE(SaveBitmapHandleWithFreeImage(bitmap, name, 13, 0, false));
        list << name;
    }
    TPictureHeader header;
    ASSERT_TRUE(ReadPictureHeader(list[0], header));
    const TDecodeMemory picture = DecodeMemory(header, true);
    ASSERT_GT(picture.Decoded, 0);

    TTrovekTask* loader = Add(M.TrovekTask5);
    TTrovekResults* save = Add(M.TrovekResults1);
    auto* saving = ParametersOf<TMyTrovekParametersSave>(save);
    saving->OutputFolder = Output();
    saving->OutputFolderIsSubFolderOfMyPictures = false;
    saving->Format = SaveFormatPNG;
    M.TrovekProcess1->AddNextTask(loader);
    loader->AddNextTask(save);

    TPictureMemory& memory = TPictureMemory::Shared();
    const int64_t budget = memory.Budget();
    auto run = [&](bool enabled, int64_t runBudget) {
        TReadAheadSettings settings(enabled, 5);
        memory.SetBudget(runBudget);
        memory.ResetMostHeld();
        QDir(Output()).removeRecursively();
        TStrings names(list);
        M.TrovekProcess1->Execute(&names);
        memory.SetBudget(budget);
        return Outputs();
    };
    const auto plain = run(false, budget);
    EXPECT_EQ(plain.size(), 16u); // eight outputs and their sources
    struct TCase {
        const char* Name;
        int64_t Budget;
    } cases[] = {{"one in hand and one decoding", picture.Decoding + picture.Decoded},
                 {"less than one picture", 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const int takenBefore = ReadAheadPicturesTaken();
        EXPECT_TRUE(run(true, c.Budget) == plain);
        EXPECT_LE(memory.MostHeld(), std::max(c.Budget, picture.Decoding));
        EXPECT_EQ(memory.Held(), 0);
        if (c.Budget > picture.Decoding) {
            EXPECT_GT(ReadAheadPicturesTaken() - takenBefore, 0);
        }
    }
}

// A picture the Loader comes to while it is being decoded is waited for and
// taken, not decoded a second time.
TEST_F(ReadAhead, APictureBeingDecodedIsWaitedFor) {
    const QString large = Source(QStringLiteral("large.png"));
    TBitmap32 bitmap;
    FillWaves(bitmap, 3000, 2000);
    ASSERT_TRUE(SaveBitmapHandleWithFreeImage(bitmap, large, 13, 0, false));
    for (int attempt = 0; attempt < 20; ++attempt) {
        TReadAhead readAhead({large}, 1, 1);
        for (long spin = 0; spin < 100000000 && !readAhead.Decoding(0) && !readAhead.Ready(0); ++spin)
            std::this_thread::yield();
        const bool caughtDecoding = !readAhead.Ready(0);
        const int takenBefore = ReadAheadPicturesTaken();
        TMyTrovekData data;
        data.FileIndex = 1;
        data.InputFileName = large;
        EXPECT_TRUE(readAhead.TakeInto(data));
        EXPECT_EQ(ReadAheadPicturesTaken() - takenBefore, 1);
        EXPECT_EQ(data.Bitmap32->Pixel(2999, 1999), bitmap.Pixel(2999, 1999));
        if (caughtDecoding) return;
    }
    GTEST_SKIP() << "the picture was decoded before it could be taken while decoding";
}

// A flow run on worker threads (the engine's threaded batch) decodes in
// turn within the budget: the Loader's own decode waits for memory on any
// thread but the window's.
TEST_F(ReadAhead, LoadersOnWorkerThreadsDecodeInTurn) {
    const QString name = Source(QStringLiteral("glass.png"));
    TBitmap32 bitmap;
    FillWaves(bitmap, 120, 90);
    ASSERT_TRUE(SaveBitmapHandleWithFreeImage(bitmap, name, 13, 0, false));
    TPictureHeader header;
    ASSERT_TRUE(ReadPictureHeader(name, header));
    const TDecodeMemory picture = DecodeMemory(header, true);

    TPictureMemory& memory = TPictureMemory::Shared();
    const int64_t budget = memory.Budget();
    memory.SetBudget(1);
    memory.ResetMostHeld();
    std::atomic<int> loaded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            TMyTrovekData data;
            data.InputFileName = name;
            if (LoadPayloadPicture(data) && data.PictureMemory.Bytes() == picture.Decoded) ++loaded;
        });
    for (std::thread& thread : threads)
        thread.join();
    memory.SetBudget(budget);
    EXPECT_EQ(loaded.load(), 6);
    EXPECT_EQ(memory.MostHeld(), picture.Decoding);
    EXPECT_EQ(memory.Held(), 0);
}

// The end of a run stops the read-ahead's decodes in hand: one in a decoder
// process (a spinning one) ends at once; one in this process (held up) is
// left to end on its thread, its picture dropped: the end waits for neither.
TEST_F(ReadAhead, ItsEndStopsTheDecodesInHand) {
    SetPictureDecoderLibrary(FAKE_FREEIMAGE_HOSTILE);
    const auto restore = qScopeGuard([] { SetPictureDecoderLibrary(QByteArray()); });
    const QString spin = Source(QStringLiteral("spin.pcx")), slow = Source(QStringLiteral("slow.png"));
    ASSERT_TRUE(WriteWholeFile(spin, QByteArray("spin") + QByteArray(64, ' ')));
    TBitmap32 bitmap;
    FillWaves(bitmap, 30, 20);
    ASSERT_TRUE(SaveBitmapHandleWithFreeImage(bitmap, slow, 13, 0, false));
    TRunReadWatch watch({slow});
    auto readAhead = std::make_unique<TReadAhead>(QStringList{spin, slow}, 2, 2);
    ASSERT_TRUE(watch.AwaitBegun(spin));
    ASSERT_TRUE(watch.AwaitBegun(slow));
    readAhead.reset();
    EXPECT_FALSE(watch.Ended(slow));
    watch.Release();
    AwaitAbandonedThreads();
    EXPECT_TRUE(watch.Ended(slow));
    EXPECT_TRUE(watch.EndedStopped(spin));
    EXPECT_TRUE(PictureDecoderProcesses().empty());
}
