#pragma once
// The bound FreeImage entry points, for the codec routines of this folder.
// Call them only while FreeImageLoaded() is true.

#include <FreeImage.h>

// Bound by the name "FreeImage_" + entry, in this order. The wide-character
// variants of the file routines do nothing on this platform, so the plain
// ones are bound.
#define PELLATRIX_FREEIMAGE_ENTRY_POINTS(X)                                                                  \
    X(GetFileType)                                                                                           \
    X(GetFIFFromFilename)                                                                                    \
    X(Load)                                                                                                  \
    X(GetInfoHeader)                                                                                         \
    X(GetInfo)                                                                                               \
    X(GetBPP)                                                                                                \
    X(GetBits)                                                                                               \
    X(Unload)                                                                                                \
    X(Initialise)                                                                                            \
    X(DeInitialise)                                                                                          \
    X(Save)                                                                                                  \
    X(Allocate)                                                                                              \
    X(GetColorsUsed)                                                                                         \
    X(GetHeight)                                                                                             \
    X(GetWidth)                                                                                              \
    X(Rescale)                                                                                               \
    X(OpenMemory)                                                                                            \
    X(CloseMemory)                                                                                           \
    X(LoadFromMemory)                                                                                        \
    X(GetFileTypeFromMemory)                                                                                 \
    X(SaveToMemory)                                                                                          \
    X(AcquireMemory)                                                                                         \
    X(GetMetadata)                                                                                           \
    X(GetTagValue)                                                                                           \
    X(ColorQuantize)                                                                                         \
    X(ConvertTo24Bits)                                                                                       \
    X(AdjustGamma)                                                                                           \
    X(ConvertTo32Bits)

// Bound when the library has them, but not needed for FreeImageLoaded. The
// first two bring pictures of the codec's non-standard image types (16 bits
// per channel, integers, floating point) down to standard bitmaps; without
// them such pictures do not load. SaveToHandle encodes through our own I/O
// routines into memory; without it nothing can be saved. The last two read
// files through our own I/O routines (TCodecFile), as every file is read:
// the file routines above, which open a name, are never given one. Without
// them files are known by their names only and none decodes. SetOutputMessage
// lets a load hear that a file's data ended early or a part of it could not
// be read; without it only the files' own structure tells. The last two read
// a file's header alone, for the memory its decoding will take; without them
// fewer formats tell it before they are decoded.
#define PELLATRIX_FREEIMAGE_OPTIONAL_ENTRY_POINTS(X)                                                         \
    X(GetImageType)                                                                                          \
    X(ConvertToStandardType)                                                                                 \
    X(SaveToHandle)                                                                                          \
    X(GetFileTypeFromHandle)                                                                                 \
    X(LoadFromHandle)                                                                                        \
    X(SetOutputMessage)                                                                                      \
    X(FIFSupportsNoPixels)                                                                                   \
    X(HasPixels)

struct TFreeImageEntryPoints {
#define PELLATRIX_FREEIMAGE_POINTER(entry) decltype(&::FreeImage_##entry) entry = nullptr;
    PELLATRIX_FREEIMAGE_ENTRY_POINTS(PELLATRIX_FREEIMAGE_POINTER)
    PELLATRIX_FREEIMAGE_OPTIONAL_ENTRY_POINTS(PELLATRIX_FREEIMAGE_POINTER)
#undef PELLATRIX_FREEIMAGE_POINTER
};

const TFreeImageEntryPoints& FreeImageEntryPoints();
