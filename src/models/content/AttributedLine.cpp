#include "models/content/AssistantReadableText.h"

#include <QHash>
#include <QRegularExpression>

#include <md4c.h>

namespace qelt::AssistantReadableText {

namespace {

QString decodeEntity(QStringView entity)
{
    static const QHash<QString, QString> named{
        {QStringLiteral("&amp;"), QStringLiteral("&")},     {QStringLiteral("&lt;"), QStringLiteral("<")},
        {QStringLiteral("&gt;"), QStringLiteral(">")},      {QStringLiteral("&quot;"), QStringLiteral("\"")},
        {QStringLiteral("&apos;"), QStringLiteral("'")},    {QStringLiteral("&nbsp;"), QStringLiteral("\u00A0")},
        {QStringLiteral("&copy;"), QStringLiteral("©")},    {QStringLiteral("&reg;"), QStringLiteral("®")},
        {QStringLiteral("&trade;"), QStringLiteral("™")},   {QStringLiteral("&hellip;"), QStringLiteral("…")},
        {QStringLiteral("&mdash;"), QStringLiteral("—")},   {QStringLiteral("&ndash;"), QStringLiteral("–")},
        {QStringLiteral("&laquo;"), QStringLiteral("«")},   {QStringLiteral("&raquo;"), QStringLiteral("»")},
        {QStringLiteral("&times;"), QStringLiteral("×")},   {QStringLiteral("&divide;"), QStringLiteral("÷")},
        {QStringLiteral("&deg;"), QStringLiteral("°")},     {QStringLiteral("&plusmn;"), QStringLiteral("±")},
        {QStringLiteral("&middot;"), QStringLiteral("·")},  {QStringLiteral("&bull;"), QStringLiteral("•")},
        {QStringLiteral("&euro;"), QStringLiteral("€")},    {QStringLiteral("&rarr;"), QStringLiteral("→")},
        {QStringLiteral("&larr;"), QStringLiteral("←")},
    };
    if (entity.startsWith(u"&#")) {
        const bool hex = entity.size() > 2 && (entity[2] == u'x' || entity[2] == u'X');
        bool ok = false;
        const uint code = entity.sliced(hex ? 3 : 2).chopped(1).toUInt(&ok, hex ? 16 : 10);
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return QString(QChar::ReplacementCharacter);
        const char32_t point = code;
        return QString::fromUcs4(&point, 1);
    }
    return named.value(entity.toString(), entity.toString());
}

// Collects the runs of one paragraph from the parser's callbacks.
struct Collector
{
    QList<TextRun> runs;
    int strong = 0;
    int emphasis = 0;
    int code = 0;
    int strikethrough = 0;
    QStringList links;

    void append(QString text)
    {
        TextRun run{std::move(text), strong > 0, emphasis > 0, code > 0, strikethrough > 0,
                    links.isEmpty() ? QString() : links.last()};
        if (!runs.isEmpty()) {
            TextRun &last = runs.last();
            if (last.strong == run.strong && last.emphasis == run.emphasis && last.code == run.code
                && last.strikethrough == run.strikethrough && last.link == run.link) {
                last.text += run.text;
                return;
            }
        }
        runs.append(std::move(run));
    }
};

QString attributeText(const MD_ATTRIBUTE &attribute)
{
    QString out;
    for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        const MD_OFFSET from = attribute.substr_offsets[i];
        const MD_OFFSET to = attribute.substr_offsets[i + 1];
        const QString piece = QString::fromUtf8(attribute.text + from, to - from);
        switch (attribute.substr_types[i]) {
        case MD_TEXT_ENTITY:
            out += decodeEntity(piece);
            break;
        case MD_TEXT_NULLCHAR:
            out += QChar::ReplacementCharacter;
            break;
        default:
            out += piece;
        }
    }
    return out;
}

int enterSpan(MD_SPANTYPE type, void *detail, void *userdata)
{
    auto *c = static_cast<Collector *>(userdata);
    switch (type) {
    case MD_SPAN_STRONG: ++c->strong; break;
    case MD_SPAN_EM: ++c->emphasis; break;
    case MD_SPAN_CODE: ++c->code; break;
    case MD_SPAN_DEL: ++c->strikethrough; break;
    case MD_SPAN_A: c->links.append(attributeText(static_cast<MD_SPAN_A_DETAIL *>(detail)->href)); break;
    default: break; // an image shows its alternative text
    }
    return 0;
}

int leaveSpan(MD_SPANTYPE type, void *, void *userdata)
{
    auto *c = static_cast<Collector *>(userdata);
    switch (type) {
    case MD_SPAN_STRONG: --c->strong; break;
    case MD_SPAN_EM: --c->emphasis; break;
    case MD_SPAN_CODE: --c->code; break;
    case MD_SPAN_DEL: --c->strikethrough; break;
    case MD_SPAN_A: c->links.removeLast(); break;
    default: break;
    }
    return 0;
}

int onText(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *userdata)
{
    auto *c = static_cast<Collector *>(userdata);
    const QString piece = QString::fromUtf8(text, size);
    switch (type) {
    case MD_TEXT_ENTITY: c->append(decodeEntity(piece)); break;
    case MD_TEXT_NULLCHAR: c->append(QString(QChar::ReplacementCharacter)); break;
    case MD_TEXT_BR:
    case MD_TEXT_SOFTBR: c->append(QStringLiteral(" ")); break;
    default: c->append(piece); break;
    }
    return 0;
}

int onBlock(MD_BLOCKTYPE, void *, void *) { return 0; }

// The offset of the character to escape when the (trimmed) line opens a
// block, else -1. Only real block starts: "**bold" or "[a](b)" stay as they
// are, so their inline meaning survives.
qsizetype blockMarker(const QString &line)
{
    static const QRegularExpression heading(QStringLiteral("^#{1,6}(?:[ \\t]|$)"));
    static const QRegularExpression backtickFence(QStringLiteral("^`{3,}[^`]*$"));
    static const QRegularExpression tildeFence(QStringLiteral("^~{3,}"));
    static const QRegularExpression thematicBreak(QStringLiteral("^([-*_])(?:[ \\t]*\\1){2,}[ \\t]*$"));
    static const QRegularExpression bullet(QStringLiteral("^[-+*](?:[ \\t]|$)"));
    static const QRegularExpression ordered(QStringLiteral("^[0-9]{1,9}([.)])(?:[ \\t]|$)"));
    static const QRegularExpression linkDefinition(QStringLiteral("^\\[(?:[^\\]\\\\]|\\\\.)+\\]:"));
    if (line.isEmpty())
        return -1;
    if (line.front() == u'>')
        return 0;
    for (const QRegularExpression *start : {&heading, &backtickFence, &tildeFence, &thematicBreak, &bullet, &linkDefinition}) {
        if (start->match(line).hasMatch())
            return 0;
    }
    if (const QRegularExpressionMatch number = ordered.match(line); number.hasMatch())
        return number.capturedStart(1);
    return -1;
}

TextRun plainRun(QString text)
{
    TextRun run;
    run.text = std::move(text);
    return run;
}

bool isEdgeSpace(QChar c)
{
    return c.isSpace();
}

// Words and punctuation that mark nothing up, starting with a letter (so no
// block marker): the parser would give the line back as one plain run.
bool isPlainProse(const QString &line)
{
    bool started = false;
    for (const QChar c : line) {
        if (c == u' ' || c == u'\t')
            continue;
        if (c.isLetterOrNumber() && (started || c.isLetter())) {
            started = true;
            continue;
        }
        if (!started || !QStringView(u".,;:?'\"()/-+=%$").contains(c))
            return false;
    }
    return started;
}

} // namespace

QList<TextRun> attributedLine(const QString &line)
{
    const QList<TextRun> plain{plainRun(line)};
    if (line.isEmpty())
        return {};
    if (!QStringView(line).isValidUtf16() || isPlainProse(line))
        return plain;
    qsizetype from = 0;
    qsizetype to = line.size();
    while (from < to && isEdgeSpace(line.at(from)))
        ++from;
    while (to > from && isEdgeSpace(line.at(to - 1)))
        --to;
    QString body = line.sliced(from, to - from);
    if (body.isEmpty())
        return plain;
    if (const qsizetype marker = blockMarker(body); marker >= 0)
        body.insert(marker, u'\\');

    Collector collector;
    if (from > 0)
        collector.runs.append(plainRun(line.first(from)));
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_FLAG_STRIKETHROUGH | MD_FLAG_NOHTML | MD_FLAG_NOINDENTEDCODEBLOCKS;
    parser.enter_block = onBlock;
    parser.leave_block = onBlock;
    parser.enter_span = enterSpan;
    parser.leave_span = leaveSpan;
    parser.text = onText;
    const QByteArray utf8 = body.toUtf8();
    if (md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &collector) != 0)
        return plain;
    if (to < line.size()) {
        TextRun tail = plainRun(line.sliced(to));
        if (!collector.runs.isEmpty() && collector.runs.last() == plainRun(collector.runs.last().text))
            collector.runs.last().text += tail.text;
        else
            collector.runs.append(std::move(tail));
    }
    return collector.runs;
}

} // namespace qelt::AssistantReadableText
