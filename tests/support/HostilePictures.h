#pragma once
// Tiny picture files whose headers claim huge pictures, or end early, of
// every format the codec reads: decoded as they claim, each would take
// gigabytes or send its reader round for good. Each is refused before it is
// decoded, with a reason that begins as Reason says (after the file's name),
// while the program may use at most HostileUsableMemory.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

struct THostilePicture {
    const char* Name;
    QByteArray Bytes;
    const char* Reason;
};

constexpr int64_t HostileUsableMemory = int64_t(1) << 29;

std::vector<THostilePicture> HostilePictures();
