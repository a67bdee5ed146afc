/*
 * Checks the platform layer's basic services: GUID text conversion, MulDiv rounding, date values
 * counted in days, memory and file streams, atomic saves with their leftover sweep, opening only
 * regular files, and error and prompt routing for handlers. Atomic-save tests work in a TTestHome
 * folder and count its entries, hidden ones included, to show that no temporary stays behind. Disk
 * failures come from a TFailingDisk set up before the stream is opened. Irregular entries such as
 * named pipes are watched by a TPipeWatchdog, so that a blocked or opened pipe shows as a failure
 * instead of a hang.
 */
#include "FailingDisk.h"
#include "TestSupport.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/GuidText.h"
#include "platform/MathUtils.h"
#include "platform/Streams.h"
#include "platform/UiServices.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(GuidText, FormatsUpperCaseWithBraces) {
    const QUuid g = QUuid::fromString(QStringLiteral("{0a1b2c3d-4e5f-6789-abcd-ef0123456789}"));
    // Lower-case digits come back upper-case and in braces.
    EXPECT_EQ(GUIDToString(g), QStringLiteral("{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}"));
    EXPECT_EQ(GUIDToString(QUuid()), QStringLiteral("{00000000-0000-0000-0000-000000000000}"));
}

TEST(GuidText, ParsingIsStrict) {
    // TryStringToGUID accepts only the braced 8-4-4-4-12 hexadecimal form, in either case. It
    // refuses missing braces, one digit too few or too many, a space for a dash, a non-hex digit,
    // parentheses and empty text.
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"{00000000-0000-0000-0000-000000000000}", true},  {"{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}", true},
        {"{0a1b2c3d-4e5f-6789-abcd-ef0123456789}", true},  {"0A1B2C3D-4E5F-6789-ABCD-EF0123456789", false},
        {"{0A1B2C3D-4E5F-6789-ABCD-EF012345678}", false},  {"{0A1B2C3D-4E5F-6789-ABCD-EF01234567890}", false},
        {"{0A1B2C3D 4E5F-6789-ABCD-EF0123456789}", false}, {"{0A1B2C3D-4E5F-6789-ABCD-EF012345678G}", false},
        {"(0A1B2C3D-4E5F-6789-ABCD-EF0123456789)", false}, {"", false},
    };
    for (const auto& c : cases) {
        QUuid g;
        EXPECT_EQ(TryStringToGUID(QString::fromLatin1(c.text), g), c.ok) << c.text;
        if (c.ok) {
            // A parsed value formats back to its input upper-cased, so parsing and formatting
            // round-trip.
            EXPECT_EQ(GUIDToString(g), QString::fromLatin1(c.text).toUpper());
        } else {
            // StringToGUID is the throwing counterpart: each text that TryStringToGUID refuses
            // makes it raise EConvertError.
            EXPECT_THROW(StringToGUID(QString::fromLatin1(c.text)), EConvertError) << c.text;
        }
    }
}

TEST(MulDiv, RoundsHalfAwayFromZero) {
    struct Case {
        // MulDiv(a, b, c) is a*b/c rounded half away from zero: 5*1/2 = 2.5 gives 3, -2.5 gives
        // -3, 7*144/96 = 10.5 gives 11, 5/3 gives 2 and 4/3 gives 1. A zero divisor gives -1, and
        // so does a result past int range (2000000000*3/2 = 3e9). 2000000000*2/4 passes although
        // its product, 4e9, exceeds int, so the product is held wider.
        int a, b, c, expected;
    } cases[] = {
        {10, 3, 2, 15},
        {5, 1, 2, 3},
        {-5, 1, 2, -3},
        {5, -1, 2, -3},
        {-5, -1, 2, 3},
        {7, 144, 96, 11},
        {100, 144, 96, 150},
        {1, 1, 0, -1},
        {0, 5, 7, 0},
        {2000000000, 3, 2, -1},
        {2000000000, 2, 4, 1000000000},
        {4, 1, 3, 1},
        {5, 1, 3, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

TEST(DateTime, CountsDaysFrom1899) {
    // Value counts days from 1899-12-30, with the time as a fraction of a day: 1900-01-01 is 2,
    // and noon adds 0.5.
    EXPECT_EQ(EncodeDateTime(1899, 12, 30, 0, 0, 0, 0).Value, 0.0);
    EXPECT_EQ(EncodeDateTime(1900, 1, 1, 0, 0, 0, 0).Value, 2.0);
    EXPECT_EQ(EncodeDateTime(2000, 1, 1, 12, 0, 0, 0).Value, 36526.5);
    // Before day zero, the integral part gives the day and the fraction gives the time on its own.
    // So -1.25 is 1899-12-29 06:00, not 18:00.
    EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0).Value, -1.25);
    EXPECT_THROW(EncodeDateTime(2019, 13, 1, 0, 0, 0, 0), EConvertError);

    int y, m, d, h, n, s, ms;
    DecodeDateTime(TDateTime(-1.25), y, m, d, h, n, s, ms);
    EXPECT_EQ(QDate(y, m, d), QDate(1899, 12, 29));
    EXPECT_EQ(QTime(h, n, s, ms), QTime(6, 0));

    // A value too large to be a date decodes as day zero instead of raising.
    DecodeDateTime(TDateTime(1e300), y, m, d, h, n, s, ms);
    EXPECT_EQ(QDate(y, m, d), QDate(1899, 12, 30));

    const QDateTime q(QDate(2024, 2, 29), QTime(23, 59, 58, 123));
    // A leap day and milliseconds survive the trip into TDateTime and back.
    EXPECT_EQ(TDateTime::FromQDateTime(q).ToQDateTime(), q);
}

TEST(Streams, MemoryStreamGrowsAndSeeks) {
    TMemoryStream m;
    m.WriteBuffer("hello", 5);
    EXPECT_EQ(m.Size(), 5);
    // Setting the position past the end and then writing extends the size to cover the gap: 10 + 1
    // = 11.
    m.SetPosition(10);
    m.WriteBuffer("x", 1);
    EXPECT_EQ(m.Size(), 11);
    char buf[16] = {};
    m.SetPosition(0);
    // Read returns the count actually read, 11 of the 16 asked for, rather than raising.
    EXPECT_EQ(m.Read(buf, 16), 11);
    EXPECT_EQ(QByteArray(buf, 5), QByteArray("hello"));
    // Seek returns the new position, counted from the end here: 11 - 1 = 10.
    EXPECT_EQ(m.Seek(-1, soEnd), 10);
    // ReadBuffer demands the whole count: with one byte left, asking for two raises EReadError,
    // where Read would return short.
    EXPECT_THROW(m.ReadBuffer(buf, 2), EReadError);
}

// Writes go to a temporary beside the target, and the target keeps its old bytes until Commit puts
// the temporary in its place.
TEST(Streams, AtomicFileKeepsOldFileUntilCommit) {
    TTestHome home;
    const QString target = home.File(QStringLiteral("a.bin"));
    ASSERT_TRUE(WriteWholeFile(target, "old"));
    {
        TAtomicFileStream f(target);
        f.WriteBuffer("new!", 4);
        EXPECT_EQ(ReadWholeFile(target), QByteArray("old"));
        // destroyed without Commit: the old file stays, no temporary remains
    }
    EXPECT_EQ(ReadWholeFile(target), QByteArray("old"));
    // QDir::Hidden is in the filter because the temporary's name starts with a dot. A count of one
    // shows the temporary was removed.
    EXPECT_EQ(QDir(home.Path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    {
        TAtomicFileStream f(target);
        f.WriteBuffer("new!", 4);
        f.Commit();
    }
    EXPECT_EQ(ReadWholeFile(target), QByteArray("new!"));
    // After Commit the temporary has become the target, so there is again a single entry.
    EXPECT_EQ(QDir(home.Path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// A second program saving into the same folder sweeps left-over temporaries
// there: the temporary of a save still being written is ours by name, but
// held, and stays until it has its name.
TEST(Streams, AtomicFileTemporaryIsHeldUntilItHasItsName) {
    TTestHome home;
    const QString target = home.File(QStringLiteral("a.bin"));
    TAtomicFileStream f(target);
    // The encoded name is kept for the POSIX calls below.
    const QByteArray temporary = QFile::encodeName(f.TemporaryFileName());
    EXPECT_TRUE(IsAtomicSaveTemporaryName(QFileInfo(f.TemporaryFileName()).fileName().toUtf8().constData()))
        << temporary.constData();
    f.WriteBuffer("new!", 4);
    // Written long ago, as by a slow save that started before the sweep's run.
    const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, temporary.constData(), hourAgo, 0), 0);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The sweep, measured against the current time, removes nothing: the count is 0.
    EXPECT_EQ(RemoveLeftOverFiles(home.Path(), IsAtomicSaveTemporaryName, now), 0);
    struct stat st {};
    // lstat succeeding shows the temporary is still there, and Commit can still give it the
    // target's name.
    EXPECT_EQ(::lstat(temporary.constData(), &st), 0);
    EXPECT_NO_THROW(f.Commit());
    EXPECT_EQ(ReadWholeFile(target), QByteArray("new!"));
}

// A file or folder that took the place of one we made, under its name and
// with its inode number (which a disk hands out again at once), is never
// removed in its stead: its birth and generation tell it apart.
TEST(Streams, RemoveIfStillLeavesAnEntryMadeInThePlaceOfOurs) {
    TTestHome home;
    const QByteArray path = QFile::encodeName(home.File(QStringLiteral("ours")));
    // Runs once with a plain file and once with a folder at the same path.
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        auto make = [&] {
            return folder ? ::mkdir(path.constData(), 0700) == 0
                          : WriteWholeFile(QFile::decodeName(path), "x");
        };
        ASSERT_TRUE(make());
        TEntryIdentity ours;
        ASSERT_TRUE(ReadEntryIdentity(AT_FDCWD, path, ours));
        ASSERT_EQ(folder ? ::rmdir(path.constData()) : ::unlink(path.constData()), 0);
        ASSERT_TRUE(make());
        TEntryIdentity theirs;
        ASSERT_TRUE(ReadEntryIdentity(AT_FDCWD, path, theirs));
        // Where the disk gave the number to another inode, the record of ours
        // stands for an entry that had it.
        const bool reused = theirs.Device == ours.Device && theirs.Inode == ours.Inode;
        RecordProperty(folder ? "FolderInodeNumberReused" : "FileInodeNumberReused", reused ? "yes" : "no");
        // Copying the new device and inode into the old record leaves only the record's other
        // fields to differ. The check below then means the same whether or not the number was
        // reused.
        ours.Device = theirs.Device;
        ours.Inode = theirs.Inode;
        // RemoveIfStill refuses an entry whose identity no longer matches: it returns false, sets
        // errno to ESTALE and leaves the entry in place.
        EXPECT_FALSE(RemoveIfStill(path, ours));
        EXPECT_EQ(errno, ESTALE);
        struct stat st {};
        EXPECT_EQ(::lstat(path.constData(), &st), 0);
        // With a matching identity the entry is removed, so the lstat after it fails.
        EXPECT_TRUE(RemoveIfStill(path, theirs));
        EXPECT_NE(::lstat(path.constData(), &st), 0);
    }
}

// Each program names the temporaries of its saves its own way: Pellatrix's
// sweep knows its own by ".pellatrix-save-", and passes over another's.
TEST(Streams, AtomicFileTemporaryCarriesTheProgramsName) {
    // The default prefix.
    EXPECT_STREQ(AtomicSaveTemporaryPrefix(), ".pellatrix-save-");
    TTestHome home;
    const QString target = home.File(QStringLiteral("a.bin"));
    SetAtomicSaveTemporaryPrefix(".other-save-");
    // The guard restores the default prefix when the test ends, even after a failed expectation,
    // so later tests in the process see the default.
    const auto restore = qScopeGuard([] { SetAtomicSaveTemporaryPrefix(".pellatrix-save-"); });
    TAtomicFileStream f(target);
    const QString name = QFileInfo(f.TemporaryFileName()).fileName();
    EXPECT_TRUE(name.startsWith(QLatin1String(".other-save-"))) << qPrintable(name);
    // IsAtomicSaveTemporaryName follows the prefix currently set: a name with the other prefix
    // matches, and one with the default prefix no longer does.
    EXPECT_TRUE(IsAtomicSaveTemporaryName(name.toUtf8().constData()));
    EXPECT_FALSE(IsAtomicSaveTemporaryName(".pellatrix-save-Ab12Cd"));
    f.WriteBuffer("new!", 4);
    EXPECT_NO_THROW(f.Commit());
    EXPECT_EQ(ReadWholeFile(target), QByteArray("new!"));
}

// A file that does not reach the disk whole is never put in place, whatever
// the point at which the disk fails; the reason is kept.
TEST(Streams, AtomicFileThatCannotBeWrittenWholeLeavesTheOldOne) {
    // Each case names a failure, sets up the disk to produce it, and gives the errno that Commit
    // must report.
    struct TCase {
        const char* name;
        void (*set)(TFailingDisk&);
        int code;
    };
    const TCase cases[] = {
        {"no room at all", [](TFailingDisk& d) { d.BytesFree = 0; }, ENOSPC},
        {"room for half", [](TFailingDisk& d) { d.BytesFree = 5; }, ENOSPC},
        {"room for all but the last byte", [](TFailingDisk& d) { d.BytesFree = 9; }, ENOSPC},
        {"second write fails", [](TFailingDisk& d) { d.MaxChunk = 3, d.FailWrite = 2, d.Error = EIO; }, EIO},
        {"write claims more than it kept", [](TFailingDisk& d) { d.LieAfter = 4; }, EIO},
        {"flush fails", [](TFailingDisk& d) { d.SyncError = EIO; }, EIO},
        {"flush finds no room", [](TFailingDisk& d) { d.SyncError = ENOSPC; }, ENOSPC},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTestHome home;
        const QString target = home.File(QStringLiteral("a.bin"));
        ASSERT_TRUE(WriteWholeFile(target, "old"));
        TFailingDisk disk;
        // The failing disk is configured before the stream is opened.
        c.set(disk);
        TAtomicFileStream f(target);
        // The failure may already surface in WriteBuffer as EWriteError. It is swallowed here so
        // that Commit can be checked to raise as well.
        try {
            f.WriteBuffer("0123456789", 10);
        } catch (const EWriteError&) {
        }
        EXPECT_THROW(f.Commit(true), EWriteError);
        // FailureCode keeps the errno of the failure, whether it came at a write, from a short
        // write found afterwards, or at the flush.
        EXPECT_EQ(f.FailureCode(), c.code);
        EXPECT_EQ(ReadWholeFile(target), QByteArray("old"));
        // The exact list shows the temporary was removed and the target stands alone.
        EXPECT_EQ(QDir(home.Path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.bin"});
    }
}

TEST(Streams, AtomicFileFlushesItsFolderOnlyWhenAsked) {
    TTestHome home;
    const QString target = home.File(QStringLiteral("a.bin"));
    for (const bool folder : {false, true}) {
        TFailingDisk disk;
        TAtomicFileStream f(target);
        f.WriteBuffer("new", 3);
        f.Commit(folder);
        // Commit flushes the file once. Asking for the folder as well adds a second sync.
        EXPECT_EQ(disk.Syncs, folder ? 2 : 1);
    }
    // A folder that cannot be flushed fails the commit; the file is whole.
    TFailingDisk disk;
    // The second sync, the folder's, fails after the file was flushed and put in place. So the
    // target holds the new bytes while Commit raises.
    disk.FailSync = 2;
    disk.SyncError = EIO;
    TAtomicFileStream f(target);
    f.WriteBuffer("newer", 5);
    EXPECT_THROW(f.Commit(true), EWriteError);
    EXPECT_EQ(f.FailureCode(), EIO);
    EXPECT_EQ(ReadWholeFile(target), QByteArray("newer"));
}

TEST(Streams, FileErrorsCarryTheFileName) {
    try {
        TFileStream f(QStringLiteral("/nonexistent/x.bin"), fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        // The message starts with "Cannot open file" and the quoted name; more text may follow.
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot open file \"/nonexistent/x.bin\".")));
    }
    EXPECT_THROW(TFileStream(QStringLiteral("/nonexistent/x.bin"), fmCreate), EFCreateError);
    // The temporary is made in the target's folder, so a missing folder makes construction fail
    // with EFCreateError too.
    EXPECT_THROW(TAtomicFileStream(QStringLiteral("/nonexistent/x.bin")), EFCreateError);
}

// A regular file opens for reading, and a link to one; what a shell can
// leave in its place is refused with why, unopened, and so is a name that
// is gone.
TEST(Streams, OnlyRegularFilesOpenForReadingThem) {
    TTestHome home;
    const QString file = home.File(QStringLiteral("file"));
    ASSERT_TRUE(WriteWholeFile(file, "abc"));
    const QString link = home.File(QStringLiteral("link"));
    ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()), 0);
    for (const QString& name : {file, link}) {
        // The refusal is preset to non-empty text to show that a successful open clears it.
        QString refusal = QStringLiteral("left over");
        const int fd = OpenRegularFile(name, &refusal);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(refusal.isEmpty());
        // The descriptor comes back blocking and close-on-exec.
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        char buffer[4];
        // Four bytes are asked for and three come back: the whole file.
        EXPECT_EQ(::read(fd, buffer, sizeof buffer), 3);
        ::close(fd);
        TFileStream stream(name, fmOpenRead);
        EXPECT_EQ(stream.Read(buffer, sizeof buffer), 3);
    }
    // pipes gathers every named pipe made so far, so each watchdog watches all of them.
    QStringList pipes;
    for (const TIrregularEntryKind& kind : IrregularEntryKinds) {
        SCOPED_TRACE(kind.Name);
        const QString name = home.File(QString::fromLatin1(kind.Name));
        ASSERT_TRUE(MakeIrregularEntry(kind.Kind, name));
        pipes.append(NamedPipesOf(kind.Kind, name));
        const TPipeWatchdog watchdog(pipes);
        QString refusal;
        // Each irregular entry is refused with -1 and the same reason. TFileStream raises
        // EFOpenError with that reason written as a sentence.
        EXPECT_EQ(OpenRegularFile(name, &refusal), -1);
        EXPECT_EQ(refusal.toStdString(), "is not a regular file");
        try {
            TFileStream stream(name, fmOpenRead);
            ADD_FAILURE() << "opened";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(e.Message(),
                      QStringLiteral("Cannot open file \"%1\". It is not a regular file.").arg(name));
        }
        // The watchdog tells whether a reader opened any of the named pipes; none may have been
        // opened.
        EXPECT_FALSE(watchdog.ReaderFound()) << "a named pipe was opened";
    }
    QString refusal;
    EXPECT_EQ(OpenRegularFile(home.File(QStringLiteral("gone")), &refusal), -1);
    // For a missing name, the refusal carries the system's error text.
    EXPECT_EQ(refusal.toStdString(), "cannot be read (No such file or directory)");
}

TEST(Streams, WriteToFullDeviceRaises) {
    // /dev/full opens but refuses every write for lack of room. The test is skipped where the
    // device does not exist.
    if (!QFile::exists(QStringLiteral("/dev/full"))) GTEST_SKIP();
    TFileStream f(QStringLiteral("/dev/full"), fmOpenWrite);
    EXPECT_THROW(f.WriteBuffer("abc", 3), EWriteError);
}

TEST(UiServices, HandlersReportThroughTheSink) {
    // The sink collects the messages reported while it lives.
    TRecordingErrorSink sink;
    // GuardedHandler runs the handler and returns false if it throws, after passing the
    // exception's message to the sink; otherwise it returns true. Only the throwing handler
    // reports, hence one message.
    EXPECT_FALSE(
        GuardedHandler([] { throw Exception(QStringLiteral("Error: no task function assigned.")); }));
    EXPECT_TRUE(GuardedHandler([] {}));
    ASSERT_EQ(sink.Messages.size(), 1);
    EXPECT_EQ(sink.Messages[0], QStringLiteral("Error: no task function assigned."));

    // The prompter answers the next MessageDlg with the scripted mrNo instead of showing a dialog,
    // and records the question text.
    TScriptedPrompter prompter({mrNo});
    EXPECT_EQ(MessageDlg(QStringLiteral("Overwrite?"), mtConfirmation, mbYes | mbNo), mrNo);
    EXPECT_EQ(prompter.Questions, QStringList{QStringLiteral("Overwrite?")});
}
