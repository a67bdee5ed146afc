/*
 * Implements byte streams over files and memory, and the file helpers around them: reading regular
 * files without blocking, saving atomically through a locked temporary file that is renamed into
 * place, and removing an entry only while it is still the one taken note of. Every write and fsync
 * goes through one process-wide table of calls, so a test that replaces it sees
 * TFileStream::Write, TAtomicFileStream::Commit and SyncFolder fail. A TAtomicFileStream makes and
 * locks its temporary, keeps the first failure of any write or resize, and at Commit checks the
 * size, flushes and renames, or removes the temporary through its recorded identity.
 * RemoveLeftOverFiles relies on that lock and passes over any temporary still held by a live
 * writer. TMemoryStream grows its block in multiples of 8192 bytes, while TCustomMemoryStream only
 * reads a block it is given.
 */
#include "platform/Streams.h"

#include "platform/Exceptions.h"
#include "platform/FileNames.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>

namespace {
QString SystemErrorText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// A function-local static, so there is one table for the whole process, built on first use; its
// empty members stand for the real system calls.
TFileWriteCalls& WriteCalls() {
    static TFileWriteCalls calls;
    return calls;
}

// The hook's result and errno go back unchanged, so TFileStream::Write treats a replaced call just
// like ::write.
ssize_t SystemWrite(int fd, const void* buffer, size_t count) {
    const TFileWriteCalls& calls = WriteCalls();
    return calls.Write ? calls.Write(fd, buffer, count) : ::write(fd, buffer, count);
}

// Renames from to to unless something is there already (EEXIST).
int RenameKeepingExisting(const char* from, const char* to) {
    // RENAME_NOREPLACE makes the check and the rename a single step; only EINVAL or ENOSYS,
    // meaning it cannot be done here, leads to the fallbacks, and any other error (EEXIST among
    // them) is returned as is.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system that cannot rename so: a hard link fails on a taken name.
    if (::link(from, to) == 0) {
        ::unlink(from);
        return 0;
    }
    // Other link failures, such as a file system without hard links, fall through to the
    // look-then-rename path.
    if (errno == EEXIST) return -1;
    // Nor links: only the moment between the look and the rename is open.
    struct stat st {};
    // lstat does not follow links, so even a dangling link at the target counts as a taken name.
    if (::lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from, to);
}

// Same routing as SystemWrite, for fsync.
int SystemSync(int fd) {
    const TFileWriteCalls& calls = WriteCalls();
    return calls.Sync ? calls.Sync(fd) : ::fsync(fd);
}
} // namespace

// Replaces the whole table; passing a default-constructed TFileWriteCalls brings back the system's
// calls.
void SetFileWriteCalls(TFileWriteCalls calls) {
    WriteCalls() = std::move(calls);
}

namespace {
// Only the pointer is stored atomically, not the characters, which is why a prefix handed to the
// setter has to live as long as the program.
std::atomic<const char*> SaveTemporaryPrefix{".pellatrix-save-"};
} // namespace

const char* AtomicSaveTemporaryPrefix() {
    return SaveTemporaryPrefix.load();
}

void SetAtomicSaveTemporaryPrefix(const char* prefix) {
    SaveTemporaryPrefix.store(prefix);
}

bool IsAtomicSaveTemporaryName(const char* name) {
    return IsTemporaryFileName(name, AtomicSaveTemporaryPrefix());
}

// Example with prefix ".pellatrix-save-" (16 characters): ".pellatrix-save-a1B2c3" has length 22 =
// 16 + 6 and passes; one more trailing character fails the length test, and "a1-2c3" fails at the
// dash.
bool IsTemporaryFileName(const char* name, const char* prefix, size_t suffixLength) {
    const size_t prefixLength = std::strlen(prefix);
    if (std::strncmp(name, prefix, prefixLength) != 0 || std::strlen(name) != prefixLength + suffixLength)
        return false;
    for (const char* c = name + prefixLength; *c; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9'))) return false;
    return true;
}

int RemoveLeftOverFiles(const QString& folder, const std::function<bool(const char* name)>& isOurs,
                        const timespec& before) {
    // An empty folder name and a folder that cannot be opened both come out as nothing removed,
    // not as an error.
    if (folder.isEmpty()) return 0;
    DIR* dir = ::opendir(EncodeFileName(folder).constData());
    if (!dir) return 0;
    const int dirFd = ::dirfd(dir);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // The name is tested first, so no other entry is ever opened.
        if (!isOurs(entry->d_name)) continue;
        // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a named pipe with a matching name from
        // blocking the open.
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        struct stat named {};
        // The reference is bound before fstat fills opened, and the && order makes fstat run
        // before the time is read through it.
        const timespec& written = opened.st_mtim;
        // Stale means regular, owned by the effective user, written strictly earlier than before,
        // and lockable right now; with before = {100 s, 500 ns}, a file written at {100, 499}
        // qualifies and one at {100, 500} does not.
        const bool stale = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                           opened.st_uid == ::geteuid() &&
                           (written.tv_sec < before.tv_sec ||
                            (written.tv_sec == before.tv_sec && written.tv_nsec < before.tv_nsec)) &&
                           ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        // Still the file that was looked at, while no writer can take it.
        if (stale && ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino &&
            ::unlinkat(dirFd, entry->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

// errno is cleared first so that a failing call which leaves it at 0, possibly a test's Sync hook,
// is reported as EIO instead of as success.
int SyncFolder(const QByteArray& folder) {
    errno = 0;
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno != 0 ? errno : EIO;
    const int error = SystemSync(dir) == 0 ? 0 : (errno != 0 ? errno : EIO);
    ::close(dir);
    return error;
}

namespace {
bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the identity rests on the change time alone.
bool ByChangeTime(const TEntryIdentity& identity) {
    // True only when statx gave no birth time and name_to_handle_at gave no handle.
    return !identity.HasBirth && identity.Handle.isEmpty();
}
} // namespace

bool ReadEntryIdentity(int folder, const QByteArray& path, TEntryIdentity& identity) {
    // With an empty path, AT_EMPTY_PATH makes both statx and name_to_handle_at describe the
    // descriptor folder itself; Discard uses this for its open temporary file.
    const int empty = path.isEmpty() ? AT_EMPTY_PATH : 0;
    struct statx st {};
    if (::statx(folder, path.constData(), empty | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &st) != 0)
        return false;
    // Rebuilt with makedev from major and minor numbers so that Device compares equal to st_dev
    // values from stat.
    identity.Device = makedev(st.stx_dev_major, st.stx_dev_minor);
    identity.Inode = st.stx_ino;
    identity.Type = st.stx_mode & S_IFMT;
    // STATX_BTIME is asked for, but the file system may not fill it in; only stx_mask tells
    // whether it did.
    identity.HasBirth = (st.stx_mask & STATX_BTIME) != 0;
    identity.Birth =
        identity.HasBirth ? timespec{st.stx_btime.tv_sec, long(st.stx_btime.tv_nsec)} : timespec{};
    identity.Change = timespec{st.stx_ctime.tv_sec, long(st.stx_ctime.tv_nsec)};
    // The handle holds the inode's generation, which a reused number does
    // not share.
    alignas(file_handle) unsigned char buffer[sizeof(file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<file_handle*>(buffer);
    // On input handle_bytes holds the buffer's capacity, and on return the handle's real length.
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    identity.Handle.clear();
    // When the file system gives no handle, Handle stays empty and the identity is still returned
    // as read. The "type:bytes" form makes two handles equal only when both their type and their
    // bytes agree.
    if (::name_to_handle_at(folder, path.constData(), handle, &mount, empty) == 0)
        identity.Handle =
            QByteArray::number(handle->handle_type) + ':' +
            QByteArray(reinterpret_cast<const char*>(handle->f_handle), int(handle->handle_bytes));
    return true;
}

// Every field has to match, so a now that gained a handle or birth time which made lacked counts
// as another entry; change times are compared only when made has neither.
bool SameEntry(const TEntryIdentity& made, const TEntryIdentity& now) {
    return made.Device == now.Device && made.Inode == now.Inode && made.Type == now.Type &&
           made.HasBirth == now.HasBirth && SameTime(made.Birth, now.Birth) && made.Handle == now.Handle &&
           (!ByChangeTime(made) || SameTime(made.Change, now.Change));
}

// The fresh reading is given the old change time so that SameEntry checks everything else; only if
// that passes is the new time adopted. A replaced entry keeps the old time, so later checks
// against it fail. Identities with a birth time or a handle are left alone.
void RetakeChangeTime(int folder, const QByteArray& path, TEntryIdentity& identity) {
    TEntryIdentity now;
    if (!ByChangeTime(identity) || !ReadEntryIdentity(folder, path, now)) return;
    const timespec change = now.Change;
    now.Change = identity.Change;
    if (SameEntry(identity, now)) identity.Change = change;
}

bool RemoveIfStill(const QByteArray& path, const TEntryIdentity& identity, int folder,
                   const std::function<void()>& checked) {
    TEntryIdentity now;
    // A vanished entry returns false with statx's errno, ENOENT in that case.
    if (!ReadEntryIdentity(folder, path, now)) return false;
    if (!SameEntry(identity, now)) {
        errno = ESTALE;
        return false;
    }
    if (checked) checked();
    // The type comes from the fresh reading, which selects AT_REMOVEDIR for a folder.
    return ::unlinkat(folder, path.constData(), now.Type == S_IFDIR ? AT_REMOVEDIR : 0) == 0;
}

// ---- TStream

int64_t TStream::Size() {
    // Seeks to the end and back, so the position is unchanged afterwards.
    const int64_t pos = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::SetSize(int64_t) {
    throw EStreamError(QStringLiteral("Stream does not support SetSize"));
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    // A count of zero or less does nothing; a short read throws.
    if (count > 0 && Read(buffer, count) != count) throw EReadError(QStringLiteral("Stream read error"));
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count > 0 && Write(buffer, count) != count) throw EWriteError(QStringLiteral("Stream write error"));
}

// Copies in chunks of 256 KiB: 600 KiB goes as 256 + 256 + 88. The buffer is at least one byte, so
// a negative count still allocates, copies nothing and returns that count.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const int64_t total = count;
    constexpr int64_t chunk = 256 * 1024;
    std::unique_ptr<uint8_t[]> buf(
        new uint8_t[size_t(std::min(count, chunk) > 0 ? std::min(count, chunk) : 1)]);
    while (count > 0) {
        const int64_t n = std::min(count, chunk);
        source.ReadBuffer(buf.get(), n);
        WriteBuffer(buf.get(), n);
        count -= n;
    }
    return total;
}

// ---- TFileStream

TFileStream::TFileStream(const QString& fileName, TFileMode mode) : FFileName(fileName) {
    if (mode == fmOpenRead) {
        // Only a regular file is read: a named pipe or a device under the
        // name is refused without being opened, so nothing waits on a writer
        // that keeps a pipe open and never writes.
        QString refusal;
        FHandle = OpenRegularFile(fileName, &refusal);
        if (FHandle < 0)
            throw EFOpenError(QStringLiteral("Cannot open file \"%1\". It %2.").arg(fileName, refusal));
        return;
    }
    // Every mode opens with O_CLOEXEC; fmCreate truncates an existing file, and 0666 applies only
    // when a file is made, reduced by the umask.
    int flags = O_CLOEXEC;
    switch (mode) {
    case fmCreate:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    case fmOpenWrite:
        flags |= O_WRONLY;
        break;
    case fmOpenReadWrite:
        flags |= O_RDWR;
        break;
    case fmOpenRead: // opened above
        break;
    }
    FHandle = ::open(EncodeFileName(fileName).constData(), flags, 0666);
    if (FHandle < 0) {
        const QString reason = SystemErrorText(errno);
        // Creating and opening raise different exception types, both carrying the system's reason.
        if (mode == fmCreate)
            throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, reason));
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, reason));
    }
}

TFileStream::~TFileStream() {
    CloseHandle();
}

QString CannotBeRead(int error) {
    // The system's words, safely on any thread.
    return QStringLiteral("cannot be read (%1)")
        .arg(QString::fromLocal8Bit(std::generic_category().message(error)));
}

// Example: count 100, a first pread of 60 bytes, then a failure: 60 comes back. Only a failure
// before any byte gives -1, and a return of 0 means end of file.
int64_t ReadFileAt(int fd, void* buffer, int64_t count, int64_t offset) {
    int64_t done = 0;
    auto* p = static_cast<char*>(buffer);
    while (done < count) {
        const ssize_t n = ::pread(fd, p + done, size_t(count - done), off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && done == 0) return -1;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int OpenForReadingAt(int folder, const QByteArray& name, bool followLink, struct stat& st) {
    const int fd = ::openat(folder, name.constData(),
                            O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) return -1;
    const int error = ::fstat(fd, &st) != 0 ? errno : 0;
    // errno is set to 0 for an opened entry that is neither a regular file nor a folder, so
    // callers can tell the wrong kind of entry from a system error.
    if (error != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
        ::close(fd);
        errno = error;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int OpenRegularFile(const QString& fileName, QString* refusal) {
    const QByteArray path = EncodeFileName(fileName);
    // error 0: not a regular file.
    const auto refuse = [refusal](int error) {
        if (refusal) *refusal = error == 0 ? QStringLiteral("is not a regular file") : CannotBeRead(error);
        return -1;
    };
    // Devices and pipes are not even opened: an open can wait, or do
    // something to a device.
    struct stat st {};
    // stat follows links, so a link to a regular file is accepted, matching followLink true below.
    if (::stat(path.constData(), &st) != 0) return refuse(errno);
    if (!S_ISREG(st.st_mode)) return refuse(0);
    const int fd = OpenForReadingAt(AT_FDCWD, path, true, st);
    if (fd < 0) return refuse(errno);
    // Checked again on the opened descriptor, which catches a swap between the stat and the open.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(0);
    }
    if (refusal) refusal->clear();
    return fd;
}

TReadFileResult ReadRegularFile(const QString& fileName, qint64 maxSize, QByteArray& bytes,
                                QString* refusal) {
    bytes.clear();
    if (refusal) refusal->clear();
    struct stat st {};
    // Only ENOENT counts as missing; any other stat error goes on to OpenRegularFile and comes
    // back as a refusal with its reason.
    if (fileName.isEmpty() || (::stat(EncodeFileName(fileName).constData(), &st) != 0 && errno == ENOENT))
        return rfMissing;
    const int fd = OpenRegularFile(fileName, refusal);
    if (fd < 0) return rfRefused;
    const auto tooLarge = [&] {
        ::close(fd);
        bytes.clear();
        if (refusal) *refusal = QStringLiteral("is larger than %1 bytes").arg(maxSize);
        return rfRefused;
    };
    if (::fstat(fd, &st) != 0 || st.st_size > maxSize) return tooLarge();
    // One byte more than allowed tells a file that grew meanwhile.
    bytes.resize(qsizetype(st.st_size) + 1);
    qsizetype done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (done > maxSize) return tooLarge();
            bytes.resize(std::min<qsizetype>(qsizetype(maxSize) + 1, done * 2 + 4096));
        }
        const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            bytes.clear();
            if (refusal) *refusal = CannotBeRead(error);
            return rfRefused;
        }
        if (n == 0) break;
        done += n;
    }
    ::close(fd);
    // Trims the buffer to the bytes actually read.
    bytes.resize(done);
    return rfRead;
}

// Can be called again; -1 makes Read, Write and Seek stop.
void TFileStream::CloseHandle() {
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
}

// Loops through short reads and EINTR, stopping at end of file or on error with whatever was read;
// a closed stream reads 0 bytes.
int64_t TFileStream::Read(void* buffer, int64_t count) {
    int64_t done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (FHandle >= 0 && done < count) {
        const ssize_t n = ::read(FHandle, p + done, size_t(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

// Goes through SystemWrite so a test's hook applies, and leaves errno from the failing call for
// TAtomicFileStream::Write.
int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    auto* p = static_cast<const uint8_t*>(buffer);
    while (FHandle >= 0 && done < count) {
        const ssize_t n = SystemWrite(FHandle, p + done, size_t(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

// Returns -1 when the stream is closed or lseek fails.
int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t r = FHandle >= 0 ? ::lseek(FHandle, off_t(offset), whence) : off_t(-1);
    return r < 0 ? -1 : int64_t(r);
}

// Growing leaves the position alone, while shrinking pulls it back to the new end.
void TFileStream::SetSize(int64_t newSize) {
    if (FHandle < 0 || ::ftruncate(FHandle, off_t(newSize)) != 0)
        throw EStreamError(QStringLiteral("Stream size change failed: %1").arg(SystemErrorText(errno)));
    if (Position() > newSize) Seek(newSize, soBeginning);
}

// ---- TAtomicFileStream

TAtomicFileStream::TAtomicFileStream(const QString& targetFileName) {
    FFileName = targetFileName;
    const QFileInfo info(targetFileName);
    // The temporary goes in the target's own folder so the rename in Commit stays within one file
    // system; mkostemp overwrites the XXXXXX in templ, which then holds the real name.
    QByteArray templ = EncodeFileName(info.absolutePath() + QLatin1Char('/')) + AtomicSaveTemporaryPrefix() +
                       QByteArray("XXXXXX");
    FHandle = ::mkostemp(templ.data(), O_CLOEXEC);
    if (FHandle < 0) {
        // errno is saved because building the message can change it.
        const int error = errno;
        EFCreateError failure(
            QStringLiteral("Cannot create file \"%1\". %2").arg(targetFileName, SystemErrorText(error)));
        errno = error; // for callers that tell a full disk from other causes
        throw failure;
    }
    FTempName = DecodeFileName(templ);
    // Held until the file has its name or is gone: a sweep of left-over
    // temporaries passes over a file that someone holds. A new file of our
    // own cannot be locked by anyone else yet.
    ::flock(FHandle, LOCK_EX | LOCK_NB);
    // Keep the mode of the file being replaced, else the usual mode for new files.
    struct stat st {};
    mode_t mode;
    // stat follows a link, so the mode is the link target's. Otherwise the umask is read by
    // setting it and setting it back: with umask 022 this gives 0644.
    if (::stat(EncodeFileName(targetFileName).constData(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(FHandle, mode);
}

// Commit sets FCommitted whether it succeeds or fails, and discards on its own failure, so after
// any Commit the destructor does nothing.
TAtomicFileStream::~TAtomicFileStream() {
    if (!FCommitted) Discard();
}

void TAtomicFileStream::Discard() {
    TEntryIdentity opened;
    // Only the file this object made goes, and while it is still locked.
    if (FHandle >= 0 && ReadEntryIdentity(FHandle, QByteArray(), opened))
        RemoveIfStill(EncodeFileName(FTempName), opened);
    CloseHandle();
}

int64_t TAtomicFileStream::Write(const void* buffer, int64_t count) {
    // Cleared so that a short write which set no errno is recorded as EIO.
    errno = 0;
    const int64_t done = TFileStream::Write(buffer, count);
    // A write that stopped short left errno (ENOSPC on a full disk); one
    // that wrote nothing without a reason counts as an input/output error.
    if (done < count) Fail(errno != 0 ? errno : EIO);
    // Example: write 10 bytes at 0, seek to 4, write 3: FPosition is 7 and FEnd stays 10, the size
    // Commit expects on disk.
    if (done > 0) FPosition += done;
    FEnd = std::max(FEnd, FPosition);
    return done;
}

int64_t TAtomicFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t position = TFileStream::Seek(offset, origin);
    // A failed seek leaves FPosition where it was.
    if (position >= 0) FPosition = position;
    return position;
}

void TAtomicFileStream::SetSize(int64_t newSize) {
    try {
        TFileStream::SetSize(newSize);
    } catch (const EStreamError&) {
        Fail(errno != 0 ? errno : EIO);
        throw;
    }
    // After a successful resize the expected size follows it, so a file that was shrunk passes
    // Commit's size check.
    FEnd = newSize;
    FPosition = std::min(FPosition, newSize);
}

void TAtomicFileStream::Fail(int code) {
    // Only the first failure is kept; later ones never overwrite it.
    if (FFailure == 0) FFailure = code;
}

void TAtomicFileStream::Commit(bool flushFolder, bool replaceExisting) {
    // Each step below runs only while FFailure is 0, so the first failure skips all later steps.
    if (FCommitted) return;
    const int fd = FHandle;
    if (fd < 0) Fail(EBADF);
    // The size on disk shows a write that claimed more than it wrote.
    struct stat st {};
    if (FFailure == 0 && ::fstat(fd, &st) != 0) Fail(errno);
    if (FFailure == 0 && int64_t(st.st_size) != FEnd) Fail(EIO);
    errno = 0;
    // Data is flushed before the rename, so the name never points at a file whose bytes are not
    // yet on disk.
    if (FFailure == 0 && SystemSync(fd) != 0) Fail(errno != 0 ? errno : EIO);
    const QByteArray temporary = EncodeFileName(FTempName);
    const QByteArray target = EncodeFileName(FFileName);
    // Renamed while it is still open and locked: no sweep can take it between.
    if (FFailure == 0 &&
        (replaceExisting ? ::rename(temporary.constData(), target.constData())
                         : RenameKeepingExisting(temporary.constData(), target.constData())) != 0)
        Fail(errno);
    FCommitted = true; // from here on nothing is left to clean up
    if (FFailure != 0) {
        // No rename has happened here, so the temporary is still in place for Discard to remove.
        Discard();
        throw EWriteError(
            QStringLiteral("Cannot write file \"%1\". %2").arg(FFileName, SystemErrorText(FFailure)));
    }
    // FHandle is cleared first so that neither CloseHandle nor the destructor closes the
    // descriptor again.
    FHandle = -1;
    if (::close(fd) != 0) Fail(errno);
    // The file is whole and in place; only its name may not be on disk yet.
    if (FFailure == 0 && flushFolder) {
        const QByteArray folder = EncodeFileName(QFileInfo(FFileName).absolutePath());
        if (const int error = SyncFolder(folder)) Fail(error);
    }
    if (FFailure != 0)
        throw EWriteError(
            QStringLiteral("Cannot write file \"%1\". %2").arg(FFileName, SystemErrorText(FFailure)));
}

// ---- TCustomMemoryStream

int64_t TCustomMemoryStream::Read(void* buffer, int64_t count) {
    // A negative position, a position at or past the end, or a count of zero or less reads
    // nothing.
    if (FPosition < 0 || count <= 0 || FPosition >= FSize) return 0;
    const int64_t n = std::min(count, FSize - FPosition);
    std::memcpy(buffer, FMemory + FPosition, size_t(n));
    FPosition += n;
    return n;
}

int64_t TCustomMemoryStream::Write(const void*, int64_t) {
    // Returning 0 makes WriteBuffer raise EWriteError on this read-only stream.
    return 0;
}

// Not bounded: the position may be set negative or past the end, and Read then returns 0.
int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    switch (origin) {
    case soBeginning:
        FPosition = offset;
        break;
    case soCurrent:
        FPosition += offset;
        break;
    case soEnd:
        FPosition = FSize + offset;
        break;
    }
    return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream& stream) {
    // Writes the whole block whatever the current position.
    if (FSize > 0) stream.WriteBuffer(FMemory, FSize);
}

void TCustomMemoryStream::SaveToFile(const QString& fileName) {
    // If writing throws before Commit, the destructor removes the temporary and the target stays
    // as it was.
    TAtomicFileStream file(fileName);
    SaveToStream(file);
    file.Commit();
}

// ---- TMemoryStream

TMemoryStream::~TMemoryStream() {
    std::free(FMemory);
}

void TMemoryStream::SetCapacity(int64_t capacity) {
    if (capacity == FCapacity) return;
    if (capacity == 0) {
        std::free(FMemory);
        FMemory = nullptr;
        FCapacity = 0;
        return;
    }
    // When realloc fails, the old block and FCapacity are left as they were.
    void* p = std::realloc(FMemory, size_t(capacity));
    if (!p) throw EOutOfMemory(QStringLiteral("Out of memory while expanding memory stream"));
    FMemory = static_cast<uint8_t*>(p);
    FCapacity = capacity;
}

void TMemoryStream::SetSize(int64_t newSize) {
    // Sizes above PTRDIFF_MAX / 2 are refused before any allocation.
    if (newSize < 0 || uint64_t(newSize) > uint64_t(PTRDIFF_MAX) / 2)
        throw EOutOfMemory(QStringLiteral("Out of memory while expanding memory stream"));
    const int64_t oldPos = FPosition;
    // The block is reallocated only when growing past capacity or shrinking below a quarter of it,
    // rounded up to 8192: SetSize(10000) gives 16384, and a later SetSize(3000) (under 4096) gives
    // 8192.
    if (newSize > FCapacity || newSize < FCapacity / 4) {
        const int64_t capacity = newSize > 0 ? (newSize + 8191) & ~int64_t(8191) : 0;
        SetCapacity(capacity);
    }
    FSize = newSize;
    if (oldPos > newSize) FPosition = newSize;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (FPosition < 0 || count <= 0) return 0;
    const int64_t end = FPosition + count;
    if (end > FSize) {
        if (end > FCapacity) {
            // Grows by at least a quarter to keep repeated writes cheap: capacity 16384 and an end
            // of 16385 give max(16385, 20480) = 20480, rounded up to 24576.
            int64_t capacity = std::max(end, FCapacity + FCapacity / 4);
            capacity = (capacity + 8191) & ~int64_t(8191);
            SetCapacity(capacity);
        }
        FSize = end;
    }
    std::memcpy(FMemory + FPosition, buffer, size_t(count));
    FPosition = end;
    return count;
}

void TMemoryStream::Clear() {
    // Frees the block instead of keeping its capacity.
    SetCapacity(0);
    FSize = 0;
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
    stream.SetPosition(0);
    const int64_t count = stream.Size();
    SetSize(count);
    // Reads the whole source from its beginning and leaves this stream's position at 0.
    if (count > 0) stream.ReadBuffer(FMemory, count);
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const QString& fileName) {
    // fmOpenRead, so only a regular file is loaded; anything else raises EFOpenError.
    TFileStream file(fileName, fmOpenRead);
    LoadFromStream(file);
}
