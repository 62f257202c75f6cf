#include "views/analysis/AnalysisReadyContent.h"

#include "models/appstate/AppState.h"
#include "models/rules/AnalysisMetrics.h"
#include "models/rules/DisplayText.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/analysis/AnalysisMetricRow.h"
#include "views/analysis/PanelParts.h"
#include "views/analysis/PromptAlternativeCard.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/ScrollSafe.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qelt {

namespace {

// Lines the notes may take; more than they will ever need.
constexpr int kNotesLines = 50;
// The slider counts tenths.
constexpr int kSteps = 10;

ElidedLabel *captionLabel(const ThemeStore &theme, const QString &objectName, const ThemeColor &color,
                          QWidget *parent)
{
    auto *label = new ElidedLabel(theme, {}, parent);
    label->setObjectName(objectName);
    label->setFont(QELTTheme::captionFont());
    label->setColor(color);
    return label;
}

} // namespace

AnalysisReadyContent::AnalysisReadyContent(const ViewContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_column(new QVBoxLayout(this)),
      m_metrics(new AnalysisMetricRow(context.theme, this)),
      m_notes(captionLabel(context.theme, QStringLiteral("panel.notes"), &ThemePalette::textMuted, this)),
      m_heading(captionLabel(context.theme, QStringLiteral("panel.alternativesHeading"), &ThemePalette::accent, this)),
      m_temperatureRow(new QWidget(this)), m_slider(new FractionSlider(kSteps, m_temperatureRow)),
      m_temperature(new QLabel(m_temperatureRow))
{
    setObjectName(QStringLiteral("panel.ready"));
    m_notes->setMaximumLines(kNotesLines);
    m_heading->setFullText(QStringLiteral("Prompt alternatives"));

    auto *temperatureLabel = captionLabel(context.theme, QStringLiteral("panel.temperatureLabel"),
                                          &ThemePalette::textMuted, m_temperatureRow);
    temperatureLabel->setFullText(QStringLiteral("Temperature"));
    temperatureLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_slider->setObjectName(QStringLiteral("panel.temperature"));
    m_slider->setAccessibleName(QStringLiteral("Temperature"));
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    m_temperature->setObjectName(QStringLiteral("panel.temperatureValue"));
    m_temperature->setFont(QELTTheme::captionFont());
    m_temperature->setFixedWidth(kTemperatureFrame);
    m_temperature->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    m_temperature->setTextFormat(Qt::PlainText);
    auto *row = new QHBoxLayout(m_temperatureRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(temperatureLabel, 0, Qt::AlignVCenter);
    row->addWidget(m_slider, 1, Qt::AlignVCenter);
    row->addWidget(m_temperature, 0, Qt::AlignVCenter);

    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(kSpacing);
    m_column->addWidget(m_metrics);
    m_column->addWidget(m_notes);
    m_column->addWidget(m_heading);
    m_column->addWidget(m_temperatureRow); // the cards go in above it

    AppState &state = context.state;
    connect(m_slider, &FractionSlider::fractionChanged, this, [&state](double fraction) { state.temperature = fraction; });
    showTemperature(state.temperature());
}

void AnalysisReadyContent::showPreview(const PreviewResponse &preview)
{
    const AppState &state = m_context.state;
    const bool reused = analysis::isReused(preview);
    analysis::MetricInputs inputs;
    inputs.estimatedLatencyMs = state.estimatedLatencyMs();
    inputs.lastLatencyMs = state.lastLatencyMs();
    inputs.routeMode = state.routeMode();
    inputs.selectedModel = state.selectedModel();
    inputs.webSearchEnabled = state.webSearchEnabled();
    inputs.hasConfiguredMCPServers = state.hasConfiguredMCPServers();
    inputs.systemPromptEnabled = state.systemPromptEnabled();
    inputs.systemPrompt = state.systemPrompt();
    m_metrics->showCells(analysis::metricCells(preview, inputs), preview.userOverride.has_value(), reused);

    m_notes->setFullText(preview.grade.notes.join(u' '));
    panel::setShown(m_notes, !preview.grade.notes.isEmpty());
    showAlternatives(preview.alternatives, reused);
    showTemperature(state.temperature());
}

void AnalysisReadyContent::showAlternatives(const QList<PromptAlternative> &alternatives, bool reused)
{
    panel::setShown(m_heading, !alternatives.isEmpty());
    if (reused != m_headingMuted) {
        m_headingMuted = reused;
        m_heading->setColor(reused ? ThemeColor(&ThemePalette::textMuted) : ThemeColor(&ThemePalette::accent));
    }
    // The cards there are show the new alternatives; only a longer list adds
    // cards and only a shorter one removes them.
    while (m_cards.size() > alternatives.size())
        delete m_cards.takeLast();
    while (m_cards.size() < alternatives.size()) {
        auto *card = new PromptAlternativeCard(m_context, this);
        m_column->insertWidget(m_column->indexOf(m_temperatureRow), card);
        m_cards.append(card);
    }
    for (qsizetype i = 0; i < alternatives.size(); ++i)
        m_cards[i]->setAlternative(alternatives[i], reused);
}

void AnalysisReadyContent::showTemperature(double temperature)
{
    const int step = m_slider->stepFor(temperature);
    if (m_slider->value() != step) {
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(step);
    }
    const QString figure = display::fixed1(temperature);
    if (m_temperature->text() != figure)
        m_temperature->setText(figure);
}

} // namespace qelt
