#pragma once
// Frames of the storage stream: the container of named, typed frames and the
// frame itself with its payload layouts and typed accessors.
//
// Every value accessor exists three times: on the frame (its own payload),
// and on a container by frame name and by frame index. Setters return the
// frame, or nullptr when writing failed; getters never raise and give their
// default (0, 0.0, empty text or bytes, nullptr) for an empty or unreadable
// payload. By name, a setter takes the first frame of that name in the
// current group or adds one, and a getter gives the default when there is
// none. By index, the index must be valid (EListError otherwise).

#include "framework/TrovekProcessVirtualMemoryStream.h"
#include "platform/DateTime.h"
#include "platform/Streams.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class TStorageStream;
class TStorageStreamFrame;
struct TFrameLoadContext;

// The type byte of a frame. It is a label: every getter reads whatever
// payload it finds. Values read from a file may lie outside the list.
enum TStorageStreamFrameType : uint8_t {
    ssftUnknown = 0,
    ssftText = 1,
    ssftTextWithDescription = 2,
    ssftTextWithDescriptionAndLangugageID = 3,
    ssftTextUFID = 4,
    ssftURL = 5,
    ssftUserDefinedURL = 6,
    ssftInteger = 7,
    ssftFloat = 8,
    ssftDateTime = 9,
    ssftBinaryGEOB = 10,
    ssftBinary = 11,
};

enum TStorageStreamFrameError {
    StorageStreamfeInvalidFrameID = 0,
    StorageStreamfeInvalidTextEncoding = 1,
    StorageStreamfeInvalidFlags = 2,
    StorageStreamfeNoContent = 3,
    StorageStreamfeContentToLarge = 4,
    StorageStreamfeSizeSpecifiedToLarge = 5,
};
// A set of TStorageStreamFrameError, one bit each.
using TStorageStreamFrameErrors = uint32_t;
constexpr TStorageStreamFrameErrors FrameErrorBit(TStorageStreamFrameError e) {
    return 1u << e;
}

using TLanguageID = std::array<uint8_t, 3>;

// Frame flag bits.
enum : uint16_t {
    ssffDataLengthIndicator = 1 << 0,
    ssffParentFrame = 1 << 1,
    ssffEncrypted = 1 << 2,
    ssffCompressed = 1 << 3,
    ssffGroupingIdentity = 1 << 4,
    ssffCRC = 1 << 5,
};

// A name is valid when it is not empty and holds neither NUL nor CR LF.
bool IsValidFrameID(const QString& frameID);

// The date-time text YYYY-MM-DDTHH:MM:SS.mmm (the year always with at least
// four digits).
QString DateTimeToStorageText(TDateTime value);
// Fields at fixed character positions; each invalid field falls back (year
// 2000, month and day 1, time fields 0). validFields, when given, receives
// how many fields from the year onwards were valid without a gap.
TDateTime StorageTextToDateTime(const QString& text, int* validFields = nullptr);

// Declares the by-name and by-index forms of a plain value accessor pair.
#define PELLATRIX_CONTAINER_VALUE_ACCESSORS(Name, Type)                                                      \
    TStorageStreamFrame* Set##Name(const QString& frameID, Type value);                                      \
    TStorageStreamFrame* Set##Name(uint32_t frameIndex, Type value);                                         \
    Type Get##Name(const QString& frameID);                                                                  \
    Type Get##Name(uint32_t frameIndex);

class TStorageStreamFramesBase {
public:
    TStorageStreamFramesBase() = default;
    virtual ~TStorageStreamFramesBase();
    TStorageStreamFramesBase(const TStorageStreamFramesBase&) = delete;
    TStorageStreamFramesBase& operator=(const TStorageStreamFramesBase&) = delete;

    // Group identifier that lookups match and new frames receive.
    int64_t GroupingContext = 0;

    TStorageStream* Root() const { return FRoot; }
    int FrameCount() const { return int(FFrames.size()); }
    // The frame at a list position; raises EListError for a bad index.
    TStorageStreamFrame* Frames(int64_t frameIndex) const;

    // ---- structure
    TStorageStreamFrame* AddFrame(const QString& frameID = QString());
    // A frame whose payload is a window: empty, or onto a range of a source.
    TStorageStreamFrame* AddFrameVirtual(const QString& frameID);
    TStorageStreamFrame* AddFrameVirtual(const QString& frameID, TStream* sourceStream, int64_t startPosition,
                                         int64_t streamSize);
    TStorageStreamFrame* AddFrameVirtual(const QString& frameID, TWindowSourceRef source,
                                         int64_t startPosition, int64_t streamSize);
    // The payload becomes a window onto the whole file, which the frame keeps
    // open. Raises EFOpenError.
    TStorageStreamFrame* AddFrameFromFile(const QString& frameID, const QString& fileName);

    int FrameExists(const QString& frameID) const;
    TStorageStreamFrame* FindFrame(const QString& frameID) const;
    TStorageStreamFrame* FrameExistsOrAdd(const QString& frameID);
    int FrameTypeCount(const QString& frameID) const;
    bool DeleteFrame(int64_t frameIndex); // raises EListError for a bad index
    bool DeleteFrame(const QString& frameID);
    void DeleteAllFrames();
    void ReIndexFrameList();
    void SetWriteCRC32ForFrames(bool write);
    bool CompressAllFrames();
    bool DeCompressAllFrames();
    TStorageStreamFrameErrors CheckValidFrame(int64_t frameIndex, int majorVersion) const;

    // ---- serialisation of the frame tree (TrovekProcessStorageStream.cpp)
    // Writes every frame with a valid name, depth first; 0 or 6.
    int WriteAllFrames(TStream& stream);
    // Reads one frame record into this container.
    bool LoadFrame(TStream& stream);
    int64_t FrameIDSize(int64_t frameIndex) const;
    int64_t FullFrameSize(int64_t frameIndex, bool& haveSubFrames) const;
    int64_t SubFrameSize(int64_t frameIndex) const;

    // ---- typed accessors by name and by index
    PELLATRIX_CONTAINER_VALUE_ACCESSORS(Integer8, uint8_t)
    PELLATRIX_CONTAINER_VALUE_ACCESSORS(Integer16, uint16_t)
    PELLATRIX_CONTAINER_VALUE_ACCESSORS(Integer32, int32_t)
    PELLATRIX_CONTAINER_VALUE_ACCESSORS(Integer64, int64_t)
    PELLATRIX_CONTAINER_VALUE_ACCESSORS(Float32, float)
    PELLATRIX_CONTAINER_VALUE_ACCESSORS(Float64, double)
    PELLATRIX_CONTAINER_VALUE_ACCESSORS(Text, QString)
    PELLATRIX_CONTAINER_VALUE_ACCESSORS(URL, QString)
    PELLATRIX_CONTAINER_VALUE_ACCESSORS(DateTime, TDateTime)
    int64_t GetInteger(const QString& frameID);
    int64_t GetInteger(uint32_t frameIndex);
    double GetFloat(const QString& frameID);
    double GetFloat(uint32_t frameIndex);
    TStorageStreamFrame* SetTextUTF8(const QString& frameID, const QString& text);
    TStorageStreamFrame* SetTextUTF8(uint32_t frameIndex, const QString& text);
    TStorageStreamFrame* SetTextANSI(const QString& frameID, const QString& text);
    TStorageStreamFrame* SetTextANSI(uint32_t frameIndex, const QString& text);

    TStorageStreamFrame* SetTextInformation(const QString& frameID, const QString& description,
                                            const QString& text);
    TStorageStreamFrame* SetTextInformation(uint32_t frameIndex, const QString& description,
                                            const QString& text);
    TStorageStreamFrame* SetTextInformationUTF8(const QString& frameID, const QString& description,
                                                const QString& text);
    TStorageStreamFrame* SetTextInformationUTF8(uint32_t frameIndex, const QString& description,
                                                const QString& text);
    QString GetTextInformation(const QString& frameID, QString& description);
    QString GetTextInformation(uint32_t frameIndex, QString& description);

    TStorageStreamFrame* SetTextInformationLan(const QString& frameID, const QString& description,
                                               const TLanguageID& languageID, const QString& text);
    TStorageStreamFrame* SetTextInformationLan(uint32_t frameIndex, const QString& description,
                                               const TLanguageID& languageID, const QString& text);
    TStorageStreamFrame* SetTextInformationLanUTF8(const QString& frameID, const QString& description,
                                                   const TLanguageID& languageID, const QString& text);
    TStorageStreamFrame* SetTextInformationLanUTF8(uint32_t frameIndex, const QString& description,
                                                   const TLanguageID& languageID, const QString& text);
    QString GetTextInformationLan(const QString& frameID, TLanguageID& languageID, QString& description);
    QString GetTextInformationLan(uint32_t frameIndex, TLanguageID& languageID, QString& description);

    TStorageStreamFrame* SetComment(const QString& frameID, const QString& comment,
                                    const TLanguageID& languageID, const QString& description);
    TStorageStreamFrame* SetComment(uint32_t frameIndex, const QString& comment,
                                    const TLanguageID& languageID, const QString& description);
    QString GetComment(const QString& frameID, TLanguageID& languageID, QString& description);
    QString GetComment(uint32_t frameIndex, TLanguageID& languageID, QString& description);

    TStorageStreamFrame* SetUserDefinedURLLink(const QString& frameID, const QString& url,
                                               const QString& description);
    TStorageStreamFrame* SetUserDefinedURLLink(uint32_t frameIndex, const QString& url,
                                               const QString& description);
    TStorageStreamFrame* SetUserDefinedURLLinkUTF8(const QString& frameID, const QString& url,
                                                   const QString& description);
    TStorageStreamFrame* SetUserDefinedURLLinkUTF8(uint32_t frameIndex, const QString& url,
                                                   const QString& description);
    QString GetUserDefinedURLLink(const QString& frameID, QString& description);
    QString GetUserDefinedURLLink(uint32_t frameIndex, QString& description);

    TStorageStreamFrame* SetTXXX(const QString& frameID, const QString& description, const QString& text);
    // nullptr for an index outside the list.
    TStorageStreamFrame* SetTXXX(uint32_t frameIndex, const QString& description, const QString& text);

    TStorageStreamFrame* SetUFID(const QString& frameID, const QString& ownerIdentifier,
                                 const QString& identifier);
    TStorageStreamFrame* SetUFID(uint32_t frameIndex, const QString& ownerIdentifier,
                                 const QString& identifier);
    QString GetUFID(const QString& frameID, QString& ownerIdentifier);
    QString GetUFID(uint32_t frameIndex, QString& ownerIdentifier);
    QByteArray GetUFIDBytes(uint32_t frameIndex, QString& ownerIdentifier);

    TStorageStreamFrame* SetBytes(const QString& frameID, const QByteArray& bytes);
    TStorageStreamFrame* SetBytes(uint32_t frameIndex, const QByteArray& bytes);
    TStorageStreamFrame* SetBytes(const QString& frameID, const void* data, int64_t size);
    TStorageStreamFrame* SetBytes(uint32_t frameIndex, const void* data, int64_t size);
    QByteArray GetBytes(uint32_t frameIndex);

    TStorageStreamFrame* SetStream(const QString& frameID, TStream& stream);
    TStorageStreamFrame* SetStream(uint32_t frameIndex, TStream& stream);
    std::unique_ptr<TVirtualMemoryStream> GetStream(const QString& frameID);
    std::unique_ptr<TVirtualMemoryStream> GetStream(uint32_t frameIndex);

    TStorageStreamFrame* SetGEOB(const QString& frameID, const QString& mimeType, const QString& fileName,
                                 const QString& description, const QByteArray& object);
    TStorageStreamFrame* SetGEOB(uint32_t frameIndex, const QString& mimeType, const QString& fileName,
                                 const QString& description, const QByteArray& object);
    TStorageStreamFrame* SetGEOB(const QString& frameID, const QString& mimeType, const QString& fileName,
                                 const QString& description, TStream& object);
    TStorageStreamFrame* SetGEOB(uint32_t frameIndex, const QString& mimeType, const QString& fileName,
                                 const QString& description, TStream& object);
    QByteArray GetGEOB(const QString& frameID, QString& mimeType, QString& fileName, QString& description);
    QByteArray GetGEOB(uint32_t frameIndex, QString& mimeType, QString& fileName, QString& description);
    TStorageStreamFrame* SetGEOBStream(const QString& frameID, const QString& mimeType,
                                       const QString& fileName, const QString& description, TStream& object);
    TStorageStreamFrame* SetGEOBStream(uint32_t frameIndex, const QString& mimeType, const QString& fileName,
                                       const QString& description, TStream& object);
    std::unique_ptr<TVirtualMemoryStream> GetGEOBStream(const QString& frameID, QString& mimeType,
                                                        QString& fileName, QString& description);
    std::unique_ptr<TVirtualMemoryStream> GetGEOBStream(uint32_t frameIndex, QString& mimeType,
                                                        QString& fileName, QString& description);
    // By name and index the file's bytes are copied into the payload.
    TStorageStreamFrame* SetGEOBFromFile(const QString& frameID, const QString& mimeType,
                                         const QString& fileName, const QString& description,
                                         const QString& objectFileName);
    TStorageStreamFrame* SetGEOBFromFile(uint32_t frameIndex, const QString& mimeType,
                                         const QString& fileName, const QString& description,
                                         const QString& objectFileName);
    TStorageStreamFrame* GetGEOBToFile(const QString& frameID, const QString& targetFileName,
                                       QString& mimeType, QString& fileName, QString& description);
    TStorageStreamFrame* GetGEOBToFile(uint32_t frameIndex, const QString& targetFileName, QString& mimeType,
                                       QString& fileName, QString& description);

    // ---- searches by a second key over the direct frames of one name; they
    // ignore GroupingContext.
    int FindTextInformationFrame(const QString& frameID, const QString& description);
    int FindTXXXByDescription(const QString& description, QString& text);
    TStorageStreamFrame* SetTXXXByDescription(const QString& description, const QString& text);
    int FindCommentByDescription(const QString& description, TLanguageID& languageID, QString& comment);
    TStorageStreamFrame* SetCommentByDescription(const QString& description, const TLanguageID& languageID,
                                                 const QString& comment);
    int FindUserDefinedURLLinkByDescription(const QString& description, QString& url);
    TStorageStreamFrame* SetUserDefinedURLLinkByDescription(const QString& description, const QString& url);
    int FindUFIDByOwnerIdentifier(const QString& ownerIdentifier, QString& identifier);
    TStorageStreamFrame* SetUFIDByOwnerIdentifier(const QString& ownerIdentifier, const QString& identifier);

protected:
    enum class TLoadStatus { Loaded, NoFrame, Failed };
    TLoadStatus LoadFrameRecord(TFrameLoadContext& context, int depth);
    // Name bytes, 11 and the size field, summed over the frames with valid names.
    int64_t FramesSize() const;
    TStorageStreamFrame* InsertFrame(std::unique_ptr<TStorageStreamFrame> frame, const QString& frameID);

    TStorageStream* FRoot = nullptr;
    std::vector<std::unique_ptr<TStorageStreamFrame>> FFrames;
};

#undef PELLATRIX_CONTAINER_VALUE_ACCESSORS

class TStorageStreamFrame : public TStorageStreamFramesBase {
    friend class TStorageStreamFramesBase;

public:
    TStorageStreamFrame();
    // A frame whose payload is a window onto a range of a source.
    TStorageStreamFrame(TWindowSourceRef source, int64_t startPosition, int64_t streamSize);
    ~TStorageStreamFrame() override;

    uint64_t Index = 0;
    QString ID;
    TStorageStreamFrameType FrameType = ssftUnknown;
    // After loading, the payload length; not used for writing.
    int64_t Size = 0;
    uint16_t Flags = 0;
    bool Compressed = false;
    bool Encrypted = false;
    bool GroupingIdentity = false;
    bool DataLengthIndicator = false;
    uint8_t EncryptionMethod = 0;
    int64_t DataLengthIndicatorValue = 0;
    bool ParentFrame = false;
    bool CRCWrite = false;
    bool CRCPresent = false;
    uint32_t CRC32Value = 0;
    TStorageStreamFramesBase* Parent = nullptr;

    // The payload: memory, or a window onto a source.
    TMemoryStream* Stream() const { return FStream.get(); }
    bool IsWindow() const;
    // The external object source of an object frame (written after the
    // payload), or nullptr.
    TStream* ExternalObjectSource() const {
        return FSourceGEOBStream ? FSourceGEOBStream->Stream() : nullptr;
    }

    int64_t GroupIdentifier() const { return FGroupIdentifier; }
    // A non-zero value also sets GroupingIdentity; 0 never clears it.
    void SetGroupIdentifier(int64_t value);

    void Clear();
    // Deep copy, sub-frames included. Always False, as callers expect.
    bool Assign(const TStorageStreamFrame* source);
    // Removes the frame from its parent and frees it.
    void Delete();
    // Copies a window payload into memory; False when it was not a window.
    bool Deflash();
    uint32_t CalculateCRC32();
    bool CRC32Valid() { return CRC32Value == CalculateCRC32(); }
    bool Compress();
    bool DeCompress();
    bool DeCompressToStream(TStream& unCompressedStream);

    uint16_t EncodeFlags1() const;
    void DecodeFlags1(uint16_t flags);
    bool LoadFrameData1(TStream& stream, bool loadVirtual);

    // ---- typed accessors on the frame's own payload
    TStorageStreamFrame* SetInteger8(uint8_t value);
    TStorageStreamFrame* SetInteger16(uint16_t value);
    TStorageStreamFrame* SetInteger32(int32_t value);
    TStorageStreamFrame* SetInteger64(int64_t value);
    uint8_t GetInteger8();
    uint16_t GetInteger16();
    int32_t GetInteger32();
    int64_t GetInteger64();
    // By payload length: 1 and 2 bytes zero-extended, 4 sign-extended, 8 as is, else 0.
    int64_t GetInteger();
    TStorageStreamFrame* SetFloat32(float value);
    TStorageStreamFrame* SetFloat64(double value);
    float GetFloat32();
    double GetFloat64();
    double GetFloat(); // 4 bytes as single, 8 as double, else 0.0

    TStorageStreamFrame* SetText(const QString& text);
    TStorageStreamFrame* SetTextUTF8(const QString& text);
    // Single bytes (ISO-8859-1, "?" for what it cannot hold).
    TStorageStreamFrame* SetTextANSI(const QString& text);
    // All texts of the payload joined by CR LF.
    QString GetText();
    TStorageStreamFrame* SetURL(const QString& url);
    QString GetURL() { return GetText(); }
    // nullptr for a value outside the years 1 to 9999.
    TStorageStreamFrame* SetDateTime(TDateTime value);
    // An empty payload reads as 1 January 2000.
    TDateTime GetDateTime();

    TStorageStreamFrame* SetTextInformation(const QString& description, const QString& text);
    TStorageStreamFrame* SetTextInformationUTF8(const QString& description, const QString& text);
    QString GetTextInformation(QString& description);
    TStorageStreamFrame* SetTextInformationLan(const QString& description, const TLanguageID& languageID,
                                               const QString& text);
    TStorageStreamFrame* SetTextInformationLanUTF8(const QString& description, const TLanguageID& languageID,
                                                   const QString& text);
    QString GetTextInformationLan(TLanguageID& languageID, QString& description);
    TStorageStreamFrame* SetComment(const QString& comment, const TLanguageID& languageID,
                                    const QString& description);
    QString GetComment(TLanguageID& languageID, QString& description);
    TStorageStreamFrame* SetUserDefinedURLLink(const QString& url, const QString& description);
    TStorageStreamFrame* SetUserDefinedURLLinkUTF8(const QString& url, const QString& description);
    QString GetUserDefinedURLLink(QString& description);
    // Keeps the frame type.
    TStorageStreamFrame* SetTXXX(const QString& description, const QString& text);
    TStorageStreamFrame* SetUFID(const QString& ownerIdentifier, const QString& identifier);
    QString GetUFID(QString& ownerIdentifier);
    QByteArray GetUFIDBytes(QString& ownerIdentifier);

    TStorageStreamFrame* SetBytes(const QByteArray& bytes);
    TStorageStreamFrame* SetBytes(const void* data, int64_t size);
    QByteArray GetBytes();
    // The payload becomes a window onto the whole of the caller's stream,
    // which must outlive the frame's use of it.
    TStorageStreamFrame* SetStream(TStream& stream);
    // A new window onto the payload; nullptr when it is empty.
    std::unique_ptr<TVirtualMemoryStream> GetStream();

    TStorageStreamFrame* SetGEOB(const QString& mimeType, const QString& fileName, const QString& description,
                                 const QByteArray& object);
    TStorageStreamFrame* SetGEOB(const QString& mimeType, const QString& fileName, const QString& description,
                                 TStream& object);
    // Copies the file's bytes; nullptr when it does not exist.
    TStorageStreamFrame* SetGEOB(const QString& mimeType, const QString& fileName, const QString& description,
                                 const QString& objectFileName);
    QByteArray GetGEOB(QString& mimeType, QString& fileName, QString& description);
    // The object bytes stay in the caller's stream and are written after the
    // payload at save time.
    TStorageStreamFrame* SetGEOBStream(const QString& mimeType, const QString& fileName,
                                       const QString& description, TStream& object);
    std::unique_ptr<TVirtualMemoryStream> GetGEOBStream(QString& mimeType, QString& fileName,
                                                        QString& description);
    // Keeps the file open as the frame's own external object source.
    TStorageStreamFrame* SetGEOBFromFile(const QString& mimeType, const QString& fileName,
                                         const QString& description, const QString& objectFileName);
    // Writes the object bytes into a file; nullptr when the payload is empty
    // or the file cannot be written.
    TStorageStreamFrame* GetGEOBToFile(const QString& targetFileName, QString& mimeType, QString& fileName,
                                       QString& description);

    // The container forms stay reachable on a frame.
    using TStorageStreamFramesBase::GetBytes;
    using TStorageStreamFramesBase::GetComment;
    using TStorageStreamFramesBase::GetDateTime;
    using TStorageStreamFramesBase::GetFloat;
    using TStorageStreamFramesBase::GetFloat32;
    using TStorageStreamFramesBase::GetFloat64;
    using TStorageStreamFramesBase::GetGEOB;
    using TStorageStreamFramesBase::GetGEOBStream;
    using TStorageStreamFramesBase::GetGEOBToFile;
    using TStorageStreamFramesBase::GetInteger;
    using TStorageStreamFramesBase::GetInteger16;
    using TStorageStreamFramesBase::GetInteger32;
    using TStorageStreamFramesBase::GetInteger64;
    using TStorageStreamFramesBase::GetInteger8;
    using TStorageStreamFramesBase::GetStream;
    using TStorageStreamFramesBase::GetText;
    using TStorageStreamFramesBase::GetTextInformation;
    using TStorageStreamFramesBase::GetTextInformationLan;
    using TStorageStreamFramesBase::GetUFID;
    using TStorageStreamFramesBase::GetUFIDBytes;
    using TStorageStreamFramesBase::GetURL;
    using TStorageStreamFramesBase::GetUserDefinedURLLink;
    using TStorageStreamFramesBase::SetBytes;
    using TStorageStreamFramesBase::SetComment;
    using TStorageStreamFramesBase::SetDateTime;
    using TStorageStreamFramesBase::SetFloat32;
    using TStorageStreamFramesBase::SetFloat64;
    using TStorageStreamFramesBase::SetGEOB;
    using TStorageStreamFramesBase::SetGEOBFromFile;
    using TStorageStreamFramesBase::SetGEOBStream;
    using TStorageStreamFramesBase::SetInteger16;
    using TStorageStreamFramesBase::SetInteger32;
    using TStorageStreamFramesBase::SetInteger64;
    using TStorageStreamFramesBase::SetInteger8;
    using TStorageStreamFramesBase::SetStream;
    using TStorageStreamFramesBase::SetText;
    using TStorageStreamFramesBase::SetTextANSI;
    using TStorageStreamFramesBase::SetTextInformation;
    using TStorageStreamFramesBase::SetTextInformationLan;
    using TStorageStreamFramesBase::SetTextInformationLanUTF8;
    using TStorageStreamFramesBase::SetTextInformationUTF8;
    using TStorageStreamFramesBase::SetTextUTF8;
    using TStorageStreamFramesBase::SetTXXX;
    using TStorageStreamFramesBase::SetUFID;
    using TStorageStreamFramesBase::SetURL;
    using TStorageStreamFramesBase::SetUserDefinedURLLink;
    using TStorageStreamFramesBase::SetUserDefinedURLLinkUTF8;

private:
    bool LoadFrameData(TFrameLoadContext& context, int depth);
    // Drops a window payload for an empty memory payload.
    void MakeMemoryPayload();
    void ReplacePayload(std::unique_ptr<TMemoryStream> payload);
    // Empties the payload, writes the bytes and sets the type (when given).
    TStorageStreamFrame* WritePayload(const QByteArray& bytes, int type);
    // The whole payload, or its first maxBytes; empty on failure.
    QByteArray ReadPayload(int64_t maxBytes = -1);
    std::unique_ptr<TVirtualMemoryStream> WindowOntoPayload(int64_t offset);
    // Splits a GEOB payload: the offset of the object bytes, or -1.
    int64_t ParseGEOB(const QByteArray& payload, QString& mimeType, QString& fileName, QString& description);

    int64_t FGroupIdentifier = 0;
    std::unique_ptr<TMemoryStream> FStream;
    // What windows handed out by GetStream read through; released with the payload.
    TWindowSourceRef FPayloadSource;
    // A file the frame opened itself.
    TWindowSourceRef FSourceStreamFile;
    QString FSourceFileName;
    TWindowSourceRef FSourceGEOBStream;
};
