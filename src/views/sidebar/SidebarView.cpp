#include "views/sidebar/SidebarView.h"

#include "models/appstate/AppState.h"
#include "theme/Spacing.h"
#include "theme/ThemeStore.h"
#include "views/chat/transcript/RefreshPacer.h"
#include "views/sidebar/NewSessionButton.h"
#include "views/sidebar/SessionListModel.h"
#include "views/sidebar/SessionListView.h"
#include "views/sidebar/SessionRowDelegate.h"
#include "views/sidebar/SessionSearchField.h"
#include "views/sidebar/SidebarFonts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace qelt {

SidebarView::SidebarView(const ViewContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_newSession(new NewSessionButton(context.theme, this)),
      m_search(new SessionSearchField(context.theme, this)), m_count(caption({}, QStringLiteral("sidebar.count"))),
      m_body(new QStackedWidget(this)), m_list(new SessionListView(context.state, context.theme, m_body)),
      m_empty(caption({}, QStringLiteral("sidebar.empty"))),
      m_pacer(new RefreshPacer(kStreamingSyncMs, [this] { syncSessions(); }, this))
{
    setObjectName(QStringLiteral("sidebar"));
    setAccessibleName(QStringLiteral("Sessions"));

    auto *newSessionRow = new QHBoxLayout;
    newSessionRow->setContentsMargins(spacing::kBlock, spacing::kCard, spacing::kBlock, spacing::kGroup);
    newSessionRow->addWidget(m_newSession);

    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(spacing::kBlock, 0, spacing::kBlock, spacing::kCard);
    searchRow->addWidget(m_search);

    m_count->setFont(SidebarFonts::costDigits());
    auto *header = new QHBoxLayout;
    header->setContentsMargins(spacing::kScreen, 0, spacing::kScreen, spacing::kSmall);
    header->addWidget(caption(QStringLiteral("Recent Sessions"), QStringLiteral("sidebar.header")));
    header->addStretch(1);
    header->addWidget(m_count);

    // The empty text sits where the first entry would: the list's padding and its own.
    auto *emptyPage = new QWidget(m_body);
    auto *emptyColumn = new QVBoxLayout(emptyPage);
    const int emptySide = SessionRowDelegate::kListSide + spacing::kCard;
    emptyColumn->setContentsMargins(emptySide, spacing::kRow, emptySide, spacing::kRow);
    m_empty->setParent(emptyPage);
    m_empty->setWordWrap(true);
    emptyColumn->addWidget(m_empty);
    emptyColumn->addStretch(1);
    m_body->addWidget(m_list);
    m_body->addWidget(emptyPage);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(newSessionRow);
    column->addLayout(searchRow);
    column->addLayout(header);
    column->addWidget(m_body, 1);

    AppState &state = context.state;
    connect(m_newSession, &QAbstractButton::clicked, &state, [&state] { state.createSession(); });
    connect(m_search, &SessionSearchField::textChanged, this, &SidebarView::setQuery);
    // Sessions change token by token while a reply streams: gather them and
    // follow once per event-loop turn, and while the reply goes on at most
    // once per kStreamingSyncMs. A new selection or another number of
    // sessions is taken at once, and so is the reply's end.
    connect(&state, &AppState::sessionsChanged, this, [this] { m_sessionsDirty = true; });
    connect(&state, &AppState::refreshed, this, [this] {
        const bool limitsChanged =
            m_contextLimit != ChatSession::maxContextChars || m_messageLimit != ChatSession::maxMessageChars;
        if (!m_sessionsDirty && !limitsChanged)
            return;
        const AppState &state = m_context.state;
        const bool streamed = state.isSending() && m_syncedWhileSending &&
                              state.selectedSessionID() == m_syncedSelection && state.sessions().size() == m_syncedCount;
        m_pacer->request(streamed && !limitsChanged);
    });
    connect(&context.theme, &ThemeStore::paletteChanged, this, [this] {
        update();
        showColours();
        m_list->viewport()->update();
    });
    showColours();
    syncSessions();
}

QLabel *SidebarView::caption(const QString &text, const QString &objectName)
{
    auto *label = new QLabel(text, this);
    label->setObjectName(objectName);
    label->setFont(SidebarFonts::caption());
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString SidebarView::countText(qsizetype listed, qsizetype total, bool searching)
{
    if (!searching)
        return QString::number(total);
    return QString::number(listed) + u'/' + QString::number(total);
}

void SidebarView::setQuery(const QString &text)
{
    m_list->listModel().setQuery(text.trimmed());
    showRows();
    m_list->viewport()->update();
}

void SidebarView::syncSessions()
{
    m_sessionsDirty = false;
    m_contextLimit = ChatSession::maxContextChars;
    m_messageLimit = ChatSession::maxMessageChars;
    const AppState &state = m_context.state;
    const QList<ChatSession> &sessions = state.sessions();
    m_syncedWhileSending = state.isSending();
    m_syncedCount = sessions.size();
    // The model repaints the rows that changed; a new selection repaints
    // the rows that gain and lose its fill.
    if (state.selectedSessionID() != m_syncedSelection) {
        m_syncedSelection = state.selectedSessionID();
        m_list->viewport()->update();
    }
    m_list->listModel().setSessions(sessions);
    showRows();
}

void SidebarView::showColours()
{
    const ThemePalette &palette = m_context.theme.palette();
    for (QLabel *label : {m_count, m_empty, findChild<QLabel *>(QStringLiteral("sidebar.header"))}) {
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, palette.textMuted);
        label->setPalette(colours);
    }
}

void SidebarView::showRows()
{
    const SessionListModel &model = m_list->listModel();
    const qsizetype listed = model.rowCount();
    m_count->setText(countText(listed, model.totalCount(), !model.query().isEmpty()));
    m_empty->setText(model.totalCount() > 0 ? QStringLiteral("No matches") : QStringLiteral("No sessions yet"));
    m_body->setCurrentIndex(listed > 0 ? 0 : 1);
    m_list->mirrorSelection(m_context.state.selectedSessionID());
}

void SidebarView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown || event->spontaneous())
        return;
    m_shown = true;
    // From here the state keeps a session selected; the search plays no part.
    m_context.state.sessionListShown();
}

void SidebarView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), m_context.theme.palette().sidebar);
}

} // namespace qelt
