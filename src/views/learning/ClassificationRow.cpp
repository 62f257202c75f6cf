#include "views/learning/ClassificationRow.h"

#include "models/appstate/AppState.h"
#include "models/rules/DisplayText.h"
#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "views/kit/DestructiveButton.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/ScrollSafe.h"
#include "views/learning/LearningParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qelt {

namespace {

constexpr int kPercentWidth = 40;
constexpr int kSliderSteps = 20; // 0 to 1 in steps of 0.05

QString subtitle(const ClassificationRecordDTO &item)
{
    QString text = item.model + QStringLiteral(" \u00b7 ") + item.category;
    if (item.categoryOverridden)
        text += QStringLiteral(" \u00b7 override");
    return text;
}

} // namespace

ClassificationRow::ClassificationRow(AppState &state, const ThemeStore &theme, const ClassificationRecordDTO &item,
                                     QWidget *parent)
    : QWidget(parent), m_item(item), m_draft(learning::ClassificationDraft::from(item)),
      m_snippet(learningparts::label(theme, QELTTheme::bodyFont(), &ThemePalette::text, 2, this)),
      m_subtitle(learningparts::label(theme, QELTTheme::captionFont(), &ThemePalette::textMuted, 1, this)),
      m_category(new ScrollSafe<QComboBox>(this)), m_hasAccuracy(new QCheckBox(QStringLiteral("Accuracy set"), this)),
      m_accuracyRow(new QWidget(this)), m_percent(new QLabel(m_accuracyRow)),
      m_slider(new FractionSlider(kSliderSteps, m_accuracyRow)), m_save(new QPushButton(QStringLiteral("Save"), this)),
      m_remove(new QPushButton(QStringLiteral("Remove"), this))
{
    setProperty("classificationRow", true);
    m_subtitle->setElideMode(Qt::ElideMiddle);
    m_category->setObjectName(QStringLiteral("classification.category"));
    m_category->setAccessibleName(QStringLiteral("Category"));
    for (RouteCategory category : kAllRouteCategories)
        m_category->addItem(title(category));
    m_hasAccuracy->setObjectName(QStringLiteral("classification.accuracySet"));
    m_percent->setObjectName(QStringLiteral("classification.percent"));
    m_percent->setTextFormat(Qt::PlainText);
    m_percent->setFixedWidth(kPercentWidth);
    m_percent->setAlignment(Qt::AlignCenter);
    m_slider->setObjectName(QStringLiteral("classification.accuracy"));
    m_slider->setAccessibleName(QStringLiteral("Accuracy"));
    m_slider->setPageStep(2);
    m_save->setObjectName(QStringLiteral("classification.save"));
    m_remove->setObjectName(QStringLiteral("classification.remove"));
    makeDestructive(theme, m_remove);

    connect(m_category, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_draft.category = kAllRouteCategories[std::size_t(index)];
        m_draft.categoryPicked = true;
    });
    connect(m_hasAccuracy, &QCheckBox::toggled, this, [this](bool on) {
        m_draft.hasAccuracy = on;
        showDraft();
    });
    connect(m_slider, &FractionSlider::fractionChanged, this, [this](double fraction) {
        m_draft.accuracy = fraction;
        showDraft();
    });
    connect(m_save, &QPushButton::clicked, this, [this, &state] {
        const learning::ClassificationSave save = learning::saveArguments(m_item, m_draft);
        state.updateClassification(save.id, save.category, save.accuracy, save.removeAccuracy);
    });
    connect(m_remove, &QPushButton::clicked, this, [this, &state] { state.deleteClassification(m_item.id); });

    auto *categoryLine = new QHBoxLayout;
    auto *categoryLabel = new QLabel(QStringLiteral("Category"), this);
    categoryLabel->setBuddy(m_category);
    categoryLine->addWidget(categoryLabel);
    categoryLine->addStretch(1);
    categoryLine->addWidget(m_category);
    auto *accuracyLine = new QHBoxLayout(m_accuracyRow);
    accuracyLine->setContentsMargins(0, 0, 0, 0);
    accuracyLine->addWidget(m_percent);
    accuracyLine->addWidget(m_slider, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_save);
    buttons->addWidget(m_remove);
    buttons->addStretch(1);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, spacing::kSmall, 0, spacing::kSmall);
    column->setSpacing(spacing::kRow);
    column->addWidget(m_snippet);
    column->addWidget(m_subtitle);
    column->addLayout(categoryLine);
    column->addWidget(m_hasAccuracy);
    column->addWidget(m_accuracyRow);
    column->addLayout(buttons);

    {
        const QSignalBlocker quiet(m_category);
        m_category->setCurrentIndex(int(m_draft.category));
    }
    setItem(item);
    showDraft();
}

void ClassificationRow::setItem(const ClassificationRecordDTO &item)
{
    m_item = item;
    m_snippet->setFullText(item.promptSnippet.isEmpty() ? item.prompt : item.promptSnippet);
    m_subtitle->setFullText(subtitle(item));
    setAccessibleName(m_snippet->fullText());
}

void ClassificationRow::showDraft()
{
    {
        const QSignalBlocker quiet(m_hasAccuracy);
        m_hasAccuracy->setChecked(m_draft.hasAccuracy);
    }
    m_accuracyRow->setVisible(m_draft.hasAccuracy);
    m_percent->setText(display::wholePercent(m_draft.accuracy) + u'%');
    {
        const QSignalBlocker quiet(m_slider);
        m_slider->setFraction(m_draft.accuracy);
    }
}

} // namespace qelt
