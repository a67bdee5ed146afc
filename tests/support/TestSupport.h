#pragma once
// Shared test helpers: temporary homes, recorded errors, scripted prompts.

#include "platform/UiServices.h"

#include <QByteArray>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// A temporary folder that also serves as HOME and the XDG folders while it lives.
class TTestHome {
public:
    TTestHome();
    ~TTestHome();
    QString Path() const { return FDir.path(); }
    QString File(const QString& relative) const { return FDir.filePath(relative); }

private:
    QTemporaryDir FDir;
    QList<QPair<QByteArray, QByteArray>> FSaved;
};

// Records what the error sink is given while it lives.
class TRecordingErrorSink {
public:
    TRecordingErrorSink();
    ~TRecordingErrorSink();
    QStringList Messages;
};

// Answers prompts from a script (front first), recording the questions.
class TScriptedPrompter {
public:
    explicit TScriptedPrompter(std::deque<int> answers = {});
    ~TScriptedPrompter();
    std::deque<int> Answers;
    QStringList Questions;
};

QByteArray ReadWholeFile(const QString& fileName);
bool WriteWholeFile(const QString& fileName, const QByteArray& data);
// "01 FF fe" -> bytes; spaces ignored.
QByteArray Hex(const char* text);

// Waits up to limit for every other thread of the program to be gone, also
// the detached ones still on their way out; true once the caller is alone.
bool AwaitSoleThread(std::chrono::milliseconds limit);

// A valid PNG file of width x height black pixels (1-bit grey), made by
// hand, so that a picture larger than our codec reads can be written.
QByteArray BlackPNG(int width, int height);

// An RGB TIFF of width x height (smooth shades), uncompressed or in PackBits,
// its directory first and its strips of rowsPerStrip rows after it, as some
// writers lay it out: cut short, it still has its directory, and its strips
// reach past the end of the file.
QByteArray StripsLastTIFF(int width, int height, int rowsPerStrip, bool packBits = false);

// Pictures of width x height (smooth shades) in formats our codec does not
// write, made by hand: a PNM of the given kind ('1' to '3' text, '4' to '6'
// binary: bitmap, grey, colour); an 8-bit PCX in runs with its 256 colours
// at its end; an SGI picture of three channels, uncompressed or in runs.
QByteArray HandMadePNM(char kind, int width, int height);
QByteArray HandMadePCX(int width, int height);
QByteArray HandMadeSGI(int width, int height, bool runLength);
// A Photoshop file of three channels and no layers, its merged picture
// uncompressed or in runs.
QByteArray HandMadePSD(int width, int height, bool runLength);

// The bytes the calling thread has read so far, from any file, by any route
// (the kernel's count); -1 when it cannot be known.
int64_t BytesReadByThisThread();

// A TIFF of about fileSize bytes (up to 4 GiB), as large scans and stitched
// panoramas are: a grey picture 65536 pixels wide in strips of 4 MiB that
// fill the file, with its directories and their values at the start of the
// file or after the strips at its end. The strips are left sparse (they
// cost no disk and read as zeros) unless writeStrips. Its metadata:
// orientation 3, artist "Ann", the date 2019:03:12 18:30:05 and the Windows
// title "Big" in the main directory; F number 28/10 and a fired flash in the
// EXIF directory.
bool WriteLargeTIFF(const QString& fileName, int64_t fileSize, bool directoriesAtEnd,
                    bool writeStrips = false);

// What a shell can leave under a picture's name that is no regular file.
enum TIrregularEntry {
    ieNamedPipe,
    ieSocket,
    ieLinkToNullDevice, // a link to /dev/null: reads end at once
    ieLinkToZeroDevice, // a link to /dev/zero: reads never end
    ieFolder,
    ieLinkToNamedPipe, // a link to the named pipe fileName + "-pipe"
};
struct TIrregularEntryKind {
    TIrregularEntry Kind;
    const char* Name;
};
// Every kind, with a name that can be a file's.
extern const TIrregularEntryKind IrregularEntryKinds[6];
// Makes one in place of fileName (which must not exist); false when the
// system cannot make it here.
bool MakeIrregularEntry(TIrregularEntry kind, const QString& fileName);
// The named pipes MakeIrregularEntry makes for fileName ({} for the other kinds).
QStringList NamedPipesOf(TIrregularEntry kind, const QString& fileName);

// While it lives, files are opened on this thread by their permissions, as
// a user other than root opens them: root's power to read and write any
// file is set aside (the capabilities to override permissions leave this
// thread's effective set, and come back at the end). Nothing for another user.
class TPermissionsHold {
public:
    TPermissionsHold();
    ~TPermissionsHold();
    TPermissionsHold(const TPermissionsHold&) = delete;
    TPermissionsHold& operator=(const TPermissionsHold&) = delete;
    // False when the thread keeps a power to override permissions.
    bool Holding() const { return FHolding; }

private:
    bool FDropped = false;
    bool FHolding = false;
    unsigned FEffective[2] = {0, 0};
};

// Keeps a reader that opens one of the named pipes from waiting for good:
// while it lives it keeps trying to open each pipe for writing without
// waiting, which succeeds only while someone has the pipe open for reading,
// and closes it again at once, so that such a reader reads an empty pipe
// and goes on. ReaderFound tells whether that ever happened: code that
// never opens a pipe leaves it false, however long it takes.
class TPipeWatchdog {
public:
    explicit TPipeWatchdog(QStringList pipes);
    ~TPipeWatchdog();
    TPipeWatchdog(const TPipeWatchdog&) = delete;
    TPipeWatchdog& operator=(const TPipeWatchdog&) = delete;
    bool ReaderFound() const { return FReaderFound; }

private:
    QStringList FPipes;
    std::atomic<bool> FReaderFound{false};
    std::mutex FMutex;
    std::condition_variable FStop;
    bool FStopping = false;
    std::thread FThread;
};

// Drag data that counts how often its list of files ("text/uri-list") is read.
class TCountingMimeData : public QMimeData {
public:
    mutable int Reads = 0;

protected:
    QVariant retrieveData(const QString& type, QMetaType meta) const override {
        if (type == QLatin1String("text/uri-list")) ++Reads;
        return QMimeData::retrieveData(type, meta);
    }
};
