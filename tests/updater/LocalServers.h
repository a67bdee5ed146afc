#pragma once
// Local HTTP and FTP servers for the transfer tests, run by python3 on a
// free port of 127.0.0.1. They end with the test: when the object goes, when
// the test program dies (their input closes), and after two minutes at most.
// Starting one keeps every later request to 127.0.0.1 away from a proxy.

#include <QProcess>
#include <QString>

class TLocalServer {
public:
    ~TLocalServer();
    // False (with the reason in Error) when python3 or its FTP library is missing.
    // With a certificate and its key the server speaks HTTPS.
    bool StartHTTP(const QString& rootFolder, const QString& certificate = {}, const QString& key = {});
    // One user "user" with the password given, at home in rootFolder.
    bool StartFTP(const QString& rootFolder, const QString& password);
    // A server of any protocol that answers with prefix and then drips a
    // byte every secondsPerByte: it never stalls and never finishes.
    bool StartDrip(const QByteArray& prefix, double secondsPerByte = 0.5);
    // A server of any protocol that answers with reply (nothing at all when
    // it is empty) and then keeps silent, the connection open.
    bool StartReply(const QByteArray& reply);
    int Port() const { return FPort; }
    QString Url(const QString& path) const; // http://127.0.0.1:port/path
    QString Error;

private:
    bool Start(const QStringList& arguments);
    QProcess FProcess;
    int FPort = 0;
};
