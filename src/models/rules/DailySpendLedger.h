#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace qelt::budget {

// What was spent on each recent local day ("yyyy-MM-dd"), so a clock or zone
// that moves back and forth reads each day's own total. Stored as texts
// "day=total", the day counted last at the end.
class DailySpendLedger
{
public:
    // How many days are kept: the ones counted longest ago go first, so a
    // clock that wanders far off for a while does not push the real days out.
    static constexpr qsizetype kKeptDays = 62;
    // More than any day's real spend: a stored total above it (or endless, or
    // not a number) reads as this, so it holds the caps of its own day only.
    static constexpr double kLargestTotal = 1e6;

    // The stored texts, with the day and total stored beside them (an older
    // settings file holds only those). Anything unreadable is left out.
    static DailySpendLedger read(const QStringList &stored, const QString &pairDay, double pairTotal);
    QStringList toStored() const;

    double total(const QString &day) const;
    void add(const QString &day, double amount);
    // The larger total of each day: a write that failed keeps what was counted.
    void merge(const DailySpendLedger &other);

    bool operator==(const DailySpendLedger &) const = default;

private:
    void holdAtLeast(const QString &day, double total);
    QList<std::pair<QString, double>> m_days;
};

// Whether a text is a day key this ledger keeps.
bool isDayKey(const QString &day);

} // namespace qelt::budget
