/*
 * Reads and writes a storage stream: a header of magic, ID, major and minor version, flags, a
 * 64-bit size field and an optional CRC, followed by a tree of named frames. Every load path (the
 * LoadFrom* and Open* methods) goes through LoadData, then LoadFrameRecord, then
 * TStorageStreamFrame::LoadFrameData, which recurses into sub-frames. One TFrameLoadContext is
 * shared across the whole load and checks frame count, depth and memory against the root's
 * LoadLimits. Open mode keeps the source as FSource, and payloads become windows onto it instead
 * of copies. Saving writes the header, then the frames recursively with sizes computed beforehand,
 * then patches in the CRC.
 */
#include "framework/TrovekProcessStorageStream.h"

#include "framework/TrovekProcessBufferedStream.h"
#include "framework/TrovekProcessReadMemoryStream.h"
#include "framework/TrovekProcessStreamRoutines.h"
#include "platform/Exceptions.h"

#include <QFileInfo>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

// Values are written and read as raw host-order bytes, so the format is little-endian only on
// little-endian hosts; the assert refuses to build anywhere else.
static_assert(std::endian::native == std::endian::little, "the storage format is written as little-endian");

// Written first in every header, and checked by ReadMagic and by the memory form of
// GetStorageStreamSize.
const TSSFID StorageStreamMagic = {'K', 'T', 'S', 'F'};

namespace {

// Four spaces: the padding for short IDs, and, as OpenFilterID, the value that turns off the ID
// check in LoadFromStream.
const TSSFID AnyID = {' ', ' ', ' ', ' '};

// Raw bytes of the value in host order; each read must use the same type to stay in step.
template <class T> void WriteValue(TStream& stream, T value) {
    stream.WriteBuffer(&value, sizeof(T));
}

// False when the stream ends before the value is whole.
template <class T> bool ReadValue(TStream& stream, T& value) {
    return ReadBufferZeroFilled(stream, &value, sizeof(T)) == int64_t(sizeof(T));
}

// Consumes four bytes and is false on a short stream or a mismatch; callers that need the stream
// at the magic seek back by 4.
bool ReadMagic(TStream& stream) {
    TSSFID magic{};
    return ReadBufferZeroFilled(stream, magic.data(), 4) == 4 && magic == StorageStreamMagic;
}

// Total storage size from the header's size field, clamped so the addition cannot overflow: a
// field of 100 gives 100 + StorageHeaderSize, while a field within StorageHeaderSize of the int64
// maximum gives that maximum.
int64_t TotalFromSizeField(int64_t sizeField) {
    return sizeField > std::numeric_limits<int64_t>::max() - StorageHeaderSize
               ? std::numeric_limits<int64_t>::max()
               : sizeField + StorageHeaderSize;
}

// UTF-8 with one zero byte, or UTF-16LE with two; "AB" in UTF-16 gives 41 00 42 00 00 00, six
// bytes, matching FrameIDSize's 2*2+2.
QByteArray EncodeFrameName(const QString& name, bool utf8) {
    if (utf8) return name.toUtf8() + '\0';
    QByteArray bytes;
    bytes.reserve((name.size() + 1) * 2);
    for (const QChar c : name) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes + QByteArray(2, '\0');
}

// Reads a zero-terminated name; the end of the stream also ends it. A name
// longer than maxBytes is not read: tooLong is set instead.
QString ReadFrameName(TStream& stream, bool utf8, int64_t maxBytes, bool& tooLong) {
    // In UTF-16 the terminator is a zero in the low byte of a unit followed by a zero high byte,
    // so the scan steps by two.
    const int unit = utf8 ? 1 : 2;
    QByteArray raw;
    char chunk[256];
    tooLong = false;
    for (;;) {
        const int64_t n = stream.Read(chunk, sizeof(chunk));
        if (n <= 0) break;
        int64_t i = 0;
        for (; i < n; i += unit)
            if (chunk[i] == 0 && (unit == 1 || i + 1 >= n || chunk[i + 1] == 0)) break;
        // The budget is checked before appending, so a name that is huge or never terminated
        // cannot grow past the load's memory limit.
        if (raw.size() + std::min(i, n) > maxBytes) {
            tooLong = true;
            return QString();
        }
        raw.append(chunk, qsizetype(std::min(i, n)));
        // The 256-byte read went past the terminator; for UTF-8 with the zero at i=10 of n=256,
        // the seek moves by 11-256 = -245.
        if (i < n) {
            stream.Seek(i + unit - n, soCurrent); // just past the terminator
            break;
        }
    }
    if (utf8) return QString::fromUtf8(raw);
    // An odd byte count, from a stream ending mid-unit, is padded so the last character is whole.
    if (raw.size() % 2) raw.append('\0');
    QString name;
    name.reserve(raw.size() / 2);
    for (qsizetype i = 0; i < raw.size(); i += 2)
        name.append(QChar(char16_t(uint8_t(raw[i]) | (uint8_t(raw[i + 1]) << 8))));
    return name;
}

// What a frame costs in memory beside its payload: the frame with its empty
// payload stream, its place in the parent's list (which may hold twice the
// entries it uses) and allocator overhead.
constexpr int64_t FrameBookkeepingBytes =
    int64_t(sizeof(TStorageStreamFrame) + sizeof(TVirtualMemoryStream) + 2 * sizeof(void*) + 64);

// Memory streams grow in 8 KB steps, so a payload of one byte takes 8 KB.
int64_t PayloadMemoryCost(int64_t size) {
    // Rounds up to the next 8192 multiple: 1 gives 8192, 8192 stays 8192, and 8193 gives 16384; an
    // empty payload costs nothing.
    return size > 0 ? (size + 8191) & ~int64_t(8191) : 0;
}

} // namespace

// What a load of frame records reads from, whether payloads become windows,
// and what the load has taken so far against its limits.
struct TFrameLoadContext {
    // The stream size is captured once and used to bound every size field; without a root, default
    // limits apply.
    TFrameLoadContext(TStream& stream, TWindowSourceRef windowSource, const TStorageStream* root)
        : Stream(stream), StreamSize(stream.Size()), WindowSource(std::move(windowSource)),
          Limits(root ? root->LoadLimits : TStorageStreamLoadLimits()) {}

    // Takes memory for the load; False, and the load is over its limits,
    // when that goes beyond them.
    bool Take(int64_t bytes) {
        // Compared as a subtraction so that Memory + bytes cannot overflow; with MaxMemory 100 and
        // Memory 90, taking 20 fails. Once set, the flag stays set, so every later Take also
        // fails.
        if (bytes > Limits.MaxMemory - Memory) LimitExceeded = true;
        if (!LimitExceeded) Memory += bytes;
        return !LimitExceeded;
    }

    TStream& Stream;
    int64_t StreamSize;
    TWindowSourceRef WindowSource; // set in open mode
    TStorageStreamLoadLimits Limits;
    // Frames created so far across the whole load, at every depth, checked against MaxFrames.
    int64_t Frames = 0;
    int64_t Memory = 0;
    // Lets LoadData tell a limit breach, which discards all frames, from ordinary damage, which
    // keeps the frames read.
    bool LimitExceeded = false;
};

// Uses the low byte of each of the first four characters; shorter text is padded with spaces ("AB"
// gives 'A','B',' ',' '), and longer text is cut.
TSSFID StringToSSFID(const QString& text) {
    TSSFID id = AnyID;
    for (int i = 0; i < 4 && i < text.size(); ++i)
        id[size_t(i)] = uint8_t(text[i].unicode() & 0xFF);
    return id;
}

// ---- TStorageStreamCRC

void TStorageStreamCRC::Clear() {
    // Back to defaults: CRC status unknown, no CRC present or to write, no scan on load, and keep
    // loading on a CRC error.
    FCRCStatus = sscrcsUnknown;
    FCRCPresent = false;
    WriteCRC = false;
    FCRC32Value = 0;
    CRCStatusScan = sscrcssOmit;
    OnCRCError = sscrceaContinueLoading;
}

void TStorageStreamCRC::Assign(const TStorageStreamCRC& source) {
    FCRCPresent = source.FCRCPresent;
    FCRCStatus = source.FCRCStatus;
    FCRC32Value = source.FCRC32Value;
    WriteCRC = source.WriteCRC;
    CRCStatusScan = source.CRCStatusScan;
    OnCRCError = source.OnCRCError;
}

// ---- frame tree serialisation

namespace {
// Without a root, frame names are UTF-16 and the version is taken as 1.
bool RootUTF8(const TStorageStream* root) {
    return root && root->FrameNameEncoding == ssfneUTF8;
}
int RootMajorVersion(const TStorageStream* root) {
    return root ? root->MajorVersion : 1;
}
} // namespace

// Must equal the byte count EncodeFrameName produces, since it feeds size fields that are written
// before the frames themselves.
int64_t TStorageStreamFramesBase::FrameIDSize(int64_t frameIndex) const {
    const QString& name = Frames(frameIndex)->ID;
    return RootUTF8(FRoot) ? name.toUtf8().size() + 1 : 2 * int64_t(name.size()) + 2;
}

// The value stored in the record's size field: payload, the optional fields present, the external
// object, and, for a parent, 8 bytes of sub-frame length plus the sub-frames. A 10-byte payload
// with a CRC gives 14; with 30 bytes of sub-frames it gives 14+8+30 = 52. It is 0 for an invalid
// ID or a version other than 1.
int64_t TStorageStreamFramesBase::FullFrameSize(int64_t frameIndex, bool& haveSubFrames) const {
    haveSubFrames = false;
    TStorageStreamFrame* f = Frames(frameIndex);
    if (!IsValidFrameID(f->ID) || RootMajorVersion(FRoot) != 1) return 0;
    int64_t size = f->Stream()->Size();
    if (f->GroupingIdentity) size += 8;
    if (f->Encrypted) size += 1;
    if (f->DataLengthIndicator) size += 8;
    if (f->CRCWrite) size += 4;
    if (TStream* object = f->ExternalObjectSource()) size += object->Size();
    const int64_t subFrames = f->FramesSize();
    haveSubFrames = subFrames > 0;
    return haveSubFrames ? size + 8 + subFrames : size;
}

int64_t TStorageStreamFramesBase::SubFrameSize(int64_t frameIndex) const {
    const TStorageStreamFrame* f = Frames(frameIndex);
    if (!IsValidFrameID(f->ID) || RootMajorVersion(FRoot) != 1) return 0;
    return f->FramesSize();
}

// Each valid frame costs its name, 11 fixed bytes (8 size, 2 flags, 1 type) and its full size;
// frames with invalid IDs are skipped, as WriteAllFrames skips them.
int64_t TStorageStreamFramesBase::FramesSize() const {
    int64_t total = 0;
    for (int64_t i = 0; i < FrameCount(); ++i) {
        if (!IsValidFrameID(FFrames[size_t(i)]->ID)) continue;
        bool have;
        total += FrameIDSize(i) + 11 + FullFrameSize(i, have);
    }
    return total;
}

// Per record, in order: name, size, flags, type, then grouping ID, encryption method, data length
// and CRC when flagged, then the sub-frame length for a parent, the payload, the external object,
// and the sub-frames recursively. LoadFrameData reads the same order, so the two must change
// together. Any exception becomes ssrWriteError.
int TStorageStreamFramesBase::WriteAllFrames(TStream& stream) {
    try {
        const bool utf8 = RootUTF8(FRoot);
        for (int64_t i = 0; i < FrameCount(); ++i) {
            TStorageStreamFrame& f = *FFrames[size_t(i)];
            if (!IsValidFrameID(f.ID)) continue;
            const QByteArray name = EncodeFrameName(f.ID, utf8);
            stream.WriteBuffer(name.constData(), name.size());
            bool parent = false;
            if (RootMajorVersion(FRoot) == 1) {
                const int64_t size = FullFrameSize(i, parent);
                // Recorded before the flags are encoded; the loader decides whether to read
                // sub-frames from ParentFrame once the flags are decoded.
                f.ParentFrame = parent;
                const int64_t subFrames = parent ? SubFrameSize(i) : 0;
                f.Flags = f.EncodeFlags1();
                WriteValue<int64_t>(stream, size);
                WriteValue<uint16_t>(stream, f.Flags);
                WriteValue<uint8_t>(stream, f.FrameType);
                if (f.GroupingIdentity) WriteValue<int64_t>(stream, f.GroupIdentifier());
                if (f.Encrypted) WriteValue<uint8_t>(stream, f.EncryptionMethod);
                if (f.DataLengthIndicator) WriteValue<int64_t>(stream, f.DataLengthIndicatorValue);
                if (f.CRCWrite) {
                    // Computed at write time and also kept on the frame.
                    f.CRC32Value = f.CalculateCRC32();
                    WriteValue<uint32_t>(stream, f.CRC32Value);
                }
                if (parent) WriteValue<int64_t>(stream, subFrames);
            }
            // The payload is saved from its start, and its position is reset afterwards so callers
            // find it at 0 again.
            f.Stream()->SetPosition(0);
            f.Stream()->SaveToStream(stream);
            f.Stream()->SetPosition(0);
            // Its size was counted in FullFrameSize, so the object must be written whenever it is
            // non-empty.
            if (TStream* object = f.ExternalObjectSource(); object && object->Size() > 0)
                stream.CopyFrom(*object, 0);
            // Progress is measured from where this save began in the stream.
            if (FRoot) FRoot->ReportProgress(ssptSave, stream.Position(), FRoot->FWriteStartPosition);
            if (parent && f.WriteAllFrames(stream) != ssrOK) return ssrWriteError;
        }
        return ssrOK;
    } catch (const std::exception&) {
        return ssrWriteError;
    }
}

// Each call gets a fresh context, so limits count only this record and its sub-frames; payloads
// are copied unless the stream is the open storage's own source.
bool TStorageStreamFramesBase::LoadFrame(TStream& stream) {
    // In open mode, frames read from the storage's own source become windows onto it.
    TWindowSourceRef windows;
    if (FRoot && FRoot->FOpenMode && FRoot->SourceStream() == &stream) windows = FRoot->FSource;
    TFrameLoadContext context(stream, windows, FRoot);
    return LoadFrameRecord(context, 1) == TLoadStatus::Loaded;
}

// NoFrame means the name is not a valid frame ID, read as the end of the list or as padding.
// Failed means damage or a limit. If an exception is thrown, the status reached so far is kept.
TStorageStreamFramesBase::TLoadStatus TStorageStreamFramesBase::LoadFrameRecord(TFrameLoadContext& context,
                                                                                int depth) {
    TLoadStatus status = TLoadStatus::Failed;
    try {
        bool tooLong = false;
        const QString name = ReadFrameName(context.Stream, RootUTF8(FRoot),
                                           context.Limits.MaxMemory - context.Memory, tooLong);
        if (tooLong) {
            context.LimitExceeded = true;
            return TLoadStatus::Failed;
        }
        if (!IsValidFrameID(name)) {
            status = TLoadStatus::NoFrame;
        } else {
            // Depth 1 is top level, so with MaxDepth 3 a record at depth 4 fails; the frame count
            // is checked before anything is created.
            if (depth > context.Limits.MaxDepth || context.Frames >= context.Limits.MaxFrames) {
                context.LimitExceeded = true;
                return TLoadStatus::Failed;
            }
            ++context.Frames;
            // Bookkeeping and the name, two bytes per character, are charged before the frame is
            // allocated.
            if (!context.Take(FrameBookkeepingBytes + 2 * int64_t(name.size()))) return TLoadStatus::Failed;
            TStorageStreamFrame* frame = context.WindowSource ? AddFrameVirtual(name) : AddFrame(name);
            // Only version 1 records carry data after the name.
            if (RootMajorVersion(FRoot) == 1 && !frame->LoadFrameData(context, depth))
                return TLoadStatus::Failed;
            status = TLoadStatus::Loaded;
        }
        if (FRoot) FRoot->ReportProgress(ssptLoad, context.Stream.Position(), FRoot->PositionInStream);
    } catch (const std::exception&) {
    }
    return status;
}

// Loads one frame's data directly from a stream; with loadVirtual the payload becomes a window
// onto that stream, which the caller keeps alive.
bool TStorageStreamFrame::LoadFrameData1(TStream& stream, bool loadVirtual) {
    TFrameLoadContext context(stream, loadVirtual ? BorrowedWindowSource(&stream) : nullptr, FRoot);
    return LoadFrameData(context, 1);
}

// Optional fields are taken out of Size, and what remains is the payload. With Size 52, a CRC and
// 30 bytes of sub-frames: 52-4 = 48, minus 8 is 40, minus 30 is a 10-byte payload.
bool TStorageStreamFrame::LoadFrameData(TFrameLoadContext& context, int depth) {
    try {
        TStream& stream = context.Stream;
        uint8_t type = 0;
        // A stream that ends before the fixed fields fails the frame.
        if (!ReadValue(stream, Size) || !ReadValue(stream, Flags) || !ReadValue(stream, type)) return false;
        FrameType = TStorageStreamFrameType(type);
        // Everything the size field claims must lie in the rest of the stream.
        if (Size < 0 || Size > context.StreamSize - stream.Position()) return false;
        DecodeFlags1(Flags);
        int64_t left = Size;
        // Fails once the fields claim more than the size allows; left goes negative only on that
        // failure.
        auto take = [&](int64_t n) { return (left -= n) >= 0; };
        if (GroupingIdentity && !(take(8) && ReadValue(stream, FGroupIdentifier))) return false;
        if (Encrypted && !(take(1) && ReadValue(stream, EncryptionMethod))) return false;
        if (DataLengthIndicator && !(take(8) && ReadValue(stream, DataLengthIndicatorValue))) return false;
        if (CRCPresent) {
            if (!(take(4) && ReadValue(stream, CRC32Value))) return false;
            // So that saving again writes the CRC back.
            CRCWrite = true;
        }
        int64_t subFrames = 0;
        // A negative or oversized sub-frame length is rejected before any payload is read.
        if (ParentFrame && !(take(8) && ReadValue(stream, subFrames) && subFrames >= 0 && take(subFrames)))
            return false;
        // From here on, Size is the payload alone.
        Size = left;
        if (Size > 0) {
            const int64_t start = stream.Position();
            if (context.WindowSource) {
                // A window costs no memory against the limits; the parse skips over the bytes it
                // covers.
                ReplacePayload(std::make_unique<TVirtualMemoryStream>(context.WindowSource, start, Size));
                stream.Seek(start + Size, soBeginning);
            } else {
                // Copied payloads are charged in 8 KB steps before allocation; the earlier check
                // against the stream size ensures the bytes exist.
                if (!context.Take(PayloadMemoryCost(Size))) return false;
                FStream->SetSize(Size);
                stream.ReadBuffer(FStream->Memory(), Size);
                FStream->SetPosition(0);
            }
        }
        if (CRCPresent && FRoot && FRoot->OnFrameCRC32Error) {
            // A window reads its source, which may be the stream being parsed.
            const int64_t position = stream.Position();
            const bool valid = CRC32Valid();
            stream.Seek(position, soBeginning);
            if (!valid) FRoot->OnFrameCRC32Error(FRoot, this);
        }
        if (ParentFrame && subFrames > 0) {
            // Where the sub-frames must end: just past the payload, plus the declared sub-frame
            // length.
            const int64_t end = stream.Position() + subFrames;
            for (;;) {
                const TLoadStatus status = LoadFrameRecord(context, depth + 1);
                if (status == TLoadStatus::Failed) return false;
                if (status == TLoadStatus::NoFrame) {
                    // Padding: the parent's record still ends where its size says.
                    stream.Seek(end, soBeginning);
                    break;
                }
                // The loop ends once the position reaches or passes the end of the sub-frames.
                if (stream.Position() >= end) break;
            }
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// ---- TStorageStream

TStorageStream::TStorageStream(const QString& ansiID) : ID(StringToSSFID(ansiID)), OpenFilterID(AnyID) {
    FRoot = this;
    Clear();
}

TStorageStream::~TStorageStream() {
    Clear();
}

// An owned source is released; a borrowed one is only dropped, and the caller still owns it.
void TStorageStream::Close() {
    if (FSource && FSourceStreamOwn) FSource->Release();
    FSource.reset();
    FSourceStreamOwn = false;
}

// LoadLimits, OpenFilterID, the CRC scan and error settings, and the callbacks all survive Clear;
// only loaded state and write flags are reset.
void TStorageStream::Clear() {
    Close();
    DeleteAllFrames();
    FSourceFileName.clear();
    Loaded = false;
    MajorVersion = 1;
    MinorVersion = 0;
    Flags = 0;
    PositionInStream = -1;
    Size = 0;
    FFileSize = 0;
    FFramesEnd = 0;
    FStoppedAtDamagedFrame = false;
    GroupingContext = 0;
    FrameNameEncoding = ssfneUnicode;
    CRC.FCRCStatus = sscrcsUnknown;
    CRC.FCRCPresent = false;
    CRC.WriteCRC = false;
    CRC.FCRC32Value = 0;
}

// Frames are copied through their own Assign. The source is shared, but FSourceStreamOwn stays
// false after Clear, so this copy never releases it.
void TStorageStream::Assign(const TStorageStream& source) {
    Clear();
    FSourceFileName = source.FSourceFileName;
    ID = source.ID;
    Loaded = source.Loaded;
    MajorVersion = source.MajorVersion;
    MinorVersion = source.MinorVersion;
    Flags = source.Flags;
    Size = source.Size;
    FSource = source.FSource; // shared, never owned
    FrameNameEncoding = source.FrameNameEncoding;
    CRC.Assign(source.CRC);
    for (const auto& frame : source.FFrames)
        AddFrame(frame->ID)->Assign(frame.get());
}

// With no CRC and 60 bytes of frames, this is StorageHeaderSize + 60; a version other than 1
// writes only the header.
int64_t TStorageStream::CalculateTotalSize() const {
    if (MajorVersion != 1) return StorageHeaderSize;
    return StorageHeaderSize + (CRC.WriteCRC ? 4 : 0) + FramesSize();
}

// Bit 0 marks UTF-8 frame names and bit 1 a header CRC.
uint16_t TStorageStream::EncodeFlags() const {
    return uint16_t((FrameNameEncoding == ssfneUTF8 ? 1 : 0) | (CRC.WriteCRC ? 2 : 0));
}

// Only sets values and never clears them, so it relies on Clear having run before a load.
void TStorageStream::DecodeFlags(uint16_t flags) {
    if (flags & 1) FrameNameEncoding = ssfneUTF8;
    if (flags & 2) CRC.FCRCPresent = true;
}

// A percentage of Size: starting at 0, position 50 with Size 200 reports 25. Nothing is reported
// while Size is 0.
void TStorageStream::ReportProgress(TStorageStreamProgressType type, int64_t position, int64_t start) {
    if (OnProgress && Size > 0) OnProgress(this, type, double(position - start) / double(Size) * 100.0);
}

// 0 for a null pointer, a buffer shorter than a header, wrong magic or a negative size field. The
// size field sits at offset 12, after magic (4), ID (4), versions (1+1) and flags (2). The version
// is not checked.
int64_t TStorageStream::GetStorageStreamSize(const void* memory, int64_t length) {
    if (!memory || length < StorageHeaderSize) return 0;
    const auto* bytes = static_cast<const uint8_t*>(memory);
    if (std::memcmp(bytes, StorageStreamMagic.data(), 4) != 0) return 0;
    int64_t sizeField;
    std::memcpy(&sizeField, bytes + 12, 8);
    return sizeField < 0 ? 0 : TotalFromSizeField(sizeField);
}

// Peeks at the header and restores the position; a short stream gives fewer header bytes and
// therefore 0.
int64_t TStorageStream::GetStorageStreamSize(TStream& stream) {
    try {
        uint8_t header[StorageHeaderSize];
        const int64_t position = stream.Position();
        const int64_t n = ReadBufferZeroFilled(stream, header, StorageHeaderSize);
        stream.Seek(position, soBeginning);
        return GetStorageStreamSize(header, n);
    } catch (const std::exception&) {
        return 0;
    }
}

int TStorageStream::LoadDataFromStream(TStream& stream) {
    return LoadData(stream, nullptr);
}

// Expects the stream at the magic and reads the header in the order WriteStorageHeader writes it.
// Top-level records are then read until a non-frame, damage, the end of the stream or
// LoadTopLevelFrames. Damage still gives ssrOK with the frames read so far and
// FStoppedAtDamagedFrame set. A limit breach drops every frame.
int TStorageStream::LoadData(TStream& stream, const TWindowSourceRef& windowSource) {
    try {
        if (!ReadMagic(stream)) return ssrNotStorageStream;
        PositionInStream = stream.Position() - 4;
        // A header cut short is an error, not an empty storage.
        if (!ReadValue(stream, ID) || !ReadValue(stream, MajorVersion) || !ReadValue(stream, MinorVersion))
            return ssrError;
        if (MajorVersion >= 2) return ssrUnsupportedVersion;
        if (!ReadValue(stream, Flags)) return ssrError;
        DecodeFlags(Flags);
        int64_t sizeField;
        if (!ReadValue(stream, sizeField)) return ssrError;
        Size = TotalFromSizeField(sizeField);
        if (CRC.FCRCPresent && !ReadValue(stream, CRC.FCRC32Value)) return ssrError;
        if (CRC.CRCStatusScan == sscrcssValidate) {
            const int64_t position = stream.Position();
            uint32_t crc = 0;
            CalculateStreamCRC32(stream, crc);
            stream.Seek(position, soBeginning);
            CRC.FCRCStatus = crc == CRC.FCRC32Value ? sscrcsValid : sscrcsInvalid;
            // An invalid CRC stops the load only when the storage is set to abort; otherwise the
            // status is recorded and loading continues.
            if (CRC.FCRCStatus == sscrcsInvalid && CRC.OnCRCError == sscrceaAbortLoading) return ssrCRCAbort;
        }
        TFrameLoadContext context(stream, windowSource, this);
        FFramesEnd = stream.Position();
        // A negative LoadTopLevelFrames reads every record; with 2, at most two top-level records
        // are read.
        for (int64_t read = 0; LoadTopLevelFrames < 0 || read < LoadTopLevelFrames; ++read) {
            const TLoadStatus status = LoadFrameRecord(context, 1);
            if (context.LimitExceeded) {
                DeleteAllFrames();
                FStoppedAtDamagedFrame = false;
                return ssrLimitExceeded;
            }
            if (status != TLoadStatus::Loaded) {
                FStoppedAtDamagedFrame = status == TLoadStatus::Failed;
                break;
            }
            // End of the last whole top-level record.
            FFramesEnd = stream.Position();
            if (FFramesEnd >= context.StreamSize) break;
        }
        Loaded = true;
        return ssrOK;
    } catch (const std::exception&) {
        return ssrError;
    }
}

// Payloads are copied, so the stream can be closed once this returns.
int TStorageStream::LoadFromStream(TStream& stream, bool buffered) {
    Loaded = false;
    Clear();
    FOpenMode = false;
    try {
        FFileSize = stream.Size();
        std::optional<TBufferedStream> buffer;
        if (buffered) buffer.emplace(stream);
        TStream& source = buffered ? static_cast<TStream&>(*buffer) : stream;
        const auto load = [&]() -> int {
            if (!ReadMagic(source)) return ssrNotStorageStream;
            // The ID follows the magic; after peeking it, the two seeks back leave the stream at
            // the magic for LoadData.
            if (OpenFilterID != AnyID) {
                TSSFID id{};
                ReadBufferZeroFilled(source, id.data(), 4);
                source.Seek(-4, soCurrent);
                if (id != OpenFilterID) return ssrIDMismatch;
            }
            source.Seek(-4, soCurrent);
            return LoadData(source, nullptr);
        };
        const int result = load();
        // The buffer reads ahead of the load: the stream is left where the
        // load's reading ended, as an unbuffered load leaves it.
        if (buffer) stream.Seek(buffer->Position(), soBeginning);
        return result;
    } catch (const std::exception&) {
        return ssrError;
    }
}

// The file is closed on return because the payloads were copied; the name is kept only for results
// below ssrFileNotFound.
int TStorageStream::LoadFromFile(const QString& fileName, bool buffered) {
    Clear();
    Loaded = false;
    FOpenMode = false;
    std::optional<TFileStream> file;
    try {
        file.emplace(fileName, fmOpenRead);
    } catch (const std::exception&) {
        return ssrFileNotFound;
    }
    const int result = LoadFromStream(*file, buffered);
    if (result < ssrFileNotFound) FSourceFileName = fileName;
    return result;
}

// The view is cut to the smaller of the declared size and the given length: a header claiming 500
// bytes in a 300-byte buffer reads 300.
int TStorageStream::LoadFromMemory(const void* memoryAddress, int64_t length) {
    if (!memoryAddress) return ssrNotStorageStream;
    const int64_t size = GetStorageStreamSize(memoryAddress, length);
    if (size == 0) return ssrNotStorageStream;
    Clear();
    FOpenMode = false;
    TReadMemoryStream view(memoryAddress, std::min(size, length));
    return LoadFromStream(view, false);
}

// Payloads become windows onto FSource even when parsing goes through a buffer, because window
// offsets are positions in the underlying stream. A result at or above ssrFileNotFound drops the
// source, releasing it when owned.
int TStorageStream::Open(std::unique_ptr<TStream> owned, TStream& stream, bool buffered) {
    FOpenMode = true;
    FSourceStreamOwn = owned != nullptr;
    FSource = owned ? OwnedWindowSource(std::move(owned)) : BorrowedWindowSource(&stream);
    int result = ssrError;
    try {
        FFileSize = stream.Size();
        if (!ReadMagic(stream)) {
            result = ssrNotStorageStream;
        } else {
            stream.Seek(-4, soCurrent);
            std::optional<TBufferedStream> buffer;
            if (buffered) buffer.emplace(stream);
            result = LoadData(buffered ? static_cast<TStream&>(*buffer) : stream, FSource);
        }
    } catch (const std::exception&) {
        result = ssrError;
    }
    if (result >= ssrFileNotFound) Close();
    return result;
}

int TStorageStream::OpenFile(const QString& fileName, bool buffered, TFileMode mode) {
    Clear();
    Loaded = false;
    if (mode == fmCreate) return ssrFileNotFound;
    std::unique_ptr<TStream> file;
    try {
        file = std::make_unique<TFileStream>(fileName, mode);
    } catch (const std::exception&) {
        return ssrFileNotFound;
    }
    // The reference is taken before ownership moves, since file is null after the move.
    TStream& stream = *file;
    const int result = Open(std::move(file), stream, buffered);
    if (result < ssrFileNotFound) FSourceFileName = fileName;
    return result;
}

// The stream is borrowed: the caller keeps it alive while the storage is open.
int TStorageStream::OpenStream(TStream& stream, bool buffered) {
    Clear();
    Loaded = false;
    return Open(nullptr, stream, buffered);
}

// The storage owns the view but not the memory, which must outlive the storage.
int TStorageStream::OpenFromMemory(const void* memoryAddress, int64_t length) {
    if (!memoryAddress) return ssrNotStorageStream;
    const int64_t size = GetStorageStreamSize(memoryAddress, length);
    if (size == 0) return ssrNotStorageStream;
    Clear();
    Loaded = false;
    auto view = std::make_unique<TReadMemoryStream>(memoryAddress, std::min(size, length));
    TStream& stream = *view;
    return Open(std::move(view), stream, false);
}

void TStorageStream::WriteStorageHeader(TStream& stream) {
    FWriteCRCPosition = 0;
    stream.WriteBuffer(StorageStreamMagic.data(), 4);
    stream.WriteBuffer(ID.data(), 4);
    WriteValue<uint8_t>(stream, MajorVersion);
    WriteValue<uint8_t>(stream, MinorVersion);
    // Computed before the flags; the field holds Size - StorageHeaderSize, which
    // TotalFromSizeField undoes on load.
    Size = CalculateTotalSize();
    if (MajorVersion != 1) return;
    Flags = EncodeFlags();
    WriteValue<uint16_t>(stream, Flags);
    WriteValue<int64_t>(stream, Size - StorageHeaderSize);
    if (CRC.WriteCRC) {
        // A zero placeholder whose position is kept so that SaveDataToStream can patch in the real
        // CRC.
        FWriteCRCPosition = stream.Position();
        WriteValue<uint32_t>(stream, 0);
    }
}

int TStorageStream::SaveDataToStream(TStream& stream) {
    if (MajorVersion >= 2) return ssrUnsupportedVersion;
    try {
        FWriteStartPosition = stream.Position();
        try {
            WriteStorageHeader(stream);
        } catch (const std::exception&) {
            return ssrWriteError;
        }
        const int64_t framesStart = stream.Position();
        const int result = WriteAllFrames(stream);
        if (result != ssrOK) return result;
        // The CRC is computed by seeking back and reading from the first frame, so the stream must
        // be readable and seekable; FWriteCRCPosition stays 0 when no CRC slot was written.
        if (CRC.WriteCRC && FWriteCRCPosition > 0) {
            stream.Seek(framesStart, soBeginning);
            uint32_t crc = 0;
            CalculateStreamCRC32(stream, crc);
            stream.Seek(FWriteCRCPosition, soBeginning);
            WriteValue<uint32_t>(stream, crc);
        }
        return ssrOK;
    } catch (const std::exception&) {
        return ssrError;
    }
}

// No frames gives ssrNoFrames, and frames that add nothing beyond the header give
// ssrNothingToWrite; in buffered mode the buffer is flushed even when the save failed.
int TStorageStream::SaveToStream(TStream& stream, bool buffered) {
    if (FFrames.empty()) return ssrNoFrames;
    try {
        if (CalculateTotalSize() == StorageHeaderSize) return ssrNothingToWrite;
    } catch (const std::exception&) {
        return ssrError;
    }
    try {
        if (!buffered) return SaveDataToStream(stream);
        TBufferedStream buffer(stream);
        const int result = SaveDataToStream(buffer);
        buffer.Flush();
        return result;
    } catch (const std::exception&) {
        return ssrWriteError;
    }
}

namespace {

// Writes through a buffer into a file and reports the storage's result. A
// regular file (or one that does not exist yet) is written beside the target
// and renamed over it; a device or pipe is written in place, since renaming
// over it would replace it.
int SaveStorageFile(TStorageStream& storage, const QString& fileName) {
    const QFileInfo info(fileName);
    // A directory cannot be replaced.
    if (info.isDir()) return ssrError;
    QString target = fileName;
    // Saving follows the link, so the rename replaces the link's target and not the link itself.
    if (info.isSymLink() && info.exists()) target = info.canonicalFilePath();
    std::unique_ptr<TFileStream> file;
    TAtomicFileStream* atomic = nullptr;
    try {
        if (info.exists() && !QFileInfo(target).isFile()) {
            file = std::make_unique<TFileStream>(target, fmOpenWrite);
        } else {
            auto a = std::make_unique<TAtomicFileStream>(target);
            atomic = a.get();
            file = std::move(a);
        }
    } catch (const std::exception&) {
        return ssrError;
    }
    try {
        int result;
        {
            TBufferedStream buffer(*file);
            result = storage.SaveDataToStream(buffer);
            // Flushed only on success; the buffer is destroyed before Commit, so every byte
            // reaches the file first.
            if (result == ssrOK) buffer.Flush();
        }
        if (result == ssrOK && atomic) atomic->Commit();
        return result;
    } catch (const std::exception&) {
        return ssrWriteError;
    }
}

} // namespace

// The buffered flag is ignored: SaveStorageFile always writes through a buffer.
int TStorageStream::SaveToFile(const QString& fileName, bool /*buffered*/) {
    int result = ssrError;
    if (FFrames.empty()) {
        result = ssrNoFrames;
    } else {
        try {
            result = CalculateTotalSize() == StorageHeaderSize ? ssrNothingToWrite
                                                               : SaveStorageFile(*this, fileName);
        } catch (const std::exception&) {
            result = ssrError;
        }
    }
    // An open storage lets go of its source after a save, as it did when the
    // file had to be closed before it could be replaced.
    if (!FSourceFileName.isEmpty() && FSource) Close();
    return result;
}
