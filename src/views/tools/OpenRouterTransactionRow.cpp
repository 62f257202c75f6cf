#include "views/tools/OpenRouterTransactionRow.h"

#include "models/rules/DisplayText.h"
#include "models/rules/TransactionLogRules.h"
#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/desktop/Clipboard.h"
#include "views/kit/DigitFont.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/HoverHelpBubble.h"
#include "views/kit/ToolTipText.h"
#include "views/kit/FlyoutIconButton.h"
#include "views/tools/TransactionRowFlags.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <limits>

namespace qelt {

namespace {

constexpr int kCollapsedPromptLines = 3;
constexpr int kButtonSymbolSize = 12;
// A time that came as some other text is cut here rather than crowding out
// the rest of the line.
constexpr int kMaximumTimeWidth = 180;

ElidedLabel *textLabel(const ThemeStore &theme, const QString &text, const QFont &font, const ThemeColor &color,
                       QWidget *parent)
{
    auto *label = new ElidedLabel(theme, QString(), parent);
    label->setFont(font);
    label->setColor(color);
    label->setFullText(text);
    return label;
}

// Shown whole: these never give up room to the model name.
void keepWhole(QLabel *label)
{
    label->setMinimumWidth(label->sizeHint().width());
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont chipFont()
{
    return QELTTheme::monoFont(QELTTheme::badgeFont(QFont::Medium));
}

} // namespace

QString OpenRouterTransactionRow::metaChip(const QString &label, const QString &value)
{
    return label + QStringLiteral(": ") + value;
}

OpenRouterTransactionRow::OpenRouterTransactionRow(const StoreRecordDTO &entry, const ThemeStore &theme,
                                                   TransactionRowFlags &flags, Clipboard &clipboard, QWidget *parent)
    : RoundedCard(theme, parent), m_entry(entry), m_flags(flags),
      m_time(textLabel(theme, transactions::displayTime(entry.createdAt, transactions::timestampFormatter()),
                       tabularDigitFont(QELTTheme::captionFont()), &ThemePalette::textMuted, this)),
      m_model(textLabel(theme, transactions::shortModel(entry.model.value_or(QString())), QELTTheme::captionFont(),
                        &ThemePalette::textMuted, this)),
      m_copy(new FlyoutIconButton(theme, QStringLiteral("doc.on.doc"), kButtonSymbolSize, this)),
      m_expand(new FlyoutIconButton(theme, QStringLiteral("chevron.down"), kButtonSymbolSize, this)),
      m_prompt(textLabel(theme, entry.promptSnippet.isEmpty() ? QStringLiteral("(empty prompt)") : entry.promptSnippet,
                         QELTTheme::captionFont(), &ThemePalette::text, this)),
      m_chips(new QWidget(this))
{
    setObjectName(QStringLiteral("transactionRow"));
    setFill(&ThemePalette::background);
    setStroke(&ThemePalette::hairline);
    setCornerRadius(10);

    const QFont caption = QELTTheme::captionFont();
    const QFont digits = tabularDigitFont(caption);
    const QFont providerFont = QELTTheme::microFont(QFont::Bold);

    // The texts of the first line share the caption's baseline: each sits at
    // the top of the line, the smaller "OPENROUTER" lowered by the
    // difference of the ascents.
    auto *texts = new QWidget(this);
    auto *textRow = new QHBoxLayout(texts);
    textRow->setContentsMargins(0, 0, 0, 0);
    textRow->setSpacing(spacing::kRow);
    const auto add = [textRow](QLabel *label, int stretch = 0) { textRow->addWidget(label, stretch, Qt::AlignTop); };

    m_time->setObjectName(QStringLiteral("transaction.time"));
    m_time->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setTimeColumnWidth(timeWidthHint());
    add(m_time);
    auto *provider = textLabel(theme, QStringLiteral("OPENROUTER"), providerFont, &ThemePalette::accent, texts);
    provider->setContentsMargins(0, QFontMetrics(caption).ascent() - QFontMetrics(providerFont).ascent(), 0, 0);
    keepWhole(provider);
    add(provider);
    if (entry.category && !entry.category->isEmpty()) {
        auto *category = textLabel(theme, *entry.category, caption, &ThemePalette::preferredHighlight, texts);
        category->setObjectName(QStringLiteral("transaction.category"));
        m_category = category;
        add(category);
    }
    m_model->setObjectName(QStringLiteral("transaction.model"));
    m_model->setHelp(entry.model.value_or(QString()));
    add(m_model, 1);
    if (entry.inputTokens && entry.outputTokens) {
        m_tokens = textLabel(theme, QStringLiteral("%1/%2").arg(*entry.inputTokens).arg(*entry.outputTokens), digits,
                             ThemeColor(&ThemePalette::textMuted, 0.8), texts);
        m_tokens->setObjectName(QStringLiteral("transaction.tokens"));
        setPlainToolTip(m_tokens, QStringLiteral("Input / output tokens"));
        keepWhole(m_tokens);
        add(m_tokens);
    }
    if (entry.costUsd) {
        m_cost = textLabel(theme, display::dollars4(*entry.costUsd), digits, ThemeColor(&ThemePalette::textMuted, 0.8),
                           texts);
        m_cost->setObjectName(QStringLiteral("transaction.cost"));
        keepWhole(m_cost);
        add(m_cost);
    }

    m_copy->setObjectName(QStringLiteral("transaction.copy"));
    hoverHelpBubble(m_copy, QStringLiteral("Copy this transaction"), QString());
    connect(m_copy, &QToolButton::clicked, this, [this, &clipboard] {
        clipboard.setText(transactions::formatEntry(m_entry, transactions::timestampFormatter()));
        m_flags.pressCopied(m_entry.id);
    });
    m_expand->setObjectName(QStringLiteral("transaction.expand"));
    connect(m_expand, &QToolButton::clicked, this, [this] { m_flags.toggleExpanded(m_entry.id); });

    auto *header = new QHBoxLayout;
    header->setSpacing(spacing::kRow);
    header->addWidget(texts, 1, Qt::AlignVCenter);
    header->addWidget(m_copy, 0, Qt::AlignVCenter);
    header->addWidget(m_expand, 0, Qt::AlignVCenter);

    m_prompt->setObjectName(QStringLiteral("transaction.prompt"));
    m_prompt->setSelectable(true);
    m_prompt->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_chips->setObjectName(QStringLiteral("transaction.chips"));
    auto *chipRow = new QHBoxLayout(m_chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(spacing::kCard);
    QStringList chips;
    if (entry.sessionId && !entry.sessionId->isEmpty())
        chips.append(metaChip(QStringLiteral("Session"), transactions::shortIdentifier(*entry.sessionId)));
    if (entry.cached.value_or(false))
        chips.append(metaChip(QStringLiteral("Cached"), QStringLiteral("yes")));
    chips.append(metaChip(QStringLiteral("ID"), transactions::shortIdentifier(entry.id)));
    for (const QString &chip : std::as_const(chips)) {
        auto *label = textLabel(theme, chip, chipFont(), &ThemePalette::textMuted, m_chips);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        chipRow->addWidget(label, 0, Qt::AlignVCenter);
        m_chipLabels.append(label);
    }
    chipRow->addStretch(1);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(spacing::kCard, spacing::kCard, spacing::kCard, spacing::kCard);
    column->setSpacing(spacing::kRow);
    column->addLayout(header);
    column->addWidget(m_prompt);
    column->addWidget(m_chips);

    connect(&flags, &TransactionRowFlags::changed, this, &OpenRouterTransactionRow::follow);
    follow(entry.id);
}

QStringList OpenRouterTransactionRow::chipTexts() const
{
    QStringList out;
    for (const ElidedLabel *label : m_chipLabels)
        out.append(label->fullText());
    return out;
}

int OpenRouterTransactionRow::timeWidthHint() const
{
    return qMin(m_time->sizeHint().width(), kMaximumTimeWidth);
}

void OpenRouterTransactionRow::setTimeColumnWidth(int width)
{
    m_time->setFixedWidth(qMin(width, kMaximumTimeWidth));
}

void OpenRouterTransactionRow::follow(const QString &id)
{
    if (id != m_entry.id)
        return;
    m_copy->setSymbol(m_flags.isCopied(id) ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
    const bool expanded = m_flags.isExpanded(id);
    m_expand->setSymbol(expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"));
    m_expand->setAccessibleName(expanded ? QStringLiteral("Collapse") : QStringLiteral("Expand"));
    const int lines = expanded ? std::numeric_limits<int>::max() : kCollapsedPromptLines;
    if (m_prompt->maximumLines() != lines)
        m_prompt->setMaximumLines(lines);
    m_chips->setVisible(expanded);
}

} // namespace qelt
