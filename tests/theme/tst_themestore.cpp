#include "foundation/UserDefaults.h"
#include "support/ServerStandIn.h"
#include "support/TestEnvironment.h"
#include "support/ThemeFixture.h"
#include "theme/SystemAppearance.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QToolTip>
#include <QWidget>
#include <QTest>

#include <memory>

using namespace qelt;

Q_DECLARE_METATYPE(qelt::AppThemeOption)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

using test::FakeAppearance;

// The palettes written out again, as red, green, blue in 0…1; "w a" and
// "b a" are white and black at opacity a. One row per role, in field order.
const char *const kTable[] = {
    // noir | slate | light | forest | ocean | graphite | sand | dusk | midnight
    ".09 .07 .06|.1 .12 .15|.96 .96 .95|.07 .11 .09|.06 .11 .16|.11 .11 .12|.97 .96 .93|.1 .08 .14|.04 .06 .12",
    ".12 .1 .09|.14 .16 .2|1 1 1|.1 .15 .12|.09 .15 .21|.16 .16 .17|1 .99 .97|.14 .11 .19|.07 .1 .18",
    ".22 .17 .11|.18 .26 .36|.88 .84 .74|.14 .28 .18|.1 .28 .36|.2 .22 .26|.9 .88 .8|.22 .16 .3|.1 .18 .36",
    ".07 .06 .05|.08 .09 .12|.93 .93 .92|.05 .09 .07|.04 .08 .12|.08 .08 .09|.94 .93 .9|.07 .06 .11|.03 .04 .09",
    ".92 .88 .8|.9 .92 .95|.15 .15 .14|.88 .93 .88|.88 .94 .96|.92 .92 .93|.18 .16 .14|.92 .9 .96|.9 .93 .98",
    ".72 .82 .88|.62 .8 .92|.18 .32 .48|.7 .88 .78|.55 .85 .9|.72 .78 .86|.22 .34 .42|.78 .72 .92|.6 .75 .95",
    ".72 .68 .6|.65 .7 .78|.4 .4 .38|.6 .7 .62|.55 .68 .74|.62 .62 .66|.45 .42 .38|.68 .64 .76|.55 .62 .75",
    ".78 .66 .42|.45 .7 .95|.45 .32 .15|.55 .78 .5|.25 .72 .78|.55 .62 .72|.55 .4 .22|.72 .55 .88|.4 .58 .95",
    ".85 .72 .4|.55 .78 1|.55 .38 .12|.65 .88 .55|.35 .85 .88|.68 .74 .84|.65 .48 .26|.82 .65 .95|.5 .68 1",
    "w .08|w .1|b .08|w .08|w .09|w .1|b .08|w .09|w .1",
    ".12 .1 .09|.13 .15 .18|.99 .99 .98|.09 .13 .11|.08 .13 .18|.14 .14 .15|.99 .98 .96|.12 .1 .17|.06 .09 .16",
    ".75 .35 .3|.85 .4 .4|.75 .2 .18|.8 .4 .35|.9 .42 .4|.88 .4 .38|.78 .22 .18|.88 .4 .45|.9 .38 .42",
    ".95 .78 .35|.4 .85 .9|.15 .45 .35|.85 .75 .35|.95 .72 .35|.55 .78 .7|.2 .48 .4|.95 .7 .45|.35 .85 .75",
    ".95 .78 .35|.4 .85 .9|.12 .42 .36|.85 .75 .35|.95 .72 .35|.55 .78 .7|.18 .45 .38|.95 .7 .45|.35 .85 .75",
};

QColor expectedColor(int role, int column)
{
    const QStringList cell = QString::fromLatin1(kTable[role]).split(u'|').at(column).split(u' ');
    if (cell.at(0) == u"w" || cell.at(0) == u"b") {
        QColor color(cell.at(0) == u"w" ? Qt::white : Qt::black);
        color.setAlphaF(cell.at(1).toFloat());
        return color;
    }
    return QColor::fromRgbF(cell.at(0).toFloat(), cell.at(1).toFloat(), cell.at(2).toFloat());
}

QList<QColor> colorsOf(const ThemePalette &p)
{
    return {p.background, p.backgroundElevated, p.analysisFill, p.sidebar, p.text, p.assistantText, p.textMuted,
            p.accent, p.accentStrong, p.hairline, p.inputFill, p.danger, p.preferredHighlight, p.costFooter};
}

bool close(const QColor &a, const QColor &b)
{
    const auto near = [](float x, float y) { return std::abs(x - y) <= 1.0f / 255.0f; };
    return near(a.redF(), b.redF()) && near(a.greenF(), b.greenF()) && near(a.blueF(), b.blueF())
           && near(a.alphaF(), b.alphaF());
}

// The column of each option but "system".
int columnOf(AppThemeOption option)
{
    return int(option) - 1;
}

// A freedesktop portal's settings, served on the test's own session bus.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    uint scheme = 1; // 1 prefers dark, 2 light, 0 nothing

public slots:
    QDBusVariant Read(const QString &space, const QString &key)
    {
        // The portal wraps the value in a second variant.
        if (space == u"org.freedesktop.appearance" && key == u"color-scheme")
            return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
    }

signals:
    void SettingChanged(const QString &space, const QString &key, const QDBusVariant &value);
};

} // namespace

class TestThemeStore : public QObject
{
    Q_OBJECT

private slots:
    void optionsInOrderWithLabels()
    {
        QStringList ids, labels;
        for (const AppThemeOption option : kAllAppThemeOptions) {
            ids << rawValue(option);
            labels << label(option);
        }
        QCOMPARE(ids, QStringList({"system", "noir", "slate", "light", "forest", "ocean", "graphite", "sand", "dusk",
                                   "midnight"}));
        QCOMPARE(labels, QStringList({"System", "Noir", "Slate", "Light", "Forest", "Ocean", "Graphite", "Sand", "Dusk",
                                      "Midnight"}));
    }

    void palettesHoldTheirValues()
    {
        for (const AppThemeOption option : kAllAppThemeOptions) {
            if (option == AppThemeOption::system)
                continue;
            for (const bool dark : {false, true}) {
                const ThemePalette palette = ThemePalette::palette(option, dark);
                const QList<QColor> colors = colorsOf(palette);
                for (int role = 0; role < colors.size(); ++role) {
                    QVERIFY2(close(colors.at(role), expectedColor(role, columnOf(option))),
                             qPrintable(rawValue(option) + QStringLiteral(" role %1").arg(role)));
                }
                const bool light = option == AppThemeOption::light || option == AppThemeOption::sand;
                QCOMPARE(palette.colorScheme, light ? ColorScheme::light : ColorScheme::dark);
            }
        }
        QCOMPARE(ThemePalette::palette(AppThemeOption::system, true),
                 ThemePalette::palette(AppThemeOption::graphite, false));
        QCOMPARE(ThemePalette::palette(AppThemeOption::system, false),
                 ThemePalette::palette(AppThemeOption::sand, true));
    }

    void colorSchemeRule()
    {
        for (const AppThemeOption option : kAllAppThemeOptions) {
            const auto scheme = preferredColorScheme(option);
            if (option == AppThemeOption::system) {
                QVERIFY(!scheme);
                continue;
            }
            // The rule agrees with the palette for every option but "system".
            QCOMPARE(scheme, std::optional<ColorScheme>(ThemePalette::palette(option, true).colorScheme));
        }
    }

    void storedChoice_data()
    {
        QTest::addColumn<QByteArray>("stored"); // the JSON value of "qelt.theme", empty: absent
        QTest::addColumn<AppThemeOption>("option");
        QTest::newRow("absent") << QByteArray() << AppThemeOption::noir;
        QTest::newRow("noir") << QByteArray("\"noir\"") << AppThemeOption::noir;
        QTest::newRow("the label, not the id") << QByteArray("\"Noir\"") << AppThemeOption::noir;
        QTest::newRow("empty") << QByteArray("\"\"") << AppThemeOption::noir;
        QTest::newRow("midnight") << QByteArray("\"midnight\"") << AppThemeOption::midnight;
        QTest::newRow("a number") << QByteArray("7") << AppThemeOption::noir;
    }
    void storedChoice()
    {
        QFETCH(QByteArray, stored);
        QFETCH(AppThemeOption, option);
        test::TemporaryHome home;
        const QString path = home.path() + QStringLiteral("/settings.json");
        const QByteArray file = stored.isEmpty() ? QByteArray("{}") : "{\"qelt.theme\":" + stored + "}";
        {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file);
        }
        UserDefaults defaults(path);
        FakeAppearance appearance;
        ThemeStore store(defaults, appearance);
        QCOMPARE(store.option(), option);
        QCOMPARE(store.palette(), ThemePalette::palette(option, false));
        // Reading the choice writes nothing back.
        QFile in(path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QCOMPARE(in.readAll(), file);
    }

    void choosingStoresAndRepublishes()
    {
        test::TemporaryHome home;
        UserDefaults defaults(home.path() + QStringLiteral("/settings.json"));
        FakeAppearance appearance;
        ThemeStore store(defaults, appearance);
        QSignalSpy palettes(&store, &ThemeStore::paletteChanged);
        QVERIFY(store.setOption(AppThemeOption::midnight).ok());
        QCOMPARE(UserDefaults(defaults.filePath()).string(QStringLiteral("qelt.theme")), std::optional<QString>("midnight"));
        QCOMPARE(store.palette(), ThemePalette::palette(AppThemeOption::midnight, false));
        // The option already chosen is stored and published again.
        QVERIFY(store.setOption(AppThemeOption::midnight).ok());
        QCOMPARE(palettes.count(), 2);
        QCOMPARE(ThemeStore(defaults, appearance).option(), AppThemeOption::midnight);
    }

    // A choice that cannot be stored still applies, and says why.
    void choiceThatCannotBeStored()
    {
        test::TemporaryHome home;
        // The settings file's folder is a file: nothing can be written there.
        QFile blocker(home.path() + QStringLiteral("/blocked"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        UserDefaults defaults(blocker.fileName() + QStringLiteral("/settings.json"));
        FakeAppearance appearance;
        ThemeStore store(defaults, appearance);
        const auto stored = store.setOption(AppThemeOption::sand);
        QVERIFY(!stored.ok());
        QVERIFY2(stored.error().text.contains(QStringLiteral("settings")), qPrintable(stored.error().text));
        QCOMPARE(store.option(), AppThemeOption::sand);
        QCOMPARE(store.palette(), ThemePalette::palette(AppThemeOption::sand, false));
    }

    void followsTheDesktop_data()
    {
        QTest::addColumn<AppThemeOption>("option");
        QTest::newRow("system") << AppThemeOption::system;
        QTest::newRow("forest") << AppThemeOption::forest;
    }
    void followsTheDesktop()
    {
        QFETCH(AppThemeOption, option);
        test::TemporaryHome home;
        UserDefaults defaults(home.path() + QStringLiteral("/settings.json"));
        FakeAppearance appearance;
        appearance.dark = true;
        ThemeStore store(defaults, appearance);
        QVERIFY(store.setOption(option).ok());
        QSignalSpy palettes(&store, &ThemeStore::paletteChanged);
        appearance.flip();
        QCOMPARE(palettes.count(), 1);
        QCOMPARE(store.palette(), ThemePalette::palette(option, false));
        if (option == AppThemeOption::system)
            QCOMPARE(store.palette().background.name(), QColor::fromRgbF(0.97f, 0.96f, 0.93f).name());
        appearance.flip();
        QCOMPARE(palettes.count(), 2);
        QCOMPARE(store.palette(), ThemePalette::palette(option, true));
    }

    // The application palette follows the store, tooltips included.
    void applicationFollowsTheStore()
    {
        test::TemporaryHome home;
        UserDefaults defaults(home.path() + QStringLiteral("/settings.json"));
        FakeAppearance appearance;
        ThemeStore store(defaults, appearance);
        applyThemeToApplication(store);
        QWidget sample;
        sample.setAutoFillBackground(true);
        sample.resize(40, 40);
        const QColor noir = ThemePalette::palette(AppThemeOption::noir, false).background;
        QCOMPARE(sample.grab().toImage().pixelColor(20, 20).name(), noir.name());
        QVERIFY(store.setOption(AppThemeOption::light).ok());
        QCoreApplication::processEvents(); // palette changes reach widgets as events
        const ThemePalette light = ThemePalette::palette(AppThemeOption::light, false);
        QCOMPARE(sample.grab().toImage().pixelColor(20, 20).name(), light.background.name());
        QCOMPARE(QToolTip::palette().color(QPalette::ToolTipText).name(), light.text.name());

        // A message box opened from the widget draws from the same palette:
        // its window in the background role, its field in the input role.
        QVERIFY(store.setOption(AppThemeOption::forest).ok());
        QCoreApplication::processEvents();
        const ThemePalette forest = ThemePalette::palette(AppThemeOption::forest, false);
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Title"), QStringLiteral("Text"), QMessageBox::Ok,
                        &sample);
        auto *field = new QLineEdit(&box);
        field->setGeometry(4, 4, 60, 24);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const QImage shot = box.grab().toImage();
        QCOMPARE(shot.pixelColor(1, shot.height() / 2).name(), forest.background.name());
        QCOMPARE(shot.pixelColor(30, 16).name(), forest.inputFill.name());
    }

    void fontsInPixels()
    {
        QCOMPARE(QELTTheme::bodyFont().pixelSize(), 13);
        QCOMPARE(QELTTheme::captionFont().pixelSize(), 11);
        QCOMPARE(QELTTheme::captionFont().weight(), QFont::Medium);
        QCOMPARE(QELTTheme::wordmarkFont().pixelSize(), 44);
        QCOMPARE(QELTTheme::wordmarkFont().weight(), QFont::Bold);
    }

    // The desktop's setting: the variable wins, junk in it is ignored, and
    // without a portal on the bus the platform palette decides.
    void desktopAppearance_data()
    {
        QTest::addColumn<std::optional<QString>>("variable");
        QTest::addColumn<std::optional<bool>>("dark"); // none: as the platform palette says
        QTest::newRow("dark") << std::optional<QString>("dark") << std::optional<bool>(true);
        QTest::newRow("light") << std::optional<QString>("light") << std::optional<bool>(false);
        QTest::newRow("junk") << std::optional<QString>("purple") << std::optional<bool>();
        QTest::newRow("unset") << std::optional<QString>() << std::optional<bool>();
    }
    void desktopAppearance()
    {
        QFETCH(std::optional<QString>, variable);
        QFETCH(std::optional<bool>, dark);
        QApplication::setPalette(QPalette(Qt::white)); // as a light platform theme would
        test::ScopedVariable forced("QELT_APPEARANCE",
                                    variable ? std::optional<QByteArray>(variable->toLatin1()) : std::nullopt);
        DesktopAppearance appearance;
        appearance.watchPortal();
        QTest::qWait(100); // a portal, if the bus had one, would answer by now
        QCOMPARE(appearance.isDark(), dark.value_or(false));
    }

    // The portal's answer decides, and a change it announces is followed.
    void followsThePortal()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("No session bus");
        FakePortal portal;
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        QApplication::setPalette(QPalette(Qt::white));
        test::ScopedVariable unforced("QELT_APPEARANCE", std::nullopt);
        DesktopAppearance appearance;
        QVERIFY(!appearance.isDark());
        QSignalSpy changes(&appearance, &SystemAppearance::changed);
        appearance.watchPortal();
        QTRY_VERIFY(appearance.isDark());
        QCOMPARE(changes.count(), 1);

        emit portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                                   QDBusVariant(uint(2)));
        QTRY_VERIFY(!appearance.isDark());
        // Another setting, or "no preference", leaves the platform's answer.
        emit portal.SettingChanged(QStringLiteral("org.freedesktop.other"), QStringLiteral("color-scheme"),
                                   QDBusVariant(uint(1)));
        QTest::qWait(100); // neither changes what the program shows
        QVERIFY(!appearance.isDark());
        QCOMPARE(changes.count(), 2);
        bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    }
};

QTEST_MAIN(TestThemeStore)
#include "tst_themestore.moc"
