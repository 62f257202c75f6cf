#include "views/chat/diagrams/MermaidDiagramView.h"

#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/chat/diagrams/DiagramChrome.h"
#include "views/chat/diagrams/DiagramFrame.h"
#include "views/chat/diagrams/DiagramLook.h"
#include "views/chat/diagrams/DiagramWebView.h"

#include <QEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace qelt {

MermaidDiagramView::MermaidDiagramView(const ThemeStore &theme, const QString &source, DiagramHeights *heights,
                                       DiagramKey key, QWidget *parent)
    : QWidget(parent), m_theme(theme), m_source(source), m_heights(heights), m_key(key),
      m_chrome(new DiagramChrome(theme, QStringLiteral("Mermaid"), source, this)),
      m_web(new DiagramWebView(heights ? heights->height(key).value_or(kInitialHeight) : kInitialHeight)),
      m_frame(new DiagramFrame(m_web, DiagramFrame::kInset, this)), m_error(new QLabel(m_frame)),
      m_sourceToggle(new QToolButton(this)), m_sourceText(new QLabel(source, this))
{
    QVBoxLayout *column = diagramlook::stackView(this, QStringLiteral("Mermaid diagram"), m_chrome, m_frame);

    diagramlook::prepareErrorLabel(m_error);
    m_frame->installEventFilter(this);

    m_sourceToggle->setObjectName(QStringLiteral("diagram.sourceToggle"));
    m_sourceToggle->setText(QStringLiteral("Source"));
    m_sourceToggle->setAccessibleName(QStringLiteral("Source"));
    m_sourceToggle->setCheckable(true);
    m_sourceToggle->setAutoRaise(true);
    m_sourceToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_sourceToggle->setArrowType(Qt::RightArrow);
    m_sourceToggle->setFont(QELTTheme::captionFont());
    m_sourceToggle->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    column->addWidget(m_sourceToggle, 0, Qt::AlignLeft);

    m_sourceText->setObjectName(QStringLiteral("diagram.source"));
    m_sourceText->setFont(QELTTheme::monoFont());
    m_sourceText->setTextFormat(Qt::PlainText);
    m_sourceText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_sourceText->setWordWrap(true);
    m_sourceText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_sourceText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_sourceText->hide();
    column->addWidget(m_sourceText);
    connect(m_sourceToggle, &QToolButton::toggled, this, [this](bool open) {
        m_sourceToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_sourceText->setVisible(open);
    });

    connect(m_web, &DiagramWebView::reportedHeightChanged, this, [this](double height) {
        if (m_heights)
            m_heights->remember(m_key, height);
        applyHeight(height);
    });
    connect(m_web, &DiagramWebView::errorTextChanged, this, &MermaidDiagramView::applyError);
    connect(&theme, &ThemeStore::paletteChanged, this, &MermaidDiagramView::applyPalette);
    applyHeight(m_web->reportedHeight());
    applyPalette();
}

void MermaidDiagramView::setClipboard(Clipboard &clipboard)
{
    m_chrome->setClipboard(clipboard);
}

QWidget *MermaidDiagramView::diagramArea() const
{
    return m_frame;
}

void MermaidDiagramView::applyPalette()
{
    const ThemePalette &palette = m_theme.palette();
    const bool dark = palette.colorScheme == ColorScheme::dark;
    m_frame->setColours(diagramlook::pageBackground(dark), palette.hairline);
    styleError();
    diagramlook::setTextColour(m_sourceToggle, palette.textMuted);
    diagramlook::setTextColour(m_sourceText, palette.textMuted);
    m_web->setPage(DiagramWebView::Kind::mermaid, m_source, dark);
}

void MermaidDiagramView::applyHeight(double height)
{
    m_frame->setFixedHeight(int(std::ceil(std::max(height, kMinimumShownHeight))));
}

void MermaidDiagramView::styleError()
{
    // A style sheet is dear to apply, and a reply can hold hundreds of
    // diagrams: only a message shown gets it.
    if (m_error->text().isEmpty())
        return;
    const QString style = diagramlook::errorOverlayStyle(m_theme.palette());
    if (m_error->styleSheet() != style)
        m_error->setStyleSheet(style);
}

void MermaidDiagramView::applyError(const QString &text)
{
    m_error->setText(text);
    styleError();
    m_error->setVisible(!text.isEmpty());
    placeError();
}

void MermaidDiagramView::placeError()
{
    if (m_error->isHidden())
        return;
    // As wide as its longest line, up to the box less its margins; a
    // wrapped label would otherwise pick a narrow width of its own.
    constexpr int kMargin = spacing::kRow;
    constexpr int kPadding = 8; // the label's own, in its style sheet
    const int available = std::max(0, m_frame->width() - 2 * kMargin);
    int natural = 0;
    for (const QString &line : m_error->text().split(u'\n'))
        natural = std::max(natural, m_error->fontMetrics().horizontalAdvance(line));
    const int width = std::min(available, natural + 2 * kPadding + 2);
    m_error->resize(width, m_error->heightForWidth(width));
    m_error->move(kMargin, kMargin);
    m_error->raise();
}

bool MermaidDiagramView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_frame && event->type() == QEvent::Resize)
        placeError();
    return QWidget::eventFilter(watched, event);
}

} // namespace qelt
