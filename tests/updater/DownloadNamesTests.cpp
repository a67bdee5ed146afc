#include "updater/DownloadNames.h"

#include <QList>
#include <gtest/gtest.h>

// Names people give their files, in many languages: letters drawn like a
// slash between letters of their own script (a katakana no among kanji and
// kana, a Han stroke among ideographs, an iteration mark among katakana),
// joiners and variation selectors where ordinary text has them, and the
// ideographic space between words.
TEST(DownloadNames, RealNamesOfManyLanguagesPass) {
    const char* const names[] = {
        // Japanese
        "山ノ内町の写真.jpg",
        "竹ノ塚駅.png",
        "井ノ頭公園.jpg",
        "くノ一.mkv",
        "ジャスト・ノー・リミット.txt",
        "ｱｯﾌﾟﾃﾞｰﾄﾉｾｯﾄ.exe", // half-width katakana
        "ソフトウェア更新ノート.pdf",
        "ドミノ倒し.mp4",
        "メモノート.txt",
        "第1回\u3000議事録.pdf",
        "葛\U000E0100飾区の地図.pdf", // an ideographic variation selector
        "資料「ノート」.docx",
        "コヽロ.txt", // an iteration mark among katakana
        "「Windows」の設定.pdf",
        "【重要】Update.pdf",
        "Windowsｱｯﾌﾟﾃﾞｰﾄ.exe",
        // Chinese and Korean
        "更新说明.pdf",
        "部首丿乀の一覧.txt",
        "軟體更新.exe",
        "업데이트 설치.exe",
        "한국어 文書.hwp",
        "Norvent\u110B\u1165\u11B8\u1103\u1166\u110B\u1175\u1110\u1173.exe", // hangul written decomposed
        "ㅋㅋ.txt",
        // Persian and Arabic, with zero-width non-joiners
        "می\u200Cخواهم.txt",
        "فایل\u200Cها.zip",
        "تحديث البرنامج.exe",
        // ... with a decimal separator between digits of their own
        "نسخه ۲٫۵.exe",
        "برنامج التثبيت ٢٫٥.exe",
        "۲٫۵ نسخه.exe",
        // Hebrew
        "עדכון תוכנה.exe",
        // Indic scripts, joiners inside and before a virama
        "अद्यतन फ़ाइल.exe",
        "क्\u200Dष.txt",
        "क्\u200Cष.txt",
        "র\u200D্যাব.pdf",
        "ক্\u200Dষমা.txt",
        "ශ්\u200Dරී ලංකා.pdf",
        // Thai, Greek, Cyrillic
        "ไฟล์อัปเดต.exe",
        "Ενημέρωση.exe",
        "Обновление программы.exe",
        // A letter outside the recommended set inside a word of its script
        "hƿæt.txt",
        // Emoji sequences
        "family 👨\u200D👩\u200D👧.jpg",
        "👨\u200D👩\u200D👧.jpg",
        "love ❤\uFE0F.png",
        "❤\uFE0F\u200D🔥.gif",
        "🏳\uFE0F\u200D🌈 pride.png",
        "👩🏽\u200D💻 coder.png",
        "1\uFE0F\u20E3 first.txt",
        "🇯🇵 trip.jpg",
        "🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F Scotland.jpg",
    };
    for (const char* name : names)
        EXPECT_TRUE(IsSafeDownloadFileName(QString::fromUtf8(name))) << name;
}

// What reads as a folder and a name stays refused: a letter drawn like a
// slash beside a character of another script (or alone), a separator that
// is no letter at all, and joiners, variation selectors and ideographic
// spaces where they join or space nothing.
TEST(DownloadNames, LookAlikesAtAScriptsEdgeAreRefused) {
    const char* const names[] = {
        // A letter drawn like a slash at the edge of its script
        "アップデートノsetup.exe",
        "setupノアップデート.exe",
        "更新丿setup.exe",
        "ⲀⳆSetup.exe",
        "アップデート丿setup.exe",
        "setupノ.exe",
        "ノsetup.exe",
        "更新ノ1.exe",
        "한글ノ파일.txt",
        "ΑⳆΒ.txt",
        "ОбновлениеノSetup.exe",
        "ノ.txt",
        "丿.txt",
        "setup〳〵.exe",
        "〳setup.exe",
        "a〵.txt",
        "ノ\u200Dート.txt",
        // ... at the name's start or end, or beside a blank
        "丿更新",
        "更新丿",
        "ノート.txt",
        "ピアノ.mp3",
        "ドミノ 2.mp4",
        "メモ\u3000ノート.txt",
        "〳〵の例.txt",
        "〴〵と踊り字.txt",
        // ... in a historic or limited-use script, wherever it stands
        "ᑌᔕᖇᐟᔕᗷᓰᑎ",
        "ᑌᔕᖇᐟᔕᗷᓰᑎ.sh",
        "ᓀᐦᐃᔭᐍᐏᐣᐠ",
        "ⲁⳆⲃ.sh",
        "ⲁⳇⲃ.sh",
        "ⲡⲓⲣⲱⲙⲓⳆⲛⲉⲙ",
        // ... its neighbours taken past the signs of its script too
        "updateｰﾉｰsetup.sh",
        "update・ノ・setup.sh",
        "update。ノ。setup.sh",
        "update々丿々setup.sh",
        "update゛ノ゛setup.sh",
        "update〇丿〇setup.sh",
        // ... in a compatibility form, in its other case, or in a shape the
        // confusable set does not list
        "アップデートﾉsetup.exe",
        "updateﾉsetup.exe",
        "ﾉ.txt",
        "更新乀setup.exe",
        "a\u4E40b.txt",
        "a\u31CFb.txt",
        "a\u31D2b.txt",
        "a\u141Fb.txt",
        "a\u1420b.txt",
        "ᐊ\u141Fsetup.exe",
        "ⲀⳇSetup.exe",
        "a\u2CC7b.txt",
        "a\u066Bb.txt",
        "۱\u066B۲.exe",
        "setup ۱\u066B۲.exe",
        "نسخه ۱\u066B2.exe",
        "نسخه ۲\u066B۵ setup.exe",
        "updateヽsetup.sh",
        "updateヾsetup.sh",
        "更新\u31C0設定.txt",
        "update\u31C0setup.sh",
        "ⵜⴰ\u2D70ⵎⴰ.txt",
        "update\u2D70setup.sh",
        "update\U000103D0setup.sh",
        "update\U00011067setup.sh",
        "update\U0001ECB0setup.sh",
        // ... beside a letter of another script past a blank, a dot or a joiner
        "アップデートノ setup.exe",
        "アップデートノ.bashrc",
        "更新丿 setup.exe",
        "更新丿\u3000setup.exe",
        "部首丿乀.txt",
        "〳〵.txt",
        "setup .ノアップデート.exe",
        // ... or a lone Han stroke among the hangul of a Korean name
        "업데이트丿설치.exe",
        "업데이트乀설치.exe",
        // Letters of historic and limited-use scripts, code points that no
        // Unicode version assigns, private-use characters and historic
        // notations, right beside a letter of another script
        "update\uA937setup.sh",
        "update\U00010462setup.sh",
        "update\U00010458setup.sh",
        "update\U0001BC0Esetup.sh",
        "update\U0001BC09setup.sh",
        "update\U0001BC04setup.sh",
        "update\U000145B1setup.sh",
        "update\U00012039setup.sh",
        "updateᎠsetup.sh",
        "update\u0378setup.sh",
        "update\U0003FFFDsetup.sh",
        "setup\U0003FFFD.sh",
        "アップデート\U0003FFFDセット.sh",
        "update\uE000setup.sh",
        "update\U0001D10Bsetup.sh",
        "update\U000101FDsetup.sh",
        "update\u3190setup.sh",
        "update\uA937\uFE00setup.sh",
        // ... or anywhere but inside a word of their own script
        "update.ꤷ.setup.sh",
        "update_ꤷ_setup.sh",
        "update ꤷ setup.sh",
        "update-𐩀-setup.sh",
        "2024𐩀12𐩀31.exe",
        "ꤰꤼꤷ.txt",
        "ᏣᎳᎩ ᎦᏬᏂᎯᏍᏗ.pdf",
        "ⵜⴰⵎⴰⵣⵉⵖⵜ.txt",
        "ᠭ\u180Bᠠ.txt",
        "ƿæt.txt",
        // Separators that are no letters, among letters of any script
        "a/b.txt",
        "a\\b.txt",
        "更\u2F03新.txt", // Kangxi radical slash
        "更新\uFF0F設定.exe",
        "ノ\u2215ート.txt",
        "a\u2044b.txt",
        "a\u29F8b.txt",
        "a\u29F6b.txt",
        "a\u29F7b.txt",
        "a\u20EBb.txt",
        "a\u0338b.txt",
        // Joiners that join nothing
        "setup\u200D.exe",
        "\u200Dsetup.exe",
        "setup.exe\u200C",
        "a\u200C.txt",
        "👨\u200Dsetup.exe",
        "ب\u200Ca.txt",
        "a\u200D\u200Db.txt",
        // Variation selectors that select nothing
        "\uFE0Fsetup.exe",
        "setup.\uFE0Fexe",
        "a\uFE0F\uFE0F.txt",
        "-\uFE0F.txt",
        "\U000E0100setup.exe",
        // Tags that spell no flag
        "🏴\U000E0067\U000E0062\U000E0073.jpg",
        "a\U000E0067\U000E0062\U000E0073\U000E007F.jpg",
        "🏴\U000E0047\U000E0042\U000E0053\U000E007F.jpg",
        "🏴\U000E0031\U000E0062\U000E0073\U000E007F.jpg",
        "🏴\U000E0067\U000E0062\U000E0073\U000E0065\U000E0074\U000E0075\U000E0070\U000E007F.jpg",
        "🏴\U000E007F.jpg",
        "🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F\U000E007F.jpg",
        // Ideographic spaces that space nothing
        "\u3000setup.exe",
        "setup.exe\u3000",
        "setup\u3000.exe",
        "メモ\u3000\u3000ノート.txt",
    };
    for (const char* name : names)
        EXPECT_FALSE(IsSafeDownloadFileName(QString::fromUtf8(name))) << name;
    // The message shows what the name hides where it stands.
    EXPECT_EQ(VisibleFileName(QString::fromUtf8("更新丿setup.exe")), QStringLiteral("更新<U+4E3F>setup.exe"));
    EXPECT_EQ(VisibleFileName(QString::fromUtf8("می\u200Cخواهم\u200C.txt")),
              QString::fromUtf8("می\u200Cخواهم<U+200C>.txt"));
}

// Letters and digits styled for formulas are refused wherever they stand:
// fonts draw some of them as strokes (a sans-serif italic l as a slash),
// and their compatibility form, a plain letter, hides that. So is a
// character outside the writing of living scripts anywhere but inside a
// word of its own script's letters, as nobody knows which of them a font
// draws as a stroke; a code point of no script stands in no word.
TEST(DownloadNames, StyledAndUnwrittenCharactersAreRefusedWherever) {
    const char* const places[] = {
        "update%1setup.sh",   "update.%1.setup.sh", "update_%1_setup.sh", "update-%1-setup.sh",
        "update %1 setup.sh", "2024%112%131.exe",   "%1setup.sh",         "setup%1.sh",
        "setup.sh%1",         "a%1b.txt",           "更新%1設定.exe",     "%1",
    };
    QList<char32_t> styled;
    for (char32_t c = 0x1D400; c <= 0x1D7FF; ++c)
        if (QChar::category(c) != QChar::Other_NotAssigned) styled.append(c);
    styled += {0x2148, 0x2149, 0x2113, 0x211D, 0x210A, 0x1EE00, 0xFB20, 0x1FBF1};
    const QList<char32_t> unwritten = {
        0xA937,  // Rejang
        0x10A10, // Kharoshthi letter
        0x10A40, // Kharoshthi digit
        0x10450, // Shavian
        0x10860, // Palmyrene
        0x108E0, // Hatran
        0x10980, // Meroitic hieroglyph
        0x109A0, // Meroitic cursive
        0x10E80, // Yezidi
        0x14400, // Anatolian hieroglyph
        0x1BC00, // Duployan
        0x1BC0E, // Duployan stroke
        0x2CC6,  // Coptic
        0xE000,  0xF0000, 0x0378, 0x3FFFD,
    };
    for (const QList<char32_t>* kind : std::initializer_list<const QList<char32_t>*>{&styled, &unwritten}) {
        for (const char32_t c : *kind) {
            for (const char* place : places) {
                const QString name = QString::fromUtf8(place).arg(QString::fromUcs4(&c, 1));
                EXPECT_FALSE(IsSafeDownloadFileName(name))
                    << qPrintable(name) << " U+" << std::hex << uint(c);
            }
        }
    }
    EXPECT_EQ(VisibleFileName(QString::fromUtf8("update𝘭setup.sh")),
              QStringLiteral("update<U+1D62D>setup.sh"));
    EXPECT_EQ(VisibleFileName(QString::fromUtf8("2024𐩀12.exe")), QStringLiteral("2024<U+10A40>12.exe"));
}

// A name must fit a directory entry (255 bytes of UTF-8), whatever it is
// written in; a longer one is refused with a sentence that says so, and the
// message shows only the part of it a disk could hold.
TEST(DownloadNames, NamesLongerThanADiskHoldsAreRefused) {
    const auto repeated = [](const char* piece, int times) {
        QString text;
        for (int i = 0; i < times; ++i)
            text += QString::fromUtf8(piece);
        return text;
    };
    const struct {
        QString name;
        bool fits;
    } cases[] = {
        {repeated("a", 251) + QStringLiteral(".exe"), true},
        {repeated("a", 252) + QStringLiteral(".exe"), false},
        {repeated("更", 84) + QStringLiteral(".sh"), true},   // 255 bytes
        {repeated("更", 84) + QStringLiteral(".exe"), false}, // 256 bytes in 88 characters
        {repeated("更", 100) + QStringLiteral(".exe"), false},
        {repeated("😀", 63) + QStringLiteral(".sh"), true},  // 255 bytes, 129 UTF-16 units
        {repeated("😀", 64) + QStringLiteral(".sh"), false}, // 259 bytes, 131 UTF-16 units
        {repeated("a", 1000000) + QStringLiteral(".exe"), false},
    };
    for (const auto& c : cases) {
        const QString error = DownloadFileNameError(c.name);
        EXPECT_EQ(IsSafeDownloadFileName(c.name), c.fits) << c.name.size();
        EXPECT_EQ(error.isEmpty(), c.fits) << c.name.size();
        if (c.fits) continue;
        EXPECT_TRUE(error.startsWith(QStringLiteral("The update file name is longer than the 255 bytes")))
            << qPrintable(error);
        EXPECT_LE(error.toUtf8().size(), 512) << c.name.size();
        EXPECT_TRUE(error.contains(c.name.left(8))) << qPrintable(error);
    }
}
