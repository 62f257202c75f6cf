#include "views/MainWindow.h"

#include <QtTest>

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void showsTitledWindow()
    {
        qelt::MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), QStringLiteral("QELT"));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
