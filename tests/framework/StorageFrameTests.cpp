/*
 * Tests for TStorageStreamFrame: the exact bytes each typed setter writes, how getters decode raw
 * payloads, named sub-frame lookup, grouping, deletion and deep copy, stream windows, file-backed
 * objects, zlib compression, description-keyed searches and frame validation. Table-driven tests
 * build a fresh frame per case, so no state is shared between cases. Payloads are written and
 * compared as spaced hex text via the Hex helper, which keeps failure output readable byte by
 * byte. Most checks also assert that the stream position is back at 0 after each call.
 */
#include "TestSupport.h"
#include "framework/TrovekProcessStorageStreamFrame.h"
#include "platform/Exceptions.h"

#include <QDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Copies the frame's whole stream into a separate memory stream and returns it as bytes, so tests
// compare the full payload.
QByteArray Payload(TStorageStreamFrame& f) {
    TMemoryStream copy;
    f.Stream()->SaveToStream(copy);
    return QByteArray(static_cast<const char*>(copy.Memory()), qsizetype(copy.Size()));
}

// Three-byte language tag; its bytes lead every payload expected from the language-taking setters
// below.
const TLanguageID Eng = {'e', 'n', 'g'};

// Formats to millisecond precision, so date comparisons ignore sub-millisecond rounding and print
// readable text when they fail.
QString DateText(TDateTime value) {
    return value.ToQDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

} // namespace

// Each case runs one setter on an empty frame and checks four things: the returned pointer, the
// exact payload bytes, the resulting FrameType and the rewound stream.
TEST(StorageFrame, SettersWriteExactBytesAndType) {
    struct Case {
        const char* name;
        // Returns whatever the setter returns, so the loop can check that setters hand back the
        // frame itself on success.
        std::function<TStorageStreamFrame*(TStorageStreamFrame&)> set;
        // Hex text with optional spaces. Multi-byte integers are little-endian, so 0x1234 is
        // expected as 34 12 and -2 as FE followed by FF bytes.
        const char* bytes;
        TStorageStreamFrameType type;
    } cases[] = {
        {"Integer8", [](auto& f) { return f.SetInteger8(0xAB); }, "AB", ssftInteger},
        {"Integer16", [](auto& f) { return f.SetInteger16(0x1234); }, "34 12", ssftInteger},
        {"Integer32", [](auto& f) { return f.SetInteger32(-2); }, "FE FF FF FF", ssftInteger},
        {"Integer64", [](auto& f) { return f.SetInteger64(-2); }, "FE FF FF FF FF FF FF FF", ssftInteger},
        {"Float32", [](auto& f) { return f.SetFloat32(1.5f); }, "00 00 C0 3F", ssftFloat},
        {"Float64", [](auto& f) { return f.SetFloat64(1.5); }, "00 00 00 00 00 00 F8 3F", ssftFloat},
        {"Text", [](auto& f) { return f.SetText(QStringLiteral("AB")); }, "01 FF FE 41 00 42 00 00 00",
         ssftText},
        {"EmptyText", [](auto& f) { return f.SetText(QString()); }, "01 FF FE 00 00", ssftText},
        {"TextUTF8", [](auto& f) { return f.SetTextUTF8(QStringLiteral("\u00E9")); }, "03 C3 A9 00",
         ssftText},
        {"TextANSI", [](auto& f) { return f.SetTextANSI(QStringLiteral("a\u00E9\u20AC")); }, "00 61 E9 3F 00",
         ssftText},
        {"URL", [](auto& f) { return f.SetURL(QStringLiteral("A")); }, "01 FF FE 41 00 00 00", ssftURL},
        {"DateTime", [](auto& f) { return f.SetDateTime(EncodeDateTime(2019, 3, 5, 7, 8, 9, 45)); },
         "00 323031392D30332D30355430373A30383A30392E303435 00", ssftDateTime},
        {"DateTimeYear5", [](auto& f) { return f.SetDateTime(EncodeDateTime(5, 1, 2, 0, 0, 0, 0)); },
         "00 303030352D30312D30325430303A30303A30302E303030 00", ssftDateTime},
        {"TextInformation",
         [](auto& f) { return f.SetTextInformation(QStringLiteral("D"), QStringLiteral("T")); },
         "01 4400 0000 01 5400 0000", ssftTextWithDescription},
        {"TextInformationUTF8",
         [](auto& f) { return f.SetTextInformationUTF8(QStringLiteral("D"), QStringLiteral("T")); },
         "03 44 00 03 54 00", ssftTextWithDescription},
        {"TextInformationLan",
         [](auto& f) { return f.SetTextInformationLan(QStringLiteral("D"), Eng, QStringLiteral("T")); },
         "656E67 01 4400 0000 01 5400 0000", ssftTextWithDescriptionAndLangugageID},
        {"TextInformationLanUTF8",
         [](auto& f) { return f.SetTextInformationLanUTF8(QStringLiteral("D"), Eng, QStringLiteral("T")); },
         "656E67 03 44 00 03 54 00", ssftTextWithDescriptionAndLangugageID},
        {"Comment", [](auto& f) { return f.SetComment(QStringLiteral("C"), Eng, QStringLiteral("D")); },
         "656E67 01 4400 0000 01 4300 0000", ssftTextWithDescriptionAndLangugageID},
        {"UserDefinedURLLink",
         [](auto& f) { return f.SetUserDefinedURLLink(QStringLiteral("U"), QStringLiteral("D")); },
         "01 4400 0000 01 5500 0000", ssftUserDefinedURL},
        {"UserDefinedURLLinkUTF8",
         [](auto& f) { return f.SetUserDefinedURLLinkUTF8(QStringLiteral("U"), QStringLiteral("D")); },
         "03 44 00 55 00", ssftUserDefinedURL},
        {"TXXXKeepsType",
         [](auto& f) {
             // Sets an integer type first, so the expected ssftInteger shows that SetTXXX replaces
             // the payload but leaves FrameType as it was.
             f.SetInteger8(1);
             return f.SetTXXX(QStringLiteral("D"), QStringLiteral("T"));
         },
         "01 FFFE 4400 0000 FFFE 5400 0000", ssftInteger},
        {"UFID", [](auto& f) { return f.SetUFID(QStringLiteral("o"), QStringLiteral("\u0001\u0141")); },
         "6F 00 01 41", ssftTextUFID},
        {"Bytes", [](auto& f) { return f.SetBytes(Hex("00 01 02")); }, "00 01 02", ssftBinary},
        {"GEOB",
         [](auto& f) {
             // The expected bytes differ in width: the first string is one byte per character, the
             // next two are 16-bit terminated strings, and the raw object bytes follow with no
             // terminator.
             return f.SetGEOB(QStringLiteral("m"), QStringLiteral("f"), QStringLiteral("d"),
                              QByteArray("XY"));
         },
         "01 6D 00 6600 0000 6400 0000 58 59", ssftBinaryGEOB},
    };
    for (const auto& c : cases) {
        // Labels any failure inside this iteration with the case name.
        SCOPED_TRACE(c.name);
        TStorageStreamFrame f;
        EXPECT_EQ(c.set(f), &f);
        // Compares hex renderings rather than raw arrays, so a mismatch shows the differing byte
        // positions.
        EXPECT_EQ(Payload(f).toHex(' '), Hex(c.bytes).toHex(' '));
        EXPECT_EQ(f.FrameType, c.type);
        // Setters must leave the stream rewound, so a following getter reads from the start.
        EXPECT_EQ(f.Stream()->Position(), 0);
    }
}

// Raw bytes go straight into the stream, then one getter decodes them. The cases show GetInteger
// and GetFloat choosing their width from the payload size: 3 bytes for an integer or 2 for a float
// yield 0. A single FF reads as 255, i.e. unsigned, while the 8-byte case keeps the sign bit.
// GetInteger16 on four bytes reads only the first two, as unsigned. Several BOM-prefixed strings
// join with CRLF, and a missing terminator still decodes. A leading byte outside the encoding
// codes stays part of the text.
TEST(StorageFrame, GettersDecodePayloads) {
    struct Case {
        const char* bytes;
        // Every getter result is turned into a QString, so one table can hold integer, float, text
        // and composite results.
        std::function<QString(TStorageStreamFrame&)> get;
        QString expected;
    } cases[] = {
        {"FE FF FF FF", [](auto& f) { return QString::number(f.GetInteger32()); }, "-2"},
        {"FE FF FF FF", [](auto& f) { return QString::number(f.GetInteger()); }, "-2"},
        {"FE FF FF FF", [](auto& f) { return QString::number(f.GetInteger16()); }, "65534"},
        {"34 12", [](auto& f) { return QString::number(f.GetInteger32()); }, "4660"},
        {"FF", [](auto& f) { return QString::number(f.GetInteger()); }, "255"},
        {"FF FF", [](auto& f) { return QString::number(f.GetInteger()); }, "65535"},
        {"01 02 03", [](auto& f) { return QString::number(f.GetInteger()); }, "0"},
        {"FF FF FF FF FF FF FF 7F", [](auto& f) { return QString::number(f.GetInteger()); },
         "9223372036854775807"},
        {"00 00 C0 3F", [](auto& f) { return QString::number(f.GetFloat()); }, "1.5"},
        {"00 00 00 00 00 00 F8 3F", [](auto& f) { return QString::number(f.GetFloat()); }, "1.5"},
        {"00 3F", [](auto& f) { return QString::number(f.GetFloat()); }, "0"},
        {"", [](auto& f) { return QString::number(f.GetInteger64()); }, "0"},
        {"01 FF FE 41 00 00 00 FF FE 42 00 00 00", [](auto& f) { return f.GetText(); }, "A\r\nB"},
        {"7B 41 0D 0A 42", [](auto& f) { return f.GetText(); }, "{A\r\nB"},
        {"01 FE FF 00 41 00 00", [](auto& f) { return f.GetText(); }, "A"},
        {"02 00 41 00 42", [](auto& f) { return f.GetText(); }, "AB"},
        {"01 FF FE 41", [](auto& f) { return f.GetText(); }, "A"},
        {"03 C3 A9 00", [](auto& f) { return f.GetText(); }, "\u00E9"},
        {"00 E9 00", [](auto& f) { return f.GetText(); }, "\u00E9"},
        {"", [](auto& f) { return f.GetText(); }, ""},
        {"00 323031392D31332D34305432353A36313A36312E35 00",
         [](auto& f) { return DateText(f.GetDateTime()); }, "2019-01-01 00:00:00.005"},
        {"", [](auto& f) { return DateText(f.GetDateTime()); }, "2000-01-01 00:00:00.000"},
        // A user-defined text keeps its own encoding for both texts.
        {"01 FFFE 4400 0000 FFFE 5400 0000",
         [](auto& f) {
             QString d;
             // Returns the text value and fills the description through the out parameter.
             const QString t = f.GetTextInformation(d);
             return d + '|' + t;
         },
         "D|T"},
        {"03 C3A9 00 68C3A9 00",
         [](auto& f) {
             QString d;
             // URL-link layout is description then URL. Here both are UTF-8, so each decodes to
             // the accented form.
             const QString u = f.GetUserDefinedURLLink(d);
             return d + '|' + u;
         },
         "\u00E9|h\u00E9"},
        {"656E67 01 4400 0000 01 4300 0000",
         [](auto& f) {
             TLanguageID l;
             QString d;
             // Fills the language and the description through out parameters and returns the
             // comment text.
             const QString c = f.GetComment(l, d);
             // TLanguageID has no string form, so its three raw bytes are read as Latin-1
             // characters.
             return QString::fromLatin1(reinterpret_cast<const char*>(l.data()), 3) + '|' + d + '|' + c;
         },
         "eng|D|C"},
        {"6F 00 41 00 42",
         [](auto& f) {
             QString owner;
             // The text form gives AB, while GetUFIDBytes keeps the zero byte between the two
             // characters. The identifier therefore has both a lossy text reading and an exact
             // binary reading.
             const QString id = f.GetUFID(owner);
             return id + '|' + owner + '|' + f.GetUFIDBytes(owner).toHex();
         },
         "AB|o|410042"},
        {"01 6D 00 6600 0000 6400 0000 58 59",
         [](auto& f) {
             QString m, n, d;
             // Returns the object bytes and fills the three strings in payload order.
             const QByteArray o = f.GetGEOB(m, n, d);
             return m + '|' + n + '|' + d + '|' + QString::fromLatin1(o);
         },
         "m|f|d|XY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        TStorageStreamFrame f;
        // Writes through the raw stream, bypassing setters, so the FrameType stays at its default
        // and only the payload drives decoding.
        f.Stream()->WriteBuffer(Hex(c.bytes).constData(), Hex(c.bytes).size());
        EXPECT_EQ(c.get(f), c.expected);
        // Getters must restore position 0, so repeated reads of the same frame start from the
        // beginning.
        EXPECT_EQ(f.Stream()->Position(), 0);
    }
}

// Round-trips years from 1 to 1850. Values below year 1000 test the four-digit zero padding that
// the year-5 setter case expects.
TEST(StorageFrame, DateTimeRoundTripsToTheMillisecond) {
    for (const TDateTime value :
         {EncodeDateTime(2019, 3, 5, 7, 8, 9, 45), EncodeDateTime(1, 1, 1, 23, 59, 59, 999),
          EncodeDateTime(999, 12, 31, 0, 0, 0, 1), EncodeDateTime(1850, 6, 15, 12, 0, 0, 0)}) {
        TStorageStreamFrame f;
        ASSERT_TRUE(f.SetDateTime(value));
        EXPECT_EQ(DateText(f.GetDateTime()), DateText(value));
    }
    // Starts at -1, so the assertion proves StorageTextToDateTime wrote the out parameter.
    int valid = -1;
    StorageTextToDateTime(QStringLiteral("2019-13-40T25:61:61.5"), &valid);
    // This malformed text gets flag 1 even though month, day, hour, minute and second are out of
    // range. The getter cases show the same text decoding with those fields reset and .5 read as 5
    // ms.
    EXPECT_EQ(valid, 1);
    TStorageStreamFrame f;
    // A value far outside any calendar range makes SetDateTime fail and return nullptr instead of
    // writing a payload.
    EXPECT_EQ(f.SetDateTime(TDateTime(1e300)), nullptr);
}

TEST(StorageFrame, ContainerFindsByExactNameInCurrentGroup) {
    TStorageStreamFrame root;
    // The named setter creates a child frame called Width, because none exists yet.
    root.SetInteger32(QStringLiteral("Width"), 7);
    EXPECT_EQ(root.GetInteger32(QStringLiteral("Width")), 7);
    // Names match case-sensitively, and a missing frame reads back as 0 rather than throwing.
    EXPECT_EQ(root.FindFrame(QStringLiteral("width")), nullptr);
    EXPECT_EQ(root.GetInteger32(QStringLiteral("width")), 0);

    root.GroupingContext = 5;
    // With a non-zero GroupingContext, frames created outside that group are not found.
    EXPECT_EQ(root.FindFrame(QStringLiteral("Width")), nullptr);
    // Creates a second Width frame tagged with group 5 instead of overwriting the ungrouped one.
    TStorageStreamFrame* grouped = root.SetInteger32(QStringLiteral("Width"), 9);
    EXPECT_EQ(grouped->GroupIdentifier(), 5);
    EXPECT_TRUE(grouped->GroupingIdentity);
    EXPECT_EQ(root.FrameCount(), 2);
    // FrameCount sees both Width frames, while the per-name count reports one.
    EXPECT_EQ(root.FrameTypeCount(QStringLiteral("Width")), 1);
    root.GroupingContext = 0;
    // Back in context 0, the ungrouped frame still holds 7, so the grouped write never touched it.
    EXPECT_EQ(root.GetInteger32(QStringLiteral("Width")), 7);

    // A missing frame reads as the zero date-time, an empty one as 1 January 2000.
    EXPECT_EQ(root.GetDateTime(QStringLiteral("When")), TDateTime());
    // AddFrame creates a frame with an empty payload, which GetDateTime decodes as the 2000-01-01
    // default.
    root.AddFrame(QStringLiteral("When"));
    EXPECT_EQ(DateText(root.GetDateTime(QStringLiteral("When"))), QStringLiteral("2000-01-01 00:00:00.000"));
}

TEST(StorageFrame, DeleteRenumbersAndIndexAccessChecksBounds) {
    TStorageStreamFrame root;
    for (const char* name : {"A", "B", "C"})
        root.AddFrame(QString::fromLatin1(name));
    // Removing index 0 shifts B and C down; the next two asserts show their Index fields
    // renumbered to match.
    EXPECT_TRUE(root.DeleteFrame(0));
    ASSERT_EQ(root.FrameCount(), 2);
    EXPECT_EQ(root.Frames(0)->Index, 0u);
    EXPECT_EQ(root.Frames(1)->Index, 1u);
    // A named setter finds the existing C at index 1 and updates it in place, returning that same
    // frame.
    EXPECT_EQ(root.SetInteger8(QStringLiteral("C"), 3), root.Frames(1));
    EXPECT_EQ(root.GetInteger8(1), 3);
    // Deleting by a name that no longer exists returns false instead of throwing.
    EXPECT_FALSE(root.DeleteFrame(QStringLiteral("A")));
    // A child can remove itself from its parent's list.
    root.Frames(0)->Delete();
    EXPECT_EQ(root.FrameCount(), 1);
    EXPECT_EQ(root.Frames(0)->ID, QStringLiteral("C"));

    // Out-of-range index access splits two ways: this setter returns nullptr, while the index
    // getter below throws.
    EXPECT_EQ(root.SetTXXX(7u, QStringLiteral("D"), QStringLiteral("T")), nullptr);
    try {
        root.GetInteger32(7u);
        FAIL();
    } catch (const EListError& e) {
        // The message text is compared exactly against ListIndexErrorText for the bad index.
        EXPECT_EQ(e.Message(), ListIndexErrorText(7));
    }
    // Deleting by an out-of-range numeric index throws, unlike deleting by a missing name.
    EXPECT_THROW(root.DeleteFrame(int64_t(4)), EListError);
}

TEST(StorageFrame, AssignCopiesSubFramesDeeply) {
    TStorageStreamFrame source;
    source.ID = QStringLiteral("Top");
    source.CRCWrite = true;
    source.SetText(QStringLiteral("payload"));
    TStorageStreamFrame* child = source.AddFrame(QStringLiteral("Child"));
    child->SetInteger32(1);
    child->SetInteger32(QStringLiteral("Grandchild"), 2);

    TStorageStreamFrame copy;
    // Only the copy's contents are checked afterwards, not this return value.
    EXPECT_FALSE(copy.Assign(&source));
    // Source, child and grandchild are changed after the copy, so any shared storage would show up
    // in the asserts below.
    child->SetInteger32(10);
    child->FindFrame(QStringLiteral("Grandchild"))->SetInteger32(20);
    source.SetText(QStringLiteral("changed"));

    EXPECT_EQ(copy.ID, QStringLiteral("Top"));
    EXPECT_TRUE(copy.CRCWrite);
    EXPECT_EQ(copy.GetText(), QStringLiteral("payload"));
    TStorageStreamFrame* copiedChild = copy.FindFrame(QStringLiteral("Child"));
    ASSERT_NE(copiedChild, nullptr);
    EXPECT_NE(copiedChild, child);
    // Copied children point at their new parent, not at the source tree.
    EXPECT_EQ(copiedChild->Parent, &copy);
    EXPECT_EQ(copiedChild->GetInteger32(), 1);
    EXPECT_EQ(copiedChild->GetInteger32(QStringLiteral("Grandchild")), 2);
    // Assign(nullptr) clears the copy, leaving no sub-frames.
    EXPECT_FALSE(copy.Assign(nullptr));
    EXPECT_EQ(copy.FrameCount(), 0);
}

TEST(StorageFrame, WindowPayloadsNeverWriteThroughAndOutliveNothing) {
    TMemoryStream source;
    source.WriteBuffer("abcdef", 6);
    TStorageStreamFrame f;
    // Points the frame at the source stream as a window rather than copying the bytes.
    ASSERT_EQ(f.SetStream(source), &f);
    EXPECT_TRUE(f.IsWindow());
    EXPECT_EQ(f.GetBytes(), QByteArray("abcdef"));

    // A setter turns the window into memory first.
    f.SetInteger32(-1);
    EXPECT_FALSE(f.IsWindow());
    // After the setter, the source bytes are unchanged, so writes never reach the windowed stream.
    EXPECT_EQ(QByteArray(static_cast<const char*>(source.Memory()), 6), QByteArray("abcdef"));

    // Windows handed out read as empty once their frame is gone.
    std::unique_ptr<TVirtualMemoryStream> window;
    {
        TStorageStreamFrame temporary;
        temporary.SetBytes(QByteArray("xyz"));
        // The returned view is owned by the caller but still reads the frame's data.
        window = temporary.GetStream();
        ASSERT_TRUE(window);
        EXPECT_EQ(window->Size(), 3);
    }
    char c;
    // After the frame is destroyed, the view reports size 0 and reads nothing instead of touching
    // freed memory.
    EXPECT_EQ(window->Size(), 0);
    EXPECT_EQ(window->Read(&c, 1), 0);

    TStorageStreamFrame empty;
    // A frame with no payload hands out no view.
    EXPECT_EQ(empty.GetStream(), nullptr);
    // SetStream returns the frame, so Deflash can be chained. Reading afterwards still yields the
    // source bytes.
    EXPECT_TRUE(empty.SetStream(source)->Deflash());
    EXPECT_EQ(empty.GetBytes(), QByteArray("abcdef"));
}

TEST(StorageFrame, FileAndObjectSources) {
    // Provides a scratch directory for the files used below.
    TTestHome home;
    const QString objectFile = home.File(QStringLiteral("object.bin"));
    ASSERT_TRUE(WriteWholeFile(objectFile, QByteArray("OBJECT")));

    TStorageStreamFrame root;
    TStorageStreamFrame* fromFile = root.AddFrameFromFile(QStringLiteral("File"), objectFile);
    EXPECT_EQ(fromFile->GetBytes(), QByteArray("OBJECT"));
    // A missing file is an EFOpenError from AddFrameFromFile, not a null result.
    EXPECT_THROW(root.AddFrameFromFile(QStringLiteral("Missing"), home.File(QStringLiteral("none"))),
                 EFOpenError);

    // The copy opens the file itself and reads on after the original is gone.
    TStorageStreamFrame copy;
    copy.Assign(fromFile);
    root.DeleteFrame(QStringLiteral("File"));
    EXPECT_EQ(copy.GetBytes(), QByteArray("OBJECT"));

    TStorageStreamFrame geob;
    ASSERT_TRUE(
        geob.SetGEOBFromFile(QStringLiteral("m"), QStringLiteral("f"), QStringLiteral("d"), objectFile));
    // The object stays in the named file rather than being copied inline; the 6 matches the file
    // length.
    EXPECT_EQ(geob.ExternalObjectSource()->Size(), 6);
    TStorageStreamFrame inline_;
    inline_.SetGEOB(QStringLiteral("m"), QStringLiteral("f"), QStringLiteral("d"), QByteArray("OBJECT"));
    // Equal CRCs show that the checksum covers the object contents whether they come from a file
    // or from memory.
    EXPECT_EQ(geob.CalculateCRC32(), inline_.CalculateCRC32());
    // This overload takes a file path as its last argument and returns nullptr when the file
    // cannot be used.
    EXPECT_EQ(geob.SetGEOB(QStringLiteral("m"), QString(), QString(), home.File(QStringLiteral("none"))),
              nullptr);

    QString m, n, d;
    const QString target = home.File(QStringLiteral("out.bin"));
    // Writes the object part to the target file, fills the three strings and returns the frame.
    EXPECT_EQ(inline_.GetGEOBToFile(target, m, n, d), &inline_);
    EXPECT_EQ(ReadWholeFile(target), QByteArray("OBJECT"));
    auto object = inline_.GetGEOBStream(m, n, d);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->Size(), 6);
}

TEST(StorageFrame, CompressionRoundTripAndBounds) {
    const QByteArray data(100000, 'z');
    TStorageStreamFrame f;
    // Compressing an empty frame fails and leaves Compressed clear.
    EXPECT_FALSE(f.Compress());
    EXPECT_FALSE(f.Compressed);
    f.SetBytes(data);
    ASSERT_TRUE(f.Compress());
    EXPECT_TRUE(f.Compressed);
    EXPECT_TRUE(f.DataLengthIndicator);
    // The indicator records the uncompressed size, 100000, which the length check below relies on.
    EXPECT_EQ(f.DataLengthIndicatorValue, data.size());
    // 100000 identical bytes deflate to under 1000, which confirms real compression took place.
    EXPECT_LT(f.Stream()->Size(), 1000);

    TMemoryStream out;
    // Decompresses into an external stream only; the frame itself stays compressed.
    EXPECT_TRUE(f.DeCompressToStream(out));
    EXPECT_EQ(out.Size(), data.size());
    EXPECT_TRUE(f.Compressed);

    // A stated length smaller than what inflates is refused; the payload stays.
    const QByteArray packed = f.GetBytes();
    f.DataLengthIndicatorValue = 1000;
    EXPECT_FALSE(f.DeCompress());
    EXPECT_EQ(f.GetBytes(), packed);
    f.DataLengthIndicatorValue = data.size();
    // With the correct length restored, in-place decompression succeeds and clears both flags.
    ASSERT_TRUE(f.DeCompress());
    EXPECT_FALSE(f.Compressed);
    EXPECT_FALSE(f.DataLengthIndicator);
    EXPECT_EQ(f.GetBytes(), data);

    TStorageStreamFrame garbage;
    garbage.SetBytes(QByteArray("not zlib"));
    // Marks non-zlib bytes as compressed. The failed inflate must leave the payload untouched.
    garbage.Compressed = true;
    EXPECT_FALSE(garbage.DeCompress());
    EXPECT_EQ(garbage.GetBytes(), QByteArray("not zlib"));

    TStorageStreamFrame tree;
    // The named setter returns the child, so the chained call nests a frame inside it.
    tree.SetBytes(QStringLiteral("A"), data)->SetBytes(QStringLiteral("Nested"), data);
    // Compression recurses into nested frames, as the deep Compressed check below shows.
    EXPECT_TRUE(tree.CompressAllFrames());
    EXPECT_TRUE(tree.FindFrame(QStringLiteral("A"))->FindFrame(QStringLiteral("Nested"))->Compressed);
    EXPECT_TRUE(tree.DeCompressAllFrames());
    EXPECT_EQ(tree.FindFrame(QStringLiteral("A"))->FindFrame(QStringLiteral("Nested"))->GetBytes(), data);
}

TEST(StorageFrame, SearchesBySecondKey) {
    TStorageStreamFrame root;
    root.SetTXXXByDescription(QStringLiteral("Mood"), QStringLiteral("calm"));
    // Descriptions match case-insensitively, so this replaces the Mood frame's text rather than
    // adding a second frame.
    root.SetTXXXByDescription(QStringLiteral("MOOD"), QStringLiteral("busy"));
    EXPECT_EQ(root.FrameCount(), 1);
    QString text;
    // The search returns the frame index, 0, and fills the text through the out parameter.
    EXPECT_EQ(root.FindTXXXByDescription(QStringLiteral("mood"), text), 0);
    EXPECT_EQ(text, QStringLiteral("busy"));

    root.SetUserDefinedURLLinkByDescription(QStringLiteral("Home"), QStringLiteral("http://a"));
    QString url;
    // URL-link descriptions match case-sensitively: the wrong case gives -1, the exact case finds
    // index 1.
    EXPECT_EQ(root.FindUserDefinedURLLinkByDescription(QStringLiteral("home"), url), -1);
    EXPECT_EQ(root.FindUserDefinedURLLinkByDescription(QStringLiteral("Home"), url), 1);
    EXPECT_EQ(url, QStringLiteral("http://a"));

    root.SetCommentByDescription(QStringLiteral("Note"), Eng, QStringLiteral("hello"));
    TLanguageID lang{};
    QString comment;
    // Comment descriptions match case-insensitively and also return the stored language.
    EXPECT_EQ(root.FindCommentByDescription(QStringLiteral("NOTE"), lang, comment), 2);
    EXPECT_EQ(comment, QStringLiteral("hello"));
    EXPECT_EQ(lang, Eng);

    root.SetUFIDByOwnerIdentifier(QStringLiteral("owner"), QStringLiteral("id1"));
    QString id;
    // Owner identifiers match case-insensitively; this UFID frame is index 3.
    EXPECT_EQ(root.FindUFIDByOwnerIdentifier(QStringLiteral("OWNER"), id), 3);
    EXPECT_EQ(id, QStringLiteral("id1"));

    // Creates frame 4 named Info with description first; the next line adds index 5 with
    // description second.
    root.SetTextInformation(QStringLiteral("Info"), QStringLiteral("first"), QStringLiteral("x"));
    root.AddFrame(QStringLiteral("Info"))->SetTextInformation(QStringLiteral("second"), QStringLiteral("y"));
    // Matches on both name and description, so index 5 is found, not the earlier Info frame.
    EXPECT_EQ(root.FindTextInformationFrame(QStringLiteral("Info"), QStringLiteral("second")), 5);
    // The description match here is case-sensitive, so Second finds nothing.
    EXPECT_EQ(root.FindTextInformationFrame(QStringLiteral("Info"), QStringLiteral("Second")), -1);
}

TEST(StorageFrame, CheckValidFrameReportsReservedFlagsAndEmptyPayload) {
    TStorageStreamFrame root;
    TStorageStreamFrame* f = root.AddFrame(QStringLiteral("A\r\nB"));
    // 0x0100 is not a known flag bit, so InvalidFlags is reported together with the CRLF in the ID
    // and the missing payload.
    f->Flags = ssffCRC | 0x0100;
    // The result is a bitmask, one FrameErrorBit per problem found.
    EXPECT_EQ(root.CheckValidFrame(0, 1), FrameErrorBit(StorageStreamfeInvalidFrameID) |
                                              FrameErrorBit(StorageStreamfeInvalidFlags) |
                                              FrameErrorBit(StorageStreamfeNoContent));
    // A lone CR is accepted in the ID, while the CRLF pair above was rejected.
    f->ID = QStringLiteral("A\rB");
    f->Flags = ssffCRC | ssffGroupingIdentity;
    f->SetInteger8(1);
    // With known flags and a payload present, every check passes and the mask is zero.
    EXPECT_EQ(root.CheckValidFrame(0, 1), 0u);
}
