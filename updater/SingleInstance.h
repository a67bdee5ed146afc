#pragma once
// Only one updater runs per user: the first holds a lock file in the
// runtime folder until it ends.

#include <QString>
#include <memory>

class QLockFile;

// "<runtime folder>/Norvent Running.lock".
QString SingleInstanceLockFileName();
// The held lock, or none when another updater holds it (or the lock file
// cannot be made). A lock left by an updater that died is taken over.
std::unique_ptr<QLockFile> TakeSingleInstanceLock(const QString& fileName = SingleInstanceLockFileName());
