/*
 * Implements the stateless helpers of the list: a saturating millisecond difference between two
 * date-times, a point-to-pixel font conversion, two ellipsis routines and the shortening of long
 * paths for messages. EllipsizeEnd and EllipsizeStart both hand their width test and their cut to
 * the shared Ellipsize loop, which drops one whole character per round and measures again until
 * the text fits. ShownFileNames first shortens each name with ShownFileName, then rewrites any
 * shortened name that shows like another, different one as a window around the point where the two
 * first differ.
 */
#include "picturelist/ZarnelHelper.h"

#include "picturelist/MalvoShellGlobal.h"
#include "platform/Bitmap32.h"

#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

int32_t ElapsedMilliseconds(TDateTime a, TDateTime b) {
    constexpr double MSecsPerDay = 86400000.0;
    // Value is taken as days, so the difference times 86,400,000 gives milliseconds, rounded to
    // whole: half a day gives 43,200,000. The saturation test below is a negated less-than, so a
    // NaN span also gives the maximum instead of an undefined conversion.
    const double span = std::fabs(std::nearbyint((b.Value - a.Value) * MSecsPerDay));
    // A stale start (0, or days ago) saturates instead of wrapping into a
    // negative time that would keep an animation from ever ending.
    if (!(span < double(std::numeric_limits<int32_t>::max()))) return std::numeric_limits<int32_t>::max();
    return int32_t(span);
}

namespace {

// Trim's notion of blank: nothing but spaces and control characters.
bool IsBlank(const QString& text) {
    // Any code unit above U+0020 makes the text non-blank; an empty text counts as blank.
    for (QChar c : text)
        if (c.unicode() > ' ') return false;
    return true;
}

// The number of UTF-16 units that make up the first / last count characters.
qsizetype UnitsOfLeadingChars(const QString& text, qsizetype count) {
    qsizetype i = 0;
    // A high surrogate followed by a low one counts as one character of two units; a lone
    // surrogate counts as one unit. For "a", an emoji and "b", count 2 gives 3 units: 1 for "a"
    // and 2 for the pair.
    while (count-- > 0 && i < text.size())
        i += (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
    return i;
}

qsizetype UnitsOfTrailingChars(const QString& text, qsizetype count) {
    // The mirror of the walk above, from the end: for the same text, count 2 gives 3 units, "b"
    // and the pair before it.
    qsizetype i = text.size();
    while (count-- > 0 && i > 0)
        i -= (text[i - 1].isLowSurrogate() && i - 2 >= 0 && text[i - 2].isHighSurrogate()) ? 2 : 1;
    return text.size() - i;
}

qsizetype CharCount(const QString& text) {
    return text.toUcs4().size();
}

// Shared core of both ellipsis directions: keep(n) is the text with n
// characters dropped at the cut end, decorated with "..." unless blank.
QString Ellipsize(const QString& text, const std::function<bool(const QString&)>& fits,
                  const std::function<QString(const QString&, qsizetype)>& cut, bool atEnd) {
    if (fits(text)) return text;
    const bool blank = IsBlank(text);
    const QString dots = QStringLiteral("...");
    const qsizetype total = CharCount(text);
    QString current = text;
    // Each round measures again, one character shorter. At dropped == total nothing is kept, so a
    // text that never fits ends as "..." alone, or as an empty string when it is blank.
    for (qsizetype dropped = 1; dropped <= total; ++dropped) {
        const QString kept = cut(text, total - dropped);
        current = blank ? kept : (atEnd ? kept + dots : dots + kept);
        if (fits(current)) break;
    }
    return current;
}

} // namespace

QFont DesignFont(const QFont& font) {
    const double points = font.pointSizeF();
    if (points <= 0) return font;
    QFont result = font;
    // 9 points become 12 pixels (9 * 96 / 72); the floor of 1 keeps a tiny point size from turning
    // into a pixel size of 0.
    result.setPixelSize(std::max(1, int(std::lround(points * 96.0 / 72.0))));
    return result;
}

QString EllipsizeEnd(const QString& text, int maxWidth, const TBitmap32& bitmap) {
    return Ellipsize(
        text, [&](const QString& t) { return bitmap.TextExtent(t).width() + 1 <= maxWidth - 1; },
        [](const QString& t, qsizetype keep) { return t.left(UnitsOfLeadingChars(t, keep)); }, true);
}

QString EllipsizeStart(const QString& text, float maxWidth, const TBitmap32& bitmap) {
    return Ellipsize(
        text,
        [&](const QString& t) { return double(bitmap.TextExtent(t).width()) + 1 <= double(maxWidth) - 1; },
        [](const QString& t, qsizetype keep) { return t.right(UnitsOfTrailingChars(t, keep)); }, false);
}

TDateTime GetFileDateTime(const QString& fileName) {
    // An empty name gives the zero date-time without asking the file system.
    if (fileName.isEmpty()) return TDateTime();
    const TEntryStatus status = GetEntryStatus(fileName);
    if (!status.Exists || status.IsFolder) return TDateTime();
    return TDateTime::FromQDateTime(status.Modified);
}

QString FileNameWithoutExtension(const QString& fileName) {
    // lastIndexOf gives -1 when there is no "/", so the +1 starts at 0 and the whole name is kept.
    const QString name = fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

void BitmapHandleToBitmap32(const QImage& image, TBitmap32& bitmap) {
    bitmap.Assign(image);
}

QString ShownFileName(const QString& name) {
    // At most 80 characters are shown. The head takes leading parts while they fit in 30
    // characters, counting one separator each, and never the last part; the tail takes trailing
    // parts while they fit in 40.
    constexpr qsizetype Most = 80, Head = 30, Tail = 40;
    if (name.size() <= Most) return name;
    const QStringList parts = name.split(QLatin1Char('/'));
    qsizetype head = 0, tail = 0, headLength = 0, tailLength = 0;
    while (head < parts.size() - 1 && headLength + parts[head].size() + 1 <= Head)
        headLength += parts[head++].size() + 1;
    while (tail < parts.size() - head && tailLength + parts[parts.size() - 1 - tail].size() + 1 <= Tail)
        tailLength += parts[parts.size() - 1 - tail++].size() + 1;
    const qsizetype between = parts.size() - head - tail;
    // With fewer than two folders between head and tail, or no tail at all, the name is cut
    // plainly instead: 30 characters, "...", and the last 47, which is 80 in all.
    if (between < 2 || tail == 0)
        return name.left(Head) + QStringLiteral("...") + name.right(Most - Head - 3);
    return parts.mid(0, head).join(QLatin1Char('/')) +
           QStringLiteral("/...%1 folders.../").arg(QLocale::system().toString(between)) +
           parts.mid(parts.size() - tail).join(QLatin1Char('/'));
}

QStringList ShownFileNames(const QStringList& names) {
    QStringList shown;
    for (const QString& name : names)
        shown.append(ShownFileName(name));
    // Names are rewritten in order, and a name already rewritten no longer matches the shown form
    // of the names after it. Names that are identical in full are left alike.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        qsizetype differs = -1; // where names[i] first differs from a name shown alike
        for (qsizetype j = 0; j < shown.size(); ++j) {
            if (j == i || shown[j] != shown[i] || names[j] == names[i]) continue;
            qsizetype at = 0;
            while (at < names[i].size() && at < names[j].size() && names[i][at] == names[j][at])
                ++at;
            differs = std::max(differs, at);
        }
        if (differs < 0) continue;
        // With several clashes, the longest common prefix is used. A prefix of 100 starts the
        // window at 80 and shows characters 80 to 119, then "..." and the last 20 characters.
        const qsizetype from = std::max<qsizetype>(0, differs - 20);
        shown[i] =
            QStringLiteral("...") + names[i].mid(from, 40) + QStringLiteral("...") + names[i].right(20);
    }
    return shown;
}
