/*
 * Starts a program either directly or through pkexec, with an argument vector that never passes
 * through a shell. With elevate, argv begins with "pkexec", followed by the program's absolute
 * path and the arguments. When asked to wait, the call blocks until the child ends and treats
 * pkexec's refusal exit codes as failure; otherwise a detached thread reaps the child.
 */
#include "updater/RunProgram.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Exit codes of pkexec when the authorisation was not given.
constexpr int PkexecDismissed = 126;
constexpr int PkexecNotAuthorized = 127;

// waitpid is retried when a signal interrupts it; the result is the raw status, or -1 on any other
// error.
int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

} // namespace

bool RunProgramElevated(const QString& program, const QStringList& arguments, bool wait, bool elevate,
                        QString* error) {
    // pkexec wants an absolute path and does not search for the program.
    const QByteArray path = QFile::encodeName(QFileInfo(program).absoluteFilePath());
    std::vector<QByteArray> words;
    // Program "x" with arguments {"a"} becomes "pkexec /abs/x a" when elevated, and "/abs/x a"
    // otherwise.
    if (elevate) words.push_back(QByteArrayLiteral("pkexec"));
    words.push_back(path);
    for (const QString& argument : arguments)
        words.push_back(argument.toUtf8());
    std::vector<char*> argv;
    // argv points into words, which stays unchanged and alive until the spawn is done.
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawnp searches PATH for pkexec; the program itself is started by its absolute path.
    const int failed = elevate
                           ? ::posix_spawnp(&pid, "pkexec", nullptr, nullptr, argv.data(), environ)
                           : ::posix_spawn(&pid, path.constData(), nullptr, nullptr, argv.data(), environ);
    if (failed != 0) {
        if (error)
            *error =
                elevate && failed == ENOENT
                    ? QStringLiteral("%1 needs administrator rights, but pkexec, which asks for them, is not "
                                     "installed.\nInstall pkexec (the polkit package) and try again.")
                          .arg(QFileInfo(program).fileName())
                    : QStringLiteral("%1 could not be started: %2")
                          .arg(QFileInfo(program).fileName(), QString::fromLocal8Bit(std::strerror(failed)));
        return false;
    }
    if (!wait) {
        // Nobody waits for the program, but its end is still collected.
        std::thread([pid] { WaitFor(pid); }).detach();
        return true;
    }
    const int status = WaitFor(pid);
    // Only pkexec's refusal codes count; the program's own exit code is not checked, so a program
    // that exits with 3 still gives true.
    if (elevate && WIFEXITED(status) &&
        (WEXITSTATUS(status) == PkexecDismissed || WEXITSTATUS(status) == PkexecNotAuthorized))
        return false;
    return status != -1;
}
