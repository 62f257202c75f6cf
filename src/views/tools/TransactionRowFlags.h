#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>

namespace qelt {

// What the transaction log's rows show of their own (expanded, just
// copied), kept by record id in the screen, so a reload that builds the
// rows again keeps it. It goes with the screen when the flyout closes.
class TransactionRowFlags final : public QObject
{
    Q_OBJECT

public:
    // How long a row's copy button shows the check mark.
    static constexpr std::chrono::milliseconds kCopiedResetMs{1200};

    using QObject::QObject;

    bool isExpanded(const QString &id) const { return m_expanded.contains(id); }
    void toggleExpanded(const QString &id);

    bool isCopied(const QString &id) const { return m_copied.contains(id); }
    // Sets the flag and schedules this press's own reset; the first reset
    // to come clears it.
    void pressCopied(const QString &id);

signals:
    void changed(const QString &id);

private:
    QSet<QString> m_expanded;
    QSet<QString> m_copied;
};

} // namespace qelt
