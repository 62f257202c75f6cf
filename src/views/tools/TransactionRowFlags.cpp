#include "views/tools/TransactionRowFlags.h"

#include <QTimer>

namespace qelt {

void TransactionRowFlags::toggleExpanded(const QString &id)
{
    if (!m_expanded.remove(id))
        m_expanded.insert(id);
    emit changed(id);
}

void TransactionRowFlags::pressCopied(const QString &id)
{
    m_copied.insert(id);
    emit changed(id);
    QTimer::singleShot(kCopiedResetMs, this, [this, id] {
        if (m_copied.remove(id))
            emit changed(id);
    });
}

} // namespace qelt
