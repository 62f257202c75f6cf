#include "views/settings/general/DatabaseSection.h"

#include "models/appstate/AppState.h"
#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/DigitFont.h"
#include "views/kit/ElidedLabel.h"
#include "views/settings/SettingsTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace qelt {

namespace {

constexpr int kUrlLines = 3;

} // namespace

DatabaseSection::DatabaseSection(const ViewContext &context, QWidget *parent)
    : FormSection(context.theme, QStringLiteral("Database"), parent), m_state(context.state), m_theme(context.theme),
      m_engine(new QLabel), m_url(new ElidedLabel(context.theme)), m_detail(settingstexts::caption(context.theme)),
      m_size(new QLabel), m_check(new QPushButton(QStringLiteral("Check database"))), m_ready(new QLabel),
      m_checkMessage(settingstexts::caption(context.theme))
{
    setObjectName(QStringLiteral("general.database"));
    addRow(settingstexts::caption(
        context.theme, QStringLiteral("Local SQLite store for judgements, analysis cache, and chat transactions.")));

    m_engine->setObjectName(QStringLiteral("general.databaseEngine"));
    m_engine->setTextFormat(Qt::PlainText);
    m_engine->setFont(QELTTheme::monoFont(QELTTheme::bodyFont()));
    addRow(QStringLiteral("Engine"), m_engine);

    m_url->setObjectName(QStringLiteral("general.databaseURL"));
    // The caption's size in the regular weight.
    m_url->setFont(QELTTheme::monoFont(QELTTheme::noteFont()));
    m_url->setMaximumLines(kUrlLines);
    m_url->setElideMode(Qt::ElideMiddle);
    m_url->setSelectable(true);
    m_url->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_url->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    addRow(QStringLiteral("Database URL"), m_url);

    m_detail->setObjectName(QStringLiteral("general.databaseDetail"));
    addRow(m_detail);

    m_size->setObjectName(QStringLiteral("general.databaseSize"));
    m_size->setTextFormat(Qt::PlainText);
    m_size->setFont(tabularDigitFont(QELTTheme::bodyFont()));
    addRow(QStringLiteral("Size"), m_size);

    m_check->setObjectName(QStringLiteral("general.checkDatabase"));
    m_ready->setObjectName(QStringLiteral("general.databaseStatus"));
    m_ready->setTextFormat(Qt::PlainText);
    auto *checkRow = new QWidget;
    auto *line = new QHBoxLayout(checkRow);
    line->setContentsMargins(0, spacing::kSmall, 0, spacing::kSmall);
    line->addWidget(m_check);
    line->addWidget(m_ready);
    line->addStretch(1);
    addRow(checkRow);

    m_checkMessage->setObjectName(QStringLiteral("general.databaseCheckMessage"));
    addRow(m_checkMessage);

    connect(m_check, &QPushButton::clicked, this, [this] { m_state.checkDatabase(); });
    connect(&m_state, &AppState::healthChanged, this, &DatabaseSection::sync);
    connect(&m_theme, &ThemeStore::paletteChanged, this, &DatabaseSection::sync);
    sync();
}

void DatabaseSection::sync()
{
    m_engine->setText(m_state.databaseEngine().toUpper());
    const QString path = m_state.databasePath();
    m_url->setFullText(path.isEmpty() ? QStringLiteral("—") : path);
    settingstexts::showOptional(m_detail, m_state.databaseDetail());
    m_size->setText(m_state.databaseSizeLabel());

    const bool ready = m_state.databaseReady();
    m_ready->setText(ready ? QStringLiteral("Database ready") : QStringLiteral("Database not ready"));
    QPalette palette = m_ready->palette();
    palette.setColor(QPalette::WindowText, ready ? m_theme.palette().accent : m_theme.palette().danger);
    m_ready->setPalette(palette);

    settingstexts::showOptional(m_checkMessage, m_state.databaseCheckMessage());
}

} // namespace qelt
