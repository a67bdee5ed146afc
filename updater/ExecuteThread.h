#pragma once
// The installer thread: starts a downloaded installer, waits for it to end
// and reports that end to the user-interface thread. It touches no window
// and no update item: it works on copies of what it needs.

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QThread>

// What the installer thread reports when its installer has ended.
struct TExecuteThreadResponse {
    QString ItemName; // the application's Name
    QString Error;    // why the installer could not be started; empty when it ran
};
Q_DECLARE_METATYPE(TExecuteThreadResponse)

class TExecuteThread : public QThread {
    Q_OBJECT
public:
    // The thread deletes itself once it has ended; the caller starts it.
    TExecuteThread(const QString& commandLine, const QStringList& flags, const QString& itemName,
                   bool elevate);

signals:
    // Emitted once, whether the installer could be started or not.
    void Ended(TExecuteThreadResponse response);

protected:
    void run() override; // starts the installer and waits for it

private:
    const QString FCommandLine;
    const QStringList FFlags;
    const QString FItemName;
    const bool FElevate;
};
