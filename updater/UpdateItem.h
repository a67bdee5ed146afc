#pragma once
// The watched applications: what the registry, the installed file and the
// fetched update information say about each, and the list that owns them
// together with the clients that fetch the documents.

#include "platform/Registry.h"
#include "platform/Streams.h"
#include "updater/NetworkClients.h"
#include "updater/VersionInformation.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

enum TUpdateItemUpdateAvailable { uiuaUnknown = 0, uiuaTrue = 1, uiuaFalse = 2 };
enum TUpdateItemDownloadProtocol { uidpHTTP = 0, uidpFTP = 1 };

class TUpdateItem {
public:
    TUpdateItem() = default;
    TUpdateItem(const TUpdateItem&) = delete;
    TUpdateItem& operator=(const TUpdateItem&) = delete;

    // Reads UpdateInformation as the update-information document and sets
    // the fields and UpdateAvailable. A document that is not XML, has no root
    // element or holds a malformed value changes nothing and gives false,
    // with the reason in error when given.
    bool ProcessUpdateInformation(QString* error = nullptr);
    // Takes version, description, company and copyright from the installed
    // file when it exists and carries version information; the registry's
    // version stays when the file names none.
    bool ProcessCurrentInformation();
    // The same without waiting for the package database: a native file's
    // package is looked up on a worker thread, and its answer is taken on
    // context's thread when it comes (the update information read before
    // then compared again), followed by changed; nothing happens when the
    // item has gone by then. True when such an answer is still to come.
    bool ProcessCurrentInformationLater(QObject* context, std::function<void(TUpdateItem&)> changed);
    bool LookupPending() const { return FLookupsPending > 0; }

    QString Name;
    QString Company;
    QString CurrenVersion;
    QString LatestVersion = QStringLiteral("Unknown");
    QString Folder;
    QString FileName;
    QString Description;
    QString CopyRight;
    QString URLUpdateInformationFile;
    QString URLUpdatePage;
    QString URLLatestVersionFile;
    bool SilentInstall = false;
    QString SilentInstallFlag;
    bool Parsed = false;
    TMemoryStream UpdateInformation;
    bool CheckNewVersion = true;
    TFTPDownloadSettings FTPDownload;
    TUpdateItemDownloadProtocol DownloadProtocol = uidpHTTP;
    TUpdateItemUpdateAvailable UpdateAvailable = uiuaUnknown;
    int64_t UpdateFileSize = 0;
    QString UpdateFileMD5;
    TRegistryRoot RegistryRoot = HKEY_NONE;
    QString RegistryKey;
    QString IconFileName;
    // Why the last fetch or reading of the update information failed; empty
    // when it succeeded or none was made.
    QString LastError;

private:
    void TakeCurrentInformation(const TEXEVersionData& data);
    int FLookupsPending = 0;
    // Lives as long as the item: a late answer finds out whether it still may.
    std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};

class TUpdateItemList {
public:
    // Update-information documents larger than this are refused.
    static constexpr int64_t MaxUpdateInformationSize = 4 * 1024 * 1024;

    TUpdateItemList();
    TUpdateItemList(const TUpdateItemList&) = delete;
    TUpdateItemList& operator=(const TUpdateItemList&) = delete;

    void Clear();
    void Delete(int index); // raises EListError for an index out of range
    int Add(std::unique_ptr<TUpdateItem> item);
    TUpdateItem* Item(int index) const; // raises EListError for an index out of range
    int Count() const { return int(FList.size()); }
    // The first item named exactly so (case matters); -1 when none is.
    int SearchItem(const QString& name) const;
    // Whether an item still waits for what its installed file's package says.
    bool LookupsPending() const;

    // Fetches and reads the item's update information. The outcome is in
    // the item's Parsed; the reason of a failure in NetworkError.
    void ParseUpdateFile(int index);
    // The installer's size as its server announces it; 0 when unknown.
    int64_t GetDownloadFileSize(int index);

    THTTPClient HTTP;
    int64_t HTTPProgressMax = 0;
    TFTPClient FTP;
    int64_t FTPProgressMax = 0;
    QString FTPStatus;
    uint32_t HTTPProgress = 0;
    uint32_t FTPProgress = 0;
    QString NetworkError;

private:
    std::vector<std::unique_ptr<TUpdateItem>> FList;
};

// Percent of count in max, 0 while max is unknown, never above 100.
uint32_t TransferPercent(int64_t count, int64_t max);
