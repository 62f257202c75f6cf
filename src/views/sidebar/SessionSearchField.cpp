#include "views/sidebar/SessionSearchField.h"

#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>

namespace qelt {

SessionSearchField::SessionSearchField(const ThemeStore &theme, QWidget *parent)
    : QWidget(parent), m_theme(theme), m_edit(new QLineEdit(this))
{
    m_edit->setObjectName(QStringLiteral("sidebar.search"));
    m_edit->setAccessibleName(QStringLiteral("Search sessions"));
    m_edit->setPlaceholderText(QStringLiteral("Search sessions & content…"));
    m_edit->setFrame(false);
    m_edit->setClearButtonEnabled(false);
    m_edit->setFont(QELTTheme::bodyFont());
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    setFocusProxy(m_edit);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->addWidget(m_edit);

    connect(m_edit, &QLineEdit::textChanged, this, &SessionSearchField::textChanged);
    connect(&theme, &ThemeStore::paletteChanged, this, &SessionSearchField::applyPalette);
    applyPalette();
}

void SessionSearchField::applyPalette()
{
    const ThemePalette &theme = m_theme.palette();
    QPalette palette = m_edit->palette();
    palette.setColor(QPalette::Base, Qt::transparent); // the rounded fill behind shows
    palette.setColor(QPalette::Text, theme.text);
    palette.setColor(QPalette::PlaceholderText, theme.textMuted);
    palette.setColor(QPalette::Highlight, theme.accent);
    palette.setColor(QPalette::HighlightedText, theme.background);
    m_edit->setPalette(palette);
    update();
}

void SessionSearchField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_theme.palette().inputFill);
    painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

} // namespace qelt
