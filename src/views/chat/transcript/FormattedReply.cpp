#include "views/chat/transcript/FormattedReply.h"

#include "models/content/MessageContentParser.h"
#include "views/chat/ReplyMedia.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/chat/transcript/UnbrokenRuns.h"

#include <QHash>
#include <QThread>

#include <atomic>

namespace qelt {

namespace {

// Replies some view still shows are kept whatever their size; of the others
// only a few of the latest, so a reply scrolled past and back, or shown in
// another view, is not parsed again, while the replies of chats gone by are
// given back.
constexpr qsizetype kSpareReplies = 16;

struct Cache
{
    QHash<QString, std::shared_ptr<const FormattedReply>> replies;
    QList<QString> order; // least recently used first
    qsizetype parses = 0;
    // Whose ".svg" link answers the entries were parsed with, and how many there were.
    const ReplyMedia *media = nullptr;
    quint64 svgGeneration = 0;

    static bool inUse(const std::shared_ptr<const FormattedReply> &reply) { return reply.use_count() > 1; }

    void evictBeyondLimits()
    {
        // Newest first: the spares that fit stay, older ones go.
        qsizetype spares = 0;
        qsizetype spareCharacters = 0;
        for (qsizetype i = order.size() - 1; i >= 0; --i) {
            const auto found = replies.constFind(order.at(i));
            if (inUse(*found))
                continue;
            const qsizetype size = order.at(i).size();
            if (spares < kSpareReplies && spareCharacters + size <= FormattedReply::kSpareCharacters) {
                ++spares;
                spareCharacters += size;
                continue;
            }
            replies.erase(found);
            order.removeAt(i);
        }
    }
};

std::atomic<const QThread *> lastParser{nullptr};

Cache &cache()
{
    static Cache instance;
    return instance;
}

std::shared_ptr<const FormattedReply> parse(const QString &content, ReplyMedia *media)
{
    lastParser = QThread::currentThread();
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
        c = Cache{{}, {}, c.parses, media, generation};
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
    c.evictBeyondLimits();
    return reply;
}

void FormattedReply::letGo(std::shared_ptr<const FormattedReply> &reply)
{
    if (!reply)
        return;
    reply.reset();
    cache().evictBeyondLimits();
}

qsizetype FormattedReply::cachedCharacters()
{
    qsizetype characters = 0;
    for (const QString &content : std::as_const(cache().order))
        characters += content.size();
    return characters;
}

std::shared_ptr<const FormattedReply> FormattedReply::of(const QString &content, ReplyMedia *media)
{
    if (auto found = cached(content, media))
        return found;
    return keep(content, media, parse(content, media));
}

FormattedReply::Parsed FormattedReply::parseOffThread(const QString &content)
{
    lastParser = QThread::currentThread();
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

const QThread *FormattedReply::lastParseThread()
{
    return lastParser;
}

qsizetype FormattedReply::parseCount()
{
    return cache().parses;
}

} // namespace qelt
