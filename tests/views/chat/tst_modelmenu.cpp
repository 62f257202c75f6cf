// The model menu against the real state: its label, colour and tooltip in
// every mode, its items, and what a pick from the shortlist or the catalog
// browser stores.
#include "InputBarFixture.h"

#include "theme/ThemeStore.h"
#include "views/chat/input/ModelMenuButton.h"
#include "views/catalog/CatalogListModel.h"
#include "views/catalog/OpenRouterModelBrowserView.h"

#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTextDocument>

using namespace qelt;
using namespace qelt::test;

namespace {

const QString kDefault = QStringLiteral("openai/gpt-4.1");

struct Menu : InputBarFixture
{
    Menu()
    {
        state.defaultModel = kDefault;
        state.modelCatalog = QStringList{kDefault, QStringLiteral("anthropic/claude-sonnet-4"),
                                         QStringLiteral("google/gemini-2.5-pro")};
    }
    ModelMenuButton *button() const { return bar->modelMenu(); }
    QList<QAction *> items() const { return button()->menu()->actions(); }
    QStringList storedCatalog() const
    {
        return state.defaults().stringArray(QStringLiteral("qelt.modelCatalog")).value_or(QStringList{});
    }
    QString storedLastModel() const
    {
        return state.defaults().string(QStringLiteral("qelt.lastModel")).value_or(QString());
    }
    static QList<OpenRouterCatalogModelDTO> catalogOf(const QStringList &ids)
    {
        QList<OpenRouterCatalogModelDTO> models;
        for (const QString &id : ids) {
            OpenRouterCatalogModelDTO model;
            model.id = id;
            model.name = id;
            models.append(model);
        }
        return models;
    }
    static void clickRow(OpenRouterModelBrowserView &browser, const QString &id)
    {
        const QModelIndex index = browser.listModel()->index(browser.listModel()->rowOf(id));
        QVERIFY(index.isValid());
        browser.list()->scrollTo(index);
        QTest::mouseClick(browser.list()->viewport(), Qt::LeftButton, {}, browser.list()->visualRect(index).center());
        QCOMPARE(browser.selectedID(), std::optional<QString>(id));
    }
    void analysed(RouteCategory category, bool ready)
    {
        PreviewResponse response;
        response.classification.primary = category;
        state.preview = response;
        state.analysisStatus = ready ? AnalysisStatus::ready() : AnalysisStatus::analysing(1.5);
    }
};

} // namespace

class TestModelMenu : public QObject
{
    Q_OBJECT

private slots:
    void labelAndColour_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<RouteMode>("mode");
        QTest::addColumn<int>("analysis"); // 0 none, 1 counting down, 2 ready (coding)
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("colour");

        const RouteMode a = RouteMode::auto_, m = RouteMode::manual, j = RouteMode::compare;
        QTest::newRow("default, Auto, ready") << kDefault << a << 2 << "gpt-4.1 ★ · Coding" << "preferredHighlight";
        QTest::newRow("default, Auto, counting") << kDefault << a << 1 << "gpt-4.1 ★ · Auto" << "preferredHighlight";
        QTest::newRow("default, Auto, none") << kDefault << a << 0 << "gpt-4.1 ★ · Auto" << "preferredHighlight";
        QTest::newRow("other, Manual, ready") << "anthropic/claude-sonnet-4" << m << 2 << "claude-sonnet-4 · Manual"
                                              << "danger";
        QTest::newRow("default, Manual") << kDefault << m << 0 << "gpt-4.1 ★ · Manual" << "danger";
        QTest::newRow("default, Judge, ready") << kDefault << j << 2 << "gpt-4.1 ★ · Judge" << "preferredHighlight";
        QTest::newRow("other, Judge") << "x-ai/grok-4" << j << 0 << "grok-4 · Judge" << "textMuted";
        QTest::newRow("other, Auto") << "x-ai/grok-4" << a << 2 << "grok-4 · Coding" << "textMuted";
        QTest::newRow("no slash") << "gpt-4" << a << 0 << "gpt-4 · Auto" << "textMuted";
        QTest::newRow("trailing slash") << "openai/" << a << 0 << "openai · Auto" << "textMuted";
        QTest::newRow("only a slash") << "/" << a << 0 << "/ · Auto" << "textMuted";
        QTest::newRow("empty") << "" << m << 0 << " · Manual" << "danger";
        QTest::newRow("nested path") << "a/b/c" << a << 0 << "c · Auto" << "textMuted";
    }
    void labelAndColour()
    {
        QFETCH(QString, selected);
        QFETCH(RouteMode, mode);
        QFETCH(int, analysis);
        QFETCH(QString, label);
        QFETCH(QString, colour);
        Menu f;
        f.state.routeMode = mode;
        f.state.selectedModel = selected;
        if (analysis > 0)
            f.analysed(RouteCategory::coding, analysis == 2);
        QCOMPARE(f.button()->fullLabel(), label);
        QCOMPARE(ModelMenuButton::shortModel(f.state, selected), label);
        const ThemePalette &palette = f.theme.store.palette();
        const QHash<QString, QColor> roles{{QStringLiteral("danger"), palette.danger},
                                           {QStringLiteral("preferredHighlight"), palette.preferredHighlight},
                                           {QStringLiteral("textMuted"), palette.textMuted}};
        QCOMPARE(ModelMenuButton::labelColor(f.state).resolve(palette), roles.value(colour));
        QCOMPARE(f.button()->toolTip(), ModelMenuButton::help(mode));
    }

    void tooltipNamesTheMode()
    {
        QCOMPARE(ModelMenuButton::help(RouteMode::auto_), QStringLiteral("Auto-selected for detected category"));
        QCOMPARE(ModelMenuButton::help(RouteMode::manual),
                 QStringLiteral("Manual mode — model is locked (shown in red). Use Other… to browse the full "
                                "OpenRouter catalog."));
        QCOMPARE(ModelMenuButton::help(RouteMode::compare),
                 QStringLiteral("Judge mode — three models are evaluated side by side"));
    }

    void aLongIdLosesItsMiddle()
    {
        Menu f;
        QVERIFY(f.show());
        const QString id = QStringLiteral("nousresearch/hermes-3-llama-3.1-405b-instruct-extended-context");
        f.state.selectModel(id);
        const QString full = QStringLiteral("hermes-3-llama-3.1-405b-instruct-extended-context · Manual");
        QCOMPARE(f.button()->fullLabel(), full);
        // The label elides to the button's width, which follows it on the next layout pass.
        QTRY_VERIFY(f.button()->displayedLabel().startsWith(QStringLiteral("hermes")));
        const QString shown = f.button()->displayedLabel();
        QVERIFY(shown.contains(QChar(0x2026)));
        QVERIFY(shown.startsWith(QStringLiteral("hermes")));
        QVERIFY(shown.endsWith(QStringLiteral("Manual")));
        QVERIFY(QFontMetrics(f.button()->font()).horizontalAdvance(shown) <= ModelMenuButton::kMaxLabelWidth);
        QVERIFY(f.button()->accessibleName().contains(full));
        // Cut, it reads whole over the button and to a screen reader, the
        // mode's help after it; a short one again has the help alone.
        QTextDocument tip;
        tip.setHtml(f.button()->toolTip());
        QCOMPARE(tip.toPlainText(), full + u'\n' + ModelMenuButton::help(RouteMode::manual));
        QCOMPARE(f.button()->accessibleDescription(), full);
        f.state.selectModel(QStringLiteral("openai/gpt-4.1"));
        QTRY_COMPARE(f.button()->displayedLabel(), f.button()->fullLabel());
        QCOMPARE(f.button()->toolTip(), ModelMenuButton::help(RouteMode::manual));
        QCOMPARE(f.button()->accessibleDescription(), QString());
    }

    void itemsAreTheShortlistThenOther()
    {
        Menu f;
        f.state.selectedModel = QStringLiteral("anthropic/claude-sonnet-4");
        QStringList texts;
        for (QAction *item : f.items()) {
            texts.append(item->isSeparator() ? QStringLiteral("---") : item->text());
            QVERIFY(!item->isCheckable());
        }
        QCOMPARE(texts, (QStringList{kDefault + QStringLiteral("\tDEFAULT"), "anthropic/claude-sonnet-4",
                                     "google/gemini-2.5-pro", "---", "Other…"}));
        f.state.defaultModel = QStringLiteral("google/gemini-2.5-pro");
        QCOMPARE(f.items().at(0)->text(), kDefault);
        QCOMPARE(f.items().at(2)->text(), QStringLiteral("google/gemini-2.5-pro\tDEFAULT"));
    }

    void aSelectedModelOutsideTheShortlistIsStillShown()
    {
        Menu f;
        f.state.selectedModel = QStringLiteral("meta-llama/llama-4-maverick");
        QCOMPARE(f.button()->fullLabel(), QStringLiteral("llama-4-maverick · Auto"));
        QCOMPARE(f.items().size(), 5);
    }

    void aShortlistPickLocksItInManualAndKeepsThePrompt()
    {
        Menu f;
        QVERIFY(f.show());
        f.type(QStringLiteral("keep this"));
        const QStringList before = f.state.modelCatalog();
        f.items().at(1)->trigger();
        QCOMPARE(f.state.selectedModel(), QStringLiteral("anthropic/claude-sonnet-4"));
        QCOMPARE(f.state.routeMode(), RouteMode::manual);
        QCOMPARE(f.storedLastModel(), QStringLiteral("anthropic/claude-sonnet-4"));
        QCOMPARE(f.state.modelCatalog(), before);
        QCOMPARE(f.prompt()->toPlainText(), QStringLiteral("keep this"));
        QCOMPARE(f.state.draft, QStringLiteral("keep this"));
        QVERIFY(f.bar->modePicker()->isEnabled());
        QCOMPARE(f.button()->fullLabel(), QStringLiteral("claude-sonnet-4 · Manual"));

        // The model already selected: still stored, still Manual.
        f.state.routeMode = RouteMode::auto_;
        f.items().at(1)->trigger();
        QCOMPARE(f.state.routeMode(), RouteMode::manual);
    }

    void browserPicks_data()
    {
        QTest::addColumn<QStringList>("shortlist");
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("bySelect"); // a row and Select, else choose()
        const QStringList three{"a/one", "b/two", "c/three"};
        const QStringList eight{"m/1", "m/2", "m/3", "m/4", "m/5", "m/6", "m/7", "m/8"};
        for (const bool bySelect : {false, true}) {
            const char *how = bySelect ? ", row and Select" : "";
            QTest::addRow("new%s", how) << three << "d/four" << QStringList{"d/four", "a/one", "b/two", "c/three"}
                                        << bySelect;
            QTest::addRow("already listed moves up%s", how)
                << three << "c/three" << QStringList{"c/three", "a/one", "b/two"} << bySelect;
            QTest::addRow("new with eight listed%s", how)
                << eight << "m/9" << QStringList{"m/9", "m/1", "m/2", "m/3", "m/4", "m/5", "m/6", "m/7"} << bySelect;
        }
    }
    void browserPicks()
    {
        QFETCH(QStringList, shortlist);
        QFETCH(QString, picked);
        QFETCH(QStringList, after);
        QFETCH(bool, bySelect);
        Menu f;
        f.state.modelCatalog = shortlist;
        f.state.openRouterCatalog = Menu::catalogOf(shortlist + QStringList{picked});
        QVERIFY(f.show());
        f.type(QStringLiteral("keep this too"));
        f.items().last()->trigger();
        auto *browser = qobject_cast<OpenRouterModelBrowserView *>(f.button()->browser());
        QVERIFY(browser);
        QCOMPARE(browser->windowTitle(), QStringLiteral("Choose OpenRouter model"));
        QCOMPARE(browser->initialCategory(), std::nullopt);
        QVERIFY(browser->isVisible());

        if (bySelect) {
            Menu::clickRow(*browser, picked);
            QCOMPARE(f.state.modelCatalog(), shortlist); // a selection alone changes nothing
            QTest::mouseClick(browser->selectButton(), Qt::LeftButton);
        } else {
            browser->choose(picked);
        }
        QCOMPARE(f.state.modelCatalog(), after);
        QCOMPARE(f.storedCatalog(), after);
        QCOMPARE(f.storedLastModel(), picked);
        QCOMPARE(f.state.selectedModel(), picked);
        QCOMPARE(f.state.routeMode(), RouteMode::manual);
        QCOMPARE(f.prompt()->toPlainText(), QStringLiteral("keep this too"));
        QTRY_VERIFY(!f.button()->browser());
        QCOMPARE(f.items().first()->data().toString(), picked);
    }

    void closingTheBrowserPicksNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("rejected") << "reject";
        QTest::newRow("Cancel after selecting a row") << "cancel";
        QTest::newRow("Escape after selecting a row") << "escape";
    }
    void closingTheBrowserPicksNothing()
    {
        QFETCH(QString, how);
        Menu f;
        f.state.openRouterCatalog = Menu::catalogOf({QStringLiteral("x/other")});
        QVERIFY(f.show());
        const QStringList before = f.state.modelCatalog();
        const QString selectedBefore = f.state.selectedModel();
        f.button()->openBrowser();
        auto *browser = qobject_cast<OpenRouterModelBrowserView *>(f.button()->browser());
        QVERIFY(browser);
        if (how == QStringLiteral("reject")) {
            browser->reject();
        } else {
            Menu::clickRow(*browser, QStringLiteral("x/other"));
            QVERIFY(browser->selectButton()->isEnabled());
            if (how == QStringLiteral("cancel"))
                QTest::mouseClick(browser->cancelButton(), Qt::LeftButton);
            else
                QTest::keyClick(browser, Qt::Key_Escape);
        }
        QTRY_VERIFY(!f.button()->browser());
        QCOMPARE(f.state.modelCatalog(), before);
        QCOMPARE(f.state.routeMode(), RouteMode::auto_);
        QCOMPARE(f.storedLastModel(), QString());
        QCOMPARE(f.state.selectedModel(), selectedBefore);
    }
};

QTEST_MAIN(TestModelMenu)
#include "tst_modelmenu.moc"
