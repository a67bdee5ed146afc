// The memory the program may use, read from the machine and its control
// group, and the admission of decoded pictures by their size within a share
// of it.

#include "platform/MemoryBudget.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

constexpr int64_t MiB = int64_t(1) << 20;
constexpr int64_t GiB = int64_t(1) << 30;

// A file of a fake system tree.
void Put(const QString& root, const QString& path, const QByteArray& text) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(root + path).path()));
    ASSERT_TRUE(WriteWholeFile(root + path, text));
}

// Waits until what says true (another thread got there); false after a minute.
template <class T> bool Eventually(T what) {
    for (int i = 0; i < 60000 && !what(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return what();
}

} // namespace

// The limit is read as a runtime sizing its heap reads it: from the group
// /proc/self/cgroup names, under the mount /proc/self/mountinfo gives, the
// lowest of it and the groups above it; "max", a v1 limit of no practical
// size and a system without groups set none.
TEST(MemoryLimit, ControlGroupFilesGiveTheLimit) {
    const QByteArray v1Mounts =
        "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
        "41 32 0:38 / /sys/fs/cgroup/systemd rw,relatime - cgroup cgroup rw,name=systemd\n"
        "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
    const QByteArray v2Mounts =
        "30 24 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
    struct TFile {
        const char* Path;
        const char* Text;
    };
    struct TCase {
        const char* Name;
        QByteArray Groups; // /proc/self/cgroup
        QByteArray Mounts; // /proc/self/mountinfo
        std::vector<TFile> Files;
        int64_t Limit;
    };
    const TCase cases[] = {
        {"v2, a limit",
         "0::/user.slice/trial.scope\n",
         v2Mounts,
         {{"/sys/fs/cgroup/user.slice/trial.scope/memory.max", "2147483648\n"}},
         2 * GiB},
        {"v2, max",
         "0::/user.slice/trial.scope\n",
         v2Mounts,
         {{"/sys/fs/cgroup/user.slice/trial.scope/memory.max", "max\n"}},
         0},
        {"v2, the group above sets less",
         "0::/user.slice/trial.scope\n",
         v2Mounts,
         {{"/sys/fs/cgroup/user.slice/trial.scope/memory.max", "max\n"},
          {"/sys/fs/cgroup/user.slice/memory.max", "1073741824\n"}},
         GiB},
        {"v2, not listed among the mounts",
         "0::/trial\n",
         "",
         {{"/sys/fs/cgroup/trial/memory.max", "536870912\n"}},
         512 * MiB},
        {"v2, a container's mount shows its own group at its root",
         "0::/docker/c0ffee\n",
         "30 24 0:26 /docker/c0ffee /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
         {{"/sys/fs/cgroup/memory.max", "805306368\n"}},
         768 * MiB},
        {"v1, a limit",
         "4:memory:/process_api/run\n1:cpu:/\n0::/\n",
         v1Mounts,
         {{"/sys/fs/cgroup/memory/process_api/run/memory.limit_in_bytes", "2147483648\n"}},
         2 * GiB},
        {"v1, none set",
         "4:memory:/process_api/run\n0::/\n",
         v1Mounts,
         {{"/sys/fs/cgroup/memory/process_api/run/memory.limit_in_bytes", "9223372036854771712\n"},
          {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         0},
        {"v1, shared with another controller",
         "7:cpuacct,memory:/trial\n",
         "",
         {{"/sys/fs/cgroup/memory/trial/memory.limit_in_bytes", "3221225472"}},
         3 * GiB},
        {"no groups at all", "", "", {}, 0},
        {"a group without a limit file", "0::/trial\n", v2Mounts, {}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestHome home;
        const QString root = home.Path();
        if (!c.Groups.isEmpty()) Put(root, QStringLiteral("/proc/self/cgroup"), c.Groups);
        if (!c.Mounts.isEmpty()) Put(root, QStringLiteral("/proc/self/mountinfo"), c.Mounts);
        for (const TFile& file : c.Files)
            Put(root, QString::fromLatin1(file.Path), file.Text);
        EXPECT_EQ(ControlGroupMemoryLimit(root), c.Limit);
    }
    // This machine's own answer stays within what it has.
    EXPECT_GT(UsableMemoryBytes(), 0);
    EXPECT_LE(UsableMemoryBytes(), PhysicalMemoryBytes());
}

// Pictures of the sizes users decode (the bytes their decoding takes)
// against the budgets of small and large machines: one fits beside what is
// held, or runs alone whatever its size.
TEST(PictureMemory, PicturesAreAdmittedBySizeWithinTheBudget) {
    const int64_t photo = 168 * MiB;      // 24 MP JPEG: its 24-bit decode and 32-bit picture
    const int64_t hundredMP = 1100 * MiB; // 100 MP TIFF
    const int64_t scan = 3200 * MiB;      // 877 MB TIFF
    const int64_t twoGBGroup = PictureMemoryBudget(2 * GiB);
    const int64_t eightGB = PictureMemoryBudget(8 * GiB);
    EXPECT_EQ(twoGBGroup, 512 * MiB);
    EXPECT_EQ(eightGB, 2 * GiB);
    EXPECT_EQ(PictureMemoryBudget(0), GiB);
    struct TCase {
        const char* Name;
        int64_t Budget, Held, Bytes;
        bool Admitted;
    } cases[] = {
        {"a photo beside two others", eightGB, 2 * photo, photo, true},
        {"a photo that would pass the budget", twoGBGroup, 3 * photo, photo, false},
        {"a photo exactly at the budget", 3 * photo, 2 * photo, photo, true},
        {"100 MP alone in a 2 GB group", twoGBGroup, 0, hundredMP, true},
        {"100 MP beside a photo in a 2 GB group", twoGBGroup, photo, hundredMP, false},
        {"a second 100 MP beside one in hand", twoGBGroup, 400 * MiB, hundredMP, false},
        {"a photo beside a scan in hand", eightGB, scan, photo, false},
        {"a scan alone", eightGB, 0, scan, true},
        {"a scan beside a photo", eightGB, photo, scan, false},
        {"a picture of unknown size alone", eightGB, 0, int64_t(1) << 50, true},
        {"a picture of unknown size beside a photo", eightGB, photo, int64_t(1) << 50, false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(AdmitsPicture(c.Budget, c.Held, c.Bytes), c.Admitted) << c.Name;
}

// Waiting decodes are admitted in the order they asked as memory comes back;
// the window's thread never waits; a waiter given up leaves its turn.
TEST(PictureMemory, LedgerAdmitsInTurnAsMemoryIsGivenBack) {
    TPictureMemory ledger(100);
    TMemoryTicket first = ledger.Acquire(70);
    EXPECT_EQ(ledger.Held(), 70);

    std::atomic<bool> stop{false};
    TMemoryTicket large, small, given;
    std::thread givenUp([&] { given = ledger.Acquire(90, [&] { return stop.load(); }); });
    ASSERT_TRUE(Eventually([&] { return ledger.Waiting() == 1; }));
    std::thread waitsForLarge([&] { large = ledger.Acquire(60); });
    ASSERT_TRUE(Eventually([&] { return ledger.Waiting() == 2; }));
    std::thread waitsForSmall([&] { small = ledger.Acquire(10); });
    ASSERT_TRUE(Eventually([&] { return ledger.Waiting() == 3; }));
    // 10 would fit now, but waits behind the others.
    TMemoryTicket window = ledger.Take(500);
    EXPECT_EQ(ledger.Held(), 570);
    EXPECT_EQ(ledger.Waiting(), 3);

    stop = true;
    givenUp.join();
    EXPECT_TRUE(given.Empty());
    EXPECT_EQ(ledger.Waiting(), 2);
    window.Reset();
    first.Resize(30); // decoded: it now holds its picture only
    waitsForLarge.join();
    waitsForSmall.join();
    EXPECT_EQ(large.Bytes(), 60);
    EXPECT_EQ(small.Bytes(), 10);
    EXPECT_EQ(ledger.Held(), 100);
    EXPECT_EQ(ledger.MostHeld(), 570);

    TMemoryTicket moved = std::move(large);
    EXPECT_TRUE(large.Empty());
    moved = std::move(small);
    EXPECT_EQ(ledger.Held(), 40);
    first.Reset();
    moved.Reset();
    EXPECT_EQ(ledger.Held(), 0);
}

// A picture whose decoding takes more than the program may use is refused
// with what it needs and what may be used; one that fits, or any while the
// usable memory is not known, is not. The shared ledger knows the machine's
// or the control group's memory.
TEST(PictureMemory, APictureLargerThanTheUsableMemoryIsRefusedWithBothSizes) {
    TPictureMemory memory(512 * MiB, 2 * GiB);
    EXPECT_EQ(memory.Refusal(2 * GiB), "");
    EXPECT_EQ(memory.Refusal(2 * GiB + 1).toStdString(), "needs 2.0 GB to decode; Pellatrix may use 2.0 GB");
    EXPECT_EQ(memory.Refusal(int64_t(14.4 * double(GiB))).toStdString(),
              "needs 14.4 GB to decode; Pellatrix may use 2.0 GB");
    memory.SetUsable(0);
    EXPECT_EQ(memory.Refusal(int64_t(1) << 50), "");
    EXPECT_EQ(TPictureMemory::Shared().Usable(), UsableMemoryBytes());

    const std::pair<int64_t, const char*> sizes[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1024 * 1024 - 40, "1.0 MB"},
        {1024 * 1024 - 60, "1023.9 KB"},
        {int64_t(7.26 * double(GiB)), "7.3 GB"},
        {int64_t(1) << 50, "1.0 PB"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(MemorySizeText(bytes).toStdString(), text) << bytes;
}
