// Feeds arbitrary bytes, as a picture file, to the program's load path with
// the codec: the Loader's admission of the picture's memory by its header
// and its decode, and the thumbnail load of the picture list; the formats
// read by the codec's own code are decoded in the decoder processes, kept
// and reused as in a user's run. The first byte picks the file's extension
// (the codec knows some formats by their name only) and whether a
// thumbnail is made; the rest is the file. A file may fail to decode, but
// nothing may crash, a picture that loads has a size, and a memory error
// that a decoder's sanitizer reports is a finding.

#include "imaging/CodecLoadSave.h"
#include "imaging/DecodeMemory.h"
#include "imaging/FreeImageBinding.h"
#include "imaging/PictureDecoder.h"
#include "platform/Bitmap32.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>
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
    SetPictureDecoderSeconds(1);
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
    const int findings = PictureDecoderFindings();
    TBitmap32 picture;
    int format = -2, width = 0, height = 0, bits = 0;
    QString failure, cutShort;
    if (choice & 0x80) {
        if (LoadPictureThumbnail(name, picture, 32, 32, 3, width, height, true, format, &failure) &&
            (picture.Empty() || picture.Width() > 32 || picture.Height() > 32 || width <= 0 || height <= 0))
            std::abort();
    } else {
        // As the Loader: the picture's memory first, by its header.
        TMemoryTicket memory = DecodeTicket(name, true);
        if (LoadPictureToBitmap32(name, picture, format, width, height, bits, 0, &failure, &cutShort) &&
            (picture.Empty() || width <= 0 || height <= 0 || !failure.isEmpty()))
            std::abort();
        memory.Resize(DecodedPictureBytes(picture.Width(), picture.Height()));
    }
    if (format == -2 || (picture.Empty() && failure.isEmpty())) std::abort();
    if (PictureDecoderFindings() != findings) {
        std::fprintf(stderr, "picture_load_fuzzer: the decoder's sanitizer reported the error above\n");
        std::abort();
    }
    QFile::remove(name);
    return 0;
}
