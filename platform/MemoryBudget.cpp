#include "platform/MemoryBudget.h"

#include <QByteArray>
#include <QList>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <iterator>
#include <utility>

namespace {

// The text of a small system file; empty when it cannot be read.
QByteArray ReadSystemFile(const QString& path) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    QByteArray text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || text.size() > (1 << 20)) break;
        text.append(buffer, qsizetype(got));
    }
    ::close(fd);
    return text;
}

// Limits at or above this are no limit (cgroup v1 writes its largest page
// count in bytes where none is set).
constexpr int64_t NoLimit = int64_t(1) << 62;

// A limit file's value; 0 for "max", no number or no practical limit.
int64_t LimitValue(const QByteArray& text) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    return ok && value > 0 && value < NoLimit ? int64_t(value) : 0;
}

// Where a hierarchy of control groups is mounted: the group it shows at its
// mount point, and the mount point.
struct TMount {
    QByteArray Root;
    QByteArray Point;
};

// The lowest limit in fileName of the group at groupPath and the groups
// above it up to the mount's own; 0 when none sets one.
int64_t LowestLimitAlong(const QString& root, const TMount& mount, QByteArray groupPath,
                         const char* fileName) {
    if (mount.Root != "/") {
        // A group outside what the mount shows cannot be read through it.
        if (groupPath != mount.Root && !groupPath.startsWith(mount.Root + '/')) return 0;
        groupPath = groupPath.mid(mount.Root.size());
    }
    int64_t lowest = 0;
    for (;;) {
        const int64_t limit = LimitValue(
            ReadSystemFile(root + QString::fromLocal8Bit(mount.Point + groupPath + '/' + fileName)));
        if (limit > 0 && (lowest == 0 || limit < lowest)) lowest = limit;
        const qsizetype slash = groupPath.lastIndexOf('/');
        if (slash < 0 || groupPath.size() <= 1) break;
        groupPath.truncate(slash);
    }
    return lowest;
}

} // namespace

int64_t PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? int64_t(pages) * pageSize : 0;
}

int64_t ControlGroupMemoryLimit(const QString& root) {
    // The process's groups: "0::/path" in the unified hierarchy (v2), or
    // "id:controllers:/path" in the hierarchy that has the memory controller (v1).
    QByteArray v2Path, v1Path;
    for (const QByteArray& line : ReadSystemFile(root + QStringLiteral("/proc/self/cgroup")).split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() < 3 || !parts[2].startsWith('/')) continue;
        const QByteArray path = line.mid(parts[0].size() + parts[1].size() + 2);
        if (parts[0] == "0" && parts[1].isEmpty())
            v2Path = path;
        else if (parts[1].split(',').contains("memory"))
            v1Path = path;
    }
    if (v2Path.isEmpty() && v1Path.isEmpty()) return 0;
    // Where the hierarchies are mounted; the usual places when not listed.
    TMount v2{"/", "/sys/fs/cgroup"}, v1{"/", "/sys/fs/cgroup/memory"};
    for (const QByteArray& line : ReadSystemFile(root + QStringLiteral("/proc/self/mountinfo")).split('\n')) {
        // "id parent dev root point options [optional...] - type source superoptions"
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (dash < 5 || dash + 1 >= fields.size()) continue;
        const QByteArray& type = fields[dash + 1];
        const TMount mount{fields[3], fields[4]};
        if (type == "cgroup2")
            v2 = mount;
        else if (type == "cgroup" && dash + 3 < fields.size() &&
                 fields[dash + 3].split(',').contains("memory"))
            v1 = mount;
    }
    int64_t limit = 0;
    for (const int64_t found :
         {v2Path.isEmpty() ? 0 : LowestLimitAlong(root, v2, v2Path, "memory.max"),
          v1Path.isEmpty() ? 0 : LowestLimitAlong(root, v1, v1Path, "memory.limit_in_bytes")})
        if (found > 0 && (limit == 0 || found < limit)) limit = found;
    return limit;
}

int64_t UsableMemoryBytes() {
    static const int64_t usable = [] {
        const int64_t physical = PhysicalMemoryBytes();
        const int64_t group = ControlGroupMemoryLimit();
        if (physical <= 0) return group;
        return group > 0 ? std::min(physical, group) : physical;
    }();
    return usable;
}

int64_t PictureMemoryBudget(int64_t usable) {
    return usable > 0 ? usable / 4 : int64_t(1) << 30;
}

bool AdmitsPicture(int64_t budget, int64_t held, int64_t bytes) {
    return held <= 0 || (bytes <= budget && held <= budget - bytes);
}

QString MemorySizeText(int64_t bytes) {
    static const char* const Units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    if (bytes < 1024) return QStringLiteral("%1 bytes").arg(std::max<int64_t>(bytes, 0));
    double value = double(bytes) / 1024.0;
    size_t unit = 0;
    // Rounded to tenths first, so that 1023.96 MB reads 1.0 GB.
    while (std::nearbyint(value * 10.0) >= 10240.0 && unit + 1 < std::size(Units)) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(Units[unit]));
}

// ---------------------------------------------------------------- TMemoryTicket

TMemoryTicket::TMemoryTicket(TMemoryTicket&& other) noexcept
    : FOwner(std::exchange(other.FOwner, nullptr)), FBytes(std::exchange(other.FBytes, 0)) {}

TMemoryTicket& TMemoryTicket::operator=(TMemoryTicket&& other) noexcept {
    if (this != &other) {
        Reset();
        FOwner = std::exchange(other.FOwner, nullptr);
        FBytes = std::exchange(other.FBytes, 0);
    }
    return *this;
}

TMemoryTicket::~TMemoryTicket() {
    Reset();
}

void TMemoryTicket::Resize(int64_t bytes) {
    if (!FOwner) return;
    bytes = std::max<int64_t>(0, bytes);
    FOwner->Change(bytes - FBytes);
    FBytes = bytes;
}

void TMemoryTicket::Reset() {
    if (!FOwner) return;
    FOwner->Change(-FBytes);
    FOwner = nullptr;
    FBytes = 0;
}

// ---------------------------------------------------------------- TPictureMemory

TPictureMemory& TPictureMemory::Shared() {
    static TPictureMemory* shared =
        new TPictureMemory(PictureMemoryBudget(UsableMemoryBytes()), UsableMemoryBytes());
    return *shared; // lives to the end: tickets may be given back late
}

int64_t TPictureMemory::Budget() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FBudget;
}

void TPictureMemory::SetBudget(int64_t budget) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FBudget = budget;
    }
    FChanged.notify_all();
}

int64_t TPictureMemory::Usable() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FUsable;
}

void TPictureMemory::SetUsable(int64_t usable) {
    std::lock_guard<std::mutex> guard(FLock);
    FUsable = usable;
}

QString TPictureMemory::Refusal(int64_t bytes) const {
    const int64_t usable = Usable();
    if (usable <= 0 || bytes <= usable) return QString();
    return QStringLiteral("needs %1 to decode; Pellatrix may use %2")
        .arg(MemorySizeText(bytes), MemorySizeText(usable));
}

int64_t TPictureMemory::Held() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FHeld;
}

int64_t TPictureMemory::MostHeld() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FMostHeld;
}

void TPictureMemory::ResetMostHeld() {
    std::lock_guard<std::mutex> guard(FLock);
    FMostHeld = FHeld;
}

int TPictureMemory::Waiting() const {
    std::lock_guard<std::mutex> guard(FLock);
    return int(FWaiting.size());
}

TMemoryTicket TPictureMemory::Acquire(int64_t bytes, const std::function<bool()>& cancelled) {
    bytes = std::max<int64_t>(0, bytes);
    std::unique_lock<std::mutex> lock(FLock);
    const uint64_t turn = FNextTurn++;
    FWaiting.push_back(turn);
    for (bool first = true;; first = false) {
        if (!first) FChanged.wait_for(lock, std::chrono::milliseconds(15));
        if (cancelled) {
            lock.unlock();
            const bool stop = cancelled();
            lock.lock();
            if (stop) {
                FWaiting.erase(std::find(FWaiting.begin(), FWaiting.end(), turn));
                lock.unlock();
                FChanged.notify_all(); // the next in turn may fit
                return {};
            }
        }
        if (FWaiting.front() == turn && AdmitsPicture(FBudget, FHeld, bytes)) break;
    }
    FWaiting.pop_front();
    FHeld += bytes;
    FMostHeld = std::max(FMostHeld, FHeld);
    lock.unlock();
    FChanged.notify_all(); // the next in turn may fit beside it
    return TMemoryTicket(this, bytes);
}

TMemoryTicket TPictureMemory::Take(int64_t bytes) {
    bytes = std::max<int64_t>(0, bytes);
    std::lock_guard<std::mutex> guard(FLock);
    FHeld += bytes;
    FMostHeld = std::max(FMostHeld, FHeld);
    return TMemoryTicket(this, bytes);
}

void TPictureMemory::WakeWaiters() {
    FChanged.notify_all();
}

void TPictureMemory::Change(int64_t delta) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FHeld += delta;
        FMostHeld = std::max(FMostHeld, FHeld);
    }
    if (delta < 0) FChanged.notify_all();
}
