#include "models/rules/TransactionLogRules.h"

#include "foundation/Text.h"
#include "models/rules/DisplayText.h"
#include "models/rules/GatewaySessions.h"

#include <QStringList>

namespace qelt::transactions {

namespace {

const QString kNone = QStringLiteral("—");

bool isZoneNeighbour(QChar c)
{
    static const QString kMarks = QStringLiteral("()[]（）［］,，");
    return c.isSpace() || kMarks.contains(c);
}

// Which characters of a Qt date-time format are literal text: the quotes
// themselves and everything between them.
QList<bool> quotedMask(const QString &format)
{
    QList<bool> quoted(format.size(), false);
    bool inside = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format.at(i) == u'\'') {
            quoted[i] = true;
            inside = !inside;
        } else {
            quoted[i] = inside;
        }
    }
    return quoted;
}

} // namespace

QList<StoreRecordDTO> rows(const QList<StoreRecordDTO> &records)
{
    QList<StoreRecordDTO> out;
    for (const StoreRecordDTO &record : records) {
        if (out.size() == kMaximumRows)
            break;
        if (record.kind == u"chat_transaction")
            out.append(record);
    }
    return out;
}

QString timeFormatWithoutZone(const QString &longTimeFormat)
{
    QString format = longTimeFormat;
    for (;;) {
        const QList<bool> quoted = quotedMask(format);
        qsizetype start = -1;
        for (qsizetype i = 0; i < format.size(); ++i) {
            if (!quoted.at(i) && format.at(i) == u't') {
                start = i;
                break;
            }
        }
        if (start < 0)
            break;
        qsizetype end = start;
        while (end < format.size() && !quoted.at(end) && format.at(end) == u't')
            ++end;
        while (start > 0 && !quoted.at(start - 1) && isZoneNeighbour(format.at(start - 1)))
            --start;
        while (end < format.size() && !quoted.at(end) && isZoneNeighbour(format.at(end)))
            ++end;
        // A zone between two fields leaves one space between them.
        const bool between = start > 0 && end < format.size();
        format.replace(start, end - start, between ? QStringLiteral(" ") : QString());
    }
    const QList<bool> quoted = quotedMask(format);
    QString out;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (quoted.at(i) || format.at(i) != u'B')
            out.append(format.at(i));
        else if (i == 0 || quoted.at(i - 1) || format.at(i - 1) != u'B')
            out.append(QStringLiteral("AP"));
    }
    return out.trimmed();
}

TimestampFormatter::TimestampFormatter(const QLocale &locale)
    : m_locale(locale),
      m_pattern((locale.dateFormat(QLocale::ShortFormat) + u' ' +
                 timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)))
                    .trimmed())
{
}

QString TimestampFormatter::format(const QDateTime &time) const
{
    return m_locale.toString(time.toLocalTime(), m_pattern);
}

const TimestampFormatter &timestampFormatter()
{
    static const TimestampFormatter shared;
    return shared;
}

QString displayTime(const std::optional<QString> &iso, const TimestampFormatter &formatter)
{
    if (!iso || iso->isEmpty())
        return kNone;
    // Qt's own reader would take a time without zone as local time, a bare
    // date as midnight and a space for the "T"; those stay as they came.
    const std::optional<QDateTime> parsed = sessions::parseInternetDateTime(*iso);
    return parsed ? formatter.format(*parsed) : *iso;
}

QString formatEntry(const StoreRecordDTO &entry, const TimestampFormatter &formatter)
{
    QStringList lines;
    lines.append(QStringLiteral("Time: ") + displayTime(entry.createdAt, formatter));
    lines.append(QStringLiteral("Model: ") + entry.model.value_or(kNone));
    lines.append(QStringLiteral("Category: ") + entry.category.value_or(kNone));
    if (entry.inputTokens && entry.outputTokens)
        lines.append(QStringLiteral("Tokens: %1 in / %2 out").arg(*entry.inputTokens).arg(*entry.outputTokens));
    else if (entry.inputTokens)
        lines.append(QStringLiteral("Tokens: %1 in").arg(*entry.inputTokens));
    else if (entry.outputTokens)
        lines.append(QStringLiteral("Tokens: %1 out").arg(*entry.outputTokens));
    if (entry.costUsd)
        lines.append(QStringLiteral("Cost: ") + display::dollars4(*entry.costUsd));
    if (entry.cached.value_or(false))
        lines.append(QStringLiteral("Cached: yes"));
    if (entry.sessionId && !entry.sessionId->isEmpty())
        lines.append(QStringLiteral("Session: ") + *entry.sessionId);
    lines.append(QString());
    lines.append(QStringLiteral("PROMPT"));
    lines.append(entry.promptSnippet.isEmpty() ? QStringLiteral("(empty)") : entry.promptSnippet);
    return lines.join(u'\n');
}

QString formatLog(const QList<StoreRecordDTO> &entries, const TimestampFormatter &formatter)
{
    QStringList parts;
    parts.reserve(entries.size());
    for (const StoreRecordDTO &entry : entries)
        parts.append(formatEntry(entry, formatter));
    return parts.join(QStringLiteral("\n\n==========\n\n"));
}

QString shortModel(const QString &id)
{
    return id.isEmpty() ? kNone : display::shortModelName(id);
}

QString shortIdentifier(const QString &id)
{
    return id.left(text::graphemesForward(id, 0, 8));
}

} // namespace qelt::transactions
