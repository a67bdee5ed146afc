#include "app/common/DPIFunctions.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Norvent"));
    QApplication::setOrganizationName(QStringLiteral("Kelvane"));
    if (CurrentDPI == 0) CurrentDPI = GetFirstMonitorDPI();
    return 0;
}
