/*
 * Reads and writes the EXIF and XMP metadata of picture files through exiv2. TExifData keeps one
 * exiv2 EXIF set and one XMP set in its Private part. LoadFromGraphic fills both from a file
 * through TRegularFileIo; it parses again as long as a parse touches pages that were not read yet,
 * and rebuilds the EXIF block when exiv2 warned while reading it. SaveToGraphic and
 * SaveToGraphicData put both sets into JPEG bytes. Getters decode tags into strings, numbers and
 * dates. Setters replace every entry with a key, and some of them mirror the value into XMP
 * according to FXMPWritePolicy.
 */
#include "platform/ExifData.h"

#include "platform/FileNames.h"
#include "platform/FilePages.h"
#include "platform/Streams.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <exiv2/exiv2.hpp>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keys of the tags this class reads and writes by name.
const char KeyOrientation[] = "Exif.Image.Orientation";
const char KeyDateTime[] = "Exif.Image.DateTime";
const char KeySubSecTime[] = "Exif.Photo.SubSecTime";
const char KeyFlash[] = "Exif.Photo.Flash";
const char KeyXPTitle[] = "Exif.Image.XPTitle";
const char KeyXPComment[] = "Exif.Image.XPComment";
const char KeyXPAuthor[] = "Exif.Image.XPAuthor";
const char KeyXPKeywords[] = "Exif.Image.XPKeywords";
const char KeyXPSubject[] = "Exif.Image.XPSubject";
const char KeyArtist[] = "Exif.Image.Artist";
const char KeyCopyright[] = "Exif.Image.Copyright";
const char KeyImageDescription[] = "Exif.Image.ImageDescription";
const char KeyUserComment[] = "Exif.Photo.UserComment";

// XMP counterparts kept in step with the EXIF tags.
enum TXmpShape { xsLangAlt, xsSeq, xsBag, xsText };
// Shape selects which exiv2 value type PutXmp builds for Key.
struct TXmpMapping {
    const char* Key;
    TXmpShape Shape;
};
const TXmpMapping XmpTitle{"Xmp.dc.title", xsLangAlt};
const TXmpMapping XmpCreator{"Xmp.dc.creator", xsSeq};
const TXmpMapping XmpRights{"Xmp.dc.rights", xsLangAlt};
const TXmpMapping XmpDescription{"Xmp.dc.description", xsLangAlt};
const TXmpMapping XmpUserComment{"Xmp.exif.UserComment", xsLangAlt};
const TXmpMapping XmpKeywords{"Xmp.dc.subject", xsBag};
const TXmpMapping XmpOrientation{"Xmp.tiff.Orientation", xsText};

// Serialises XMP namespace registration across threads through the callback passed to
// XmpParser::initialize; the void pointer is the unused data argument.
std::mutex XmpRegistrationLock;

void LockXmpRegistration(void*, bool lock) {
    if (lock)
        XmpRegistrationLock.lock();
    else
        XmpRegistrationLock.unlock();
}

// Ensures InitializeExifLibrary configures exiv2 only once per process, however many threads
// construct TExifData.
std::once_flag ExifLibraryOnce;

// The warnings exiv2 gave on this thread since the count was last reset: a
// directory it could read only in part (an entry of an unknown type, a
// directory at an odd offset, a value outside the block).
thread_local int ExifReadWarnings = 0;

// Every message at warn level or above adds to this thread's count; LoadFromGraphic resets the
// count before each parse, so loads running on other threads do not add to it.
void CountExifMessage(int level, const char*) {
    if (level >= Exiv2::LogMsg::warn) ++ExifReadWarnings;
}

// Accepts the numeric TIFF type ids from unsignedByte through tiffIfd and the three 64-bit ones;
// every other exiv2 type id is rejected.
bool IsTiffType(Exiv2::TypeId type) {
    return (type >= Exiv2::unsignedByte && type <= Exiv2::tiffIfd) || type == Exiv2::unsignedLongLong ||
           type == Exiv2::signedLongLong || type == Exiv2::tiffIfd8;
}

// A clean block from what exiv2 could read of a damaged one: only the tags of
// a known type, encoded anew, so that the block written later is laid out by
// exiv2 rather than copied with its faults. What cannot be encoded stays out.
Exiv2::ExifData CleanExif(const Exiv2::ExifData& damaged) {
    // Tags of a rejected type and tags with no data are dropped before the block is encoded.
    Exiv2::ExifData readable;
    for (const Exiv2::Exifdatum& datum : damaged)
        if (IsTiffType(datum.typeId()) && datum.size() > 0) readable.add(datum);
    // Encoding little-endian and decoding the result again gives the entries exiv2's own layout;
    // an empty blob yields an empty set.
    try {
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, readable);
        Exiv2::ExifData rebuilt;
        if (!blob.empty()) Exiv2::ExifParser::decode(rebuilt, blob.data(), uint32_t(blob.size()));
        return rebuilt;
    } catch (const std::exception&) {
        // When encoding or decoding throws, the filtered tags are kept as they are.
        return readable;
    }
}

// Set by tests while other threads may read metadata (the picture list's).
std::mutex ExifReadHookLock;
// Held through a shared_ptr, so a caller copies it under the lock and invokes it outside;
// replacing the hook while a call is running does not destroy that call's function.
std::shared_ptr<const std::function<void(TExifReadStage)>> ExifReadHook;

void CallExifReadHook(TExifReadStage stage) {
    std::shared_ptr<const std::function<void(TExifReadStage)>> hook;
    {
        const std::lock_guard<std::mutex> lock(ExifReadHookLock);
        hook = ExifReadHook;
    }
    if (hook) (*hook)(stage);
}

// What exiv2 parses as one block (a TIFF and the raw formats built on it)
// it addresses with 32-bit offsets and sizes: a larger file is seen as its
// first 4 GiB, which is all such offsets reach.
constexpr size_t MaxBlockBytes = UINT32_MAX;

// A regular file for exiv2 to read, opened once (OpenRegularFile): exiv2's
// own file access would open the name, and wait for good on a named pipe.
// Read only; what it would write is refused. Its size is taken once. What
// exiv2 parses as one block it asks to map: it gets a TFilePages of the
// file instead, whose pages are read where exiv2 looked (ReadTouched), and
// which stays for the next parse until the stream goes.
class TRegularFileIo : public Exiv2::BasicIo {
public:
    // The size comes from fstat and is capped at MaxBlockBytes; when fstat fails or the file is
    // empty, FSize stays 0, so mmap returns null and read refuses every count above zero.
    TRegularFileIo(FILE* file, std::string path) : FFile(file), FPath(std::move(path)) {
        struct stat st {};
        if (::fstat(::fileno(FFile), &st) == 0 && st.st_size > 0)
            FSize = std::min(size_t(st.st_size), MaxBlockBytes);
    }
    // The stream owns the FILE, and closing it also closes the descriptor it was opened on.
    ~TRegularFileIo() override { std::fclose(FFile); }
    // Rewinds instead of reopening by name; close does nothing, so the file stays open for every
    // later call.
    int open() override {
        std::rewind(FFile);
        return 0;
    }
    int close() override { return 0; }
    // Writes report that nothing was written.
    long write(const Exiv2::byte*, long) override { return 0; }
    long write(Exiv2::BasicIo&) override { return 0; }
    int putb(Exiv2::byte) override { return EOF; }
    Exiv2::DataBuf read(long count) override {
        // A negative count, or one beyond the size, throws before anything is allocated, so a
        // length field claiming more than the file holds never causes a large buffer to be
        // allocated.
        if (count < 0 || size_t(count) > size()) throw Exiv2::Error(Exiv2::kerInvalidMalloc);
        Exiv2::DataBuf buffer(count);
        // The buffer reports the bytes actually read, which may be fewer than count near the end
        // of the file.
        buffer.size_ = read(buffer.pData_, count);
        return buffer;
    }
    long read(Exiv2::byte* buffer, long count) override {
        return count <= 0 ? 0 : long(std::fread(buffer, 1, size_t(count), FFile));
    }
    int getb() override { return std::getc(FFile); }
    void transfer(Exiv2::BasicIo&) override { throw Exiv2::Error(Exiv2::kerErrorMessage, "read only"); }
    // Maps exiv2's position to fseek's origin and returns fseek's result: 0 on success, nonzero on
    // failure.
    int seek(long offset, Position position) override {
        return std::fseek(FFile, offset, position == beg ? SEEK_SET : position == cur ? SEEK_CUR : SEEK_END);
    }
    Exiv2::byte* mmap(bool writeable) override {
        if (writeable) throw Exiv2::Error(Exiv2::kerErrorMessage, "read only");
        if (FSize == 0) return nullptr;
        // The pages are created on the first call and returned again on later ones, so pages read
        // for one parse stay read for the next.
        if (!FPages) FPages = std::make_unique<TFilePages>(::fileno(FFile), FSize);
        // Allocation failure is thrown as an exiv2 error and is caught in LoadFromGraphic.
        if (!FPages->Data()) throw Exiv2::Error(Exiv2::kerErrorMessage, "no memory for the file's pages");
        return const_cast<Exiv2::byte*>(FPages->Data());
    }
    // Nothing is unmapped here; the pages live until the stream is destroyed.
    int munmap() override { return 0; }
    long tell() const override { return std::ftell(FFile); }
    size_t size() const override { return FSize; }
    bool isopen() const override { return true; }
    int error() const override { return std::ferror(FFile); }
    bool eof() const override { return std::feof(FFile) != 0; }
    std::string path() const override { return FPath; }

    // The pages the last parse looked at and that were not read yet are
    // read; false when there were none (or nothing was parsed as a block).
    bool ReadTouchedPages() {
        // Reports the ersPagesRead stage to the test hook only when new pages were actually read.
        if (!FPages || !FPages->ReadTouched()) return false;
        CallExifReadHook(ersPagesRead);
        return true;
    }
    // True when the file was found cut while its pages were read.
    bool Cut() const { return FPages && FPages->Cut(); }

private:
    // FFile is owned; FPath is only reported through path(); FPages is created on the first mmap.
    FILE* FFile;
    std::string FPath;
    size_t FSize = 0;
    std::unique_ptr<TFilePages> FPages;
};

// The parses of a file's block before its metadata is given up: each looks
// one level further (a directory, then the values and directories it points
// to); exiv2 follows no chain deeper than a few levels.
constexpr int MaxBlockParses = 32;

} // namespace

// An empty function clears the hook; any other function is moved into a shared, const copy before
// the lock is taken.
void SetExifReadHook(std::function<void(TExifReadStage stage)> hook) {
    auto shared =
        hook ? std::make_shared<const std::function<void(TExifReadStage)>>(std::move(hook)) : nullptr;
    const std::lock_guard<std::mutex> lock(ExifReadHookLock);
    ExifReadHook = std::move(shared);
}

namespace {

// Cuts the text at the first NUL and decodes it as UTF-8. Invalid UTF-8 is decoded again as
// Latin-1, so every byte becomes one character; for example, bytes 43 61 66 E9 read as "Café".
QString DecodeText(const std::string& bytes) {
    std::string::size_type end = bytes.find('\0');
    const QByteArray raw = QByteArray::fromStdString(end == std::string::npos ? bytes : bytes.substr(0, end));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(raw);
    if (utf8.hasError()) text = QString::fromLatin1(raw);
    return text;
}

// UTF-16LE up to the first NUL character; an odd last byte is ignored.
QString DecodeUtf16LE(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size() / 2);
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        // Low byte first: bytes 41 00 give 'A'.
        const char16_t c = char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
        if (c == 0) break;
        text.append(QChar(c));
    }
    return text;
}

// Writes each UTF-16 code unit low byte first and then a two-byte terminator: "Hi" becomes 48 00
// 69 00 00 00. Surrogate pairs pass through as two units.
QByteArray EncodeUtf16LE(const QString& text) {
    QByteArray bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    bytes.append('\0');
    bytes.append('\0');
    return bytes;
}

// True for empty text and for text whose characters are all at or below 0x7F; only then does
// toLatin1 keep every character.
bool IsAscii(const QString& text) {
    for (QChar c : text)
        if (c.unicode() > 0x7F) return false;
    return true;
}

// ExifKey throws for a key exiv2 does not know, and such a key counts as absent.
Exiv2::ExifData::const_iterator FindExif(const Exiv2::ExifData& exif, const char* key) {
    try {
        return exif.findKey(Exiv2::ExifKey(key));
    } catch (const Exiv2::AnyError&) {
        return exif.end();
    }
}

// Copies the value in little-endian order; a value of size zero gives an empty array without
// calling copy.
QByteArray RawBytes(const Exiv2::Value& value) {
    QByteArray bytes(qsizetype(value.size()), '\0');
    if (!bytes.isEmpty()) value.copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::littleEndian);
    return bytes;
}

// Only integer types give a number, and only their first component; rationals, strings and empty
// tags give nullopt.
std::optional<long> FirstNumber(const Exiv2::ExifData& exif, const char* key) {
    const auto it = FindExif(exif, key);
    if (it == exif.end() || it->count() == 0) return std::nullopt;
    switch (it->typeId()) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
        return it->toLong(0);
    default:
        return std::nullopt;
    }
}

// Every existing entry with the key is removed before the new one is added, leaving exactly one.
// The search is repeated after each erase instead of advancing the iterator.
void PutExif(Exiv2::ExifData& exif, const char* key, const Exiv2::Value& value) {
    const Exiv2::ExifKey exifKey(key);
    auto it = exif.findKey(exifKey);
    while (it != exif.end()) {
        exif.erase(it);
        it = exif.findKey(exifKey);
    }
    exif.add(exifKey, &value);
}

// Erases every entry with the key, searching again after each erase; a missing key does nothing.
void EraseExif(Exiv2::ExifData& exif, const char* key) {
    const Exiv2::ExifKey exifKey(key);
    for (auto it = exif.findKey(exifKey); it != exif.end(); it = exif.findKey(exifKey))
        exif.erase(it);
}

void EraseXmp(Exiv2::XmpData& xmp, const char* key) {
    const Exiv2::XmpKey xmpKey(key);
    for (auto it = xmp.findKey(xmpKey); it != xmp.end(); it = xmp.findKey(xmpKey))
        xmp.erase(it);
}

// Splits on semicolons and commas, trims each part and drops empty parts: "a; b,,c " gives a, b
// and c.
QStringList KeywordList(const QString& text) {
    QStringList words;
    for (const QString& part : text.split(QRegularExpression(QStringLiteral("[;,]")))) {
        const QString word = part.trimmed();
        if (!word.isEmpty()) words.append(word);
    }
    return words;
}

// The key is erased first, so empty text leaves it absent. LangAlt stores the text under
// x-default, Seq stores it as a single item, Bag stores one item per keyword, and Text stores it
// as it is. A Bag with no keywords, such as ";;", adds nothing.
void PutXmp(Exiv2::XmpData& xmp, const TXmpMapping& mapping, const QString& text) {
    EraseXmp(xmp, mapping.Key);
    if (text.isEmpty()) return;
    const Exiv2::XmpKey key(mapping.Key);
    switch (mapping.Shape) {
    case xsLangAlt: {
        Exiv2::LangAltValue value;
        value.value_["x-default"] = text.toStdString();
        xmp.add(key, &value);
        break;
    }
    case xsSeq:
    case xsBag: {
        Exiv2::XmpArrayValue value(mapping.Shape == xsSeq ? Exiv2::xmpSeq : Exiv2::xmpBag);
        const QStringList items = mapping.Shape == xsBag ? KeywordList(text) : QStringList{text};
        for (const QString& item : items)
            value.read(item.toStdString());
        if (value.count() > 0) xmp.add(key, &value);
        break;
    }
    case xsText: {
        Exiv2::XmpTextValue value(text.toStdString());
        xmp.add(key, &value);
        break;
    }
    }
}

} // namespace

// Limits exiv2's log to warnings and counts them instead of printing them, and registers the lock
// used for XMP namespace registration.
void InitializeExifLibrary() {
    std::call_once(ExifLibraryOnce, [] {
        // Problems are reported through results; exiv2's own messages would
        // only clutter the terminal. Its warnings are counted, not shown.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
        Exiv2::LogMsg::setHandler(CountExifMessage);
        Exiv2::XmpParser::initialize(LockXmpRegistration, nullptr);
    });
}

// Exif and Xmp are the only state the getters and setters use; TExifData adds only the two
// settings copied in Assign.
struct TExifData::Private {
    Exiv2::ExifData Exif;
    Exiv2::XmpData Xmp;

    // A missing tag gives an empty string; otherwise the value is read through toString and
    // DecodeText.
    QString Text(const char* key) const {
        const auto it = FindExif(Exif, key);
        if (it == Exif.end()) return QString();
        return DecodeText(it->toString());
    }

    // XP tags hold UTF-16LE bytes, read raw rather than through toString.
    QString XPText(const char* key) const {
        const auto it = FindExif(Exif, key);
        if (it == Exif.end()) return QString();
        return DecodeUtf16LE(RawBytes(it->value()));
    }

    // Empty text erases the tag. Other text is stored as ASCII-typed UTF-8 bytes, since
    // toStdString encodes as UTF-8.
    void SetText(const char* key, const QString& text) {
        if (text.isEmpty()) return EraseExif(Exif, key);
        const Exiv2::AsciiValue value(text.toStdString());
        PutExif(Exif, key, value);
    }

    // Empty text erases the tag; other text is stored as unsigned bytes of UTF-16LE with a
    // two-byte terminator.
    void SetXPText(const char* key, const QString& text) {
        if (text.isEmpty()) return EraseExif(Exif, key);
        const QByteArray bytes = EncodeUtf16LE(text);
        Exiv2::DataValue value(Exiv2::unsignedByte);
        value.read(reinterpret_cast<const Exiv2::byte*>(bytes.constData()), long(bytes.size()));
        PutExif(Exif, key, value);
    }

    // xwRemove drops the XMP key even when text is set; xwUpdateIfExists rewrites only a key that
    // is already present; xwAlwaysUpdate always rewrites it, and empty text removes it.
    void SyncXmp(TXMPWritePolicy policy, const TXmpMapping& mapping, const QString& text) {
        switch (policy) {
        case xwRemove:
            EraseXmp(Xmp, mapping.Key);
            break;
        case xwUpdateIfExists:
            if (Xmp.findKey(Exiv2::XmpKey(mapping.Key)) != Xmp.end()) PutXmp(Xmp, mapping, text);
            break;
        case xwAlwaysUpdate:
            PutXmp(Xmp, mapping, text);
            break;
        }
    }
};

TExifData::TExifData() : d(std::make_unique<Private>()) {
    // Every instance ensures exiv2 is configured before any metadata is read or written.
    InitializeExifLibrary();
}

TExifData::~TExifData() = default;

std::unique_ptr<TExifData> TExifData::Clone() const {
    auto copy = std::make_unique<TExifData>();
    copy->Assign(*this);
    return copy;
}

// Copies both sets and both settings; assigning an object to itself returns at once.
void TExifData::Assign(const TExifData& source) {
    if (&source == this) return;
    d->Exif = source.d->Exif;
    d->Xmp = source.d->Xmp;
    FEnsureEnumsInRange = source.FEnsureEnumsInRange;
    FXMPWritePolicy = source.FXMPWritePolicy;
}

bool TExifData::Empty() const {
    // Looks only at EXIF, so an object that holds only XMP counts as empty.
    return d->Exif.empty();
}

void TExifData::Clear() {
    d->Exif.clear();
    d->Xmp.clear();
}

bool TExifData::LoadFromGraphic(const QString& fileName) {
    // Cleared first, so every failing return leaves the object empty.
    Clear();
    if (fileName.isEmpty()) return false;
    try {
        const int fd = OpenRegularFile(fileName);
        // A negative descriptor means the file could not be opened as a regular file.
        if (fd < 0) return false;
        FILE* file = ::fdopen(fd, "rb");
        if (!file) {
            ::close(fd);
            return false;
        }
        // exiv2 0.27 takes its stream as a std::auto_ptr, which clang marks as
        // deprecated where it is named in our code.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
#endif
        // The stream takes ownership of the FILE. fileIo is kept as a raw pointer for calls after
        // io has been moved into the image, which keeps the stream alive for as long as the image
        // lives.
        auto* fileIo = new TRegularFileIo(file, EncodeFileName(fileName).toStdString());
        Exiv2::BasicIo::AutoPtr io(fileIo);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
        CallExifReadHook(ersOpened);
        auto image = Exiv2::ImageFactory::open(std::move(io));
        // Without an image object there is nothing to read.
        if (!image.get()) return false;
        // A file parsed as one block is parsed again while the parse looks
        // at pages not read yet; what the last parse gives (or throws)
        // stands. Bytes not read yet read as zeros, which may fail a parse
        // that the next one passes.
        for (int parse = 1;; ++parse) {
            // A failed parse is held back instead of thrown, so the pages it touched are still
            // read and the parse is tried again. Once a parse touches no new pages, its failure,
            // if any, is rethrown, and otherwise the loop stops.
            std::exception_ptr failure;
            // Reset before each parse, so only the last parse's warnings decide whether the block
            // is cleaned.
            ExifReadWarnings = 0;
            try {
                image->clearMetadata();
                image->readMetadata();
            } catch (const std::exception&) {
                failure = std::current_exception();
            }
            if (!fileIo->ReadTouchedPages()) {
                if (failure) std::rethrow_exception(failure);
                break;
            }
            // After 32 parses that kept touching new pages, metadata is given up; the sets are
            // still empty from Clear.
            if (parse == MaxBlockParses) return false;
        }
        // A file cut meanwhile gave zeros for what it no longer held.
        if (fileIo->Cut()) return false;
        // When the last parse warned, only the cleaned block is kept; XMP is taken as exiv2 read
        // it.
        d->Exif = ExifReadWarnings > 0 ? CleanExif(image->exifData()) : image->exifData();
        d->Xmp = image->xmpData();
    } catch (const std::exception&) {
        // Any exception, including one rethrown from the parse loop, leaves both sets empty.
        Clear();
        return false;
    }
    // True only when EXIF tags were found; a file with XMP alone returns false but keeps its XMP.
    return !Empty();
}

// Reads the whole file into memory and edits the bytes there; the file is written through
// TAtomicFileStream only after the new bytes exist, so a failure before that point leaves it
// untouched.
bool TExifData::SaveToGraphic(const QString& fileName) const {
    try {
        QByteArray content;
        {
            TMemoryStream source;
            source.LoadFromFile(fileName);
            content = QByteArray(static_cast<const char*>(source.Memory()), qsizetype(source.Size()));
        }
        if (!SaveToGraphicData(content)) return false;
        TAtomicFileStream target(fileName);
        target.WriteBuffer(content.constData(), content.size());
        target.Commit();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Only JPEG data is accepted. Its existing metadata is read first so that the rest of it survives,
// then EXIF and XMP are replaced entirely by this object's sets, written little-endian. jpeg is
// replaced only on success.
bool TExifData::SaveToGraphicData(QByteArray& jpeg) const {
    try {
        if (jpeg.isEmpty()) return false;
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(jpeg.constData()),
                                               long(jpeg.size()));
        if (!image.get() || image->imageType() != Exiv2::ImageType::jpeg) return false;
        image->readMetadata();
        image->setByteOrder(Exiv2::littleEndian);
        image->setExifData(d->Exif);
        image->setXmpData(d->Xmp);
        image->writeMetadata();

        Exiv2::BasicIo& io = image->io();
        if (io.open() != 0) return false;
        const long size = io.size();
        Exiv2::DataBuf buffer = io.read(size);
        io.close();
        // A short read or an empty result returns false and leaves jpeg as it was.
        if (buffer.size_ != size || size <= 0) return false;
        jpeg = QByteArray(reinterpret_cast<const char*>(buffer.pData_), qsizetype(buffer.size_));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Encodes and decodes the EXIF block again so that exiv2 lays it out anew; an empty set or an
// error leaves the tags unchanged.
void TExifData::Rewrite() {
    if (d->Exif.empty()) return;
    try {
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, d->Exif);
        Exiv2::ExifData rebuilt;
        if (!blob.empty()) Exiv2::ExifParser::decode(rebuilt, blob.data(), uint32_t(blob.size()));
        d->Exif = rebuilt;
    } catch (const std::exception&) {
        // What cannot be rebuilt stays as it was.
    }
}

std::optional<int> TExifData::Orientation() const {
    // Missing or non-integer tags give nullopt.
    const auto v = FirstNumber(d->Exif, KeyOrientation);
    return v ? std::optional<int>(int(*v)) : std::nullopt;
}

void TExifData::SetOrientation(int value) {
    // The value is truncated to 16 bits, so 65537 is stored as 1; XMP receives the same truncated
    // number as text.
    PutExif(d->Exif, KeyOrientation, Exiv2::UShortValue(uint16_t(value)));
    d->SyncXmp(FXMPWritePolicy, XmpOrientation, QString::number(uint16_t(value)));
}

void TExifData::RemoveOrientation() {
    // Removes the XMP orientation whatever the write policy.
    EraseExif(d->Exif, KeyOrientation);
    EraseXmp(d->Xmp, XmpOrientation.Key);
}

bool TExifData::HasThumbnail() const {
    Exiv2::ExifThumbC thumb(d->Exif);
    // Copies the thumbnail data just to test that it is not empty.
    return thumb.copy().size_ > 0;
}

void TExifData::RemoveThumbnail() {
    Exiv2::ExifThumb thumb(d->Exif);
    thumb.erase();
}

void TExifData::SetThumbnail(const QByteArray& jpeg) {
    Exiv2::ExifThumb thumb(d->Exif);
    // The old thumbnail is erased first, so empty input only removes it. A new one is stored at 72
    // by 72 with resolution unit 2.
    thumb.erase();
    if (jpeg.isEmpty()) return;
    thumb.setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(jpeg.constData()), long(jpeg.size()),
                           Exiv2::URational(72, 1), Exiv2::URational(72, 1), 2);
}

std::optional<TDateTime> TExifData::DateTime() const {
    const QString text = d->Text(KeyDateTime).trimmed();
    // "YYYY:MM:DD HH:MM:SS"; "-" is accepted as the date separator as well.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})[:\\-](\\d{2})[:\\-](\\d{2})[ T](\\d{2}):(\\d{2}):(\\d{2})"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) return std::nullopt;
    // The sub-second tag holds the digits of a decimal fraction of a second,
    // as EXIF defines it: "5" is 500 ms, "05" 50 ms. Read as a count of
    // milliseconds, "5" and "05" would both be 5 ms and pictures taken within
    // one second would sort wrongly against each other.
    int msec = 0;
    const QString subSec = d->Text(KeySubSecTime).trimmed();
    // The first three digits count and shorter strings are padded on the right: "123456" gives 123
    // ms. More than nine characters, or any non-ASCII or non-digit character, leaves 0 ms.
    if (!subSec.isEmpty() && subSec.size() <= 9) {
        bool allDigits = true;
        for (QChar c : subSec)
            allDigits = allDigits && c.isDigit() && c.unicode() < 0x80;
        if (allDigits) msec = subSec.left(3).leftJustified(3, QLatin1Char('0')).toInt();
    }
    TDateTime result;
    if (!TryEncodeDateTime(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                           m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), msec, result))
        return std::nullopt;
    return result;
}

void TExifData::SetDateTime(TDateTime value) {
    int year, month, day, hour, min, sec, msec;
    // Values outside years 1 to 9999 decode as 1899-12-30 00:00:00.
    DecodeDateTime(value, year, month, day, hour, min, sec, msec);
    const QString text = QStringLiteral("%1:%2:%3 %4:%5:%6")
                             .arg(year, 4, 10, QLatin1Char('0'))
                             .arg(month, 2, 10, QLatin1Char('0'))
                             .arg(day, 2, 10, QLatin1Char('0'))
                             .arg(hour, 2, 10, QLatin1Char('0'))
                             .arg(min, 2, 10, QLatin1Char('0'))
                             .arg(sec, 2, 10, QLatin1Char('0'));
    d->SetText(KeyDateTime, text);
    // Milliseconds are written as three digits, so 50 ms becomes "050" and reads back as 50; zero
    // milliseconds removes the tag.
    d->SetText(KeySubSecTime, msec ? QStringLiteral("%1").arg(msec, 3, 10, QLatin1Char('0')) : QString());
}

std::optional<int> TExifData::Flash() const {
    const auto v = FirstNumber(d->Exif, KeyFlash);
    return v ? std::optional<int>(int(*v)) : std::nullopt;
}

void TExifData::SetFlash(int value) {
    // Truncated to 16 bits; Flash has no XMP counterpart.
    PutExif(d->Exif, KeyFlash, Exiv2::UShortValue(uint16_t(value)));
}

QString TExifData::CameraMake() const {
    return d->Text("Exif.Image.Make");
}

QString TExifData::CameraModel() const {
    return d->Text("Exif.Image.Model");
}

namespace {

// Uses the first component only. A signed rational with a negative part, any other type, or a
// missing tag gives the default value.
TExifRational UnsignedRational(const Exiv2::ExifData& exif, const char* key) {
    const auto it = FindExif(exif, key);
    if (it == exif.end() || it->count() == 0) return {};
    if (const auto* v = dynamic_cast<const Exiv2::URationalValue*>(&it->value()))
        return {v->value_.front().first, v->value_.front().second};
    if (const auto* v = dynamic_cast<const Exiv2::RationalValue*>(&it->value())) {
        const auto r = v->value_.front();
        if (r.first < 0 || r.second < 0) return {};
        return {uint32_t(r.first), uint32_t(r.second)};
    }
    return {};
}

// Uses the first component only; an unsigned rational is converted to int32_t by a cast, and other
// types give the default value.
TExifSignedRational SignedRational(const Exiv2::ExifData& exif, const char* key) {
    const auto it = FindExif(exif, key);
    if (it == exif.end() || it->count() == 0) return {};
    if (const auto* v = dynamic_cast<const Exiv2::RationalValue*>(&it->value()))
        return {v->value_.front().first, v->value_.front().second};
    if (const auto* v = dynamic_cast<const Exiv2::URationalValue*>(&it->value())) {
        const auto r = v->value_.front();
        return {int32_t(r.first), int32_t(r.second)};
    }
    return {};
}

// The low byte of an enumerated value; out of range values are missing when asked.
std::optional<int> Enumerated(const Exiv2::ExifData& exif, const char* key, bool ensureInRange, int highest) {
    // Without the range check the whole number is returned. With it, only the low byte counts, and
    // it is kept when it is 255 or at most highest: for MeteringMode, 0x0102 gives 2, 7 gives
    // nullopt, and 255 gives 255.
    const auto v = FirstNumber(exif, key);
    if (!v) return std::nullopt;
    if (!ensureInRange) return int(*v);
    const int low = int(*v & 0xFF);
    if (low == 255 || low <= highest) return low;
    return std::nullopt;
}

} // namespace

TExifRational TExifData::FNumber() const {
    return UnsignedRational(d->Exif, "Exif.Photo.FNumber");
}

TExifRational TExifData::ExposureTime() const {
    return UnsignedRational(d->Exif, "Exif.Photo.ExposureTime");
}

TExifRational TExifData::FocalLength() const {
    return UnsignedRational(d->Exif, "Exif.Photo.FocalLength");
}

TExifSignedRational TExifData::ExposureBiasValue() const {
    return SignedRational(d->Exif, "Exif.Photo.ExposureBiasValue");
}

QList<int> TExifData::ISOSpeedRatings() const {
    QList<int> values;
    // Every component is returned, whatever its type, through toLong; a missing tag gives an empty
    // list.
    const auto it = FindExif(d->Exif, "Exif.Photo.ISOSpeedRatings");
    if (it == d->Exif.end()) return values;
    for (long i = 0; i < it->count(); ++i)
        values.append(int(it->toLong(i)));
    return values;
}

std::optional<int> TExifData::MeteringMode() const {
    return Enumerated(d->Exif, "Exif.Photo.MeteringMode", FEnsureEnumsInRange, 6);
}

std::optional<int> TExifData::ExposureProgram() const {
    return Enumerated(d->Exif, "Exif.Photo.ExposureProgram", FEnsureEnumsInRange, 8);
}

QString TExifData::XPTitle() const {
    return d->XPText(KeyXPTitle);
}

void TExifData::SetXPTitle(const QString& value) {
    d->SetXPText(KeyXPTitle, value);
    d->SyncXmp(FXMPWritePolicy, XmpTitle, value);
}

QString TExifData::XPComment() const {
    return d->XPText(KeyXPComment);
}

void TExifData::SetXPComment(const QString& value) {
    d->SetXPText(KeyXPComment, value);
}

QString TExifData::XPAuthor() const {
    return d->XPText(KeyXPAuthor);
}

void TExifData::SetXPAuthor(const QString& value) {
    d->SetXPText(KeyXPAuthor, value);
}

QString TExifData::XPKeywords() const {
    return d->XPText(KeyXPKeywords);
}

void TExifData::SetXPKeywords(const QString& value) {
    d->SetXPText(KeyXPKeywords, value);
    // The XMP bag splits the keywords at semicolons and commas, while the XP tag keeps the text as
    // it is.
    d->SyncXmp(FXMPWritePolicy, XmpKeywords, value);
}

QString TExifData::XPSubject() const {
    return d->XPText(KeyXPSubject);
}

void TExifData::SetXPSubject(const QString& value) {
    d->SetXPText(KeyXPSubject, value);
}

QString TExifData::Artist() const {
    return d->Text(KeyArtist);
}

void TExifData::SetArtist(const QString& value) {
    d->SetText(KeyArtist, value);
}

QString TExifData::Copyright() const {
    return d->Text(KeyCopyright);
}

void TExifData::SetCopyright(const QString& value) {
    d->SetText(KeyCopyright, value);
    d->SyncXmp(FXMPWritePolicy, XmpRights, value);
}

QString TExifData::ImageDescription() const {
    return d->Text(KeyImageDescription);
}

void TExifData::SetImageDescription(const QString& value) {
    d->SetText(KeyImageDescription, value);
    d->SyncXmp(FXMPWritePolicy, XmpDescription, value);
}

QString TExifData::UserComment() const {
    const auto it = FindExif(d->Exif, KeyUserComment);
    if (it == d->Exif.end()) return QString();
    // Eight bytes name the character set; exiv2 hands UTF-16 over in the byte order asked for.
    const QByteArray bytes = RawBytes(it->value());
    const QByteArray charset = bytes.left(8);
    const QByteArray body = bytes.mid(8);
    if (charset.startsWith("UNICODE")) {
        if (body.startsWith("\xFE\xFF")) {
            QByteArray swapped = body.mid(2);
            for (qsizetype i = 0; i + 1 < swapped.size(); i += 2)
                std::swap(swapped[i], swapped[i + 1]);
            return DecodeUtf16LE(swapped);
        }
        return DecodeUtf16LE(body.startsWith("\xFF\xFE") ? body.mid(2) : body);
    }
    // Any other header is decoded as UTF-8 or Latin-1 up to the first NUL and then trimmed, so
    // "ASCII\0\0\0Hello  " gives "Hello".
    return DecodeText(body.toStdString()).trimmed();
}

void TExifData::SetUserComment(const QString& value) {
    if (value.isEmpty()) return EraseExif(d->Exif, KeyUserComment);
    QByteArray bytes;
    // All-ASCII text gets the ASCII header; any other text gets the UNICODE header and UTF-16LE
    // with its terminator chopped.
    if (IsAscii(value)) {
        bytes = QByteArray("ASCII\0\0\0", 8) + value.toLatin1();
    } else {
        bytes = QByteArray("UNICODE\0", 8) + EncodeUtf16LE(value);
        bytes.chop(2);
    }
    Exiv2::CommentValue comment;
    comment.read(reinterpret_cast<const Exiv2::byte*>(bytes.constData()), long(bytes.size()),
                 Exiv2::littleEndian);
    PutExif(d->Exif, KeyUserComment, comment);
}

QString TExifData::Author() const {
    // The XP tag wins, and Artist is read only when it is empty.
    const QString xp = XPAuthor();
    return xp.isEmpty() ? Artist() : xp;
}

void TExifData::SetAuthor(const QString& value) {
    // Writes Artist, XPAuthor and, according to the policy, XMP creator, so every reader sees the
    // same author.
    SetArtist(value);
    SetXPAuthor(value);
    d->SyncXmp(FXMPWritePolicy, XmpCreator, value);
}

QString TExifData::Comments() const {
    const QString xp = XPComment();
    // The XP comment wins, and UserComment is read only when it is empty.
    return xp.isEmpty() ? UserComment() : xp;
}

void TExifData::SetComments(const QString& value) {
    // Writes both comment tags and, according to the policy, the XMP UserComment.
    SetXPComment(value);
    SetUserComment(value);
    d->SyncXmp(FXMPWritePolicy, XmpUserComment, value);
}

bool TExifData::HasTag(const char* key) const {
    // An unknown key counts as absent.
    return FindExif(d->Exif, key) != d->Exif.end();
}

QString TExifData::TagText(const char* key) const {
    return d->Text(key);
}

bool TExifData::SetTagText(const char* key, const QString& value) {
    try {
        const Exiv2::ExifKey exifKey(key);
        // The value type is the key's default type, and the text is parsed into it. A parse error
        // returns false before anything changes; an unknown key throws and also returns false.
        auto v = Exiv2::Value::create(exifKey.defaultTypeId());
        if (v->read(value.toStdString()) != 0) return false;
        PutExif(d->Exif, key, *v);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TExifData::RemoveTag(const char* key) {
    try {
        // An unknown key throws in ExifKey; that error is ignored, so the call does nothing.
        EraseExif(d->Exif, key);
    } catch (const std::exception&) {
    }
}

// LangAlt values give their x-default text, or empty text when that is missing. Arrays are joined
// with "; ", so a bag written from "a, b" reads back as "a; b". Any other value goes through
// toString, and errors give empty text.
QString TExifData::XmpText(const char* key) const {
    try {
        const auto it = d->Xmp.findKey(Exiv2::XmpKey(key));
        if (it == d->Xmp.end()) return QString();
        if (const auto* alt = dynamic_cast<const Exiv2::LangAltValue*>(&it->value())) {
            const auto def = alt->value_.find("x-default");
            return QString::fromStdString(def != alt->value_.end() ? def->second : std::string());
        }
        if (const auto* array = dynamic_cast<const Exiv2::XmpArrayValue*>(&it->value())) {
            QStringList items;
            for (long i = 0; i < array->count(); ++i)
                items.append(QString::fromStdString(array->toString(i)));
            return items.join(QStringLiteral("; "));
        }
        return QString::fromStdString(it->toString());
    } catch (const std::exception&) {
        return QString();
    }
}
