#pragma once

#include <QByteArray>

namespace qelt::bench {

// A session cache file as the program writes it: `count` sessions, newest
// first, of 10 messages (user and assistant in turn) of about `repeat` * 60
// characters each; 200 and 7 make about 1 MiB. `selectFirst` stores the
// first session as the selected one.
QByteArray sessionCacheOf(int count, int repeat, bool selectFirst = false);

// A session cache of one selected session whose reply holds a Mermaid
// diagram (or, without `diagram`, the same lines as plain text): the window
// opens on it.
QByteArray diagramSessionCache(bool diagram = true);

} // namespace qelt::bench
