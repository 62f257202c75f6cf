#pragma once

#include <QStringList>

#include <optional>

namespace qelt::catalog {

inline constexpr int kMaxShortlist = 8;

// The shortlist the client starts with.
QStringList factoryShortlist();

// The stored shortlist cleaned: entries trimmed, blanks and repeats dropped,
// at most eight; the factory list when nothing (usable) is stored.
QStringList cleanedShortlist(const std::optional<QStringList> &stored);

} // namespace qelt::catalog
