/*
 * Fakes a failing disk for code that writes through the program's streams, and also makes a real
 * small one. TFailingDisk's constructor installs write and flush calls through SetFileWriteCalls
 * that count each call and fail, shorten or drop writes as the object's fields say; the destructor
 * installs an empty set again. TTinyFileSystem mounts a tmpfs of the given size in a mount
 * namespace of the calling thread, reports its free space from statvfs, and fills it with one file
 * so that little room is left.
 */
#include "FailingDisk.h"

#include "platform/Streams.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

TFailingDisk::TFailingDisk() {
    TFileWriteCalls calls;
    // The checks run in order: the FailWrite-th call fails first, then MaxChunk and BytesFree
    // shorten the write; with BytesFree 100 and Written 90, a 50-byte call is cut to 10.
    calls.Write = [this](int fd, const void* buffer, size_t count) -> ssize_t {
        ++Writes;
        if (FailWrite > 0 && Writes >= FailWrite) {
            errno = Error;
            return -1;
        }
        int64_t allowed = int64_t(count);
        if (MaxChunk > 0) allowed = std::min(allowed, MaxChunk);
        if (BytesFree >= 0) {
            if (Written >= BytesFree) {
                errno = Error;
                return -1;
            }
            allowed = std::min(allowed, BytesFree - Written);
        }
        // Only the bytes below LieAfter reach the file, yet the call reports all of allowed: with
        // LieAfter 100, Written 90 and allowed 50, it keeps 10 and returns 50.
        if (LieAfter >= 0) {
            const int64_t kept = std::clamp<int64_t>(LieAfter - Written, 0, allowed);
            if (kept > 0 && ::write(fd, buffer, size_t(kept)) != ssize_t(kept)) return -1;
            Written += allowed;
            return ssize_t(allowed);
        }
        // A short real write adds only what it wrote, and a failed one adds nothing.
        const ssize_t done = ::write(fd, buffer, size_t(allowed));
        if (done > 0) Written += done;
        return done;
    };
    calls.Sync = [this](int fd) {
        ++Syncs;
        // With SyncError set and FailSync 0, every flush fails; otherwise only the FailSync-th one
        // does.
        if (SyncError != 0 && (FailSync == 0 || Syncs == FailSync)) {
            errno = SyncError;
            return -1;
        }
        return ::fsync(fd);
    };
    SetFileWriteCalls(calls);
}

TFailingDisk::~TFailingDisk() {
    SetFileWriteCalls({});
}

TTinyFileSystem::TTinyFileSystem(int64_t bytes) {
    if (!FDir.isValid() || !QDir().mkpath(Path())) return;
    // The old namespace stays open so that the destructor can return the thread to it with setns.
    FOldNamespace = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (FOldNamespace < 0) return;
    // Mounts made from here on stay in this thread's own namespace.
    if (::unshare(CLONE_NEWNS) != 0) {
        ::close(FOldNamespace);
        FOldNamespace = -1;
        return;
    }
    const QByteArray options = "size=" + QByteArray::number(qlonglong(bytes));
    // Making every mount private first keeps the tmpfs out of the namespace the thread left;
    // FMounted stays false if either mount fails.
    FMounted = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", QFile::encodeName(Path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                       options.constData()) == 0;
}

TTinyFileSystem::~TTinyFileSystem() {
    // MNT_DETACH detaches the mount even while it is still in use.
    if (FMounted) ::umount2(QFile::encodeName(Path()).constData(), MNT_DETACH);
    if (FOldNamespace >= 0) {
        ::setns(FOldNamespace, CLONE_NEWNS);
        ::close(FOldNamespace);
    }
}

int64_t TTinyFileSystem::Free() const {
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(Path()).constData(), &st) != 0) return -1;
    // The space open to an unprivileged user is f_bavail blocks of f_bsize bytes; -1 means that
    // statvfs failed.
    return int64_t(st.f_bavail) * int64_t(st.f_bsize);
}

bool TTinyFileSystem::FillLeaving(int64_t bytes) {
    Unfill();
    // With Free() 65536 and bytes 4096, 61440 bytes go into .filler in writes of at most 1 MiB;
    // with nothing to fill, it succeeds as long as Free() can be read.
    const int64_t fill = Free() - bytes;
    if (fill <= 0) return Free() >= 0;
    QFile filler(Path() + QStringLiteral("/.filler"));
    if (!filler.open(QIODevice::WriteOnly)) return false;
    const std::vector<char> block(size_t(std::min<int64_t>(fill, 1 << 20)), 'f');
    for (int64_t left = fill; left > 0;) {
        const qint64 n = filler.write(block.data(), std::min<int64_t>(left, int64_t(block.size())));
        // A failed or empty write ends the loop, and the final free-space check decides the
        // result.
        if (n <= 0) break;
        left -= n;
    }
    filler.close();
    return Free() <= bytes;
}

void TTinyFileSystem::Unfill() {
    QFile::remove(Path() + QStringLiteral("/.filler"));
}
