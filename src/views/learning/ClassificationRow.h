#pragma once

#include "views/kit/FractionSlider.h"

#include "models/rules/LearningStoreRules.h"
#include "services/wire/LearningStoreWire.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace qelt {

class AppState;
class ElidedLabel;
class ThemeStore;

// One prompt classification, editable: category, whether an accuracy is
// set and which. The choices are the row's own from its first showing on;
// a new record for the same id changes only the texts.
class ClassificationRow final : public QWidget
{
    Q_OBJECT

public:
    ClassificationRow(AppState &state, const ThemeStore &theme, const ClassificationRecordDTO &item,
                      QWidget *parent = nullptr);

    void setItem(const ClassificationRecordDTO &item);
    const ClassificationRecordDTO &item() const { return m_item; }
    const learning::ClassificationDraft &draft() const { return m_draft; }

    QComboBox *categoryPicker() const { return m_category; }
    QCheckBox *accuracySwitch() const { return m_hasAccuracy; }
    FractionSlider *accuracySlider() const { return m_slider; }
    QLabel *percentLabel() const { return m_percent; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *removeButton() const { return m_remove; }
    ElidedLabel *snippetLabel() const { return m_snippet; }
    ElidedLabel *subtitleLabel() const { return m_subtitle; }

private:
    void showDraft();

    ClassificationRecordDTO m_item;
    learning::ClassificationDraft m_draft;
    ElidedLabel *m_snippet;
    ElidedLabel *m_subtitle;
    QComboBox *m_category;
    QCheckBox *m_hasAccuracy;
    QWidget *m_accuracyRow;
    QLabel *m_percent;
    FractionSlider *m_slider;
    QPushButton *m_save;
    QPushButton *m_remove;
};

} // namespace qelt
