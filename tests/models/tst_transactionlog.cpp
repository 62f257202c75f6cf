// The transaction log's rules: which records it lists, record times in the
// user's locale, the copy texts and the short names.
#include "models/rules/TransactionLogRules.h"

#include <QTest>

#include <ctime>

using namespace qelt;
using namespace qelt::transactions;

Q_DECLARE_METATYPE(qelt::StoreRecordDTO)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

StoreRecordDTO transaction(const QString &id, const QString &kind = QStringLiteral("chat_transaction"))
{
    StoreRecordDTO r;
    r.id = id;
    r.kind = kind;
    return r;
}

StoreRecordDTO full()
{
    StoreRecordDTO r = transaction(QStringLiteral("rec-0123456789"));
    r.createdAt = QStringLiteral("2025-03-01T12:30:45.123Z");
    r.model = QStringLiteral("anthropic/claude-sonnet-4");
    r.category = QStringLiteral("coding");
    r.inputTokens = 1200;
    r.outputTokens = 85;
    r.costUsd = 0.01234;
    r.cached = true;
    r.sessionId = QStringLiteral("sess-1234567890");
    r.promptSnippet = QStringLiteral("Write a parser\nfor dates");
    return r;
}

const QString kFullText = QStringLiteral("Time: 3/1/25 2:30:45 PM\n"
                                         "Model: anthropic/claude-sonnet-4\n"
                                         "Category: coding\n"
                                         "Tokens: 1200 in / 85 out\n"
                                         "Cost: $0.0123\n"
                                         "Cached: yes\n"
                                         "Session: sess-1234567890\n"
                                         "\n"
                                         "PROMPT\n"
                                         "Write a parser\nfor dates");

QStringList ids(const QList<StoreRecordDTO> &records)
{
    QStringList out;
    for (const auto &record : records)
        out.append(record.id);
    return out;
}

} // namespace

class TestTransactionLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Two hours east of UTC, with no time-zone database needed; set
        // before anything here reads a date.
        qputenv("TZ", "QLT-2");
        tzset();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void rowsKeepTransactionsInGatewayOrder()
    {
        QList<StoreRecordDTO> records;
        QStringList expected;
        for (int i = 0; i < 30; ++i) {
            if (i % 3 == 0)
                records.append(transaction(QStringLiteral("other-%1").arg(i), QStringLiteral("judgement")));
            records.append(transaction(QStringLiteral("tx-%1").arg(29 - i)));
            if (expected.size() < kMaximumRows)
                expected.append(QStringLiteral("tx-%1").arg(29 - i));
        }
        // Kinds are compared exactly.
        records.prepend(transaction(QStringLiteral("upper"), QStringLiteral("Chat_transaction")));
        records.prepend(transaction(QStringLiteral("spaced"), QStringLiteral("chat_transaction ")));
        QCOMPARE(records.size(), 42);
        QCOMPARE(ids(rows(records)), expected);

        QCOMPARE(ids(rows(records.mid(0, 6))), (QStringList{"tx-29", "tx-28", "tx-27"}));
        QVERIFY(rows({}).isEmpty());
    }

    void zoneRemoval_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("expected");
        QTest::newRow("trailing") << "HH:mm:ss t" << "HH:mm:ss";
        QTest::newRow("in brackets") << "H:mm:ss (t)" << "H:mm:ss";
        QTest::newRow("square brackets, day period") << "Bh:mm:ss [t]" << "APh:mm:ss";
        QTest::newRow("after a comma") << "h:mm:ss AP, t" << "h:mm:ss AP";
        QTest::newRow("leading") << "t HH:mm:ss" << "HH:mm:ss";
        QTest::newRow("between fields") << "h t mm" << "h mm";
        QTest::newRow("long zone field") << "HH:mm:ss tttt" << "HH:mm:ss";
        QTest::newRow("quoted literals stay") << "HH 'h' mm 'min' ss 's' t" << "HH 'h' mm 'min' ss 's'";
        QTest::newRow("quoted t stays") << "HH 'at' mm t" << "HH 'at' mm";
        QTest::newRow("escaped quote in literal") << "HH 'o''t' mm t" << "HH 'o''t' mm";
        QTest::newRow("quoted space kept") << "HH' 't" << "HH' '";
        QTest::newRow("quoted B stays") << "'B' h BBBB" << "'B' h AP";
        QTest::newRow("no zone") << "HH:mm" << "HH:mm";
        QTest::newRow("zone only") << "(t)" << "";
    }
    void zoneRemoval()
    {
        QFETCH(QString, format);
        QFETCH(QString, expected);
        QCOMPARE(timeFormatWithoutZone(format), expected);
    }

    void localePatterns_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("pattern"); // empty: only checked for a zone
        QTest::newRow("ca_ES") << "ca_ES" << "d/M/yy H:mm:ss";
        QTest::newRow("zh_TW") << "zh_TW" << "yyyy/M/d APh:mm:ss";
        QTest::newRow("sq_AL") << "sq_AL" << "d.M.yy h:mm:ss AP";
        QTest::newRow("en_US") << "en_US" << "M/d/yy h:mm:ss AP";
        for (const char *name : {"de_DE", "zh_CN", "fr_CA", "ja_JP", "ko_KR", "fa_IR", "bg_BG", "hr_HR", "my_MM",
                                 "yue_HK", "th_TH", "ar_EG"})
            QTest::newRow(name) << name << "";
    }
    void localePatterns()
    {
        QFETCH(QString, locale);
        QFETCH(QString, pattern);
        const TimestampFormatter formatter{QLocale(locale)};
        if (!pattern.isEmpty())
            QCOMPARE(formatter.pattern(), pattern);
        const QString shown = formatter.format(QDateTime::fromString("2025-03-01T12:30:45Z", Qt::ISODate));
        QVERIFY2(!shown.contains(QStringLiteral("QLT")) && !shown.contains(QStringLiteral("+02")) && !shown.contains(QStringLiteral("GMT")), qPrintable(shown));
        for (QChar mark : QStringLiteral("()[],B"))
            QVERIFY2(!shown.contains(mark), qPrintable(shown));
        QCOMPARE(shown, shown.trimmed());
    }

    void displayTime_data()
    {
        QTest::addColumn<std::optional<QString>>("iso");
        QTest::addColumn<QString>("expected");
        QTest::newRow("fraction, Z") << std::optional<QString>("2025-03-01T12:30:45.123Z") << "3/1/25 2:30:45 PM";
        QTest::newRow("no fraction") << std::optional<QString>("2025-03-01T12:30:45Z") << "3/1/25 2:30:45 PM";
        QTest::newRow("microseconds") << std::optional<QString>("2025-03-01T12:30:45.123456Z") << "3/1/25 2:30:45 PM";
        QTest::newRow("offset") << std::optional<QString>("2025-03-01T12:30:45+05:30") << "3/1/25 9:00:45 AM";
        QTest::newRow("offset, fraction, next day")
            << std::optional<QString>("2025-03-01T23:10:00.5-01:00") << "3/2/25 2:10:00 AM";
        QTest::newRow("no zone") << std::optional<QString>("2025-03-01T12:30:45") << "2025-03-01T12:30:45";
        QTest::newRow("space for T") << std::optional<QString>("2025-03-01 12:30:45Z") << "2025-03-01 12:30:45Z";
        QTest::newRow("date only") << std::optional<QString>("2025-03-01") << "2025-03-01";
        QTest::newRow("no such month") << std::optional<QString>("2025-13-01T12:30:45Z") << "2025-13-01T12:30:45Z";
        QTest::newRow("junk") << std::optional<QString>("yesterday") << "yesterday";
        QTest::newRow("empty") << std::optional<QString>("") << "—";
        QTest::newRow("absent") << std::optional<QString>() << "—";
    }
    void displayTime()
    {
        QFETCH(std::optional<QString>, iso);
        QFETCH(QString, expected);
        QCOMPARE(transactions::displayTime(iso, timestampFormatter()), expected);
    }

    void formatEntry_data()
    {
        QTest::addColumn<StoreRecordDTO>("entry");
        QTest::addColumn<QString>("expected");

        QTest::newRow("every line") << full() << kFullText;

        StoreRecordDTO bare = transaction(QStringLiteral("r"));
        QTest::newRow("nothing optional")
            << bare << QStringLiteral("Time: —\nModel: —\nCategory: —\n\nPROMPT\n(empty)");

        StoreRecordDTO r = full();
        r.outputTokens.reset();
        QTest::newRow("input tokens only")
            << r << QString(kFullText).replace(QStringLiteral("Tokens: 1200 in / 85 out"), QStringLiteral("Tokens: 1200 in"));
        r = full();
        r.inputTokens.reset();
        QTest::newRow("output tokens only")
            << r << QString(kFullText).replace(QStringLiteral("Tokens: 1200 in / 85 out"), QStringLiteral("Tokens: 85 out"));
        r = full();
        r.inputTokens.reset();
        r.outputTokens.reset();
        QTest::newRow("no tokens") << r << QString(kFullText).remove(QStringLiteral("Tokens: 1200 in / 85 out\n"));
        r = full();
        r.inputTokens = 0;
        r.outputTokens = 9007199254740993;
        QTest::newRow("zero and huge counts")
            << r << QString(kFullText).replace(QStringLiteral("1200 in / 85 out"), QStringLiteral("0 in / 9007199254740993 out"));
        r = full();
        r.costUsd.reset();
        QTest::newRow("no cost") << r << QString(kFullText).remove(QStringLiteral("Cost: $0.0123\n"));
        r = full();
        r.costUsd = 0;
        QTest::newRow("zero cost") << r << QString(kFullText).replace(QStringLiteral("$0.0123"), QStringLiteral("$0.0000"));
        r = full();
        r.cached = false;
        QTest::newRow("not cached") << r << QString(kFullText).remove(QStringLiteral("Cached: yes\n"));
        r = full();
        r.cached.reset();
        QTest::newRow("cached absent") << r << QString(kFullText).remove(QStringLiteral("Cached: yes\n"));
        r = full();
        r.sessionId = QString();
        QTest::newRow("empty session") << r << QString(kFullText).remove(QStringLiteral("Session: sess-1234567890\n"));
        r = full();
        r.sessionId.reset();
        QTest::newRow("no session") << r << QString(kFullText).remove(QStringLiteral("Session: sess-1234567890\n"));
        r = full();
        r.sessionId = QStringLiteral("s1");
        QTest::newRow("short session whole") << r << QString(kFullText).replace(QStringLiteral("sess-1234567890"), QStringLiteral("s1"));
        r = full();
        r.promptSnippet.clear();
        QTest::newRow("empty prompt") << r << QString(kFullText).replace(QStringLiteral("Write a parser\nfor dates"), QStringLiteral("(empty)"));
        r = full();
        r.createdAt = QStringLiteral("2025-03-01 12:30");
        QTest::newRow("time as it came")
            << r << QString(kFullText).replace(QStringLiteral("3/1/25 2:30:45 PM"), QStringLiteral("2025-03-01 12:30"));
        r = full();
        r.createdAt.reset();
        r.model.reset();
        r.category.reset();
        QTest::newRow("no time, model, category")
            << r
            << QString(kFullText)
                   .replace(QStringLiteral("3/1/25 2:30:45 PM"), QStringLiteral("—"))
                   .replace(QStringLiteral("anthropic/claude-sonnet-4"), QStringLiteral("—"))
                   .replace(QStringLiteral("Category: coding"), QStringLiteral("Category: —"));
    }
    void formatEntry()
    {
        QFETCH(StoreRecordDTO, entry);
        QFETCH(QString, expected);
        QCOMPARE(transactions::formatEntry(entry, timestampFormatter()), expected);
    }

    void formatLog()
    {
        const TimestampFormatter &f = timestampFormatter();
        QCOMPARE(transactions::formatLog({}, f), QString());
        QCOMPARE(transactions::formatLog({full()}, f), kFullText);
        StoreRecordDTO second = transaction(QStringLiteral("r2"));
        second.promptSnippet = QStringLiteral("second");
        QCOMPARE(transactions::formatLog({full(), second}, f),
                 kFullText + "\n\n==========\n\n" + "Time: —\nModel: —\nCategory: —\n\nPROMPT\nsecond");
        const QString three = transactions::formatLog({second, second, second}, f);
        QCOMPARE(three.count(QStringLiteral("\n\n==========\n\n")), 3 - 1);
    }

    void shortModel_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << "—";
        QTest::newRow("provider/model") << "openai/gpt-4.1" << "gpt-4.1";
        QTest::newRow("nested") << "a/b/claude-sonnet-4" << "claude-sonnet-4";
        QTest::newRow("no slash") << "gpt-4o" << "gpt-4o";
        QTest::newRow("trailing slash") << "acme/model/" << "model";
        QTest::newRow("slashes only") << "//" << "//";
    }
    void shortModel()
    {
        QFETCH(QString, id);
        QFETCH(QString, expected);
        QCOMPARE(transactions::shortModel(id), expected);
    }

    void shortIdentifier_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected");
        QTest::newRow("long") << "0123456789abcdef" << "01234567";
        QTest::newRow("exactly eight") << "01234567" << "01234567";
        QTest::newRow("shorter, whole") << "s-1" << "s-1";
        QTest::newRow("empty") << "" << "";
        // Eight characters, not eight UTF-16 units: a flag is two units twice.
        QTest::newRow("flags") << QString::fromUtf8("\U0001F1EB\U0001F1F7abcdefgh")
                               << QString::fromUtf8("\U0001F1EB\U0001F1F7abcdefg");
    }
    void shortIdentifier()
    {
        QFETCH(QString, id);
        QFETCH(QString, expected);
        QCOMPARE(transactions::shortIdentifier(id), expected);
    }
};

QTEST_GUILESS_MAIN(TestTransactionLog)
#include "tst_transactionlog.moc"
