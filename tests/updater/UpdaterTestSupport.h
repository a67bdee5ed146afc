#pragma once
// Readable test output for Qt texts.

#include <QString>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

#include "TestSupport.h"

#include <QFile>

// Machine and user registry roots in a temporary folder while it lives.
class TTestRegistry {
public:
    TTestRegistry() {
        qputenv("KELVANE_REGISTRY_MACHINE_ROOT", QFile::encodeName(Home.File(QStringLiteral("machine"))));
        qputenv("KELVANE_REGISTRY_USER_ROOT", QFile::encodeName(Home.File(QStringLiteral("user"))));
    }
    ~TTestRegistry() {
        qunsetenv("KELVANE_REGISTRY_MACHINE_ROOT");
        qunsetenv("KELVANE_REGISTRY_USER_ROOT");
    }
    TTestHome Home;
};
