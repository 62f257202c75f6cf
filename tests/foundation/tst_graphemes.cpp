#include "foundation/ErrorText.h"
#include "foundation/Text.h"

#include <QRandomGenerator>
#include <QTextBoundaryFinder>
#include <QTest>

namespace {

// The reference: Qt's boundary finder over the whole text.
qsizetype referenceCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace

class TestGraphemes : public QObject
{
    Q_OBJECT

private slots:
    void countsLikeBoundaryFinder_data()
    {
        QTest::addColumn<QString>("text");

        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << QStringLiteral("hello world");
        QTest::newRow("crlf") << QStringLiteral("a\r\nb\r\r\n\n");
        QTest::newRow("combining after ascii") << QString::fromUtf16(u"e\u0301x");
        QTest::newRow("combining at start") << QString::fromUtf16(u"\u0301abc");
        QTest::newRow("combining after crlf") << QString::fromUtf16(u"\r\n\u0301");
        QTest::newRow("cr then combining then lf") << QString::fromUtf16(u"\r\u0301\n");
        QTest::newRow("zwj family") << QString::fromUtf16(u"a\U0001F468\u200D\U0001F469\u200D\U0001F467b");
        QTest::newRow("flags") << QString::fromUtf16(u"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7x");
        QTest::newRow("prepend joins next ascii") << QString::fromUtf16(u"a\u06001b");
        QTest::newRow("hangul jamo") << QString::fromUtf16(u"\u1100\u1161\u11A8a");
        QTest::newRow("adjacent stretches") << QString::fromUtf16(u"\u00E9\u0301a\u0301b\u0301");
        QTest::newRow("variation selector") << QString::fromUtf16(u"\u2764\uFE0F!");
        QTest::newRow("devanagari in prose") << QString::fromUtf16(u"Say \u0928\u092E\u0938\u094D\u0924\u0947 to \u0915\u094D\u0937\u093F!");
        QTest::newRow("thai") << QString::fromUtf16(u"ok \u0E01\u0E33\u0E41\u0E1E\u0E07 ok");
        QTest::newRow("mixed scripts") << QString::fromUtf16(u"\u00E9t\u00E9 \u4E2D\u6587 \u0627\u0644\u0639\u0631\u0628\u064A\u0629 \U0001F44D\U0001F3FD");
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + QStringLiteral("a");
    }

    void countsLikeBoundaryFinder()
    {
        QFETCH(QString, text);
        QCOMPARE(qelt::text::graphemeCount(text), referenceCount(text));
    }

    void randomTextsAgree()
    {
        // Short random mixes of the characters that make or break clusters.
        // (Indic spacing marks are left out: Qt's own count for them depends
        // on the script of unrelated characters elsewhere in the text.)
        const QList<QString> pool{
            QStringLiteral("a"), QStringLiteral(" "), QStringLiteral("\r"), QStringLiteral("\n"), QStringLiteral("\t"), QStringLiteral("\u00E9"), QStringLiteral("\u0301"), QStringLiteral("\u200D"),
            QString::fromUtf16(u"\U0001F468"), QString::fromUtf16(u"\U0001F1E9"), QStringLiteral("\u0600"), QStringLiteral("\u1100"),
            QStringLiteral("\u1161"), QStringLiteral("\uFE0F"), QStringLiteral("1"),
        };
        QRandomGenerator random(20261212);
        for (int round = 0; round < 3000; ++round) {
            QString text;
            const int length = int(random.bounded(1, 12));
            for (int i = 0; i < length; ++i)
                text += pool.at(int(random.bounded(pool.size())));
            QCOMPARE(qelt::text::graphemeCount(text), referenceCount(text));
        }
    }

    // Someone else's words in an error text: short ones pass whole, long
    // ones keep whole graphemes up to the limit and end in "…".
    void boundedErrorText_data()
    {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("expected");
        const qsizetype limit = qelt::text::kErrorWordsLimit;
        const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA"); // one grapheme, four UTF-16 units
        QTest::newRow("short") << QStringLiteral("Not Found") << QStringLiteral("Not Found");
        QTest::newRow("at the limit") << QString(limit, u'a') << QString(limit, u'a');
        QTest::newRow("2 MB") << QString(2'000'000, u'b') << QString(limit, u'b') + QChar(0x2026);
        QTest::newRow("flags") << flag.repeated(limit + 5) << flag.repeated(limit) + QChar(0x2026);
        QTest::newRow("flags, fewer than the limit") << flag.repeated(limit / 2) << flag.repeated(limit / 2);
    }
    void boundedErrorText()
    {
        QFETCH(QString, words);
        QFETCH(QString, expected);
        QCOMPARE(qelt::text::boundedErrorText(words), expected);
    }

    // A text naming a file reads what happened first, the file last.
    void withPathLast_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        const QString path = QStringLiteral("/tmp/q q/QELT/sessions-cache.json");
        QTest::newRow("path, then why") << QStringLiteral("Could not save %1: No space left on device").arg(path) << path
                                        << QStringLiteral("Could not save: No space left on device. File: ") + path;
        QTest::newRow("path at the end") << QStringLiteral("Could not read %1.").arg(path) << path
                                         << QStringLiteral("Could not read. File: ") + path;
        QTest::newRow("path in brackets") << QStringLiteral("Kept as it is (%1)").arg(path) << path
                                          << QStringLiteral("Kept as it is. File: ") + path;
        QTest::newRow("no path") << QStringLiteral("Disk full") << path << QStringLiteral("Disk full.");
        QTest::newRow("no path, ended") << QStringLiteral("Disk full!") << path << QStringLiteral("Disk full!");
        QTest::newRow("empty path") << QStringLiteral("Disk full.") << QString() << QStringLiteral("Disk full.");
    }
    void withPathLast()
    {
        QFETCH(QString, text);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(qelt::text::withPathLast(text, path), expected);
    }
};

QTEST_GUILESS_MAIN(TestGraphemes)
#include "tst_graphemes.moc"
