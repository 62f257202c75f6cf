#include "models/ChatMessage.h"

#include <QtTest>

#include <cmath>
#include <limits>

using qelt::ChatMessage;

using OptString = std::optional<QString>;
using OptInt = std::optional<qint64>;
using OptCost = std::optional<double>;
Q_DECLARE_METATYPE(OptString)
Q_DECLARE_METATYPE(OptInt)
Q_DECLARE_METATYPE(OptCost)

namespace {

const QString kDot = QString::fromUtf16(u"\u00B7");
const QString kDash = QString::fromUtf16(u"\u2014");

QString current(const QString &body) { return QStringLiteral("[ ") + body + QStringLiteral(" ]"); }

} // namespace

class TestCostFooter : public QObject
{
    Q_OBJECT

private slots:
    void formatsFooterAndLabel_data()
    {
        QTest::addColumn<double>("cost");
        QTest::addColumn<OptString>("model");
        QTest::addColumn<OptInt>("input");
        QTest::addColumn<OptInt>("output");
        QTest::addColumn<QString>("label");

        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("full") << 0.00123 << OptString(u"openai/gpt-4.1"_qs) << OptInt(1200) << OptInt(350)
                              << u"[ gpt-4.1 · tokens used 1200 / 350: cost = $0.0012 ]"_qs;
        QTest::newRow("no model") << 0.00123 << OptString() << OptInt(1200) << OptInt(350)
                                  << u"[ tokens used 1200 / 350: cost = $0.0012 ]"_qs;
        QTest::newRow("blank model") << 0.00123 << OptString(u"  \n "_qs) << OptInt(1200) << OptInt(350)
                                     << u"[ tokens used 1200 / 350: cost = $0.0012 ]"_qs;
        QTest::newRow("input missing") << 0.00123 << OptString() << OptInt() << OptInt(350)
                                       << u"[ tokens used — / —: cost = $0.0012 ]"_qs;
        QTest::newRow("output missing") << 0.5 << OptString(u"gpt-4o"_qs) << OptInt(10) << OptInt()
                                        << u"[ gpt-4o · tokens used — / —: cost = $0.5000 ]"_qs;
        QTest::newRow("leaf of a/b/") << 0.0 << OptString(u"a/b/"_qs) << OptInt(1) << OptInt(2)
                                      << u"[ b · tokens used 1 / 2: cost = $0.0000 ]"_qs;
        QTest::newRow("only slashes") << 0.0 << OptString(u"///"_qs) << OptInt(1) << OptInt(2)
                                      << u"[ /// · tokens used 1 / 2: cost = $0.0000 ]"_qs;
        QTest::newRow("negative") << -0.5 << OptString() << OptInt(1) << OptInt(2)
                                  << u"[ tokens used 1 / 2: cost = $0.0000 ]"_qs;
        QTest::newRow("negative zero") << -0.0 << OptString() << OptInt(1) << OptInt(2)
                                       << u"[ tokens used 1 / 2: cost = $0.0000 ]"_qs;
        QTest::newRow("nan") << nan << OptString() << OptInt(1) << OptInt(2)
                             << u"[ tokens used 1 / 2: cost = $0.0000 ]"_qs;
        QTest::newRow("infinity") << inf << OptString() << OptInt(1) << OptInt(2)
                                  << u"[ tokens used 1 / 2: cost = $0.0000 ]"_qs;
        QTest::newRow("printf rounding") << 0.00125 << OptString() << OptInt(0) << OptInt(0)
                                         << u"[ tokens used 0 / 0: cost = $0.0013 ]"_qs;
        QTest::newRow("large counts") << 12.0 << OptString() << OptInt(9876543210LL) << OptInt(0)
                                      << u"[ tokens used 9876543210 / 0: cost = $12.0000 ]"_qs;
        QTest::newRow("leaf loses ] and dot") << 0.1 << OptString(u"acme/we]ird·na\r\nme"_qs) << OptInt(1) << OptInt(2)
                                             << u"[ weirdname · tokens used 1 / 2: cost = $0.1000 ]"_qs;
        QTest::newRow("leaf of only ]") << 0.1 << OptString(u"acme/]"_qs) << OptInt(1) << OptInt(2)
                                        << u"[ tokens used 1 / 2: cost = $0.1000 ]"_qs;
    }

    void formatsFooterAndLabel()
    {
        QFETCH(double, cost);
        QFETCH(OptString, model);
        QFETCH(OptInt, input);
        QFETCH(OptInt, output);
        QFETCH(QString, label);

        QCOMPARE(ChatMessage::formatActualCostLabel(cost, model, input, output), label);
        const QString footer = ChatMessage::formatActualCostFooter(cost, model, input, output);
        QCOMPARE(footer, QStringLiteral("\n\n") + label);

        // Whatever went in, the footer can be read and removed again.
        const QString reply = QStringLiteral("Answer text.") + footer;
        QCOMPARE(ChatMessage::stripActualCostFooter(reply), QStringLiteral("Answer text."));
        QVERIFY(ChatMessage::actualCostUsd(reply).has_value());
    }

    void formatIgnoresProcessLocale()
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(ChatMessage::formatActualCostLabel(1234.5, std::nullopt, 1, 2),
                 u"[ tokens used 1 / 2: cost = $1234.5000 ]"_qs);
        QLocale::setDefault(QLocale::c());
    }

    void stripsFooter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        const QString footer = ChatMessage::formatActualCostFooter(0.0012, u"openai/gpt-4.1"_qs, 10, 20);
        QTest::newRow("current") << u"Reply"_qs + footer << u"Reply"_qs;
        QTest::newRow("trailing blanks") << u"Reply"_qs + footer + u"  \n\n "_qs << u"Reply"_qs;
        QTest::newRow("leading blank lines kept off") << u"\n\n  Reply  \n\n\n"_qs + current(u"tokens used 1 / 2: cost = $0.1"_qs)
                                                      << u"Reply"_qs;
        QTest::newRow("dash counts") << u"Reply\n\n[ tokens used — / —: cost = $0.0000 ]"_qs << u"Reply"_qs;
        QTest::newRow("bracket total") << u"Reply\n\n[ gpt-4 · total (in+out) token cost = $0.0100 ]"_qs << u"Reply"_qs;
        QTest::newRow("bracket total short") << u"Reply [ total token cost = $0.0100 ]"_qs << u"Reply"_qs;
        QTest::newRow("arrow") << u"Reply\n--> total (in+out) token cost = $0.0100 <--"_qs << u"Reply"_qs;
        QTest::newRow("brace") << u"Reply\n\n{actual cost = $0.0100}"_qs << u"Reply"_qs;
        QTest::newRow("brace needs single spaces") << u"Reply {actual  cost = $0.0100}"_qs
                                                   << u"Reply {actual  cost = $0.0100}"_qs;
        QTest::newRow("footer in the middle") << u"A [ tokens used 1 / 2: cost = $0.1 ] B"_qs
                                              << u"A [ tokens used 1 / 2: cost = $0.1 ] B"_qs;
        QTest::newRow("middle and end") << u"A\n\n[ tokens used 1 / 2: cost = $0.1 ] B"_qs + footer
                                        << u"A\n\n[ tokens used 1 / 2: cost = $0.1 ] B"_qs + footer;
        QTest::newRow("no footer keeps blanks") << u"  plain text \n"_qs << u"  plain text \n"_qs;
        QTest::newRow("only a footer") << footer << QString();
        QTest::newRow("odd number still strips") << u"R [ tokens used 1 / 2: cost = $1.2.3 ]"_qs << u"R"_qs;
        QTest::newRow("empty") << QString() << QString();
    }

    void stripsFooter()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ChatMessage::stripActualCostFooter(text), expected);
    }

    void readsCost_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptCost>("cost");

        QTest::newRow("current") << u"R\n\n[ gpt-4.1 · tokens used 1200 / 350: cost = $0.0012 ]"_qs << OptCost(0.0012);
        QTest::newRow("two footers: last wins") << u"[ tokens used 1 / 2: cost = $0.5 ] x\n\n{actual cost = $0.25}"_qs
                                                << OptCost(0.25);
        QTest::newRow("arrow") << u"text --> total (in+out) token cost = $1.5 <--"_qs << OptCost(1.5);
        QTest::newRow("brace") << u"{actual cost = $0.25}"_qs << OptCost(0.25);
        QTest::newRow("bracket total") << u"[ claude-3 · total token cost = $0.1 ]"_qs << OptCost(0.1);
        QTest::newRow("three dots") << u"[ tokens used 1 / 2: cost = $1.2.3 ]"_qs << OptCost();
        QTest::newRow("lone dot") << u"[ tokens used 1 / 2: cost = $. ]"_qs << OptCost();
        QTest::newRow("trailing dot") << u"{actual cost = $5.}"_qs << OptCost(5.0);
        QTest::newRow("leading dot") << u"{actual cost = $.5}"_qs << OptCost(0.5);
        QTest::newRow("none") << u"no footer here"_qs << OptCost();
        QTest::newRow("overflowing digits") << u"{actual cost = $"_qs + QString(400, u'9') + u"}"_qs << OptCost();
    }

    void readsCost()
    {
        QFETCH(QString, text);
        QFETCH(OptCost, cost);
        QCOMPARE(ChatMessage::actualCostUsd(text), cost);
    }

    void readsModelLeaf_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptString>("leaf");

        QTest::newRow("current") << u"R\n\n[ gpt-4.1 · tokens used 1 / 2: cost = $0.1 ]"_qs << OptString(u"gpt-4.1"_qs);
        QTest::newRow("older total") << u"[ claude-3 · total token cost = $0.1 ]"_qs << OptString(u"claude-3"_qs);
        QTest::newRow("no model part") << u"[ tokens used 1 / 2: cost = $0.1 ]"_qs << OptString();
        QTest::newRow("last of two") << u"[ a · tokens used 1 / 2: cost = $0.1 ]\n[ b · tokens used 1 / 2: cost = $0.1 ]"_qs
                                     << OptString(u"b"_qs);
        QTest::newRow("none") << u"plain"_qs << OptString();
    }

    void readsModelLeaf()
    {
        QFETCH(QString, text);
        QFETCH(OptString, leaf);
        QCOMPARE(ChatMessage::actualModelLeaf(text), leaf);
    }

    void readsTokenCounts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("present");
        QTest::addColumn<qint64>("input");
        QTest::addColumn<qint64>("output");

        QTest::newRow("current") << u"[ m · tokens used 1200 / 350: cost = $0.1 ]"_qs << true << qint64(1200) << qint64(350);
        QTest::newRow("em dashes") << u"[ tokens used — / —: cost = $0.1 ]"_qs << false << qint64(0) << qint64(0);
        QTest::newRow("older form") << u"[ total (in+out) token cost = $0.1 ]"_qs << false << qint64(0) << qint64(0);
        QTest::newRow("too large") << u"[ tokens used 99999999999999999999 / 1: cost = $0.1 ]"_qs << false << qint64(0) << qint64(0);
        QTest::newRow("last wins") << u"[ tokens used 1 / 2: cost = $0.1 ] [ tokens used 3 / 4: cost = $0.1 ]"_qs
                                   << true << qint64(3) << qint64(4);
    }

    void readsTokenCounts()
    {
        QFETCH(QString, text);
        QFETCH(bool, present);
        QFETCH(qint64, input);
        QFETCH(qint64, output);

        const auto counts = ChatMessage::actualTokenCounts(text);
        QCOMPARE(counts.has_value(), present);
        if (present) {
            QCOMPARE(counts->input, input);
            QCOMPARE(counts->output, output);
        }
    }

    void loneSurrogateDoesNotHideTheFooter()
    {
        // A reply cut inside an emoji leaves half a surrogate pair behind.
        const QString reply = u"Broken "_qs + QChar(0xD83D) + u" reply"_qs
            + ChatMessage::formatActualCostFooter(0.25, u"openai/gpt-4.1"_qs, 3, 4);
        QCOMPARE(ChatMessage::stripActualCostFooter(reply), u"Broken "_qs + QChar(0xD83D) + u" reply"_qs);
        QCOMPARE(ChatMessage::actualCostUsd(reply), OptCost(0.25));
        QCOMPARE(ChatMessage::actualModelLeaf(reply), OptString(u"gpt-4.1"_qs));
        QVERIFY(ChatMessage::actualTokenCounts(reply).has_value());
    }

    void footerRoundTrips()
    {
        const QString reply = u"Here you go."_qs
            + ChatMessage::formatActualCostFooter(0.0345, u"anthropic/claude-sonnet-4"_qs, 4321, 765);
        QCOMPARE(ChatMessage::actualCostUsd(reply), OptCost(0.0345));
        QCOMPARE(ChatMessage::actualModelLeaf(reply), OptString(u"claude-sonnet-4"_qs));
        QCOMPARE(ChatMessage::actualTokenCounts(reply), std::optional(ChatMessage::TokenCounts{4321, 765}));
    }
};

QTEST_GUILESS_MAIN(TestCostFooter)
#include "tst_costfooter.moc"
