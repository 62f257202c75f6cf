#pragma once

#include "models/ChatSession.h"
#include "views/sidebar/SessionFactsCache.h"

#include <QAbstractListModel>
#include <QSet>

#include <optional>

namespace qelt {

// The sessions the sidebar lists: the state's sessions in its order, less
// those the search text does not find. It holds shared copies of the
// sessions it was last given, so its rows stay valid until the next
// setSessions(), which tells the view what changed row by row.
class SessionListModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { SessionIdRole = Qt::UserRole + 1 };

    explicit SessionListModel(QObject *parent = nullptr);

    // Applies the change from the last list as row removals, inserts and
    // moves, and dataChanged for the rows whose shown facts changed (also
    // every row after a change of the context limits).
    void setSessions(const QList<ChatSession> &sessions);
    // The trimmed search text; empty lists every session.
    void setQuery(const QString &trimmedQuery);
    const QString &query() const { return m_query; }

    qsizetype totalCount() const { return m_sessions.size(); }
    const ChatSession &session(int row) const { return m_listed.at(row); }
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

signals:
    // After dataChanged for rows whose height may have changed with their
    // facts (a first message, another snippet): the view lays out again.
    void rowHeightsChanged();

private:
    QList<ChatSession> listedOf(const QList<ChatSession> &sessions);
    // Brings the listed rows to `target`'s sessions and order, row by row;
    // returns the sessions it inserted.
    QSet<QUuid> moveRowsTo(const QList<ChatSession> &target);

    QList<ChatSession> m_sessions;
    QList<ChatSession> m_listed;
    QString m_query;
    int m_contextLimit = ChatSession::maxContextChars;
    int m_messageLimit = ChatSession::maxMessageChars;
    mutable SessionFactsCache m_facts;
};

} // namespace qelt
