// Feeds arbitrary bytes, as a dropped picture file, to the metadata reader and
// the EXIF summary of the picture list. Whatever the reader keeps must give a
// summary without crashing or hanging; the first bytes choose the container
// (a JPEG with the rest as its EXIF segment, a TIFF, or the bytes as they are).

#include "picturelist/EXIFParsing.h"
#include "platform/ExifData.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <unistd.h>

namespace {

const QString& ScratchFile() {
    static const QString name = QStringLiteral("/dev/shm/exif_summary_fuzzer.%1").arg(::getpid());
    return name;
}

// A JPEG that carries payload as its EXIF segment, so that the fuzzer reaches
// the directory parser at once.
QByteArray JpegWithExif(const QByteArray& payload) {
    QByteArray segment = QByteArray("Exif\0\0", 6) + payload.left(65000);
    const int length = int(segment.size()) + 2;
    QByteArray jpeg = QByteArrayLiteral("\xFF\xD8\xFF\xE1");
    jpeg.append(char(length >> 8)).append(char(length & 0xFF)).append(segment);
    jpeg.append(QByteArrayLiteral("\xFF\xD9"));
    return jpeg;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    QByteArray content;
    switch (data[0] % 3) {
    case 0:
        content = JpegWithExif(rest);
        break;
    case 1:
        content = QByteArray("II*\0", 4) + rest;
        break;
    default:
        content = rest;
        break;
    }
    {
        QFile file(ScratchFile());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        file.write(content);
    }
    TExifData exif;
    exif.LoadFromGraphic(ScratchFile());
    GetEXIFSummaryText(exif);
    exif.DateTime();
    exif.Orientation();
    exif.Rewrite();
    return 0;
}
