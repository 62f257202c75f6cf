#include "views/shell/AfterFirstExpose.h"

#include <QWidget>
#include <QTest>

using namespace std::chrono_literals;

namespace {

class PaintRecorder : public QWidget
{
public:
    bool painted = false;

protected:
    void paintEvent(QPaintEvent *) override { painted = true; }
};

} // namespace

class TestAfterFirstExpose : public QObject
{
    Q_OBJECT

private slots:
    // The work comes after the first frame, and only once.
    void runsAfterTheFirstFrame()
    {
        int runs = 0;
        bool paintedBefore = false;
        PaintRecorder window;
        qelt::afterFirstExpose([&] {
            ++runs;
            paintedBefore = window.painted;
        }, 60s);
        QCoreApplication::processEvents();
        QCOMPARE(runs, 0);

        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(runs, 1);
        QVERIFY(paintedBefore);

        QWidget second;
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        QTest::qWait(50); // a second window's expose runs nothing again
        QCOMPARE(runs, 1);
    }

    // A window that is never exposed does not hold the work up for ever.
    void runsAtTheLatestWithoutAWindow()
    {
        int runs = 0;
        qelt::afterFirstExpose([&] { ++runs; }, 50ms);
        QTRY_COMPARE(runs, 1);
        QTest::qWait(100); // past the fallback timer: it ran once, not twice
        QCOMPARE(runs, 1);
    }
};

QTEST_MAIN(TestAfterFirstExpose)
#include "tst_afterfirstexpose.moc"
