/*
 * Tests the loading of the dialogs library and the dialog that runs through it, against a fake
 * library. The fake exports extra functions that record what it was last given: type, style,
 * additional settings, whether an appearance record came, and how often something was freed. Fake
 * reads those functions back without loading anything. The fixture loads the complete fake before
 * each test and unloads it afterwards. It also resets the DPI and style theme globals, so each
 * test starts from their defaults.
 */
#include "UpdaterTestSupport.h"
#include "updater/QuorrelDefs.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// RTLD_NOLOAD only returns a handle when the library is already loaded, so this never loads it.
// dlclose gives back the reference that dlopen took.
template <class T> T Fake(const char* name) {
    void* handle = ::dlopen(FAKE_QUORREL_COMPLETE, RTLD_NOW | RTLD_NOLOAD);
    T entry = handle ? reinterpret_cast<T>(::dlsym(handle, name)) : nullptr;
    if (handle) ::dlclose(handle);
    return entry;
}

QString FakeText(const char* name) {
    auto entry = Fake<const char16_t* (*)()>(name);
    return entry ? QString::fromUtf16(entry()) : QStringLiteral("<none>");
}

int FakeNumber(const char* name) {
    auto entry = Fake<int (*)()>(name);
    return entry ? entry() : -100;
}

class DialogsLibrary : public ::testing::Test {
protected:
    // Without the library every Execute in these tests would fail, so the test stops here.
    void SetUp() override { ASSERT_TRUE(LoadQuorrelDll(QStringLiteral(FAKE_QUORREL_COMPLETE))); }
    void TearDown() override {
        FreeQuorrelDll();
        QuorrelDPI = 0;
        QuorrelStyleTheme.clear();
    }
};

} // namespace

// A library without all the entry points is refused and leaves nothing loaded. So are a missing
// file and a bare name. Until a load succeeds, a dialog can neither load the library nor give
// Settings.
TEST(DialogsLibraryLoading, NeedsAllFiveEntryPointsAndAnAbsolutePath) {
    EXPECT_FALSE(LoadQuorrelDll(QStringLiteral(FAKE_QUORREL_SHORT)));
    EXPECT_FALSE(QuorrelLoaded());
    EXPECT_FALSE(LoadQuorrelDll(QStringLiteral("/nonexistent/libQuorrel.so")));
    EXPECT_FALSE(LoadQuorrelDll(QStringLiteral("libQuorrel.so")));
    TFilesystemDialog dialog;
    EXPECT_FALSE(dialog.LoadQuorrelLibrary());
    EXPECT_FALSE(dialog.Settings());
    EXPECT_TRUE(QuorrelLibraryPath().endsWith(QStringLiteral("/libQuorrel.so")));

    ASSERT_TRUE(LoadQuorrelDll(QStringLiteral(FAKE_QUORREL_COMPLETE)));
    EXPECT_TRUE(dialog.LoadQuorrelLibrary());
    EXPECT_TRUE(dialog.Settings());
    FreeQuorrelDll();
    EXPECT_FALSE(QuorrelLoaded());
}

// QuorrelDPI 144 reaches the library as "UIDPIScaling=144". The default style sends no appearance
// record.
TEST_F(DialogsLibrary, FolderDialogThroughTheHook) {
    QuorrelDPI = 144;
    TFilesystemDialog dialog;
    dialog.DialogType = fsdtFolderDialog;
    QString hovered;
    dialog.OnSelectFileName = [&](TFilesystemDialog* sender, const QString& name, void*) {
        EXPECT_EQ(sender, &dialog);
        hovered = name;
    };
    // The common dialogs' events are kept for forms but never raised.
    dialog.OnCanClose = [](TFilesystemDialog*, bool&) { ADD_FAILURE() << "OnCanClose"; };
    dialog.OnFolderChange = dialog.OnSelectionChange = dialog.OnTypeChange =
        dialog.OnResults = [](TFilesystemDialog*) { ADD_FAILURE() << "a kept event was raised"; };
    dialog.OnIncludeItem = [](TFilesystemDialog*, const QString&, bool&) {
        ADD_FAILURE() << "OnIncludeItem";
    };
    // The count is taken before Execute, so the check after it shows that exactly one free
    // happened per run.
    const int freed = FakeNumber("FakeQuorrel_Freed");
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(FakeNumber("FakeQuorrel_LastType"), int(fsdtFolderDialog));
    EXPECT_EQ(FakeText("FakeQuorrel_LastAdditional"), QStringLiteral("UIDPIScaling=144"));
    EXPECT_EQ(FakeNumber("FakeQuorrel_HadAppearance"), 0);
    EXPECT_EQ(dialog.FileName, QStringLiteral("/picked/folder/"));
    EXPECT_EQ(dialog.Files(), QStringList{QStringLiteral("/picked/folder/")});
    EXPECT_EQ(hovered, QStringLiteral("/picked/hover"));
    EXPECT_EQ(dialog.FilesystemDialogHandle, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(dialog.FilterIndex, 2);
    EXPECT_EQ(FakeNumber("FakeQuorrel_Freed"), freed + 1);

    // The dialog's own DPI comes first.
    dialog.UIDPIScaling = 120;
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(FakeText("FakeQuorrel_LastAdditional"), QStringLiteral("UIDPIScaling=120"));
}

// An appearance record goes only when the style is not fdsWindows or a theme is set. A theme's
// name replaces the style's name, as the Obsidian case shows.
TEST_F(DialogsLibrary, StyleGoesInTheAppearanceRecord) {
    TFilesystemDialog dialog;
    dialog.DialogType = fsdtSaveDialog;
    const struct {
        TFDStyle style;
        const char* theme;
        const char* expected; // empty: no appearance record
    } cases[] = {
        {fdsWindows, "", ""},
        {fdsCarbon, "", "Carbon"},
        {fdsTabletDark, "", "TabletDark"},
        {fdsWindows, "Obsidian", "Obsidian"},
    };
    for (const auto& c : cases) {
        dialog.Style = c.style;
        QuorrelStyleTheme = QString::fromLatin1(c.theme);
        ASSERT_TRUE(dialog.Execute());
        EXPECT_EQ(FakeNumber("FakeQuorrel_HadAppearance"), *c.expected ? 1 : 0) << c.expected;
        EXPECT_EQ(FakeText("FakeQuorrel_LastStyle"), QString::fromLatin1(c.expected));
        EXPECT_EQ(FakeText("FakeQuorrel_LastAdditional"), QString()); // at 96 DPI none
    }
}

// With two names chosen, Files holds both in order and OnSelectFileNames reports the same list.
// FileName is the first of them.
TEST_F(DialogsLibrary, SeveralChosenFiles) {
    TFilesystemDialog dialog;
    QStringList reported;
    dialog.OnSelectFileNames = [&](TFilesystemDialog*, const QStringList& names, void*) { reported = names; };
    ASSERT_TRUE(dialog.Execute());
    const QStringList expected{QStringLiteral("/picked/a.txt"), QStringLiteral("/picked/b.txt")};
    EXPECT_EQ(dialog.Files(), expected);
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(dialog.FileName, expected.first());
}

// The name splits the enum's words with spaces, e.g. fdsMetropolisUIGreen gives "Metropolis UI
// Green".
TEST(DialogsLibraryStyles, Names) {
    EXPECT_EQ(FDStyleToVCLStyleName(fdsWindows), QStringLiteral("Windows"));
    EXPECT_EQ(FDStyleToVCLStyleName(fdsMetropolisUIGreen), QStringLiteral("Metropolis UI Green"));
    EXPECT_EQ(FDStyleToVCLStyleName(fdsTurquoiseGray), QStringLiteral("Turquoise Gray"));
}
