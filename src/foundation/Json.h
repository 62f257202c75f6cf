#pragma once

#include "foundation/EnumTable.h"
#include "foundation/Result.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QUuid>

#include <exception>
#include <optional>
#include <type_traits>

// A strict JSON codec shared by every stored and wire record. Reading fails the
// whole decode on a missing required key, a null where a value is needed, a
// wrong type or an unknown enumeration string, naming the key path; absent and
// null optionals read as absent; unknown keys are ignored. Writing leaves
// absent optionals out and refuses non-finite numbers.
namespace qelt::json {

// Thrown inside a decode or encode and turned into an Error at its boundary.
struct Failure : std::exception
{
    Error error;
    explicit Failure(Error e) : error(std::move(e)) {}
    const char *what() const noexcept override { return "qelt::json::Failure"; }
};

// One JSON value and the key path that leads to it.
class In
{
public:
    explicit In(QJsonValue value, QString path = {});

    // Members and elements; reading them fails unless this is an object / array.
    In operator[](const QString &key) const;
    In at(qsizetype index) const;

    const QString &path() const { return m_path; }
    const QJsonValue &raw() const { return m_value; }
    bool isMissing() const { return m_value.isUndefined(); }
    bool isAbsent() const { return m_value.isUndefined() || m_value.isNull(); } // missing or null

    // Required values.
    QString string() const;
    double number() const;
    qint64 integer() const;
    bool boolean() const;
    QUuid uuid() const; // canonical 36-character form, any letter case
    QJsonObject object() const;
    QJsonArray array() const;

    template<typename E, std::size_t N>
    E enumeration(const EnumTable<E, N> &table) const
    {
        const QString raw = string();
        if (auto value = enumFromString(table, raw))
            return *value;
        fail(QStringLiteral("\"%1\" is not one of %2").arg(raw.left(64), enumStrings(table).join(QStringLiteral(", "))));
    }

    // A list whose every element must read; `read` takes an In.
    template<typename F>
    auto list(F &&read) const
    {
        using T = std::invoke_result_t<F, const In &>;
        const QJsonArray items = array();
        QList<T> result;
        result.reserve(items.size());
        for (qsizetype i = 0; i < items.size(); ++i)
            result.append(read(at(i)));
        return result;
    }

    // Absent (missing or null) gives nullopt; anything else must read.
    template<typename F>
    auto optional(F &&read) const -> std::optional<std::invoke_result_t<F, const In &>>
    {
        if (isAbsent())
            return std::nullopt;
        return read(*this);
    }

    std::optional<QString> optString() const { return optional([](const In &in) { return in.string(); }); }
    std::optional<double> optNumber() const { return optional([](const In &in) { return in.number(); }); }
    std::optional<qint64> optInteger() const { return optional([](const In &in) { return in.integer(); }); }
    std::optional<bool> optBoolean() const { return optional([](const In &in) { return in.boolean(); }); }
    QStringList stringList() const;

    // An object whose every member must read; `read` takes an In.
    template<typename F>
    auto map(F &&read) const
    {
        using T = std::invoke_result_t<F, const In &>;
        const QJsonObject members = object();
        QMap<QString, T> result;
        for (auto it = members.begin(); it != members.end(); ++it)
            result.insert(it.key(), read((*this)[it.key()]));
        return result;
    }
    QMap<QString, qint64> integerMap() const;

    // A nested record read with its own fromJson.
    template<typename T>
    T record() const
    {
        return T::fromJson(*this);
    }
    template<typename T>
    QList<T> records() const
    {
        return list([](const In &in) { return T::fromJson(in); });
    }

    [[noreturn]] void fail(const QString &why) const;

private:
    void requirePresent(const char *expected) const;
    [[noreturn]] void failType(const char *expected) const;

    QJsonValue m_value;
    QString m_path;
};

// Runs `read` on a parsed value; any failure inside becomes the Error.
template<typename F>
auto decode(const QJsonValue &value, F &&read) -> Result<std::invoke_result_t<F, const In &>>
{
    try {
        return read(In(value));
    } catch (const Failure &failure) {
        return failure.error;
    }
}

// Parses bytes, then runs `read` on the document's root.
Result<QJsonValue> parse(const QByteArray &bytes);

template<typename F>
auto decode(const QByteArray &bytes, F &&read) -> Result<std::invoke_result_t<F, const In &>>
{
    auto value = parse(bytes);
    if (!value)
        return value.error();
    return decode(*value, std::forward<F>(read));
}

// Builds one JSON object.
class Out
{
public:
    Out &put(const QString &key, const QString &value);
    Out &put(const QString &key, const char16_t *value) { return put(key, QString::fromUtf16(value)); }
    Out &put(const QString &key, double value); // fails on NaN and infinities
    Out &put(const QString &key, int value) { return put(key, qint64(value)); }
    Out &put(const QString &key, qint64 value);
    Out &put(const QString &key, bool value);
    Out &put(const QString &key, const QUuid &value); // upper-case canonical form
    Out &put(const QString &key, const QJsonValue &value);
    Out &put(const QString &key, const QJsonObject &value) { return put(key, QJsonValue(value)); }
    Out &put(const QString &key, const QJsonArray &value) { return put(key, QJsonValue(value)); }
    Out &put(const QString &key, const QStringList &value) { return put(key, QJsonArray::fromStringList(value)); }

    template<typename T>
    Out &putOptional(const QString &key, const std::optional<T> &value)
    {
        if (value)
            put(key, *value);
        return *this;
    }

    const QJsonObject &object() const { return m_object; }

private:
    QJsonObject m_object;
};

template<typename F>
Result<QJsonValue> encode(F &&write)
{
    try {
        return QJsonValue(write());
    } catch (const Failure &failure) {
        return failure.error;
    }
}

namespace detail {
template<typename T>
struct RecordReader
{
    static T read(const In &in) { return T::fromJson(in); }
};
template<typename T>
struct RecordReader<QList<T>>
{
    static QList<T> read(const In &in) { return in.records<T>(); }
};
} // namespace detail

// Decodes a whole body as one record, or as a list of records (QList<T>).
template<typename T>
Result<T> decodeAs(const QByteArray &bytes)
{
    return decode(bytes, &detail::RecordReader<T>::read);
}

template<typename T>
Result<T> decodeAs(const QJsonValue &value)
{
    return decode(value, &detail::RecordReader<T>::read);
}

template<typename T>
Result<QList<T>> decodeListAs(const QByteArray &bytes)
{
    return decodeAs<QList<T>>(bytes);
}

// Encodes a record whose toJson may refuse a value JSON cannot carry.
template<typename T>
Result<QJsonObject> encodeObject(const T &record)
{
    try {
        return record.toJson();
    } catch (const Failure &failure) {
        return failure.error;
    }
}

template<typename T>
QJsonArray arrayOf(const QList<T> &records)
{
    QJsonArray array;
    for (const T &record : records)
        array.append(record.toJson());
    return array;
}

QJsonObject integerMapToJson(const QMap<QString, qint64> &map);

// The canonical 36-character form in any letter case (no braces).
std::optional<QUuid> parseUuid(QAnyStringView text);
QString uuidText(const QUuid &id);          // upper case, no braces
QByteArray uuidUtf8(const QUuid &id);       // uuidText as UTF-8 (ASCII)
QString uuidTextLower(const QUuid &id);     // lower case, no braces

} // namespace qelt::json
