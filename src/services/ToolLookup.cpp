#include "services/ToolLookup.h"

#include <QStandardPaths>

namespace qelt::tools {

std::optional<QString> find(const QString &name, const QStringList &folders)
{
    QString path = QStandardPaths::findExecutable(name, folders);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

} // namespace qelt::tools
