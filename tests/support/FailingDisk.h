#pragma once
// Disks that fill up or fail, for the code that writes files through our
// streams.

#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdint>

// While it lives, files written through our streams go to a disk that fails
// as its fields say; the counts tell what the writer asked of it.
class TFailingDisk {
public:
    TFailingDisk();
    ~TFailingDisk();
    TFailingDisk(const TFailingDisk&) = delete;
    TFailingDisk& operator=(const TFailingDisk&) = delete;

    int64_t BytesFree = -1; // writes find no room (Error) once this many bytes went; -1: no limit
    int FailWrite = 0;      // write calls fail with Error from the N-th on (from 1); 0: none
    int64_t MaxChunk = 0;   // a write call takes at most this many bytes; 0: all it is given
    int64_t LieAfter = -1;  // writes claim success but keep nothing beyond this many bytes; -1: never
    int FailSync = 0;       // the N-th flush fails with SyncError (from 1); 0: every flush when SyncError
    int SyncError = 0;      // the error of a failing flush; 0: flushes succeed
    int Error = ENOSPC;     // the error of a failing write

    int Writes = 0;
    int Syncs = 0;
    int64_t Written = 0;
};

// A small tmpfs mounted on a folder of its own, seen by the calling thread
// alone (it moves into a mount namespace of its own and back when done).
// Not Mounted() where the system does not allow that.
class TTinyFileSystem {
public:
    explicit TTinyFileSystem(int64_t bytes);
    ~TTinyFileSystem();
    TTinyFileSystem(const TTinyFileSystem&) = delete;
    TTinyFileSystem& operator=(const TTinyFileSystem&) = delete;

    bool Mounted() const { return FMounted; }
    QString Path() const { return FDir.path() + QStringLiteral("/tiny"); }
    // Fills the file system with a file of its own until at most bytes are
    // left (whole pages); Unfill takes that file away.
    bool FillLeaving(int64_t bytes);
    void Unfill();
    int64_t Free() const;

private:
    QTemporaryDir FDir;
    int FOldNamespace = -1;
    bool FMounted = false;
};
