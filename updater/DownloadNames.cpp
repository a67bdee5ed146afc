#include "updater/DownloadNames.h"

#include <QRegularExpression>
#include <algorithm>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>
#include <vector>

namespace {

// Characters shown as nothing at all (Unicode's default-ignorable code
// points): zero-width spaces and joiners, the byte-order mark, fillers,
// variation selectors, tags.
bool IsInvisible(char32_t u) {
    return u == 0x00AD || u == 0x034F || u == 0x061C || u == 0x115F || u == 0x1160 || u == 0x17B4 ||
           u == 0x17B5 || (u >= 0x180B && u <= 0x180F) || (u >= 0x200B && u <= 0x200F) ||
           (u >= 0x202A && u <= 0x202E) || (u >= 0x2060 && u <= 0x206F) || u == 0x3164 ||
           (u >= 0xFE00 && u <= 0xFE0F) || u == 0xFEFF || u == 0xFFA0 || (u >= 0xFFF0 && u <= 0xFFF8) ||
           (u >= 0x1BCA0 && u <= 0x1BCA3) || (u >= 0x1D173 && u <= 0x1D17A) || (u >= 0xE0000 && u <= 0xE0FFF);
}

// The confusable skeleton of a text (Unicode's confusable set): what it
// is drawn like.
QString ConfusableSkeleton(const QString& text) {
    static USpoofChecker* const checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker* made = uspoof_open(&status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    if (!checker) return text;
    UChar skeleton[64];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uspoof_getSkeleton(checker, 0, reinterpret_cast<const UChar*>(text.utf16()),
                                              int32_t(text.size()), skeleton, 64, &status);
    if (U_FAILURE(status) || length > 64) return text;
    return QString(reinterpret_cast<const QChar*>(skeleton), length);
}

QString CharacterName(char32_t u) {
    char name[256];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_charName(UChar32(u), U_UNICODE_CHAR_NAME, name, sizeof name, &status);
    return U_SUCCESS(status) && length < int32_t(sizeof name) ? QString::fromLatin1(name, length) : QString();
}

// A skeleton of slashes and backslashes alone, marks aside ("%" is drawn
// like a small o, a fraction slash and a small zero: not like a slash).
bool SkeletonOfSeparators(const QString& text) {
    const QString skeleton = ConfusableSkeleton(text);
    bool separator = false;
    for (const QChar c : skeleton) {
        if (c.isMark()) continue;
        if (c != QLatin1Char('/') && c != QLatin1Char('\\')) return false;
        separator = true;
    }
    return separator;
}

// Strokes drawn as a slash or a backslash that the confusable set maps to
// nothing of the kind: the Arabic decimal separator, the Canadian syllabic
// finals acute and grave, the Han strokes "n" and "p" and the ideograph of
// the falling stroke.
bool UnlistedSeparatorShape(char32_t u) {
    switch (u) {
    case 0x066B:
    case 0x141F:
    case 0x1420:
    case 0x31CF:
    case 0x31D2:
    case 0x4E40:
        return true;
    default:
        return false;
    }
}

// Whether a character itself is drawn as a slash or a backslash: by the
// confusable set or a list of the shapes it misses, by its name (a solidus,
// slash or diagonal of any kind), or as one half of a character whose other
// half is; and every mark drawn over the character before it (an overlay).
bool DrawnAsSeparatorItself(char32_t u) {
    if (u == U'/' || u == U'\\' || QChar::combiningClass(u) == 1 || UnlistedSeparatorShape(u)) return true;
    if (SkeletonOfSeparators(QString::fromUcs4(&u, 1))) return true;
    const QString name = CharacterName(u);
    static const QRegularExpression drawn(QStringLiteral("\\b(SOLIDUS|SLASH|DIAGONAL)\\b"));
    if (drawn.match(name).hasMatch()) return true;
    static const std::pair<QLatin1String, QLatin1String> halves[] = {
        {QLatin1String(" UPPER HALF"), QLatin1String(" LOWER HALF")},
        {QLatin1String(" LOWER HALF"), QLatin1String(" UPPER HALF")},
        {QLatin1String(" LEFT HALF"), QLatin1String(" RIGHT HALF")},
        {QLatin1String(" RIGHT HALF"), QLatin1String(" LEFT HALF")},
    };
    for (const auto& [half, other] : halves) {
        if (!name.endsWith(half)) continue;
        UErrorCode status = U_ZERO_ERROR;
        const QByteArray otherName = (name.chopped(half.size()) + other).toLatin1();
        const UChar32 partner = u_charFromName(U_UNICODE_CHAR_NAME, otherName.constData(), &status);
        const char32_t partnerCode = char32_t(partner);
        if (U_SUCCESS(status) && partner >= 0 && SkeletonOfSeparators(QString::fromUcs4(&partnerCode, 1)))
            return true;
    }
    return false;
}

// Whether a character is drawn as a slash or a backslash, itself, in its
// other case, or in any character of its compatibility form (a half-width
// kana is drawn as its full-width one, a fraction with a fraction slash).
bool DrawnAsSeparator(char32_t u) {
    std::vector<char32_t> judged{u};
    const auto add = [&judged](char32_t c) {
        if (std::find(judged.begin(), judged.end(), c) == judged.end()) judged.push_back(c);
    };
    for (const char32_t c : QString::fromUcs4(&u, 1).normalized(QString::NormalizationForm_KC).toUcs4())
        add(c);
    for (size_t i = 0, forms = judged.size(); i < forms; ++i)
        for (const UChar32 other :
             {u_toupper(UChar32(judged[i])), u_tolower(UChar32(judged[i])), u_totitle(UChar32(judged[i]))})
            add(char32_t(other));
    return std::any_of(judged.begin(), judged.end(), DrawnAsSeparatorItself);
}

// The scripts a character is written in (its script extensions, so that
// the prolonged sound mark is both hiragana and katakana), each with
// Japanese, whose words mix Han, hiragana and katakana. With wordByWord also
// the writing systems that join scripts word by word: Korean (Han and
// hangul) and Han with bopomofo. Empty for the characters every script
// shares.
std::vector<UScriptCode> Scripts(char32_t u, bool wordByWord) {
    UScriptCode codes[64];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t count = uscript_getScriptExtensions(UChar32(u), codes, 64, &status);
    std::vector<UScriptCode> scripts;
    if (U_FAILURE(status)) return scripts;
    const auto add = [&scripts](UScriptCode script) {
        if (std::find(scripts.begin(), scripts.end(), script) == scripts.end()) scripts.push_back(script);
    };
    for (int32_t i = 0; i < count; ++i) {
        const UScriptCode script = codes[i];
        if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script == USCRIPT_UNKNOWN) continue;
        add(script);
        if (script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA)
            add(USCRIPT_JAPANESE);
        if (!wordByWord) continue;
        if (script == USCRIPT_HAN || script == USCRIPT_HANGUL) add(USCRIPT_KOREAN);
        if (script == USCRIPT_HAN || script == USCRIPT_BOPOMOFO) add(USCRIPT_HAN_WITH_BOPOMOFO);
    }
    return scripts;
}

bool ShareAScript(char32_t a, char32_t b, bool wordByWord) {
    const std::vector<UScriptCode> first = Scripts(a, wordByWord);
    const std::vector<UScriptCode> second = Scripts(b, wordByWord);
    return std::any_of(first.begin(), first.end(), [&second](UScriptCode script) {
        return std::find(second.begin(), second.end(), script) != second.end();
    });
}

bool HasCategory(char32_t u, uint32_t mask) {
    return (U_MASK(u_charType(UChar32(u))) & mask) != 0;
}

bool IsLetter(char32_t u) {
    return HasCategory(u, U_GC_L_MASK);
}

bool IsVariationSelector(char32_t u) {
    return u_hasBinaryProperty(UChar32(u), UCHAR_VARIATION_SELECTOR);
}

// What belongs to the character before it: marks, variation selectors and
// the skin tones of emoji.
bool BelongsToTheOneBefore(char32_t u) {
    return HasCategory(u, U_GC_M_MASK) || IsVariationSelector(u) ||
           u_hasBinaryProperty(UChar32(u), UCHAR_EMOJI_MODIFIER);
}

bool IsPictograph(char32_t u) {
    return u_hasBinaryProperty(UChar32(u), UCHAR_EXTENDED_PICTOGRAPHIC);
}

constexpr char32_t ZeroWidthNonJoiner = 0x200C;
constexpr char32_t ZeroWidthJoiner = 0x200D;
constexpr char32_t IdeographicSpace = 0x3000;

// The character whose marks stand before at, and the one after at and its
// own marks: the neighbours of the character at. -1 and the name's size
// where there is none.
std::ptrdiff_t BaseBefore(const std::vector<char32_t>& name, size_t at) {
    std::ptrdiff_t i = std::ptrdiff_t(at) - 1;
    while (i >= 0 && BelongsToTheOneBefore(name[size_t(i)]))
        --i;
    return i;
}
size_t NextAfter(const std::vector<char32_t>& name, size_t at) {
    size_t i = at + 1;
    while (i < name.size() && BelongsToTheOneBefore(name[i]))
        ++i;
    return i;
}

// A zero-width joiner or non-joiner where ordinary text has one: between
// letters of one script (a Persian word, an Indic conjunct, the joiner then
// often before a virama), and a joiner between emoji that it makes one;
// never beside a letter drawn as a separator.
bool JoinsLettersOrEmoji(const std::vector<char32_t>& name, size_t at) {
    const std::ptrdiff_t before = BaseBefore(name, at);
    if (before < 0 || at + 1 >= name.size()) return false;
    const char32_t first = name[size_t(before)];
    if (name[at] == ZeroWidthJoiner && IsPictograph(first) && IsPictograph(name[at + 1])) return true;
    const size_t after = NextAfter(name, at);
    return after < name.size() && IsLetter(first) && IsLetter(name[after]) &&
           ShareAScript(first, name[after], true) && !DrawnAsSeparator(first) &&
           !DrawnAsSeparator(name[after]);
}

// A variation selector right after the letter or emoji whose form it chooses.
bool SelectsAForm(const std::vector<char32_t>& name, size_t at) {
    if (at == 0) return false;
    const char32_t base = name[at - 1];
    return !IsVariationSelector(base) && (IsLetter(base) || u_hasBinaryProperty(UChar32(base), UCHAR_EMOJI));
}

// The ideographic space between letters or digits.
bool SpacesLetters(const std::vector<char32_t>& name, size_t at) {
    const std::ptrdiff_t before = BaseBefore(name, at);
    const uint32_t letterOrDigit = U_GC_L_MASK | U_GC_N_MASK;
    return before >= 0 && at + 1 < name.size() && HasCategory(name[size_t(before)], letterOrDigit) &&
           HasCategory(name[at + 1], letterOrDigit);
}

// What a reader passes over to the next letter: blanks, dots and joiners.
bool IsPassedOver(char32_t c) {
    return c == U'.' || c == U' ' || c == IdeographicSpace || c == ZeroWidthJoiner || c == ZeroWidthNonJoiner;
}

// A letter drawn like a separator reads as a letter where each neighbour
// shares a script with it, and where one at least is there: a katakana no
// inside a Japanese word, the two halves of a kana repeat mark. A neighbour
// is the nearest character past blanks, dots and joiners, so that none of
// them hides a letter of another script; any other character is one (a
// Latin letter, a digit). Beside one of another script, the letter reads as
// a separator: "更新丿setup.exe", "更新丿 setup.exe". Han mixed with hangul
// or bopomofo word by word does not count: "업데이트丿설치.exe".
bool AmongItsOwnScript(const std::vector<char32_t>& name, size_t at) {
    const char32_t u = name[at];
    if (!IsLetter(u) || Scripts(u, false).empty()) return false;
    std::ptrdiff_t before = BaseBefore(name, at);
    while (before >= 0 && IsPassedOver(name[size_t(before)]))
        before = BaseBefore(name, size_t(before));
    size_t after = NextAfter(name, at);
    while (after < name.size() && IsPassedOver(name[after]))
        after = NextAfter(name, after);
    bool shared = false;
    for (const std::ptrdiff_t side : {before, std::ptrdiff_t(after)}) {
        if (side < 0 || size_t(side) >= name.size()) continue;
        if (!ShareAScript(u, name[size_t(side)], false)) return false;
        shared = true;
    }
    return shared;
}

// A character a file name from outside may not hold where it stands. The
// replacement character stands for bytes that were not UTF-8.
bool IsRefusedNameCharacter(const std::vector<char32_t>& name, size_t at) {
    const char32_t u = name[at];
    if (u == 0xFFFD) return true;
    if (u == ZeroWidthJoiner || u == ZeroWidthNonJoiner) return !JoinsLettersOrEmoji(name, at);
    if (IsVariationSelector(u)) return !SelectsAForm(name, at);
    if (u == IdeographicSpace) return !SpacesLetters(name, at);
    if (IsInvisible(u)) return true;
    if (DrawnAsSeparator(u)) return !AmongItsOwnScript(name, at);
    switch (QChar::category(u)) {
    case QChar::Other_Control:
    case QChar::Other_Format: // bidirectional marks, embeddings, overrides and isolates among them
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    case QChar::Separator_Space:
        return u != U' '; // no-break and other blanks look like one and are not
    default:
        return false;
    }
}

// The code points of text; an unpaired surrogate is one of its own.
std::vector<char32_t> CodePoints(const QString& text) {
    std::vector<char32_t> points;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            points.push_back(QChar::surrogateToUcs4(c, text[i + 1]));
            ++i;
        } else {
            points.push_back(char32_t(c.unicode()));
        }
    }
    return points;
}

// How many bytes a code point takes in UTF-8 (an unpaired surrogate as
// many as the replacement character written in its place).
qsizetype Utf8Length(char32_t u) {
    return u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
}

// Whether a name takes more bytes than a directory entry holds. Each
// UTF-16 unit takes one byte at least, so a long text is judged by its
// size alone.
bool IsLongerThanAFileName(const QString& name) {
    if (name.size() > MaxFileNameBytes) return true;
    qsizetype bytes = 0;
    for (const char32_t u : CodePoints(name))
        bytes += Utf8Length(u);
    return bytes > MaxFileNameBytes;
}

} // namespace

bool IsSafeDownloadFileName(const QString& name) {
    if (IsLongerThanAFileName(name)) return false;
    if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) return false;
    if (name.startsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char(' '))) return false;
    const std::vector<char32_t> points = CodePoints(name);
    for (size_t i = 0; i < points.size(); ++i)
        if (IsRefusedNameCharacter(points, i)) return false;
    return true;
}

QString VisibleFileName(const QString& name) {
    // Of a longer name, the characters past what is shown are looked at
    // only as neighbours.
    const std::vector<char32_t> points = CodePoints(name.left(2 * MaxFileNameBytes));
    QString visible;
    qsizetype bytes = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const char32_t u = points[i];
        bytes += Utf8Length(u);
        if (bytes > MaxFileNameBytes) {
            visible += QChar(0x2026);
            break;
        }
        if (u != U'/' && u != U'\\' && IsRefusedNameCharacter(points, i))
            visible +=
                QStringLiteral("<U+%1>").arg(QString::number(uint(u), 16).toUpper(), 4, QLatin1Char('0'));
        else
            visible += QString::fromUcs4(&u, 1);
    }
    return visible;
}

QString DownloadFileNameError(const QString& name) {
    if (IsLongerThanAFileName(name))
        return QStringLiteral("The update file name is longer than the %1 bytes a file name may have: \"%2\"")
            .arg(MaxFileNameBytes)
            .arg(VisibleFileName(name));
    if (!IsSafeDownloadFileName(name))
        return QStringLiteral("Invalid update file name: \"%1\"").arg(VisibleFileName(name));
    return {};
}
