#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace qelt::tools {

// The first of `fixedPaths` that is an executable file, else what
// "/usr/bin/env which <name>" prints (trimmed, taken as it is). Nothing is
// cached. The blocking form waits for "which" on the calling thread.
std::optional<QString> find(const QStringList &fixedPaths, const QString &name);
QCoro::Task<std::optional<QString>> findAsync(QStringList fixedPaths, QString name);

} // namespace qelt::tools
