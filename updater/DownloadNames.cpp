#include "updater/DownloadNames.h"

#include <QRegularExpression>
#include <algorithm>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/uset.h>
#include <unicode/uspoof.h>
#include <utility>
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

constexpr char32_t ArabicDecimalSeparator = 0x066B;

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
// finals acute and grave, the Tifinagh separator mark, the katakana
// iteration mark (drawn as the Han dot stroke, which the set maps to a
// backslash), the Han strokes "t", "n" and "p", the ideograph of the falling
// stroke, the Old Persian word divider, the Brahmi digit one and the Indic
// Siyaq rupee mark.
bool UnlistedSeparatorShape(char32_t u) {
    switch (u) {
    case ArabicDecimalSeparator:
    case 0x141F:
    case 0x1420:
    case 0x2D70:
    case 0x30FD:
    case 0x31C0:
    case 0x31CF:
    case 0x31D2:
    case 0x4E40:
    case 0x103D0:
    case 0x11067:
    case 0x1ECB0:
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
// other case, in any character of its compatibility form (a half-width kana
// is drawn as its full-width one, a fraction with a fraction slash), or as
// the letter it adds marks to (a voiced iteration mark is the iteration mark
// with two dots).
bool DrawnAsSeparator(char32_t u) {
    std::vector<char32_t> judged{u};
    const auto add = [&judged](char32_t c) {
        if (std::find(judged.begin(), judged.end(), c) == judged.end()) judged.push_back(c);
    };
    const QString alone = QString::fromUcs4(&u, 1);
    for (const char32_t c : alone.normalized(QString::NormalizationForm_KC).toUcs4())
        add(c);
    const QList<uint> decomposed = alone.normalized(QString::NormalizationForm_D).toUcs4();
    if (!decomposed.isEmpty()) add(char32_t(decomposed.front()));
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

constexpr char32_t ZeroWidthNonJoiner = 0x200C;
constexpr char32_t ZeroWidthJoiner = 0x200D;
constexpr char32_t IdeographicSpace = 0x3000;
constexpr char32_t WavingBlackFlag = 0x1F3F4;
constexpr char32_t CancelTag = 0xE007F;

// The tags that spell what an emoji flag stands for (a letter, a digit),
// and the cancel tag that ends them.
bool IsTagSpelling(char32_t u) {
    return u >= 0xE0020 && u < CancelTag;
}
bool IsTag(char32_t u) {
    return IsTagSpelling(u) || u == CancelTag;
}

// What belongs to the character before it: marks, variation selectors, the
// skin tones of emoji and the tags of a flag.
bool BelongsToTheOneBefore(char32_t u) {
    return HasCategory(u, U_GC_M_MASK) || IsVariationSelector(u) ||
           u_hasBinaryProperty(UChar32(u), UCHAR_EMOJI_MODIFIER) || IsTag(u);
}

bool IsPictograph(char32_t u) {
    return u_hasBinaryProperty(UChar32(u), UCHAR_EXTENDED_PICTOGRAPHIC);
}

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

// The nearest neighbours of the character at past every character that
// passedOver names: -1 and the name's size where there is none.
template <typename PassedOver>
std::ptrdiff_t NearestBefore(const std::vector<char32_t>& name, size_t at, PassedOver passedOver) {
    std::ptrdiff_t before = BaseBefore(name, at);
    while (before >= 0 && passedOver(name[size_t(before)]))
        before = BaseBefore(name, size_t(before));
    return before;
}
template <typename PassedOver>
size_t NearestAfter(const std::vector<char32_t>& name, size_t at, PassedOver passedOver) {
    size_t after = NextAfter(name, at);
    while (after < name.size() && passedOver(name[after]))
        after = NextAfter(name, after);
    return after;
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

// A tag in the flag of a country's part: the black flag, the part's code
// in tag letters and digits (the country's two letters, then one to four
// letters or digits: "gbsct" for Scotland), and the cancel tag. Tags
// anywhere else are text nobody sees.
bool SpellsAFlag(const std::vector<char32_t>& name, size_t at) {
    size_t first = at;
    while (first > 0 && IsTagSpelling(name[first - 1]))
        --first;
    size_t end = at;
    while (end < name.size() && IsTagSpelling(name[end]))
        ++end;
    if (first == 0 || name[first - 1] != WavingBlackFlag || end >= name.size() || name[end] != CancelTag)
        return false;
    if (end - first < 3 || end - first > 6) return false;
    for (size_t i = first; i < end; ++i) {
        const char32_t spelled = name[i] - 0xE0000;
        const bool letter = spelled >= U'a' && spelled <= U'z';
        const bool digit = spelled >= U'0' && spelled <= U'9';
        if (!letter && !(digit && i >= first + 2)) return false;
    }
    return true;
}

// Whether a code point is in Unicode's recommended identifier set (its
// recommended and inclusion characters: the letters, marks and digits of
// the scripts in modern common use, and a few signs such as the hyphen and
// the middle dot), or is a conjoining jamo of which the modern hangul
// syllables are composed (a Korean name written decomposed).
bool IsRecommended(char32_t c) {
    static const std::pair<const USet*, const USet*> sets = [] {
        UErrorCode status = U_ZERO_ERROR;
        const USet* recommended = uspoof_getRecommendedSet(&status);
        const USet* inclusion = uspoof_getInclusionSet(&status);
        return U_SUCCESS(status) ? std::pair(recommended, inclusion)
                                 : std::pair<const USet*, const USet*>(nullptr, nullptr);
    }();
    if ((c >= 0x1100 && c <= 0x1112) || (c >= 0x1161 && c <= 0x1175) || (c >= 0x11A8 && c <= 0x11C2))
        return true;
    return sets.first && (uset_contains(sets.first, UChar32(c)) || uset_contains(sets.second, UChar32(c)));
}

// Whether a character is in the recommended set, in itself or in its
// compatibility form (a half-width katakana as its full-width one).
bool InRecommendedWriting(char32_t u) {
    if (IsRecommended(u)) return true;
    const QList<uint> form = QString::fromUcs4(&u, 1).normalized(QString::NormalizationForm_KC).toUcs4();
    return !form.isEmpty() && std::all_of(form.begin(), form.end(), [](uint c) { return IsRecommended(c); });
}

// A sign written with the script of a letter that is none of its letters:
// a length mark, an iteration mark, a middle dot, a full stop, a sound mark,
// the ideographic zero (ー ・ 。 ゛ 々 〇), a digit of that script.
bool IsSignOfItsScript(char32_t c, char32_t letter) {
    return !HasCategory(c, U_GC_LC_MASK | U_GC_LO_MASK) && ShareAScript(c, letter, false);
}

// A letter drawn like a separator reads as a letter only between two
// letters of its own script, the signs of its script aside (a katakana no
// inside a Japanese word, "ジャスト・ノー・リミット"), and only in a script
// people write names in (Unicode's recommended identifier set). At
// the name's start or end, beside a blank, a dot, a joiner, a digit or a
// letter of another script, it reads as a separator: "丿更新", "更新丿",
// "ノート.txt", "更新丿setup.exe", "更新丿 setup.exe", "update・ノ・setup.sh"; so
// it does in a historic or limited-use script, whatever stands beside it
// ("ᑌᔕᖇᐟᔕᗷᓰᑎ" is drawn as "USR/SBIN"). Han mixed with hangul or bopomofo
// word by word does not count: "업데이트丿설치.exe".
bool BetweenLettersOfItsScript(const std::vector<char32_t>& name, size_t at) {
    const char32_t u = name[at];
    if (!IsLetter(u) || Scripts(u, false).empty() || !InRecommendedWriting(u)) return false;
    const auto passedOver = [u](char32_t c) { return IsSignOfItsScript(c, u); };
    for (const std::ptrdiff_t side :
         {NearestBefore(name, at, passedOver), std::ptrdiff_t(NearestAfter(name, at, passedOver))}) {
        if (side < 0 || size_t(side) >= name.size()) return false;
        const char32_t neighbour = name[size_t(side)];
        if (!HasCategory(neighbour, U_GC_LC_MASK | U_GC_LO_MASK) || !ShareAScript(u, neighbour, false))
            return false;
    }
    return true;
}

// The Arabic decimal separator between two digits of its script, in a
// number among words of that script: "نسخه ۲٫۵.exe". The number's
// neighbours are the nearest letters past digits, blanks and signs, up to a
// dot (the extension is no word of the name): one at least is a letter of
// its script and none is a letter of another ("۱٫۲.exe", "setup ۱٫۲.exe"
// read as a folder and a name).
bool SeparatesDecimals(const std::vector<char32_t>& name, size_t at) {
    const char32_t u = name[at];
    if (u != ArabicDecimalSeparator || at == 0 || at + 1 >= name.size()) return false;
    const auto digitOfItsScript = [u](char32_t c) {
        return HasCategory(c, U_GC_ND_MASK) && ShareAScript(c, u, false);
    };
    if (!digitOfItsScript(name[at - 1]) || !digitOfItsScript(name[at + 1])) return false;
    const auto passedOver = [](char32_t c) { return c != U'.' && !IsLetter(c); };
    bool own = false;
    for (const std::ptrdiff_t side :
         {NearestBefore(name, at, passedOver), std::ptrdiff_t(NearestAfter(name, at, passedOver))}) {
        if (side < 0 || size_t(side) >= name.size() || !IsLetter(name[size_t(side)])) continue;
        if (!ShareAScript(u, name[size_t(side)], false)) return false;
        own = true;
    }
    return own;
}

// Whether a code point stands outside the writing of living scripts, and
// then the scripts it is written in: a letter, mark, digit or sign of a
// script outside the recommended set (historic and limited-use scripts), a
// symbol of the scripts that use it (a CJK stroke); of no script, a code
// point no version of Unicode this program knows assigns, a private-use one,
// and a symbol or number of the supplementary planes that is no emoji (the
// historic numbers and notations). Punctuation and the symbols of common use
// are judged by their shape alone.
bool IsOutsideLivingWriting(char32_t c, std::vector<UScriptCode>* scripts) {
    if (IsRecommended(c)) return false;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(UChar32(c), &status);
    if (U_FAILURE(status) || script == USCRIPT_UNKNOWN) return true;
    const std::vector<UScriptCode> its = Scripts(c, false);
    const bool outside =
        (script != USCRIPT_COMMON && script != USCRIPT_INHERITED) ||
        (c >= 0x10000 && !u_hasBinaryProperty(UChar32(c), UCHAR_EMOJI) && !IsPictograph(c)) ||
        (!its.empty() && !HasCategory(c, U_GC_P_MASK));
    if (outside) scripts->insert(scripts->end(), its.begin(), its.end());
    return outside;
}

// A character outside the writing of living scripts, in itself or in its
// compatibility form (a half-width kana is judged as its full-width one),
// anywhere but inside a word of letters of its own script: beside a blank,
// punctuation, a digit, a letter of another script, the name's start or end.
// Nobody knows all the shapes of such scripts, and fonts draw many of their
// letters and digits as a stroke: "update.ꤷ.setup.sh", "update ꤷ setup.sh",
// "2024𐩀12𐩀31.exe" are drawn as paths. A code point of no script (one no
// version of Unicode this program knows assigns, a private-use one) is in no
// word at all.
bool OutsideAWordOfItsScript(const std::vector<char32_t>& name, size_t at) {
    const char32_t u = name[at];
    std::vector<UScriptCode> scripts;
    bool outside = false;
    for (const char32_t c : QString::fromUcs4(&u, 1).normalized(QString::NormalizationForm_KC).toUcs4())
        outside = IsOutsideLivingWriting(c, &scripts) || outside;
    if (!outside) return false;
    for (const std::ptrdiff_t side : {BaseBefore(name, at), std::ptrdiff_t(NextAfter(name, at))}) {
        if (side < 0 || size_t(side) >= name.size() || !IsLetter(name[size_t(side)])) return true;
        const std::vector<UScriptCode> theirs = Scripts(name[size_t(side)], false);
        const bool shared = std::any_of(scripts.begin(), scripts.end(), [&theirs](UScriptCode script) {
            return std::find(theirs.begin(), theirs.end(), script) != theirs.end();
        });
        if (!shared) return true;
    }
    return false;
}

// A letter or digit styled for formulas (mathematical bold, italic, script,
// double-struck, sans-serif, monospace; ⅈ, ℓ, ℝ): its compatibility form is
// a plain letter, but fonts draw some of them as strokes (a sans-serif
// italic small l as a slash), and no name is written in them.
bool IsStyledForFormulas(char32_t u) {
    return u_getIntPropertyValue(UChar32(u), UCHAR_DECOMPOSITION_TYPE) == U_DT_FONT ||
           ublock_getCode(UChar32(u)) == UBLOCK_MATHEMATICAL_ALPHANUMERIC_SYMBOLS;
}

// A character a file name from outside may not hold where it stands. The
// replacement character stands for bytes that were not UTF-8.
bool IsRefusedNameCharacter(const std::vector<char32_t>& name, size_t at) {
    const char32_t u = name[at];
    if (u == 0xFFFD) return true;
    if (u == ZeroWidthJoiner || u == ZeroWidthNonJoiner) return !JoinsLettersOrEmoji(name, at);
    if (IsVariationSelector(u)) return !SelectsAForm(name, at);
    if (u == IdeographicSpace) return !SpacesLetters(name, at);
    if (IsTag(u)) return !SpellsAFlag(name, at);
    if (IsInvisible(u) || IsStyledForFormulas(u)) return true;
    if (DrawnAsSeparator(u)) return !BetweenLettersOfItsScript(name, at) && !SeparatesDecimals(name, at);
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
        return OutsideAWordOfItsScript(name, at);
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
