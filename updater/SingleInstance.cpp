#include "updater/SingleInstance.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

QString SingleInstanceLockFileName() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    return folder + QStringLiteral("/Norvent Running.lock");
}

std::unique_ptr<QLockFile> TakeSingleInstanceLock(const QString& fileName) {
    auto lock = std::make_unique<QLockFile>(fileName);
    // Held for the whole run: never stale by age, only when its holder is gone.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) return nullptr;
    return lock;
}
