#include "views/learning/AutoEvalSection.h"

#include "models/appstate/AppState.h"
#include "models/rules/DisplayText.h"
#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/BusySpinner.h"
#include "views/kit/DigitFont.h"
#include "views/kit/ElidedLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qelt {

namespace {

constexpr int kStatusSymbol = 13;
constexpr int kDetailLines = 6;

} // namespace

// One result: status, cost and model, the prompt, and the detail when there is one.
class AutoEvalSection::Entry final : public QWidget
{
public:
    explicit Entry(const ThemeStore &theme) : m_theme(theme)
    {
        setProperty("evalEntry", true);
        m_symbol = new QLabel(this);
        m_symbol->setFixedSize(kStatusSymbol, kStatusSymbol);
        m_status = learningparts::label(theme, learningparts::captionSemibold(), &ThemePalette::text, 1, this);
        m_status->setObjectName(QStringLiteral("status"));
        m_cost = learningparts::label(theme, tabularDigitFont(QELTTheme::captionFont()), &ThemePalette::textMuted, 1,
                                      this);
        m_cost->setObjectName(QStringLiteral("cost"));
        m_model = learningparts::label(theme, QELTTheme::captionFont(), &ThemePalette::textMuted, 1, this);
        m_model->setObjectName(QStringLiteral("model"));
        m_model->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_model->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_prompt = learningparts::label(theme, QELTTheme::bodyFont(), &ThemePalette::text, 2, this);
        m_prompt->setObjectName(QStringLiteral("prompt"));
        m_detail = learningparts::label(theme, QELTTheme::captionFont(), &ThemePalette::danger, kDetailLines, this);
        m_detail->setObjectName(QStringLiteral("detail"));

        auto *first = new QHBoxLayout;
        first->setSpacing(spacing::kSmall);
        first->addWidget(m_symbol);
        first->addWidget(m_status);
        first->addWidget(m_cost);
        first->addSpacing(spacing::kRow);
        first->addWidget(m_model, 1);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, spacing::kTight, 0, spacing::kTight);
        column->setSpacing(spacing::kTight);
        column->addLayout(first);
        column->addWidget(m_prompt);
        column->addWidget(m_detail);
        connect(&theme, &ThemeStore::paletteChanged, this, [this] { paintSymbol(); });
    }

    void setEntry(const EvalLogEntry &entry)
    {
        m_ok = entry.ok;
        paintSymbol();
        m_status->setFullText(entry.ok ? QStringLiteral("ok") : QStringLiteral("fail"));
        m_cost->setVisible(entry.costUsd.has_value());
        m_cost->setFullText(entry.costUsd ? display::dollars4(*entry.costUsd) : QString());
        m_model->setFullText(entry.model);
        m_prompt->setFullText(entry.prompt);
        const bool hasDetail = entry.detail && !entry.detail->isEmpty();
        m_detail->setVisible(hasDetail);
        m_detail->setFullText(hasDetail ? *entry.detail : QString());
    }

private:
    void paintSymbol()
    {
        const ThemePalette &palette = m_theme.palette();
        m_symbol->setPixmap(m_ok ? symbolPixmap(QStringLiteral("checkmark.circle.fill"), palette.accent, kStatusSymbol,
                                                devicePixelRatioF())
                                 : symbolPixmap(QStringLiteral("xmark.circle.fill"), palette.danger, kStatusSymbol,
                                                devicePixelRatioF()));
    }

    const ThemeStore &m_theme;
    bool m_ok = false;
    QLabel *m_symbol;
    ElidedLabel *m_status;
    ElidedLabel *m_cost;
    ElidedLabel *m_model;
    ElidedLabel *m_prompt;
    ElidedLabel *m_detail;
};

AutoEvalSection::AutoEvalSection(const ViewContext &context, QWidget *parent)
    : FormSection(context.theme, QStringLiteral("Auto eval"), parent), m_context(context),
      m_run(new QPushButton), m_spinner(new BusySpinner(context.theme, 12, m_run)),
      m_running(new QLabel(QStringLiteral("Running\u2026"), m_run)),
      m_clear(new QPushButton(QStringLiteral("Clear log"))),
      m_entries(KeyedWidgetList<QString, Entry>::inSection(*this, 2)),
      m_empty(learningparts::secondaryText(context.theme, QStringLiteral("No eval runs yet.")))
{
    setObjectName(QStringLiteral("learning.autoEval"));
    AppState &state = context.state;
    addRow(learningparts::description(
        context.theme, QStringLiteral("Runs ") + QString::number(AutoEvalPrompts::all().size())
                           + QStringLiteral(" fixed smoke prompts through Auto. Results append below (prompt, model, "
                                            "cost, ok/fail).")));

    // While running, the button's label is the spinner and "Running…".
    m_run->setObjectName(QStringLiteral("learning.runAutoEval"));
    m_running->setTextFormat(Qt::PlainText);
    m_running->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *busy = new QHBoxLayout(m_run);
    busy->setContentsMargins(spacing::kGroup, 0, spacing::kGroup, 0);
    busy->setSpacing(spacing::kSmall);
    busy->addStretch(1);
    busy->addWidget(m_spinner);
    busy->addWidget(m_running);
    busy->addStretch(1);
    m_run->setMinimumWidth(m_run->fontMetrics().horizontalAdvance(QStringLiteral("Run Auto eval")) + 32);
    connect(m_run, &QPushButton::clicked, this, [&state] { state.runAutoEval(); });
    m_clear->setObjectName(QStringLiteral("learning.clearLog"));
    connect(m_clear, &QPushButton::clicked, this, [&state] { state.evalLog = {}; });

    auto *controls = new QWidget;
    auto *line = new QHBoxLayout(controls);
    line->setContentsMargins(0, spacing::kSmall, 0, spacing::kSmall);
    line->addWidget(m_run);
    line->addStretch(1);
    line->addWidget(m_clear);
    addRow(controls);
    m_empty->setObjectName(QStringLiteral("learning.noEvalRuns"));
    addRow(m_empty);
    sync();
}

void AutoEvalSection::syncRun()
{
    const AppState &state = m_context.state;
    const bool running = state.isRunningAutoEval();
    m_run->setText(running ? QString() : QStringLiteral("Run Auto eval"));
    m_run->setAccessibleName(running ? QStringLiteral("Running\u2026") : QStringLiteral("Run Auto eval"));
    m_spinner->setVisible(running);
    m_running->setVisible(running);
    m_run->setEnabled(!running && !state.isSending() && state.gatewayReady());
    m_clear->setVisible(!state.evalLog().isEmpty());
    m_clear->setEnabled(!running);
}

void AutoEvalSection::sync()
{
    syncRun();
    const QList<EvalLogEntry> &log = m_context.state.evalLog();

    QStringList keys;
    for (const EvalLogEntry &entry : log)
        keys.append(entry.id.toString());
    const ThemeStore &theme = m_context.theme;
    m_entries.sync(
        keys, [&theme](int) { return new Entry(theme); },
        [&log](Entry *row, int index) { row->setEntry(log[index]); });
    m_empty->setVisible(log.isEmpty());
}

} // namespace qelt
