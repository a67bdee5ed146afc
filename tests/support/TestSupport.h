#pragma once
// Shared test helpers: temporary homes, recorded errors, scripted prompts.

#include "platform/UiServices.h"

#include <QByteArray>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <deque>
#include <memory>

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
