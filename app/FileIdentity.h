#pragma once
// What identifies a file's content between two looks at it: a file that was
// replaced (a copy or rename over it), rewritten or removed in between looks
// different.

#include "platform/FileNames.h"

#include <QString>

#include <fcntl.h>
#include <sys/stat.h>

struct TFileIdentity {
    bool Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Modified{};
    timespec Changed{};

    static TFileIdentity Of(const QString& fileName) { return OfAt(AT_FDCWD, EncodeFileName(fileName)); }
    // Of the file name stands for in the open folder (AT_FDCWD: the working
    // folder), a link followed as for Of.
    static TFileIdentity OfAt(int folder, const QByteArray& name) {
        TFileIdentity id;
        struct stat st {};
        if (::fstatat(folder, name.constData(), &st, 0) != 0) return id;
        id.Exists = true;
        id.Device = st.st_dev;
        id.Inode = st.st_ino;
        id.Size = st.st_size;
        id.Modified = st.st_mtim;
        id.Changed = st.st_ctim;
        return id;
    }
    // Two looks at a file that was there both times and did not change.
    bool operator==(const TFileIdentity& o) const {
        return Exists && o.Exists && Device == o.Device && Inode == o.Inode && Size == o.Size &&
               Modified.tv_sec == o.Modified.tv_sec && Modified.tv_nsec == o.Modified.tv_nsec &&
               Changed.tv_sec == o.Changed.tv_sec && Changed.tv_nsec == o.Changed.tv_nsec;
    }
};
