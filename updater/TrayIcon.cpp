/*
 * Keeps the tray icon's state in a TTrayInfo and mirrors it onto a QSystemTrayIcon when one is
 * attached. Texts are cut to fixed lengths, and the stored state is kept even when no tray is
 * available. Balloon text is HTML-escaped only when the notification server is reached through a
 * status-notifier watcher and advertises body markup.
 */
#include "updater/TrayIcon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSystemTrayIcon>

void InitTrayInfo(TTrayInfo& info, QSystemTrayIcon* tray) {
    // Every field is reset before the tray is attached, so no earlier icon, tip or balloon
    // remains.
    info = TTrayInfo();
    info.Tray = tray;
}

void SetTrayIcon(TTrayInfo& info, const QIcon& icon, const QString& tip, TTrayOperation operation) {
    info.Icon = icon;
    // The tip is cut to 64 characters: a 100-character tip keeps its first 64.
    info.Tip = tip.left(64);
    // Only add and delete change Added; any other operation keeps it as it was.
    if (operation == NIM_ADD) info.Added = true;
    if (operation == NIM_DELETE) info.Added = false;
    if (!info.Tray) return;
    // A null icon keeps the icon shown before.
    if (!icon.isNull()) info.Tray->setIcon(icon);
    info.Tray->setToolTip(info.Tip);
    if (QSystemTrayIcon::isSystemTrayAvailable()) info.Tray->setVisible(info.Added);
}

void ShowTrayBalloon(TTrayInfo& info, const QString& title, const QString& text, int timeout) {
    // The text is cut to 255 characters and the title to 63; both are stored even when the balloon
    // is not shown.
    info.BalloonText = text.left(255);
    info.BalloonTimeout = timeout;
    info.BalloonTitle = title.left(63);
    if (!info.Tray || !info.Added || !QSystemTrayIcon::isSystemTrayAvailable()) return;
    info.Tray->showMessage(info.BalloonTitle, NotificationText(info.BalloonText, NotificationsTakeMarkup()),
                           QSystemTrayIcon::Information, timeout);
}

bool NotificationsTakeMarkup() {
    // Qt hands balloons to the notification server only when its tray icon
    // lives on the desktop bus (a status-notifier watcher is there); the
    // balloon of an embedded tray icon shows plain text.
    QDBusConnection bus = QDBusConnection::sessionBus();
    // No session bus or no watcher means plain text.
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")))
        return false;
    const QDBusMessage reply =
        bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                QStringLiteral("/org/freedesktop/Notifications"),
                                                QStringLiteral("org.freedesktop.Notifications"),
                                                QStringLiteral("GetCapabilities")),
                 QDBus::Block, 2000);
    // Markup only when the reply lists "body-markup"; an error or an empty reply gives false.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
}

QString NotificationText(const QString& text, bool markup) {
    if (!markup) return text;
    QString escaped = text;
    // '&' goes first so that the entities added next are not escaped again: "a<b&c" becomes
    // "a&lt;b&amp;c".
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return escaped;
}
