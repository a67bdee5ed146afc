#include "app/FittingMessageBox.h"
#include "app/MainForm.h"
#include "app/common/DPIFunctions.h"
#include "app/common/TerminationSignals.h"
#include "imaging/FreeImageBinding.h"
#include "imaging/KernelResampler.h"
#include "imaging/PictureDecoder.h"
#include "platform/Bitmap32.h"
#include "platform/ExifData.h"
#include "platform/UiServices.h"

#include <QApplication>
#include <memory>

int main(int argc, char* argv[]) {
    // Sizes are scaled by the program itself from the monitor's DPI.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    // Before the picture list's and the read-ahead's threads start.
    UseOneHeapForAllThreads();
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
    // Every question and message, lists of files included, fits the screen.
    SetPrompter(FittingMessageBox);
    CurrentDPI = GetFirstMonitorDPI();
    std::unique_ptr<TForm1> form;
    try {
        form = std::make_unique<TForm1>();
    } catch (const std::exception& e) {
        // Without the codec library there is no picture list, and no work to do.
        ShowErrorMessage(QString::fromUtf8(e.what()) +
                         QStringLiteral("\n\nPellatrix needs the FreeImage library (libfreeimage.so.3)."));
        return 1;
    }
    form->show();
    TForm1* window = form.get();
    EndOnTerminationSignals(window, [window] { window->StopProgram(); });
    const int code = app.exec();
    // The picture list's workers and the read-ahead wait for no decoder
    // process once the window has gone.
    EndPictureDecoders();
    return code;
}
