#include "LocalServers.h"
#include "TestSupport.h"
#include "UpdaterTestSupport.h"
#include "platform/Streams.h"
#include "platform/TextHelpers.h"
#include "updater/NetworkClients.h"
#include "updater/UpdateItem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

const QByteArray Document = "<Update><Version>3.2</Version><UpdateFileSize>7</UpdateFileSize>"
                            "<URLUpdateFile>http://example.invalid/setup.bin</URLUpdateFile></Update>";

class Transfers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(WriteWholeFile(home.File(QStringLiteral("update.xml")), Document));
        ASSERT_TRUE(QDir(home.Path()).mkpath(QStringLiteral("pub dir")));
        ASSERT_TRUE(WriteWholeFile(home.File(QStringLiteral("pub dir/update info.xml")), Document));
        ASSERT_TRUE(WriteWholeFile(home.File(QStringLiteral("pub dir/setup.bin")), QByteArray(1000, 'x')));
        ASSERT_TRUE(WriteWholeFile(home.File(QStringLiteral("pub dir/large.bin")), QByteArray(9000, 'x')));
        ASSERT_TRUE(server.StartHTTP(home.Path())) << qPrintable(server.Error);
    }

    // An item whose document lies at the address given, with an earlier good reading.
    TUpdateItem* AddItem(TUpdateItemList& list, const QString& url) {
        auto item = std::make_unique<TUpdateItem>();
        item->CurrenVersion = QStringLiteral("3.0");
        item->URLUpdateInformationFile = url;
        TUpdateItem* raw = item.get();
        list.Add(std::move(item));
        return raw;
    }

    TTestHome home;
    TLocalServer server;
};

} // namespace

TEST_F(Transfers, FetchesAndReadsTheDocument) {
    TUpdateItemList list;
    for (const QString& path : {QStringLiteral("update.xml"), QStringLiteral("pub dir/update info.xml"),
                                QStringLiteral("redirect/update.xml")}) {
        TUpdateItem* item = AddItem(list, server.Url(path));
        list.ParseUpdateFile(list.Count() - 1);
        EXPECT_TRUE(item->Parsed) << qPrintable(path) << qPrintable(list.NetworkError);
        EXPECT_EQ(list.NetworkError, QString());
        EXPECT_EQ(item->LatestVersion, QStringLiteral("3.2"));
        EXPECT_EQ(item->UpdateAvailable, uiuaTrue);
        EXPECT_EQ(item->UpdateInformation.Size(), Document.size());
        EXPECT_EQ(item->UpdateInformation.Position(), 0);
        EXPECT_EQ(list.HTTPProgressMax, Document.size());
        EXPECT_EQ(list.HTTPProgress, 100u);
    }
}

TEST_F(Transfers, FailedFetchKeepsTheEarlierReading) {
    TUpdateItemList list;
    TUpdateItem* item = AddItem(list, server.Url(QStringLiteral("update.xml")));
    list.ParseUpdateFile(0);
    ASSERT_TRUE(item->Parsed);

    const struct {
        QString url;
        const char* error;
    } cases[] = {
        {server.Url(QStringLiteral("missing.xml")), "404"},
        {QStringLiteral("file://") + home.File(QStringLiteral("update.xml")), "file"},
        {QStringLiteral("http://127.0.0.1:1/update.xml"), "127.0.0.1"},
        {server.Url(QStringLiteral("redirect/missing.xml")), "404"},
    };
    for (const auto& c : cases) {
        item->URLUpdateInformationFile = c.url;
        list.ParseUpdateFile(0);
        EXPECT_FALSE(item->Parsed) << qPrintable(c.url);
        EXPECT_TRUE(list.NetworkError.contains(QLatin1String(c.error))) << qPrintable(list.NetworkError);
        EXPECT_EQ(item->LatestVersion, QStringLiteral("3.2"));
        EXPECT_EQ(item->UpdateFileSize, 7);
        EXPECT_EQ(item->UpdateInformation.Size(), Document.size());
    }
}

// Whatever goes wrong, the user is told in a sentence of the updater's own,
// never in the library's wording: too many redirections, an address of
// another protocol, a refused FTP login, a server that does not answer or
// answers with what is not HTTP, an FTP server that never greets.
TEST_F(Transfers, FailuresAreToldInSentences) {
    TLocalServer ftp;
    ASSERT_TRUE(ftp.StartFTP(home.Path(), QStringLiteral("pw"))) << qPrintable(ftp.Error);
    TLocalServer garbage, silent;
    ASSERT_TRUE(garbage.StartReply("hello\r\n")) << qPrintable(garbage.Error);
    ASSERT_TRUE(silent.StartReply({})) << qPrintable(silent.Error);
    const auto failure = [](const std::function<void()>& transfer) {
        try {
            transfer();
        } catch (const ETransferError& e) {
            return e.Message();
        }
        return QString();
    };
    THTTPClient http;
    TFTPClient ftpClient;
    TFTPClient impatientFTP;
    impatientFTP.LowSpeedTimeSeconds = 2;
    TFTPClient quickToConnect;
    quickToConnect.ConnectTimeoutSeconds = 2;
    TMemoryStream received;
    const struct {
        const char* name;
        std::function<void()> transfer;
        QString told;
    } cases[] = {
        {"redirections",
         [&] {
             http.Get(server.Url(QStringLiteral("redirect/").repeated(17) + QStringLiteral("update.xml")),
                      received);
         },
         QStringLiteral("The server 127.0.0.1 sent the request on to other addresses too many times.")},
        {"another protocol",
         [&] { http.Get(QStringLiteral("file://") + home.File(QStringLiteral("update.xml")), received); },
         QStringLiteral("Addresses beginning with \"file:\" cannot be fetched here.")},
        // The server that sent the request on is named, not the address's host.
        {"redirection to a file",
         [&] { http.Get(server.Url(QStringLiteral("redirectto/file:///etc/passwd")), received); },
         QStringLiteral("The server 127.0.0.1 sent the request on to an address beginning with \"file:\", "
                        "which is not fetched here.")},
        {"redirection to FTP",
         [&] { http.Get(server.Url(QStringLiteral("redirectto/ftp://localhost/setup.bin")), received); },
         QStringLiteral("The server 127.0.0.1 sent the request on to an address beginning with \"ftp:\", "
                        "which is not fetched here.")},
        {"redirection to an unreadable address",
         [&] { http.Get(server.Url(QStringLiteral("redirectto/hxxp://localhost/x")), received); },
         QStringLiteral("The server 127.0.0.1 sent the request on to an address that is not fetched here.")},
        {"missing file", [&] { http.Get(server.Url(QStringLiteral("missing.xml")), received); },
         QStringLiteral("The server 127.0.0.1 answered with the error 404.")},
        {"refused login",
         [&] {
             ftpClient.Get({QStringLiteral("127.0.0.1:%1").arg(ftp.Port()), QStringLiteral("pub dir"),
                            QStringLiteral("setup.bin"), QStringLiteral("user"), QStringLiteral("wrong")},
                           received);
         },
         QStringLiteral("The server 127.0.0.1 refused the login.")},
        {"no answer",
         [&] {
             // An HTTP server waits for a request: an FTP client for a greeting.
             impatientFTP.Get({QStringLiteral("127.0.0.1:%1").arg(server.Port()), QString(),
                               QStringLiteral("setup.bin"), QString(), QString()},
                              received);
         },
         QStringLiteral("The server 127.0.0.1 did not answer within 2 seconds.")},
        {"no greeting",
         [&] {
             quickToConnect.Get({QStringLiteral("127.0.0.1:%1").arg(silent.Port()), QString(),
                                 QStringLiteral("setup.bin"), QString(), QString()},
                                received);
         },
         QStringLiteral("The server 127.0.0.1 did not answer within 2 seconds.")},
        {"not HTTP", [&] { http.Get(garbage.Url(QStringLiteral("update.xml")), received); },
         QStringLiteral("The server 127.0.0.1 gave an answer that could not be understood.")},
    };
    for (const auto& c : cases) {
        const TWatchdog watchdog(120, c.name);
        const QString told = failure(c.transfer);
        EXPECT_EQ(told, c.told) << c.name;
    }
}

// The limits of a download hold for every step of it: a size request and
// the wait for an FTP server's greeting are given up at the pace a download
// is, and said so, naming the server.
TEST_F(Transfers, EveryStepKeepsTheDownloadsPace) {
    TLocalServer silent;
    ASSERT_TRUE(silent.StartReply({})) << qPrintable(silent.Error);
    const TFTPDownloadSettings location{QStringLiteral("127.0.0.1:%1").arg(silent.Port()), QString(),
                                        QStringLiteral("setup.bin"), QString(), QString()};
    THTTPClient http;
    TFTPClient ftp;
    for (TNetworkClient* client : {static_cast<TNetworkClient*>(&http), static_cast<TNetworkClient*>(&ftp)}) {
        client->MinimumBytesPerSecond = 4096;
        client->RateWindowSeconds = 1;
    }
    TMemoryStream received;
    const struct {
        const char* name;
        std::function<void()> transfer;
    } steps[] = {
        {"HTTP size", [&] { http.ContentLength(silent.Url(QStringLiteral("setup.bin"))); }},
        {"FTP size", [&] { ftp.Size(location); }},
        {"FTP download", [&] { ftp.Get(location, received); }},
    };
    const QString tooSlow =
        QStringLiteral(
            "The server 127.0.0.1 sent less than %1 a second for 1 seconds; the transfer was given up.")
            .arg(FormatByteSize(4096));
    for (const auto& step : steps) {
        const TWatchdog watchdog(120, step.name);
        QString told;
        try {
            step.transfer();
        } catch (const ETransferError& e) {
            told = e.Message();
        }
        EXPECT_EQ(told, tooSlow) << step.name;
    }
}

TEST_F(Transfers, UnreadableDocumentIsNotParsed) {
    ASSERT_TRUE(WriteWholeFile(home.File(QStringLiteral("bad.xml")), "<Update><Version>9</Version>"));
    TUpdateItemList list;
    TUpdateItem* item = AddItem(list, server.Url(QStringLiteral("bad.xml")));
    list.ParseUpdateFile(0);
    EXPECT_FALSE(item->Parsed);
    EXPECT_EQ(item->LatestVersion, QStringLiteral("Unknown"));
    EXPECT_TRUE(list.NetworkError.startsWith(QStringLiteral("The update information is not a valid XML")));
}

TEST_F(Transfers, SizeLimitHoldsWithAndWithoutAnnouncedLength) {
    for (const QString& path :
         {QStringLiteral("pub%20dir/setup.bin"), QStringLiteral("nolength/pub%20dir/setup.bin")}) {
        THTTPClient client;
        TMemoryStream received;
        client.MaxBytes = 999;
        try {
            client.Get(server.Url(path), received);
            ADD_FAILURE() << qPrintable(path);
        } catch (const ETransferError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("The reply is larger than 999 bytes.")) << qPrintable(path);
        }
        EXPECT_LE(received.Size(), 999);

        // A limit past a kilobyte is told as every size is.
        client.MaxBytes = 4097;
        received.Clear();
        try {
            client.Get(server.Url(QString(path).replace(QLatin1String("setup"), QLatin1String("large"))),
                       received);
            ADD_FAILURE() << qPrintable(path);
        } catch (const ETransferError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("The reply is larger than %1.").arg(FormatByteSize(4097)))
                << qPrintable(path);
            EXPECT_FALSE(e.Message().contains(QLatin1String("4097"))) << qPrintable(e.Message());
        }

        client.MaxBytes = 1000;
        received.Clear();
        int64_t announced = -2;
        client.OnWorkBegin = [&](int64_t max) { announced = max; };
        client.Get(server.Url(path), received);
        EXPECT_EQ(received.Size(), 1000);
        EXPECT_EQ(announced, path.startsWith(QLatin1String("nolength")) ? -1 : 1000);
    }
}

TEST_F(Transfers, SendsTheClientHeaders) {
    THTTPClient client;
    TMemoryStream received;
    client.Get(server.Url(QStringLiteral("setcookie")), received);
    client.Get(server.Url(QStringLiteral("headers")), received);
    const QByteArray headers(static_cast<const char*>(received.Memory()), received.Size());
    EXPECT_TRUE(headers.contains("User-Agent: Mozilla/3.0 (compatible; Indy Library)"))
        << headers.constData();
    EXPECT_TRUE(headers.contains("Accept: text/html, */*")) << headers.constData();
    EXPECT_TRUE(headers.contains("Cookie: session=abc")) << headers.constData();
}

TEST_F(Transfers, StalledServerAndStopRequestEndTheTransfer) {
    THTTPClient client;
    client.LowSpeedTimeSeconds = 1;
    TMemoryStream received;
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(client.Get(server.Url(QStringLiteral("stall")), received), ETransferError);
    EXPECT_LT(timer.elapsed(), 20000);

    client.OnWork = [&](int64_t) { client.Abort(); };
    try {
        client.Get(server.Url(QStringLiteral("update.xml")), received);
        ADD_FAILURE();
    } catch (const ETransferError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("The transfer was stopped."));
    }
}

TEST_F(Transfers, AsksTheServerForTheInstallerSize) {
    TUpdateItemList list;
    TUpdateItem* item = AddItem(list, QString());
    item->URLLatestVersionFile = server.Url(QStringLiteral("pub dir/setup.bin"));
    list.HTTP.MaxBytes = 999; // bounds documents, not the sizes the server announces
    EXPECT_EQ(list.GetDownloadFileSize(0), 1000);
    EXPECT_EQ(list.NetworkError, QString());

    item->URLLatestVersionFile = server.Url(QStringLiteral("gone.bin"));
    EXPECT_EQ(list.GetDownloadFileSize(0), 0);
    EXPECT_TRUE(list.NetworkError.contains(QLatin1String("404")));
}

TEST_F(Transfers, AsksTheFTPServerForTheInstallerSize) {
    TLocalServer ftp;
    ASSERT_TRUE(ftp.StartFTP(home.Path(), QStringLiteral("pw"))) << qPrintable(ftp.Error);
    TUpdateItemList list;
    TUpdateItem* item = AddItem(list, QString());
    item->DownloadProtocol = uidpFTP;
    item->FTPDownload = {QStringLiteral("127.0.0.1:%1").arg(ftp.Port()), QStringLiteral("pub dir"),
                         QStringLiteral("setup.bin"), QStringLiteral("user"), QStringLiteral("pw")};
    list.FTP.MaxBytes = 999;
    EXPECT_EQ(list.GetDownloadFileSize(0), 1000) << qPrintable(list.NetworkError);
    EXPECT_EQ(list.FTPStatus, QStringLiteral("Disconnected."));

    item->FTPDownload.FTPPassword = QStringLiteral("wrong");
    EXPECT_EQ(list.GetDownloadFileSize(0), 0);
    EXPECT_FALSE(list.NetworkError.isEmpty());
    EXPECT_FALSE(list.NetworkError.contains(QLatin1String("wrong"))); // the password is never shown

    item->FTPDownload.FTPPassword = QStringLiteral("pw");
    item->FTPDownload.FTPHost = QStringLiteral("bad host/");
    EXPECT_EQ(list.GetDownloadFileSize(0), 0);
    EXPECT_TRUE(list.NetworkError.startsWith(QStringLiteral("The FTP host \"bad host/\" is not")))
        << qPrintable(list.NetworkError);
}

TEST_F(Transfers, FTPDownloadInBinary) {
    TLocalServer ftp;
    ASSERT_TRUE(ftp.StartFTP(home.Path(), QStringLiteral("pw"))) << qPrintable(ftp.Error);
    const QByteArray bytes = Hex("00 0D 0A 0A FF 0D");
    ASSERT_TRUE(WriteWholeFile(home.File(QStringLiteral("pub dir/raw.bin")), bytes));
    TFTPClient client;
    TMemoryStream received;
    client.Get({QStringLiteral("127.0.0.1:%1").arg(ftp.Port()), QStringLiteral("pub dir/"),
                QStringLiteral("raw.bin"), QStringLiteral("user"), QStringLiteral("pw")},
               received);
    EXPECT_EQ(QByteArray(static_cast<const char*>(received.Memory()), received.Size()), bytes);
}

TEST_F(Transfers, UntrustedCertificateIsRefused) {
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) GTEST_SKIP() << "openssl is not installed";
    const QString certificate = home.File(QStringLiteral("cert.pem"));
    const QString key = home.File(QStringLiteral("key.pem"));
    QProcess make;
    make.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                         QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                         QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                         QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate});
    ASSERT_TRUE(make.waitForFinished(30000));
    ASSERT_EQ(make.exitCode(), 0);
    TLocalServer tls;
    ASSERT_TRUE(tls.StartHTTP(home.Path(), certificate, key)) << qPrintable(tls.Error);

    THTTPClient client;
    TMemoryStream received;
    EXPECT_THROW(client.Get(QStringLiteral("https://127.0.0.1:%1/update.xml").arg(tls.Port()), received),
                 ETransferError);
    EXPECT_EQ(received.Size(), 0);
}

// A server that keeps a reply coming a trickle at a time never stalls, so
// only a deadline for the whole transfer ends it: documents, size requests
// and downloads alike. A later check is not held up by it.
TEST_F(Transfers, DrippingServersAreGivenUpAtTheDeadline) {
    const QByteArray endlessHeader = "HTTP/1.1 200 OK\r\nX-Drip: ";
    const QByteArray endlessBody = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n";
    const struct {
        const char* what;
        QByteArray prefix;
    } cases[] = {
        {"document", endlessBody},   {"document headers", endlessHeader}, {"size", endlessHeader},
        {"FTP size", "220-Welcome"}, {"download", endlessBody},
    };
    for (const auto& c : cases) {
        TLocalServer drip;
        ASSERT_TRUE(drip.StartDrip(c.prefix)) << qPrintable(drip.Error);
        const QString dripUrl = drip.Url(QStringLiteral("x"));
        TUpdateItemList list;
        list.HTTP.TimeoutSeconds = list.FTP.TimeoutSeconds = 2;
        TUpdateItem* item = AddItem(list, dripUrl);
        item->URLLatestVersionFile = dripUrl;
        item->DownloadProtocol = c.what == std::string("FTP size") ? uidpFTP : uidpHTTP;
        item->FTPDownload = {QStringLiteral("127.0.0.1:%1").arg(drip.Port()), QString(),
                             QStringLiteral("s.bin"), QString(), QString()};
        THTTPClient download; // as the update dialog sets up its own
        download.TimeoutSeconds = 2;
        download.MinimumBytesPerSecond = 4096;
        TMemoryStream received;

        QElapsedTimer timer;
        timer.start();
        const std::string what = c.what;
        if (what.starts_with("document")) {
            list.ParseUpdateFile(0);
            EXPECT_FALSE(item->Parsed);
        } else if (what.ends_with("size")) {
            EXPECT_EQ(list.GetDownloadFileSize(0), 0);
        } else {
            try {
                download.Get(dripUrl, received);
                ADD_FAILURE();
            } catch (const ETransferError& e) {
                list.NetworkError = e.Message();
            }
        }
        EXPECT_LT(timer.elapsed(), 20000) << c.what;
        EXPECT_EQ(list.NetworkError,
                  QStringLiteral("The server 127.0.0.1 did not complete the transfer in time."))
            << c.what;

        // The next check goes ahead.
        item->URLUpdateInformationFile = server.Url(QStringLiteral("update.xml"));
        list.ParseUpdateFile(0);
        EXPECT_TRUE(item->Parsed) << c.what << qPrintable(list.NetworkError);
    }
    EXPECT_EQ(THTTPClient().TimeoutSeconds, 120);
}

// A server slower than the low-speed limit of a check or of the update's
// page, silent or dripping, is told by the pace it fell behind, as a
// download's is.
TEST_F(Transfers, SlowServersAreToldThePaceTheyFellBehind) {
    const QString tooSlow = QStringLiteral(
        "The server 127.0.0.1 sent less than 1 byte a second for 2 seconds; the transfer was given up.");
    const struct {
        const char* what;
        QByteArray prefix;
        double secondsPerByte;
    } cases[] = {
        {"dripping body", "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", 2},
        {"dripping headers", "HTTP/1.1 200 OK\r\nX-Drip: ", 2},
        {"silent", "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", 300},
    };
    for (const auto& c : cases) {
        const TWatchdog watchdog(60, c.what);
        TLocalServer drip;
        ASSERT_TRUE(drip.StartDrip(c.prefix, c.secondsPerByte)) << qPrintable(drip.Error);
        TUpdateItemList list;
        list.HTTP.LowSpeedTimeSeconds = 2;
        const TUpdateItem* item = AddItem(list, drip.Url(QStringLiteral("update.xml")));
        list.ParseUpdateFile(0);
        EXPECT_FALSE(item->Parsed) << c.what;
        EXPECT_EQ(list.NetworkError, tooSlow) << c.what;
    }
}

// A download must keep a minimum pace over every window of time (time the
// caller spends in OnIdle aside), and never outlives the overall deadline
// however well it goes.
TEST_F(Transfers, DownloadsKeepAMinimumRateAndEndAtTheDeadline) {
    const QString tooSlow = QStringLiteral(
        "The server 127.0.0.1 sent less than %1 a second for 1 seconds; the transfer was given up.");
    const QString late = QStringLiteral("The server 127.0.0.1 did not complete the transfer in time.");
    const struct {
        const char* path;
        int64_t minimum;
        long timeout;
        int idleMilliseconds; // how long the first OnIdle keeps the transfer waiting
        QString error;        // empty: the transfer completes
    } cases[] = {
        {"trickle", 4096, 30, 0, tooSlow.arg(FormatByteSize(4096))}, // 1,100 bytes a second
        {"paced", 4096, 30, 0, {}},                                  // 128 KiB a second
        {"paced", 64 * 1024, 30, 1500, {}},
        {"paced", 0, 1, 0, late},
    };
    for (const auto& c : cases) {
        THTTPClient download;
        download.MinimumBytesPerSecond = c.minimum;
        download.RateWindowSeconds = 1;
        download.TimeoutSeconds = c.timeout;
        bool waited = false;
        download.OnIdle = [&] {
            if (waited || c.idleMilliseconds == 0) return;
            waited = true;
            QThread::msleep(c.idleMilliseconds);
        };
        TMemoryStream received;
        QString error;
        QElapsedTimer timer;
        timer.start();
        try {
            download.Get(server.Url(QLatin1String(c.path)), received);
        } catch (const ETransferError& e) {
            error = e.Message();
        }
        EXPECT_LT(timer.elapsed(), 10000) << c.path;
        EXPECT_EQ(error, c.error) << c.path << ' ' << c.minimum;
        if (c.error.isEmpty()) {
            EXPECT_EQ(received.Size(), 16 * 16384) << c.path;
        }
    }
}

TEST(Addresses, LoginsAreNeverShown) {
    const struct {
        const char* address;
        const char* bare;  // AddressWithoutCredentials
        const char* shown; // ShownAddress
    } cases[] = {
        {"http://Jo:Hush@h.example/setup.exe", "http://h.example/setup.exe", "http://h.example/setup.exe"},
        {"http://Jo:Hu%2Fsh@h.example/a%20b.exe", "http://h.example/a%20b.exe", "http://h.example/a b.exe"},
        {"http://Jo:Hu%3Fsh@h.example/x", "http://h.example/x", "http://h.example/x"},
        {"http://Jo:Hu%23sh@h.example/x", "http://h.example/x", "http://h.example/x"},
        // As sent, "?" and "#" are escaped: they belong to the password.
        {"http://Jo:Hu?sh@h.example/x", "http://h.example/x", "http://h.example/x"},
        {"http://Jo:Hu#sh@h.example/x", "http://h.example/x", "http://h.example/x"},
        {"http://Jo:Hu\\sh@h.example/x", "http://h.example/x", "http://h.example/x"},
        {"http://Hush@h.example/x", "http://h.example/x", "http://h.example/x"},
        {"http://Jo;Hush@h.example/x", "http://h.example/x", "http://h.example/x"},
        {"https://Jo@h.example:8443/a@b.exe", "https://h.example:8443/a@b.exe",
         "https://h.example:8443/a@b.exe"},
        // Not an address a transfer would take: everything up to the last "@" goes.
        {"http://Jo:Hu/sh@h.example/x", "http://h.example/x", "http://h.example/x"},
        {"ftp://a:b@c@h.example/x", "ftp://h.example/x", "ftp://h.example/x"},
        {"Jo:Hush@ftp.example:21", "ftp.example:21", "ftp.example:21"},
        {"Jo:Hu%2Fsh@ftp.example", "ftp.example", "ftp.example"},
        // Nothing to hide: left as it stands.
        {"http://h.example", "http://h.example", "http://h.example"},
        {"http://h.example/a?x=1@2", "http://h.example/a?x=1@2", "http://h.example/a?x=1@2"},
        {"http://h.example/a%zz", "http://h.example/a%zz", "http://h.example/a%zz"},
    };
    for (const auto& c : cases) {
        const QString address = QString::fromUtf8(c.address);
        EXPECT_EQ(AddressWithoutCredentials(address), QString::fromUtf8(c.bare)) << c.address;
        EXPECT_EQ(ShownAddress(address), QString::fromUtf8(c.shown)) << c.address;
    }
}

TEST(Addresses, FTPLocationIsJoinedWithSingleSlashes) {
    const struct {
        const char *host, *folder, *file, *shown;
    } cases[] = {
        {"ftp.example", "pub", "s.bin", "ftp://ftp.example/pub/s.bin"},
        {"ftp.example/", "/pub/", "s.bin", "ftp://ftp.example/pub/s.bin"},
        {"ftp.example", "", "s.bin", "ftp://ftp.example/s.bin"},
        {"ftp.example", "/", "s.bin", "ftp://ftp.example/s.bin"},
        {"ftp.example:2121", "a//b/", "s.bin", "ftp://ftp.example:2121/a/b/s.bin"},
        {"Jo:Hush@ftp.example", "pub", "s.bin", "ftp://ftp.example/pub/s.bin"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FTPLocationText({QString::fromUtf8(c.host), QString::fromUtf8(c.folder),
                                   QString::fromUtf8(c.file), QStringLiteral("Jo"), QStringLiteral("Hush")}),
                  QString::fromUtf8(c.shown))
            << c.host << ' ' << c.folder;
}
