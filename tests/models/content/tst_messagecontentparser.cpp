// The reply parser: fences, inline SVG and image links taken out of the text
// in four passes with exclusive claims, then put back in text order.
#include "models/content/ClaimedRanges.h"
#include "models/content/MessageContentParser.h"

#include <QTest>

using namespace qelt;
namespace P = qelt::MessageContentParser;

namespace {

// "kind:payload", images as "image:url|alt": readable when a case fails.
QString describe(const MessageSegment &segment)
{
    switch (segment.kind) {
    case MessageSegment::Kind::text: return QStringLiteral("text:") + segment.text;
    case MessageSegment::Kind::image: return QStringLiteral("image:") + segment.url + u'|' + segment.alt;
    case MessageSegment::Kind::mermaid: return QStringLiteral("mermaid:") + segment.text;
    case MessageSegment::Kind::svg: return QStringLiteral("svg:") + segment.text;
    case MessageSegment::Kind::ascii: return QStringLiteral("ascii:") + segment.text;
    }
    return {};
}

QStringList describe(const QList<MessageSegment> &segments)
{
    QStringList out;
    for (const MessageSegment &segment : segments)
        out.append(describe(segment));
    return out;
}

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

const QString kBox = QStringLiteral("+------+------+\n| left | right|\n+------+------+");

} // namespace

class TestMessageContentParser : public QObject
{
    Q_OBJECT

private slots:
    void segments_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("empty") << QString() << QStringList{};
        QTest::newRow("whitespace only") << QStringLiteral(" \n\t\r\n ") << QStringList{};
        QTest::newRow("plain text trimmed") << QStringLiteral("  hello\nworld \n")
                                            << QStringList{QStringLiteral("text:hello\nworld")};
        QTest::newRow("Mermaid with a title keeps indentation")
            << QStringLiteral("Intro\n```Mermaid Login flow\n\n  graph TD\n  A-->B\n\n```\nOutro")
            << QStringList{QStringLiteral("text:Intro"), QStringLiteral("mermaid:  graph TD\n  A-->B"),
                           QStringLiteral("text:Outro")};
        QTest::newRow("unknown language keeps its fence, SVG and image taken out")
            << QStringLiteral("```python\nx = 1\n<svg><rect/></svg>\n![chart](plot.png)\n```")
            << QStringList{QStringLiteral("text:```python\nx = 1"), QStringLiteral("svg:<svg><rect/></svg>"),
                           QStringLiteral("image:plot.png|chart"), QStringLiteral("text:```")};
        QTest::newRow("empty body stays text")
            << QStringLiteral("```mermaid\n\n```") << QStringList{QStringLiteral("text:```mermaid\n\n```")};
        QTest::newRow("untyped, mixed-case sequence diagram")
            << QStringLiteral("```\nSequenceDiagram\n  A->>B: hi\n```")
            << QStringList{QStringLiteral("mermaid:SequenceDiagram\n  A->>B: hi")};
        QTest::newRow("statediagram-v2 by its first word")
            << QStringLiteral("```text\nstateDiagram-v2\n[*] --> Idle\n```")
            << QStringList{QStringLiteral("mermaid:stateDiagram-v2\n[*] --> Idle")};
        QTest::newRow("a twelve-character box stays text")
            << QStringLiteral("```\n+--+\n|  |\n+--+\n```") << QStringList{QStringLiteral("text:```\n+--+\n|  |\n+--+\n```")};
        QTest::newRow("untyped box drawing is ASCII art")
            << QStringLiteral("```\n") + kBox + QStringLiteral("\n```") << QStringList{QStringLiteral("ascii:") + kBox};
        QTest::newRow("CRLF art is one line and stays text")
            << QStringLiteral("```\n+------+------+\r\n| left | right|\r\n+------+------+\n```")
            << QStringList{QStringLiteral("text:```\n+------+------+\r\n| left | right|\r\n+------+------+\n```")};
        QTest::newRow("xml holding SVG") << QStringLiteral("```xml\n<SVG width='4'></SVG>\n```")
                                         << QStringList{QStringLiteral("svg:<SVG width='4'></SVG>")};
        QTest::newRow("xml without SVG stays text")
            << QStringLiteral("```xml\n<note>hi</note>\n```") << QStringList{QStringLiteral("text:```xml\n<note>hi</note>\n```")};
        QTest::newRow("SVG clean-up")
            << QStringLiteral("<svg onload=\"alert(1)\"><script type='x'>evil()</script>"
                              "<a href='JavaScript:go()' onClick = 'x'>k</a><g onmouseover=run>.</g></svg>")
            << QStringList{QStringLiteral("svg:<svg><a href='go()'>k</a><g>.</g></svg>")};
        QTest::newRow("fence opening mid-line")
            << QStringLiteral("See: ```mermaid\ngraph LR\nA-->B``` done")
            << QStringList{QStringLiteral("text:See:"), QStringLiteral("mermaid:graph LR\nA-->B"), QStringLiteral("text:done")};
        // Only a line-anchored fence reaches past backticks inside its body.
        const QString body = QStringLiteral("```mermaid\ngraph TD\nA[```]-->B\n```");
        for (const auto &[name, separator] : std::initializer_list<std::pair<const char *, QString>>{
                 {"fence after LF", QStringLiteral("\n")},
                 {"fence after CRLF", QStringLiteral("\r\n")},
                 {"fence after a lone CR", QStringLiteral("\r")},
                 {"fence after U+2028", QStringLiteral("\u2028")},
                 {"fence after blanks and a tab", QStringLiteral("\n \t")}}) {
            QTest::newRow(name) << QStringLiteral("Intro") + separator + body
                                << QStringList{QStringLiteral("text:Intro"), QStringLiteral("mermaid:graph TD\nA[```]-->B")};
        }
        QTest::newRow("fence after text on its line")
            << QStringLiteral("Intro ") + body
            << QStringList{QStringLiteral("text:Intro"), QStringLiteral("mermaid:graph TD\nA["), QStringLiteral("text:]-->B\n```")};
        QTest::newRow("closing line with text after the ticks is no close")
            << QStringLiteral("```mermaid\ngraph TD\n``` x\nA-->B\n```")
            << QStringList{QStringLiteral("mermaid:graph TD\n``` x\nA-->B")};
        QTest::newRow("CRLF fence")
            << QStringLiteral("Hi\r\n```mermaid\r\ngraph TD\r\nA-->B\r\n```\r\nBye")
            << QStringList{QStringLiteral("text:Hi"), QStringLiteral("mermaid:graph TD\r\nA-->B"), QStringLiteral("text:Bye")};
        QTest::newRow("UTF-16 positions after emoji")
            << QStringLiteral("😀👍🏽 first\n```mermaid\ngraph TD\n```\n🎉 last")
            << QStringList{QStringLiteral("text:😀👍🏽 first"), QStringLiteral("mermaid:graph TD"), QStringLiteral("text:🎉 last")};
        QTest::newRow("fence inside a fence stays text")
            << QStringLiteral("```markdown\nExample:\n```mermaid\ngraph TD\n```\n```")
            << QStringList{QStringLiteral("text:```markdown\nExample:\n```mermaid\ngraph TD\n```\n```")};
        QTest::newRow("unterminated fence")
            << QStringLiteral("```mermaid\ngraph TD\nA-->B") << QStringList{QStringLiteral("text:```mermaid\ngraph TD\nA-->B")};
        QTest::newRow("segments in text order whatever pass found them")
            << QStringLiteral("A <svg></svg> B\n```mermaid\ngraph TD\n```\nC ![i](u.png)")
            << QStringList{QStringLiteral("text:A"), QStringLiteral("svg:<svg></svg>"), QStringLiteral("text:B"),
                           QStringLiteral("mermaid:graph TD"), QStringLiteral("text:C"), QStringLiteral("image:u.png|i")};
        QTest::newRow("an SVG element beats the image link around it")
            << QStringLiteral("![a](data:image/svg+xml,<svg></svg>)")
            << QStringList{QStringLiteral("text:![a](data:image/svg+xml,"), QStringLiteral("svg:<svg></svg>"),
                           QStringLiteral("text:)")};
        QTest::newRow("a fence beats an SVG element inside it")
            << QStringLiteral("```svg\n<svg><rect/></svg>\n```") << QStringList{QStringLiteral("svg:<svg><rect/></svg>")};
        QTest::newRow("link target ends at the first parenthesis")
            << QStringLiteral("![x](a(b).png) tail")
            << QStringList{QStringLiteral("image:a(b|x"), QStringLiteral("text:.png) tail")};
        QTest::newRow("an img element is text")
            << QStringLiteral("<img src=\"file:///etc/passwd\">")
            << QStringList{QStringLiteral("text:<img src=\"file:///etc/passwd\">")};

        const QString svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg'/>");
        QTest::newRow("base64 SVG data URL")
            << QStringLiteral("![d](data:image/SVG+xml;charset=utf-8;BASE64,") + base64(svg.toUtf8()) + u')'
            << QStringList{QStringLiteral("svg:") + svg};
        QTest::newRow("base64 with characters outside the alphabet skipped")
            << QStringLiteral("![d](data:image/svg+xml;base64,") + base64(svg.toUtf8()).insert(8, QStringLiteral(" \t")) + u')'
            << QStringList{QStringLiteral("svg:") + svg};
        QTest::newRow("percent-encoded SVG data URL")
            << QStringLiteral("![d](data:image/svg+xml,%3Csvg%20id%3D%22%C3%A9%22%2F%3E)")
            << QStringList{QStringLiteral("svg:<svg id=\"é\"/>")};
        for (const auto &[name, payload] : std::initializer_list<std::pair<const char *, QString>>{
                 {"base64 of length 1", QStringLiteral("a")},
                 {"base64 of length 2", QStringLiteral("ab")},
                 {"base64 with a misplaced =", QStringLiteral("ab=c")},
                 {"base64 with three =", QStringLiteral("a===")},
                 {"base64 that is not UTF-8", base64("\xff\xfe\xfd")}}) {
            const QString url = QStringLiteral("data:image/svg+xml;base64,") + payload;
            QTest::newRow(name) << QStringLiteral("![d](") + url + u')' << QStringList{QStringLiteral("image:") + url + QStringLiteral("|d")};
        }
        QTest::newRow("%zz stays as written")
            << QStringLiteral("![d](data:image/svg+xml,%zz%3Csvg/%3E)") << QStringList{QStringLiteral("svg:%zz%3Csvg/%3E")};
        QTest::newRow("percent escapes that are not UTF-8 stay as written")
            << QStringLiteral("![d](data:image/svg+xml,%FF%3Csvg/%3E)") << QStringList{QStringLiteral("svg:%FF%3Csvg/%3E")};
        QTest::newRow("data URL without a comma")
            << QStringLiteral("![d](data:image/svg+xml;base64)")
            << QStringList{QStringLiteral("image:data:image/svg+xml;base64|d")};
        QTest::newRow("SVG data URL payload is cleaned")
            << QStringLiteral("![d](data:image/svg+xml,%3Csvg%20onload%3Dx%3E)") << QStringList{QStringLiteral("svg:<svg>")};
        QTest::newRow("an SVG link with no reader is an image")
            << QStringLiteral("![logo](https://example.com/logo.svg)")
            << QStringList{QStringLiteral("image:https://example.com/logo.svg|logo")};
        QTest::newRow("lone surrogate does not switch patterns off")
            << QStringLiteral("a") + QChar(0xD800) + QStringLiteral(" <svg></svg>")
            << QStringList{QStringLiteral("text:a") + QChar(0xD800), QStringLiteral("svg:<svg></svg>")};
    }

    void segments()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(describe(P::segments(text)), expected);
    }

    void classifyFence_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected"); // empty: not taken

        const QString art = kBox;
        QTest::newRow("mermaid") << QStringLiteral("mermaid") << QStringLiteral("x") << QStringLiteral("mermaid:x");
        QTest::newRow("mmd") << QStringLiteral("mmd") << QStringLiteral("x") << QStringLiteral("mermaid:x");
        QTest::newRow("svg is cleaned") << QStringLiteral("svg") << QStringLiteral("<svg onclick='a'/>")
                                        << QStringLiteral("svg:<svg/>");
        for (const char *word : {"ascii", "asciiart", "asc", "figlet", "ansi"})
            QTest::newRow(word) << QString::fromLatin1(word) << QStringLiteral("x") << QStringLiteral("ascii:x");
        QTest::newRow("first word counts") << QStringLiteral("ascii  banner") << QStringLiteral("x")
                                           << QStringLiteral("ascii:x");
        QTest::newRow("xml with SVG") << QStringLiteral("xml") << QStringLiteral("  <svg/>") << QStringLiteral("svg:  <svg/>");
        QTest::newRow("xml without SVG") << QStringLiteral("xml") << QStringLiteral("<a/>") << QString();
        QTest::newRow("text detects") << QStringLiteral("text") << QStringLiteral("graph TD") << QStringLiteral("mermaid:graph TD");
        QTest::newRow("plaintext detects") << QStringLiteral("plaintext") << art << QStringLiteral("ascii:") + art;
        QTest::newRow("no language detects") << QString() << QStringLiteral(" <svg/> ") << QStringLiteral("svg:<svg/>");
        QTest::newRow("no language, prose") << QString() << QStringLiteral("just words") << QString();
        QTest::newRow("other language") << QStringLiteral("python") << QStringLiteral("graph TD") << QString();
    }

    void classifyFence()
    {
        QFETCH(QString, lang);
        QFETCH(QString, body);
        QFETCH(QString, expected);
        const auto segment = P::classifyFence(lang, body);
        QCOMPARE(segment ? describe(*segment) : QString(), expected);
    }

    void autoDetectMermaid_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("mermaid");
        QTest::newRow("graph and a space") << QStringLiteral("graph TD") << true;
        QTest::newRow("graph and a line feed") << QStringLiteral("graph\nA-->B") << true;
        QTest::newRow("graphics is not a starter") << QStringLiteral("graphics are fun") << false;
        QTest::newRow("pie and a line feed") << QStringLiteral("pie\n\"a\": 1") << true;
        QTest::newRow("pie alone is a keyword") << QStringLiteral("pie") << true;
        QTest::newRow("piece is not") << QStringLiteral("pieces of text") << false;
        QTest::newRow("block-beta") << QStringLiteral("block-beta\ncolumns 3") << true;
        QTest::newRow("C4Context") << QStringLiteral("C4Context\ntitle x") << true;
        QTest::newRow("xychart-beta") << QStringLiteral("xychart-beta") << true;
        QTest::newRow("graph and a tab, by its first word") << QStringLiteral("graph\tTD") << true;
        QTest::newRow("graph and CRLF, by its first word") << QStringLiteral("graph\r\nA-->B") << true;
    }

    void autoDetectMermaid()
    {
        QFETCH(QString, body);
        QFETCH(bool, mermaid);
        const auto segment = P::autoDetect(body);
        QCOMPARE(segment && segment->kind == MessageSegment::Kind::mermaid, mermaid);
    }

    void asciiArt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("art");
        const QString prose = QString(29, u'a');
        QTest::newRow("box") << kBox << true;
        QTest::newRow("two lines") << QStringLiteral("+------+------+\n+------+------+") << false;
        QTest::newRow("23 characters") << QStringLiteral("++++++++\n+++++++\n++++++++") << false;
        QTest::newRow("24 characters") << QStringLiteral("++++++++\n++++++++\n++++++++") << true;
        QTest::newRow("box-drawing characters")
            << QStringLiteral("┌────────┐\n│ server │\n└────────┘") << true;
        QTest::newRow("prose") << QStringLiteral("one line of words\nanother line of words\nthird") << false;
        QTest::newRow("three table lines with little drawing")
            << prose + QStringLiteral("|-\n") + prose + QStringLiteral("|+\n") + prose + QStringLiteral("|_") << true;
        QTest::newRow("two table lines with little drawing")
            << prose + QStringLiteral("|-\n") + prose + QStringLiteral("|+\n") + prose + QStringLiteral("ab") << false;
        // Combining marks make the dashes other characters.
        QTest::newRow("dashes with accents") << QStringLiteral("-\u0301-\u0301-\u0301-\u0301-\u0301-\u0301-\u0301-\u0301\n")
                                                        .repeated(3)
                                                        .chopped(1)
                                             << false;
        QTest::newRow("CRLF lines are one line") << QString(kBox).replace(u'\n', QStringLiteral("\r\n")) << false;
    }

    void asciiArt()
    {
        QFETCH(QString, text);
        QFETCH(bool, art);
        QCOMPARE(P::looksLikeASCIIArt(text), art);
    }

    void claims_data()
    {
        QTest::addColumn<qsizetype>("start");
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<bool>("claimed");
        // Against [10, 20) and [30, 40) taken first.
        QTest::newRow("just before") << qsizetype(5) << qsizetype(5) << true;
        QTest::newRow("overlapping the start") << qsizetype(5) << qsizetype(6) << false;
        QTest::newRow("inside") << qsizetype(12) << qsizetype(2) << false;
        QTest::newRow("around") << qsizetype(0) << qsizetype(50) << false;
        QTest::newRow("the gap exactly") << qsizetype(20) << qsizetype(10) << true;
        QTest::newRow("into the second") << qsizetype(20) << qsizetype(11) << false;
        QTest::newRow("overlapping the end") << qsizetype(39) << qsizetype(5) << false;
        QTest::newRow("just after") << qsizetype(40) << qsizetype(5000000) << true;
    }

    void claims()
    {
        QFETCH(qsizetype, start);
        QFETCH(qsizetype, length);
        QFETCH(bool, claimed);
        ClaimedRanges ranges;
        QVERIFY(ranges.claim(10, 10));
        QVERIFY(ranges.claim(30, 10));
        QCOMPARE(ranges.claim(start, length), claimed);
        // A released claim frees exactly its range.
        ranges.release(10, 10);
        QVERIFY(ranges.claim(0, 30) != (start < 30 && claimed));
    }

    void svgLinksAskTheReader()
    {
        QList<QUrl> asked;
        const P::SvgLinkReader reader = [&](const QUrl &url) -> std::optional<QString> {
            asked.append(url);
            if (url.path().endsWith(QLatin1String("known.SVG")))
                return QStringLiteral("<svg><script>x</script></svg>");
            return std::nullopt;
        };
        const QString text = QStringLiteral("![a](https://x.org/known.SVG?v=2) ![b](https://x.org/unknown.svg) "
                                            "![c](https://x.org/photo.png) ![d](data:image/svg+xml,%3Csvg/%3E)");
        QCOMPARE(describe(P::segments(text, reader)),
                 (QStringList{QStringLiteral("svg:<svg></svg>"), QStringLiteral("image:https://x.org/unknown.svg|b"),
                              QStringLiteral("image:https://x.org/photo.png|c"), QStringLiteral("svg:<svg/>")}));
        // Only the two non-data ".svg" links are asked about.
        QCOMPARE(asked, (QList<QUrl>{QUrl(QStringLiteral("https://x.org/known.SVG?v=2")),
                                     QUrl(QStringLiteral("https://x.org/unknown.svg"))}));
    }

    void hugeInputs()
    {
        // A megabyte of backticks: no fence, one text run.
        const QString ticks(1024 * 1024, u'`');
        QCOMPARE(describe(P::segments(ticks)), QStringList{QStringLiteral("text:") + ticks});

        // A 5 MB inline image inside a link, between two diagrams.
        const QString url = QStringLiteral("data:image/png;base64,") + QString(5 * 1024 * 1024, u'A');
        const QString text = QStringLiteral("```mermaid\ngraph TD\n```\n[![shot](") + url +
                             QStringLiteral(")](https://x.org)\n<svg></svg>");
        const QList<MessageSegment> segments = P::segments(text);
        QCOMPARE(segments.size(), 5);
        QCOMPARE(segments.at(1).text, QStringLiteral("["));
        QCOMPARE(segments.at(2), MessageSegment::image(url, QStringLiteral("shot")));
        QCOMPARE(segments.at(3).text, QStringLiteral("](https://x.org)"));
        QCOMPARE(segments.at(4).kind, MessageSegment::Kind::svg);

        // Many SVG openers that no closing tag follows.
        const QString openers = QStringLiteral("<svg></svg>") + QStringLiteral("<svg ").repeated(50000);
        QCOMPARE(describe(P::segments(openers)),
                 (QStringList{QStringLiteral("svg:<svg></svg>"), QStringLiteral("text:") + openers.sliced(11).trimmed()}));
    }
};

QTEST_APPLESS_MAIN(TestMessageContentParser)
#include "tst_messagecontentparser.moc"
