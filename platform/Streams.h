#pragma once
// Byte streams: the abstract stream, files, and memory.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Return the number of bytes transferred; 0 at the end or on failure.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Returns the new position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size();
    virtual void SetSize(int64_t newSize);

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }

    // Raise EReadError / EWriteError when fewer bytes than asked move.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from source's position; count 0 copies all of
    // source from its beginning. Returns the count copied.
    int64_t CopyFrom(TStream& source, int64_t count);
};

enum TFileMode { fmCreate, fmOpenRead, fmOpenWrite, fmOpenReadWrite };

// A file opened with O_CLOEXEC. fmOpenRead opens a regular file only
// (OpenRegularFile): anything else under the name is refused unopened.
class TFileStream : public TStream {
public:
    // Raises EFCreateError / EFOpenError with the system's reason.
    TFileStream(const QString& fileName, TFileMode mode);
    ~TFileStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;
    const QString& FileName() const { return FFileName; }

protected:
    TFileStream() = default;
    void CloseHandle();
    int FHandle = -1;
    QString FFileName;
};

// "cannot be read (" + the system's words for error + ")". Safe on any thread.
QString CannotBeRead(int error);

// Opens a file for reading only when it is a regular file. Nothing waits:
// a named pipe or a device is refused by what the name stands for without
// being opened, and what was opened is looked at again, so a file swapped
// for one meanwhile is refused as well. Readers go on from the descriptor
// and never open the name again. Gives the descriptor (close-on-exec,
// blocking), or -1 with refusal saying why, as said after the file's name:
// "is not a regular file", or "cannot be read (" + the system's reason + ")".
// Safe on any thread.
int OpenRegularFile(const QString& fileName, QString* refusal = nullptr);

// Reads up to count bytes at offset of the open file fd, through short and
// interrupted reads, leaving its position as it is: the count read (fewer
// only where the file ends or a later read fails), -1 (errno set) when the
// first read failed. Safe on any thread.
int64_t ReadFileAt(int fd, void* buffer, int64_t count, int64_t offset);

// What ReadRegularFile found.
enum TReadFileResult { rfRead, rfMissing, rfRefused };
// Reads a whole regular file of at most maxSize bytes, opened once
// (OpenRegularFile): nothing waits. rfMissing when nothing is under the
// name; rfRefused, with refusal as said after the file's name ("is not a
// regular file", "is larger than ... bytes", "cannot be read (...)"), when
// something else is there or it cannot be read. Safe on any thread.
TReadFileResult ReadRegularFile(const QString& fileName, qint64 maxSize, QByteArray& bytes,
                                QString* refusal = nullptr);

// Opens the entry name of the open folder (AT_FDCWD: a path) for reading
// without waiting (a named pipe opens at once), without following a link
// unless followLink (ELOOP then), and looks at what it opened: st receives
// its status. A regular file or a folder is given as its descriptor
// (close-on-exec, blocking); anything else (a pipe, a socket, a device) is
// closed again: -1 with errno 0. Callers open only what stood there as a
// regular file or a folder when they looked, so that no device is opened,
// and go on from the descriptor, never the name. Safe on any thread.
int OpenForReadingAt(int folder, const QByteArray& name, bool followLink, struct stat& st);

// The name of every temporary file an atomic save writes is this prefix
// followed by six letters or digits: a name of the program's own, which no
// user or other tool gives a file. Each program names its own before it
// saves anything (".pellatrix-save-" unless it does); the prefix given must
// live as long as the program.
const char* AtomicSaveTemporaryPrefix();
void SetAtomicSaveTemporaryPrefix(const char* prefix);
// Whether a name is that of an atomic save's temporary file.
bool IsAtomicSaveTemporaryName(const char* name);

// Writes a file safely: the bytes go to a temporary file in the target's
// folder, and Commit renames it over the target. Without Commit (or when the
// object is destroyed after a failure) the temporary file is removed and the
// target stays as it was. The temporary file is locked (flock) from its
// making until it has its name or is removed, so that a sweep of left-over
// temporaries (RemoveLeftOverFiles) never takes one that is being written.
class TAtomicFileStream : public TFileStream {
public:
    explicit TAtomicFileStream(const QString& targetFileName); // raises EFCreateError
    ~TAtomicFileStream() override;
    // A write that does not go through whole is remembered and fails Commit.
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;
    // Checks that every write went through and that the file on disk has the
    // size written, flushes it to disk, renames it into place (still locked)
    // and closes it. With flushFolder the folder is flushed after the rename
    // as well, so that the new name survives a crash: needed before anything
    // is deleted on the strength of the file. Without replaceExisting a file
    // that appeared at the target name meanwhile is kept and the commit fails
    // with EEXIST. Raises EWriteError on failure; FailureCode tells why. A
    // failure before the rename leaves no temporary file; one after it (the
    // close, the folder's flush) leaves the file whole in its place.
    void Commit(bool flushFolder = false, bool replaceExisting = true);
    // The system's error number of the first failure (ENOSPC for a full
    // disk, EIO for a file whose size on disk is not what was written); 0
    // while nothing failed.
    int FailureCode() const { return FFailure; }
    const QString& TemporaryFileName() const { return FTempName; }

private:
    void Fail(int code);
    // Removes the temporary file while it is still the one this object made,
    // then closes it.
    void Discard();
    QString FTempName;
    bool FCommitted = false;
    int FFailure = 0;
    int64_t FPosition = 0; // where the next write goes
    int64_t FEnd = 0;      // the size the file must have
};

// The system calls through which files are written and flushed. Tests put
// their own in place to make a disk fill up or fail; an empty member stands
// for the system's own call.
struct TFileWriteCalls {
    std::function<ssize_t(int fd, const void* buffer, size_t count)> Write;
    std::function<int(int fd)> Sync;
};
void SetFileWriteCalls(TFileWriteCalls calls);

// Flushes a folder's entries (names made, renamed or removed in it) to disk,
// through the file write calls: 0, or the system's error number.
int SyncFolder(const QByteArray& folder);

// What tells an entry from every other, also from one made under its name
// after it is gone, which a file system may give the same inode number at
// once: device and inode, the birth time where the file system keeps one,
// and the file system's handle of it (inode and generation) where it gives
// one. Where it gives neither, the time of the entry's last change stands in
// for them: its maker takes it again after each change of its own
// (RetakeChangeTime), and any other change makes the entry another.
struct TEntryIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    mode_t Type = 0; // S_IFREG, S_IFDIR, ...
    bool HasBirth = false;
    timespec Birth{};
    QByteArray Handle; // empty where the file system gives none
    timespec Change{};
};

// The identity of the entry named path (relative to the open folder, or to
// the working folder with AT_FDCWD), not following a link; path empty: of
// the open file or folder itself. False when there is none (errno says why).
bool ReadEntryIdentity(int folder, const QByteArray& path, TEntryIdentity& identity);
// Whether now is the entry that made was taken of.
bool SameEntry(const TEntryIdentity& made, const TEntryIdentity& now);
// After a change of the caller's own to the entry (an entry made in a folder
// of its, a mode given), an identity that rests on the change time takes the
// new one, while device, inode and type still match.
void RetakeChangeTime(int folder, const QByteArray& path, TEntryIdentity& identity);

// Removes the file, link or empty folder at path (relative as above) only
// while it is still the entry of that identity, the one the caller made:
// never one that took its place meanwhile. True when it went; otherwise
// errno is ESTALE for another entry in its place, ENOENT when none is there,
// else the removal's error. checked, when given, runs between the check and
// the removal (tests put another program's change there).
bool RemoveIfStill(const QByteArray& path, const TEntryIdentity& identity, int folder = AT_FDCWD,
                   const std::function<void()>& checked = {});

// Whether a name is prefix followed by suffixLength letters or digits, as
// mkstemp and our temporary files make them.
bool IsTemporaryFileName(const char* name, const char* prefix, size_t suffixLength = 6);

// Removes from folder the files a killed writer of ours left behind: regular
// files of this user, not links, that isOurs takes by name, last written
// before `before`, and on which no process holds a lock (flock). Returns
// how many went.
int RemoveLeftOverFiles(const QString& folder, const std::function<bool(const char* name)>& isOurs,
                        const timespec& before);

// A block of memory read through the stream interface; does not own it.
class TCustomMemoryStream : public TStream {
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override; // writes nothing
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return FSize; }

    void* Memory() const { return FMemory; }
    virtual void SaveToStream(TStream& stream);
    void SaveToFile(const QString& fileName); // atomic

protected:
    void SetPointer(void* memory, int64_t size) {
        FMemory = static_cast<uint8_t*>(memory);
        FSize = size;
    }
    uint8_t* FMemory = nullptr;
    int64_t FSize = 0;
    int64_t FPosition = 0;
};

// A growable memory stream that owns its block.
class TMemoryStream : public TCustomMemoryStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream() override;

    int64_t Write(const void* buffer, int64_t count) override;
    void SetSize(int64_t newSize) override; // raises EOutOfMemory
    virtual void Clear();
    virtual void LoadFromStream(TStream& stream);
    void LoadFromFile(const QString& fileName);

private:
    void SetCapacity(int64_t capacity);
    int64_t FCapacity = 0;
};
