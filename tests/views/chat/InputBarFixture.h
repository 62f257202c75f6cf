#pragma once

#include "models/appstate/Platform.h"
#include "support/GatewayRequests.h"
#include "support/gui/PaneFixture.h"
#include "views/chat/input/InputBarView.h"
#include "views/chat/input/ModePicker.h"
#include "views/chat/input/PromptField.h"
#include "views/chat/input/SlashPalette.h"
#include "views/kit/RoundedCard.h"

#include <QScrollBar>
#include <QVBoxLayout>
#include <QTest>

namespace qelt::test {

// The input bar in a window on the real state, the open dialog of the
// desktop seam answered by the fixture's fake dialogs.
struct InputBarFixture : PaneFixture
{
    InputBarFixture()
    {
        FilePicker::setDefaultChooser([this](QString title, QStringList mimeTypes) {
            return fileDialogs.open(std::move(title), std::move(mimeTypes), true);
        });
        bar = new InputBarView(context, &window);
        auto *column = new QVBoxLayout(&window);
        column->addStretch(1);
        column->addWidget(bar);
        window.resize(900, 400);
    }
    ~InputBarFixture() { FilePicker::setDefaultChooser({}); }

    bool show()
    {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }
    PromptField *prompt() const { return bar->prompt(); }
    // Types into the focused prompt as the keyboard would.
    void type(const QString &text)
    {
        prompt()->setFocus();
        QTest::keyClicks(prompt(), text);
    }
    // The state replacing the draft, as its own operations do.
    void replaceDraft(const QString &text)
    {
        state.draft = text;
        state.draftRevision = state.draftRevision() + 1;
    }

    QWidget window;
    InputBarView *bar;
};

} // namespace qelt::test
