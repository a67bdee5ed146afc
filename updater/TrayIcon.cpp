#include "updater/TrayIcon.h"

#include <QSystemTrayIcon>

void InitTrayInfo(TTrayInfo& info, QSystemTrayIcon* tray) {
    info = TTrayInfo();
    info.Tray = tray;
}

void SetTrayIcon(TTrayInfo& info, const QIcon& icon, const QString& tip, TTrayOperation operation) {
    info.Icon = icon;
    info.Tip = tip.left(64);
    if (operation == NIM_ADD) info.Added = true;
    if (operation == NIM_DELETE) info.Added = false;
    if (!info.Tray) return;
    if (!icon.isNull()) info.Tray->setIcon(icon);
    info.Tray->setToolTip(info.Tip);
    if (QSystemTrayIcon::isSystemTrayAvailable()) info.Tray->setVisible(info.Added);
}

void ShowTrayBalloon(TTrayInfo& info, const QString& title, const QString& text, int timeout) {
    info.BalloonText = text.left(255);
    info.BalloonTimeout = timeout;
    info.BalloonTitle = title.left(63);
    if (info.Tray && info.Added && QSystemTrayIcon::isSystemTrayAvailable())
        info.Tray->showMessage(info.BalloonTitle, info.BalloonText, QSystemTrayIcon::Information, timeout);
}
