#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

#include <sys/types.h>

namespace qelt {

// The user's settings: one JSON object in ~/.config/QELT/QELT.json (mode
// 0600, it holds the OpenRouter key) whose members are the "qelt.*" keys
// verbatim. Booleans, numbers, strings and string arrays are stored as
// themselves and keep their type; bytes are stored as {"@data": base64}.
// Every write goes to disk at once, so a failure reaches the caller; a write
// of the value already stored leaves the file alone.
class UserDefaults
{
public:
    UserDefaults();
    explicit UserDefaults(QString filePath);

    QString filePath() const { return m_path; }
    // Only a regular file (or a link to one) is read or written, and no open
    // of the path ever waits. Anything else at the path, and a file that is
    // not one JSON object (an empty or blank one included), is unreadable.
    // Where an unreadable settings file found at creation was moved, so the
    // program can say what it started without; none when there was none.
    // A file that stops parsing while the program runs is set aside the same
    // way by the next write, which then starts a fresh file holding every
    // setting in effect (what the file held when last read and what was
    // written since); until then reads give those settings. `handler` learns
    // the new name after that write, and whether the new file was written.
    std::optional<QString> setAsidePath() const { return m_setAsidePath; }
    void setOnSetAside(std::function<void(const QString &aside, bool rewritten)> handler)
    {
        m_onSetAside = std::move(handler);
    }

    // Whether any value at all is stored under the key.
    bool contains(const QString &key) const;
    // The stored value: bool, qlonglong or double, QString, QStringList,
    // QByteArray, QVariantList or QVariantMap; invalid when absent.
    QVariant object(const QString &key) const;

    // A value of exactly that type, else absent.
    std::optional<bool> storedBool(const QString &key) const;
    std::optional<double> storedNumber(const QString &key) const;
    std::optional<QString> string(const QString &key) const;
    std::optional<QStringList> stringArray(const QString &key) const; // absent if any element is not a string
    std::optional<QByteArray> data(const QString &key) const;

    // Conversions of whatever is stored, as the platform's defaults make them:
    // numbers and booleans convert to each other, a string reads its leading
    // number ("yes"/"true" read as true), anything else reads as false / 0.
    bool boolReading(const QString &key) const;
    double doubleReading(const QString &key) const;
    qint64 integerReading(const QString &key) const;

    Result<void> setBool(const QString &key, bool value);
    // A non-finite number cannot be stored in JSON and is refused.
    Result<void> setNumber(const QString &key, double value);
    Result<void> setInteger(const QString &key, qint64 value);
    Result<void> setString(const QString &key, const QString &value);
    Result<void> setStringArray(const QString &key, const QStringList &value);
    Result<void> setData(const QString &key, const QByteArray &value);
    Result<void> remove(const QString &key);

    // Writes made between holdWrites() and stopHoldingWrites() stay in
    // memory (reads through this object see them, each set*() succeeds).
    // They reach the file together, in one write that reports failure, with
    // commitHeldWrites() or the next write after stopHoldingWrites(),
    // whichever comes first. Creating the application state uses it so the
    // settings file is written once, not once per key.
    void holdWrites();
    void stopHoldingWrites();
    Result<void> commitHeldWrites();

    // How often this object has written the file.
    int fileWrites() const { return m_fileWrites; }

    // Text conversions shared with anything that reads loosely typed values.
    static bool boolFromString(const QString &text);
    static double leadingDouble(const QString &text);
    static qint64 leadingInteger(const QString &text);

private:
    // `unavailable`: the read failed for a passing reason (no descriptor or
    // memory left); the file may be fine and is left where it is.
    enum class FileKind { missing, settings, broken, unavailable };
    // Whatever is at the path: the link itself and what it leads to, so a
    // replaced file, a new link or an edit is noticed.
    struct PathStamp
    {
        bool present = false;
        ino_t inode = 0;
        qint64 modifiedNs = 0;
        qint64 size = 0;
        mode_t mode = 0;
        ino_t targetInode = 0;
        qint64 targetModifiedNs = 0;
        qint64 targetSize = 0;
        bool operator==(const PathStamp &) const = default;
    };
    struct SettingsFile
    {
        FileKind kind = FileKind::missing;
        QVariantMap values;
        PathStamp stamp;
    };
    static PathStamp stampOf(const QString &path);
    static SettingsFile readFile(const QString &path);
    // The file as it is now, read again only when it changed.
    const SettingsFile &currentFile() const;

    Result<void> write(const QString &key, const QVariant &value);
    // An invalid value removes its key.
    Result<void> writeToFile(QVariantMap changes);
    Result<void> writeContents(const QVariantMap &contents);
    Result<void> failure() const;

    QString m_path;
    std::optional<QString> m_setAsidePath;
    std::function<void(const QString &, bool)> m_onSetAside;
    // The settings in effect: the file as last read, with this object's writes.
    QVariantMap m_inEffect;
    mutable std::optional<SettingsFile> m_read;
    mutable bool m_readSettled = false;
    bool m_holding = false;
    QVariantMap m_held;
    int m_fileWrites = 0;
};

} // namespace qelt
