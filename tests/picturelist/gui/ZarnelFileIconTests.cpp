// The icons that the file browser shows for its entries: the icon of a file
// type is one bitmap for every entry of that type, a picture's own thumbnail
// is its own.

#include "ZarnelFilesystemFixture.h"
#include "imaging/FreeImageBinding.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QThread>

namespace {

class ZarnelFileIconTest : public ZarnelFilesystemFixture {
protected:
    // A theme icon for plain text in the temporary home, found before any
    // icon of the machine's themes.
    void InstallTextIcon() {
        const QString folder = Home.File(QStringLiteral(".local/share/icons/Adwaita/128x128/mimetypes"));
        ASSERT_TRUE(QDir().mkpath(folder));
        QImage icon(128, 128, QImage::Format_ARGB32);
        icon.fill(QColor(200, 30, 30));
        ASSERT_TRUE(icon.save(folder + QStringLiteral("/text-plain.png")));
    }

    void Write(const QString& name, const QByteArray& bytes) {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Lists the folder and waits for the icon of every entry.
    void ListWithIcons(bool threaded, size_t count) {
        Browser().ItemFileProperties.Icon.Visible = true;
        Browser().SetMultiThreadedFilesystem(threaded);
        Browser().ListFolder(Folder);
        QElapsedTimer timer;
        timer.start();
        auto withIcons = [this] {
            return size_t(std::count_if(View->Items.begin(), View->Items.end(), [](const auto& item) {
                return !item->PictureItems.empty() && item->PictureItems.front()->Picture();
            }));
        };
        while ((View->Items.size() < count || withIcons() < count) && timer.elapsed() < 20000) {
            Tick();
            QThread::msleep(2);
        }
        ASSERT_EQ(withIcons(), count);
    }

    const TBitmap32* IconOf(const QString& name) {
        for (const auto& item : View->Items)
            if (TZarnelFilesystem::FileDataOf(item.get())->FileName == Path(name))
                return item->PictureItems.front()->Picture();
        return nullptr;
    }
};

} // namespace

TEST_F(ZarnelFileIconTest, EntriesOfOneTypeShareTheIconsPixels) {
    TFreeImageLibraryReference codec;
    View->hide(); // nothing painted: Qt's own painting threads stay out of the thread checks
    InstallTextIcon();
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        Write(QString::fromLatin1(name), "some words\n");
    const bool pictures = FreeImageLoaded();
    if (pictures) {
        QImage photo(160, 120, QImage::Format_RGB32);
        photo.fill(Qt::blue);
        ASSERT_TRUE(photo.save(Path(QStringLiteral("d.png"))));
        photo.fill(Qt::yellow);
        ASSERT_TRUE(photo.save(Path(QStringLiteral("e.png"))));
    }
    for (const bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "icons from the pool" : "icons made while adding");
        ListWithIcons(threaded, pictures ? 5 : 3);
        const TBitmap32* a = IconOf(QStringLiteral("a.txt"));
        ASSERT_NE(a, nullptr);
        const TColor32 middle = a->Pixel(a->Width() / 2, a->Height() / 2);
        EXPECT_GT(RedComponent(middle), 180u);
        EXPECT_LT(GreenComponent(middle), 60u);
        EXPECT_EQ(IconOf(QStringLiteral("b.txt"))->Bits(), a->Bits());
        EXPECT_EQ(IconOf(QStringLiteral("c.txt"))->Bits(), a->Bits());
        if (pictures) {
            // Thumbnails of pictures are each their own.
            const TBitmap32* d = IconOf(QStringLiteral("d.png"));
            const TBitmap32* e = IconOf(QStringLiteral("e.png"));
            EXPECT_NE(d->Bits(), e->Bits());
            EXPECT_NE(d->Bits(), a->Bits());
            EXPECT_NE(d->Pixel(d->Width() / 2, d->Height() / 2), e->Pixel(e->Width() / 2, e->Height() / 2));
        }
    }
}
