#pragma once
// The updater's settings: when to check for updates, whether installers may
// run silently, and where they are downloaded. Kept in an INI file in the
// user's application-data folder.

#include <QDateTime>
#include <QString>

struct TUpdaterSettings {
    bool Hourly = true;           // "Check" / "Hourly"
    bool Daily = false;           // "Check" / "Daily"
    int HourlyAt = 2;             // "Check" / "HourlyAt": every so many hours, 1 to 23
    int DailyAtHour = 1;          // "Check" / "DailyAtHour": 0 to 23
    int DailyAtMinutes = 30;      // "Check" / "DailyAtMinutes": 0 to 59
    bool TryInBackground = false; // "Install" / "TryInBackground"
    QString DownloadFolder;       // "Download" / "Folder"

    bool operator==(const TUpdaterSettings&) const = default;
};

// ".../Kelvane/Norvent/Norvent.ini" in the local application-data folder,
// whose folders are made on the way; empty when that fails.
QString GetSettingsFileName();
// ".../Kelvane/Norvent/Downloads/" in the same folder, made on the way;
// empty when that fails.
QString GetDefaultDownloadFolder();

// The folder downloads go into for the folder setting: the default download
// folder when the setting is empty or blank; empty, with the reason in
// error, when it is not a full path (a relative one would depend on where
// the program happened to start).
QString DownloadFolderOf(const QString& setting, QString* error);

// Reads the file over the settings: a key the file lacks (or a missing or
// unreadable file) keeps the setting's current value, except the folder,
// which then becomes the default download folder, as an empty one does. Numbers are brought into
// their ranges as the dialog's fields would.
void LoadSettings(const QString& fileName, TUpdaterSettings& settings);
// Writes all seven keys; raises EStreamError when the file cannot be written.
void SaveSettings(const QString& fileName, const TUpdaterSettings& settings);

// The check timer's interval: the hours in milliseconds when checking
// hourly, 30 seconds when checking daily (the tick looks at the clock),
// otherwise the current interval.
int CheckTimerInterval(const TUpdaterSettings& settings, int currentInterval);

// The daily time's fields step past either end and wrap: 24 gives 0, -1 gives 23.
int WrapDailyHour(int hour);
// 60 gives 0, -1 gives 59.
int WrapDailyMinutes(int minutes);

// Whether files can be made and removed in the folder: tried with the file
// "Permission Test.tmp", which must not exist yet.
bool FolderAcceptsFiles(const QString& folder);

// The updater's own names for the temporary files of its saves (settings,
// registry entries): set by its programs before anything is saved.
extern const char NorventSaveTemporaryPrefix[];
void UseNorventFileNames();

// A download in progress is written to PartialDownloadPrefix followed by six
// letters or digits in the download folder, and the writer holds an
// exclusive flock() on it until it is renamed or removed.
extern const char PartialDownloadPrefix[];
// Removes the partial downloads of this user in folder that no process
// holds any more and that were last written before startedAt: what a
// killed updater left. Nothing else is touched (no link is followed); the
// count of files removed.
int RemoveStalePartialDownloads(const QString& folder, const QDateTime& startedAt);
