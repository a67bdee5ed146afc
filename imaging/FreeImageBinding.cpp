#include "imaging/FreeImageBinding.h"
#include "imaging/CodecFile.h"
#include "imaging/FreeImageEntryPoints.h"
#include "platform/FileNames.h"

#include <QFile>
#include <atomic>
#include <dlfcn.h>
#include <mutex>

namespace {

// Written only while the program starts and ends (and by tests), when no
// codec routine runs; the flag alone is read from worker threads.
struct TBindingState {
    QByteArray LibraryName = QByteArrayLiteral("libfreeimage.so.3");
    void* Handle = nullptr;
    int References = 0;
    TFreeImageEntryPoints EntryPoints;
    std::atomic<bool> Loaded{false};
};

TBindingState& State() {
    static TBindingState state;
    return state;
}

// Text from the last point of the file-name part on; empty without one.
QString FileExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < fileName.lastIndexOf(QLatin1Char('/'))) return {};
    return fileName.mid(dot);
}

bool ExtensionIs(const QString& extension, const char* candidate) {
    return extension.compare(QLatin1String(candidate), Qt::CaseInsensitive) == 0;
}

} // namespace

QByteArray FreeImageLibraryName() {
    return State().LibraryName;
}

void SetFreeImageLibraryName(const QByteArray& name) {
    if (State().References == 0) State().LibraryName = name;
}

bool LoadFreeImageLibrary() {
    TBindingState& state = State();
    // Without a path the dynamic linker searches the usual library folders.
    void* handle = ::dlopen(state.LibraryName.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    state.Handle = handle;
    ++state.References;

    bool all = true;
    auto bind = [&](auto& pointer, const char* name, bool required) {
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(::dlsym(handle, name));
        all = all && (pointer != nullptr || !required);
    };
#define PELLATRIX_FREEIMAGE_BIND(entry) bind(state.EntryPoints.entry, "FreeImage_" #entry, true);
    PELLATRIX_FREEIMAGE_ENTRY_POINTS(PELLATRIX_FREEIMAGE_BIND)
#undef PELLATRIX_FREEIMAGE_BIND
#define PELLATRIX_FREEIMAGE_BIND(entry) bind(state.EntryPoints.entry, "FreeImage_" #entry, false);
    PELLATRIX_FREEIMAGE_OPTIONAL_ENTRY_POINTS(PELLATRIX_FREEIMAGE_BIND)
#undef PELLATRIX_FREEIMAGE_BIND

    // Set once per opening, before any codec routine runs: the library
    // keeps it while it stays open.
    if (all && state.References == 1 && state.EntryPoints.SetOutputMessage)
        state.EntryPoints.SetOutputMessage(CatchCodecMessage);
    if (all) state.Loaded = true;
    return all;
}

bool UnloadFreeImageLibrary() {
    TBindingState& state = State();
    // Counting our own references keeps a handle that is already gone from
    // being released again.
    if (state.References == 0) return false;
    if (::dlclose(state.Handle) != 0) return false;
    state.Loaded = false;
    if (--state.References == 0) {
        state.Handle = nullptr;
        state.EntryPoints = TFreeImageEntryPoints();
    }
    return true;
}

bool FreeImageLoaded() {
    return State().Loaded;
}

const TFreeImageEntryPoints& FreeImageEntryPoints() {
    return State().EntryPoints;
}

int GetFreeImageFormat(const QString& fileName) {
    if (!FreeImageLoaded()) return FIF_UNKNOWN;
    TCodecFile file(fileName);
    return GetFreeImageFormat(file);
}

int GetFreeImageFormat(TCodecFile& file) {
    if (!FreeImageLoaded()) return FIF_UNKNOWN;
    // Icons and animated cursors are never treated as pictures.
    const QString extension = FileExtension(file.FileName());
    if (ExtensionIs(extension, ".ANI") || ExtensionIs(extension, ".ICO")) return FIF_UNKNOWN;
    try {
        // The signature of a file that cannot be read is not known.
        int format = file.FormatBySignature();
        if (format == FIF_UNKNOWN) {
            // The library's name lookup splits its extension lists with
            // strtok, whose state all threads share: one lookup at a time.
            static std::mutex nameLookup;
            const std::lock_guard<std::mutex> lock(nameLookup);
            format = FreeImageEntryPoints().GetFIFFromFilename(EncodeFileName(file.FileName()).constData());
        }
        if (format != FIF_UNKNOWN) return format;
        if (ExtensionIs(extension, ".TGA") || ExtensionIs(extension, ".TARGA")) return FIF_TARGA;
        if (ExtensionIs(extension, ".MNG")) return FIF_MNG;
        if (ExtensionIs(extension, ".PCD")) return FIF_PCD;
        if (ExtensionIs(extension, ".WBMP")) return FIF_WBMP;
        if (ExtensionIs(extension, ".CUT")) return FIF_CUT;
        // A device-independent bitmap without the file header of a BMP.
        if (ExtensionIs(extension, ".DIB")) return FIF_BMP;
        return FIF_UNKNOWN;
    } catch (...) {
        return FIF_UNKNOWN;
    }
}
