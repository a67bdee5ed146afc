#include "CodecTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <dlfcn.h>
#include <thread>
#include <vector>

namespace {

// Whether the library at path is mapped into the process right now.
bool IsMapped(const char* path) {
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

// Control entry points of the stand-in library, reached while it is mapped.
struct TFakeControl {
    explicit TFakeControl(const char* path) : FHandle(::dlopen(path, RTLD_NOW | RTLD_NOLOAD)) {
        if (!FHandle) return;
        SetFormats = reinterpret_cast<void (*)(int, int)>(::dlsym(FHandle, "FakeFreeImage_SetFormats"));
        FormatQueries = reinterpret_cast<int (*)()>(::dlsym(FHandle, "FakeFreeImage_FormatQueries"));
    }
    ~TFakeControl() {
        if (FHandle) ::dlclose(FHandle);
    }
    void (*SetFormats)(int, int) = nullptr;
    int (*FormatQueries)() = nullptr;

private:
    void* FHandle;
};

class CodecBindingTest : public ::testing::Test {
protected:
    void SetUp() override { ReleaseFreeImageCompletely(); }
    void TearDown() override {
        ReleaseFreeImageCompletely();
        SetFreeImageLibraryName("libfreeimage.so.3");
    }
};

} // namespace

TEST_F(CodecBindingTest, LibraryLackingOneExportIsNotLoaded) {
    SetFreeImageLibraryName(FAKE_FREEIMAGE_SHORT);
    EXPECT_FALSE(LoadFreeImageLibrary());
    EXPECT_FALSE(FreeImageLoaded());
    // The module stays open, but nothing asks it anything.
    ASSERT_TRUE(IsMapped(FAKE_FREEIMAGE_SHORT));
    TFakeControl fake(FAKE_FREEIMAGE_SHORT);
    ASSERT_TRUE(fake.SetFormats);
    fake.SetFormats(FIF_PNG, FIF_PNG);
    EXPECT_EQ(GetFreeImageFormat("/tmp/picture.png"), -1);
    EXPECT_EQ(fake.FormatQueries(), 0);
}

TEST_F(CodecBindingTest, MissingLibraryIsNotLoaded) {
    SetFreeImageLibraryName("/nonexistent/libfreeimage.so.3");
    EXPECT_FALSE(LoadFreeImageLibrary());
    EXPECT_FALSE(FreeImageLoaded());
    EXPECT_FALSE(UnloadFreeImageLibrary());
}

TEST_F(CodecBindingTest, UnloadBeforeAnyLoadDoesNothing) {
    EXPECT_FALSE(UnloadFreeImageLibrary());
    EXPECT_FALSE(FreeImageLoaded());
}

TEST_F(CodecBindingTest, TwoLoadsTwoReleases) {
    SetFreeImageLibraryName(FAKE_FREEIMAGE_COMPLETE);
    EXPECT_TRUE(LoadFreeImageLibrary());
    EXPECT_TRUE(LoadFreeImageLibrary());
    EXPECT_TRUE(FreeImageLoaded());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.png"));
    ASSERT_TRUE(WriteWholeFile(file, "signature"));
    {
        TFakeControl fake(FAKE_FREEIMAGE_COMPLETE);
        fake.SetFormats(FIF_PNG, -1);
        EXPECT_EQ(GetFreeImageFormat(file), FIF_PNG);

        // The first release marks the library as not loaded while it is still mapped.
        EXPECT_TRUE(UnloadFreeImageLibrary());
        EXPECT_FALSE(FreeImageLoaded());
        EXPECT_TRUE(IsMapped(FAKE_FREEIMAGE_COMPLETE));
        EXPECT_EQ(GetFreeImageFormat(file), -1);
        EXPECT_EQ(fake.FormatQueries(), 1);
    }
    EXPECT_TRUE(UnloadFreeImageLibrary());
    EXPECT_FALSE(IsMapped(FAKE_FREEIMAGE_COMPLETE));
    // A third release finds no reference and leaves the gone handle alone.
    EXPECT_FALSE(UnloadFreeImageLibrary());

    // Loading again after everything was released binds afresh.
    EXPECT_TRUE(LoadFreeImageLibrary());
    EXPECT_TRUE(FreeImageLoaded());
}

TEST_F(CodecBindingTest, LibraryNameIsKeptWhileAReferenceIsHeld) {
    SetFreeImageLibraryName(FAKE_FREEIMAGE_COMPLETE);
    ASSERT_TRUE(LoadFreeImageLibrary());
    SetFreeImageLibraryName(FAKE_FREEIMAGE_SHORT);
    EXPECT_EQ(FreeImageLibraryName(), QByteArray(FAKE_FREEIMAGE_COMPLETE));
}

TEST_F(CodecBindingTest, FormatByExtensionRules) {
    struct TCase {
        const char* FileName;
        int BySignature;
        int ByName;
        int Expected;
        bool LibraryAsked;
    };
    const TCase cases[] = {
        // Icons and animated cursors are never pictures, whatever they hold.
        {"/p/a.ico", FIF_PNG, FIF_ICO, -1, false},
        {"/p/a.ICO", FIF_PNG, FIF_ICO, -1, false},
        {"/p/a.AnI", FIF_PNG, -1, -1, false},
        // The signature comes first, then the library's own name table.
        {"/p/a.jpg", FIF_PNG, FIF_JPEG, FIF_PNG, true},
        {"/p/a.png", -1, FIF_PNG, FIF_PNG, true},
        {"/p/a.tga", FIF_JPEG, -1, FIF_JPEG, true},
        // Our own extension table when the library knows neither.
        {"/p/a.tga", -1, -1, FIF_TARGA, true},
        {"/p/a.TaRgA", -1, -1, FIF_TARGA, true},
        {"/p/a.MNG", -1, -1, FIF_MNG, true},
        {"/p/a.pcd", -1, -1, FIF_PCD, true},
        {"/p/a.Wbmp", -1, -1, FIF_WBMP, true},
        {"/p/a.cut", -1, -1, FIF_CUT, true},
        {"/p/a.CUT", -1, -1, FIF_CUT, true},
        {"/p/a.xyz", -1, -1, -1, true},
        {"/p/tga", -1, -1, -1, true},
        {"/p.tga/noextension", -1, -1, -1, true},
        {"/p/archive.tar.tga", -1, -1, FIF_TARGA, true},
    };
    SetFreeImageLibraryName(FAKE_FREEIMAGE_COMPLETE);
    ASSERT_TRUE(LoadFreeImageLibrary());
    TFakeControl fake(FAKE_FREEIMAGE_COMPLETE);
    // Files with a signature to read.
    QTemporaryDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.FileName);
        const QString path = dir.path() + QString::fromUtf8(c.FileName);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(WriteWholeFile(path, "signature"));
        fake.SetFormats(c.BySignature, c.ByName);
        EXPECT_EQ(GetFreeImageFormat(path), c.Expected);
        EXPECT_EQ(fake.FormatQueries() > 0, c.LibraryAsked);
    }
}

using CodecFormatTest = TCodecTest;

TEST_F(CodecFormatTest, RealLibraryReadsSignatureBeforeName) {
    QTemporaryDir dir;
    // A minimal PNG signature and header chunk start, under misleading names.
    const QByteArray png =
        Hex("89 50 4E 47 0D 0A 1A 0A 00 00 00 0D 49 48 44 52 00 00 00 01 00 00 00 01 08 06 "
            "00 00 00 1F 15 C4 89");
    ASSERT_TRUE(WriteWholeFile(dir.filePath("picture.jpg"), png));
    ASSERT_TRUE(WriteWholeFile(dir.filePath("picture.ico"), png));
    ASSERT_TRUE(WriteWholeFile(dir.filePath("garbage.tga"), QByteArray(40, 'x')));
    ASSERT_TRUE(WriteWholeFile(dir.filePath("garbage.bin"), QByteArray(40, 'x')));
    EXPECT_EQ(GetFreeImageFormat(dir.filePath("picture.jpg")), FIF_PNG);
    EXPECT_EQ(GetFreeImageFormat(dir.filePath("picture.ico")), -1);
    EXPECT_EQ(GetFreeImageFormat(dir.filePath("garbage.tga")), FIF_TARGA);
    EXPECT_EQ(GetFreeImageFormat(dir.filePath("garbage.bin")), -1);
    EXPECT_EQ(GetFreeImageFormat(dir.filePath("missing.png")), FIF_PNG);
    // What is no regular file is known by its name alone, unopened.
    QStringList pipes;
    for (const TIrregularEntryKind& kind : IrregularEntryKinds) {
        SCOPED_TRACE(kind.Name);
        const QString path = dir.filePath(QString::fromLatin1(kind.Name) + QStringLiteral(".jpg"));
        ASSERT_TRUE(MakeIrregularEntry(kind.Kind, path));
        pipes.append(NamedPipesOf(kind.Kind, path));
        const TPipeWatchdog watchdog(pipes);
        EXPECT_EQ(GetFreeImageFormat(path), FIF_JPEG);
        EXPECT_FALSE(watchdog.ReaderFound()) << "a named pipe was opened";
    }
}

// The list's workers ask for the format of files that are no pictures from
// several threads at once: the library's name lookup then runs on each of
// them, and every thread gets the answer its name gives.
TEST_F(CodecFormatTest, FormatByNameFromManyThreadsAtOnce) {
    QTemporaryDir dir;
    const std::pair<const char*, int> files[] = {
        {"notes.txt", -1},
        {"readme.md", -1},
        {"text.jpg", FIF_JPEG},
        {"text.png", FIF_PNG},
        {"text.tif", FIF_TIFF},
        {"text.gif", FIF_GIF},
        {"no-extension", -1},
        {"long name.webp", FIF_WEBP},
        {"archive.tar.tga", FIF_TARGA},
        {"x.cut", FIF_CUT},
        {"report.pdf", -1},
        {"a.bmp", FIF_BMP},
    };
    for (const auto& [name, format] : files)
        ASSERT_TRUE(WriteWholeFile(dir.filePath(QString::fromLatin1(name)), "no picture, only some text\n"));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 100; ++round) {
                const auto& [name, format] = files[size_t(t + round) % std::size(files)];
                if (GetFreeImageFormat(dir.filePath(QString::fromLatin1(name))) != format) ++wrong;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
