#include "views/chat/transcript/SegmentViews.h"

#include "theme/ThemeApplier.h"
#include "views/chat/ReplyMedia.h"
#include "views/chat/diagrams/ASCIIArtView.h"
#include "views/chat/diagrams/DiagramHeights.h"
#include "views/chat/diagrams/MermaidDiagramView.h"
#include "views/chat/diagrams/SVGDiagramView.h"
#include "views/chat/images/MarkdownImageView.h"
#include "views/chat/transcript/TranscriptText.h"

#include <QFontDatabase>
#include <QVBoxLayout>

namespace qelt {

namespace {

QFont monospaced()
{
    return QELTTheme::monoFont(QELTTheme::compactFont());
}

QString kindName(MessageSegment::Kind kind)
{
    switch (kind) {
    case MessageSegment::Kind::image: return QStringLiteral("Image");
    case MessageSegment::Kind::mermaid: return QStringLiteral("Mermaid diagram");
    case MessageSegment::Kind::svg: return QStringLiteral("SVG diagram");
    case MessageSegment::Kind::ascii: return QStringLiteral("ASCII diagram");
    case MessageSegment::Kind::text: break;
    }
    return QStringLiteral("Text");
}

} // namespace

QWidget *createSegmentView(const MessageSegment &segment, const SegmentViewContext &context, QWidget *parent)
{
    const ThemeStore &theme = *context.theme;
    ReplyMedia *media = context.media;
    DiagramHeights *heights = media ? &media->diagramHeights() : nullptr;
    const DiagramKey key{context.messageID, context.index};
    switch (segment.kind) {
    case MessageSegment::Kind::image:
        if (!media)
            break;
        return new MarkdownImageView(theme, MessageImageServices{&media->images(), &media->clipboard(), &media->fileDialogs()},
                                     segment.url, segment.alt, parent);
    case MessageSegment::Kind::mermaid: {
        auto *view = new MermaidDiagramView(theme, segment.text, heights, key, parent);
        if (media)
            view->setClipboard(media->clipboard());
        return view;
    }
    case MessageSegment::Kind::svg: {
        auto *view = new SVGDiagramView(theme, segment.text, heights, key, parent);
        if (media)
            view->setClipboard(media->clipboard());
        return view;
    }
    case MessageSegment::Kind::ascii: {
        auto *view = new ASCIIArtView(theme, segment.text, parent);
        if (media)
            view->setClipboard(media->clipboard());
        return view;
    }
    case MessageSegment::Kind::text:
        break;
    }
    return new SegmentPlaceholder(segment, theme, parent);
}

SegmentPlaceholder::SegmentPlaceholder(const MessageSegment &segment, const ThemeStore &theme, QWidget *parent)
    : QWidget(parent), m_segment(segment)
{
    setObjectName(QStringLiteral("segmentPlaceholder"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    if (segment.kind == MessageSegment::Kind::image) {
        const QString caption = segment.alt.isEmpty() ? segment.url.left(200) : segment.alt;
        m_text = new TranscriptText(theme, &ThemePalette::textMuted, QELTTheme::captionFont(), this);
        m_text->setPlainText(caption);
    } else {
        m_text = new TranscriptText(theme, &ThemePalette::assistantText, monospaced(), this);
        m_text->setPlainText(segment.text);
    }
    m_text->setObjectName(QStringLiteral("segmentPlaceholder.text"));
    setAccessibleName(kindName(segment.kind));
    column->addWidget(m_text);
}

QString SegmentPlaceholder::shownText() const
{
    return m_text->text();
}

} // namespace qelt
