// Feeds arbitrary bytes, as a picture file, to the program's load path with
// the codec: the picture and thumbnail loads of the Loader, the preview and
// the picture list, whose formats read by the codec's own code are decoded
// in the decoder process. The first byte picks the file's extension (the
// codec knows some formats by their name only) and whether a thumbnail is
// made; the rest is the file. A file may fail to decode, but nothing may
// crash, and a picture that loads has a size.

#include "imaging/CodecLoadSave.h"
#include "imaging/FreeImageBinding.h"
#include "imaging/PictureDecoder.h"
#include "platform/Bitmap32.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <unistd.h>

namespace {

const char* const Extensions[] = {".bin", ".tga", ".wbmp", ".cut", ".koa", ".g3",  ".pcd", ".pct",
                                  ".xbm", ".mng", ".pcx",  ".psd", ".sgi", ".iff", ".ras", ".dds"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    LoadFreeImageLibrary();
    // A reader sent round by a damaged file ends well within the time-out.
    SetPictureDecoderSeconds(3);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t choice = data[0];
    // Memory-backed storage, one file per process.
    const QString name = QStringLiteral("/dev/shm/picture_load_fuzzer.%1%2")
                             .arg(::getpid())
                             .arg(QLatin1String(Extensions[choice % std::size(Extensions)]));
    {
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        file.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
    }
    TBitmap32 picture;
    int format = -2, width = 0, height = 0, bits = 0;
    QString failure, cutShort;
    if (choice & 0x80) {
        if (LoadPictureThumbnail(name, picture, 32, 32, 3, width, height, true, format, &failure) &&
            (picture.Empty() || picture.Width() > 32 || picture.Height() > 32 || width <= 0 || height <= 0))
            std::abort();
    } else if (LoadPictureToBitmap32(name, picture, format, width, height, bits, 0, &failure, &cutShort) &&
               (picture.Empty() || width <= 0 || height <= 0 || !failure.isEmpty())) {
        std::abort();
    }
    if (format == -2 || (picture.Empty() && failure.isEmpty())) std::abort();
    QFile::remove(name);
    return 0;
}
