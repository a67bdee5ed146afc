#include "picturelist/ShellItemImageFactory.h"

#include "imaging/CodecLoadSave.h"
#include "imaging/FreeImageBinding.h"
#include "platform/Bitmap32.h"
#include "platform/FileNames.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <QUtf8StringView>
#include <QtEndian>
#include <algorithm>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace {

// The codec's Lanczos filter (FILTER_LANCZOS3).
constexpr int CodecThumbnailFilter = 5;

// Candidates of size `size` ordered by preference for a request of `wanted`
// pixels: the smallest that is large enough, then larger ones, then the
// largest of the smaller ones first.
std::vector<int> PreferredSizes(std::vector<int> sizes, int wanted) {
    std::sort(sizes.begin(), sizes.end());
    std::vector<int> order;
    for (int s : sizes)
        if (s >= wanted) order.push_back(s);
    for (auto it = sizes.rbegin(); it != sizes.rend(); ++it)
        if (*it < wanted) order.push_back(*it);
    return order;
}

// ---------------------------------------------------------------- thumbnail cache

// The tEXt entries of a PNG file ahead of its image data. Qt's PNG reader
// cannot be used: it splits keys at ':', and the cache's keys are
// "Thumb::URI" and "Thumb::MTime".
QHash<QByteArray, QByteArray> PngTextEntries(const QString& fileName) {
    constexpr quint32 MaxTextChunk = 64 * 1024;
    constexpr int MaxChunks = 64;
    QHash<QByteArray, QByteArray> entries;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || file.read(8) != QByteArray("\x89PNG\r\n\x1a\n", 8)) return entries;
    for (int chunk = 0; chunk < MaxChunks; ++chunk) {
        const QByteArray header = file.read(8);
        if (header.size() != 8) break;
        const quint32 length = qFromBigEndian<quint32>(header.constData());
        const QByteArray type = header.mid(4);
        if (type == "IDAT" || type == "IEND") break;
        if (type == "tEXt" && length <= MaxTextChunk) {
            const QByteArray body = file.read(length);
            if (body.size() != qsizetype(length)) break;
            const qsizetype zero = body.indexOf('\0');
            if (zero > 0) entries.insert(body.left(zero), body.mid(zero + 1));
            if (!file.seek(file.pos() + 4)) break;
        } else if (!file.seek(file.pos() + qint64(length) + 4)) {
            break;
        }
    }
    return entries;
}

QImage CachedThumbnail(const QFileInfo& file, int wanted) {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty()) return QImage();
    // The cache is keyed by the URI of the name's bytes; a name that is not
    // UTF-8 is escaped byte by byte, as the desktop's thumbnailers do.
    const QString path = file.absoluteFilePath();
    const QByteArray bytes = EncodeFileName(path);
    const QByteArray uri = QUtf8StringView(bytes).isValidUtf8()
                               ? QUrl::fromLocalFile(path).toEncoded()
                               : "file://" + bytes.toPercentEncoding("/!$&'()*+,;=:@");
    const QString name = QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
                         QStringLiteral(".png");
    // Seconds since the epoch straight from the file system: no time zone
    // is looked at (the workers of the icon pool run this side by side).
    struct stat status {};
    if (::stat(bytes.constData(), &status) != 0) return QImage();
    const QByteArray mtime = QByteArray::number(qint64(status.st_mtime));
    struct Folder {
        int Size;
        const char* Name;
    };
    static constexpr Folder folders[] = {
        {128, "normal"}, {256, "large"}, {512, "x-large"}, {1024, "xx-large"}};
    for (int size : PreferredSizes({128, 256, 512, 1024}, wanted)) {
        const char* folder = std::find_if(std::begin(folders), std::end(folders), [size](const Folder& f) {
                                 return f.Size == size;
                             })->Name;
        const QString thumbnail =
            cache + QStringLiteral("/thumbnails/") + QLatin1String(folder) + QLatin1Char('/') + name;
        if (!QFileInfo::exists(thumbnail)) continue;
        // A thumbnail is current only for the same file at the same modification time.
        const QHash<QByteArray, QByteArray> text = PngTextEntries(thumbnail);
        if (text.value("Thumb::MTime") != mtime || text.value("Thumb::URI") != uri) continue;
        const QImage image(thumbnail, "PNG");
        if (!image.isNull()) return image;
    }
    return QImage();
}

// ---------------------------------------------------------------- codec

QImage CodecThumbnail(const QFileInfo& file, int width, int height) {
    if (!FreeImageLoaded()) return QImage();
    TBitmap32 bitmap;
    int pictureWidth = 0, pictureHeight = 0, format = -1;
    if (!LoadPictureThumbnail(file.absoluteFilePath(), bitmap, width, height, CodecThumbnailFilter,
                              pictureWidth, pictureHeight, true, format))
        return QImage();
    return bitmap.ToImage();
}

// ---------------------------------------------------------------- MIME icons

QStringList IconNames(const QFileInfo& file) {
    if (file.isDir()) return {QStringLiteral("inode-directory"), QStringLiteral("folder")};
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file);
    QStringList names{type.iconName(), type.genericIconName(), QStringLiteral("application-x-generic"),
                      QStringLiteral("text-x-generic"), QStringLiteral("unknown")};
    names.removeAll(QString());
    names.removeDuplicates();
    return names;
}

struct TThemeIcon {
    QString File; // the icon file read; empty when no theme has one
    QImage Image;
};

// The icon file of the first name that a theme has, at the preferred size.
// Themes are searched by hand (QIcon belongs to the UI thread): "Adwaita",
// then "hicolor", in every data folder; only formats we can read count.
TThemeIcon FindThemeIcon(const QStringList& names, const QStringList& dataFolders, int wanted) {
    static const QStringList themes{QStringLiteral("Adwaita"), QStringLiteral("hicolor")};
    static const QStringList contexts{QStringLiteral("mimetypes"), QStringLiteral("places")};
    const bool svg = QImageReader::supportedImageFormats().contains("svg");
    QStringList sizeFolders;
    for (int size : PreferredSizes({16, 22, 24, 32, 48, 64, 96, 128, 256, 512}, wanted))
        sizeFolders << QStringLiteral("%1x%1/").arg(size);
    if (svg) sizeFolders << QStringLiteral("scalable/");

    for (const QString& name : names) {
        for (const QString& theme : themes) {
            for (const QString& data : dataFolders) {
                const QString themeFolder = data + QStringLiteral("/icons/") + theme + QLatin1Char('/');
                if (!QFileInfo(themeFolder).isDir()) continue;
                for (const QString& sizeFolder : sizeFolders) {
                    const QString extension = sizeFolder.startsWith(QLatin1String("scalable"))
                                                  ? QStringLiteral(".svg")
                                                  : QStringLiteral(".png");
                    for (const QString& context : contexts) {
                        const QString iconFile =
                            themeFolder + sizeFolder + context + QLatin1Char('/') + name + extension;
                        if (!QFileInfo::exists(iconFile)) continue;
                        QImageReader reader(iconFile);
                        if (extension == QLatin1String(".svg")) reader.setScaledSize(QSize(wanted, wanted));
                        const QImage icon = reader.read();
                        if (!icon.isNull()) return {iconFile, icon};
                    }
                }
            }
        }
    }
    return {};
}

// The icon of the file's type, looked up once for each type and size: every
// file of a type gets the same image data.
TThemeIcon ThemeIcon(const QFileInfo& file, int wanted) {
    static std::mutex lock;
    static QHash<QString, TThemeIcon> found;
    const QStringList names = IconNames(file);
    const QStringList dataFolders = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    const QString key = names.join(QLatin1Char('/')) + QLatin1Char('@') + QString::number(wanted) +
                        QLatin1Char('@') + dataFolders.join(QLatin1Char(':'));
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto known = found.constFind(key);
        if (known != found.constEnd()) return *known;
    }
    const TThemeIcon icon = FindThemeIcon(names, dataFolders, wanted);
    std::lock_guard<std::mutex> guard(lock);
    // Another thread may have found it meanwhile; the first one found stays.
    return *found.insert(key, found.value(key, icon));
}

} // namespace

int32_t GetShellItemImageFromPath(const QString& path, int width, int height, QImage& image,
                                  QString* typeIcon) {
    return GetShellItemImageFromPIDL(GetPIDLFromPath(path), width, height, image, typeIcon);
}

int32_t GetShellItemImageFromPIDL(const TItemIDList& pidl, int width, int height, QImage& image,
                                  QString* typeIcon) {
    try {
        if (typeIcon) typeIcon->clear();
        if (pidl.IsNull() || width <= 0 || height <= 0) return ShellImageFailed;
        const QFileInfo file(pidl.Path());
        if (!file.exists()) return ShellImageFailed;
        const int wanted = std::max(width, height);
        QImage found;
        if (file.isFile()) {
            found = CachedThumbnail(file, wanted);
            if (found.isNull()) found = CodecThumbnail(file, width, height);
        }
        QString iconFile;
        if (found.isNull()) {
            const TThemeIcon icon = ThemeIcon(file, wanted);
            found = icon.Image;
            iconFile = icon.File;
        }
        if (found.isNull()) return ShellImageFailed;
        image = found;
        if (typeIcon && !iconFile.isEmpty())
            *typeIcon = iconFile + QLatin1Char('@') + QString::number(wanted);
        return ShellImageOK;
    } catch (...) {
        return ShellImageFailed;
    }
}

std::shared_ptr<const TBitmap32> SharedTypeIcon(const QString& key,
                                                const std::function<std::unique_ptr<TBitmap32>()>& make) {
    static std::mutex lock;
    static QHash<QString, std::weak_ptr<const TBitmap32>> made;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (auto shared = made.value(key).lock()) return shared;
    }
    std::shared_ptr<const TBitmap32> fresh(make());
    if (!fresh) return nullptr;
    std::lock_guard<std::mutex> guard(lock);
    // Another thread may have made it meanwhile; the first one made stays.
    if (auto shared = made.value(key).lock()) return shared;
    // Icons that no item holds any more leave the table now and then.
    if (made.size() > 256) made.removeIf([](const auto& entry) { return entry.value().expired(); });
    made.insert(key, fresh);
    return fresh;
}
