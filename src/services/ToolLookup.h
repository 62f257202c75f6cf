#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace qelt::tools {

// Where the program `name` is: the first of `folders` that holds it as an
// executable file, else the first folder on PATH that does. Only looks at
// the file system (no child process), so the UI thread may call it; nothing
// is cached.
std::optional<QString> find(const QString &name, const QStringList &folders);

} // namespace qelt::tools
