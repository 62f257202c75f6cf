#include "views/chat/input/SlashPaletteRow.h"

#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/FittedText.h"
#include "views/kit/ToolTipText.h"

#include <QPainter>

namespace qelt {

namespace {

constexpr int kPadX = 12;
constexpr int kPadY = 8;
constexpr int kGap = spacing::kGroup;

QFont idFont()
{
    QFont font = QELTTheme::bodyFont();
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

SlashPaletteRow::SlashPaletteRow(const ThemeStore &theme, SlashCommand command, QWidget *parent)
    : QAbstractButton(parent), m_theme(theme), m_command(std::move(command))
{
    setObjectName(QStringLiteral("input.slashRow"));
    setAccessibleName(m_command.id);
    setAccessibleDescription(m_command.summary);
    setCursor(Qt::PointingHandCursor);
    // Reached through the prompt's arrow keys, not by Tab.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
}

void SlashPaletteRow::setHighlighted(bool highlighted)
{
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    if (parentWidget())
        parentWidget()->update(geometry());
}

QSize SlashPaletteRow::sizeHint() const
{
    const QFontMetrics id(idFont());
    const QFontMetrics summary(QELTTheme::captionFont());
    const int height = qMax(id.height(), summary.height()) + 2 * kPadY;
    return {2 * kPadX + id.horizontalAdvance(m_command.id) + kGap + summary.horizontalAdvance(m_command.summary),
            height};
}

QSize SlashPaletteRow::minimumSizeHint() const
{
    const QFontMetrics id(idFont());
    return {2 * kPadX + id.horizontalAdvance(m_command.id), sizeHint().height()};
}

void SlashPaletteRow::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = m_theme.palette();
    // The palette draws the highlight, inside its rounded corners.
    QPainter painter(this);
    // Both texts sit on one baseline.
    const QFont idFace = idFont();
    const QFont summaryFace = QELTTheme::captionFont();
    const QFontMetrics id(idFace);
    const QFontMetrics summary(summaryFace);
    const int ascent = qMax(id.ascent(), summary.ascent());
    const int baseline = (height() - qMax(id.height(), summary.height())) / 2 + ascent;
    painter.setFont(idFace);
    painter.setPen(palette.accent);
    painter.drawText(QPoint(kPadX, baseline), m_command.id);
    const QString shown = shownSummary();
    if (!shown.isEmpty()) {
        painter.setFont(summaryFace);
        painter.setPen(palette.textMuted);
        painter.drawText(QPoint(summaryX(), baseline), shown);
    }
}

void SlashPaletteRow::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    // The summary cut to the row reads whole over it.
    const bool cut = shownSummary() != m_command.summary;
    setToolTip(plainTextToolTip(withWholeTexts(cut ? QStringList{m_command.summary} : QStringList())));
}

int SlashPaletteRow::summaryX() const
{
    return kPadX + QFontMetrics(idFont()).horizontalAdvance(m_command.id) + kGap;
}

QString SlashPaletteRow::shownSummary() const
{
    const int room = width() - kPadX - summaryX();
    if (room <= 0)
        return {};
    return fittedText(QFontMetrics(QELTTheme::captionFont()), m_command.summary, room);
}

} // namespace qelt
