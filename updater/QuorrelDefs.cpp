/*
 * Loads an optional dialog library from beside the program and runs its open, save and folder
 * dialogs, falling back to Qt's own dialogs when the library is not loaded. Loading happens only
 * in LoadQuorrelDll: a TFilesystemDialog merely checks whether the library is there, so the
 * library must be loaded before Execute is called. Execute fills a parameter record whose text
 * points into the dialog's own strings, then calls the library entry that matches the dialog type.
 * The library talks back through OpenDialogHookProc: it sends results and selections, and it hands
 * back records to be freed. Without the library, CallDefWinDialog turns the "name|pattern" filter
 * into Qt's form and fills the same fields from Qt's answers.
 */
#include "updater/QuorrelDefs.h"

#include "app/common/FolderDialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <dlfcn.h>

// When not empty, this theme name is used for every dialog and takes precedence over each dialog's
// Style.
QString QuorrelStyleTheme;
// Used by Execute only when a dialog's own UIDPIScaling is 0; a negative value counts as 0, which
// sends no scaling.
int QuorrelDPI = 0;

namespace {

using TDialogEntry = int32_t (*)(TOpenDialogParams params, TOpenDialogResults* results);
using TSettingsEntry = int32_t (*)();
using TFreeResultsEntry = int32_t (*)(TOpenDialogResults* results);

// The loaded library and its five entry points. LoadQuorrelDll stores this record only when all
// five resolved, so a non-null Handle means every pointer is set.
struct TQuorrelLibrary {
    void* Handle = nullptr;
    TDialogEntry OpenDialog = nullptr;
    TDialogEntry SaveDialog = nullptr;
    TDialogEntry FolderDialog = nullptr;
    TSettingsEntry SettingsWindow = nullptr;
    TFreeResultsEntry FreeDialogResults = nullptr;
};

// A single function-local record, shared by every dialog and replaced whole by load and free.
TQuorrelLibrary& Library() {
    static TQuorrelLibrary library;
    return library;
}

// Null when the library exports no such symbol, which LoadQuorrelDll checks for.
template <class T> T Bind(void* handle, const char* name) {
    return reinterpret_cast<T>(::dlsym(handle, name));
}

// A copy the library may keep until it sends it back to be freed.
char16_t* NewText(const QString& text) {
    // Allocated with new[] because FreeAppearance releases it with delete[]; the terminating zero
    // is added by hand.
    auto* copy = new char16_t[size_t(text.size()) + 1];
    std::memcpy(copy, text.utf16(), size_t(text.size()) * sizeof(char16_t));
    copy[text.size()] = 0;
    return copy;
}

// Points into the QString's own buffer, so the pointer is valid only while that string lives and
// is not changed.
const char16_t* TextOf(const QString& text) {
    return reinterpret_cast<const char16_t*>(text.utf16());
}

// "Text files|*.txt|All files|*" as Qt's "Text files (*.txt);;All files (*)".
QString QtFilter(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    // Reads the parts in pairs of description and pattern; an odd last part is dropped, and an
    // empty filter gives an empty string. Example: "Logs|*.log;*.txt" becomes "Logs (*.log
    // *.txt)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i] + QStringLiteral(" (") +
                       QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) + QLatin1Char(')');
    return filters.join(QStringLiteral(";;"));
}

} // namespace

// The table is indexed by the enum value itself, so its order must follow TFDStyle from fdsWindows
// to fdsTurquoiseGray.
QString FDStyleToVCLStyleName(TFDStyle style) {
    static const char* const names[] = {"Windows",
                                        "Amakrits",
                                        "Amethyst Kamri",
                                        "Aqua Graphite",
                                        "Aqua Light Slate",
                                        "Auric",
                                        "Carbon",
                                        "Charcoal Dark Slate",
                                        "Cobalt XEMedia",
                                        "Cyan Dusk",
                                        "Cyan Night",
                                        "Emerald Light Slate",
                                        "Glossy",
                                        "Golden Graphite",
                                        "Iceberg Classico",
                                        "Lavender Classico",
                                        "Light",
                                        "Luna",
                                        "Metropolis UI Black",
                                        "Metropolis UI Blue",
                                        "Metropolis UI Dark",
                                        "Metropolis UI Green",
                                        "Obsidian",
                                        "Ruby Graphite",
                                        "Sapphire Kamri",
                                        "Silver",
                                        "Slate Classico",
                                        "Smokey Quartz Kamri",
                                        "TabletDark",
                                        "Turquoise Gray"};
    // A value outside the table gives an empty name, which Execute treats as "no theme".
    if (style < fdsWindows || style > fdsTurquoiseGray) return {};
    return QString::fromLatin1(names[style]);
}

QString QuorrelLibraryPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/libQuorrel.so");
}

bool LoadQuorrelDll(const QString& path) {
    // Unloads any earlier library first, so a failed load leaves no library loaded at all.
    FreeQuorrelDll();
    // Only the file beside the program: never a search of the library path.
    if (!QFileInfo(path).isAbsolute() || !QFileInfo(path).isFile()) return false;
    // RTLD_NOW resolves every symbol at once, so a library with missing dependencies fails here
    // rather than in the middle of a dialog.
    void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    TQuorrelLibrary library;
    library.Handle = handle;
    library.OpenDialog = Bind<TDialogEntry>(handle, "Quorrel_OpenDialog");
    library.SaveDialog = Bind<TDialogEntry>(handle, "Quorrel_SaveDialog");
    library.FolderDialog = Bind<TDialogEntry>(handle, "Quorrel_FolderDialog");
    library.SettingsWindow = Bind<TSettingsEntry>(handle, "Quorrel_SettingsWindow");
    library.FreeDialogResults = Bind<TFreeResultsEntry>(handle, "Quorrel_FreeDialogResults");
    // A library that lacks any entry point is closed again and never stored.
    if (!library.OpenDialog || !library.SaveDialog || !library.FolderDialog || !library.SettingsWindow ||
        !library.FreeDialogResults) {
        ::dlclose(handle);
        return false;
    }
    Library() = library;
    return true;
}

void FreeQuorrelDll() {
    // Resetting the whole record clears the entry points too, so nothing can call into a closed
    // library.
    if (Library().Handle) ::dlclose(Library().Handle);
    Library() = TQuorrelLibrary();
}

bool QuorrelLoaded() {
    return Library().Handle != nullptr;
}

// Loads nothing itself; it only checks for a library loaded beforehand.
TFilesystemDialog::TFilesystemDialog(QObject* owner) : QObject(owner) {
    LoadQuorrelLibrary();
}

TFilesystemDialog::~TFilesystemDialog() {
    FreeAppearance();
}

bool TFilesystemDialog::LoadQuorrelLibrary() {
    return QuorrelLoaded();
}

bool TFilesystemDialog::Settings() {
    // False without the library; otherwise the settings window's nonzero answer counts as success.
    return QuorrelLoaded() && Library().SettingsWindow() != 0;
}

bool TFilesystemDialog::FreeTOpenDialogResults(TOpenDialogResults* results) {
    return QuorrelLoaded() && Library().FreeDialogResults(results) != 0;
}

// Leaves both pointers null, so a second call, such as from the hook and then again after the
// call, does nothing.
void TFilesystemDialog::FreeAppearance() {
    // The library's copy of the parameters points to the same record: it is
    // freed once, when the library gives it back or after the call.
    if (!FAppearance) return;
    delete[] FAppearance->VCLStyleTheme;
    delete FAppearance;
    FAppearance = nullptr;
    FParams.Appearance = nullptr;
}

bool TFilesystemDialog::Execute() {
    // Clears everything a previous run left, so results of one run never leak into the next.
    FreeAppearance();
    FParams = TOpenDialogParams{};
    FResults = TOpenDialogResults{};
    FFiles.clear();
    // Stays -1 when the library reports no filter, and is copied to FilterIndex afterwards.
    FResults.FilterIndex = -1;
    if (!LoadQuorrelLibrary()) return CallDefWinDialog();

    FParams.Options = Options;
    FParams.OptionsEx = OptionsEx;
    FParams.DefaultExt = TextOf(DefaultExt);
    FParams.FileName = TextOf(FileName);
    FParams.Filters = TextOf(Filter);
    FParams.InitialDir = TextOf(InitialDir);
    FParams.Title = TextOf(DialogTitle);
    FParams.DialogType = DialogType;
    // The GUID goes to the library as its 16 bytes in RFC 4122 order.
    const QByteArray guid = DialogGUID.toRfc4122();
    std::memcpy(FParams.DialogGUID, guid.constData(), sizeof FParams.DialogGUID);
    FParams.HookProc = &TFilesystemDialog::OpenDialogHookProc;
    FParams.User = this;
    // Order of choice: the global theme, then the dialog's own Style unless it is fdsWindows, then
    // no appearance record at all.
    const QString style = !QuorrelStyleTheme.isEmpty() ? QuorrelStyleTheme
                          : Style != fdsWindows        ? FDStyleToVCLStyleName(Style)
                                                       : QString();
    if (!style.isEmpty()) {
        FAppearance = new TOpenDialogAppearance{};
        FAppearance->VCLStyleTheme = NewText(style);
        FParams.Appearance = FAppearance;
    }
    // Example: UIDPIScaling 0 and QuorrelDPI 144 send "UIDPIScaling=144". The text is kept in a
    // member so the pointer stays valid during the call.
    const unsigned dpi = UIDPIScaling != 0 ? UIDPIScaling : unsigned(std::max(QuorrelDPI, 0));
    FUIDPIScalingString = dpi != 0 ? QStringLiteral("UIDPIScaling=%1").arg(dpi) : QString();
    FParams.AdditionalParameters = dpi != 0 ? TextOf(FUIDPIScalingString) : nullptr;

    TDialogEntry entry = nullptr;
    switch (DialogType) {
    case fsdtOpenDialog:
        entry = Library().OpenDialog;
        break;
    case fsdtSaveDialog:
        entry = Library().SaveDialog;
        break;
    case fsdtFolderDialog:
        entry = Library().FolderDialog;
        break;
    }
    // With the library loaded, this happens only for a DialogType outside the three cases.
    if (!entry) return false;
    const bool chosen = entry(FParams, &FResults) != 0;
    // The library frees its copy through the hook; ours goes in any case.
    FreeAppearance();
    FilterIndex = FResults.FilterIndex;
    return chosen;
}

// The library calls this with the parameter record in lParam, which is how the dialog object is
// found through User. It answers 1 to every message, including ones it does not know.
intptr_t TFilesystemDialog::OpenDialogHookProc(void* window, uint32_t message, uintptr_t wParam,
                                               intptr_t lParam) {
    Q_UNUSED(window);
    auto* params = reinterpret_cast<TOpenDialogParams*>(lParam);
    auto* self = params ? static_cast<TFilesystemDialog*>(params->User) : nullptr;
    if (!self) return 1;
    switch (message) {
    case QuorrelMsgResults: {
        const auto* results = reinterpret_cast<const TOpenDialogResults*>(wParam);
        if (!results) break;
        self->FFiles.clear();
        // A single file arrives in FileName. Several arrive as a list of zero-terminated names,
        // ended by an empty name or by FileNamesSize characters when that is positive; for example
        // "a\0b\0\0" gives a and b.
        if (results->FileCount == 1 && results->FileName) {
            self->FFiles << QString::fromUtf16(results->FileName);
        } else if (results->FileCount > 1 && results->FileNames) {
            const char16_t* p = results->FileNames;
            const char16_t* end = results->FileNamesSize > 0 ? p + results->FileNamesSize : nullptr;
            while ((!end || p < end) && *p) {
                const QString name = QString::fromUtf16(p);
                self->FFiles << name;
                // Skips the name and its terminating zero to reach the next one.
                p += name.size() + 1;
            }
        }
        // The first name becomes FileName before OnSelectFileNames sees the whole list.
        if (!self->FFiles.isEmpty()) {
            self->FileName = self->FFiles.first();
            if (self->OnSelectFileNames) self->OnSelectFileNames(self, self->FFiles, nullptr);
        }
        break;
    }
    case QuorrelMsgSelectFileName: {
        const auto* selection = reinterpret_cast<const TQuorrelSelection*>(wParam);
        if (selection && self->OnSelectFileName)
            self->OnSelectFileName(self,
                                   selection->FileName ? QString::fromUtf16(selection->FileName) : QString(),
                                   selection->ItemIDList);
        break;
    }
    case QuorrelMsgFreeResults:
        // The appearance record is freed only when the record sent back is the one this dialog
        // made; the library's results are then freed by the library itself.
        if (params->Appearance == self->FAppearance) self->FreeAppearance();
        self->FreeTOpenDialogResults(reinterpret_cast<TOpenDialogResults*>(wParam));
        break;
    case QuorrelMsgDialogHandle:
        self->FilesystemDialogHandle = reinterpret_cast<void*>(wParam);
        break;
    default:
        break;
    }
    return 1;
}

// Qt's dialogs, used when the library is not loaded. Any exception counts as a cancelled dialog.
bool TFilesystemDialog::CallDefWinDialog() {
    try {
        if (DialogType == fsdtFolderDialog) {
            const QString folder = SelectFolderDialog(QApplication::activeWindow(), DialogTitle, InitialDir);
            FileName = folder;
            FPath = folder;
            FFiles = folder.isEmpty() ? QStringList() : QStringList{folder};
            FResults.FileCount = 1;
            return !folder.isEmpty();
        }
        const QString filter = QtFilter(Filter);
        const QStringList filters = filter.split(QStringLiteral(";;"));
        // FilterIndex counts from 1 here; 0, -1 or a number past the last filter preselects none.
        QString selected = filters.value(FilterIndex - 1);
        const QString start =
            FileName.isEmpty() ? InitialDir : QFileInfo(QDir(InitialDir), FileName).filePath();
        QStringList chosen;
        if (DialogType == fsdtSaveDialog) {
            const QString name = QFileDialog::getSaveFileName(QApplication::activeWindow(), DialogTitle,
                                                              start, filter, &selected);
            if (!name.isEmpty()) chosen << name;
        } else if (Options & (1u << ofAllowMultiSelect)) {
            chosen = QFileDialog::getOpenFileNames(QApplication::activeWindow(), DialogTitle, start, filter,
                                                   &selected);
        } else {
            const QString name = QFileDialog::getOpenFileName(QApplication::activeWindow(), DialogTitle,
                                                              start, filter, &selected);
            if (!name.isEmpty()) chosen << name;
        }
        if (chosen.isEmpty()) return false;
        FileName = chosen.first();
        // FPath is the absolute folder of the first chosen file.
        FPath = QFileInfo(FileName).absolutePath();
        FFiles = chosen;
        // Afterwards FilterIndex holds the chosen filter's position counted from 0, or -1 when Qt
        // reports a filter not in the list.
        FilterIndex = int(filters.indexOf(selected));
        FResults.FileCount = uint32_t(chosen.size());
        return true;
    } catch (...) {
        return false;
    }
}
