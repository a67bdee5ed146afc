// Feeds arbitrary bytes, as a dropped file, to the header size probes of the
// picture list (PNG, GIF, BMP) and to the header readers that tell the size
// a decode takes and the bytes its file must hold, of every format but
// camera raw (read in a decoder process). They may refuse the file but must
// not crash, hang or report a size they claim to have read that is not a
// picture's.

#include "imaging/CodecFile.h"
#include "imaging/DecodeMemory.h"
#include "imaging/FreeImageBinding.h"
#include "picturelist/ImgSize.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

// One file in memory-backed storage, rewritten for every input.
const QString& ScratchFile() {
    static const QString name = QStringLiteral("/dev/shm/header_size_fuzzer.%1").arg(::getpid());
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        QFile file(ScratchFile());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    try {
        int width = -1, height = -1;
        GetPNGSize(ScratchFile(), width, height);
        width = height = -1;
        GetGIFSize(ScratchFile(), width, height);
        if (width < 0 || height < 0) std::abort();
        width = height = -1;
        if (GetBMPSize(ScratchFile(), width, height) && height < 0) std::abort();
    } catch (const std::exception&) {
        // a file that cannot be opened is reported by raising
    }
    static const bool codec = LoadFreeImageLibrary(); // the file's format is not asked of it here
    if (!codec) return 0;
    TCodecFile file(ScratchFile());
    for (int format = FIF_BMP; format <= FIF_JXR; ++format) {
        if (format == FIF_RAW) continue;
        TPictureHeader header;
        if (ReadPictureHeader(file, format, header) && (header.Width <= 0 || header.Height <= 0))
            std::abort();
        if (header.LeastFileBytes < 0 || header.LikelyFileBytes < 0) std::abort();
        HeaderCutShort(header, int64_t(size));
        ClaimsMorePixelsThanItsBytes(header, int64_t(size));
        const TDecodeMemory memory = DecodeMemory(header, true);
        if (memory.Decoded < 0 || memory.Decoding < memory.Decoded) std::abort();
    }
    return 0;
}
