#include "models/content/MessageContentParser.h"

#include <QTextBoundaryFinder>

#include <array>

namespace qelt::MessageContentParser {

namespace {

// Tested in this order; a trailing blank or line feed is part of the entry.
constexpr std::array<QLatin1StringView, 21> kMermaidStarters{
    QLatin1StringView("graph "),        QLatin1StringView("graph\n"),        QLatin1StringView("flowchart "),
    QLatin1StringView("flowchart\n"),   QLatin1StringView("sequencediagram"), QLatin1StringView("classdiagram"),
    QLatin1StringView("statediagram"),  QLatin1StringView("erdiagram"),      QLatin1StringView("gantt"),
    QLatin1StringView("pie "),          QLatin1StringView("pie\n"),          QLatin1StringView("mindmap"),
    QLatin1StringView("timeline"),      QLatin1StringView("gitgraph"),       QLatin1StringView("journey"),
    QLatin1StringView("quadrantchart"), QLatin1StringView("sankey"),         QLatin1StringView("xychart"),
    QLatin1StringView("block-beta"),    QLatin1StringView("c4context"),      QLatin1StringView("requirementdiagram"),
};

constexpr std::array<QLatin1StringView, 16> kMermaidKeywords{
    QLatin1StringView("graph"),         QLatin1StringView("flowchart"),    QLatin1StringView("sequencediagram"),
    QLatin1StringView("classdiagram"),  QLatin1StringView("statediagram-v2"), QLatin1StringView("statediagram"),
    QLatin1StringView("erdiagram"),     QLatin1StringView("gantt"),        QLatin1StringView("pie"),
    QLatin1StringView("mindmap"),       QLatin1StringView("timeline"),     QLatin1StringView("gitgraph"),
    QLatin1StringView("journey"),       QLatin1StringView("quadrantchart"), QLatin1StringView("requirementdiagram"),
    QLatin1StringView("c4context"),
};

// 48 box-drawing and block characters, then eleven ASCII ones.
const QString &drawingCharacters()
{
    static const QString chars = QStringLiteral("┌┐└┘├┤┬┴┼─│╔╗╚╝╠╣╦╩╬═║┏┓┗┛┣┫┳┻╋━┃╭╮╰╯╱╲╳▀▄█▌▐░▒▓+-|/_\\<>^v*");
    return chars;
}

QString firstWord(const QString &text)
{
    qsizetype from = 0;
    while (from < text.size() && text.at(from).isSpace())
        ++from;
    qsizetype to = from;
    while (to < text.size() && !text.at(to).isSpace())
        ++to;
    return text.sliced(from, to - from);
}

// A user-perceived character that is exactly `c`.
bool isChar(QStringView grapheme, QChar c)
{
    return grapheme.size() == 1 && grapheme.front() == c;
}

} // namespace

std::optional<MessageSegment> classifyFence(const QString &lang, const QString &body)
{
    const QString word = firstWord(lang);
    if (word == u"mermaid" || word == u"mmd")
        return MessageSegment::mermaid(body);
    if (word == u"svg")
        return MessageSegment::svg(cleanSvg(body));
    if (word == u"ascii" || word == u"asciiart" || word == u"asc" || word == u"figlet" || word == u"ansi")
        return MessageSegment::ascii(body);
    if (word == u"xml") {
        if (body.trimmed().first(std::min<qsizetype>(4, body.trimmed().size())).toLower().startsWith(QLatin1StringView("<svg")))
            return MessageSegment::svg(cleanSvg(body));
        return std::nullopt;
    }
    if (word.isEmpty() || word == u"text" || word == u"plaintext")
        return autoDetect(body);
    return std::nullopt;
}

std::optional<MessageSegment> autoDetect(const QString &body)
{
    const QString trimmed = body.trimmed();
    const QString lower = trimmed.toLower();
    if (lower.startsWith(QLatin1StringView("<svg")))
        return MessageSegment::svg(cleanSvg(trimmed));
    for (QLatin1StringView starter : kMermaidStarters) {
        if (lower.startsWith(starter))
            return MessageSegment::mermaid(trimmed);
    }
    const QString word = firstWord(lower);
    for (QLatin1StringView keyword : kMermaidKeywords) {
        if (word == keyword)
            return MessageSegment::mermaid(trimmed);
    }
    if (looksLikeASCIIArt(trimmed))
        return MessageSegment::ascii(trimmed);
    return std::nullopt;
}

bool looksLikeASCIIArt(const QString &text)
{
    // Characters are user-perceived: CR LF is one, and it does not end a line.
    qsizetype lines = 1;
    qsizetype characters = 0;
    qsizetype drawing = 0;
    qsizetype tableLines = 0;
    bool bar = false;
    bool rule = false;
    auto endLine = [&] {
        if (bar && rule)
            ++tableLines;
        bar = rule = false;
    };
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end > 0; start = end, end = finder.toNextBoundary()) {
        const QStringView grapheme = QStringView(text).sliced(start, end - start);
        if (isChar(grapheme, u'\n')) {
            ++lines;
            endLine();
            continue;
        }
        ++characters;
        if (grapheme.size() == 1 && drawingCharacters().contains(grapheme.front()))
            ++drawing;
        bar = bar || isChar(grapheme, u'|');
        rule = rule || isChar(grapheme, u'-') || isChar(grapheme, u'+') || isChar(grapheme, u'_');
    }
    endLine();
    if (lines < 3 || characters <= 23)
        return false;
    if (double(drawing) / double(characters) >= 0.12)
        return true;
    return tableLines > 2;
}

} // namespace qelt::MessageContentParser
