#include "app/MyTrovekData.h"
#include "app/PreviewState.h"
#include "app/SaveStep.h"
#include "app/StepHandlersShared.h"
#include "app/StepParameters.h"
#include "framework/TrovekProcess.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/FreeImageBinding.h"
#include "platform/Bitmap32.h"
#include "platform/ExifData.h"
#include "platform/Streams.h"

#include "FailingDisk.h"
#include "SaveStepTestPictures.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opaque red on the left, fully transparent on the right, half-transparent
// black in the middle column band.
void PaintHalfTransparent(TBitmap32& bitmap, int width, int height) {
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int third = x * 3 / width;
            bitmap.SetPixel(x, y,
                            third == 0   ? Color32(255, 0, 0)
                            : third == 1 ? Color32(0, 0, 0, 128)
                                         : Color32(0, 0, 0, 0));
        }
}

// A "Save picture" member with its own parameters, writing into out/ of a
// temporary home.
class SaveStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FreeImageLoaded());
        RunTally().Reset();
        Member.Parameters = std::make_unique<TMyTrovekParametersSave>();
        Member.IDChain = QUuid::createUuid();
        P().OutputFolder = Home.File(QStringLiteral("out"));
        P().OutputFolderIsSubFolderOfMyPictures = false;
    }

    TMyTrovekParametersSave& P() { return *ParametersOf<TMyTrovekParametersSave>(&Member); }
    // In the output folder.
    QString Out(const QString& name) { return P().OutputFolder + QLatin1Char('/') + name; }
    QStringList OutFiles() {
        return QDir(P().OutputFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // A payload for a source file that exists on disk.
    std::unique_ptr<TMyTrovekData> Payload(const QString& outputName, int bitDepth = 24, int size = 40) {
        auto payload = std::make_unique<TMyTrovekData>();
        payload->InputFileName = Home.File(QStringLiteral("source.bin"));
        EXPECT_TRUE(WriteWholeFile(payload->InputFileName, "source"));
        payload->OutputFileName = outputName;
        payload->FileIndex = 1;
        payload->OriginalBitDepth = bitDepth;
        payload->Bitmap32->SetSize(size, size);
        payload->Bitmap32->Clear(Color32(10, 120, 200));
        return payload;
    }

    // The source as the Loader finds it before reading it.
    static void NoteRead(const TMyTrovekData& payload) {
        RunTally().Sources.insert(
            payload.FileIndex, {payload.InputFileName, TFileIdentity::Of(payload.InputFileName), QString()});
    }
    // Saves a payload whose source was read just now.
    bool Save(TMyTrovekData& payload) {
        NoteRead(payload);
        return SaveAsIs(payload);
    }
    bool SaveAsIs(TMyTrovekData& payload) { return TrovekResults1TaskFunction(&Member, &payload, Preview); }

    TTestHome Home;
    TFreeImageLibraryReference Codec;
    TPreviewState Preview;
    TTrovekResults Member;
};

} // namespace

TEST(SaveFormat, ExtensionCodecAndFlagsFollowFormatAndOptions) {
    struct TCase {
        const char* what;
        void (*set)(TMyTrovekParametersSave&);
        const char* extension;
        int codec;
        int flags;
    };
    const TCase cases[] = {
        {"BMP", [](TMyTrovekParametersSave& p) { p.Format = 0; }, ".bmp", 0, 0},
        {"BMP RLE", [](TMyTrovekParametersSave& p) { p.Format = 0, p.BMPRLE = true; }, ".bmp", 0, 1},
        {"JPEG default", [](TMyTrovekParametersSave&) {}, ".jpg", 2, 100 | 0x20000 | 0x4000},
        {"JPEG 4:1:1 progressive",
         [](TMyTrovekParametersSave& p) { p.JPEGQuality = 75, p.JPEGChroma = 0, p.JPEGProgressive = true; },
         ".jpg", 2, 75 | 0x20000 | 0x1000 | 0x2000},
        {"JPEG 4:2:2", [](TMyTrovekParametersSave& p) { p.JPEGQuality = 10, p.JPEGChroma = 2; }, ".jpg", 2,
         10 | 0x20000 | 0x8000},
        {"JPEG 4:4:4", [](TMyTrovekParametersSave& p) { p.JPEGChroma = 3; }, ".jpg", 2,
         100 | 0x20000 | 0x10000},
        {"JPEG unknown chroma", [](TMyTrovekParametersSave& p) { p.JPEGChroma = 7; }, ".jpg", 2,
         100 | 0x20000},
        {"PNG", [](TMyTrovekParametersSave& p) { p.Format = 13; }, ".png", 13, 9},
        {"PNG interlaced", [](TMyTrovekParametersSave& p) { p.Format = 13, p.PNGInterlaced = true; }, ".png",
         13, 9 | 0x200},
        {"TIFF LZW", [](TMyTrovekParametersSave& p) { p.Format = 18; }, ".tiff", 18, 0x4000},
        {"TIFF PackBits", [](TMyTrovekParametersSave& p) { p.Format = 18, p.TIFFCompression = 1; }, ".tiff",
         18, 0x100},
        {"TIFF Deflate", [](TMyTrovekParametersSave& p) { p.Format = 18, p.TIFFCompression = 2; }, ".tiff",
         18, 0x200},
        {"TIFF Adobe", [](TMyTrovekParametersSave& p) { p.Format = 18, p.TIFFCompression = 3; }, ".tiff", 18,
         0x400},
        {"TIFF JPEG", [](TMyTrovekParametersSave& p) { p.Format = 18, p.TIFFCompression = 4; }, ".tiff", 18,
         0x8000},
        {"TIFF none", [](TMyTrovekParametersSave& p) { p.Format = 18, p.TIFFCompression = 5; }, ".tiff", 18,
         0x800},
        {"TIFF unknown", [](TMyTrovekParametersSave& p) { p.Format = 18, p.TIFFCompression = 6; }, ".tiff",
         18, 0},
        {"GIF", [](TMyTrovekParametersSave& p) { p.Format = 25; }, ".gif", 25, 0},
        // Written as a JP2 file, which the extension promises.
        {"JPEG 2000", [](TMyTrovekParametersSave& p) { p.Format = 30, p.JPEG2000Quality = 64; }, ".jp2", 31,
         64},
        {"other", [](TMyTrovekParametersSave& p) { p.Format = 5, p.BMPRLE = true; }, ".unknown", 5, 0},
    };
    for (const TCase& c : cases) {
        TMyTrovekParametersSave p;
        c.set(p);
        const TSaveFormat format = SaveFormatFor(p);
        EXPECT_EQ(format.Extension, QString::fromLatin1(c.extension)) << c.what;
        EXPECT_EQ(format.CodecFormat, c.codec) << c.what;
        EXPECT_EQ(format.Flags, c.flags) << c.what;
    }
}

TEST(SaveFormat, OutputFolderIsUnderThePicturesFolderWhenAsked) {
    TTestHome home;
    const QString pictures = home.File(QStringLiteral("Pictures"));
    TMyTrovekParametersSave p;
    EXPECT_EQ(SaveOutputFolder(p), pictures + QStringLiteral("/Pellatrix Output/"));
    // A folder stored with backslashes, as older presets hold it.
    p.OutputFolder = QStringLiteral("Pellatrix Output\\Holiday");
    EXPECT_EQ(SaveOutputFolder(p), pictures + QStringLiteral("/Pellatrix Output/Holiday/"));
    p.OutputFolder = QStringLiteral("Out");
    EXPECT_EQ(SaveOutputFolder(p), pictures + QStringLiteral("/Out/"));
    p.OutputFolderIsSubFolderOfMyPictures = false;
    EXPECT_EQ(SaveOutputFolder(p), QStringLiteral("Out/"));
    p.OutputFolder = QStringLiteral("/srv/photos/");
    EXPECT_EQ(SaveOutputFolder(p), QStringLiteral("/srv/photos/"));
    // An empty folder is the current folder, never the root.
    p.OutputFolder.clear();
    EXPECT_EQ(SaveOutputFolder(p), QString());
}

TEST_F(SaveStepTest, NeverOverwritesAndNumbersTheNameInstead) {
    ASSERT_TRUE(QDir().mkpath(Home.File(QStringLiteral("out"))));
    ASSERT_TRUE(WriteWholeFile(Out("photo.jpg"), "first"));
    ASSERT_TRUE(WriteWholeFile(Out("photo (1).jpg"), "second"));

    auto payload = Payload(QStringLiteral("photo.png"));
    ASSERT_TRUE(Save(*payload));
    ASSERT_TRUE(Save(*payload));
    EXPECT_EQ(OutFiles(), QStringList({"photo (1).jpg", "photo (2).jpg", "photo (3).jpg", "photo.jpg"}));
    EXPECT_EQ(ReadWholeFile(Out("photo.jpg")), "first");
    EXPECT_EQ(ReadWholeFile(Out("photo (1).jpg")), "second");
    EXPECT_EQ(Decode(Out("photo (2).jpg")).Format, 2);
    EXPECT_EQ(Decode(Out("photo (3).jpg")).Format, 2);
    EXPECT_EQ(UniqueFileName(Out("photo.jpg")), Out("photo (4).jpg"));
    EXPECT_EQ(UniqueFileName(Out("other.jpg")), Out("other.jpg"));
    // A name that holds what looks like a place for a number keeps it.
    ASSERT_TRUE(WriteWholeFile(Out("50%1 off %2.jpg"), "taken"));
    EXPECT_EQ(UniqueFileName(Out("50%1 off %2.jpg")), Out("50%1 off %2 (1).jpg"));
}

TEST_F(SaveStepTest, CreatesTheFolderAndKeepsOnlyTheNameOfTheOutput) {
    P().OutputFolder = Home.File(QStringLiteral("out/deeper/still"));
    P().Format = 13;
    struct TCase {
        const char* outputName;
        const char* written;
    };
    const TCase cases[] = {
        {"../../escape.jpeg", "escape.png"},
        {"sub/dir/name", "name.png"},
        // A name that is all folders: the source's name stands in.
        {"sub/", "source.png"},
        {"Zürich 海.tif", "Zürich 海.png"},
    };
    for (const TCase& c : cases) {
        auto payload = Payload(QString::fromUtf8(c.outputName));
        ASSERT_TRUE(Save(*payload)) << c.outputName;
        EXPECT_GT(QFileInfo(Out(QString::fromUtf8(c.written))).size(), 0) << c.outputName;
    }
    EXPECT_EQ(QDir(Home.File(QStringLiteral("out/deeper/still"))).entryList(QDir::Files).size(), 4);
    EXPECT_FALSE(QFileInfo::exists(Home.File(QStringLiteral("escape.png"))));
}

TEST_F(SaveStepTest, FolderThatCannotBeMadeIsReportedAndNothingIsLost) {
    ASSERT_TRUE(WriteWholeFile(Home.File(QStringLiteral("blocker")), "a file, not a folder"));
    P().OutputFolder = Home.File(QStringLiteral("blocker/out"));
    P().DeleteSource = true;
    QStringList texts;
    QList<int> types, buttons;
    SetPrompter([&](const QString&, const QString& text, TMsgDlgType type, int b) {
        texts.append(text);
        types.append(type);
        buttons.append(b);
        return int(mrCancel);
    });
    auto payload = Payload(QStringLiteral("photo.jpg"));
    const bool result = Save(*payload);
    // The rest of the batch is skipped and counted without another box.
    auto second = Payload(QStringLiteral("second.jpg"));
    EXPECT_FALSE(Save(*second));
    EXPECT_FALSE(Save(*second));
    EXPECT_EQ(RunTally().Skipped, 3);
    EXPECT_EQ(RunTally().Saved, 0);

    EXPECT_FALSE(result);
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].contains(Home.File(QStringLiteral("blocker/out")))) << texts[0].toStdString();
    EXPECT_EQ(types, QList<int>{mtError});
    // The run goes on whatever the answer: the one button says so.
    EXPECT_EQ(buttons, QList<int>{mbOK});
    EXPECT_TRUE(QFileInfo::exists(payload->InputFileName));

    // The next run shows it again.
    RunTally().Reset();
    EXPECT_FALSE(Save(*second));
    SetPrompter({});
    EXPECT_EQ(texts.size(), 2);
}

TEST_F(SaveStepTest, TransparencyBecomesWhiteOnlyWhereTheFormatCannotKeepIt) {
    auto payload = Payload(QStringLiteral("glass.png"), 32, 30);
    PaintHalfTransparent(*payload->Bitmap32, 30, 12);

    P().Format = 2;
    ASSERT_TRUE(Save(*payload));
    const TWrittenPicture jpeg = Decode(Out("glass.jpg"));
    ASSERT_EQ(jpeg.Bitmap->Width(), 30);
    const TColor32 red = jpeg.Bitmap->Pixel(2, 6), grey = jpeg.Bitmap->Pixel(15, 6),
                   white = jpeg.Bitmap->Pixel(27, 6);
    EXPECT_GT(RedComponent(red), 230u);
    EXPECT_LT(GreenComponent(red), 30u);
    EXPECT_NEAR(int(GreenComponent(grey)), 127, 8);
    EXPECT_GT(GreenComponent(white), 245u);
    EXPECT_GT(BlueComponent(white), 245u);

    // GIF and a 256-colour PNG are flattened as well.
    P().Format = 25;
    ASSERT_TRUE(Save(*payload));
    P().Format = 13;
    P().PNG256 = true;
    ASSERT_TRUE(Save(*payload));
    for (const QString& name : {QStringLiteral("glass.gif"), QStringLiteral("glass.png")}) {
        const TWrittenPicture flat = Decode(Out(name));
        EXPECT_EQ(flat.BitsPerPixel, 8) << name.toStdString();
        EXPECT_GT(GreenComponent(flat.Bitmap->Pixel(27, 6)), 245u) << name.toStdString();
        EXPECT_EQ(AlphaComponent(flat.Bitmap->Pixel(27, 6)), 255u) << name.toStdString();
    }

    // A PNG in full colour keeps the alpha channel.
    P().PNG256 = false;
    ASSERT_TRUE(Save(*payload));
    const TWrittenPicture png = Decode(Out("glass (1).png"));
    EXPECT_EQ(png.BitsPerPixel, 32);
    EXPECT_EQ(AlphaComponent(png.Bitmap->Pixel(15, 6)), 128u);
    EXPECT_EQ(AlphaComponent(png.Bitmap->Pixel(27, 6)), 0u);
}

TEST_F(SaveStepTest, BitDepthOfTheOutputFollowsSourceAndProcessing) {
    P().Format = 0;
    auto shallow = Payload(QStringLiteral("shallow.jpg"), 24);
    ASSERT_TRUE(Save(*shallow));
    EXPECT_EQ(Decode(Out("shallow.bmp")).BitsPerPixel, 24);

    // A resized JPEG is kept with its 32 bits.
    auto processed = Payload(QStringLiteral("processed.jpg"), 24);
    processed->Processed32bit = true;
    ASSERT_TRUE(Save(*processed));
    EXPECT_EQ(Decode(Out("processed.bmp")).BitsPerPixel, 32);
}

TEST_F(SaveStepTest, JPEG2000IsAJP2FileAndSmallPicturesFailClearly) {
    P().Format = 30;
    P().DeleteSource = true;
    auto payload = Payload(QStringLiteral("wave.png"), 24, 32);
    ASSERT_TRUE(Save(*payload));
    const TWrittenPicture decoded = Decode(Out("wave.jp2"));
    EXPECT_EQ(decoded.Format, 31);
    EXPECT_EQ(decoded.Bitmap->Width(), 32);
    EXPECT_TRUE(ReadWholeFile(Out("wave.jp2")).startsWith(QByteArray("\0\0\0\x0CjP  ", 8)));
    EXPECT_FALSE(QFileInfo::exists(payload->InputFileName));

    TScriptedPrompter prompter;
    auto small = Payload(QStringLiteral("small.png"), 24, 32);
    small->Bitmap32->SetSize(31, 64);
    EXPECT_FALSE(Save(*small));
    ASSERT_EQ(prompter.Questions.size(), 1);
    EXPECT_TRUE(prompter.Questions[0].contains(QStringLiteral("31 x 64")))
        << prompter.Questions[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(Out("small.jp2")));
    EXPECT_TRUE(QFileInfo::exists(small->InputFileName));
    // Once per run: a second small picture is skipped without a box.
    EXPECT_FALSE(Save(*small));
    EXPECT_EQ(prompter.Questions.size(), 1);
    EXPECT_EQ(RunTally().Saved, 1);
    EXPECT_EQ(RunTally().Skipped, 2);
}

// A picture too large for the format, or for the reduction to 256 colours,
// never reaches the codec (whose colour reduction crashed on a 70000 x 16
// picture): it is skipped with the reason, and its source stays.
TEST_F(SaveStepTest, PicturesTooLargeForTheFormatAreSkippedWithTheReason) {
    struct TCase {
        const char* Name;
        int Format;
        bool PNG256;
        int Width, Height;
        const char* Reason; // null: saved
    };
    const TCase cases[] = {
        {"wide-gif", SaveFormatGIF, false, 70000, 16,
         "too large for GIF (at most 65,535 pixels a side; this one has 70000 x 16)"},
        {"tall-gif", SaveFormatGIF, false, 16, 70000,
         "too large for GIF (at most 65,535 pixels a side; this one has 16 x 70000)"},
        {"wide-png256", SaveFormatPNG, true, 70000, 16,
         "too large to reduce to 256 colours (at most 65,535 pixels a side; this one has 70000 x 16)"},
        {"wide-jpeg", SaveFormatJPEG, false, 70000, 16,
         "too large for JPEG (at most 65,500 pixels a side; this one has 70000 x 16)"},
        {"wide-png", SaveFormatPNG, false, 70000, 16, nullptr},
        {"edge-gif", SaveFormatGIF, false, 65535, 16, nullptr},
    };
    P().DeleteSource = true;
    int index = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        P().Format = c.Format;
        P().PNG256 = c.PNG256;
        auto payload = Payload(QString::fromLatin1(c.Name) + QStringLiteral(".src"));
        payload->FileIndex = ++index;
        payload->Bitmap32->SetSize(c.Width, c.Height);
        payload->Bitmap32->Clear(Color32(10, 120, 200));
        EXPECT_TRUE(Save(*payload));
        const QString written = Out(QString::fromLatin1(c.Name) + SaveFormatFor(P()).Extension);
        if (c.Reason) {
            EXPECT_EQ(RunTally().SkipReasons.value(index).toStdString(), c.Reason);
            EXPECT_FALSE(QFileInfo::exists(written));
            EXPECT_TRUE(QFileInfo::exists(payload->InputFileName));
        } else {
            EXPECT_FALSE(RunTally().SkipReasons.contains(index));
            EXPECT_EQ(Decode(written).Bitmap->Width(), c.Width);
            EXPECT_FALSE(QFileInfo::exists(payload->InputFileName));
        }
    }
}

// A portrait photo stored sideways with orientation 6: where the file written
// carries no orientation tag, the pixels are turned upright first.
TEST_F(SaveStepTest, SidewaysPicturesAreTurnedUprightWhenTheTagGoes) {
    struct TCase {
        const char* name;
        int format;
        TEXIFOption option;
        bool rotatedByAStep;
        bool upright;    // the written pixels were turned
        int orientation; // the tag in the written file; 0 for none
    };
    const TCase cases[] = {
        {"no-exif", 2, eoNo, false, true, 0},           {"create", 2, eoCreate, false, true, 0},
        {"transfer", 2, eoTransfer, false, false, 6},   {"png", 13, eoTransfer, false, true, 0},
        {"turned-by-a-step", 13, eoNo, true, false, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        P().Format = c.format;
        P().EXIFOption = c.option;
        // 60 x 30 as stored: red on the left, blue on the right; upright it
        // is 30 x 60 with red at the top.
        auto payload = Payload(QString::fromLatin1(c.name) + QStringLiteral(".src"));
        payload->Bitmap32->SetSize(60, 30);
        payload->Bitmap32->Clear(Color32(0, 0, 255));
        payload->Bitmap32->FillRect(0, 0, 30, 30, Color32(255, 0, 0));
        payload->EXIFData->SetOrientation(6);
        payload->Turned = c.rotatedByAStep;
        ASSERT_TRUE(Save(*payload));

        const QString written = Out(QString::fromLatin1(c.name) + (c.format == 2 ? ".jpg" : ".png"));
        const TWrittenPicture picture = Decode(written);
        ASSERT_EQ(picture.Bitmap->Width(), c.upright ? 30 : 60);
        const TColor32 topRight = picture.Bitmap->Pixel(picture.Bitmap->Width() - 2, 1);
        EXPECT_EQ(RedComponent(topRight) > 200u && BlueComponent(topRight) < 50u, c.upright);
        TExifData exif;
        exif.LoadFromGraphic(written);
        EXPECT_EQ(exif.Orientation().value_or(0), c.orientation);
    }
}

TEST_F(SaveStepTest, SourceIsDeletedOnlyAfterAWholeSave) {
    P().DeleteSource = true;
    // Nothing to encode (no picture was loaded), and a format the codec does not write.
    auto empty = Payload(QStringLiteral("empty.jpg"));
    empty->Bitmap32->SetSize(0, 0);
    EXPECT_TRUE(Save(*empty));
    EXPECT_TRUE(QFileInfo::exists(empty->InputFileName));

    EXPECT_EQ(RunTally().SkipReasons.value(empty->FileIndex),
              "no picture was loaded on its road to the save");

    P().Format = 5;
    auto unwritable = Payload(QStringLiteral("odd.jpg"));
    unwritable->FileIndex = 2;
    EXPECT_TRUE(Save(*unwritable));
    EXPECT_TRUE(QFileInfo::exists(unwritable->InputFileName));
    EXPECT_TRUE(OutFiles().isEmpty()) << OutFiles().join(", ").toStdString();
    EXPECT_EQ(RunTally().SkipReasons.value(2), "the codec could not encode it as format 5");

    // Metadata that cannot be written (far beyond what a JPEG segment
    // holds) fails the save before anything is written: the source stays.
    P().Format = 2;
    P().ChangeDescription = true;
    P().Description = QString(70000, QLatin1Char('d'));
    auto noMetadata = Payload(QStringLiteral("nometadata.jpg"));
    EXPECT_TRUE(Save(*noMetadata));
    EXPECT_TRUE(OutFiles().isEmpty()) << OutFiles().join(", ").toStdString();
    EXPECT_TRUE(QFileInfo::exists(noMetadata->InputFileName));
    EXPECT_EQ(RunTally().SkipReasons.value(noMetadata->FileIndex), "its metadata cannot be written");

    P().ChangeDescription = false;
    auto good = Payload(QStringLiteral("good.jpg"));
    ASSERT_TRUE(Save(*good));
    EXPECT_GT(QFileInfo(Out("good.jpg")).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(good->InputFileName));
}

// A source replaced or rewritten after the Loader read it is kept: the
// output holds the picture as it was read, and the picture counts as skipped.
TEST_F(SaveStepTest, SourceThatChangedAfterItWasReadIsKept) {
    P().DeleteSource = true;
    struct TCase {
        const char* name;
        std::function<void(const QString& source)> change;
        QByteArray content; // of the source afterwards
    };
    const TCase cases[] = {
        {"copied over", [](const QString& source) { WriteWholeFile(source, "a newer picture"); },
         "a newer picture"},
        {"renamed over",
         [](const QString& source) {
             const QString newer = source + QStringLiteral(".new");
             WriteWholeFile(newer, "source");
             ::rename(QFile::encodeName(newer).constData(), QFile::encodeName(source).constData());
         },
         "source"},
        {"touched",
         [](const QString& source) {
             const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
             ::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), now, 0);
         },
         "source"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunTally().Reset();
        auto payload = Payload(QString::fromLatin1(c.name) + QStringLiteral(".png"));
        NoteRead(*payload);
        // Past the file system's clock tick, so that a change shows in the times.
        ::usleep(20000);
        c.change(payload->InputFileName);
        EXPECT_TRUE(SaveAsIs(*payload));
        const QString written = Out(QString::fromLatin1(c.name) + QStringLiteral(".jpg"));
        EXPECT_EQ(Decode(written).Format, 2);
        EXPECT_EQ(ReadWholeFile(payload->InputFileName), c.content);
        EXPECT_EQ(RunTally().Saved, 0);
        EXPECT_EQ(RunTally().Skipped, 1);
        const QString reason = RunTally().SkipReasons.value(payload->FileIndex);
        EXPECT_TRUE(reason.contains(QStringLiteral("changed after it was read")) && reason.contains(written))
            << reason.toStdString();
    }
    // One the run never read is kept as well.
    RunTally().Reset();
    auto unread = Payload(QStringLiteral("unread.png"));
    EXPECT_TRUE(SaveAsIs(*unread));
    EXPECT_TRUE(QFileInfo::exists(unread->InputFileName));
    EXPECT_EQ(RunTally().Skipped, 1);
}

// The source goes by its name in the folder it was found in: another
// program that exchanges that folder for a link to another folder holding a
// file of the same name, between the look at the source and its removal,
// never has that other file deleted. A source whose folder refuses the
// removal is named, and the picture counts as saved.
TEST_F(SaveStepTest, TheSourceIsDeletedInTheFolderItWasLookedAtIn) {
    P().DeleteSource = true;
    const QString shared = Home.File(QStringLiteral("shared"));
    const QString own = Home.File(QStringLiteral("own"));
    ASSERT_TRUE(QDir().mkpath(shared) && QDir().mkpath(own));
    ASSERT_TRUE(WriteWholeFile(own + QStringLiteral("/x.png"), "private"));
    auto payload = Payload(QStringLiteral("x.png"));
    payload->InputFileName = shared + QStringLiteral("/x.png");
    ASSERT_TRUE(WriteWholeFile(payload->InputFileName, "source"));
    SetSourceCheckedCall([&] {
        ASSERT_EQ(
            ::rename(QFile::encodeName(shared).constData(), QFile::encodeName(shared + ".was").constData()),
            0);
        ASSERT_EQ(::symlink(QFile::encodeName(own).constData(), QFile::encodeName(shared).constData()), 0);
    });
    EXPECT_TRUE(Save(*payload));
    SetSourceCheckedCall({});
    EXPECT_EQ(ReadWholeFile(own + QStringLiteral("/x.png")), "private");
    EXPECT_FALSE(QFileInfo::exists(shared + QStringLiteral(".was/x.png")));
    EXPECT_EQ(RunTally().Saved, 1);

    // A folder that lets nothing go.
    RunTally().Reset();
    const QString locked = Home.File(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    auto kept = Payload(QStringLiteral("kept.png"));
    kept->InputFileName = locked + QStringLiteral("/kept.png");
    ASSERT_TRUE(WriteWholeFile(kept->InputFileName, "source"));
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    {
        const TPermissionsHold hold;
        if (!hold.Holding()) GTEST_SKIP() << "this thread keeps its power over permissions";
        TScriptedPrompter prompter;
        EXPECT_TRUE(Save(*kept));
        ASSERT_EQ(prompter.Questions.size(), 1);
        EXPECT_TRUE(prompter.Questions[0].contains(QStringLiteral("could not be deleted")) &&
                    prompter.Questions[0].contains(kept->InputFileName))
            << prompter.Questions[0].toStdString();
    }
    ::chmod(QFile::encodeName(locked).constData(), 0755);
    EXPECT_EQ(ReadWholeFile(kept->InputFileName), "source");
    EXPECT_EQ(RunTally().Saved, 1);
}

// Temporaries of saves killed on their way, older than the run, go when the
// run first writes to their folder. They are known by the name only our
// saves give them: every name a user or another program could have given a
// file stays, however much it looks like a temporary, and so does a
// temporary that a save still running holds.
TEST_F(SaveStepTest, OnlyLeftOverTemporariesOfOurOwnKilledSavesGo) {
    ASSERT_TRUE(QDir().mkpath(P().OutputFolder));
    const QString prefix = QString::fromLatin1(AtomicSaveTemporaryPrefix());
    const QStringList stale = {prefix + "Ab12Cd", prefix + "zzzzzz", prefix + "000000"};
    const QStringList kept = {// Hidden files of the user, named like the temporaries of old.
                              ".holiday.jpg.backup", ".IMG_0001.jpg.orig01", ".cover.png.hidden",
                              ".scan.tiff.edited", ".x.gif.v2copy", ".a.unknown.QWERTY", ".photo.jpg.Ab12Cd",
                              // Near our own name, but not it.
                              prefix + "Ab12C", prefix + "Ab12Cde", prefix + "Ab-2Cd",
                              prefix.mid(1) + "Ab12Cd", prefix, "photo.jpg", ".photo.jpg"};
    for (const QString& name : stale + kept)
        ASSERT_TRUE(WriteWholeFile(Out(name), "old"));
    // A folder and a link with our name are not ours.
    ASSERT_TRUE(QDir().mkpath(Out(prefix + "dir123")));
    ASSERT_TRUE(QFile::link(Out(QStringLiteral("photo.jpg")), Out(prefix + "link12")));
    // A save of another program running: its temporary is old, but held.
    const QString held = Out(prefix + "held12");
    ASSERT_TRUE(WriteWholeFile(held, "being written"));
    const int holder = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const QStringList others = {prefix + "dir123", prefix + "link12", prefix + "held12"};
    const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    for (const QString& name : stale + kept + others)
        ASSERT_EQ(
            ::utimensat(AT_FDCWD, QFile::encodeName(Out(name)).constData(), hourAgo, AT_SYMLINK_NOFOLLOW), 0);
    // One of a save under way since the run started stays.
    RunTally().Reset();
    ::usleep(20000);
    ASSERT_TRUE(WriteWholeFile(Out(prefix + "busy12"), "being written"));

    auto payload = Payload(QStringLiteral("new.png"));
    ASSERT_TRUE(Save(*payload));
    ::close(holder);
    QStringList expected = kept + others;
    expected << prefix + "busy12"
             << "new.jpg";
    expected.sort();
    QStringList present =
        QDir(P().OutputFolder)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    present.sort();
    EXPECT_EQ(present, expected);
}

// The output folder is the input folder: a source with a hidden name that
// the old sweep took for a temporary stays, and is saved.
TEST_F(SaveStepTest, AHiddenSourceInTheOutputFolderStays) {
    ASSERT_TRUE(QDir().mkpath(P().OutputFolder));
    auto payload = Payload(QStringLiteral(".holiday.jpg.backup"));
    payload->InputFileName = Out(QStringLiteral(".holiday.jpg.backup"));
    ASSERT_TRUE(WriteWholeFile(payload->InputFileName, "source"));
    const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(payload->InputFileName).constData(), hourAgo, 0), 0);
    RunTally().Reset();
    ASSERT_TRUE(Save(*payload));
    EXPECT_EQ(ReadWholeFile(payload->InputFileName), QByteArray("source"));
    EXPECT_EQ(RunTally().Saved, 1);
}

// Before a source goes, the entries of the folders the save made are on
// disk; where a flush fails the picture stays saved and its source is kept,
// and the flush is tried again before the next source goes.
TEST_F(SaveStepTest, MadeFoldersAreFlushedBeforeAnySourceGoes) {
    P().DeleteSource = true;
    P().OutputFolder = Home.File(QStringLiteral("out/a/b"));
    QStringList flushed;
    int failing = 1;
    QString source;
    SetFolderFlushCall([&](const QString& folder) {
        EXPECT_TRUE(QFileInfo::exists(source)) << folder.toStdString();
        if (failing > 0) {
            --failing;
            return EIO;
        }
        flushed.append(folder);
        return 0;
    });
    TScriptedPrompter prompter;
    auto first = Payload(QStringLiteral("first.png"));
    source = first->InputFileName;
    EXPECT_TRUE(Save(*first));
    EXPECT_EQ(RunTally().Saved, 1);
    EXPECT_EQ(RunTally().Skipped, 0);
    EXPECT_EQ(ReadWholeFile(first->InputFileName), QByteArray("source"));
    EXPECT_EQ(Decode(Home.File(QStringLiteral("out/a/b/first.jpg"))).Format, 2);
    ASSERT_EQ(prompter.Questions.size(), 1);
    EXPECT_TRUE(prompter.Questions[0].contains(QStringLiteral("was saved")) &&
                prompter.Questions[0].contains(first->InputFileName))
        << prompter.Questions[0].toStdString();

    auto second = Payload(QStringLiteral("second.png"));
    second->FileIndex = 2;
    source = second->InputFileName;
    EXPECT_TRUE(Save(*second));
    SetFolderFlushCall({});
    EXPECT_FALSE(QFileInfo::exists(second->InputFileName));
    EXPECT_EQ(flushed, QStringList({QDir::cleanPath(Home.Path()), Home.File(QStringLiteral("out")),
                                    Home.File(QStringLiteral("out/a"))}));
    EXPECT_EQ(RunTally().Saved, 2);
}

// Another program takes the chosen name while the picture is written: its
// file is kept and the picture goes to the next free name.
TEST_F(SaveStepTest, AFileThatTakesTheNameMeanwhileIsKept) {
    P().DeleteSource = true;
    ASSERT_TRUE(QDir().mkpath(P().OutputFolder));
    const QString taken = Out(QStringLiteral("photo.jpg"));
    struct TOtherProgram {
        explicit TOtherProgram(const QString& name) {
            TFileWriteCalls calls;
            calls.Write = [name](int fd, const void* buffer, size_t count) {
                if (!QFileInfo::exists(name)) WriteWholeFile(name, "other");
                return ::write(fd, buffer, count);
            };
            SetFileWriteCalls(calls);
        }
        ~TOtherProgram() { SetFileWriteCalls({}); }
    };
    auto payload = Payload(QStringLiteral("photo.png"));
    {
        TOtherProgram other(taken);
        EXPECT_TRUE(Save(*payload));
    }
    EXPECT_EQ(ReadWholeFile(taken), QByteArray("other"));
    EXPECT_EQ(Decode(Out(QStringLiteral("photo (1).jpg"))).Format, 2);
    EXPECT_EQ(OutFiles(), QStringList({"photo (1).jpg", "photo.jpg"}));
    EXPECT_EQ(RunTally().Saved, 1);
    EXPECT_FALSE(QFileInfo::exists(payload->InputFileName));
}

TEST_F(SaveStepTest, MetadataByOptionAndChangeFlags) {
    // The source's metadata as the Loader reads it.
    auto sourceExif = [] {
        auto exif = std::make_unique<TExifData>();
        exif->SetArtist(QStringLiteral("Camera owner"));
        exif->SetCopyright(QStringLiteral("Old copyright"));
        exif->SetTagText("Exif.Image.Model", QStringLiteral("Model X"));
        return exif;
    };
    enum { Title = 1, Author = 2, Copyright = 4, Description = 8, Comment = 16, Subject = 32, Keywords = 64 };
    struct TCase {
        const char* name;
        TEXIFOption option;
        int change;
        int format;
        bool sourceTags; // the source's camera model is in the output
        bool anyExif;
    };
    const TCase cases[] = {
        {"no-exif", eoNo, Title | Author, 2, false, false},
        {"transfer", eoTransfer, 0, 2, true, true},
        {"transfer-some", eoTransfer, Title | Copyright, 2, true, true},
        // A new block of our own even without texts, never the source's tags.
        {"create-none", eoCreate, 0, 2, false, true},
        {"create-all", eoCreate, 127, 2, false, true},
        {"png-create", eoCreate, 127, 13, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TMyTrovekParametersSave& p = P();
        p.Format = c.format;
        p.EXIFOption = c.option;
        p.ChangeTitle = c.change & Title;
        p.ChangeAuthor = c.change & Author;
        p.ChangeCopyright = c.change & Copyright;
        p.ChangeDescription = c.change & Description;
        p.ChangeComment = c.change & Comment;
        p.ChangeSubject = c.change & Subject;
        p.ChangeKeywords = c.change & Keywords;
        p.Title = QStringLiteral("Titre é");
        p.Author = QStringLiteral("Łukasz");

        auto payload = Payload(QString::fromLatin1(c.name) + QStringLiteral(".jpg"));
        payload->EXIFData = sourceExif();
        ASSERT_TRUE(Save(*payload));
        const QString written = Out(QString::fromLatin1(c.name) + (c.format == 2 ? ".jpg" : ".png"));
        ASSERT_GT(QFileInfo(written).size(), 0);

        TExifData out;
        out.LoadFromGraphic(written);
        EXPECT_EQ(!out.Empty(), c.anyExif);
        EXPECT_EQ(out.TagText("Exif.Image.Model") == QStringLiteral("Model X"), c.sourceTags);
        EXPECT_EQ(out.XPTitle(), c.anyExif && (c.change & Title) ? p.Title : QString());
        EXPECT_EQ(out.Artist(), c.anyExif && (c.change & Author) ? p.Author
                                : c.sourceTags                   ? QStringLiteral("Camera owner")
                                                                 : QString());
        EXPECT_EQ(out.XPAuthor(), c.anyExif && (c.change & Author) ? p.Author : QString());
        EXPECT_EQ(out.Copyright(), c.anyExif && (c.change & Copyright) ? p.Copyright
                                   : c.sourceTags                      ? QStringLiteral("Old copyright")
                                                                       : QString());
        const bool all = c.anyExif && c.change == 127;
        EXPECT_EQ(out.ImageDescription(), all ? p.Description : QString());
        EXPECT_EQ(out.XPComment(), all ? p.Comment : QString());
        EXPECT_EQ(out.UserComment(), all ? p.Comment : QString());
        EXPECT_EQ(out.XPSubject(), all ? p.Subject : QString());
        EXPECT_EQ(out.XPKeywords(), all ? p.Keywords : QString());
        if (c.change & Title && c.anyExif) {
            EXPECT_EQ(out.XmpText("Xmp.dc.title"), p.Title);
        }
    }
}

TEST_F(SaveStepTest, PreviewWritesNothingAndShowsOnlyWhenSelected) {
    int shown = 0;
    Preview.JustPreviewInput = true;
    Preview.OnShowPreview = [&](const TBitmap32& bitmap) {
        ++shown;
        EXPECT_EQ(bitmap.Width(), 40);
    };
    P().DeleteSource = true;
    auto payload = Payload(QStringLiteral("photo.jpg"));
    EXPECT_TRUE(Save(*payload));
    EXPECT_EQ(shown, 0);

    TTrovekResults other;
    other.IDChain = Member.IDChain;
    Preview.SelectedMember = &other;
    EXPECT_TRUE(Save(*payload));
    EXPECT_EQ(shown, 1);

    EXPECT_FALSE(QFileInfo::exists(Home.File(QStringLiteral("out"))));
    EXPECT_TRUE(QFileInfo::exists(payload->InputFileName));
}

// ------------------------------------------------------------ a disk that fills up

namespace {

struct TOutputKind {
    const char* name;
    int format;
    bool png256;
    int decodedFormat; // the codec's format code of the file written
};
const TOutputKind OutputKinds[] = {
    {"BMP", SaveFormatBMP, false, 0},
    {"JPEG", SaveFormatJPEG, false, 2},
    {"PNG", SaveFormatPNG, false, 13},
    {"PNG-256", SaveFormatPNG, true, 13},
    {"TIFF", SaveFormatTIFF, false, 18},
    {"GIF", SaveFormatGIF, false, 25},
    {"JPEG 2000", SaveFormatJPEG2000, false, 31},
};
const TEXIFOption ExifOptions[] = {eoNo, eoTransfer, eoCreate};

// Noise, so that every format writes a file of some size.
void PaintNoise(TBitmap32& bitmap, int size) {
    bitmap.SetSize(size, size);
    uint32_t state = 12345;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            state = state * 1664525u + 1013904223u;
            bitmap.SetPixel(x, y, 0xFF000000u | (state >> 8));
        }
}

class FullDiskTest : public SaveStepTest {
protected:
    void SetFormat(const TOutputKind& kind, TEXIFOption option) {
        P().Format = kind.format;
        P().PNG256 = kind.png256;
        P().EXIFOption = option;
        P().ChangeTitle = true;
        P().Title = QStringLiteral("Harbour");
    }
    std::unique_ptr<TMyTrovekData> NoisyPayload(int size) {
        auto payload = Payload(QStringLiteral("photo.png"), 24, size);
        PaintNoise(*payload->Bitmap32, size);
        payload->EXIFData->SetTagText("Exif.Image.Model", QStringLiteral("Model X"));
        return payload;
    }
    // The size of the file a save writes, learnt from a save that works.
    int64_t OutputSize(int size) {
        P().DeleteSource = false;
        auto payload = NoisyPayload(size);
        EXPECT_TRUE(Save(*payload));
        const QStringList written = OutFiles();
        EXPECT_EQ(written.size(), 1);
        const int64_t bytes = written.isEmpty() ? 0 : QFileInfo(Out(written[0])).size();
        for (const QString& name : written)
            QFile::remove(Out(name));
        RunTally().Reset();
        return bytes;
    }
    // Two pictures of one run meet a disk that fails: both sources stay as
    // they were, nothing is left in the output folder, both are skipped
    // with the reason, and the cause is shown once.
    void ExpectNothingLost(const QString& reason, int size) {
        TScriptedPrompter prompter;
        P().DeleteSource = true;
        for (int i = 0; i < 2; ++i) {
            auto payload = NoisyPayload(size);
            payload->FileIndex = i + 1;
            EXPECT_TRUE(Save(*payload));
            EXPECT_EQ(ReadWholeFile(payload->InputFileName), QByteArray("source"));
            EXPECT_EQ(RunTally().SkipReasons.value(i + 1), reason);
        }
        EXPECT_TRUE(OutFiles().isEmpty()) << OutFiles().join(", ").toStdString();
        EXPECT_EQ(RunTally().Saved, 0);
        EXPECT_EQ(RunTally().Skipped, 2);
        EXPECT_EQ(prompter.Questions.size(), 1);
        RunTally().Reset();
    }
    // With room again the save goes through: the output decodes and only
    // then does the source go, after the file and its folder were flushed.
    void ExpectSavedAndSourceGone(const TOutputKind& kind, int size) {
        TFailingDisk disk;
        P().DeleteSource = true;
        auto payload = NoisyPayload(size);
        ASSERT_TRUE(Save(*payload));
        EXPECT_EQ(RunTally().Saved, 1);
        EXPECT_FALSE(QFileInfo::exists(payload->InputFileName));
        EXPECT_EQ(disk.Syncs, 2);
        const QStringList written = OutFiles();
        ASSERT_EQ(written.size(), 1);
        const TWrittenPicture decoded = Decode(Out(written[0]));
        EXPECT_EQ(decoded.Format, kind.decodedFormat);
        EXPECT_EQ(decoded.Bitmap->Width(), size);
        for (const QString& name : written)
            QFile::remove(Out(name));
        RunTally().Reset();
    }
};

} // namespace

TEST_F(FullDiskTest, OutputThatFailsOnTheWayLeavesNothingAndKeepsTheSource) {
    constexpr int Size = 64;
    for (const TOutputKind& kind : OutputKinds)
        for (const TEXIFOption option : ExifOptions) {
            SCOPED_TRACE(std::string(kind.name) + " EXIF option " + std::to_string(int(option)));
            SetFormat(kind, option);
            const int64_t bytes = OutputSize(Size);
            ASSERT_GT(bytes, 16);
            struct TPoint {
                const char* name;
                std::function<void(TFailingDisk&)> set;
                const char* reason;
            };
            const TPoint points[] = {
                {"no room at all", [](TFailingDisk& d) { d.BytesFree = 0; }, "disk full"},
                {"room for half", [&](TFailingDisk& d) { d.BytesFree = bytes / 2; }, "disk full"},
                {"all but the last byte", [&](TFailingDisk& d) { d.BytesFree = bytes - 1; }, "disk full"},
                {"third write", [&](TFailingDisk& d) { d.MaxChunk = bytes / 4 + 1, d.FailWrite = 3; },
                 "disk full"},
                {"write keeps less than it says", [&](TFailingDisk& d) { d.LieAfter = bytes / 2; },
                 "cannot write"},
                {"flush fails", [](TFailingDisk& d) { d.SyncError = EIO; }, "cannot write"},
                {"flush finds no room", [](TFailingDisk& d) { d.SyncError = ENOSPC; }, "disk full"},
            };
            for (const TPoint& point : points) {
                SCOPED_TRACE(point.name);
                TFailingDisk disk;
                point.set(disk);
                ExpectNothingLost(QString::fromLatin1(point.reason), Size);
            }
            ExpectSavedAndSourceGone(kind, Size);
        }
}

// The output is whole and in place when only the flush of its folder
// fails: it counts as saved, its source is kept, and the message says so.
TEST_F(FullDiskTest, FolderThatCannotBeFlushedKeepsTheOutputAndTheSource) {
    TScriptedPrompter prompter;
    P().DeleteSource = true;
    ASSERT_TRUE(QDir().mkpath(P().OutputFolder));
    TFailingDisk disk;
    disk.FailSync = 2; // the file's flush goes through, the folder's fails
    disk.SyncError = EIO;
    auto payload = NoisyPayload(64);
    EXPECT_TRUE(Save(*payload));
    EXPECT_EQ(OutFiles(), QStringList{"photo.jpg"});
    EXPECT_EQ(Decode(Out(QStringLiteral("photo.jpg"))).Bitmap->Width(), 64);
    EXPECT_EQ(ReadWholeFile(payload->InputFileName), QByteArray("source"));
    EXPECT_EQ(RunTally().Saved, 1);
    EXPECT_EQ(RunTally().Skipped, 0);
    ASSERT_EQ(prompter.Questions.size(), 1);
    EXPECT_TRUE(prompter.Questions[0].contains(Out(QStringLiteral("photo.jpg"))) &&
                prompter.Questions[0].contains(QStringLiteral("is kept")))
        << prompter.Questions[0].toStdString();
}

// The same on a real file system that fills up, where the system allows a
// small one to be mounted.
TEST_F(FullDiskTest, RealFileSystemThatFillsUpLeavesNothingAndKeepsTheSource) {
    constexpr int Size = 320;
    TTinyFileSystem tiny(int64_t(2) << 20);
    if (!tiny.Mounted()) GTEST_SKIP() << "mounting a small file system is not allowed here";
    for (const TOutputKind& kind : OutputKinds)
        for (const TEXIFOption option : ExifOptions) {
            SCOPED_TRACE(std::string(kind.name) + " EXIF option " + std::to_string(int(option)));
            P().OutputFolder = Home.File(QStringLiteral("out"));
            SetFormat(kind, option);
            const int64_t bytes = OutputSize(Size);
            ASSERT_GT(bytes, 8192);
            P().OutputFolder = tiny.Path() + QStringLiteral("/out");
            ASSERT_TRUE(QDir().mkpath(P().OutputFolder));
            for (const int64_t room : {int64_t(0), int64_t(4096), bytes / 2, bytes - 4096}) {
                SCOPED_TRACE("room " + std::to_string(room));
                ASSERT_TRUE(tiny.FillLeaving(room));
                ExpectNothingLost(QStringLiteral("disk full"), Size);
            }
            tiny.Unfill();
            ExpectSavedAndSourceGone(kind, Size);
        }
}
