#include "updater/NetworkClients.h"

#include "platform/Streams.h"

#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace {

CURL* Handle(void* p) {
    return static_cast<CURL*>(p);
}

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TCurlStringDeleter {
    void operator()(char* s) const { curl_free(s); }
};

// The ftp:// address of the file; the host may carry a ":port".
QByteArray FTPAddress(const TFTPDownloadSettings& location) {
    if (location.FTPHost.trimmed().isEmpty()) throw ETransferError(QStringLiteral("No FTP host given."));
    if (location.FTPFileName.isEmpty()) throw ETransferError(QStringLiteral("No FTP file name given."));

    QString host = location.FTPHost.trimmed();
    QString port;
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon > 0 && host.indexOf(QLatin1Char(':')) == colon) {
        port = host.mid(colon + 1);
        host.truncate(colon);
    }
    QString folder = location.FTPFolder;
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const QString path = folder.isEmpty()
                             ? QLatin1Char('/') + location.FTPFileName
                             : QLatin1Char('/') + folder + QLatin1Char('/') + location.FTPFileName;

    std::unique_ptr<CURLU, TUrlDeleter> url(curl_url());
    if (!url) throw EOutOfMemory(QStringLiteral("Out of memory"));
    const QByteArray hostBytes = host.toUtf8();
    const QByteArray portBytes = port.toUtf8();
    const QByteArray pathBytes = path.toUtf8();
    if (curl_url_set(url.get(), CURLUPART_SCHEME, "ftp", 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_HOST, hostBytes.constData(), 0) != CURLUE_OK ||
        (!port.isEmpty() && curl_url_set(url.get(), CURLUPART_PORT, portBytes.constData(), 0) != CURLUE_OK))
        throw ETransferError(QStringLiteral("Invalid FTP host: %1").arg(location.FTPHost));
    if (curl_url_set(url.get(), CURLUPART_PATH, pathBytes.constData(), CURLU_URLENCODE) != CURLUE_OK)
        throw ETransferError(QStringLiteral("Invalid FTP file name: %1").arg(location.FTPFileName));
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
        throw ETransferError(QStringLiteral("Invalid FTP host: %1").arg(location.FTPHost));
    std::unique_ptr<char, TCurlStringDeleter> owned(text);
    return QByteArray(text);
}

} // namespace

// ---- TNetworkClient

TNetworkClient::TNetworkClient() {
    GlobalInit();
    FCurl = curl_easy_init();
    if (!FCurl) throw EOutOfMemory(QStringLiteral("Out of memory"));
}

TNetworkClient::~TNetworkClient() {
    curl_easy_cleanup(Handle(FCurl));
}

void* TNetworkClient::PrepareTransfer(TStream* destination) {
    // Reached from an event of the running transfer: that one keeps its handle.
    if (FInTransfer) throw ETransferError(QStringLiteral("Another transfer is under way; try again later."));
    CURL* curl = Handle(FCurl);
    curl_easy_reset(curl);
    FErrorBuffer[0] = 0;
    FDestination = destination;
    FReceived = 0;
    FWorkBegun = FTooLarge = FWriteFailed = false;
    FAbort = false;
    FEventError = nullptr;

    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, FErrorBuffer);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, LowSpeedTimeSeconds);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, LowSpeedTimeSeconds);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TNetworkClient::WriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TNetworkClient::ProgressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // The limit is for what is received: a size request may announce more.
    if (MaxBytes > 0 && destination) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(MaxBytes));
    return curl;
}

int64_t TNetworkClient::AnnouncedLength() const {
    curl_off_t length = -1;
    if (curl_easy_getinfo(Handle(FCurl), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return -1;
    return length;
}

void TNetworkClient::Perform() {
    FInTransfer = true;
    const CURLcode code = CURLcode(RunTransfer());
    FInTransfer = false;
    FDestination = nullptr;
    if (FWorkBegun && OnWorkEnd) OnWorkEnd();
    if (FEventError) std::rethrow_exception(FEventError);
    if (code == CURLE_OK) return;

    QString message;
    if (FTooLarge || code == CURLE_FILESIZE_EXCEEDED)
        message = QStringLiteral("The reply is larger than %1 bytes.").arg(MaxBytes);
    else if (FWriteFailed)
        message = QStringLiteral("The received data could not be written.");
    else if (code == CURLE_ABORTED_BY_CALLBACK)
        message = QStringLiteral("The transfer was stopped.");
    else if (FErrorBuffer[0])
        message = QString::fromUtf8(FErrorBuffer).trimmed();
    else
        message = QString::fromUtf8(curl_easy_strerror(code));
    throw ETransferError(message);
}

int TNetworkClient::RunTransfer() {
    // Driven in small steps rather than by one blocking call, so that OnIdle
    // runs every few milliseconds even while the server sends nothing.
    CURLM* multi = curl_multi_init();
    if (!multi) return curl_easy_perform(Handle(FCurl));
    CURL* curl = Handle(FCurl);
    CURLcode result = CURLE_OK;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return curl_easy_perform(curl);
    }
    int running = 1;
    bool finished = false;
    while (!finished) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
                result = message->data.result;
                finished = true;
            }
        }
        if (finished || running == 0) break;
        curl_multi_poll(multi, nullptr, 0, IdleIntervalMilliseconds, nullptr);
        if (OnIdle && !FEventError) {
            try {
                OnIdle();
            } catch (...) {
                FEventError = std::current_exception();
            }
        }
        if (FEventError || FAbort) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
    }
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return result;
}

size_t TNetworkClient::WriteCallback(char* data, size_t size, size_t count, void* self) {
    auto* client = static_cast<TNetworkClient*>(self);
    const size_t bytes = size * count;
    if (!client->FDestination) return bytes; // what a request without a body reports
    try {
        if (!client->FWorkBegun) {
            client->FWorkBegun = true;
            if (client->OnWorkBegin) client->OnWorkBegin(client->AnnouncedLength());
        }
        if (client->MaxBytes > 0 && client->FReceived + int64_t(bytes) > client->MaxBytes) {
            client->FTooLarge = true;
            return 0;
        }
        if (client->FDestination->Write(data, int64_t(bytes)) != int64_t(bytes)) {
            client->FWriteFailed = true;
            return 0;
        }
        client->FReceived += int64_t(bytes);
        if (client->OnWork) client->OnWork(client->FReceived);
    } catch (...) {
        client->FEventError = std::current_exception();
        return 0;
    }
    return bytes;
}

int TNetworkClient::ProgressCallback(void* self, int64_t, int64_t, int64_t, int64_t) {
    // OnIdle runs between the steps of the transfer; here only a stop counts.
    return static_cast<TNetworkClient*>(self)->FAbort ? 1 : 0;
}

// ---- THTTPClient

THTTPClient::THTTPClient() = default;

THTTPClient::~THTTPClient() {
    curl_slist_free_all(static_cast<curl_slist*>(FHeaders));
}

void THTTPClient::PrepareHTTP(const QString& url, TStream* destination) {
    CURL* curl = Handle(PrepareTransfer(destination));
    curl_easy_setopt(curl, CURLOPT_URL, url.toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 15L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    if (!FCookiesEnabled) {
        // Starts the cookie engine once; it outlives the option resets of
        // later transfers. (A cookie file name would be kept, and lost, on
        // every reset.)
        curl_easy_setopt(curl, CURLOPT_COOKIELIST, "");
        FCookiesEnabled = true;
    }
    curl_easy_setopt(curl, CURLOPT_USERAGENT, UserAgent.toUtf8().constData());
    curl_slist_free_all(static_cast<curl_slist*>(FHeaders));
    FHeaders = curl_slist_append(nullptr, (QStringLiteral("Accept: ") + Accept).toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(FHeaders));
}

void THTTPClient::Get(const QString& url, TStream& destination) {
    PrepareHTTP(url, &destination);
    Perform();
}

int64_t THTTPClient::ContentLength(const QString& url) {
    PrepareHTTP(url, nullptr);
    curl_easy_setopt(Handle(FCurl), CURLOPT_NOBODY, 1L);
    Perform();
    return AnnouncedLength();
}

// ---- TFTPClient

void TFTPClient::PrepareFTP(const TFTPDownloadSettings& location, TStream* destination) {
    const QByteArray address = FTPAddress(location);
    CURL* curl = Handle(PrepareTransfer(destination));
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE, long(CURL_IPRESOLVE_V4));
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
    if (!location.FTPLoginName.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, location.FTPLoginName.toUtf8().constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, location.FTPPassword.toUtf8().constData());
    }
    if (OnStatus) OnStatus(QStringLiteral("Connecting to %1.").arg(location.FTPHost));
}

int64_t TFTPClient::Size(const TFTPDownloadSettings& location) {
    PrepareFTP(location, nullptr);
    curl_easy_setopt(Handle(FCurl), CURLOPT_NOBODY, 1L);
    Perform();
    if (OnStatus) OnStatus(QStringLiteral("Disconnected."));
    return AnnouncedLength();
}

void TFTPClient::Get(const TFTPDownloadSettings& location, TStream& destination) {
    PrepareFTP(location, &destination);
    Perform();
    if (OnStatus) OnStatus(QStringLiteral("Disconnected."));
}
