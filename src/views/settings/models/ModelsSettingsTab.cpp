#include "views/settings/models/ModelsSettingsTab.h"

#include "models/appstate/AppState.h"
#include "models/rules/ModelPickerLists.h"
#include "theme/ThemeApplier.h"
#include "views/kit/BusySpinner.h"
#include "views/kit/DigitFont.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/FormSection.h"
#include "views/kit/ToolTipText.h"
#include "views/settings/models/ModelCategoryBlock.h"
#include "views/settings/models/ModelPickerCombo.h"
#include "views/settings/SettingsTexts.h"
#include "views/catalog/OpenRouterModelBrowserView.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>

namespace qelt {

namespace {

const QString kDefaultCaption = QStringLiteral(
    "Manual mode uses the last model you picked (or Other… from the chat model menu). Default is highlighted ★ in "
    "the model menu. Prices are OpenRouter USD per 1K input / output tokens. Choose Other… to browse the full "
    "OpenRouter catalog — new picks are pinned to the top of the shortlist (max 8).");
const QString kCategoryCaption = QStringLiteral("Auto mode picks the model mapped to the detected prompt category.");
const QString kResetHelp = QStringLiteral("Restore all category models and the app default to the original built-in set");
const QString kResetDoneHelp = QStringLiteral("Already using the original built-in models");

constexpr int kRowPadding = 6;
} // namespace

ModelsSettingsTab::ModelsSettingsTab(const ViewContext &context, QWidget *parent)
    : SettingsForm(parent), m_context(context), m_defaultPicker(new ModelPickerCombo),
      m_defaultPrice(new ElidedLabel(context.theme)), m_reset(new QPushButton(QStringLiteral("Reset"))),
      m_spinner(new BusySpinner(context.theme, 14))
{
    setObjectName(QStringLiteral("modelsSettingsTab"));
    const ThemeStore &theme = context.theme;

    auto *defaults = addSection(new FormSection(theme, QStringLiteral("Default model")));
    m_defaultPicker->setObjectName(QStringLiteral("models.defaultPicker"));
    m_defaultPicker->setAccessibleName(QStringLiteral("App default"));
    defaults->addRow(QStringLiteral("App default"), m_defaultPicker);
    m_defaultPrice->setObjectName(QStringLiteral("models.defaultPrice"));
    m_defaultPrice->setFont(tabularDigitFont(QELTTheme::captionFont()));
    m_defaultPrice->setColor(&ThemePalette::textMuted);
    m_defaultPrice->setContentsMargins(0, kRowPadding, 0, kRowPadding);
    m_defaultPrice->hide();
    defaults->addRow(m_defaultPrice);
    defaults->addRow(settingstexts::caption(theme, kDefaultCaption));

    auto *categories = addSection(new FormSection(theme, QStringLiteral("Category → recommended model")));
    auto *header = new QWidget;
    auto *headerLine = new QHBoxLayout(header);
    headerLine->setContentsMargins(0, 0, 0, 0);
    headerLine->addWidget(settingstexts::caption(theme, kCategoryCaption), 1);
    headerLine->addWidget(m_spinner, 0, Qt::AlignVCenter);
    headerLine->addWidget(m_reset, 0, Qt::AlignVCenter);
    m_spinner->setObjectName(QStringLiteral("models.pricingSpinner"));
    m_spinner->hide();
    m_reset->setObjectName(QStringLiteral("models.reset"));
    m_reset->setAccessibleName(QStringLiteral("Reset"));
    categories->addRow(header);
    for (const RouteCategory category : kAllRouteCategories) {
        auto *block = new ModelCategoryBlock(theme, category);
        m_blocks[size_t(category)] = block;
        categories->addRow(block);
        connect(block->picker(), &ModelPickerCombo::modelChosen, this,
                [this, category](const QString &id) { m_context.state.setRoutingModel(id, category); });
        connect(block->picker(), &ModelPickerCombo::otherChosen, this, [this, category] { openBrowser(category); });
    }

    AppState &state = context.state;
    connect(m_defaultPicker, &ModelPickerCombo::modelChosen, &state, &AppState::setDefaultModel);
    connect(m_defaultPicker, &ModelPickerCombo::otherChosen, this, [this] { openBrowser(std::nullopt); });
    connect(m_reset, &QPushButton::clicked, &state, &AppState::resetRoutingModelsToDefaults);
    connect(&state, &AppState::modelsChanged, this, &ModelsSettingsTab::follow);
    follow();
}

OpenRouterModelBrowserView *ModelsSettingsTab::modelBrowser() const
{
    return m_browser;
}

ModelCategoryBlock *ModelsSettingsTab::block(RouteCategory category) const
{
    return m_blocks[size_t(category)];
}

void ModelsSettingsTab::showEvent(QShowEvent *event)
{
    SettingsForm::showEvent(event);
    if (!event->spontaneous())
        m_context.state.refreshModelPricing(false, std::nullopt);
}

void ModelsSettingsTab::follow()
{
    // Prices and the loading flag come through the same signal as the
    // lists; the pickers rebuild only when their own ids or model changed.
    const AppState &state = m_context.state;
    const QStringList shortlist = state.modelCatalog();
    const QString defaultModel = state.defaultModel();
    m_defaultPicker->showModels(pickers::defaultPickerModels(shortlist, defaultModel), defaultModel);
    settingstexts::showOptional(m_defaultPrice, state.pricingLabel(defaultModel));

    const RoutingProfile profile = state.routingProfile();
    for (ModelCategoryBlock *block : m_blocks) {
        const RouteCategory category = block->category();
        const QString current = profile.model(category);
        block->picker()->showModels(pickers::pickerModels(category, profile, shortlist), current);
        block->showPrice(state.pricingLabel(current));
    }

    m_spinner->setVisible(state.isLoadingModelPricing());
    const bool differs = state.routingModelsDifferFromDefaults();
    m_reset->setEnabled(differs);
    setPlainToolTip(m_reset, differs ? kResetHelp : kResetDoneHelp);
}

void ModelsSettingsTab::openBrowser(std::optional<RouteCategory> category)
{
    if (m_browser)
        return;
    m_modelBrowserForDefault = !category;
    m_modelBrowserCategory = category;
    m_modelBrowserTitle = category ? QStringLiteral("Choose OpenRouter model for ") + title(*category)
                                   : QStringLiteral("Choose default OpenRouter model");
    m_showModelBrowser = true;

    QPointer<ModelsSettingsTab> self(this);
    auto *browser = new OpenRouterModelBrowserView(
        m_context, m_modelBrowserTitle, m_modelBrowserForDefault ? std::nullopt : m_modelBrowserCategory,
        [self](const QString &id) {
            if (self)
                self->browserPicked(id);
        },
        window());
    connect(browser, &QDialog::finished, this, [this] { m_showModelBrowser = false; });
    connect(browser, &QDialog::finished, browser, &QObject::deleteLater);
    m_browser = browser;
    browser->open();
}

void ModelsSettingsTab::browserPicked(const QString &id)
{
    AppState &state = m_context.state;
    if (m_modelBrowserForDefault)
        state.pickCatalogDefaultModel(id);
    else if (m_modelBrowserCategory)
        state.pickCatalogRoutingModel(id, *m_modelBrowserCategory);
    else
        state.promoteModelToCatalog(id);
}

} // namespace qelt
