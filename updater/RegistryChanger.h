#pragma once
// The changes of machine-wide registered applications that the elevated
// registry changer makes on the updater's behalf, and its command lines.

#include <QString>
#include <QStringList>

// The key under which installers register the applications to watch.
QString RegisteredApplicationsKey();

// The changer's arguments for setting a watched flag and for deleting an entry.
QStringList RegistryChangeArguments(const QString& entryKey, const QString& valueName, bool value);
QStringList RegistryDeleteArguments(const QString& entryKey);

enum TRegistryChangeResult { rcrDone = 0, rcrRefused = 1, rcrFailed = 2 };

// Carries out what the arguments ask for in the machine-wide registry. Only
// the watched flag of an entry directly under the registered-applications key
// can be set and only such an entry deleted; anything else is refused.
TRegistryChangeResult ApplyRegistryChange(const QStringList& arguments, QString& error);
