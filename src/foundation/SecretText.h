#pragma once

#include <QString>
#include <QStringList>

namespace qelt::text {

// Text that may reach a label, a log or a stored file with every secret in
// it replaced by "[REDACTED]": anything shaped like an OpenRouter key
// ("sk-or-" and at least eight key characters), every key remembered with
// rememberSecret(), and each of `known`. A key is found in every spelling an
// echo of it takes: split by white space, line breaks or invisible format
// characters, wrapped with a line continuation ("\", "=" or "+" before the
// break, "|" after it), behind escapes (JSON "\n", "\t", "\uXXXX", "\/", "\xXX"),
// HTML entities (named and numeric), percent-encoded as UTF-8, hex, and base64
// or base64url encoded, alone or as "user:key". Letter case is ignored. Keys
// shorter than eight characters are hidden where they stand as a whole word
// only: anywhere else they would take ordinary words along. A key found in a spelling whose place cannot be told, or a piece of
// a held key (half of it, or 16 characters) standing apart from the rest,
// hides the whole text behind heldKeyText().
QString withoutSecrets(QString text, const QStringList &known = {});

// Said instead of a message that held a key in a spelling that could not be
// cut out of it.
QString heldKeyText();

// A key this process holds (typed, loaded or generated): from now on
// withoutSecrets() hides it from every text. Safe from any thread.
void rememberSecret(const QString &secret);

// Whether a configuration value may be a secret worth hiding: not a flag, a
// plain number, a lower-case word (a mode or a level) or a web address
// without credentials. Hiding those would take ordinary words from every text.
bool couldBeSecret(const QString &value);

// The most characters of a key withoutSecrets() may leave when a cut runs
// through it: the longest remembered key, and the part of a key shape too
// short for the pattern.
qsizetype longestSecretFragment();

} // namespace qelt::text
