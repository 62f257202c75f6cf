#pragma once

#include <QByteArray>

namespace qelt::bench {

// A session cache file as the program writes it: `count` sessions, newest
// first, of 10 messages (user and assistant in turn) of about `repeat` * 60
// characters each; 200 and 7 make about 1 MiB. `selectFirst` stores the
// first session as the selected one.
QByteArray sessionCacheOf(int count, int repeat, bool selectFirst = false);

} // namespace qelt::bench
