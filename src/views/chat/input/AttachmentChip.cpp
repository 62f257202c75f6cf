#include "views/chat/input/AttachmentChip.h"

#include "models/appstate/AppState.h"
#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace qelt {

namespace {

constexpr int kIconSize = 12;
constexpr qreal kCornerRadius = 8;

} // namespace

QString AttachmentChip::symbolFor(const QString &mimeType)
{
    return mimeType.startsWith(u"image/") ? QStringLiteral("photo") : QStringLiteral("doc");
}

AttachmentChip::AttachmentChip(AppState &state, const ThemeStore &theme, const PendingAttachment &attachment,
                               QWidget *parent)
    : QWidget(parent), m_theme(theme), m_id(attachment.id), m_symbol(symbolFor(attachment.mimeType)),
      m_icon(new QLabel(this)), m_name(new QLabel(attachment.filename, this)),
      m_size(new QLabel(attachment.displaySize(), this)), m_remove(new QToolButton(this))
{
    setObjectName(QStringLiteral("input.attachment"));
    setAccessibleName(attachment.filename + QStringLiteral(", ") + attachment.displaySize());
    m_icon->setObjectName(QStringLiteral("input.attachment.icon"));
    m_icon->setAccessibleName(m_symbol == u"photo" ? QStringLiteral("Image") : QStringLiteral("Document"));
    m_name->setObjectName(QStringLiteral("input.attachment.name"));
    m_size->setObjectName(QStringLiteral("input.attachment.size"));
    for (QLabel *label : {m_name, m_size}) {
        label->setTextFormat(Qt::PlainText);
        label->setFont(QELTTheme::captionFont());
    }
    m_remove->setObjectName(QStringLiteral("input.attachment.remove"));
    m_remove->setAccessibleName(QStringLiteral("Remove ") + attachment.filename);
    m_remove->setAutoRaise(true);
    m_remove->setCursor(Qt::PointingHandCursor);
    m_remove->setIconSize(QSize(kIconSize, kIconSize));
    const QUuid id = attachment.id;
    connect(m_remove, &QToolButton::clicked, this, [&state, id] { state.removeAttachment(id); });

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(spacing::kRow, spacing::kTight, spacing::kRow, spacing::kTight);
    row->setSpacing(spacing::kSmall);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addWidget(m_name, 0, Qt::AlignVCenter);
    row->addWidget(m_size, 0, Qt::AlignVCenter);
    row->addWidget(m_remove, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    connect(&theme, &ThemeStore::paletteChanged, this, &AttachmentChip::applyPalette);
    applyPalette();
}

void AttachmentChip::applyPalette()
{
    const ThemePalette &palette = m_theme.palette();
    m_icon->setPixmap(symbolPixmap(m_symbol, palette.text, kIconSize, devicePixelRatioF()));
    QPalette name = m_name->palette();
    name.setColor(QPalette::WindowText, palette.text);
    m_name->setPalette(name);
    QPalette size = m_size->palette();
    size.setColor(QPalette::WindowText, palette.textMuted);
    m_size->setPalette(size);
    m_remove->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), palette.text));
    // With the focus, a disc of the accent behind the mark: a ring would
    // change the button's size.
    QColor focusFill = palette.accent;
    focusFill.setAlphaF(0.35);
    m_remove->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"
                                           "QToolButton:focus { background: %1; border-radius: %2px; }")
                                .arg(focusFill.name(QColor::HexArgb))
                                .arg(kIconSize / 2 + 1));
    update();
}

void AttachmentChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(shape, m_theme.palette().backgroundElevated);
}

} // namespace qelt
