/*
 * Checks the shell layer used by the picture list: turning paths into item ID lists, keeping each
 * byte of file names that are not valid UTF-8, mapping special folders, and finding an image for
 * an item. Each test works under a TTestHome and compares results with paths inside it. The
 * helpers make solid-colour images and write PNG thumbnails into the home's thumbnail cache. Each
 * thumbnail is named by the MD5 of the file's URI and tagged with that URI and a modification
 * stamp. This lets the image lookup be steered between a cached thumbnail, a type icon and the
 * codec.
 */
#include "TestSupport.h"
#include "imaging/FreeImageBinding.h"
#include "picturelist/MalvoShellGlobal.h"
#include "picturelist/ShellItemImageFactory.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QUrl>
#include <QUtf8StringView>
#include <QtEndian>
#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

// Returns a width x height ARGB32 image with every pixel set to colour, so a test can tell from
// one pixel which source an image came from.
QImage Filled(int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// A PNG tEXt chunk with its CRC.
QByteArray TextChunk(const QByteArray& key, const QByteArray& value) {
    // The body holds the 4-byte type, the key, a NUL separator and the value; the CRC below is
    // computed over all of it, as PNG requires for type plus data.
    const QByteArray body = "tEXt" + key + '\0' + value;
    QByteArray chunk(4, '\0');
    // The length field counts only key, NUL and value, hence the size minus the 4 type bytes: key
    // Thumb::MTime (12 bytes) with value 100 gives a 20-byte body and a length of 16.
    qToBigEndian<quint32>(quint32(body.size() - 4), chunk.data());
    chunk += body;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(
        quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))), crc.data());
    return chunk + crc;
}

// Writes a thumbnail of file into the desktop's cache with the given stamp,
// the way desktops do: text chunks right after the header chunk.
void WriteCachedThumbnail(const TTestHome& home, const QString& file, const char* folder, const QImage& image,
                          qint64 mtime) {
    // The percent-encoded file URI is the text stored in the chunk and, hashed with MD5 below, the
    // cache file's name, so the lookup must build the same URI to find it.
    const QByteArray uri = QUrl::fromLocalFile(file).toEncoded();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    // A PNG starts with an 8-byte signature followed by the 25-byte IHDR chunk (4 length, 4 type,
    // 13 data, 4 CRC), so offset 33 is the first place a chunk can go.
    constexpr int AfterHeader = 8 + 25;
    png.insert(AfterHeader,
               TextChunk("Thumb::URI", uri) + TextChunk("Thumb::MTime", QByteArray::number(mtime)));
    // folder is the size subfolder, such as normal or large, under the home's thumbnail cache;
    // mkpath also creates any parents that do not exist yet.
    const QString dir = home.File(QStringLiteral(".cache/thumbnails/") + QLatin1String(folder));
    QDir().mkpath(dir);
    ASSERT_TRUE(WriteWholeFile(
        dir + QLatin1Char('/') +
            QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
            QStringLiteral(".png"),
        png));
}

} // namespace

TEST(ItemIDList, PathsFormAChainUpToTheRoot) {
    TTestHome home;
    ASSERT_TRUE(QDir(home.Path()).mkpath(QStringLiteral("a/b")));
    // Dot segments, a name x that is not on disk and a trailing slash are all resolved away to
    // home/a/b.
    const TItemIDList b = GetPIDLFromPath(home.Path() + QStringLiteral("/a/./x/../b/"));
    ASSERT_FALSE(b.IsNull());
    EXPECT_EQ(b.Path(), home.Path() + QStringLiteral("/a/b"));
    EXPECT_EQ(b.LastID(), QStringLiteral("b"));
    EXPECT_EQ(b.Parent().Combine(QStringLiteral("b")), b);

    TItemIDList walk = b;
    int steps = 0;
    while (walk.RemoveLastID())
        ++steps;
    EXPECT_TRUE(walk.IsRoot());
    // Each RemoveLastID drops one component until the root is reached, so the step count equals
    // the number of slashes, e.g. four for /h/t/a/b.
    EXPECT_EQ(steps, b.Path().count(QLatin1Char('/')));
    EXPECT_TRUE(TItemIDList::Root().Parent().IsNull());
    EXPECT_EQ(TItemIDList::Root().Combine(QStringLiteral("tmp")).Path(), QStringLiteral("/tmp"));

    // Combine accepts only a single real name: empty, dot, dot-dot or anything containing a slash
    // gives a null list.
    for (const char* name : {"", ".", "..", "x/y"})
        EXPECT_TRUE(b.Combine(QString::fromLatin1(name)).IsNull()) << name;
    // Relative paths, paths that do not exist and the empty string all give a null list.
    for (const QString& path :
         {QStringLiteral("relative/path"), home.File(QStringLiteral("missing")), QString()})
        EXPECT_TRUE(GetPIDLFromPath(path).IsNull()) << path.toStdString();
}

TEST(ItemIDList, FileNamesKeepEveryByte) {
    // Each name's bytes, and the text shown for it (U+FFFD for a byte that
    // is not part of valid UTF-8; one line, each control character seen).
    const std::pair<QByteArray, QString> cases[] = {
        {"plain.jpg", QStringLiteral("plain.jpg")},
        {"f\xC3\xBCr \xF0\x9F\x98\x80.png", QString::fromUtf8("f\xC3\xBCr \xF0\x9F\x98\x80.png")},
        {"caf\xE9.png", QString::fromUtf8("caf\xEF\xBF\xBD.png")},
        {"\xFF\xFE", QString::fromUtf8("\xEF\xBF\xBD\xEF\xBF\xBD")},
        {"over\xC0\xAFlong", QString::fromUtf8("over\xEF\xBF\xBD\xEF\xBF\xBDlong")},
        {"sur\xED\xA0\x80", QString::fromUtf8("sur\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")},
        {"cut\xE2\x82", QString::fromUtf8("cut\xEF\xBF\xBD\xEF\xBF\xBD")},
        {"big\xF4\x90\x80\x80", QString::fromUtf8("big\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")},
        {"mixed\xE9\xC3\xA9", QString::fromUtf8("mixed\xEF\xBF\xBD\xC3\xA9")},
        {"two\nlines.png", QString::fromUtf8("two\xE2\x90\x8Alines.png")},
        {"\ttab\rreturn\x7F\x01",
         QString::fromUtf8("\xE2\x90\x89tab\xE2\x90\x8Dreturn\xE2\x90\xA1\xE2\x90\x81")},
        {"line\xE2\x80\xA8para\xE2\x80\xA9next\xC2\x85",
         QString::fromUtf8("line\xE2\x90\xA4para\xE2\x90\xA4next\xE2\x90\xA4")},
    };
    // Each case must survive decoding then encoding byte for byte, and its display form must match
    // the expected text.
    for (const auto& [bytes, shown] : cases) {
        SCOPED_TRACE(bytes.toHex().toStdString());
        const QString name = DecodeFileName(bytes);
        EXPECT_EQ(EncodeFileName(name), bytes);
        EXPECT_EQ(DisplayFileName(name), shown);
        // Only valid UTF-8 names are compared with plain UTF-8 decoding; for the others, only the
        // round trip through EncodeFileName is relied on.
        if (QUtf8StringView(bytes).isValidUtf8()) {
            EXPECT_EQ(name, QString::fromUtf8(bytes));
        }
    }
    // A surrogate pair in a name is a character, never escaped bytes.
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");
    // A character outside the basic plane is held in QString as a surrogate pair and must encode
    // to its four UTF-8 bytes.
    EXPECT_EQ(EncodeFileName(pair), QByteArray("\xF0\x9F\x98\x80"));

    // Such a name is found on the disk and looked at by its bytes.
    TTestHome home;
    // The path is built as raw bytes, with the same file name as the third case, so the name on
    // disk holds a byte that is not valid UTF-8.
    const QByteArray path = QFile::encodeName(home.Path()) + "/caf\xE9.png";
    // POSIX open takes the raw bytes so nothing re-encodes the name; O_EXCL makes the call fail
    // rather than reuse an existing file.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);
    // The decoded path must lead back to exactly these bytes for the lookup and the status call to
    // find the three-byte file.
    const TItemIDList pidl = GetPIDLFromPath(DecodeFileName(path));
    ASSERT_FALSE(pidl.IsNull());
    const TEntryStatus status = GetEntryStatus(pidl.Path());
    EXPECT_TRUE(status.Exists && status.IsFile && !status.IsFolder);
    EXPECT_EQ(status.Size, 3);
    EXPECT_TRUE(status.Modified.isValid());
    // Lookup goes by exact bytes: the same name spelled as valid UTF-8 has other bytes and finds
    // nothing.
    EXPECT_TRUE(GetPIDLFromPath(home.File(QString::fromUtf8("caf\xC3\xA9.png"))).IsNull());
}

TEST(ItemIDList, SpecialFoldersMapToTheDesktopsFolders) {
    TTestHome home;
    // sfPersonal resolves only once the folder exists; sfAppData maps to .config under the home,
    // sfDrives to the root and sfPrinters to nothing.
    EXPECT_TRUE(GetSpecialFolderPIDL(sfPersonal).IsNull()) << "Documents does not exist yet";
    ASSERT_TRUE(QDir(home.Path()).mkpath(QStringLiteral("Documents")));
    EXPECT_EQ(GetSpecialFolderPIDL(sfPersonal).Path(), home.File(QStringLiteral("Documents")));
    EXPECT_EQ(GetSpecialFolderPIDL(sfAppData).Path(), home.File(QStringLiteral(".config")));
    EXPECT_TRUE(GetSpecialFolderPIDL(sfDrives).IsRoot());
    EXPECT_TRUE(GetSpecialFolderPIDL(sfPrinters).IsNull());
    // SpecialFolderCSIDL returns a fixed number for each kind; three kinds are checked here.
    EXPECT_EQ(SpecialFolderCSIDL(sfBitBucket), 10);
    EXPECT_EQ(SpecialFolderCSIDL(sfAltStartUp), 29);
    EXPECT_EQ(SpecialFolderCSIDL(sfHistory), 34);
}

TEST(ShellItemImage, MissingItemFailsAndLeavesTheImageAlone) {
    TTestHome home;
    QImage image = Filled(1, 1, 0xFF123456);
    // On failure neither lookup may write to image, so its one pixel keeps its earlier colour; a
    // default TItemIDList is null and fails the same way.
    EXPECT_EQ(GetShellItemImageFromPath(home.File(QStringLiteral("nothing.jpg")), 64, 64, image),
              ShellImageFailed);
    EXPECT_EQ(GetShellItemImageFromPIDL(TItemIDList(), 64, 64, image), ShellImageFailed);
    EXPECT_EQ(image.pixel(0, 0), 0xFF123456u);
}

TEST(ShellItemImage, CurrentCachedThumbnailFirstThenTheTypeIcon) {
    TTestHome home;
    // The user's own data folder comes first, so its icons win over the system's.
    const QString iconFolder = home.File(QStringLiteral(".local/share/icons/Adwaita/"));
    // Two text-plain icons of 32 and 48 pixels, each in its own colour, so the chosen size can be
    // told from a pixel.
    for (const auto& [size, colour] : {std::pair{32, 0xFF0000FFu}, std::pair{48, 0xFF00FF00u}}) {
        const QString folder = iconFolder + QStringLiteral("%1x%1/mimetypes").arg(size);
        QDir().mkpath(folder);
        ASSERT_TRUE(Filled(size, size, colour).save(folder + QStringLiteral("/text-plain.png")));
    }
    // A 48-pixel folder icon in a third colour, for the last check.
    ASSERT_TRUE(
        Filled(48, 48, 0xFFFF0000u).save(iconFolder + QStringLiteral("48x48/mimetypes/inode-directory.png")));

    const QString file = home.File(QStringLiteral("notes.txt"));
    ASSERT_TRUE(WriteWholeFile(file, "some notes\n"));
    // The file's modification time in whole seconds, the stamp a thumbnail must carry to count as
    // current.
    const qint64 mtime = QFileInfo(file).lastModified().toSecsSinceEpoch();

    // No thumbnail: the smallest type icon that is large enough.
    QImage image;
    // A 40-pixel request skips the 32 icon as too small and gets the 48 one.
    ASSERT_EQ(GetShellItemImageFromPath(file, 40, 40, image), ShellImageOK);
    EXPECT_EQ(image.size(), QSize(48, 48));
    EXPECT_EQ(image.pixel(0, 0), 0xFF00FF00u);
    ASSERT_EQ(GetShellItemImageFromPath(file, 300, 300, image), ShellImageOK);
    EXPECT_EQ(image.size(), QSize(48, 48)) << "without a larger one, the largest smaller one";

    // A stale thumbnail is passed over; a current one wins.
    WriteCachedThumbnail(home, file, "large", Filled(256, 192, 0xFF777777u), mtime - 10);
    ASSERT_EQ(GetShellItemImageFromPath(file, 200, 200, image), ShellImageOK);
    EXPECT_EQ(image.size(), QSize(48, 48));
    // The normal thumbnail carries the file's own stamp and comes back at its own 128 x 96 size
    // rather than scaled to the 100 x 100 request.
    WriteCachedThumbnail(home, file, "normal", Filled(128, 96, 0xFF333333u), mtime);
    ASSERT_EQ(GetShellItemImageFromPath(file, 100, 100, image), ShellImageOK);
    EXPECT_EQ(image.size(), QSize(128, 96));
    EXPECT_EQ(image.pixel(5, 5), 0xFF333333u);

    // The home folder goes through the PIDL entry point and gets the folder icon.
    ASSERT_EQ(GetShellItemImageFromPIDL(GetPIDLFromPath(home.Path()), 48, 48, image), ShellImageOK);
    EXPECT_EQ(image.pixel(0, 0), 0xFFFF0000u) << "a folder shows the folder icon";
}

TEST(ShellItemImage, PicturesWithoutThumbnailAreDecodedByTheCodec) {
    // Holding the reference keeps the codec library loaded for the whole test; without it
    // installed, the test is skipped.
    TFreeImageLibraryReference codec;
    if (!FreeImageLoaded()) GTEST_SKIP() << "codec library not installed";
    TTestHome home;
    const QString file = home.File(QStringLiteral("wide.png"));
    ASSERT_TRUE(Filled(300, 200, 0xFF2040A0u).save(file));
    QImage image;
    // The 300 x 200 picture is scaled to fit a 100 x 100 box, keeping its shape: 200 x 100 / 300 =
    // 66.7, so the height may round to 66 or 67.
    ASSERT_EQ(GetShellItemImageFromPath(file, 100, 100, image), ShellImageOK);
    EXPECT_EQ(image.width(), 100);
    EXPECT_NEAR(image.height(), 67, 1);
    EXPECT_EQ(image.pixel(50, 30), 0xFF2040A0u);
}
