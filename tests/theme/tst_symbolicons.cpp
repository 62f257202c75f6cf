#include "theme/SymbolIcons.h"
#include "support/TreePaths.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>

using namespace qelt;

namespace {

// The symbol names of the table the resources are built from.
QStringList tableSymbols()
{
    QFile file(qelt::test::sourcePath(u"/src/theme/symbols.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList names;
    const QRegularExpression comment(QStringLiteral("#.*"));
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).remove(comment).trimmed();
        if (!line.isEmpty())
            names << line.section(QRegularExpression(QStringLiteral("\\s+")), 0, 0);
    }
    return names;
}

struct Coverage
{
    int painted = 0;
    int transparent = 0;
    int maxAlpha = 0;
    int offTint = 0; // painted pixels whose colour is not the tint
};

// Compares in premultiplied form, where a pixel of coverage c holds tint·c exactly (±1).
Coverage coverage(const QPixmap &pixmap, const QColor &tint)
{
    Coverage result;
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            const int alpha = qAlpha(pixel);
            if (alpha == 0) {
                ++result.transparent;
                continue;
            }
            ++result.painted;
            result.maxAlpha = qMax(result.maxAlpha, alpha);
            const auto off = [&](int premultiplied, int channel) {
                return qAbs(premultiplied - channel * alpha / 255) > 1;
            };
            if (off(qRed(pixel), tint.red()) || off(qGreen(pixel), tint.green()) || off(qBlue(pixel), tint.blue()))
                ++result.offTint;
        }
    }
    return result;
}

} // namespace

class SymbolIconsTest : public QObject
{
    Q_OBJECT

private slots:
    void everyTableSymbolLoads()
    {
        const QStringList names = tableSymbols();
        QVERIFY2(names.size() > 30, qPrintable(QStringLiteral("read %1 symbols").arg(names.size())));
        for (const QString &name : names) {
            QVERIFY2(hasSymbol(name), qPrintable(name));
            const Coverage c = coverage(symbolPixmap(name, Qt::black, 24), Qt::black);
            QVERIFY2(c.painted > 0, qPrintable(name + QStringLiteral(" draws nothing")));
            QVERIFY2(c.transparent > 0, qPrintable(name + QStringLiteral(" fills its whole square")));
        }
        // Nothing in the resources that the table does not list.
        QStringList resources = QDir(QStringLiteral(":/symbols")).entryList(QDir::Files);
        resources.replaceInStrings(QRegularExpression(QStringLiteral("\\.svg$")), QString());
        QStringList sortedNames = names;
        sortedNames.sort();
        resources.sort();
        QCOMPARE(resources, sortedNames);
    }

    void tintColoursOnlyThePaintedPixels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("tint");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("solid"); // has pixels the shape covers fully
        // Same symbol and size in two colours: the second must not come from the first's cache entry.
        QTest::newRow("red") << QStringLiteral("info.circle.fill") << QColor(220, 40, 60) << 32 << true;
        QTest::newRow("blue, same symbol and size") << QStringLiteral("info.circle.fill") << QColor(30, 90, 240) << 32 << true;
        QTest::newRow("half-transparent green") << QStringLiteral("gearshape") << QColor(20, 180, 90, 128) << 40 << true;
        QTest::newRow("outline, tiny") << QStringLiteral("info.circle") << QColor(250, 250, 250) << 9 << false;
    }

    void tintColoursOnlyThePaintedPixels()
    {
        QFETCH(QString, name);
        QFETCH(QColor, tint);
        QFETCH(int, size);
        QFETCH(bool, solid);
        const QPixmap pixmap = symbolPixmap(name, tint, size);
        QCOMPARE(pixmap.size(), QSize(size, size));
        QVERIFY(pixmap.hasAlphaChannel());
        QCOMPARE(pixmap.toImage().pixelColor(0, 0).alpha(), 0);
        const Coverage c = coverage(pixmap, tint);
        QVERIFY(c.painted > 0);
        QVERIFY(c.transparent > 0);
        QCOMPARE(c.offTint, 0);
        // Solid parts carry the colour's own alpha, never more.
        QVERIFY(c.maxAlpha <= tint.alpha());
        if (solid)
            QCOMPARE(c.maxAlpha, tint.alpha());
    }

    void nothingForUnknownNamesOrEmptySizes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::newRow("size 0") << QStringLiteral("gearshape") << 0;
        QTest::newRow("negative size") << QStringLiteral("gearshape") << -16;
        QTest::newRow("unknown name") << QStringLiteral("no.such.symbol") << 16;
        QTest::newRow("empty name") << QString() << 16;
        QTest::newRow("path out of the folder") << QStringLiteral("../symbols/gearshape") << 16;
    }

    void nothingForUnknownNamesOrEmptySizes()
    {
        QFETCH(QString, name);
        QFETCH(int, size);
        QVERIFY(symbolPixmap(name, Qt::red, size).isNull());
        QVERIFY(symbolPixmap(name, Qt::red, size, 2.0).isNull());
        if (size > 0) {
            QVERIFY(!hasSymbol(name));
            QVERIFY(symbolIcon(name, Qt::red).isNull());
        }
    }

    void iconRendersAtTheSizeAsked()
    {
        const QColor tint(200, 120, 10);
        const QIcon icon = symbolIcon(QStringLiteral("trash"), tint);
        QVERIFY(!icon.isNull());
        for (const int size : {16, 48}) {
            const QPixmap pixmap = icon.pixmap(QSize(size, size), 1.0);
            QCOMPARE(pixmap.size(), QSize(size, size));
            const Coverage c = coverage(pixmap, tint);
            QVERIFY(c.painted > 0);
            QCOMPARE(c.offTint, 0);
            QCOMPARE(c.maxAlpha, 255);
        }

        // Drawn through paint(), centred in a wider rectangle.
        QImage canvas(60, 20, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        {
            QPainter painter(&canvas);
            icon.paint(&painter, canvas.rect());
        }
        const Coverage drawn = coverage(QPixmap::fromImage(canvas), tint);
        QVERIFY(drawn.painted > 0);
        QCOMPARE(drawn.offTint, 0);
        QCOMPARE(canvas.pixelColor(5, 10).alpha(), 0);

        // Disabled keeps the colour, faded.
        const Coverage disabled = coverage(icon.pixmap(QSize(16, 16), 1.0, QIcon::Disabled), tint);
        QVERIFY(disabled.painted > 0);
        QCOMPARE(disabled.offTint, 0);
        QVERIFY(disabled.maxAlpha < 255);
    }

    void devicePixelRatioTwoDoublesThePixels()
    {
        const QPixmap pixmap = symbolPixmap(QStringLiteral("gearshape"), Qt::white, 20, 2.0);
        QCOMPARE(pixmap.size(), QSize(40, 40));
        QCOMPARE(pixmap.devicePixelRatio(), 2.0);
        QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(20, 20));
        QVERIFY(coverage(pixmap, Qt::white).painted > 0);

        const QPixmap fromIcon = symbolIcon(QStringLiteral("gearshape"), Qt::white).pixmap(QSize(20, 20), 2.0);
        QCOMPARE(fromIcon.size(), QSize(40, 40));
        QCOMPARE(fromIcon.devicePixelRatio(), 2.0);
    }
};

QTEST_MAIN(SymbolIconsTest)
#include "tst_symbolicons.moc"
