#pragma once

#include "services/wire/LearningStoreWire.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

// The transaction log: which stored records it lists, and their texts.
namespace qelt::transactions {

// The log lists at most this many transactions; the caption and the empty
// state say so.
inline constexpr int kMaximumRows = 25;

// The records of kind exactly "chat_transaction", the first kMaximumRows of
// them, in the order the gateway listed them.
QList<StoreRecordDTO> rows(const QList<StoreRecordDTO> &records);

// The locale's long time format without its zone: every unquoted run of "t"
// goes together with the brackets, commas and spaces around it, then the
// text is trimmed ("H:mm:ss (t)" -> "H:mm:ss", "h:mm:ss AP, t" ->
// "h:mm:ss AP"). Qt prints CLDR's day period "B" as the letter itself, so it
// becomes "AP".
QString timeFormatWithoutZone(const QString &longTimeFormat);

// Record times as the log shows and copies them: the locale's short date and
// its long time without the zone, in the local time zone.
class TimestampFormatter
{
public:
    explicit TimestampFormatter(const QLocale &locale = QLocale());

    QString format(const QDateTime &time) const;
    QString pattern() const { return m_pattern; }

private:
    QLocale m_locale;
    QString m_pattern;
};

// One for the whole process, made on first use from the default locale.
const TimestampFormatter &timestampFormatter();

// "—" for an absent or empty time; a complete date-time with "T" and a zone
// ("Z" or ±hh:mm, fraction optional) formatted; anything else as it came.
QString displayTime(const std::optional<QString> &iso, const TimestampFormatter &formatter);

// The plain-text copy of one transaction: time, model, category, tokens,
// cost, cached and session lines, an empty line, "PROMPT" and the prompt.
QString formatEntry(const StoreRecordDTO &entry, const TimestampFormatter &formatter);

// The entries' copies separated by an empty line, ten "=" and an empty line.
QString formatLog(const QList<StoreRecordDTO> &entries, const TimestampFormatter &formatter);

// "—" for an empty id, else its last "/" piece.
QString shortModel(const QString &id);

// The first 8 characters of an identifier, as the expanded row shows it.
QString shortIdentifier(const QString &id);

} // namespace qelt::transactions
