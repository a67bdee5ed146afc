#include "updater/VersionInformation.h"

#include "platform/Streams.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool TMemoryByteSource::Read(int64_t offset, int64_t length, QByteArray& bytes) const {
    if (offset < 0 || length < 0 || offset > FBytes.size() || length > FBytes.size() - offset) return false;
    bytes = FBytes.mid(qsizetype(offset), qsizetype(length));
    return true;
}

namespace {

// ---- Windows program files

// A version resource's blocks give their lengths in 16 bits.
constexpr int64_t MaxVersionResourceSize = 0x10000;
// The system's loader refuses files with more sections.
constexpr int MaxSections = 96;
constexpr uint32_t ResourceTypeVersion = 16;
constexpr uint32_t VersionResourceId = 1;

class TFileByteSource : public TByteSource {
public:
    explicit TFileByteSource(const QString& fileName) {
        // Non-blocking, so that a pipe named in the registry cannot hold the
        // window; only regular files are read.
        FHandle = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat status {};
        if (FHandle >= 0 && (::fstat(FHandle, &status) != 0 || !S_ISREG(status.st_mode))) {
            ::close(FHandle);
            FHandle = -1;
        }
        if (FHandle >= 0) FSize = status.st_size;
    }
    ~TFileByteSource() override {
        if (FHandle >= 0) ::close(FHandle);
    }
    TFileByteSource(const TFileByteSource&) = delete;
    TFileByteSource& operator=(const TFileByteSource&) = delete;

    bool IsOpen() const { return FHandle >= 0; }
    int64_t Size() const override { return FSize; }
    bool Read(int64_t offset, int64_t length, QByteArray& bytes) const override {
        if (FHandle < 0 || offset < 0 || length < 0 || offset > FSize || length > FSize - offset)
            return false;
        bytes.resize(qsizetype(length));
        return ReadFileAt(FHandle, bytes.data(), length, offset) == length;
    }

private:
    int FHandle = -1;
    int64_t FSize = 0;
};

uint16_t U16(const QByteArray& bytes, int64_t at) {
    return qFromLittleEndian<uint16_t>(bytes.constData() + at);
}

uint32_t U32(const QByteArray& bytes, int64_t at) {
    return qFromLittleEndian<uint32_t>(bytes.constData() + at);
}

int64_t Align4(int64_t at) {
    return (at + 3) & ~int64_t(3);
}

struct TSection {
    uint32_t VirtualAddress = 0;
    uint32_t RawSize = 0;
    uint32_t RawOffset = 0;
};

class TPEImage {
public:
    explicit TPEImage(const TByteSource& source) : FSource(source) {}

    // Reads the headers and the section table; false for anything that is
    // not a well-formed Windows program file.
    bool Open() {
        QByteArray bytes;
        if (!FSource.Read(0, 64, bytes) || bytes[0] != 'M' || bytes[1] != 'Z') return false;
        const int64_t pe = U32(bytes, 0x3C);
        if (!FSource.Read(pe, 24, bytes) || !bytes.startsWith(QByteArrayLiteral("PE\0\0"))) return false;
        const int sectionCount = U16(bytes, 6);
        const int optionalSize = U16(bytes, 20);
        if (sectionCount > MaxSections) return false;
        const int64_t optional = pe + 24;
        QByteArray header;
        if (!FSource.Read(optional, optionalSize, header) || optionalSize < 2) return false;
        int countAt = 0;
        switch (U16(header, 0)) {
        case 0x10B: // 32-bit program
            countAt = 92;
            break;
        case 0x20B: // 64-bit program
            countAt = 108;
            break;
        default:
            return false;
        }
        // The resource table is the third data directory.
        const int resourceAt = countAt + 4 + 2 * 8;
        if (optionalSize >= resourceAt + 8 && U32(header, countAt) > 2) {
            FResourceRVA = U32(header, resourceAt);
            FResourceSize = U32(header, resourceAt + 4);
        }
        if (!FSource.Read(optional + optionalSize, int64_t(sectionCount) * 40, bytes)) return false;
        for (int i = 0; i < sectionCount; ++i) {
            const int64_t at = int64_t(i) * 40;
            FSections.push_back({U32(bytes, at + 12), U32(bytes, at + 16), U32(bytes, at + 20)});
        }
        return true;
    }

    // The bytes at an address of the loaded image, read from the section
    // whose file data holds all of them.
    bool ReadRVA(uint32_t rva, int64_t length, QByteArray& bytes) const {
        for (const TSection& section : FSections) {
            if (rva < section.VirtualAddress) continue;
            const int64_t into = int64_t(rva) - section.VirtualAddress;
            if (into > section.RawSize || length > int64_t(section.RawSize) - into) continue;
            return FSource.Read(int64_t(section.RawOffset) + into, length, bytes);
        }
        return false;
    }

    // The resource data of the version resource, at most 64 KB of it.
    bool VersionResource(QByteArray& bytes) const {
        if (FResourceRVA == 0 || FResourceSize == 0) return false;
        uint32_t directory = 0;
        if (!Entry(
                directory, [](const std::vector<uint32_t>& ids) { return Find(ids, ResourceTypeVersion); },
                true) ||
            !Entry(
                directory, [](const std::vector<uint32_t>& ids) { return Find(ids, VersionResourceId); },
                true) ||
            !Entry(directory, PreferredLanguage, false))
            return false;
        QByteArray dataEntry;
        if (!ReadRVA(FResourceRVA + directory, 16, dataEntry)) return false;
        const uint32_t dataRVA = U32(dataEntry, 0);
        const int64_t size = std::min<int64_t>(U32(dataEntry, 4), MaxVersionResourceSize);
        return ReadRVA(dataRVA, size, bytes);
    }

private:
    static int Find(const std::vector<uint32_t>& ids, uint32_t wanted) {
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == wanted) return int(i);
        return -1;
    }

    // The language the system picks when none is asked for: neutral, then
    // US English, then the first one there is.
    static int PreferredLanguage(const std::vector<uint32_t>& ids) {
        for (uint32_t language : {0u, 0x409u})
            if (const int i = Find(ids, language); i >= 0) return i;
        return ids.empty() ? -1 : 0;
    }

    // Reads the resource directory at offset, lets choose pick one of its
    // entries by number and moves offset to what that entry points to: a
    // directory when subdirectory is true, a data entry otherwise.
    template <typename Choose> bool Entry(uint32_t& offset, Choose choose, bool subdirectory) const {
        QByteArray header;
        if (!ReadRVA(FResourceRVA + offset, 16, header)) return false;
        const int total = U16(header, 12) + U16(header, 14);
        QByteArray entries;
        if (!ReadRVA(FResourceRVA + offset + 16, int64_t(total) * 8, entries)) return false;
        // Only numbered entries are looked for; a named one (top bit set)
        // never matches.
        std::vector<uint32_t> ids;
        for (int i = 0; i < total; ++i) {
            const uint32_t id = U32(entries, int64_t(i) * 8);
            ids.push_back(id & 0x80000000u ? 0xFFFFFFFFu : id);
        }
        const int chosen = choose(ids);
        if (chosen < 0) return false;
        const uint32_t target = U32(entries, int64_t(chosen) * 8 + 4);
        if (bool(target & 0x80000000u) != subdirectory) return false;
        offset = target & 0x7FFFFFFFu;
        return true;
    }

    const TByteSource& FSource;
    std::vector<TSection> FSections;
    uint32_t FResourceRVA = 0;
    uint32_t FResourceSize = 0;
};

// One block of a version resource: a length, a value length, a type, a key,
// the value and the child blocks, each part aligned to 32 bits.
struct TVersionBlock {
    QString Key;
    int64_t ValueStart = 0;
    int64_t ValueEnd = 0;
    int64_t ChildrenStart = 0;
    int64_t End = 0;
};

// Text of UTF-16 characters from at up to a null character or end; after
// is where the null character ends, -1 when none comes before end.
QString Utf16Text(const QByteArray& bytes, int64_t at, int64_t end, int64_t* after = nullptr) {
    QString text;
    for (int64_t i = at; i + 2 <= end; i += 2) {
        const char16_t c = U16(bytes, i);
        if (c == 0) {
            if (after) *after = i + 2;
            return text;
        }
        text.append(QChar(c));
    }
    if (after) *after = -1;
    return text;
}

bool ReadBlock(const QByteArray& bytes, int64_t at, int64_t limit, TVersionBlock& block) {
    if (at < 0 || at + 6 > limit) return false;
    const int64_t length = U16(bytes, at);
    const int64_t valueLength = U16(bytes, at + 2);
    const bool text = U16(bytes, at + 4) == 1;
    if (length < 6) return false;
    block.End = std::min(at + length, limit);
    int64_t afterKey = 0;
    block.Key = Utf16Text(bytes, at + 6, block.End, &afterKey);
    if (afterKey < 0) return false;
    block.ValueStart = std::min(Align4(afterKey), block.End);
    block.ValueEnd = std::min(block.ValueStart + (text ? 2 * valueLength : valueLength), block.End);
    block.ChildrenStart = std::min(Align4(block.ValueEnd), block.End);
    return true;
}

// The child of parent whose key is name, compared as the system does,
// without regard to case.
bool FindChild(const QByteArray& bytes, const TVersionBlock& parent, const QString& name,
               TVersionBlock& child) {
    int64_t at = parent.ChildrenStart;
    while (at + 6 <= parent.End) {
        if (!ReadBlock(bytes, at, parent.End, child)) return false;
        if (child.Key.compare(name, Qt::CaseInsensitive) == 0) return true;
        const int64_t next = Align4(child.End);
        if (next <= at) return false;
        at = next;
    }
    return false;
}

// The block at a path of keys below the root block.
bool Query(const QByteArray& bytes, const TVersionBlock& root, std::initializer_list<QString> path,
           TVersionBlock& found) {
    TVersionBlock block = root;
    for (const QString& key : path) {
        TVersionBlock child;
        if (!FindChild(bytes, block, key, child)) return false;
        block = child;
    }
    found = block;
    return true;
}

// ---- Installed packages

// What the package database said of a file, and the state of the file and
// of the database it was said for.
struct TPackageEntry {
    QDateTime DatabaseChanged;
    // The file's identity: where it lies, its inode, size and change time.
    quint64 Device = 0;
    quint64 Inode = 0;
    int64_t FileSize = -1;
    int64_t FileChangedNs = 0;
    bool Owned = false;
    TEXEVersionData Data;
};

const QString PackageDatabase = QStringLiteral("/var/lib/dpkg/status");
// A query that runs longer, or says more, is not waited for or read.
std::atomic<int> PackageQueryTimeout{10000};
constexpr qint64 MaxPackageQueryOutput = 1024 * 1024;
// Set while the lookups are ended (for good when the program ends): running
// queries are given up at once.
std::atomic<bool> PackageQueriesStopped{false};

enum TPackageAnswer { paAnswered, paFailed, paTimedOut };

// Runs dpkg-query with the arguments (never through a shell) in a process
// group of its own, which goes whole when the query takes too long; its
// output, or nothing when it cannot run, fails or takes too long.
TPackageAnswer AskPackageDatabase(const QStringList& arguments, QByteArray& output) {
    // Looked up each time: the search path may change while the program runs.
    if (PackageQueriesStopped) return paFailed;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dpkg-query"));
    if (program.isEmpty()) return paFailed;
    const int timeout = PackageQueryTimeout;
    QProcess query;
    query.setProgram(program);
    query.setArguments(arguments);
    query.setStandardInputFile(QProcess::nullDevice());
    query.setStandardErrorFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    query.setProcessEnvironment(environment);
    query.setChildProcessModifier([] { ::setpgid(0, 0); });
    query.start(QIODevice::ReadOnly);
    if (!query.waitForStarted(timeout)) return paFailed;
    const pid_t group = pid_t(query.processId());
    QElapsedTimer clock;
    clock.start();
    output.clear();
    while (query.state() != QProcess::NotRunning) {
        const qint64 left = timeout - clock.elapsed();
        if (left <= 0 || output.size() > MaxPackageQueryOutput || PackageQueriesStopped) {
            // The query and whatever it started; the query itself is reaped here.
            if (group > 0) ::kill(-group, SIGKILL);
            query.kill();
            query.waitForFinished(-1);
            return left <= 0 || PackageQueriesStopped ? paTimedOut : paFailed;
        }
        query.waitForReadyRead(int(std::min<qint64>(left, 100)));
        output += query.readAllStandardOutput();
    }
    output += query.readAllStandardOutput();
    return query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0 &&
                   output.size() <= MaxPackageQueryOutput
               ? paAnswered
               : paFailed;
}

// The names under which the package database may know the file: as given,
// its real path, and each of these under the other half of a merged /usr
// (packages list "/bin/ls" where the file is "/usr/bin/ls").
QStringList PackagePathCandidates(const QString& fileName) {
    QStringList names;
    auto add = [&names](const QString& name) {
        if (!name.isEmpty() && !names.contains(name)) names << name;
    };
    const QFileInfo info(fileName);
    add(QDir::cleanPath(info.absoluteFilePath()));
    add(info.canonicalFilePath());
    const QStringList direct = names;
    for (const QString& name : direct) {
        for (const char* folder : {"/bin/", "/sbin/", "/lib/", "/lib32/", "/lib64/", "/libx32/"}) {
            const QString top = QLatin1String(folder);
            if (name.startsWith(top))
                add(QStringLiteral("/usr") + name);
            else if (name.startsWith(QStringLiteral("/usr") + top))
                add(name.mid(4));
        }
    }
    return names;
}

// The package that owns exactly this path; empty when none does.
QString OwningPackage(const QString& path, TPackageAnswer& answer) {
    answer = paFailed;
    // The query takes wildcards: a name holding any could match other files.
    for (const QChar c : path)
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char('\\'))
            return {};
    QByteArray output;
    answer = AskPackageDatabase({QStringLiteral("-S"), path}, output);
    if (answer != paAnswered) return {};
    // Lines read "package[, package...]: path"; diversions are told apart.
    for (const QByteArray& line : output.split('\n')) {
        const QString text = QString::fromUtf8(line);
        const qsizetype colon = text.indexOf(QStringLiteral(": "));
        if (colon <= 0 || text.startsWith(QStringLiteral("diversion by ")) || text.mid(colon + 2) != path)
            continue;
        const QString package = text.left(colon).section(QLatin1Char(','), 0, 0).trimmed();
        static const QString allowed = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789+-.:");
        bool valid = !package.isEmpty();
        for (const QChar c : package)
            valid = valid && allowed.contains(c);
        if (valid) return package;
    }
    return {};
}

// Whether the file's package was found; timedOut tells a database that
// did not answer from one that knows no owner.
bool ReadPackage(const QString& fileName, TEXEVersionData& data, bool& timedOut) {
    timedOut = false;
    for (const QString& path : PackagePathCandidates(fileName)) {
        TPackageAnswer answer = paFailed;
        const QString package = OwningPackage(path, answer);
        // A database that hangs for one name hangs for the next as well.
        if (answer == paTimedOut) {
            timedOut = true;
            return false;
        }
        if (package.isEmpty()) continue;
        QByteArray output;
        answer = AskPackageDatabase({QStringLiteral("-W"),
                                     QStringLiteral("-f=${Version}\\n${binary:Summary}\\n${Maintainer}\\n"),
                                     package},
                                    output);
        timedOut = answer == paTimedOut;
        if (answer != paAnswered) return false;
        const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
        if (lines.size() < 3 || lines[0].isEmpty()) return false;
        data = TEXEVersionData();
        data.FileVersion = UpstreamVersion(lines[0]);
        data.ProductVersion = lines[0];
        data.FileDescription = lines[1];
        data.CompanyName = lines[2];
        data.ProductName = package.section(QLatin1Char(':'), 0, 0);
        data.OriginalFileName = QFileInfo(fileName).fileName();
        return true;
    }
    return false;
}

// Answers of the package database by file, kept until the file or the
// database changes.
struct TPackageCache {
    std::mutex Lock;
    QHash<QString, TPackageEntry> Known;
};

TPackageCache& PackageCache() {
    static TPackageCache cache;
    return cache;
}

TPackageEntry PackageEntryNow(const QString& fileName) {
    TPackageEntry entry;
    entry.DatabaseChanged = QFileInfo(PackageDatabase).lastModified();
    struct stat status {};
    if (::stat(QFile::encodeName(fileName).constData(), &status) == 0) {
        entry.Device = quint64(status.st_dev);
        entry.Inode = quint64(status.st_ino);
        entry.FileSize = int64_t(status.st_size);
        entry.FileChangedNs = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    }
    return entry;
}

bool SameState(const TPackageEntry& a, const TPackageEntry& b) {
    return a.DatabaseChanged == b.DatabaseChanged && a.Device == b.Device && a.Inode == b.Inode &&
           a.FileSize == b.FileSize && a.FileChangedNs == b.FileChangedNs;
}

// Asks the package database about the file unless its answer is known;
// timedOut tells that the database did not answer.
bool LookUpPackage(const QString& fileName, TEXEVersionData& data, bool& timedOut) {
    timedOut = false;
    bool owned = false;
    if (KnownPackageVersionStrings(fileName, owned, data)) return owned;
    // Asking the database takes a good part of a second; the answer holds
    // until the file or the database changes. Its silence is no answer: a
    // file it did not answer for in time is asked for again the next time.
    TPackageEntry entry = PackageEntryNow(fileName);
    entry.Owned = ReadPackage(fileName, entry.Data, timedOut);
    data = entry.Data;
    // A query given up because the lookups were ended says nothing of the file.
    if (timedOut || PackageQueriesStopped) return false;
    TPackageCache& cache = PackageCache();
    const std::lock_guard guard(cache.Lock);
    if (cache.Known.size() > 1000) cache.Known.clear();
    cache.Known.insert(fileName, entry);
    return entry.Owned;
}

// Carries the answer of one lookup to one asker: the connection to the
// asker goes with either of them, so an asker that has gone gets nothing.
class TPackageAnswerRelay : public QObject {
    Q_OBJECT
signals:
    void Answered();
};

// One lookup of the package database for a file, with everyone waiting
// for its answer.
struct TPackageLookup {
    QString FileName;
    bool Owned = false;
    TEXEVersionData Data;
    std::vector<std::unique_ptr<TPackageAnswerRelay>> Relays;
};

// The lookups run on a pool of their own, never on Qt's global one, which
// Qt's own painting also uses and waits on: a database that hangs holds
// PackageLookupThreads threads at most, and nothing else. A file is looked
// up once however many ask for it meanwhile; beyond MaxWaitingLookups the
// asker gets "not known" at once.
class TPackageLookups {
public:
    static constexpr size_t MaxWaitingLookups = 256;

    static TPackageLookups& Instance() {
        static TPackageLookups lookups;
        return lookups;
    }

    void Ask(const QString& fileName, QObject* context,
             std::function<void(bool owned, const TEXEVersionData& data)> done) {
        auto relay = std::make_unique<TPackageAnswerRelay>();
        // Of no thread: the worker that answers may delete it.
        relay->moveToThread(nullptr);
        const std::lock_guard guard(FLock);
        std::shared_ptr<TPackageLookup> lookup;
        const auto same = [&fileName](const auto& candidate) { return candidate->FileName == fileName; };
        if (const auto waiting = std::find_if(FWaiting.begin(), FWaiting.end(), same);
            waiting != FWaiting.end())
            lookup = *waiting;
        if (const auto running = std::find_if(FRunning.begin(), FRunning.end(), same);
            running != FRunning.end())
            lookup = *running;
        const bool refused = !lookup && (FStopped || FWaiting.size() >= MaxWaitingLookups);
        if (!lookup) {
            lookup = std::make_shared<TPackageLookup>();
            lookup->FileName = fileName;
        }
        QObject::connect(
            relay.get(), &TPackageAnswerRelay::Answered, context,
            [lookup, done = std::move(done)] { done(lookup->Owned, lookup->Data); }, Qt::QueuedConnection);
        if (refused) {
            emit relay->Answered();
            return;
        }
        lookup->Relays.push_back(std::move(relay));
        if (lookup->Relays.size() > 1) return;
        FWaiting.push_back(lookup);
        if (!FPool) {
            FPool = new QThreadPool;
            FPool->setMaxThreadCount(PackageLookupThreads);
            qAddPostRoutine([] { Instance().GiveUp(true); });
        }
        FPool->start([this] { RunNext(); });
    }

    // Ends every lookup: running queries are given up at once and waiting
    // lookups dropped, their askers told "not known", and the threads are
    // free on return. forGood when the program ends: nothing runs after.
    void GiveUp(bool forGood) {
        std::deque<std::shared_ptr<TPackageLookup>> waiting;
        QThreadPool* pool = nullptr;
        {
            const std::lock_guard guard(FLock);
            FStopped = FStopped || forGood;
            waiting.swap(FWaiting);
            pool = forGood ? std::exchange(FPool, nullptr) : FPool;
        }
        PackageQueriesStopped = true;
        Answer(waiting);
        if (pool) {
            pool->clear();
            pool->waitForDone();
        }
        if (forGood)
            delete pool;
        else
            PackageQueriesStopped = false;
    }

private:
    void RunNext() {
        std::shared_ptr<TPackageLookup> lookup;
        {
            const std::lock_guard guard(FLock);
            if (FWaiting.empty()) return;
            lookup = FWaiting.front();
            FWaiting.pop_front();
            FRunning.push_back(lookup);
        }
        TEXEVersionData data;
        bool timedOut = false;
        const bool owned = LookUpPackage(lookup->FileName, data, timedOut);
        std::vector<std::unique_ptr<TPackageAnswerRelay>> relays;
        std::deque<std::shared_ptr<TPackageLookup>> givenUp;
        {
            const std::lock_guard guard(FLock);
            lookup->Owned = owned;
            lookup->Data = data;
            relays = std::move(lookup->Relays);
            FRunning.erase(std::find(FRunning.begin(), FRunning.end(), lookup));
            // A database that did not answer one query would keep every
            // lookup waiting behind it as long: they are given up unasked
            // (and asked again the next time), so that a check waits one
            // time-out however many files it has.
            if (timedOut) givenUp.swap(FWaiting);
        }
        for (const auto& relay : relays)
            emit relay->Answered();
        Answer(givenUp);
    }

    // Tells the askers of lookups that never ran that nothing is known.
    static void Answer(const std::deque<std::shared_ptr<TPackageLookup>>& lookups) {
        for (const auto& lookup : lookups)
            for (const auto& relay : std::exchange(lookup->Relays, {}))
                emit relay->Answered();
    }

    std::mutex FLock;
    std::deque<std::shared_ptr<TPackageLookup>> FWaiting;
    std::vector<std::shared_ptr<TPackageLookup>> FRunning;
    QThreadPool* FPool = nullptr;
    bool FStopped = false;
};

} // namespace

TPEVersionReading ReadPEVersionStrings(const TByteSource& source, TEXEVersionData& data) {
    data = TEXEVersionData();
    TPEImage image(source);
    if (!image.Open()) return pevNotPE;
    QByteArray bytes;
    TVersionBlock root;
    if (!image.VersionResource(bytes) || !ReadBlock(bytes, 0, bytes.size(), root))
        return pevNoVersionInformation;
    TVersionBlock translation;
    if (!Query(bytes, root, {QStringLiteral("VarFileInfo"), QStringLiteral("Translation")}, translation) ||
        translation.ValueEnd - translation.ValueStart < 4)
        return pevNoVersionInformation;
    const QString table = QStringLiteral("%1%2")
                              .arg(U16(bytes, translation.ValueStart), 4, 16, QLatin1Char('0'))
                              .arg(U16(bytes, translation.ValueStart + 2), 4, 16, QLatin1Char('0'));
    const std::array<std::pair<const char*, QString TEXEVersionData::*>, 12> names = {{
        {"CompanyName", &TEXEVersionData::CompanyName},
        {"FileDescription", &TEXEVersionData::FileDescription},
        {"FileVersion", &TEXEVersionData::FileVersion},
        {"InternalName", &TEXEVersionData::InternalName},
        {"LegalCopyright", &TEXEVersionData::LegalCopyright},
        {"LegalTrademarks", &TEXEVersionData::LegalTrademarks},
        {"OriginalFileName", &TEXEVersionData::OriginalFileName},
        {"ProductName", &TEXEVersionData::ProductName},
        {"ProductVersion", &TEXEVersionData::ProductVersion},
        {"Comments", &TEXEVersionData::Comments},
        {"PrivateBuild", &TEXEVersionData::PrivateBuild},
        {"SpecialBuild", &TEXEVersionData::SpecialBuild},
    }};
    for (const auto& [name, field] : names) {
        TVersionBlock value;
        if (Query(bytes, root, {QStringLiteral("StringFileInfo"), table, QLatin1String(name)}, value) &&
            value.ValueEnd > value.ValueStart)
            data.*field = Utf16Text(bytes, value.ValueStart, value.End);
    }
    return pevRead;
}

QString UpstreamVersion(const QString& packageVersion) {
    QString version = packageVersion.trimmed();
    if (const qsizetype colon = version.indexOf(QLatin1Char(':')); colon >= 0)
        version = version.mid(colon + 1);
    if (const qsizetype dash = version.lastIndexOf(QLatin1Char('-')); dash >= 0) version.truncate(dash);
    qsizetype end = 0;
    while (end < version.size() && (version[end].isDigit() || version[end] == QLatin1Char('.')))
        ++end;
    version.truncate(end);
    while (version.endsWith(QLatin1Char('.')))
        version.chop(1);
    return version;
}

bool ReadPackageVersionStrings(const QString& fileName, TEXEVersionData& data) {
    bool timedOut = false;
    return LookUpPackage(fileName, data, timedOut);
}

bool KnownPackageVersionStrings(const QString& fileName, bool& owned, TEXEVersionData& data) {
    const TPackageEntry now = PackageEntryNow(fileName);
    TPackageCache& cache = PackageCache();
    const std::lock_guard guard(cache.Lock);
    const auto entry = cache.Known.constFind(fileName);
    if (entry == cache.Known.cend() || !SameState(*entry, now)) return false;
    owned = entry->Owned;
    data = owned ? entry->Data : TEXEVersionData();
    return true;
}

void ReadPackageVersionStringsLater(const QString& fileName, QObject* context,
                                    std::function<void(bool owned, const TEXEVersionData& data)> done) {
    TPackageLookups::Instance().Ask(fileName, context, std::move(done));
}

void StopPackageLookups() {
    TPackageLookups::Instance().GiveUp(false);
}

void SetPackageQueryTimeout(int milliseconds) {
    PackageQueryTimeout = milliseconds;
}

int GetPackageQueryTimeout() {
    return PackageQueryTimeout;
}

TPEVersionReading ReadFileVersionStrings(const QString& fileName, TEXEVersionData& data) {
    data = TEXEVersionData();
    TFileByteSource file(fileName);
    if (!file.IsOpen()) return pevNoVersionInformation;
    return ReadPEVersionStrings(file, data);
}

bool TryReadVersionStrings(const QString& fileName, TEXEVersionData& data) {
    switch (ReadFileVersionStrings(fileName, data)) {
    case pevRead:
        return true;
    case pevNoVersionInformation:
        return false;
    case pevNotPE:
        break;
    }
    return ReadPackageVersionStrings(fileName, data);
}

TEXEVersionData ReadVersionStrings(const QString& fileName) {
    TEXEVersionData data;
    if (!TryReadVersionStrings(fileName, data)) data = TEXEVersionData();
    return data;
}

#include "VersionInformation.moc"
