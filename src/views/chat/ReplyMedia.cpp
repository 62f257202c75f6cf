#include "views/chat/ReplyMedia.h"

#include "services/ImageLoader.h"
#include "services/SvgLinkResolver.h"
#include "views/chat/diagrams/DiagramHeights.h"

namespace qelt {

ReplyMedia::ReplyMedia(std::function<QString()> generatedImagesDir, Clipboard &clipboard, FileDialogs &fileDialogs,
                       QObject *parent)
    : QObject(parent), m_generatedImagesDir(std::move(generatedImagesDir)), m_clipboard(clipboard),
      m_fileDialogs(fileDialogs)
{
}

ReplyMedia::~ReplyMedia()
{
    // The resolver reads through the image reader: it goes first.
    m_svgLinks.reset();
    m_images.reset();
}

ImageLoader &ReplyMedia::images()
{
    if (!m_images)
        m_images = std::make_unique<ImageLoader>(m_generatedImagesDir());
    return *m_images;
}

SvgLinkResolver &ReplyMedia::svgLinks()
{
    if (!m_svgLinks) {
        m_svgLinks = std::make_unique<SvgLinkResolver>(images());
        connect(m_svgLinks.get(), &SvgLinkResolver::resolved, this, &ReplyMedia::svgLinkResolved);
    }
    return *m_svgLinks;
}

DiagramHeights &ReplyMedia::diagramHeights()
{
    if (!m_diagramHeights)
        m_diagramHeights = std::make_unique<DiagramHeights>();
    return *m_diagramHeights;
}

MessageContentParser::SvgLinkReader ReplyMedia::svgLinkReader()
{
    return [this](const QUrl &url) { return svgLinks().cachedSvg(url); };
}

quint64 ReplyMedia::svgLinkGeneration() const
{
    return m_svgLinks ? m_svgLinks->generation() : 0;
}

} // namespace qelt
