#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <dirent.h>
#include <thread>

TTestHome::TTestHome() {
    const char* names[] = {"HOME",
                           "XDG_CONFIG_HOME",
                           "XDG_DATA_HOME",
                           "XDG_CACHE_HOME",
                           "XDG_RUNTIME_DIR",
                           "XDG_DOCUMENTS_DIR",
                           "XDG_PICTURES_DIR",
                           "XDG_DESKTOP_DIR"};
    for (const char* n : names)
        FSaved.append({QByteArray(n), qgetenv(n)});
    const QString root = FDir.path();
    QDir(root).mkpath(QStringLiteral(".config"));
    QDir(root).mkpath(QStringLiteral(".local/share"));
    QDir(root).mkpath(QStringLiteral(".cache"));
    QDir(root).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", QFile::encodeName(root));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/.local/share")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root + QStringLiteral("/.cache")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + QStringLiteral("/runtime")));
    qunsetenv("XDG_DOCUMENTS_DIR");
    qunsetenv("XDG_PICTURES_DIR");
    qunsetenv("XDG_DESKTOP_DIR");
}

TTestHome::~TTestHome() {
    for (const auto& [name, value] : FSaved) {
        if (value.isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
}

TRecordingErrorSink::TRecordingErrorSink() {
    SetErrorSink([this](const QString& m) { Messages.append(m); });
}

TRecordingErrorSink::~TRecordingErrorSink() {
    SetErrorSink({});
}

TScriptedPrompter::TScriptedPrompter(std::deque<int> answers) : Answers(std::move(answers)) {
    SetPrompter([this](const QString&, const QString& text, TMsgDlgType, int) {
        Questions.append(text);
        if (Answers.empty()) return int(mrCancel);
        const int a = Answers.front();
        Answers.pop_front();
        return a;
    });
}

TScriptedPrompter::~TScriptedPrompter() {
    SetPrompter({});
}

QByteArray ReadWholeFile(const QString& fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool WriteWholeFile(const QString& fileName, const QByteArray& data) {
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(data) == data.size();
}

QByteArray Hex(const char* text) {
    QByteArray compact(text);
    compact.replace(' ', "");
    compact.replace('\n', "");
    return QByteArray::fromHex(compact);
}

namespace {

// The threads of this process, the caller included; 0 without /proc.
int ThreadCount() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(dir);
    }
    return count;
}

} // namespace

bool AwaitSoleThread(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ThreadCount() > 1) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
