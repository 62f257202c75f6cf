#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <optional>
#include <utility>

namespace qelt {

// The raw strings of an enumeration, in declaration order.
template<typename E, std::size_t N>
using EnumTable = std::array<std::pair<E, QStringView>, N>;

template<typename E, std::size_t N>
QString enumToString(const EnumTable<E, N> &table, E value)
{
    for (const auto &[item, raw] : table) {
        if (item == value)
            return raw.toString();
    }
    return {};
}

template<typename E, std::size_t N>
std::optional<E> enumFromString(const EnumTable<E, N> &table, QStringView raw)
{
    for (const auto &[item, text] : table) {
        if (text == raw)
            return item;
    }
    return std::nullopt;
}

template<typename E, std::size_t N>
QStringList enumStrings(const EnumTable<E, N> &table)
{
    QStringList strings;
    for (const auto &entry : table)
        strings.append(entry.second.toString());
    return strings;
}

} // namespace qelt
