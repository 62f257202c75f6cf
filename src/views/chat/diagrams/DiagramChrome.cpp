#include "views/chat/diagrams/DiagramChrome.h"

#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/desktop/Clipboard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

namespace qelt {

namespace {

Clipboard &desktopClipboard()
{
    static DesktopClipboard clipboard;
    return clipboard;
}

} // namespace

DiagramChrome::DiagramChrome(const ThemeStore &theme, const QString &title, const QString &source, QWidget *parent)
    : QWidget(parent), m_theme(theme), m_source(source), m_clipboard(&desktopClipboard()),
      m_title(new QLabel(title, this)), m_copy(new QToolButton(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing::kRow);
    QFont titleFont = QELTTheme::captionFont();
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setObjectName(QStringLiteral("diagram.title"));
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    row->addStretch(1);

    m_copy->setObjectName(QStringLiteral("diagram.copy"));
    m_copy->setAutoRaise(true);
    m_copy->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_copy->setFont(QELTTheme::captionFont());
    m_copy->setToolTip(QStringLiteral("Copy diagram source"));
    m_copy->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(m_copy, &QToolButton::clicked, this, &DiagramChrome::copy);
    row->addWidget(m_copy, 0, Qt::AlignVCenter);

    connect(&theme, &ThemeStore::paletteChanged, this, &DiagramChrome::applyLook);
    applyLook();
}

void DiagramChrome::copy()
{
    m_clipboard->setText(m_source);
    m_copied = true;
    applyLook();
    // Each press its own reset: the first one ends "Copied" even after
    // quicker presses.
    QTimer::singleShot(kResetMs, this, [this] {
        m_copied = false;
        applyLook();
    });
}

void DiagramChrome::applyLook()
{
    const QColor muted = m_theme.palette().textMuted;
    const QString text = m_copied ? QStringLiteral("Copied") : QStringLiteral("Copy source");
    m_copy->setText(text);
    m_copy->setAccessibleName(text);
    m_copy->setIcon(symbolIcon(m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), muted));
    for (QWidget *widget : {static_cast<QWidget *>(m_title), static_cast<QWidget *>(m_copy)}) {
        QPalette colours = widget->palette();
        colours.setColor(QPalette::WindowText, muted);
        colours.setColor(QPalette::ButtonText, muted);
        widget->setPalette(colours);
    }
}

} // namespace qelt
