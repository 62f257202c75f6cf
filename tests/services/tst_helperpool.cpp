// The helper pool with real child processes: shell helpers that answer a
// line per job, and can be told to die, hang or start a process of their own.
#include "services/HelperPool.h"

#include <QFile>
#include <QTest>

#include <csignal>
#include <memory>

using namespace qelt;

namespace {

// Greets with "ready", then answers each line "done <line>"; "exit" ends it
// cleanly, "crash" by a signal, "hang" waits forever on a read, "spawn"
// answers with the id of a process it started.
const QString kHelperScript = QStringLiteral(R"(echo ready
while IFS= read -r line; do
  case "$line" in
    exit) exit 3 ;;
    crash) kill -KILL $$ ;;
    hang) read -r never ;;
    spawn) sleep 600 & echo "done $!" ;;
    *) echo "done $line" ;;
  esac
done)");

struct LineJob : HelperPool::Job
{
    explicit LineJob(const QByteArray &line, qint64 order = 0)
    {
        request = line + '\n';
        cost = order;
    }
    QByteArray line() const { return request.chopped(1); }
};

// Running, not yet reaped, or a zombie: the id still names a process.
bool exists(qint64 pid)
{
    return QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

bool runs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.size() > close + 2 && text.at(close + 2) != 'Z';
}

// A pool of the shell helper, recording answers and endings.
struct Fixture
{
    explicit Fixture(int helpers, std::chrono::milliseconds jobTime = std::chrono::seconds(60), QString program = {},
                     bool greets = true)
    {
        HelperPool::Launch launch;
        launch.program = [program] { return program.isEmpty() ? QStringLiteral("/bin/sh") : program; };
        launch.arguments = {QStringLiteral("-c"), kHelperScript};
        launch.ownGroup = true;
        launch.announcesReady = greets;
        launch.jobTime = jobTime;
        pool.setLaunch(launch);
        HelperPool::Hooks hooks;
        hooks.readable = [this](HelperPool::Helper &helper) {
            QByteArray &received = helper.received();
            if (!helper.ready()) {
                if (!received.startsWith("ready\n"))
                    return;
                received.remove(0, 6);
                pool.markReady(helper);
                // A job taken before the greeting may be answered with it.
                if (!helper.job() || received.isEmpty())
                    return;
            }
            if (!received.endsWith('\n'))
                return;
            const QByteArray answer = received.chopped(1);
            const auto job = std::static_pointer_cast<LineJob>(pool.finishJob(helper));
            answers.append(job->line() + " -> " + answer);
            pool.pump();
        };
        // Only a hung job is given up on: any other gets more time, however
        // busy the machine.
        hooks.pastTime = [this, jobTime](HelperPool::Helper &helper) {
            if (helper.job() && std::static_pointer_cast<LineJob>(helper.job())->line() != "hang") {
                helper.extendDeadline(jobTime);
                return;
            }
            const HelperPool::Retired retired = pool.retire(helper);
            pastTime.append(retired.job ? std::static_pointer_cast<LineJob>(retired.job)->line() : "start");
        };
        hooks.ended = [this](const HelperPool::JobPtr &job, HelperPool::Ending why, bool wasReady) {
            endings.append({job ? std::static_pointer_cast<LineJob>(job)->line() : QByteArray(), why});
            endedReady.append(wasReady);
        };
        hooks.wantsHelper = [this, helpers](const HelperPool::Job &) {
            return pool.helpers().size() < helpers;
        };
        hooks.gone = [this](qint64 id) { gone.append(id); };
        pool.setHooks(std::move(hooks));
    }

    void add(const QByteArray &line, qint64 cost = 0) { pool.enqueue(std::make_shared<LineJob>(line, cost)); }
    void takeJobsAtStart()
    {
        HelperPool::Launch launch = pool.launch();
        launch.takesJobAtStart = true;
        pool.setLaunch(launch);
    }

    HelperPool pool;
    QList<QByteArray> answers;
    QList<QByteArray> pastTime;
    QList<std::pair<QByteArray, HelperPool::Ending>> endings;
    QList<bool> endedReady;
    QList<qint64> gone;
};

} // namespace

class TestHelperPool : public QObject
{
    Q_OBJECT

private slots:
    void queueServesCheapestFirstThenInOrder();
    void jobPastItsTimeFreesTheQueue();
    void helperThatEndsFailsOnlyItsJob_data();
    void helperThatEndsFailsOnlyItsJob();
    void programThatCannotStartFailsTheJob();
    void retiringEndsTheHelpersWholeGroup();
    void stoppingDoesNotWaitAndAnswersNothing();
    void unwantedJobsLeaveTheQueue();
    void startingHelperTakesOneJobBeforeItGreets();
    void helperEndingBeforeItGreetsHandsBackItsJob();
};

void TestHelperPool::queueServesCheapestFirstThenInOrder()
{
    // Queued while the one helper greets: they go by cost, equals as they came.
    Fixture fixture(1);
    const QList<std::pair<QByteArray, qint64>> jobs = {{"e", 9}, {"a", 1}, {"c", 5}, {"b", 1}, {"d", 5}, {"f", 9}};
    for (const auto &[line, cost] : jobs)
        fixture.add(line, cost);
    QCOMPARE(fixture.pool.jobsGiven(), 0u);
    QTRY_COMPARE(fixture.answers.size(), jobs.size());
    QCOMPARE(fixture.answers,
             (QList<QByteArray>{"a -> done a", "b -> done b", "c -> done c", "d -> done d", "e -> done e", "f -> done f"}));
    QCOMPARE(fixture.pool.started(), 1u);
    QCOMPARE(fixture.pool.jobsGiven(), 6u);
    QVERIFY(fixture.endings.isEmpty());
}

void TestHelperPool::jobPastItsTimeFreesTheQueue()
{
    Fixture fixture(1, std::chrono::milliseconds(300));
    fixture.add("hang");
    fixture.add("after");
    QTRY_COMPARE(fixture.pool.jobsGiven(), 1u);
    const qint64 hung = fixture.pool.processIds().value(0);
    QVERIFY(hung > 0);
    QTRY_COMPARE(fixture.answers, QList<QByteArray>{"after -> done after"});
    QCOMPARE(fixture.pastTime, QList<QByteArray>{"hang"});
    QCOMPARE(fixture.pool.started(), 2u);
    QVERIFY(fixture.gone.contains(hung));
    QTRY_VERIFY(!exists(hung));
    // The owner retired it: it is not reported as ended by itself.
    QVERIFY(fixture.endings.isEmpty());
}

void TestHelperPool::helperThatEndsFailsOnlyItsJob_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<HelperPool::Ending>("ending");
    QTest::newRow("clean exit") << QByteArray("exit") << HelperPool::Ending::exited;
    QTest::newRow("killed by a signal") << QByteArray("crash") << HelperPool::Ending::crashed;
}

void TestHelperPool::helperThatEndsFailsOnlyItsJob()
{
    QFETCH(QByteArray, line);
    QFETCH(HelperPool::Ending, ending);
    // Two helpers: the job beside the one that ends is answered, so is the
    // one queued behind it.
    Fixture fixture(2);
    fixture.add("hang");
    QTRY_COMPARE(fixture.pool.jobsGiven(), 1u);
    fixture.add(line);
    QTRY_COMPARE(fixture.pool.jobsGiven(), 2u);
    fixture.add("next");
    QTRY_COMPARE(fixture.endings.size(), 1);
    QCOMPARE(fixture.endings.first().first, line);
    QCOMPARE(fixture.endings.first().second, ending);
    QTRY_COMPARE(fixture.answers, QList<QByteArray>{"next -> done next"});
    QCOMPARE(fixture.pool.helpers().size(), 2);
    QVERIFY(fixture.pool.helpers().first()->job());
    QCOMPARE(std::static_pointer_cast<LineJob>(fixture.pool.helpers().first()->job())->line(), QByteArray("hang"));
}

void TestHelperPool::programThatCannotStartFailsTheJob()
{
    // A helper that takes jobs at once: each job fails with the start it
    // was given to (whether Qt tells of it within the start or after).
    Fixture fixture(1, std::chrono::seconds(60), QStringLiteral("/nonexistent/qelt-helper"), false);
    fixture.add("first");
    fixture.add("second");
    const auto failedJobs = [&fixture] {
        QList<QByteArray> lines;
        for (const auto &[line, why] : std::as_const(fixture.endings)) {
            if (why != HelperPool::Ending::failedToStart)
                return QList<QByteArray>{"unexpected ending"};
            if (!line.isEmpty())
                lines.append(line);
        }
        return lines;
    };
    QTRY_COMPARE(failedJobs(), (QList<QByteArray>{"first", "second"}));
    QTRY_VERIFY(fixture.pool.helpers().isEmpty());
    QVERIFY(fixture.pool.queued().isEmpty());
    QVERIFY(fixture.answers.isEmpty());
}

void TestHelperPool::retiringEndsTheHelpersWholeGroup()
{
    Fixture fixture(1);
    fixture.add("spawn");
    QTRY_COMPARE(fixture.answers.size(), 1);
    const qint64 child = fixture.answers.first().split(' ').last().toLongLong();
    QVERIFY(runs(child));
    HelperPool::Helper *helper = fixture.pool.helpers().value(0);
    QVERIFY(helper);
    const qint64 id = helper->processId();
    fixture.add("hang");
    QTRY_VERIFY(helper->job());
    const HelperPool::Retired retired = fixture.pool.retire(*helper);
    QCOMPARE(std::static_pointer_cast<LineJob>(retired.job)->line(), QByteArray("hang"));
    QVERIFY(retired.wasReady);
    QCOMPARE(retired.processId, id);
    QVERIFY(fixture.pool.helpers().isEmpty());
    // The process it started went with it, and both are reaped.
    QTRY_VERIFY(!runs(child));
    QTRY_VERIFY(!exists(id));
    QCOMPARE(fixture.gone.count(id), 2); // at once, and once reaped
    QVERIFY(fixture.endings.isEmpty());
}

void TestHelperPool::stoppingDoesNotWaitAndAnswersNothing()
{
    Fixture fixture(2);
    fixture.add("hang");
    QTRY_COMPARE(fixture.pool.jobsGiven(), 1u);
    fixture.add("hang");
    QTRY_COMPARE(fixture.pool.jobsGiven(), 2u);
    fixture.add("queued");
    const QList<qint64> ids = fixture.pool.processIds();
    QCOMPARE(ids.size(), 2);
    fixture.pool.stopAll();
    // Killed but not reaped yet: nothing waited for them here.
    for (const qint64 id : ids)
        QVERIFY(exists(id));
    QVERIFY(fixture.pool.helpers().isEmpty());
    QVERIFY(fixture.pool.queued().isEmpty());
    QCOMPARE(fixture.endings.size(), 2);
    for (const auto &[line, why] : std::as_const(fixture.endings)) {
        QCOMPARE(line, QByteArray("hang"));
        QCOMPARE(why, HelperPool::Ending::stopped);
    }
    for (const qint64 id : ids)
        QTRY_VERIFY(!exists(id));
    QVERIFY(fixture.answers.isEmpty());
    QCOMPARE(fixture.pool.started(), 2u);
}

void TestHelperPool::unwantedJobsLeaveTheQueue()
{
    struct OwnedJob : LineJob
    {
        using LineJob::LineJob;
        bool wanted() const override { return !*gone; }
        std::shared_ptr<bool> gone = std::make_shared<bool>(false);
    };
    Fixture fixture(1);
    auto kept = std::make_shared<OwnedJob>("kept");
    auto dropped = std::make_shared<OwnedJob>("dropped");
    fixture.pool.enqueue(dropped);
    fixture.pool.enqueue(kept);
    *dropped->gone = true;
    QTRY_COMPARE(fixture.answers, QList<QByteArray>{"kept -> done kept"});
    QVERIFY(fixture.endings.isEmpty());
    QCOMPARE(fixture.pool.jobsGiven(), 1u);
}

void TestHelperPool::startingHelperTakesOneJobBeforeItGreets()
{
    // One helper: the first job is written to it as it starts, the rest
    // wait for its answer; whatever came with the greeting is the answer's.
    Fixture fixture(1);
    fixture.takeJobsAtStart();
    fixture.add("first");
    fixture.add("second");
    fixture.add("third");
    QCOMPARE(fixture.pool.started(), 1u);
    QCOMPARE(fixture.pool.jobsGiven(), 1u);
    HelperPool::Helper *helper = fixture.pool.helpers().value(0);
    QVERIFY(helper && !helper->ready() && helper->job());
    QCOMPARE(std::static_pointer_cast<LineJob>(helper->job())->line(), QByteArray("first"));
    QCOMPARE(fixture.pool.queued().size(), 2);
    QTRY_COMPARE(fixture.answers,
                 (QList<QByteArray>{"first -> done first", "second -> done second", "third -> done third"}));
    QCOMPARE(fixture.pool.started(), 1u);
    QVERIFY(fixture.endings.isEmpty());

    // A helper already running and free takes the next job as before.
    fixture.add("fourth");
    QTRY_COMPARE(fixture.answers.size(), 4);
    QCOMPARE(fixture.pool.started(), 1u);
}

void TestHelperPool::helperEndingBeforeItGreetsHandsBackItsJob()
{
    // A program that ends at once, before any greeting: the job it took
    // comes back to the owner marked as taken by a helper never ready.
    Fixture fixture(1, std::chrono::seconds(60), QStringLiteral("/bin/false"));
    fixture.takeJobsAtStart();
    fixture.add("taken");
    QCOMPARE(fixture.pool.jobsGiven(), 1u);
    QTRY_COMPARE(fixture.endings.size(), 1);
    QCOMPARE(fixture.endings.first().first, QByteArray("taken"));
    QCOMPARE(fixture.endings.first().second, HelperPool::Ending::exited);
    QCOMPARE(fixture.endedReady, QList<bool>{false});
    QVERIFY(fixture.answers.isEmpty());
}

QTEST_GUILESS_MAIN(TestHelperPool)
#include "tst_helperpool.moc"
