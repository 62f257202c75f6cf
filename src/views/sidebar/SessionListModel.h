#pragma once

#include "models/ChatSession.h"
#include "views/sidebar/SessionFactsCache.h"

#include <QAbstractListModel>

#include <optional>

namespace qelt {

// The sessions the sidebar lists: the state's sessions in its order, less
// those the search text does not find. It holds a shared copy of the list it
// was last given, so its rows stay valid until the next setSessions().
class SessionListModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { SessionIdRole = Qt::UserRole + 1 };

    explicit SessionListModel(QObject *parent = nullptr);

    void setSessions(const QList<ChatSession> &sessions);
    // The trimmed search text; empty lists every session.
    void setQuery(const QString &trimmedQuery);
    const QString &query() const { return m_query; }

    qsizetype totalCount() const { return m_sessions.size(); }
    const ChatSession &session(int row) const { return m_sessions.at(m_rows.at(row)); }
    // The row of the session with `id`, or -1 when it is not listed.
    int rowOf(const QUuid &id) const;

    bool titleHit(int row) const { return m_facts.titleHit(session(row), m_query); }
    bool messageHit(int row) const { return m_facts.messageHit(session(row), m_query); }
    const std::optional<QString> &snippet(int row) const { return m_facts.snippet(session(row), m_query); }
    qint64 contextTotal(int row) const { return m_facts.contextTotal(session(row)); }
    const SessionFactsCache &facts() const { return m_facts; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // "3 messages · $0.0120", "Empty · $0.0000".
    static QString countText(const ChatSession &session);
    static QString costText(const ChatSession &session);

private:
    void refilter();

    QList<ChatSession> m_sessions;
    QList<qsizetype> m_rows; // positions in m_sessions
    QString m_query;
    mutable SessionFactsCache m_facts;
};

} // namespace qelt
