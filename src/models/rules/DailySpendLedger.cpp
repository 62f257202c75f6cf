#include "models/rules/DailySpendLedger.h"

#include <QDate>
#include <QRegularExpression>

#include <algorithm>

#include <cmath>

namespace qelt::budget {

namespace {

// A stored total no real day reaches (a damaged or hand-edited file, endless
// or not a number) holds that day's caps shut, never weaker: it reads as the
// largest total, which still ends with its day. Nothing or less reads as 0.
double readableTotal(double total)
{
    if (total > 0 && total <= DailySpendLedger::kLargestTotal)
        return total;
    return total <= 0 ? 0.0 : DailySpendLedger::kLargestTotal;
}

} // namespace

bool isDayKey(const QString &day)
{
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    return shape.match(day).hasMatch() && QDate::fromString(day, QStringLiteral("yyyy-MM-dd")).isValid();
}

DailySpendLedger DailySpendLedger::read(const QStringList &stored, const QString &pairDay, double pairTotal)
{
    DailySpendLedger ledger;
    for (const QString &entry : stored) {
        const qsizetype split = entry.indexOf(u'=');
        if (split < 0)
            continue;
        bool ok = false;
        const double total = entry.mid(split + 1).toDouble(&ok);
        if (ok)
            ledger.holdAtLeast(entry.left(split), total);
    }
    ledger.holdAtLeast(pairDay, pairTotal);
    return ledger;
}

QStringList DailySpendLedger::toStored() const
{
    QStringList stored;
    stored.reserve(m_days.size());
    for (const auto &[day, total] : m_days)
        stored.append(day + u'=' + QString::number(total, 'g', 17));
    return stored;
}

double DailySpendLedger::total(const QString &day) const
{
    for (const auto &[kept, total] : m_days) {
        if (kept == day)
            return total;
    }
    return 0;
}

void DailySpendLedger::add(const QString &day, double amount)
{
    if (!isDayKey(day) || !(amount > 0) || !std::isfinite(amount))
        return;
    const double total = std::min(this->total(day) + amount, kLargestTotal);
    m_days.removeIf([&](const auto &entry) { return entry.first == day; });
    m_days.append({day, total});
    while (m_days.size() > kKeptDays)
        m_days.removeFirst();
}

void DailySpendLedger::merge(const DailySpendLedger &other)
{
    for (const auto &[day, total] : other.m_days)
        holdAtLeast(day, total);
}

void DailySpendLedger::holdAtLeast(const QString &day, double total)
{
    total = readableTotal(total);
    if (!isDayKey(day) || total <= 0)
        return;
    for (auto &entry : m_days) {
        if (entry.first == day) {
            entry.second = std::max(entry.second, total);
            return;
        }
    }
    m_days.append({day, total});
    while (m_days.size() > kKeptDays)
        m_days.removeFirst();
}

} // namespace qelt::budget
