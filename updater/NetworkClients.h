#pragma once
// HTTP and FTP clients of the updater, on libcurl. Transfers block the
// calling thread; OnIdle lets a window keep answering meanwhile. Peers and
// host names are verified, HTTP errors fail the transfer, and a connection
// that does not come up, stalls or drags on is given up after the time-outs.

#include "platform/Exceptions.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>

class TStream;

// A failed transfer; the message is the one to show or keep.
PELLATRIX_DECLARE_EXCEPTION(ETransferError, Exception)

// Where an installer lies on an FTP server and the login to it.
struct TFTPDownloadSettings {
    QString FTPHost; // a host name or address, optionally followed by ":port"
    QString FTPFolder;
    QString FTPFileName;
    QString FTPLoginName; // empty: anonymous
    QString FTPPassword;  // plain text; never put into an address
};

class TNetworkClient {
public:
    TNetworkClient();
    virtual ~TNetworkClient();
    TNetworkClient(const TNetworkClient&) = delete;
    TNetworkClient& operator=(const TNetworkClient&) = delete;

    // Transfer events: begin with the announced size (-1 when none), then the
    // byte count so far after every piece, then end (also after a failure).
    std::function<void(int64_t workCountMax)> OnWorkBegin;
    std::function<void(int64_t workCount)> OnWork;
    std::function<void()> OnWorkEnd;
    std::function<void(const QString& status)> OnStatus;
    // Called every IdleIntervalMilliseconds or sooner while a transfer runs,
    // also while no data comes; never from inside one of the other events.
    std::function<void()> OnIdle;
    static constexpr int IdleIntervalMilliseconds = 20;

    long ConnectTimeoutSeconds = 30;
    // A transfer slower than one byte a second for this long is given up.
    long LowSpeedTimeSeconds = 60;
    // The whole transfer, from the connection on, ends after this long,
    // however steadily a server drips its reply; 0: no limit.
    long TimeoutSeconds = 120;
    // A transfer that brings less than this many bytes a second on average
    // over any RateWindowSeconds from its start is given up; 0: no minimum.
    // It holds for every step (a size request, an FTP server's greeting and
    // replies), headers and replies counting as they come. Time spent in
    // OnIdle (a nested dialog, another transfer) is not counted against the
    // server.
    int64_t MinimumBytesPerSecond = 0;
    long RateWindowSeconds = 60;
    // Received bodies larger than this fail the transfer; 0: no limit.
    int64_t MaxBytes = 0;

    // Stops the running transfer, which then raises ETransferError. Safe
    // from the events and from other threads.
    void Abort() { FAbort = true; }
    // Stops the running transfer and refuses every later one: the program
    // is ending. Safe from the events and from other threads.
    void Close() {
        FClosed = true;
        FAbort = true;
    }
    // Whether a transfer runs. Events let other work in meanwhile; a second
    // transfer on the same client then fails at once with ETransferError.
    bool InTransfer() const { return FInTransfer; }
    // Whether the last transfer failed because its reply outgrew MaxBytes.
    bool TooLarge() const { return FTooLarge; }

protected:
    // Sets the options every transfer shares; returns the easy handle.
    void* PrepareTransfer(TStream* destination);
    // Runs the prepared transfer; raises ETransferError.
    void Perform();
    int64_t AnnouncedLength() const;
    void* FCurl = nullptr;

private:
    static size_t WriteCallback(char* data, size_t size, size_t count, void* self);
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* self);
    static int ProgressCallback(void* self, int64_t, int64_t, int64_t, int64_t);
    // Runs the prepared transfer to its end; libcurl's result code.
    int RunTransfer();
    // What a failed transfer is told by: a sentence, never the library's
    // own wording.
    QString FailureSentence(int result) const;
    // The sentence for a server that sent less than bytesPerSecond a second
    // over seconds.
    QString TooSlowSentence(int64_t bytesPerSecond, long seconds) const;
    // The host of the transfer's address (never a login), and "The server"
    // with it, as failures name it.
    QString ServerHost() const;
    QString Server() const;
    char FErrorBuffer[256] = {};
    TStream* FDestination = nullptr;
    int64_t FReceived = 0;
    int64_t FArrived = 0; // everything the server sent: headers, replies and data
    bool FWorkBegun = false;
    bool FTooLarge = false;
    bool FWriteFailed = false;
    int FWriteErrno = 0;
    bool FTimedOut = false;
    bool FTooSlow = false;
    QString FReplyingHost; // the host of the last HTTP reply's address
    // The low-speed limit the library keeps for the transfer.
    int64_t FLowSpeedBytesPerSecond = 1;
    long FLowSpeedSeconds = 0;
    std::atomic<bool> FAbort{false};
    std::atomic<bool> FClosed{false};
    bool FInTransfer = false;
    std::exception_ptr FEventError;
};

// An address as it may be shown: without the user name, password or login
// options that the transfer would find in it. The address is read as the
// transfer reads it (escaped, by the same parser), so an escaped "/", "?" or
// "#" in a password does not end the login early. An address without a login
// comes back as it stands, one with a login escaped as the transfer sends
// it; one the transfer could not read loses everything up to its last "@".
QString AddressWithoutCredentials(const QString& address);
// The same, percent-decoded for reading; left escaped where an escape is
// malformed.
QString ShownAddress(const QString& address);
// "ftp://host/folder/file" as it may be shown: without a login in the host
// and without doubled "/".
QString FTPLocationText(const TFTPDownloadSettings& location);

class THTTPClient : public TNetworkClient {
public:
    THTTPClient();
    ~THTTPClient() override;

    QString UserAgent = QStringLiteral("Mozilla/3.0 (compatible; Indy Library)");
    QString Accept = QStringLiteral("text/html, */*");

    // GETs an http or https address (already escaped) into the stream,
    // following redirects.
    void Get(const QString& url, TStream& destination);
    // The length a HEAD request announces; -1 when the reply has none.
    int64_t ContentLength(const QString& url);

private:
    void PrepareHTTP(const QString& url, TStream* destination);
    void* FHeaders = nullptr;
    bool FCookiesEnabled = false;
};

class TFTPClient : public TNetworkClient {
public:
    // The size the server reports for the file; binary mode.
    int64_t Size(const TFTPDownloadSettings& location);
    // Downloads the file in binary mode into the stream.
    void Get(const TFTPDownloadSettings& location, TStream& destination);

private:
    void PrepareFTP(const TFTPDownloadSettings& location, TStream* destination);
};
