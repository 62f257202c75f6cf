#include "views/chat/input/ModelMenuButton.h"

#include "models/appstate/AppState.h"
#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/FittedText.h"
#include "views/kit/ToolTipText.h"
#include "views/catalog/OpenRouterModelBrowserView.h"

#include <QMenu>
#include <QPainter>

namespace qelt {

namespace {

constexpr int kIndicatorSize = 8;
constexpr int kIndicatorGap = spacing::kTight;
constexpr int kPadding = spacing::kTight; // inside the button's edge, each side

// A menu item's text as written: "&" would otherwise mark a mnemonic.
QString literal(QString text)
{
    return text.replace(u'&', QStringLiteral("&&"));
}

} // namespace

ModelMenuButton::ModelMenuButton(const ViewContext &context, QWidget *sheetParent, QWidget *parent)
    : QToolButton(parent), m_context(context), m_sheetParent(sheetParent), m_menu(new QMenu(this))
{
    setObjectName(QStringLiteral("input.modelMenu"));
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setMenu(m_menu);
    setFont(QELTTheme::captionFont());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_menu->setObjectName(QStringLiteral("input.modelMenu.items"));

    const AppState &state = context.state;
    for (const auto signal : {&AppState::modelsChanged, &AppState::analysisChanged})
        connect(&state, signal, this, &ModelMenuButton::follow);
    connect(&context.theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
    follow();
}

QString ModelMenuButton::shortModel(const AppState &state, const QString &id)
{
    const QStringList pieces = id.split(u'/', Qt::SkipEmptyParts);
    QString text = pieces.isEmpty() ? id : pieces.last();
    if (id == state.defaultModel())
        text += QStringLiteral(" ★");
    text += QStringLiteral(" · ");
    const bool ready = state.analysisStatus().kind == AnalysisStatus::Kind::ready;
    if (state.routeMode() == RouteMode::auto_ && state.preview() && ready)
        return text + title(state.preview()->classification.primary);
    return text + title(state.routeMode());
}

ThemeColor ModelMenuButton::labelColor(const AppState &state)
{
    if (state.routeMode() == RouteMode::manual)
        return {&ThemePalette::danger};
    if (state.selectedModel() == state.defaultModel())
        return {&ThemePalette::preferredHighlight};
    return {&ThemePalette::textMuted};
}

QString ModelMenuButton::help(RouteMode mode)
{
    switch (mode) {
    case RouteMode::auto_: return QStringLiteral("Auto-selected for detected category");
    case RouteMode::manual:
        return QStringLiteral("Manual mode — model is locked (shown in red). Use Other… to browse the full "
                              "OpenRouter catalog.");
    case RouteMode::compare: return QStringLiteral("Judge mode — three models are evaluated side by side");
    }
    return {};
}

void ModelMenuButton::follow()
{
    const AppState &state = m_context.state;
    const QString label = shortModel(state, state.selectedModel());
    if (label != m_label) {
        m_label = label;
        setAccessibleName(QStringLiteral("Model: ") + label);
        updateGeometry();
    }
    showWholeLabel();
    if (state.modelCatalog() != m_menuIDs || state.defaultModel() != m_menuDefault || m_menu->isEmpty())
        rebuildMenu();
    update();
}

void ModelMenuButton::rebuildMenu()
{
    AppState &state = m_context.state;
    m_menuIDs = state.modelCatalog();
    m_menuDefault = state.defaultModel();
    m_menu->clear();
    for (const QString &id : std::as_const(m_menuIDs)) {
        // The tab puts "DEFAULT" in the menu's second, right-aligned column.
        const QString text = literal(id) + (id == m_menuDefault ? QStringLiteral("\tDEFAULT") : QString());
        QAction *item = m_menu->addAction(text, this, [&state, id] { state.selectModel(id); });
        item->setObjectName(QStringLiteral("input.modelMenu.item"));
        item->setData(id);
    }
    m_menu->addSeparator();
    QAction *other = m_menu->addAction(QStringLiteral("Other…"), this, &ModelMenuButton::openBrowser);
    other->setObjectName(QStringLiteral("input.modelMenu.other"));
}

void ModelMenuButton::openBrowser()
{
    if (m_browser)
        return;
    AppState &state = m_context.state;
    auto *browser = new OpenRouterModelBrowserView(
        m_context, QStringLiteral("Choose OpenRouter model"), std::nullopt,
        [&state](const QString &id) { state.pickCatalogModel(id); },
        m_sheetParent ? m_sheetParent.data() : this);
    connect(browser, &QDialog::finished, browser, &QObject::deleteLater);
    m_browser = browser;
    browser->open();
}

void ModelMenuButton::showWholeLabel()
{
    const QString modeHelp = help(m_context.state.routeMode());
    // Not on screen, the button has no width of its own yet: nothing shows cut.
    if (!isVisible() || displayedLabel() == m_label) {
        setToolTip(modeHelp);
        setAccessibleDescription({});
        return;
    }
    // A model id is not ours: escaped, never read as markup.
    setToolTip(plainTextToolTip(withWholeTexts({m_label}, modeHelp)));
    setAccessibleDescription(m_label);
}

void ModelMenuButton::resizeEvent(QResizeEvent *event)
{
    QToolButton::resizeEvent(event);
    showWholeLabel();
}

void ModelMenuButton::showEvent(QShowEvent *event)
{
    QToolButton::showEvent(event);
    showWholeLabel();
}

QString ModelMenuButton::displayedLabel() const
{
    const int room = qMin(kMaxLabelWidth, qMax(0, width() - 2 * kPadding - kIndicatorGap - kIndicatorSize));
    return fittedText(QFontMetrics(font()), m_label, room, Qt::ElideMiddle);
}

QSize ModelMenuButton::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    const int text = qMin(metrics.horizontalAdvance(m_label), metrics.horizontalAdvance(QStringLiteral("Mmm…")));
    return {text + kIndicatorGap + kIndicatorSize + 2 * kPadding, sizeHint().height()};
}

QSize ModelMenuButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int text = qMin(metrics.horizontalAdvance(m_label), kMaxLabelWidth);
    return {text + kIndicatorGap + kIndicatorSize + 2 * kPadding,
            qMax(metrics.height(), kIndicatorSize) + 2 * kPadding};
}

void ModelMenuButton::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = m_context.theme.palette();
    const QColor color = labelColor(m_context.state).resolve(palette);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || hasFocus()) {
        QColor hover = palette.hairline;
        hover.setAlphaF(hover.alphaF() * 0.5f);
        painter.setPen(hasFocus() ? QPen(palette.accent, 1) : Qt::NoPen);
        painter.setBrush(hover);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    }
    // The label keeps its trailing edge against the indicator; a long one
    // loses its middle.
    const QString shown = displayedLabel();
    const int indicatorX = width() - kPadding - kIndicatorSize;
    const QRect textRect(kPadding, 0, indicatorX - kIndicatorGap - kPadding, height());
    painter.setFont(font());
    painter.setPen(color);
    painter.drawText(textRect, Qt::AlignRight | Qt::AlignVCenter, shown);
    painter.drawPixmap(QPointF(indicatorX, (height() - kIndicatorSize) / 2.0),
                       symbolPixmap(QStringLiteral("chevron.down"), color, kIndicatorSize, devicePixelRatioF()));
}

} // namespace qelt
