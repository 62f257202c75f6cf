// Readable math and the inline Markdown of one reply line.
#include "models/content/AssistantReadableText.h"
#include "support/MathShapes.h"

#include <QTest>

#include <algorithm>
#include <functional>

using namespace qelt;
namespace R = qelt::AssistantReadableText;

namespace {

// A run as "flags:text": S strong, E emphasis, C code, X struck, L(target) link.
QString describe(const R::TextRun &run)
{
    QString flags;
    if (run.strong)
        flags += u'S';
    if (run.emphasis)
        flags += u'E';
    if (run.code)
        flags += u'C';
    if (run.strikethrough)
        flags += u'X';
    if (!run.link.isEmpty())
        flags += QStringLiteral("L(") + run.link + u')';
    return flags + u':' + run.text;
}

QStringList describe(const QList<R::TextRun> &runs)
{
    QStringList out;
    for (const R::TextRun &run : runs)
        out.append(describe(run));
    return out;
}

// The rewrite as its rules read, one replacement at a time in place: slow,
// and plain enough to check the one-pass rewrite against.
QString delimitedByRule(QString text, const QString &open, const QString &close)
{
    qsizetype from = 0;
    for (;;) {
        const qsizetype start = text.indexOf(open, from);
        if (start < 0)
            return text;
        const qsizetype end = text.indexOf(close, start + open.size());
        if (end < 0)
            return text;
        const QString readable = R::simplifyLatex(text.mid(start + open.size(), end - start - open.size()));
        text.replace(start, end + close.size() - start, readable);
        from = start + readable.size();
    }
}

QString everyMatchByRule(QString text, const QString &pattern, const std::function<QString(const QString &)> &rewrite)
{
    QList<QRegularExpressionMatch> matches;
    for (auto it = QRegularExpression(pattern).globalMatch(text); it.hasNext();)
        matches.append(it.next());
    for (auto match = matches.crbegin(); match != matches.crend(); ++match)
        text.replace(match->capturedStart(0), match->capturedLength(0), rewrite(match->captured(1)));
    return text;
}

QString demathifyByRule(QString text)
{
    text = delimitedByRule(text, QStringLiteral("\\["), QStringLiteral("\\]"));
    text = delimitedByRule(text, QStringLiteral("\\("), QStringLiteral("\\)"));
    text = delimitedByRule(text, QStringLiteral("$$"), QStringLiteral("$$"));
    text = everyMatchByRule(text, QStringLiteral("\\$([^\\$\\n]+?)\\$"), [](const QString &inner) { return R::simplifyLatex(inner); });
    return everyMatchByRule(text, QStringLiteral("\\^([0-9])"), [](const QString &digit) {
        return QString(QStringLiteral("⁰¹²³⁴⁵⁶⁷⁸⁹").at(digit.toInt()));
    });
}

} // namespace

class TestReadableText : public QObject
{
    Q_OBJECT

private slots:
    void demathify_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("readable");

        QTest::newRow("bracket span") << QStringLiteral("\\[ \\sqrt{2} \\approx 1.414 \\]") << QStringLiteral("√(2) ≈ 1.414");
        QTest::newRow("parenthesis span") << QStringLiteral("so \\(a \\times b\\) holds") << QStringLiteral("so a × b holds");
        QTest::newRow("fraction arguments as they are")
            << QStringLiteral("$$\\frac{a+b}{2}$$") << QStringLiteral("(a+b/2)");
        QTest::newRow("digit index and power") << QStringLiteral("$x_{12}^{2}$") << QStringLiteral("x₁₂²");
        QTest::newRow("letter power keeps its caret") << QStringLiteral("$x^{n}$") << QStringLiteral("x^n");
        QTest::newRow("bare power takes one digit") << QStringLiteral("$x^12$") << QStringLiteral("x¹2");
        QTest::newRow("bare index takes one digit") << QStringLiteral("$a_12$") << QStringLiteral("a₁2");
        QTest::newRow("nested fractions") << QStringLiteral("$\\frac{\\frac{1}{2}}{3}$") << QStringLiteral("((1/2)/3)");
        QTest::newRow("nine fractions: eight rewritten")
            << u'$' + QStringLiteral("\\frac{1}{2}").repeated(9) + u'$' << QStringLiteral("(1/2)").repeated(8) + QStringLiteral("frac12");
        QTest::newRow("text command") << QStringLiteral("$\\text{cost} = 5$") << QStringLiteral("cost = 5");
        QTest::newRow("empty text command") << QStringLiteral("$a\\text{}b$") << QStringLiteral("ab");
        QTest::newRow("font commands") << QStringLiteral("$\\mathbf{v} \\operatorname{sin} \\mathrm{d}x$")
                                       << QStringLiteral("v sin dx");
        QTest::newRow("escaped braces") << QStringLiteral("$\\{1, 2\\}$") << QStringLiteral("1, 2");
        QTest::newRow("qquad collapses") << QStringLiteral("$a\\qquad b$") << QStringLiteral("a b");
        QTest::newRow("cdots before cdot") << QStringLiteral("$a \\cdots b \\cdot c$") << QStringLiteral("a ⋯ b · c");
        QTest::newRow("unknown commands lose the backslash")
            << QStringLiteral("$\\lambda \\Rightarrow \\mu$") << QStringLiteral("lambda Rightarrow mu");
        QTest::newRow("right matches inside rightarrow") << QStringLiteral("$a \\rightarrow b$") << QStringLiteral("a arrow b");
        QTest::newRow("pm matches inside pmod") << QStringLiteral("$\\pmod{7}$") << QStringLiteral("±od7");
        QTest::newRow("word-bounded symbols") << QStringLiteral("$\\alpha\\beta + \\alphabet + \\Delta x$")
                                              << QStringLiteral("αβ + alphabet + Δ x");
        QTest::newRow("symbol table rows")
            << QStringLiteral("$\\neq \\leq \\geq \\pm \\infty \\degree \\pi \\theta \\gamma \\sum \\prod \\int \\ldots$")
            << QStringLiteral("≠ ≤ ≥ ± ∞ ° π θ γ Σ Π ∫ …");
        QTest::newRow("spacing and escapes") << QStringLiteral("$a\\,b\\;c\\!d \\% \\_ \\left( x \\right)$")
                                             << QStringLiteral("a b cd % _ ( x )");
        QTest::newRow("bare root") << QStringLiteral("$\\sqrt x + \\sqrt{y}$") << QStringLiteral("√x + √(y)");
        QTest::newRow("outside spans only digit powers")
            << QStringLiteral("E = mc^2, and \\pi stays") << QStringLiteral("E = mc², and \\pi stays");
        QTest::newRow("two dollars make a span") << QStringLiteral("costs $5 and $10") << QStringLiteral("costs 5 and10");
        QTest::newRow("code is not protected") << QStringLiteral("echo $HOME $PATH; 2^8") << QStringLiteral("echo HOMEPATH; 2⁸");
        QTest::newRow("display span across lines")
            << QStringLiteral("before $$a\n+\n\\frac{1}{2}$$ after") << QStringLiteral("before a + (1/2) after");
        QTest::newRow("inline span stops at a line feed") << QStringLiteral("a $x\ny$ b") << QStringLiteral("a $x\ny$ b");
        QTest::newRow("unclosed bracket keeps the rest")
            << QStringLiteral("\\[ \\alpha and \\( \\beta \\) more") << QStringLiteral("\\[ \\alpha and β more");
        QTest::newRow("spans one after another") << QStringLiteral("\\[a\\] and \\[\\beta\\]") << QStringLiteral("a and β");
        QTest::newRow("surrounding text not trimmed") << QStringLiteral("  \\(x\\)  ") << QStringLiteral("  x  ");
        QTest::newRow("no math") << QStringLiteral("plain words") << QStringLiteral("plain words");
        QTest::newRow("an opener a rewrite yields stays text")
            << QStringLiteral("$$ $\\!$ $$ x$$y$$") << QStringLiteral("$$ xy");
        QTest::newRow("an opener ending a rewrite does not join the text after it")
            << QStringLiteral("\\(\\\\)(a\\) b") << QStringLiteral("\\(a\\) b");
        QTest::newRow("row spacing in an aligned block keeps the prose after it")
            << QStringLiteral("\\[ a &= b \\\\[4pt] c \\]\nprose\n\\[ d \\]")
            << QStringLiteral("a &= b \\\\[4pt] c\nprose\nd");
    }

    void demathify()
    {
        QFETCH(QString, text);
        QFETCH(QString, readable);
        QCOMPARE(R::demathify(text), readable);
    }

    void simplifyTrimsAndCollapses()
    {
        // "_" is a word character, so "\\sum" before it is no symbol.
        QCOMPARE(R::simplifyLatex(QStringLiteral("\n  \\sum_{i=1}^{n}  i \t\n")), QStringLiteral("sum_i=1^n i"));
        QCOMPARE(R::simplifyLatex(QStringLiteral("\\sum \\pi^2")), QStringLiteral("Σ π²"));
        QCOMPARE(R::simplifyLatex(QString()), QString());
    }

    void hugeAndHostileMath()
    {
        // Unterminated delimiters of every kind over a megabyte.
        const QString open = QStringLiteral("\\[ \\( $$ x") + QStringLiteral(" words").repeated(170000);
        QCOMPARE(R::demathify(open), open);
        // Many spans in a row.
        QCOMPARE(R::demathify(QStringLiteral("\\(\\alpha\\)").repeated(20000)), QStringLiteral("α").repeated(20000));
    }

    // A megabyte of prose with a span every 70 characters: each span is
    // rewritten where it stands and the rest is copied once.
    void megabyteOfSpans_data()
    {
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("close");
        QTest::newRow("brackets") << QStringLiteral("\\[") << QStringLiteral("\\]");
        QTest::newRow("parentheses") << QStringLiteral("\\(") << QStringLiteral("\\)");
        QTest::newRow("double dollars") << QStringLiteral("$$") << QStringLiteral("$$");
    }
    void megabyteOfSpans()
    {
        QFETCH(QString, open);
        QFETCH(QString, close);
        const QString prose = QStringLiteral("Some words of prose that run on for a while, then ");
        const QString piece = prose + open + QStringLiteral(" \\alpha \\times 2 ") + close + QStringLiteral(" ok\n");
        const qsizetype count = 1024 * 1024 / piece.size() + 1;
        const QString readable = R::demathify(piece.repeated(count));
        QCOMPARE(readable.size(), (prose + QStringLiteral("α × 2 ok\n")).size() * count);
        QCOMPARE(readable, (prose + QStringLiteral("α × 2 ok\n")).repeated(count));
    }

    // Every shape of math on a small text gives what the rules give, and on
    // a large one reads each character a bounded number of times.
    void everyShapeOfMath_data()
    {
        QTest::addColumn<int>("shape");
        for (qsizetype i = 0; i < test::mathShapes().size(); ++i)
            QTest::newRow(test::mathShapes().at(i).name) << int(i);
    }
    void everyShapeOfMath()
    {
        QFETCH(int, shape);
        const test::MathShape &math = test::mathShapes().at(shape);
        for (const qsizetype size : {qsizetype(60), qsizetype(700)}) {
            const QString text = math.ofSize(size);
            QCOMPARE(R::demathify(text), demathifyByRule(text));
        }
        R::MathWork half;
        R::MathWork whole;
        const QString smaller = math.ofSize(64 * 1024);
        const QString larger = math.ofSize(128 * 1024);
        const QString readable = R::demathify(larger, &whole);
        R::demathify(smaller, &half);
        // Four delimited steps at most, none of them reading a span twice.
        QVERIFY2(whole.simplified <= 4 * larger.size(), qPrintable(QString::number(whole.simplified)));
        QVERIFY2(whole.simplified <= 2.3 * std::max<qsizetype>(half.simplified, 1) || whole.simplified < 64,
                 qPrintable(QStringLiteral("%1 then %2").arg(half.simplified).arg(whole.simplified)));
        QVERIFY(readable.size() <= larger.size());
    }

    void attributedLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("runs");

        QTest::newRow("strong and code") << QStringLiteral("Use **strong** and `a*b` here")
                                         << QStringList{QStringLiteral(":Use "), QStringLiteral("S:strong"),
                                                        QStringLiteral(": and "), QStringLiteral("C:a*b"), QStringLiteral(": here")};
        QTest::newRow("emphasis, strike, both") << QStringLiteral("*em* ~~gone~~ ***both***")
                                                << QStringList{QStringLiteral("E:em"), QStringLiteral(": "), QStringLiteral("X:gone"),
                                                               QStringLiteral(": "), QStringLiteral("SE:both")};
        QTest::newRow("link") << QStringLiteral("see [the docs](https://example.com/a?b=1) now")
                              << QStringList{QStringLiteral(":see "), QStringLiteral("L(https://example.com/a?b=1):the docs"),
                                             QStringLiteral(": now")};
        QTest::newRow("strong link text") << QStringLiteral("[**x**](mailto:a@b.c)")
                                          << QStringList{QStringLiteral("SL(mailto:a@b.c):x")};
        QTest::newRow("autolink") << QStringLiteral("<https://x.org>") << QStringList{QStringLiteral("L(https://x.org):https://x.org")};
        QTest::newRow("heading marker kept") << QStringLiteral("# Title **b**")
                                             << QStringList{QStringLiteral(":# Title "), QStringLiteral("S:b")};
        QTest::newRow("hashtag") << QStringLiteral("#tag") << QStringList{QStringLiteral(":#tag")};
        QTest::newRow("edge whitespace kept") << QStringLiteral("  \tsay *hi*  ")
                                              << QStringList{QStringLiteral(":  \tsay "), QStringLiteral("E:hi"), QStringLiteral(":  ")};
        QTest::newRow("four-space indent") << QStringLiteral("    code **like**")
                                           << QStringList{QStringLiteral(":    code "), QStringLiteral("S:like")};
        QTest::newRow("fence opener") << QStringLiteral("```python") << QStringList{QStringLiteral(":```python")};
        QTest::newRow("tilde fence") << QStringLiteral("~~~") << QStringList{QStringLiteral(":~~~")};
        QTest::newRow("code span of three backticks") << QStringLiteral("```x```") << QStringList{QStringLiteral("C:x")};
        QTest::newRow("thematic break") << QStringLiteral("---") << QStringList{QStringLiteral(":---")};
        QTest::newRow("starred break") << QStringLiteral("* * *") << QStringList{QStringLiteral(":* * *")};
        QTest::newRow("link reference definition") << QStringLiteral("[ref]: https://x.org")
                                                   << QStringList{QStringLiteral(":[ref]: https://x.org")};
        QTest::newRow("quote") << QStringLiteral("> quoted *a*") << QStringList{QStringLiteral(":> quoted "), QStringLiteral("E:a")};
        QTest::newRow("bullet") << QStringLiteral("- item") << QStringList{QStringLiteral(":- item")};
        QTest::newRow("star bullet with emphasis")
            << QStringLiteral("* an *item*") << QStringList{QStringLiteral(":* an "), QStringLiteral("E:item")};
        QTest::newRow("plus bullet") << QStringLiteral("+ item") << QStringList{QStringLiteral(":+ item")};
        QTest::newRow("ordered item") << QStringLiteral("12) step") << QStringList{QStringLiteral(":12) step")};
        QTest::newRow("year and a dot") << QStringLiteral("2024. was a year") << QStringList{QStringLiteral(":2024. was a year")};
        QTest::newRow("unclosed strong stays") << QStringLiteral("**bold") << QStringList{QStringLiteral(":**bold")};
        QTest::newRow("link at the start") << QStringLiteral("[a](https://x.org) b")
                                           << QStringList{QStringLiteral("L(https://x.org):a"), QStringLiteral(": b")};
        QTest::newRow("escapes") << QStringLiteral("\\*not em\\*") << QStringList{QStringLiteral(":*not em*")};
        QTest::newRow("entities") << QStringLiteral("a &amp; b &#x263A; &unknown;")
                                  << QStringList{QStringLiteral(":a & b ☺ &unknown;")};
        QTest::newRow("html is text") << QStringLiteral("<img src=\"file:///etc/passwd\"> <b>x</b>")
                                      << QStringList{QStringLiteral(":<img src=\"file:///etc/passwd\"> <b>x</b>")};
        QTest::newRow("unterminated code") << QStringLiteral("`open and *em*")
                                           << QStringList{QStringLiteral(":`open and "), QStringLiteral("E:em")};
        QTest::newRow("lone surrogate: not parsed")
            << QStringLiteral("**a** ") + QChar(0xDC00) << QStringList{QStringLiteral(":**a** ") + QChar(0xDC00)};
        QTest::newRow("empty") << QString() << QStringList{};
        QTest::newRow("plain prose") << QStringLiteral(" The quick (brown) fox: line 12, of 3/4 - 50% done? ")
                                     << QStringList{QStringLiteral(": The quick (brown) fox: line 12, of 3/4 - 50% done? ")};
        QTest::newRow("prose, then emphasis") << QStringLiteral("The quick fox_ is _lazy_")
                                              << QStringList{QStringLiteral(":The quick fox_ is "), QStringLiteral("E:lazy")};
        QTest::newRow("a number first is parsed") << QStringLiteral("3. step") << QStringList{QStringLiteral(":3. step")};
    }

    void attributedLine()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, runs);
        QCOMPARE(describe(R::attributedLine(line)), runs);
    }
};

QTEST_APPLESS_MAIN(TestReadableText)
#include "tst_readabletext.moc"
