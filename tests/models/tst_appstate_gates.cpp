#include "foundation/UserDefaults.h"
#include "models/appstate/AppState.h"
#include "models/rules/DailySpendLedger.h"
#include "models/rules/SystemPrompt.h"
#include "support/AppStateHarness.h"
#include "support/FileSizeLimit.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

#include <time.h>

#include <algorithm>
#include <limits>
#include <memory>

using namespace qelt;
using qelt::test::AppStateHarness;
using Role = ChatMessage::Role;

Q_DECLARE_METATYPE(qelt::BudgetCaps)
Q_DECLARE_METATYPE(qelt::ContextLimitDecision)
Q_DECLARE_METATYPE(qelt::RouteMode)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

const QString kDailyDate = QStringLiteral("qelt.budget.dailyDate");
const QString kDailyTotal = QStringLiteral("qelt.budget.dailyTotalUsd");
const QString kPromptKey = QStringLiteral("qelt.systemPrompt");
const QString kPromptEnabledKey = QStringLiteral("qelt.systemPromptEnabled");
const QString kQuestionTail = QStringLiteral(
    " characters).\n\nStart a new session for the best results, or continue — the oldest messages will be "
    "dropped to fit the window.");
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The local zone of this test is 13 hours ahead of UTC, so the local day and
// the UTC day change at different moments.
QDateTime utc(int day, int hour, int minute)
{
    return QDateTime(QDate(2024, 3, day), QTime(hour, minute, 30), Qt::UTC);
}
// 23:59:30 on 10 March and 00:00:30 on 11 March, local time; both 10 March in UTC.
const QDateTime kBeforeMidnight = utc(10, 10, 59);
const QDateTime kAfterMidnight = utc(10, 11, 0);

// The settings file as written on disk, read afresh.
std::unique_ptr<UserDefaults> onDisk(const AppStateHarness &harness)
{
    return std::make_unique<UserDefaults>(harness.settingsPath());
}

ChatMessage message(Role role, const QString &content)
{
    return ChatMessage{QUuid::createUuid(), role, content};
}

ChatSession sessionWith(const QList<ChatMessage> &messages, double totalCostUsd = 0)
{
    ChatSession session = ChatSession::fresh();
    session.messages = messages;
    session.totalCostUsd = totalCostUsd;
    return session;
}

// Messages of plain characters adding up to `chars`, none over the per-message
// limit, each different (the cache drops repeated exchanges).
QList<ChatMessage> filler(qint64 chars)
{
    QList<ChatMessage> messages;
    while (chars > 0) {
        const qint64 n = std::min<qint64>(chars, ChatSession::maxMessageChars);
        const QChar letter(char16_t(u'a' + messages.size() % 26));
        messages.append(message(messages.size() % 2 ? Role::assistant : Role::user, QString(n, letter)));
        chars -= n;
    }
    return messages;
}

void selectOnly(AppState &state, const QList<ChatSession> &list, std::optional<int> selected = 0)
{
    state.sessions = list;
    state.selectedSessionID = selected ? std::optional<QUuid>(list.at(*selected).id) : std::nullopt;
}

ModelEstimate route(const QString &model, double cost = 0.01)
{
    ModelEstimate estimate;
    estimate.modelId = model;
    estimate.estimatedCostUsd = cost;
    return estimate;
}

// A send held by the send task, reporting the gate's answer when it comes.
QCoro::Task<> budgetGateOf(AppState *state, std::shared_ptr<std::optional<bool>> seen)
{
    *seen = co_await state->passBudgetGate();
}

QCoro::Task<> contextGateOf(AppState *state, QString text, std::shared_ptr<std::optional<bool>> seen)
{
    *seen = co_await state->passContextGate(text);
}

} // namespace

class TestAppStateGates : public QObject
{
    Q_OBJECT

private:
    QByteArray m_savedTZ;
    bool m_hadTZ = false;

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        m_hadTZ = qEnvironmentVariableIsSet("TZ");
        m_savedTZ = qgetenv("TZ");
        qputenv("TZ", "QLT-13");
        tzset();
        QCOMPARE(kAfterMidnight.toLocalTime().date(), QDate(2024, 3, 11));
        QCOMPARE(kBeforeMidnight.toLocalTime().date(), QDate(2024, 3, 10));
    }

    void cleanupTestCase()
    {
        if (m_hadTZ)
            qputenv("TZ", m_savedTZ);
        else
            qunsetenv("TZ");
        tzset();
    }

    void cleanup()
    {
        ChatSession::maxContextChars = 96000;
        ChatSession::maxMessageChars = 24000;
    }

    // --- budget gate -------------------------------------------------------------------------

    void capsAreStoredNormalized_data()
    {
        QTest::addColumn<BudgetCaps>("given");
        QTest::addColumn<BudgetCaps>("stored");
        QTest::newRow("halves, quarters and below zero") << BudgetCaps{0.26, 0.24, 0.75, -3}
                                                         << BudgetCaps{0.5, 0, 1.0, 0};
        QTest::newRow("above the top and not a number") << BudgetCaps{250, kNaN, 0.26, 0.75}
                                                        << BudgetCaps{100, 0, 0.5, 1.0};
    }
    void capsAreStoredNormalized()
    {
        QFETCH(BudgetCaps, given);
        QFETCH(BudgetCaps, stored);
        AppStateHarness harness;
        auto state = harness.make(false);

        state->setBudgetCaps(given);
        QCOMPARE(state->budgetCaps(), stored);
        const auto file = onDisk(harness);
        QCOMPARE(file->storedNumber(QStringLiteral("qelt.budget.sessionSoftUsd")), std::optional<double>(stored.sessionSoftUsd));
        QCOMPARE(file->storedNumber(QStringLiteral("qelt.budget.sessionHardUsd")), std::optional<double>(stored.sessionHardUsd));
        QCOMPARE(file->storedNumber(QStringLiteral("qelt.budget.dailySoftUsd")), std::optional<double>(stored.dailySoftUsd));
        QCOMPARE(file->storedNumber(QStringLiteral("qelt.budget.dailyHardUsd")), std::optional<double>(stored.dailyHardUsd));
        QCOMPARE(file->storedNumber(QStringLiteral("qelt.budget.schemaVersion")), std::optional<double>(2));
        // A restart reads back what was stored.
        state.reset();
        QCOMPARE(harness.make(false)->budgetCaps(), stored);
    }

    void gateIsSkippedWhenOff()
    {
        AppStateHarness harness;
        *harness.clock = kBeforeMidnight;
        auto state = harness.make(false);
        state->setBudgetCaps(BudgetCaps{0.5, 1, 0.5, 1});
        selectOnly(*state, {sessionWith({message(Role::user, QStringLiteral("q"))}, 3.0)});
        state->budgetEnabled = false;
        state->lastError = QStringLiteral("earlier");
        QVERIFY(state->defaults().setString(kDailyDate, QStringLiteral("2024-03-09")));
        QVERIFY(state->defaults().setNumber(kDailyTotal, 50));

        QCOMPARE(QCoro::waitFor(state->passBudgetGate()), true);
        QCOMPARE(state->budgetConfirmMessage(), std::nullopt);
        QCOMPARE(state->lastError(), std::optional<QString>(QStringLiteral("earlier")));
        // Nothing was evaluated: the stored day was not even reloaded.
        QCOMPARE(state->defaults().string(kDailyDate), std::optional<QString>(QStringLiteral("2024-03-09")));
        QCOMPARE(state->defaults().storedNumber(kDailyTotal), std::optional<double>(50));
    }

    void evaluationBypassDoesNotCoverOtherSends()
    {
        AppStateHarness harness;
        auto state = harness.make(false);
        state->setBudgetCaps(BudgetCaps{0, 1, 0, 0});
        selectOnly(*state, {sessionWith({message(Role::user, QStringLiteral("q"))}, 3.0)});
        state->budgetEnabled = true;
        state->budgetBypassForEval = true; // an evaluation is running, but this send is not one of its own

        QCOMPARE(QCoro::waitFor(state->passBudgetGate()), false);
        QVERIFY(state->lastError().value_or(QString()).startsWith(QStringLiteral("Session hard budget $1.00")));
    }

    void gateWeighsTheSelectedSessionAndTheStoredDay_data()
    {
        QTest::addColumn<BudgetCaps>("caps");
        QTest::addColumn<double>("selectedSpend");
        QTest::addColumn<double>("otherSpend");
        QTest::addColumn<bool>("selectNone");
        QTest::addColumn<double>("storedToday");
        QTest::addColumn<double>("unsavedToday"); // spent today while the settings file could not be written
        QTest::addColumn<QString>("blocked"); // empty: passes without a question

        QTest::newRow("session hard cap")
            << BudgetCaps{0, 0.5, 0, 0} << 1.0 << 0.0 << false << 0.0 << 0.0
            << QStringLiteral("Session hard budget $0.50 would be exceeded (now $1.0000 + est. $0.0100). Send blocked.");
        QTest::newRow("daily hard cap met by the stored spend")
            << BudgetCaps{0, 0, 0, 2.5} << 0.0 << 0.0 << false << 2.5 << 0.0
            << QStringLiteral("Daily hard budget $2.50 would be exceeded (today $2.5000 + est. $0.0100). Send blocked.");
        QTest::newRow("daily hard cap met by spend the settings file could not take")
            << BudgetCaps{0, 0, 0, 0.5} << 0.0 << 0.0 << false << 0.2 << 0.3
            << QStringLiteral("Daily hard budget $0.50 would be exceeded (today $0.5000 + est. $0.0100). Send blocked.");
        QTest::newRow("another session's spend does not count")
            << BudgetCaps{0, 0.5, 0, 0} << 0.0 << 9.0 << false << 0.0 << 0.0 << QString();
        QTest::newRow("nothing selected spends nothing")
            << BudgetCaps{0, 0.5, 0, 0} << 9.0 << 9.0 << true << 0.0 << 0.0 << QString();
    }
    void gateWeighsTheSelectedSessionAndTheStoredDay()
    {
        QFETCH(BudgetCaps, caps);
        QFETCH(double, selectedSpend);
        QFETCH(double, otherSpend);
        QFETCH(bool, selectNone);
        QFETCH(double, storedToday);
        QFETCH(double, unsavedToday);
        QFETCH(QString, blocked);

        AppStateHarness harness;
        *harness.clock = kBeforeMidnight;
        auto state = harness.make(false);
        state->setBudgetCaps(caps);
        state->budgetEnabled = true;
        const ChatSession other = sessionWith({message(Role::user, QStringLiteral("a"))}, otherSpend);
        const ChatSession selected = sessionWith({message(Role::user, QStringLiteral("b"))}, selectedSpend);
        selectOnly(*state, {other, selected}, selectNone ? std::nullopt : std::optional<int>(1));
        QVERIFY(state->defaults().setString(kDailyDate, QStringLiteral("2024-03-10")));
        QVERIFY(state->defaults().setNumber(kDailyTotal, storedToday));

        std::optional<test::FileSizeLimit> unwritable;
        if (unsavedToday > 0) {
            unwritable.emplace(16); // the settings file can no longer be written
            QVERIFY(unwritable->isActive());
            state->accrueDailySpend(unsavedToday / 3);
            state->accrueDailySpend(unsavedToday * 2 / 3);
        }
        const bool passed = QCoro::waitFor(state->passBudgetGate());
        QCOMPARE(passed, blocked.isEmpty());
        QCOMPARE(state->lastError(), blocked.isEmpty() ? std::nullopt : std::optional<QString>(blocked));
        QCOMPARE(state->budgetConfirmMessage(), std::nullopt);
        QCOMPARE(state->dailySpendUsd(), storedToday + unsavedToday);
        unwritable.reset();
        QCOMPARE(onDisk(harness)->storedNumber(kDailyTotal), std::optional<double>(storedToday));
        // The first failed write is told, naming the file; the later ones add nothing.
        if (unsavedToday > 0) {
            QVERIFY(state->storageAlertMessage().has_value());
            QCOMPARE(state->storageAlertMessage()->count(QDir::toNativeSeparators(harness.settingsPath())), 1);
        } else {
            QCOMPARE(state->storageAlertMessage(), std::nullopt);
        }
    }

    void confirmQuestionSuspendsUntilAnswered_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<std::optional<QString>>("errorAfter");
        QTest::newRow("send anyway") << true << std::optional<QString>(QStringLiteral("earlier"));
        QTest::newRow("cancel clears the error") << false << std::optional<QString>();
    }
    void confirmQuestionSuspendsUntilAnswered()
    {
        QFETCH(bool, answer);
        QFETCH(std::optional<QString>, errorAfter);
        AppStateHarness harness;
        auto state = harness.make(false);
        state->setBudgetCaps(BudgetCaps{0.5, 0, 0, 0});
        state->budgetEnabled = true;
        selectOnly(*state, {sessionWith({message(Role::user, QStringLiteral("q"))}, 1.0)});
        state->lastError = QStringLiteral("earlier");

        auto pending = state->passBudgetGate();
        QTest::qWait(20);
        QVERIFY(!pending.isReady());
        QCOMPARE(state->budgetConfirmMessage(),
                 std::optional<QString>(QStringLiteral("Budget check: session soft $0.50 already crossed (now "
                                                       "$1.0000 + est. $0.0100). Send anyway?")));

        state->respondToBudgetConfirm(answer);
        QCOMPARE(state->budgetConfirmMessage(), std::nullopt);
        QCOMPARE(QCoro::waitFor(std::move(pending)), answer);
        QCOMPARE(state->lastError(), errorAfter);

        // Without a pending question an answer changes nothing.
        state->respondToBudgetConfirm(true);
        QCOMPARE(state->budgetConfirmMessage(), std::nullopt);
    }

    void newerBudgetQuestionRefusesTheOlder()
    {
        AppStateHarness harness;
        auto state = harness.make(false);
        state->setBudgetCaps(BudgetCaps{0.5, 0, 0, 0});
        state->budgetEnabled = true;
        selectOnly(*state, {sessionWith({message(Role::user, QStringLiteral("q"))}, 1.0)});

        auto older = state->passBudgetGate();
        state->lastError = QStringLiteral("set in between");
        auto newer = state->requestBudgetConfirmation(QStringLiteral("second"));
        QCOMPARE(state->budgetConfirmMessage(), std::optional<QString>(QStringLiteral("second")));
        QCOMPARE(QCoro::waitFor(std::move(older)), false);
        QCOMPARE(state->lastError(), std::nullopt); // refused like a cancel
        QVERIFY(!newer.isReady());
        QCOMPARE(state->budgetConfirmMessage(), std::optional<QString>(QStringLiteral("second")));

        state->respondToBudgetConfirm(true);
        QCOMPARE(QCoro::waitFor(std::move(newer)), true);
    }

    void cancellingTheWaitingSendLeavesTheQuestionOpen()
    {
        AppStateHarness harness;
        auto state = harness.make(false);
        state->setBudgetCaps(BudgetCaps{0.5, 0, 0, 0});
        state->budgetEnabled = true;
        selectOnly(*state, {sessionWith(filler(96000), 1.0)});

        const auto budgetSeen = std::make_shared<std::optional<bool>>();
        state->sendTask.start([&](const CancellationToken &) { return budgetGateOf(state.get(), budgetSeen); });
        QVERIFY(state->budgetConfirmMessage().has_value());
        state->sendTask.cancel();
        QTest::qWait(20);
        QCOMPARE(*budgetSeen, std::nullopt);
        QVERIFY(state->budgetConfirmMessage().has_value());
        state->respondToBudgetConfirm(true);
        QTRY_COMPARE(*budgetSeen, std::optional<bool>(true));

        // The context question waits the same way.
        const auto contextSeen = std::make_shared<std::optional<bool>>();
        state->sendTask.start([&](const CancellationToken &) {
            return contextGateOf(state.get(), QStringLiteral("more"), contextSeen);
        });
        QVERIFY(state->contextLimitMessage().has_value());
        state->sendTask.cancel();
        QTest::qWait(20);
        QCOMPARE(*contextSeen, std::nullopt);
        QVERIFY(state->contextLimitMessage().has_value());
        state->respondToContextLimit(ContextLimitDecision::proceed);
        QTRY_COMPARE(*contextSeen, std::optional<bool>(true));
    }

    void evaluationStartsANewDayAtLocalMidnight()
    {
        AppStateHarness harness;
        *harness.clock = kBeforeMidnight;
        QVERIFY(harness.settings().setString(kDailyDate, QStringLiteral("2024-03-10")));
        QVERIFY(harness.settings().setNumber(kDailyTotal, 4.995));
        auto state = harness.make(false);
        QCOMPARE(state->dailySpendUsd(), 4.995);
        state->setBudgetCaps(BudgetCaps{0, 0, 0, 5});
        state->budgetEnabled = true;

        QCOMPARE(QCoro::waitFor(state->passBudgetGate()), false);
        QCOMPARE(state->lastError(),
                 std::optional<QString>(QStringLiteral(
                     "Daily hard budget $5.00 would be exceeded (today $4.9950 + est. $0.0100). Send blocked.")));

        // The same UTC day, but the next local one: the stored total is reset before the comparison.
        *harness.clock = kAfterMidnight;
        state->lastError = std::nullopt;
        QCOMPARE(QCoro::waitFor(state->passBudgetGate()), true);
        QCOMPARE(state->lastError(), std::nullopt);
        QCOMPARE(state->dailySpendUsd(), 0.0);
        const auto file = onDisk(harness);
        QCOMPARE(file->string(kDailyDate), std::optional<QString>(QStringLiteral("2024-03-11")));
        QCOMPARE(file->storedNumber(kDailyTotal), std::optional<double>(0));
    }

    void accruedSpendFollowsTheLocalDay()
    {
        AppStateHarness harness;
        *harness.clock = kBeforeMidnight;
        QVERIFY(harness.settings().setString(kDailyDate, QStringLiteral("2024-03-10")));
        QVERIFY(harness.settings().setNumber(kDailyTotal, 1.0));
        auto state = harness.make(false);

        state->accrueDailySpend(0.25);
        QCOMPARE(state->dailySpendUsd(), 1.25);
        QCOMPARE(onDisk(harness)->storedNumber(kDailyTotal), std::optional<double>(1.25));

        // Past midnight, amounts that are not positive or not finite write nothing, not even the new day.
        *harness.clock = kAfterMidnight;
        for (const double ignored : {0.0, -1.0, kNaN, std::numeric_limits<double>::infinity()})
            state->accrueDailySpend(ignored);
        QCOMPARE(state->dailySpendUsd(), 1.25);
        QCOMPARE(onDisk(harness)->string(kDailyDate), std::optional<QString>(QStringLiteral("2024-03-10")));
        QCOMPARE(onDisk(harness)->storedNumber(kDailyTotal), std::optional<double>(1.25));

        state->accrueDailySpend(0.5);
        QCOMPARE(state->dailySpendUsd(), 0.5);
        QCOMPARE(onDisk(harness)->string(kDailyDate), std::optional<QString>(QStringLiteral("2024-03-11")));
        QCOMPARE(onDisk(harness)->storedNumber(kDailyTotal), std::optional<double>(0.5));

        // A negative total of today counts as nothing; what this run counted today still counts.
        QVERIFY(state->defaults().setNumber(kDailyTotal, -2));
        state->accrueDailySpend(0.5);
        QCOMPARE(state->dailySpendUsd(), 1.0);
        QCOMPARE(onDisk(harness)->storedNumber(kDailyTotal), std::optional<double>(1.0));
    }

    // Clock and zone sequences (back, forward, forward and back, far future,
    // restarts between them) against a ledger of what was counted on each
    // local day: the gate always weighs the day the clock now shows.
    void eachDayKeepsItsOwnSpend_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 24; ++seed)
            QTest::addRow("sequence %u", seed) << seed;
    }
    void eachDayKeepsItsOwnSpend()
    {
        QFETCH(quint32, seed);
        auto restoreZone = qScopeGuard([] {
            qputenv("TZ", "QLT-13");
            tzset();
        });
        const QList<QByteArray> zones{"QLT-13", "UTC", "QLT+11", "QLT-5:30"};
        QRandomGenerator random(seed);
        const double cap = 1.0;
        const QDateTime start = utc(14, 9, 0);
        QMap<QString, double> ledger; // what each local day was counted, as the user lived it

        AppStateHarness harness;
        *harness.clock = start;
        // A total stored for a day far ahead (a clock once set wrong) stays that day's.
        QVERIFY(harness.settings().setString(kDailyDate, QStringLiteral("2099-01-01")));
        QVERIFY(harness.settings().setNumber(kDailyTotal, 0.75));
        ledger.insert(QStringLiteral("2099-01-01"), 0.75);
        auto state = harness.make(false);
        state->setBudgetCaps(BudgetCaps{0, 0, 0, cap});
        state->budgetEnabled = true;

        QStringList steps;
        for (int step = 0; step < 40; ++step) {
            switch (random.bounded(7)) {
            case 0: // the clock back or forward by hours
                *harness.clock = harness.clock->addSecs(3600 * (random.bounded(61) - 30));
                steps.append(QStringLiteral("hours"));
                break;
            case 1: // by days
                *harness.clock = harness.clock->addDays(random.bounded(7) - 3);
                steps.append(QStringLiteral("days"));
                break;
            case 2: // far ahead, or back to the start
                *harness.clock = random.bounded(2) ? QDateTime(QDate(2099, 1, 1), QTime(12, 0), Qt::UTC) : start;
                steps.append(QStringLiteral("jump"));
                break;
            case 3: // another zone
                qputenv("TZ", zones.at(random.bounded(zones.size())));
                tzset();
                steps.append(QStringLiteral("zone ") + QString::fromLatin1(qgetenv("TZ")));
                break;
            case 4: // a restart reads the settings file afresh
                state.reset();
                state = harness.make(false);
                state->budgetEnabled = true;
                steps.append(QStringLiteral("restart"));
                break;
            default: { // spend
                const double amount = 0.05 * (1 + random.bounded(6));
                state->accrueDailySpend(amount);
                ledger[AppState::localDayKey(state->now())] += amount;
                steps.append(QStringLiteral("spend"));
                break;
            }
            }
            const QString day = AppState::localDayKey(state->now());
            const double expected = ledger.value(day);
            const QString where = QStringLiteral("day %1 after %2").arg(day, steps.join(QStringLiteral(", ")));
            state->lastError = std::nullopt;
            const bool passed = QCoro::waitFor(state->passBudgetGate());
            QVERIFY2(qFuzzyCompare(1 + state->dailySpendUsd(), 1 + expected),
                     qPrintable(where + QStringLiteral(": %1, not %2").arg(state->dailySpendUsd()).arg(expected)));
            // A send passes exactly when the day's own spend leaves room for it.
            QVERIFY2(passed == !(cap < expected + state->estimateOutgoingCostUsd()), qPrintable(where));
            // A new run reads the same.
            QVERIFY2(qFuzzyCompare(1 + AppState::loadDailySpendUsd(state->defaults(), state->now()), 1 + expected),
                     qPrintable(where));
            QCOMPARE(onDisk(harness)->string(kDailyDate), std::optional<QString>(day));
        }
    }

    // A settings file of an earlier version holds only the day and its total.
    void anOlderSettingsFileKeepsItsDay_data()
    {
        QTest::addColumn<QString>("storedDay");
        QTest::addColumn<double>("storedTotal");
        QTest::addColumn<double>("today"); // what the gate weighs on 10 March
        QTest::addColumn<double>("tomorrow");
        QTest::newRow("today's total") << QStringLiteral("2024-03-10") << 0.4 << 0.4 << 0.0;
        QTest::newRow("yesterday's total") << QStringLiteral("2024-03-09") << 0.4 << 0.0 << 0.0;
        QTest::newRow("tomorrow's total") << QStringLiteral("2024-03-11") << 0.4 << 0.0 << 0.4;
        QTest::newRow("far ahead") << QStringLiteral("2099-01-01") << 9.0 << 0.0 << 0.0;
        QTest::newRow("negative") << QStringLiteral("2024-03-10") << -2.0 << 0.0 << 0.0;
        // A total no day reaches holds that day's caps, and that day's only.
        const double largest = budget::DailySpendLedger::kLargestTotal;
        QTest::newRow("not a number") << QStringLiteral("2024-03-10") << kNaN << largest << 0.0;
        QTest::newRow("endless") << QStringLiteral("2024-03-10") << std::numeric_limits<double>::infinity() << largest
                                 << 0.0;
        QTest::newRow("1e308") << QStringLiteral("2024-03-10") << 1e308 << largest << 0.0;
        QTest::newRow("past any day, tomorrow") << QStringLiteral("2024-03-11") << 1e308 << 0.0 << largest;
        QTest::newRow("no such date") << QStringLiteral("2024-13-45") << 3.0 << 0.0 << 0.0;
        QTest::newRow("no day") << QString() << 3.0 << 0.0 << 0.0;
    }
    void anOlderSettingsFileKeepsItsDay()
    {
        QFETCH(QString, storedDay);
        QFETCH(double, storedTotal);
        QFETCH(double, today);
        QFETCH(double, tomorrow);
        const double largest = budget::DailySpendLedger::kLargestTotal;
        AppStateHarness harness;
        *harness.clock = kBeforeMidnight;
        if (!storedDay.isEmpty())
            QVERIFY(harness.settings().setString(kDailyDate, storedDay));
        if (std::isfinite(storedTotal))
            QVERIFY(harness.settings().setNumber(kDailyTotal, storedTotal));
        else // as a hand edit spells it: JSON has no such number
            QVERIFY(harness.settings().setString(kDailyTotal, std::isnan(storedTotal) ? QStringLiteral("nan")
                                                                                        : QStringLiteral("inf")));
        auto state = harness.make(false);
        QCOMPARE(state->dailySpendUsd(), today);
        // The pair now holds today's, as before.
        QCOMPARE(state->defaults().string(kDailyDate), std::optional<QString>(QStringLiteral("2024-03-10")));
        QCOMPARE(state->defaults().storedNumber(kDailyTotal), std::optional<double>(today));
        state->accrueDailySpend(0.1);
        QCOMPARE(onDisk(harness)->string(kDailyDate), std::optional<QString>(QStringLiteral("2024-03-10")));
        QVERIFY(qFuzzyCompare(state->dailySpendUsd(), std::min(today + 0.1, largest)));

        *harness.clock = kAfterMidnight;
        QVERIFY(qFuzzyCompare(1 + AppState::loadDailySpendUsd(state->defaults(), state->now()), 1 + tomorrow));
        *harness.clock = kBeforeMidnight;
        QVERIFY(qFuzzyCompare(AppState::loadDailySpendUsd(state->defaults(), state->now()), std::min(today + 0.1, largest)));
    }

    // Only recent days are kept: the ones counted longest ago go first.
    void theLedgerKeepsTheDaysCountedLast()
    {
        AppStateHarness harness;
        *harness.clock = kBeforeMidnight;
        auto state = harness.make(false);
        state->accrueDailySpend(0.5); // 10 March
        // A clock gone far ahead for a while counts on many days there.
        for (int day = 0; day < 70; ++day) {
            *harness.clock = QDateTime(QDate(2030, 1, 1).addDays(day), QTime(1, 0), Qt::UTC);
            state->accrueDailySpend(0.01);
        }
        const QStringList kept = onDisk(harness)->stringArray(QStringLiteral("qelt.budget.dailyLedger")).value_or(QStringList());
        QCOMPARE(kept.size(), 62);
        QVERIFY(kept.last().startsWith(QStringLiteral("2030-03-11=")));
        *harness.clock = kBeforeMidnight;
        QCOMPARE(AppState::loadDailySpendUsd(state->defaults(), state->now()), 0.0);

        // Back now, a day counted again is the last to go.
        state->accrueDailySpend(0.25);
        *harness.clock = QDateTime(QDate(2030, 6, 1), QTime(1, 0), Qt::UTC);
        for (int i = 0; i < 61; ++i) {
            state->accrueDailySpend(0.01);
            *harness.clock = harness.clock->addDays(1);
        }
        *harness.clock = kBeforeMidnight;
        QCOMPARE(AppState::loadDailySpendUsd(state->defaults(), state->now()), 0.25);
    }

    void imageReasonLooksAtTheModelInView_data()
    {
        QTest::addColumn<RouteMode>("mode");
        QTest::addColumn<QString>("lastModel"); // empty: none stored
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QStringList>("routes"); // empty: no analysis
        QTest::addColumn<QString>("catalogImageModel");
        QTest::addColumn<QString>("question"); // empty: passes

        const QString image = QStringLiteral("Budget check: image generation model. Send anyway?");
        const QString plain = QStringLiteral("openai/gpt-4.1");
        QTest::newRow("Manual: the stored last model")
            << RouteMode::manual << QStringLiteral("openai/dall-e-3") << plain << QStringList{plain} << QString()
            << image;
        QTest::newRow("Manual: the stored model wins over the selection")
            << RouteMode::manual << plain << QStringLiteral("x/flux-pro") << QStringList{} << QString() << QString();
        QTest::newRow("Manual: the selection without a stored model")
            << RouteMode::manual << QString() << QStringLiteral("x/flux-pro") << QStringList{} << QString() << image;
        QTest::newRow("Auto: the first route")
            << RouteMode::auto_ << plain << plain << QStringList{QStringLiteral("google/imagen-4"), plain}
            << QString() << image;
        QTest::newRow("Auto: only the first route counts")
            << RouteMode::auto_ << QStringLiteral("openai/dall-e-3") << QStringLiteral("x/flux-pro")
            << QStringList{plain, QStringLiteral("google/imagen-4")} << QString() << QString();
        QTest::newRow("Auto: the selection without an analysis")
            << RouteMode::auto_ << plain << QStringLiteral("x/flux-pro") << QStringList{} << QString() << image;
        QTest::newRow("Auto: the catalog knows the selection makes images")
            << RouteMode::auto_ << QString() << QStringLiteral("acme/painter") << QStringList{}
            << QStringLiteral("acme/painter") << image;
        QTest::newRow("Judge: the first route")
            << RouteMode::compare << QString() << plain << QStringList{QStringLiteral("google/imagen-4")}
            << QString()
            << QStringLiteral("Budget check: Judge runs ~3 models; image generation model. Send anyway?");
    }
    void imageReasonLooksAtTheModelInView()
    {
        QFETCH(RouteMode, mode);
        QFETCH(QString, lastModel);
        QFETCH(QString, selected);
        QFETCH(QStringList, routes);
        QFETCH(QString, catalogImageModel);
        QFETCH(QString, question);

        AppStateHarness harness;
        auto state = harness.make(false);
        state->setBudgetCaps(BudgetCaps{0, 0, 50, 0}); // set, never crossed here
        state->routeMode = mode;
        if (!lastModel.isEmpty())
            QVERIFY(state->defaults().setString(QStringLiteral("qelt.lastModel"), lastModel));
        else
            QVERIFY(state->defaults().remove(QStringLiteral("qelt.lastModel")));
        state->selectedModel = selected;
        if (!routes.isEmpty()) {
            PreviewResponse analysis;
            for (const QString &model : routes)
                analysis.routes.append(route(model));
            state->preview = analysis;
        }
        if (!catalogImageModel.isEmpty()) {
            OpenRouterCatalogModelDTO entry;
            entry.id = catalogImageModel;
            entry.outputModalities = QStringList{QStringLiteral("text"), QStringLiteral("image")};
            state->openRouterCatalog = QList<OpenRouterCatalogModelDTO>{entry};
        }

        QCOMPARE(state->evaluateBudgetGate(0.01),
                 question.isEmpty() ? BudgetGateResult::allow() : BudgetGateResult::confirm(question));
    }

    // --- context gate ----------------------------------------------------------------------------

    void contextLimitsComeFromTheGateway_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("perMessage");
        QTest::addColumn<int>("expectedTotal");
        QTest::addColumn<int>("expectedPerMessage");
        // The limits in force before start-up are 70,000 and 20,000.
        QTest::newRow("both given") << 200 << 50000 << 8000 << 50000 << 8000;
        QTest::newRow("zero and negative leave them") << 200 << 0 << -5 << 70000 << 20000;
        QTest::newRow("only the message limit") << 200 << -1 << 12000 << 70000 << 12000;
        QTest::newRow("a failing fetch leaves them") << 500 << 50000 << 8000 << 70000 << 20000;
    }
    void contextLimitsComeFromTheGateway()
    {
        QFETCH(int, status);
        QFETCH(int, total);
        QFETCH(int, perMessage);
        QFETCH(int, expectedTotal);
        QFETCH(int, expectedPerMessage);

        AppStateHarness harness;
        harness.gateway.replyJson("GET", "/v1/meta/limits", status,
                                  QJsonObject{{QStringLiteral("max_total_chars"), total},
                                              {QStringLiteral("max_message_chars"), perMessage},
                                              {QStringLiteral("cache_token_threshold"), 1024}});
        ChatSession::maxContextChars = 70000;
        ChatSession::maxMessageChars = 20000;
        auto state = harness.make();
        const auto &requests = harness.gateway.requests();
        QVERIFY(std::any_of(requests.begin(), requests.end(),
                            [](const test::FakeGateway::Request &r) { return r.path == "/v1/meta/limits"; }));
        QCOMPARE(ChatSession::maxContextChars, expectedTotal);
        QCOMPARE(ChatSession::maxMessageChars, expectedPerMessage);
        QCOMPARE(state->lastError(), std::nullopt);
    }

    void contextQuestionFromTheLimit_data()
    {
        QTest::addColumn<int>("servedLimit"); // 0: none served, the built-in limit holds
        QTest::addColumn<int>("offset");      // characters beyond the limit
        QTest::addColumn<QString>("question"); // empty: no question
        QTest::newRow("built-in limit, exactly at it")
            << 0 << 0 << QStringLiteral("This session is at ~100% of the model context limit (96,000") + kQuestionTail;
        QTest::newRow("built-in limit, one below") << 0 << -1 << QString();
        QTest::newRow("served limit, exactly at it")
            << 1500 << 0 << QStringLiteral("This session is at ~100% of the model context limit (1,500") + kQuestionTail;
        QTest::newRow("served limit, one below") << 1500 << -1 << QString();
        QTest::newRow("served limit, a third over")
            << 1500 << 500 << QStringLiteral("This session is at ~133% of the model context limit (1,500") + kQuestionTail;
    }
    void contextQuestionFromTheLimit()
    {
        QFETCH(int, servedLimit);
        QFETCH(int, offset);
        QFETCH(QString, question);

        AppStateHarness harness;
        if (servedLimit > 0)
            harness.gateway.replyJson("GET", "/v1/meta/limits", 200,
                                      QJsonObject{{QStringLiteral("max_total_chars"), servedLimit},
                                                  {QStringLiteral("max_message_chars"), 0},
                                                  {QStringLiteral("cache_token_threshold"), 1024}});
        auto state = harness.make();
        const int limit = servedLimit > 0 ? servedLimit : 96000;
        QCOMPARE(ChatSession::maxContextChars, limit);

        // The session, the new text and the system message together.
        const QString text = QStringLiteral("Next question");
        const qint64 systemChars = state->activeSystemPromptForAPI().size();
        selectOnly(*state, {sessionWith(filler(limit + offset - systemChars - text.size()))});

        auto gate = state->passContextGate(text);
        if (question.isEmpty()) {
            QVERIFY(gate.isReady());
            QCOMPARE(QCoro::waitFor(std::move(gate)), true);
            QCOMPARE(state->contextLimitMessage(), std::nullopt);
            return;
        }
        QVERIFY(!gate.isReady());
        QCOMPARE(state->contextLimitMessage(), std::optional<QString>(question));
        state->respondToContextLimit(ContextLimitDecision::cancel);
        QCOMPARE(QCoro::waitFor(std::move(gate)), false);
        QCOMPARE(state->contextLimitMessage(), std::nullopt);
    }

    void contextAnswers_data()
    {
        QTest::addColumn<ContextLimitDecision>("decision");
        QTest::addColumn<bool>("passes");
        QTest::newRow("proceed") << ContextLimitDecision::proceed << true;
        QTest::newRow("new session") << ContextLimitDecision::newSession << false;
        QTest::newRow("cancel") << ContextLimitDecision::cancel << false;
    }
    void contextAnswers()
    {
        QFETCH(ContextLimitDecision, decision);
        QFETCH(bool, passes);

        AppStateHarness harness;
        auto state = harness.make();
        const ChatSession big = sessionWith(filler(96000));
        const ChatSession other = sessionWith({message(Role::user, QStringLiteral("small"))});
        selectOnly(*state, {big, other});
        const QString text = QStringLiteral("Next question");
        state->draft = QStringLiteral("  Next question\n"); // as typed; the prompt is trimmed
        const quint64 revision = state->draftRevision();
        const PendingAttachment attachment{QUuid::createUuid(), QStringLiteral("notes.txt"),
                                           QStringLiteral("text/plain"), QByteArray("hello")};
        state->pendingAttachments = QList<PendingAttachment>{attachment};
        const QList<ChatSession> before = state->sessions();

        auto gate = state->passContextGate(text);
        QVERIFY(state->contextLimitMessage().has_value());
        state->respondToContextLimit(decision);
        QCOMPARE(QCoro::waitFor(std::move(gate)), passes);
        QCOMPARE(state->contextLimitMessage(), std::nullopt);

        switch (decision) {
        case ContextLimitDecision::proceed: {
            QCOMPARE(state->contextWarnAcknowledged, QSet<QUuid>{big.id});
            QCOMPARE(state->sessions(), before);
            // Not asked again, even grown further.
            state->sessions.mutate([](QList<ChatSession> &list) { list.first().messages += filler(24000); });
            auto again = state->passContextGate(text);
            QVERIFY(again.isReady());
            QCOMPARE(QCoro::waitFor(std::move(again)), true);
            QCOMPARE(state->contextLimitMessage(), std::nullopt);

            // Only while the application runs: after a restart the session is asked about again.
            state.reset();
            auto restarted = harness.make();
            QVERIFY(restarted->contextWarnAcknowledged.isEmpty());
            selectOnly(*restarted, {big});
            auto asked = restarted->passContextGate(text);
            QVERIFY(restarted->contextLimitMessage().has_value());
            restarted->respondToContextLimit(ContextLimitDecision::cancel);
            QCOMPARE(QCoro::waitFor(std::move(asked)), false);
            return;
        }
        case ContextLimitDecision::newSession: {
            QCOMPARE(state->sessions().size(), 3);
            const ChatSession fresh = state->sessions().first();
            QVERIFY(fresh.id != big.id && fresh.id != other.id);
            QVERIFY(fresh.messages.isEmpty());
            QCOMPARE(state->selectedSessionID(), std::optional<QUuid>(fresh.id));
            QCOMPARE(state->sessions().mid(1), before); // the old session has no new message
            QCOMPARE(state->draft, text);
            // Emptied by the new session, then given the prompt.
            QCOMPARE(state->draftRevision(), revision + 2);
            QCOMPARE(state->pendingAttachments(), QList<PendingAttachment>{attachment});
            break;
        }
        case ContextLimitDecision::cancel:
            QCOMPARE(state->sessions(), before);
            QCOMPARE(state->selectedSessionID(), std::optional<QUuid>(big.id));
            QCOMPARE(state->draft, QStringLiteral("  Next question\n"));
            QCOMPARE(state->draftRevision(), revision);
            QCOMPARE(state->pendingAttachments(), QList<PendingAttachment>{attachment});
            break;
        }
        QVERIFY(state->contextWarnAcknowledged.isEmpty());
        // Not acknowledged: the old session asks again at the next send.
        selectOnly(*state, {big});
        auto again = state->passContextGate(text);
        QVERIFY(state->contextLimitMessage().has_value());
        state->respondToContextLimit(ContextLimitDecision::cancel);
        QCOMPARE(QCoro::waitFor(std::move(again)), false);
    }

    void newerContextQuestionCancelsTheOlder()
    {
        AppStateHarness harness;
        auto state = harness.make();
        const ChatSession big = sessionWith(filler(96000));
        selectOnly(*state, {big});
        state->draft = QStringLiteral("typed");
        const quint64 revision = state->draftRevision();

        auto older = state->passContextGate(QStringLiteral("typed"));
        auto newer = state->requestContextLimitConfirmation(QStringLiteral("second"));
        QCOMPARE(state->contextLimitMessage(), std::optional<QString>(QStringLiteral("second")));
        QCOMPARE(QCoro::waitFor(std::move(older)), false);
        // Cancelled: no acknowledgement, no new session, the draft as it was.
        QVERIFY(state->contextWarnAcknowledged.isEmpty());
        QCOMPARE(state->sessions(), QList<ChatSession>{big});
        QCOMPARE(state->draft, QStringLiteral("typed"));
        QCOMPARE(state->draftRevision(), revision);
        QVERIFY(!newer.isReady());

        state->respondToContextLimit(ContextLimitDecision::newSession);
        QCOMPARE(QCoro::waitFor(std::move(newer)), ContextLimitDecision::newSession);
        QCOMPARE(state->contextLimitMessage(), std::nullopt);
    }

    void gateWithoutSelectionNeverAsks()
    {
        AppStateHarness harness;
        auto state = harness.make();
        selectOnly(*state, {sessionWith(filler(96000))}, std::nullopt);
        auto gate = state->passContextGate(QString(30000, u'y'));
        QVERIFY(gate.isReady());
        QCOMPARE(QCoro::waitFor(std::move(gate)), true);

        // A selected id that is no longer listed.
        state->selectedSessionID = QUuid::createUuid();
        auto gone = state->passContextGate(QString(30000, u'y'));
        QVERIFY(gone.isReady());
        QCOMPARE(QCoro::waitFor(std::move(gone)), true);
        QCOMPARE(state->contextLimitMessage(), std::nullopt);
    }

    // --- system prompt ---------------------------------------------------------------------------

    void switchingOnABlankPromptStoresTheDefault_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("empty") << QString();
        QTest::newRow("white space and line breaks") << QStringLiteral("  \n\t ");
    }
    void switchingOnABlankPromptStoresTheDefault()
    {
        QFETCH(QString, stored);
        AppStateHarness harness;
        QVERIFY(harness.settings().setString(kPromptKey, stored));
        auto state = harness.make(false);

        state->setSystemPromptEnabled(true);
        const QString standard = systemprompt::defaultPrompt();
        QCOMPARE(standard.size(), 859);
        QVERIFY(standard.contains(QStringLiteral("Follow the user’s instructions")));
        QVERIFY(state->systemPromptEnabled());
        QCOMPARE(state->systemPrompt(), standard);
        QCOMPARE(state->systemPromptBaseline, standard);
        QVERIFY(!state->systemPromptDirty());
        const auto file = onDisk(harness);
        QCOMPARE(file->string(kPromptKey), std::optional<QString>(standard));
        QCOMPARE(file->storedBool(kPromptEnabledKey), std::optional<bool>(true));
        QCOMPARE(state->activeSystemPromptForAPI(), systemprompt::diagramInstruction() + QStringLiteral("\n\n") + standard);
    }

    void switchingOnKeepsAnUnsavedEditUnstored()
    {
        AppStateHarness harness;
        QVERIFY(harness.settings().setString(kPromptKey, QStringLiteral("Old")));
        auto state = harness.make(false);

        state->updateSystemPromptDraft(QStringLiteral("New"));
        QVERIFY(state->systemPromptDirty());
        state->setSystemPromptEnabled(true);
        QVERIFY(!state->systemPromptDirty());
        QCOMPARE(state->systemPrompt(), QStringLiteral("New"));
        QCOMPARE(state->systemPromptBaseline, QStringLiteral("Old"));
        QCOMPARE(onDisk(harness)->string(kPromptKey), std::optional<QString>(QStringLiteral("Old")));
        QCOMPARE(onDisk(harness)->storedBool(kPromptEnabledKey), std::optional<bool>(true));
        // The edit still differs from what is stored.
        state->updateSystemPromptDraft(QStringLiteral("New"));
        QVERIFY(state->systemPromptDirty());

        // Switching off stores whatever the editor holds, blank included.
        state->updateSystemPromptDraft(QStringLiteral("  "));
        state->setSystemPromptEnabled(false);
        QVERIFY(!state->systemPromptEnabled());
        QVERIFY(!state->systemPromptDirty());
        QCOMPARE(state->systemPromptBaseline, QStringLiteral("  "));
        QCOMPARE(onDisk(harness)->string(kPromptKey), std::optional<QString>(QStringLiteral("  ")));
        QCOMPARE(onDisk(harness)->storedBool(kPromptEnabledKey), std::optional<bool>(false));
    }

    void editRestoreAndSaveFollowTheBaseline()
    {
        AppStateHarness harness;
        QVERIFY(harness.settings().setString(kPromptKey, QStringLiteral("Mine")));
        auto state = harness.make(false);
        QVERIFY(!state->defaults().contains(kPromptEnabledKey));

        state->updateSystemPromptDraft(QStringLiteral("Mine "));
        QVERIFY(state->systemPromptDirty()); // compared exactly
        state->updateSystemPromptDraft(QStringLiteral("Mine"));
        QVERIFY(!state->systemPromptDirty());
        QCOMPARE(state->systemPromptShadowText(), QStringLiteral("Mine"));

        state->restoreDefaultSystemPrompt();
        QCOMPARE(state->systemPrompt(), systemprompt::defaultPrompt());
        QVERIFY(state->systemPromptDirty());
        QCOMPARE(onDisk(harness)->string(kPromptKey), std::optional<QString>(QStringLiteral("Mine")));

        state->saveSystemPrompt();
        QVERIFY(!state->systemPromptDirty());
        QCOMPARE(state->systemPromptBaseline, systemprompt::defaultPrompt());
        QCOMPARE(onDisk(harness)->string(kPromptKey), std::optional<QString>(systemprompt::defaultPrompt()));
        QCOMPARE(onDisk(harness)->storedBool(kPromptEnabledKey), std::optional<bool>(false));
        state->restoreDefaultSystemPrompt();
        QVERIFY(!state->systemPromptDirty()); // the default is now the baseline

        // Saved untrimmed; the shadow text stands in for a blank prompt.
        state->updateSystemPromptDraft(QStringLiteral("  Be brief.\n"));
        state->saveSystemPrompt();
        QCOMPARE(onDisk(harness)->string(kPromptKey), std::optional<QString>(QStringLiteral("  Be brief.\n")));
        QCOMPARE(state->systemPromptShadowText(), QStringLiteral("  Be brief.\n"));
        state->updateSystemPromptDraft(QStringLiteral(" \n"));
        QCOMPARE(state->systemPromptShadowText(), systemprompt::defaultPrompt());
    }

    void activePromptForTheModel_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("appended"); // empty: the instruction alone
        QTest::newRow("on, only spaces") << true << QStringLiteral("     ") << QString();
        QTest::newRow("on, trimmed") << true << QStringLiteral("  Be brief.\n") << QStringLiteral("Be brief.");
        QTest::newRow("off") << false << QStringLiteral("Be brief.") << QString();
    }
    void activePromptForTheModel()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, prompt);
        QFETCH(QString, appended);
        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(kPromptEnabledKey, enabled));
        QVERIFY(harness.settings().setString(kPromptKey, prompt));
        auto state = harness.make(false);

        const QString instruction = systemprompt::diagramInstruction();
        QVERIFY(instruction.startsWith(
            QStringLiteral("QELT renders Mermaid, SVG, and ASCII diagrams directly in this chat UI. When the user "
                           "asks for a diagram or flowchart, emit a complete fenced code block (for example "
                           "```mermaid … ```). ")));
        QCOMPARE(state->activeSystemPromptForAPI(),
                 appended.isEmpty() ? instruction : instruction + QStringLiteral("\n\n") + appended);
    }

    void outgoingHistoryHasOneSystemMessageFirst()
    {
        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(kPromptEnabledKey, true));
        QVERIFY(harness.settings().setString(kPromptKey, QStringLiteral("Be brief.")));
        auto state = harness.make(false);
        ChatSession::maxMessageChars = 100; // the model-side cut stays at 24,000

        const QString footer = ChatMessage::formatActualCostFooter(0.0123, QStringLiteral("openai/gpt-4.1"), 10, 20);
        const QList<ChatMessage> stored{
            message(Role::system, QStringLiteral("stored system one")),
            message(Role::user, QStringLiteral("q1")),
            message(Role::system, QStringLiteral("stored system two")),
            message(Role::assistant, QStringLiteral("a1") + footer),
            message(Role::user, QString(30000, u'z')),
            message(Role::assistant, QString()),
        };
        const QList<APIChatMessage> outgoing = state->messagesForAPI(stored);

        QCOMPARE(outgoing.size(), 5);
        QCOMPARE(outgoing.at(0).role, QStringLiteral("system"));
        QCOMPARE(outgoing.at(0).content, state->activeSystemPromptForAPI());
        QVERIFY(outgoing.at(0).content.endsWith(QStringLiteral("\n\nBe brief.")));
        QCOMPARE(outgoing.at(1).role, QStringLiteral("user"));
        QCOMPARE(outgoing.at(1).content, QStringLiteral("q1"));
        QCOMPARE(outgoing.at(2).role, QStringLiteral("assistant"));
        QCOMPARE(outgoing.at(2).content, QStringLiteral("a1"));
        QCOMPARE(outgoing.at(3).role, QStringLiteral("user"));
        QCOMPARE(outgoing.at(3).content.size(), 24000);
        QVERIFY(outgoing.at(3).content.endsWith(QStringLiteral("\n\n…[truncated for model context]")));
        QCOMPARE(outgoing.at(4).role, QStringLiteral("assistant"));
        QCOMPARE(outgoing.at(4).content, QString());
    }

    // --- exchange log ----------------------------------------------------------------------------

    void exchangeLogKeepsTheNewestTwenty()
    {
        AppStateHarness harness;
        auto state = harness.make(false);
        for (int i = 1; i <= 21; ++i) {
            *harness.clock = utc(10, 12, i);
            state->recordExchange(QStringLiteral("p%1").arg(i), QStringLiteral("r%1").arg(i),
                                  QStringLiteral("m/x"), QStringLiteral("Auto"),
                                  i == 21 ? ExchangeLogEntry::Status::error : ExchangeLogEntry::Status::completed,
                                  i == 21 ? std::optional<qint64>(1234) : std::nullopt,
                                  i == 21 ? std::optional<QString>(QStringLiteral("boom")) : std::nullopt);
        }

        const QList<ExchangeLogEntry> log = state->exchangeLog();
        QCOMPARE(log.size(), 20);
        QSet<QUuid> ids;
        for (int k = 0; k < log.size(); ++k) {
            QCOMPARE(log.at(k).prompt, QStringLiteral("p%1").arg(21 - k)); // p1 was dropped
            QCOMPARE(log.at(k).timestamp, utc(10, 12, 21 - k));
            ids.insert(log.at(k).id);
        }
        QCOMPARE(ids.size(), 20);
        const ExchangeLogEntry &newest = log.first();
        QCOMPARE(newest.response, QStringLiteral("r21"));
        QCOMPARE(newest.model, QStringLiteral("m/x"));
        QCOMPARE(newest.mode, QStringLiteral("Auto"));
        QCOMPARE(newest.status, ExchangeLogEntry::Status::error);
        QCOMPARE(newest.latencyMs, std::optional<qint64>(1234));
        QCOMPARE(newest.errorMessage, std::optional<QString>(QStringLiteral("boom")));
        QCOMPARE(log.at(1).errorMessage, std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestAppStateGates)
#include "tst_appstate_gates.moc"
