// qelt-supervise: runs one server so that nothing it starts outlives it.
//
//   qelt-supervise STATUS_FD PROGRAM [ARGUMENTS...]
//
// It is the reaper of its orphans, so every process the server starts stays
// below it however it detaches (a new session, a double fork, a clean
// environment). When the server ends, or this program is asked to stop, or
// the client that started it dies, every process below it is ended, again
// and again, until it has no child left; then it exits as the server did.
//
// SIGTERM, SIGINT, SIGHUP: SIGTERM to every process below, SIGKILL to what
// is left kFallbackGrace later unless the client asks sooner. SIGUSR1:
// SIGKILL to every process below at once.
//
// On STATUS_FD it writes "started <pid>\n" once the server runs, or
// "failed <errno>\n" when it cannot; then "done\n" once nothing is left.
// Plain POSIX and no Qt: it has nothing to do but this. It leaves by _exit
// alone: nothing of it needs tearing down, and a sanitizer's exit checks
// would stop the world of a process that holds its signals blocked.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Long enough for any server's own shutdown; it only counts once the client
// that would otherwise decide is gone.
constexpr long kFallbackGraceMs = 5000;

struct Seen
{
    pid_t parent = 0;
    unsigned long long startTicks = 0;
};

bool readStat(pid_t pid, Seen &seen)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[1024];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0)
        return false;
    buffer[got] = '\0';
    // The name may hold anything, spaces and parentheses too: the fields follow its last ')'.
    const char *rest = std::strrchr(buffer, ')');
    if (!rest)
        return false;
    char state = 0;
    int parent = 0;
    unsigned long long ticks = 0;
    // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime cutime cstime priority nice
    // threads itrealvalue starttime
    if (std::sscanf(rest + 1, " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state,
                    &parent, &ticks)
        != 3)
        return false;
    seen = {pid_t(parent), ticks};
    return true;
}

// Every process below this one, with its start time.
std::vector<std::pair<pid_t, unsigned long long>> descendants()
{
    std::unordered_map<pid_t, Seen> all;
    if (DIR *proc = ::opendir("/proc")) {
        while (const dirent *entry = ::readdir(proc)) {
            char *end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            Seen seen;
            if (end != entry->d_name && *end == '\0' && pid > 0 && readStat(pid_t(pid), seen))
                all.emplace(pid_t(pid), seen);
        }
        ::closedir(proc);
    }
    const pid_t self = ::getpid();
    std::vector<std::pair<pid_t, unsigned long long>> below;
    for (const auto &[pid, seen] : all) {
        pid_t up = seen.parent;
        for (int depth = 0; depth < 4096 && up > 1; ++depth) {
            if (up == self) {
                below.emplace_back(pid, seen.startTicks);
                break;
            }
            const auto found = all.find(up);
            if (found == all.end())
                break;
            up = found->second.parent;
        }
    }
    return below;
}

// Signals each process below. Each is held by a pidfd and looked at again
// first, so a pid that was freed and taken by another process meanwhile is
// never signalled.
void signalBelow(int signal)
{
    for (const auto &[pid, ticks] : descendants()) {
        const int handle = int(::syscall(SYS_pidfd_open, pid, 0));
        if (handle < 0)
            continue;
        Seen now;
        if (readStat(pid, now) && now.startTicks == ticks)
            ::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0);
        ::close(handle);
    }
}

long nowMs()
{
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return long(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void say(int fd, const char *text)
{
    if (fd < 0)
        return;
    const size_t length = std::strlen(text);
    while (::write(fd, text, length) < 0 && errno == EINTR) {
    }
}

[[noreturn]] void exitAs(int status)
{
    if (WIFSIGNALED(status)) {
        // Ends as the server did, so a crash reads as one; without a core of its own.
        const int signal = WTERMSIG(status);
        const rlimit none = {0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        ::signal(signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(signal);
        ::_exit(128 + signal);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: qelt-supervise STATUS_FD PROGRAM [ARGUMENTS...]\n");
        ::_exit(2);
    }
    char *end = nullptr;
    const long statusNumber = std::strtol(argv[1], &end, 10);
    const int status = (end != argv[1] && *end == '\0' && statusNumber > 2) ? int(statusNumber) : -1;
    if (status >= 0)
        ::fcntl(status, F_SETFD, FD_CLOEXEC);
    const pid_t client = ::getppid();

    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "failed %d\n", errno);
        say(status, text);
        ::_exit(127);
    }
    // Signals are taken in turn by the loop below.
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGCHLD})
        sigaddset(&handled, signal);
    sigset_t original;
    ::sigprocmask(SIG_BLOCK, &handled, &original);
    // Ended by the client's death: not a signal the server would see ignored.
    if (client == 1 || ::getppid() != client)
        ::_exit(127);

    int execError[2];
    if (::pipe2(execError, O_CLOEXEC) != 0)
        ::_exit(127);
    const pid_t server = ::fork();
    if (server < 0) {
        char text[64];
        std::snprintf(text, sizeof text, "failed %d\n", errno);
        say(status, text);
        ::_exit(127);
    }
    if (server == 0) {
        ::close(execError[0]);
        ::sigprocmask(SIG_SETMASK, &original, nullptr);
        // Gone with this program should it be killed outright.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execvp(argv[2], argv + 2);
        const int why = errno;
        while (::write(execError[1], &why, sizeof why) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    }
    ::close(execError[1]);
    int why = 0;
    ssize_t got = 0;
    do {
        got = ::read(execError[0], &why, sizeof why);
    } while (got < 0 && errno == EINTR);
    ::close(execError[0]);
    if (got == sizeof why) {
        int ignored = 0;
        ::waitpid(server, &ignored, 0);
        char text[64];
        std::snprintf(text, sizeof text, "failed %d\n", why);
        say(status, text);
        std::fprintf(stderr, "qelt-supervise: %s: %s\n", argv[2], std::strerror(why));
        ::_exit(127);
    }
    {
        char text[64];
        std::snprintf(text, sizeof text, "started %d\n", int(server));
        say(status, text);
    }

    int serverStatus = 0;
    bool serverEnded = false;
    bool killing = false;
    long killAt = -1; // once asked to stop
    for (;;) {
        int childStatus = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(-1, &childStatus, WNOHANG)) > 0) {
            if (reaped == server) {
                serverStatus = childStatus;
                serverEnded = true;
            }
        }
        // No child left means nothing below: an orphan is always left to this process.
        if (reaped < 0 && errno == ECHILD)
            break;
        if (killAt < 0 && ::getppid() != client) {
            signalBelow(SIGTERM);
            signalBelow(SIGCONT);
            killAt = nowMs() + kFallbackGraceMs;
        }
        if (serverEnded || (killAt >= 0 && nowMs() >= killAt))
            killing = true;
        if (killing)
            signalBelow(SIGKILL);

        long waitMs = killing ? 10 : 1000;
        if (!killing && killAt >= 0)
            waitMs = std::max(0L, std::min(waitMs, killAt - nowMs()));
        const timespec timeout = {waitMs / 1000, (waitMs % 1000) * 1'000'000};
        siginfo_t info = {};
        const int signal = ::sigtimedwait(&handled, &info, &timeout);
        if (signal == SIGUSR1) {
            killing = true;
        } else if (signal == SIGTERM || signal == SIGINT || signal == SIGHUP) {
            // A stopped process takes its SIGTERM once woken.
            signalBelow(SIGTERM);
            signalBelow(SIGCONT);
            if (killAt < 0)
                killAt = nowMs() + kFallbackGraceMs;
        }
    }
    say(status, "done\n");
    exitAs(serverStatus);
}
