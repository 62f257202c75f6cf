#pragma once

#include <sys/syscall.h>
#include <unistd.h>

namespace qelt {

// Closes every descriptor but the standard three: a helper program keeps
// nothing the program that started it had open.
inline void closeInheritedDescriptors()
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) == 0)
        return;
#endif
    const long last = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (last > 0 ? last : 1024); ++fd)
        ::close(int(fd));
}

} // namespace qelt
