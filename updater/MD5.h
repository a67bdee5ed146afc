#pragma once
// MD5 message digest (RFC 1321), used to check downloaded installers. The
// digest itself is Qt's; these routines keep the updater's own interface.

#include <QCryptographicHash>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>

struct TMD5Context {
    QCryptographicHash Hash{QCryptographicHash::Md5};
};

using TMD5Digest = std::array<uint8_t, 16>;

void MD5Init(TMD5Context& context);
void MD5Update(TMD5Context& context, const void* bytes, size_t count);
// Pads, writes the digest and starts the context afresh.
TMD5Digest MD5Final(TMD5Context& context);

// The digest of the file's contents; a file that cannot be read gives the
// digest of no data (d41d8cd98f00b204e9800998ecf8427e).
TMD5Digest MD5OfFile(const QString& fileName);
// 32 lower-case hexadecimal digits.
QString MD5DigestToHex(const TMD5Digest& digest);
