#pragma once

#include <QString>
#include <QStringList>

namespace qelt::text {

// The longest text withoutSecrets() reads: past it only the head is read and
// shown, with "…" where it was cut.
constexpr qsizetype kLongestShownText = 64 * 1024;

// Text that may reach a label, a log or a stored file with every secret in
// it replaced by "[REDACTED]": anything shaped like an OpenRouter key
// ("sk-or-" and at least eight key characters), every key remembered with
// rememberSecret(), and each of `known`. A key is found in every spelling an
// echo of it takes, each undone by one reading of the text: escapes (JSON,
// C, shell, Perl, Python: "\n", "\u006d", "\u{6d}", "\x6d", "\155", "\/"),
// HTML entities (named and numeric, of any length, with or without ";"),
// percent-encoding ("%6d", "%u006d"), quoted-printable, hex (with or without
// separators or "0x" between bytes), base64 or base64url (alone or as
// "user:key"); split by white space, line breaks, line continuations ("\",
// "=" or "+" before the break, "|" after it), markup breaks, terminal
// escapes or characters that show nothing (format characters, marks,
// variation selectors, fillers); in fullwidth or other compatibility forms.
// Letter case is ignored. Keys shorter than eight characters are hidden
// where they stand as a whole word only: anywhere else they would take
// ordinary words along. The whole spelling of a key goes. A key found in a
// spelling whose place cannot be told, or a piece of a held key (half of
// it, or 16 characters) standing apart from the rest, hides the whole text
// behind heldKeyText().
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

// The most source characters withoutSecrets() reads one key from.
qsizetype longestSecretSpelling();

// Output that comes in pieces (a child's log), passed on with every key
// hidden however the pieces cut it: a piece is held back until what follows
// it could no longer complete a key, and a line until its end.
class SecretStream
{
public:
    // What of the output so far may be written; `all` at its end.
    QString take(const QString &more, bool all = false);

private:
    QString m_pending;
};

} // namespace qelt::text
