#pragma once

#include "views/kit/FractionSlider.h"

#include "services/wire/PreviewWire.h"
#include "views/ViewContext.h"

#include <QList>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace qelt {

class AnalysisMetricRow;
class ElidedLabel;
class PromptAlternativeCard;

// What the intelligence panel shows under its header once an analysis is
// ready: the metric row, the grader's notes, the prompt alternatives and the
// temperature slider. Made once; each update changes only what differs.
class AnalysisReadyContent final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSpacing = 12;
    static constexpr int kTemperatureFrame = 28;

    explicit AnalysisReadyContent(const ViewContext &context, QWidget *parent = nullptr);

    // Shows `preview` with the state's current values beside it.
    void showPreview(const PreviewResponse &preview);
    // Moves the slider (without writing the state back) and its figure.
    void showTemperature(double temperature);

    AnalysisMetricRow *metricRow() const { return m_metrics; }
    ElidedLabel *notes() const { return m_notes; }
    ElidedLabel *alternativesHeading() const { return m_heading; }
    QList<PromptAlternativeCard *> cards() const { return m_cards; }
    FractionSlider *temperatureSlider() const { return m_slider; }
    QLabel *temperatureValue() const { return m_temperature; }

private:
    void showAlternatives(const QList<PromptAlternative> &alternatives, bool reused);

    ViewContext m_context;
    QVBoxLayout *m_column;
    AnalysisMetricRow *m_metrics;
    ElidedLabel *m_notes;
    ElidedLabel *m_heading;
    QList<PromptAlternativeCard *> m_cards;
    QWidget *m_temperatureRow;
    FractionSlider *m_slider;
    QLabel *m_temperature;
    bool m_headingMuted = false;
};

} // namespace qelt
