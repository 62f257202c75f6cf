#pragma once

#include "services/wire/RouteCategory.h"
#include "views/ViewContext.h"
#include "views/settings/SettingsForm.h"

#include <QPointer>

#include <array>
#include <optional>

class QPushButton;

namespace qelt {

class BusySpinner;
class ElidedLabel;
class ModelCategoryBlock;
class ModelPickerCombo;
class OpenRouterModelBrowserView;

// The "Models" tab of the preferences: the default model and the model of
// each category, chosen from short lists or from the catalog browser, with
// their prices and a reset to the built-in set.
class ModelsSettingsTab final : public SettingsForm
{
    Q_OBJECT

public:
    ModelsSettingsTab(const ViewContext &context, QWidget *parent = nullptr);

    // What the browser sheet was last opened for; they keep their values
    // after it closes.
    bool showModelBrowser() const { return m_showModelBrowser; }
    QString modelBrowserTitle() const { return m_modelBrowserTitle; }
    std::optional<RouteCategory> modelBrowserCategory() const { return m_modelBrowserCategory; }
    bool modelBrowserForDefault() const { return m_modelBrowserForDefault; }
    // The open sheet, if any.
    OpenRouterModelBrowserView *modelBrowser() const;

    ModelPickerCombo *defaultPicker() const { return m_defaultPicker; }
    ElidedLabel *defaultPriceLabel() const { return m_defaultPrice; }
    ModelCategoryBlock *block(RouteCategory category) const;
    QPushButton *resetButton() const { return m_reset; }
    BusySpinner *pricingSpinner() const { return m_spinner; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void follow();
    void openBrowser(std::optional<RouteCategory> category);
    void browserPicked(const QString &id);

    ViewContext m_context;

    bool m_showModelBrowser = false;
    QString m_modelBrowserTitle = QStringLiteral("Choose OpenRouter model");
    std::optional<RouteCategory> m_modelBrowserCategory;
    bool m_modelBrowserForDefault = false;
    QPointer<OpenRouterModelBrowserView> m_browser;

    ModelPickerCombo *m_defaultPicker;
    ElidedLabel *m_defaultPrice;
    QPushButton *m_reset;
    BusySpinner *m_spinner;
    std::array<ModelCategoryBlock *, kAllRouteCategories.size()> m_blocks{};
};

} // namespace qelt
