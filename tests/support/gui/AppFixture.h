#pragma once

#include "QELTApp.h"
#include "models/appstate/AppState.h"
#include "support/AppStateHarness.h"
#include "support/ThemeFixture.h"
#include "support/gui/FakeClipboard.h"
#include "support/gui/FakeFileDialogs.h"
#include "support/gui/FakeTrayBackend.h"
#include "views/MainWindow.h"

#include <QTest>

#include <functional>
#include <memory>

namespace qelt::test {

// The whole application on the harness's state and fake gateway, with fakes
// for the desktop (appearance, tray, dialogs, clipboard). Quit requests only
// land in the harness's log.
struct AppFixture
{
    explicit AppFixture(const std::function<void(AppStateHarness &)> &setup = {})
    {
        harness.recordQuit = true;
        if (setup)
            setup(harness);
        auto fakeTray = std::make_unique<FakeTrayBackend>();
        tray = fakeTray.get();
        auto fakeAppearance = std::make_unique<FakeAppearance>();
        appearance = fakeAppearance.get();
        auto fakeClipboard = std::make_unique<FakeClipboard>();
        clipboard = fakeClipboard.get();
        app = std::make_unique<QELTApp>(harness.make(), QELTApp::Desktop{std::move(fakeAppearance), std::move(fakeTray),
                                                                         std::make_shared<FakeFileDialogs>(),
                                                                         std::move(fakeClipboard), {}});
    }

    // Shows the main window and waits until it is the active one.
    bool show()
    {
        app->showMainWindow();
        window().activateWindow();
        return QTest::qWaitForWindowActive(&window());
    }

    MainWindow &window() const { return app->mainWindow(); }
    AppState &state() const { return app->state(); }
    int indexInLog(const QString &entry) const { return harness.log->indexOf(entry); }

    AppStateHarness harness;
    FakeTrayBackend *tray = nullptr;
    FakeAppearance *appearance = nullptr;
    FakeClipboard *clipboard = nullptr;
    std::unique_ptr<QELTApp> app;
};

} // namespace qelt::test
