#include "LocalServers.h"

#include <QFileInfo>

namespace {

// Serves files of a folder, plus a few addresses that misbehave on purpose:
//   /redirect/<path>  302 to /<path>
//   /redirectto/<address>  302 to the address as it stands
//   /stall            accepts and never answers
//   /nolength/<path>  the file without a Content-Length
//   /setcookie        sets the cookie session=abc
//   /headers          the request's headers as the body
//   /endless          data without a Content-Length that never ends
//   /paced            256 KiB in steady pieces over about two seconds
//   /stallafter       announces 100000 bytes, sends 10000 over two seconds, then nothing
//   /trickle          announces 10 MB and sends it steadily at 1,100 bytes a second
const char* const HttpServerScript = R"PY(
import os, sys, threading, time, http.server, socketserver, urllib.parse
root = sys.argv[1]
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=root, **k)
    def log_message(self, *a):
        pass
    def do_GET(self):
        if self.path.startswith('/redirect/'):
            self.send_response(302)
            self.send_header('Location', self.path[len('/redirect'):])
            self.send_header('Content-Length', '0')
            self.end_headers()
        elif self.path.startswith('/redirectto/'):
            self.send_response(302)
            self.send_header('Location', self.path[len('/redirectto/'):])
            self.send_header('Content-Length', '0')
            self.end_headers()
        elif self.path == '/stall':
            time.sleep(60)
        elif self.path.startswith('/nolength/'):
            with open(os.path.join(root, urllib.parse.unquote(self.path[len('/nolength/'):])), 'rb') as f:
                data = f.read()
            self.close_connection = True
            self.send_response(200)
            self.end_headers()
            self.wfile.write(data)
        elif self.path == '/setcookie':
            self.send_response(200)
            self.send_header('Set-Cookie', 'session=abc; Path=/')
            self.send_header('Content-Length', '0')
            self.end_headers()
        elif self.path == '/endless':
            self.close_connection = True
            self.send_response(200)
            self.end_headers()
            chunk = b'x' * 65536
            while True:
                self.wfile.write(chunk)
        elif self.path == '/paced':
            self.send_response(200)
            self.send_header('Content-Length', str(16 * 16384))
            self.end_headers()
            for i in range(16):
                self.wfile.write(b'p' * 16384)
                self.wfile.flush()
                time.sleep(0.125)
        elif self.path == '/stallafter':
            self.send_response(200)
            self.send_header('Content-Length', '100000')
            self.end_headers()
            for i in range(10):
                self.wfile.write(b's' * 1000)
                self.wfile.flush()
                time.sleep(0.2)
            time.sleep(60)
        elif self.path == '/trickle':
            self.send_response(200)
            self.send_header('Content-Length', '10000000')
            self.end_headers()
            while True:
                self.wfile.write(b't' * 110)
                self.wfile.flush()
                time.sleep(0.1)
        elif self.path == '/headers':
            body = str(self.headers).encode()
            self.send_response(200)
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        else:
            super().do_GET()
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
server = Server(('127.0.0.1', 0), Handler)
if len(sys.argv) > 3:
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
threading.Timer(120, lambda: os._exit(0)).start()
server.serve_forever()
)PY";

const char* const FtpServerScript = R"PY(
import os, sys, threading
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
import logging
logging.disable(logging.CRITICAL)
authorizer = DummyAuthorizer()
authorizer.add_user('user', sys.argv[2], sys.argv[1], perm='elr')
FTPHandler.authorizer = authorizer
server = FTPServer(('127.0.0.1', 0), FTPHandler)
print(server.socket.getsockname()[1], flush=True)
threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
threading.Timer(120, lambda: os._exit(0)).start()
server.serve_forever()
)PY";

// Answers every connection with its first argument (it may be empty), then
// with "drip" as its second drips one byte every so many seconds (its
// third) for as long as the peer listens, else says nothing more while the
// peer keeps the connection open.
const char* const RawServerScript = R"PY(
import os, sys, socket, threading, time
prefix = sys.argv[1].encode('latin-1')
drips = sys.argv[2] == 'drip'
interval = float(sys.argv[3]) if drips else 0
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(8)
print(listener.getsockname()[1], flush=True)
def answer(connection):
    try:
        connection.sendall(prefix)
        while drips:
            time.sleep(interval)
            connection.sendall(b'a')
        while connection.recv(4096):
            pass
    except OSError:
        pass
threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
threading.Timer(120, lambda: os._exit(0)).start()
while True:
    connection, _ = listener.accept()
    threading.Thread(target=answer, args=(connection,), daemon=True).start()
)PY";

QString Python() {
    // The system's interpreter, which has the packages the install script adds.
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}

} // namespace

TLocalServer::~TLocalServer() {
    if (FProcess.state() != QProcess::NotRunning) {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
}

bool TLocalServer::StartHTTP(const QString& rootFolder, const QString& certificate, const QString& key) {
    QStringList arguments{QStringLiteral("-c"), QString::fromUtf8(HttpServerScript), rootFolder};
    if (!certificate.isEmpty()) arguments << certificate << key;
    return Start(arguments);
}

bool TLocalServer::StartFTP(const QString& rootFolder, const QString& password) {
    return Start({QStringLiteral("-c"), QString::fromUtf8(FtpServerScript), rootFolder, password});
}

bool TLocalServer::StartDrip(const QByteArray& prefix, double secondsPerByte) {
    return Start({QStringLiteral("-c"), QString::fromUtf8(RawServerScript), QString::fromLatin1(prefix),
                  QStringLiteral("drip"), QString::number(secondsPerByte)});
}

bool TLocalServer::StartReply(const QByteArray& reply) {
    return Start({QStringLiteral("-c"), QString::fromUtf8(RawServerScript), QString::fromLatin1(reply),
                  QStringLiteral("hold")});
}

bool TLocalServer::Start(const QStringList& arguments) {
    // Requests to the local servers must not go through a proxy.
    qputenv("no_proxy", "127.0.0.1,localhost");
    qputenv("NO_PROXY", "127.0.0.1,localhost");
    FProcess.setProcessChannelMode(QProcess::SeparateChannels);
    FProcess.start(Python(), arguments);
    if (!FProcess.waitForStarted(10000)) {
        Error = QStringLiteral("python3 could not be started");
        return false;
    }
    while (!FProcess.canReadLine()) {
        if (!FProcess.waitForReadyRead(15000)) {
            Error = QString::fromUtf8(FProcess.readAllStandardError());
            return false;
        }
    }
    FPort = FProcess.readLine().trimmed().toInt();
    if (FPort <= 0) Error = QString::fromUtf8(FProcess.readAllStandardError());
    return FPort > 0;
}

QString TLocalServer::Url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(FPort).arg(path);
}
