#include "views/chat/transcript/FormattedReply.h"

#include "models/content/MessageContentParser.h"
#include "views/chat/ReplyMedia.h"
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
    // Whose ".svg" link answers the entries were parsed with, and how many there were.
    const ReplyMedia *media = nullptr;
    quint64 svgGeneration = 0;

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

std::shared_ptr<const FormattedReply> parse(const QString &content, ReplyMedia *media)
{
    auto reply = std::make_shared<FormattedReply>();
    const MessageContentParser::SvgLinkReader reader = media ? media->svgLinkReader() : MessageContentParser::SvgLinkReader();
    for (MessageSegment &segment : MessageContentParser::segments(content, reader)) {
        FormattedReply::Part part;
        part.segment = std::move(segment);
        reply->parts.append(std::move(part));
    }
    return reply;
}

} // namespace

const QList<FormattedReply::Line> &FormattedReply::Part::lines() const
{
    if (!m_lines)
        m_lines = segment.kind == MessageSegment::Kind::text ? textLines(segment.text) : QList<Line>();
    return *m_lines;
}

QStringList FormattedReply::readableLines(const QString &text)
{
    QString readable = AssistantReadableText::demathify(text);
    readable.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    readable.replace(u'\r', u'\n');
    return readable.split(u'\n');
}

FormattedReply::Line FormattedReply::lineOf(const QString &readableLine)
{
    if (AssistantMarkdownContent::isBlankLine(readableLine))
        return Line{};
    return AssistantReadableText::attributedLine(readableLine);
}

QList<FormattedReply::Line> FormattedReply::textLines(const QString &text)
{
    QList<Line> lines;
    for (const QString &line : readableLines(text))
        lines.append(lineOf(line));
    return lines;
}

bool FormattedReply::breaksAnywhere(const Line &line)
{
    qsizetype size = 0;
    for (const AssistantReadableText::TextRun &run : line)
        size += run.text.size();
    if (size <= AssistantMarkdownContent::kMaxRowChars)
        return false;
    QString text;
    text.reserve(size);
    for (const AssistantReadableText::TextRun &run : line)
        text += run.text;
    return hasUnbrokenRun(text, AssistantMarkdownContent::kMaxRowChars);
}

std::shared_ptr<const FormattedReply> FormattedReply::cached(const QString &content, ReplyMedia *media)
{
    Cache &c = cache();
    const quint64 generation = media ? media->svgLinkGeneration() : 0;
    if (c.media != media || c.svgGeneration != generation) {
        // A ".svg" link may read differently now.
        c = Cache{{}, {}, 0, c.parses, media, generation};
    }
    if (const auto found = c.replies.constFind(content); found != c.replies.constEnd()) {
        c.order.removeOne(content);
        c.order.append(content);
        return *found;
    }
    return nullptr;
}

std::shared_ptr<const FormattedReply> FormattedReply::keep(const QString &content, ReplyMedia *media,
                                                           std::shared_ptr<const FormattedReply> reply)
{
    if (auto found = cached(content, media))
        return found;
    Cache &c = cache();
    ++c.parses;
    c.replies.insert(content, reply);
    c.order.append(content);
    c.characters += content.size();
    c.evictBeyondLimits();
    return reply;
}

std::shared_ptr<const FormattedReply> FormattedReply::of(const QString &content, ReplyMedia *media)
{
    if (auto found = cached(content, media))
        return found;
    return keep(content, media, parse(content, media));
}

FormattedReply::Parsed FormattedReply::parseOffThread(const QString &content)
{
    Parsed parsed;
    parsed.reply = std::make_shared<FormattedReply>();
    const auto ask = [&parsed](const QUrl &url) -> std::optional<QString> {
        parsed.svgLinksAsked.append(url);
        return std::nullopt;
    };
    for (MessageSegment &segment : MessageContentParser::segments(content, ask)) {
        Part part;
        part.segment = std::move(segment);
        (void)part.lines();
        parsed.reply->parts.append(std::move(part));
    }
    return parsed;
}

qsizetype FormattedReply::parseCount()
{
    return cache().parses;
}

} // namespace qelt
