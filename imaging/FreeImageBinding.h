#pragma once
// Run-time binding to the FreeImage codec library.
//
// The library is not linked: LoadFreeImageLibrary opens it by name and binds
// its entry points. Every codec routine checks FreeImageLoaded first and does
// nothing while it is false. The program holds two references (the codec
// binding at start-up, the picture list after it); the first release already
// marks the library as not loaded.

#include <QByteArray>
#include <QString>

// The file name that is opened: "libfreeimage.so.3" unless changed.
QByteArray FreeImageLibraryName();
// Changes the library file (tests use stand-in libraries). Ignored while a
// reference is held.
void SetFreeImageLibraryName(const QByteArray& name);

// Opens the library once more and binds every entry point. True when the
// library opened and all entry points were found; only then does
// FreeImageLoaded become true. Never clears the flag.
bool LoadFreeImageLibrary();
// Releases one reference. False when none is held; otherwise the result of
// the release, which on success clears FreeImageLoaded.
bool UnloadFreeImageLibrary();
// Whether the codec may be used. Safe to read from any thread.
bool FreeImageLoaded();

// The FreeImage format code of a file (FIF_BMP = 0, FIF_JPEG = 2, ...), found
// by its signature, then by its name; -1 when not recognised, for icon and
// animated-cursor files, and while the library is not loaded. The signature
// is read only from a regular file (a named pipe or a device is known by its
// name alone), and nothing waits.
int GetFreeImageFormat(const QString& fileName);

// One reference to the library for the lifetime of the object.
class TFreeImageLibraryReference {
public:
    TFreeImageLibraryReference() { LoadFreeImageLibrary(); }
    ~TFreeImageLibraryReference() { UnloadFreeImageLibrary(); }
    TFreeImageLibraryReference(const TFreeImageLibraryReference&) = delete;
    TFreeImageLibraryReference& operator=(const TFreeImageLibraryReference&) = delete;
};
