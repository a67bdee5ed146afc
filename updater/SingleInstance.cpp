/*
 * Keeps one updater per user through a lock file and a local socket, both in the runtime folder,
 * falling back to the temporary folder. The lock holder listens on the socket. A second start
 * connects to it and writes "show\n", which makes the holder call its show callback and then close
 * that connection.
 */
#include "updater/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace {

const QByteArray ShowRequest = QByteArrayLiteral("show\n");

QString RuntimeFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // An empty runtime location falls back to the temporary folder.
    if (folder.isEmpty()) folder = QDir::tempPath();
    return folder;
}

} // namespace

QString SingleInstanceLockFileName() {
    return RuntimeFolder() + QStringLiteral("/Norvent Running.lock");
}

QString SingleInstanceSocketName() {
    return RuntimeFolder() + QStringLiteral("/Norvent Running.socket");
}

QLocalServer* ListenForSecondStarts(QObject* parent, std::function<void()> onShowRequest,
                                    const QString& socketName) {
    auto* server = new QLocalServer(parent);
    // Only the same user may connect to the socket.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Only the lock's holder gets here: a socket left by one that died goes.
    QLocalServer::removeServer(socketName);
    // When listening fails, the server is still returned but does not listen, so the caller always
    // gets a non-null server.
    if (!server->listen(socketName)) return server;
    QObject::connect(server, &QLocalServer::newConnection, server, [server, onShowRequest] {
        // Every pending connection is taken in turn, since several may have arrived before this
        // slot runs.
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, onShowRequest] {
                // Nothing is taken from the socket but this one request.
                if (socket->readAll().startsWith(ShowRequest.trimmed()) && onShowRequest) onShowRequest();
                socket->disconnectFromServer();
            });
        }
    });
    return server;
}

bool AskRunningInstanceToShow(const QString& socketName) {
    QLocalSocket socket;
    socket.connectToServer(socketName);
    // Connecting and writing wait up to two seconds each before giving up.
    if (!socket.waitForConnected(2000)) return false;
    socket.write(ShowRequest);
    const bool sent = socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    return sent;
}

std::unique_ptr<QLockFile> TakeSingleInstanceLock(const QString& fileName) {
    auto lock = std::make_unique<QLockFile>(fileName);
    // Held for the whole run: never stale by age, only when its holder is gone.
    lock->setStaleLockTime(0);
    // Does not wait: null at once when another holder has the lock.
    if (!lock->tryLock(0)) return nullptr;
    return lock;
}
