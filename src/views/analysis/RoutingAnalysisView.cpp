#include "views/analysis/RoutingAnalysisView.h"

#include "models/appstate/AppState.h"
#include "models/rules/DisplayText.h"
#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/analysis/PanelParts.h"
#include "views/analysis/SheetMetricRow.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/GuardedTask.h"
#include "views/kit/HairlineDivider.h"
#include "views/kit/MetricHelpHint.h"
#include "views/kit/PrimaryButton.h"
#include "views/kit/ScrollColumn.h"
#include "views/kit/ScrollSafe.h"
#include "views/kit/ToolTipText.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qelt {

namespace {

constexpr int kWrapLines = 40;
// The sheet is 460 px wide: the title keeps the wordmark's face but is made
// small enough to sit whole beside the close button.
constexpr int kTitleWidth = 360;
constexpr int kTitleMinimumPixels = 18;

QFont titleFont(const QString &text)
{
    QFont font = QELTTheme::wordmarkFont();
    while (font.pixelSize() > kTitleMinimumPixels && QFontMetrics(font).horizontalAdvance(text) > kTitleWidth)
        font.setPixelSize(font.pixelSize() - 2);
    return font;
}

struct MetricSpec
{
    const char *label;
    const char *help;
};

// Grade rows, then the top route's breakdown rows; the last of each is emphasised.
constexpr std::array<MetricSpec, 5> kGradeRows{{
    {"Clarity", "How clear and unambiguous the prompt is. Vague asks score lower."},
    {"Constraints", "Whether the prompt states limits, format, or what to avoid."},
    {"Success criteria", "Whether the prompt defines what a good answer looks like."},
    {"Token efficiency", "How concise the prompt is relative to the ask — padding lowers this score."},
    {"Overall grade", "Combined prompt quality (not model accuracy). Used when suggesting rewrites."},
}};
constexpr std::array<MetricSpec, 5> kBreakdownRows{{
    {"Category fit", "How well the prompt matches the recommended model’s routing category."},
    {"Cost efficiency", "Relative cost score for this route — cheaper routes score higher here."},
    {"Base prior", "Built-in prior for the model before Learning adjustments."},
    {"Learning boost", "Lift from your saved judgements / Prefer history for like prompts."},
    {"Confidence index", "Combined index from category fit, cost, base prior, and Learning. Higher means QELT is "
                         "more sure of this pick."},
}};

ElidedLabel *sectionTitle(const ThemeStore &theme, const QString &text, QWidget *parent)
{
    auto *label = new ElidedLabel(theme, text.toUpper(), parent);
    label->setFont(QELTTheme::sectionTitleFont());
    label->setColor(&ThemePalette::accent);
    return label;
}

ElidedLabel *caption(const ThemeStore &theme, const QString &objectName, const ThemeColor &color, QWidget *parent,
                     bool wraps = true)
{
    auto *label = new ElidedLabel(theme, {}, parent);
    label->setObjectName(objectName);
    label->setFont(QELTTheme::captionFont());
    label->setColor(color);
    if (wraps)
        label->setMaximumLines(kWrapLines);
    return label;
}

QVBoxLayout *sectionLayout(QWidget *section)
{
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::kSection);
    return layout;
}

} // namespace

RoutingAnalysisView::RoutingAnalysisView(const ViewContext &context, QWidget *parent)
    : QWidget(parent), m_state(context.state), m_theme(context.theme),
      m_editor(judge::prefilledEditor(context.state.preview())), m_close(new QToolButton(this))
{
    const ThemeStore &theme = context.theme;
    setObjectName(QStringLiteral("routingAnalysis"));
    setAccessibleName(QStringLiteral("Routing analysis"));

    // Header.
    auto *heading = new ElidedLabel(theme, QStringLiteral("Routing analysis"), this);
    heading->setObjectName(QStringLiteral("routingAnalysis.title"));
    heading->setFont(titleFont(heading->fullText()));
    m_close->setObjectName(QStringLiteral("routingAnalysis.close"));
    m_close->setAccessibleName(QStringLiteral("Close"));
    m_close->setAutoRaise(true);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setIconSize(QSize(18, 18));
    auto *header = new QHBoxLayout;
    header->setContentsMargins(spacing::kSheet, spacing::kSheet, spacing::kSheet, spacing::kSheet);
    header->addWidget(heading, 1, Qt::AlignVCenter);
    header->addWidget(m_close, 0, Qt::AlignVCenter);
    auto *divider = new HairlineDivider(theme, this);
    divider->setObjectName(QStringLiteral("routingAnalysis.divider"));

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("routingAnalysis.content"));
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(spacing::kSheet, spacing::kSheet, spacing::kSheet, spacing::kSheet);
    stack->setSpacing(spacing::kSection);

    // Grade.
    m_grade = new QWidget(content);
    m_grade->setObjectName(QStringLiteral("routingAnalysis.grade"));
    QVBoxLayout *grade = sectionLayout(m_grade);
    grade->addWidget(sectionTitle(theme, QStringLiteral("Prompt grade metrics"), m_grade));
    for (std::size_t i = 0; i < kGradeRows.size(); ++i) {
        m_gradeRows[i] = new SheetMetricRow(theme, QString::fromUtf8(kGradeRows[i].label),
                                            QString::fromUtf8(kGradeRows[i].help), i == 4, m_grade);
        grade->addWidget(m_gradeRows[i]);
    }
    stack->addWidget(m_grade);

    // Model selection.
    m_model = new QWidget(content);
    m_model->setObjectName(QStringLiteral("routingAnalysis.model"));
    QVBoxLayout *model = sectionLayout(m_model);
    model->addWidget(sectionTitle(theme, QStringLiteral("Model selection — confidence index"), m_model));
    m_modelName = new ElidedLabel(theme, {}, m_model);
    m_modelName->setObjectName(QStringLiteral("routingAnalysis.modelName"));
    m_modelName->setFont(QELTTheme::bodyFont());
    m_modelName->setColor(&ThemePalette::accent);
    model->addWidget(m_modelName);
    m_reason = caption(theme, QStringLiteral("routingAnalysis.reason"), &ThemePalette::accent, m_model);
    model->addWidget(m_reason);
    for (std::size_t i = 0; i < kBreakdownRows.size(); ++i) {
        m_breakdownRows[i] = new SheetMetricRow(theme, QString::fromUtf8(kBreakdownRows[i].label),
                                                QString::fromUtf8(kBreakdownRows[i].help), i == 4, m_model);
        model->addWidget(m_breakdownRows[i]);
    }
    m_reasons = caption(theme, QStringLiteral("routingAnalysis.reasons"), &ThemePalette::textMuted, m_model);
    model->addWidget(m_reasons);
    stack->addWidget(m_model);

    // Overrides.
    stack->addWidget(sectionTitle(theme, QStringLiteral("Your overrides"), content));
    m_judgement = new QCheckBox(QStringLiteral("Judgement exists"), content);
    m_judgement->setObjectName(QStringLiteral("routingAnalysis.judgement"));
    m_judgement->setFont(QELTTheme::captionFont());
    m_judgement->setEnabled(false);
    auto *judgementHelp = new MetricHelpHint(
        theme,
        QStringLiteral("Checked when this query has a Learning judgement (auto on first Auto send, or Compare "
                       "Prefer / Analysis save). Manual sends never write judgements."),
        false, content);
    judgementHelp->setAccessibleName(QStringLiteral("Judgement exists help"));
    auto *judgementRow = new QHBoxLayout;
    judgementRow->setSpacing(spacing::kSmall);
    judgementRow->addWidget(m_judgement, 0, Qt::AlignVCenter);
    judgementRow->addWidget(judgementHelp, 0, Qt::AlignVCenter);
    judgementRow->addStretch(1);
    stack->addLayout(judgementRow);

    m_skipped = new QWidget(content);
    m_skipped->setObjectName(QStringLiteral("routingAnalysis.skipped"));
    auto *skippedText = caption(theme, QStringLiteral("routingAnalysis.skippedText"), &ThemePalette::textMuted,
                                m_skipped);
    skippedText->setFullText(QStringLiteral("Analysis skipped — reused this judgement (assumed acceptable)."));
    m_redo = panel::smallButton(QStringLiteral("Redo Analysis"), QStringLiteral("routingAnalysis.redo"),
                                QStringLiteral("Re-run full prompt analysis and update this Learning judgement"),
                                m_skipped);
    auto *skippedRow = new QHBoxLayout(m_skipped);
    skippedRow->setContentsMargins(0, 0, 0, 0);
    skippedRow->setSpacing(spacing::kGroup);
    skippedRow->addWidget(skippedText, 1, Qt::AlignVCenter);
    skippedRow->addSpacing(spacing::kRow);
    skippedRow->addWidget(m_redo, 0, Qt::AlignVCenter);
    stack->addWidget(m_skipped);
    m_savedKind = caption(theme, QStringLiteral("routingAnalysis.savedKind"), &ThemePalette::textMuted, content);
    stack->addWidget(m_savedKind);
    m_savedAccuracy =
        caption(theme, QStringLiteral("routingAnalysis.savedAccuracy"), &ThemePalette::textMuted, content);
    stack->addWidget(m_savedAccuracy);
    m_noJudgement = caption(theme, QStringLiteral("routingAnalysis.noJudgement"), &ThemePalette::textMuted, content);
    m_noJudgement->setFullText(QStringLiteral("No judgment on the Learning list for this prompt yet."));
    stack->addWidget(m_noJudgement);

    // The editor.
    m_picker = new ScrollSafe<QComboBox>(content);
    m_picker->setObjectName(QStringLiteral("routingAnalysis.category"));
    m_picker->setAccessibleName(QStringLiteral("Category"));
    for (RouteCategory category : kAllRouteCategories)
        m_picker->addItem(title(category));
    stack->addWidget(m_picker);
    m_overridden = new QCheckBox(QStringLiteral("Treat as manual category override"), content);
    m_overridden->setObjectName(QStringLiteral("routingAnalysis.overridden"));
    stack->addWidget(m_overridden);
    m_hasAccuracy = new QCheckBox(QStringLiteral("Set accuracy"), content);
    m_hasAccuracy->setObjectName(QStringLiteral("routingAnalysis.hasAccuracy"));
    stack->addWidget(m_hasAccuracy);
    m_accuracyRow = new QWidget(content);
    m_accuracyRow->setObjectName(QStringLiteral("routingAnalysis.accuracyRow"));
    m_accuracyText = caption(theme, QStringLiteral("routingAnalysis.accuracy"), &ThemePalette::text, m_accuracyRow,
                             false);
    m_slider = new FractionSlider(kSliderSteps, m_accuracyRow);
    m_slider->setObjectName(QStringLiteral("routingAnalysis.accuracySlider"));
    m_slider->setAccessibleName(QStringLiteral("Accuracy"));
    m_slider->setPageStep(2);
    auto *accuracyRow = new QHBoxLayout(m_accuracyRow);
    accuracyRow->setContentsMargins(0, 0, 0, 0);
    accuracyRow->addWidget(m_accuracyText, 0, Qt::AlignVCenter);
    accuracyRow->addWidget(m_slider, 1, Qt::AlignVCenter);
    stack->addWidget(m_accuracyRow);
    m_save = new QPushButton(QStringLiteral("Save for future like queries"), content);
    m_save->setObjectName(QStringLiteral("routingAnalysis.save"));
    m_save->setAccessibleName(m_save->text());
    m_save->setCursor(Qt::PointingHandCursor);
    makePrimary(theme, m_save);
    stack->addWidget(m_save, 0, Qt::AlignLeft);
    stack->addStretch(1);

    auto *scroll = new ScrollColumn(this);
    scroll->setObjectName(QStringLiteral("routingAnalysis.scroll"));
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setContent(content);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    column->addWidget(divider);
    column->addWidget(scroll, 1);

    connect(m_close, &QToolButton::clicked, this, &RoutingAnalysisView::closeRequested);
    connect(m_redo, &QPushButton::clicked, this, &RoutingAnalysisView::redo);
    connect(m_save, &QPushButton::clicked, this, &RoutingAnalysisView::save);
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(kAllRouteCategories.size()))
            m_editor.category = kAllRouteCategories[index];
    });
    connect(m_overridden, &QCheckBox::toggled, this, [this](bool on) { m_editor.categoryOverridden = on; });
    connect(m_hasAccuracy, &QCheckBox::toggled, this, [this](bool on) {
        m_editor.hasAccuracy = on;
        showEditor();
    });
    connect(m_slider, &FractionSlider::fractionChanged, this, [this](double fraction) {
        m_editor.accuracy = fraction;
        showEditor();
    });
    connect(&context.state, &AppState::analysisChanged, this, &RoutingAnalysisView::follow);
    auto restyle = [this] {
        const ThemePalette &palette = m_theme.palette();
        m_close->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), palette.textMuted));
        update();
    };
    connect(&theme, &ThemeStore::paletteChanged, this, restyle);
    restyle();

    follow();
    showEditor();
}

void RoutingAnalysisView::follow()
{
    const std::optional<PreviewResponse> &preview = m_state.preview();
    panel::setShown(m_grade, preview.has_value());
    if (preview) {
        const PromptGrade &g = preview->grade;
        const std::array<double, 5> values{g.clarity, g.constraints, g.successCriteria, g.tokenEfficiency, g.overall};
        for (std::size_t i = 0; i < values.size(); ++i)
            m_gradeRows[i]->setValue(values[i]);
    }

    // Only the first route counts, as the gateway ordered them.
    const ModelEstimate *top = preview && !preview->routes.isEmpty() ? &preview->routes.first() : nullptr;
    const bool showModel = top && top->breakdown;
    panel::setShown(m_model, showModel);
    if (showModel) {
        m_modelName->setFullText(display::shortModelName(top->modelId));
        const QString reason = preview->preferenceReason.value_or(QString());
        panel::setShown(m_reason, !reason.isEmpty());
        m_reason->setFullText(reason);
        const ScoreBreakdown &b = *top->breakdown;
        const std::array<double, 5> values{b.categoryFit, b.cost, b.base, b.learning, b.confidenceIndex};
        for (std::size_t i = 0; i < values.size(); ++i)
            m_breakdownRows[i]->setValue(values[i]);
        panel::setShown(m_reasons, !top->reasons.isEmpty());
        m_reasons->setFullText(top->reasons.join(u' '));
    }

    const std::optional<UserOverrideInsight> userOverride =
        preview ? preview->userOverride : std::optional<UserOverrideInsight>();
    m_judgement->setChecked(userOverride.has_value());
    panel::setShown(m_skipped, userOverride && preview->analysisSkipped.value_or(false));
    panel::setShown(m_savedKind, userOverride.has_value());
    panel::setShown(m_savedAccuracy, userOverride && userOverride->accuracy);
    panel::setShown(m_noJudgement, !userOverride);
    if (userOverride) {
        m_savedKind->setFullText(userOverride->categoryOverridden
                                            ? QStringLiteral("Category manually overridden for like prompts.")
                                            : QStringLiteral("Saved classification from a previous judgment."));
        if (userOverride->accuracy)
            m_savedAccuracy->setFullText(QStringLiteral("Saved accuracy: ")
                                                    + display::wholePercent(*userOverride->accuracy) + u'%');
    }
}

void RoutingAnalysisView::showEditor()
{
    const QSignalBlocker pickerBlocker(m_picker);
    const QSignalBlocker overriddenBlocker(m_overridden);
    const QSignalBlocker accuracyBlocker(m_hasAccuracy);
    const QSignalBlocker sliderBlocker(m_slider);
    m_picker->setCurrentIndex(static_cast<int>(m_editor.category));
    m_overridden->setChecked(m_editor.categoryOverridden);
    m_hasAccuracy->setChecked(m_editor.hasAccuracy);
    panel::setShown(m_accuracyRow, m_editor.hasAccuracy);
    m_accuracyText->setFullText(QStringLiteral("Accuracy ") + display::wholePercent(m_editor.accuracy) + u'%');
    if (!m_slider->isSliderDown())
        m_slider->setFraction(m_editor.accuracy);
}

void RoutingAnalysisView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), m_theme.palette().backgroundElevated);
}

void RoutingAnalysisView::redo()
{
    m_state.closeRoutingAnalysisAndRedo(); // frees this view: nothing of it is used after
}

void RoutingAnalysisView::save()
{
    const judge::OverrideEditor editor = m_editor;
    continueWhileAlive(this, m_state.lifetime(),
                       m_state.saveAnalysisOverride(editor.category,
                                                    editor.hasAccuracy ? std::optional(editor.accuracy) : std::nullopt,
                                                    editor.categoryOverridden),
                       [this] { emit saved(); });
}

} // namespace qelt
