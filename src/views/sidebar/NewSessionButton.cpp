#include "views/sidebar/NewSessionButton.h"

#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/desktop/LinuxWording.h"
#include "views/kit/FittedText.h"
#include "views/kit/ThemeColor.h"
#include "views/kit/ToolTipText.h"

#include <QPainter>

#include <algorithm>

namespace qelt {

NewSessionButton::NewSessionButton(const ThemeStore &theme, QWidget *parent) : QAbstractButton(parent), m_theme(theme)
{
    setObjectName(QStringLiteral("sidebar.newSession"));
    setText(QStringLiteral("New session"));
    setAccessibleName(QStringLiteral("New session"));
    setAccessibleDescription(wording::kNewSessionShortcut);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    setFont(QELTTheme::bodyFont());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
}

QSize NewSessionButton::sizeHint() const
{
    const QFontMetrics body(font());
    const QFontMetrics caption(QELTTheme::captionFont());
    const int width = kIconFrame + kSpacing + body.horizontalAdvance(text()) + kSpacing
                      + caption.horizontalAdvance(wording::kNewSessionShortcut);
    return QSize(width, std::max(body.height(), kIconFrame) + 2 * kPaddingY);
}

QSize NewSessionButton::minimumSizeHint() const
{
    return QSize(kIconFrame + kSpacing, sizeHint().height());
}

QRect NewSessionButton::labelRect() const
{
    const QRect area = rect().adjusted(0, kPaddingY, 0, -kPaddingY);
    const int hintWidth = QFontMetrics(QELTTheme::captionFont()).horizontalAdvance(wording::kNewSessionShortcut);
    return area.adjusted(kIconFrame + kSpacing, 0, -(hintWidth + kSpacing), 0);
}

QString NewSessionButton::shownText() const
{
    return fittedText(fontMetrics(), text(), labelRect().width());
}

void NewSessionButton::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    const QStringList cut = shownText() == text() ? QStringList() : QStringList{text()};
    setToolTip(plainTextToolTip(withWholeTexts(cut)));
    setAccessibleDescription(withWholeTexts(cut, wording::kNewSessionShortcut));
}

void NewSessionButton::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = m_theme.palette();
    QPainter painter(this);
    const QRect area = rect().adjusted(0, kPaddingY, 0, -kPaddingY);

    const QRect iconFrame(area.left(), area.top(), kIconFrame, area.height());
    const int glyph = 15;
    const QPixmap icon = symbolPixmap(QStringLiteral("square.and.pencil"), palette.text, glyph, devicePixelRatioF());
    painter.drawPixmap(QRect(iconFrame.center() - QPoint(glyph / 2, glyph / 2), QSize(glyph, glyph)), icon);

    const QFont caption = QELTTheme::captionFont();
    const QRect label = labelRect();
    painter.setFont(font());
    painter.setPen(palette.text);
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());

    painter.setFont(caption);
    painter.setPen(ThemeColor(&ThemePalette::textMuted, 0.7).resolve(palette));
    painter.drawText(area, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, wording::kNewSessionShortcut);

    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ThemeColor(&ThemePalette::accent, 0.8).resolve(palette), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
}

} // namespace qelt
