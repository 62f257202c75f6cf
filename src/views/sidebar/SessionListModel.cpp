#include "views/sidebar/SessionListModel.h"

#include "foundation/TextFormat.h"
#include "views/sidebar/ContextUsageBar.h"

#include <QSet>

namespace qelt {

SessionListModel::SessionListModel(QObject *parent) : QAbstractListModel(parent) {}

void SessionListModel::setSessions(const QList<ChatSession> &sessions)
{
    m_sessions = sessions;
    QSet<QUuid> ids;
    ids.reserve(m_sessions.size());
    for (const ChatSession &session : std::as_const(m_sessions))
        ids.insert(session.id);
    m_facts.retainOnly(ids);
    refilter();
}

void SessionListModel::setQuery(const QString &trimmedQuery)
{
    if (trimmedQuery == m_query)
        return;
    m_query = trimmedQuery;
    refilter();
}

void SessionListModel::refilter()
{
    QList<qsizetype> rows;
    rows.reserve(m_sessions.size());
    for (qsizetype i = 0; i < m_sessions.size(); ++i) {
        if (m_facts.listed(m_sessions.at(i), m_query))
            rows.append(i);
    }
    // The same sessions in the same places keep the view's scroll position;
    // their heights may still have changed.
    bool sameSessions = rows.size() == m_rows.size();
    for (qsizetype i = 0; sameSessions && i < rows.size(); ++i)
        sameSessions = rows.at(i) == m_rows.at(i);
    if (sameSessions) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        return;
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int SessionListModel::rowOf(const QUuid &id) const
{
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        if (m_sessions.at(m_rows.at(row)).id == id)
            return int(row);
    }
    return -1;
}

int SessionListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SessionListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const ChatSession &item = session(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return item.title;
    case Qt::AccessibleDescriptionRole: {
        // What the entry shows besides its title, line by line.
        QStringList lines{countText(item) + costText(item)};
        if (!m_query.isEmpty()) {
            if (const auto &found = snippet(index.row()))
                lines.append(*found);
        }
        if (!item.messages.isEmpty())
            lines.append(ContextUsage{contextTotal(index.row()), ChatSession::maxContextChars}.percentText());
        return lines.join(u'\n');
    }
    case SessionIdRole: return item.id;
    default: return {};
    }
}

Qt::ItemFlags SessionListModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QString SessionListModel::countText(const ChatSession &session)
{
    if (session.messages.isEmpty())
        return QStringLiteral("Empty · ");
    return QString::number(session.messages.size()) + QStringLiteral(" messages · ");
}

QString SessionListModel::costText(const ChatSession &session)
{
    return u'$' + text::fixed(session.totalCostUsd, 4);
}

} // namespace qelt
