#pragma once
// The storage stream: a "KTSF" header followed by a tree of named, typed
// frames (little-endian throughout).
//
// Header: magic "KTSF", file-type ID (4), major version 1, minor version 0,
// flags (bit 0 UTF-8 names, bit 1 whole-storage CRC follows), size (8: total
// minus 20), then the CRC-32 of everything after it when flagged. Each frame
// record: name (UTF-16LE or UTF-8, zero-terminated), size (8), flags (2),
// type (1), the optional group identifier (8), encryption method (1), data
// length (8), CRC-32 (4) and sub-frames size (8), the payload, the sub-frames.
//
// Load and save operations never raise; they return the result codes below.

#include "framework/TrovekProcessStorageStreamFrame.h"

#include <QString>
#include <array>
#include <cstdint>
#include <functional>

using TSSFID = std::array<uint8_t, 4>;

enum TStorageStreamFrameNameEncoding { ssfneUnicode = 0, ssfneUTF8 = 1 };
enum TStorageStreamCRCStatus { sscrcsUnknown = 0, sscrcsValid = 1, sscrcsInvalid = 2 };
enum TStorageStreamCRCStatusScan { sscrcssOmit = 0, sscrcssValidate = 1 };
enum TStorageStreamCRCErrorAction { sscrceaContinueLoading = 0, sscrceaAbortLoading = 1 };
enum TStorageStreamProgressType { ssptLoad = 0, ssptSave = 1 };

// Result codes of the load and save operations.
enum : int32_t {
    ssrOK = 0,
    ssrError = 1,
    ssrNoFrames = 2,
    ssrNothingToWrite = 3,
    ssrFileNotFound = 4,
    ssrWriteError = 6,
    ssrUnsupportedVersion = 8,
    ssrCRCAbort = 13,
    ssrIDMismatch = 14,
    ssrNotStorageStream = 15,
    // load or open: the storage asks for more frames, deeper nesting or more
    // memory than the storage's LoadLimits allow; no frame is kept
    ssrLimitExceeded = 16,
};

constexpr int StorageHeaderSize = 20;
// Frames nested deeper than this are not read by default.
constexpr int MaxStorageFrameDepth = 256;

// What one load may take. A file that asks for more is refused as a whole
// (ssrLimitExceeded), before the memory is taken: every frame counts its own
// bookkeeping and name, and a payload copied into memory its length.
struct TStorageStreamLoadLimits {
    int MaxDepth = MaxStorageFrameDepth;
    int64_t MaxFrames = int64_t(1) << 20;   // at all depths
    int64_t MaxMemory = int64_t(256) << 20; // bytes
};

extern const TSSFID StorageStreamMagic;

// The low byte of each of the first four characters; missing positions are spaces.
TSSFID StringToSSFID(const QString& text);

class TStorageStream;

using TStorageStreamProgressEvent =
    std::function<void(TStorageStream* sender, TStorageStreamProgressType progressType, double progress)>;
using TStorageStreamFrameCRC32ErrorEvent =
    std::function<void(TStorageStream* sender, TStorageStreamFrame* frame)>;

// The whole-storage CRC settings and state.
class TStorageStreamCRC {
public:
    bool CRCPresent() const { return FCRCPresent; }
    TStorageStreamCRCStatus CRCStatus() const { return FCRCStatus; }
    uint32_t CRC32Value() const { return FCRC32Value; }

    bool WriteCRC = false;
    TStorageStreamCRCStatusScan CRCStatusScan = sscrcssOmit;
    TStorageStreamCRCErrorAction OnCRCError = sscrceaContinueLoading;

    void Clear();
    void Assign(const TStorageStreamCRC& source);

private:
    friend class TStorageStream;
    bool FCRCPresent = false;
    TStorageStreamCRCStatus FCRCStatus = sscrcsUnknown;
    uint32_t FCRC32Value = 0;
};

class TStorageStream : public TStorageStreamFramesBase {
public:
    // The file-type ID from the low bytes of four characters.
    explicit TStorageStream(const QString& ansiID);
    ~TStorageStream() override;

    int LoadFromStream(TStream& stream, bool buffered);
    int LoadFromFile(const QString& fileName, bool buffered);
    // Loads a storage image of at most length bytes at address.
    int LoadFromMemory(const void* memoryAddress, int64_t length);

    // Open mode: payloads stay windows onto the source, which stays open
    // until Close, Clear or destruction. The file-type ID is not checked.
    int OpenFile(const QString& fileName, bool buffered, TFileMode mode = fmOpenRead);
    // The caller's stream must outlive the storage's use of its payloads.
    int OpenStream(TStream& stream, bool buffered);
    // The memory must outlive the storage's use of its payloads.
    int OpenFromMemory(const void* memoryAddress, int64_t length);

    int SaveToStream(TStream& stream, bool buffered);
    // Writes a temporary file beside the target and renames it into place, so
    // the previous file stays whole when anything fails.
    int SaveToFile(const QString& fileName, bool buffered = false);

    int LoadDataFromStream(TStream& stream);
    int SaveDataToStream(TStream& stream);

    // Releases an owned source (its windows then read as empty).
    void Close();
    void Clear();
    void Assign(const TStorageStream& source);
    int64_t CalculateTotalSize() const;

    static int64_t GetStorageStreamSize(const void* memory, int64_t length);
    static int64_t GetStorageStreamSize(TStream& stream);

    // Stream position just past the last top-level frame record that the
    // last load read whole, and whether that load then stopped at a record it
    // could not read (a cut or broken frame) rather than at the end of the
    // stream or at zero padding.
    int64_t FramesEnd() const { return FFramesEnd; }
    bool StoppedAtDamagedFrame() const { return FStoppedAtDamagedFrame; }

    const QString& SourceFileName() const { return FSourceFileName; }
    int64_t FileSize() const { return FFileSize; }
    bool OpenMode() const { return FOpenMode; }
    TStream* SourceStream() const { return FSource ? FSource->Stream() : nullptr; }
    bool SourceStreamOwn() const { return FSourceStreamOwn; }

    TStorageStreamProgressEvent OnProgress;
    TStorageStreamFrameCRC32ErrorEvent OnFrameCRC32Error;

    TSSFID ID{};
    TSSFID OpenFilterID{};
    bool Loaded = false;
    uint8_t MajorVersion = 1;
    uint8_t MinorVersion = 0;
    uint16_t Flags = 0;
    int64_t PositionInStream = -1;
    int64_t Size = 0;
    TStorageStreamFrameNameEncoding FrameNameEncoding = ssfneUnicode;
    TStorageStreamCRC CRC;
    // Kept by Clear, like OpenFilterID.
    TStorageStreamLoadLimits LoadLimits;
    // When not negative, a load reads at most this many top-level frames and
    // ends there as at the end of the storage (a reader that wants only the
    // frames at the start of a large storage).
    int64_t LoadTopLevelFrames = -1;

private:
    friend class TStorageStreamFramesBase;
    friend class TStorageStreamFrame;

    int LoadFrom(TStream& stream, bool buffered, bool checkID);
    int LoadData(TStream& stream, const TWindowSourceRef& windowSource);
    int Open(std::unique_ptr<TStream> owned, TStream& stream, bool buffered);
    void WriteStorageHeader(TStream& stream);
    uint16_t EncodeFlags() const;
    void DecodeFlags(uint16_t flags);
    void ReportProgress(TStorageStreamProgressType type, int64_t position, int64_t start);

    QString FSourceFileName;
    int64_t FFileSize = 0;
    bool FOpenMode = false;
    int64_t FWriteCRCPosition = 0;
    int64_t FWriteStartPosition = 0;
    int64_t FFramesEnd = 0;
    bool FStoppedAtDamagedFrame = false;
    TWindowSourceRef FSource;
    bool FSourceStreamOwn = false;
};
