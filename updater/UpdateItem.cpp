/*
 * Fills each watched application's record from two sources, and keeps the list that fetches
 * documents for those records. The installed file's version strings go in through
 * TakeCurrentInformation, either at once or after a package lookup answered later on context's
 * thread. The fetched XML document goes in through ProcessUpdateInformation, which also decides
 * UpdateAvailable. TUpdateItemList::ParseUpdateFile fetches into the item's UpdateInformation,
 * parses it and records any failure in NetworkError and LastError. The list's constructor turns
 * the clients' byte counts into HTTPProgress and FTPProgress percentages.
 */
#include "updater/UpdateItem.h"

#include "platform/Exceptions.h"
#include "updater/UpdateHelpers.h"
#include "updater/VersionInformation.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <optional>
#include <pugixml.hpp>

namespace {

// "True" or "False" in any case, or a number (0 is False).
std::optional<bool> TextToBool(const QString& text) {
    // Numbers are tried first, so "1" and "2.5" give true while "0" and "0.0" give false. An empty
    // text matches nothing and gives nullopt.
    const QString t = text.trimmed();
    bool isNumber = false;
    const double value = t.toDouble(&isNumber);
    if (isNumber) return value != 0;
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
    return std::nullopt;
}

// The text of the root's first direct child of that name, whatever its case.
std::optional<QString> ElementText(const pugi::xml_node& root, const char* name) {
    const QString wanted = QLatin1String(name);
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        if (QString::fromUtf8(child.name()).compare(wanted, Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(child.text().get());
    }
    return std::nullopt;
}

// A missing element keeps the field's value, while a present one replaces it, even with empty
// text.
void Assign(QString& field, const std::optional<QString>& value) {
    if (value) field = *value;
}

} // namespace

// ---- TUpdateItem

bool TUpdateItem::ProcessUpdateInformation(QString* error) {
    auto fail = [error](const QString& reason) {
        if (error) *error = reason;
        return false;
    };

    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(UpdateInformation.Memory(), size_t(UpdateInformation.Size()),
                             pugi::parse_default | pugi::parse_trim_pcdata);
    // A document without a root element gets past this check so that the next check reports it
    // with its own message.
    if (!parsed && parsed.status != pugi::status_no_document_element)
        return fail(QStringLiteral("The update information is not a valid XML document: %1")
                        .arg(QString::fromUtf8(parsed.description())));
    const pugi::xml_node root = document.document_element();
    if (!root) return fail(QStringLiteral("The update information has no root element."));

    // Everything is checked before anything is taken, so that a malformed
    // value leaves the item as it was.
    std::optional<bool> silentInstall;
    // An empty SilentInstall element fails too, because empty text is neither a number nor True or
    // False.
    if (const auto text = ElementText(root, "SilentInstall")) {
        silentInstall = TextToBool(*text);
        if (!silentInstall) return fail(QStringLiteral("'%1' is not a valid boolean value").arg(*text));
    }
    // Without the element the size stays 0 and is still written below. Fields set through Assign
    // behave differently: they keep their values.
    int64_t updateFileSize = 0;
    if (const auto text = ElementText(root, "UpdateFileSize")) {
        bool ok = false;
        updateFileSize = text->trimmed().toLongLong(&ok, 10);
        if (!ok) return fail(QStringLiteral("'%1' is not a valid integer value").arg(*text));
    }

    Assign(Company, ElementText(root, "Company"));
    Assign(LatestVersion, ElementText(root, "Version"));
    Assign(URLLatestVersionFile, ElementText(root, "URLUpdateFile"));
    Assign(URLUpdatePage, ElementText(root, "URLUpdatePage"));
    Assign(CopyRight, ElementText(root, "Copyright"));
    if (silentInstall) SilentInstall = *silentInstall;
    Assign(SilentInstallFlag, ElementText(root, "SilentInstallFlag"));
    Assign(FTPDownload.FTPHost, ElementText(root, "DownloadFTPHost"));
    Assign(FTPDownload.FTPFolder, ElementText(root, "DownloadFTPFolder"));
    Assign(FTPDownload.FTPFileName, ElementText(root, "DownloadFTPFileName"));
    Assign(FTPDownload.FTPLoginName, ElementText(root, "DownloadFTPLoginName"));
    if (const auto text = ElementText(root, "DownloadFTPPassword"))
        FTPDownload.FTPPassword = DecodeBase36Text(*text);
    if (const auto text = ElementText(root, "DownloadProtocol")) {
        // The comparison is done in upper case, so "http" and "Ftp" are accepted. Any other name
        // leaves DownloadProtocol as it was.
        const QString protocol = text->toUpper();
        if (protocol == QLatin1String("HTTP"))
            DownloadProtocol = uidpHTTP;
        else if (protocol == QLatin1String("FTP"))
            DownloadProtocol = uidpFTP;
    }
    UpdateFileSize = updateFileSize;
    Assign(UpdateFileMD5, ElementText(root, "UpdateFileMD5"));
    // "ApplicationName" is not taken: the registry's name is the one the list
    // shows and by which a finished installer finds its item.

    if (LatestVersion == QLatin1String("Unknown version"))
        UpdateAvailable = uiuaUnknown;
    else
        UpdateAvailable = IsNewerVersion(CurrenVersion, LatestVersion) ? uiuaTrue : uiuaFalse;
    return true;
}

bool TUpdateItem::ProcessCurrentInformation() {
    // A missing or non-regular file, or a file whose version strings cannot be read, leaves the
    // item unchanged. The result is true in every case.
    if (FileName.isEmpty() || !QFileInfo(FileName).isFile()) return true;
    TEXEVersionData data;
    if (TryReadVersionStrings(FileName, data)) TakeCurrentInformation(data);
    return true;
}

bool TUpdateItem::ProcessCurrentInformationLater(QObject* context,
                                                 std::function<void(TUpdateItem&)> changed) {
    if (FileName.isEmpty() || !QFileInfo(FileName).isFile()) return false;
    TEXEVersionData data;
    // Only pevNotPE goes on to the package lookup. pevRead takes the strings and
    // pevNoVersionInformation takes nothing, and both end with no later answer.
    switch (ReadFileVersionStrings(FileName, data)) {
    case pevRead:
        TakeCurrentInformation(data);
        return false;
    case pevNoVersionInformation:
        return false;
    case pevNotPE:
        break;
    }
    bool owned = false;
    // An answer that is known without the worker ends here, and owned decides whether its strings
    // are taken.
    if (KnownPackageVersionStrings(FileName, owned, data)) {
        if (owned) TakeCurrentInformation(data);
        return false;
    }
    // The lookup is counted until the callback runs, so that LookupPending and
    // TUpdateItemList::LookupsPending report the wait.
    ++FLookupsPending;
    // The callback holds only a weak reference to FAlive. When the item is destroyed, its
    // shared_ptr goes with it, and expired tells the callback that this may no longer be touched.
    const std::weak_ptr<int> alive = FAlive;
    ReadPackageVersionStringsLater(
        FileName, context,
        [this, alive, changed = std::move(changed)](bool owned, const TEXEVersionData& data) {
            if (alive.expired()) return; // the item has gone meanwhile
            --FLookupsPending;
            if (owned) {
                TakeCurrentInformation(data);
                // The document read before still has the last word.
                if (Parsed) ProcessUpdateInformation();
            }
            // changed runs even when the file is not owned, so the caller still learns that the
            // wait is over.
            if (changed) changed(*this);
        });
    return true;
}

void TUpdateItem::TakeCurrentInformation(const TEXEVersionData& data) {
    // A file that names no version keeps what the registry said: an empty
    // version would count as older than any and flag an update for good.
    if (!data.FileVersion.isEmpty()) CurrenVersion = data.FileVersion;
    // Unlike the version, these three fields are taken even when empty, so they replace what the
    // registry or an earlier document gave.
    Description = data.FileDescription;
    Company = data.CompanyName;
    CopyRight = data.LegalCopyright;
}

// ---- TUpdateItemList

uint32_t TransferPercent(int64_t count, int64_t max) {
    // A max of 0 or below means the size is unknown. For example, a count of 512 with a max of
    // 2048 gives 25, and a count past max is clamped to 100.
    if (max <= 0) return 0;
    return uint32_t(std::clamp(std::nearbyint(double(count) / double(max) * 100.0), 0.0, 100.0));
}

TUpdateItemList::TUpdateItemList() {
    HTTP.MaxBytes = MaxUpdateInformationSize;
    // Each client's begin callback stores the announced size and restarts at 0. OnWork divides the
    // running count by that size, and the end callback sets 100 whatever size was announced.
    HTTP.OnWorkBegin = [this](int64_t max) {
        HTTPProgressMax = max;
        HTTPProgress = 0;
    };
    HTTP.OnWork = [this](int64_t count) { HTTPProgress = TransferPercent(count, HTTPProgressMax); };
    HTTP.OnWorkEnd = [this] { HTTPProgress = 100; };
    FTP.OnWorkBegin = [this](int64_t max) {
        FTPProgressMax = max;
        FTPProgress = 0;
    };
    FTP.OnWork = [this](int64_t count) { FTPProgress = TransferPercent(count, FTPProgressMax); };
    FTP.OnWorkEnd = [this] { FTPProgress = 100; };
    FTP.OnStatus = [this](const QString& status) { FTPStatus = status; };
}

void TUpdateItemList::Clear() {
    FList.clear();
}

void TUpdateItemList::Delete(int index) {
    // This call is made for its range check: an index out of range raises EListError before erase
    // can run.
    Item(index);
    FList.erase(FList.begin() + index);
}

int TUpdateItemList::Add(std::unique_ptr<TUpdateItem> item) {
    FList.push_back(std::move(item));
    return Count() - 1;
}

TUpdateItem* TUpdateItemList::Item(int index) const {
    if (index < 0 || index >= Count()) throw EListError(ListIndexErrorText(index));
    return FList[size_t(index)].get();
}

int TUpdateItemList::SearchItem(const QString& name) const {
    for (int i = 0; i < Count(); ++i)
        if (FList[size_t(i)]->Name == name) return i;
    return -1;
}

bool TUpdateItemList::LookupsPending() const {
    return std::any_of(FList.begin(), FList.end(), [](const auto& item) { return item->LookupPending(); });
}

void TUpdateItemList::ParseUpdateFile(int index) {
    TUpdateItem& item = *Item(index);
    NetworkError.clear();
    TMemoryStream received;
    try {
        // The URL is percent-encoded first, and any escapes already in it are kept. Only
        // ETransferError is caught here, so on that failure the previous UpdateInformation stays
        // while Parsed turns false.
        HTTP.Get(URLPercentEncode(item.URLUpdateInformationFile), received);
    } catch (const ETransferError& e) {
        NetworkError = e.Message();
        item.Parsed = false;
        item.LastError = NetworkError;
        return;
    }
    item.UpdateInformation.Clear();
    item.UpdateInformation.CopyFrom(received, 0);
    item.UpdateInformation.SetPosition(0);
    // The reason for a parse failure is written into NetworkError through the pointer, and a
    // failed parse leaves the item's fields as they were.
    item.Parsed = item.ProcessUpdateInformation(&NetworkError);
    item.LastError = item.Parsed ? QString() : NetworkError;
}

int64_t TUpdateItemList::GetDownloadFileSize(int index) {
    TUpdateItem& item = *Item(index);
    NetworkError.clear();
    // For HTTP, the server is asked for the URL's content length. For FTP, the size is asked for
    // using the item's FTPDownload settings rather than a URL. Negative answers become 0.
    try {
        if (item.DownloadProtocol == uidpHTTP)
            return std::max<int64_t>(0, HTTP.ContentLength(URLPercentEncode(item.URLLatestVersionFile)));
        return std::max<int64_t>(0, FTP.Size(item.FTPDownload));
    } catch (const ETransferError& e) {
        NetworkError = e.Message();
        return 0;
    }
}
