#include "foundation/UserDefaults.h"

#include "foundation/Paths.h"
#include "foundation/RegularFile.h"
#include "foundation/SaveFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace qelt {

namespace {

const QString kDataKey = QStringLiteral("@data");
// Far beyond any settings file; what is larger is no settings file.
constexpr qint64 kMaxFileBytes = qint64(64) << 20;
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

// A settings file we cannot read (say, broken by a hand edit, emptied by a
// crash, or replaced by something that is no file) is moved aside whole, so
// the program can save again without destroying what the user had. The name
// it is kept under, when the move worked.
std::optional<QString> moveUnreadableFileAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmsszzz"));
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString aside = path + QStringLiteral(".unreadable-") + stamp;
        if (attempt > 0)
            aside += u'-' + QString::number(attempt);
        struct stat taken = {};
        if (::lstat(QFile::encodeName(aside).constData(), &taken) == 0)
            continue;
        // rename(2) itself: QFile::rename falls back to copying, which would
        // open a FIFO and wait for a writer.
        if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0)
            return aside;
    }
    return std::nullopt;
}

qint64 nanoseconds(const struct timespec &time)
{
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace

UserDefaults::PathStamp UserDefaults::stampOf(const QString &path)
{
    PathStamp stamp;
    struct stat link = {};
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &link) != 0) {
        // A folder we may not look into still holds something.
        stamp.present = errno != ENOENT && errno != ENOTDIR;
        return stamp;
    }
    stamp.present = true;
    stamp.inode = link.st_ino;
    stamp.modifiedNs = nanoseconds(link.st_mtim);
    stamp.size = link.st_size;
    stamp.mode = link.st_mode;
    struct stat target = {};
    if (::stat(name.constData(), &target) == 0) {
        stamp.targetInode = target.st_ino;
        stamp.targetModifiedNs = nanoseconds(target.st_mtim);
        stamp.targetSize = target.st_size;
    }
    return stamp;
}

UserDefaults::SettingsFile UserDefaults::readFile(const QString &path)
{
    SettingsFile file;
    file.stamp = stampOf(path);
    if (!file.stamp.present)
        return file;
    // Only a regular file is opened, and never so that the open waits (a
    // FIFO); a link is followed to one. An empty or blank file is broken
    // too: a crash while saving leaves one, and it holds none of the settings.
    file.kind = FileKind::broken;
    if (file.stamp.targetSize > kMaxFileBytes)
        return file; // not read at all
    const auto bytes = readRegularFile(path, kMaxFileBytes);
    if (!bytes) {
        if (isPassingShortage(errno))
            file.kind = FileKind::unavailable;
        return file;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes.value(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return file;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QVariant value = fromJson(it.value());
        if (value.isValid())
            file.values.insert(it.key(), value);
    }
    file.kind = FileKind::settings;
    return file;
}

const UserDefaults::SettingsFile &UserDefaults::currentFile() const
{
    // Read again whenever the path changed since; a stamp taken within a
    // second of its change may miss a second change of the same size, so a
    // file that young is read again every time.
    const PathStamp now = stampOf(m_path);
    if (m_read && m_read->stamp == now && m_readSettled)
        return *m_read;
    m_read = readFile(m_path);
    const qint64 readAtNs = QDateTime::currentMSecsSinceEpoch() * 1'000'000;
    const qint64 newest = std::max(now.modifiedNs, now.targetModifiedNs);
    m_readSettled = m_read->stamp == now && readAtNs - newest > 1'000'000'000 && m_read->kind != FileKind::unavailable;
    return *m_read;
}

UserDefaults::UserDefaults()
    : UserDefaults(paths::settingsFile())
{
}

UserDefaults::UserDefaults(QString filePath)
    : m_path(std::move(filePath))
{
    const SettingsFile &file = currentFile();
    if (file.kind == FileKind::settings)
        m_inEffect = file.values;
    else if (file.kind == FileKind::broken)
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
    const SettingsFile &file = currentFile();
    switch (file.kind) {
    case FileKind::settings:
        return file.values.value(key);
    case FileKind::broken:
    case FileKind::unavailable:
        // Until the next write sets it aside (or the file can be read
        // again), the settings in effect are what the file last held, with
        // what was written since.
        return m_inEffect.contains(key) ? fromJson(toJson(m_inEffect.value(key))) : QVariant();
    case FileKind::missing:
        break;
    }
    return {};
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
    // A file broken since it was last read is set aside as at creation before
    // anything is written: never save from what a failed read left. The new
    // file gets every setting in effect at once, so the next start runs as
    // this one, and the owner is told.
    m_read.reset(); // what is there now, not what was there a moment ago
    const SettingsFile file = currentFile();
    std::optional<QString> aside;
    QVariantMap contents;
    if (file.kind == FileKind::settings) {
        m_inEffect = file.values; // edits made by hand count too
        contents = file.values;
    } else if (file.kind == FileKind::unavailable) {
        // Writing now would replace settings we could not read with only
        // those we know; the change stays in effect and the failure is told.
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            if (it->isValid())
                m_inEffect.insert(it.key(), *it);
            else
                m_inEffect.remove(it.key());
        }
        return failure();
    } else if (file.kind == FileKind::broken) {
        aside = moveUnreadableFileAside(m_path);
        if (!aside)
            return failure();
        m_setAsidePath = aside;
        for (auto it = m_inEffect.cbegin(); it != m_inEffect.cend(); ++it) {
            if (!changes.contains(it.key()))
                changes.insert(it.key(), *it);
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
    bool changed = aside.has_value();
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        const auto stored = contents.constFind(it.key());
        const bool present = stored != contents.cend();
        if (it->isValid()) {
            changed = changed || !present || toJson(*stored) != toJson(*it);
            contents.insert(it.key(), *it);
        } else {
            changed = changed || present;
            contents.remove(it.key());
        }
    }
    if (!changed)
        return tellSetAside({});
    return tellSetAside(writeContents(contents));
}

Result<void> UserDefaults::failure() const
{
    return Error::io(QStringLiteral("Could not save the settings to %1.").arg(QDir::toNativeSeparators(m_path)));
}

Result<void> UserDefaults::writeContents(const QVariantMap &contents)
{
    QJsonObject object;
    for (auto it = contents.cbegin(); it != contents.cend(); ++it)
        object.insert(it.key(), toJson(it.value()));
    m_read.reset();
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
        return failure();
    ++m_fileWrites;
    // The file holds a secret: it never exists with wider permissions, and a
    // write that fails leaves the old file whole. A link is written through.
    if (!writeFileAtomically(m_path, QJsonDocument(object).toJson(QJsonDocument::Indented), kPrivateFile))
        return failure();
    return {};
}

} // namespace qelt
