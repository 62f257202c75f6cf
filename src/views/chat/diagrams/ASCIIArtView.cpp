#include "views/chat/diagrams/ASCIIArtView.h"

#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/chat/diagrams/DiagramChrome.h"
#include "views/chat/diagrams/DiagramFrame.h"
#include "views/chat/diagrams/DiagramLook.h"

#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace qelt {

ASCIIArtView::ASCIIArtView(const ThemeStore &theme, const QString &source, QWidget *parent)
    : QWidget(parent), m_theme(theme), m_chrome(new DiagramChrome(theme, QStringLiteral("ASCII"), source, this)),
      m_art(new QLabel(source)), m_scroll(new QScrollArea), m_frame(new DiagramFrame(m_scroll, spacing::kGroup, this))
{
    diagramlook::stackView(this, QStringLiteral("ASCII diagram"), m_chrome, m_frame);

    m_art->setObjectName(QStringLiteral("diagram.art"));
    m_art->setFont(QELTTheme::monoFont(QELTTheme::compactFont()));
    m_art->setTextFormat(Qt::PlainText);
    m_art->setWordWrap(false);
    m_art->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_art->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_art->setAutoFillBackground(false);

    m_scroll->setObjectName(QStringLiteral("diagram.artScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidget(m_art);
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->horizontalScrollBar()->installEventFilter(this);
    m_art->adjustSize();

    connect(&theme, &ThemeStore::paletteChanged, this, &ASCIIArtView::applyPalette);
    applyPalette();
    fitHeight();
}

void ASCIIArtView::setClipboard(Clipboard &clipboard)
{
    m_chrome->setClipboard(clipboard);
}

void ASCIIArtView::applyPalette()
{
    const ThemePalette &palette = m_theme.palette();
    m_frame->setColours(palette.inputFill, palette.hairline);
    diagramlook::setTextColour(m_art, palette.assistantText);
}

// The art's whole height, plus the scroll bar's while it shows.
void ASCIIArtView::fitHeight()
{
    const QScrollBar *bar = m_scroll->horizontalScrollBar();
    m_scroll->setFixedHeight(m_art->sizeHint().height() + (bar->isVisibleTo(m_scroll) ? bar->sizeHint().height() : 0));
}

bool ASCIIArtView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll->horizontalScrollBar() && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        fitHeight();
    return QWidget::eventFilter(watched, event);
}

} // namespace qelt
