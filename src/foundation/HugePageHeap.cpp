#include "foundation/HugePageHeap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

namespace qelt {

namespace {

constexpr const char *kTunables = "GLIBC_TUNABLES";
constexpr const char *kSetting = "glibc.malloc.hugetlb";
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

// The tunable exists from glibc 2.35 on.
bool glibcKnowsTheSetting()
{
#if defined(__GLIBC__)
    int major = 0;
    int minor = 0;
    return std::sscanf(gnu_get_libc_version(), "%d.%d", &major, &minor) == 2 && (major > 2 || (major == 2 && minor >= 35));
#else
    return false;
#endif
}

// Only "madvise" leaves the heap on small pages unless malloc asks.
bool kernelWaitsForAdvice(const char *thpModeFile)
{
    std::FILE *file = std::fopen(thpModeFile, "re");
    if (!file)
        return false;
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    return read && std::strstr(line, "[madvise]") != nullptr;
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

void restartWithHugePageHeap(char *argv[], const char *thpModeFile)
{
    if (const char *mark = std::getenv(kRestartMark)) {
        // This is the restarted process: glibc has read its settings already.
        restoreTunables(std::string(mark).c_str());
        return;
    }
    const char *current = std::getenv(kTunables);
    if (sanitizerOwnsTheHeap() || !glibcKnowsTheSetting() || (current && std::strstr(current, kSetting))
        || !kernelWaitsForAdvice(thpModeFile))
        return;

    const std::string mark = current ? std::string("+") + current : std::string("-");
    std::string tunables = current && *current ? std::string(current) + ':' : std::string();
    tunables += kSetting;
    tunables += "=1";
    setenv(kRestartMark, mark.c_str(), 1);
    setenv(kTunables, tunables.c_str(), 1);
    execv("/proc/self/exe", argv);
    // Still here: carry on as started.
    restoreTunables(mark.c_str());
}

} // namespace qelt
