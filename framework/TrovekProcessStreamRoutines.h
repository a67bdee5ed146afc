#pragma once
// Small routines of the storage format: zero-filled reads, CRC-32 (IEEE
// 802.3, reflected 0xEDB88320), zlib compression and the file-size probe.

#include "platform/Streams.h"

#include <QString>
#include <cstdint>
#include <limits>

// Zeroes count bytes of buffer, then reads up to count bytes; returns the number read.
int64_t ReadBufferZeroFilled(TStream& stream, void* buffer, int64_t count);

// Advances a CRC-32 value that is not yet inverted.
void CRC32Update(const void* data, int64_t count, uint32_t& crc);
void CRC32UpdateFromStream(TStream& stream, uint32_t& crc);
// The finished CRC-32 of the bytes from the stream's position to its end;
// False for an empty stream or a failure (crc is then 0 or what was read).
bool CalculateStreamCRC32(TStream& stream, uint32_t& crc);
// The finished CRC-32 of a block of memory.
uint32_t CalculateBufferCRC32(const void* data, int64_t count);

// Deflates the whole of source (from its first byte) into target in the zlib
// format at the given level. Raises on failure.
void ZCompressStream(TStream& source, TStream& target, int level = 9);
// Inflates the whole of source (zlib format) into target at its position.
// Raises on malformed data or when more than maxOutput bytes would come out.
void ZDecompressStream(TStream& source, TStream& target, int64_t maxOutput = std::numeric_limits<int64_t>::max());

// Size of a file in bytes; -1 when it does not exist or is a folder.
int64_t GetFileSizeBytes(const QString& fileName);
