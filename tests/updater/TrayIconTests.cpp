#include "UpdaterTestSupport.h"
#include "updater/TrayIcon.h"

#include <gtest/gtest.h>

// Names and versions come from registry entries and fetched documents: a
// notification server that reads markup gets them escaped, never as markup
// of their own (a picture to fetch, a link, a hidden line).
TEST(TrayIcon, BalloonTextReachesMarkupServersAsPlainText) {
    const struct {
        const char* text;
        const char* forMarkup;
    } cases[] = {
        {"Alpha 1.5\r\nBeta 2.0.1", "Alpha 1.5\r\nBeta 2.0.1"},
        {"<img src=\"http://example.invalid/x.png\"/> 2.0",
         "&lt;img src=\"http://example.invalid/x.png\"/&gt; 2.0"},
        {"Kelvane & Co 1.0", "Kelvane &amp; Co 1.0"},
        {"a &amp; b <b>9</b>", "a &amp;amp; b &lt;b&gt;9&lt;/b&gt;"},
        {"1 > 0", "1 &gt; 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NotificationText(QString::fromUtf8(c.text), true), QString::fromUtf8(c.forMarkup))
            << c.text;
        EXPECT_EQ(NotificationText(QString::fromUtf8(c.text), false), QString::fromUtf8(c.text)) << c.text;
    }
}
