/*
 * Implements the frame tree behind the storage stream. TStorageStreamFramesBase keeps an ordered
 * list of owned frames, found by ID within the current GroupingContext or by index, and forwards
 * each typed get or set to a frame it finds or creates. A TStorageStreamFrame holds its payload
 * either as an in-memory stream or as a window (TVirtualMemoryStream) onto a shared source;
 * writers first turn a window into memory, and ReplacePayload releases the borrowed source behind
 * earlier payload windows. Typed payloads are raw native-order numbers, or texts led by an
 * encoding byte and ended by zero terminators that TPayloadTextReader parses back; GEOB payloads
 * put a text header before object bytes, which may instead live in an attached stream or file.
 * Compression, CRC-32 and sub-frame recursion work on the payload stream in place, and many frame
 * methods catch exceptions and report failure as null or false.
 */
#include "framework/TrovekProcessStorageStreamFrame.h"

#include "framework/TrovekProcessStreamRoutines.h"
#include "platform/Exceptions.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// ---- text in payloads

QByteArray Utf16LE(const QString& text) {
    // Writes each UTF-16 code unit as two bytes, low byte first, with no byte-order mark and no
    // terminator; a surrogate pair passes through as its two code units. For "Ab" the result is 41
    // 00 62 00.
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// The low byte of every code unit.
QByteArray LowBytes(const QString& text) {
    // Keeps only the low byte, so a character above U+00FF becomes an unrelated byte instead of
    // the "?" that Ansi gives: U+0141 is written as 0x41.
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text)
        bytes.append(char(c.unicode() & 0xFF));
    return bytes;
}

// Single bytes of the "system code page": ISO-8859-1, "?" where it cannot hold a character.
QByteArray Ansi(const QString& text) {
    return text.toLatin1();
}

// One zero byte ends a single-byte or UTF-8 text and two end a UTF-16 text; BOMLE is the
// little-endian byte-order mark that TPayloadTextReader skips when it reads encoding 1.
const QByteArray Zero1(1, '\0');
const QByteArray Zero2(2, '\0');
const QByteArray BOMLE("\xFF\xFE", 2);

// Exactly three bytes, with no terminator; the language readers take them back by position, so the
// texts after them start at offset 3.
QByteArray LanguageBytes(const TLanguageID& languageID) {
    return QByteArray(reinterpret_cast<const char*>(languageID.data()), 3);
}

// Encoding byte, first text, terminator, then a second encoding byte and the second text. Encoding
// 3 gives UTF-8 with one zero each; any other value gives encoding 1, UTF-16LE without a
// byte-order mark and two zeros each. TwoTexts(3, "d", "t") is 03 64 00 03 74 00.
QByteArray TwoTexts(int encoding, const QString& first, const QString& second) {
    if (encoding == 3) return char(3) + first.toUtf8() + Zero1 + char(3) + second.toUtf8() + Zero1;
    return char(1) + Utf16LE(first) + Zero2 + char(1) + Utf16LE(second) + Zero2;
}

// The single encoding byte 1 applies to the file name and description, while the MIME type before
// them is single-byte text; ParseGEOB reads the fields back in this mixed order, and any object
// bytes follow the header directly.
QByteArray GEOBHeader(const QString& mimeType, const QString& fileName, const QString& description) {
    return char(1) + Ansi(mimeType) + Zero1 + Utf16LE(fileName) + Zero2 + Utf16LE(description) + Zero2;
}

// Reads the encoded texts of a payload: an optional encoding byte (0 single
// bytes, 1 UTF-16 with optional byte-order mark, 2 UTF-16BE, 3 UTF-8) and
// zero-terminated texts, where a missing terminator ends the text at the end
// of the payload.
class TPayloadTextReader {
public:
    // Holds a reference to the bytes, so the array must outlive the reader; every caller here
    // keeps the payload in a local variable for that reason.
    explicit TPayloadTextReader(const QByteArray& data, qsizetype position = 0)
        : FData(data), FPos(position) {}

    bool AtEnd() const { return FPos >= FData.size(); }
    qsizetype Position() const { return FPos; }
    // Everything from the current position on, with no decoding; GetUFIDBytes uses it for the
    // identifier that follows the owner text.
    QByteArray Rest() const { return AtEnd() ? QByteArray() : FData.mid(FPos); }

    // A byte above 3 is no encoding byte: it stays unread and fallback applies.
    int ReadEncodingByte(int fallback = 0) {
        // ByteAt reads 0 past the end, so on an empty or finished payload this returns encoding 0
        // without moving the position.
        const uint8_t b = ByteAt(FPos);
        if (b > 3) return fallback;
        if (!AtEnd()) ++FPos;
        return b;
    }

    QString ReadEncodedString(int encoding) {
        // Encoding 1 inspects a byte-order mark: FF FE is skipped and keeps little-endian, FE FF
        // is skipped and switches to big-endian, and anything else is read as little-endian with
        // nothing skipped. Encoding 2 is big-endian from the start.
        bool bigEndian = encoding == 2;
        if (encoding == 1) {
            const uint8_t b0 = ByteAt(FPos), b1 = ByteAt(FPos + 1);
            if (b0 == 0xFF && b1 == 0xFE) {
                FPos += 2;
            } else if (b0 == 0xFE && b1 == 0xFF) {
                FPos += 2;
                bigEndian = true;
            }
        }
        // UTF-16 texts step two bytes at a time so that the zero high byte of a character such as
        // "A" (41 00) is not taken as a terminator; single-byte and UTF-8 texts step one byte.
        const int unit = encoding == 1 || encoding == 2 ? 2 : 1;
        // Clamping lets a position already beyond the end give an empty text instead of reading
        // out of range.
        const qsizetype start = std::min(FPos, FData.size());
        qsizetype p = start;
        bool terminated = false;
        while (p < FData.size()) {
            // A UTF-16 terminator needs both bytes of the pair to be zero; a final odd zero byte
            // also ends the text, since ByteAt reads the missing byte as 0.
            if (ByteAt(p) == 0 && (unit == 1 || ByteAt(p + 1) == 0)) {
                terminated = true;
                break;
            }
            p += unit;
        }
        QByteArray bytes = FData.mid(start, std::min(p, FData.size()) - start);
        // A terminated text moves past its terminator; an unterminated one leaves the position at
        // or past the end, so AtEnd then holds. With unit 1, "ab", 00, "cd" reads "ab" and moves
        // to 3, then "cd" and moves to 5, the end.
        FPos = terminated ? p + unit : std::max(p, FPos);
        switch (encoding) {
        case 1:
        case 2:
            return DecodeUtf16(bytes, bigEndian);
        case 3:
            return QString::fromUtf8(bytes);
        default:
            return QString::fromLatin1(bytes);
        }
    }

private:
    uint8_t ByteAt(qsizetype i) const { return i >= 0 && i < FData.size() ? uint8_t(FData[i]) : 0; }

    // Every two bytes become one code unit in the chosen order; an odd last byte is paired with 0,
    // so 41 alone decodes as "A" in little-endian.
    static QString DecodeUtf16(const QByteArray& bytes, bool bigEndian) {
        QString text;
        text.reserve((bytes.size() + 1) / 2);
        for (qsizetype i = 0; i < bytes.size(); i += 2) {
            const uint8_t a = uint8_t(bytes[i]);
            const uint8_t b = i + 1 < bytes.size() ? uint8_t(bytes[i + 1]) : 0;
            text.append(QChar(char16_t(bigEndian ? (a << 8) | b : (b << 8) | a)));
        }
        return text;
    }

    const QByteArray& FData;
    qsizetype FPos;
};

// Description and text, each after an optional encoding byte; a second text
// without an encoding byte of its own is read in the first one's encoding.
QString ReadTwoTexts(TPayloadTextReader& reader, QString& description) {
    // The description is read first so the position then rests on the second text's encoding byte;
    // when that byte is above 3, as with the FF of a byte-order mark, ReadEncodingByte leaves it
    // and the first encoding carries over.
    const int encoding = reader.ReadEncodingByte();
    description = reader.ReadEncodedString(encoding);
    return reader.ReadEncodedString(reader.ReadEncodingByte(encoding));
}

// Bytes missing from a payload shorter than three stay 0.
TLanguageID ReadLanguage(const QByteArray& payload) {
    TLanguageID id{0, 0, 0};
    for (int i = 0; i < 3 && i < payload.size(); ++i)
        id[size_t(i)] = uint8_t(payload[i]);
    return id;
}

// Copies at most sizeof(T) bytes into a zeroed value, so a short payload fills only the leading
// bytes in host order: bytes 34 12 read as int32_t give 0x1234 on a little-endian host, and an
// empty payload gives 0.
template <class T> T ValueFromBytes(const QByteArray& bytes) {
    T value{};
    std::memcpy(&value, bytes.constData(), std::min(sizeof(T), size_t(bytes.size())));
    return value;
}

// The value's bytes in host order and at the type's full width, so SetInteger16 always writes two
// bytes.
template <class T> QByteArray BytesOfValue(T value) {
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof(T));
}

// first counts from 1. A field that does not parse, including an empty field beyond the end of the
// text, gives -1, which lies below every field's low bound in StorageTextToDateTime.
int FieldValue(const QString& text, int first, int length) {
    bool ok = false;
    const int value = text.mid(first - 1, length).toInt(&ok);
    return ok ? value : -1;
}

// Opens a file for reading as a source that the holder frees.
TWindowSourceRef OpenFileSource(const QString& fileName) {
    // Callers that guard against a file that cannot be opened do so by catching std::exception
    // around this call.
    return OwnedWindowSource(std::make_unique<TFileStream>(fileName, fmOpenRead));
}

} // namespace

// A lone CR or LF is allowed; only an empty ID, a NUL character or the two-character CR-LF pair
// make it invalid.
bool IsValidFrameID(const QString& frameID) {
    return !frameID.isEmpty() && !frameID.contains(QChar(0)) && !frameID.contains(QLatin1String("\r\n"));
}

// Fixed positions: year at characters 1 to 4, month 6 to 7, day 9 to 10, hour 12 to 13, minutes 15
// to 16, seconds 18 to 19 and milliseconds 21 to 23, the same positions StorageTextToDateTime
// reads back.
QString DateTimeToStorageText(TDateTime value) {
    int y, m, d, h, n, s, ms;
    DecodeDateTime(value, y, m, d, h, n, s, ms);
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d", y, m, d, h, n, s, ms);
}

// Each field that fails to parse or falls outside its range takes its fallback, yet the fields
// after it are still read. validFields counts only the leading run of good fields: good year and
// month with a bad day report 2 even when the time fields are good.
TDateTime StorageTextToDateTime(const QString& text, int* validFields) {
    struct Field {
        int first, length, low, high, fallback;
    };
    // The day's upper bound depends on the year and month as settled.
    Field fields[] = {{1, 4, 1, 9999, 2000}, {6, 2, 1, 12, 1},  {9, 2, 1, 31, 1},  {12, 2, 0, 23, 0},
                      {15, 2, 0, 59, 0},     {18, 2, 0, 59, 0}, {21, 3, 0, 999, 0}};
    int values[7];
    int valid = 0;
    bool gap = false;
    for (int i = 0; i < 7; ++i) {
        // The day's bound uses the year and month as settled, fallbacks included, so day 29 passes
        // only in a leap February, and an unreadable month falls back to January with its 31 days.
        if (i == 2) fields[i].high = QDate(values[0], values[1], 1).daysInMonth();
        const int v = FieldValue(text, fields[i].first, fields[i].length);
        const bool ok = v >= fields[i].low && v <= fields[i].high;
        values[i] = ok ? v : fields[i].fallback;
        if (ok && !gap) ++valid;
        gap = gap || !ok;
    }
    // validFields may be null when the caller needs only the value, as GetDateTime does.
    if (validFields) *validFields = valid;
    return EncodeDateTime(values[0], values[1], values[2], values[3], values[4], values[5], values[6]);
}

// ---- TStorageStreamFramesBase: structure

TStorageStreamFramesBase::~TStorageStreamFramesBase() = default;

// Throws EListError for an index outside the list, while the by-name lookups return null instead;
// the by-index accessors rely on this for their range check.
TStorageStreamFrame* TStorageStreamFramesBase::Frames(int64_t frameIndex) const {
    if (frameIndex < 0 || frameIndex >= int64_t(FFrames.size()))
        throw EListError(ListIndexErrorText(frameIndex));
    return FFrames[size_t(frameIndex)].get();
}

// Index is the list position at insertion, and the frame takes this list's current GroupingContext
// as its group identifier, with GroupingIdentity set whenever that context is not zero; Parent and
// FRoot tie it to this list so Delete can remove it later.
TStorageStreamFrame* TStorageStreamFramesBase::InsertFrame(std::unique_ptr<TStorageStreamFrame> frame,
                                                           const QString& frameID) {
    frame->ID = frameID;
    frame->Index = FFrames.size();
    frame->FGroupIdentifier = GroupingContext;
    frame->GroupingIdentity = GroupingContext != 0;
    frame->Parent = this;
    frame->FRoot = FRoot;
    FFrames.push_back(std::move(frame));
    return FFrames.back().get();
}

// Always appends, even when a frame with the same ID already exists; FrameExistsOrAdd is the path
// that reuses an existing frame.
TStorageStreamFrame* TStorageStreamFramesBase::AddFrame(const QString& frameID) {
    return InsertFrame(std::make_unique<TStorageStreamFrame>(), frameID);
}

TStorageStreamFrame* TStorageStreamFramesBase::AddFrameVirtual(const QString& frameID) {
    return AddFrameVirtual(frameID, TWindowSourceRef(), 0, 0);
}

// The stream is wrapped through BorrowedWindowSource, so the caller keeps it alive for as long as
// the frame's payload is read.
TStorageStreamFrame* TStorageStreamFramesBase::AddFrameVirtual(const QString& frameID, TStream* sourceStream,
                                                               int64_t startPosition, int64_t streamSize) {
    return AddFrameVirtual(frameID, BorrowedWindowSource(sourceStream), startPosition, streamSize);
}

TStorageStreamFrame* TStorageStreamFramesBase::AddFrameVirtual(const QString& frameID,
                                                               TWindowSourceRef source, int64_t startPosition,
                                                               int64_t streamSize) {
    return InsertFrame(std::make_unique<TStorageStreamFrame>(std::move(source), startPosition, streamSize),
                       frameID);
}

// The file reference goes to FSourceStreamFile, which Clear and the destructor release and Assign
// reopens by name; the window spans the file's size at this moment, so later growth of the file is
// not seen.
TStorageStreamFrame* TStorageStreamFramesBase::AddFrameFromFile(const QString& frameID,
                                                                const QString& fileName) {
    TWindowSourceRef file = OpenFileSource(fileName);
    const int64_t size = file->Stream()->Size();
    TStorageStreamFrame* frame = AddFrame(frameID);
    frame->FSourceStreamFile = file;
    frame->FSourceFileName = fileName;
    frame->ReplacePayload(std::make_unique<TVirtualMemoryStream>(file, 0, size));
    return frame;
}

// Linear search of this list alone, not of sub-frames, for the first frame with both the given ID
// and the current GroupingContext; a frame with the same ID in another group is skipped. Returns
// its index, or -1 when there is none.
int TStorageStreamFramesBase::FrameExists(const QString& frameID) const {
    for (size_t i = 0; i < FFrames.size(); ++i) {
        const TStorageStreamFrame& f = *FFrames[i];
        if (f.FGroupIdentifier == GroupingContext && f.ID == frameID) return int(i);
    }
    return -1;
}

TStorageStreamFrame* TStorageStreamFramesBase::FindFrame(const QString& frameID) const {
    const int i = FrameExists(frameID);
    return i < 0 ? nullptr : FFrames[size_t(i)].get();
}

TStorageStreamFrame* TStorageStreamFramesBase::FrameExistsOrAdd(const QString& frameID) {
    TStorageStreamFrame* frame = FindFrame(frameID);
    return frame ? frame : AddFrame(frameID);
}

// Counts with the same test as FrameExists, so frames with this ID in other groups are not
// counted.
int TStorageStreamFramesBase::FrameTypeCount(const QString& frameID) const {
    return int(std::count_if(FFrames.begin(), FFrames.end(), [&](const auto& f) {
        return f->FGroupIdentifier == GroupingContext && f->ID == frameID;
    }));
}

// Frames throws for a bad index, so this returns true whenever it returns at all; ReIndexFrameList
// then closes the gap so each Index again equals the list position that Delete uses.
bool TStorageStreamFramesBase::DeleteFrame(int64_t frameIndex) {
    Frames(frameIndex); // checks the index
    FFrames.erase(FFrames.begin() + frameIndex);
    ReIndexFrameList();
    return true;
}

bool TStorageStreamFramesBase::DeleteFrame(const QString& frameID) {
    const int i = FrameExists(frameID);
    // Removes only the first match in the current group; later duplicates stay.
    return i >= 0 && DeleteFrame(int64_t(i));
}

// shrink_to_fit also gives back the vector's storage, not just its elements.
void TStorageStreamFramesBase::DeleteAllFrames() {
    FFrames.clear();
    FFrames.shrink_to_fit();
}

void TStorageStreamFramesBase::ReIndexFrameList() {
    for (size_t i = 0; i < FFrames.size(); ++i)
        FFrames[i]->Index = i;
}

// Sets CRCWrite on every frame at every depth below this list, depth-first through each frame's
// own sub-frame list.
void TStorageStreamFramesBase::SetWriteCRC32ForFrames(bool write) {
    for (auto& f : FFrames) {
        f->CRCWrite = write;
        f->SetWriteCRC32ForFrames(write);
    }
}

// Compresses each frame not yet compressed, then recurses into its sub-frames; the result tells
// whether a compression was tried anywhere in the tree, because a false from Compress, such as for
// an empty payload, is not looked at.
bool TStorageStreamFramesBase::CompressAllFrames() {
    bool attempted = false;
    for (auto& f : FFrames) {
        if (!f->Compressed) {
            f->Compress();
            attempted = true;
        }
        attempted = f->CompressAllFrames() || attempted;
    }
    return attempted;
}

// The mirror of CompressAllFrames: every compressed frame at every depth is inflated, and the
// result again tells whether an attempt was made, not whether it worked.
bool TStorageStreamFramesBase::DeCompressAllFrames() {
    bool attempted = false;
    for (auto& f : FFrames) {
        if (f->Compressed) {
            f->DeCompress();
            attempted = true;
        }
        attempted = f->DeCompressAllFrames() || attempted;
    }
    return attempted;
}

// Reports problems as a bit set instead of throwing; only a bad index throws, through Frames. The
// ID and reserved-flag checks apply to major version 1 alone, while an empty payload is reported
// for any version; flags 0x0040 give StorageStreamfeInvalidFlags since 0x0040 & 0xFFC0 is not
// zero.
TStorageStreamFrameErrors TStorageStreamFramesBase::CheckValidFrame(int64_t frameIndex,
                                                                    int majorVersion) const {
    // Bits 6 to 15 are reserved; the six low bits all belong to the format.
    constexpr uint16_t ReservedFlags = 0xFFC0;
    const TStorageStreamFrame* f = Frames(frameIndex);
    TStorageStreamFrameErrors errors = 0;
    if (majorVersion == 1) {
        if (!IsValidFrameID(f->ID)) errors |= FrameErrorBit(StorageStreamfeInvalidFrameID);
        if (f->Flags & ReservedFlags) errors |= FrameErrorBit(StorageStreamfeInvalidFlags);
    }
    if (f->Stream()->Size() == 0) errors |= FrameErrorBit(StorageStreamfeNoContent);
    return errors;
}

// ---- TStorageStreamFramesBase: typed accessors by name and by index

#define PELLATRIX_DEFINE_VALUE_ACCESSORS(Name, Type, Default)                                                \
    TStorageStreamFrame* TStorageStreamFramesBase::Set##Name(const QString& frameID, Type value) {           \
        return FrameExistsOrAdd(frameID)->Set##Name(value);                                                  \
    }                                                                                                        \
    TStorageStreamFrame* TStorageStreamFramesBase::Set##Name(uint32_t frameIndex, Type value) {              \
        return Frames(frameIndex)->Set##Name(value);                                                         \
    }                                                                                                        \
    Type TStorageStreamFramesBase::Get##Name(const QString& frameID) {                                       \
        TStorageStreamFrame* frame = FindFrame(frameID);                                                     \
        return frame ? frame->Get##Name() : Default;                                                         \
    }                                                                                                        \
    Type TStorageStreamFramesBase::Get##Name(uint32_t frameIndex) {                                          \
        return Frames(frameIndex)->Get##Name();                                                              \
    }

// Each use defines four methods. By ID, the setter reuses the first frame with that ID in the
// current group or appends one, and the getter returns Default when no such frame exists; by
// index, both go through Frames and throw EListError for an index outside the list.
PELLATRIX_DEFINE_VALUE_ACCESSORS(Integer8, uint8_t, 0)
PELLATRIX_DEFINE_VALUE_ACCESSORS(Integer16, uint16_t, 0)
PELLATRIX_DEFINE_VALUE_ACCESSORS(Integer32, int32_t, 0)
PELLATRIX_DEFINE_VALUE_ACCESSORS(Integer64, int64_t, 0)
PELLATRIX_DEFINE_VALUE_ACCESSORS(Float32, float, 0.0f)
PELLATRIX_DEFINE_VALUE_ACCESSORS(Float64, double, 0.0)
PELLATRIX_DEFINE_VALUE_ACCESSORS(Text, QString, QString())
PELLATRIX_DEFINE_VALUE_ACCESSORS(URL, QString, QString())
PELLATRIX_DEFINE_VALUE_ACCESSORS(DateTime, TDateTime, TDateTime())

#undef PELLATRIX_DEFINE_VALUE_ACCESSORS

int64_t TStorageStreamFramesBase::GetInteger(const QString& frameID) {
    // The width read follows the payload's length, as TStorageStreamFrame::GetInteger sets out; a
    // missing frame gives 0.
    TStorageStreamFrame* frame = FindFrame(frameID);
    return frame ? frame->GetInteger() : 0;
}

int64_t TStorageStreamFramesBase::GetInteger(uint32_t frameIndex) {
    return Frames(frameIndex)->GetInteger();
}

double TStorageStreamFramesBase::GetFloat(const QString& frameID) {
    TStorageStreamFrame* frame = FindFrame(frameID);
    return frame ? frame->GetFloat() : 0.0;
}

double TStorageStreamFramesBase::GetFloat(uint32_t frameIndex) {
    return Frames(frameIndex)->GetFloat();
}

TStorageStreamFrame* TStorageStreamFramesBase::SetTextUTF8(const QString& frameID, const QString& text) {
    return FrameExistsOrAdd(frameID)->SetTextUTF8(text);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetTextUTF8(uint32_t frameIndex, const QString& text) {
    return Frames(frameIndex)->SetTextUTF8(text);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetTextANSI(const QString& frameID, const QString& text) {
    return FrameExistsOrAdd(frameID)->SetTextANSI(text);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetTextANSI(uint32_t frameIndex, const QString& text) {
    return Frames(frameIndex)->SetTextANSI(text);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetTextInformation(const QString& frameID,
                                                                  const QString& description,
                                                                  const QString& text) {
    return FrameExistsOrAdd(frameID)->SetTextInformation(description, text);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetTextInformation(uint32_t frameIndex,
                                                                  const QString& description,
                                                                  const QString& text) {
    return Frames(frameIndex)->SetTextInformation(description, text);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetTextInformationUTF8(const QString& frameID,
                                                                      const QString& description,
                                                                      const QString& text) {
    return FrameExistsOrAdd(frameID)->SetTextInformationUTF8(description, text);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetTextInformationUTF8(uint32_t frameIndex,
                                                                      const QString& description,
                                                                      const QString& text) {
    return Frames(frameIndex)->SetTextInformationUTF8(description, text);
}

// description is cleared first so a missing frame leaves it empty; in the by-index form the
// frame's reader assigns it.
QString TStorageStreamFramesBase::GetTextInformation(const QString& frameID, QString& description) {
    description.clear();
    TStorageStreamFrame* frame = FindFrame(frameID);
    return frame ? frame->GetTextInformation(description) : QString();
}

QString TStorageStreamFramesBase::GetTextInformation(uint32_t frameIndex, QString& description) {
    return Frames(frameIndex)->GetTextInformation(description);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetTextInformationLan(const QString& frameID,
                                                                     const QString& description,
                                                                     const TLanguageID& languageID,
                                                                     const QString& text) {
    return FrameExistsOrAdd(frameID)->SetTextInformationLan(description, languageID, text);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetTextInformationLan(uint32_t frameIndex,
                                                                     const QString& description,
                                                                     const TLanguageID& languageID,
                                                                     const QString& text) {
    return Frames(frameIndex)->SetTextInformationLan(description, languageID, text);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetTextInformationLanUTF8(const QString& frameID,
                                                                         const QString& description,
                                                                         const TLanguageID& languageID,
                                                                         const QString& text) {
    return FrameExistsOrAdd(frameID)->SetTextInformationLanUTF8(description, languageID, text);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetTextInformationLanUTF8(uint32_t frameIndex,
                                                                         const QString& description,
                                                                         const TLanguageID& languageID,
                                                                         const QString& text) {
    return Frames(frameIndex)->SetTextInformationLanUTF8(description, languageID, text);
}

QString TStorageStreamFramesBase::GetTextInformationLan(const QString& frameID, TLanguageID& languageID,
                                                        QString& description) {
    // Both out values are reset first so a missing frame leaves a zero language and an empty
    // description.
    languageID = {0, 0, 0};
    description.clear();
    TStorageStreamFrame* frame = FindFrame(frameID);
    return frame ? frame->GetTextInformationLan(languageID, description) : QString();
}

QString TStorageStreamFramesBase::GetTextInformationLan(uint32_t frameIndex, TLanguageID& languageID,
                                                        QString& description) {
    return Frames(frameIndex)->GetTextInformationLan(languageID, description);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetComment(const QString& frameID, const QString& comment,
                                                          const TLanguageID& languageID,
                                                          const QString& description) {
    return FrameExistsOrAdd(frameID)->SetComment(comment, languageID, description);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetComment(uint32_t frameIndex, const QString& comment,
                                                          const TLanguageID& languageID,
                                                          const QString& description) {
    return Frames(frameIndex)->SetComment(comment, languageID, description);
}

QString TStorageStreamFramesBase::GetComment(const QString& frameID, TLanguageID& languageID,
                                             QString& description) {
    // Comments share the language-and-two-texts layout of SetTextInformationLan, so the by-name
    // form reads them through the same path as GetTextInformationLan.
    return GetTextInformationLan(frameID, languageID, description);
}

QString TStorageStreamFramesBase::GetComment(uint32_t frameIndex, TLanguageID& languageID,
                                             QString& description) {
    return Frames(frameIndex)->GetComment(languageID, description);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetUserDefinedURLLink(const QString& frameID,
                                                                     const QString& url,
                                                                     const QString& description) {
    return FrameExistsOrAdd(frameID)->SetUserDefinedURLLink(url, description);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetUserDefinedURLLink(uint32_t frameIndex, const QString& url,
                                                                     const QString& description) {
    return Frames(frameIndex)->SetUserDefinedURLLink(url, description);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetUserDefinedURLLinkUTF8(const QString& frameID,
                                                                         const QString& url,
                                                                         const QString& description) {
    return FrameExistsOrAdd(frameID)->SetUserDefinedURLLinkUTF8(url, description);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetUserDefinedURLLinkUTF8(uint32_t frameIndex,
                                                                         const QString& url,
                                                                         const QString& description) {
    return Frames(frameIndex)->SetUserDefinedURLLinkUTF8(url, description);
}

QString TStorageStreamFramesBase::GetUserDefinedURLLink(const QString& frameID, QString& description) {
    description.clear();
    TStorageStreamFrame* frame = FindFrame(frameID);
    return frame ? frame->GetUserDefinedURLLink(description) : QString();
}

QString TStorageStreamFramesBase::GetUserDefinedURLLink(uint32_t frameIndex, QString& description) {
    return Frames(frameIndex)->GetUserDefinedURLLink(description);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetTXXX(const QString& frameID, const QString& description,
                                                       const QString& text) {
    return FrameExistsOrAdd(frameID)->SetTXXX(description, text);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetTXXX(uint32_t frameIndex, const QString& description,
                                                       const QString& text) {
    // Unlike the other by-index setters, an index past the end gives null here instead of an
    // EListError.
    return frameIndex < FFrames.size() ? FFrames[frameIndex]->SetTXXX(description, text) : nullptr;
}

TStorageStreamFrame* TStorageStreamFramesBase::SetUFID(const QString& frameID, const QString& ownerIdentifier,
                                                       const QString& identifier) {
    return FrameExistsOrAdd(frameID)->SetUFID(ownerIdentifier, identifier);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetUFID(uint32_t frameIndex, const QString& ownerIdentifier,
                                                       const QString& identifier) {
    return Frames(frameIndex)->SetUFID(ownerIdentifier, identifier);
}

QString TStorageStreamFramesBase::GetUFID(const QString& frameID, QString& ownerIdentifier) {
    ownerIdentifier.clear();
    TStorageStreamFrame* frame = FindFrame(frameID);
    return frame ? frame->GetUFID(ownerIdentifier) : QString();
}

QString TStorageStreamFramesBase::GetUFID(uint32_t frameIndex, QString& ownerIdentifier) {
    return Frames(frameIndex)->GetUFID(ownerIdentifier);
}

// The identifier's raw bytes after the owner text, zero bytes included, unlike GetUFID which
// strips them.
QByteArray TStorageStreamFramesBase::GetUFIDBytes(uint32_t frameIndex, QString& ownerIdentifier) {
    return Frames(frameIndex)->GetUFIDBytes(ownerIdentifier);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetBytes(const QString& frameID, const QByteArray& bytes) {
    return FrameExistsOrAdd(frameID)->SetBytes(bytes);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetBytes(uint32_t frameIndex, const QByteArray& bytes) {
    return Frames(frameIndex)->SetBytes(bytes);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetBytes(const QString& frameID, const void* data,
                                                        int64_t size) {
    return FrameExistsOrAdd(frameID)->SetBytes(data, size);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetBytes(uint32_t frameIndex, const void* data, int64_t size) {
    return Frames(frameIndex)->SetBytes(data, size);
}

QByteArray TStorageStreamFramesBase::GetBytes(uint32_t frameIndex) {
    return Frames(frameIndex)->GetBytes();
}

TStorageStreamFrame* TStorageStreamFramesBase::SetStream(const QString& frameID, TStream& stream) {
    return FrameExistsOrAdd(frameID)->SetStream(stream);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetStream(uint32_t frameIndex, TStream& stream) {
    return Frames(frameIndex)->SetStream(stream);
}

// Null when no frame has this ID in the current group; otherwise a window onto that frame's
// payload, valid while the frame keeps that payload.
std::unique_ptr<TVirtualMemoryStream> TStorageStreamFramesBase::GetStream(const QString& frameID) {
    TStorageStreamFrame* frame = FindFrame(frameID);
    return frame ? frame->GetStream() : nullptr;
}

std::unique_ptr<TVirtualMemoryStream> TStorageStreamFramesBase::GetStream(uint32_t frameIndex) {
    return Frames(frameIndex)->GetStream();
}

TStorageStreamFrame* TStorageStreamFramesBase::SetGEOB(const QString& frameID, const QString& mimeType,
                                                       const QString& fileName, const QString& description,
                                                       const QByteArray& object) {
    return FrameExistsOrAdd(frameID)->SetGEOB(mimeType, fileName, description, object);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetGEOB(uint32_t frameIndex, const QString& mimeType,
                                                       const QString& fileName, const QString& description,
                                                       const QByteArray& object) {
    return Frames(frameIndex)->SetGEOB(mimeType, fileName, description, object);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetGEOB(const QString& frameID, const QString& mimeType,
                                                       const QString& fileName, const QString& description,
                                                       TStream& object) {
    return FrameExistsOrAdd(frameID)->SetGEOB(mimeType, fileName, description, object);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetGEOB(uint32_t frameIndex, const QString& mimeType,
                                                       const QString& fileName, const QString& description,
                                                       TStream& object) {
    return Frames(frameIndex)->SetGEOB(mimeType, fileName, description, object);
}

QByteArray TStorageStreamFramesBase::GetGEOB(const QString& frameID, QString& mimeType, QString& fileName,
                                             QString& description) {
    mimeType.clear();
    fileName.clear();
    description.clear();
    TStorageStreamFrame* frame = FindFrame(frameID);
    return frame ? frame->GetGEOB(mimeType, fileName, description) : QByteArray();
}

QByteArray TStorageStreamFramesBase::GetGEOB(uint32_t frameIndex, QString& mimeType, QString& fileName,
                                             QString& description) {
    return Frames(frameIndex)->GetGEOB(mimeType, fileName, description);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetGEOBStream(const QString& frameID, const QString& mimeType,
                                                             const QString& fileName,
                                                             const QString& description, TStream& object) {
    return FrameExistsOrAdd(frameID)->SetGEOBStream(mimeType, fileName, description, object);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetGEOBStream(uint32_t frameIndex, const QString& mimeType,
                                                             const QString& fileName,
                                                             const QString& description, TStream& object) {
    return Frames(frameIndex)->SetGEOBStream(mimeType, fileName, description, object);
}

std::unique_ptr<TVirtualMemoryStream> TStorageStreamFramesBase::GetGEOBStream(const QString& frameID,
                                                                              QString& mimeType,
                                                                              QString& fileName,
                                                                              QString& description) {
    mimeType.clear();
    fileName.clear();
    description.clear();
    TStorageStreamFrame* frame = FindFrame(frameID);
    return frame ? frame->GetGEOBStream(mimeType, fileName, description) : nullptr;
}

std::unique_ptr<TVirtualMemoryStream> TStorageStreamFramesBase::GetGEOBStream(uint32_t frameIndex,
                                                                              QString& mimeType,
                                                                              QString& fileName,
                                                                              QString& description) {
    return Frames(frameIndex)->GetGEOBStream(mimeType, fileName, description);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetGEOBFromFile(const QString& frameID,
                                                               const QString& mimeType,
                                                               const QString& fileName,
                                                               const QString& description,
                                                               const QString& objectFileName) {
    // Hands the file name to the frame's SetGEOB overload that takes a name, which copies the
    // file's bytes into the payload after the header; the frame's own SetGEOBFromFile instead
    // keeps the file open as an external object.
    return FrameExistsOrAdd(frameID)->SetGEOB(mimeType, fileName, description, objectFileName);
}

TStorageStreamFrame* TStorageStreamFramesBase::SetGEOBFromFile(uint32_t frameIndex, const QString& mimeType,
                                                               const QString& fileName,
                                                               const QString& description,
                                                               const QString& objectFileName) {
    return Frames(frameIndex)->SetGEOB(mimeType, fileName, description, objectFileName);
}

TStorageStreamFrame* TStorageStreamFramesBase::GetGEOBToFile(const QString& frameID,
                                                             const QString& targetFileName, QString& mimeType,
                                                             QString& fileName, QString& description) {
    TStorageStreamFrame* frame = FindFrame(frameID);
    return frame ? frame->GetGEOBToFile(targetFileName, mimeType, fileName, description) : nullptr;
}

TStorageStreamFrame* TStorageStreamFramesBase::GetGEOBToFile(uint32_t frameIndex,
                                                             const QString& targetFileName, QString& mimeType,
                                                             QString& fileName, QString& description) {
    return Frames(frameIndex)->GetGEOBToFile(targetFileName, mimeType, fileName, description);
}

// ---- TStorageStreamFramesBase: searches by a second key

int TStorageStreamFramesBase::FindTextInformationFrame(const QString& frameID, const QString& description) {
    // Unlike FrameExists, the ID test here ignores the group identifier; the description is
    // compared case-sensitively, as in the URL-link search, while the TXXX, comment and UFID
    // searches ignore case.
    for (size_t i = 0; i < FFrames.size(); ++i) {
        if (FFrames[i]->ID != frameID) continue;
        QString d;
        FFrames[i]->GetTextInformation(d);
        if (d == description) return int(i);
    }
    return -1;
}

int TStorageStreamFramesBase::FindTXXXByDescription(const QString& description, QString& text) {
    for (size_t i = 0; i < FFrames.size(); ++i) {
        if (FFrames[i]->ID != QLatin1String("TXXX")) continue;
        QString d;
        // A TXXX payload written by SetTXXX has no second encoding byte: ReadTwoTexts meets FF,
        // which is above 3, keeps encoding 1, and the encoding-1 reader then skips the FF FE mark.
        const QString t = FFrames[i]->GetTextInformation(d);
        if (d.compare(description, Qt::CaseInsensitive) == 0) {
            text = t;
            return int(i);
        }
    }
    return -1;
}

// Rewrites the first TXXX frame whose description matches without regard to case, or appends one
// in the current group; the stored description then takes the case given here.
TStorageStreamFrame* TStorageStreamFramesBase::SetTXXXByDescription(const QString& description,
                                                                    const QString& text) {
    QString old;
    const int i = FindTXXXByDescription(description, old);
    TStorageStreamFrame* frame = i >= 0 ? FFrames[size_t(i)].get() : AddFrame(QStringLiteral("TXXX"));
    return frame->SetTXXX(description, text);
}

int TStorageStreamFramesBase::FindCommentByDescription(const QString& description, TLanguageID& languageID,
                                                       QString& comment) {
    for (size_t i = 0; i < FFrames.size(); ++i) {
        if (FFrames[i]->ID != QLatin1String("Comment")) continue;
        QString d;
        TLanguageID l;
        const QString c = FFrames[i]->GetComment(l, d);
        if (d.compare(description, Qt::CaseInsensitive) == 0) {
            languageID = l;
            comment = c;
            return int(i);
        }
    }
    return -1;
}

// As with TXXX, the first comment whose description matches without regard to case is rewritten,
// its language included, or a new "Comment" frame is appended.
TStorageStreamFrame* TStorageStreamFramesBase::SetCommentByDescription(const QString& description,
                                                                       const TLanguageID& languageID,
                                                                       const QString& comment) {
    TLanguageID oldLanguage;
    QString oldComment;
    const int i = FindCommentByDescription(description, oldLanguage, oldComment);
    TStorageStreamFrame* frame = i >= 0 ? FFrames[size_t(i)].get() : AddFrame(QStringLiteral("Comment"));
    return frame->SetComment(comment, languageID, description);
}

// The description must match exactly, case included, unlike the TXXX and comment searches.
int TStorageStreamFramesBase::FindUserDefinedURLLinkByDescription(const QString& description, QString& url) {
    for (size_t i = 0; i < FFrames.size(); ++i) {
        if (FFrames[i]->ID != QLatin1String("WXXX")) continue;
        QString d;
        const QString u = FFrames[i]->GetUserDefinedURLLink(d);
        if (d == description) {
            url = u;
            return int(i);
        }
    }
    return -1;
}

TStorageStreamFrame* TStorageStreamFramesBase::SetUserDefinedURLLinkByDescription(const QString& description,
                                                                                  const QString& url) {
    QString old;
    const int i = FindUserDefinedURLLinkByDescription(description, old);
    TStorageStreamFrame* frame = i >= 0 ? FFrames[size_t(i)].get() : AddFrame(QStringLiteral("WXXX"));
    return frame->SetUserDefinedURLLink(url, description);
}

// Owner identifiers are compared without regard to case; the identifier returned has its zero
// bytes removed by GetUFID.
int TStorageStreamFramesBase::FindUFIDByOwnerIdentifier(const QString& ownerIdentifier, QString& identifier) {
    for (size_t i = 0; i < FFrames.size(); ++i) {
        if (FFrames[i]->ID != QLatin1String("UFID")) continue;
        QString owner;
        const QString id = FFrames[i]->GetUFID(owner);
        if (owner.compare(ownerIdentifier, Qt::CaseInsensitive) == 0) {
            identifier = id;
            return int(i);
        }
    }
    return -1;
}

TStorageStreamFrame* TStorageStreamFramesBase::SetUFIDByOwnerIdentifier(const QString& ownerIdentifier,
                                                                        const QString& identifier) {
    QString old;
    const int i = FindUFIDByOwnerIdentifier(ownerIdentifier, old);
    TStorageStreamFrame* frame = i >= 0 ? FFrames[size_t(i)].get() : AddFrame(QStringLiteral("UFID"));
    return frame->SetUFID(ownerIdentifier, identifier);
}

// ---- TStorageStreamFrame: structure

TStorageStreamFrame::TStorageStreamFrame() : FStream(std::make_unique<TMemoryStream>()) {}

// The payload is a window of streamSize bytes from startPosition in source; no bytes are copied.
TStorageStreamFrame::TStorageStreamFrame(TWindowSourceRef source, int64_t startPosition, int64_t streamSize)
    : FStream(std::make_unique<TVirtualMemoryStream>(std::move(source), startPosition, streamSize)) {}

// Calls Release on the source behind earlier payload windows and on the file source before the
// references go; the payload stream and sub-frames are freed with the members.
TStorageStreamFrame::~TStorageStreamFrame() {
    if (FPayloadSource) FPayloadSource->Release();
    if (FSourceStreamFile) FSourceStreamFile->Release();
}

// A payload counts as a window when it is a TVirtualMemoryStream; MakeMemoryPayload, Deflash and
// Assign each decide on this test.
bool TStorageStreamFrame::IsWindow() const {
    return dynamic_cast<TVirtualMemoryStream*>(FStream.get()) != nullptr;
}

// Setting 0 leaves GroupingIdentity as it was, so clearing the identifier does not clear the flag.
void TStorageStreamFrame::SetGroupIdentifier(int64_t value) {
    FGroupIdentifier = value;
    if (value != 0) GroupingIdentity = true;
}

// FPayloadSource refers to the payload stream about to be destroyed, so it is released and
// forgotten first; the next WindowOntoPayload builds a fresh source for the new payload.
void TStorageStreamFrame::ReplacePayload(std::unique_ptr<TMemoryStream> payload) {
    if (FPayloadSource) FPayloadSource->Release();
    FPayloadSource.reset();
    FStream = std::move(payload);
}

// Writers call this before clearing so that writing never reaches a window's source; a payload
// already in memory is kept and reused.
void TStorageStreamFrame::MakeMemoryPayload() {
    if (IsWindow()) ReplacePayload(std::make_unique<TMemoryStream>());
}

// FrameType, Index, Parent and the root link are kept, so a cleared frame stays in its list;
// sub-frames are deleted and every source reference is dropped.
void TStorageStreamFrame::Clear() {
    ID.clear();
    Size = 0;
    Flags = 0;
    Compressed = Encrypted = GroupingIdentity = DataLengthIndicator = false;
    ParentFrame = CRCWrite = CRCPresent = false;
    FGroupIdentifier = 0;
    EncryptionMethod = 0;
    DataLengthIndicatorValue = 0;
    CRC32Value = 0;
    MakeMemoryPayload();
    FStream->Clear();
    FSourceGEOBStream.reset();
    if (FSourceStreamFile) FSourceStreamFile->Release();
    FSourceStreamFile.reset();
    FSourceFileName.clear();
    DeleteAllFrames();
}

// Clears first, so a null source leaves an empty frame. Header fields, the payload and the whole
// sub-frame tree are copied; Index and Parent stay those of this frame.
bool TStorageStreamFrame::Assign(const TStorageStreamFrame* source) {
    Clear();
    if (!source) return false;
    ID = source->ID;
    Size = source->Size;
    FrameType = source->FrameType;
    Flags = source->Flags;
    Compressed = source->Compressed;
    Encrypted = source->Encrypted;
    GroupingIdentity = source->GroupingIdentity;
    ParentFrame = source->ParentFrame;
    DataLengthIndicator = source->DataLengthIndicator;
    FGroupIdentifier = source->FGroupIdentifier;
    EncryptionMethod = source->EncryptionMethod;
    DataLengthIndicatorValue = source->DataLengthIndicatorValue;
    CRCPresent = source->CRCPresent;
    CRCWrite = source->CRCWrite;
    CRC32Value = source->CRC32Value;
    try {
        // A payload that came from a file gets its own handle opened on the same file name, so the
        // copy does not hold the source's file reference.
        if (source->FSourceStreamFile && source->FSourceStreamFile->Stream()) {
            FSourceStreamFile = OpenFileSource(source->FSourceFileName);
            FSourceFileName = source->FSourceFileName;
        }
    } catch (const std::exception&) {
        // The copy goes without the file; its windows then read as empty.
    }
    // What read from the source's own file reads from the copy's.
    auto sameSource = [&](const TWindowSourceRef& s) {
        // Windows and the external object that point at the source's file are moved to the copy's
        // own file; any other source is shared as is, so a borrowed stream must outlive both
        // frames. When the reopen failed, FSourceStreamFile is empty and such windows get no
        // source.
        return s && s == source->FSourceStreamFile ? FSourceStreamFile : s;
    };
    if (auto* window = dynamic_cast<TVirtualMemoryStream*>(source->FStream.get())) {
        // A window without a source is copied with length 0 whatever length it states.
        ReplacePayload(std::make_unique<TVirtualMemoryStream>(
            sameSource(window->Source()), window->StartPosition(), window->Source() ? window->Size() : 0));
    } else {
        try {
            // A failed copy is swallowed, leaving whatever was written so far.
            if (source->FStream->Size() > 0) FStream->CopyFrom(*source->FStream, 0);
        } catch (const std::exception&) {
        }
        // Both payloads are rewound so later reads start at the first byte.
        source->FStream->SetPosition(0);
        FStream->SetPosition(0);
    }
    FSourceGEOBStream = sameSource(source->FSourceGEOBStream);
    // Each copied sub-frame first takes this frame's GroupingContext through AddFrame, then its
    // Assign overwrites the group identifier with the source's.
    for (const auto& sub : source->FFrames)
        AddFrame(sub->ID)->Assign(sub.get());
    return false;
}

// Frees this frame through its parent's list, so the object is gone when the call returns; a frame
// without a Parent is left alone.
void TStorageStreamFrame::Delete() {
    if (Parent) Parent->DeleteFrame(int64_t(Index));
}

// Turns a window into an in-memory copy, cutting the tie to the window's source so the source may
// close afterwards. Returns false only when the payload already is memory.
bool TStorageStreamFrame::Deflash() {
    if (!IsWindow()) return false;
    auto memory = std::make_unique<TMemoryStream>();
    try {
        FStream->SaveToStream(*memory);
    } catch (const std::exception&) {
        // A failed read leaves an empty payload rather than a partial one.
        memory->Clear();
    }
    memory->SetPosition(0);
    ReplacePayload(std::move(memory));
    return true;
}

// Starts from all ones and inverts at the end. When ExternalObjectSource gives a stream, its bytes
// are hashed straight after the payload, so the value covers both. Any exception gives 0.
uint32_t TStorageStreamFrame::CalculateCRC32() {
    try {
        uint32_t crc = 0xFFFFFFFFu;
        FStream->SetPosition(0);
        CRC32UpdateFromStream(*FStream, crc);
        FStream->SetPosition(0);
        if (TStream* object = ExternalObjectSource()) {
            object->SetPosition(0);
            CRC32UpdateFromStream(*object, crc);
        }
        return ~crc;
    } catch (const std::exception&) {
        return 0;
    }
}

// Packs at level 9 into a new memory stream. An empty payload or empty output leaves the frame as
// it was and returns false; on success the payload is memory even if it was a window.
bool TStorageStreamFrame::Compress() {
    try {
        const int64_t length = FStream->Size();
        if (length == 0) return false;
        auto packed = std::make_unique<TMemoryStream>();
        ZCompressStream(*FStream, *packed, 9);
        FStream->SetPosition(0);
        if (packed->Size() == 0) return false;
        packed->SetPosition(0);
        ReplacePayload(std::move(packed));
        // The plain length is kept so DeCompress can bound inflation through InflateLimit.
        DataLengthIndicatorValue = length;
        Compressed = true;
        DataLengthIndicator = true;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {
// Deflate expands at most about 1032 to 1; a stated uncompressed length
// bounds it further.
int64_t InflateLimit(int64_t packedSize, bool lengthKnown, int64_t length) {
    // A packed size of 100 gives 100 * 1032 + 1024 = 104224 bytes at most, and with a stated
    // length of 5000 the limit is 5000. When the product would pass the int64_t maximum the bound
    // is that maximum, and a negative stated length is ignored.
    constexpr int64_t MaxRatio = 1032;
    const int64_t bound = packedSize > (std::numeric_limits<int64_t>::max() - 1024) / MaxRatio
                              ? std::numeric_limits<int64_t>::max()
                              : packedSize * MaxRatio + 1024;
    return lengthKnown && length >= 0 ? std::min(bound, length) : bound;
}
} // namespace

// On any exception the frame keeps its packed payload and flags, with the payload rewound.
// Compressed and DataLengthIndicator are cleared together, as the stated length described the
// plain form of the packed bytes.
bool TStorageStreamFrame::DeCompress() {
    try {
        const int64_t packedSize = FStream->Size();
        if (packedSize == 0) return false;
        auto plain = std::make_unique<TMemoryStream>();
        ZDecompressStream(*FStream, *plain,
                          InflateLimit(packedSize, DataLengthIndicator, DataLengthIndicatorValue));
        FStream->SetPosition(0);
        plain->SetPosition(0);
        ReplacePayload(std::move(plain));
        Compressed = false;
        DataLengthIndicator = false;
        return true;
    } catch (const std::exception&) {
        FStream->SetPosition(0);
        return false;
    }
}

// The frame stays compressed. Inflation goes into a temporary memory stream first, so nothing
// reaches the caller's stream when it throws.
bool TStorageStreamFrame::DeCompressToStream(TStream& unCompressedStream) {
    try {
        const int64_t packedSize = FStream->Size();
        if (packedSize == 0) return false;
        TMemoryStream plain;
        ZDecompressStream(*FStream, plain,
                          InflateLimit(packedSize, DataLengthIndicator, DataLengthIndicatorValue));
        FStream->SetPosition(0);
        if (plain.Size() > 0) unCompressedStream.CopyFrom(plain, 0);
        return true;
    } catch (const std::exception&) {
        FStream->SetPosition(0);
        return false;
    }
}

// The CRC bit comes from CRCWrite while DecodeFlags1 sets CRCPresent from it, so a CRC found on
// load is written back only when CRCWrite is set.
uint16_t TStorageStreamFrame::EncodeFlags1() const {
    return uint16_t((CRCWrite ? ssffCRC : 0) | (GroupingIdentity ? ssffGroupingIdentity : 0) |
                    (Compressed ? ssffCompressed : 0) | (Encrypted ? ssffEncrypted : 0) |
                    (ParentFrame ? ssffParentFrame : 0) |
                    (DataLengthIndicator ? ssffDataLengthIndicator : 0));
}

void TStorageStreamFrame::DecodeFlags1(uint16_t flags) {
    CRCPresent = flags & ssffCRC;
    GroupingIdentity = flags & ssffGroupingIdentity;
    Compressed = flags & ssffCompressed;
    Encrypted = flags & ssffEncrypted;
    ParentFrame = flags & ssffParentFrame;
    DataLengthIndicator = flags & ssffDataLengthIndicator;
}

// ---- TStorageStreamFrame: payload access

TStorageStreamFrame* TStorageStreamFrame::WritePayload(const QByteArray& bytes, int type) {
    // Every typed setter funnels here: a window becomes memory, the content is replaced and
    // rewound, and type -1 keeps the current FrameType. Returns this for chaining, or null when
    // writing throws.
    try {
        MakeMemoryPayload();
        FStream->Clear();
        FStream->WriteBuffer(bytes.constData(), bytes.size());
        FStream->SetPosition(0);
        if (type >= 0) FrameType = TStorageStreamFrameType(type);
        return this;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Reads from position 0 up to maxBytes, where a negative value means all, and rewinds afterwards;
// any exception gives an empty array.
QByteArray TStorageStreamFrame::ReadPayload(int64_t maxBytes) {
    QByteArray bytes;
    try {
        int64_t n = FStream->Size();
        if (maxBytes >= 0) n = std::min(n, maxBytes);
        if (n <= 0) return bytes;
        bytes.resize(qsizetype(n));
        FStream->SetPosition(0);
        // The array is cut to the count ReadBufferZeroFilled returns, so a source that yields
        // fewer bytes than the window states gives a shorter result.
        bytes.resize(qsizetype(ReadBufferZeroFilled(*FStream, bytes.data(), n)));
        FStream->SetPosition(0);
    } catch (const std::exception&) {
        bytes.clear();
    }
    return bytes;
}

// Null for an offset outside the payload, and so for every offset of an empty payload. The window
// shares FPayloadSource, a borrowed reference to the current payload stream, which ReplacePayload
// releases once the payload changes.
std::unique_ptr<TVirtualMemoryStream> TStorageStreamFrame::WindowOntoPayload(int64_t offset) {
    const int64_t size = FStream->Size();
    if (offset < 0 || offset >= size) return nullptr;
    if (!FPayloadSource) FPayloadSource = BorrowedWindowSource(FStream.get());
    return std::make_unique<TVirtualMemoryStream>(FPayloadSource, offset, size - offset);
}

// Each setter writes its own width in host byte order; GetInteger later infers the width from the
// payload's length.
TStorageStreamFrame* TStorageStreamFrame::SetInteger8(uint8_t value) {
    return WritePayload(BytesOfValue(value), ssftInteger);
}

TStorageStreamFrame* TStorageStreamFrame::SetInteger16(uint16_t value) {
    return WritePayload(BytesOfValue(value), ssftInteger);
}

TStorageStreamFrame* TStorageStreamFrame::SetInteger32(int32_t value) {
    return WritePayload(BytesOfValue(value), ssftInteger);
}

TStorageStreamFrame* TStorageStreamFrame::SetInteger64(int64_t value) {
    return WritePayload(BytesOfValue(value), ssftInteger);
}

// The fixed-width getters read only the bytes they need: an 8-byte payload read by GetInteger16
// gives its first two bytes, and a shorter payload is zero-extended by ValueFromBytes.
uint8_t TStorageStreamFrame::GetInteger8() {
    return ValueFromBytes<uint8_t>(ReadPayload(1));
}
uint16_t TStorageStreamFrame::GetInteger16() {
    return ValueFromBytes<uint16_t>(ReadPayload(2));
}
int32_t TStorageStreamFrame::GetInteger32() {
    return ValueFromBytes<int32_t>(ReadPayload(4));
}
int64_t TStorageStreamFrame::GetInteger64() {
    return ValueFromBytes<int64_t>(ReadPayload(8));
}

// Reading up to 9 bytes lets a payload longer than 8 be seen as size 9 and give 0. Widths 1 and 2
// read unsigned and 4 and 8 signed: 2 bytes FF FF give 65535, 4 bytes FF FF FF FF give -1, and 3
// or 5 to 7 bytes give 0.
int64_t TStorageStreamFrame::GetInteger() {
    const QByteArray bytes = ReadPayload(9);
    switch (bytes.size()) {
    case 1:
        return ValueFromBytes<uint8_t>(bytes);
    case 2:
        return ValueFromBytes<uint16_t>(bytes);
    case 4:
        return ValueFromBytes<int32_t>(bytes);
    case 8:
        return ValueFromBytes<int64_t>(bytes);
    default:
        return 0;
    }
}

TStorageStreamFrame* TStorageStreamFrame::SetFloat32(float value) {
    return WritePayload(BytesOfValue(value), ssftFloat);
}

TStorageStreamFrame* TStorageStreamFrame::SetFloat64(double value) {
    return WritePayload(BytesOfValue(value), ssftFloat);
}

float TStorageStreamFrame::GetFloat32() {
    return ValueFromBytes<float>(ReadPayload(4));
}
double TStorageStreamFrame::GetFloat64() {
    return ValueFromBytes<double>(ReadPayload(8));
}

// Four bytes read as float and widen to double, eight read as double, and any other length, empty
// included, gives 0.
double TStorageStreamFrame::GetFloat() {
    const QByteArray bytes = ReadPayload(9);
    if (bytes.size() == 4) return ValueFromBytes<float>(bytes);
    if (bytes.size() == 8) return ValueFromBytes<double>(bytes);
    return 0.0;
}

// Encoding byte 1, byte-order mark, UTF-16LE text and two zeros; GetText takes this back as one
// piece.
TStorageStreamFrame* TStorageStreamFrame::SetText(const QString& text) {
    return WritePayload(char(1) + BOMLE + Utf16LE(text) + Zero2, ssftText);
}

TStorageStreamFrame* TStorageStreamFrame::SetTextUTF8(const QString& text) {
    return WritePayload(char(3) + text.toUtf8() + Zero1, ssftText);
}

TStorageStreamFrame* TStorageStreamFrame::SetTextANSI(const QString& text) {
    return WritePayload(char(0) + Ansi(text) + Zero1, ssftText);
}

// Every piece is read in the single encoding from the start and the pieces are joined with CR-LF:
// 00 "a" 00 "b" 00 gives "a", CR, LF, "b". A final terminator ends the loop without an extra empty
// piece, and each encoding-1 piece may carry its own byte-order mark.
QString TStorageStreamFrame::GetText() {
    const QByteArray payload = ReadPayload();
    TPayloadTextReader reader(payload);
    const int encoding = reader.ReadEncodingByte();
    QStringList texts;
    while (!reader.AtEnd())
        texts.append(reader.ReadEncodedString(encoding));
    return texts.join(QLatin1String("\r\n"));
}

TStorageStreamFrame* TStorageStreamFrame::SetURL(const QString& url) {
    return WritePayload(char(1) + BOMLE + Utf16LE(url) + Zero2, ssftURL);
}

TStorageStreamFrame* TStorageStreamFrame::SetDateTime(TDateTime value) {
    // Years 1 to 9999.
    if (!(value.Value > -693594.0 && value.Value < 2958466.0)) return nullptr;
    // Stored as single-byte text in the fixed layout of DateTimeToStorageText; out of range the
    // payload stays as it was and null is returned.
    return WritePayload(char(0) + Ansi(DateTimeToStorageText(value)) + Zero1, ssftDateTime);
}

// Unreadable fields take their fallbacks as StorageTextToDateTime sets out; the count of valid
// fields is not passed on.
TDateTime TStorageStreamFrame::GetDateTime() {
    return StorageTextToDateTime(GetText());
}

TStorageStreamFrame* TStorageStreamFrame::SetTextInformation(const QString& description,
                                                             const QString& text) {
    // Both texts are UTF-16LE without byte-order marks, each after its own encoding byte 1.
    return WritePayload(TwoTexts(1, description, text), ssftTextWithDescription);
}

TStorageStreamFrame* TStorageStreamFrame::SetTextInformationUTF8(const QString& description,
                                                                 const QString& text) {
    return WritePayload(TwoTexts(3, description, text), ssftTextWithDescription);
}

QString TStorageStreamFrame::GetTextInformation(QString& description) {
    const QByteArray payload = ReadPayload();
    TPayloadTextReader reader(payload);
    return ReadTwoTexts(reader, description);
}

TStorageStreamFrame* TStorageStreamFrame::SetTextInformationLan(const QString& description,
                                                                const TLanguageID& languageID,
                                                                const QString& text) {
    // Three language bytes come first, then the two encoded texts.
    return WritePayload(LanguageBytes(languageID) + TwoTexts(1, description, text),
                        ssftTextWithDescriptionAndLangugageID);
}

TStorageStreamFrame* TStorageStreamFrame::SetTextInformationLanUTF8(const QString& description,
                                                                    const TLanguageID& languageID,
                                                                    const QString& text) {
    return WritePayload(LanguageBytes(languageID) + TwoTexts(3, description, text),
                        ssftTextWithDescriptionAndLangugageID);
}

// Language from the first three bytes and texts from offset 3; a payload shorter than 3 gives a
// zero-padded language and empty texts.
QString TStorageStreamFrame::GetTextInformationLan(TLanguageID& languageID, QString& description) {
    const QByteArray payload = ReadPayload();
    languageID = ReadLanguage(payload);
    TPayloadTextReader reader(payload, 3);
    return ReadTwoTexts(reader, description);
}

TStorageStreamFrame* TStorageStreamFrame::SetComment(const QString& comment, const TLanguageID& languageID,
                                                     const QString& description) {
    // The comment is stored as the second text, after the description.
    return SetTextInformationLan(description, languageID, comment);
}

QString TStorageStreamFrame::GetComment(TLanguageID& languageID, QString& description) {
    return GetTextInformationLan(languageID, description);
}

TStorageStreamFrame* TStorageStreamFrame::SetUserDefinedURLLink(const QString& url,
                                                                const QString& description) {
    // Description first, URL second, the layout of SetTextInformation, which GetUserDefinedURLLink
    // reads back through GetTextInformation.
    return WritePayload(TwoTexts(1, description, url), ssftUserDefinedURL);
}

TStorageStreamFrame* TStorageStreamFrame::SetUserDefinedURLLinkUTF8(const QString& url,
                                                                    const QString& description) {
    // The URL has no encoding byte of its own; ReadTwoTexts keeps encoding 3 for it when its first
    // byte is above 3.
    return WritePayload(char(3) + description.toUtf8() + Zero1 + url.toUtf8() + Zero1, ssftUserDefinedURL);
}

QString TStorageStreamFrame::GetUserDefinedURLLink(QString& description) {
    return GetTextInformation(description);
}

TStorageStreamFrame* TStorageStreamFrame::SetTXXX(const QString& description, const QString& text) {
    // The second text has a byte-order mark but no encoding byte, and type -1 leaves FrameType
    // unchanged.
    return WritePayload(char(1) + BOMLE + Utf16LE(description) + Zero2 + BOMLE + Utf16LE(text) + Zero2, -1);
}

TStorageStreamFrame* TStorageStreamFrame::SetUFID(const QString& ownerIdentifier, const QString& identifier) {
    // Owner as low bytes with a zero terminator, then the identifier's low bytes with none, so the
    // reader takes the rest of the payload as the identifier.
    return WritePayload(LowBytes(ownerIdentifier) + Zero1 + LowBytes(identifier), ssftTextUFID);
}

// No encoding byte is expected: the owner is read as single-byte text from position 0.
QByteArray TStorageStreamFrame::GetUFIDBytes(QString& ownerIdentifier) {
    const QByteArray payload = ReadPayload();
    TPayloadTextReader reader(payload);
    ownerIdentifier = reader.ReadEncodedString(0);
    return reader.Rest();
}

QString TStorageStreamFrame::GetUFID(QString& ownerIdentifier) {
    QByteArray bytes = GetUFIDBytes(ownerIdentifier);
    // Every zero byte in the identifier is removed before the Latin-1 decode, so "a", 00, "b"
    // becomes "ab".
    bytes.removeIf([](char c) { return c == 0; });
    return QString::fromLatin1(bytes);
}

TStorageStreamFrame* TStorageStreamFrame::SetBytes(const QByteArray& bytes) {
    return WritePayload(bytes, ssftBinary);
}

TStorageStreamFrame* TStorageStreamFrame::SetBytes(const void* data, int64_t size) {
    // A negative size, a null pointer with a positive size, or a size beyond qsizetype gives null
    // and leaves the payload unchanged; a null pointer with size 0 writes an empty payload.
    if (size < 0 || (size > 0 && !data) || size > std::numeric_limits<qsizetype>::max()) return nullptr;
    // fromRawData does not copy, but WritePayload copies into the payload before returning, so
    // data needs to live only for this call.
    return WritePayload(QByteArray::fromRawData(static_cast<const char*>(data), qsizetype(size)), ssftBinary);
}

QByteArray TStorageStreamFrame::GetBytes() {
    return ReadPayload();
}

// Borrows the caller's stream as a window over its size at this moment, copying nothing; the
// stream must stay alive while the payload is read, and later growth is not seen.
TStorageStreamFrame* TStorageStreamFrame::SetStream(TStream& stream) {
    try {
        ReplacePayload(
            std::make_unique<TVirtualMemoryStream>(BorrowedWindowSource(&stream), 0, stream.Size()));
        FrameType = ssftBinary;
        return this;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Null for an empty payload.
std::unique_ptr<TVirtualMemoryStream> TStorageStreamFrame::GetStream() {
    return WindowOntoPayload(0);
}

TStorageStreamFrame* TStorageStreamFrame::SetGEOB(const QString& mimeType, const QString& fileName,
                                                  const QString& description, const QByteArray& object) {
    // Header and object bytes are both kept in the payload, so GetGEOB finds the object after the
    // header.
    return WritePayload(GEOBHeader(mimeType, fileName, description) + object, ssftBinaryGEOB);
}

TStorageStreamFrame* TStorageStreamFrame::SetGEOB(const QString& mimeType, const QString& fileName,
                                                  const QString& description, TStream& object) {
    // The header is written through WritePayload, then the object's content is copied in after it,
    // unlike SetGEOBStream which keeps only a reference to the object.
    if (!WritePayload(GEOBHeader(mimeType, fileName, description), ssftBinaryGEOB)) return nullptr;
    try {
        FStream->Seek(0, soEnd);
        if (object.Size() > 0) FStream->CopyFrom(object, 0);
        FStream->SetPosition(0);
        return this;
    } catch (const std::exception&) {
        return nullptr;
    }
}

TStorageStreamFrame* TStorageStreamFrame::SetGEOB(const QString& mimeType, const QString& fileName,
                                                  const QString& description, const QString& objectFileName) {
    try {
        // The file is only open while its bytes are copied; a file that cannot be opened gives
        // null.
        TFileStream file(objectFileName, fmOpenRead);
        return SetGEOB(mimeType, fileName, description, file);
    } catch (const std::exception&) {
        return nullptr;
    }
}

int64_t TStorageStreamFrame::ParseGEOB(const QByteArray& payload, QString& mimeType, QString& fileName,
                                       QString& description) {
    // Returns where the object bytes start. The MIME type is single-byte, then the file name and
    // description use the leading encoding: for MIME type "a", file name "f" and an empty
    // description, GEOBHeader writes 01 61 00 66 00 00 00 00 00, so the object starts at offset 9.
    TPayloadTextReader reader(payload);
    const int encoding = reader.ReadEncodingByte();
    mimeType = reader.ReadEncodedString(0);
    fileName = reader.ReadEncodedString(encoding);
    description = reader.ReadEncodedString(encoding);
    return std::min(reader.Position(), payload.size());
}

QByteArray TStorageStreamFrame::GetGEOB(QString& mimeType, QString& fileName, QString& description) {
    const QByteArray payload = ReadPayload();
    const int64_t offset = ParseGEOB(payload, mimeType, fileName, description);
    // Only the payload is read, so an object held outside it by SetGEOBStream or SetGEOBFromFile
    // is not part of the result.
    return payload.mid(qsizetype(offset));
}

TStorageStreamFrame* TStorageStreamFrame::SetGEOBStream(const QString& mimeType, const QString& fileName,
                                                        const QString& description, TStream& object) {
    // The payload holds just the header; the object stays in the caller's stream, kept through a
    // borrowed FSourceGEOBStream, so that stream must outlive the frame's use of it.
    if (!WritePayload(GEOBHeader(mimeType, fileName, description), ssftBinaryGEOB)) return nullptr;
    FSourceGEOBStream = BorrowedWindowSource(&object);
    return this;
}

std::unique_ptr<TVirtualMemoryStream> TStorageStreamFrame::GetGEOBStream(QString& mimeType, QString& fileName,
                                                                         QString& description) {
    const QByteArray payload = ReadPayload();
    // The window starts after the header, so it is null when no object bytes follow the header in
    // the payload.
    return WindowOntoPayload(ParseGEOB(payload, mimeType, fileName, description));
}

TStorageStreamFrame* TStorageStreamFrame::SetGEOBFromFile(const QString& mimeType, const QString& fileName,
                                                          const QString& description,
                                                          const QString& objectFileName) {
    // The file is opened before the payload is touched, so a file that cannot be opened leaves the
    // frame as it was.
    TWindowSourceRef file;
    try {
        file = OpenFileSource(objectFileName);
    } catch (const std::exception&) {
        return nullptr;
    }
    // The same file reference becomes both FSourceStreamFile, which Clear, the destructor and
    // Assign handle, and the GEOB object source; any earlier file source is released first.
    if (!WritePayload(GEOBHeader(mimeType, fileName, description), ssftBinaryGEOB)) return nullptr;
    if (FSourceStreamFile) FSourceStreamFile->Release();
    FSourceStreamFile = file;
    FSourceFileName = objectFileName;
    FSourceGEOBStream = file;
    return this;
}

TStorageStreamFrame* TStorageStreamFrame::GetGEOBToFile(const QString& targetFileName, QString& mimeType,
                                                        QString& fileName, QString& description) {
    // An empty payload gives null with the out values untouched; only object bytes inside the
    // payload are written out.
    const QByteArray payload = ReadPayload();
    if (payload.isEmpty()) return nullptr;
    const QByteArray object = payload.mid(qsizetype(ParseGEOB(payload, mimeType, fileName, description)));
    try {
        // Commit is called only after WriteBuffer returns, and an exception from either gives
        // null.
        TAtomicFileStream file(targetFileName);
        file.WriteBuffer(object.constData(), object.size());
        file.Commit();
        return this;
    } catch (const std::exception&) {
        return nullptr;
    }
}
