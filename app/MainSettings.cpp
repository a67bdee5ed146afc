/*
 * Finds the paths of the program's lasting files and reads and writes them. The editor height is
 * stored at 96 DPI and scaled on each load and save, and the input list of the last run holds one
 * encoded name per line. WithUnreadInPlace puts names that could not be read at start back into a
 * list by their stored order. LastConfigurationReadError checks the last preset without changing
 * it, and CopyPresets fills a preset folder that does not exist yet from the shipped one; a test
 * can move the shipped one through SetShippedPresetFolderPath.
 */
#include "app/MainSettings.h"

#include "app/common/SpecialFolders.h"
#include "framework/TrovekProcessPresetFile.h"
#include "picturelist/MalvoShellGlobal.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/MathUtils.h"
#include "platform/Streams.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Bounds what is read back from the input list file.
constexpr qint64 MaxInputListSize = 64 * 1024 * 1024;

QString WithSlash(const QString& folder) {
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// Walks source recursively, making each sub-folder and copying each file that target lacks. Target
// must end with "/", since each destination is target plus the path relative to source. A failed
// mkpath or copy makes the result false, but the walk goes on, so one bad file does not stop the
// rest.
bool CopyFolder(const QString& source, const QString& target) {
    QDir().mkpath(target);
    bool copied = true;
    QDirIterator it(source, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir sourceDir(source);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        const QString destination = target + sourceDir.relativeFilePath(entry.filePath());
        if (entry.isDir())
            copied = QDir().mkpath(destination) && copied;
        else if (!QFileInfo::exists(destination))
            copied = QFile::copy(entry.filePath(), destination) && copied;
    }
    return copied;
}

} // namespace

QString SettingsFolderPath() {
    const QString base = GetSpecialFolderPath(CSIDL_LOCAL_APPDATA);
    if (base.isEmpty()) return QString();
    const QString folder = base + QStringLiteral("/Kelvane/Pellatrix/");
    return QDir().mkpath(folder) ? folder : QString();
}

QString GetSettingsFileName() {
    const QString folder = SettingsFolderPath();
    if (folder.isEmpty()) return QString();
    // completeBaseName drops only the last extension, so "Pellatrix.exe" gives "Pellatrix.ini"; a
    // file name with nothing before its last dot gives empty text, hence the fallback.
    QString program = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (program.isEmpty()) program = QStringLiteral("Pellatrix");
    return folder + program + QStringLiteral(".ini");
}

QString PresetFolderPath() {
    return WithSlash(GetSpecialFolderPath(CSIDL_PERSONAL)) + QStringLiteral("Kelvane/Pellatrix/Presets/");
}

namespace {
QString& ShippedPresetFolderOverride() {
    static QString folder;
    return folder;
}
} // namespace

QString ShippedPresetFolderPath() {
    if (!ShippedPresetFolderOverride().isEmpty()) return WithSlash(ShippedPresetFolderOverride());
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Presets/");
}

void SetShippedPresetFolderPath(const QString& folder) {
    ShippedPresetFolderOverride() = folder;
}

int LoadEditorHeight(const QString& iniFileName, int currentHeight, int dpi) {
    if (iniFileName.isEmpty()) return currentHeight;
    const TIniFile ini(iniFileName);
    if (!ini.ReadError().isEmpty())
        throw EReadError(QStringLiteral("The settings file \"%1\" %2; it is left as it is, and the settings "
                                        "are not kept.")
                             .arg(iniFileName, ini.ReadError()));
    const QString section = QString::fromLatin1(SettingsSection),
                  key = QString::fromLatin1(SettingsEditorHeightKey);
    if (!ini.ValueExists(section, key)) return currentHeight;
    // A value that is no number leaves the height as it is, not converted
    // to 96 DPI and back.
    bool number = false;
    // trimmed() lets " 200 " count as a number. MulDiv scales the stored 96-DPI value: 200 stored
    // at dpi 144 gives 200 × 144 / 96 = 300.
    const int stored = ini.ReadString(section, key, QString()).trimmed().toInt(&number);
    return number ? MulDiv(stored, dpi, 96) : currentHeight;
}

// The inverse of LoadEditorHeight: 300 at 144 DPI is stored as 300 × 96 / 144 = 200, so a later
// load at any DPI scales from the same base.
void SaveEditorHeight(const QString& iniFileName, int height, int dpi) {
    if (iniFileName.isEmpty()) return;
    TIniFile ini(iniFileName);
    ini.WriteInteger(QString::fromLatin1(SettingsSection), QString::fromLatin1(SettingsEditorHeightKey),
                     MulDiv(height, 96, dpi));
    ini.UpdateFile();
}

QStringList LoadInputFileList(const QString& fileName) {
    QByteArray bytes;
    QString refusal;
    if (ReadRegularFile(fileName, MaxInputListSize, bytes, &refusal) == rfRefused)
        throw EReadError(QStringLiteral("The input list of the last run \"%1\" %2; it is left as it is, and "
                                        "the list is not kept.")
                             .arg(fileName, refusal));
    QStringList names;
    // A line is a name's bytes.
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        if (!line.isEmpty()) names.append(DecodeFileName(line));
    }
    return names;
}

// Each unread name goes after the nearest earlier stored entry that is already present, and unread
// names placed before it count as present. With listed [A, C], unread [B, D] and stored [A, B, C,
// D], B follows A and D follows C, giving [A, B, C, D]. With listed [A] and unread [B, C], C
// follows B, making the chain A, B, C.
QStringList WithUnreadInPlace(const QStringList& listed, const QStringList& unread,
                              const QStringList& stored) {
    QSet<QString> present(listed.begin(), listed.end());
    QHash<QString, qsizetype> storedAt;
    // Walking backward lets the lowest index win for a name stored twice, as each insert
    // overwrites the one before.
    for (qsizetype i = stored.size() - 1; i >= 0; --i)
        storedAt.insert(stored[i], i);
    QHash<QString, QStringList> following;
    QStringList first;
    for (const QString& name : unread) {
        if (present.contains(name)) continue;
        QString anchor;
        // A name missing from stored gets index 0, so the search does not run and the name goes
        // first.
        for (qsizetype i = storedAt.value(name, 0) - 1; i >= 0 && anchor.isEmpty(); --i)
            if (present.contains(stored[i])) anchor = stored[i];
        (anchor.isEmpty() ? first : following[anchor]).append(name);
        present.insert(name);
    }
    // Each name, then what follows it, and what follows that, in turn: a
    // stack of its own, as a run of thousands of unread entries in a row
    // makes a chain as long.
    QStringList names;
    names.reserve(listed.size() + unread.size());
    std::vector<QString> pending;
    // Depth-first without recursion: followers are pushed in reverse so that they come out in
    // their own order, and take() empties each list as it is used.
    const auto put = [&](const QString& start) {
        pending.push_back(start);
        while (!pending.empty()) {
            const QString name = std::move(pending.back());
            pending.pop_back();
            names.append(name);
            const QStringList next = following.take(name);
            for (auto it = next.crbegin(); it != next.crend(); ++it)
                pending.push_back(*it);
        }
    };
    for (const QString& name : first)
        put(name);
    for (const QString& name : listed)
        put(name);
    return names;
}

void SaveInputFileList(const QString& fileName, const QStringList& fileNames) {
    if (fileName.isEmpty()) return;
    // What stands there in place of the list is not the program's to replace.
    struct stat st {};
    if (::stat(EncodeFileName(fileName).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        throw EWriteError(QStringLiteral("The input list \"%1\" is not a regular file; it is left as it is, "
                                         "and the list is not kept.")
                              .arg(fileName));
    if (fileNames.isEmpty()) {
        QFile::remove(fileName);
        return;
    }
    QByteArray bytes;
    for (const QString& name : fileNames)
        bytes += EncodeFileName(name) + "\r\n";
    TAtomicFileStream stream(fileName);
    stream.WriteBuffer(bytes.constData(), bytes.size());
    stream.Commit();
}

// Checks in order: no name or ENOENT gives empty text, then OpenRegularFile's refusal, then a
// failed preset read, then a header without a name. A stat failure with another errno goes on to
// the open.
QString LastConfigurationReadError(const QString& fileName) {
    struct stat st {};
    if (fileName.isEmpty() || (::stat(EncodeFileName(fileName).constData(), &st) != 0 && errno == ENOENT))
        return QString();
    QString refusal;
    const int fd = OpenRegularFile(fileName, &refusal);
    if (fd < 0) return refusal;
    ::close(fd);
    TPresetInfo info;
    try {
        ReadPresetInfo(fileName, info);
    } catch (const std::exception& e) {
        return QStringLiteral("cannot be read as a preset (%1)").arg(ReasonOf(e));
    }
    // Another kind of file reads as a preset without a name.
    return info.PresetName.isEmpty() ? QStringLiteral("is not a preset file") : QString();
}

QString ReasonOf(const std::exception& error) {
    QString reason = QString::fromUtf8(error.what());
    if (reason.startsWith(QLatin1String("Error: "))) reason.remove(0, 7);
    if (reason.endsWith(u'.')) reason.chop(1);
    return reason;
}

// An existing target, file or folder, is left alone and gives false. When source is no folder, the
// target is still made empty, so the next start finds it and does not try again.
bool CopyPresets(const QString& source, const QString& target) {
    if (QFileInfo::exists(target)) return false;
    if (!QFileInfo(source).isDir()) {
        QDir().mkpath(target);
        return false;
    }
    return CopyFolder(source, WithSlash(target));
}
