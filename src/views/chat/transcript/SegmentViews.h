#pragma once

#include "models/content/MessageSegment.h"

#include <QUuid>
#include <QWidget>

namespace qelt {

class ReplyMedia;
class ThemeStore;

// What a segment's view is made with and may key its display state by.
struct SegmentViewContext
{
    const ThemeStore *theme = nullptr;
    QUuid messageID; // null outside the transcript
    int index = 0;   // the segment's position in the reply
    ReplyMedia *media = nullptr; // none: images show their caption only
};

// The view of an image, Mermaid, SVG or ASCII segment of a finished reply.
QWidget *createSegmentView(const MessageSegment &segment, const SegmentViewContext &context, QWidget *parent);

// An image's caption where nothing can read the image.
class SegmentPlaceholder final : public QWidget
{
    Q_OBJECT

public:
    SegmentPlaceholder(const MessageSegment &segment, const ThemeStore &theme, QWidget *parent = nullptr);

    const MessageSegment &segment() const { return m_segment; }
    // The text it shows.
    QString shownText() const;

private:
    MessageSegment m_segment;
    class TranscriptText *m_text;
};

} // namespace qelt
