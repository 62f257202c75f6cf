#pragma once

#include "models/appstate/AppState.h"
#include "support/AppStateHarness.h"
#include "support/ThemeFixture.h"
#include "support/gui/FakeClipboard.h"
#include "support/gui/FakeFileDialogs.h"
#include "views/ViewContext.h"

#include <memory>

namespace qelt::test {

// What a screen is handed, built on the real state over the fake gateway and
// a theme on its own settings file: construct the screen with `context`.
struct PaneFixture
{
    ThemeFixture theme; // first, so the harness's HOME is the one in force
    AppStateHarness harness;
    FakeFileDialogs fileDialogs;
    FakeClipboard clipboard;
    std::unique_ptr<AppState> owned = harness.make();
    AppState &state = *owned;
    ViewContext context{state, theme.store, fileDialogs, clipboard};
};

} // namespace qelt::test
