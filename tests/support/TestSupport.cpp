/*
 * Builds fixtures for tests, in two groups. The first is scoped helpers: HOME and the XDG
 * variables pointed at a temporary folder, an error sink and a prompter installed through
 * SetErrorSink and SetPrompter, permission-override capabilities dropped from the calling thread,
 * and a thread that keeps named-pipe readers from blocking. Each helper undoes its change in its
 * destructor, so it must outlive the code under test; TPermissionsHold must also be destroyed on
 * the thread that made it, as capabilities belong to a thread. The second is byte-by-byte builders
 * of PNG, PNM, PCX, SGI, PSD and TIFF files, several sharing Shade for repeatable pixel values,
 * and readers of /proc for thread counts and bytes read.
 */
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

TTestHome::TTestHome() {
    const char* names[] = {"HOME",
                           "XDG_CONFIG_HOME",
                           "XDG_DATA_HOME",
                           "XDG_CACHE_HOME",
                           "XDG_RUNTIME_DIR",
                           "XDG_DOCUMENTS_DIR",
                           "XDG_PICTURES_DIR",
                           "XDG_DESKTOP_DIR"};
    // Every value is saved before anything is changed; the destructor unsets the variables whose
    // saved value is null and puts back the others.
    for (const char* n : names)
        FSaved.append({QByteArray(n), qgetenv(n)});
    const QString root = FDir.path();
    QDir(root).mkpath(QStringLiteral(".config"));
    QDir(root).mkpath(QStringLiteral(".local/share"));
    QDir(root).mkpath(QStringLiteral(".cache"));
    QDir(root).mkpath(QStringLiteral("runtime"));
    // Owner-only permissions, as the XDG base directory rules ask of a runtime folder.
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", QFile::encodeName(root));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/.local/share")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root + QStringLiteral("/.cache")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + QStringLiteral("/runtime")));
    // These are unset rather than pointed into the folder, so no value from the caller's
    // environment reaches the test.
    qunsetenv("XDG_DOCUMENTS_DIR");
    qunsetenv("XDG_PICTURES_DIR");
    qunsetenv("XDG_DESKTOP_DIR");
}

TTestHome::~TTestHome() {
    for (const auto& [name, value] : FSaved) {
        if (value.isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
}

TRecordingErrorSink::TRecordingErrorSink() {
    // The sink captures this, so the destructor must clear it before Messages is destroyed.
    SetErrorSink([this](const QString& m) { Messages.append(m); });
}

TRecordingErrorSink::~TRecordingErrorSink() {
    SetErrorSink({});
}

TScriptedPrompter::TScriptedPrompter(std::deque<int> answers) : Answers(std::move(answers)) {
    // Each prompt records its text and takes the front answer. With answers {2, 7}, three prompts
    // get 2, then 7, then mrCancel, because an empty script answers mrCancel.
    SetPrompter([this](const QString&, const QString& text, TMsgDlgType, int) {
        Questions.append(text);
        if (Answers.empty()) return int(mrCancel);
        const int a = Answers.front();
        Answers.pop_front();
        return a;
    });
}

TScriptedPrompter::~TScriptedPrompter() {
    SetPrompter({});
}

QByteArray ReadWholeFile(const QString& fileName) {
    QFile f(fileName);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool WriteWholeFile(const QString& fileName, const QByteArray& data) {
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // True only when every byte was written; a short write leaves a partial file and returns
    // false.
    return f.write(data) == data.size();
}

QByteArray Hex(const char* text) {
    QByteArray compact(text);
    // Only spaces and newlines are dropped, so "01 FF fe" gives the three bytes 0x01, 0xFF, 0xFE.
    compact.replace(' ', "");
    compact.replace('\n', "");
    return QByteArray::fromHex(compact);
}

namespace {

// The threads of this process, the caller included; 0 without /proc.
int ThreadCount() {
    int count = 0;
    // Each entry other than "." and ".." in this folder is one thread of the process.
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(dir);
    }
    return count;
}

} // namespace

bool AwaitSoleThread(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A count of 0, when /proc cannot be read, ends the loop at once and reports true.
    while (ThreadCount() > 1) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Polls every millisecond until the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// ---------------------------------------------------------------- irregular entries

namespace {

// The capabilities of this thread (the system call: the C library has no
// wrapper); false when they cannot be had.
bool ThreadCapabilities(__user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3]) {
    // Pid 0 in the header means the calling thread; version 3 takes two 32-bit data words.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool SetThreadCapabilities(__user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

// The powers to read, write and search past a file's permissions.
constexpr unsigned PermissionOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

} // namespace

TPermissionsHold::TPermissionsHold() {
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    // When capget fails, FHolding stays false and FDropped false, so the destructor does nothing.
    if (!ThreadCapabilities(data)) return;
    FEffective[0] = data[0].effective;
    FEffective[1] = data[1].effective;
    // Both override capabilities number below 32, so only the first word can hold them; without
    // them the thread already opens files by their permissions.
    if ((data[0].effective & PermissionOverrides) == 0) {
        FHolding = true;
        return;
    }
    // Only the effective set is cleared; the permitted set keeps the capabilities, which is what
    // lets the destructor raise them again.
    data[0].effective &= ~PermissionOverrides;
    FDropped = SetThreadCapabilities(data);
    FHolding = FDropped;
}

TPermissionsHold::~TPermissionsHold() {
    if (!FDropped) return;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    // A failed restore aborts the process, so no later test runs on a thread that quietly lost
    // these powers.
    if (!ThreadCapabilities(data)) std::abort();
    data[0].effective = FEffective[0];
    data[1].effective = FEffective[1];
    if (!SetThreadCapabilities(data)) std::abort();
}

const TIrregularEntryKind IrregularEntryKinds[6] = {
    {ieNamedPipe, "pipe"},
    {ieSocket, "socket"},
    {ieLinkToNullDevice, "link-to-null"},
    {ieLinkToZeroDevice, "link-to-zero"},
    {ieFolder, "folder"},
    {ieLinkToNamedPipe, "link-to-pipe"},
};

namespace {

QString PipeBeside(const QString& fileName) {
    return fileName + QStringLiteral("-pipe");
}

bool MakeSocket(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room in sun_path for the terminating zero that the zeroed address
    // supplies.
    if (size_t(path.size()) >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // bind creates the socket entry on disk; the descriptor is closed at once, leaving an entry
    // that nobody listens on.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

} // namespace

// Every kind fails when fileName already exists, because mkfifo, symlink, mkdir and bind all
// refuse an existing name.
bool MakeIrregularEntry(TIrregularEntry kind, const QString& fileName) {
    const QByteArray path = QFile::encodeName(fileName);
    switch (kind) {
    case ieNamedPipe:
        return ::mkfifo(path.constData(), 0600) == 0;
    case ieSocket:
        return MakeSocket(path);
    case ieLinkToNullDevice:
        return ::symlink("/dev/null", path.constData()) == 0;
    case ieLinkToZeroDevice:
        return ::symlink("/dev/zero", path.constData()) == 0;
    case ieFolder:
        return ::mkdir(path.constData(), 0700) == 0;
    case ieLinkToNamedPipe: {
        const QByteArray pipe = QFile::encodeName(PipeBeside(fileName));
        // Two entries are made; when the link fails, the pipe beside it is left behind.
        return ::mkfifo(pipe.constData(), 0600) == 0 && ::symlink(pipe.constData(), path.constData()) == 0;
    }
    }
    // Reached only for a value outside the enumeration.
    return false;
}

QStringList NamedPipesOf(TIrregularEntry kind, const QString& fileName) {
    if (kind == ieNamedPipe) return {fileName};
    if (kind == ieLinkToNamedPipe) return {PipeBeside(fileName)};
    return {};
}

TPipeWatchdog::TPipeWatchdog(QStringList pipes) : FPipes(std::move(pipes)) {
    FThread = std::thread([this] {
        std::unique_lock<std::mutex> lock(FMutex);
        while (!FStopping) {
            for (const QString& pipe : FPipes) {
                // Opening for writing without waiting fails when no reader has the pipe open. When
                // it succeeds, closing at once gives that reader end of file.
                const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) continue; // nobody reads it
                FReaderFound = true;
                ::close(fd);
            }
            // wait_for releases the mutex while it waits, so the destructor can set FStopping and
            // wake the loop early; a spurious wakeup only runs one more pass.
            FStop.wait_for(lock, std::chrono::milliseconds(10));
        }
    });
}

TPipeWatchdog::~TPipeWatchdog() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FStopping = true;
    }
    FStop.notify_all();
    // The thread is joined before any member it uses is destroyed.
    FThread.join();
}

// ---------------------------------------------------------------- pictures by hand

QByteArray BlackPNG(int width, int height) {
    // Each chunk is a big-endian length, then type and data, then a CRC over type and data only.
    const auto chunk = [](const char* type, const QByteArray& data) {
        QByteArray bytes(4, '\0');
        qToBigEndian<uint32_t>(uint32_t(data.size()), bytes.data());
        const QByteArray typed = QByteArray(type, 4) + data;
        QByteArray crc(4, '\0');
        qToBigEndian<uint32_t>(
            uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))),
            crc.data());
        return bytes + typed + crc;
    };
    QByteArray header(13, '\0');
    qToBigEndian<uint32_t>(uint32_t(width), header.data());
    qToBigEndian<uint32_t>(uint32_t(height), header.data() + 4);
    // Bytes 10 to 12 stay zero: colour type, compression method and filter method.
    header[8] = 1; // bits per sample; colour type 0 (grey), no interlace
    // Each row: filter 0, then one bit a pixel.
    const QByteArray row = QByteArray(1, '\0') + QByteArray((qsizetype(width) + 7) / 8, '\0');
    // With width 10, each row is 1 filter byte plus (10 + 7) / 8 = 2 data bytes, 3 in all.
    QByteArray rows;
    rows.reserve(row.size() * height);
    for (int y = 0; y < height; ++y)
        rows += row;
    // qCompress gives the zlib stream behind a four-byte length.
    const QByteArray compressed = qCompress(rows, 9).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", compressed) +
           chunk("IEND", QByteArray());
}

namespace {

uint8_t Shade(int x, int y, int channel) {
    // Same inputs always give the same byte. For x 2, y 1: channel 0 gives 10 + 11 + 0 = 21, and
    // channel 1 gives 12 + 10 + 60 = 82.
    return uint8_t((x * (5 + channel) + y * (11 - channel) + channel * 60) & 0xFF);
}

} // namespace

QByteArray HandMadePNM(char kind, int width, int height) {
    QByteArray bytes =
        QStringLiteral("P%1\n# made by hand\n%2 %3\n").arg(kind).arg(width).arg(height).toLatin1();
    const bool text = kind <= '3';
    // '5' gives form 2 and '2' gives form 2, so text and binary share one numbering.
    const int form = text ? kind - '0' : kind - '3'; // 1 bitmap, 2 grey, 3 colour
    // Bitmaps have no maximum-value line.
    if (form != 1) bytes += "255\n";
    for (int y = 0; y < height; ++y) {
        uint8_t bits = 0;
        for (int x = 0; x < width; ++x) {
            if (form == 1) {
                const bool black = Shade(x, y, 0) > 127;
                if (text) {
                    bytes += black ? "1 " : "0 ";
                } else {
                    // Binary bitmaps pack eight pixels a byte, first pixel in the top bit. The
                    // last byte of a row is written even when partial, so width 10 takes 2 bytes a
                    // row, and bits starts from zero on each row.
                    bits = uint8_t(bits | (black ? 0x80 >> (x % 8) : 0));
                    if (x % 8 == 7 || x == width - 1) {
                        bytes.append(char(bits));
                        bits = 0;
                    }
                }
                continue;
            }
            for (int c = 0; c < (form == 3 ? 3 : 1); ++c) {
                if (text)
                    bytes += QByteArray::number(Shade(x, y, c)) + ' ';
                else
                    bytes.append(char(Shade(x, y, c)));
            }
        }
        if (text) bytes += '\n';
    }
    return bytes;
}

QByteArray HandMadePCX(int width, int height) {
    // Rounds width up to even: 5 gives 6, and the padding bytes stay zero.
    const int lineBytes = (width + 1) / 2 * 2;
    QByteArray bytes(128, '\0');
    const auto put16 = [&](int at, int v) {
        bytes[at] = char(v & 0xFF);
        bytes[at + 1] = char(v >> 8 & 0xFF);
    };
    bytes[0] = 0x0A; // maker
    bytes[1] = 5;    // version with 256 colours
    bytes[2] = 1;    // runs
    bytes[3] = 8;    // bits per pixel
    put16(8, width - 1);
    put16(10, height - 1);
    put16(12, 72);
    put16(14, 72);
    bytes[65] = 1; // planes
    put16(66, lineBytes);
    put16(68, 1);
    for (int y = 0; y < height; ++y) {
        QByteArray line(lineBytes, '\0');
        for (int x = 0; x < width; ++x)
            line[x] = char(Shade(x / 4 * 4, y, 0)); // runs of four
        for (int x = 0; x < lineBytes;) {
            int run = 1;
            // A run stops at 63, as the count must fit the six low bits of 0xC0 | run.
            while (x + run < lineBytes && run < 63 && line[x + run] == line[x])
                ++run;
            // A lone byte with both top bits set would read as a count, so it is written as a run
            // of one: 0xC5 becomes 0xC1 0xC5.
            if (run > 1 || (uint8_t(line[x]) & 0xC0) == 0xC0) bytes.append(char(0xC0 | run));
            bytes.append(line[x]);
            x += run;
        }
    }
    // One marker byte, then 256 palette entries of three bytes each.
    bytes.append(char(0x0C));
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i)).append(char(255 - i)).append(char(i / 2));
    return bytes;
}

QByteArray HandMadeSGI(int width, int height, bool runLength) {
    QByteArray bytes(512, '\0');
    // SGI fields are big-endian; put32 writes the high half first.
    const auto put16 = [&](QByteArray& b, int at, uint32_t v) {
        b[at] = char(v >> 8 & 0xFF);
        b[at + 1] = char(v & 0xFF);
    };
    const auto put32 = [&](QByteArray& b, int at, uint32_t v) {
        put16(b, at, v >> 16);
        put16(b, at + 2, v & 0xFFFF);
    };
    put16(bytes, 0, 474);
    bytes[2] = char(runLength ? 1 : 0);
    bytes[3] = 1; // a byte a sample
    put16(bytes, 4, 3);
    put16(bytes, 6, uint32_t(width));
    put16(bytes, 8, uint32_t(height));
    put16(bytes, 10, 3);
    put32(bytes, 16, 255);
    const int rows = height * 3;
    // The table holds every row's start and then every row's length, four bytes each, so it is
    // rows * 8 bytes from the start.
    QByteArray table(rows * 8, '\0'), data;
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < height; ++y) {
            QByteArray row;
            for (int x = 0; x < width; ++x)
                row.append(char(Shade(x, y, c)));
            if (runLength) {
                QByteArray coded;
                // Literal runs of at most 100 bytes, each after 0x80 | n, with a zero byte ending
                // the row; width 250 gives runs of 100, 100 and 50.
                for (int x = 0; x < width; x += 100) {
                    const int n = std::min(100, width - x);
                    coded.append(char(0x80 | n)).append(row.mid(x, n));
                }
                coded.append('\0');
                row = coded;
            }
            const int index = c * height + y;
            // Offsets count from the start of the file: 512 header bytes, the whole table (already
            // full size) and the rows before this one.
            put32(table, index * 4, uint32_t(512 + table.size() + data.size()));
            put32(table, (rows + index) * 4, uint32_t(row.size()));
            data += row;
        }
    // Rows go channel by channel, bottom to top in y order; an uncompressed file has no table.
    return bytes + (runLength ? table : QByteArray()) + data;
}

QByteArray HandMadePSD(int width, int height, bool runLength) {
    QByteArray bytes;
    const auto be = [&](uint32_t v, int size) {
        for (int i = size - 1; i >= 0; --i)
            bytes.append(char(v >> (8 * i) & 0xFF));
    };
    bytes += "8BPS";
    be(1, 2); // version
    bytes += QByteArray(6, '\0');
    be(3, 2); // channels
    be(uint32_t(height), 4);
    be(uint32_t(width), 4);
    be(8, 2); // bits a sample
    be(3, 2); // colour
    be(0, 4); // colour mode data
    be(0, 4); // resources
    be(0, 4); // layers and masks
    be(runLength ? 1 : 0, 2);
    QByteArray rows, counts;
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < height; ++y) {
            QByteArray row;
            if (runLength) {
                for (int x = 0; x < width; x += 100) {
                    const int n = std::min(100, width - x);
                    // A header of n - 1 marks n literal bytes; with n at most 100 it never reads
                    // as a repeat.
                    row.append(char(n - 1));
                    for (int i = 0; i < n; ++i)
                        row.append(char(Shade(x + i, y, c)));
                }
                // Each row's byte count is two big-endian bytes, and every count comes before
                // every row.
                counts.append(char(row.size() >> 8 & 0xFF)).append(char(row.size() & 0xFF));
            } else {
                for (int x = 0; x < width; ++x)
                    row.append(char(Shade(x, y, c)));
            }
            rows += row;
        }
    return bytes + counts + rows;
}

int64_t BytesReadByThisThread() {
    // rchar counts the bytes that read calls returned, including those served from the cache; -1
    // when the file or its line is missing.
    const QByteArray io = ReadWholeFile(QStringLiteral("/proc/thread-self/io"));
    for (const QByteArray& line : io.split('\n'))
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

bool WriteLargeTIFF(const QString& fileName, int64_t fileSize, bool directoriesAtEnd, bool writeStrips) {
    // Each strip is 65536 * 64 bytes, 4 MiB.
    constexpr uint32_t Width = 65536, RowsPerStrip = 64, StripBytes = Width * RowsPerStrip;
    // One MiB is kept for the directories. For 2 GiB: (2^31 - 2^20) / 2^22 = 511.75, so 511
    // strips.
    const uint32_t strips = uint32_t((fileSize - (1 << 20)) / StripBytes);
    // With directories at the end, the strips start at 16, past the 8-byte header; otherwise they
    // start past the MiB kept for the block, which starts at 8.
    const int64_t stripsAt = directoriesAtEnd ? 16 : 1 << 20;
    const int64_t stripsEnd = stripsAt + int64_t(strips) * StripBytes;
    const int64_t blockAt = directoriesAtEnd ? stripsEnd : 8;
    // Below 5 MiB there is no strip, and classic TIFF offsets must fit 32 bits.
    if (strips == 0 || stripsEnd > int64_t(UINT32_MAX)) return false;

    const auto le32 = [](uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    const auto le16 = [](uint16_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    struct TEntry {
        uint16_t Tag, Type;
        QByteArray Value; // within the entry when it fits four bytes
        uint32_t Count;
    };
    QByteArray offsets, counts;
    for (uint32_t i = 0; i < strips; ++i) {
        offsets += le32(uint32_t(stripsAt + int64_t(i) * StripBytes));
        counts += le32(StripBytes);
    }
    const QByteArray title("B\0i\0g\0\0\0", 8);
    const QByteArray date("2019:03:12 18:30:05", 20);
    constexpr uint16_t ExifDirectoryTag = 34665;
    const QList<TEntry> main{
        {256, 4, le32(Width), 1},
        {257, 4, le32(strips * RowsPerStrip), 1},
        {258, 3, le16(8), 1},
        {259, 3, le16(1), 1},
        {262, 3, le16(1), 1},
        {273, 4, offsets, strips},
        {274, 3, le16(3), 1},
        {277, 3, le16(1), 1},
        {278, 4, le32(RowsPerStrip), 1},
        {279, 4, counts, strips},
        {306, 2, date, uint32_t(date.size())},
        {315, 2, QByteArray("Ann", 4), 4},
        {ExifDirectoryTag, 4, QByteArray(4, '\0'), 1}, // set below
        {40091, 1, title, uint32_t(title.size())},
    };
    const QList<TEntry> exif{{33437, 5, le32(28) + le32(10), 1}, {37385, 3, le16(0x19), 1}};
    // A directory at at, followed by its values; exifAt for the EXIF
    // directory's entry.
    QByteArray block;
    const auto putDirectory = [&](const QList<TEntry>& entries, int64_t at, int64_t exifAt) {
        QByteArray values;
        // Values follow the entry count (2), the 12-byte entries and the 4-byte next-directory
        // offset.
        const int64_t valuesAt = at + 2 + 12 * entries.size() + 4;
        block += le16(uint16_t(entries.size()));
        for (const TEntry& e : entries) {
            block += le16(e.Tag) + le16(e.Type) + le32(e.Count);
            // This entry gets the EXIF directory's place in place of its placeholder value.
            if (e.Tag == ExifDirectoryTag) {
                block += le32(uint32_t(exifAt));
            } else if (e.Value.size() <= 4) {
                block += e.Value + QByteArray(4 - e.Value.size(), '\0');
            } else {
                block += le32(uint32_t(valuesAt + values.size()));
                values += e.Value;
            }
        }
        block += le32(0) + values;
    };
    // Repeats putDirectory's layout, so the EXIF directory lands right after the main directory's
    // values; the two must change together.
    int64_t mainBytes = 2 + 12 * main.size() + 4;
    for (const TEntry& e : main)
        mainBytes += e.Value.size() > 4 ? e.Value.size() : 0;
    putDirectory(main, blockAt, blockAt + mainBytes);
    // exifAt is 0 here, as the EXIF list has no entry with ExifDirectoryTag.
    putDirectory(exif, blockAt + mainBytes, 0);

    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QByteArray header = QByteArray("II*\0", 4) + le32(uint32_t(blockAt));
    if (file.write(header) != header.size() ||
        !file.resize(std::max(blockAt + int64_t(block.size()), stripsEnd)) || !file.seek(blockAt) ||
        file.write(block) != block.size())
        return false;
    if (writeStrips) {
        QByteArray strip(StripBytes, '\0');
        for (uint32_t i = 0; i < StripBytes; ++i)
            strip[i] = char(i % Width * 255 / Width);
        if (!file.seek(stripsAt)) return false;
        for (uint32_t i = 0; i < strips; ++i)
            if (file.write(strip) != strip.size()) return false;
    }
    return file.flush();
}

QByteArray StripsLastTIFF(int width, int height, int rowsPerStrip, bool packBits) {
    // Rounds up: height 10 in strips of 4 rows gives 3 strips.
    const int strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    const int entries = 10;
    // Header, directory, its arrays (bits per sample, strip offsets, strip
    // byte counts), then the pixels.
    const uint32_t bitsAt = 8 + 2 + entries * 12 + 4;
    // Three 16-bit bits-per-sample values take 6 bytes.
    const uint32_t offsetsAt = bitsAt + 6;
    const uint32_t countsAt = offsetsAt + 4 * strips;
    const uint32_t pixelsAt = countsAt + 4 * strips;
    QByteArray bytes;
    const auto u16 = [&](uint32_t v) { bytes.append(char(v & 0xFF)).append(char(v >> 8 & 0xFF)); };
    const auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    const auto entry = [&](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        // A single short stands in the entry's first two bytes.
        u32(type == 3 && count == 1 ? value & 0xFFFF : value);
    };
    bytes.append("II*\0", 4);
    u32(8);
    u16(entries);
    entry(256, 3, 1, uint32_t(width));
    entry(257, 3, 1, uint32_t(height));
    entry(258, 3, 3, bitsAt);
    entry(259, 3, 1, packBits ? 32773 : 1); // no compression, or PackBits
    entry(262, 3, 1, 2);                    // RGB
    entry(273, 4, uint32_t(strips), offsetsAt);
    entry(277, 3, 1, 3);
    entry(278, 3, 1, uint32_t(rowsPerStrip));
    entry(279, 4, uint32_t(strips), countsAt);
    entry(284, 3, 1, 1); // samples interleaved
    u32(0);
    for (int sample = 0; sample < 3; ++sample)
        u16(8);
    // PackBits: every row in literal packets of at most 128 bytes, each
    // after a byte of its length less one.
    const uint32_t plainRowBytes = uint32_t(width) * 3;
    // PackBits adds one header byte per 128 data bytes: width 50 gives 150 bytes, 2 packets and
    // 152 bytes a row.
    const uint32_t rowBytes = plainRowBytes + (packBits ? (plainRowBytes + 127) / 128 : 0);
    for (int i = 0; i < strips; ++i)
        u32(pixelsAt + uint32_t(i * rowsPerStrip) * rowBytes);
    for (int i = 0; i < strips; ++i)
        u32(uint32_t(std::min(rowsPerStrip, height - i * rowsPerStrip)) * rowBytes);
    for (int y = 0; y < height; ++y) {
        QByteArray row;
        for (int x = 0; x < width; ++x)
            row.append(char(x * 255 / width)).append(char(y * 255 / height)).append(char(128));
        // The step of 129 passes the inserted header and its 128 bytes. For 150 bytes, header 127
        // goes at 0, then at 129 a header of 151 - 129 - 1 = 21.
        for (qsizetype at = 0; packBits && at < row.size(); at += 129)
            row.insert(at, char(std::min<qsizetype>(128, row.size() - at) - 1));
        bytes.append(row);
    }
    return bytes;
}
