#include "views/chat/diagrams/SVGDiagramView.h"

#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/chat/diagrams/DiagramChrome.h"
#include "views/chat/diagrams/DiagramFrame.h"
#include "views/chat/diagrams/DiagramLook.h"
#include "views/chat/diagrams/DiagramPictureView.h"

#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace qelt {

SVGDiagramView::SVGDiagramView(const ThemeStore &theme, const QString &source, DiagramHeights *heights,
                               DiagramKey key, QWidget *parent)
    : QWidget(parent), m_theme(theme), m_source(source), m_heights(heights), m_key(key),
      m_chrome(new DiagramChrome(theme, QStringLiteral("SVG"), source, this)),
      m_web(new DiagramPictureView(heights ? heights->height(key).value_or(kInitialHeight) : kInitialHeight)),
      m_frame(new DiagramFrame(m_web, DiagramFrame::kInset, this)), m_error(new QLabel(this))
{
    QVBoxLayout *column = diagramlook::stackView(this, QStringLiteral("SVG diagram"), m_chrome, m_frame);

    diagramlook::prepareErrorLabel(m_error);
    column->addWidget(m_error);

    connect(m_web, &DiagramPictureView::reportedHeightChanged, this, [this](double height) {
        if (m_heights)
            m_heights->remember(m_key, height);
        applyHeight(height);
    });
    connect(m_web, &DiagramPictureView::errorTextChanged, this, [this](const QString &text) {
        m_error->setText(text);
        m_error->setVisible(!text.isEmpty());
    });
    connect(&theme, &ThemeStore::paletteChanged, this, &SVGDiagramView::applyPalette);
    applyHeight(m_web->reportedHeight());
    applyPalette();
}

void SVGDiagramView::setClipboard(Clipboard &clipboard)
{
    m_chrome->setClipboard(clipboard);
}

QWidget *SVGDiagramView::diagramArea() const
{
    return m_frame;
}

void SVGDiagramView::applyPalette()
{
    const ThemePalette &palette = m_theme.palette();
    const bool dark = palette.colorScheme == ColorScheme::dark;
    m_frame->setColours(diagramlook::pageBackground(dark), palette.hairline);
    diagramlook::setTextColour(m_error, palette.danger);
    m_web->setPage(DiagramPictureView::Kind::svg, m_source, dark);
}

void SVGDiagramView::applyHeight(double height)
{
    m_frame->setFixedHeight(int(std::ceil(std::max(height, kMinimumShownHeight))));
}

} // namespace qelt
