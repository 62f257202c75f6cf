// The MCP server editor: what it shows for a new, a custom, a preset and a
// deferred server, when Save is possible, and what Save, Delete and Reset
// credentials hand the state.
#include "views/settings/mcp/MCPServerEditorView.h"
#include "views/settings/mcp/MCPServerRow.h"
#include "views/kit/FormSection.h"
#include "views/settings/SettingsForm.h"
#include "MCPTabFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

Q_DECLARE_METATYPE(std::optional<QString>)

using namespace qelt;
using namespace qelt::test;

namespace {

const QString kServersKey = QStringLiteral("qelt.mcpServers");

// The editor on the fixture's state, shown.
std::unique_ptr<MCPServerEditorView> openEditor(MCPTabFixture &f, std::optional<QUuid> id)
{
    auto editor = std::make_unique<MCPServerEditorView>(*f.context, id);
    editor->show();
    return editor;
}

void type(QLineEdit *field, const QString &text)
{
    field->selectAll();
    field->setFocus();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        QTest::keyClicks(field, text);
}

QList<MCPServerConfig> added(const AppState &state, const QList<QUuid> &before)
{
    QList<MCPServerConfig> found;
    for (const MCPServerConfig &server : state.mcpServers()) {
        if (!before.contains(server.id))
            found.append(server);
    }
    return found;
}

QList<QUuid> ids(const AppState &state)
{
    QList<QUuid> list;
    for (const MCPServerConfig &server : state.mcpServers())
        list.append(server.id);
    return list;
}

} // namespace

class TestMCPServerEditor : public QObject
{
    Q_OBJECT

private slots:
    void footerButtons_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("deleteShown");
        QTest::addColumn<bool>("resetShown");
        QTest::newRow("new server") << "new" << false << false;
        QTest::newRow("custom server") << "custom" << true << false;
        QTest::newRow("preset") << "preset" << false << true;
    }

    void footerButtons()
    {
        QFETCH(QString, kind);
        QFETCH(bool, deleteShown);
        QFETCH(bool, resetShown);
        MCPTabFixture f;
        const MCPServerConfig custom = customServer(QStringLiteral("mine"));
        f.state().mcpServers = withPresets(f.state(), {custom});
        std::optional<QUuid> id;
        if (kind == u"custom")
            id = custom.id;
        else if (kind == u"preset")
            id = MCPServerConfig::kNmapPresetId;
        auto editor = openEditor(f, id);
        QCOMPARE(editor->deleteButton()->isVisibleTo(editor.get()), deleteShown);
        QCOMPARE(editor->resetButton()->isVisibleTo(editor.get()), resetShown);
        QCOMPARE(editor->windowTitle(), id ? QStringLiteral("Edit MCP server") : QStringLiteral("Add MCP server"));
        QCOMPARE(editor->titleLabel()->text(), editor->windowTitle());
        QCOMPARE(editor->size(), QSize(520, 480));
        // Only Save answers Return.
        QVERIFY(editor->saveButton()->isDefault());
        for (QPushButton *button : {editor->cancelButton(), editor->deleteButton(), editor->resetButton()})
            QVERIFY2(!button->autoDefault() && !button->isDefault(), qPrintable(button->text()));
    }

    void newServerDefaults()
    {
        MCPTabFixture f;
        auto editor = openEditor(f, std::nullopt);
        QCOMPARE(editor->nameField()->text(), QString());
        QCOMPARE(editor->urlField()->text(), QStringLiteral("https://"));
        QCOMPARE(editor->authPicker()->currentText(), QStringLiteral("Bearer token"));
        QCOMPARE(editor->authPicker()->count(), 3);
        QCOMPARE(editor->authPicker()->itemText(0), QStringLiteral("None"));
        QCOMPARE(editor->authPicker()->itemText(2), QStringLiteral("Custom header"));
        QCOMPARE(editor->headerField()->text(), QStringLiteral("Authorization"));
        QVERIFY(!editor->headerField()->isVisibleTo(editor.get()));
        QVERIFY(editor->enabledSwitch()->isChecked());
        QCOMPARE(editor->keyField()->echoMode(), QLineEdit::Password);
        QCOMPARE(editor->keyCaption()->text(),
                 QStringLiteral("Stored in the keyring on this computer. Never committed to the repo."));
        QVERIFY(!editor->noKeyNote()->isVisibleTo(editor.get()));
        QVERIFY(!editor->deferredNote());
        QVERIFY(!editor->saveButton()->isEnabled());

        type(editor->nameField(), QStringLiteral("   "));
        QVERIFY(!editor->saveButton()->isEnabled());
        type(editor->nameField(), QStringLiteral("x"));
        QVERIFY(editor->saveButton()->isEnabled());

        editor->authPicker()->setCurrentIndex(0);
        QVERIFY(editor->noKeyNote()->isVisibleTo(editor.get()));
        QCOMPARE(editor->noKeyNote()->text(), QStringLiteral("No API key required."));
        QVERIFY(!editor->keyField()->isVisibleTo(editor.get()));
        editor->authPicker()->setCurrentIndex(2);
        QVERIFY(editor->headerField()->isVisibleTo(editor.get()));
        QVERIFY(editor->keyField()->isVisibleTo(editor.get()));
    }

    void sectionsFitTheSheet()
    {
        // The sheet's header and footer give the top and bottom; the sides are
        // 16 px and the three sections, at their tallest, need no scrolling.
        MCPTabFixture f;
        auto editor = openEditor(f, std::nullopt);
        editor->authPicker()->setCurrentIndex(2);
        QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
        const QList<FormSection *> sections =
            editor->formArea()->widget()->findChildren<FormSection *>(Qt::FindDirectChildrenOnly);
        QCOMPARE(sections.size(), 3);
        QTRY_COMPARE(sections.first()->geometry().topLeft(), QPoint(16, 0));
        QCOMPARE(sections.first()->width(), editor->formArea()->viewport()->width() - 32);
        QCOMPARE(sections.at(1)->y(), sections.at(0)->geometry().bottom() + 1 + 14);
        QCOMPARE(editor->formArea()->verticalScrollBar()->maximum(), 0);
    }

    void blankNameOrURLKeepsSaveOff_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("canSave");
        QTest::newRow("both") << "a" << "x" << true;
        QTest::newRow("url need not parse") << "a" << "not a url" << true;
        QTest::newRow("blank name") << "   " << "https://x" << false;
        QTest::newRow("empty name") << "" << "https://x" << false;
        QTest::newRow("blank url") << "a" << "   " << false;
        QTest::newRow("empty url") << "a" << "" << false;
    }

    void blankNameOrURLKeepsSaveOff()
    {
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(bool, canSave);
        MCPTabFixture f;
        const MCPServerConfig custom = customServer(QStringLiteral("mine"));
        f.state().mcpServers = {custom};
        auto editor = openEditor(f, custom.id);
        type(editor->nameField(), name);
        type(editor->urlField(), url);
        QCOMPARE(editor->saveButton()->isEnabled(), canSave);
        QCOMPARE(editor->canSave(), canSave);
        // Delete and Cancel stay usable.
        QVERIFY(editor->deleteButton()->isEnabled());
        QVERIFY(editor->cancelButton()->isEnabled());
        editor->saveButton()->click();
        QCOMPARE(findServer(f.state(), custom.id)->name, canSave ? name.trimmed() : QStringLiteral("mine"));
    }

    void returnSavesOnlyWhenSaveIsOn()
    {
        MCPTabFixture f;
        const MCPServerConfig custom = customServer(QStringLiteral("mine"));
        f.state().mcpServers = {custom};
        auto editor = openEditor(f, custom.id);
        QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
        // Delete had the focus last: Return must still not press it.
        editor->deleteButton()->setFocus();
        type(editor->nameField(), QString());
        editor->keyField()->setFocus();
        QTest::keyClicks(editor->keyField(), QStringLiteral("typed"));
        QTest::keyClick(editor->keyField(), Qt::Key_Return);
        QVERIFY(editor->isVisible());
        QVERIFY(findServer(f.state(), custom.id));
        QCOMPARE(findServer(f.state(), custom.id)->apiKey, QString());

        type(editor->nameField(), QStringLiteral("renamed"));
        editor->keyField()->setFocus();
        QTest::keyClick(editor->keyField(), Qt::Key_Return);
        QVERIFY(!editor->isVisible());
        QCOMPARE(editor->result(), int(QDialog::Accepted));
        QCOMPARE(findServer(f.state(), custom.id)->name, QStringLiteral("renamed"));
        QCOMPARE(findServer(f.state(), custom.id)->apiKey, QStringLiteral("typed"));
    }

    void headerNameByStyle_data()
    {
        QTest::addColumn<int>("styleIndex");
        QTest::addColumn<QString>("header");
        QTest::addColumn<std::optional<QString>>("stored");
        using H = std::optional<QString>;
        QTest::newRow("header") << 2 << " X-Api-Key " << H(QStringLiteral("X-Api-Key"));
        QTest::newRow("header left blank") << 2 << "  " << H(QString());
        QTest::newRow("bearer") << 1 << "X-Api-Key" << H();
        QTest::newRow("none") << 0 << "X-Api-Key" << H();
    }

    void headerNameByStyle()
    {
        QFETCH(int, styleIndex);
        QFETCH(QString, header);
        QFETCH(std::optional<QString>, stored);
        for (const bool existing : {false, true}) {
            MCPTabFixture f;
            MCPServerConfig custom = customServer(QStringLiteral("mine"));
            custom.authHeaderName = QStringLiteral("Old");
            f.state().mcpServers = {custom};
            const QList<QUuid> before = ids(f.state());
            auto editor = openEditor(f, existing ? std::optional<QUuid>(custom.id) : std::nullopt);
            type(editor->nameField(), QStringLiteral("n"));
            editor->authPicker()->setCurrentIndex(2);
            type(editor->headerField(), header);
            editor->authPicker()->setCurrentIndex(styleIndex);
            editor->saveButton()->click();
            const MCPServerConfig saved = existing ? *findServer(f.state(), custom.id) : added(f.state(), before).value(0);
            QCOMPARE(saved.authStyle, MCPAuthStyle(styleIndex));
            QCOMPARE(saved.authHeaderName, stored);
        }
    }

    void saveTrimsAllButTheKey()
    {
        MCPTabFixture f;
        const QList<QUuid> before = ids(f.state());
        auto editor = openEditor(f, std::nullopt);
        type(editor->nameField(), QStringLiteral("  Team tools "));
        type(editor->urlField(), QStringLiteral(" https://mcp.example.test/x  "));
        editor->authPicker()->setCurrentIndex(2);
        type(editor->headerField(), QStringLiteral("  X-Key "));
        type(editor->keyField(), QStringLiteral(" key with spaces "));
        type(editor->docsField(), QStringLiteral("  https://docs.example.test  "));
        QVERIFY(editor->openDocsButton()->isVisibleTo(editor.get()));
        editor->saveButton()->click();
        const QList<MCPServerConfig> made = added(f.state(), before);
        QCOMPARE(made.size(), 1);
        const MCPServerConfig &server = made.first();
        QCOMPARE(server.name, QStringLiteral("Team tools"));
        QCOMPARE(server.url, QStringLiteral("https://mcp.example.test/x"));
        QCOMPARE(server.authHeaderName, std::optional<QString>(QStringLiteral("X-Key")));
        QCOMPARE(server.apiKey, QStringLiteral(" key with spaces "));
        QCOMPARE(server.docsURL, std::optional<QString>(QStringLiteral("https://docs.example.test")));
        QCOMPARE(server.transport, MCPTransport::http);
        QVERIFY(server.enabled);
        QVERIFY(!server.presetId);
        QCOMPARE(server.lastCheckStatus, MCPCheckStatus::unknown);

        // The stored list never holds a key.
        const QByteArray stored = *f.state().defaults().data(kServersKey);
        QVERIFY(!stored.contains("key with spaces"));
        QVERIFY(!QJsonDocument::fromJson(stored).array().last().toObject().contains(u"apiKey"));
    }

    void blankDocsURL_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::newRow("new server: left out") << false << std::optional<QString>();
        QTest::newRow("existing server: empty") << true << std::optional<QString>(QString());
    }

    void blankDocsURL()
    {
        QFETCH(bool, existing);
        QFETCH(std::optional<QString>, stored);
        MCPTabFixture f;
        MCPServerConfig custom = customServer(QStringLiteral("mine"));
        custom.docsURL = QStringLiteral("https://docs.example.test");
        f.state().mcpServers = {custom};
        const QList<QUuid> before = ids(f.state());
        auto editor = openEditor(f, existing ? std::optional<QUuid>(custom.id) : std::nullopt);
        type(editor->nameField(), QStringLiteral("n"));
        type(editor->docsField(), QStringLiteral("   "));
        QVERIFY(!editor->openDocsButton()->isVisibleTo(editor.get()));
        editor->saveButton()->click();
        const MCPServerConfig saved = existing ? *findServer(f.state(), custom.id) : added(f.state(), before).value(0);
        QCOMPARE(saved.docsURL, stored);
        // The tab shows no Docs link either way.
        QVERIFY(!f.tab->row(saved.id)->docsButton()->isVisibleTo(f.tab.get()));
    }

    void openDocsOnlyForTheWeb()
    {
        MCPTabFixture f;
        auto editor = openEditor(f, std::nullopt);
        type(editor->docsField(), QStringLiteral("file:///etc/passwd"));
        QVERIFY(!editor->openDocsButton()->isVisibleTo(editor.get()));
        editor->openDocsButton()->click();
        type(editor->docsField(), QStringLiteral("example.com/docs"));
        QVERIFY(!editor->openDocsButton()->isVisibleTo(editor.get()));
        editor->openDocsButton()->click();
        QVERIFY(f.opened.isEmpty());
        type(editor->docsField(), QStringLiteral("https://example.com/docs"));
        QVERIFY(editor->openDocsButton()->isVisibleTo(editor.get()));
        editor->openDocsButton()->click();
        QCOMPARE(f.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/docs"))});
        QVERIFY(editor->isVisible()); // opening docs leaves the sheet open
    }

    void lockedPresetChangesOnlyEnabledAndKey()
    {
        MCPTabFixture f;
        MCPServerConfig preset;
        preset.name = QStringLiteral("Vendor tools");
        preset.url = QString();
        preset.presetId = QStringLiteral("vendor-remote");
        preset.isEditable = false;
        preset.authStyle = MCPAuthStyle::header;
        preset.authHeaderName = QStringLiteral("X-Vendor");
        preset.lastCheckStatus = MCPCheckStatus::failed;
        preset.lastCheckMessage = QStringLiteral("down");
        f.state().mcpServers = {preset};
        auto editor = openEditor(f, preset.id);
        QVERIFY(!editor->nameField());
        QVERIFY(!editor->urlField());
        QVERIFY(!editor->authPicker());
        QVERIFY(!editor->docsField());
        QCOMPARE(editor->lockedValue(QStringLiteral("Name"))->text(), QStringLiteral("Vendor tools"));
        QCOMPARE(editor->lockedValue(QStringLiteral("URL"))->text(), QStringLiteral("—"));
        QCOMPARE(editor->lockedValue(QStringLiteral("Auth"))->text(), QStringLiteral("Custom header"));
        QCOMPARE(editor->lockedValue(QStringLiteral("Header name"))->text(), QStringLiteral("X-Vendor"));
        QVERIFY(editor->lockedValue(QStringLiteral("Header name"))->isVisibleTo(editor.get()));
        QCOMPARE(editor->lockedValue(QStringLiteral("Documentation URL"))->text(), QStringLiteral("—"));
        QVERIFY(editor->lockedValue(QStringLiteral("Name"))->textInteractionFlags() & Qt::TextSelectableByMouse);
        // Name and URL are blank only as far as Save cares about the form.
        QVERIFY(!editor->saveButton()->isEnabled());

        preset.url = QStringLiteral("https://vendor.example.test/mcp");
        f.state().mcpServers = {preset};
        auto again = openEditor(f, preset.id);
        QVERIFY(again->saveButton()->isEnabled());
        again->enabledSwitch()->setChecked(true);
        type(again->keyField(), QStringLiteral("vendor-key"));
        // The stored server moved on meanwhile: Save starts from it.
        MCPServerConfig moved = preset;
        moved.lastCheckStatus = MCPCheckStatus::ok;
        f.state().mcpServers = {moved};
        again->saveButton()->click();
        MCPServerConfig expected = moved;
        expected.enabled = true;
        expected.apiKey = QStringLiteral("vendor-key");
        // A check of the old switch and key says nothing of the new ones.
        expected.lastCheckStatus = MCPCheckStatus::unknown;
        expected.lastCheckMessage.clear();
        QCOMPARE(*findServer(f.state(), preset.id), expected);
    }

    void deferredServerCanOnlyGo_data()
    {
        QTest::addColumn<bool>("preset");
        QTest::newRow("custom: Delete") << false;
        QTest::newRow("managed preset: Reset credentials") << true;
    }

    void deferredServerCanOnlyGo()
    {
        QFETCH(bool, preset);
        MCPTabFixture f;
        QList<MCPServerConfig> servers = f.state().mcpServers();
        MCPServerConfig deferred = preset ? servers.at(0) : deferredServer();
        if (!preset)
            deferred.presetId = std::nullopt;
        deferred.isDeferred = true;
        deferred.apiKey = QStringLiteral("old");
        deferred.url = QStringLiteral("stdio");
        if (preset)
            servers[0] = deferred;
        else
            servers.append(deferred);
        f.state().mcpServers = servers;
        auto editor = openEditor(f, deferred.id);
        QVERIFY(!editor->formArea()->isEnabled());
        QVERIFY(editor->deferredNote());
        QCOMPARE(editor->deferredNote()->text(),
                 QStringLiteral("Playwright / stdio servers are not available yet. Remote HTTP only for now."));
        QVERIFY(!editor->saveButton()->isEnabled());
        QVERIFY(!editor->enabledSwitch()->isEnabled());
        QCOMPARE(editor->deleteButton()->isVisibleTo(editor.get()), !preset);
        QCOMPARE(editor->resetButton()->isVisibleTo(editor.get()), preset);
        QPushButton *go = preset ? editor->resetButton() : editor->deleteButton();
        QVERIFY(go->isEnabled());
        go->click();
        QVERIFY(!editor->isVisible());
        if (preset) {
            const MCPServerConfig *reset = findServer(f.state(), deferred.id);
            QVERIFY(reset);
            QVERIFY(!reset->isDeferred);
            QCOMPARE(reset->apiKey, QString());
            QCOMPARE(reset->url, MCPServerConfig::builtInPresets().at(0).url);
        } else {
            QVERIFY(!findServer(f.state(), deferred.id));
        }
    }

    void serverGoneWhileOpenIsAddedAsNew()
    {
        MCPTabFixture f;
        MCPServerConfig custom = customServer(QStringLiteral("mine"), MCPAuthStyle::bearer, QStringLiteral("k"));
        f.state().mcpServers = {custom};
        auto editor = openEditor(f, custom.id);
        f.state().deleteMCPServer(custom.id);
        type(editor->nameField(), QStringLiteral("back"));
        editor->saveButton()->click();
        QCOMPARE(f.state().mcpServers().size(), 1);
        const MCPServerConfig &server = f.state().mcpServers().first();
        QVERIFY(server.id != custom.id);
        QCOMPARE(server.name, QStringLiteral("back"));
        QCOMPARE(server.url, custom.url);
        QCOMPARE(server.apiKey, QStringLiteral("k"));
    }

    void missingServerOpensWithDefaults()
    {
        MCPTabFixture f;
        const QList<MCPServerConfig> before = f.state().mcpServers();
        auto editor = openEditor(f, QUuid::createUuid());
        QCOMPARE(editor->windowTitle(), QStringLiteral("Edit MCP server"));
        QCOMPARE(editor->urlField()->text(), QStringLiteral("https://"));
        QVERIFY(editor->deleteButton()->isVisibleTo(editor.get()));
        editor->deleteButton()->click();
        QVERIFY(!editor->isVisible());
        QCOMPARE(f.state().mcpServers(), before);
    }

    void cancelDropsTheForm()
    {
        MCPTabFixture f;
        const MCPServerConfig custom = customServer(QStringLiteral("mine"));
        f.state().mcpServers = {custom};
        auto editor = openEditor(f, custom.id);
        type(editor->nameField(), QStringLiteral("changed"));
        type(editor->keyField(), QStringLiteral("new key"));
        editor->enabledSwitch()->setChecked(false);
        QTest::keyClick(editor.get(), Qt::Key_Escape);
        QVERIFY(!editor->isVisible());
        QCOMPARE(f.state().mcpServers(), QList<MCPServerConfig>{custom});
    }
};

QTEST_MAIN(TestMCPServerEditor)
#include "tst_mcpservereditor.moc"
