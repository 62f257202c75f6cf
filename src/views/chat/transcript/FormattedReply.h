#pragma once

#include "models/content/AssistantReadableText.h"
#include "models/content/MessageSegment.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QThread;

namespace qelt {

class ReplyMedia;

// A finished reply ready to lay out: its segments and, for each text
// segment, its lines with math rewritten and inline Markdown applied.
struct FormattedReply
{
    using Line = QList<AssistantReadableText::TextRun>; // empty: a blank line

    struct Part
    {
        MessageSegment segment;
        // Text segments only: read from the segment when first asked for,
        // so a reply laid out a part at a time reads it a part at a time.
        const QList<Line> &lines() const;
        bool linesRead() const { return m_lines.has_value(); }
        // Lines read elsewhere, a few at a time.
        void keepLines(QList<Line> lines) const { m_lines = std::move(lines); }

    private:
        mutable std::optional<QList<Line>> m_lines;
    };
    QList<Part> parts;

    // Of the replies no view holds, the cache keeps at most this many
    // characters of content (a few of the latest replies).
    static constexpr qsizetype kSpareCharacters = 2 * 1024 * 1024;

    // From a cache kept per content string, so laying a reply out again does
    // not parse it again: a reply held stays in it, and a small bound of
    // others. Holders give theirs back through letGo().
    // ".svg" image links are answered from `media`'s resolver (none: they stay images).
    static std::shared_ptr<const FormattedReply> of(const QString &content, ReplyMedia *media = nullptr);
    // The cached reply for a content string, or none (nothing is parsed).
    static std::shared_ptr<const FormattedReply> cached(const QString &content, ReplyMedia *media = nullptr);
    // Parses off the UI thread: every text segment's lines read as well, and
    // ".svg" links the parse met listed instead of answered (for the UI
    // thread to ask `media` about). Then `keep` puts it in the cache.
    struct Parsed
    {
        std::shared_ptr<FormattedReply> reply;
        QList<QUrl> svgLinksAsked;
    };
    static Parsed parseOffThread(const QString &content);
    static std::shared_ptr<const FormattedReply> keep(const QString &content, ReplyMedia *media,
                                                      std::shared_ptr<const FormattedReply> reply);
    // Drops `reply`, and from the cache whatever is beyond its bound then.
    static void letGo(std::shared_ptr<const FormattedReply> &reply);
    // How many times a content string was actually parsed, and the content
    // the cache holds now (for tests).
    static qsizetype parseCount();
    static qsizetype cachedCharacters();
    // The thread the latest parse ran on (for tests).
    static const QThread *lastParseThread();
    // The lines of one text segment: math rewritten, CRLF and CR read as line
    // feeds; a line stays whole however long its runs without white space.
    static QList<Line> textLines(const QString &text);
    // The same in two steps: the text's lines with math rewritten, then each
    // line's runs.
    static QStringList readableLines(const QString &text);
    static Line lineOf(const QString &readableLine);
    // Whether the line holds a run without white space too long to wrap at
    // word boundaries (AssistantMarkdownContent::kMaxRowChars): it is wrapped
    // anywhere instead.
    static bool breaksAnywhere(const Line &line);
};

} // namespace qelt
