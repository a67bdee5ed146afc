// Writes the presets that ship beside the program, built from the program's
// own members and written by its own preset writer:
//   PellatrixMakePresets <folder>
// scripts/make-presets runs it into resources/Presets.

#include "app/ShippedPresets.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: PellatrixMakePresets <folder>\n");
        return 2;
    }
    const QString folder = arguments[1];
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(folder));
        return 1;
    }
    try {
        for (const QString& name : WriteShippedPresets(folder))
            std::printf("%s\n", qPrintable(name));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
