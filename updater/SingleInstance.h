#pragma once
// Only one updater runs per user: the first holds a lock file in the
// runtime folder until it ends.

#include <QString>
#include <memory>

#include <functional>

class QLocalServer;
class QLockFile;
class QObject;

// "<runtime folder>/Norvent Running.lock".
QString SingleInstanceLockFileName();
// The held lock, or none when another updater holds it (or the lock file
// cannot be made). A lock left by an updater that died is taken over.
std::unique_ptr<QLockFile> TakeSingleInstanceLock(const QString& fileName = SingleInstanceLockFileName());

// The socket through which a second start reaches the running updater:
// "<runtime folder>/Norvent Running.socket".
QString SingleInstanceSocketName();
// In the running updater (holding the lock): calls onShowRequest whenever a
// second start asks for the window. The server belongs to parent.
QLocalServer* ListenForSecondStarts(QObject* parent, std::function<void()> onShowRequest,
                                    const QString& socketName = SingleInstanceSocketName());
// In a second start: asks the running updater to show its window; false
// when none answers.
bool AskRunningInstanceToShow(const QString& socketName = SingleInstanceSocketName());
