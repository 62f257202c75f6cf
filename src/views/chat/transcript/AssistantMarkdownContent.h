#pragma once

#include "models/content/AssistantReadableText.h"
#include "models/content/MessageSegment.h"
#include "theme/Spacing.h"
#include "views/chat/transcript/FormattedReply.h"
#include "views/kit/ThemeColor.h"

#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <memory>

class QElapsedTimer;
class QTimer;
class QVBoxLayout;

namespace qelt {

class ReplyMedia;
class ThemeStore;

// The text of an assistant reply. While it streams: one plain-text document
// that grows at its end, its lines 3 px apart, a blank line an 8-px gap, no
// Markdown. Once complete: the reply's segments 10 px apart, each text
// segment one formatted text block (inline Markdown, readable math), every
// other segment its own view.
class AssistantMarkdownContent final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kLineSpacing = spacing::kLine;
    static constexpr int kBlankLineHeight = 8;
    static constexpr int kSegmentSpacing = spacing::kGroup;
    // A line with a longer run that holds no white space is wrapped
    // anywhere once finished; while streaming it shows collapsed.
    static constexpr qsizetype kMaxRowChars = 2000;

    AssistantMarkdownContent(const ThemeStore &theme, const QString &content, const ThemeColor &textColor,
                             bool streaming, QWidget *parent = nullptr);
    ~AssistantMarkdownContent() override;

    // Streaming: text that only grew is appended. Formatted: parts keep their
    // position; only those that differ are set again. Switching between
    // streaming and formatted replaces every part.
    void setContent(const QString &content, bool streaming);
    // The message the reply belongs to, for the segment views' own state.
    void setMessageID(const QUuid &id);
    // Another message, or the same one again: its id and text, formatted once.
    void setMessage(const QUuid &id, const QString &content, bool streaming);
    QUuid messageID() const { return m_messageID; }
    // What images and diagrams read and remember through; without it images
    // show their caption and ".svg" links stay images.
    void setReplyMedia(ReplyMedia *media);
    // Lays its long texts out a slice at a time, from the top (see ReplyTextView).
    void setPacedLayout(bool paced);
    // A long text is formatted on a later turn of the event loop, one text a
    // turn, so long answers shown together never hold the window for all of
    // them at once.
    void setFormatOnLaterTurns(bool later) { m_formatLater = later; }
    // With later turns: the parts are made out of sight and put in together
    // once all are made; until then what was shown stays (the streamed text).
    void setShowWhenFormatted(bool whole) { m_showWhole = whole; }

    QString content() const { return m_content; }
    // Formatting waits for a later turn of the event loop, or goes on there.
    bool isFormatPending() const { return m_formatQueued || m_parsing; }
    bool isStreaming() const { return m_streaming; }
    // The text lines as laid out, one entry per line; blank lines are empty.
    // Formatted: the lines of the text segments, in order.
    QStringList shownLines() const;
    // One widget while streaming, one per segment once formatted, in order.
    QList<QWidget *> rows() const { return m_rows; }

    // The plain lines of a text, whole, carriage returns dropped (streaming)
    // or read as line feeds (formatted).
    static QStringList lines(const QString &content, bool streaming);
    static bool isBlankLine(const QString &line);
    // What a view made out of sight shows of a text until its formatted
    // parts take its place: the text, or its start when long.
    QString textMeanwhile(const QString &content) const;

private:
    void showStreaming();
    // Shows the parts put in while on screen, all before any layout pass.
    void showRowsPut();
    void showFormatted();
    // The text as streamed, until the formatted parts made out of sight are in.
    void showTextMeanwhile();
    // Formats the parts from the next one on; with `budgetNs`, stops after
    // the part that passes it. Whether all are shown.
    bool formatParts(qint64 budgetNs);
    // The next part, a long text, a few lines at a time: whether all is in.
    bool formatLongText(const QElapsedTimer &clock, qint64 budgetNs);
    void forgetFormatting();
    void refreshFormatted();
    static void formatNextQueued();
    static QTimer *formatTurn();
    void placeRow(qsizetype index, QWidget *next);
    // The row being made at `index`: on screen, or out of sight.
    QWidget *rowBeingMade(qsizetype index) const;
    void putRow(qsizetype index, QWidget *next);
    void putAsideRowsIn();
    // Whether the rows made out of sight are laid out at the width they
    // will show at (their layout begins here).
    bool asideRowsLaidOut() const;
    void pace(QWidget *row) const;
    void dropRowsFrom(qsizetype count);
    void svgLinkResolved(const QUrl &url);

    const ThemeStore &m_theme;
    ThemeColor m_textColor;
    QString m_content;
    bool m_streaming = false;
    bool m_shown = false;
    bool m_paced = false;
    bool m_formatLater = false;
    bool m_showWhole = false;
    bool m_formatQueued = false;
    QUuid m_messageID;
    ReplyMedia *m_media = nullptr;
    QVBoxLayout *m_column;
    QList<QWidget *> m_rows;
    QList<MessageSegment> m_segments; // formatted: what each row shows
    // Formatted on later turns: the reply being shown, and its next part;
    // a long text part is read and built a few lines a turn.
    std::shared_ptr<const FormattedReply> m_formatting;
    // The reply the formatted rows show, held so the parse cache keeps it.
    std::shared_ptr<const FormattedReply> m_reply;
    qsizetype m_nextPart = 0;
    // Made out of sight: the new rows, put in together when all are made.
    bool m_aside = false;
    QList<QWidget *> m_asideRows;
    QWidget *m_asideHolder = nullptr;
    QStringList m_partReadable;
    QList<QList<AssistantReadableText::TextRun>> m_partLines;
    bool m_partBuilding = false;
    // A long reply is parsed off the UI thread; its result is taken only
    // for the parse asked for last.
    quint64 m_parses = 0;
    bool m_parsing = false;
    void parseOffThread();
    void parsed(quint64 serial, const QString &content, const FormattedReply::Parsed &result);
};

} // namespace qelt
