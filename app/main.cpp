#include "app/MainForm.h"
#include "app/common/DPIFunctions.h"
#include "imaging/FreeImageBinding.h"
#include "imaging/KernelResampler.h"
#include "platform/ExifData.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // Sizes are scaled by the program itself from the monitor's DPI.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    // Before any thread reads metadata.
    InitializeExifLibrary();
    // The resampler classes and the kernels, in the order that gives each
    // kernel the index presets store.
    InitializeResampling();
    // The codec library is bound before the first window and released at exit.
    TFreeImageLibraryReference codec;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pellatrix"));
    QApplication::setOrganizationName(QStringLiteral("Kelvane"));
    CurrentDPI = GetFirstMonitorDPI();
    TForm1 form;
    form.show();
    return app.exec();
}
