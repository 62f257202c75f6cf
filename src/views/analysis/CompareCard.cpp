#include "views/analysis/CompareCard.h"

#include "models/appstate/AppState.h"
#include "models/rules/DisplayText.h"
#include "models/rules/JudgeRules.h"
#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/analysis/EquivalenceBreakdownPopover.h"
#include "views/analysis/PanelParts.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/desktop/Clipboard.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/MetricHelpHint.h"
#include "views/kit/PrimaryButton.h"
#include "views/kit/ScrollSafe.h"
#include "views/kit/ToolTipText.h"

#include <QApplication>
#include <QComboBox>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qelt {

namespace {

constexpr int kErrorLines = 20;
constexpr int kSuggestionLines = 3;
constexpr qreal kAnswerFillOpacity = 0.35;
constexpr qreal kAnswerRadius = 8;

const QUuid kCardNamespace = QUuid::fromString(QStringLiteral("{4c1e07a2-5b0e-4f7d-9f3c-2b8f9c0d1e6a}"));

} // namespace

CompareCard::CompareCard(const ViewContext &context, const CompareResultDTO &result, QWidget *parent)
    : RoundedCard(context.theme, parent), m_state(context.state), m_theme(context.theme),
      m_clipboard(context.clipboard), m_result(result), m_name(new ElidedLabel(context.theme, {}, this)),
      m_badge(new QPushButton(this)), m_cached(new ElidedLabel(context.theme, {}, this)),
      m_latency(new ElidedLabel(context.theme, {}, this)), m_error(new ElidedLabel(context.theme, {}, this)),
      m_answerFrame(new RoundedCard(context.theme, this)), m_answerBox(new QScrollArea(m_answerFrame)),
      m_answer(new AssistantMarkdownContent(context.theme, {}, {&ThemePalette::text}, false)),
      m_categoryBlock(new QWidget(this)), m_picker(new ScrollSafe<QComboBox>(m_categoryBlock)),
      m_suggestion(new ElidedLabel(context.theme, {}, m_categoryBlock)),
      m_confidence(new ElidedLabel(context.theme, {}, m_categoryBlock)),
      m_hint(new MetricHelpHint(context.theme,
                                QStringLiteral("Your confidence in this response. Raising it increases this card’s "
                                               "Equivalence Score (ES) so you can steer the preferred model."),
                                true, m_categoryBlock)),
      m_slider(new FractionSlider(kSliderSteps, m_categoryBlock)), m_prefer(new QPushButton(this)),
      m_copy(new QPushButton(QStringLiteral("Copy"), this))
{
    setObjectName(QStringLiteral("compareCard"));
    setAccessibleName(display::shortModelName(result.model));
    setFill(&ThemePalette::backgroundElevated);
    setCornerRadius(12);
    // Long code lines or images must not widen one card past the others.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);

    m_name->setObjectName(QStringLiteral("card.model"));
    m_name->setFont(QELTTheme::captionFont());
    m_badge->setObjectName(QStringLiteral("card.esBadge"));
    m_badge->setFont(QELTTheme::badgeFont());
    m_badge->setCursor(Qt::PointingHandCursor);
    m_badge->setFlat(true);
    setPlainToolTip(m_badge, QStringLiteral("Equivalence Score — click for metric breakdown"));
    m_cached->setObjectName(QStringLiteral("card.cached"));
    m_cached->setFont(panel::smallCapsFont(true));
    m_cached->setColor(&ThemePalette::textMuted);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(spacing::kSmall);
    header->addWidget(m_name, 1, Qt::AlignVCenter);
    header->addWidget(m_badge, 0, Qt::AlignVCenter);
    header->addWidget(m_cached, 0, Qt::AlignVCenter);

    m_latency->setObjectName(QStringLiteral("card.latency"));
    m_latency->setFont(QELTTheme::captionFont());
    m_latency->setColor(&ThemePalette::textMuted);
    m_error->setObjectName(QStringLiteral("card.error"));
    m_error->setFont(QELTTheme::captionFont());
    m_error->setColor(&ThemePalette::danger);
    m_error->setMaximumLines(kErrorLines);

    // The answer: its own scrolling box on a faint background.
    auto *answerHolder = new QWidget;
    answerHolder->setObjectName(QStringLiteral("card.answerHolder"));
    auto *answerLayout = new QVBoxLayout(answerHolder);
    answerLayout->setContentsMargins(spacing::kRow, spacing::kRow, spacing::kRow, spacing::kRow);
    answerLayout->addWidget(m_answer);
    answerLayout->addStretch(1);
    m_answer->setObjectName(QStringLiteral("card.answer"));
    // Only the box's top shows: an answer of megabytes is laid out a slice
    // at a time after the cards appear, not all before.
    m_answer->setPacedLayout(true);
    m_answer->setFormatOnLaterTurns(true);
    m_answer->setReplyMedia(context.replyMedia);
    m_answer->setMessageID(QUuid::createUuidV5(kCardNamespace, result.id()));
    m_answerBox->setObjectName(QStringLiteral("card.answerBox"));
    m_answerBox->setAccessibleName(QStringLiteral("Answer"));
    m_answerBox->setWidgetResizable(true);
    m_answerBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_answerBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_answerBox->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    m_answerBox->setWidget(answerHolder);
    m_answerBox->viewport()->setAutoFillBackground(false);
    m_answerBox->setFrameShape(QFrame::NoFrame);
    answerHolder->setAutoFillBackground(false);
    // Its faint background and border are painted, not a style sheet: one
    // set again on a theme change would polish the whole answer again.
    m_answerFrame->setObjectName(QStringLiteral("card.answerFrame"));
    m_answerFrame->setFill(ThemeColor(&ThemePalette::background, kAnswerFillOpacity));
    m_answerFrame->setCornerRadius(kAnswerRadius);
    m_answerFrame->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    auto *frameLayout = new QVBoxLayout(m_answerFrame);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    frameLayout->addWidget(m_answerBox);

    auto *categoryTitle = new ElidedLabel(context.theme, QStringLiteral("Response category"), m_categoryBlock);
    categoryTitle->setFont(panel::smallCapsFont(false));
    categoryTitle->setColor(&ThemePalette::textMuted);
    m_picker->setObjectName(QStringLiteral("card.category"));
    m_picker->setAccessibleName(QStringLiteral("Category"));
    for (RouteCategory category : kAllRouteCategories)
        m_picker->addItem(title(category), QVariant::fromValue(static_cast<int>(category)));
    m_suggestion->setObjectName(QStringLiteral("card.suggestion"));
    m_suggestion->setFont(QELTTheme::captionFont());
    m_suggestion->setColor(&ThemePalette::textMuted);
    m_suggestion->setMaximumLines(kSuggestionLines);
    m_confidence->setObjectName(QStringLiteral("card.confidence"));
    m_confidence->setFont(panel::smallCapsFont(false));
    m_confidence->setColor(&ThemePalette::textMuted);
    m_hint->setObjectName(QStringLiteral("card.confidenceHelp"));
    m_slider->setObjectName(QStringLiteral("card.confidenceSlider"));
    m_slider->setAccessibleName(QStringLiteral("Confidence"));
    m_slider->setPageStep(2);
    auto *confidenceRow = new QHBoxLayout;
    confidenceRow->setContentsMargins(0, 0, 0, 0);
    confidenceRow->setSpacing(spacing::kTight);
    confidenceRow->addWidget(m_confidence, 0, Qt::AlignVCenter);
    confidenceRow->addWidget(m_hint, 0, Qt::AlignVCenter);
    confidenceRow->addStretch(1);
    auto *block = new QVBoxLayout(m_categoryBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(spacing::kSmall);
    block->addWidget(categoryTitle);
    block->addWidget(m_picker);
    block->addWidget(m_suggestion);
    block->addLayout(confidenceRow);
    block->addWidget(m_slider);

    m_prefer->setObjectName(QStringLiteral("card.prefer"));
    m_prefer->setCursor(Qt::PointingHandCursor);
    m_copy->setObjectName(QStringLiteral("card.copy"));
    m_copy->setAccessibleName(QStringLiteral("Copy"));
    m_copy->setCursor(Qt::PointingHandCursor);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(spacing::kCard, spacing::kCard, spacing::kCard, spacing::kCard);
    column->setSpacing(spacing::kRow);
    column->addLayout(header);
    column->addWidget(m_latency);
    column->addWidget(m_error, 0, Qt::AlignTop);
    column->addWidget(m_answerFrame, 1);
    column->addWidget(m_categoryBlock);
    column->addStretch(0);
    column->addWidget(m_prefer);
    column->addWidget(m_copy);

    connect(m_badge, &QPushButton::clicked, this, &CompareCard::toggleDetail);
    connect(m_picker, &QComboBox::activated, this, &CompareCard::pickCategory);
    connect(m_slider, &QSlider::valueChanged, this, &CompareCard::moveConfidence);
    connect(m_prefer, &QPushButton::clicked, this, &CompareCard::prefer);
    connect(m_copy, &QPushButton::clicked, this, &CompareCard::copy);
    connect(&context.theme, &ThemeStore::paletteChanged, this, &CompareCard::restyle);

    showResult(result, {}, false);
}

void CompareCard::showResult(const CompareResultDTO &result, const EquivalenceBreakdown &breakdown, bool isBestES)
{
    const bool contentChanged = !m_contentSet || result.content != m_result.content;
    m_result = result;
    m_breakdown = breakdown;
    m_best = isBestES;
    const std::optional<QString> &preferredModel = m_state.preferredCompareModel();
    const bool preferred = preferredModel && *preferredModel == result.model;
    m_highlighted = preferred || isBestES;
    const bool failed = result.error.has_value();

    m_name->setFullText(display::shortModelName(result.model));
    m_badge->setText(QStringLiteral("ES ") + display::fixed0(breakdown.total()));
    m_badge->setAccessibleName(m_badge->text());
    m_badge->setEnabled(!failed);
    m_cached->setFullText(result.cached ? QStringLiteral("CACHED") : QStringLiteral("NOT CACHED"));
    m_latency->setFullText(judge::latencyLine(result));

    panel::setShown(m_error, failed);
    panel::setShown(m_answerFrame, !failed);
    panel::setShown(m_categoryBlock, !failed);
    if (failed) {
        m_error->setFullText(*result.error);
    } else if (contentChanged) {
        m_answer->setContent(result.content, false);
    }
    m_contentSet = true;

    {
        const QSignalBlocker blocker(m_picker);
        m_picker->setCurrentIndex(static_cast<int>(judge::cardCategory(m_state.compareCategoryDraft(), result)));
    }
    const QString suggestion = judge::suggestionLine(result);
    panel::setShown(m_suggestion, !suggestion.isEmpty());
    m_suggestion->setFullText(suggestion);
    const double confidence = judge::cardConfidence(m_state.compareAccuracyDraft(), result);
    m_confidence->setFullText(QStringLiteral("Confidence ") + display::wholePercent(confidence) + u'%');
    if (!m_slider->isSliderDown()) {
        const QSignalBlocker blocker(m_slider);
        m_slider->setFraction(confidence);
    }

    m_prefer->setText(judge::preferLabel(preferred, isBestES));
    m_prefer->setAccessibleName(m_prefer->text());
    m_prefer->setEnabled(!failed);
    m_copy->setEnabled(!failed && !result.content.isEmpty());

    if (m_popover)
        m_popover->setBreakdown(breakdown, isBestES);
    // Style sheets are costly to set again on every slider step.
    if (!m_styled || m_styledLook != std::pair(m_highlighted, m_best))
        restyle();
}

EquivalenceBreakdownPopover *CompareCard::breakdownPopover() const
{
    return m_popover && m_popover->isVisible() ? m_popover.data() : nullptr;
}

void CompareCard::restyle()
{
    m_styled = true;
    m_styledLook = {m_highlighted, m_best};
    const ThemePalette &palette = m_theme.palette();
    setStroke(m_highlighted ? ThemeColor(&ThemePalette::preferredHighlight, 0.85) : ThemeColor(&ThemePalette::hairline));
    setStrokeWidth(m_highlighted ? 1.5 : 1);
    m_name->setColor(m_highlighted ? ThemeColor(&ThemePalette::preferredHighlight) : ThemeColor(&ThemePalette::accent));

    const QColor badgeText = m_best ? palette.preferredHighlight : palette.text;
    QColor badgeFill = m_best ? palette.preferredHighlight : palette.accent;
    badgeFill.setAlphaF(0.18);
    m_badge->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 5px;"
                                          " padding: 2px 6px; }"
                                          "QPushButton:disabled { color: %3; }")
                               .arg(badgeText.name(QColor::HexArgb), badgeFill.name(QColor::HexArgb),
                                    palette.textMuted.name(QColor::HexArgb)));

    makePrimary(m_theme, m_prefer, PrimarySize::regular,
                m_highlighted ? &ThemePalette::preferredHighlight : &ThemePalette::accentStrong);
    m_copy->setIcon(symbolIcon(QStringLiteral("doc.on.doc"), palette.text));
}

void CompareCard::toggleDetail()
{
    if (m_popover && m_popover->isVisible()) {
        m_popover->hide();
        return;
    }
    if (!m_popover)
        m_popover = new EquivalenceBreakdownPopover(m_theme, this);
    m_popover->setBreakdown(m_breakdown, m_best);
    m_popover->showBelow(m_badge);
}

void CompareCard::pickCategory(int index)
{
    if (index < 0 || index >= static_cast<int>(kAllRouteCategories.size()))
        return;
    m_state.setCompareCategory(m_result.model, kAllRouteCategories[index]);
}

void CompareCard::moveConfidence(int step)
{
    m_state.setCompareConfidence(m_result.model, static_cast<double>(step) / kSliderSteps);
}

void CompareCard::prefer()
{
    // The strip, this card with it, may go inside the call: copy first.
    AppState &state = m_state;
    CompareResultDTO result = m_result;
    state.preferCompareResult(std::move(result));
}

void CompareCard::copy()
{
    m_clipboard.setText(m_result.content);
}

} // namespace qelt
