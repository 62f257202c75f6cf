// Prints the release archive's file name for this build, with the
// architecture named exactly as the self-updater asks for it.
#include <QString>
#include <QSysInfo>

#include <cstdio>

int main()
{
    std::printf("qelt-%s-linux-%s.tar.gz\n", QELT_VERSION, qPrintable(QSysInfo::buildCpuArchitecture()));
    return 0;
}
