#include "views/chat/images/LoadOnRequestRow.h"

#include "services/ReplyFetchPolicy.h"
#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/AccessibleRole.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/ToolTipText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace qelt {

namespace {

constexpr int kSymbolSize = 12;
constexpr int kSpacing = spacing::kSmall;

} // namespace

LoadOnRequestRow::LoadOnRequestRow(const ThemeStore &theme, QWidget *parent)
    : QWidget(parent), m_theme(theme), m_symbol(new QLabel(this)), m_label(new ElidedLabel(theme, {}, this)),
      m_button(new QToolButton(this))
{
    setObjectName(QStringLiteral("image.request"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSpacing);

    setAccessibleRole(m_symbol, QAccessible::Graphic);
    m_symbol->setFixedSize(kSymbolSize, kSymbolSize);
    m_label->setObjectName(QStringLiteral("image.requestText"));
    m_label->setFont(QELTTheme::captionFont());
    m_label->setColor(&ThemePalette::textMuted);
    // Cut in the middle when narrow: both the wording and the end of the host stay.
    m_label->setElideMode(Qt::ElideMiddle);

    m_button->setObjectName(QStringLiteral("image.load"));
    m_button->setAutoRaise(true);
    m_button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_button->setFont(QELTTheme::captionFont());
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
    connect(m_button, &QToolButton::clicked, this, &LoadOnRequestRow::requested);

    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    row->addStretch(1);

    connect(&theme, &ThemeStore::paletteChanged, this, &LoadOnRequestRow::applyColors);
    applyColors();
}

void LoadOnRequestRow::setUrl(const QString &urlString, Kind kind)
{
    const QString host = ReplyFetchPolicy::shownHost(urlString);
    const bool image = kind == Kind::image;
    m_symbol->setAccessibleName(image ? QStringLiteral("Image") : QStringLiteral("Drawing"));
    m_label->setFullText((image ? QStringLiteral("Image from %1") : QStringLiteral("Drawing from %1")).arg(host));
    setPlainToolTip(this, urlString);
    m_button->setText(image ? QStringLiteral("Load image") : QStringLiteral("Load drawing"));
    m_button->setAccessibleName((image ? QStringLiteral("Load image from %1") : QStringLiteral("Load drawing from %1")).arg(host));
}

void LoadOnRequestRow::applyColors()
{
    const ThemePalette &palette = m_theme.palette();
    m_symbol->setPixmap(symbolPixmap(QStringLiteral("photo"), palette.textMuted, kSymbolSize, devicePixelRatioF()));
    QPalette colours = m_button->palette();
    colours.setColor(QPalette::ButtonText, palette.accent);
    m_button->setPalette(colours);
}

} // namespace qelt
