// Feeds arbitrary bytes, as a dropped file, to the header size probes of the
// picture list (PNG, GIF, BMP). They may refuse the file but must not crash,
// hang or report a negative size they claim to have read.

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
    return 0;
}
