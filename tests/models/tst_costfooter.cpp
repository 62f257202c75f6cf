#include "models/ChatMessage.h"

#include <QTest>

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
        QTest::newRow("full") << 0.00123 << OptString(QStringLiteral("openai/gpt-4.1")) << OptInt(1200) << OptInt(350)
                              << QStringLiteral("[ gpt-4.1 · tokens used 1200 / 350: cost = $0.0012 ]");
        QTest::newRow("no model") << 0.00123 << OptString() << OptInt(1200) << OptInt(350)
                                  << QStringLiteral("[ tokens used 1200 / 350: cost = $0.0012 ]");
        QTest::newRow("blank model") << 0.00123 << OptString(QStringLiteral("  \n ")) << OptInt(1200) << OptInt(350)
                                     << QStringLiteral("[ tokens used 1200 / 350: cost = $0.0012 ]");
        QTest::newRow("input missing") << 0.00123 << OptString() << OptInt() << OptInt(350)
                                       << QStringLiteral("[ tokens used — / —: cost = $0.0012 ]");
        QTest::newRow("output missing") << 0.5 << OptString(QStringLiteral("gpt-4o")) << OptInt(10) << OptInt()
                                        << QStringLiteral("[ gpt-4o · tokens used — / —: cost = $0.5000 ]");
        QTest::newRow("leaf of a/b/") << 0.0 << OptString(QStringLiteral("a/b/")) << OptInt(1) << OptInt(2)
                                      << QStringLiteral("[ b · tokens used 1 / 2: cost = $0.0000 ]");
        QTest::newRow("only slashes") << 0.0 << OptString(QStringLiteral("///")) << OptInt(1) << OptInt(2)
                                      << QStringLiteral("[ /// · tokens used 1 / 2: cost = $0.0000 ]");
        QTest::newRow("negative") << -0.5 << OptString() << OptInt(1) << OptInt(2)
                                  << QStringLiteral("[ tokens used 1 / 2: cost = $0.0000 ]");
        QTest::newRow("negative zero") << -0.0 << OptString() << OptInt(1) << OptInt(2)
                                       << QStringLiteral("[ tokens used 1 / 2: cost = $0.0000 ]");
        QTest::newRow("nan") << nan << OptString() << OptInt(1) << OptInt(2)
                             << QStringLiteral("[ tokens used 1 / 2: cost = $0.0000 ]");
        QTest::newRow("infinity") << inf << OptString() << OptInt(1) << OptInt(2)
                                  << QStringLiteral("[ tokens used 1 / 2: cost = $0.0000 ]");
        QTest::newRow("printf rounding") << 0.00125 << OptString() << OptInt(0) << OptInt(0)
                                         << QStringLiteral("[ tokens used 0 / 0: cost = $0.0013 ]");
        QTest::newRow("large counts") << 12.0 << OptString() << OptInt(9876543210LL) << OptInt(0)
                                      << QStringLiteral("[ tokens used 9876543210 / 0: cost = $12.0000 ]");
        QTest::newRow("leaf loses ] and dot") << 0.1 << OptString(QStringLiteral("acme/we]ird·na\r\nme")) << OptInt(1) << OptInt(2)
                                             << QStringLiteral("[ weirdname · tokens used 1 / 2: cost = $0.1000 ]");
        QTest::newRow("leaf of only ]") << 0.1 << OptString(QStringLiteral("acme/]")) << OptInt(1) << OptInt(2)
                                        << QStringLiteral("[ tokens used 1 / 2: cost = $0.1000 ]");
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
                 QStringLiteral("[ tokens used 1 / 2: cost = $1234.5000 ]"));
        QLocale::setDefault(QLocale::c());
    }

    void stripsFooter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        const QString footer = ChatMessage::formatActualCostFooter(0.0012, QStringLiteral("openai/gpt-4.1"), 10, 20);
        QTest::newRow("current") << QStringLiteral("Reply") + footer << QStringLiteral("Reply");
        QTest::newRow("trailing blanks") << QStringLiteral("Reply") + footer + QStringLiteral("  \n\n ") << QStringLiteral("Reply");
        QTest::newRow("leading blank lines kept off") << QStringLiteral("\n\n  Reply  \n\n\n") + current(QStringLiteral("tokens used 1 / 2: cost = $0.1"))
                                                      << QStringLiteral("Reply");
        QTest::newRow("dash counts") << QStringLiteral("Reply\n\n[ tokens used — / —: cost = $0.0000 ]") << QStringLiteral("Reply");
        QTest::newRow("bracket total") << QStringLiteral("Reply\n\n[ gpt-4 · total (in+out) token cost = $0.0100 ]") << QStringLiteral("Reply");
        QTest::newRow("bracket total short") << QStringLiteral("Reply [ total token cost = $0.0100 ]") << QStringLiteral("Reply");
        QTest::newRow("arrow") << QStringLiteral("Reply\n--> total (in+out) token cost = $0.0100 <--") << QStringLiteral("Reply");
        QTest::newRow("brace") << QStringLiteral("Reply\n\n{actual cost = $0.0100}") << QStringLiteral("Reply");
        QTest::newRow("brace needs single spaces") << QStringLiteral("Reply {actual  cost = $0.0100}")
                                                   << QStringLiteral("Reply {actual  cost = $0.0100}");
        QTest::newRow("footer in the middle") << QStringLiteral("A [ tokens used 1 / 2: cost = $0.1 ] B")
                                              << QStringLiteral("A [ tokens used 1 / 2: cost = $0.1 ] B");
        QTest::newRow("middle and end") << QStringLiteral("A\n\n[ tokens used 1 / 2: cost = $0.1 ] B") + footer
                                        << QStringLiteral("A\n\n[ tokens used 1 / 2: cost = $0.1 ] B") + footer;
        QTest::newRow("no footer keeps blanks") << QStringLiteral("  plain text \n") << QStringLiteral("  plain text \n");
        QTest::newRow("only a footer") << footer << QString();
        QTest::newRow("odd number still strips") << QStringLiteral("R [ tokens used 1 / 2: cost = $1.2.3 ]") << QStringLiteral("R");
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

        QTest::newRow("current") << QStringLiteral("R\n\n[ gpt-4.1 · tokens used 1200 / 350: cost = $0.0012 ]") << OptCost(0.0012);
        QTest::newRow("two footers: last wins") << QStringLiteral("[ tokens used 1 / 2: cost = $0.5 ] x\n\n{actual cost = $0.25}")
                                                << OptCost(0.25);
        QTest::newRow("arrow") << QStringLiteral("text --> total (in+out) token cost = $1.5 <--") << OptCost(1.5);
        QTest::newRow("brace") << QStringLiteral("{actual cost = $0.25}") << OptCost(0.25);
        QTest::newRow("bracket total") << QStringLiteral("[ claude-3 · total token cost = $0.1 ]") << OptCost(0.1);
        QTest::newRow("three dots") << QStringLiteral("[ tokens used 1 / 2: cost = $1.2.3 ]") << OptCost();
        QTest::newRow("lone dot") << QStringLiteral("[ tokens used 1 / 2: cost = $. ]") << OptCost();
        QTest::newRow("trailing dot") << QStringLiteral("{actual cost = $5.}") << OptCost(5.0);
        QTest::newRow("leading dot") << QStringLiteral("{actual cost = $.5}") << OptCost(0.5);
        QTest::newRow("none") << QStringLiteral("no footer here") << OptCost();
        QTest::newRow("overflowing digits") << QStringLiteral("{actual cost = $") + QString(400, u'9') + QStringLiteral("}") << OptCost();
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

        QTest::newRow("current") << QStringLiteral("R\n\n[ gpt-4.1 · tokens used 1 / 2: cost = $0.1 ]") << OptString(QStringLiteral("gpt-4.1"));
        QTest::newRow("older total") << QStringLiteral("[ claude-3 · total token cost = $0.1 ]") << OptString(QStringLiteral("claude-3"));
        QTest::newRow("no model part") << QStringLiteral("[ tokens used 1 / 2: cost = $0.1 ]") << OptString();
        QTest::newRow("last of two") << QStringLiteral("[ a · tokens used 1 / 2: cost = $0.1 ]\n[ b · tokens used 1 / 2: cost = $0.1 ]")
                                     << OptString(QStringLiteral("b"));
        QTest::newRow("none") << QStringLiteral("plain") << OptString();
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

        QTest::newRow("current") << QStringLiteral("[ m · tokens used 1200 / 350: cost = $0.1 ]") << true << qint64(1200) << qint64(350);
        QTest::newRow("em dashes") << QStringLiteral("[ tokens used — / —: cost = $0.1 ]") << false << qint64(0) << qint64(0);
        QTest::newRow("older form") << QStringLiteral("[ total (in+out) token cost = $0.1 ]") << false << qint64(0) << qint64(0);
        QTest::newRow("too large") << QStringLiteral("[ tokens used 99999999999999999999 / 1: cost = $0.1 ]") << false << qint64(0) << qint64(0);
        QTest::newRow("last wins") << QStringLiteral("[ tokens used 1 / 2: cost = $0.1 ] [ tokens used 3 / 4: cost = $0.1 ]")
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
        const QString reply = QStringLiteral("Broken ") + QChar(0xD83D) + QStringLiteral(" reply")
            + ChatMessage::formatActualCostFooter(0.25, QStringLiteral("openai/gpt-4.1"), 3, 4);
        QCOMPARE(ChatMessage::stripActualCostFooter(reply), QStringLiteral("Broken ") + QChar(0xD83D) + QStringLiteral(" reply"));
        QCOMPARE(ChatMessage::actualCostUsd(reply), OptCost(0.25));
        QCOMPARE(ChatMessage::actualModelLeaf(reply), OptString(QStringLiteral("gpt-4.1")));
        QVERIFY(ChatMessage::actualTokenCounts(reply).has_value());
    }

    void footerRoundTrips()
    {
        const QString reply = QStringLiteral("Here you go.")
            + ChatMessage::formatActualCostFooter(0.0345, QStringLiteral("anthropic/claude-sonnet-4"), 4321, 765);
        QCOMPARE(ChatMessage::actualCostUsd(reply), OptCost(0.0345));
        QCOMPARE(ChatMessage::actualModelLeaf(reply), OptString(QStringLiteral("claude-sonnet-4")));
        QCOMPARE(ChatMessage::actualTokenCounts(reply), std::optional(ChatMessage::TokenCounts{4321, 765}));
    }
};

QTEST_GUILESS_MAIN(TestCostFooter)
#include "tst_costfooter.moc"
