// The application's style: Fusion underneath, and a main window with a menu
// bar that loads no image format plugin (Qt asks every one of them about
// Fusion's PNG arrows, which cost each launch tens of milliseconds).
#include "support/ThemeFixture.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>

using namespace qelt;
using namespace qelt::test;

namespace {

QByteArray mappedFiles()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

} // namespace

class TestAppStyle : public QObject
{
    Q_OBJECT

private slots:
    void menuBarNeedsNoImagePlugins()
    {
        ThemeFixture theme;
        applyThemeToApplication(theme.store);
        QMainWindow window;
        window.menuBar()->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("New Session"));
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QByteArray maps = mappedFiles();
        QVERIFY(maps.contains("libQt6Widgets"));
        QVERIFY2(!maps.contains("/imageformats/"), "an image format plugin was loaded");

        // The overflow arrow is still there, and the rest is Fusion's.
        QVERIFY(!window.style()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton).pixmap(16).isNull());
        auto *proxy = qobject_cast<QProxyStyle *>(QApplication::style());
        QVERIFY(proxy);
        QCOMPARE(proxy->baseStyle()->name().toLower(), QStringLiteral("fusion"));
    }

    // On the light themes the scroll handle stands out from its track;
    // Fusion's own is nearly the track's colour there.
    void scrollHandleStandsOutFromTheTrack_data()
    {
        QTest::addColumn<int>("option");
        for (const AppThemeOption option : {AppThemeOption::light, AppThemeOption::sand})
            QTest::addRow("%s", qPrintable(rawValue(option))) << int(option);
    }
    void scrollHandleStandsOutFromTheTrack()
    {
        QFETCH(int, option);
        ThemeFixture theme{AppThemeOption(option)};
        applyThemeToApplication(theme.store);
        QScrollBar bar(Qt::Vertical);
        bar.setRange(0, 100);
        bar.setPageStep(20);
        bar.resize(14, 300);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        const QImage image = bar.grab().toImage();
        QStyleOptionSlider opt;
        opt.initFrom(&bar);
        opt.orientation = Qt::Vertical;
        opt.minimum = 0;
        opt.maximum = 100;
        opt.pageStep = 20;
        opt.sliderPosition = opt.sliderValue = 0;
        opt.subControls = QStyle::SC_All;
        const QRect handle = bar.style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, &bar);
        const QRect track = bar.style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarAddPage, &bar);
        QVERIFY(!handle.isEmpty() && !track.isEmpty());
        const QColor inHandle = image.pixelColor(handle.center());
        const QColor inTrack = image.pixelColor(track.center());
        const int contrast = std::abs(qGray(inHandle.rgb()) - qGray(inTrack.rgb()));
        QVERIFY2(contrast >= 25, qPrintable(QStringLiteral("handle %1, track %2").arg(inHandle.name(), inTrack.name())));
    }
};

QTEST_MAIN(TestAppStyle)
#include "tst_appstyle.moc"
