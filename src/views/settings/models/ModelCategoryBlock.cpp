#include "views/settings/models/ModelCategoryBlock.h"

#include "models/rules/ModelCatalogFilter.h"
#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "views/kit/DigitFont.h"
#include "views/kit/ElidedLabel.h"
#include "views/settings/models/ModelPickerCombo.h"
#include "views/settings/SettingsTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qelt {

namespace {

constexpr int kPadding = 4 + 6; // the block's own and a form row's

} // namespace

QString ModelCategoryBlock::description(RouteCategory category)
{
    return ModelCatalogFilter::chipHelpText(category);
}

ModelCategoryBlock::ModelCategoryBlock(const ThemeStore &theme, RouteCategory category, QWidget *parent)
    : QWidget(parent), m_category(category), m_price(new ElidedLabel(theme, QString(), this)),
      m_picker(new ModelPickerCombo(this))
{
    const QString categoryTitle = title(category);
    setObjectName(QStringLiteral("models.category.") + rawValue(category));
    setAccessibleName(categoryTitle);

    auto *heading = new ElidedLabel(theme, categoryTitle, this);
    QFont headline = QELTTheme::bodyFont();
    headline.setWeight(QFont::DemiBold);
    heading->setFont(headline);

    m_price->setObjectName(QStringLiteral("models.price.") + rawValue(category));
    m_price->setFont(tabularDigitFont(QELTTheme::captionFont()));
    m_price->setColor(&ThemePalette::textMuted);
    m_price->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_price->hide();

    auto *about = new ElidedLabel(theme, description(category), this);
    about->setFont(QELTTheme::captionFont());
    about->setColor(&ThemePalette::textMuted);

    m_picker->setObjectName(QStringLiteral("models.picker.") + rawValue(category));
    // The list's label stays hidden; a screen reader still hears it. Over
    // AT-SPI a combo box is named by its current text and labelled through
    // a label whose buddy it is.
    const QString pickerLabel = QStringLiteral("Model for ") + categoryTitle;
    m_picker->setAccessibleName(pickerLabel);
    auto *hiddenLabel = new QLabel(pickerLabel, this);
    hiddenLabel->setTextFormat(Qt::PlainText);
    hiddenLabel->setBuddy(m_picker);
    hiddenLabel->hide();

    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(heading, 0, Qt::AlignBaseline);
    top->addStretch(1);
    top->addWidget(m_price, 0, Qt::AlignBaseline);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, kPadding, 0, kPadding);
    column->setSpacing(spacing::kSmall);
    column->addLayout(top);
    column->addWidget(about);
    column->addWidget(m_picker);
}

void ModelCategoryBlock::showPrice(const std::optional<QString> &label)
{
    settingstexts::showOptional(m_price, label);
}

} // namespace qelt
