// The main window's questions against the real state and the fake gateway:
// what each box says and offers, what each answer does, and the reset.
#include "QELTApp.h"
#include "foundation/Json.h"
#include "models/appstate/AppState.h"
#include "services/AppUpdateService.h"
#include "support/AppStateHarness.h"
#include "support/GatewayRequests.h"
#include "support/gui/AppFixture.h"
#include "views/MainWindow.h"
#include "views/shell/AlertPresenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>

using namespace qelt;
using namespace qelt::test;
using Role = ChatMessage::Role;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

constexpr int kWait = 20000;
const QString kResetNote = QStringLiteral("**Reset complete** — all sessions and Learning entries were cleared.");
const QString kResetMessage = QStringLiteral("This permanently deletes ALL chat sessions and every Learning / judged "
                                             "database entry. This cannot be undone.");
const QByteArray kStoreDeleted = R"({"ok": true, "deleted": {"classifications": 4, "exchanges": 9, "evaluations": 1}})";
const QByteArray kArchivePath = "/downloads/qelt-9.9.9-linux-x86_64.tar.gz";

QByteArray replyStream(const QString &text)
{
    const auto compact = [](const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
    return FakeGateway::sse("token", compact({{QStringLiteral("content"), text}}))
           + FakeGateway::sse("done", compact({{QStringLiteral("model"), QStringLiteral("acme/replier")},
                                               {QStringLiteral("session_id"), QString()},
                                               {QStringLiteral("cached"), false},
                                               {QStringLiteral("cost_usd"), 0.001},
                                               {QStringLiteral("input_tokens"), 10},
                                               {QStringLiteral("output_tokens"), 5}}));
}

ChatMessage message(Role role, const QString &content)
{
    return ChatMessage{QUuid::createUuid(), role, content};
}

// The application on a healthy fake gateway, with fakes for the desktop.
struct Shell : AppFixture
{
    explicit Shell(const std::function<void(AppStateHarness &)> &setup = {})
        : AppFixture([&setup](AppStateHarness &harness) {
              harness.gateway.replyJson("GET", "/health", 200, healthyBody());
              harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray());
              // An install folder the updater may replace: the answer "Upgrade" starts a download.
              const QString root = harness.home.path() + QStringLiteral("/apps/QELT");
              QDir().mkpath(root + QStringLiteral("/bin"));
              for (const auto &[name, bytes] : {std::pair{QStringLiteral("/bin/qelt"), QByteArray("#!/bin/sh\n")},
                                                std::pair{QStringLiteral("/.qelt-install"), QByteArray(".qelt-install\nbin\nbin/qelt\n")}}) {
                  QFile file(root + name);
                  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                      qFatal("cannot write %s", qPrintable(file.fileName()));
              }
              harness.adjustUpdateSetup = [folder = harness.home.path(), root](AppUpdateService::Setup &s) {
                  s.temporaryFolder = folder;
                  s.executablePath = root + QStringLiteral("/bin/qelt");
              };
              if (setup)
                  setup(harness);
          })
    {
        harness.gateway.clearRequests();
    }

    // The boxes on screen.
    QList<QMessageBox *> boxes() const
    {
        QList<QMessageBox *> shown;
        for (QMessageBox *box : window().findChildren<QMessageBox *>()) {
            if (box->isVisible())
                shown.append(box);
        }
        return shown;
    }
    // The one box on screen; null when none or several are.
    QMessageBox *box() const
    {
        const auto shown = boxes();
        return shown.size() == 1 ? shown.first() : nullptr;
    }
    QPushButton *button(const QString &label) const
    {
        QMessageBox *open = box();
        if (!open)
            return nullptr;
        for (QAbstractButton *b : open->buttons()) {
            if (b->text() == label)
                return qobject_cast<QPushButton *>(b);
        }
        return nullptr;
    }
    bool click(const QString &label) const
    {
        QPushButton *b = button(label);
        if (!b)
            return false;
        QTest::mouseClick(b, Qt::LeftButton);
        return true;
    }

    // A selected session that has already spent a dollar.
    void seedCostlySession()
    {
        ChatSession session = ChatSession::fresh();
        session.messages = {message(Role::user, QStringLiteral("Earlier question")),
                            message(Role::assistant, QStringLiteral("Earlier answer")
                                                         + ChatMessage::formatActualCostFooter(
                                                             1.0, QStringLiteral("m/x"), 1, 1))};
        session.recomputeTotalCost();
        state().sessions = QList<ChatSession>{session};
        state().selectedSessionID = session.id;
        // An analysis that is done, so the send needs no new one.
        PreviewResponse analysis;
        analysis.recommendedModel = QStringLiteral("acme/recommended");
        state().preview = analysis;
        state().analysisStatus = AnalysisStatus::ready();
    }

    // A send that meets the budget question.
    void sendOverBudget()
    {
        harness.gateway.answer("POST", "/v1/chat/stream",
                               FakeGateway::Answer::stream(200, {{replyStream(QStringLiteral("Sent.")), 0}}));
        seedCostlySession();
        state().setBudgetCaps(BudgetCaps{0.5, 0, 0, 0});
        state().budgetEnabled = true;
        state().draft = QStringLiteral("A costly question");
        state().send();
    }

    // A send that meets the context-window question.
    void sendNearTheContextLimit()
    {
        harness.gateway.answer("POST", "/v1/chat/stream",
                               FakeGateway::Answer::stream(200, {{replyStream(QStringLiteral("Fits.")), 0}}));
        seedCostlySession();
        ChatSession::maxContextChars = 2000;
        state().sessions.mutate([](QList<ChatSession> &list) {
            list.first().messages = {message(Role::user, QString(2500, u'q'))};
        });
        state().draft = QStringLiteral("One more thing");
        state().send();
    }

    // A release waiting for the user's answer; its archive is on the fake gateway.
    void offerUpgrade()
    {
        AppUpdateService::LatestRelease release;
        release.tag = QStringLiteral("v9.9.9");
        release.version = QStringLiteral("9.9.9");
        release.archiveName = QStringLiteral("qelt-9.9.9-linux-x86_64.tar.gz");
        release.archiveURL = harness.gateway.url(QString::fromLatin1(kArchivePath));
        state().pendingUpdateRelease = release;
        state().updateConfirmMessage = state().updateQuestion(release, QStringLiteral("/opt/QELT"));
    }

    int archiveRequests() const { return countOf(harness.gateway, "GET", kArchivePath); }
    int streamRequests() const { return countOf(harness.gateway, "POST", "/v1/chat/stream"); }

    // "METHOD path[?query]" of every DELETE.
    QStringList deletes() const
    {
        QStringList lines;
        for (const auto &r : harness.gateway.requests()) {
            if (r.method == "DELETE")
                lines.append(QString::fromLatin1(r.method + ' ' + r.path + (r.hasQuery ? '?' + r.rawQuery : "")));
        }
        return lines;
    }

    // Every message of every session, "role: content".
    QStringList transcripts() const
    {
        QStringList lines;
        for (const ChatSession &s : state().sessions()) {
            for (const ChatMessage &m : s.messages)
                lines.append(ChatMessage::roleString(m.role) + QStringLiteral(": ") + m.content);
        }
        return lines;
    }
};

// Raises one question by its property, as the state does.
void ask(AppState &state, const QString &question, const std::optional<QString> &text)
{
    if (question == u"budget")
        state.budgetConfirmMessage = text;
    else if (question == u"context")
        state.contextLimitMessage = text;
    else if (question == u"reset")
        state.showResetConfirmation = text.has_value();
    else if (question == u"update")
        state.updateConfirmMessage = text;
    else if (question == u"storage")
        state.storageAlertMessage = text;
    else
        state.sessionCacheAlertMessage = text;
}

// "label (role)" of each button, sorted: the style orders them by role.
QStringList buttonsOf(QMessageBox *box)
{
    QStringList found;
    for (QAbstractButton *b : box->buttons()) {
        QString role;
        switch (box->buttonRole(b)) {
        case QMessageBox::RejectRole:
            role = QStringLiteral("cancel");
            break;
        case QMessageBox::DestructiveRole:
            role = QStringLiteral("destructive");
            break;
        case QMessageBox::AcceptRole:
            role = QStringLiteral("plain");
            break;
        default:
            role = QStringLiteral("other");
        }
        found.append(b->text() + QStringLiteral(" (") + role + u')');
    }
    found.sort();
    return found;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class TestAlerts : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { ChatSession::maxContextChars = 96000; }

    void eachQuestionShowsItsBox_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("fixedText");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("escapeButton");
        QTest::newRow("budget") << "budget" << "Budget warning" << false
                                << QStringList{"Cancel (cancel)", "Send anyway (plain)"} << "Cancel";
        QTest::newRow("context") << "context" << "Context window almost full" << false
                                 << QStringList{"Start New Session (plain)", "Continue (plain)", "Cancel (cancel)"}
                                 << "Cancel";
        QTest::newRow("reset") << "reset" << "Reset QELT?" << true
                               << QStringList{"Cancel (cancel)", "Delete everything (destructive)"} << "Cancel";
        QTest::newRow("update") << "update" << "Upgrade QELT?" << false
                                << QStringList{"Not now (cancel)", "Upgrade (plain)"} << "Not now";
        QTest::newRow("session cache") << "cache" << "Session cache is large" << false
                                       << QStringList{"Dismiss (cancel)", "Clear cache (destructive)",
                                                      "Compact cache (plain)"}
                                       << "Dismiss";
        QTest::newRow("storage") << "storage" << "A file could not be used" << false << QStringList{"OK (cancel)"}
                                 << "OK";
    }
    void eachQuestionShowsItsBox()
    {
        QFETCH(QString, question);
        QFETCH(QString, title);
        QFETCH(bool, fixedText);
        QFETCH(QStringList, buttons);
        QFETCH(QString, escapeButton);

        Shell shell;
        QVERIFY(shell.show());
        QVERIFY(shell.boxes().isEmpty());
        // Data, shown as written.
        const QString text = QStringLiteral("<b>Costly</b> & more\n\nSecond paragraph");
        ask(shell.state(), question, text);

        QMessageBox *box = shell.box();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), title);
        QCOMPARE(box->text(), fixedText ? kResetMessage : text);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(buttonsOf(box), sorted(buttons));
        QVERIFY(box->escapeButton());
        QCOMPARE(box->escapeButton()->text(), escapeButton);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->parentWidget(), &shell.window());
        QCOMPARE(QApplication::activeModalWidget(), box);
        QVERIFY(!box->defaultButton() || box->buttonRole(box->defaultButton()) != QMessageBox::DestructiveRole);

        // Asking the same again shows no second box.
        ask(shell.state(), question, text);
        QCOMPARE(shell.boxes(), QList<QMessageBox *>{box});
    }

    void absentTextShowsNoBoxAndAnEmptyTextAnEmptyBox_data()
    {
        QTest::addColumn<QString>("question");
        QTest::newRow("budget") << "budget";
        QTest::newRow("context") << "context";
        QTest::newRow("update") << "update";
        QTest::newRow("session cache") << "cache";
        QTest::newRow("storage") << "storage";
    }
    void absentTextShowsNoBoxAndAnEmptyTextAnEmptyBox()
    {
        QFETCH(QString, question);
        Shell shell;
        QVERIFY(shell.show());
        ask(shell.state(), question, std::nullopt);
        QVERIFY(shell.boxes().isEmpty());
        ask(shell.state(), question, QString());
        QVERIFY(shell.box());
        QCOMPARE(shell.box()->text(), QString());
        // Withdrawn by the state: the box goes.
        ask(shell.state(), question, std::nullopt);
        QVERIFY(shell.boxes().isEmpty());
    }

    void questionAskedBeforeTheWindowShowsWaitsForIt()
    {
        Shell shell;
        shell.state().sessionCacheAlertMessage = QStringLiteral("Local session cache is 60 MB.");
        QVERIFY(shell.boxes().isEmpty());
        QVERIFY(shell.show());
        QTRY_VERIFY(shell.box());
        QCOMPARE(shell.box()->windowTitle(), QStringLiteral("Session cache is large"));
    }

    void sendAnywaySendsOnce()
    {
        Shell shell;
        QVERIFY(shell.show());
        shell.sendOverBudget();
        QTRY_VERIFY_WITH_TIMEOUT(shell.box(), kWait);
        QCOMPARE(shell.box()->text(), *shell.state().budgetConfirmMessage());
        QVERIFY(shell.click(QStringLiteral("Send anyway")));
        QVERIFY(shell.boxes().isEmpty());
        QCOMPARE(shell.state().budgetConfirmMessage(), std::nullopt);

        QTRY_VERIFY_WITH_TIMEOUT(!shell.state().isSending(), kWait);
        QCOMPARE(shell.streamRequests(), 1);
        const QStringList lines = shell.transcripts();
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(2), QStringLiteral("user: A costly question"));
        QVERIFY2(lines.at(3).startsWith(QStringLiteral("assistant: Sent.")), qPrintable(lines.at(3)));
        QCOMPARE(shell.state().lastError(), std::nullopt);
        QVERIFY(shell.boxes().isEmpty());
    }

    void newerBudgetQuestionIsNotDeclined()
    {
        Shell shell;
        QVERIFY(shell.show());
        auto older = shell.state().requestBudgetConfirmation(QStringLiteral("first"));
        QCOMPARE(shell.box()->text(), QStringLiteral("first"));
        auto newer = shell.state().requestBudgetConfirmation(QStringLiteral("second"));
        QCOMPARE(QCoro::waitFor(std::move(older)), false); // the state refused the older one itself
        QVERIFY(shell.box());
        QCOMPARE(shell.box()->text(), QStringLiteral("second"));
        QCOMPARE(shell.state().budgetConfirmMessage(), std::optional<QString>(QStringLiteral("second")));
        QTest::qWait(20); // the newer question stays open
        QVERIFY(!newer.isReady());

        // A new text in place: the same box shows it, and the question stays open.
        shell.state().budgetConfirmMessage = QStringLiteral("third");
        QCOMPARE(shell.box()->text(), QStringLiteral("third"));
        QVERIFY(shell.state().budgetConfirmContinuation.isOpen());

        QVERIFY(shell.click(QStringLiteral("Send anyway")));
        QCOMPARE(QCoro::waitFor(std::move(newer)), true);
        QVERIFY(shell.boxes().isEmpty());
    }

    void withdrawnQuestionClosesWithoutAnAnswer()
    {
        Shell shell;
        QVERIFY(shell.show());
        auto pending = shell.state().requestBudgetConfirmation(QStringLiteral("first"));
        QVERIFY(shell.box());
        shell.state().budgetConfirmMessage = std::nullopt;
        QVERIFY(shell.boxes().isEmpty());
        QVERIFY(shell.state().budgetConfirmContinuation.isOpen());
        QTest::qWait(20); // no answer follows the withdrawal
        QVERIFY(!pending.isReady());
        shell.state().respondToBudgetConfirm(true);
        QCOMPARE(QCoro::waitFor(std::move(pending)), true);
    }

    void escapeDeclines_data()
    {
        QTest::addColumn<QString>("question");
        QTest::newRow("budget: the send is not made") << "budget";
        QTest::newRow("context: the send is cancelled") << "context";
        QTest::newRow("update: nothing is installed") << "update";
        QTest::newRow("reset: nothing is deleted") << "reset";
        QTest::newRow("session cache: the cache is untouched") << "cache";
        QTest::newRow("storage: the notice goes") << "storage";
    }
    void escapeDeclines()
    {
        QFETCH(QString, question);
        Shell shell;
        QVERIFY(shell.show());
        bool updating = false;
        QObject::connect(&shell.state(), &AppState::updateChanged, &shell.state(),
                         [&] { updating = updating || shell.state().isUpdatingApp(); });

        if (question == u"budget")
            shell.sendOverBudget();
        else if (question == u"context")
            shell.sendNearTheContextLimit();
        else if (question == u"update")
            shell.offerUpgrade();
        else
            shell.seedCostlySession();
        if (question == u"reset")
            shell.state().showResetConfirmation = true;
        if (question == u"cache")
            shell.state().sessionCacheAlertMessage = QStringLiteral("Local session cache is 60 MB.");
        if (question == u"storage")
            shell.state().storageAlertMessage = QStringLiteral("The settings could not be saved to /x/QELT.json.");
        const QList<ChatSession> sessionsBefore = shell.state().sessions();

        QTRY_VERIFY_WITH_TIMEOUT(shell.box(), kWait);
        QTest::keyClick(shell.box(), Qt::Key_Escape);
        QVERIFY(shell.boxes().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!shell.state().isSending(), kWait);
        QTest::qWait(50); // nothing is sent, downloaded or deleted afterwards either

        QCOMPARE(shell.streamRequests(), 0);
        QCOMPARE(shell.archiveRequests(), 0);
        QVERIFY(!updating);
        QCOMPARE(shell.deletes(), QStringList());
        QCOMPARE(shell.state().budgetConfirmMessage(), std::nullopt);
        QCOMPARE(shell.state().contextLimitMessage(), std::nullopt);
        QCOMPARE(shell.state().updateConfirmMessage(), std::nullopt);
        QCOMPARE(shell.state().pendingUpdateRelease.has_value(), false);
        QCOMPARE(shell.state().showResetConfirmation(), false);
        QCOMPARE(shell.state().sessionCacheAlertMessage(), std::nullopt);
        QCOMPARE(shell.state().storageAlertMessage(), std::nullopt);
        QCOMPARE(shell.state().lastError(), std::nullopt);
        if (question == u"budget" || question == u"context") {
            // The prompt stays in the field; the session holds what it held.
            QCOMPARE(shell.state().draft, question == u"budget" ? QStringLiteral("A costly question")
                                                                : QStringLiteral("One more thing"));
            QCOMPARE(shell.state().sessions().size(), 1);
            QCOMPARE(shell.state().sessions().first().messages.size(), question == u"budget" ? 2 : 1);
        } else {
            QCOMPARE(shell.state().sessions(), sessionsBefore);
        }
        QVERIFY(shell.boxes().isEmpty());
    }

    void contextChoices_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("sessions");
        QTest::newRow("Continue") << "Continue" << 1 << 1;
        QTest::newRow("Start New Session") << "Start New Session" << 0 << 2;
        QTest::newRow("Cancel") << "Cancel" << 0 << 1;
    }
    void contextChoices()
    {
        QFETCH(QString, label);
        QFETCH(int, sent);
        QFETCH(int, sessions);
        Shell shell;
        QVERIFY(shell.show());
        shell.sendNearTheContextLimit();
        QTRY_VERIFY_WITH_TIMEOUT(shell.box(), kWait);
        QVERIFY(shell.click(label));
        QTRY_VERIFY_WITH_TIMEOUT(!shell.state().isSending(), kWait);
        QCOMPARE(shell.streamRequests(), sent);
        QCOMPARE(shell.state().sessions().size(), sessions);
        QCOMPARE(shell.state().contextLimitMessage(), std::nullopt);
        QVERIFY(shell.boxes().isEmpty());
    }

    void twoPendingQuestionsAreAnsweredInTurn()
    {
        Shell shell;
        QVERIFY(shell.show());
        bool updating = false;
        QObject::connect(&shell.state(), &AppState::updateChanged, &shell.state(),
                         [&] { updating = updating || shell.state().isUpdatingApp(); });

        shell.state().sessionCacheAlertMessage = QStringLiteral("Local session cache is 60 MB.");
        shell.offerUpgrade();
        // The open one stays; the other waits its turn.
        QVERIFY(shell.box());
        QCOMPARE(shell.box()->windowTitle(), QStringLiteral("Session cache is large"));

        QVERIFY(shell.click(QStringLiteral("Dismiss")));
        QCOMPARE(shell.state().sessionCacheAlertMessage(), std::nullopt);
        QVERIFY(shell.box());
        QCOMPARE(shell.box()->windowTitle(), QStringLiteral("Upgrade QELT?"));
        QCOMPARE(shell.box()->text(), *shell.state().updateConfirmMessage());

        QVERIFY(shell.click(QStringLiteral("Upgrade")));
        QVERIFY(shell.boxes().isEmpty());
        QCOMPARE(shell.state().updateConfirmMessage(), std::nullopt);
        // The install starts: its download reaches the (refusing) server.
        QTRY_COMPARE_WITH_TIMEOUT(shell.archiveRequests(), 1, kWait);
        QVERIFY(updating);
        QTRY_VERIFY_WITH_TIMEOUT(!shell.state().isUpdatingApp(), kWait);
        QVERIFY(shell.boxes().isEmpty());
    }

    void cacheChoicesWriteTheirNotes_data()
    {
        QTest::addColumn<QString>("label");
        QTest::newRow("Clear cache") << "Clear cache";
        QTest::newRow("Compact cache") << "Compact cache";
    }
    void cacheChoicesWriteTheirNotes()
    {
        QFETCH(QString, label);
        Shell shell;
        QVERIFY(shell.show());
        ChatSession other = ChatSession::fresh();
        other.messages = {message(Role::user, QStringLiteral("Older talk"))};
        shell.seedCostlySession();
        shell.state().sessions.mutate([&](QList<ChatSession> &list) { list.append(other); });
        const QUuid selected = *shell.state().selectedSessionID();

        // The alert's text is gone before the cache operation touches the sessions.
        QList<bool> askedDuringChange;
        QObject::connect(&shell.state(), &AppState::sessionsChanged, &shell.state(), [&] {
            askedDuringChange.append(shell.state().sessionCacheAlertMessage().has_value());
        });
        shell.state().sessionCacheAlertMessage = QStringLiteral("Local session cache is 60 MB.");
        askedDuringChange.clear();
        QVERIFY(shell.click(label));
        QVERIFY(shell.boxes().isEmpty());
        QCOMPARE(shell.state().sessionCacheAlertMessage(), std::nullopt);
        QVERIFY(!askedDuringChange.isEmpty());
        QVERIFY(!askedDuringChange.contains(true));
        if (label != u"Clear cache") {
            // The note waits, without holding the window, for the compacted copy to reach the disk.
            const auto selectedMessages = [&]() -> qsizetype {
                for (const ChatSession &s : shell.state().sessions()) {
                    if (s.id == selected)
                        return s.messages.size();
                }
                return -1;
            };
            QTRY_COMPARE(selectedMessages(), qsizetype(3));
        }

        const ChatSession *shown = nullptr;
        for (const ChatSession &s : shell.state().sessions()) {
            if (s.id == *shell.state().selectedSessionID())
                shown = &s;
        }
        QVERIFY(shown);
        if (label == u"Clear cache") {
            QCOMPARE(shell.state().sessions().size(), 1);
            QVERIFY(shown->id != selected);
            QCOMPARE(shown->messages.size(), 1);
            QCOMPARE(shown->messages.first().role, Role::assistant);
            QCOMPARE(shown->messages.first().content,
                     QStringLiteral("**Session cache cleared** — local chat history was removed. "
                                    "Gateway history may still be available after sync."));
        } else {
            QCOMPARE(shell.state().sessions().size(), 2);
            QCOMPARE(shown->id, selected);
            QCOMPARE(shown->messages.size(), 3);
            // The size as it was right after compacting; the note itself adds to it.
            const QRegularExpression note(QStringLiteral("^\\*\\*Session cache compacted\\*\\* — local history is now "
                                                         "\\d+ B\\.$"));
            QVERIFY2(note.match(shown->messages.last().content).hasMatch(), qPrintable(shown->messages.last().content));
        }
    }

    void deleteEverything_data()
    {
        QTest::addColumn<int>("bulkStatus");
        QTest::addColumn<int>("refusedSingle"); // index of the session whose own delete answers 403; -1 none
        QTest::addColumn<int>("storeStatus");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::newRow("both go through") << 200 << -1 << 200 << std::optional<QString>();
        QTest::newRow("the store refuses")
            << 200 << -1 << 500
            << std::optional<QString>(
                   QStringLiteral("Sessions deleted; the Learning store could not be cleared: Gateway error 500: broken"));
        QTest::newRow("bulk and one single session delete refused")
            << 500 << 1 << 200
            << std::optional<QString>(
                   QStringLiteral("Learning store cleared; the sessions could not be deleted: Gateway error 403: locked"));
        QTest::newRow("bulk refused, the single deletes go through") << 500 << -1 << 200 << std::optional<QString>();
    }
    void deleteEverything()
    {
        QFETCH(int, bulkStatus);
        QFETCH(int, refusedSingle);
        QFETCH(int, storeStatus);
        QFETCH(std::optional<QString>, error);

        Shell shell;
        QVERIFY(shell.show());
        FakeGateway &gateway = shell.harness.gateway;
        const Held bulk = hold(gateway, "DELETE", "/v1/sessions");
        if (storeStatus == 200) {
            gateway.reply("DELETE", "/v1/store/records", 200, kStoreDeleted);
        } else {
            gateway.replyJson("DELETE", "/v1/store/records", storeStatus,
                              QJsonObject{{QStringLiteral("detail"), QStringLiteral("broken")}});
        }
        QList<ChatSession> list;
        for (int i = 0; i < 2; ++i) {
            ChatSession s = ChatSession::fresh();
            s.messages = {message(Role::user, QStringLiteral("Talk %1").arg(i))};
            list.append(s);
            const QByteArray path = "/v1/sessions/" + json::uuidTextLower(s.id).toLatin1();
            if (i == refusedSingle)
                gateway.replyJson("DELETE", path, 403, QJsonObject{{QStringLiteral("detail"), QStringLiteral("locked")}});
            else
                gateway.reply("DELETE", path, 200, "{}");
        }
        shell.state().sessions = list;
        shell.state().selectedSessionID = list.first().id;
        shell.state().lastError = QStringLiteral("earlier problem");

        shell.state().draft = QStringLiteral("/reset");
        shell.state().send();
        QVERIFY(shell.box());
        QCOMPARE(shell.box()->windowTitle(), QStringLiteral("Reset QELT?"));
        QVERIFY(shell.click(QStringLiteral("Delete everything")));

        // The box is gone at once; the reset runs on while the window stays usable.
        QVERIFY(shell.boxes().isEmpty());
        QCOMPARE(shell.state().showResetConfirmation(), false);
        QCOMPARE(shell.state().lastError(), std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(bulk->size(), 1, kWait);
        QVERIFY(shell.transcripts().isEmpty());
        bulk->first().send(bulkStatus, "{}");

        if (error) {
            QTRY_COMPARE_WITH_TIMEOUT(shell.state().lastError(), error, kWait);
            QTest::qWait(50); // and no note follows the error
            QVERIFY(!shell.transcripts().contains(QStringLiteral("assistant: ") + kResetNote));
            QVERIFY(shell.state().sessions().isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(shell.state().sessions().size(), 1, kWait);
            QCOMPARE(shell.transcripts(), QStringList{QStringLiteral("assistant: ") + kResetNote});
            QCOMPARE(shell.state().selectedSessionID(), std::optional<QUuid>(shell.state().sessions().first().id));
            QCOMPARE(shell.state().lastError(), std::nullopt);
        }
        QStringList expected{QStringLiteral("DELETE /v1/sessions")};
        if (bulkStatus != 200) {
            for (const ChatSession &s : list)
                expected.append(QStringLiteral("DELETE /v1/sessions/") + json::uuidTextLower(s.id));
        }
        expected.append(QStringLiteral("DELETE /v1/store/records?include_wins=true"));
        QCOMPARE(shell.deletes(), expected);
        QVERIFY(shell.boxes().isEmpty());
    }

    void resetOutlivesWhatStartedIt_data()
    {
        QTest::addColumn<bool>("wholeApp");
        QTest::newRow("the presenter goes") << false;
        QTest::newRow("the whole application goes") << true;
    }
    void resetOutlivesWhatStartedIt()
    {
        QFETCH(bool, wholeApp);
        Shell shell;
        QVERIFY(shell.show());
        const Held bulk = hold(shell.harness.gateway, "DELETE", "/v1/sessions");
        shell.harness.gateway.reply("DELETE", "/v1/store/records", 200, kStoreDeleted);
        shell.seedCostlySession();
        shell.state().showResetConfirmation = true;
        QVERIFY(shell.click(QStringLiteral("Delete everything")));
        QTRY_COMPARE_WITH_TIMEOUT(bulk->size(), 1, kWait);

        if (wholeApp) {
            shell.app.reset();
            bulk->first().send(200, "{}");
            QTest::qWait(100); // the reset wakes to a state that is gone, and ends quietly
            return;
        }
        delete shell.window().findChild<AlertPresenter *>();
        bulk->first().send(200, "{}");
        QTRY_COMPARE_WITH_TIMEOUT(shell.transcripts(), QStringList{QStringLiteral("assistant: ") + kResetNote}, kWait);
    }
};

QTEST_MAIN(TestAlerts)
#include "tst_alerts.moc"
