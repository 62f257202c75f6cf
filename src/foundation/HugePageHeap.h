#pragma once

namespace qelt {

// Restarts the program once, first thing in main(), so that glibc's malloc
// advises transparent huge pages for its heap. Loading a long chat history
// allocates tens of megabytes of text at once; taking that memory one 4 KiB
// page fault at a time costs more than parsing it.
//
// Returns at once (nothing done) with another C library, when the kernel
// already gives huge pages to every mapping or none at all, when the user set
// glibc's choice themselves, or when the restart fails. In the restarted
// process it puts the environment back as it was, so child processes inherit
// the user's own settings. `thpModeFile` is the kernel's policy file.
void restartWithHugePageHeap(char *argv[],
                             const char *thpModeFile = "/sys/kernel/mm/transparent_hugepage/enabled");

} // namespace qelt
