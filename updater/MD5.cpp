#include "updater/MD5.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

void MD5Init(TMD5Context& context) {
    context.Hash.reset();
}

void MD5Update(TMD5Context& context, const void* bytes, size_t count) {
    const char* data = static_cast<const char*>(bytes);
    // QByteArrayView takes a signed size: large counts go in pieces.
    while (count > 0) {
        const size_t piece = std::min<size_t>(count, size_t(1) << 30);
        context.Hash.addData(QByteArrayView(data, qsizetype(piece)));
        data += piece;
        count -= piece;
    }
}

TMD5Digest MD5Final(TMD5Context& context) {
    const QByteArray result = context.Hash.result();
    context.Hash.reset();
    TMD5Digest digest{};
    std::copy_n(reinterpret_cast<const uint8_t*>(result.constData()), digest.size(), digest.begin());
    return digest;
}

TMD5Digest MD5OfFile(const QString& fileName) {
    // Read in pieces rather than mapped: a file that shrinks while it is read
    // then gives a read error instead of a fault, and any size works.
    TMD5Context context;
    MD5Init(context);
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        constexpr size_t chunk = 1 << 20;
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[chunk]);
        for (;;) {
            const ssize_t n = ::read(fd, buffer.get(), chunk);
            if (n > 0) {
                MD5Update(context, buffer.get(), size_t(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                MD5Init(context); // unreadable: the digest of no data
                break;
            }
        }
        ::close(fd);
    }
    return MD5Final(context);
}

QString MD5DigestToHex(const TMD5Digest& digest) {
    static const char hexDigits[] = "0123456789abcdef";
    QString text;
    text.reserve(32);
    for (uint8_t b : digest) {
        text += QLatin1Char(hexDigits[b >> 4]);
        text += QLatin1Char(hexDigits[b & 0x0F]);
    }
    return text;
}
