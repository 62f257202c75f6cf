// The application's style: Fusion underneath, and a main window with a menu
// bar that loads no image format plugin (Qt asks every one of them about
// Fusion's PNG arrows, which cost each launch tens of milliseconds).
#include "support/ThemeFixture.h"
#include "theme/ThemeApplier.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QProxyStyle>
#include <QtTest>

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
};

QTEST_MAIN(TestAppStyle)
#include "tst_appstyle.moc"
