#include "platform/FileNames.h"

#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

void MakeFile(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    ::close(fd);
}

} // namespace

// A file dialog reads "caf\xe9.png" and "caf\xef\xbf\xbd.png" alike, as
// "caf\uFFFD.png": the name it hands over stands for a file only while one
// entry reads so, and then for that entry's own bytes.
TEST(FileNames, ANameFromAFileDialogStandsForTheOneFileThatReadsSo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray root = EncodeFileName(dir.path());
    ASSERT_EQ(::mkdir(root + "/only\xe9", 0755), 0);
    ASSERT_EQ(::mkdir(root + "/both\xe9", 0755), 0);
    ASSERT_EQ(::mkdir(root + "/both\xef\xbf\xbd", 0755), 0);
    MakeFile(root + "/only\xe9/caf\xe9.png");
    MakeFile(root + "/only\xe9/plain.png");
    MakeFile(root + "/only\xe9/two\xe9.png");
    MakeFile(root + "/only\xe9/two\xef\xbf\xbd.png");
    MakeFile(root + "/both\xe9/caf\xe9.png");
    MakeFile(root + "/both\xe9/caf\xef\xbf\xbd.png");
    MakeFile(root + "/both\xef\xbf\xbd/x.png");
    const QString read = dir.path();
    const QString fffd(QChar::ReplacementCharacter);
    struct Case {
        QString Picked;
        QByteArray Exact; // empty: no single file
    };
    const Case cases[] = {
        {read + "/only" + fffd + "/caf" + fffd + ".png", root + "/only\xe9/caf\xe9.png"},
        {read + "/only" + fffd + "/plain.png", root + "/only\xe9/plain.png"},
        {read + "/only" + fffd + "/two" + fffd + ".png", {}},
        {read + "/both" + fffd + "/caf" + fffd + ".png", {}},
        {read + "/only" + fffd + "/gone" + fffd + ".png", {}},
        // A name without the replacement character is taken as it stands.
        {read + "/plain.png", root + "/plain.png"},
    };
    for (const Case& c : cases) {
        const QString exact = ExactFileName(c.Picked);
        if (c.Exact.isEmpty())
            EXPECT_TRUE(exact.isEmpty()) << c.Picked.toStdString();
        else
            EXPECT_EQ(EncodeFileName(exact), c.Exact) << c.Picked.toStdString();
    }
}
