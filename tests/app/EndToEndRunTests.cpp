// The main road without any window: file names in, pictures out, through the
// members and handlers the program uses.

#include "app/FileIdentity.h"
#include "app/MyTrovekData.h"
#include "app/PreviewState.h"
#include "app/ReadAhead.h"
#include "app/StepHandlers.h"
#include "app/StepHandlersShared.h"
#include "app/StepMembers.h"
#include "app/StepParameters.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/FreeImageBinding.h"
#include "platform/Bitmap32.h"
#include "platform/DateTime.h"
#include "platform/ExifData.h"
#include "platform/FileNames.h"
#include "platform/MemoryBudget.h"

#include "HostilePictures.h"
#include "SaveStepTestPictures.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void FillWaves(TBitmap32& bitmap, int width, int height) {
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.SetPixel(x, y, Color32(x * 255 / width, y * 255 / height, 128));
}

// "Input file" -> "Loader" -> "Resize" (32 x 32, keeping the aspect) ->
// "Save picture", made from the prototypes as the flow editor makes them.
class EndToEndRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FreeImageLoaded());
        AssignStepHandlers(M, Preview);
        M.TrovekProcess1->OnProgressCallback = [this](TTrovekProcess*, int total, int current) {
            Progress.append({total, current});
            return true;
        };
        TTrovekTask* loader = Add(M.TrovekTask5);
        TTrovekTask* resize = Add(M.TrovekTask1);
        auto* size = ParametersOf<TMyTrovekParametersResize>(resize);
        size->Width = 32;
        size->Height = 32;
        size->KeepAspectRatio = true;
        Save = Add(M.TrovekResults1);
        M.TrovekProcess1->AddNextTask(loader);
        loader->AddNextTask(resize);
        resize->AddNextTask(Save);
    }
    void TearDown() override { M.TrovekProcess1->ClearRunChain(); }

    template <class T> T* Add(T* prototype) {
        T* member = prototype->Clone();
        member->IDChain = QUuid::createUuid();
        M.TrovekProcess1->RunChainMembers.append(member);
        return member;
    }
    bool Run(const QStringList& files) {
        Progress.clear();
        TStrings names(files);
        return M.TrovekProcess1->Execute(&names);
    }
    // Runs body once with each picture read at its turn and once with the
    // pictures read ahead on two threads; the settings are restored after.
    static void EachWayOfReading(const std::function<void()>& body) {
        const bool enabledWas = ReadAheadEnabled();
        const int threadsWere = ReadAheadThreadCount();
        SetReadAheadThreadCount(2);
        for (const bool readAhead : {false, true}) {
            SCOPED_TRACE(readAhead ? "read ahead" : "read at its turn");
            SetReadAheadEnabled(readAhead);
            body();
        }
        SetReadAheadEnabled(enabledWas);
        SetReadAheadThreadCount(threadsWere);
    }
    TMyTrovekParametersSave& SaveParameters() { return *ParametersOf<TMyTrovekParametersSave>(Save); }
    // The default output folder, under the Pictures folder of the home.
    QString Output(const QString& name) const {
        return Home.File(QStringLiteral("Pictures/Pellatrix Output/") + name);
    }
    QStringList OutputFiles() const {
        return QDir(Output(QString())).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    QString Source(const QString& name) const { return Home.File(QStringLiteral("in/") + name); }
    // "caf\xE9.jpg", a red JPEG titled "red", beside "caf\xEF\xBF\xBD.jpg"
    // (U+FFFD, what Qt makes of the lone byte), a blue PNG; the escaped
    // name of the first.
    QString LatinNamedBesideItsLookAlike() {
        EXPECT_TRUE(QDir().mkpath(Source(QString())));
        TBitmap32 bitmap;
        bitmap.SetSize(40, 20);
        bitmap.Clear(Color32(255, 0, 0));
        EXPECT_TRUE(SaveBitmapHandleWithFreeImage(bitmap, Source(QStringLiteral("red.jpg")), 2, 95, true));
        TExifData exif;
        exif.SetXPTitle(QStringLiteral("red"));
        EXPECT_TRUE(exif.SaveToGraphic(Source(QStringLiteral("red.jpg"))));
        bitmap.SetSize(20, 40);
        bitmap.Clear(Color32(0, 0, 255));
        EXPECT_TRUE(SaveBitmapHandleWithFreeImage(bitmap, Source(QStringLiteral("blue.png")), 13, 0, true));
        const QByteArray folder = EncodeFileName(Source(QString()));
        EXPECT_EQ(::rename(EncodeFileName(Source(QStringLiteral("red.jpg"))).constData(),
                           (folder + "caf\xE9.jpg").constData()),
                  0);
        EXPECT_EQ(::rename(EncodeFileName(Source(QStringLiteral("blue.png"))).constData(),
                           (folder + "caf\xEF\xBF\xBD.jpg").constData()),
                  0);
        return DecodeFileName(folder + "caf\xE9.jpg");
    }

    TTestHome Home;
    TFreeImageLibraryReference Codec;
    QObject Owner;
    TStepMembers M = CreateStepMembers(&Owner);
    TPreviewState Preview;
    TTrovekResults* Save = nullptr;
    QList<QPair<int, int>> Progress;
};

} // namespace

TEST_F(EndToEndRun, PicturesTravelFromFilesToFiles) {
    ASSERT_TRUE(QDir().mkpath(Source(QString())));
    const QString photo = Source(QStringLiteral("photo.jpg"));
    const QString glass = Source(QStringLiteral("glass.png"));
    const QString unicode = Source(QStringLiteral("Ünïcødé 写真.bmp"));
    const QString noise = Source(QStringLiteral("noise.jpg"));
    const TDateTime taken = EncodeDateTime(2019, 3, 12, 18, 30, 5, 0);
    {
        TBitmap32 bitmap;
        FillWaves(bitmap, 64, 48);
        ASSERT_TRUE(SaveBitmapHandleWithFreeImage(bitmap, photo, 2, 90, true));
        TExifData exif;
        exif.SetOrientation(6);
        exif.SetDateTime(taken);
        exif.SetXPTitle(QStringLiteral("Sunset"));
        ASSERT_TRUE(exif.SaveToGraphic(photo));

        // Opaque on the left half, fully transparent on the right.
        bitmap.SetSize(40, 20);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x)
                bitmap.SetPixel(x, y, x < 20 ? Color32(0, 0, 255) : Color32(0, 0, 0, 0));
        ASSERT_TRUE(SaveBitmapHandleWithFreeImage(bitmap, glass, 13, 0, false));

        FillWaves(bitmap, 50, 50);
        ASSERT_TRUE(SaveBitmapHandleWithFreeImage(bitmap, unicode, 0, 0, true));

        QByteArray random(3000, '\0');
        std::mt19937 rng(7);
        for (char& c : random)
            c = char(rng());
        ASSERT_TRUE(WriteWholeFile(noise, random));
    }
    const QStringList sources = {photo, glass, unicode, noise};
    QList<QByteArray> before;
    for (const QString& s : sources)
        before.append(ReadWholeFile(s));

    Run({photo, glass, unicode, noise, photo});

    EXPECT_EQ(OutputFiles(),
              QStringList({"glass.jpg", "photo (1).jpg", "photo.jpg", QStringLiteral("Ünïcødé 写真.jpg")}));
    const QList<QPair<int, int>> expectedProgress = {{5, 1}, {5, 2}, {5, 3}, {5, 4}, {5, 5}};
    EXPECT_EQ(Progress, expectedProgress);
    for (qsizetype i = 0; i < sources.size(); ++i)
        EXPECT_EQ(ReadWholeFile(sources[i]), before[i]) << sources[i].toStdString();

    struct TExpected {
        QString name;
        int width, height;
    };
    const TExpected sizes[] = {{"photo.jpg", 32, 24},
                               {"photo (1).jpg", 32, 24},
                               {"glass.jpg", 32, 16},
                               {QStringLiteral("Ünïcødé 写真.jpg"), 32, 32}};
    for (const TExpected& e : sizes) {
        SCOPED_TRACE(e.name.toStdString());
        EXPECT_GT(QFileInfo(Output(e.name)).size(), 0);
        const TWrittenPicture w = Decode(Output(e.name));
        EXPECT_EQ(w.Format, 2);
        EXPECT_EQ(w.Bitmap->Width(), e.width);
        EXPECT_EQ(w.Bitmap->Height(), e.height);
    }

    // The source's metadata is transferred; the picture is not turned.
    for (const QString& name : {QStringLiteral("photo.jpg"), QStringLiteral("photo (1).jpg")}) {
        TExifData exif;
        ASSERT_TRUE(exif.LoadFromGraphic(Output(name)));
        EXPECT_EQ(exif.Orientation(), 6);
        ASSERT_TRUE(exif.DateTime().has_value());
        EXPECT_NEAR(exif.DateTime()->Value, taken.Value, 1e-6);
        EXPECT_EQ(exif.XPTitle(), QStringLiteral("Sunset"));
    }
    // Resized pictures count as 32-bit work: the transparent half is white in the JPEG.
    const TWrittenPicture flat = Decode(Output(QStringLiteral("glass.jpg")));
    EXPECT_GT(BlueComponent(flat.Bitmap->Pixel(4, 8)), 230u);
    EXPECT_LT(RedComponent(flat.Bitmap->Pixel(4, 8)), 30u);
    EXPECT_GT(RedComponent(flat.Bitmap->Pixel(28, 8)), 240u);
    EXPECT_GT(GreenComponent(flat.Bitmap->Pixel(28, 8)), 240u);

    // Again as PNG, deleting what was saved. The second "photo.jpg" is gone
    // by the time its turn comes and stops at the Loader, like the noise.
    SaveParameters().Format = 13;
    SaveParameters().DeleteSource = true;
    Run({photo, glass, unicode, noise, photo});

    EXPECT_EQ(Progress.size(), 5);
    EXPECT_FALSE(QFileInfo::exists(photo));
    EXPECT_FALSE(QFileInfo::exists(glass));
    EXPECT_FALSE(QFileInfo::exists(unicode));
    EXPECT_EQ(ReadWholeFile(noise), before[3]);
    EXPECT_EQ(QDir(Source(QString())).entryList(QDir::Files), QStringList{"noise.jpg"});
    for (const QString& name :
         {QStringLiteral("photo.png"), QStringLiteral("glass.png"), QStringLiteral("Ünïcødé 写真.png")})
        EXPECT_EQ(Decode(Output(name)).Format, 13) << name.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Output(QStringLiteral("photo (1).png"))));
    EXPECT_FALSE(QFileInfo::exists(Output(QStringLiteral("noise.png"))));
    // As PNG the resized picture keeps its transparency.
    const TWrittenPicture kept = Decode(Output(QStringLiteral("glass.png")));
    EXPECT_EQ(kept.BitsPerPixel, 32);
    EXPECT_EQ(AlphaComponent(kept.Bitmap->Pixel(28, 8)), 0u);
    EXPECT_EQ(AlphaComponent(kept.Bitmap->Pixel(4, 8)), 255u);
}

// Files users have: 16-bit greyscale TIFFs in both byte orders and a camera
// JPEG whose EXIF block is damaged (tests/imaging/fixtures); then a portrait
// stored sideways, saved without EXIF.
TEST_F(EndToEndRun, SixteenBitPicturesDamagedMetadataAndSidewaysPortraits) {
    ASSERT_TRUE(QDir().mkpath(Source(QString())));
    QStringList files;
    for (const char* name : {"grey16-le.tif", "grey16-be.tif", "damaged-exif.jpg"}) {
        files.append(Source(QString::fromLatin1(name)));
        ASSERT_TRUE(QFile::copy(QStringLiteral(PELLATRIX_IMAGING_FIXTURES "/") + QString::fromLatin1(name),
                                files.back()));
    }
    ASSERT_TRUE(Run(files));
    EXPECT_EQ(OutputFiles(), QStringList({"damaged-exif.jpg", "grey16-be.jpg", "grey16-le.jpg"}));
    // Small pictures keep their size.
    for (auto [name, width, height] : {std::tuple{"grey16-le.jpg", 4, 2}, std::tuple{"grey16-be.jpg", 4, 2},
                                       std::tuple{"damaged-exif.jpg", 16, 8}}) {
        SCOPED_TRACE(name);
        const TWrittenPicture w = Decode(Output(QString::fromLatin1(name)));
        EXPECT_EQ(w.Bitmap->Width(), width);
        EXPECT_EQ(w.Bitmap->Height(), height);
    }
    // The grey levels come through (0x80FF and 0xFFFF at the top right).
    EXPECT_NEAR(int(GreenComponent(Decode(Output(QStringLiteral("grey16-be.jpg"))).Bitmap->Pixel(3, 0))),
                0xFF, 24);
    // The readable tags arrive in a block whose first entry has a valid type.
    TExifData exif;
    ASSERT_TRUE(exif.LoadFromGraphic(Output(QStringLiteral("damaged-exif.jpg"))));
    EXPECT_EQ(exif.CameraModel(), QStringLiteral("P-100"));
    EXPECT_EQ(exif.DateTime(), EncodeDateTime(2019, 3, 12, 18, 30, 5, 250));
    const QByteArray written = ReadWholeFile(Output(QStringLiteral("damaged-exif.jpg")));
    const qsizetype tiff = written.indexOf(QByteArray("Exif\0\0II", 8)) + 6;
    ASSERT_GT(tiff, 5);
    const auto u16 = [&](qsizetype at) { return uint8_t(written[at]) | uint8_t(written[at + 1]) << 8; };
    const int firstType = u16(tiff + u16(tiff + 4) + 2 + 2);
    EXPECT_TRUE(firstType >= 1 && firstType <= 12) << firstType;

    // 60 x 30 as stored, red on the left; upright it stands 30 x 60, red on top.
    const QString portrait = Source(QStringLiteral("portrait.jpg"));
    TBitmap32 bitmap(60, 30);
    bitmap.Clear(Color32(0, 0, 255));
    bitmap.FillRect(0, 0, 30, 30, Color32(255, 0, 0));
    ASSERT_TRUE(SaveBitmapHandleWithFreeImage(bitmap, portrait, 2, 95, true));
    TExifData sideways;
    sideways.SetOrientation(6);
    ASSERT_TRUE(sideways.SaveToGraphic(portrait));
    SaveParameters().EXIFOption = eoNo;
    ASSERT_TRUE(Run({portrait}));
    const TWrittenPicture upright = Decode(Output(QStringLiteral("portrait.jpg")));
    ASSERT_EQ(upright.Bitmap->Width(), 16);
    ASSERT_EQ(upright.Bitmap->Height(), 32);
    EXPECT_GT(RedComponent(upright.Bitmap->Pixel(8, 2)), 200u);
    EXPECT_GT(BlueComponent(upright.Bitmap->Pixel(8, 29)), 200u);
    TExifData none;
    EXPECT_FALSE(none.LoadFromGraphic(Output(QStringLiteral("portrait.jpg"))));
}

// With "delete source", a source that a copy or a rename replaced after the
// Loader read it (here just before its save; a read-ahead reads it earlier
// still) is kept, the output holds the picture as it was read, and the
// picture counts as skipped with the reason.
TEST_F(EndToEndRun, ASourceReplacedAfterItWasReadIsKept) {
    ASSERT_TRUE(QDir().mkpath(Source(QString())));
    const QString copied = Source(QStringLiteral("copied.png"));
    const QString renamed = Source(QStringLiteral("renamed.png"));
    const QString plain = Source(QStringLiteral("plain.png"));
    const QString newer = Home.File(QStringLiteral("newer.png"));
    TBitmap32 bitmap;
    FillWaves(bitmap, 40, 40);
    ASSERT_TRUE(SaveBitmapHandleWithFreeImage(bitmap, newer, 13, 0, true));
    const QByteArray newerBytes = ReadWholeFile(newer);

    SaveParameters().DeleteSource = true;
    const TTrovekTaskResultsWorker save = Save->OnTaskFunction;
    Save->OnTaskFunction = [&](TTrovekResults* sender, QObject* results) {
        const QString source = qobject_cast<TMyTrovekData*>(results)->InputFileName;
        // Past the file system's clock tick, so that a change shows in the times.
        ::usleep(20000);
        if (source == copied) {
            EXPECT_TRUE(WriteWholeFile(copied, newerBytes));
        }
        if (source == renamed) {
            EXPECT_TRUE(WriteWholeFile(renamed + QStringLiteral(".part"), newerBytes));
            EXPECT_EQ(::rename(QFile::encodeName(renamed + QStringLiteral(".part")).constData(),
                               QFile::encodeName(renamed).constData()),
                      0);
        }
        return save(sender, results);
    };
    EachWayOfReading([&] {
        FillWaves(bitmap, 64, 32);
        for (const QString& name : {copied, renamed, plain})
            ASSERT_TRUE(SaveBitmapHandleWithFreeImage(bitmap, name, 13, 0, true));
        QDir(Output(QString())).removeRecursively();

        ASSERT_TRUE(Run({copied, renamed, plain}));
        EXPECT_EQ(ReadWholeFile(copied), newerBytes);
        EXPECT_EQ(ReadWholeFile(renamed), newerBytes);
        EXPECT_FALSE(QFileInfo::exists(plain));
        for (const char* name : {"copied.jpg", "renamed.jpg", "plain.jpg"}) {
            const TWrittenPicture w = Decode(Output(QString::fromLatin1(name)));
            EXPECT_EQ(w.Bitmap->Width(), 32) << name;
            EXPECT_EQ(w.Bitmap->Height(), 16) << name;
        }
        EXPECT_EQ(RunTally().Saved, 1);
        EXPECT_EQ(RunTally().Skipped, 2);
        for (const int turn : {1, 2})
            EXPECT_TRUE(
                RunTally().SkipReasons.value(turn).contains(QStringLiteral("changed after it was read")))
                << RunTally().SkipReasons.value(turn).toStdString();
    });
}

// What a shell leaves in a listed picture's place (a named pipe, a socket, a
// device, a folder) never reaches the codec: the run skips it with the
// reason and goes on, with or without reading ahead, and so does a PNG
// wider than the codec reads. A named pipe held a run for good once: the
// watchdog lets such a run end, and tells.
TEST_F(EndToEndRun, EntriesThatAreNoRegularFilesAreSkippedWithTheReason) {
    ASSERT_TRUE(QDir().mkpath(Source(QString())));
    const QString first = Source(QStringLiteral("first.png"));
    const QString last = Source(QStringLiteral("last.png"));
    const QString wide = Source(QStringLiteral("wide.png"));
    TBitmap32 bitmap;
    FillWaves(bitmap, 40, 20);
    ASSERT_TRUE(SaveBitmapHandleWithFreeImage(bitmap, first, 13, 0, true));
    ASSERT_TRUE(SaveBitmapHandleWithFreeImage(bitmap, last, 13, 0, true));
    ASSERT_TRUE(WriteWholeFile(wide, BlackPNG(1000001, 16)));
    QStringList files{first}, pipes;
    for (const TIrregularEntryKind& kind : IrregularEntryKinds) {
        const QString name = Source(QString::fromLatin1(kind.Name) + QStringLiteral(".jpg"));
        ASSERT_TRUE(MakeIrregularEntry(kind.Kind, name)) << kind.Name;
        files.append(name);
        pipes.append(NamedPipesOf(kind.Kind, name));
    }
    files << wide << last;

    EachWayOfReading([&] {
        QDir(Output(QString())).removeRecursively();
        {
            const TPipeWatchdog watchdog(pipes);
            EXPECT_TRUE(Run(files));
            EXPECT_FALSE(watchdog.ReaderFound()) << "a named pipe was opened";
        }
        EXPECT_EQ(Progress.size(), files.size());
        EXPECT_EQ(OutputFiles(), QStringList({"first.jpg", "last.jpg"}));
        EXPECT_EQ(RunTally().Saved, 2);
        EXPECT_EQ(RunTally().Skipped, files.size() - 2);
        for (int turn = 2; turn < files.size() - 1; ++turn)
            EXPECT_EQ(RunTally().SkipReasons.value(turn).toStdString(), "it is not a regular file")
                << files[turn - 1].toStdString();
        EXPECT_EQ(RunTally().SkipReasons.value(int(files.size()) - 1).toStdString(),
                  "it is larger than the codec can read (at most 1,000,000 pixels a side for PNG; this one "
                  "has 1000001 x 16)");
    });
    // Nothing of them was touched.
    for (const QString& name : files.mid(1, qsizetype(std::size(IrregularEntryKinds)))) {
        struct stat st {};
        EXPECT_EQ(::lstat(EncodeFileName(name).constData(), &st), 0) << name.toStdString();
    }
}

// A folder that cannot be made stops a batch once per run, not once per
// picture; every run starts its counts afresh.
TEST_F(EndToEndRun, ACauseSharedByTheBatchIsShownOncePerRun) {
    ASSERT_TRUE(QDir().mkpath(Source(QString())));
    QStringList files;
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        files.append(Source(QString::fromLatin1(name)));
        TBitmap32 bitmap;
        FillWaves(bitmap, 8, 8);
        ASSERT_TRUE(SaveBitmapHandleWithFreeImage(bitmap, files.back(), 13, 0, true));
    }
    ASSERT_TRUE(WriteWholeFile(Home.File(QStringLiteral("blocker")), "a file, not a folder"));
    SaveParameters().OutputFolder = Home.File(QStringLiteral("blocker/out"));
    SaveParameters().OutputFolderIsSubFolderOfMyPictures = false;
    TScriptedPrompter prompter;
    for (int run = 1; run <= 2; ++run) {
        Run(files);
        EXPECT_EQ(prompter.Questions.size(), run);
        EXPECT_EQ(RunTally().Skipped, 3);
        EXPECT_EQ(RunTally().Saved, 0);
    }
}

// Every reader of a picture reaches the file by its name's bytes: a name
// that is not UTF-8 never reads its look-alike neighbour.
TEST_F(EndToEndRun, ANameThatIsNotUtf8ReadsItsOwnFile) {
    const QString latin = LatinNamedBesideItsLookAlike();
    ASSERT_EQ(EncodeFileName(latin), EncodeFileName(Source(QString())) + "caf\xE9.jpg");
    struct stat own {};
    ASSERT_EQ(::stat(EncodeFileName(latin).constData(), &own), 0);
    const auto colour = [](const TBitmap32& b) {
        if (b.Width() == 0) return std::string("nothing");
        const TColor32 c = b.Pixel(b.Width() / 2, b.Height() / 2);
        return RedComponent(c) > 200 && BlueComponent(c) < 60   ? std::string("red")
               : BlueComponent(c) > 200 && RedComponent(c) < 60 ? std::string("blue")
                                                                : std::string("other");
    };
    const std::vector<std::pair<const char*, std::function<std::string()>>> reads{
        {"format lookup", [&] { return std::to_string(GetFreeImageFormat(latin)); }},
        {"load",
         [&] {
             TBitmap32 b;
             int format = -1, width = 0, height = 0, bits = 0;
             LoadPictureToBitmap32(latin, b, format, width, height, bits);
             return colour(b) + " " + std::to_string(width) + "x" + std::to_string(height);
         }},
        {"thumbnail",
         [&] {
             TBitmap32 b;
             int width = 0, height = 0, format = -1;
             LoadPictureThumbnail(latin, b, 16, 16, 0, width, height, true, format);
             return colour(b) + " " + std::to_string(width) + "x" + std::to_string(height);
         }},
        {"JPEG size",
         [&] {
             int width = 0, height = 0;
             GetJPEGOriginalSize(latin, width, height);
             return std::to_string(width) + "x" + std::to_string(height);
         }},
        {"EXIF",
         [&] {
             TExifData exif;
             exif.LoadFromGraphic(latin);
             return exif.XPTitle().toStdString();
         }},
        {"identity",
         [&] {
             const TFileIdentity id = TFileIdentity::Of(latin);
             return std::string(id.Exists && id.Inode == own.st_ino ? "own" : "other");
         }},
    };
    const std::vector<std::string> expected{"2", "red 40x20", "red 40x20", "40x20", "red", "own"};
    for (size_t i = 0; i < reads.size(); ++i)
        EXPECT_EQ(reads[i].second(), expected[i]) << reads[i].first;
}

// "Delete source" deletes the picture that was read and saved, never the
// look-alike beside it.
TEST_F(EndToEndRun, DeletingASourceWhoseNameIsNotUtf8LeavesItsLookAlike) {
    const QString latin = LatinNamedBesideItsLookAlike();
    const QByteArray folder = EncodeFileName(Source(QString()));
    const QByteArray lookAlike = ReadWholeFile(DecodeFileName(folder + "caf\xEF\xBF\xBD.jpg"));
    SaveParameters().DeleteSource = true;
    ASSERT_TRUE(Run({latin}));

    struct stat st {};
    EXPECT_NE(::lstat((folder + "caf\xE9.jpg").constData(), &st), 0);
    EXPECT_EQ(ReadWholeFile(DecodeFileName(folder + "caf\xEF\xBF\xBD.jpg")), lookAlike);
    EXPECT_FALSE(lookAlike.isEmpty());
    const QByteArray output = EncodeFileName(Output(QString())) + "caf\xE9.jpg";
    ASSERT_EQ(::lstat(output.constData(), &st), 0);
    const TWrittenPicture saved = Decode(DecodeFileName(output));
    EXPECT_GT(RedComponent(saved.Bitmap->Pixel(4, 4)), 200u);
    EXPECT_LT(BlueComponent(saved.Bitmap->Pixel(4, 4)), 60u);
    EXPECT_EQ(saved.Bitmap->Width(), 32);
    EXPECT_NE(::lstat((EncodeFileName(Output(QString())) + "caf\xEF\xBF\xBD.jpg").constData(), &st), 0);
    EXPECT_EQ(RunTally().Saved, 1);
}

// With "delete source", a source the codec did not read all of is kept,
// whatever its format: a JPEG, a TIFF, a BMP, a PNM, a TARGA, a PCX or an
// SGI picture cut short still decodes, its output holds what the file
// shows, and the picture counts as skipped with the reason; a PNG, a JPEG
// 2000 file, an SGI picture in runs or a Photoshop file (whose reader the
// codec brings down: it is said to be cut) cut short does not decode at
// all. Whole files are still deleted.
TEST_F(EndToEndRun, ASourceCutShortIsKept) {
    ASSERT_TRUE(QDir().mkpath(Source(QString())));
    TBitmap32 bitmap;
    FillWaves(bitmap, 96, 64);
    const auto encoded = [&](int format, int flags) {
        QByteArray bytes;
        EXPECT_TRUE(EncodeBitmapWithFreeImage(bitmap, format, flags, true, bytes)) << format;
        return bytes;
    };
    struct TCase {
        const char* Name;
        QByteArray Whole;
        bool CutDecodes;
    };
    const TCase cases[] = {
        {"photo.jpg", encoded(2, 90), true},
        {"photo.png", encoded(13, 0), false},
        {"photo.tif", encoded(18, 0), false},                  // its directory comes last
        {"strips-last.tif", StripsLastTIFF(96, 64, 8), false}, // its pixels as they are: told before
        {"packed.tif", StripsLastTIFF(96, 64, 8, true), true},
        {"photo.jp2", encoded(31, 0), false},
        {"photo.j2k", encoded(30, 0), false},
        {"photo.bmp", encoded(0, 0), false},
        {"photo.pcx", HandMadePCX(96, 64), true},
        {"photo.ppm", encoded(15, 0), false},
        {"grey.pgm", HandMadePNM('5', 96, 64), false},
        {"photo.tga", encoded(17, 0), false},
        {"runs.tga", encoded(17, 2), true},
        {"photo.sgi", HandMadeSGI(96, 64, false), false},
        {"runs.sgi", HandMadeSGI(96, 64, true), false}, // its rows' table points past the end
        {"photo.psd", HandMadePSD(96, 64, false), false},
        {"runs.psd", HandMadePSD(96, 64, true), false},
    };
    EachWayOfReading([&] {
        QDir(Output(QString())).removeRecursively();
        QStringList files;
        QList<QByteArray> cutBytes;
        QList<bool> cutDecodes;
        for (const TCase& c : cases) {
            files.append(Source(QString::fromLatin1(c.Name)));
            ASSERT_TRUE(WriteWholeFile(files.back(), c.Whole));
            for (const int percent : {50, 95}) {
                files.append(Source(QStringLiteral("cut%1-").arg(percent) + QString::fromLatin1(c.Name)));
                cutBytes.append(c.Whole.left(c.Whole.size() * percent / 100));
                cutDecodes.append(c.CutDecodes);
                ASSERT_TRUE(WriteWholeFile(files.back(), cutBytes.back()));
            }
        }
        SaveParameters().DeleteSource = true;
        Run(files);

        EXPECT_EQ(RunTally().Saved, int(std::size(cases)));
        for (int turn = 1; turn <= files.size(); ++turn) {
            const QString& file = files[turn - 1];
            SCOPED_TRACE(file.toStdString());
            const int cut = turn % 3 == 1 ? -1 : (turn - 1) / 3 * 2 + (turn - 1) % 3 - 1;
            if (cut < 0) {
                EXPECT_FALSE(QFileInfo::exists(file));
                continue;
            }
            EXPECT_EQ(ReadWholeFile(file), cutBytes[cut]);
            const QString reason = RunTally().SkipReasons.value(turn);
            if (!cutDecodes[cut]) {
                EXPECT_TRUE(reason == QLatin1String(PictureNotDecodable) ||
                            reason.startsWith(QStringLiteral("it is cut short (")))
                    << reason.toStdString();
                continue;
            }
            EXPECT_TRUE(reason.startsWith(QStringLiteral("it is cut short"))) << reason.toStdString();
            EXPECT_TRUE(reason.contains(QStringLiteral("holds what it shows"))) << reason.toStdString();
            // The reason names the output, which holds the picture's size.
            const TWrittenPicture written = Decode(reason.section(QLatin1Char('"'), -2, -2));
            EXPECT_EQ(written.Bitmap->Width(), 32);
            EXPECT_EQ(written.Bitmap->Height(), 21);
        }
    });
}

// Tiny files of every format whose headers claim gigapixels or end early,
// among photos, in a run that deletes its sources: each is skipped with its
// reason and kept, the photos are saved and deleted, read ahead or not; the
// selection's decode refuses each with the same reason, holding no memory.
TEST_F(EndToEndRun, TinyFilesWithHugeHeadersAreSkippedWithTheirReasons) {
    ASSERT_TRUE(QDir().mkpath(Source(QString())));
    TPictureMemory& memory = TPictureMemory::Shared();
    const int64_t usableWas = memory.Usable();
    memory.SetUsable(HostileUsableMemory);
    const auto restore = qScopeGuard([&] { memory.SetUsable(usableWas); });
    TBitmap32 bitmap;
    FillWaves(bitmap, 64, 48);
    const std::vector<THostilePicture> hostile = HostilePictures();
    EachWayOfReading([&] {
        QDir(Output(QString())).removeRecursively();
        QStringList files{Source(QStringLiteral("first.jpg"))};
        for (const THostilePicture& picture : hostile) {
            files.append(Source(QString::fromLatin1(picture.Name)));
            ASSERT_TRUE(WriteWholeFile(files.back(), picture.Bytes));
        }
        files.append(Source(QStringLiteral("last.jpg")));
        for (const QString& photo : {files.front(), files.back()})
            ASSERT_TRUE(SaveBitmapHandleWithFreeImage(bitmap, photo, 2, 90, true));
        SaveParameters().DeleteSource = true;
        Run(files);

        EXPECT_EQ(OutputFiles(), QStringList({"first.jpg", "last.jpg"}));
        EXPECT_EQ(RunTally().Saved, 2);
        EXPECT_EQ(RunTally().Skipped, int(hostile.size()));
        EXPECT_FALSE(QFileInfo::exists(files.front()));
        EXPECT_FALSE(QFileInfo::exists(files.back()));
        for (size_t i = 0; i < hostile.size(); ++i) {
            SCOPED_TRACE(hostile[i].Name);
            const QString reason = RunTally().SkipReasons.value(int(i) + 2);
            EXPECT_TRUE(reason.startsWith(QStringLiteral("it ") + QLatin1String(hostile[i].Reason)))
                << reason.toStdString();
            EXPECT_EQ(ReadWholeFile(files[qsizetype(i) + 1]), hostile[i].Bytes);
        }
    });
    for (const THostilePicture& picture : hostile) {
        SCOPED_TRACE(picture.Name);
        TMyTrovekData selected;
        selected.InputFileName = Source(QString::fromLatin1(picture.Name));
        QString failure;
        EXPECT_FALSE(LoadPayloadPicture(selected, &failure));
        EXPECT_TRUE(failure.startsWith(QLatin1String(picture.Reason))) << failure.toStdString();
        EXPECT_EQ(selected.PictureMemory.Bytes(), 0);
    }
}
