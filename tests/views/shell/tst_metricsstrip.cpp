// The metrics strip in the toolbar's centre, on a sampler over a fake source.
#include "models/SystemMetricsMonitor.h"
#include "support/FakeMetrics.h"
#include "support/ThemeFixture.h"
#include "support/gui/AppFixture.h"
#include "views/desktop/LinuxWording.h"
#include "views/kit/ToolTipText.h"
#include "views/shell/ContentView.h"
#include "views/shell/MainToolbar.h"
#include "views/shell/QELTTitleWordmarkView.h"
#include "views/shell/SystemMetricsTitleView.h"

#include <QAccessible>
#include <QTest>

using namespace qelt;
using namespace qelt::test;

namespace {

struct Strip
{
    ThemeFixture theme;
    FakeMetrics metrics;
    SystemMetricsTitleView view{*metrics.monitor, theme.store};
};

} // namespace

class TestMetricsStrip : public QObject
{
    Q_OBJECT

private slots:
    void cpuWaitsForTheSecondSample()
    {
        Strip strip;
        strip.metrics.source->cpu = CpuTicks{100, 900};
        strip.metrics.source->memory = MemoryReading{100, 58};
        strip.metrics.source->disk = DiskReading{100, 33};
        strip.metrics.monitor->start(2);
        QCOMPARE(strip.view.cpu()->valueText(), QStringLiteral("\u2014"));
        QCOMPARE(strip.view.cpu()->accessibleName(), QStringLiteral("CPU \u2014"));
        QCOMPARE(strip.view.cpu()->valueColor(), strip.theme.store.palette().text);
        QCOMPARE(strip.view.memory()->accessibleName(), QStringLiteral("MEM 42%"));
        QCOMPARE(strip.view.disk()->accessibleName(), QStringLiteral("DISK 67%"));

        strip.metrics.source->cpu = CpuTicks{142, 958};
        strip.metrics.timer->fire();
        QCOMPARE(strip.view.cpu()->valueText(), QStringLiteral("42%"));
        QCOMPARE(strip.view.cpu()->accessibleName(), QStringLiteral("CPU 42%"));
    }

    void hotFromEightyFiveBeforeRounding_data()
    {
        QTest::addColumn<double>("available");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hot");
        // Memory used = 100 − available, on a total of 100.
        QTest::newRow("84.6") << 15.4 << QStringLiteral("85%") << false;
        QTest::newRow("85.0") << 15.0 << QStringLiteral("85%") << true;
        QTest::newRow("100") << 0.0 << QStringLiteral("100%") << true;
        QTest::newRow("0.5 rounds like C") << 99.5 << QStringLiteral("0%") << false;
        QTest::newRow("nothing") << 100.0 << QStringLiteral("0%") << false;
    }

    void hotFromEightyFiveBeforeRounding()
    {
        QFETCH(double, available);
        QFETCH(bool, hot);
        Strip strip;
        strip.metrics.source->memory = MemoryReading{100, available};
        strip.metrics.monitor->sample();
        MetricCell *cell = strip.view.memory();
        QTEST(cell->valueText(), "text");
        QCOMPARE(cell->isHot(), hot);
        const ThemePalette &palette = strip.theme.store.palette();
        QCOMPARE(cell->valueColor(), hot ? palette.danger : palette.text);
        QCOMPARE(cell->iconColor(), hot ? palette.danger : palette.textMuted);
    }

    void helpTextsAndFrames()
    {
        Strip strip;
        QCOMPARE(strip.view.toolTip(), plainTextToolTip(QStringLiteral("Machine metrics while QELT is running")));
        QCOMPARE(strip.view.cpu()->toolTip(), plainTextToolTip(QStringLiteral("System CPU use")));
        QCOMPARE(strip.view.memory()->toolTip(), plainTextToolTip(wording::kMemoryHelp));
        QCOMPARE(strip.view.disk()->toolTip(), plainTextToolTip(QStringLiteral("Home volume disk space in use")));
        QCOMPARE(strip.view.memory()->accessibleDescription(), wording::kMemoryHelp);

        // The value keeps its frame whether it shows "—", "0%" or "100%".
        strip.view.show();
        const int narrow = strip.view.memory()->sizeHint().width();
        strip.metrics.source->memory = MemoryReading{100, 0};
        strip.metrics.monitor->sample();
        QCOMPARE(strip.view.memory()->sizeHint().width(), narrow);
        QVERIFY(strip.view.memory()->sizeHint().width()
                >= MetricCell::kValueMinimumWidth + strip.view.memory()->fontMetrics().horizontalAdvance(QStringLiteral("MEM")));
    }

    void coloursFollowTheTheme()
    {
        Strip strip;
        strip.metrics.source->memory = MemoryReading{100, 5};
        strip.metrics.monitor->sample();
        QVERIFY(strip.theme.store.setOption(AppThemeOption::sand));
        QCOMPARE(strip.view.memory()->valueColor(), strip.theme.store.palette().danger);
        QCOMPARE(strip.view.cpu()->valueColor(), strip.theme.store.palette().text);
    }

    void theMainWindowRunsItsSamplerWhileShown()
    {
        AppFixture app;
        QVERIFY(app.show());
        ContentView &content = *app.window().content();
        auto *strip = content.toolbar()->findChild<SystemMetricsTitleView *>(QStringLiteral("toolbar.metrics"));
        QVERIFY(strip);
        QVERIFY(strip->isVisible());
        QVERIFY(content.systemMetrics().isRunning());
        // The real machine: memory and disk at once, CPU not yet.
        QCOMPARE(strip->cpu()->valueText(), QStringLiteral("\u2014"));
        QVERIFY(content.systemMetrics().memoryPercent() > 0);
        QVERIFY(strip->memory()->valueText().endsWith(u'%'));
        app.window().hide();
        QVERIFY(!content.systemMetrics().isRunning());
    }

    void minimisedTheSamplerAndTheWordmarkRest()
    {
        AppFixture app;
        QVERIFY(app.show());
        ContentView &content = *app.window().content();
        SystemMetricsMonitor &metrics = content.systemMetrics();
        auto *wordmark = content.toolbar()->findChild<QELTTitleWordmarkView *>(QStringLiteral("toolbar.wordmark"));
        QVERIFY(wordmark);
        QVERIFY(metrics.isRunning());
        QVERIFY(wordmark->isTicking());
        QVERIFY(!metrics.cpuReady()); // one sample so far: CPU needs two

        app.window().showMinimized();
        QVERIFY(!metrics.isRunning());
        QVERIFY(!wordmark->isTicking());
        // A short while minimised: nothing starts again meanwhile.
        QTest::qWait(100);
        QVERIFY(!metrics.isRunning());
        QVERIFY(!wordmark->isTicking());

        // Restored: a fresh sample at once (the first CPU figure, over the
        // whole time since the last sample), then every two seconds again.
        app.window().showNormal();
        QVERIFY(metrics.cpuReady());
        QVERIFY(metrics.isRunning());
        QVERIFY(wordmark->isTicking());
    }
};

QTEST_MAIN(TestMetricsStrip)
#include "tst_metricsstrip.moc"
