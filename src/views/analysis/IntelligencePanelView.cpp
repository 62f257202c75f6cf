#include "views/analysis/IntelligencePanelView.h"

#include "models/appstate/AppState.h"
#include "models/rules/AnalysisMetrics.h"
#include "theme/FixedColours.h"
#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/analysis/AnalysisReadyContent.h"
#include "views/analysis/PanelParts.h"
#include "views/kit/Dimmed.h"
#include "views/kit/BusySpinner.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/HelpMetricLabel.h"
#include "views/kit/MetricHelpHint.h"
#include "views/kit/ScrollColumn.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace qelt {

namespace {

// The scroll area sits this far inside the card's edge, so its bar stays
// clear of the rounded corners; the content makes up the rest of the padding.
constexpr int kInsetSide = 3;
constexpr int kInsetEnd = 6;
constexpr int kIconPixels = 12;
// Lines the status texts may take; more than they will ever need.
constexpr int kTextLines = 20;

ElidedLabel *caption(const ThemeStore &theme, const QString &objectName, const ThemeColor &color, QWidget *parent)
{
    auto *label = new ElidedLabel(theme, {}, parent);
    label->setObjectName(objectName);
    label->setFont(QELTTheme::captionFont());
    label->setColor(color);
    return label;
}

ElidedLabel *badgeLabel(const ThemeStore &theme, const QString &objectName, const ThemeColor &color, QWidget *parent)
{
    auto *label = new ElidedLabel(theme, {}, parent);
    label->setObjectName(objectName);
    label->setFont(panel::smallCapsFont(true));
    label->setColor(color);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return label;
}

} // namespace

IntelligencePanelView::IntelligencePanelView(const ViewContext &context, int maxPanelHeight, QWidget *parent)
    : RoundedCard(context.theme, parent), m_context(context), m_maxHeight(maxPanelHeight),
      m_scroll(new ScrollColumn(this)), m_content(new QWidget)
{
    setObjectName(QStringLiteral("intelligencePanel"));
    setAccessibleName(QStringLiteral("Intelligence"));
    setFill(&ThemePalette::analysisFill);
    setStroke(ThemeColor(&ThemePalette::accent, 0.55));
    setStrokeWidth(1.5);
    setCornerRadius(kRadius);
    setMaximumHeight(maxPanelHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    setGraphicsEffect(new QGraphicsDropShadowEffect(this));

    m_content->setObjectName(QStringLiteral("panel.content"));
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(kPadding - kInsetSide, kPadding - kInsetEnd, kPadding - kInsetSide,
                               kPadding - kInsetEnd);
    column->setSpacing(kSpacing);
    column->addWidget(makeHeader());
    m_statusLine = caption(context.theme, QStringLiteral("panel.statusLine"), &ThemePalette::textMuted, m_content);
    m_statusLine->setMaximumLines(kTextLines);
    column->addWidget(m_statusLine);
    column->addWidget(makeReusedRow());
    m_ready = new AnalysisReadyContent(context, m_content);
    column->addWidget(m_ready);
    column->addStretch(1);
    m_content->installEventFilter(this);

    m_scroll->setObjectName(QStringLiteral("panel.scroll"));
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->verticalScrollBar()->setAccessibleName(QStringLiteral("Scroll the analysis"));
    m_scroll->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_scroll->setContent(m_content);
    auto *frame = new QVBoxLayout(this);
    frame->setSizeConstraint(QLayout::SetNoConstraint);
    frame->setContentsMargins(kInsetSide, kInsetEnd, kInsetSide, kInsetEnd);
    frame->addWidget(m_scroll);

    connect(&context.state, &AppState::refreshed, this, &IntelligencePanelView::refresh);
    connect(&context.theme, &ThemeStore::paletteChanged, this, &IntelligencePanelView::restyle);
    restyle();
    refresh();
}

QWidget *IntelligencePanelView::makeHeader()
{
    const ThemeStore &theme = m_context.theme;
    auto *header = new QWidget(m_content);
    header->setObjectName(QStringLiteral("panel.header"));

    m_icon = new QLabel(header);
    m_icon->setObjectName(QStringLiteral("panel.icon"));
    auto *title = caption(theme, QStringLiteral("panel.title"), &ThemePalette::accent, header);
    title->setFullText(QStringLiteral("Intelligence"));
    title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    m_analysing = new QWidget(header);
    m_analysing->setObjectName(QStringLiteral("panel.analysing"));
    m_analysingText = caption(theme, QStringLiteral("panel.analysingText"), &ThemePalette::textMuted, m_analysing);
    m_spinner = new BusySpinner(theme, kSpinnerDiameter, m_analysing);
    auto *analysingRow = new QHBoxLayout(m_analysing);
    analysingRow->setContentsMargins(0, 0, 0, 0);
    analysingRow->setSpacing(spacing::kSmall);
    analysingRow->addWidget(m_analysingText, 0, Qt::AlignVCenter);
    analysingRow->addWidget(m_spinner, 0, Qt::AlignVCenter);

    m_badge = badgeLabel(theme, QStringLiteral("panel.badge"), ThemeColor(&ThemePalette::accent, 0.8), header);
    m_override = badgeLabel(theme, QStringLiteral("panel.override"), &ThemePalette::danger, header);
    m_override->setFullText(QStringLiteral("OVERRIDE"));

    m_verdict = new QWidget(header);
    m_verdict->setObjectName(QStringLiteral("panel.verdict"));
    m_category = caption(theme, QStringLiteral("panel.category"), &ThemePalette::textMuted, m_verdict);
    m_category->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_fit = new HelpMetricLabel(theme, {}, {}, m_verdict);
    m_fit->setObjectName(QStringLiteral("panel.fit"));
    auto *verdictRow = new QHBoxLayout(m_verdict);
    verdictRow->setContentsMargins(0, 0, 0, 0);
    verdictRow->setSpacing(spacing::kRow);
    verdictRow->addWidget(m_category, 0, Qt::AlignVCenter);
    verdictRow->addWidget(m_fit, 0, Qt::AlignVCenter);

    m_analysisButton = panel::smallButton(QStringLiteral("Analysis"), QStringLiteral("panel.analysisButton"),
                                          QStringLiteral("Show how the model was selected (confidence index)"),
                                          header);
    AppState &state = m_context.state;
    connect(m_analysisButton, &QPushButton::clicked, this, [&state] { state.showRoutingAnalysis = true; });

    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing::kRow);
    auto *label = new QHBoxLayout;
    label->setSpacing(spacing::kTight); // the icon sits close to its word
    label->addWidget(m_icon, 0, Qt::AlignVCenter);
    label->addWidget(title, 0, Qt::AlignVCenter);
    row->addLayout(label);
    row->addWidget(m_analysing, 0, Qt::AlignVCenter);
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_override, 0, Qt::AlignVCenter);
    row->addWidget(m_verdict, 0, Qt::AlignVCenter);
    row->addWidget(m_analysisButton, 0, Qt::AlignVCenter);
    return header;
}

QWidget *IntelligencePanelView::makeReusedRow()
{
    m_reusedRow = new QWidget(m_content);
    m_reusedRow->setObjectName(QStringLiteral("panel.reusedRow"));
    auto *text = caption(m_context.theme, QStringLiteral("panel.reusedText"), &ThemePalette::textMuted, m_reusedRow);
    text->setMaximumLines(kTextLines);
    text->setFullText(QStringLiteral("Previously analysed — Learning judgement reused (assumed acceptable)."));
    m_redoButton = panel::smallButton(QStringLiteral("Redo Analysis"), QStringLiteral("panel.redoButton"),
                                      QStringLiteral("Re-run full prompt analysis and update the existing Learning "
                                                     "judgement"),
                                      m_reusedRow);
    AppState &state = m_context.state;
    // Runs to its end on its own; the panel may be gone by then.
    connect(m_redoButton, &QPushButton::clicked, this, [&state] { state.redoAnalysis(); });
    auto *row = new QHBoxLayout(m_reusedRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing::kGroup);
    row->addWidget(text, 1, Qt::AlignVCenter);
    row->addSpacing(spacing::kRow); // a gap of at least 8 between the two spacings
    row->addWidget(m_redoButton, 0, Qt::AlignVCenter);
    return m_reusedRow;
}

void IntelligencePanelView::refresh()
{
    const AppState &state = m_context.state;
    const AnalysisStatus status = state.analysisStatus();
    const std::optional<PreviewResponse> &preview = state.preview();
    const bool analysing = status.kind == AnalysisStatus::Kind::analysing;
    const bool ready = status.kind == AnalysisStatus::Kind::ready && preview.has_value();
    const bool reused = ready && analysis::isReused(*preview);

    // A draft too long to analyse is never sent for analysis; the line says why.
    const bool tooLong = !analysing && !ready && analysis::tooLongToAnalyse(state.draft);
    panel::setShown(m_analysing, analysing);
    panel::setShown(m_statusLine, analysing || tooLong);
    if (analysing) {
        m_analysingText->setFullText(analysis::analysingText(status.secondsRemaining));
        m_statusLine->setFullText(analysis::analysingLine(status.secondsRemaining));
    } else if (tooLong) {
        m_statusLine->setFullText(analysis::tooLongLine());
    }
    const QString badge = analysing ? QString() : analysis::badgeText(preview);
    panel::setShown(m_badge, !badge.isEmpty());
    if (!badge.isEmpty() && badge != m_badge->fullText()) {
        m_badge->setFullText(badge);
        m_badge->setHelp(analysis::badgeHelp(preview));
    }

    panel::setShown(m_override, ready && preview->userOverride && preview->userOverride->categoryOverridden);
    panel::setShown(m_verdict, ready);
    panel::setShown(m_analysisButton, ready);
    panel::setShown(m_reusedRow, reused);
    panel::setShown(m_ready, ready);
    if (ready) {
        m_category->setFullText(title(preview->classification.primary).toUpper());
        const QString fit = analysis::fitText(preview->classification.confidence);
        if (m_fit->titleLabel()->text() != fit) {
            m_fit->titleLabel()->setText(fit);
            m_fit->titleLabel()->setAccessibleName(fit);
        }
        const QString fitHelp = analysis::fitHelp(reused);
        if (m_fit->hint()->helpText() != fitHelp)
            m_fit->hint()->setHelpText(fitHelp);
        setDimmed(m_verdict, reused);
        m_ready->showPreview(*preview);
    }
    remeasure();
}

void IntelligencePanelView::restyle()
{
    const ThemePalette &palette = m_context.theme.palette();
    auto *shadow = static_cast<QGraphicsDropShadowEffect *>(graphicsEffect());
    shadow->setColor(fixedcolour::shade(palette.colorScheme == ColorScheme::dark ? 0.4 : 0.1));
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 3);
    m_icon->setPixmap(symbolPixmap(QStringLiteral("point.3.connected.trianglepath.dotted"), palette.accent,
                                   kIconPixels, devicePixelRatioF()));
    QColor handle = palette.textMuted;
    handle.setAlphaF(0.5f);
    m_scroll->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px;"
                       " margin: 0 1px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(handle.name(QColor::HexArgb)));
}

int IntelligencePanelView::measureWidth() const
{
    return qMax(0, width() - 2 * kInsetSide);
}

int IntelligencePanelView::contentHeight() const
{
    const int width = measureWidth();
    const int height =
        m_content->hasHeightForWidth() ? m_content->heightForWidth(width) : m_content->sizeHint().height();
    return height + 2 * kInsetEnd;
}

void IntelligencePanelView::remeasure()
{
    const int height = contentHeight();
    if (height == m_contentHeight)
        return;
    m_contentHeight = height;
    m_scroll->setVerticalScrollBarPolicy(height > m_maxHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    updateGeometry();
}

QSize IntelligencePanelView::sizeHint() const
{
    return {m_content->minimumSizeHint().width() + 2 * kInsetSide, qMin(m_maxHeight, m_contentHeight)};
}

QSize IntelligencePanelView::minimumSizeHint() const
{
    // The host's entrance grows the panel from nothing.
    return {m_content->minimumSizeHint().width() + 2 * kInsetSide, 0};
}

bool IntelligencePanelView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_content && event->type() == QEvent::LayoutRequest)
        remeasure();
    return RoundedCard::eventFilter(watched, event);
}

void IntelligencePanelView::showEvent(QShowEvent *event)
{
    RoundedCard::showEvent(event);
    // Children shown with the panel count from now on.
    remeasure();
}

void IntelligencePanelView::resizeEvent(QResizeEvent *event)
{
    RoundedCard::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        remeasure();
}

} // namespace qelt
