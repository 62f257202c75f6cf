#include "views/chat/transcript/FormattedReply.h"

#include "models/content/MessageContentParser.h"
#include "models/content/SvgLinkCache.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/chat/transcript/UnbrokenRuns.h"

#include <QHash>

namespace qelt {

namespace {

// A few replies on screen at once are laid out again and again; anything
// older is cheap to parse again when it comes back.
constexpr qsizetype kCachedReplies = 48;
constexpr qsizetype kCachedCharacters = 16 * 1024 * 1024;

struct Cache
{
    QHash<QString, std::shared_ptr<const FormattedReply>> replies;
    QList<QString> order; // least recently used first
    qsizetype characters = 0;
    qsizetype parses = 0;
    quint64 svgGeneration = 0; // of the SVG link texts the entries were parsed with

    void evictBeyondLimits()
    {
        while (!order.isEmpty() && (order.size() > kCachedReplies || characters > kCachedCharacters)) {
            const QString oldest = order.takeFirst();
            characters -= oldest.size();
            replies.remove(oldest);
        }
    }
};

Cache &cache()
{
    static Cache instance;
    return instance;
}

std::shared_ptr<const FormattedReply> parse(const QString &content)
{
    auto reply = std::make_shared<FormattedReply>();
    for (MessageSegment &segment : MessageContentParser::segments(content, SvgLinkCache::shared().reader())) {
        FormattedReply::Part part{std::move(segment), {}};
        if (part.segment.kind == MessageSegment::Kind::text)
            part.lines = FormattedReply::textLines(part.segment.text);
        reply->parts.append(std::move(part));
    }
    return reply;
}

} // namespace

QList<FormattedReply::Line> FormattedReply::textLines(const QString &text)
{
    QString readable = AssistantReadableText::demathify(text);
    readable.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    readable.replace(u'\r', u'\n');
    QList<Line> lines;
    for (const QString &line : readable.split(u'\n')) {
        for (const QString &piece : splitUnbrokenRuns(line, AssistantMarkdownContent::kMaxRowChars)) {
            if (AssistantMarkdownContent::isBlankLine(piece))
                lines.append(Line{});
            else
                lines.append(AssistantReadableText::attributedLine(piece));
        }
    }
    return lines;
}

std::shared_ptr<const FormattedReply> FormattedReply::of(const QString &content)
{
    Cache &c = cache();
    if (c.svgGeneration != SvgLinkCache::shared().generation()) {
        // A ".svg" link may read differently now.
        c = Cache{{}, {}, 0, c.parses, SvgLinkCache::shared().generation()};
    }
    if (const auto found = c.replies.constFind(content); found != c.replies.constEnd()) {
        c.order.removeOne(content);
        c.order.append(content);
        return *found;
    }
    ++c.parses;
    auto reply = parse(content);
    c.replies.insert(content, reply);
    c.order.append(content);
    c.characters += content.size();
    c.evictBeyondLimits();
    return reply;
}

qsizetype FormattedReply::parseCount()
{
    return cache().parses;
}

} // namespace qelt
