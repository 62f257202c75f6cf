#include "foundation/UserDefaults.h"

#include "foundation/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSettings>

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace qelt {

namespace {

const QString kDataKey = QStringLiteral("@data");
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QVariant fromJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        const QVariant number = value.toVariant(); // qlonglong for integers, else double
        return number;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        QStringList strings;
        QVariantList items;
        bool allStrings = true;
        for (const QJsonValue &item : array) {
            allStrings = allStrings && item.isString();
            if (allStrings)
                strings.append(item.toString());
            items.append(fromJson(item));
        }
        if (allStrings)
            return strings;
        return items;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        if (object.size() == 1 && object.value(kDataKey).isString())
            return QByteArray::fromBase64(object.value(kDataKey).toString().toLatin1());
        QVariantMap map;
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), fromJson(it.value()));
        return map;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

QJsonValue toJson(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QStringList:
        return QJsonArray::fromStringList(value.toStringList());
    case QMetaType::QByteArray:
        return QJsonObject{{kDataKey, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant &item : value.toList())
            array.append(toJson(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), toJson(it.value()));
        return object;
    }
    default:
        return QJsonValue::fromVariant(value);
    }
}

bool readJson(QIODevice &device, QSettings::SettingsMap &map)
{
    const QByteArray bytes = device.readAll();
    if (bytes.trimmed().isEmpty())
        return true;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QVariant value = fromJson(it.value());
        if (value.isValid())
            map.insert(it.key(), value);
    }
    return true;
}

bool writeJson(QIODevice &device, const QSettings::SettingsMap &map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), toJson(it.value()));
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (device.write(bytes) != bytes.size())
        return false;
    // QSettings saves through QSaveFile, whose commit() misses an error in the
    // final flush (QTBUG-75077) and would keep a truncated file.
    if (auto *file = qobject_cast<QFileDevice *>(&device))
        return file->flush();
    return true;
}

QSettings::Format jsonFormat()
{
    static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson);
    return format;
}

bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

QString skipLeadingBlanks(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return text.mid(i);
}

// A settings file we cannot parse (say, broken by a hand edit) is moved aside
// whole, so the program starts from defaults and can save again without
// destroying what the user had. The name it is kept under, when the move worked.
std::optional<QString> moveUnreadableFileAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmsszzz"));
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString aside = path + QStringLiteral(".unreadable-") + stamp;
        if (attempt > 0)
            aside += u'-' + QString::number(attempt);
        if (!QFileInfo::exists(aside) && QFile::rename(path, aside))
            return aside;
    }
    return std::nullopt;
}

// Whether the file at `path` (present) holds settings QSettings can read,
// and what they are. Qt reports a parse failure only on the read that met it;
// a later QSettings on the same path starts from an empty map and would save
// just its own keys.
bool fileParses(const QString &path, QSettings::SettingsMap *contents = nullptr)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true; // not a parse failure: the write reports what it meets
    QSettings::SettingsMap read;
    if (!readJson(file, read))
        return false;
    if (contents)
        *contents = std::move(read);
    return true;
}

} // namespace

UserDefaults::UserDefaults()
    : UserDefaults(paths::settingsFile())
{
}

UserDefaults::UserDefaults(QString filePath)
    : m_path(std::move(filePath))
{
    // Only a regular file is read: opening a FIFO (or a device) would block
    // start-up. Anything else at the path is set aside like a broken file.
    const QFileInfo file(m_path);
    const bool present = file.exists() || file.isSymLink();
    if (present && !fileParses(m_path, &m_inEffect))
        m_setAsidePath = moveUnreadableFileAside(m_path);
}

bool UserDefaults::contains(const QString &key) const
{
    return object(key).isValid();
}

QVariant UserDefaults::object(const QString &key) const
{
    if (const auto held = m_held.constFind(key); held != m_held.cend())
        return held->isValid() ? fromJson(toJson(*held)) : QVariant(); // as it will read back
    const QVariant stored = QSettings(m_path, jsonFormat()).value(key);
    // A file broken while we run reads as empty: until the next write sets it
    // aside, the settings in effect are what it last held.
    if (!stored.isValid()) {
        if (const auto known = m_inEffect.constFind(key); known != m_inEffect.cend()) {
            if (QFileInfo(m_path).isFile() && !fileParses(m_path))
                return fromJson(toJson(*known));
        }
    }
    return stored;
}

std::optional<bool> UserDefaults::storedBool(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    return std::nullopt;
}

std::optional<double> UserDefaults::storedNumber(const QString &key) const
{
    const QVariant value = object(key);
    if (isNumber(value))
        return value.toDouble();
    return std::nullopt;
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    return std::nullopt;
}

std::optional<QStringList> UserDefaults::stringArray(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    return std::nullopt;
}

std::optional<QByteArray> UserDefaults::data(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    return std::nullopt;
}

bool UserDefaults::boolReading(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (isNumber(value))
        return value.toDouble() != 0.0;
    if (value.typeId() == QMetaType::QString)
        return boolFromString(value.toString());
    return false;
}

double UserDefaults::doubleReading(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? 1.0 : 0.0;
    if (isNumber(value))
        return value.toDouble();
    if (value.typeId() == QMetaType::QString)
        return leadingDouble(value.toString());
    return 0.0;
}

qint64 UserDefaults::integerReading(const QString &key) const
{
    const QVariant value = object(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
        return value.toLongLong();
    if (isNumber(value)) {
        const double number = value.toDouble();
        if (std::isnan(number))
            return 0;
        if (number >= 9.2233720368547758e18)
            return std::numeric_limits<qint64>::max();
        if (number <= -9.2233720368547758e18)
            return std::numeric_limits<qint64>::min();
        return qint64(number);
    }
    if (value.typeId() == QMetaType::QString)
        return leadingInteger(value.toString());
    return 0;
}

bool UserDefaults::boolFromString(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.compare(u"yes", Qt::CaseInsensitive) == 0 || trimmed.compare(u"true", Qt::CaseInsensitive) == 0)
        return true;
    return leadingInteger(text) != 0;
}

double UserDefaults::leadingDouble(const QString &text)
{
    const QByteArray bytes = skipLeadingBlanks(text).toLatin1();
    const char *begin = bytes.constData();
    if (!bytes.isEmpty() && *begin == '+')
        ++begin;
    double value = 0.0;
    const auto result = std::from_chars(begin, bytes.constData() + bytes.size(), value);
    // from_chars leaves the value alone when out of range; report infinity for
    // an overflow and 0 for an underflow, like strtod.
    if (result.ec == std::errc::result_out_of_range)
        return QLocale::c().toDouble(QLatin1StringView(begin, result.ptr - begin));
    return result.ec == std::errc() ? value : 0.0;
}

qint64 UserDefaults::leadingInteger(const QString &text)
{
    const QByteArray bytes = skipLeadingBlanks(text).toLatin1();
    const char *begin = bytes.constData();
    if (!bytes.isEmpty() && *begin == '+')
        ++begin;
    qint64 value = 0;
    const auto result = std::from_chars(begin, bytes.constData() + bytes.size(), value);
    if (result.ec == std::errc::result_out_of_range)
        return bytes.startsWith('-') ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return result.ec == std::errc() ? value : 0;
}

Result<void> UserDefaults::setBool(const QString &key, bool value) { return write(key, value); }

Result<void> UserDefaults::setNumber(const QString &key, double value)
{
    if (!std::isfinite(value))
        return Error::encoding(QStringLiteral("The setting %1 cannot hold a non-finite number.").arg(key));
    return write(key, value);
}

Result<void> UserDefaults::setInteger(const QString &key, qint64 value) { return write(key, QVariant::fromValue<qlonglong>(value)); }
Result<void> UserDefaults::setString(const QString &key, const QString &value) { return write(key, value); }
Result<void> UserDefaults::setStringArray(const QString &key, const QStringList &value) { return write(key, value); }
Result<void> UserDefaults::setData(const QString &key, const QByteArray &value) { return write(key, value); }
Result<void> UserDefaults::remove(const QString &key) { return write(key, QVariant()); }

Result<void> UserDefaults::write(const QString &key, const QVariant &value)
{
    if (m_holding) {
        m_held.insert(key, value);
        return {};
    }
    QVariantMap changes = std::exchange(m_held, {});
    changes.insert(key, value);
    return writeToFile(std::move(changes));
}

void UserDefaults::holdWrites()
{
    m_holding = true;
}

void UserDefaults::stopHoldingWrites()
{
    m_holding = false;
}

Result<void> UserDefaults::commitHeldWrites()
{
    m_holding = false;
    return writeToFile(std::exchange(m_held, {}));
}

Result<void> UserDefaults::writeToFile(QVariantMap changes)
{
    const auto failure = [&] {
        return Error::io(QStringLiteral("Could not save the settings to %1.").arg(QDir::toNativeSeparators(m_path)));
    };

    // A file broken since it was last read is set aside as at creation before
    // anything is written: never save from what a failed parse left. The new
    // file gets every setting in effect at once, so the next start runs as
    // this one, and the owner is told. Anything but a file makes the write
    // below fail.
    std::optional<QString> aside;
    QSettings::SettingsMap current;
    if (QFileInfo(m_path).isFile()) {
        if (fileParses(m_path, &current)) {
            m_inEffect = std::move(current); // edits made by hand count too
        } else {
            aside = moveUnreadableFileAside(m_path);
            if (!aside)
                return failure();
            m_setAsidePath = aside;
            for (auto it = m_inEffect.cbegin(); it != m_inEffect.cend(); ++it) {
                if (!changes.contains(it.key()))
                    changes.insert(it.key(), *it);
            }
        }
    }
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        // What this run holds, written or not: a failed write stays in effect.
        if (it->isValid())
            m_inEffect.insert(it.key(), *it);
        else
            m_inEffect.remove(it.key());
    }
    const auto tellSetAside = [&](const Result<void> &written) {
        if (aside && m_onSetAside)
            m_onSetAside(*aside, written.ok());
        return written;
    };

    // Compared as they would be written: 2 and 2.0 are the same text.
    for (auto it = changes.begin(); !aside && it != changes.end();) {
        const QVariant stored = object(it.key());
        const bool same = it->isValid() ? stored.isValid() && toJson(stored) == toJson(*it) : !stored.isValid();
        it = same ? changes.erase(it) : std::next(it);
    }
    if (changes.isEmpty())
        return tellSetAside({});
    return tellSetAside(writeChanges(changes));
}

Result<void> UserDefaults::writeChanges(const QVariantMap &changes)
{
    const auto failure = [&] {
        return Error::io(QStringLiteral("Could not save the settings to %1.").arg(QDir::toNativeSeparators(m_path)));
    };

    // The file holds a secret: it must never exist with wider permissions.
    if (!QFileInfo::exists(m_path)) {
        const QString folder = QFileInfo(m_path).absolutePath();
        if (!QDir().mkpath(folder))
            return failure();
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile))
            return failure();
    }

    QSettings settings(m_path, jsonFormat());
    if (settings.status() != QSettings::NoError)
        return failure();
    QVariantMap before;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        before.insert(it.key(), settings.value(it.key()));
        if (it->isValid())
            settings.setValue(it.key(), *it);
        else
            settings.remove(it.key());
    }
    settings.sync();
    ++m_fileWrites;
    if (settings.status() != QSettings::NoError) {
        // Qt keeps unwritten changes in memory it shares among every QSettings
        // on this file: reads would show them and the next successful write
        // would store them behind the person's back.
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (it->isValid())
                settings.setValue(it.key(), *it);
            else
                settings.remove(it.key());
        }
        return failure();
    }
    if (QFile::permissions(m_path) != kPrivateFile && !QFile::setPermissions(m_path, kPrivateFile))
        return failure();
    return {};
}

} // namespace qelt
