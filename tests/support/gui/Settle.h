#pragma once

#include "models/appstate/AppState.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace qelt::test {

// Posted layouts done and the state refreshed: runs event-loop turns until a
// turn lays nothing out and no refresh of `state` is queued. Nested layouts
// settle one level a turn, and a screen following a refresh lays out again.
// False if that never came to rest.
inline bool settle(const AppState *state = nullptr)
{
    struct LayoutCounter final : QObject
    {
        int layouts = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            layouts += event->type() == QEvent::LayoutRequest;
            return false;
        }
    } counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    bool rested = false;
    // Two turns at least: what the first turn posts runs in the second.
    for (int turn = 0; turn < 100 && !rested; ++turn) {
        counter.layouts = 0;
        QCoreApplication::processEvents();
        rested = turn > 0 && counter.layouts == 0 && !(state && state->isRefreshPending());
    }
    QCoreApplication::instance()->removeEventFilter(&counter);
    return rested;
}

inline bool settle(const AppState &state)
{
    return settle(&state);
}

} // namespace qelt::test
