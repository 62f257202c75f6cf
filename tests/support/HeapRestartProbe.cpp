// Stands in for a program's main(): restarts itself for the huge-page heap,
// then prints whether it was restarted, what its children would inherit, how
// far its heap grows at once, and whether the heap is eligible for huge pages.
#include "foundation/HugePageHeap.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

std::string now(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "(unset)";
}

// The heap's size once a little more than its first piece is in use.
size_t heapMiBAfterGrowing()
{
    std::vector<void *> blocks;
    for (int i = 0; i < 200; ++i)
        blocks.push_back(std::malloc(2000));
    const size_t arena = mallinfo2().arena;
    for (void *block : blocks)
        std::free(block);
    return arena >> 20;
}

bool heapEligible()
{
    // Enough small blocks to grow the heap by several huge pages.
    std::vector<void *> blocks;
    for (int i = 0; i < 4096; ++i) {
        blocks.push_back(std::malloc(4000));
        std::memset(blocks.back(), 1, 4000);
    }
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inHeap = false;
    bool eligible = false;
    while (std::getline(smaps, line)) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos)
            inHeap = line.find("[heap]") != std::string::npos;
        else if (inHeap && line.rfind("THPeligible:", 0) == 0 && line.find('1') != std::string::npos)
            eligible = true;
    }
    for (void *block : blocks)
        std::free(block);
    return eligible;
}

} // namespace

int main(int argc, char *argv[])
{
    // The restart leaves its mark for the new process image to find.
    const bool restarted = std::getenv("QELT_HEAP_RESTART") != nullptr;
    const char *modeFile = std::getenv("PROBE_THP_MODE_FILE");
    qelt::useHugePagesForHeap(argv, modeFile ? modeFile : "/sys/kernel/mm/transparent_hugepage/enabled");
    std::printf("restarted=%d\n", restarted ? 1 : 0);
    std::printf("now=%s\n", now("GLIBC_TUNABLES").c_str());
    std::printf("mark=%s\n", now("QELT_HEAP_RESTART").c_str());
    std::string args;
    for (int i = 1; i < argc; ++i)
        args += std::string(i > 1 ? "|" : "") + argv[i];
    std::printf("args=%s\n", args.c_str());
    std::printf("heapMiB=%zu\n", heapMiBAfterGrowing());
    std::printf("heapEligible=%d\n", heapEligible() ? 1 : 0);
    return 0;
}
