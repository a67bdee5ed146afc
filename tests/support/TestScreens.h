#pragma once
// Tests that need particular monitors (size, position, DPI) run in a child
// process whose offscreen platform is configured with them.

#include <QByteArray>

// In the parent: runs the current test again in a child process whose
// offscreen screens are given by screensJson (a JSON array of objects with
// "name", "x", "y", "width", "height", "logicalDpi"), reports the child's
// failures as this test's and returns false, so the caller returns at once.
// In the child: returns true, and the test body goes on.
//   if (!RunTestWithScreens(R"([{"name":"A","width":2560,"height":1440,"logicalDpi":144}])")) return;
bool RunTestWithScreens(const QByteArray& screensJson);
