#pragma once

#include "views/ViewContext.h"
#include "views/kit/RoundedCard.h"
#include "views/kit/ScrollColumn.h"

class QLabel;
class QPushButton;

namespace qelt {

class AnalysisReadyContent;
class BusySpinner;
class ElidedLabel;
class HelpMetricLabel;

// The analysis of the draft, above the input bar: its progress, then the
// category, fit, metrics, alternatives and temperature once it is ready. As
// tall as its content up to `maxPanelHeight`, scrolling beyond.
class IntelligencePanelView final : public RoundedCard
{
    Q_OBJECT

public:
    static constexpr int kRadius = 14;
    static constexpr int kPadding = 14;
    static constexpr int kSpacing = 12;
    static constexpr int kSpinnerDiameter = 11;

    IntelligencePanelView(const ViewContext &context, int maxPanelHeight, QWidget *parent = nullptr);

    int maxPanelHeight() const { return m_maxHeight; }
    // The content's natural height at the panel's width.
    int contentHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QScrollArea *scrollArea() const { return m_scroll; }
    QWidget *analysingStatus() const { return m_analysing; }
    ElidedLabel *analysingText() const { return m_analysingText; }
    ElidedLabel *badge() const { return m_badge; }
    ElidedLabel *overrideBadge() const { return m_override; }
    QWidget *verdict() const { return m_verdict; } // category and fit
    ElidedLabel *categoryLabel() const { return m_category; }
    HelpMetricLabel *fitLabel() const { return m_fit; }
    QPushButton *analysisButton() const { return m_analysisButton; }
    ElidedLabel *statusLine() const { return m_statusLine; }
    QWidget *reusedRow() const { return m_reusedRow; }
    QPushButton *redoButton() const { return m_redoButton; }
    AnalysisReadyContent *readyContent() const { return m_ready; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *makeHeader();
    QWidget *makeReusedRow();
    void refresh();
    void restyle();
    // Takes the content's height again and tells the host when it changed.
    void remeasure();
    int measureWidth() const;

    ViewContext m_context;
    int m_maxHeight;
    ScrollColumn *m_scroll;
    QWidget *m_content;
    QLabel *m_icon = nullptr;
    QWidget *m_analysing = nullptr;
    ElidedLabel *m_analysingText = nullptr;
    BusySpinner *m_spinner = nullptr;
    ElidedLabel *m_badge = nullptr;
    ElidedLabel *m_override = nullptr;
    QWidget *m_verdict = nullptr;
    ElidedLabel *m_category = nullptr;
    HelpMetricLabel *m_fit = nullptr;
    QPushButton *m_analysisButton = nullptr;
    ElidedLabel *m_statusLine = nullptr;
    QWidget *m_reusedRow = nullptr;
    QPushButton *m_redoButton = nullptr;
    AnalysisReadyContent *m_ready = nullptr;
    int m_contentHeight = 0;
};

} // namespace qelt
