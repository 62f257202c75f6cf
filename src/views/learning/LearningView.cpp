#include "views/learning/LearningView.h"

#include "models/appstate/AppState.h"
#include "theme/Spacing.h"
#include "theme/ThemeStore.h"
#include "views/kit/ScrollColumn.h"
#include "views/learning/AutoEvalSection.h"
#include "views/learning/ClassificationsSection.h"
#include "views/learning/LearningStoreSection.h"
#include "views/learning/PreferWinsSection.h"
#include "views/learning/StoredRecordsSection.h"
#include "views/kit/ToolScreenHeader.h"

#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qelt {

namespace {

} // namespace

LearningView::LearningView(const ViewContext &context, QWidget *parent)
    : QWidget(parent), m_context(context),
      m_header(new ToolScreenHeader(context.theme, QStringLiteral("Learning"), QStringLiteral("brain"), this)),
      m_scroll(new ScrollColumn(this)), m_store(new LearningStoreSection(context)),
      m_wins(new PreferWinsSection(context)), m_autoEval(new AutoEvalSection(context)),
      m_records(new StoredRecordsSection(context)), m_classifications(new ClassificationsSection(context))
{
    setObjectName(QStringLiteral("learningView"));
    setAccessibleName(QStringLiteral("Learning"));
    connect(m_header, &ToolScreenHeader::closeRequested, this,
            [&state = context.state] { state.activeToolPanel = std::nullopt; });

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("learning.form"));
    auto *form = new QVBoxLayout(content);
    form->setContentsMargins(spacing::kRow, spacing::kCard, spacing::kRow, spacing::kCard);
    form->setSpacing(spacing::kSection);
    for (QWidget *section : std::initializer_list<QWidget *>{m_store, m_wins, m_autoEval, m_records, m_classifications})
        form->addWidget(section);
    form->addStretch(1);

    m_scroll->setObjectName(QStringLiteral("learning.scroll"));
    // Its controls take the focus and scroll into view; the area itself is no stop.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setContent(content);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addWidget(m_scroll, 1);

    // Gathered, and followed once per event-loop turn. A streamed reply
    // changes the send state every turn; it only touches the Run button.
    AppState &state = context.state;
    connect(&state, &AppState::learningChanged, this, [this] { m_dirty = true; });
    const auto runChanged = [this] { m_runDirty = true; };
    connect(&state, &AppState::sendChanged, this, runChanged);
    connect(&state, &AppState::healthChanged, this, runChanged);
    connect(&state, &AppState::refreshed, this, [this] {
        if (m_dirty)
            sync();
        else if (m_runDirty)
            m_autoEval->syncRun();
        m_runDirty = false;
    });
    connect(&context.theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
}

void LearningView::sync()
{
    m_dirty = false;
    m_store->sync();
    m_wins->sync();
    m_autoEval->sync();
    m_records->sync();
    m_classifications->sync();
}

void LearningView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_loadStarted)
        return;
    m_loadStarted = true;
    // Once the screen is gone, the classifications are not asked for.
    m_context.state.loadLearningScreen([screen = QPointer(this)] { return !screen.isNull(); });
}

void LearningView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), m_context.theme.palette().backgroundElevated);
}

} // namespace qelt
