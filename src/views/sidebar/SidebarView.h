#pragma once

#include "views/ViewContext.h"

#include <QUuid>
#include <QWidget>

#include <optional>

class QLabel;
class QStackedWidget;

namespace qelt {

class NewSessionButton;
class RefreshPacer;
class SessionListView;
class SessionSearchField;

// The left column of the main window: New session, the search field, the
// "Recent Sessions" header with its count, and the session list (or "No
// matches" / "No sessions yet"). The search text is its only state; the
// sessions and the selection are the application state's.
class SidebarView final : public QWidget
{
    Q_OBJECT

public:
    explicit SidebarView(const ViewContext &context, QWidget *parent = nullptr);

    NewSessionButton *newSessionButton() const { return m_newSession; }
    SessionSearchField *searchField() const { return m_search; }
    SessionListView *list() const { return m_list; }
    QLabel *countLabel() const { return m_count; }
    QLabel *emptyLabel() const { return m_empty; }
    RefreshPacer &pacer() const { return *m_pacer; }

    // "12", or "3/12" while a search text is set.
    static QString countText(qsizetype listed, qsizetype total, bool searching);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void setQuery(const QString &text);
    void syncSessions();
    void showRows();
    void showColours();
    QLabel *caption(const QString &text, const QString &objectName);

    // While a reply streams, the list follows at most this often.
    static constexpr int kStreamingSyncMs = 50;

    ViewContext m_context;
    NewSessionButton *m_newSession;
    SessionSearchField *m_search;
    QLabel *m_count;
    QStackedWidget *m_body;
    SessionListView *m_list;
    QLabel *m_empty;
    RefreshPacer *m_pacer;
    bool m_sessionsDirty = false;
    bool m_shown = false;
    // What the last sync saw, to tell a streamed token from a change to take at once.
    bool m_syncedWhileSending = false;
    std::optional<QUuid> m_syncedSelection;
    qsizetype m_syncedCount = 0;
    int m_contextLimit = 0;
    int m_messageLimit = 0;
};

} // namespace qelt
