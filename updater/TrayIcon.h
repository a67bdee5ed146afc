#pragma once
// The updater's icon in the notification area: its icon, tip and balloons,
// kept in one record for the life of the main window. Without a
// notification area the record still keeps what would be shown.

#include <QIcon>
#include <QPointer>
#include <QString>

class QSystemTrayIcon;

enum TTrayOperation { NIM_ADD, NIM_MODIFY, NIM_DELETE };

struct TTrayInfo {
    QPointer<QSystemTrayIcon> Tray;
    QIcon Icon;
    QString Tip;          // at most 64 characters
    QString BalloonTitle; // at most 63 characters
    QString BalloonText;  // at most 255 characters
    int BalloonTimeout = 0;
    bool Added = false;
};

void InitTrayInfo(TTrayInfo& info, QSystemTrayIcon* tray);
// Sets the icon and tip; NIM_ADD shows the icon, NIM_DELETE removes it.
void SetTrayIcon(TTrayInfo& info, const QIcon& icon, const QString& tip, TTrayOperation operation);
// Shows a balloon over the icon for timeout milliseconds. Its text is plain
// text: where the desktop's notification server would read it as markup,
// its "<", ">" and "&" are escaped.
void ShowTrayBalloon(TTrayInfo& info, const QString& title, const QString& text, int timeout);

// Whether balloons reach a notification server that reads their text as
// markup: the tray is one of the desktop bus, and its server says so.
bool NotificationsTakeMarkup();
// The balloon text as handed to the desktop: as it is, or escaped for markup.
QString NotificationText(const QString& text, bool markup);
