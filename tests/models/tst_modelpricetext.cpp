// The price line of catalog and ranking rows, against printf's own digits.
#include "models/rules/ModelPriceText.h"

#include <QTest>

#include <array>
#include <clocale>
#include <cstdio>
#include <optional>

using namespace qelt::display;

Q_DECLARE_METATYPE(std::optional<double>)

namespace {

QString printfPrice(double prompt, double completion)
{
    std::array<char, 1024> buffer{};
    const int size = std::snprintf(buffer.data(), buffer.size(), "$%.4f / $%.4f per 1K", prompt, completion);
    return QString::fromLatin1(buffer.data(), size);
}

} // namespace

class TestModelPriceText : public QObject
{
    Q_OBJECT

private slots:
    // A German or French locale would write a comma; the text never does.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::German)); std::setlocale(LC_ALL, "C"); }

    void asPrintfWritesIt_data()
    {
        QTest::addColumn<double>("prompt");
        QTest::addColumn<double>("completion");
        QTest::newRow("typical") << 0.002 << 0.008;
        QTest::newRow("free") << 0.0 << 0.0;
        QTest::newRow("below a tenth of a cent") << 0.00003 << 0.00012;
        QTest::newRow("exact half keeps the even digit") << 0.00125 << 0.03125;
        QTest::newRow("thousands not grouped") << 12345.5 << 1000000.0;
        QTest::newRow("negative") << -0.001 << 0.5;
    }
    void asPrintfWritesIt()
    {
        QFETCH(double, prompt);
        QFETCH(double, completion);
        QCOMPARE(pricePer1kText(prompt, completion), printfPrice(prompt, completion));
    }

    void theExampleReadsAsWritten()
    {
        QCOMPARE(pricePer1kText(0.002, 0.008), QStringLiteral("$0.0020 / $0.0080 per 1K"));
    }

    void onlyWithBothPrices_data()
    {
        QTest::addColumn<std::optional<double>>("prompt");
        QTest::addColumn<std::optional<double>>("completion");
        QTest::addColumn<QString>("expected"); // empty: no text
        const std::optional<double> none;
        QTest::newRow("both") << std::optional<double>(0.0003) << std::optional<double>(0.0025)
                              << "$0.0003 / $0.0025 per 1K";
        QTest::newRow("both zero") << std::optional<double>(0.0) << std::optional<double>(0.0)
                                   << "$0.0000 / $0.0000 per 1K";
        QTest::newRow("no completion") << std::optional<double>(0.001) << none << "";
        QTest::newRow("no prompt") << none << std::optional<double>(0.001) << "";
        QTest::newRow("neither") << none << none << "";
    }
    void onlyWithBothPrices()
    {
        QFETCH(std::optional<double>, prompt);
        QFETCH(std::optional<double>, completion);
        QFETCH(QString, expected);
        const std::optional<QString> text = pricePer1kText(prompt, completion);
        QCOMPARE(text.has_value(), !expected.isEmpty());
        if (text)
            QCOMPARE(*text, expected);
    }
};

QTEST_GUILESS_MAIN(TestModelPriceText)
#include "tst_modelpricetext.moc"
