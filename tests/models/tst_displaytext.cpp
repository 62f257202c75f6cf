#include "models/rules/DisplayText.h"

#include <QTest>

#include <array>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>

using namespace qelt::display;

namespace {

QString printfSigned(double value)
{
    std::array<char, 512> buffer{};
    const int size = std::snprintf(buffer.data(), buffer.size(), "%+.0f", value);
    return QString::fromLatin1(buffer.data(), size);
}

QString printfFixed0(double value)
{
    std::array<char, 512> buffer{};
    const int size = std::snprintf(buffer.data(), buffer.size(), "%.0f", value);
    return QString::fromLatin1(buffer.data(), size);
}

} // namespace

class TestDisplayText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { std::setlocale(LC_ALL, "C"); }

    void shortName_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected");
        QTest::newRow("provider/model") << "openai/gpt-4o" << "gpt-4o";
        QTest::newRow("trailing slash") << "a/b/" << "b";
        QTest::newRow("slash only") << "/" << "/";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("plain") << "x" << "x";
        QTest::newRow("nested") << "a//b/c:free" << "c:free";
    }
    void shortName()
    {
        QFETCH(QString, id);
        QFETCH(QString, expected);
        QCOMPARE(shortModelName(id), expected);
    }

    void percentage_data()
    {
        constexpr double inf = std::numeric_limits<double>::infinity();
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("expected");
        QTest::newRow("0.57 truncates") << 0.57 << "56";
        QTest::newRow("0.8") << 0.8 << "80";
        QTest::newRow("0.875") << 0.875 << "87";
        QTest::newRow("above one") << 1.234 << "123";
        QTest::newRow("negative") << -0.05 << "-5";
        QTest::newRow("tiny negative is 0") << -0.001 << "0";
        QTest::newRow("nan") << std::nan("") << "nan";
        QTest::newRow("+inf") << inf << "inf";
        QTest::newRow("-inf") << -inf << "-inf";
        // 1e300 * 100 is the double nearest 1e302, all of whose digits printf writes.
        QTest::newRow("1e300") << 1e300 << printfFixed0(1e300 * 100);
        QTest::newRow("just past int64") << 9.3e16 << "9300000000000000000";
    }
    void percentage()
    {
        QFETCH(double, fraction);
        QFETCH(QString, expected);
        QCOMPARE(wholePercent(fraction), expected);
    }

    void signedMatchesPrintf_data()
    {
        QTest::addColumn<double>("value");
        for (double v : {20.0, 0.0, 0.4, -0.4, -20.0, 0.5, -0.5, 1.5, -0.0, 85.0})
            QTest::newRow(qPrintable(QString::number(v) + (std::signbit(v) ? "s" : ""))) << v;
    }
    void signedMatchesPrintf()
    {
        QFETCH(double, value);
        QCOMPARE(signedFixed0(value), printfSigned(value));
    }

    void formats()
    {
        QCOMPARE(signedFixed0(0.4), QStringLiteral("+0"));
        QCOMPARE(signedFixed0(-0.4), QStringLiteral("-0"));
        QCOMPARE(fixed0(12.5), QStringLiteral("12"));
        QCOMPARE(fixed1(0.25), QStringLiteral("0.2"));
        QCOMPARE(dollars4(0.00012), QStringLiteral("$0.0001"));
        QCOMPARE(dollars4(0.0031), QStringLiteral("$0.0031"));
    }
};

QTEST_GUILESS_MAIN(TestDisplayText)
#include "tst_displaytext.moc"
