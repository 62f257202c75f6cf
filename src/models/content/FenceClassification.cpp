#include "models/content/MessageContentParser.h"

#include <QTextBoundaryFinder>

#include <array>
#include <limits>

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

// The first word, or its first `limit` characters and one more when it is
// longer: enough to tell it from any shorter word without walking a
// megabyte-long one.
QStringView firstWord(QStringView text, qsizetype limit = std::numeric_limits<qsizetype>::max() - 1)
{
    qsizetype from = 0;
    while (from < text.size() && text.at(from).isSpace())
        ++from;
    qsizetype to = from;
    while (to < text.size() && !text.at(to).isSpace() && to - from <= limit)
        ++to;
    return text.sliced(from, to - from);
}

constexpr qsizetype kLongestStarter = 18; // "requirementdiagram"

bool isDrawingCharacter(QChar c)
{
    switch (c.unicode()) {
    case '+': case '-': case '|': case '/': case '_': case '\\': case '<': case '>': case '^': case 'v': case '*':
        return true;
    default:
        // The box-drawing and block characters lie in U+2500 to U+259F.
        return c.unicode() >= 0x2500 && c.unicode() < 0x25A0 && drawingCharacters().first(48).contains(c);
    }
}

} // namespace

std::optional<MessageSegment> classifyFence(QStringView lang, QStringView body)
{
    const QString word = firstWord(lang).toString();
    if (word == u"mermaid" || word == u"mmd")
        return MessageSegment::mermaid(body.toString());
    if (word == u"svg")
        return MessageSegment::svg(cleanSvg(body.toString()));
    if (word == u"ascii" || word == u"asciiart" || word == u"asc" || word == u"figlet" || word == u"ansi")
        return MessageSegment::ascii(body.toString());
    if (word == u"xml") {
        const QStringView trimmed = body.trimmed();
        if (trimmed.first(std::min<qsizetype>(4, trimmed.size())).toString().toLower().startsWith(QLatin1StringView("<svg")))
            return MessageSegment::svg(cleanSvg(body.toString()));
        return std::nullopt;
    }
    if (word.isEmpty() || word == u"text" || word == u"plaintext")
        return autoDetect(body);
    return std::nullopt;
}

std::optional<MessageSegment> autoDetect(QStringView body)
{
    // Only the start decides the kind; a block may be megabytes long, so only
    // as much of it is lower-cased as the longest starter needs.
    const QStringView trimmed = body.trimmed();
    const QString head = trimmed.first(std::min<qsizetype>(trimmed.size(), kLongestStarter)).toString().toLower();
    if (head.startsWith(QLatin1StringView("<svg")))
        return MessageSegment::svg(cleanSvg(trimmed.toString()));
    for (QLatin1StringView starter : kMermaidStarters) {
        if (head.startsWith(starter))
            return MessageSegment::mermaid(trimmed.toString());
    }
    // Lower-casing never makes or removes white space, so the first word of
    // the lower-cased text is the lower-cased first word.
    const QStringView word = firstWord(trimmed, kLongestStarter);
    if (word.size() <= kLongestStarter) {
        const QString lowered = word.toString().toLower();
        for (QLatin1StringView keyword : kMermaidKeywords) {
            if (lowered == keyword)
                return MessageSegment::mermaid(trimmed.toString());
        }
    }
    if (looksLikeASCIIArt(trimmed))
        return MessageSegment::ascii(trimmed.toString());
    return std::nullopt;
}

bool looksLikeASCIIArt(QStringView text)
{
    // Characters are user-perceived: CR LF is one, and it does not end a line.
    struct Counts
    {
        qsizetype lines = 1;
        qsizetype characters = 0;
        qsizetype drawing = 0;
        qsizetype tableLines = 0;
        bool bar = false;
        bool rule = false;

        void endLine()
        {
            if (bar && rule)
                ++tableLines;
            bar = rule = false;
        }
        // One character that is a single code unit.
        void single(QChar c)
        {
            if (c == u'\n') {
                ++lines;
                endLine();
                return;
            }
            ++characters;
            if (isDrawingCharacter(c))
                ++drawing;
            bar = bar || c == u'|';
            rule = rule || c == u'-' || c == u'+' || c == u'_';
        }
    } counts;

    // Below U+0300 no character joins the next one into a grapheme, CR LF
    // aside, so such text is counted unit by unit; other text goes through
    // the boundary finder.
    bool simple = true;
    {
        // What each code unit below U+0100 is, looked up once.
        enum : quint8 { drawingChar = 1, barChar = 2, ruleChar = 4, lineFeed = 8, carriageReturn = 16 };
        static const std::array<quint8, 256> kinds = [] {
            std::array<quint8, 256> table{};
            for (int c = 0; c < 256; ++c) {
                table[c] = (isDrawingCharacter(QChar(c)) ? drawingChar : 0) | (c == '|' ? barChar : 0) |
                           (c == '-' || c == '+' || c == '_' ? ruleChar : 0) | (c == '\n' ? lineFeed : 0) |
                           (c == '\r' ? carriageReturn : 0);
            }
            return table;
        }();
        const char16_t *units = text.utf16();
        const qsizetype size = text.size();
        for (qsizetype i = 0; i < size; ++i) {
            if (units[i] >= 0x300) {
                simple = false;
                break;
            }
            const quint8 kind = units[i] < 0x100 ? kinds[units[i]] : 0;
            if (kind == 0) {
                ++counts.characters;
            } else if (kind & lineFeed) {
                ++counts.lines;
                counts.endLine();
            } else if ((kind & carriageReturn) && i + 1 < size && units[i + 1] == u'\n') {
                ++counts.characters; // CR LF: one character, no line end
                ++i;
            } else {
                counts.single(QChar(units[i]));
            }
        }
    }
    if (!simple) {
        counts = Counts();
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
        qsizetype start = 0;
        for (qsizetype end = finder.toNextBoundary(); end > 0; start = end, end = finder.toNextBoundary()) {
            if (end - start == 1)
                counts.single(text[start]);
            else
                ++counts.characters;
        }
    }
    counts.endLine();
    if (counts.lines < 3 || counts.characters <= 23)
        return false;
    if (double(counts.drawing) / double(counts.characters) >= 0.12)
        return true;
    return counts.tableLines > 2;
}

} // namespace qelt::MessageContentParser
