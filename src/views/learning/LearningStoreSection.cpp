#include "views/learning/LearningStoreSection.h"

#include "models/appstate/AppState.h"
#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "views/kit/DestructiveButton.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/Stepper.h"
#include "views/learning/LearningParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

namespace qelt {

namespace {

constexpr qint64 kMinimumRetention = 1;
constexpr qint64 kMaximumRetention = 1000;

QString countText(const StoreStatsDTO &stats, const QString &key)
{
    return QString::number(stats.counts.value(key, 0));
}

} // namespace

LearningStoreSection::LearningStoreSection(const ViewContext &context, QWidget *parent)
    : FormSection(context.theme, QStringLiteral("Local SQLite store"), parent), m_context(context),
      m_retention(new Stepper(context.theme)), m_judgements(count("learning.judgements")),
      m_analysisCache(count("learning.analysisCache")), m_chatTransactions(count("learning.chatTransactions")),
      m_total(count("learning.totalRecords")),
      m_unavailable(learningparts::secondaryText(context.theme,
                                                 QStringLiteral("Store stats unavailable (gateway offline?)."))),
      m_refresh(new QPushButton(QStringLiteral("Refresh"))),
      m_deleteAll(new QPushButton(QStringLiteral("Delete all records")))
{
    setObjectName(QStringLiteral("learning.store"));
    const ThemeStore &theme = context.theme;
    AppState &state = context.state;
    addRow(learningparts::description(
        theme, QStringLiteral("A single send can create a judgement and a chat transaction. Analysis-cache rows "
                              "appear while you type (preview) and are hidden under Activity.")));

    m_retention->setObjectName(QStringLiteral("learning.retention"));
    m_retention->setRange(kMinimumRetention, kMaximumRetention);
    m_retention->setAccessibleTitle(QStringLiteral("Retention limit"));
    connect(m_retention, &Stepper::stepRequested, this,
            [&state](qint64 value) { state.updateStoreRetention(int(value)); });
    m_statRows = {addRow(QStringLiteral("Retention limit"), m_retention),
                  addRow(QStringLiteral("Judgements"), m_judgements),
                  addRow(QStringLiteral("Analysis cache"), m_analysisCache),
                  addRow(QStringLiteral("Chat transactions"), m_chatTransactions),
                  addRow(QStringLiteral("Total records"), m_total)};
    m_unavailable->setObjectName(QStringLiteral("learning.statsUnavailable"));
    addRow(m_unavailable);

    m_refresh->setObjectName(QStringLiteral("learning.refresh"));
    m_deleteAll->setObjectName(QStringLiteral("learning.deleteAll"));
    makeDestructive(theme, m_deleteAll);
    connect(m_refresh, &QPushButton::clicked, this, [&state] { state.loadStoreBrowser(); });
    connect(m_deleteAll, &QPushButton::clicked, this, [&state] { state.deleteAllRecordsKeepingWins(); });
    auto *buttons = new QWidget;
    auto *line = new QHBoxLayout(buttons);
    line->setContentsMargins(0, spacing::kSmall, 0, spacing::kSmall);
    line->addWidget(m_refresh);
    line->addStretch(1);
    line->addWidget(m_deleteAll);
    addRow(buttons);
    sync();
}

QLabel *LearningStoreSection::count(const char *objectName)
{
    auto *out = new QLabel;
    out->setObjectName(QLatin1String(objectName));
    out->setTextFormat(Qt::PlainText);
    out->setFont(QELTTheme::bodyFont());
    return out;
}

void LearningStoreSection::sync()
{
    const AppState &state = m_context.state;
    const std::optional<StoreStatsDTO> &stats = state.storeStats();
    for (QWidget *row : std::as_const(m_statRows))
        row->setVisible(stats.has_value());
    m_unavailable->setVisible(!stats);
    if (stats) {
        {
            const QSignalBlocker quiet(m_retention);
            m_retention->setValue(stats->retention);
        }
        m_judgements->setText(countText(*stats, QStringLiteral("classifications")));
        m_analysisCache->setText(countText(*stats, QStringLiteral("analysis_cache")));
        m_chatTransactions->setText(countText(*stats, QStringLiteral("chat_transactions")));
        m_total->setText(QString::number(stats->total));
    }
    m_deleteAll->setEnabled(!state.storeRecords().isEmpty());
}

} // namespace qelt
