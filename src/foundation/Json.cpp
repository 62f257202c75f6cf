#include "foundation/Json.h"

#include <QJsonDocument>

#include <cmath>

namespace qelt::json {

namespace {

QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("a Boolean");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("a string");
    case QJsonValue::Array: return QStringLiteral("an array");
    case QJsonValue::Object: return QStringLiteral("an object");
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("nothing");
}

} // namespace

In::In(QJsonValue value, QString path)
    : m_value(std::move(value))
    , m_path(std::move(path))
{
}

In In::operator[](const QString &key) const
{
    const QJsonObject members = object();
    const QString childPath = m_path.isEmpty() ? key : m_path + u'.' + key;
    const auto it = members.constFind(key);
    return In(it == members.constEnd() ? QJsonValue(QJsonValue::Undefined) : *it, childPath);
}

In In::at(qsizetype index) const
{
    const QJsonArray items = array();
    const QString childPath = m_path + u'[' + QString::number(index) + u']';
    return In(index >= 0 && index < items.size() ? items.at(index) : QJsonValue(QJsonValue::Undefined), childPath);
}

void In::fail(const QString &why) const
{
    const QString where = m_path.isEmpty() ? QStringLiteral("the document") : m_path;
    throw Failure(Error::decoding(QStringLiteral("%1: %2").arg(where, why)));
}

void In::requirePresent(const char *expected) const
{
    if (m_value.isUndefined())
        fail(QStringLiteral("required value is missing"));
    if (m_value.isNull())
        fail(QStringLiteral("expected %1, found null").arg(QLatin1String(expected)));
}

void In::failType(const char *expected) const
{
    fail(QStringLiteral("expected %1, found %2").arg(QLatin1String(expected), typeName(m_value)));
}

QString In::string() const
{
    requirePresent("a string");
    if (!m_value.isString())
        failType("a string");
    return m_value.toString();
}

double In::number() const
{
    requirePresent("a number");
    if (!m_value.isDouble())
        failType("a number");
    return m_value.toDouble();
}

qint64 In::integer() const
{
    requirePresent("an integer");
    if (!m_value.isDouble())
        failType("an integer");
    // An integral double (12.0) reads; a fraction or an out-of-range value does not.
    const QVariant variant = m_value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = m_value.toDouble();
    if (std::trunc(number) != number || number < -9.2233720368547758e18 || number >= 9.2233720368547758e18)
        fail(QStringLiteral("expected an integer, found %1").arg(number));
    return qint64(number);
}

bool In::boolean() const
{
    requirePresent("a Boolean");
    if (!m_value.isBool())
        failType("a Boolean");
    return m_value.toBool();
}

QStringList In::stringList() const
{
    return list([](const In &in) { return in.string(); });
}

QMap<QString, qint64> In::integerMap() const
{
    return map([](const In &in) { return in.integer(); });
}

QUuid In::uuid() const
{
    const QString text = string();
    const auto id = parseUuid(text);
    if (!id)
        fail(QStringLiteral("the value is not a UUID"));
    return *id;
}

QJsonObject In::object() const
{
    requirePresent("an object");
    if (!m_value.isObject())
        failType("an object");
    return m_value.toObject();
}

QJsonArray In::array() const
{
    requirePresent("an array");
    if (!m_value.isArray())
        failType("an array");
    return m_value.toArray();
}

Result<QJsonValue> parse(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return Error::decoding(QStringLiteral("the data is not valid JSON (%1 at offset %2)")
                                   .arg(error.errorString())
                                   .arg(error.offset));
    if (document.isArray())
        return QJsonValue(document.array());
    return QJsonValue(document.object());
}

Out &Out::put(const QString &key, const QString &value)
{
    m_object.insert(key, value);
    return *this;
}

Out &Out::put(const QString &key, double value)
{
    if (!std::isfinite(value))
        throw Failure(Error::encoding(QStringLiteral("%1: a non-finite number cannot be sent or stored").arg(key)));
    m_object.insert(key, value);
    return *this;
}

Out &Out::put(const QString &key, qint64 value)
{
    m_object.insert(key, value);
    return *this;
}

Out &Out::put(const QString &key, bool value)
{
    m_object.insert(key, value);
    return *this;
}

Out &Out::put(const QString &key, const QUuid &value)
{
    m_object.insert(key, uuidText(value));
    return *this;
}

Out &Out::put(const QString &key, const QJsonValue &value)
{
    m_object.insert(key, value);
    return *this;
}

QJsonObject integerMapToJson(const QMap<QString, qint64> &map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

std::optional<QUuid> parseUuid(QAnyStringView text)
{
    if (text.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() && !QAnyStringView::equal(text, u"00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

QByteArray uuidUtf8(const QUuid &id)
{
    // Hex digits and dashes only: upper-casing the bytes costs a fraction of
    // QString's Unicode case mapping, which showed in every cache save.
    return id.toByteArray(QUuid::WithoutBraces).toUpper();
}

QString uuidText(const QUuid &id)
{
    return QString::fromLatin1(uuidUtf8(id));
}

QString uuidTextLower(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces); // Qt writes the hex digits in lower case
}

} // namespace qelt::json
