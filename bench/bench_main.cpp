#include "BenchHarness.h"

#include <QCoreApplication>

namespace qelt::bench {
std::vector<std::pair<const char *, Benchmark>> &registry()
{
    static std::vector<std::pair<const char *, Benchmark>> benchmarks;
    return benchmarks;
}
} // namespace qelt::bench

// Usage: qelt_bench [name-substring]
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString filter = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    bool allMet = true;
    for (const auto &[name, benchmark] : qelt::bench::registry()) {
        if (filter.isEmpty() || QString::fromLatin1(name).contains(filter))
            allMet = benchmark() && allMet;
    }
    return allMet ? 0 : 1;
}
