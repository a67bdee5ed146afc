/*
 * Runs HTTP and FTP transfers through one reusable libcurl easy handle per client, and builds or
 * cleans the addresses they use. Each transfer is a Prepare step (PrepareHTTP or PrepareFTP over
 * PrepareTransfer) followed by Perform. RunTransfer drives the handle in short steps so that
 * OnIdle runs, and stops it on an overall timeout or a too-low rate. The static callbacks count
 * what arrives, write the body into the destination stream, enforce MaxBytes and catch exceptions
 * thrown by events. They leave flags behind that Perform reads to choose the sentence it throws as
 * ETransferError. A client runs one transfer at a time, and FInTransfer refuses nested ones.
 */
#include "updater/NetworkClients.h"

#include "platform/Streams.h"
#include "platform/TextHelpers.h"
#include "updater/UpdateHelpers.h"

#include <QRegularExpression>
#include <QUrl>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace {

// FCurl is held as void*; this turns it back into the libcurl handle.
CURL* Handle(void* p) {
    return static_cast<CURL*>(p);
}

void GlobalInit() {
    // curl_global_init runs once per process, before the first easy handle, however many clients
    // are constructed and from whichever thread.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters free libcurl's URL handles and strings on every return and throw path.
struct TUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TCurlStringDeleter {
    void operator()(char* s) const { curl_free(s); }
};

using TUrl = std::unique_ptr<CURLU, TUrlDeleter>;

TUrl NewUrl() {
    TUrl url(curl_url());
    // curl_url returns null only when it cannot allocate.
    if (!url) throw EOutOfMemory(QStringLiteral("Out of memory"));
    return url;
}

// True only when the part is present; the text is freed in both cases, and curl_free ignores null.
bool HasPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    const bool has = curl_url_get(url, part, &text, 0) == CURLUE_OK && text;
    curl_free(text);
    return has;
}

// The host of an FTP location as it may be named in a message.
QString ShownFTPHost(const QString& host) {
    // Trimmed and stripped of any login, so messages never show a password.
    return AddressWithoutCredentials(host.trimmed());
}

// The ftp:// address of the file; the host may carry a ":port". A login
// belongs in its own fields, never in the host.
QByteArray FTPAddress(const TFTPDownloadSettings& location) {
    // Both checks run before any libcurl work, so an empty location gives its own message.
    if (location.FTPHost.trimmed().isEmpty()) throw ETransferError(QStringLiteral("No FTP host given."));
    if (location.FTPFileName.isEmpty()) throw ETransferError(QStringLiteral("No FTP file name given."));

    const auto invalidHost = [&] {
        return ETransferError(QStringLiteral("The FTP host \"%1\" is not a valid host name.")
                                  .arg(ShownFTPHost(location.FTPHost)));
    };
    QString host = location.FTPHost.trimmed();
    // A login written into the host is refused outright rather than passed on to the URL.
    if (host.contains(QLatin1Char('@')))
        throw ETransferError(
            QStringLiteral("The FTP host \"%1\" is not valid: a login may not be part of the host.")
                .arg(ShownFTPHost(location.FTPHost)));
    QString port;
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    // The host is split only at a single colon that is not the first character:
    // "ftp.example.org:2121" gives host "ftp.example.org" and port "2121". A host with several
    // colons stays whole.
    if (colon > 0 && host.indexOf(QLatin1Char(':')) == colon) {
        port = host.mid(colon + 1);
        host.truncate(colon);
    }
    QString folder = location.FTPFolder;
    // Trailing slashes go so the join gives one slash: folder "pub/" and file "setup.bin" give
    // "/pub/setup.bin", and no folder gives "/setup.bin".
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const QString path = folder.isEmpty()
                             ? QLatin1Char('/') + location.FTPFileName
                             : QLatin1Char('/') + folder + QLatin1Char('/') + location.FTPFileName;

    const TUrl url = NewUrl();
    const QByteArray hostBytes = host.toUtf8();
    const QByteArray portBytes = port.toUtf8();
    const QByteArray pathBytes = path.toUtf8();
    // Scheme, host and port are set one by one so that libcurl checks each. The port is set only
    // when one was split off.
    if (curl_url_set(url.get(), CURLUPART_SCHEME, "ftp", 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_HOST, hostBytes.constData(), 0) != CURLUE_OK ||
        (!port.isEmpty() && curl_url_set(url.get(), CURLUPART_PORT, portBytes.constData(), 0) != CURLUE_OK))
        throw invalidHost();
    // CURLU_URLENCODE percent-encodes the path, so a space in the file name goes out as %20.
    if (curl_url_set(url.get(), CURLUPART_PATH, pathBytes.constData(), CURLU_URLENCODE) != CURLUE_OK)
        throw ETransferError(
            QStringLiteral("The FTP file name \"%1\" is not a valid file name.").arg(location.FTPFileName));
    char* text = nullptr;
    // libcurl assembles the full address; owned frees its string after QByteArray has copied it.
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) throw invalidHost();
    std::unique_ptr<char, TCurlStringDeleter> owned(text);
    return QByteArray(text);
}

} // namespace

// Returns the address untouched when it has no user, password or options. Otherwise it is
// reassembled by libcurl without them, in libcurl's escaped form.
QString AddressWithoutCredentials(const QString& address) {
    // Read as the transfer reads it: escaped first, then by curl's parser.
    const QByteArray escaped = URLPercentEncode(address.toUtf8());
    const TUrl url = NewUrl();
    // CURLU_NON_SUPPORT_SCHEME lets any scheme parse, so addresses other than HTTP or FTP are
    // cleaned too.
    if (curl_url_set(url.get(), CURLUPART_URL, escaped.constData(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        if (!HasPart(url.get(), CURLUPART_USER) && !HasPart(url.get(), CURLUPART_PASSWORD) &&
            !HasPart(url.get(), CURLUPART_OPTIONS))
            return address;
        // Setting a part to null removes it from the URL.
        curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
        curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
        curl_url_set(url.get(), CURLUPART_OPTIONS, nullptr, 0);
        char* text = nullptr;
        if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) == CURLUE_OK && text) {
            const std::unique_ptr<char, TCurlStringDeleter> owned(text);
            return QString::fromUtf8(text);
        }
    }
    // Not an address the transfer would take (a bare "user:password@host"
    // among them): whatever stands before its last "@" may be a login.
    const qsizetype scheme = address.indexOf(QStringLiteral("://"));
    const qsizetype start = scheme < 0 ? 0 : scheme + 3;
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    // No '@' after the scheme means nothing to remove. Otherwise "bob:pw@host" gives "host", since
    // start is 0 and everything up to the last '@' goes.
    if (at < start) return address;
    return address.left(start) + address.mid(at + 1);
}

// The login is removed before decoding, so a login hidden in escapes cannot reappear. A malformed
// escape makes the decode throw, and the address is then shown still encoded.
QString ShownAddress(const QString& address) {
    const QString bare = AddressWithoutCredentials(address);
    try {
        return URLPercentDecode(bare);
    } catch (const Exception&) {
        return bare;
    }
}

QString FTPLocationText(const TFTPDownloadSettings& location) {
    QString text = QStringLiteral("ftp://") + ShownFTPHost(location.FTPHost);
    const auto add = [&text](const QString& part) {
        for (const QString& piece : part.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            text += QLatin1Char('/') + piece;
    };
    // A slash at the end of the host would otherwise double the first separator.
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    add(location.FTPFolder);
    add(location.FTPFileName);
    return text;
}

// ---- TNetworkClient

TNetworkClient::TNetworkClient() {
    // Global initialisation has to come before the first easy handle.
    GlobalInit();
    FCurl = curl_easy_init();
    // The constructor throws, so a client never exists without a handle.
    if (!FCurl) throw EOutOfMemory(QStringLiteral("Out of memory"));
}

TNetworkClient::~TNetworkClient() {
    // Only the easy handle is freed here; THTTPClient frees its own header list.
    curl_easy_cleanup(Handle(FCurl));
}

// curl_easy_reset drops every option of the previous transfer, a size request's NOBODY among them.
// Live connections and the cookie engine survive it. The per-transfer state that the callbacks
// write and Perform reads starts afresh here.
void* TNetworkClient::PrepareTransfer(TStream* destination) {
    // Reached from an event of the running transfer: that one keeps its handle.
    if (FInTransfer) throw ETransferError(QStringLiteral("Another transfer is under way; try again later."));
    if (FClosed) throw ETransferError(QStringLiteral("The program is ending; nothing more is fetched."));
    CURL* curl = Handle(FCurl);
    curl_easy_reset(curl);
    // Emptied so that the detail read in FailureSentence can only come from this transfer.
    FErrorBuffer[0] = 0;
    FDestination = destination;
    FReceived = FArrived = 0;
    FWorkBegun = FTooLarge = FWriteFailed = FTimedOut = FTooSlow = false;
    FWriteErrno = 0;
    FReplyingHost.clear();
    FAbort = false;
    FEventError = nullptr;

    // libcurl then uses no signals for its timeouts.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, FErrorBuffer);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
    // At least 1 byte a second over LowSpeedTimeSeconds ends only a transfer that stays fully
    // silent. The values are kept so that FailureSentence can name the limit that struck, and
    // performAlone may raise them.
    FLowSpeedBytesPerSecond = 1;
    FLowSpeedSeconds = LowSpeedTimeSeconds;
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, long(FLowSpeedBytesPerSecond));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, FLowSpeedSeconds);
    // The same bound applies to waiting for a server's reply to a command.
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, LowSpeedTimeSeconds);
    // The peer's certificate and its host name are both checked.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TNetworkClient::WriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TNetworkClient::HeaderCallback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TNetworkClient::ProgressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    // Without this the progress callback never runs, and FAbort could not stop a transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // The limit is for what is received: a size request may announce more.
    if (MaxBytes > 0 && destination) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(MaxBytes));
    return curl;
}

// -1 when the size is unknown or cannot be read.
int64_t TNetworkClient::AnnouncedLength() const {
    curl_off_t length = -1;
    if (curl_easy_getinfo(Handle(FCurl), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return -1;
    return length;
}

// FInTransfer spans the run so that PrepareTransfer, reached from an event, refuses to start
// another. OnWorkEnd follows only a transfer whose OnWorkBegin was called. An exception stored
// from an event is rethrown before curl's own result is looked at.
void TNetworkClient::Perform() {
    FInTransfer = true;
    const CURLcode code = CURLcode(RunTransfer());
    FInTransfer = false;
    FDestination = nullptr;
    if (FWorkBegun && OnWorkEnd) OnWorkEnd();
    if (FEventError) std::rethrow_exception(FEventError);
    if (code == CURLE_OK) return;

    QString message;
    // MAXFILESIZE also fails on an announced size above the limit before any data, and that is
    // reported as too large too. The checks then go in order: too large, write failure, too slow,
    // timeout, stopped, and anything else.
    if (code == CURLE_FILESIZE_EXCEEDED) FTooLarge = true;
    if (FTooLarge)
        message = QStringLiteral("The reply is larger than %1.").arg(FormatByteSize(MaxBytes));
    else if (FWriteFailed)
        message = FWriteErrno ? QStringLiteral("The received data could not be written: %1")
                                    .arg(QString::fromLocal8Bit(std::strerror(FWriteErrno)))
                              : QStringLiteral("The received data could not be written.");
    else if (FTooSlow)
        message = TooSlowSentence(MinimumBytesPerSecond, RateWindowSeconds);
    else if (FTimedOut)
        message = Server() + QStringLiteral(" did not complete the transfer in time.");
    else if (code == CURLE_ABORTED_BY_CALLBACK)
        message = QStringLiteral("The transfer was stopped.");
    else
        message = FailureSentence(code);
    throw ETransferError(message);
}

// The host of the last address fetched, after any redirection; empty before any transfer.
QString TNetworkClient::ServerHost() const {
    char* effective = nullptr;
    if (curl_easy_getinfo(Handle(FCurl), CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective)
        return {};
    return QUrl(QString::fromUtf8(effective)).host();
}

QString TNetworkClient::Server() const {
    const QString host = ServerHost();
    return host.isEmpty() ? QStringLiteral("The server") : QStringLiteral("The server %1").arg(host);
}

QString TNetworkClient::TooSlowSentence(int64_t bytesPerSecond, long seconds) const {
    return Server() + QStringLiteral(" sent less than %1 a second for %2 seconds; the transfer was given up.")
                          .arg(FormatByteSize(bytesPerSecond))
                          .arg(seconds);
}

QString TNetworkClient::FailureSentence(int result) const {
    CURL* curl = Handle(FCurl);
    const CURLcode code = CURLcode(result);
    const QString detail = QString::fromUtf8(FErrorBuffer).trimmed();
    const QString host = ServerHost();
    const QString server = Server();
    // The same within a sentence, where the host alone stands.
    const QString named = host.isEmpty() ? QStringLiteral("the server") : host;
    // Whether a connection to the server was made (its address is known then).
    char* address = nullptr;
    // The primary IP is set only once a connection was made.
    const bool connected =
        curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &address) == CURLE_OK && address && *address;
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: {
        // The scheme is taken from the quoted text in libcurl's error detail, a letter followed by
        // at most 15 more characters.
        static const QRegularExpression quoted(QStringLiteral("\"([A-Za-z][A-Za-z0-9+.-]{0,15})\""));
        const QRegularExpressionMatch scheme = quoted.match(detail);
        // The address came from a server that sent the request on, not
        // from the user: that server is named, not the address.
        long redirects = 0;
        // After a redirection the host that last gave an HTTP status line is named, as
        // HeaderCallback recorded it.
        if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK && redirects > 0) {
            const QString by = FReplyingHost.isEmpty() ? QStringLiteral("The server")
                                                       : QStringLiteral("The server %1").arg(FReplyingHost);
            return scheme.hasMatch()
                       ? by + QStringLiteral(" sent the request on to an address beginning with \"%1:\", "
                                             "which is not fetched here.")
                                  .arg(scheme.captured(1))
                       : by + QStringLiteral(" sent the request on to an address that is not fetched here.");
        }
        if (scheme.hasMatch())
            return QStringLiteral("Addresses beginning with \"%1:\" cannot be fetched here.")
                .arg(scheme.captured(1));
        // A reply that is not HTTP at all is taken for an old protocol.
        return connected ? server + QStringLiteral(" gave an answer that could not be understood.")
                         : QStringLiteral("The address uses a protocol that cannot be fetched here.");
    }
    case CURLE_URL_MALFORMAT:
        return QStringLiteral("The address is not a valid address.");
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("The proxy server's name could not be found.");
    case CURLE_COULDNT_RESOLVE_HOST:
        return host.isEmpty() ? QStringLiteral("The server's name could not be found.")
                              : QStringLiteral("The server name %1 could not be found.").arg(host);
    case CURLE_COULDNT_CONNECT:
        return server + QStringLiteral(" could not be reached.");
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
        return server + QStringLiteral(" gave an answer that could not be understood.");
    case CURLE_REMOTE_ACCESS_DENIED:
        return server + QStringLiteral(" refused access to the file or folder.");
    case CURLE_LOGIN_DENIED:
        return server + QStringLiteral(" refused the login.");
    case CURLE_REMOTE_FILE_NOT_FOUND:
        return server + QStringLiteral(" has no such file.");
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_QUOTE_ERROR:
        return server + QStringLiteral(" would not send the file.");
    case CURLE_HTTP_RETURNED_ERROR: {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return status > 0 ? server + QStringLiteral(" answered with the error %1.").arg(status)
                          : server + QStringLiteral(" answered with an error.");
    }
    case CURLE_PARTIAL_FILE:
        return server + QStringLiteral(" ended the transfer before all of it had come.");
    case CURLE_TOO_MANY_REDIRECTS:
        return server + QStringLiteral(" sent the request on to other addresses too many times.");
    case CURLE_GOT_NOTHING:
        return server + QStringLiteral(" closed the connection without an answer.");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return QStringLiteral("The connection to %1 broke off.").arg(named);
    // Three timeouts are told apart by libcurl's detail text: the low-speed limit ("too slow"),
    // the wait for a reply ("response"), and otherwise the connection.
    case CURLE_OPERATION_TIMEDOUT: {
        // Behind the low-speed limit: perhaps silent, perhaps dripping.
        if (detail.contains(QLatin1String("too slow"), Qt::CaseInsensitive))
            return TooSlowSentence(FLowSpeedBytesPerSecond, FLowSpeedSeconds);
        if (detail.contains(QLatin1String("response"), Qt::CaseInsensitive))
            return server + QStringLiteral(" did not answer within %1 seconds.").arg(LowSpeedTimeSeconds);
        // Else the connection's time ran out: to reach the server, or, once
        // reached, for its greeting (an FTP server's) or the secure handshake.
        curl_off_t connectTime = 0;
        // A connect time above zero means the server was reached, so the time ran out afterwards.
        const bool reached =
            curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectTime) == CURLE_OK && connectTime > 0;
        if (reached)
            return server + QStringLiteral(" did not answer within %1 seconds.").arg(ConnectTimeoutSeconds);
        return server + QStringLiteral(" could not be reached within %1 seconds.").arg(ConnectTimeoutSeconds);
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("A secure connection to %1 could not be made.").arg(named);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return server + QStringLiteral("'s certificate could not be verified; nothing was fetched from it.");
    case CURLE_BAD_CONTENT_ENCODING:
        return server + QStringLiteral(" sent data in an encoding that could not be read.");
    case CURLE_OUT_OF_MEMORY:
        return QStringLiteral("There was not enough memory for the transfer.");
    default:
        break;
    }
    // Any other failure: the library's short description, as a sentence.
    QString reason = QString::fromUtf8(curl_easy_strerror(code)).trimmed();
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    if (!reason.isEmpty()) reason[0] = reason[0].toLower();
    return QStringLiteral("The transfer failed (%1).")
        .arg(reason.isEmpty() ? QString::number(result) : reason);
}

int TNetworkClient::RunTransfer() {
    // Driven in small steps rather than by one blocking call, so that OnIdle
    // runs every few milliseconds even while the server sends nothing.
    CURL* curl = Handle(FCurl);
    // The pace holds for every step of a transfer, a size request, the
    // login and the wait for a greeting among them: whatever the server
    // sends counts.
    const bool rated = MinimumBytesPerSecond > 0 && RateWindowSeconds > 0;
    // If the multi interface is unavailable, libcurl's own overall timeout and low-speed options
    // stand in for the checks of the loop below.
    const auto performAlone = [&] {
        // Without the steps, libcurl keeps both limits, its own way.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, TimeoutSeconds);
        if (rated) {
            FLowSpeedBytesPerSecond = MinimumBytesPerSecond;
            FLowSpeedSeconds = RateWindowSeconds;
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, long(FLowSpeedBytesPerSecond));
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, FLowSpeedSeconds);
        }
        return curl_easy_perform(curl);
    };
    CURLM* multi = curl_multi_init();
    if (!multi) return performAlone();
    CURLcode result = CURLE_OK;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return performAlone();
    }
    using TClock = std::chrono::steady_clock;
    const auto millisecondsSince = [](TClock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - t).count();
    };
    const TClock::time_point start = TClock::now();
    // The rate is judged window by window, on the time the transfer was
    // actually driven.
    TClock::time_point windowStart = start;
    int64_t windowReceived = 0;
    // For example, with a minimum of 1000 bytes a second over 10 seconds, 8000 bytes after 10500
    // ms of driving give 8,000,000 < 10,500,000, so the transfer is too slow. Otherwise the window
    // restarts from now. FArrived includes headers and FTP replies.
    const auto tooSlow = [&] {
        if (!rated) return false;
        const int64_t elapsedMs = millisecondsSince(windowStart);
        if (elapsedMs < int64_t(RateWindowSeconds) * 1000) return false;
        if ((FArrived - windowReceived) * 1000 < MinimumBytesPerSecond * elapsedMs) return true;
        windowStart = TClock::now();
        windowReceived = FArrived;
        return false;
    };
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
        // Waits for socket activity, at most IdleIntervalMilliseconds, so OnIdle keeps running
        // while the server is silent.
        curl_multi_poll(multi, nullptr, 0, IdleIntervalMilliseconds, nullptr);
        if (OnIdle && !FEventError) {
            const TClock::time_point idleStart = TClock::now();
            // An exception from OnIdle is stored rather than thrown through libcurl; Perform
            // rethrows it after cleanup.
            try {
                OnIdle();
            } catch (...) {
                FEventError = std::current_exception();
            }
            // Time spent in OnIdle moves the window forward, so it does not count against the
            // server's rate. The overall timeout, measured from start, still includes it.
            windowStart += TClock::now() - idleStart;
        }
        if (FEventError || FAbort) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (TimeoutSeconds > 0 && millisecondsSince(start) > int64_t(TimeoutSeconds) * 1000) {
            FTimedOut = true;
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        if (tooSlow()) {
            FTooSlow = true;
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
    }
    // The handle leaves the multi stack before cleanup, so the same easy handle can serve the next
    // transfer.
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return result;
}

size_t TNetworkClient::HeaderCallback(char* data, size_t size, size_t count, void* self) {
    // Header lines, and an FTP server's replies.
    auto* client = static_cast<TNetworkClient*>(self);
    const size_t bytes = size * count;
    // Headers count towards the rate too, so a server that is slowly sending replies is not taken
    // for silent.
    client->FArrived += int64_t(bytes);
    // The status line of an HTTP reply: the server that gives it, which a
    // redirection refused later names.
    if (bytes >= 5 && std::memcmp(data, "HTTP/", 5) == 0) client->FReplyingHost = client->ServerHost();
    return bytes;
}

size_t TNetworkClient::WriteCallback(char* data, size_t size, size_t count, void* self) {
    auto* client = static_cast<TNetworkClient*>(self);
    const size_t bytes = size * count;
    client->FArrived += int64_t(bytes);
    // A size request has no destination: its bytes are counted and dropped.
    if (!client->FDestination) return bytes; // what a request without a body reports
    try {
        if (!client->FWorkBegun) {
            client->FWorkBegun = true;
            // OnWorkBegin fires on the first body data, with the announced length or -1.
            if (client->OnWorkBegin) client->OnWorkBegin(client->AnnouncedLength());
        }
        // Checked before writing, so the destination never holds more than MaxBytes. With 90
        // received, a limit of 100 and a 20-byte piece, nothing of the piece is written. Returning
        // 0 makes libcurl end with a write error.
        if (client->MaxBytes > 0 && client->FReceived + int64_t(bytes) > client->MaxBytes) {
            client->FTooLarge = true;
            return 0;
        }
        // Cleared so that a stale errno is not reported; if Write sets none, the message gives no
        // reason.
        errno = 0;
        if (client->FDestination->Write(data, int64_t(bytes)) != int64_t(bytes)) {
            client->FWriteErrno = errno;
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

// A non-zero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK.
int TNetworkClient::ProgressCallback(void* self, int64_t, int64_t, int64_t, int64_t) {
    // OnIdle runs between the steps of the transfer; here only a stop counts.
    return static_cast<TNetworkClient*>(self)->FAbort ? 1 : 0;
}

// ---- THTTPClient

THTTPClient::THTTPClient() = default;

THTTPClient::~THTTPClient() {
    // libcurl keeps a pointer to the header list rather than a copy, so the list lives as long as
    // the client.
    curl_slist_free_all(static_cast<curl_slist*>(FHeaders));
}

void THTTPClient::PrepareHTTP(const QString& url, TStream* destination) {
    CURL* curl = Handle(PrepareTransfer(destination));
    curl_easy_setopt(curl, CURLOPT_URL, url.toUtf8().constData());
    // Only HTTP and HTTPS are fetched, also after a redirection; any other target ends in
    // CURLE_UNSUPPORTED_PROTOCOL, which FailureSentence explains.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 15L);
    // A status of 400 or more fails the transfer, so an error page is never saved as the file.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    if (!FCookiesEnabled) {
        // Starts the cookie engine once; it outlives the option resets of
        // later transfers. (A cookie file name would be kept, and lost, on
        // every reset.)
        curl_easy_setopt(curl, CURLOPT_COOKIELIST, "");
        FCookiesEnabled = true;
    }
    curl_easy_setopt(curl, CURLOPT_USERAGENT, UserAgent.toUtf8().constData());
    // The old list is no longer referenced by the handle, which PrepareTransfer has reset, and it
    // is replaced for each transfer.
    curl_slist_free_all(static_cast<curl_slist*>(FHeaders));
    FHeaders = curl_slist_append(nullptr, (QStringLiteral("Accept: ") + Accept).toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(FHeaders));
}

void THTTPClient::Get(const QString& url, TStream& destination) {
    PrepareHTTP(url, &destination);
    Perform();
}

// A HEAD request with no destination, so MaxBytes is not set for it; gives the announced length or
// -1.
int64_t THTTPClient::ContentLength(const QString& url) {
    PrepareHTTP(url, nullptr);
    curl_easy_setopt(Handle(FCurl), CURLOPT_NOBODY, 1L);
    Perform();
    return AnnouncedLength();
}

// ---- TFTPClient

void TFTPClient::PrepareFTP(const TFTPDownloadSettings& location, TStream* destination) {
    // The address is built before the handle is reset, so an invalid location throws with the
    // client untouched.
    const QByteArray address = FTPAddress(location);
    CURL* curl = Handle(PrepareTransfer(destination));
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    // Only IPv4 addresses are used.
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE, long(CURL_IPRESOLVE_V4));
    // A single CWD to the whole folder, then the file is fetched.
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    // Binary mode, so the installer's bytes are not changed by line-ending conversion.
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
    // The login is set only when a name is given; without one libcurl logs in anonymously.
    if (!location.FTPLoginName.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, location.FTPLoginName.toUtf8().constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, location.FTPPassword.toUtf8().constData());
    }
    if (OnStatus) OnStatus(QStringLiteral("Connecting to %1.").arg(ShownFTPHost(location.FTPHost)));
}

// With NOBODY libcurl asks the FTP server for the file's size, and -1 means it is unknown.
// "Disconnected." is reported only when Perform did not throw.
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
