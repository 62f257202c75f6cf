#pragma once

#include "views/ViewContext.h"

#include <QWidget>

class QLabel;
class QStackedWidget;

namespace qelt {

class NewSessionButton;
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

    // "12", or "3/12" while a search text is set.
    static QString countText(qsizetype listed, qsizetype total, bool searching);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void setQuery(const QString &text);
    void syncSessions();
    void showRows();
    QLabel *caption(const QString &text, const QString &objectName);

    ViewContext m_context;
    NewSessionButton *m_newSession;
    SessionSearchField *m_search;
    QLabel *m_count;
    QStackedWidget *m_body;
    SessionListView *m_list;
    QLabel *m_empty;
    bool m_sessionsDirty = false;
    bool m_shown = false;
    int m_contextLimit = 0;
    int m_messageLimit = 0;
};

} // namespace qelt
