#pragma once

#include "views/kit/FractionSlider.h"

#include "models/rules/JudgeRules.h"
#include "views/ViewContext.h"

#include <QWidget>

#include <array>

class QCheckBox;
class QComboBox;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace qelt {

class ElidedLabel;
class SheetMetricRow;

// The routing analysis in its sheet: the grade, the top route's confidence
// index, the stored judgement and an editor saving an override for prompts
// like this one. The editor is filled once, when the view is made.
class RoutingAnalysisView final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSliderSteps = 20; // 0 to 1 in steps of 0.05

    explicit RoutingAnalysisView(const ViewContext &context, QWidget *parent = nullptr);

    const judge::OverrideEditor &editor() const { return m_editor; }

    QWidget *gradeSection() const { return m_grade; }
    QWidget *modelSection() const { return m_model; }
    SheetMetricRow *gradeRow(int index) const { return m_gradeRows.at(index); }
    SheetMetricRow *breakdownRow(int index) const { return m_breakdownRows.at(index); }
    QCheckBox *judgementBox() const { return m_judgement; }
    QPushButton *redoButton() const { return m_redo; }
    QComboBox *categoryPicker() const { return m_picker; }
    QCheckBox *overriddenToggle() const { return m_overridden; }
    QCheckBox *accuracyToggle() const { return m_hasAccuracy; }
    QWidget *accuracyRow() const { return m_accuracyRow; }
    FractionSlider *accuracySlider() const { return m_slider; }
    QPushButton *saveButton() const { return m_save; }

signals:
    // The host closes the sheet: on the close button, and once a save is stored.
    void closeRequested();
    void saved();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();
    void showEditor();
    void redo();
    void save();

    AppState &m_state;
    const ThemeStore &m_theme;
    judge::OverrideEditor m_editor;

    QToolButton *m_close;
    QWidget *m_grade;
    std::array<SheetMetricRow *, 5> m_gradeRows{};
    QWidget *m_model;
    ElidedLabel *m_modelName;
    ElidedLabel *m_reason;
    std::array<SheetMetricRow *, 5> m_breakdownRows{};
    ElidedLabel *m_reasons;
    QCheckBox *m_judgement;
    QWidget *m_skipped;
    QPushButton *m_redo;
    ElidedLabel *m_savedKind;
    ElidedLabel *m_savedAccuracy;
    ElidedLabel *m_noJudgement;
    QComboBox *m_picker;
    QCheckBox *m_overridden;
    QCheckBox *m_hasAccuracy;
    QWidget *m_accuracyRow;
    ElidedLabel *m_accuracyText;
    FractionSlider *m_slider;
    QPushButton *m_save;
};

} // namespace qelt
