#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace qelt::test {

// How the stand-in service (tests/support/StandInService.cpp) behaves.
struct StandInSetup
{
    QString routes;     // "/health=200,/v1/store/stats=404"
    QString recordFile; // one JSON line per start: pid, argv, cwd, env
    QString requestLog; // "METHOD PATH" per request
    std::optional<int> exitAtOnce;
    // Listen with SO_REUSEPORT, on a port the test holds as a ReservedPort;
    // off, it finds a port that anything else listens on taken.
    bool sharePort = true;

    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;
};

// Writes an executable file (parent folders made).
bool writeExecutable(const QString &path, const QByteArray &contents);

// A shell script at `path` that sets up the stand-in and execs it with the
// script's own path first, then the script's arguments; so the recorded
// argv reads: stand-in, script, arguments.
bool writeStandInScript(const QString &path, const QString &standIn, const StandInSetup &setup);

QList<QJsonObject> readRecords(const QString &recordFile);
QStringList readRequests(const QString &requestLog);

// A process id that no longer runs (a child that has exited and was reaped),
// so a wait on it ends at once.
qint64 exitedProcessId();

// How a child's entry in a manager's child record is made to read, as a
// previous run would have left it.
enum class RecordedRun {
    Alive,          // unchanged: this run owns it
    Gone,           // its owning run has exited
    OtherStartTime, // its pid started at another time (reused), owner gone
    OtherBoot,      // written before a reboot, owner gone
};
// Rewrites the entry of `pid`, or of the supervisor it runs below, in the record at `recordPath`; false when
// there is none.
bool rewriteChildRecord(const QString &recordPath, qint64 pid, RecordedRun run);

// The supervisor a server runs below (its parent); 0 once it is gone.
qint64 supervisorOf(qint64 server);

// The mode bits of a file, -1 when it cannot be examined.
int permissionBits(const QString &path);

// Whether the process exists and is not a zombie.
bool isAlive(qint64 pid);
// Runs the event loop until the process is gone or `timeoutMs` passed.
bool waitUntilGone(qint64 pid, int timeoutMs = 10000);

// Sets (or, with nullopt, removes) an environment variable of this process
// for as long as it lives.
class ScopedVariable
{
public:
    ScopedVariable(const char *name, const std::optional<QByteArray> &value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    QByteArray m_name;
    std::optional<QByteArray> m_saved;
};

// Kills, at the end of a test whatever happened in it, every stand-in that
// a record file lists and that still runs.
class StandInReaper
{
public:
    explicit StandInReaper(QString standIn) : m_standIn(std::move(standIn)) {}
    ~StandInReaper();
    StandInReaper(const StandInReaper &) = delete;
    StandInReaper &operator=(const StandInReaper &) = delete;

    void watch(const QString &recordFile) { m_recordFiles.append(recordFile); }

private:
    QString m_standIn;
    QStringList m_recordFiles;
};

} // namespace qelt::test
