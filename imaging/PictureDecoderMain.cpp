// PellatrixPictureDecoder: decodes pictures for Pellatrix in a process of
// its own, confined to reading, answering and memory (see
// imaging/PictureDecoder.h).
#include "imaging/PictureDecoder.h"

#include <cerrno>
#include <fcntl.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#ifdef PELLATRIX_DECODER_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

// In the sanitizer builds: what the codec leaks on a damaged file goes with
// the process.
extern "C" int __lsan_is_turned_off() {
    return 1;
}

namespace {

// No new privileges, and a filter that lets the process only read what it
// holds, write to the program (its socket) and to standard error, receive
// the pictures' descriptors on its socket and close them, allocate and free
// memory (never executable) and end. Any other system call ends it.
bool Confine(int socket) {
#ifdef PELLATRIX_DECODER_SANITIZED
    // The sanitizer runtime notes what it needs for a report while it may.
    __sanitizer_sandbox_on_notify(nullptr);
#endif
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!filter) return false;
    int failed = 0;
    const auto allow = [&](int call) { failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0); };
    const auto allowIf = [&](int call, scmp_arg_cmp condition) {
        failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1, condition);
    };
    const auto descriptor = [](scmp_compare how, int fd) { return SCMP_A0(how, scmp_datum_t(fd)); };
    // Reading: the socket and the pictures' descriptors (3 and above),
    // never standard error (a terminal).
    for (const int call : {SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(readv)}) {
        allowIf(call, descriptor(SCMP_CMP_EQ, socket));
        allowIf(call, descriptor(SCMP_CMP_GE, 3));
    }
    for (const int call : {SCMP_SYS(write), SCMP_SYS(writev)}) {
        allowIf(call, descriptor(SCMP_CMP_EQ, socket));
        allowIf(call, descriptor(SCMP_CMP_EQ, STDERR_FILENO));
    }
    allowIf(SCMP_SYS(recvmsg), descriptor(SCMP_CMP_EQ, socket));
    allow(SCMP_SYS(close));
    // Memory, never executable.
    allowIf(SCMP_SYS(mmap), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    allowIf(SCMP_SYS(mprotect), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    for (const int call : {SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(brk), SCMP_SYS(madvise)})
        allow(call);
    // What the runtime does on its own: locks, clocks, the machine's memory
    // (a large sort asks), an abort's signal to itself, and the end.
    for (const int call : {SCMP_SYS(futex), SCMP_SYS(clock_gettime), SCMP_SYS(gettimeofday), SCMP_SYS(getpid),
                           SCMP_SYS(gettid), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn),
                           SCMP_SYS(sched_yield), SCMP_SYS(sysinfo), SCMP_SYS(exit), SCMP_SYS(exit_group)})
        allow(call);
    allowIf(SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(::getpid())));
#ifdef PELLATRIX_DECODER_SANITIZED
    // The sanitizers' runtime: its signal stack and handlers for a report,
    // and its probe of whether memory may be read (a type check's), which
    // writes the memory into a pipe of its own.
    for (const int call : {SCMP_SYS(sigaltstack), SCMP_SYS(rt_sigaction), SCMP_SYS(pipe2), SCMP_SYS(pipe)})
        allow(call);
    allowIf(SCMP_SYS(write), descriptor(SCMP_CMP_GE, 3));
    // A report tries the map of its memory and its own name first and
    // falls back on what it noted: there the opening of a file is refused
    // instead of ending the process.
    for (const int call : {SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(readlink), SCMP_SYS(readlinkat)})
        failed |= seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), call, 0);
#endif
    failed |= seccomp_load(filter);
    seccomp_release(filter);
    return failed == 0;
}

} // namespace

int main(int argc, char** argv) {
    return PictureDecoderMain(argc, argv, Confine);
}
