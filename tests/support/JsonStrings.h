#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QStringList>

namespace qelt::test {

// The strings of a JSON array; empty for anything else.
inline QStringList stringList(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &item : value.toArray())
        list.append(item.toString());
    return list;
}

} // namespace qelt::test
