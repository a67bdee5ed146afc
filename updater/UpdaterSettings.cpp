/*
 * Keeps the updater's settings in an INI file below the local application-data folder, making its
 * folders on demand, and derives from them the check timer's interval and the folder downloads go
 * into. LoadSettings brings each number from the file into range before use, and SaveSettings
 * writes every field back before flushing the file. Besides settings, it sets the temporary-file
 * prefix of atomic saves and removes partial downloads that a killed updater left behind.
 */
#include "updater/UpdaterSettings.h"

#include "app/common/SpecialFolders.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/Streams.h"
#include "updater/UpdateHelpers.h"

#include <QDir>
#include <QFile>
#include <algorithm>

namespace {

// Section names shared by LoadSettings and SaveSettings, so that reading and writing agree on
// where each key lives.
const QString Check = QStringLiteral("Check");
const QString Install = QStringLiteral("Install");
const QString Download = QStringLiteral("Download");

// The updater's own folder in the application-data folder, made on the way.
QString NorventFolder() {
    const QString base = GetSpecialFolderPath(CSIDL_LOCAL_APPDATA);
    if (base.isEmpty()) return QString();
    const QString folder = base + QStringLiteral("/Kelvane/Norvent/");
    // An empty result tells each caller that the folder could not be had; a folder that already
    // exists counts as made.
    return QDir().mkpath(folder) ? folder : QString();
}

} // namespace

const char NorventSaveTemporaryPrefix[] = ".norvent-save-";

void UseNorventFileNames() {
    SetAtomicSaveTemporaryPrefix(NorventSaveTemporaryPrefix);
}

const char PartialDownloadPrefix[] = ".norvent-download-";

int RemoveStalePartialDownloads(const QString& folder, const QDateTime& startedAt) {
    const int64_t startedMs = startedAt.toMSecsSinceEpoch();
    // Splits milliseconds into seconds and nanoseconds: 1500 ms gives 1 s and 500,000,000 ns.
    const timespec started{time_t(startedMs / 1000), long(startedMs % 1000) * 1000000};
    return RemoveLeftOverFiles(
        folder, [](const char* name) { return IsTemporaryFileName(name, PartialDownloadPrefix); }, started);
}

QString GetSettingsFileName() {
    const QString folder = NorventFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("Norvent.ini");
}

QString GetDefaultDownloadFolder() {
    const QString folder = NorventFolder();
    if (folder.isEmpty()) return QString();
    const QString downloads = folder + QStringLiteral("Downloads/");
    return QDir().mkpath(downloads) ? downloads : QString();
}

void LoadSettings(const QString& fileName, TUpdaterSettings& settings) {
    const TIniFile ini(fileName);
    settings.Hourly = ini.ReadBool(Check, QStringLiteral("Hourly"), settings.Hourly);
    settings.Daily = ini.ReadBool(Check, QStringLiteral("Daily"), settings.Daily);
    if (settings.Daily) settings.Hourly = false; // one choice at a time, the later one read wins
    settings.HourlyAt =
        std::clamp(ini.ReadInteger(Check, QStringLiteral("HourlyAt"), settings.HourlyAt), 1, 23);
    // Clamped first, then wrapped, so that a file value of 99 becomes 24 and then 0, and -5
    // becomes -1 and then 23.
    settings.DailyAtHour = WrapDailyHour(
        std::clamp(ini.ReadInteger(Check, QStringLiteral("DailyAtHour"), settings.DailyAtHour), -1, 24));
    settings.DailyAtMinutes = WrapDailyMinutes(std::clamp(
        ini.ReadInteger(Check, QStringLiteral("DailyAtMinutes"), settings.DailyAtMinutes), -1, 60));
    settings.TryInBackground =
        ini.ReadBool(Install, QStringLiteral("TryInBackground"), settings.TryInBackground);
    // The fallback is empty rather than the current value, so a missing key leads to the default
    // folder below instead of keeping an earlier folder.
    settings.DownloadFolder = ini.ReadString(Download, QStringLiteral("Folder"), QString());
    if (settings.DownloadFolder.trimmed().isEmpty()) settings.DownloadFolder = GetDefaultDownloadFolder();
}

QString DownloadFolderOf(const QString& setting, QString* error) {
    if (setting.trimmed().isEmpty()) {
        const QString folder = GetDefaultDownloadFolder();
        // The error is optional: with a null pointer only the empty result tells of the failure.
        if (folder.isEmpty() && error) *error = QStringLiteral("The default download folder cannot be made.");
        return folder;
    }
    // A setting such as "Downloads" is refused here rather than resolved against the working
    // folder.
    if (QDir::isRelativePath(setting)) {
        if (error) *error = QStringLiteral("The download folder \"%1\" is not a full path.").arg(setting);
        return QString();
    }
    return setting;
}

void SaveSettings(const QString& fileName, const TUpdaterSettings& settings) {
    TIniFile ini(fileName);
    ini.WriteBool(Check, QStringLiteral("Hourly"), settings.Hourly);
    ini.WriteBool(Check, QStringLiteral("Daily"), settings.Daily);
    ini.WriteInteger(Check, QStringLiteral("HourlyAt"), settings.HourlyAt);
    ini.WriteInteger(Check, QStringLiteral("DailyAtHour"), settings.DailyAtHour);
    ini.WriteInteger(Check, QStringLiteral("DailyAtMinutes"), settings.DailyAtMinutes);
    ini.WriteBool(Install, QStringLiteral("TryInBackground"), settings.TryInBackground);
    ini.WriteString(Download, QStringLiteral("Folder"), settings.DownloadFolder);
    ini.UpdateFile();
}

int CheckTimerInterval(const TUpdaterSettings& settings, int currentInterval) {
    // Hourly is tested first; HourlyAt 2 gives 7,200,000 ms, and the 1 to 23 range keeps the
    // product well inside an int.
    if (settings.Hourly) return settings.HourlyAt * 3600000;
    if (settings.Daily) return 30000;
    return currentInterval;
}

int WrapDailyHour(int hour) {
    if (hour > 23) return 0;
    if (hour < 0) return 23;
    return hour;
}

int WrapDailyMinutes(int minutes) {
    if (minutes >= 60) return 0;
    if (minutes < 0) return 59;
    return minutes;
}

bool FolderAcceptsFiles(const QString& folder) {
    if (folder.isEmpty()) return false;
    // A slash is added only when missing, so "x/Downloads" and "x/Downloads/" probe the same file.
    const QString probe = (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')) +
                          QStringLiteral("Permission Test.tmp");
    try {
        // A failure raised as Exception counts as a refusal, like a false result.
        if (!CreateEmptyFile(probe)) return false;
    } catch (const Exception&) {
        return false;
    }
    // A folder that takes the probe but will not let it be removed also counts as refusing files.
    return QFile::remove(probe);
}
