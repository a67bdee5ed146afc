// The in-place rename editor of the file browser and of the picture list, in
// the lists' black theme at design size and enlarged: its text is seen, the
// part that is not selected too, and it stays on the list.

#include "TestSupport.h"
#include "ZarnelFixture.h"
#include "imaging/FreeImageBinding.h"
#include "picturelist/ZarnelFilesystem.h"
#include "picturelist/ZarnelPictures.h"

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QTest>

namespace {

class ZarnelRenameEditorTest : public ZarnelFixture {
protected:
    TFreeImageLibraryReference Codec;
    TTestHome Home;

    void SetUp() override {}

    // Pixels of the editor as shown that stand out from the list's background.
    int TextPixels() const {
        const QImage shot = View->CaptionEdit->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int background = qGray(QRgb(View->BackgroundColor()));
        int count = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (std::abs(qGray(shot.pixel(x, y)) - background) > 96) ++count;
        return count;
    }
};

} // namespace

TEST_F(ZarnelRenameEditorTest, TextIsSeenAndTheEditorStaysOnTheList) {
    const QString folder = Home.File(QStringLiteral("pictures"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString picture = folder + QStringLiteral("/a rather long picture name.png");
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(picture, "PNG"));

    for (const bool pictureList : {false, true}) {
        if (pictureList && !FreeImageLoaded()) continue;
        for (const double scale : {1.0, 1.5}) {
            SCOPED_TRACE((pictureList ? "picture list at " : "file browser at ") + std::to_string(scale));
            if (pictureList) {
                auto list = std::make_unique<TZarnelPictures>();
                list->SetMultiThreadedPictureLoading(false);
                list->SetScale(scale);
                list->SetDefaultBlackColorTheme();
                Adopt(std::move(list));
            } else {
                auto browser = std::make_unique<TZarnelFilesystem>();
                browser->SetMultiThreadedFilesystem(false);
                browser->SetScale(scale);
                browser->SetDefaultBlackColorTheme();
                Adopt(std::move(browser));
            }
            // Narrower and lower than an item: the item reaches past the list's edges.
            ResizeDisplay(int(300 * scale), int(100 * scale));
            auto& list = static_cast<TZarnelFilesystem&>(*View);
            if (pictureList)
                static_cast<TZarnelPictures&>(list).AddItem(picture);
            else
                list.ListFolder(folder);
            View->ParseInQueueAll();
            ASSERT_EQ(View->Items.size(), 1u);
            View->Items[0]->SetSelected(true);
            View->SetSelected(View->Items[0].get());
            View->UpdateDisplay(true);
            int key = Qt::Key_F2;
            View->ViewKeyDown(key, Qt::NoModifier);
            ASSERT_TRUE(View->IsEditing());
            QLineEdit* edit = View->CaptionEdit;
            EXPECT_EQ(edit->text(), QStringLiteral("a rather long picture name.png"));

            // Nothing selected after End: the text alone must show, more
            // than a caret would.
            QTest::keyClick(edit, Qt::Key_End);
            ASSERT_FALSE(edit->hasSelectedText());
            EXPECT_GT(TextPixels(), 4 * edit->height());
            EXPECT_EQ(edit->palette().color(QPalette::Text),
                      QColor::fromRgb(QRgb(View->EditZarnelItemText->Font.Color)));
            // A selection shows as well.
            edit->selectAll();
            EXPECT_GT(TextPixels(), 4 * edit->height());

            const QRect display = View->Display->geometry();
            EXPECT_TRUE(display.contains(edit->geometry()))
                << edit->geometry().x() << "," << edit->geometry().y() << " " << edit->width() << "x"
                << edit->height() << " on " << display.width() << "x" << display.height();
            View->CancelEdit();
        }
    }
}
