/*
 * Checks the MD5 routines in three ways: digests of fixed messages against known hex strings,
 * digests built from many small updates against one whole update, and digests of files against
 * digests of the same bytes in memory. DigestOf is the one-shot reference the other checks compare
 * with. Files that cannot be read are expected to give the same digest as empty data.
 */
#include "TestSupport.h"
#include "UpdaterTestSupport.h"
#include "updater/MD5.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

// Runs Init, one Update over all the bytes, then Final, and returns the digest as hex, so each
// test can compare strings.
QString DigestOf(const QByteArray& data) {
    TMD5Context context;
    MD5Init(context);
    MD5Update(context, data.constData(), size_t(data.size()));
    return MD5DigestToHex(MD5Final(context));
}

} // namespace

TEST(MD5, MatchesTheReferenceVectors) {
    const struct {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The message is streamed into a failure, so a mismatch names its input.
    for (const auto& c : cases)
        EXPECT_EQ(DigestOf(QByteArray(c.message)), QLatin1String(c.digest)) << c.message;
    // A million bytes runs the compression over many 64-byte blocks in a single Update call.
    EXPECT_EQ(DigestOf(QByteArray(1000000, 'a')), QStringLiteral("7707d6ae4e027c70eea2a935c2296f21"));
}

TEST(MD5, PiecewiseUpdatesAgreeWithOneUpdate) {
    // Lengths around the 56-byte padding edge and the 64-byte block, fed in
    // pieces that straddle block boundaries.
    for (int length : {55, 56, 57, 63, 64, 65, 127, 128, 1000}) {
        // Qt::Uninitialized skips filling the array, since the loop writes every byte anyway.
        QByteArray data(length, Qt::Uninitialized);
        // The bytes vary instead of repeating one value, and char() wraps them modulo 256, e.g. i
        // = 0 gives 3 and i = 1 gives 10.
        for (int i = 0; i < length; ++i)
            data[i] = char(i * 7 + 3);
        for (int piece : {1, 13, 64, 100}) {
            TMD5Context context;
            MD5Init(context);
            // The last piece is cut to what remains, e.g. length 65 by 64 feeds 64 bytes and then
            // 1.
            for (int at = 0; at < length; at += piece)
                MD5Update(context, data.constData() + at, size_t(std::min(piece, length - at)));
            EXPECT_EQ(MD5DigestToHex(MD5Final(context)), DigestOf(data)) << length << " by " << piece;
        }
    }
}

TEST(MD5, DigestOfFiles) {
    TTestHome home;
    const QString empty = home.File(QStringLiteral("empty.bin"));
    const QString million = home.File(QStringLiteral("million.bin"));
    // An empty file must still hash, to the same digest as no data.
    ASSERT_TRUE(WriteWholeFile(empty, QByteArray()));
    // Larger than the read piece, so the file is read in several pieces.
    ASSERT_TRUE(WriteWholeFile(million, QByteArray(1000000 * 3, 'a')));
    const QString noData = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");

    EXPECT_EQ(MD5DigestToHex(MD5OfFile(empty)), noData);
    EXPECT_EQ(MD5DigestToHex(MD5OfFile(million)), DigestOf(QByteArray(1000000 * 3, 'a')));
    // A file that does not exist gives the digest of no data and does not fail.
    EXPECT_EQ(MD5DigestToHex(MD5OfFile(home.File(QStringLiteral("missing.bin")))), noData);
    EXPECT_EQ(MD5DigestToHex(MD5OfFile(home.Path())), noData); // a folder cannot be read
}
