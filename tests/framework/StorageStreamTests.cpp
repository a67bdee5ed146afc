/*
 * Tests the storage format end to end. Trees of named frames are built through the frame API,
 * saved to memory or to files, and compared byte for byte against hand-written hex images, then
 * loaded back from those images. Header and the record helpers build images from a 20-byte header
 * followed by frame records. Saved and Load run each save or load through a memory stream, so most
 * cases differ only in their bytes, settings and expected result code. Further cases cover
 * damaged, oversized, deeply nested and random images, load limits, and open mode, where frames
 * stay windows onto the source until it is closed or overwritten.
 */
#include "TestSupport.h"
#include "framework/TrovekProcessReadMemoryStream.h"
#include "framework/TrovekProcessStorageStream.h"
#include "framework/TrovekProcessStreamRoutines.h"

#include <QDir>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>
#include <malloc.h>
#include <random>
#include <unistd.h>

namespace {

// Saves unbuffered into a fresh memory stream and checks the result code. On a failed save the
// returned bytes are whatever reached the stream, which the save-code test expects to be nothing.
QByteArray Saved(TStorageStream& storage, int expectedResult = ssrOK) {
    TMemoryStream out;
    EXPECT_EQ(storage.SaveToStream(out, false), expectedResult);
    return QByteArray(static_cast<const char*>(out.Memory()), qsizetype(out.Size()));
}

// The buffered flag goes to LoadFromStream unchanged, so cases can run each load both ways.
int Load(TStorageStream& storage, const QByteArray& bytes, bool buffered = false) {
    TReadMemoryStream in(bytes.constData(), bytes.size());
    return storage.LoadFromStream(in, buffered);
}

// Header of a storage with ID "TEST", version 1.0, given flags and size field.
QByteArray Header(const char* flags, int64_t sizeField) {
    // Magic, ID, major version 1 and minor version 0 fill the first ten bytes, and the two flag
    // bytes follow. The eight-byte size counts every byte after this 20-byte header, for example
    // 19 for IntegerFrameA alone.
    QByteArray h = Hex("4B545346 54455354 01 00") + Hex(flags);
    // Copies the value as it lies in memory, so the hex images in this file assume a little-endian
    // host.
    h.append(reinterpret_cast<const char*>(&sizeField), 8);
    return h;
}

// Same memory copy as in Header, for size and length fields inside records.
QByteArray Int64LE(int64_t v) {
    return QByteArray(reinterpret_cast<const char*>(&v), 8);
}

// One 19-byte record: a four-byte name, a size of 4 that counts only the payload, two zero flag
// bytes, a type byte and the 32-bit value 7.
const QByteArray IntegerFrameA = Hex("41000000 0400000000000000 0000 07 07000000");

// Parent "P" holding the text "x" and a child "C" holding the byte 5.
const QByteArray ParentAndChild = Hex("50000000 1F00000000000000 0200 01 1000000000000000 01FFFE 7800 0000"
                                      "43000000 0100000000000000 0000 07 05");

// Builds the same tree that ParentAndChild encodes, so the pair can be checked in both directions.
void BuildParentAndChild(TStorageStream& s) {
    TStorageStreamFrame* parent = s.AddFrame(QStringLiteral("P"));
    parent->SetText(QStringLiteral("x"));
    parent->SetInteger8(QStringLiteral("C"), 5);
}

// Nested frames named "A", each the only child of the one before.
QByteArray NestedFrames(int depth) {
    // A leaf record is 15 bytes, every parent adds 23.
    QByteArray records;
    // Writes the parents from the outermost inward. Each size field is eight bytes larger than the
    // sub-frame length that follows, because it also covers that length field. With depth 3, level
    // 0 gets inner 38 (one 23-byte parent plus the 15-byte leaf) and size 46, level 1 gets inner
    // 15 and size 23, and the whole chain is 61 bytes.
    for (int level = 0; level + 1 < depth; ++level) {
        const int64_t inner = 15 + 23 * int64_t(depth - 2 - level);
        records += Hex("41000000") + Int64LE(inner + 8) + Hex("0200 00") + Int64LE(inner);
    }
    // The innermost leaf has size 0, no flags and no sub-frames; a depth below 2 yields this leaf
    // alone.
    return records + Hex("41000000") + Int64LE(0) + Hex("0000 00");
}

// Counts levels by following the first child each time, so it measures chains like those
// NestedFrames builds. The storage itself is not counted, so one leaf frame gives 1.
int Depth(const TStorageStreamFramesBase& c) {
    int depth = 0;
    for (const TStorageStreamFramesBase* p = &c; p->FrameCount() > 0; p = p->Frames(0))
        ++depth;
    return depth;
}

} // namespace

// Each case is saved and compared with its image. The image is then loaded into a storage made
// with another ID and saved again, which must give the same bytes.
TEST(StorageStream, GoldenBytesBothWays) {
    struct Case {
        const char* name;
        std::function<void(TStorageStream&)> build;
        QByteArray bytes;
    } cases[] = {
        {"IntegerFrame", [](TStorageStream& s) { s.SetInteger32(QStringLiteral("A"), 7); },
         Header("0000", 19) + IntegerFrameA},
        {"WholeStorageCRC",
         [](TStorageStream& s) {
             // The header CRC flag grows the size field from 19 to 23 for the four CRC bytes
             // placed ahead of the frames.
             s.CRC.WriteCRC = true;
             s.SetInteger32(QStringLiteral("A"), 7);
         },
         Header("0200", 23) + Hex("D52469E5") + IntegerFrameA},
        {"ParentWithTextAndChild", BuildParentAndChild, Header("0000", 46) + ParentAndChild},
        {"UTF8NamesAndEveryOptionalField",
         [](TStorageStream& s) {
             // UTF-8 names shrink the frame name to two bytes and set a header flag. The frame
             // size of 23 counts 8 bytes of group identifier, 1 of encryption method, 8 of length
             // indicator, 4 of CRC and the 2 payload bytes.
             s.FrameNameEncoding = ssfneUTF8;
             TStorageStreamFrame* f = s.AddFrame(QStringLiteral("G"));
             f->SetGroupIdentifier(5);
             f->Encrypted = true;
             f->EncryptionMethod = 9;
             f->DataLengthIndicator = true;
             f->DataLengthIndicatorValue = 2;
             f->CRCWrite = true;
             f->SetBytes(QByteArray("AB"));
         },
         Header("0100", 36) +
             Hex("4700 1700000000000000 3500 0B 0500000000000000 09 0200000000000000 074C6930 4142")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TStorageStream written(QStringLiteral("TEST"));
        c.build(written);
        // The computed size, the written bytes and the Size a save leaves behind must all equal
        // the image length.
        EXPECT_EQ(written.CalculateTotalSize(), c.bytes.size());
        // Comparing hex text with spaces makes a mismatch print readably.
        EXPECT_EQ(Saved(written).toHex(' '), c.bytes.toHex(' '));
        EXPECT_EQ(written.Size, c.bytes.size());

        // The different ID shows that a load takes the ID from the image instead of keeping the
        // constructor's.
        TStorageStream read(QStringLiteral("XXXX"));
        ASSERT_EQ(Load(read, c.bytes), ssrOK);
        EXPECT_TRUE(read.Loaded);
        EXPECT_EQ(read.ID, StringToSSFID(QStringLiteral("TEST")));
        EXPECT_EQ(read.Size, c.bytes.size());
        read.CRC.WriteCRC = read.CRC.CRCPresent(); // a load does not ask for a CRC on the next save
        EXPECT_EQ(Saved(read).toHex(' '), c.bytes.toHex(' '));
    }
}

TEST(StorageStream, LoadedTreeKeepsValuesAndFlags) {
    TStorageStream s(QStringLiteral("TEST"));
    ASSERT_EQ(Load(s, Header("0000", 46) + ParentAndChild, true), ssrOK);
    TStorageStreamFrame* parent = s.FindFrame(QStringLiteral("P"));
    ASSERT_NE(parent, nullptr);
    EXPECT_TRUE(parent->ParentFrame);
    // Size keeps only P's 7 text bytes. The record's size field of 31 also covered the 8-byte
    // sub-frame length and the 16-byte child record.
    EXPECT_EQ(parent->Size, 7);
    EXPECT_EQ(parent->GetText(), QStringLiteral("x"));
    EXPECT_EQ(parent->GetInteger8(QStringLiteral("C")), 5);

    // Every optional field of the UTF-8 image comes back, and the stored frame CRC matches the
    // payload.
    TStorageStream g(QStringLiteral("TEST"));
    ASSERT_EQ(Load(g, Header("0100", 36) + Hex("4700 1700000000000000 3500 0B 0500000000000000 09 "
                                               "0200000000000000 074C6930 4142")),
              ssrOK);
    EXPECT_EQ(g.FrameNameEncoding, ssfneUTF8);
    TStorageStreamFrame* f = g.Frames(0);
    EXPECT_EQ(f->GroupIdentifier(), 5);
    EXPECT_EQ(f->EncryptionMethod, 9);
    EXPECT_EQ(f->DataLengthIndicatorValue, 2);
    EXPECT_TRUE(f->CRCPresent);
    EXPECT_TRUE(f->CRCWrite);
    EXPECT_TRUE(f->CRC32Valid());
    EXPECT_EQ(f->GetBytes(), QByteArray("AB"));
}

TEST(StorageStream, LoadResultCodes) {
    // Each case changes the bytes or the loader settings, then checks the code, the frames kept,
    // Loaded and the CRC status after both an unbuffered and a buffered load.
    const QByteArray good = Header("0000", 19) + IntegerFrameA;
    // badCRC sets the header CRC flag but stores a zero CRC.
    QByteArray major2 = good, major255 = good, major0 = good,
               badCRC = Header("0200", 23) + Hex("00000000") + IntegerFrameA;
    // Byte 8 is the major version, right after the magic and the ID.
    major2[8] = 2;
    major255[8] = char(255);
    major0[8] = 0;
    const QByteArray goodCRC = Header("0200", 23) + Hex("D52469E5") + IntegerFrameA;

    struct Case {
        const char* name;
        QByteArray bytes;
        std::function<void(TStorageStream&)> setup;
        int result;
        int frames;
        TStorageStreamCRCStatus status;
    } cases[] = {
        {"ShortStream", QByteArray("KTS"), nullptr, ssrNotStorageStream, 0, sscrcsUnknown},
        {"OtherMagic", QByteArray("RIFF0000000000000000"), nullptr, ssrNotStorageStream, 0, sscrcsUnknown},
        {"HeaderCutShort", good.left(14), nullptr, ssrError, 0, sscrcsUnknown},
        {"MajorVersion2", major2, nullptr, ssrUnsupportedVersion, 0, sscrcsUnknown},
        {"MajorVersion255", major255, nullptr, ssrUnsupportedVersion, 0, sscrcsUnknown},
        {"MajorVersion0NamesOnly", major0, nullptr, ssrOK, 2, sscrcsUnknown},
        {"WrongID", good, [](auto& s) { s.OpenFilterID = StringToSSFID(QStringLiteral("TPCF")); },
         ssrIDMismatch, 0, sscrcsUnknown},
        {"MatchingID", good, [](auto& s) { s.OpenFilterID = StringToSSFID(QStringLiteral("TEST")); }, ssrOK,
         1, sscrcsUnknown},
        {"CRCMismatchAbort", badCRC,
         [](auto& s) {
             // Validation plus abort turns a CRC mismatch into ssrCRCAbort with no frames kept;
             // without abort the frames load and only the status shows invalid.
             s.CRC.CRCStatusScan = sscrcssValidate;
             s.CRC.OnCRCError = sscrceaAbortLoading;
         },
         ssrCRCAbort, 0, sscrcsInvalid},
        {"CRCMismatchContinue", badCRC, [](auto& s) { s.CRC.CRCStatusScan = sscrcssValidate; }, ssrOK, 1,
         sscrcsInvalid},
        {"CRCMatchAbort", goodCRC,
         [](auto& s) {
             s.CRC.CRCStatusScan = sscrcssValidate;
             s.CRC.OnCRCError = sscrceaAbortLoading;
         },
         ssrOK, 1, sscrcsValid},
        {"NoCRCValidatesAgainstZero", good,
         [](auto& s) {
             // An image without the CRC flag still fails validation and aborts once validation
             // with abort is asked for.
             s.CRC.CRCStatusScan = sscrcssValidate;
             s.CRC.OnCRCError = sscrceaAbortLoading;
         },
         ssrCRCAbort, 0, sscrcsInvalid},
        {"TrailingZeroPadding", good + QByteArray(6, '\0'), nullptr, ssrOK, 1, sscrcsUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool buffered : {false, true}) {
            TStorageStream s(QStringLiteral("TEST"));
            if (c.setup) c.setup(s);
            EXPECT_EQ(Load(s, c.bytes, buffered), c.result);
            EXPECT_EQ(s.FrameCount(), c.frames);
            // Loaded is set only when the result is ssrOK.
            EXPECT_EQ(s.Loaded, c.result == ssrOK);
            EXPECT_EQ(s.CRC.CRCStatus(), c.status);
            EXPECT_FALSE(s.StoppedAtDamagedFrame());
        }
    }
    // Zero padding ends the frames cleanly, after the last whole record.
    for (const bool buffered : {false, true}) {
        TStorageStream s(QStringLiteral("TEST"));
        ASSERT_EQ(Load(s, good + QByteArray(6, '\0'), buffered), ssrOK);
        EXPECT_EQ(s.FramesEnd(), good.size());
    }

    TTestHome home;
    TStorageStream s(QStringLiteral("TEST"));
    // A missing file and a directory both give ssrFileNotFound, while a null buffer and a
    // four-byte buffer give ssrNotStorageStream.
    EXPECT_EQ(s.LoadFromFile(home.File(QStringLiteral("missing.tpcf")), true), ssrFileNotFound);
    EXPECT_EQ(s.LoadFromFile(home.Path(), true), ssrFileNotFound);
    EXPECT_EQ(s.LoadFromMemory(nullptr, 100), ssrNotStorageStream);
    EXPECT_EQ(s.LoadFromMemory("KTSF", 4), ssrNotStorageStream);
    EXPECT_EQ(s.OpenFile(home.File(QStringLiteral("missing.tpcf")), false), ssrFileNotFound);
}

// Cases with an empty file name go to memory through Saved, where success writes 24 bytes and
// failure writes none; the rest go through SaveToFile.
TEST(StorageStream, SaveResultCodes) {
    TTestHome home;
    struct Case {
        const char* name;
        std::function<void(TStorageStream&)> build;
        QString fileName; // empty: save to a memory stream
        int result;
    };
    const QString readOnly = home.File(QStringLiteral("locked"));
    QDir().mkpath(readOnly);
    // Owner read and execute only, so a non-root user cannot create files inside the folder.
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner);
    // Permissions do not hold back root; a read-only file system does.
    const QString lockedTarget = ::access(QFile::encodeName(readOnly).constData(), W_OK) == 0
                                     ? QStringLiteral("/proc/preset.tpcf")
                                     : readOnly + QStringLiteral("/preset.tpcf");
    auto oneFrame = [](TStorageStream& s) { s.SetInteger32(QStringLiteral("A"), 7); };
    const Case cases[] = {
        {"NoFrames", [](auto&) {}, QString(), ssrNoFrames},
        {"OnlyInvalidNames", [](auto& s) { s.AddFrame(QStringLiteral("A\r\nB")); }, QString(),
         ssrNothingToWrite},
        {"OnlyInvalidNamesWithCRC",
         [](auto& s) {
             // An empty name cannot be written, yet the CRC makes a 24-byte image of header plus
             // CRC count as success. OnlyInvalidNames has no CRC and gets ssrNothingToWrite
             // instead.
             s.AddFrame(QString());
             s.CRC.WriteCRC = true;
         },
         QString(), ssrOK},
        {"NoFramesToFile", [](auto&) {}, home.File(QStringLiteral("none.tpcf")), ssrNoFrames},
        {"ReadOnlyFolder", oneFrame, lockedTarget, ssrError},
        {"FolderAsTarget", oneFrame, home.Path(), ssrError},
        {"DeviceFull", oneFrame, QStringLiteral("/dev/full"), ssrWriteError},
        {"PlainFile", oneFrame, home.File(QStringLiteral("a.tpcf")), ssrOK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TStorageStream s(QStringLiteral("TEST"));
        c.build(s);
        if (c.fileName.isEmpty()) {
            // 24 bytes are the 20-byte header and the 4-byte CRC.
            EXPECT_EQ(Saved(s, c.result).size(), c.result == ssrOK ? 24 : 0);
        } else {
            EXPECT_EQ(s.SaveToFile(c.fileName), c.result);
        }
    }
    // /dev/full is a device, not a regular file. Its write failure gives ssrWriteError, unlike the
    // ssrError from folders.
    EXPECT_TRUE(QFileInfo(QStringLiteral("/dev/full")).isFile() == false);
    EXPECT_EQ(ReadWholeFile(home.File(QStringLiteral("a.tpcf"))), Header("0000", 19) + IntegerFrameA);

    TStorageStream v2(QStringLiteral("TEST"));
    oneFrame(v2);
    // SaveDataToStream also checks the version, and for an unsupported one it writes nothing.
    v2.MajorVersion = 2;
    TMemoryStream out;
    EXPECT_EQ(v2.SaveDataToStream(out), ssrUnsupportedVersion);
    EXPECT_EQ(out.Size(), 0);
}

TEST(StorageStream, FailedSaveKeepsTheOldFile) {
    TTestHome home;
    const QString file = home.File(QStringLiteral("keep.tpcf"));
    TStorageStream good(QStringLiteral("TEST"));
    good.SetInteger32(QStringLiteral("A"), 7);
    ASSERT_EQ(good.SaveToFile(file), ssrOK);
    const QByteArray before = ReadWholeFile(file);

    // A payload whose source shrank cannot be copied whole: the write fails part-way.
    TMemoryStream source;
    source.WriteBuffer("0123456789", 10);
    TStorageStream broken(QStringLiteral("TEST"));
    broken.SetInteger32(QStringLiteral("A"), 1);
    broken.SetStream(QStringLiteral("B"), source);
    // After SetStream the source shrinks from 10 bytes to 2, so B can no longer be copied whole.
    source.SetSize(2);
    EXPECT_EQ(broken.SaveToFile(file), ssrWriteError);
    EXPECT_EQ(ReadWholeFile(file), before);
    // No leftover file, hidden ones included, may remain beside the target after the failure.
    EXPECT_EQ(QDir(home.Path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("keep.tpcf")});
}

// Saving over the file a storage was loaded from must keep the bytes read earlier intact.
TEST(StorageStream, SavingOverTheSourceFile) {
    TTestHome home;
    const QString file = home.File(QStringLiteral("self.tpcf"));
    TStorageStream s(QStringLiteral("TEST"));
    BuildParentAndChild(s);
    s.SetBytes(QStringLiteral("Big"), QByteArray(5000, 'b'));
    ASSERT_EQ(s.SaveToFile(file), ssrOK);
    const QByteArray original = ReadWholeFile(file);

    TStorageStream loaded(QStringLiteral("TEST"));
    ASSERT_EQ(loaded.LoadFromFile(file, true), ssrOK);
    EXPECT_EQ(loaded.SourceFileName(), file);
    loaded.SetInteger8(QStringLiteral("Extra"), 1);
    EXPECT_EQ(loaded.SaveToFile(file), ssrOK);
    // The first 12 bytes (magic, ID, versions, flags) stay the same, bytes 12 to 19 hold the new
    // size, and everything after the old header reappears unchanged ahead of the added Extra
    // frame.
    EXPECT_EQ(ReadWholeFile(file).left(20).mid(0, 12), original.left(12));
    EXPECT_EQ(ReadWholeFile(file).mid(20, original.size() - 20), original.mid(20));

    // An open storage writes its windows back over the file they read from.
    TStorageStream open(QStringLiteral("TEST"));
    ASSERT_EQ(open.OpenFile(file, true), ssrOK);
    EXPECT_TRUE(open.FindFrame(QStringLiteral("Big"))->IsWindow());
    const QByteArray current = ReadWholeFile(file);
    open.SetInteger8(QStringLiteral("Extra"), 2);
    EXPECT_EQ(open.SaveToFile(file), ssrOK);
    QByteArray expected = current;
    // Extra already ends the file with the value 1 from the earlier save, so only the very last
    // byte changes.
    expected[expected.size() - 1] = 2;
    EXPECT_EQ(ReadWholeFile(file), expected);
    // The save let go of the source: its windows now read as empty.
    EXPECT_EQ(open.SourceStream(), nullptr);
    EXPECT_EQ(open.FindFrame(QStringLiteral("Big"))->GetBytes(), QByteArray());
}

TEST(StorageStream, OpenModeWindowsReadTheSourceUntilClosed) {
    TStorageStream s(QStringLiteral("TEST"));
    BuildParentAndChild(s);
    const QByteArray image = Saved(s);

    TStorageStream open(QStringLiteral("TEST"));
    ASSERT_EQ(open.OpenFromMemory(image.constData(), image.size()), ssrOK);
    TStorageStreamFrame* parent = open.FindFrame(QStringLiteral("P"));
    EXPECT_TRUE(parent->IsWindow());
    EXPECT_EQ(parent->GetText(), QStringLiteral("x"));
    EXPECT_EQ(parent->GetInteger8(QStringLiteral("C")), 5);
    EXPECT_TRUE(open.OpenMode());

    TStorageStream copy(QStringLiteral("TEST"));
    // The copy reads through the same source as open, and open keeps ownership of that source.
    copy.Assign(open);
    EXPECT_EQ(copy.FindFrame(QStringLiteral("P"))->GetText(), QStringLiteral("x"));
    EXPECT_FALSE(copy.SourceStreamOwn());

    // Close cuts off the windows of both storages, the original's and the copy's.
    open.Close();
    EXPECT_EQ(parent->GetText(), QString());
    EXPECT_EQ(copy.FindFrame(QStringLiteral("P"))->GetText(), QString());
    TStorageStream reread(QStringLiteral("TEST"));
    // A save after Close writes P with empty text but still with its child C.
    ASSERT_EQ(Load(reread, Saved(open)), ssrOK);
    EXPECT_EQ(reread.FindFrame(QStringLiteral("P"))->GetText(), QString());
    EXPECT_EQ(reread.FindFrame(QStringLiteral("P"))->FrameCount(), 1);

    // A plain load always copies, even after an open.
    TMemoryStream stream;
    stream.WriteBuffer(image.constData(), image.size());
    stream.SetPosition(0);
    ASSERT_EQ(open.OpenStream(stream, true), ssrOK);
    EXPECT_TRUE(open.FindFrame(QStringLiteral("P"))->IsWindow());
    stream.SetPosition(0);
    ASSERT_EQ(open.LoadFromStream(stream, false), ssrOK);
    EXPECT_FALSE(open.FindFrame(QStringLiteral("P"))->IsWindow());
}

TEST(StorageStream, UnreadableFramesStopTheLoadBounded) {
    const QByteArray name = Hex("42000000");
    struct Case {
        const char* name;
        QByteArray frame;
        int64_t size; // of the broken frame as read
    } cases[] = {
        {"SizeBeyondStream", name + Int64LE(1000) + Hex("0000 07 01020304"), 1000},
        {"NegativeSize", name + Int64LE(-5) + Hex("0000 07 01020304"), -5},
        {"HugeSize", name + Int64LE(INT64_MAX) + Hex("0000 07 01020304"), INT64_MAX},
        {"OptionalFieldsBeyondSize", name + Int64LE(4) + Hex("1000 07 0500000000000000"), 4},
        {"SubFramesBeyondStream", name + Int64LE(9) + Hex("0200 07") + Int64LE(INT64_MAX) + Hex("00"), 9},
        {"SubFramesNegative", name + Int64LE(9) + Hex("0200 07") + Int64LE(-1) + Hex("00"), 9},
        {"CutInsideFixedFields", name + Hex("0400"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each broken record B sits between two good A frames.
        const QByteArray body = IntegerFrameA + c.frame + IntegerFrameA;
        const QByteArray bytes = Header("0000", body.size()) + body;
        TStorageStream s(QStringLiteral("TEST"));
        // The load keeps the first A and an empty B, stops there without an error code and never
        // reaches the second A.
        EXPECT_EQ(Load(s, bytes), ssrOK);
        ASSERT_EQ(s.FrameCount(), 2);
        EXPECT_EQ(s.Frames(1)->ID, QStringLiteral("B"));
        EXPECT_EQ(s.Frames(1)->Stream()->Size(), 0);
        EXPECT_TRUE(s.StoppedAtDamagedFrame());
        // FramesEnd points right after the first good record, where the broken one starts.
        EXPECT_EQ(s.FramesEnd(), StorageHeaderSize + IntegerFrameA.size());
        // When the cut falls inside the fixed fields, no size was read, so the size is not
        // checked.
        if (c.size != 0) {
            EXPECT_EQ(s.Frames(1)->Size, c.size);
        }
        // The memory load stays within the buffer it was given.
        EXPECT_EQ(s.LoadFromMemory(bytes.constData(), bytes.size()), ssrOK);
    }
}

TEST(StorageStream, DeepNestingAndRandomBytesDoNotCrash) {
    const QByteArray nested = NestedFrames(10000);
    TStorageStream s(QStringLiteral("TEST"));
    // A chain of 10000 levels is refused whole and leaves no frames, while a chain of exactly
    // MaxStorageFrameDepth levels loads.
    EXPECT_EQ(Load(s, Header("0000", nested.size()) + nested), ssrLimitExceeded);
    EXPECT_EQ(s.FrameCount(), 0);
    const QByteArray deepest = NestedFrames(MaxStorageFrameDepth);
    EXPECT_EQ(Load(s, Header("0000", deepest.size()) + deepest), ssrOK);
    EXPECT_EQ(Depth(s), MaxStorageFrameDepth);

    const QByteArray shallow = NestedFrames(40);
    ASSERT_EQ(Load(s, Header("0000", shallow.size()) + shallow), ssrOK);
    EXPECT_EQ(Depth(s), 40);
    // A 40-level chain saves back to exactly the bytes it was read from.
    EXPECT_EQ(Saved(s), Header("0000", shallow.size()) + shallow);

    // A fixed seed makes the rounds repeatable. Odd rounds start from a full header with size 0,
    // even ones from a four-byte prefix only.
    std::mt19937 random(1234);
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = round % 2 ? Header("0000", 0) : QByteArray("KTSF");
        const int n = int(random() % 200);
        for (int i = 0; i < n; ++i)
            bytes.append(char(random() % 4 ? random() % 6 : random()));
        const int result = Load(s, bytes);
        EXPECT_TRUE(result == ssrOK || result == ssrError || result == ssrUnsupportedVersion) << result;
        s.LoadFromMemory(bytes.constData(), bytes.size());
        s.OpenFromMemory(bytes.constData(), bytes.size());
        // Whatever loaded must save with ssrNoFrames when there are no frames, and with
        // ssrNothingToWrite when only the 20-byte header would be written.
        Saved(s, s.FrameCount() == 0            ? ssrNoFrames
                 : s.CalculateTotalSize() == 20 ? ssrNothingToWrite
                                                : ssrOK);
    }
}

TEST(StorageStream, FrameNamesAndNesting) {
    TStorageStream s(QStringLiteral("TEST"));
    // A lone carriage return is kept in a name, while a CR LF pair makes the name unwritable.
    s.SetInteger8(QStringLiteral("Lone\rCR"), 1);
    s.SetInteger8(QStringLiteral("CR\r\nLF"), 2);
    TStorageStreamFrame* parent = s.AddFrame(QStringLiteral("OnlyBadChildren"));
    parent->SetInteger8(QStringLiteral("bad\r\nname"), 3);
    parent->AddFrame(QString());
    TStorageStreamFrame* deep = s.AddFrame(QStringLiteral("Deep"));
    deep->AddFrame(QStringLiteral("L1"))->AddFrame(QStringLiteral("L2"))->SetText(QStringLiteral("L3"), "z");
    deep->SetInteger8(QStringLiteral("Sibling"), 4);

    const QByteArray bytes = Saved(s);
    // The save leaves the parent unflagged, since none of its children could be written.
    EXPECT_FALSE(parent->ParentFrame);
    EXPECT_EQ(bytes.size(), s.CalculateTotalSize());

    TStorageStream read(QStringLiteral("TEST"));
    ASSERT_EQ(Load(read, bytes), ssrOK);
    // Three of the four top-level frames survive; the CR LF one is dropped.
    ASSERT_EQ(read.FrameCount(), 3);
    EXPECT_EQ(read.GetInteger8(QStringLiteral("Lone\rCR")), 1);
    EXPECT_EQ(read.FindFrame(QStringLiteral("OnlyBadChildren"))->FrameCount(), 0);
    TStorageStreamFrame* d = read.FindFrame(QStringLiteral("Deep"));
    EXPECT_EQ(
        d->FindFrame(QStringLiteral("L1"))->FindFrame(QStringLiteral("L2"))->GetText(QStringLiteral("L3")),
        QStringLiteral("z"));
    EXPECT_EQ(d->GetInteger8(QStringLiteral("Sibling")), 4);
}

TEST(StorageStream, EventsProgressAndFrameCRC) {
    TStorageStream s(QStringLiteral("TEST"));
    BuildParentAndChild(s);
    s.SetInteger8(QStringLiteral("Last"), 1);
    // Frame CRCs are written so that the load below can detect the changed byte.
    s.SetWriteCRC32ForFrames(true);
    std::vector<double> saveProgress, loadProgress;
    s.OnProgress = [&](TStorageStream* sender, TStorageStreamProgressType type, double p) {
        EXPECT_EQ(sender, &s);
        (type == ssptSave ? saveProgress : loadProgress).push_back(p);
    };
    QByteArray bytes = Saved(s);
    // The save sends three progress reports, ending at 100.
    ASSERT_EQ(saveProgress.size(), 3u);
    EXPECT_DOUBLE_EQ(saveProgress.back(), 100.0);

    bytes[bytes.size() - 1] = 9; // the last frame's payload no longer matches its CRC
    QStringList bad;
    s.OnFrameCRC32Error = [&](TStorageStream*, TStorageStreamFrame* f) { bad << f->ID; };
    ASSERT_EQ(Load(s, bytes), ssrOK);
    EXPECT_EQ(bad, QStringList{QStringLiteral("Last")});
    ASSERT_EQ(loadProgress.size(), 3u);
    EXPECT_DOUBLE_EQ(loadProgress.back(), 100.0);
    // After the load, a frame that carried a CRC is set to write one again on its next save.
    EXPECT_TRUE(s.Frames(0)->CRCWrite);
}

TEST(StorageStream, SizeProbesAndAssign) {
    TStorageStream s(QStringLiteral("TEST"));
    BuildParentAndChild(s);
    const QByteArray bytes = Saved(s);
    EXPECT_EQ(TStorageStream::GetStorageStreamSize(bytes.constData(), bytes.size()), bytes.size());
    // With 19 bytes, one short of the 20-byte header, the probe returns 0.
    EXPECT_EQ(TStorageStream::GetStorageStreamSize(bytes.constData(), 19), 0);
    TMemoryStream m;
    m.WriteBuffer("xx", 2);
    m.WriteBuffer(bytes.constData(), bytes.size());
    m.SetPosition(2);
    // Probing a stream measures from its current position and puts the position back.
    EXPECT_EQ(TStorageStream::GetStorageStreamSize(m), bytes.size());
    EXPECT_EQ(m.Position(), 2);
    ASSERT_EQ(s.LoadFromStream(m, true), ssrOK);
    // PositionInStream records where in the stream the storage began.
    EXPECT_EQ(s.PositionInStream, 2);

    TStorageStream copy(QStringLiteral("XXXX"));
    copy.OpenFilterID = StringToSSFID(QStringLiteral("ABCD"));
    // Assign takes the ID and the frames but leaves OpenFilterID as it was. The copy does not
    // depend on s, which is cleared before the copy is saved.
    copy.Assign(s);
    EXPECT_EQ(copy.ID, s.ID);
    EXPECT_EQ(copy.OpenFilterID, StringToSSFID(QStringLiteral("ABCD")));
    s.Clear();
    EXPECT_EQ(Saved(copy), bytes);
}

namespace {

// A storage of count top-level frames named "A", each with a payload of that many bytes.
QByteArray ManyFrames(int count, int payload) {
    // Each record is 15 fixed bytes plus the payload, filled with the letter p.
    const QByteArray record = Hex("41000000") + Int64LE(payload) + Hex("0000 0B") + QByteArray(payload, 'p');
    const QByteArray body = record.repeated(count);
    return Header("0000", body.size()) + body;
}

QByteArray NestedStorage(int depth) {
    const QByteArray body = NestedFrames(depth);
    return Header("0000", body.size()) + body;
}

} // namespace

TEST(StorageStream, LoadsBeyondTheirLimitsAreRefusedWhole) {
    // A name of 1200 two-byte units plus a two-byte terminator, 2402 bytes in all, is larger than
    // its case's 2000-byte memory limit.
    const QByteArray longName = Hex("41004100").repeated(600) + Hex("0000") + Int64LE(0) + Hex("0000 07");
    struct Case {
        const char* name;
        QByteArray bytes;
        // As the cases and the final check show, the three limits bound nesting depth, frame count
        // and memory, in that order.
        TStorageStreamLoadLimits limits;
        bool refusedInOpenMode; // open mode keeps payloads in the source
    } cases[] = {
        {"Frames", ManyFrames(11, 0), {256, 10, 1 << 20}, true},
        {"NestedFrames", NestedStorage(9), {8, 100, 1 << 20}, true},
        {"Payloads", ManyFrames(3, 5000), {256, 100, 20000}, false},
        {"OnePayloadByteCostsAMemoryBlock", ManyFrames(40, 1), {256, 100, 40 * 4096}, false},
        {"Name", Header("0000", longName.size()) + longName, {256, 100, 2000}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool buffered : {false, true}) {
            TStorageStream s(QStringLiteral("TEST"));
            s.LoadLimits = c.limits;
            EXPECT_EQ(Load(s, c.bytes, buffered), ssrLimitExceeded);
            EXPECT_EQ(s.FrameCount(), 0);
            EXPECT_FALSE(s.Loaded);
            // Open mode refuses only the frame, depth and name cases. A refused open keeps no
            // source.
            EXPECT_EQ(s.OpenFromMemory(c.bytes.constData(), c.bytes.size()),
                      c.refusedInOpenMode ? ssrLimitExceeded : ssrOK);
            EXPECT_EQ(s.SourceStream() == nullptr, c.refusedInOpenMode);
            // The limits stay for the next load; without them it loads.
            EXPECT_EQ(s.LoadFromMemory(c.bytes.constData(), c.bytes.size()), ssrLimitExceeded);
            s.LoadLimits = TStorageStreamLoadLimits();
            EXPECT_EQ(Load(s, c.bytes, buffered), ssrOK);
            EXPECT_GT(s.FrameCount(), 0);
        }
    }
    // Right at the limits a storage loads.
    TStorageStream s(QStringLiteral("TEST"));
    // A depth of 9 and 10 frames are exactly what the next two images need.
    s.LoadLimits = {9, 10, 1 << 20};
    EXPECT_EQ(Load(s, ManyFrames(10, 0)), ssrOK);
    EXPECT_EQ(Load(s, NestedStorage(9)), ssrOK);
    EXPECT_EQ(Depth(s), 9);
}

TEST(StorageStream, LoadTopLevelFramesReadsOnlyTheStart) {
    // Two small frames, then one that no load may take.
    const QByteArray body = IntegerFrameA + ParentAndChild + ManyFrames(1, 1 << 20).mid(StorageHeaderSize);
    const QByteArray bytes = Header("0000", body.size()) + body;
    TStorageStream s(QStringLiteral("TEST"));
    // 64 KiB cannot hold that payload, so a full load is refused.
    s.LoadLimits.MaxMemory = 1 << 16;
    ASSERT_EQ(Load(s, bytes, true), ssrLimitExceeded);
    // Stopping after two top-level frames means the third is never read.
    s.LoadTopLevelFrames = 2;
    ASSERT_EQ(Load(s, bytes, true), ssrOK);
    ASSERT_EQ(s.FrameCount(), 2);
    EXPECT_EQ(s.GetInteger32(QStringLiteral("A")), 7);
    EXPECT_EQ(s.FindFrame(QStringLiteral("P"))->GetInteger8(QStringLiteral("C")), 5);
    EXPECT_FALSE(s.StoppedAtDamagedFrame());
    EXPECT_EQ(s.FramesEnd(), StorageHeaderSize + IntegerFrameA.size() + ParentAndChild.size());
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && defined(__GLIBC__)
// What a load counts against MaxMemory is at least what it takes from the heap.
TEST(StorageStream, MemoryLimitCoversWhatALoadTakes) {
    // The shapes cover many empty frames, many one-byte payloads, fewer large payloads and a deep
    // chain.
    const QByteArray shapes[] = {ManyFrames(20000, 0), ManyFrames(4000, 1), ManyFrames(200, 9000),
                                 NestedStorage(200)};
    for (const QByteArray& bytes : shapes) {
        TStorageStream s(QStringLiteral("TEST"));
        // The smallest limit that takes this storage, to a kilobyte.
        int64_t low = 0, high = int64_t(1) << 30;
        while (high - low > 1024) {
            const int64_t middle = (low + high) / 2;
            s.LoadLimits.MaxMemory = middle;
            (Load(s, bytes) == ssrOK ? high : low) = middle;
        }
        s.LoadLimits.MaxMemory = high;
        s.Clear();
        // Returns freed heap to the system so the measurement starts from a settled heap.
        malloc_trim(0);
        // Large blocks are mapped on their own and counted apart.
        const auto inUse = [] { return int64_t(mallinfo2().uordblks + mallinfo2().hblkhd); };
        const int64_t before = inUse();
        ASSERT_EQ(Load(s, bytes), ssrOK);
        const int64_t taken = inUse() - before;
        // Heap growth must not exceed the smallest limit that let the load through.
        EXPECT_LE(taken, high) << "frames " << s.FrameCount() << ", file bytes " << bytes.size();
    }
}
#endif
