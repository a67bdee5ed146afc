#include "TestSupport.h"
#include "platform/FilePages.h"

#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A file of pages and a half, each page's bytes telling its number.
QByteArray NumberedPages(int64_t pageSize, int pages) {
    QByteArray bytes;
    for (int page = 0; page < pages; ++page)
        bytes += QByteArray(qsizetype(pageSize), char('a' + page));
    return bytes + QByteArray(qsizetype(pageSize / 2), 'z');
}

} // namespace

// Only the pages looked at are read, each run of them at once, and only
// once; the others keep reading as zeros. A file cut meanwhile is told.
TEST(FilePages, ReadsOnlyThePagesLookedAt) {
    const int64_t pageSize = ::sysconf(_SC_PAGESIZE);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pages.bin"));
    const QByteArray content = NumberedPages(pageSize, 9);
    ASSERT_TRUE(WriteWholeFile(path, content));
    struct TCase {
        const char* Name;
        QList<int64_t> Looks; // offsets looked at
        int64_t Read;         // bytes read for them
    } cases[] = {
        {"one byte", {3 * pageSize + 7}, pageSize},
        {"a run of three pages", {pageSize, 2 * pageSize, 3 * pageSize + 1}, 3 * pageSize},
        {"two places", {0, 6 * pageSize}, 2 * pageSize},
        {"the last half page", {content.size() - 1}, pageSize / 2},
        {"nothing", {}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        TFilePages pages(fd, size_t(content.size()));
        ASSERT_NE(pages.Data(), nullptr);
        const volatile uint8_t* data = pages.Data();
        for (int64_t at : c.Looks)
            EXPECT_EQ(data[at], 0) << "nothing is read before it is looked at";
        EXPECT_EQ(pages.ReadTouched(), !c.Looks.isEmpty());
        EXPECT_EQ(pages.BytesRead(), c.Read);
        for (int64_t at : c.Looks)
            EXPECT_EQ(char(data[at]), content.at(qsizetype(at))) << at;
        EXPECT_FALSE(pages.ReadTouched()) << "a page is read once";
        EXPECT_EQ(pages.BytesRead(), c.Read);
        EXPECT_FALSE(pages.Cut());
        // The file cut to two pages: a page past them is no longer there.
        ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), off_t(2 * pageSize)), 0);
        EXPECT_EQ(data[8 * pageSize], 0);
        EXPECT_TRUE(pages.ReadTouched());
        EXPECT_TRUE(pages.Cut());
        ::close(fd);
        ASSERT_TRUE(WriteWholeFile(path, content));
    }
}
