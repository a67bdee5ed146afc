#include "../LocalServers.h"
#include "../UpdaterTestSupport.h"
#include "TestSupport.h"
#include "platform/TextHelpers.h"
#include "updater/FormSettings.h"
#include "updater/FormUpdate.h"
#include "updater/MD5.h"
#include "updater/PlainMessages.h"
#include "updater/UpdateItem.h"
#include "updater/UpdaterSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <sys/mount.h>
#include <sys/resource.h>

namespace {

// Stands in for an installer: writes its arguments, one a line, beside itself.
const QByteArray InstallerScript = "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$0.ran\"\n";

QString Md5Hex(const QByteArray& bytes) {
    TMD5Context context;
    MD5Init(context);
    MD5Update(context, bytes.constData(), size_t(bytes.size()));
    return MD5DigestToHex(MD5Final(context));
}

struct TStartedInstaller {
    QString Program;
    QStringList Flags;
    QString ItemName;
    bool Elevate = true;
};

class UpdateDialog : public ::testing::Test {
protected:
    void SetUp() override {
        served = home.File(QStringLiteral("served"));
        downloads = home.File(QStringLiteral("downloads"));
        ASSERT_TRUE(QDir().mkpath(served));
        ASSERT_TRUE(QDir().mkpath(downloads));
        ASSERT_TRUE(WriteWholeFile(served + QStringLiteral("/my setup.sh"), InstallerScript));
        settings.EditDownloadFolder->setText(downloads);
        dialog.UpdateItemList = &list;
        dialog.FormSettings = &settings;
        dialog.StartInstaller = [this](const QString& program, const QStringList& flags, const QString& name,
                                       bool elevate) {
            started.push_back({program, flags, name, elevate});
        };
    }

    TUpdateItem& AddItem() {
        auto item = std::make_unique<TUpdateItem>();
        item->Name = QStringLiteral("Demo App");
        item->RegistryRoot = HKEY_CURRENT_USER;
        item->UpdateFileMD5 = Md5Hex(InstallerScript);
        TUpdateItem& result = *item;
        list.Add(std::move(item));
        return result;
    }

    void Open(int index) { Open(dialog, index); }
    // Shows the dialog for the item and waits until it is filled.
    static void Open(TFormUpdate& form, int index) {
        form.UpdateItemIndex = index;
        form.Startup = true;
        form.show();
        QElapsedTimer clock;
        clock.start();
        while ((form.Startup || form.Activating) && clock.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    bool StartHTTP() {
        if (server.StartHTTP(served)) return true;
        ADD_FAILURE() << qPrintable(server.Error);
        return false;
    }

    TTestHome home;
    TRecordingErrorSink errors;
    TScriptedPrompter prompter{{mrOk, mrOk, mrOk}};
    QString served, downloads;
    TLocalServer server;
    TUpdateItemList list;
    TFormSettings settings;
    TFormUpdate dialog;
    std::vector<TStartedInstaller> started;
};

} // namespace

TEST(UpdateFiles, DownloadPathTakesOnlyASafeName) {
    const struct {
        TUpdateItemDownloadProtocol protocol;
        const char* source;   // the address, or the FTP file name
        const char* expected; // empty: refused
    } cases[] = {
        {uidpHTTP, "http://h/pub/setup.exe", "/dl/setup.exe"},
        {uidpHTTP, "http://h/pub/my%20setup.exe", "/dl/my setup.exe"},
        {uidpHTTP, "http://h/a%25b.bin", "/dl/a%b.bin"},
        {uidpHTTP, "http://h/pub/", ""},
        {uidpHTTP, "http://h/..%2F..%2Fetc%2Fprofile", ""},
        {uidpHTTP, "http://h/%2e%2e", ""},
        {uidpHTTP, "http://h/x%5cy", ""},
        {uidpHTTP, "http://h/a%00b", ""},
        {uidpHTTP, "http://h/setup%E2%80%8B.exe", ""},   // zero-width space
        {uidpHTTP, "http://h/set%EF%BB%BFup.exe", ""},   // byte-order mark
        {uidpHTTP, "http://h/set%CD%8Fup.exe", ""},      // combining grapheme joiner
        {uidpHTTP, "http://h/setup%E2%80%A8.exe", ""},   // line separator
        {uidpHTTP, "http://h/setup%E2%80%A9.exe", ""},   // paragraph separator
        {uidpHTTP, "http://h/my%C2%A0setup.exe", ""},    // no-break space
        {uidpHTTP, "http://h/my%E2%80%AFsetup.exe", ""}, // narrow no-break space
        {uidpHTTP, "http://h/%20%20%20", ""},
        {uidpHTTP, "http://h/%20setup.exe", ""},
        {uidpHTTP, "http://h/setup.exe%20", ""},
        {uidpHTTP, "http://h/setup%F3%A0%80%81.exe", ""}, // a tag character
        {uidpHTTP, "http://h/setup-%C3%BC%E6%97%A5.exe", "/dl/setup-\xc3\xbc\xe6\x97\xa5.exe"},
        // Drawn as a slash or a backslash.
        {uidpHTTP, "http://h/a%EF%BC%8Fb.sh", ""},    // fullwidth solidus
        {uidpHTTP, "http://h/a%E2%88%95b.sh", ""},    // division slash
        {uidpHTTP, "http://h/a%E2%81%84b.sh", ""},    // fraction slash
        {uidpHTTP, "http://h/a%E2%A7%B8b.sh", ""},    // big solidus
        {uidpHTTP, "http://h/a%E2%95%B1b.sh", ""},    // box drawings diagonal
        {uidpHTTP, "http://h/a%CC%B8b.sh", ""},       // combining long solidus overlay
        {uidpHTTP, "http://h/a%EF%B9%A8b.sh", ""},    // small reverse solidus
        {uidpHTTP, "http://h/a%EF%BC%BCb.sh", ""},    // fullwidth reverse solidus
        {uidpHTTP, "http://h/a%E2%88%96b.sh", ""},    // set minus
        {uidpHTTP, "http://h/a%F0%9D%88%BAb.sh", ""}, // Greek instrumental notation symbol-47
        {uidpHTTP, "http://h/a%E2%A7%B6b.sh", ""},    // solidus with overbar
        {uidpHTTP, "http://h/a%E2%A7%B7b.sh", ""},    // reverse solidus with horizontal stroke
        {uidpHTTP, "http://h/a%E2%83%ABb.sh", ""},    // combining long double solidus overlay
        {uidpHTTP, "http://h/a%E2%83%A6b.sh", ""},    // combining double vertical stroke overlay
        {uidpHTTP, "http://h/a%E2%B3%86b.sh", ""},    // Coptic old esh, among Latin letters
        {uidpHTTP, "http://h/a%E3%80%B5b.sh", ""},    // vertical kana repeat mark lower half
        {uidpHTTP, "http://h/a%E3%83%8Eb.sh", ""},    // katakana no, among Latin letters
        // Bytes that are not UTF-8.
        {uidpHTTP, "http://h/set%FFup.sh", ""},
        {uidpHTTP, "http://h/setup%C3.sh", ""},
        {uidpHTTP, "http://h/set%C0%AFup.sh", ""},    // an overlong "/"
        {uidpHTTP, "http://h/set%ED%A0%80up.sh", ""}, // an encoded surrogate
        {uidpFTP, "set\xef\xbf\xbdup.bin", ""},       // the replacement character itself
        // Letters that merely lean are letters between letters of their own
        // script, where people write names in it: not at a name's start,
        // nor in a historic script.
        {uidpHTTP, "http://h/%E6%9B%B4%E6%96%B0%E3%83%8E%E3%83%BC%E3%83%88.sh",
         "/dl/\xe6\x9b\xb4\xe6\x96\xb0\xe3\x83\x8e\xe3\x83\xbc\xe3\x83\x88.sh"},
        {uidpHTTP, "http://h/%E3%83%8E%E3%83%BC%E3%83%88.sh", ""},
        {uidpHTTP, "http://h/%E2%B2%81%E2%B3%86%E2%B2%83.sh", ""},
        {uidpFTP, "setup.bin", "/dl/setup.bin"},
        {uidpFTP, "../setup.bin", ""},
        {uidpFTP, "..", ""},
        {uidpFTP, "\xe2\x81\xa0setup.bin", ""}, // word joiner
        {uidpFTP, "setup\t.bin", ""},
    };
    for (const auto& c : cases) {
        TUpdateItem item;
        item.DownloadProtocol = c.protocol;
        if (c.protocol == uidpHTTP)
            item.URLLatestVersionFile = QString::fromUtf8(c.source);
        else
            item.FTPDownload.FTPFileName = QString::fromUtf8(c.source);
        QString error;
        const QString path = UpdateFileDownloadPath(item, QStringLiteral("/dl"), &error);
        EXPECT_EQ(path, QString::fromUtf8(c.expected)) << c.source;
        EXPECT_EQ(error.isEmpty(), !path.isEmpty()) << c.source;
    }
    // Whatever draws a slash or a backslash between two Latin letters.
    for (const char32_t lookAlike :
         {0x0337, 0x0338, 0x1735, 0x2044, 0x20E5, 0x20EB, 0x2215,  0x2216,  0x2571, 0x2572, 0x27CB,
          0x27CD, 0x29F5, 0x29F6, 0x29F7, 0x29F8, 0x29F9, 0x2AFB,  0x2AFD,  0x2CC6, 0x2F03, 0x3033,
          0x3035, 0x30CE, 0x4E3F, 0xFE68, 0xFF0F, 0xFF3C, 0x1D20F, 0x1D23A, 0x1D23B})
        EXPECT_FALSE(IsSafeDownloadFileName(QStringLiteral("a") + QString::fromUcs4(&lookAlike, 1) +
                                            QStringLiteral("b.sh")))
            << std::hex << uint32_t(lookAlike);
    // A lone surrogate is refused too; the message shows what the name hides.
    TUpdateItem lone;
    lone.DownloadProtocol = uidpFTP;
    lone.FTPDownload.FTPFileName = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    EXPECT_EQ(UpdateFileDownloadPath(lone, QStringLiteral("/dl"), nullptr), QString());
    lone.FTPDownload.FTPFileName = QStringLiteral("set\u200Bup\u202E.exe ");
    QString error;
    EXPECT_EQ(UpdateFileDownloadPath(lone, QStringLiteral("/dl"), &error), QString());
    EXPECT_EQ(error, QStringLiteral("Invalid update file name: \"set<U+200B>up<U+202E>.exe \""));
    TUpdateItem lookAlike;
    lookAlike.URLLatestVersionFile = QStringLiteral("http://h/a%EF%BC%8Fb%FF.sh");
    EXPECT_EQ(UpdateFileDownloadPath(lookAlike, QStringLiteral("/dl"), &error), QString());
    EXPECT_EQ(error, QStringLiteral("Invalid update file name: \"a<U+FF0F>b<U+FFFD>.sh\""));
    // The folder's own "%" is not an escape.
    TUpdateItem item;
    item.URLLatestVersionFile = QStringLiteral("http://h/setup.exe");
    EXPECT_EQ(UpdateFileDownloadPath(item, QStringLiteral("/d%20l/"), nullptr),
              QStringLiteral("/d%20l/setup.exe"));
}

TEST(UpdateFiles, ParametersNeedBothPermissions) {
    TUpdateItem item;
    item.SilentInstallFlag = QStringLiteral("/S \"/D=my folder\"");
    for (bool silent : {false, true})
        for (bool tryInBackground : {false, true}) {
            item.SilentInstall = silent;
            const QStringList expected =
                silent && tryInBackground ? QStringList{QStringLiteral("/S"), QStringLiteral("/D=my folder")}
                                          : QStringList{};
            EXPECT_EQ(InstallerParameters(item, tryInBackground), expected) << silent << tryInBackground;
        }
}

TEST(UpdateFiles, RemainingTime) {
    const double second = 1.0 / 86400.0;
    EXPECT_EQ(RemainingTimeText(TDateTime(10 * second), 500, 1000), QStringLiteral("00:00:10"));
    EXPECT_EQ(RemainingTimeText(TDateTime(10 * second), 1, 10000), QStringLiteral("1 day 03:46:30"));
    EXPECT_EQ(RemainingTimeText(TDateTime(10 * second), 100, -1), QStringLiteral("Unknown"));
    EXPECT_EQ(RemainingTimeText(TDateTime(0), 0, 100), QStringLiteral("Unknown"));
    // Too early to tell, or more than announced: not 00:00:00.
    EXPECT_EQ(RemainingTimeText(TDateTime(0.01 * second), 100, 1000), QStringLiteral("Unknown"));
    EXPECT_EQ(RemainingTimeText(TDateTime(10 * second), 1000, 1000), QStringLiteral("Unknown"));
    EXPECT_EQ(RemainingTimeText(TDateTime(10 * second), 2000, 1000), QStringLiteral("Unknown"));
}

TEST(UpdateFiles, DownloadSizeLimit) {
    const int64_t mb = 1024 * 1024;
    EXPECT_EQ(DownloadSizeLimit(0, 7 * mb), 7 * mb);
    EXPECT_EQ(DownloadSizeLimit(-5, 7 * mb), 7 * mb);
    EXPECT_EQ(DownloadSizeLimit(1000, 7 * mb), 4000 + 16 * mb);
    EXPECT_EQ(DownloadSizeLimit(100 * mb, 7 * mb), 416 * mb); // the document's size wins over the ceiling
    EXPECT_EQ(DownloadSizeLimit(std::numeric_limits<int64_t>::max() / 4, 7 * mb),
              std::numeric_limits<int64_t>::max());
    EXPECT_EQ(DownloadSizeLimit(std::numeric_limits<int64_t>::max(), 7 * mb),
              std::numeric_limits<int64_t>::max());
}

TEST_F(UpdateDialog, ActivationFillsTheDialogForTheItem) {
    if (!StartHTTP()) return;
    TUpdateItem& item = AddItem();
    item.URLLatestVersionFile = server.Url(QStringLiteral("my%20setup.sh"));
    Open(0);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Norvent Information"));
    EXPECT_FALSE(dialog.Startup);
    EXPECT_EQ(dialog.LabelURLFileValue->text(), server.Url(QStringLiteral("my setup.sh")));
    // No size in the update information: the server is asked.
    EXPECT_EQ(dialog.LabelFileSizeValue->text(), FormatByteSize(InstallerScript.size()));
    EXPECT_EQ(dialog.LabelEstimatedDownloadTimeValue->text(), QStringLiteral("Unknown"));
    dialog.hide();

    item.DownloadProtocol = uidpFTP;
    item.FTPDownload = {QStringLiteral("ftp.example.invalid"), QStringLiteral("pub"), QStringLiteral("s.bin"),
                        QStringLiteral("user"), QStringLiteral("Secret9")};
    item.UpdateFileSize = 2048;
    Open(0);
    EXPECT_EQ(dialog.LabelURLFileValue->text(), QStringLiteral("ftp://ftp.example.invalid/pub/s.bin"));
    EXPECT_EQ(dialog.LabelFileSizeValue->text(), FormatByteSize(2048));
    dialog.hide();

    // A name that will be refused is shown as its refusal shows it, never
    // drawn as a path.
    item.FTPDownload.FTPFileName = QStringLiteral("update\u2215setup.sh");
    Open(0);
    EXPECT_EQ(dialog.LabelURLFileValue->text(),
              QStringLiteral("ftp://ftp.example.invalid/pub/update<U+2215>setup.sh"));
    dialog.hide();
    item.DownloadProtocol = uidpHTTP;
    const struct {
        const char* address;
        const char* shown;
    } names[] = {
        {"update%E2%88%95setup.sh", "update<U+2215>setup.sh"},
        {"update%F0%9D%98%ADsetup.sh", "update<U+1D62D>setup.sh"},
        {"update.%EA%A4%B7.setup.sh", "update.<U+A937>.setup.sh"},
        {"%E6%9B%B4%E6%96%B0%E4%B8%BF", "\u66F4\u65B0<U+4E3F>"},
    };
    for (const auto& n : names) {
        item.URLLatestVersionFile = server.Url(QLatin1String(n.address));
        Open(0);
        EXPECT_EQ(dialog.LabelURLFileValue->text(), server.Url(QString::fromUtf8(n.shown))) << n.address;
        dialog.hide();
    }
    EXPECT_TRUE(errors.Messages.isEmpty());
}

// An installer's address of millions of characters (the update information
// may hold one) is shown cut, so that opening the dialog does not hold the
// window while it is laid out.
TEST_F(UpdateDialog, LongLocationIsShownCut) {
    TUpdateItem& item = AddItem();
    item.UpdateFileSize = 2048;
    item.URLLatestVersionFile = QStringLiteral("http://h.invalid/") + QString(1000000, QLatin1Char('a'));
    Open(0);
    const QString shown = dialog.LabelURLFileValue->text();
    EXPECT_LE(shown.size(), 4096);
    EXPECT_TRUE(shown.startsWith(item.URLLatestVersionFile.left(100)));
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
}

TEST_F(UpdateDialog, VerifiedDownloadStartsTheInstallerWhichReportsItsEnd) {
    if (!StartHTTP()) return;
    TUpdateItem& item = AddItem();
    item.URLLatestVersionFile = server.Url(QStringLiteral("my%20setup.sh"));
    item.UpdateFileMD5 = item.UpdateFileMD5.toUpper(); // a supplier's upper-case digest matches too
    item.SilentInstall = true;
    item.SilentInstallFlag = QStringLiteral("/S \"/D=a b\"");
    settings.CheckBoxTryInstallInBackground->setChecked(true);
    // The real installer thread this time.
    TFormUpdate real;
    real.UpdateItemList = &list;
    real.FormSettings = &settings;
    std::vector<QString> ended;
    real.OnInstallerEnded = [&](const TExecuteThreadResponse& r) { ended.push_back(r.ItemName); };
    Open(real, 0);
    real.ButtonDownload->click();

    const QString installer = downloads + QStringLiteral("/my setup.sh");
    QElapsedTimer clock;
    clock.start();
    while (ended.empty() && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(ended, std::vector<QString>{QStringLiteral("Demo App")})
        << qPrintable(prompter.Questions.join('|'));
    EXPECT_EQ(ReadWholeFile(installer + QStringLiteral(".ran")), QByteArray("/S\n/D=a b\n"));
    EXPECT_EQ(ReadWholeFile(installer), InstallerScript);
    EXPECT_EQ(real.UpdateItemIndex, -1);
    EXPECT_FALSE(real.isVisible());
    EXPECT_EQ(real.ProgressBarDownload->value(), 100);
    EXPECT_EQ(real.LabelStatusValue->text(), QStringLiteral("Completed."));
    EXPECT_TRUE(prompter.Questions.isEmpty());
    EXPECT_TRUE(errors.Messages.isEmpty());
}

// A download takes its name only once verified. Names that would hide the
// file, or disguise what it is, are refused before anything is fetched; an
// unverified download leaves an older file of its name as it was, and no
// trace of itself.
TEST_F(UpdateDialog, UnverifiedOrDisguisedDownloadsLeaveOlderFilesAlone) {
    if (!StartHTTP()) return;
    const QByteArray old = "# the user's own file\n";
    const QString wrongDigest = QStringLiteral("0123456789abcdef0123456789abcdef");
    const struct {
        const char* served;  // the file on the server
        const char* address; // the last part of the installer's address
        const char* saved;   // the name in the download folder
        bool refused;        // refused by its name, before any transfer
    } cases[] = {
        {".profile", ".profile", ".profile", true},
        {".profile", "%2Eprofile", ".profile", true},
        {"a\nb.sh", "a%0Ab.sh", "a\nb.sh", true},
        {"bell\a.sh", "bell%07.sh", "bell\a.sh", true},
        {"x\x7f.sh", "x%7F.sh", "x\x7f.sh", true},
        {"hs.exe", "\xe2\x80\xaehs.exe", "\xe2\x80\xaehs.exe", true}, // right-to-left override
        {"iso.sh", "%E2%81%A6iso.sh", "\xe2\x81\xa6iso.sh", true},    // left-to-right isolate
        {"my setup.sh", "my%20setup.sh", "my setup.sh", false},       // a good name, a wrong digest
    };
    TUpdateItem& item = AddItem();
    for (const auto& c : cases) {
        const QString served = QString::fromUtf8(c.served);
        const QString saved = downloads + QLatin1Char('/') + QString::fromUtf8(c.saved);
        ASSERT_TRUE(WriteWholeFile(this->served + QLatin1Char('/') + served, InstallerScript));
        ASSERT_TRUE(WriteWholeFile(saved, old));
        item.URLLatestVersionFile = server.Url(QString::fromUtf8(c.address));
        for (const QString& digest : {wrongDigest, QString()}) {
            item.UpdateFileMD5 = digest;
            prompter.Questions.clear();
            Open(0);
            dialog.ButtonDownload->click();
            EXPECT_TRUE(started.empty()) << c.address;
            ASSERT_EQ(prompter.Questions.size(), 1) << c.address;
            EXPECT_TRUE(
                prompter.Questions[0].contains(c.refused ? QStringLiteral("Invalid update file name")
                                                         : QStringLiteral("The installation was cancelled.")))
                << qPrintable(prompter.Questions[0]);
            EXPECT_EQ(ReadWholeFile(saved), old) << c.address;
            EXPECT_FALSE(QFileInfo(saved).isExecutable()) << c.address;
            EXPECT_EQ(QDir(downloads).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                      QStringList{QString::fromUtf8(c.saved)})
                << c.address;
            EXPECT_EQ(dialog.UpdateItemIndex, 0);
            // A refused download is not "Completed.".
            EXPECT_EQ(dialog.LabelStatusValue->text(), QStringLiteral("Ready")) << c.address;
            EXPECT_EQ(dialog.ProgressBarDownload->value(), 0) << c.address;
            dialog.hide();
        }
        ASSERT_TRUE(QFile::remove(saved));
    }
    EXPECT_TRUE(prompter.Questions[0].contains(QStringLiteral("Demo App")));
}

TEST_F(UpdateDialog, FailedDownloadsLeaveNoFileAndStartNothing) {
    if (!StartHTTP()) return;
    TUpdateItem& item = AddItem();
    const struct {
        QString url;
        QString folder;
        const char* message;
    } cases[] = {
        {server.Url(QStringLiteral("missing.sh")), downloads, "404"},
        {server.Url(QStringLiteral("my%20setup.sh")), downloads + QStringLiteral("/none"),
         "Make sure you have read/write permission for the download folder specified in settings."},
        {server.Url(QStringLiteral("..%2Fescape.sh")), downloads, "Download aborted."},
        // Refused by its name, before the transfer (the server has no such file).
        {server.Url(QString(253, QLatin1Char('a')) + QStringLiteral(".sh")), downloads,
         "The update file name is longer than the 255 bytes a file name may have"},
    };
    for (const auto& c : cases) {
        item.URLLatestVersionFile = c.url;
        settings.EditDownloadFolder->setText(c.folder);
        prompter.Questions.clear();
        Open(0);
        dialog.ButtonDownload->click();
        ASSERT_EQ(prompter.Questions.size(), 1) << qPrintable(c.url);
        EXPECT_TRUE(prompter.Questions[0].contains(QString::fromUtf8(c.message)))
            << qPrintable(prompter.Questions[0]);
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(dialog.LabelStatusValue->text(), QStringLiteral("Ready"));
        dialog.hide();
    }
    // A malformed escape in the address is told in a sentence.
    for (const char* name : {"a%zz.sh", "a%4"}) {
        item.URLLatestVersionFile = server.Url(QString::fromLatin1(name));
        errors.Messages.clear();
        Open(0);
        dialog.ButtonDownload->click();
        ASSERT_EQ(errors.Messages.size(), 1) << name;
        EXPECT_TRUE(errors.Messages[0].startsWith(QStringLiteral("The address is not valid: ")))
            << qPrintable(errors.Messages[0]);
        EXPECT_TRUE(errors.Messages[0].endsWith(QLatin1Char('.'))) << qPrintable(errors.Messages[0]);
        EXPECT_TRUE(started.empty());
        dialog.hide();
    }
    EXPECT_EQ(QDir(downloads).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList());
    EXPECT_FALSE(QFileInfo::exists(home.File(QStringLiteral("escape.sh"))));
}

TEST_F(UpdateDialog, CancelStopsARunningDownloadAndBackgroundOnlyHides) {
    if (!StartHTTP()) return;
    TUpdateItem& item = AddItem();
    item.URLLatestVersionFile = server.Url(QStringLiteral("stall"));
    Open(0);
    bool hiddenWhileRunning = false;
    QTimer::singleShot(200, &dialog, [&] {
        dialog.ButtonDownloadInBackground->click();
        hiddenWhileRunning = !dialog.isVisible() && dialog.DownloadInProgress;
    });
    // What was received so far goes at once, not when the stalled transfer notices.
    QStringList leftAtCancel{QStringLiteral("not looked at")};
    QTimer::singleShot(400, &dialog, [&] {
        dialog.ButtonCancel->click();
        leftAtCancel = QDir(downloads).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
    });
    QElapsedTimer clock;
    clock.start();
    dialog.ButtonDownload->click();
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_TRUE(hiddenWhileRunning);
    EXPECT_FALSE(dialog.DownloadInProgress);
    EXPECT_EQ(dialog.UpdateItemIndex, -1);
    // The user stopped it: no error to tell of.
    EXPECT_TRUE(prompter.Questions.isEmpty()) << qPrintable(prompter.Questions.join('|'));
    EXPECT_TRUE(errors.Messages.isEmpty());
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(leftAtCancel, QStringList());
    EXPECT_EQ(QDir(downloads).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList());
}

TEST_F(UpdateDialog, FTPDownloadKeepsThePasswordToItself) {
    const QString password = QStringLiteral("Pa55word!");
    if (!server.StartFTP(served, password)) {
        GTEST_SKIP() << qPrintable(server.Error);
    }
    TUpdateItem& item = AddItem();
    item.DownloadProtocol = uidpFTP;
    item.FTPDownload = {QStringLiteral("127.0.0.1:%1").arg(server.Port()), QString(),
                        QStringLiteral("my setup.sh"), QStringLiteral("user"), password};
    Open(0);
    dialog.ButtonDownload->click();
    ASSERT_EQ(started.size(), 1u) << qPrintable(prompter.Questions.join('|'));
    EXPECT_EQ(started[0].Program, downloads + QStringLiteral("/my setup.sh"));
    EXPECT_EQ(started[0].ItemName, QStringLiteral("Demo App"));
    EXPECT_FALSE(started[0].Elevate);
    EXPECT_TRUE(started[0].Flags.isEmpty());
    EXPECT_TRUE(QFileInfo(started[0].Program).isExecutable());
    EXPECT_EQ(dialog.FTPProgressMax, InstallerScript.size());
    EXPECT_EQ(dialog.FTPProgress, 100u);
    EXPECT_FALSE(dialog.LabelURLFileValue->text().contains(password));
    EXPECT_FALSE(dialog.LabelStatusValue->text().contains(password));
}

// What the update information says is shown as it stands: never as markup,
// never with the login of an address.
TEST_F(UpdateDialog, OutsideTextIsPlainAndCredentialsStayHidden) {
    if (!StartHTTP()) return;
    TUpdateItem& item = AddItem();
    item.Name = QStringLiteral("<h1>Trusted Vendor</h1>");
    item.URLLatestVersionFile = server.Url(QStringLiteral("missing.sh"))
                                    .replace(QStringLiteral("http://"), QStringLiteral("http://me:s3cret@"));
    item.UpdateFileMD5 = QStringLiteral("0123456789abcdef0123456789abcdef");
    dialog.LabelStatusValue->setText(QStringLiteral("Completed.")); // from an earlier item
    Open(0);
    for (QLabel* label : dialog.findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << qPrintable(label->text());
    EXPECT_FALSE(dialog.LabelURLFileValue->text().contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(dialog.LabelURLFileValue->text().contains(QStringLiteral("me:")));
    EXPECT_EQ(dialog.LabelStatusValue->text(), QStringLiteral("Ready"));
    // The server would not tell the size: that is not "0 Bytes".
    EXPECT_EQ(dialog.LabelFileSizeValue->text(), QStringLiteral("Unknown"));
    EXPECT_TRUE(dialog.LabelFileSizeValue->toolTip().contains(QStringLiteral("404")));

    // The program's message boxes show such text as it stands too.
    QString boxText;
    Qt::TextFormat boxFormat = Qt::AutoText;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        boxText = box->text();
        boxFormat = box->textFormat();
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(PlainTextPrompter(QString(), item.Name, mtError, mbOK), mrOk);
    EXPECT_EQ(boxText, item.Name);
    EXPECT_EQ(boxFormat, Qt::PlainText);
    QTextDocument hint;
    hint.setHtml(PlainToolTip(item.Name));
    EXPECT_EQ(hint.toPlainText(), item.Name);
}

// The page is fetched once the dialog is on the screen: the dialog answers
// while it loads (it paints, takes a click), the download waits for it, and
// Cancel ends it, long before the server would.
TEST_F(UpdateDialog, StalledPageKeepsTheDialogAliveAndCancelEndsIt) {
    if (!StartHTTP()) return;
    TUpdateItem& item = AddItem();
    item.URLUpdatePage = server.Url(QStringLiteral("stall"));
    item.URLLatestVersionFile = server.Url(QStringLiteral("my%20setup.sh"));
    bool answeredWhileStalled = false;
    bool downloadWaited = false;
    QTimer::singleShot(200, &dialog, [&] {
        // Reached at all only because events flow while the page stalls.
        answeredWhileStalled = dialog.isVisible() && dialog.Activating && dialog.PageHTTP.InTransfer();
        const QImage painted = dialog.grab().toImage();
        answeredWhileStalled = answeredWhileStalled && !painted.isNull();
        dialog.ButtonDownload->click();
        downloadWaited = started.empty() && !dialog.DownloadInProgress;
        dialog.ButtonCancel->click();
    });
    dialog.UpdateItemIndex = 0;
    dialog.Startup = true;
    dialog.exec();
    // The stalled server keeps the connection for a minute; Cancel ended
    // the fetch, which says so where the page would be.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.Activating; }, 55000));
    EXPECT_TRUE(answeredWhileStalled);
    EXPECT_TRUE(downloadWaited);
    EXPECT_EQ(dialog.WebBrowser->toPlainText(), QStringLiteral("The transfer was stopped."));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.UpdateItemIndex, -1);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(errors.Messages.isEmpty());
}

namespace {

// A folder of the given size on a file system of its own while it lives,
// when this process may mount one; otherwise files are limited to that size
// (the same refusal of a write, "File too large" in place of a full disk).
class TSmallDisk {
public:
    TSmallDisk(const QString& folder, int kilobytes) : FFolder(QFile::encodeName(folder)) {
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k";
        FMounted = ::mount("tmpfs", FFolder.constData(), "tmpfs", 0, options.constData()) == 0;
        if (FMounted) return;
        ::getrlimit(RLIMIT_FSIZE, &FOldLimit);
        rlimit limit = FOldLimit;
        limit.rlim_cur = rlim_t(kilobytes) * 1024;
        FOldSignal = std::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TSmallDisk() {
        if (FMounted) {
            ::umount2(FFolder.constData(), MNT_DETACH);
        } else {
            ::setrlimit(RLIMIT_FSIZE, &FOldLimit);
            std::signal(SIGXFSZ, FOldSignal);
        }
    }

private:
    QByteArray FFolder;
    bool FMounted = false;
    rlimit FOldLimit{};
    void (*FOldSignal)(int) = SIG_DFL;
};

QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
}

} // namespace

// An endless stream stops at the size the update information gives (plus a
// margin), else at the ceiling, else when the disk is full; each time the
// partial file goes and nothing starts.
TEST_F(UpdateDialog, EndlessDownloadsStopAndLeaveNothingBehind) {
    if (!StartHTTP()) return;
    TUpdateItem& item = AddItem();
    item.URLLatestVersionFile = server.Url(QStringLiteral("endless"));
    const int64_t mb = 1024 * 1024;
    const struct {
        int64_t updateFileSize;
        int64_t ceiling;
        bool smallDisk;
        QString message;
    } cases[] = {
        {1000, 64 * mb, false,
         QStringLiteral("The update file is far larger than its update information says (%1).")
             .arg(FormatByteSize(1000))},
        {0, 3 * mb, false,
         QStringLiteral("The update file is larger than %1, the most a download may bring.")
             .arg(FormatByteSize(3 * mb))},
        {0, 64 * mb, true, QStringLiteral("The received data could not be written: ")},
    };
    for (const auto& c : cases) {
        item.UpdateFileSize = c.updateFileSize;
        dialog.MaxDownloadSize = c.ceiling;
        prompter.Questions.clear();
        Open(0);
        std::optional<TSmallDisk> disk;
        if (c.smallDisk) disk.emplace(downloads, 512);
        QElapsedTimer clock;
        clock.start();
        dialog.ButtonDownload->click();
        disk.reset();
        EXPECT_LT(clock.elapsed(), 20000);
        ASSERT_EQ(prompter.Questions.size(), 1);
        EXPECT_TRUE(prompter.Questions[0].startsWith(c.message)) << qPrintable(prompter.Questions[0]);
        EXPECT_EQ(Entries(downloads), QStringList()) << qPrintable(c.message);
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(dialog.LabelStatusValue->text(), QStringLiteral("Ready"));
        dialog.hide();
    }
}

// The digest decides whether an installer is the right one: a document that
// gives its size too low does not keep a matching file out.
TEST_F(UpdateDialog, UnderstatedSizeWithMatchingDigestIsInstalled) {
    if (!StartHTTP()) return;
    QByteArray installer(3 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < installer.size(); ++i)
        installer[i] = char((i * 7919) >> 3);
    ASSERT_TRUE(WriteWholeFile(served + QStringLiteral("/big.bin"), installer));
    TUpdateItem& item = AddItem();
    item.URLLatestVersionFile = server.Url(QStringLiteral("big.bin"));
    item.UpdateFileMD5 = Md5Hex(installer);
    item.UpdateFileSize = 1024 * 1024;
    Open(0);
    dialog.ButtonDownload->click();
    EXPECT_TRUE(prompter.Questions.isEmpty()) << qPrintable(prompter.Questions.join('|'));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(ReadWholeFile(started[0].Program), installer);
}

// A server that keeps a download coming far slower than any line, or one
// that would take longer than the ceiling, is given up with a sentence that
// names it.
TEST_F(UpdateDialog, TooSlowDownloadIsGivenUp) {
    if (!StartHTTP()) return;
    for (const TNetworkClient* client : {static_cast<const TNetworkClient*>(&dialog.HTTP),
                                         static_cast<const TNetworkClient*>(&dialog.FTP)}) {
        EXPECT_GE(client->TimeoutSeconds, 3600);
        EXPECT_LE(client->TimeoutSeconds, 24 * 3600);
        EXPECT_GE(client->MinimumBytesPerSecond, 2048);
    }
    // A trickle over HTTP, and an FTP server that never greets: the wait for
    // its greeting keeps the pace too.
    TLocalServer silent;
    ASSERT_TRUE(silent.StartReply({})) << qPrintable(silent.Error);
    TUpdateItem& item = AddItem();
    item.URLLatestVersionFile = server.Url(QStringLiteral("trickle"));
    item.FTPDownload = {QStringLiteral("127.0.0.1:%1").arg(silent.Port()), QString(),
                        QStringLiteral("setup.bin"), QString(), QString()};
    item.UpdateFileSize = 10000000; // the dialog asks the server for no size of its own
    dialog.HTTP.RateWindowSeconds = dialog.FTP.RateWindowSeconds = 1;
    for (const TUpdateItemDownloadProtocol protocol : {uidpHTTP, uidpFTP}) {
        item.DownloadProtocol = protocol;
        prompter.Questions.clear();
        Open(0);
        const TWatchdog watchdog(120, "the download");
        dialog.ButtonDownload->click();
        ASSERT_EQ(prompter.Questions.size(), 1);
        EXPECT_EQ(
            prompter.Questions[0],
            QStringLiteral(
                "The server 127.0.0.1 sent less than %1 a second for 1 seconds; the transfer was given up.")
                .arg(FormatByteSize(dialog.HTTP.MinimumBytesPerSecond)))
            << protocol;
        EXPECT_EQ(Entries(downloads), QStringList());
        EXPECT_TRUE(started.empty());
        dialog.hide();
    }
}

// A running download holds its partial file: a later start never takes it
// for one that a killed updater left.
TEST_F(UpdateDialog, RunningDownloadHoldsItsPartialFile) {
    if (!StartHTTP()) return;
    TUpdateItem& item = AddItem();
    item.URLLatestVersionFile = server.Url(QStringLiteral("stallafter"));
    Open(0);
    int removed = -1;
    QStringList during;
    QTimer::singleShot(500, &dialog, [&] {
        removed = RemoveStalePartialDownloads(downloads, QDateTime::currentDateTime().addDays(1));
        during = Entries(downloads);
        dialog.ButtonCancel->click();
    });
    dialog.ButtonDownload->click();
    EXPECT_EQ(removed, 0);
    ASSERT_EQ(during.size(), 1);
    EXPECT_TRUE(during[0].startsWith(QLatin1String(PartialDownloadPrefix)));
    EXPECT_EQ(Entries(downloads), QStringList());
}

// A download that stops sending shows no remaining time: none can be told.
TEST_F(UpdateDialog, StalledDownloadHasAnUnknownRemainingTime) {
    if (!StartHTTP()) return;
    TUpdateItem& item = AddItem();
    item.URLLatestVersionFile = server.Url(QStringLiteral("stallafter"));
    dialog.StalledAfterMilliseconds = 400;
    Open(0);
    QString whileComing, whileStalled;
    QTimer::singleShot(1700, &dialog, [&] { whileComing = dialog.LabelEstimatedDownloadTimeValue->text(); });
    QTimer::singleShot(3500, &dialog, [&] {
        whileStalled = dialog.LabelEstimatedDownloadTimeValue->text();
        dialog.ButtonCancel->click();
    });
    dialog.ButtonDownload->click();
    EXPECT_NE(whileComing, QStringLiteral("Unknown"));
    EXPECT_NE(whileComing, QString());
    EXPECT_EQ(whileStalled, QStringLiteral("Unknown"));
    EXPECT_TRUE(started.empty());
}

// A login in an address (or in an FTP host) reaches no label, no message
// box, no tool tip, no page text and no kept error, however its password
// is written.
TEST_F(UpdateDialog, LoginsNeverReachTheWindow) {
    if (!StartHTTP()) return;
    const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(server.Port());
    const char* const httpLogins[] = {"Jo:Hush",  "Jo:Hu%2Fsh", "Jo:Hu%3Fsh", "Jo:Hu%23sh", "Jo:Hu?sh",
                                      "Jo:Hu#sh", "Jo:Hu/sh",   "Jo:Hu\\sh",  "Hush",       "Jo;Hush"};
    const char* const ftpLogins[] = {"Jo:Hush", "Jo:Hu%2Fsh", "Jo:Hu/sh"};
    TUpdateItem& item = AddItem();
    const auto check = [&](const QString& what) {
        QStringList seen{dialog.LabelURLFileValue->text(),
                         dialog.LabelStatusValue->text(),
                         dialog.LabelFileSizeValue->toolTip(),
                         dialog.WebBrowser->toPlainText(),
                         list.NetworkError,
                         item.LastError};
        seen += prompter.Questions;
        for (const QString& text : seen)
            EXPECT_FALSE(text.contains(QLatin1String("Jo")) || text.contains(QLatin1String("Hu")))
                << qPrintable(what) << ": " << qPrintable(text);
    };
    for (const char* login : httpLogins) {
        const QString address =
            QStringLiteral("http://%1@%2/missing.sh").arg(QString::fromUtf8(login), hostPort);
        item.DownloadProtocol = uidpHTTP;
        item.URLLatestVersionFile = item.URLUpdatePage = item.URLUpdateInformationFile = address;
        prompter.Questions.clear();
        list.ParseUpdateFile(0);
        Open(0);
        dialog.ButtonDownload->click();
        EXPECT_EQ(prompter.Questions.size(), 1) << login;
        check(address);
        dialog.hide();
    }
    for (const char* login : ftpLogins) {
        item.DownloadProtocol = uidpFTP;
        item.FTPDownload = {QString::fromUtf8(login) + QLatin1Char('@') + hostPort, QStringLiteral("pub"),
                            QStringLiteral("s.bin"), QString(), QString()};
        prompter.Questions.clear();
        Open(0);
        EXPECT_EQ(dialog.LabelURLFileValue->text(), QStringLiteral("ftp://%1/pub/s.bin").arg(hostPort));
        dialog.ButtonDownload->click();
        ASSERT_EQ(prompter.Questions.size(), 1) << login;
        EXPECT_EQ(prompter.Questions[0],
                  QStringLiteral("The FTP host \"%1\" is not valid: a login may not be part of the host.")
                      .arg(hostPort))
            << qPrintable(prompter.Questions[0]);
        check(item.FTPDownload.FTPHost);
        dialog.hide();
    }
}

// A cleared download folder is the default one; a relative one is refused,
// so nothing lands in whatever folder the program started in.
TEST_F(UpdateDialog, EmptyFolderMeansTheDefaultAndARelativeOneIsRefused) {
    if (!StartHTTP()) return;
    TUpdateItem& item = AddItem();
    item.URLLatestVersionFile = server.Url(QStringLiteral("my%20setup.sh"));
    const QString defaultFolder = GetDefaultDownloadFolder();
    ASSERT_FALSE(defaultFolder.isEmpty());
    for (const QString& folder : {QString(), QStringLiteral("   ")}) {
        settings.EditDownloadFolder->setText(folder);
        started.clear();
        Open(0);
        dialog.ButtonDownload->click();
        ASSERT_EQ(started.size(), 1u) << qPrintable(prompter.Questions.join('|'));
        EXPECT_EQ(started[0].Program, defaultFolder + QStringLiteral("my setup.sh"));
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/my setup.sh")));

    const QString current = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(home.Path()));
    settings.EditDownloadFolder->setText(QStringLiteral("downloads"));
    started.clear();
    prompter.Questions.clear();
    Open(0);
    dialog.ButtonDownload->click();
    QDir::setCurrent(current);
    EXPECT_TRUE(started.empty());
    ASSERT_EQ(prompter.Questions.size(), 1);
    EXPECT_TRUE(prompter.Questions[0].contains(QStringLiteral("is not a full path")))
        << qPrintable(prompter.Questions[0]);
    EXPECT_EQ(Entries(downloads), QStringList());
}
