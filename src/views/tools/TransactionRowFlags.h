#pragma once

#include "views/kit/TransientFlags.h"

#include <QObject>
#include <QSet>
#include <QString>

namespace qelt {

// What the transaction log's rows show of their own (expanded, just
// copied), kept by record id in the screen, so a reload that builds the
// rows again keeps it. It goes with the screen when the flyout closes.
class TransactionRowFlags final : public QObject
{
    Q_OBJECT

public:
    explicit TransactionRowFlags(QObject *parent = nullptr);

    bool isExpanded(const QString &id) const { return m_expanded.contains(id); }
    void toggleExpanded(const QString &id);

    // How long a row's copy button shows the check mark: kCopiedInterval
    // unless a test shortens it.
    TransientFlags<QString> &copied() { return *m_copied; }
    bool isCopied(const QString &id) const { return m_copied->isSet(id); }
    void pressCopied(const QString &id) { m_copied->press(id); }

signals:
    void changed(const QString &id);

private:
    QSet<QString> m_expanded;
    TransientFlags<QString> *m_copied;
};

} // namespace qelt
