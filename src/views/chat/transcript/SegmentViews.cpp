#include "views/chat/transcript/SegmentViews.h"

#include "theme/ThemeApplier.h"
#include "views/chat/transcript/TranscriptText.h"

#include <QFontDatabase>
#include <QVBoxLayout>

namespace qelt {

namespace {

QFont monospaced()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(QELTTheme::bodyFont().pixelSize() - 1);
    return font;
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
    return new SegmentPlaceholder(segment, *context.theme, parent);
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
