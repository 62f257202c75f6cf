#pragma once

#include <QString>
#include <QStringList>

namespace qelt::text {

// Text that may reach a label or a stored file with every secret in it
// replaced by "[REDACTED]": anything shaped like an OpenRouter key ("sk-or-"
// and at least eight key characters), every key remembered with
// rememberSecret(), and each of `known`. Secrets shorter than eight
// characters are left alone: they would take ordinary words along. Matching
// ignores letter case and sees through line breaks and escapes (JSON "\n",
// "\uXXXX", "\/", and "%XX"), the forms an echo of a key takes in an answer.
QString withoutSecrets(QString text, const QStringList &known = {});

// A key this process holds (typed, loaded or generated): from now on
// withoutSecrets() hides it from every text. Safe from any thread.
void rememberSecret(const QString &secret);

// The most characters of a key withoutSecrets() may leave when a cut runs
// through it: the longest remembered key, and the part of a key shape too
// short for the pattern.
qsizetype longestSecretFragment();

} // namespace qelt::text
