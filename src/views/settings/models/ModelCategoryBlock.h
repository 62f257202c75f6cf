#pragma once

#include "services/wire/RouteCategory.h"

#include <QWidget>

#include <optional>

namespace qelt {

class ElidedLabel;
class ModelPickerCombo;
class ThemeStore;

// One category of the Models tab: its title with the price of its model,
// its description and its model list.
class ModelCategoryBlock final : public QWidget
{
    Q_OBJECT

public:
    ModelCategoryBlock(const ThemeStore &theme, RouteCategory category, QWidget *parent = nullptr);

    // "Code, debugging, refactors, PRs", …
    static QString description(RouteCategory category);

    RouteCategory category() const { return m_category; }
    ModelPickerCombo *picker() const { return m_picker; }
    ElidedLabel *priceLabel() const { return m_price; }

    // The price line of the category's model; none hides it.
    void showPrice(const std::optional<QString> &label);

private:
    RouteCategory m_category;
    ElidedLabel *m_price;
    ModelPickerCombo *m_picker;
};

} // namespace qelt
