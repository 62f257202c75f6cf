#include "views/sidebar/SessionListModel.h"

#include "foundation/TextFormat.h"
#include "views/sidebar/ContextUsageBar.h"

#include <QHash>
#include <QSet>

namespace qelt {

namespace {

// What a row shows of a session changed: its title, its messages (any
// change the state makes to them detaches the list this model shares) or
// its cost.
bool shownFactsDiffer(const ChatSession &before, const ChatSession &after)
{
    return (!before.title.isSharedWith(after.title) && before.title != after.title) ||
           before.messages.constData() != after.messages.constData() ||
           before.messages.size() != after.messages.size() || before.totalCostUsd != after.totalCostUsd;
}

bool sameIds(const QList<ChatSession> &a, const QList<ChatSession> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.at(i).id != b.at(i).id)
            return false;
    }
    return true;
}

QSet<QUuid> idsOf(const QList<ChatSession> &sessions)
{
    QSet<QUuid> ids;
    ids.reserve(sessions.size());
    for (const ChatSession &session : sessions)
        ids.insert(session.id);
    return ids;
}

} // namespace

SessionListModel::SessionListModel(QObject *parent) : QAbstractListModel(parent) {}

void SessionListModel::setSessions(const QList<ChatSession> &sessions)
{
    const bool limitsChanged =
        m_contextLimit != ChatSession::maxContextChars || m_messageLimit != ChatSession::maxMessageChars;
    m_contextLimit = ChatSession::maxContextChars;
    m_messageLimit = ChatSession::maxMessageChars;

    // The sessions whose shown facts changed, found against the list before,
    // while the facts cache still holds what their rows showed.
    const bool idsKept = sameIds(m_sessions, sessions);
    QHash<QUuid, qsizetype> before;
    if (!idsKept) {
        before.reserve(m_sessions.size());
        for (qsizetype i = 0; i < m_sessions.size(); ++i)
            before.insert(m_sessions.at(i).id, i);
    }
    QList<qsizetype> changed; // positions in `sessions`, ascending
    bool reshaped = false;
    for (qsizetype i = 0; i < sessions.size(); ++i) {
        const ChatSession &after = sessions.at(i);
        const qsizetype at = idsKept ? i : before.value(after.id, -1);
        if (at < 0 || !shownFactsDiffer(m_sessions.at(at), after))
            continue;
        const ChatSession &was = m_sessions.at(at);
        changed.append(i);
        // A first message adds the context line; another snippet may take
        // another number of lines.
        if (was.messages.isEmpty() != after.messages.isEmpty())
            reshaped = true;
        else if (!reshaped && !m_query.isEmpty() && rowOf(after.id) >= 0) {
            const std::optional<QString> shown = m_facts.snippet(was, m_query);
            reshaped = m_facts.snippet(after, m_query) != shown;
        }
    }

    m_sessions = sessions;
    if (!idsKept)
        m_facts.retainOnly(idsOf(m_sessions));
    const QList<ChatSession> target = listedOf(m_sessions);
    const QSet<QUuid> inserted = moveRowsTo(target);
    m_listed = target;

    if (m_listed.isEmpty())
        return;
    if (limitsChanged) {
        emit dataChanged(index(0), index(int(m_listed.size()) - 1));
    } else if (!changed.isEmpty()) {
        // The rows of the changed sessions that were rows before: the rows
        // are the sessions in their order less the unlisted, so one walk
        // finds them. One signal per run of rows.
        QList<int> rows;
        const bool everyListed = m_listed.size() == m_sessions.size();
        int row = 0;
        qsizetype next = 0;
        for (qsizetype at = 0; at < m_sessions.size() && next < changed.size() && row < m_listed.size(); ++at) {
            const bool listed = everyListed || m_listed.at(row).id == m_sessions.at(at).id;
            if (at == changed.at(next)) {
                ++next;
                if (listed && !inserted.contains(m_sessions.at(at).id))
                    rows.append(row);
            }
            if (listed)
                ++row;
        }
        for (qsizetype i = 0; i < rows.size(); ++i) {
            qsizetype last = i;
            while (last + 1 < rows.size() && rows.at(last + 1) == rows.at(last) + 1)
                ++last;
            emit dataChanged(index(rows.at(i)), index(rows.at(last)));
            i = last;
        }
    }
    if (reshaped)
        emit rowHeightsChanged();
}

QList<ChatSession> SessionListModel::listedOf(const QList<ChatSession> &sessions)
{
    if (m_query.isEmpty())
        return sessions;
    QList<ChatSession> listed;
    for (const ChatSession &session : sessions) {
        if (m_facts.listed(session, m_query))
            listed.append(session);
    }
    return listed;
}

QSet<QUuid> SessionListModel::moveRowsTo(const QList<ChatSession> &target)
{
    QSet<QUuid> inserted;
    if (sameIds(m_listed, target))
        return inserted;
    // Removals first, bottom up, a run of rows at a time.
    const QSet<QUuid> kept = idsOf(target);
    for (qsizetype end = m_listed.size(); end > 0;) {
        if (kept.contains(m_listed.at(end - 1).id)) {
            --end;
            continue;
        }
        qsizetype start = end - 1;
        while (start > 0 && !kept.contains(m_listed.at(start - 1).id))
            --start;
        beginRemoveRows({}, int(start), int(end - 1));
        m_listed.remove(start, end - start);
        endRemoveRows();
        end = start;
    }
    // Then, top down, each row in its place: moved up from below, or
    // inserted with the new rows that follow it.
    const QSet<QUuid> present = idsOf(m_listed);
    for (qsizetype row = 0; row < target.size(); ++row) {
        const QUuid &id = target.at(row).id;
        if (row < m_listed.size() && m_listed.at(row).id == id)
            continue;
        if (present.contains(id)) {
            qsizetype from = row + 1;
            while (m_listed.at(from).id != id)
                ++from;
            beginMoveRows({}, int(from), int(from), {}, int(row));
            m_listed.move(from, row);
            endMoveRows();
            continue;
        }
        qsizetype end = row + 1;
        while (end < target.size() && !present.contains(target.at(end).id))
            ++end;
        for (qsizetype i = row; i < end; ++i)
            inserted.insert(target.at(i).id);
        beginInsertRows({}, int(row), int(end - 1));
        m_listed = m_listed.first(row) + target.sliced(row, end - row) + m_listed.sliced(row);
        endInsertRows();
        row = end - 1;
    }
    return inserted;
}

void SessionListModel::setQuery(const QString &trimmedQuery)
{
    if (trimmedQuery == m_query)
        return;
    // A query holding the last one finds some of what that found: only
    // those are searched.
    const bool narrows = !m_query.isEmpty() && trimmedQuery.contains(m_query, Qt::CaseInsensitive);
    m_query = trimmedQuery;
    QList<ChatSession> listed = listedOf(narrows ? m_listed : m_sessions);
    // The same sessions keep the view's scroll position; their heights may
    // still have changed with their snippets.
    if (sameIds(listed, m_listed)) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        m_listed = std::move(listed);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        return;
    }
    beginResetModel();
    m_listed = std::move(listed);
    endResetModel();
}

int SessionListModel::rowOf(const QUuid &id) const
{
    for (qsizetype row = 0; row < m_listed.size(); ++row) {
        if (m_listed.at(row).id == id)
            return int(row);
    }
    return -1;
}

int SessionListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_listed.size());
}

QVariant SessionListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_listed.size())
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
