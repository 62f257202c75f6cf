// The Appearance tab of the preferences on the whole application: the
// display name as typed and the ten themes.
#define QTEST_QPA_MOUSE_HANDLING

#include "QELTApp.h"
#include "foundation/UserDefaults.h"
#include "models/appstate/AppState.h"
#include "support/FileSizeLimit.h"
#include "support/gui/AppFixture.h"
#include "support/gui/Settle.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/MainWindow.h"
#include "views/desktop/LinuxWording.h"
#include "views/kit/ElidedLabel.h"
#include "views/settings/appearance/AppearanceSettingsTab.h"
#include "views/settings/SettingsView.h"
#include "views/shell/SettingsWindow.h"

#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace qelt;
using namespace qelt::test;

Q_DECLARE_METATYPE(AppThemeOption)

namespace {

const QString kNameKey = QStringLiteral("qelt.userDisplayName");

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The application with the preferences open on the Appearance tab.
struct Prefs : AppFixture
{
    using AppFixture::AppFixture;

    bool open()
    {
        app->openPreferences();
        SettingsWindow *window = app->settingsWindow();
        if (!window || !QTest::qWaitForWindowExposed(window))
            return false;
        tab = window->findChild<AppearanceSettingsTab *>();
        if (!tab)
            return false;
        window->view()->tabs()->setCurrentWidget(tab);
        // The form places its rows on the next turn; clicks need them there.
        return QTest::qWaitFor([this] {
            return !tab->themeButton(AppThemeOption::midnight)->visibleRegion().isEmpty();
        });
    }

    std::optional<QString> storedName() const { return UserDefaults(harness.settingsPath()).string(kNameKey); }
    std::optional<QString> storedTheme() const
    {
        return UserDefaults(harness.settingsPath()).string(QStringLiteral("qelt.theme"));
    }
    QColor windowColour(const QWidget &widget) const { return widget.palette().color(QPalette::Window); }
    QColor themeWindowColour() const { return qtPalette(app->theme().palette()).color(QPalette::Window); }

    AppearanceSettingsTab *tab = nullptr;
};

} // namespace

class TestAppearanceTab : public QObject
{
    Q_OBJECT

private slots:
    void tabShowsItsControlsInOrder()
    {
        Prefs prefs;
        QVERIFY(prefs.open());
        QCOMPARE(prefs.tab->nameField()->accessibleName(), QStringLiteral("Your name"));
        QStringList labels;
        for (const AppThemeOption option : kAllAppThemeOptions)
            labels.append(prefs.tab->themeButton(option)->text());
        QCOMPARE(labels, QStringList({"System", "Noir", "Slate", "Light", "Forest", "Ocean", "Graphite", "Sand", "Dusk",
                                      "Midnight"}));
        QVERIFY(prefs.tab->themeButton(AppThemeOption::noir)->isChecked());
        QStringList notes;
        for (const ElidedLabel *label : prefs.tab->findChildren<ElidedLabel *>())
            notes.append(label->fullText());
        QVERIFY(notes.contains(
            QStringLiteral("Replaces the “You” label on your messages in chat. Leave blank to keep “You”.")));
        QVERIFY(notes.contains(wording::kAppearanceNote));
    }

    void nameIsStoredExactlyAsTyped_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("erased"); // backspaces after typing
        QTest::addColumn<QString>("label");
        QTest::newRow("a name") << QStringLiteral("Ada") << 0 << QStringLiteral("Ada");
        QTest::newRow("spaces around") << QStringLiteral("  Ada L ") << 0 << QStringLiteral("Ada L");
        QTest::newRow("only spaces") << QStringLiteral("   ") << 0 << QStringLiteral("You");
        QTest::newRow("cleared") << QStringLiteral("Al") << 2 << QStringLiteral("You");
    }

    void nameIsStoredExactlyAsTyped()
    {
        QFETCH(QString, typed);
        QFETCH(int, erased);
        QFETCH(QString, label);
        Prefs prefs;
        QVERIFY(prefs.open());
        QLineEdit *field = prefs.tab->nameField();
        field->setFocus();
        QString soFar;
        for (const QChar letter : typed) {
            QTest::keyClick(field, letter.toLatin1());
            soFar += letter;
            // The chat follows every letter.
            QCOMPARE(prefs.state().userDisplayName(), soFar);
        }
        for (int i = 0; i < erased; ++i)
            QTest::keyClick(field, Qt::Key_Backspace);
        const QString expected = typed.left(typed.size() - erased);
        QCOMPARE(prefs.state().userDisplayName(), expected);
        // Stored once typing paused.
        QTRY_COMPARE(prefs.storedName(), std::optional<QString>(expected));
        QCOMPARE(prefs.state().userLabel(), label);

        // Return saves the name again, over whatever the file holds now.
        QVERIFY(UserDefaults(prefs.harness.settingsPath()).setString(kNameKey, QStringLiteral("elsewhere")).ok());
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(prefs.storedName(), std::optional<QString>(expected));
        QCOMPARE(field->text(), expected);
    }

    // Typing does not rewrite the settings file at every keystroke; the
    // final text is stored once typing pauses, or at once when the edit ends.
    void typingWritesTheSettingsFileAtMostTwice_data()
    {
        QTest::addColumn<bool>("leave");
        QTest::newRow("typing pauses") << false;
        QTest::newRow("Return ends the edit") << true;
    }
    void typingWritesTheSettingsFileAtMostTwice()
    {
        QFETCH(bool, leave);
        Prefs prefs;
        QVERIFY(prefs.open());
        QLineEdit *field = prefs.tab->nameField();
        field->setFocus();
        const QString name = QStringLiteral("Ada King of Lovelace"); // 20 characters
        QCOMPARE(name.size(), 20);
        const int writesBefore = prefs.state().defaults().fileWrites();

        QTest::keyClicks(field, name);
        QCOMPARE(prefs.state().userDisplayName(), name);
        if (leave) {
            QTest::keyClick(field, Qt::Key_Return);
            QCOMPARE(prefs.storedName(), std::optional<QString>(name));
        }
        QTRY_COMPARE(prefs.storedName(), std::optional<QString>(name));
        QVERIFY(!prefs.state().hasPendingTypedSettings());
        QVERIFY2(prefs.state().defaults().fileWrites() - writesBefore <= 2,
                 qPrintable(QString::number(prefs.state().defaults().fileWrites() - writesBefore)));
    }

    void veryLongNameIsKeptWhole()
    {
        Prefs prefs;
        QVERIFY(prefs.open());
        const QString name = QString(1000, u'n');
        QLineEdit *field = prefs.tab->nameField();
        field->setFocus();
        QTest::keyClicks(field, name);
        QTRY_COMPARE(prefs.storedName(), std::optional<QString>(name));
        QCOMPARE(prefs.state().userLabel(), name);
        QCOMPARE(prefs.app->settingsWindow()->width(), 720);
        // The column follows the viewport once a scroll bar that came with the window took its room.
        QTRY_VERIFY(prefs.tab->widget()->width() <= prefs.tab->viewport()->width());
    }

    void choosingAThemeStoresAndRecoloursAtOnce_data()
    {
        QTest::addColumn<AppThemeOption>("option");
        for (const AppThemeOption option : kAllAppThemeOptions) {
            if (option != AppThemeOption::noir)
                QTest::newRow(qPrintable(rawValue(option))) << option;
        }
    }

    void choosingAThemeStoresAndRecoloursAtOnce()
    {
        QFETCH(AppThemeOption, option);
        Prefs prefs;
        QVERIFY(prefs.show());
        QVERIFY(prefs.open());
        QSignalSpy changed(&prefs.app->theme(), &ThemeStore::optionChanged);
        QTest::mouseClick(prefs.tab->themeButton(option), Qt::LeftButton);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(prefs.app->theme().option(), option);
        QCOMPARE(prefs.storedTheme(), std::optional<QString>(rawValue(option)));
        // Widgets take a new application palette on the next event-loop turn.
        QTRY_COMPARE(prefs.windowColour(prefs.window()), prefs.themeWindowColour());
        QTRY_COMPARE(prefs.windowColour(*prefs.app->settingsWindow()), prefs.themeWindowColour());

        // Closed and opened again, the window shows the choice.
        prefs.app->settingsWindow()->close();
        QVERIFY(prefs.open());
        QVERIFY(prefs.tab->themeButton(option)->isChecked());
    }

    void clickingTheChosenThemeChangesNothing()
    {
        Prefs prefs([](AppStateHarness &h) { QVERIFY(h.settings().setString(QStringLiteral("qelt.theme"), "sand")); });
        QVERIFY(prefs.show());
        QVERIFY(prefs.open());
        QRadioButton *sand = prefs.tab->themeButton(AppThemeOption::sand);
        QVERIFY(sand->isChecked());
        const QPoint where = prefs.app->settingsWindow()->pos();
        const int writes = prefs.state().defaults().fileWrites();
        QSignalSpy changed(&prefs.app->theme(), &ThemeStore::optionChanged);
        QSignalSpy repainted(&prefs.app->theme(), &ThemeStore::paletteChanged);

        QTest::mouseClick(sand, Qt::LeftButton);
        QTest::keyClick(sand, Qt::Key_Space);
        QVERIFY(settle(prefs.state()));
        QVERIFY(sand->isChecked());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(repainted.count(), 0);
        QCOMPARE(prefs.state().defaults().fileWrites(), writes);
        QCOMPARE(prefs.app->settingsWindow()->pos(), where);
    }

    void groupFollowsAThemeChosenElsewhere()
    {
        Prefs prefs;
        QVERIFY(prefs.open());
        QSignalSpy changed(&prefs.app->theme(), &ThemeStore::optionChanged);
        QVERIFY(prefs.app->theme().setOption(AppThemeOption::ocean));
        QVERIFY(prefs.tab->themeButton(AppThemeOption::ocean)->isChecked());
        QVERIFY(!prefs.tab->themeButton(AppThemeOption::noir)->isChecked());
        // Showing it called the store no second time.
        QCOMPARE(changed.count(), 1);
    }

    void themeThatCannotBeStoredStillAppliesAndSaysWhy()
    {
        // A large setting, so any rewrite of the file passes the cap below.
        Prefs prefs([](AppStateHarness &h) {
            QVERIFY(h.settings().setString(QStringLiteral("qelt.systemPrompt"), QString(8000, u'p')));
        });
        QVERIFY(prefs.open());
        const QByteArray before = fileBytes(prefs.harness.settingsPath());
        {
            FileSizeLimit cap{4096};
            if (!cap.isActive())
                QSKIP("Cannot limit the file size here");
            QTest::mouseClick(prefs.tab->themeButton(AppThemeOption::light), Qt::LeftButton);
            QTRY_COMPARE(prefs.app->theme().option(), AppThemeOption::light);
        }
        QCOMPARE(prefs.app->theme().option(), AppThemeOption::light);
        QVERIFY(prefs.tab->themeButton(AppThemeOption::light)->isChecked());
        // Read raw: settings objects of this process may still hold the value.
        QCOMPARE(fileBytes(prefs.harness.settingsPath()), before);
        QVERIFY(prefs.state().lastError());
        QVERIFY2(prefs.state().lastError()->contains(QStringLiteral("Could not save the settings")),
                 qPrintable(*prefs.state().lastError()));
    }
};

QTEST_MAIN(TestAppearanceTab)
#include "tst_appearancetab.moc"
