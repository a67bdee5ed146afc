#pragma once
// MD5 message digest (RFC 1321), used to check downloaded installers.

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>

struct TMD5Context {
    uint32_t State[4];
    uint32_t Count[2]; // message length in bits, low word first
    uint8_t Buffer[64];
};

using TMD5Digest = std::array<uint8_t, 16>;

void MD5Init(TMD5Context& context);
void MD5Update(TMD5Context& context, const void* bytes, size_t count);
// Pads, writes the digest and wipes the context.
TMD5Digest MD5Final(TMD5Context& context);
void MD5Transform(const uint8_t block[64], uint32_t state[4]);

// The digest of the file's contents; a file that cannot be read gives the
// digest of no data (d41d8cd98f00b204e9800998ecf8427e).
TMD5Digest MD5OfFile(const QString& fileName);
// 32 lower-case hexadecimal digits.
QString MD5DigestToHex(const TMD5Digest& digest);
