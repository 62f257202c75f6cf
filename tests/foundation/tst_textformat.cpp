#include "foundation/Text.h"
#include "foundation/TextFormat.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <array>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>

using qelt::text::fixed;

namespace {

// The C library's own "%.Nf", the behaviour fixed() has to reproduce.
QString printfFixed(double value, int precision)
{
    // 309 integer digits, a sign, a point and the decimals used here all fit.
    std::array<char, 1024> buffer{};
    const int size = std::snprintf(buffer.data(), buffer.size(), "%.*f", precision, value);
    Q_ASSERT(size > 0 && size_t(size) < buffer.size());
    return QString::fromLatin1(buffer.data(), size);
}

const QString kFamily = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // man ZWJ woman ZWJ girl
const QString kFlag = QStringLiteral("\U0001F1E9\U0001F1EA");                            // regional indicators D E
const QString kAccented = QStringLiteral("e\u0301");                                     // e + combining acute

QString escaped(const QString &text)
{
    QString out;
    for (QChar c : text)
        out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    return out;
}

} // namespace

class TestTextFormat : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The printf reference needs the C locale whatever the environment says.
        std::setlocale(LC_ALL, "C");
    }

    void cleanup()
    {
        QLocale::setDefault(QLocale::c());
        std::setlocale(LC_ALL, "C");
    }

    void fixedFormatsLikePrintf_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("precision");
        QTest::addColumn<QString>("expected");

        // Exact binary values: 0.125 is a true half and rounds to even; 0.375 too.
        QTest::newRow("exact half rounds to even down") << 0.125 << 2 << QStringLiteral("0.12");
        QTest::newRow("exact half rounds to even up") << 0.375 << 2 << QStringLiteral("0.38");
        QTest::newRow("small value") << 0.00123 << 4 << QStringLiteral("0.0012");
        QTest::newRow("2.5 to integer") << 2.5 << 0 << QStringLiteral("2");
        QTest::newRow("3.5 to integer") << 3.5 << 0 << QStringLiteral("4");
        QTest::newRow("carry into new digit") << 1023.999 << 0 << QStringLiteral("1024");
        QTest::newRow("float noise dropped") << 5.2000007 << 1 << QStringLiteral("5.2");
        QTest::newRow("negative padded") << -0.5 << 4 << QStringLiteral("-0.5000");
        QTest::newRow("negative rounds to minus zero") << -0.0001 << 2 << QStringLiteral("-0.00");
        QTest::newRow("zero") << 0.0 << 3 << QStringLiteral("0.000");
        QTest::newRow("no grouping") << 1234567.891 << 2 << QStringLiteral("1234567.89");
        QTest::newRow("1e20") << 1e20 << 4 << QStringLiteral("100000000000000000000.0000");
        // The decimal expansion of the double nearest 0.1, not a rounded "0.1000...".
        QTest::newRow("exact expansion") << 0.1 << 20 << QStringLiteral("0.10000000000000000555");
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << 2 << QStringLiteral("nan");
        QTest::newRow("inf") << std::numeric_limits<double>::infinity() << 2 << QStringLiteral("inf");
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << 0 << QStringLiteral("-inf");
    }

    void fixedFormatsLikePrintf()
    {
        QFETCH(double, value);
        QFETCH(int, precision);
        QFETCH(QString, expected);

        QCOMPARE(fixed(value, precision), expected);
        QCOMPARE(fixed(value, precision), printfFixed(value, precision));
    }

    void fixedWritesEveryDigitOfHugeValues()
    {
        const QString text = fixed(1e308, 1);
        QCOMPARE(text.size(), 309 + 2);
        QVERIFY(text.startsWith(QStringLiteral("1000000000000000010979")));
        QVERIFY(text.endsWith(QStringLiteral(".0")));
        QCOMPARE(text, printfFixed(1e308, 1));

        const double largest = std::numeric_limits<double>::max();
        QCOMPARE(fixed(largest, 3), printfFixed(largest, 3));
        QCOMPARE(fixed(-largest, 0), printfFixed(-largest, 0));
    }

    void fixedMatchesPrintfAcrossValues()
    {
        // Many values that sit on or near a rounding boundary.
        for (int cents = -2000; cents <= 2000; ++cents) {
            const double value = cents / 400.0;
            for (int precision : {0, 1, 2, 4}) {
                QCOMPARE(fixed(value, precision), printfFixed(value, precision));
            }
        }
    }

    void fixedIgnoresTheLocale()
    {
        QLocale::setDefault(QLocale(QLocale::German));
        // Often not installed; the check still holds with whatever is active.
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
            std::setlocale(LC_ALL, "de_DE");

        QCOMPARE(fixed(0.00123, 4), QStringLiteral("0.0012"));
        QCOMPARE(fixed(1234567.5, 1), QStringLiteral("1234567.5"));
    }

    void roundToStep_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("step");
        QTest::addColumn<double>("expected");

        QTest::newRow("half step up") << 0.25 << 0.5 << 0.5;
        QTest::newRow("below half") << 0.24 << 0.5 << 0.0;
        QTest::newRow("above half") << 0.76 << 0.5 << 1.0;
        QTest::newRow("negative half away from zero") << -0.25 << 0.5 << -0.5;
        QTest::newRow("already on step") << 2.5 << 0.5 << 2.5;
        QTest::newRow("step of five, half") << 12.5 << 5.0 << 15.0;
        QTest::newRow("step of five, below") << 12.4 << 5.0 << 10.0;
        QTest::newRow("zero") << 0.0 << 0.5 << 0.0;
    }

    void roundToStep()
    {
        QFETCH(double, value);
        QFETCH(double, step);
        QFETCH(double, expected);

        QCOMPARE(qelt::text::roundToStep(value, step), expected);
    }

    void graphemeCount_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("expected");

        QTest::newRow("empty") << QString() << qsizetype(0);
        QTest::newRow("ascii") << QStringLiteral("abc") << qsizetype(3);
        QTest::newRow("crlf is one") << QStringLiteral("\r\n") << qsizetype(1);
        QTest::newRow("cr cr lf") << QStringLiteral("\r\r\n") << qsizetype(2);
        QTest::newRow("lf cr is two") << QStringLiteral("\n\r") << qsizetype(2);
        QTest::newRow("combining accent") << kAccented << qsizetype(1);
        QTest::newRow("family emoji") << kFamily << qsizetype(1);
        QTest::newRow("flag") << kFlag << qsizetype(1);
        QTest::newRow("mixed") << (QStringLiteral("a") + kAccented + kFlag + QStringLiteral("\r\nz")) << qsizetype(5);
        QTest::newRow("non-ascii with crlf") << (kAccented + QStringLiteral("\r\n")) << qsizetype(2);
        QTest::newRow("latin-1 emoji joined") << QStringLiteral("\u00A9\u200D\u00A9") << qsizetype(1);
    }

    void graphemeCount()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, expected);

        QCOMPARE(qelt::text::graphemeCount(text), expected);
    }

    void graphemesBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("position");
        QTest::addColumn<qsizetype>("count");
        QTest::addColumn<qsizetype>("expected");

        // "a" (0) "e\u0301" (1..2) "b" (3), length 4
        const QString accented = QStringLiteral("a") + kAccented + QStringLiteral("b");
        QTest::newRow("one back from the end") << accented << qsizetype(4) << qsizetype(1) << qsizetype(3);
        QTest::newRow("over the combining pair") << accented << qsizetype(3) << qsizetype(1) << qsizetype(1);
        QTest::newRow("two back") << accented << qsizetype(4) << qsizetype(2) << qsizetype(1);
        QTest::newRow("stops at start") << accented << qsizetype(4) << qsizetype(10) << qsizetype(0);
        QTest::newRow("zero count") << accented << qsizetype(3) << qsizetype(0) << qsizetype(3);
        QTest::newRow("already at start") << accented << qsizetype(0) << qsizetype(1) << qsizetype(0);
        QTest::newRow("from inside a cluster") << accented << qsizetype(2) << qsizetype(1) << qsizetype(1);
        QTest::newRow("family emoji whole") << (QStringLiteral("x") + kFamily) << qsizetype(1 + kFamily.size())
                                            << qsizetype(1) << qsizetype(1);
        QTest::newRow("crlf whole") << QStringLiteral("a\r\n") << qsizetype(3) << qsizetype(1) << qsizetype(1);
        // A virama later in the text makes Qt's finder stop inside the emoji.
        QTest::newRow("never inside a surrogate pair")
            << QString::fromUtf16(u"ab \U0001F468 x\u094D") << qsizetype(5) << qsizetype(1) << qsizetype(3);
    }

    void graphemesBack()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, position);
        QFETCH(qsizetype, count);
        QFETCH(qsizetype, expected);

        QCOMPARE(qelt::text::graphemesBack(text, position, count), expected);
    }

    void graphemesForward_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("position");
        QTest::addColumn<qsizetype>("count");
        QTest::addColumn<qsizetype>("expected");

        const QString accented = QStringLiteral("a") + kAccented + QStringLiteral("b");
        QTest::newRow("one forward") << accented << qsizetype(0) << qsizetype(1) << qsizetype(1);
        QTest::newRow("over the combining pair") << accented << qsizetype(1) << qsizetype(1) << qsizetype(3);
        QTest::newRow("two forward") << accented << qsizetype(0) << qsizetype(2) << qsizetype(3);
        QTest::newRow("stops at end") << accented << qsizetype(0) << qsizetype(10) << qsizetype(4);
        QTest::newRow("already at end") << accented << qsizetype(4) << qsizetype(1) << qsizetype(4);
        QTest::newRow("from inside a cluster") << accented << qsizetype(2) << qsizetype(1) << qsizetype(3);
        QTest::newRow("flag whole") << (kFlag + QStringLiteral("y")) << qsizetype(0) << qsizetype(1)
                                    << qsizetype(kFlag.size());
        QTest::newRow("crlf whole") << QStringLiteral("\r\nb") << qsizetype(0) << qsizetype(1) << qsizetype(2);
        QTest::newRow("empty text") << QString() << qsizetype(0) << qsizetype(3) << qsizetype(0);
        QTest::newRow("never inside a surrogate pair")
            << QString::fromUtf16(u"\U0001F468\u094D") << qsizetype(0) << qsizetype(1) << qsizetype(2);
    }

    void graphemesForward()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, position);
        QFETCH(qsizetype, count);
        QFETCH(qsizetype, expected);

        QCOMPARE(qelt::text::graphemesForward(text, position, count), expected);
    }

    void collapseWhitespace_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("tabs and newlines") << QStringLiteral("a\t\tb\n\nc \r\n d") << QStringLiteral("a b c d");
        QTest::newRow("no-break space") << QStringLiteral("a\u00A0\u00A0b") << QStringLiteral("a b");
        QTest::newRow("em space") << QStringLiteral("a\u2003b") << QStringLiteral("a b");
        QTest::newRow("mixed run") << QStringLiteral("a \t\u00A0\u2003\nb") << QStringLiteral("a b");
        QTest::newRow("edges collapse but stay") << QStringLiteral("\n\n a \t") << QStringLiteral(" a ");
        QTest::newRow("nothing to do") << QStringLiteral("a b") << QStringLiteral("a b");
        QTest::newRow("empty") << QString() << QString();
    }

    void collapseWhitespace()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);

        QCOMPARE(qelt::text::collapseWhitespace(text), expected);
    }

    void collapseWhitespaceAgreesWithUnicodeRegex()
    {
        const QStringList alphabet{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral(" "), QStringLiteral("\t"),
                                   QStringLiteral("\n"), QStringLiteral("\r"), QStringLiteral("\u000B"),
                                   QStringLiteral("\u00A0"), QStringLiteral("\u0085"), QStringLiteral("\u2003"),
                                   QStringLiteral("\u2028"), QStringLiteral("\u3000"), QStringLiteral("\u200B"),
                                   QStringLiteral("\u00E9")};
        const QRegularExpression runs(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
        QRandomGenerator random(42);
        for (int round = 0; round < 3000; ++round) {
            QString text;
            const int length = random.bounded(10);
            for (int i = 0; i < length; ++i)
                text += alphabet.at(random.bounded(int(alphabet.size())));

            const QString expected = QString(text).replace(runs, QStringLiteral(" "));
            QVERIFY2(qelt::text::collapseWhitespace(text) == expected, qPrintable(escaped(text)));
        }
    }

    void containsLiteral_data()
    {
        QTest::addColumn<QString>("haystack");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("caseInsensitive");
        QTest::addColumn<bool>("expectedIgnoringCase");

        const auto row = [](const char *name, const QString &haystack, const QString &needle, bool expected,
                            std::optional<bool> ignoringCase = std::nullopt) {
            QTest::newRow(name) << haystack << needle << expected << ignoringCase.has_value()
                                << ignoringCase.value_or(expected);
        };
        // The search anchors on the needle's rarest character: the anchor may
        // sit anywhere in the needle, and the needle may sit anywhere in the text.
        row("anchor in the middle, at start", QStringLiteral("data:image/png"), QStringLiteral("data:image"), true);
        row("anchor in the middle, at end", QStringLiteral("see data:image"), QStringLiteral("data:image"), true);
        row("anchor too early in the text", QStringLiteral(":image data"), QStringLiteral("data:image"), false);
        row("anchor too late in the text", QStringLiteral("data data:"), QStringLiteral("data:image"), false);
        row("anchor found, text around differs", QStringLiteral("a: b, data:imag, data:image"),
            QStringLiteral("data:image"), true);
        row("anchor last in the needle", QStringLiteral("a cost is $"), QStringLiteral("is $"), true);
        row("anchor first, near the end", QStringLiteral("x $5"), QStringLiteral("$50"), false);
        row("case ignored, anchor punctuation", QStringLiteral("DATA:Image/png"), QStringLiteral("data:image"), false,
            true);
        row("case ignored, letters only", QStringLiteral("Actual COST"), QStringLiteral("cost"), false, true);
        row("case ignored, still absent", QStringLiteral("data-image"), QStringLiteral("data:image"), false, false);

        row("empty needle", QStringLiteral("abc"), QString(), true);
        row("both empty", QString(), QString(), true);
        row("empty haystack", QString(), QStringLiteral("a"), false);
        row("at start", QStringLiteral("abc"), QStringLiteral("ab"), true);
        row("at end", QStringLiteral("abc"), QStringLiteral("bc"), true);
        row("whole", QStringLiteral("abc"), QStringLiteral("abc"), true);
        row("after a false start", QStringLiteral("aaab"), QStringLiteral("aab"), true);
        row("runs off the end", QStringLiteral("xab"), QStringLiteral("abc"), false);
        row("longer needle", QStringLiteral("ab"), QStringLiteral("abab"), false);
        row("case matters", QStringLiteral("Hello"), QStringLiteral("hello"), false, true);
        row("absent first character", QStringLiteral("abc"), QStringLiteral("zc"), false);
        row("surrogate pair", (QStringLiteral("x") + kFlag), kFlag, true);
        row("half a pair", (QStringLiteral("x") + kFlag), kFlag.left(3), true);
    }

    void containsLiteral()
    {
        QFETCH(QString, haystack);
        QFETCH(QString, needle);
        QFETCH(bool, expected);
        QFETCH(bool, caseInsensitive);
        QFETCH(bool, expectedIgnoringCase);

        QCOMPARE(qelt::text::containsLiteral(haystack, needle), expected);
        QCOMPARE(qelt::text::containsLiteral(haystack, needle), haystack.contains(needle));
        if (caseInsensitive) {
            QCOMPARE(qelt::text::containsLiteral(haystack, needle, Qt::CaseInsensitive), expectedIgnoringCase);
            QCOMPARE(qelt::text::containsLiteral(haystack, needle, Qt::CaseInsensitive),
                     haystack.contains(needle, Qt::CaseInsensitive));
        }
    }
};

QTEST_GUILESS_MAIN(TestTextFormat)
#include "tst_textformat.moc"
