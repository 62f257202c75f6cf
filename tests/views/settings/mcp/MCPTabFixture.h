#pragma once

#include "models/appstate/AppState.h"
#include "services/MCPKeychainStore.h"
#include "support/AppStateHarness.h"
#include "support/ThemeFixture.h"
#include "support/gui/FakeClipboard.h"
#include "support/gui/FakeFileDialogs.h"
#include "views/ViewContext.h"
#include "views/kit/LinkOpener.h"
#include "views/settings/mcp/MCPSettingsTab.h"

#include <QList>
#include <QUrl>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

namespace qelt::test {

// The MCP tab on the real state over the fake gateway; `setup` runs on the
// harness before the state is made (settings, fakes). Links the tab would
// open are recorded instead.
struct MCPTabFixture
{
    explicit MCPTabFixture(const std::function<void(AppStateHarness &)> &setup = {},
                           std::unique_ptr<MCPKeychainStore> keyStore = {})
    {
        if (setup)
            setup(harness);
        if (keyStore) {
            Collaborators c = harness.collaborators();
            c.keyStore = std::move(keyStore);
            owned = std::make_unique<AppState>(std::move(c));
            QSignalSpy finished(owned.get(), &AppState::bootstrapFinished);
            if (!owned->isBootstrapped() && !finished.wait(20000))
                qFatal("the start-up sequence did not finish");
        } else {
            owned = harness.make();
        }
        context = std::make_unique<ViewContext>(ViewContext{*owned, theme.store, fileDialogs, clipboard});
        LinkOpener::setOpener([this](const QUrl &url) { opened.append(url); });
        tab = std::make_unique<MCPSettingsTab>(*context);
        tab->resize(720, 640);
        tab->show();
    }
    ~MCPTabFixture()
    {
        tab.reset();
        LinkOpener::setOpener({});
    }

    AppState &state() const { return *owned; }

    ThemeFixture theme; // first, so the harness's HOME is the one in force
    AppStateHarness harness;
    FakeFileDialogs fileDialogs;
    FakeClipboard clipboard;
    std::unique_ptr<AppState> owned;
    std::unique_ptr<ViewContext> context;
    QList<QUrl> opened;
    std::unique_ptr<MCPSettingsTab> tab;
};

// A custom remote server.
inline MCPServerConfig customServer(const QString &name, MCPAuthStyle style = MCPAuthStyle::bearer,
                                    const QString &key = {}, bool enabled = true)
{
    MCPServerConfig server;
    server.name = name;
    server.url = QStringLiteral("https://mcp.example.test/") + name;
    server.authStyle = style;
    server.apiKey = key;
    server.enabled = enabled;
    return server;
}

inline MCPServerConfig deferredServer()
{
    MCPServerConfig server;
    server.name = QStringLiteral("Playwright (local)");
    server.transport = MCPTransport::stdio;
    server.isDeferred = true;
    server.isEditable = false;
    server.presetId = QStringLiteral("playwright-local");
    return server;
}

// The two managed presets as the state holds them, then `others`.
inline QList<MCPServerConfig> withPresets(const AppState &state, const QList<MCPServerConfig> &others)
{
    QList<MCPServerConfig> list;
    for (const MCPServerConfig &server : state.mcpServers()) {
        if (server.presetId)
            list.append(server);
    }
    return list + others;
}

inline const MCPServerConfig *findServer(const AppState &state, const QUuid &id)
{
    for (const MCPServerConfig &server : state.mcpServers()) {
        if (server.id == id)
            return &server;
    }
    return nullptr;
}

} // namespace qelt::test
