#pragma once

#include "models/content/MessageContentParser.h"

#include <QObject>

#include <functional>
#include <memory>

class QUrl;

namespace qelt {

class Clipboard;
class DiagramHeights;
class FileDialogs;
class ImageLoader;
class SvgLinkResolver;

// What the images and diagrams of finished replies share for the run: one
// image reader, one ".svg" link resolver, the diagrams' remembered heights and
// the desktop's clipboard and dialogs. Each part is made on first use, so a
// start with no such reply on screen pays nothing for them.
class ReplyMedia final : public QObject
{
    Q_OBJECT

public:
    // `generatedImagesDir` is asked when the first image is read.
    ReplyMedia(std::function<QString()> generatedImagesDir, Clipboard &clipboard, FileDialogs &fileDialogs,
               QObject *parent = nullptr);
    ~ReplyMedia() override;

    ImageLoader &images();
    SvgLinkResolver &svgLinks();
    DiagramHeights &diagramHeights();
    Clipboard &clipboard() const { return m_clipboard; }
    FileDialogs &fileDialogs() const { return m_fileDialogs; }

    // For the content parser: answers from what has been read, starting a read
    // of an unknown link; `svgLinkResolved` says when to parse again.
    MessageContentParser::SvgLinkReader svgLinkReader();
    // Changes whenever a link's answer arrives.
    quint64 svgLinkGeneration() const;

signals:
    void svgLinkResolved(const QUrl &url);

private:
    std::function<QString()> m_generatedImagesDir;
    Clipboard &m_clipboard;
    FileDialogs &m_fileDialogs;
    std::unique_ptr<ImageLoader> m_images;
    std::unique_ptr<SvgLinkResolver> m_svgLinks;
    std::unique_ptr<DiagramHeights> m_diagramHeights;
};

} // namespace qelt
