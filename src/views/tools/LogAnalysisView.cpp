#include "views/tools/LogAnalysisView.h"

#include "models/appstate/AppState.h"
#include "models/rules/TransactionLogRules.h"
#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/desktop/Clipboard.h"
#include "views/kit/BusySpinner.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/GuardedTask.h"
#include "views/kit/HoverHelpBubble.h"
#include "views/kit/ScrollColumn.h"
#include "views/kit/FlyoutIconButton.h"
#include "views/kit/HairlineDivider.h"
#include "views/tools/OpenRouterTransactionRow.h"
#include "views/kit/ToolScreenHeader.h"
#include "views/tools/TransactionRowFlags.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>


namespace qelt {

namespace {

constexpr int kHeaderSymbolSize = 14;
constexpr int kEmptySymbolSize = 28;
constexpr int kWrappedLines = 6;

ElidedLabel *wrapped(const ThemeStore &theme, const QString &text, const QFont &font, const ThemeColor &color,
                     QWidget *parent)
{
    auto *label = new ElidedLabel(theme, QString(), parent);
    label->setFont(font);
    label->setColor(color);
    label->setMaximumLines(kWrappedLines);
    label->setFullText(text);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

} // namespace

LogAnalysisView::LogAnalysisView(const ViewContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_flags(new TransactionRowFlags(this)),
      m_copiedAll(new TransientFlags<bool>(kCopiedAllResetMs, this)),
      m_header(new ToolScreenHeader(context.theme, QStringLiteral("Log analysis"), QString(), this)),
      m_copyAll(new FlyoutIconButton(context.theme, QStringLiteral("doc.on.doc"), kHeaderSymbolSize, this)),
      m_reload(new FlyoutIconButton(context.theme, QStringLiteral("arrow.clockwise"), kHeaderSymbolSize, this)),
      m_spinnerArea(new QWidget(this)), m_spinner(new BusySpinner(context.theme, 18, m_spinnerArea)),
      m_list(new ScrollColumn(this)), m_rowsLayout(new QVBoxLayout),
      m_rows(KeyedWidgetList<QString, OpenRouterTransactionRow>::inLayout(*m_rowsLayout)),
      m_empty(new QWidget(this))
{
    setObjectName(QStringLiteral("logAnalysisView"));
    setAccessibleName(QStringLiteral("Log analysis"));
    const ThemeStore &theme = context.theme;

    m_header->setHairlineVisible(false);
    connect(m_header, &ToolScreenHeader::closeRequested, this,
            [&state = context.state] { state.activeToolPanel = std::nullopt; });
    m_copyAll->setObjectName(QStringLiteral("logAnalysis.copyAll"));
    hoverHelpBubble(m_copyAll, QStringLiteral("Copy OpenRouter transactions to the clipboard"), QString());
    connect(m_copyAll, &QToolButton::clicked, this, &LogAnalysisView::copyAll);
    connect(m_copiedAll, &TransientFlagsBase::changed, this, &LogAnalysisView::syncStates);
    m_reload->setObjectName(QStringLiteral("logAnalysis.reload"));
    hoverHelpBubble(m_reload, QStringLiteral("Reload the latest OpenRouter transactions"), QString());
    connect(m_reload, &QToolButton::clicked, this, &LogAnalysisView::refresh);
    m_header->addTrailingWidget(m_copyAll);
    m_header->addTrailingWidget(m_reload);

    const QString count = QString::number(transactions::kMaximumRows);
    auto *caption = wrapped(theme,
                            QStringLiteral("Last ") + count +
                                QStringLiteral(" OpenRouter API transactions (newest first). Tokens and cost come from "
                                               "OpenRouter usage metadata stored by the local gateway."),
                            QELTTheme::captionFont(), &ThemePalette::textMuted, this);
    caption->setObjectName(QStringLiteral("logAnalysis.caption"));
    caption->setContentsMargins(spacing::kScreen, 0, spacing::kScreen, spacing::kCard);

    m_spinnerArea->setObjectName(QStringLiteral("logAnalysis.loading"));
    auto *spinnerLayout = new QVBoxLayout(m_spinnerArea);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);

    m_list->setObjectName(QStringLiteral("logAnalysis.list"));
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *rowsHolder = new QWidget;
    rowsHolder->setObjectName(QStringLiteral("logAnalysis.rows"));
    rowsHolder->setLayout(m_rowsLayout);
    m_rowsLayout->setContentsMargins(spacing::kScreen, spacing::kScreen, spacing::kScreen, spacing::kScreen);
    m_rowsLayout->setSpacing(spacing::kBlock);
    m_rowsLayout->addStretch(1);
    m_list->setContent(rowsHolder);
    m_rows.setTabAfter(m_reload);

    m_empty->setObjectName(QStringLiteral("logAnalysis.empty"));
    auto *icon = new QLabel(m_empty);
    icon->setAccessibleName(QStringLiteral("No transactions"));
    const auto paintIcon = [icon, &theme] {
        icon->setPixmap(symbolPixmap(QStringLiteral("antenna.radiowaves.left.and.right"), theme.palette().textMuted,
                                     kEmptySymbolSize, icon->devicePixelRatioF()));
    };
    paintIcon();
    connect(&theme, &ThemeStore::paletteChanged, icon, paintIcon);
    auto *nothing = new ElidedLabel(theme, QStringLiteral("No OpenRouter transactions yet."), m_empty);
    nothing->setFont(QELTTheme::bodyFont());
    nothing->setColor(&ThemePalette::textMuted);
    auto *hint = wrapped(theme,
                         QStringLiteral("Send a prompt with OpenRouter connected to start collecting the last ") +
                             count + QStringLiteral(" calls."),
                         QELTTheme::captionFont(), ThemeColor(&ThemePalette::textMuted, 0.8), m_empty);
    hint->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    hint->setContentsMargins(spacing::kInset, 0, spacing::kInset, 0);
    auto *emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setSpacing(spacing::kGroup);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(icon, 0, Qt::AlignHCenter);
    emptyColumn->addWidget(nothing, 0, Qt::AlignHCenter);
    emptyColumn->addWidget(hint);
    emptyColumn->addStretch(1);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addWidget(caption);
    column->addWidget(new HairlineDivider(theme, this));
    column->addWidget(m_spinnerArea, 1);
    column->addWidget(m_list, 1);
    column->addWidget(m_empty, 1);

    // Gathered, and followed once per event-loop turn: a store load writes
    // several learning properties one after another.
    AppState &state = context.state;
    connect(&state, &AppState::learningChanged, this, [this] { m_dirty = true; });
    connect(&state, &AppState::refreshed, this, [this] {
        if (m_dirty)
            sync();
    });
    connect(&theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
    sync();
}

void LogAnalysisView::refresh()
{
    setLoading(true);
    AppState &state = m_context.state;
    continueWhileAlive(this, state.lifetime(), state.loadStoreBrowser(), [this] { setLoading(false); });
}

void LogAnalysisView::setLoading(bool loading)
{
    m_loading = loading;
    // Records that came in with this load show now, so the empty state
    // never flashes for a turn before them.
    if (m_dirty)
        sync();
    else
        syncStates();
}

void LogAnalysisView::copyAll()
{
    const QString text =
        transactions::formatLog(transactions::rows(m_context.state.storeRecords()), transactions::timestampFormatter());
    m_context.clipboard.setText(text);
    m_copiedAll->press(true);
}

void LogAnalysisView::sync()
{
    m_dirty = false;
    const QList<StoreRecordDTO> shown = transactions::rows(m_context.state.storeRecords());
    if (shown != m_shown) {
        // A card shows one record as it came: a record that changed gets a
        // new card. What cards show of their own lives in the flags.
        m_rows.sync(
            shown, &StoreRecordDTO::id,
            [this, &shown](int index) {
                return new OpenRouterTransactionRow(shown[index], m_context.theme, *m_flags, m_context.clipboard);
            },
            [&shown](OpenRouterTransactionRow *row, int index) { return row->entry() == shown[index]; });
        int timeWidth = 0;
        for (const OpenRouterTransactionRow *row : m_rows.rows())
            timeWidth = qMax(timeWidth, row->timeWidthHint());
        for (OpenRouterTransactionRow *row : m_rows.rows())
            row->setTimeColumnWidth(timeWidth);
        m_shown = shown;
    }
    syncStates();
}

void LogAnalysisView::syncStates()
{
    const bool hasRows = !m_shown.isEmpty();
    m_copyAll->setVisible(hasRows);
    m_copyAll->setSymbol(isCopiedAll() ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
    m_reload->setEnabled(!m_loading);
    m_spinnerArea->setVisible(m_loading && !hasRows);
    m_list->setVisible(hasRows);
    m_empty->setVisible(!m_loading && !hasRows);
}

void LogAnalysisView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_loadStarted)
        return;
    m_loadStarted = true;
    refresh();
}

void LogAnalysisView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), m_context.theme.palette().backgroundElevated);
}

} // namespace qelt
