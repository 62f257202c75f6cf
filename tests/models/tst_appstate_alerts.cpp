// The answers to the main window's questions and "Delete everything", in the
// state against the fake gateway.
#include "foundation/Json.h"
#include "models/appstate/AppState.h"
#include "support/AppStateHarness.h"
#include "support/GatewayRequests.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace qelt;
using qelt::test::AppStateHarness;
using qelt::test::FakeGateway;
using qelt::test::healthyBody;
using Role = ChatMessage::Role;

Q_DECLARE_METATYPE(qelt::AlertQuestion)
Q_DECLARE_METATYPE(qelt::AlertChoice)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

constexpr int kWait = 20000;
const QByteArray kStoreDeleted = R"({"ok": true, "deleted": {"classifications": 4, "exchanges": 9, "evaluations": 1}})";

QJsonObject errorBody(const QString &text)
{
    return {{QStringLiteral("detail"), text}};
}

struct Rig
{
    AppStateHarness harness;
    std::unique_ptr<AppState> state;
    QList<ChatSession> list;

    Rig()
    {
        harness.gateway.replyJson("GET", "/health", 200, healthyBody());
        harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray());
        state = harness.make();
        for (int i = 0; i < 2; ++i) {
            ChatSession s = ChatSession::fresh();
            s.messages = {ChatMessage{QUuid::createUuid(), Role::user, QStringLiteral("Talk %1").arg(i)}};
            list.append(s);
        }
        state->sessions = list;
        state->selectedSessionID = list.first().id;
        harness.gateway.clearRequests();
    }

    // "role: content" of every message of every session.
    QStringList transcripts() const
    {
        QStringList lines;
        for (const ChatSession &s : state->sessions()) {
            for (const ChatMessage &m : s.messages)
                lines.append(ChatMessage::roleString(m.role) + QStringLiteral(": ") + m.content);
        }
        return lines;
    }

    QStringList deletes() const
    {
        QStringList lines;
        for (const FakeGateway::Request &r : harness.gateway.requests()) {
            if (r.method == "DELETE")
                lines.append(QString::fromLatin1(r.method + ' ' + r.path + (r.hasQuery ? '?' + r.rawQuery : "")));
        }
        return lines;
    }
};

} // namespace

class TestAppStateAlerts : public QObject
{
    Q_OBJECT

private slots:
    void resetEverything_data()
    {
        QTest::addColumn<int>("bulkStatus");
        QTest::addColumn<int>("refusedSingle"); // the session whose own delete answers 403; -1 none
        QTest::addColumn<int>("goneSingle");    // the session the gateway never had (404); -1 none
        QTest::addColumn<int>("storeStatus");
        QTest::addColumn<bool>("errorMeanwhile"); // other work writes lastError while the reset runs
        QTest::addColumn<std::optional<QString>>("error");
        QTest::newRow("both go through") << 200 << -1 << -1 << 200 << false << std::optional<QString>();
        QTest::newRow("the session deletion fails")
            << 500 << 1 << -1 << 200 << false
            << std::optional<QString>(
                   QStringLiteral("Learning store cleared; the sessions could not be deleted: Gateway error 403: locked"));
        QTest::newRow("the store deletion fails")
            << 200 << -1 << -1 << 500 << false
            << std::optional<QString>(QStringLiteral(
                   "Sessions deleted; the Learning store could not be cleared: Gateway error 500: broken"));
        QTest::newRow("both fail: both errors")
            << 500 << 0 << -1 << 500 << false
            << std::optional<QString>(QStringLiteral("The sessions could not be deleted: Gateway error 403: locked; "
                                                     "the Learning store could not be cleared: Gateway error 500: broken"));
        QTest::newRow("an unrelated error meanwhile")
            << 200 << -1 << -1 << 200 << true << std::optional<QString>(QStringLiteral("Analysis failed"));
        // A session the gateway does not hold is deleted there already.
        QTest::newRow("no bulk route, one session unknown to the gateway")
            << 404 << -1 << 1 << 200 << false << std::optional<QString>();
    }
    void resetEverything()
    {
        QFETCH(int, bulkStatus);
        QFETCH(int, refusedSingle);
        QFETCH(int, goneSingle);
        QFETCH(int, storeStatus);
        QFETCH(bool, errorMeanwhile);
        QFETCH(std::optional<QString>, error);

        Rig rig;
        FakeGateway &gateway = rig.harness.gateway;
        AppState &state = *rig.state;
        gateway.on("DELETE", "/v1/sessions", [&](const FakeGateway::Request &, FakeGateway::Responder &responder) {
            if (errorMeanwhile)
                state.lastError = QStringLiteral("Analysis failed");
            responder.send(bulkStatus, "{}");
        });
        for (int i = 0; i < rig.list.size(); ++i) {
            const QByteArray path = "/v1/sessions/" + json::uuidTextLower(rig.list.at(i).id).toLatin1();
            if (i == refusedSingle)
                gateway.replyJson("DELETE", path, 403, errorBody(QStringLiteral("locked")));
            else if (i == goneSingle)
                gateway.replyJson("DELETE", path, 404, errorBody(QStringLiteral("Not Found")));
            else
                gateway.reply("DELETE", path, 200, "{}");
        }
        if (storeStatus == 200)
            gateway.reply("DELETE", "/v1/store/records", 200, kStoreDeleted);
        else
            gateway.replyJson("DELETE", "/v1/store/records", storeStatus, errorBody(QStringLiteral("broken")));
        state.lastError = QStringLiteral("earlier problem");

        auto running = state.resetEverything();
        // Cleared at once; the list is empty before the gateway answers.
        QCOMPARE(state.lastError(), std::nullopt);
        QVERIFY(state.sessions().isEmpty());
        const ResetOutcome outcome = QCoro::waitFor(std::move(running));

        const bool sessionsFail = refusedSingle >= 0;
        QCOMPARE(outcome.sessionsDeleted.ok(), !sessionsFail);
        QCOMPARE(outcome.storeDeleted.ok(), storeStatus == 200);
        QCOMPARE(state.lastError(), error);
        // Both deletions are always asked for, the store after the sessions.
        QCOMPARE(rig.deletes().first(), QStringLiteral("DELETE /v1/sessions"));
        QCOMPARE(rig.deletes().last(), QStringLiteral("DELETE /v1/store/records?include_wins=true"));
        if (outcome.ok()) {
            QCOMPARE(rig.transcripts(), QStringList{QStringLiteral("assistant: ") + AppState::resetCompleteNote()});
            QCOMPARE(state.sessions().size(), 1);
            QCOMPARE(state.selectedSessionID(), std::optional<QUuid>(state.sessions().first().id));
        } else {
            QVERIFY(state.sessions().isEmpty());
            QCOMPARE(state.selectedSessionID(), std::nullopt);
        }
    }

    void resetEndsQuietlyWhenTheStateGoes()
    {
        Rig rig;
        const qelt::test::Held bulk = qelt::test::hold(rig.harness.gateway, "DELETE", "/v1/sessions");
        auto running = rig.state->resetEverything();
        QTRY_COMPARE_WITH_TIMEOUT(bulk->size(), 1, kWait);
        rig.state.reset();
        bulk->first().send(200, "{}");
        QTRY_VERIFY_WITH_TIMEOUT(running.isReady(), kWait);
        const ResetOutcome outcome = QCoro::waitFor(std::move(running));
        QCOMPARE(outcome.sessionsDeleted.error().kind, Error::Kind::Cancelled);
        QCOMPARE(outcome.storeDeleted.ok(), true); // never asked
        QCOMPARE(rig.deletes(), QStringList{QStringLiteral("DELETE /v1/sessions")});
    }

    // A question a send waits on gets the chosen answer, once: its own
    // change signal fires once, for the message going away.
    void oneAnswerPerQuestion_data()
    {
        QTest::addColumn<AlertQuestion>("question");
        QTest::addColumn<AlertChoice>("choice");
        QTest::addColumn<int>("answer"); // bool or ContextLimitDecision as int
        QTest::newRow("budget: Send anyway") << AlertQuestion::budget << AlertChoice::sendAnyway << 1;
        QTest::newRow("budget: dismissed") << AlertQuestion::budget << AlertChoice::dismiss << 0;
        QTest::newRow("context: Start New Session")
            << AlertQuestion::contextLimit << AlertChoice::startNewSession << int(ContextLimitDecision::newSession);
        QTest::newRow("context: Continue")
            << AlertQuestion::contextLimit << AlertChoice::continueSending << int(ContextLimitDecision::proceed);
        QTest::newRow("context: dismissed")
            << AlertQuestion::contextLimit << AlertChoice::dismiss << int(ContextLimitDecision::cancel);
        QTest::newRow("update: dismissed") << AlertQuestion::update << AlertChoice::dismiss << 0;
    }
    void oneAnswerPerQuestion()
    {
        QFETCH(AlertQuestion, question);
        QFETCH(AlertChoice, choice);
        QFETCH(int, answer);
        Rig rig;
        AppState &state = *rig.state;

        std::optional<QCoro::Task<bool>> yesNo;
        std::optional<QCoro::Task<ContextLimitDecision>> decision;
        std::unique_ptr<QSignalSpy> changes;
        if (question == AlertQuestion::budget) {
            yesNo = state.requestBudgetConfirmation(QStringLiteral("Over budget"));
            changes = std::make_unique<QSignalSpy>(&state, &AppState::budgetChanged);
        } else if (question == AlertQuestion::contextLimit) {
            decision = state.requestContextLimitConfirmation(QStringLiteral("Nearly full"));
            changes = std::make_unique<QSignalSpy>(&state, &AppState::contextChanged);
        } else {
            AppUpdateService::LatestRelease release;
            release.tag = QStringLiteral("v1.3.0");
            release.version = QStringLiteral("1.3.0");
            release.archiveName = QStringLiteral("qelt-1.3.0-linux-x86_64.tar.gz");
            state.pendingUpdateRelease = release;
            state.updateConfirmMessage = QStringLiteral("Upgrade to 1.3.0?");
            changes = std::make_unique<QSignalSpy>(&state, &AppState::updateChanged);
        }

        state.answerAlert(question, choice);
        QCOMPARE(changes->size(), 1);
        QCOMPARE(state.budgetConfirmMessage(), std::nullopt);
        QCOMPARE(state.contextLimitMessage(), std::nullopt);
        QCOMPARE(state.updateConfirmMessage(), std::nullopt);
        if (yesNo)
            QCOMPARE(int(QCoro::waitFor(std::move(*yesNo))), answer);
        if (decision)
            QCOMPARE(int(QCoro::waitFor(std::move(*decision))), answer);
        if (question == AlertQuestion::update)
            QVERIFY(!state.pendingUpdateRelease.has_value());
    }

    void resetAnswers_data()
    {
        QTest::addColumn<AlertChoice>("choice");
        QTest::newRow("Delete everything") << AlertChoice::deleteEverything;
        QTest::newRow("dismissed") << AlertChoice::dismiss;
    }
    void resetAnswers()
    {
        QFETCH(AlertChoice, choice);
        Rig rig;
        rig.harness.gateway.reply("DELETE", "/v1/sessions", 200, "{}");
        rig.harness.gateway.reply("DELETE", "/v1/store/records", 200, kStoreDeleted);
        rig.state->showResetConfirmation = true;
        rig.state->answerAlert(AlertQuestion::reset, choice);
        QCOMPARE(rig.state->showResetConfirmation(), false);
        if (choice == AlertChoice::dismiss) {
            QCOMPARE(rig.state->sessions(), rig.list);
            return;
        }
        // One reset, running on after the answer returned.
        QTRY_COMPARE_WITH_TIMEOUT(rig.transcripts(),
                                  QStringList{QStringLiteral("assistant: ") + AppState::resetCompleteNote()}, kWait);
        QCOMPARE(rig.deletes(), (QStringList{QStringLiteral("DELETE /v1/sessions"),
                                             QStringLiteral("DELETE /v1/store/records?include_wins=true")}));
    }

    void cacheAnswers_data()
    {
        QTest::addColumn<AlertChoice>("choice");
        QTest::addColumn<int>("sessionsAfter");
        QTest::newRow("Clear cache") << AlertChoice::clearCache << 1;
        QTest::newRow("Compact cache") << AlertChoice::compactCache << 2;
        QTest::newRow("dismissed") << AlertChoice::dismiss << 2;
    }
    void cacheAnswers()
    {
        QFETCH(AlertChoice, choice);
        QFETCH(int, sessionsAfter);
        Rig rig;
        rig.state->sessionCacheAlertMessage = QStringLiteral("Local session cache is 60 MB.");
        // The message is gone before the cache operation touches the sessions.
        QList<bool> askedDuringChange;
        QObject::connect(rig.state.get(), &AppState::sessionsChanged, rig.state.get(), [&] {
            askedDuringChange.append(rig.state->sessionCacheAlertMessage().has_value());
        });
        rig.state->answerAlert(AlertQuestion::sessionCache, choice);
        QVERIFY(!askedDuringChange.isEmpty());
        QVERIFY(!askedDuringChange.contains(true));
        QCOMPARE(rig.state->sessions().size(), sessionsAfter);
        if (choice == AlertChoice::dismiss)
            QCOMPARE(rig.state->sessions(), rig.list);
    }
};

QTEST_GUILESS_MAIN(TestAppStateAlerts)
#include "tst_appstate_alerts.moc"
