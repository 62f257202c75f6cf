#pragma once

#include "models/ChatSession.h"

#include <QList>
#include <QUuid>

#include <optional>

// Rules about which sessions exist and which one is shown.
namespace qelt::sessions {

// Whether a new session should be opened at start: not when the user wants
// the last session back, and not when the top session is still empty.
bool wantsNewSession(bool openLastSessionOnStartup, const QList<ChatSession> &sessions);

// Position of the session with `id`, or -1.
qsizetype indexOf(const QList<ChatSession> &sessions, const QUuid &id);

// The selection kept when it names a listed session, else the first
// session's, else none.
std::optional<QUuid> reconciledSelection(const std::optional<QUuid> &selected, const QList<ChatSession> &sessions);

struct Pruned
{
    QList<ChatSession> sessions;
    std::optional<QUuid> selected;
};

// At quit: sessions without messages go (the others keep their order); a
// selection of a removed session moves to the first remaining one, or none.
Pruned withoutEmptySessions(QList<ChatSession> sessions, const std::optional<QUuid> &selected);

} // namespace qelt::sessions
