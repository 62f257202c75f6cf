// The System Prompt tab of the preferences: the switch, the editor bound to
// the state's working copy, Default, Save and its shortcut, the estimate and
// the read-only text while the prompt is off.
#include "foundation/UserDefaults.h"
#include "models/appstate/AppState.h"
#include "models/rules/SystemPrompt.h"
#include "support/gui/PaneFixture.h"
#include "views/settings/systemprompt/SystemPromptSettingsTab.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace qelt;
using namespace qelt::test;

namespace {

const QString kTextKey = QStringLiteral("qelt.systemPrompt");
const QString kEnabledKey = QStringLiteral("qelt.systemPromptEnabled");

struct Tab
{
    explicit Tab(const QString &saved = {}, bool enabled = false)
        : pane(std::make_unique<PaneFixture>())
    {
        // What a start finds stored.
        state.systemPrompt = saved;
        state.systemPromptBaseline = saved;
        state.systemPromptEnabled = enabled;
        tab = std::make_unique<SystemPromptSettingsTab>(pane->context);
        tab->resize(680, 640);
        tab->show();
        tab->activateWindow();
        if (!QTest::qWaitForWindowActive(tab.get()))
            qFatal("the tab was not activated");
    }

    std::unique_ptr<PaneFixture> pane;
    AppState &state = pane->state;
    std::unique_ptr<SystemPromptSettingsTab> tab;

    template<typename T>
    T *get(const char *name) const
    {
        T *found = tab->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qFatal("no %s", name);
        return found;
    }
    QCheckBox *enable() const { return get<QCheckBox>("systemPrompt.enable"); }
    QPlainTextEdit *editor() const { return get<QPlainTextEdit>("systemPrompt.editor"); }
    QPlainTextEdit *shadow() const { return get<QPlainTextEdit>("systemPrompt.shadow"); }
    QPushButton *save() const { return get<QPushButton>("systemPrompt.save"); }
    QString tokens() const { return get<QLabel>("systemPrompt.tokens")->text(); }
    std::optional<QString> storedText() const { return state.defaults().string(kTextKey); }

    // A click on the switch's box, as a person would.
    void toggle() const { QTest::mouseClick(enable(), Qt::LeftButton, {}, QPoint(8, enable()->height() / 2)); }
    void typeAtEnd(const QString &text) const
    {
        editor()->setFocus();
        editor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor(), text);
    }
    void paste(const QString &text) const
    {
        QGuiApplication::clipboard()->setText(text);
        editor()->setFocus();
        QTest::keyClick(editor(), Qt::Key_V, Qt::ControlModifier);
    }
};

} // namespace

class TestSystemPromptTab : public QObject
{
    Q_OBJECT

private slots:
    void switchingOnWithABlankTextShowsTheBuiltInOne()
    {
        Tab t(QStringLiteral("  \n "));
        QVERIFY(!t.enable()->isChecked());
        QVERIFY(!t.editor()->isVisible());
        QVERIFY(t.shadow()->isVisible());
        QCOMPARE(t.shadow()->toPlainText(), systemprompt::defaultPrompt());

        t.toggle();
        QVERIFY(t.state.systemPromptEnabled());
        QVERIFY(t.enable()->isChecked());
        QVERIFY(t.editor()->isVisible());
        QVERIFY(!t.shadow()->isVisible());
        QCOMPARE(t.editor()->toPlainText(), systemprompt::defaultPrompt());
        QCOMPARE(t.storedText(), std::optional<QString>(systemprompt::defaultPrompt()));
        QCOMPARE(t.state.defaults().storedBool(kEnabledKey), std::optional<bool>(true));
        QVERIFY(!t.save()->isEnabled());
        QCOMPARE(t.save()->toolTip(), QStringLiteral("No changes to save"));
        QCOMPARE(t.get<QPushButton>("systemPrompt.default")->toolTip(),
                 QStringLiteral("Restore the original built-in system prompt"));
    }

    void typingAndDeletingBackFollowTheSavedText()
    {
        Tab t(QStringLiteral("Be brief."), true);
        QCOMPARE(t.editor()->toPlainText(), QStringLiteral("Be brief."));
        t.typeAtEnd(QStringLiteral("!"));
        QCOMPARE(t.state.systemPrompt(), QStringLiteral("Be brief.!"));
        QVERIFY(t.save()->isEnabled());
        QCOMPARE(t.save()->toolTip(), QStringLiteral("Save system prompt"));
        // The echo leaves the cursor where the typing put it.
        QCOMPARE(t.editor()->textCursor().position(), 10);

        QTest::keyClick(t.editor(), Qt::Key_Backspace);
        QCOMPARE(t.state.systemPrompt(), QStringLiteral("Be brief."));
        QVERIFY(!t.save()->isEnabled());
        QCOMPARE(t.save()->toolTip(), QStringLiteral("No changes to save"));
        QCOMPARE(t.storedText(), std::nullopt); // typing stores nothing

        // Typing in the middle keeps the cursor there too.
        t.editor()->moveCursor(QTextCursor::Start);
        QTest::keyClicks(t.editor(), QStringLiteral("Please. "));
        QCOMPARE(t.state.systemPrompt(), QStringLiteral("Please. Be brief."));
        QCOMPARE(t.editor()->textCursor().position(), 8);
        QTest::mouseClick(t.save(), Qt::LeftButton);
        QCOMPARE(t.storedText(), std::optional<QString>(QStringLiteral("Please. Be brief.")));
        QVERIFY(!t.save()->isEnabled());
    }

    void defaultEnablesSaveOnlyWhenItChangesSomething_data()
    {
        QTest::addColumn<bool>("savedIsBuiltIn");
        QTest::newRow("saved text is the built-in one") << true;
        QTest::newRow("saved text is the user's") << false;
    }
    void defaultEnablesSaveOnlyWhenItChangesSomething()
    {
        QFETCH(bool, savedIsBuiltIn);
        const QString saved = savedIsBuiltIn ? systemprompt::defaultPrompt() : QStringLiteral("Mine.");
        Tab t(saved, true);
        QTest::mouseClick(t.get<QPushButton>("systemPrompt.default"), Qt::LeftButton);
        QCOMPARE(t.editor()->toPlainText(), systemprompt::defaultPrompt());
        QCOMPARE(t.save()->isEnabled(), !savedIsBuiltIn);
        QCOMPARE(t.storedText(), std::nullopt);
    }

    void switchingOffStoresTheEditsAndShowsThem()
    {
        Tab t(QStringLiteral("Saved."), true);
        t.typeAtEnd(QStringLiteral(" Edited."));
        QVERIFY(t.save()->isEnabled());
        t.toggle();
        QVERIFY(!t.state.systemPromptEnabled());
        QCOMPARE(t.storedText(), std::optional<QString>(QStringLiteral("Saved. Edited.")));
        QCOMPARE(t.state.defaults().storedBool(kEnabledKey), std::optional<bool>(false));
        QVERIFY(t.shadow()->isVisible());
        QVERIFY(t.shadow()->isReadOnly());
        QVERIFY(t.shadow()->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(t.shadow()->toPlainText(), QStringLiteral("Saved. Edited."));
        QVERIFY(!t.get<QWidget>("systemPrompt.tokensRow")->isVisible());
        QVERIFY(!t.save()->isVisible());

        t.toggle();
        QCOMPARE(t.editor()->toPlainText(), QStringLiteral("Saved. Edited."));
        QVERIFY(!t.save()->isEnabled());
    }

    void theEstimate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("7 characters") << QStringLiteral("1234567") << QStringLiteral("~1");
        QTest::newRow("8 characters") << QStringLiteral("12345678") << QStringLiteral("~2");
        QTest::newRow("only white space") << QStringLiteral("  \n\t \n") << QStringLiteral("~0");
        QTest::newRow("blank lines around 7") << QStringLiteral("\n\n  1234567 \n\n") << QStringLiteral("~1");
        // Eight families of four: 88 UTF-16 units, but eight characters.
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
        QTest::newRow("emoji") << family.repeated(8) << QStringLiteral("~2");
        QTest::newRow("flags") << QStringLiteral("\U0001F1EF\U0001F1F5").repeated(7) << QStringLiteral("~1");
    }
    void theEstimate()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        Tab t(QStringLiteral("Saved."), true);
        QCOMPARE(t.tokens(), QStringLiteral("~1"));
        t.editor()->selectAll();
        t.paste(text);
        QCOMPARE(t.state.systemPrompt(), text);
        QCOMPARE(t.tokens(), shown);
    }

    void saveKeyDoesNothingWhileSaveIsDisabled()
    {
        Tab t(QStringLiteral("Saved."), true);
        // Something only a save would overwrite.
        QVERIFY(t.state.defaults().setString(kTextKey, QStringLiteral("elsewhere")));
        t.editor()->setFocus();
        QTest::keyClick(t.editor(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(t.storedText(), std::optional<QString>(QStringLiteral("elsewhere")));
        QCOMPARE(t.editor()->toPlainText(), QStringLiteral("Saved."));

        t.typeAtEnd(QStringLiteral("!"));
        QTest::keyClick(t.editor(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(t.storedText(), std::optional<QString>(QStringLiteral("Saved.!")));
        QVERIFY(!t.save()->isEnabled());
    }

    void aBlankSavedTextShowsTheBuiltInOneWhileOff()
    {
        Tab t(QString(), false);
        QCOMPARE(t.shadow()->toPlainText(), systemprompt::defaultPrompt());
        QVERIFY(!t.get<QWidget>("systemPrompt.editor")->isVisible());
    }

    void noBreakSpacesSurviveAnEdit()
    {
        Tab t(QStringLiteral("Saved."), true);
        t.editor()->selectAll();
        t.paste(QStringLiteral("100\u00A0km\nline\u2028two"));
        t.typeAtEnd(QStringLiteral("!"));
        QCOMPARE(t.state.systemPrompt(), QStringLiteral("100\u00A0km\nline\ntwo!"));
        QTest::mouseClick(t.save(), Qt::LeftButton);
        QCOMPARE(t.storedText(), std::optional<QString>(QStringLiteral("100\u00A0km\nline\ntwo!")));
    }

    void aMegabytePasteStaysEditable()
    {
        Tab t(QStringLiteral("Saved."), true);
        QString big;
        const QString line = QStringLiteral("You are a careful assistant; answer in plain words. ").repeated(20) + u'\n';
        while (big.size() < 1024 * 1024)
            big += line;
        t.editor()->selectAll();
        t.paste(big);
        QCOMPARE(t.state.systemPrompt().size(), big.size());
        QCOMPARE(t.tokens(), u'~' + QString::number(AppState::estimateTokens(big)));
        // Typing at the end goes on from where it was: the document is not set again.
        t.typeAtEnd(QStringLiteral("ok"));
        QCOMPARE(t.state.systemPrompt().size(), big.size() + 2);
        QVERIFY(t.state.systemPrompt().endsWith(QStringLiteral("\nok")));
        QCOMPARE(t.editor()->textCursor().position(), big.size() + 2);
        QTest::mouseClick(t.save(), Qt::LeftButton);
        QCOMPARE(t.storedText()->size(), big.size() + 2);

        // Off, the read-only view holds it all.
        t.toggle();
        QCOMPARE(t.shadow()->document()->characterCount() - 1, big.size() + 2);
    }
};

QTEST_MAIN(TestSystemPromptTab)
#include "tst_systemprompttab.moc"
