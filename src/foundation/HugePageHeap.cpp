#include "foundation/HugePageHeap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/auxv.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#include <malloc.h>
#endif

namespace qelt {

namespace {

constexpr const char *kTunables = "GLIBC_TUNABLES";
constexpr const char *kHugePageSetting = "glibc.malloc.hugetlb";
constexpr const char *kTopPadSetting = "glibc.malloc.top_pad";
// How far the heap grows at a time under the "always" policy; measured on a
// 30 MB history: 4 MiB steps still fault most pages singly, 32 MiB do not.
constexpr int kHeapStep = 32 << 20;
// Carries the user's own GLIBC_TUNABLES across the restart: "-" when it was
// unset, "+" and its value otherwise.
constexpr const char *kRestartMark = "QELT_HEAP_RESTART";

bool sanitizerOwnsTheHeap()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// The huge-page tunable exists from glibc 2.35 on.
bool glibcKnowsHugePages()
{
#if defined(__GLIBC__)
    int major = 0;
    int minor = 0;
    return std::sscanf(gnu_get_libc_version(), "%d.%d", &major, &minor) == 2 && (major > 2 || (major == 2 && minor >= 35));
#else
    return false;
#endif
}

enum class KernelPolicy { always, madvise, never };

KernelPolicy kernelPolicy(const char *thpModeFile)
{
    std::FILE *file = std::fopen(thpModeFile, "re");
    if (!file)
        return KernelPolicy::never;
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (read && std::strstr(line, "[always]"))
        return KernelPolicy::always;
    if (read && std::strstr(line, "[madvise]"))
        return KernelPolicy::madvise;
    return KernelPolicy::never;
}

// A restart through /proc/self/exe would start the wrong program when the
// dynamic loader was run by hand ("ld.so ./qelt"), and would leave
// valgrind's checks behind.
bool restartWouldLeaveTheLauncher()
{
    if (getauxval(AT_BASE) == 0)
        return true;
    const char *preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "vgpreload");
}

bool userSet(const char *tunables, const char *setting)
{
    return tunables && std::strstr(tunables, setting);
}

void restoreTunables(const char *mark)
{
    if (mark[0] == '+')
        setenv(kTunables, mark + 1, 1);
    else
        unsetenv(kTunables);
    unsetenv(kRestartMark);
}

} // namespace

void useHugePagesForHeap(char *argv[], const char *thpModeFile)
{
    if (const char *mark = std::getenv(kRestartMark)) {
        // This is the restarted process: glibc has read its settings already.
        restoreTunables(std::string(mark).c_str());
        return;
    }
    if (sanitizerOwnsTheHeap())
        return;
#if defined(__GLIBC__)
    const char *current = std::getenv(kTunables);
    const KernelPolicy policy = kernelPolicy(thpModeFile);
    if (policy == KernelPolicy::always) {
        if (!userSet(current, kTopPadSetting))
            mallopt(M_TOP_PAD, kHeapStep);
        return;
    }
    if (policy != KernelPolicy::madvise || !glibcKnowsHugePages() || userSet(current, kHugePageSetting)
        || restartWouldLeaveTheLauncher())
        return;

    const std::string mark = current ? std::string("+") + current : std::string("-");
    std::string tunables = current && *current ? std::string(current) + ':' : std::string();
    tunables += kHugePageSetting;
    tunables += "=1";
    setenv(kRestartMark, mark.c_str(), 1);
    setenv(kTunables, tunables.c_str(), 1);
    execv("/proc/self/exe", argv);
    // Still here: carry on as started.
    restoreTunables(mark.c_str());
#else
    (void)argv;
    (void)thpModeFile;
#endif
}

} // namespace qelt
