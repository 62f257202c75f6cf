#pragma once

#include "views/kit/FractionSlider.h"

#include "models/rules/EquivalenceScore.h"
#include "services/wire/JudgeWire.h"
#include "views/ViewContext.h"
#include "views/kit/RoundedCard.h"

#include <QPointer>

#include <utility>

class QComboBox;
class QPushButton;
class QScrollArea;

namespace qelt {

class AssistantMarkdownContent;
class ElidedLabel;
class EquivalenceBreakdownPopover;
class MetricHelpHint;

// One Judge answer: its model, latency and cost, the ES badge, the answer,
// the user's category and confidence, Prefer and Copy. Made once per result
// id and updated in place, so a slider drag survives every re-score.
class CompareCard final : public RoundedCard
{
    Q_OBJECT

public:
    static constexpr int kSliderSteps = 20; // 0 to 1 in steps of 0.05

    CompareCard(const ViewContext &context, const CompareResultDTO &result, QWidget *parent = nullptr);

    // Shows `result` scored as `breakdown`; the rest is read from the state.
    void showResult(const CompareResultDTO &result, const EquivalenceBreakdown &breakdown, bool isBestES);

    bool isHighlighted() const { return m_highlighted; }
    bool isBestES() const { return m_best; }
    const EquivalenceBreakdown &breakdown() const { return m_breakdown; }

    QPushButton *esBadge() const { return m_badge; }
    ElidedLabel *latency() const { return m_latency; }
    ElidedLabel *errorText() const { return m_error; }
    AssistantMarkdownContent *answer() const { return m_answer; }
    QComboBox *categoryPicker() const { return m_picker; }
    ElidedLabel *suggestion() const { return m_suggestion; }
    ElidedLabel *confidenceLabel() const { return m_confidence; }
    FractionSlider *confidenceSlider() const { return m_slider; }
    QPushButton *preferButton() const { return m_prefer; }
    QPushButton *copyButton() const { return m_copy; }
    // While shown; null otherwise.
    EquivalenceBreakdownPopover *breakdownPopover() const;

private:
    void restyle();
    void toggleDetail();
    void pickCategory(int index);
    void moveConfidence(int step);
    void prefer();
    void copy();

    AppState &m_state;
    const ThemeStore &m_theme;
    Clipboard &m_clipboard;
    CompareResultDTO m_result;
    EquivalenceBreakdown m_breakdown;
    bool m_best = false;
    bool m_highlighted = false;
    bool m_contentSet = false;
    bool m_styled = false;
    std::pair<bool, bool> m_styledLook; // highlighted, best

    ElidedLabel *m_name;
    QPushButton *m_badge;
    ElidedLabel *m_cached;
    ElidedLabel *m_latency;
    ElidedLabel *m_error;
    RoundedCard *m_answerFrame;
    QScrollArea *m_answerBox;
    AssistantMarkdownContent *m_answer;
    QWidget *m_categoryBlock;
    QComboBox *m_picker;
    ElidedLabel *m_suggestion;
    ElidedLabel *m_confidence;
    MetricHelpHint *m_hint;
    FractionSlider *m_slider;
    QPushButton *m_prefer;
    QPushButton *m_copy;
    QPointer<EquivalenceBreakdownPopover> m_popover;
};

} // namespace qelt
