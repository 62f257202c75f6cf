#pragma once

#include "models/content/MessageSegment.h"
#include "theme/Spacing.h"
#include "views/kit/ThemeColor.h"

#include <QStringList>
#include <QUuid>
#include <QWidget>

class QVBoxLayout;

namespace qelt {

class ReplyMedia;
class ThemeStore;

// The text of an assistant reply. While it streams: its raw lines, 3 px
// apart, a blank line an 8-px gap, no Markdown. Once complete: the reply's
// segments 10 px apart, each text segment one formatted text block (inline
// Markdown, readable math), every other segment its own view.
class AssistantMarkdownContent final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kLineSpacing = spacing::kLine;
    static constexpr int kBlankLineHeight = 8;
    static constexpr int kSegmentSpacing = spacing::kGroup;
    // A finished line with a longer run that holds no white space is wrapped
    // anywhere; a streaming one is shown as several rows (see splitUnbrokenRuns).
    static constexpr qsizetype kMaxRowChars = 2000;
    // A streaming text keeps at most twice this many rows in its own column;
    // older ones move, this many at a time, into a sealed group laid out on
    // its own, so an update lays out the rows near the end, not all of them.
    static constexpr qsizetype kSealedRows = 64;

    AssistantMarkdownContent(const ThemeStore &theme, const QString &content, const ThemeColor &textColor,
                             bool streaming, QWidget *parent = nullptr);

    // Rows keep their position: only the rows that differ are set again.
    // Switching between streaming and formatted replaces every row.
    void setContent(const QString &content, bool streaming);
    // The message the reply belongs to, for the segment views' own state.
    void setMessageID(const QUuid &id);
    QUuid messageID() const { return m_messageID; }
    // What images and diagrams read and remember through; without it images
    // show their caption and ".svg" links stay images.
    void setReplyMedia(ReplyMedia *media);

    QString content() const { return m_content; }
    bool isStreaming() const { return m_streaming; }
    // The text lines as laid out, one entry per line; blank lines are empty.
    // Formatted: the lines of the text segments, in order.
    QStringList shownLines() const;
    // One widget per row (streaming) or per segment (formatted), in order;
    // a streaming row may stand in a sealed group.
    QList<QWidget *> rows() const { return m_rows; }
    qsizetype sealedGroupCount() const { return m_sealed.size(); }

    // The rows a streaming text gives, overlong runs in pieces (or, formatted,
    // the plain lines of a text segment, whole).
    static QStringList lines(const QString &content, bool streaming);
    static bool isBlankLine(const QString &line);

private:
    void showStreaming();
    // Shows the rows put in while on screen, all before any layout pass.
    void showRowsPut();
    void showFormatted();
    void placeRow(qsizetype index, QWidget *next);
    void dropRowsFrom(qsizetype count);
    // Streaming: moves older rows into sealed groups; drops the groups.
    void sealOlderRows();
    void dropSealed();
    void svgLinkResolved(const QUrl &url);
    QWidget *row(qsizetype index, const QString &line);

    const ThemeStore &m_theme;
    ThemeColor m_textColor;
    QString m_content;
    bool m_streaming = false;
    bool m_shown = false;
    QUuid m_messageID;
    ReplyMedia *m_media = nullptr;
    QVBoxLayout *m_column;
    QList<QWidget *> m_rows;
    QList<QWidget *> m_sealed; // streaming: groups holding m_rows' first m_sealedRows
    qsizetype m_sealedRows = 0;
    QList<MessageSegment> m_segments; // formatted: what each row shows
};

} // namespace qelt
