// A run reads its pictures beside the window: the Loader's metadata read
// and decode happen on other threads while the window's thread lets events
// through, and a stop meanwhile gives up the picture in hand at once, with
// nothing of it counted, saved or deleted.

#include "RunReadWatch.h"

#include "app/BesideWindow.h"
#include "app/MyTrovekData.h"
#include "app/PreviewState.h"
#include "app/ReadAhead.h"
#include "app/StepHandlers.h"
#include "app/StepHandlersShared.h"
#include "app/StepMembers.h"
#include "app/StepParameters.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/FreeImageBinding.h"
#include "imaging/PictureDecoder.h"
#include "platform/Bitmap32.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Restores the switch and the thread count, and the decoders' codec.
struct TRunSettings {
    TRunSettings(bool readAhead, int threads) {
        SetReadAheadEnabled(readAhead);
        SetReadAheadThreadCount(threads);
    }
    ~TRunSettings() {
        SetReadAheadEnabled(true);
        SetReadAheadThreadCount(0);
        SetPictureDecoderLibrary(QByteArray());
    }
};

// A file the stand-in codec of the decoders spins on for good, in a format
// this program leaves to them.
QString WriteSpinningPicture(const QString& fileName) {
    return WriteWholeFile(fileName, QByteArray("spin") + QByteArray(64, ' ')) ? fileName : QString();
}

QString WritePicture(const QString& fileName) {
    TBitmap32 picture;
    picture.SetSize(30, 20);
    picture.Clear(0xFF336699u);
    return SaveBitmapHandleWithFreeImage(picture, fileName, SaveFormatPNG, 0, false) ? fileName : QString();
}

class BesideWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FreeImageLoaded());
        AssignStepHandlers(M, Preview);
        TTrovekTask* loader = M.TrovekTask5->Clone();
        TTrovekResults* save = M.TrovekResults1->Clone();
        M.TrovekProcess1->RunChainMembers << loader << save;
        M.TrovekProcess1->AddNextTask(loader);
        loader->AddNextTask(save);
        Saving = ParametersOf<TMyTrovekParametersSave>(save);
        Saving->OutputFolderIsSubFolderOfMyPictures = false;
        Saving->DeleteSource = true;
        Saving->Format = SaveFormatPNG;
    }
    void TearDown() override {
        AwaitAbandonedThreads();
        M.TrovekProcess1->ClearRunChain();
    }

    TTestHome Home;
    TFreeImageLibraryReference Codec;
    QObject Owner;
    TStepMembers M = CreateStepMembers(&Owner);
    TPreviewState Preview;
    TMyTrovekParametersSave* Saving = nullptr;
};

} // namespace

// Three pictures through Loader and "Save picture" (deleting the sources);
// the second one's decode takes for ever: in a decoder process that spins,
// or in this process, held up. A timer of the window's thread asks for the
// stop once that decode has begun: the run ends there, though the decode
// goes on, and only the first picture is saved and its source deleted. A
// decoder is ended at once; a decode in this process ends on its thread,
// its result dropped. No picture is read on the window's thread.
TEST_F(BesideWindow, AStopDuringADecodeEndsTheRunThere) {
    struct TCase {
        const char* Name;
        bool InDecoder;
        bool ReadAhead;
    } cases[] = {{"decoder, plain", true, false},
                 {"decoder, read ahead", true, true},
                 {"here, plain", false, false},
                 {"here, read ahead", false, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString folder = Home.File(QString::fromLatin1(c.Name).replace(u' ', u'_').remove(u','));
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/out")));
        Saving->OutputFolder = folder + QStringLiteral("/out/");
        TRunSettings settings(c.ReadAhead, 2);
        if (c.InDecoder) SetPictureDecoderLibrary(FAKE_FREEIMAGE_HOSTILE);
        const QString first = WritePicture(folder + QStringLiteral("/1.png"));
        const QString slow = c.InDecoder ? WriteSpinningPicture(folder + QStringLiteral("/2.pcx"))
                                         : WritePicture(folder + QStringLiteral("/2.png"));
        const QString last = WritePicture(folder + QStringLiteral("/3.png"));
        ASSERT_FALSE(first.isEmpty() || slow.isEmpty() || last.isEmpty());

        const int decodersBefore = PictureDecodersStarted();
        TRunReadWatch watch(c.InDecoder ? QStringList() : QStringList{slow});
        // Asked on the window's thread once the first picture is done and
        // the second one's decode has begun (read ahead, it may begin
        // earlier): only events let through meanwhile bring it.
        int done = 0;
        M.TrovekProcess1->OnProgressCallback = [&done](TTrovekProcess*, int, int current) {
            done = current;
            return true;
        };
        bool stop = false;
        QTimer user;
        user.setInterval(1);
        QObject::connect(&user, &QTimer::timeout, [&] { stop = stop || (done == 1 && watch.Began(slow)); });
        user.start();
        {
            const TRunStopScope scope([&stop] { return stop; });
            TStrings names({first, slow, last});
            EXPECT_THROW(M.TrovekProcess1->Execute(&names), TRunStopped);
        }
        user.stop();
        EXPECT_TRUE(stop);
        // The run did not wait for the decode held up.
        if (!c.InDecoder) {
            EXPECT_FALSE(watch.Ended(slow));
        }
        EXPECT_EQ(RunTally().Saved, 1);
        EXPECT_EQ(RunTally().Skipped, 0);
        EXPECT_FALSE(QFileInfo::exists(first));
        EXPECT_TRUE(QFileInfo::exists(slow));
        EXPECT_TRUE(QFileInfo::exists(last));
        EXPECT_EQ(QDir(folder + QStringLiteral("/out")).entryList(QDir::Files),
                  QStringList{QStringLiteral("1.png")});

        watch.Release();
        AwaitAbandonedThreads();
        EXPECT_EQ(AbandonedThreads(), 0);
        EXPECT_TRUE(watch.EndedStopped(slow));
        // The spinning decoder was ended, not kept.
        EXPECT_EQ(PictureDecodersStarted() > decodersBefore, c.InDecoder);
        EXPECT_TRUE(PictureDecoderProcesses().empty());
        EXPECT_GE(watch.MetadataReads(), 2);
        EXPECT_GE(watch.Decodes(), 2);
        EXPECT_EQ(watch.OnTheWindowsThread(), 0);
    }
}
