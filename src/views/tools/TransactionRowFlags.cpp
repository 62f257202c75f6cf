#include "views/tools/TransactionRowFlags.h"

namespace qelt {

TransactionRowFlags::TransactionRowFlags(QObject *parent)
    : QObject(parent), m_copied(new TransientFlags<QString>(kCopiedInterval, this))
{
    m_copied->onChanged(this, [this](const QString &id) { emit changed(id); });
}

void TransactionRowFlags::toggleExpanded(const QString &id)
{
    if (!m_expanded.remove(id))
        m_expanded.insert(id);
    emit changed(id);
}

} // namespace qelt
