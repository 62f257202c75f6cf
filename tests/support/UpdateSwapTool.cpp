// The program's installer modes without the rest of it, for the updater's
// tests (the sanitizer tree builds no application).
#include "services/AppUpdateInstallFolder.h"

#include <QFile>
#include <QStringList>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
    return qelt::AppUpdateService::runInstallerCommand(arguments).value_or(2);
}
