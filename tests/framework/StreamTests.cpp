/*
 * Tests the stream classes and helper routines that the storage format builds on. These are a
 * write-back buffer over another stream, a read-only view of a memory block, a window onto part of
 * a source stream, and helpers for zero-filled reads, CRC-32, zlib compression and file sizes.
 * TCountingStream records each write that reaches it, which shows when the buffer flushes. Fill
 * gives sources whose byte at offset i is i mod 256, so a read can be checked against its
 * position.
 */
#include "framework/TrovekProcessBufferedStream.h"
#include "framework/TrovekProcessReadMemoryStream.h"
#include "framework/TrovekProcessStreamRoutines.h"
#include "framework/TrovekProcessVirtualMemoryStream.h"
#include "platform/Exceptions.h"
#include "TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// A memory stream that records the size of every write reaching it.
class TCountingStream : public TMemoryStream {
public:
    // Records the count before passing the write on to the memory stream.
    int64_t Write(const void* buffer, int64_t count) override {
        Writes.push_back(count);
        return TMemoryStream::Write(buffer, count);
    }
    std::vector<int64_t> Writes;
};

// Writes one byte at a time and rewinds, leaving byte i equal to i mod 256.
void Fill(TMemoryStream& s, int n) {
    for (int i = 0; i < n; ++i) {
        const uint8_t b = uint8_t(i);
        s.WriteBuffer(&b, 1);
    }
    s.SetPosition(0);
}

} // namespace

// Seeks clamp to 0 and to the size, and soEnd counts a positive offset backwards. For example, 3
// from the end of 10 lands on 7, and -3 from the end would be 13, which clamps to 10.
TEST(BufferedStream, SeekAndReadOverTenBytes) {
    struct Case {
        int64_t offset;
        TSeekOrigin origin;
        int64_t expectedPos;
        int64_t readCount;
        int64_t expectedRead;
    } cases[] = {
        {20, soBeginning, 10, 1, 0},  // clamped to the end
        {3, soEnd, 7, 5, 3},          // size minus offset
        {-3, soEnd, 10, 1, 0},        // counts backwards, clamped
        {8, soBeginning, 8, 5, 2},    // read across the end
        {-5, soBeginning, 0, 4, 4},   // clamped to 0
        {4, soCurrent, 4, 10, 6},
    };
    for (const auto& c : cases) {
        TMemoryStream source;
        Fill(source, 10);
        TBufferedStream b(source);
        EXPECT_EQ(b.Seek(c.offset, c.origin), c.expectedPos) << c.offset << "/" << c.origin;
        uint8_t buf[16];
        EXPECT_EQ(b.Read(buf, c.readCount), c.expectedRead) << c.offset << "/" << c.origin;
        if (c.expectedRead > 0) {
            // Byte i holds i here, so the first byte read equals the position.
            EXPECT_EQ(buf[0], uint8_t(c.expectedPos));
        }
    }
}

TEST(BufferedStream, ReadsAcrossTheBufferEdge) {
    TMemoryStream source;
    Fill(source, 3000);
    TBufferedStream b(source);
    // Reading 10 bytes from 1020 crosses the 1024-byte block edge, and the next read continues at
    // 1030.
    b.Seek(1020, soBeginning);
    uint8_t buf[10];
    ASSERT_EQ(b.Read(buf, 10), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(buf[i], uint8_t(1020 + i));
    ASSERT_EQ(b.Read(buf, 1), 1);
    EXPECT_EQ(buf[0], uint8_t(1030));
    EXPECT_EQ(b.Position(), 1031);
}

TEST(BufferedStream, WritesInBlocksOf1024) {
    TCountingStream target;
    std::vector<uint8_t> data(1500);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    {
        // 1500 bytes pass one full block of 1024 straight through. The other 476 wait in the
        // buffer, yet Size already reports 1500.
        TBufferedStream b(target);
        EXPECT_EQ(b.Write(data.data(), 1500), 1500);
        EXPECT_EQ(target.Writes, (std::vector<int64_t>{1024}));
        EXPECT_EQ(b.Size(), 1500);
    }
    // Destruction flushes the remaining 476 bytes.
    EXPECT_EQ(target.Writes, (std::vector<int64_t>{1024, 476}));
    ASSERT_EQ(target.Size(), 1500);
    EXPECT_EQ(std::memcmp(target.Memory(), data.data(), 1500), 0);
}

TEST(BufferedStream, SeekBackWithinBufferChangesOnlyTheBufferedByte) {
    TCountingStream target;
    {
        TBufferedStream b(target);
        b.Write("ABCD", 4);
        // Seeking back inside unflushed data moves only within the buffer. The x overwrites C
        // there, and the target sees a single 4-byte write.
        EXPECT_EQ(b.Seek(-2, soCurrent), 2);
        b.Write("x", 1);
        EXPECT_TRUE(target.Writes.empty());
    }
    EXPECT_EQ(target.Writes, (std::vector<int64_t>{4}));
    EXPECT_EQ(QByteArray(static_cast<char*>(target.Memory()), 4), QByteArray("ABxD"));
}

TEST(BufferedStream, ReadAfterWriteFlushesFirst) {
    TMemoryStream target;
    Fill(target, 10);
    TBufferedStream b(target);
    b.Write("ab", 2);
    uint8_t buf[3];
    // The pending ab goes to offsets 0 and 1 before the read, which continues at offset 2 and gets
    // the byte value 2.
    ASSERT_EQ(b.Read(buf, 3), 3);
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(static_cast<char*>(target.Memory())[0], 'a');
    EXPECT_EQ(static_cast<char*>(target.Memory())[1], 'b');
}

TEST(BufferedStream, FailingWriteOutRaises) {
    // /dev/full opens but fails every write. 2048 bytes force at least one block out during Write,
    // which throws EWriteError.
    if (!QFile::exists(QStringLiteral("/dev/full"))) GTEST_SKIP();
    TFileStream full(QStringLiteral("/dev/full"), fmOpenWrite);
    TBufferedStream b(full);
    std::vector<uint8_t> data(2048);
    EXPECT_THROW(b.Write(data.data(), 2048), EWriteError);
}

TEST(ReadMemoryStream, ReadsTheBlockAndRefusesWrites) {
    const char data[] = "0123456789";
    TReadMemoryStream s(data, 10);
    char buf[4];
    s.Seek(6, soBeginning);
    EXPECT_EQ(s.Read(buf, 4), 4);
    EXPECT_EQ(QByteArray(buf, 4), QByteArray("6789"));
    // At the end a read returns 0 rather than failing.
    EXPECT_EQ(s.Read(buf, 4), 0);
    try {
        s.Write("x", 1);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("TReadMemoryStream does not support Write()."));
    }
}

TEST(VirtualMemoryStream, WindowOntoSource) {
    TMemoryStream source;
    Fill(source, 10);
    // A window of 5 bytes starting at offset 3 of the source.
    TVirtualMemoryStream w(&source, 3, 5);
    EXPECT_EQ(w.Size(), 5);
    uint8_t buf[10];
    ASSERT_EQ(w.Read(buf, 10), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(buf[i], 3 + i);
    EXPECT_EQ(w.Position(), 5);
    EXPECT_EQ(w.Read(buf, 10), 0);
    EXPECT_EQ(w.Seek(2, soEnd), 3); // counts backwards from the window's end
    ASSERT_EQ(w.Read(buf, 1), 1);
    // Offset 3 in the window is source byte 6.
    EXPECT_EQ(buf[0], 6);

    TMemoryStream copy;
    // Saving copies only the window's 5 bytes, starting with source byte 3.
    w.SaveToStream(copy);
    EXPECT_EQ(copy.Size(), 5);
    EXPECT_EQ(static_cast<uint8_t*>(copy.Memory())[0], 3);
}

TEST(VirtualMemoryStream, EmptyWindowAndRefusedOperations) {
    // A default window has no source and reads nothing.
    TVirtualMemoryStream empty;
    uint8_t b;
    EXPECT_EQ(empty.Size(), 0);
    EXPECT_EQ(empty.Read(&b, 1), 0);
    EXPECT_EQ(empty.Position(), 0);

    struct Case {
        std::function<void()> op;
        const char* message;
    } cases[] = {
        {[&] { empty.Clear(); }, "TVirtualMemoryStream.Clear() not supported."},
        {[&] {
             TMemoryStream m;
             empty.LoadFromStream(m);
         },
         "TVirtualMemoryStream.LoadFromStream() not supported."},
        {[&] { empty.SetSize(3); }, "TVirtualMemoryStream.SetSize() not supported."},
    };
    // Each refused operation must throw an Exception carrying its message; if nothing is thrown,
    // the case fails.
    for (const auto& c : cases) {
        try {
            c.op();
            ADD_FAILURE() << c.message;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.message));
        }
    }
}

TEST(StreamRoutines, ZeroFilledReadLeavesZerosAfterShortRead) {
    const char data[] = "ab";
    TReadMemoryStream s(data, 2);
    char buf[4] = {'x', 'x', 'x', 'x'};
    // A short read returns the count read and zeroes the rest of the buffer, overwriting the x
    // fill.
    EXPECT_EQ(ReadBufferZeroFilled(s, buf, 4), 2);
    EXPECT_EQ(QByteArray(buf, 4), QByteArray("ab\0\0", 4));
}

TEST(StreamRoutines, CRC32Vectors) {
    // 0xCBF43926 is the standard CRC-32 check value for these nine digits, and no bytes give 0.
    EXPECT_EQ(CalculateBufferCRC32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(CalculateBufferCRC32("", 0), 0u);

    // crc starts non-zero to show that the failed empty-stream call still resets it to 0.
    uint32_t crc = 1;
    TMemoryStream empty;
    EXPECT_FALSE(CalculateStreamCRC32(empty, crc));
    EXPECT_EQ(crc, 0u);

    TMemoryStream s;
    s.WriteBuffer("xx123456789", 11);
    s.SetPosition(2);
    // The stream CRC covers only the bytes from the current position, here skipping the leading
    // xx.
    EXPECT_TRUE(CalculateStreamCRC32(s, crc));
    EXPECT_EQ(crc, 0xCBF43926u);
    // positioned at its end: no bytes, but a success
    EXPECT_TRUE(CalculateStreamCRC32(s, crc));
    EXPECT_EQ(crc, 0u);
}

TEST(StreamRoutines, CRC32OfFileGoesThroughBuffer) {
    TTestHome home;
    QByteArray big(250000, '\0');
    for (int i = 0; i < big.size(); ++i) big[i] = char(i * 31);
    const QString name = home.File(QStringLiteral("big.bin"));
    ASSERT_TRUE(WriteWholeFile(name, big));
    TFileStream f(name, fmOpenRead);
    // Starting at 5, the stream CRC must equal the buffer CRC of the remaining 249995 bytes.
    f.SetPosition(5);
    uint32_t crc = 0;
    EXPECT_TRUE(CalculateStreamCRC32(f, crc));
    EXPECT_EQ(crc, CalculateBufferCRC32(big.constData() + 5, big.size() - 5));
}

TEST(StreamRoutines, CompressRoundTripAndBadData) {
    TMemoryStream source;
    for (int i = 0; i < 5000; ++i) source.WriteBuffer("pellatrix ", 10);
    TMemoryStream packed;
    ZCompressStream(source, packed, 9);
    // 50000 bytes of one repeated word must pack to less than a tenth of that.
    EXPECT_LT(packed.Size(), source.Size() / 10);
    EXPECT_EQ(static_cast<uint8_t*>(packed.Memory())[0], 0x78); // zlib header
    TMemoryStream unpacked;
    ZDecompressStream(packed, unpacked);
    ASSERT_EQ(unpacked.Size(), source.Size());
    EXPECT_EQ(std::memcmp(unpacked.Memory(), source.Memory(), size_t(source.Size())), 0);

    TMemoryStream limited;
    // A cap of 1000 output bytes, far below the 50000 unpacked bytes, makes decompression throw.
    EXPECT_THROW(ZDecompressStream(packed, limited, 1000), EStreamError);

    TMemoryStream garbage, out;
    garbage.WriteBuffer("not zlib data", 13);
    EXPECT_THROW(ZDecompressStream(garbage, out), EStreamError);
    TMemoryStream truncated, out2;
    truncated.WriteBuffer(packed.Memory(), packed.Size() / 2);
    // Half of a valid stream fails too, as does data with no zlib header.
    EXPECT_THROW(ZDecompressStream(truncated, out2), EStreamError);
}

TEST(StreamRoutines, FileSize) {
    TTestHome home;
    // Directories and missing files both give -1, so 0 always means an empty file.
    EXPECT_EQ(GetFileSizeBytes(home.Path()), -1);
    EXPECT_EQ(GetFileSizeBytes(home.File(QStringLiteral("missing"))), -1);
    ASSERT_TRUE(WriteWholeFile(home.File(QStringLiteral("empty")), QByteArray()));
    EXPECT_EQ(GetFileSizeBytes(home.File(QStringLiteral("empty"))), 0);
    ASSERT_TRUE(WriteWholeFile(home.File(QStringLiteral("seven")), "1234567"));
    EXPECT_EQ(GetFileSizeBytes(home.File(QStringLiteral("seven"))), 7);
}
