#pragma once
// Tests that need particular monitors (size, position, DPI) or fonts run in
// a child process whose offscreen platform and fontconfig are configured
// with them.

#include <QByteArray>

// In the parent: runs the current test again in a child process whose
// offscreen screens are given by screensJson (a JSON array of objects with
// "name", "x", "y", "width", "height", "logicalDpi"), reports the child's
// failures as this test's and returns false, so the caller returns at once.
// In the child: returns true, and the test body goes on.
//   if (!RunTestWithScreens(R"([{"name":"A","width":2560,"height":1440,"logicalDpi":144}])")) return;
// With tfEachFontSet the child runs once with each of TestFontSets, the
// failures of each named with its set; otherwise with the tests' own fonts
// (DejaVu alone).
enum TTestFonts { tfTestFonts, tfEachFontSet };
bool RunTestWithScreens(const QByteArray& screensJson, TTestFonts fonts = tfTestFonts);
// The same on the parent's screens, once with each font set.
bool RunTestWithEachFontSet();

// The fonts users have, as scripts/install-deps installs them, each a
// fontconfig file of the tests' own that names those fonts only: layouts
// must hold with each, whatever fonts the machine has besides.
struct TTestFontSet {
    const char* Name;
    const char* ConfigFile;
};
extern const TTestFontSet TestFontSets[2];
