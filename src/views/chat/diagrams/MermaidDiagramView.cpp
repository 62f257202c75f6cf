#include "views/chat/diagrams/MermaidDiagramView.h"

#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/chat/diagrams/DiagramChrome.h"
#include "views/chat/diagrams/DiagramFrame.h"
#include "views/chat/diagrams/DiagramLook.h"
#include "views/chat/diagrams/DiagramPictureView.h"

#include <QEvent>
#include <QLabel>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <optional>
#include <utility>

namespace qelt {

namespace {

constexpr char kTitle[] = "Mermaid";

QToolButton *makeSourceToggle(QWidget *parent)
{
    auto *toggle = new QToolButton(parent);
    toggle->setObjectName(QStringLiteral("diagram.sourceToggle"));
    toggle->setText(QStringLiteral("Source"));
    toggle->setAccessibleName(QStringLiteral("Source"));
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setFont(QELTTheme::captionFont());
    toggle->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    return toggle;
}

struct RowHeights
{
    int chrome = 0;
    int toggle = 0;
};

// The header row's and the source toggle's heights, read once off a pair
// made and never shown: their fonts and style are the same for every view.
RowHeights rowHeights(const ThemeStore &theme)
{
    static std::optional<RowHeights> measured;
    if (!measured) {
        QWidget holder;
        auto *chrome = new DiagramChrome(theme, QString::fromLatin1(kTitle), QString(), &holder);
        QToolButton *toggle = makeSourceToggle(&holder);
        holder.ensurePolished();
        measured = RowHeights{chrome->sizeHint().height(), toggle->sizeHint().height()};
    }
    return *measured;
}

} // namespace

MermaidDiagramView::MermaidDiagramView(const ThemeStore &theme, const QString &source, DiagramHeights *heights,
                                       DiagramKey key, QWidget *parent)
    : QWidget(parent), m_theme(theme), m_source(source), m_heights(heights), m_key(key),
      m_web(new DiagramPictureView(heights ? heights->height(key).value_or(kInitialHeight) : kInitialHeight)),
      m_frame(new DiagramFrame(m_web, DiagramFrame::kInset, this))
{
    m_chromeSpace = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_toggleSpace = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    QVBoxLayout *column = diagramlook::stackView(this, QStringLiteral("Mermaid diagram"), m_chromeSpace, m_frame);
    column->addItem(m_toggleSpace);
    // A column puts no spacing beside a space: each carries its own.
    const RowHeights rows = rowHeights(theme);
    m_chromeSpace->changeSize(0, rows.chrome + column->spacing(), QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_toggleSpace->changeSize(0, rows.toggle + column->spacing(), QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_frame->installEventFilter(this);

    connect(m_web, &DiagramPictureView::reportedHeightChanged, this, [this](double height) {
        if (m_heights)
            m_heights->remember(m_key, height);
        applyHeight(height);
    });
    connect(m_web, &DiagramPictureView::errorTextChanged, this, &MermaidDiagramView::applyError);
    connect(m_web, &DiagramPictureView::cameNear, this, &MermaidDiagramView::makeParts);
    connect(&theme, &ThemeStore::paletteChanged, this, &MermaidDiagramView::applyPalette);
    applyHeight(m_web->reportedHeight());
    applyPalette();
}

void MermaidDiagramView::makeParts()
{
    if (m_chrome)
        return;
    auto *column = static_cast<QVBoxLayout *>(layout());
    m_chrome = new DiagramChrome(m_theme, QString::fromLatin1(kTitle), m_source, this);
    if (m_clipboard)
        m_chrome->setClipboard(*m_clipboard);
    column->removeItem(m_chromeSpace);
    delete std::exchange(m_chromeSpace, nullptr);
    column->insertWidget(0, m_chrome);

    m_error = new QLabel(m_frame);
    diagramlook::prepareErrorLabel(m_error);

    m_sourceToggle = makeSourceToggle(this);
    const int toggleAt = column->indexOf(m_toggleSpace);
    column->removeItem(m_toggleSpace);
    delete std::exchange(m_toggleSpace, nullptr);
    column->insertWidget(toggleAt, m_sourceToggle, 0, Qt::AlignLeft);

    m_sourceText = new QLabel(m_source, this);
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

    applyPalette();
    applyError(m_web->errorText());
    // Shown at once, not on a later turn, so no frame paints the view without them.
    if (isVisible()) {
        m_chrome->show();
        m_sourceToggle->show();
    }
}

void MermaidDiagramView::setClipboard(Clipboard &clipboard)
{
    m_clipboard = &clipboard;
    if (m_chrome)
        m_chrome->setClipboard(clipboard);
}

DiagramChrome *MermaidDiagramView::chrome()
{
    makeParts();
    return m_chrome;
}

QLabel *MermaidDiagramView::errorLabel()
{
    makeParts();
    return m_error;
}

QToolButton *MermaidDiagramView::sourceToggle()
{
    makeParts();
    return m_sourceToggle;
}

QLabel *MermaidDiagramView::sourceText()
{
    makeParts();
    return m_sourceText;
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
    m_web->setPage(DiagramPictureView::Kind::mermaid, m_source, dark);
    if (!m_chrome)
        return;
    styleError();
    diagramlook::setTextColour(m_sourceToggle, palette.textMuted);
    diagramlook::setTextColour(m_sourceText, palette.textMuted);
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
    if (!m_chrome) {
        // Shown at once, wherever the view lies.
        if (!text.isEmpty())
            makeParts();
        return;
    }
    m_error->setText(text);
    styleError();
    m_error->setVisible(!text.isEmpty());
    placeError();
}

void MermaidDiagramView::placeError()
{
    if (!m_error || m_error->isHidden())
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

void MermaidDiagramView::paintEvent(QPaintEvent *)
{
    // Shown before the live views looked at it (or past the screen they
    // reckon with): its parts come on the next turn, not amid a paint.
    if (!m_chrome)
        QMetaObject::invokeMethod(this, &MermaidDiagramView::makeParts, Qt::QueuedConnection);
}

bool MermaidDiagramView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_frame && event->type() == QEvent::Resize)
        placeError();
    return QWidget::eventFilter(watched, event);
}

} // namespace qelt
