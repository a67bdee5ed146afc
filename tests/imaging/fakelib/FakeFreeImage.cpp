// A stand-in for the codec library with every entry point the binding looks
// for (or, built with FAKE_FREEIMAGE_WITHOUT_ACQUIRE_MEMORY, all but one). It
// recognises nothing: the format answers are set by the test through
// FakeFreeImage_SetFormats, and FakeFreeImage_FormatQueries counts how often
// the library was asked.
//
// Built with FAKE_FREEIMAGE_HOSTILE, its decode does what a file that took
// over a codec could make it do, as the file's first word says: "open"
// another file, start a "socket", "exec" a program (each aborts when it
// went through), "spin" for good, take
// "memory" without end (4 GB in touched pieces; aborts when it got it all),
// write "garbage" to the program's socket, or write past the end of a
// block of memory ("overflow"). Any other file gives no picture.

#include <FreeImage.h>

#ifdef FAKE_FREEIMAGE_HOSTILE
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#endif

namespace {
int SignatureAnswer = FIF_UNKNOWN;
int NameAnswer = FIF_UNKNOWN;
int FormatQueries = 0;
} // namespace

extern "C" {

DLL_API void FakeFreeImage_SetFormats(int bySignature, int byName) {
    SignatureAnswer = bySignature;
    NameAnswer = byName;
    FormatQueries = 0;
}
DLL_API int FakeFreeImage_FormatQueries() {
    return FormatQueries;
}

FREE_IMAGE_FORMAT DLL_CALLCONV FreeImage_GetFileType(const char*, int) {
    ++FormatQueries;
    return FREE_IMAGE_FORMAT(SignatureAnswer);
}
FREE_IMAGE_FORMAT DLL_CALLCONV FreeImage_GetFIFFromFilename(const char*) {
    ++FormatQueries;
    return FREE_IMAGE_FORMAT(NameAnswer);
}
FIBITMAP* DLL_CALLCONV FreeImage_Load(FREE_IMAGE_FORMAT, const char*, int) {
    return nullptr;
}
FREE_IMAGE_FORMAT DLL_CALLCONV FreeImage_GetFileTypeFromHandle(FreeImageIO*, fi_handle, int) {
    ++FormatQueries;
    return FREE_IMAGE_FORMAT(SignatureAnswer);
}
#ifdef FAKE_FREEIMAGE_HOSTILE
FIBITMAP* DLL_CALLCONV FreeImage_LoadFromHandle(FREE_IMAGE_FORMAT, FreeImageIO* io, fi_handle handle, int) {
    char word[16] = {};
    io->read_proc(word, 1, sizeof word - 1, handle);
    const auto is = [&](const char* what) { return std::strncmp(word, what, std::strlen(what)) == 0; };
    if (is("open")) {
        if (::open("/etc/hostname", O_RDONLY) >= 0) std::abort();
    } else if (is("socket")) {
        if (::socket(AF_INET, SOCK_STREAM, 0) >= 0) std::abort();
    } else if (is("exec")) {
        char* const argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                              const_cast<char*>("kill -ABRT $$"), nullptr};
        ::execv(argv[0], argv);
    } else if (is("spin")) {
        for (;;)
            asm volatile("");
    } else if (is("memory")) {
        std::vector<char*> pieces;
        constexpr size_t Piece = size_t(64) << 20;
        for (int i = 0; i < 64; ++i) {
            char* piece = static_cast<char*>(std::malloc(Piece));
            if (!piece) break;
            std::memset(piece, 1, Piece);
            pieces.push_back(piece);
        }
        const bool all = pieces.size() == 64;
        for (char* piece : pieces)
            std::free(piece);
        if (all) std::abort();
    } else if (is("overflow")) {
        char* block = static_cast<char*>(std::malloc(24));
        volatile int past = 24;
        block[past] = 1;
        std::free(block);
    } else if (is("garbage")) {
        static const char junk[64] = "not an answer at all";
        (void)!::write(0, junk, sizeof junk);
    }
    return nullptr;
}
#else
FIBITMAP* DLL_CALLCONV FreeImage_LoadFromHandle(FREE_IMAGE_FORMAT, FreeImageIO*, fi_handle, int) {
    return nullptr;
}
#endif
BITMAPINFOHEADER* DLL_CALLCONV FreeImage_GetInfoHeader(FIBITMAP*) {
    return nullptr;
}
BITMAPINFO* DLL_CALLCONV FreeImage_GetInfo(FIBITMAP*) {
    return nullptr;
}
unsigned DLL_CALLCONV FreeImage_GetBPP(FIBITMAP*) {
    return 0;
}
BYTE* DLL_CALLCONV FreeImage_GetBits(FIBITMAP*) {
    return nullptr;
}
void DLL_CALLCONV FreeImage_Unload(FIBITMAP*) {}
void DLL_CALLCONV FreeImage_Initialise(BOOL) {}
void DLL_CALLCONV FreeImage_DeInitialise() {}
BOOL DLL_CALLCONV FreeImage_Save(FREE_IMAGE_FORMAT, FIBITMAP*, const char*, int) {
    return FALSE;
}
FIBITMAP* DLL_CALLCONV FreeImage_Allocate(int, int, int, unsigned, unsigned, unsigned) {
    return nullptr;
}
unsigned DLL_CALLCONV FreeImage_GetColorsUsed(FIBITMAP*) {
    return 0;
}
unsigned DLL_CALLCONV FreeImage_GetHeight(FIBITMAP*) {
    return 0;
}
unsigned DLL_CALLCONV FreeImage_GetWidth(FIBITMAP*) {
    return 0;
}
FIBITMAP* DLL_CALLCONV FreeImage_Rescale(FIBITMAP*, int, int, FREE_IMAGE_FILTER) {
    return nullptr;
}
FIMEMORY* DLL_CALLCONV FreeImage_OpenMemory(BYTE*, DWORD) {
    return nullptr;
}
void DLL_CALLCONV FreeImage_CloseMemory(FIMEMORY*) {}
FIBITMAP* DLL_CALLCONV FreeImage_LoadFromMemory(FREE_IMAGE_FORMAT, FIMEMORY*, int) {
    return nullptr;
}
FREE_IMAGE_FORMAT DLL_CALLCONV FreeImage_GetFileTypeFromMemory(FIMEMORY*, int) {
    return FIF_UNKNOWN;
}
BOOL DLL_CALLCONV FreeImage_SaveToMemory(FREE_IMAGE_FORMAT, FIBITMAP*, FIMEMORY*, int) {
    return FALSE;
}
#ifndef FAKE_FREEIMAGE_WITHOUT_ACQUIRE_MEMORY
BOOL DLL_CALLCONV FreeImage_AcquireMemory(FIMEMORY*, BYTE**, DWORD*) {
    return FALSE;
}
#endif
BOOL DLL_CALLCONV FreeImage_GetMetadata(FREE_IMAGE_MDMODEL, FIBITMAP*, const char*, FITAG**) {
    return FALSE;
}
const void* DLL_CALLCONV FreeImage_GetTagValue(FITAG*) {
    return nullptr;
}
FIBITMAP* DLL_CALLCONV FreeImage_ColorQuantize(FIBITMAP*, FREE_IMAGE_QUANTIZE) {
    return nullptr;
}
FIBITMAP* DLL_CALLCONV FreeImage_ConvertTo24Bits(FIBITMAP*) {
    return nullptr;
}
BOOL DLL_CALLCONV FreeImage_AdjustGamma(FIBITMAP*, double) {
    return FALSE;
}
FIBITMAP* DLL_CALLCONV FreeImage_ConvertTo32Bits(FIBITMAP*) {
    return nullptr;
}
}
