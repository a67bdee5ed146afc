/*
 * Drives TUpdateItem through fed update documents and installed program files, and checks
 * TUpdateItemList's ownership and lookup and TransferPercent's rounding. Process loads a document
 * into the item's UpdateInformation stream, rewinds it and parses it. Calling it repeatedly on one
 * item therefore shows which fields carry over from one document to the next. The tests cover tag
 * matching, the update-available decision, rejection of malformed documents with no partial
 * changes, very deep nesting, and the version resources of fixture executables.
 */
#include "TestSupport.h"
#include "UpdaterTestSupport.h"
#include "platform/Exceptions.h"
#include "updater/UpdateHelpers.h"
#include "updater/UpdateItem.h"

#include <gtest/gtest.h>

namespace {

// Clear drops the previous document before writing. SetPosition(0) rewinds so that
// ProcessUpdateInformation reads from the new document's start. The optional error receives the
// failure text.
bool Process(TUpdateItem& item, const QByteArray& document, QString* error = nullptr) {
    item.UpdateInformation.Clear();
    item.UpdateInformation.Write(document.constData(), document.size());
    item.UpdateInformation.SetPosition(0);
    return item.ProcessUpdateInformation(error);
}

// Tag names appear here in mixed case, values carry blanks and entities, and a second Version tag
// follows the first. This lets the reading test prove case-insensitive matching, trimming, entity
// decoding and first-match-wins.
const QByteArray FullDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<Update>
  <ApplicationName>Other name</ApplicationName>
  <company>Kelvane &amp; Co</company>
  <VERSION> 2.1.0.7 </VERSION>
  <URLUpdateFile>http://example.invalid/my%20setup.exe</URLUpdateFile>
  <URLUpdatePage>http://example.invalid/news.html</URLUpdatePage>
  <Copyright>(c) Kelvane</Copyright>
  <SilentInstall>true</SilentInstall>
  <SilentInstallFlag>/S</SilentInstallFlag>
  <DownloadFTPHost>ftp.example.invalid</DownloadFTPHost>
  <DownloadFTPFolder>pub</DownloadFTPFolder>
  <DownloadFTPFileName>setup.bin</DownloadFTPFileName>
  <DownloadFTPLoginName>user</DownloadFTPLoginName>
  <DownloadFTPPassword>43B3</DownloadFTPPassword>
  <DownloadProtocol>ftp</DownloadProtocol>
  <UpdateFileSize>123456</UpdateFileSize>
  <UpdateFileMD5>0cc175b9c0f1b6a831c399e269772661</UpdateFileMD5>
  <Version>9.9</Version>
</Update>)";

} // namespace

TEST(UpdateItem, ReadsEveryValueOfTheDocument) {
    TUpdateItem item;
    item.Name = QStringLiteral("Registry name");
    item.CurrenVersion = QStringLiteral("2.0");
    ASSERT_TRUE(Process(item, FullDocument));
    EXPECT_EQ(item.Name, QStringLiteral("Registry name"));
    EXPECT_EQ(item.Company, QStringLiteral("Kelvane & Co"));
    EXPECT_EQ(item.LatestVersion, QStringLiteral("2.1.0.7")); // the first "Version", trimmed
    EXPECT_EQ(item.URLLatestVersionFile, QStringLiteral("http://example.invalid/my%20setup.exe"));
    EXPECT_EQ(item.URLUpdatePage, QStringLiteral("http://example.invalid/news.html"));
    EXPECT_EQ(item.CopyRight, QStringLiteral("(c) Kelvane"));
    EXPECT_TRUE(item.SilentInstall);
    EXPECT_EQ(item.SilentInstallFlag, QStringLiteral("/S"));
    EXPECT_EQ(item.FTPDownload.FTPHost, QStringLiteral("ftp.example.invalid"));
    EXPECT_EQ(item.FTPDownload.FTPFolder, QStringLiteral("pub"));
    EXPECT_EQ(item.FTPDownload.FTPFileName, QStringLiteral("setup.bin"));
    EXPECT_EQ(item.FTPDownload.FTPLoginName, QStringLiteral("user"));
    EXPECT_EQ(item.FTPDownload.FTPPassword, QStringLiteral("pw"));
    EXPECT_EQ(item.DownloadProtocol, uidpFTP);
    EXPECT_EQ(item.UpdateFileSize, 123456);
    EXPECT_EQ(item.UpdateFileMD5, QStringLiteral("0cc175b9c0f1b6a831c399e269772661"));
    EXPECT_EQ(item.UpdateAvailable, uiuaTrue);
}

// The second document names an unknown protocol, "sftp", which leaves uidpFTP in place, and "0"
// reads as false. Fields the document lacks keep their values, except UpdateFileSize, which drops
// to 0.
TEST(UpdateItem, LaterDocumentsKeepValuesTheyLackButResetTheSize) {
    TUpdateItem item;
    ASSERT_TRUE(Process(item, FullDocument));
    ASSERT_TRUE(
        Process(item, "<u><DownloadProtocol>sftp</DownloadProtocol><SilentInstall>0</SilentInstall></u>"));
    EXPECT_EQ(item.DownloadProtocol, uidpFTP);
    EXPECT_FALSE(item.SilentInstall);
    EXPECT_EQ(item.LatestVersion, QStringLiteral("2.1.0.7"));
    EXPECT_EQ(item.URLUpdatePage, QStringLiteral("http://example.invalid/news.html"));
    EXPECT_EQ(item.UpdateFileSize, 0);
    // Protocol names match regardless of case.
    ASSERT_TRUE(Process(item, "<u><DownloadProtocol>Http</DownloadProtocol></u>"));
    EXPECT_EQ(item.DownloadProtocol, uidpHTTP);
}

TEST(UpdateItem, DecidesWhetherAnUpdateIsAvailable) {
    const struct {
        const char* installed;
        const char* document;
        // Version text that is not a version gives uiuaUnknown rather than a comparison result.
        TUpdateItemUpdateAvailable state;
    } cases[] = {
        {"1.0", "<u><Version>1.1</Version></u>", uiuaTrue},
        {"1.0.0.5", "<u><Version>1.0.0.5</Version></u>", uiuaFalse},
        {"2.0", "<u><Version>1.9</Version></u>", uiuaFalse},
        {"1.0", "<u><Version>Unknown version</Version></u>", uiuaUnknown},
        {"1.0", "<u/>", uiuaFalse}, // compares the new item's "Unknown", that is 0
    };
    // A fresh item for each row keeps earlier rows' versions out of the decision.
    for (const auto& c : cases) {
        TUpdateItem item;
        item.CurrenVersion = QLatin1String(c.installed);
        ASSERT_TRUE(Process(item, c.document)) << c.document;
        EXPECT_EQ(item.UpdateAvailable, c.state) << c.installed << " " << c.document;
    }
}

TEST(UpdateItem, MalformedDocumentsChangeNothing) {
    const struct {
        const char* document;
        const char* error;
    } cases[] = {
        {"", "The update information has no root element."},
        {"<!-- nothing -->", "The update information has no root element."},
        {"not xml at all", "The update information has no root element."},
        {"<u><Version>3.0</Version>",
         "The update information is not a valid XML document: Start-end tags mismatch"},
        {"<u><Version>3.0</Version><SilentInstall>maybe</SilentInstall></u>",
         "'maybe' is not a valid boolean value"},
        {"<u><Version>3.0</Version><UpdateFileSize>12 KB</UpdateFileSize></u>",
         "'12 KB' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        TUpdateItem item;
        ASSERT_TRUE(Process(item, FullDocument));
        QString error;
        EXPECT_FALSE(Process(item, c.document, &error)) << c.document;
        EXPECT_EQ(error, QLatin1String(c.error)) << c.document;
        EXPECT_EQ(item.LatestVersion, QStringLiteral("2.1.0.7")) << c.document;
        EXPECT_EQ(item.UpdateFileSize, 123456) << c.document;
    }
}

// Two hundred thousand levels of unknown elements must neither fail the read nor hide the Version
// that comes before them.
TEST(UpdateItem, DeeplyNestedDocumentIsReadWithoutRecursion) {
    QByteArray document = "<u><Version>5.0</Version>";
    for (int i = 0; i < 200000; ++i)
        document += "<a>";
    for (int i = 0; i < 200000; ++i)
        document += "</a>";
    document += "</u>";
    TUpdateItem item;
    ASSERT_TRUE(Process(item, document));
    EXPECT_EQ(item.LatestVersion, QStringLiteral("5.0"));
}

// The installed file's version information replaces the registry's values;
// a file without any, or one that names no version, keeps the registry's
// version (an empty one would flag an update for good).
TEST(UpdateItem, InstalledFileVersionReplacesTheRegistryVersion) {
    TTestHome home;
    const QString fixtures = QStringLiteral(NORVENT_UPDATER_FIXTURES);
    const QString plain = home.File(QStringLiteral("program"));
    ASSERT_TRUE(WriteWholeFile(plain, "binary"));
    // Builds a copy of versioned.exe whose UTF-16 "FileVersion" key has its last character changed
    // to 'X'. The file keeps its other version strings but names no version. Replacing with a key
    // of equal length keeps every offset in the resource unchanged. ASSERT_GT makes sure the key
    // was found before it is replaced.
    QByteArray unnamed = ReadWholeFile(fixtures + QStringLiteral("/versioned.exe"));
    // The key "FileVersion" as the resource spells it, in UTF-16.
    const QByteArray wide(reinterpret_cast<const char*>(u"FileVersion"), 22);
    ASSERT_GT(unnamed.indexOf(wide), 0);
    QByteArray otherKey = wide;
    otherKey[otherKey.size() - 2] = 'X';
    unnamed.replace(wide, otherKey);
    const QString withoutVersion = home.File(QStringLiteral("unnamed.exe"));
    ASSERT_TRUE(WriteWholeFile(withoutVersion, unnamed));

    const struct {
        QString file;
        QString version, company, description, copyright;
    } cases[] = {
        {fixtures + QStringLiteral("/versioned.exe"), QStringLiteral("2.4.1.7"),
         QStringLiteral("Kelvane Test Works"), QStringLiteral("Sample Tool"),
         QStringLiteral("(c) Kelvane Test Works")},
        // The first translation's strings; that table names no copyright.
        {fixtures + QStringLiteral("/versioned64.exe"), QStringLiteral("3.0.0.12"),
         QStringLiteral("Kelvane Prüfwerk"), QStringLiteral("Beispiel"), QString()},
        {withoutVersion, QStringLiteral("1.5"), QStringLiteral("Kelvane Test Works"),
         QStringLiteral("Sample Tool"), QStringLiteral("(c) Kelvane Test Works")},
        {fixtures + QStringLiteral("/unversioned.exe"), QStringLiteral("1.5"),
         QStringLiteral("From the registry"), QString(), QString()},
        {plain, QStringLiteral("1.5"), QStringLiteral("From the registry"), QString(), QString()},
        {home.File(QStringLiteral("gone")), QStringLiteral("1.5"), QStringLiteral("From the registry"),
         QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        TUpdateItem item;
        item.FileName = c.file;
        item.CurrenVersion = QStringLiteral("1.5");
        item.Company = QStringLiteral("From the registry");
        EXPECT_TRUE(item.ProcessCurrentInformation());
        EXPECT_EQ(item.CurrenVersion, c.version);
        EXPECT_EQ(item.Company, c.company);
        EXPECT_EQ(item.Description, c.description);
        EXPECT_EQ(item.CopyRight, c.copyright);
    }
}

// Duplicate names are accepted, and SearchItem returns the first match, comparing with case.
// Delete shifts later items down one index. Out-of-range indexes throw EListError.
TEST(UpdateItemList, OwnsAndFindsItems) {
    TUpdateItemList list;
    for (const char* name : {"Alpha", "Beta", "Alpha"}) {
        auto item = std::make_unique<TUpdateItem>();
        item->Name = QLatin1String(name);
        list.Add(std::move(item));
    }
    EXPECT_EQ(list.SearchItem(QStringLiteral("Alpha")), 0);
    EXPECT_EQ(list.SearchItem(QStringLiteral("beta")), -1);
    list.Delete(0);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.SearchItem(QStringLiteral("Beta")), 0);
    EXPECT_EQ(list.SearchItem(QStringLiteral("Alpha")), 1);
    EXPECT_THROW(list.Item(2), EListError);
    EXPECT_THROW(list.Delete(-1), EListError);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

// The share is rounded half to even: 1/200 is 0.5, giving 0, and 3/200 is 1.5, giving 2. A
// negative total gives 0, and an amount above the total is capped at 100.
TEST(UpdateItemList, TransferPercent) {
    EXPECT_EQ(TransferPercent(50, 200), 25u);
    EXPECT_EQ(TransferPercent(1, 200), 0u); // 0.5 rounds to even
    EXPECT_EQ(TransferPercent(3, 200), 2u); // 1.5 rounds to even
    EXPECT_EQ(TransferPercent(10, -1), 0u); // no size announced
    EXPECT_EQ(TransferPercent(300, 200), 100u);
}
