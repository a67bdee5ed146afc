/*
 * Turns paths into cleaned absolute paths and runs a directories-only Qt dialog that starts at a
 * given existing folder, or else at the desktop.
 */
#include "app/common/FolderDialog.h"

#include "app/common/SpecialFolders.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

std::optional<QString> PathToPIDL(const QString& Path) {
    if (Path.isEmpty()) return std::nullopt;
    const QFileInfo info(Path);
    // An existing file also gets a value here, which is why SelectFolderDialog checks isDir before
    // using it.
    if (!info.exists()) return std::nullopt;
    return QDir::cleanPath(info.absoluteFilePath());
}

QString SelectFolderDialog(QWidget* Owner, const QString& Title, const QString& InitialFolder) {
    QString start;
    if (const auto folder = PathToPIDL(InitialFolder); folder && QFileInfo(*folder).isDir())
        start = *folder;
    else
        start = GetSpecialFolderPath(CSIDL_DESKTOP);

    QFileDialog dialog(Owner, Title, start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return QString();
    const QStringList chosen = dialog.selectedFiles();
    // An empty selection is treated like a cancel.
    if (chosen.isEmpty() || chosen.first().isEmpty()) return QString();
    QString path = QDir::cleanPath(chosen.first());
    // cleanPath drops any trailing slash except on a root, so "/home/a" becomes "/home/a/" while
    // "/" stays "/".
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}
