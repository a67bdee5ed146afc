#include "app/FittingMessageBox.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Room a message box takes beside its text: the title bar, margins, the
// button row. Generous, so that a box judged to fit does.
int RoomBesideText(const QFontMetrics& metrics) {
    return 12 * metrics.height() + 60;
}

// A message box wraps its text at about this width.
int WrapWidth(const QRect& area) {
    return std::max(200, std::min(area.width() * 3 / 5, 800));
}

const QScreen* ScreenForBoxes() {
    if (const QWidget* parent = PromptParent())
        if (parent->screen()) return parent->screen();
    return QGuiApplication::primaryScreen();
}

int ScrollingMessageBox(const QString& caption, const QString& text, TMsgDlgType type, int buttons,
                        const QScreen* screen) {
    // A child of the main window, as the plain box: it stays above it.
    QDialog box(PromptParent());
    box.setWindowTitle(caption.isEmpty() ? QApplication::applicationName() : caption);
    auto* layout = new QVBoxLayout(&box);
    auto* row = new QHBoxLayout;
    layout->addLayout(row, 1);
    const auto icon = QMessageBox::Icon(MessageBoxIcon(type));
    if (icon != QMessageBox::NoIcon) {
        auto* iconLabel = new QLabel;
        QMessageBox iconOfABox; // drawn as a message box draws it
        iconOfABox.setIcon(icon);
        iconLabel->setPixmap(iconOfABox.iconPixmap());
        iconLabel->setAlignment(Qt::AlignTop);
        row->addWidget(iconLabel, 0, Qt::AlignTop);
    }
    // Plain text, never markup: the lines carry file names.
    auto* view = new QPlainTextEdit;
    view->setObjectName(QStringLiteral("MessageText"));
    view->setReadOnly(true);
    view->setPlainText(text);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    row->addWidget(view, 1);

    // No buttons asked for: OK, as a message box does.
    const int shown = MessageBoxButtons(buttons);
    auto* buttonBox = new QDialogButtonBox(
        QDialogButtonBox::StandardButtons(shown != 0 ? shown : int(QDialogButtonBox::Ok)));
    int answer = mrNone;
    QObject::connect(buttonBox, &QDialogButtonBox::clicked, &box,
                     [&box, &answer, buttonBox](QAbstractButton* button) {
                         answer = ModalResultOfButton(buttonBox->standardButton(button));
                         box.accept();
                     });
    layout->addWidget(buttonBox);
    // The first button takes the keys, as in a message box.
    auto* first = qobject_cast<QPushButton*>(buttonBox->buttons().first());
    if (first) {
        first->setDefault(true);
        first->setFocus();
    }

    // As wide as the longest line wants and the screen allows; nine tenths of
    // the free area's height, less the title bar.
    const QRect area = screen->availableGeometry();
    const QFontMetrics metrics = view->fontMetrics();
    int widest = 0;
    for (const QString& line : text.split(u'\n'))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const int scrollBar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int width = std::clamp(widest + scrollBar + 6 * metrics.averageCharWidth() + 80,
                                 std::min(area.width(), 400), area.width() * 4 / 5);
    const int titleBar = box.style()->pixelMetric(QStyle::PM_TitleBarHeight) + 2 * metrics.height();
    const int height = std::max(10 * metrics.height(), area.height() * 9 / 10 - titleBar);
    box.resize(std::min(width, area.width()), std::min(height, area.height()));
    box.setMaximumSize(area.size());
    box.move(area.x() + (area.width() - box.width()) / 2, area.y() + (area.height() - box.height()) / 2);
    ExecPromptBox(box);
    return answer;
}

} // namespace

bool MessageTooTallForScreen(const QString& text, const QScreen* screen) {
    if (!screen) return false;
    const QRect area = screen->availableGeometry();
    const QFontMetrics metrics(QApplication::font("QMessageBox"));
    const QRect bounds = metrics.boundingRect(QRect(0, 0, WrapWidth(area), 1 << 24),
                                              Qt::TextWordWrap | Qt::TextExpandTabs, text);
    return bounds.height() + RoomBesideText(metrics) > area.height();
}

int FittingMessageBox(const QString& caption, const QString& text, TMsgDlgType type, int buttons) {
    const QScreen* screen = ScreenForBoxes();
    if (!MessageTooTallForScreen(text, screen)) return MessageBoxPrompter(caption, text, type, buttons);
    return ScrollingMessageBox(caption, text, type, buttons, screen);
}
