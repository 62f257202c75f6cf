#pragma once

namespace qelt {

// Lets the heap live on transparent huge pages; called first thing in main().
// Loading a long chat history allocates tens of megabytes of text at once,
// and taking that memory one 4 KiB page fault at a time costs more than
// parsing it.
//
// - Kernel policy "madvise": restarts the program once with glibc's
//   malloc.hugetlb setting, which glibc reads only at start, so malloc
//   advises huge pages for what it maps. The restarted process puts the
//   environment back as it was, so child processes inherit the user's own.
// - Policy "always": the kernel backs a fresh 2 MiB range with one huge page
//   only when the heap already spans all of it, so the heap grows in large steps.
// - Policy "never", another C library, a sanitizer's allocator, a choice the
//   user made in GLIBC_TUNABLES, a program started through the dynamic loader
//   or under valgrind, or a failed restart: nothing changes.
//
// `thpModeFile` is the kernel's policy file.
void useHugePagesForHeap(char *argv[], const char *thpModeFile = "/sys/kernel/mm/transparent_hugepage/enabled");

} // namespace qelt
