#include "foundation/DateCoding.h"
#include "foundation/Json.h"
#include "foundation/SaveFile.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"
#include "models/appstate/AppState.h"
#include "models/rules/SessionCacheFile.h"
#include "models/rules/SessionRules.h"
#include "services/QELTAPIClient.h"
#include "support/AppStateHarness.h"
#include "support/DescriptorsExhausted.h"
#include "support/AwaitResult.h"
#include "support/FileSizeLimit.h"
#include "support/GatewayRequests.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/stat.h>

using namespace qelt;
using qelt::test::AppStateHarness;
using qelt::test::FakeGateway;
using qelt::test::refusedURL;
using Role = ChatMessage::Role;

namespace {

const QString kMarker = QStringLiteral("\n\n…[truncated for storage]");
const QString kNewYear = QStringLiteral("2024-01-01T00:00:00Z");

QUuid fixedId(int n)
{
    return QUuid(QStringLiteral("6f1c2d3e-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

ChatMessage message(Role role, const QString &content)
{
    return ChatMessage{QUuid::createUuid(), role, content};
}

ChatSession session(const QString &title, double updatedAt, const QList<ChatMessage> &messages,
                    const QUuid &id = QUuid::createUuid())
{
    ChatSession s;
    s.id = id;
    s.title = title;
    s.updatedAt = updatedAt;
    s.messages = messages;
    s.recomputeTotalCost();
    return s;
}

// The stored form written by hand, so a load is checked against the format
// rather than against the program's own writer.
QJsonObject messageJson(const QString &id, const QString &role, const QString &content)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
}

QJsonObject sessionJson(const QString &id, const QString &title, double updatedAt, const QJsonArray &messages)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("title"), title},
            {QStringLiteral("updatedAt"), updatedAt},
            {QStringLiteral("totalCostUsd"), 0},
            {QStringLiteral("messages"), messages}};
}

QJsonObject sessionJson(const ChatSession &s)
{
    QJsonArray messages;
    for (const ChatMessage &m : s.messages)
        messages.append(messageJson(json::uuidText(m.id), ChatMessage::roleString(m.role), m.content));
    return sessionJson(json::uuidText(s.id), s.title, s.updatedAt, messages);
}

QByteArray cacheFile(const QJsonArray &sessions, const std::optional<QString> &selected = std::nullopt)
{
    QJsonObject root{{QStringLiteral("sessions"), sessions}};
    if (selected)
        root.insert(QStringLiteral("selectedSessionID"), *selected);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// What the file holds once the saves handed to the writer thread are written.
QString cachePath(const AppStateHarness &harness)
{
    harness.finishCacheWrites();
    return harness.dataFolder() + QStringLiteral("/sessions-cache.json");
}

void writeCache(const AppStateHarness &harness, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(harness.dataFolder()));
    QFile file(cachePath(harness));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readCache(const AppStateHarness &harness)
{
    QFile file(cachePath(harness));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QStringList setAsideFiles(const AppStateHarness &harness)
{
    return QDir(harness.dataFolder()).entryList({QStringLiteral("sessions-cache.json.unreadable-*")}, QDir::Files);
}

// Each session as "title: content|content", in list order.
QStringList outline(const QList<ChatSession> &sessions)
{
    QStringList lines;
    for (const ChatSession &s : sessions) {
        QStringList contents;
        for (const ChatMessage &m : s.messages)
            contents.append(m.content);
        lines.append(s.title + QStringLiteral(": ") + contents.join(u'|'));
    }
    return lines;
}

QJsonObject fileRoot(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

QStringList outlineOfFile(const QByteArray &bytes)
{
    QStringList lines;
    for (const QJsonValue &s : fileRoot(bytes).value(QStringLiteral("sessions")).toArray()) {
        QStringList contents;
        for (const QJsonValue &m : s.toObject().value(QStringLiteral("messages")).toArray())
            contents.append(m.toObject().value(QStringLiteral("content")).toString());
        lines.append(s.toObject().value(QStringLiteral("title")).toString() + QStringLiteral(": ")
                     + contents.join(u'|'));
    }
    return lines;
}

QList<QUuid> idsOf(const QList<ChatSession> &sessions)
{
    QList<QUuid> ids;
    for (const ChatSession &s : sessions)
        ids.append(s.id);
    return ids;
}

QList<QUuid> messageIdsOf(const ChatSession &s)
{
    QList<QUuid> ids;
    for (const ChatMessage &m : s.messages)
        ids.append(m.id);
    return ids;
}

std::optional<ChatSession> find(const AppState &state, const QUuid &id)
{
    for (const ChatSession &s : state.sessions()) {
        if (s.id == id)
            return s;
    }
    return std::nullopt;
}

QJsonObject summary(const QString &id)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("title"), QString()},
            {QStringLiteral("updated_at"), QString()},
            {QStringLiteral("message_count"), 0}};
}

QJsonObject sessionDetail(const QString &id, const QString &title, const QString &updatedAt,
                          const QList<QPair<QString, QString>> &messages)
{
    QJsonArray list;
    for (const auto &[role, content] : messages)
        list.append(QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}});
    return {{QStringLiteral("id"), id},
            {QStringLiteral("title"), title},
            {QStringLiteral("updated_at"), updatedAt},
            {QStringLiteral("messages"), list}};
}

// A list with nothing fetchable: start-up makes one attempt and merges only
// what is already local, instead of retrying for seconds.
void listNothingToFetch(AppStateHarness &harness)
{
    harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray{summary(QStringLiteral("not-a-session"))});
}

// Method and path of every request since the last clear, e.g. "DELETE /v1/sessions".
QStringList requestLines(const FakeGateway &gateway, const QByteArray &pathPrefix = "/v1/sessions")
{
    QStringList lines;
    for (const FakeGateway::Request &r : gateway.requests()) {
        if (r.path.startsWith(pathPrefix))
            lines.append(QString::fromLatin1(r.method + ' ' + r.path));
    }
    return lines;
}

using qelt::test::await;

// A reply of exactly 48,001 characters, most of them two code units each,
// ending with a cost footer.
struct LongReply
{
    QString footer = ChatMessage::formatActualCostFooter(0.0123, QStringLiteral("gpt-4.1"), 1200, 3400);
    QString content;
    QString cut; // what an upload to a gateway with a limit of 48,000 characters holds

    LongReply()
    {
        const qsizetype footerLength = text::graphemeCount(footer);
        content = QStringLiteral("e\u0301").repeated(48001 - footerLength) + footer;
        const qsizetype keep = 48000 - footerLength - text::graphemeCount(kMarker);
        cut = QStringLiteral("e\u0301").repeated(keep) + kMarker + footer;
    }
};

// A cache of exactly `size` bytes in the form the program writes itself (dates
// with a fraction read the same in every number format), so the rewrite at
// load keeps the size: 26 distinct 40,000-character messages and one that pads.
QByteArray cacheOfSize(qint64 size, const QList<QUuid> &ids)
{
    const auto build = [&](int padding) {
        QJsonArray sessions;
        int letter = 0;
        for (qsizetype s = 0; s < ids.size(); ++s) {
            QJsonArray messages;
            for (int m = 0; m < 26 / ids.size(); ++m, ++letter)
                messages.append(messageJson(json::uuidText(fixedId(100 + letter)), m % 2 ? QStringLiteral("assistant")
                                                                                 : QStringLiteral("user"),
                                            QString(40000, QChar(u'a' + letter))));
            if (s + 1 == ids.size())
                messages.append(messageJson(json::uuidText(fixedId(99)), QStringLiteral("user"), QString(padding, u'.')));
            sessions.append(sessionJson(json::uuidText(ids.at(s)), QStringLiteral("S%1").arg(s), 700000000.5 - s, messages));
        }
        return cacheFile(sessions, json::uuidText(ids.first()));
    };
    const QByteArray unpadded = build(0);
    const QByteArray padded = build(int(size - unpadded.size()));
    Q_ASSERT(padded.size() == size);
    return padded;
}

} // namespace

class TestAppStateSessions : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        ChatSession::maxContextChars = 96000;
        ChatSession::maxMessageChars = 24000;
    }

    // --- the cache at creation -----------------------------------------------------------------

    void cacheRestoresSessionsAndSelection_data()
    {
        QTest::addColumn<QString>("selectedInFile"); // "A", "none" or "unknown"
        QTest::addColumn<QString>("selectedAfter");
        QTest::newRow("named selection, in lower case") << "A" << "A";
        QTest::newRow("no selectedSessionID") << "none" << "B";
        QTest::newRow("selection not in the file") << "unknown" << "B";
    }
    void cacheRestoresSessionsAndSelection()
    {
        QFETCH(QString, selectedInFile);
        QFETCH(QString, selectedAfter);

        const QString footer = ChatMessage::formatActualCostFooter(0.25, QStringLiteral("gpt-4.1"), 10, 20);
        const ChatSession a = session(QStringLiteral("A"), 100.5, {message(Role::user, QStringLiteral("a?"))});
        const ChatSession b = session(QStringLiteral("B"), 300.25,
                                      {message(Role::system, QStringLiteral("be brief")),
                                       message(Role::user, QStringLiteral("b?")),
                                       message(Role::assistant, QStringLiteral("b!") + footer)});
        const ChatSession c = session(QStringLiteral("C"), 200, {message(Role::user, QStringLiteral("c?"))});
        QCOMPARE(b.totalCostUsd, 0.25);
        std::optional<QString> selected;
        if (selectedInFile == u"A")
            selected = json::uuidTextLower(a.id);
        else if (selectedInFile == u"unknown")
            selected = json::uuidText(QUuid::createUuid());

        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        // Stored without totals: they come back from the cost footers.
        writeCache(harness, cacheFile({sessionJson(a), sessionJson(b), sessionJson(c)}, selected));
        auto state = harness.make(false);

        QCOMPARE(state->sessions(), (QList<ChatSession>{b, c, a})); // newest first, ids kept
        const QUuid expected = selectedAfter == u"A" ? a.id : b.id;
        QCOMPARE(state->selectedSessionID(), std::optional<QUuid>(expected));
        QVERIFY(setAsideFiles(harness).isEmpty());
    }

    void aRepeatedSessionInTheCacheLoadsOnce()
    {
        const ChatSession brief = session(QStringLiteral("A"), 100, {message(Role::user, QStringLiteral("a?"))});
        ChatSession fuller = brief;
        fuller.messages.append(message(Role::assistant, QStringLiteral("a!")));
        const ChatSession other = session(QStringLiteral("B"), 50, {message(Role::user, QStringLiteral("b?"))});

        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        writeCache(harness, cacheFile({sessionJson(brief), sessionJson(other), sessionJson(fuller)}, std::nullopt));
        auto state = harness.make(false);

        // The copy with more messages wins; the id is listed once.
        QCOMPARE(state->sessions().size(), 2);
        QCOMPARE(state->sessions().first().id, brief.id);
        QCOMPARE(state->sessions().first().messages.size(), 2);
        QCOMPARE(outlineOfFile(readCache(harness)).size(), 2);
    }

    void tombstonesWinOverTheCache()
    {
        const ChatSession a = session(QStringLiteral("A"), 200, {message(Role::user, QStringLiteral("a?"))});
        const ChatSession b = session(QStringLiteral("B"), 100, {message(Role::user, QStringLiteral("b?"))});
        const QByteArray original = cacheFile({sessionJson(a), sessionJson(b)}, json::uuidText(a.id));

        {
            // Stored in upper case, as an older writer may have left them.
            AppStateHarness harness;
            QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
            QVERIFY(harness.settings().setStringArray(QStringLiteral("qelt.deletedSessionIDs"),
                                                      {json::uuidText(a.id), json::uuidText(b.id), QStringLiteral("nonsense")}));
            writeCache(harness, original);
            auto state = harness.make(false);
            QVERIFY(state->sessions().isEmpty());
            QCOMPARE(state->selectedSessionID(), std::nullopt);
            QCOMPARE(readCache(harness), original); // nothing loaded, nothing written
            QVERIFY(setAsideFiles(harness).isEmpty());
        }
        {
            AppStateHarness harness;
            QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
            QVERIFY(harness.settings().setStringArray(QStringLiteral("qelt.deletedSessionIDs"), {json::uuidText(a.id)}));
            writeCache(harness, original);
            auto state = harness.make(false);
            QCOMPARE(state->sessions(), QList<ChatSession>{b});
            QCOMPARE(state->selectedSessionID(), std::optional<QUuid>(b.id));
            QCOMPARE(outlineOfFile(readCache(harness)), QStringList{QStringLiteral("B: b?")});
        }
    }

    void unreadableEntriesAreSkippedAndTheFileKeptAside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("loaded");
        QTest::addColumn<bool>("keptAside");

        const auto good = [](const QString &id, const QString &title, double at, const QString &text) {
            return sessionJson(id, title, at, {messageJson(json::uuidText(QUuid::createUuid()), QStringLiteral("user"), text)});
        };
        const QJsonObject b = good(json::uuidText(fixedId(2)), QStringLiteral("B"), 100, QStringLiteral("b?"));
        const auto a = [](const QJsonValue &middle) {
            return sessionJson(json::uuidText(fixedId(1)), QStringLiteral("A"), 200,
                               {messageJson(json::uuidText(fixedId(11)), QStringLiteral("user"), QStringLiteral("q")), middle,
                                messageJson(json::uuidText(fixedId(12)), QStringLiteral("assistant"), QStringLiteral("a"))});
        };
        const QByteArray clean = cacheFile({a(messageJson(json::uuidText(fixedId(13)), QStringLiteral("assistant"),
                                                          QStringLiteral("x"))),
                                            b});
        // Creation opens a new session above a history that ends in messages.
        const QString fresh = QStringLiteral("New session: ");

        QTest::newRow("a clean file") << clean << QStringList{fresh, "A: q|x|a", "B: b?"} << false;
        QTest::newRow("not JSON") << QByteArray("{\"sessions\": [ this is not JSON") << QStringList{fresh} << true;
        QTest::newRow("truncated") << clean.left(clean.size() / 2) << QStringList{fresh} << true;
        QTest::newRow("no session list") << QByteArray("{\"sessions\":{}}") << QStringList{fresh} << true;
        QTest::newRow("a message with role tool")
            << cacheFile({a(messageJson(json::uuidText(fixedId(13)), QStringLiteral("tool"), QStringLiteral("x"))), b})
            << QStringList{fresh, "A: q|a", "B: b?"} << true;
        QTest::newRow("a message with an invalid id")
            << cacheFile({a(messageJson(QStringLiteral("13"), QStringLiteral("assistant"), QStringLiteral("x"))), b})
            << QStringList{fresh, "A: q|a", "B: b?"} << true;
        QTest::newRow("a message without content")
            << cacheFile({a(QJsonObject{{QStringLiteral("id"), json::uuidText(fixedId(13))},
                                        {QStringLiteral("role"), QStringLiteral("user")}}),
                          b})
            << QStringList{fresh, "A: q|a", "B: b?"} << true;
        QTest::newRow("a session with an invalid id")
            << cacheFile({good(QStringLiteral("not-a-uuid"), QStringLiteral("A"), 200, QStringLiteral("q")), b})
            << QStringList{fresh, "B: b?"} << true;
    }
    void unreadableEntriesAreSkippedAndTheFileKeptAside()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, loaded);
        QFETCH(bool, keptAside);

        AppStateHarness harness;
        writeCache(harness, bytes);
        auto state = harness.make(false);
        harness.beginStartUp(); // the new session is written then

        QCOMPARE(outline(state->sessions()), loaded);
        // What was readable is on disk again; the original is kept as it was.
        QCOMPARE(outlineOfFile(readCache(harness)), loaded);
        const QStringList aside = setAsideFiles(harness);
        QCOMPARE(aside.size(), keptAside ? 1 : 0);
        if (keptAside) {
            QFile copy(harness.dataFolder() + u'/' + aside.first());
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), bytes);
            QVERIFY(readCache(harness) != bytes);
            // Said once, naming the kept file.
            QVERIFY(state->storageAlertMessage().has_value());
            QCOMPARE(state->storageAlertMessage()->count(aside.first()), 1);
        } else {
            QCOMPARE(state->storageAlertMessage(), std::nullopt);
        }
        QCOMPARE(state->lastError(), std::nullopt);
    }

    // Opening the file failed only because the process ran out of
    // descriptors: nothing is set aside or announced, nothing overwrites the
    // file, and the chats come back once it can be read.
    void aCacheThatCannotBeOpenedForAMomentIsReadLater()
    {
        AppStateHarness harness;
        const QByteArray original = cacheFile(
            {sessionJson(json::uuidText(fixedId(1)), QStringLiteral("A"), 200,
                         {messageJson(json::uuidText(fixedId(11)), QStringLiteral("user"), QStringLiteral("q")),
                          messageJson(json::uuidText(fixedId(12)), QStringLiteral("assistant"), QStringLiteral("a"))}),
             sessionJson(json::uuidText(fixedId(2)), QStringLiteral("B"), 100,
                         {messageJson(json::uuidText(fixedId(21)), QStringLiteral("user"), QStringLiteral("b?"))})});
        writeCache(harness, original);
        std::unique_ptr<AppState> state;
        {
            qelt::test::DescriptorsExhausted exhausted;
            state = harness.make(false);
        }
        QCOMPARE(readCache(harness), original);
        QVERIFY(setAsideFiles(harness).isEmpty());
        QCOMPARE(state->storageAlertMessage(), std::nullopt);

        harness.beginStartUp(); // the first save reads the file first
        const QStringList expected{QStringLiteral("New session: "), QStringLiteral("A: q|a"), QStringLiteral("B: b?")};
        QCOMPARE(outline(state->sessions()), expected);
        QCOMPARE(outlineOfFile(readCache(harness)), expected);
        QVERIFY(setAsideFiles(harness).isEmpty());
        QCOMPARE(state->storageAlertMessage(), std::nullopt);
        QVERIFY2(!state->lastError(), qPrintable(state->lastError().value_or(QString())));
    }

    void aCacheThatIsNoRegularFileIsSetAside()
    {
        // A FIFO would hold start-up until something wrote into it.
        AppStateHarness harness;
        QVERIFY(QDir().mkpath(harness.dataFolder()));
        QCOMPARE(::mkfifo(QFile::encodeName(cachePath(harness)).constData(), 0600), 0);
        auto state = harness.make(false);
        harness.beginStartUp();

        const QStringList aside = QDir(harness.dataFolder())
                                      .entryList({QStringLiteral("sessions-cache.json.unreadable-*")}, QDir::System);
        QCOMPARE(aside.size(), 1);
        QVERIFY(state->storageAlertMessage().has_value());
        QVERIFY(state->storageAlertMessage()->contains(aside.first()));
        QVERIFY(QFileInfo(cachePath(harness)).isFile()); // the new session is saved in a file of its own
        QCOMPARE(outlineOfFile(readCache(harness)), outline(state->sessions()));
    }

    void aSettingsFileThatCannotBeReadIsAnnounced()
    {
        AppStateHarness harness;
        QVERIFY(QDir().mkpath(QFileInfo(harness.settingsPath()).absolutePath()));
        {
            QFile file(harness.settingsPath());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("{\"qelt.gatewayURL\": \"http://127.0.0.1:9\",");
        }
        auto state = harness.make(false);
        const QStringList aside = QFileInfo(harness.settingsPath())
                                      .absoluteDir()
                                      .entryList({QFileInfo(harness.settingsPath()).fileName() + QStringLiteral(".unreadable-*")},
                                                 QDir::Files);
        QCOMPARE(aside.size(), 1);
        QVERIFY(state->storageAlertMessage().has_value());
        QVERIFY(state->storageAlertMessage()->contains(aside.first()));
        QVERIFY(state->storageAlertMessage()->contains(QStringLiteral("default settings")));
        state->answerAlert(AlertQuestion::storage, AlertChoice::dismiss);
        QCOMPARE(state->storageAlertMessage(), std::nullopt);
    }

    // Whatever takes the settings file's place while QELT runs (broken,
    // emptied, blank, no file at all, a link): the next write neither waits
    // on it nor keeps only its own key. The thing is set aside with the alert
    // and the new file gets the settings in effect at once, or a link to a
    // settings file is written through; the next start runs as this one did.
    void aSettingsFileSetAsideWhileRunningKeepsTheSettingsInEffect_data()
    {
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<bool>("setAside");
        QTest::newRow("cut short") << QStringLiteral("broken") << true;
        QTest::newRow("emptied to 0 bytes") << QStringLiteral("empty") << true;
        QTest::newRow("white space only") << QStringLiteral("blank") << true;
        QTest::newRow("a FIFO") << QStringLiteral("fifo") << true;
        QTest::newRow("a folder") << QStringLiteral("folder") << true;
        QTest::newRow("a link to a settings file") << QStringLiteral("link") << false;
        QTest::newRow("a link to nothing") << QStringLiteral("dangling link") << true;
        QTest::newRow("unreadable") << QStringLiteral("unreadable") << true;
    }
    void aSettingsFileSetAsideWhileRunningKeepsTheSettingsInEffect()
    {
        QFETCH(QString, replacement);
        QFETCH(bool, setAside);
        AppStateHarness harness;
        BudgetCaps caps;
        caps.sessionSoftUsd = 0.5;
        caps.sessionHardUsd = 1.5;
        caps.dailySoftUsd = 2;
        caps.dailyHardUsd = 4.5;
        const QUuid deleted = fixedId(77);
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.soloMode"), false).ok());
        QVERIFY(harness.settings().setString(QStringLiteral("qelt.gatewayURL"), harness.gateway.baseUrl()).ok());
        QVERIFY(harness.settings().setStringArray(QStringLiteral("qelt.deletedSessionIDs"), {json::uuidTextLower(deleted)}).ok());
        QVERIFY(caps.save(harness.settings()).ok());
        listNothingToFetch(harness);
        auto state = harness.make();
        QCOMPARE(state->soloMode(), false);
        QCOMPARE(state->budgetCaps(), caps);

        const QString path = harness.settingsPath();
        const QByteArray name = QFile::encodeName(path);
        QFile current(path);
        QVERIFY(current.open(QIODevice::ReadOnly));
        const QByteArray inEffect = current.readAll();
        current.close();
        QVERIFY(QFile::remove(path));
        if (replacement == u"broken") {
            QVERIFY(writeFileAtomically(path, "{\"qelt.soloMode\": fal"));
        } else if (replacement == u"empty") {
            QVERIFY(writeFileAtomically(path, QByteArray()));
        } else if (replacement == u"blank") {
            QVERIFY(writeFileAtomically(path, " \n\n\t "));
        } else if (replacement == u"fifo") {
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        } else if (replacement == u"folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (replacement == u"link") {
            const QString target = harness.dataFolder() + QStringLiteral("/settings-elsewhere.json");
            QVERIFY(QDir().mkpath(harness.dataFolder()));
            QVERIFY(writeFileAtomically(target, inEffect));
            QVERIFY(QFile::link(target, path));
        } else if (replacement == u"dangling link") {
            QVERIFY(QFile::link(harness.dataFolder() + QStringLiteral("/nothing-here.json"), path));
        } else if (replacement == u"unreadable") {
            QVERIFY(writeFileAtomically(path, inEffect));
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
            QFile probe(path);
            if (probe.open(QIODevice::ReadOnly))
                QSKIP("This user reads files whatever their permissions");
        }

        // The window answers: the write returns, and the event loop runs on.
        QVERIFY(state->handleSlashCommand(QStringLiteral("/help"))); // the prompt history is written
        bool answered = false;
        QTimer::singleShot(0, state.get(), [&answered] { answered = true; });
        QTRY_VERIFY(answered);
        const QString alert = state->storageAlertMessage().value_or(QString());
        if (setAside) {
            QVERIFY2(alert.contains(QStringLiteral("the settings in effect were written into a new settings file")),
                     qPrintable(alert));
        } else {
            QCOMPARE(state->storageAlertMessage(), std::nullopt);
            QVERIFY(QFileInfo(path).isSymLink());
        }
        state->shutdown();
        state.reset();

        state = harness.make();
        QCOMPARE(state->soloMode(), false);
        QCOMPARE(state->gatewayURL(), harness.gateway.baseUrl());
        QCOMPARE(state->budgetCaps(), caps);
        QCOMPARE(state->deletedSessionIDs, QSet<QUuid>{deleted});
        QCOMPARE(state->promptHistory(), QStringList{QStringLiteral("/help")});
        QCOMPARE(state->storageAlertMessage(), std::nullopt);
    }

    void aSettingsFileBrokenWhileRunningIsSetAsideWithTheAlert()
    {
        AppStateHarness harness;
        auto state = harness.make(false);
        QCOMPARE(state->storageAlertMessage(), std::nullopt);
        const QByteArray broken = "{\"qelt.gatewayURL\": \"" + harness.gateway.baseUrl().toUtf8() + "\", \"qelt.x";
        QVERIFY(QDir().mkpath(QFileInfo(harness.settingsPath()).absolutePath()));
        {
            QFile file(harness.settingsPath());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(broken);
        }

        state->setShowInTray(!state->showInMenuBar());

        const QDir folder = QFileInfo(harness.settingsPath()).absoluteDir();
        const QStringList aside =
            folder.entryList({QFileInfo(harness.settingsPath()).fileName() + QStringLiteral(".unreadable-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile kept(folder.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), broken);
        QVERIFY(state->storageAlertMessage().has_value());
        QVERIFY(state->storageAlertMessage()->contains(aside.first()));
        // The fresh file holds the change and nothing read from the broken one.
        QFile fresh(harness.settingsPath());
        QVERIFY(fresh.open(QIODevice::ReadOnly));
        const QJsonObject stored = QJsonDocument::fromJson(fresh.readAll()).object();
        QCOMPARE(stored.value(QStringLiteral("qelt.showInMenuBar")), QJsonValue(state->showInMenuBar()));
        QVERIFY(!stored.contains(QStringLiteral("qelt.gatewayURL")));
    }

    void unreadableCacheIsKeptAsideOnce()
    {
        // With the last session reopened nothing writes at creation, so the
        // start-up sequence meets the same unreadable file again.
        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        listNothingToFetch(harness);
        writeCache(harness, "{\"sessions\": [ this is not JSON");
        auto state = harness.make();
        QVERIFY(state->isBootstrapped());
        QCOMPARE(setAsideFiles(harness).size(), 1);

        // Another damaged file of the same size is kept as well.
        state.reset();
        writeCache(harness, "{\"sessions\": [ this is not YAML");
        state = harness.make();
        QVERIFY(state->isBootstrapped());
        QCOMPARE(setAsideFiles(harness).size(), 2);
    }

    void unreadableCacheThatCannotBeCopiedIsNotOverwritten()
    {
        AppStateHarness harness;
        const QByteArray original = "{\"sessions\": [" + QByteArray(400, ' ') + "broken";
        writeCache(harness, original);
        std::unique_ptr<AppState> state;
        {
            test::FileSizeLimit limit(64); // the copy aside fails part-way
            QVERIFY(limit.isActive());
            state = harness.make(false);
        }
        QVERIFY(state->lastError().has_value());
        QVERIFY(state->lastError()->contains(cachePath(harness)));
        state->appendLocalAssistantNote(QStringLiteral("later"));
        state->createSession();
        QCOMPARE(readCache(harness), original);

        // The user may still choose to start over.
        state->clearSessionCache();
        QTRY_COMPARE(outlineOfFile(readCache(harness)).size(), 1);
    }

    // --- saving -------------------------------------------------------------------------------------

    void savedFileFormat()
    {
        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        auto state = harness.make(false);
        const ChatSession a =
            session(QStringLiteral("Alpha"), 800000000.5, {message(Role::user, QStringLiteral("hi"))});
        const ChatSession b = session(QStringLiteral("Beta"), 700000000.25, {});
        state->sessions = QList<ChatSession>{a, b};
        state->selectedSessionID = b.id;
        state->saveLocalSessions();

        const QString messageId = QStringLiteral("<message id>");
        QString expected = QStringLiteral("{\"selectedSessionID\":\"%1\",\"sessions\":["
                                          "{\"id\":\"%2\",\"messages\":"
                                          "[{\"content\":\"hi\",\"id\":\"%3\",\"role\":\"user\"}],"
                                          "\"title\":\"Alpha\",\"totalCostUsd\":0,\"updatedAt\":800000000.5},"
                                          "{\"id\":\"%1\",\"messages\":[],\"title\":\"Beta\",\"totalCostUsd\":0,"
                                          "\"updatedAt\":700000000.25}]}")
                               .arg(json::uuidText(b.id), json::uuidText(a.id), messageId);
        expected = QRegularExpression::escape(expected);
        expected.replace(QRegularExpression::escape(messageId),
                         QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
        const QString written = QString::fromUtf8(readCache(harness));
        QVERIFY2(QRegularExpression(u'^' + expected + u'$').match(written).hasMatch(), qPrintable(written));

        state->selectedSessionID = std::nullopt;
        state->saveLocalSessions();
        QVERIFY(readCache(harness).startsWith("{\"sessions\":[{\"id\":\"" + json::uuidText(a.id).toLatin1()));
    }

    // Right after a load, unchanged sessions are written from the loaded
    // bytes: every later save must still write exactly what memory holds.
    void savesAfterALoadWriteWhatMemoryHolds_data()
    {
        QTest::addColumn<QString>("file"); // how the cache on disk differs from the program's own form
        QTest::addColumn<bool>("rewrittenAtLoad");
        QTest::newRow("as the program writes it") << "same" << false;
        QTest::newRow("middle session's id in lower case") << "lower-case id" << true;
        QTest::newRow("no selection stored") << "no selection" << true;
    }
    void savesAfterALoadWriteWhatMemoryHolds()
    {
        QFETCH(QString, file);
        QFETCH(bool, rewrittenAtLoad);
        const ChatSession a = session(QStringLiteral("A"), 300.5,
                                      {message(Role::user, QStringLiteral("a \"quoted\"?")),
                                       message(Role::assistant, QStringLiteral("a!\nsecond line"))});
        const ChatSession b = session(QStringLiteral("B"), 200.25, {message(Role::user, QStringLiteral("b?"))});
        const ChatSession c = session(QStringLiteral("C"), 100, {message(Role::user, QStringLiteral("c?"))});
        QJsonObject middle = sessionJson(b);
        if (file == u"lower-case id")
            middle.insert(QStringLiteral("id"), json::uuidTextLower(b.id));
        const std::optional<QString> selected =
            file == u"no selection" ? std::nullopt : std::optional<QString>(json::uuidText(a.id));

        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        const QByteArray original = cacheFile({sessionJson(a), middle, sessionJson(c)}, selected);
        writeCache(harness, original);
        auto state = harness.make(false);
        QCOMPARE(state->sessions(), (QList<ChatSession>{a, b, c}));
        QCOMPARE(state->sessionCacheWriteCount(), quint64(rewrittenAtLoad ? 1 : 0));
        const auto fileHoldsMemory = [&] {
            return readCache(harness) == sessioncache::encode(state->selectedSessionID(), state->sessions());
        };
        QVERIFY(fileHoldsMemory());
        QCOMPARE(readCache(harness) == original, !rewrittenAtLoad);

        // The middle session changes, then the last: the others come from the loaded bytes.
        state->updateSession(b.id, [](ChatSession &s) { s.messages.append(message(Role::assistant, QStringLiteral("b!"))); });
        QVERIFY(fileHoldsMemory());
        state->updateSession(c.id, [](ChatSession &s) { s.title = QStringLiteral("C, renamed"); });
        QVERIFY(fileHoldsMemory());
        QCOMPARE(state->sessions().size(), 3);
        QCOMPARE(state->sessions().last().id, a.id);
    }

    void aLoadedFileIsReleasedOnceMostlyUnused()
    {
        const ChatSession big = session(QStringLiteral("Big"), 300, {message(Role::user, QString(40000, u'x'))});
        const ChatSession b = session(QStringLiteral("B"), 200, {message(Role::user, QStringLiteral("b?"))});
        const ChatSession c = session(QStringLiteral("C"), 100, {message(Role::user, QStringLiteral("c?"))});
        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        const QByteArray original = sessioncache::encode(big.id, {big, b, c});
        writeCache(harness, original);
        auto state = harness.make(false);
        QCOMPARE(state->sessionCacheWriteCount(), quint64(0));
        QCOMPARE(state->loadedCacheBytesHeld(), original.size());

        // A small edit leaves most of the file in use.
        state->updateSession(c.id, [](ChatSession &s) { s.title = QStringLiteral("C, renamed"); });
        QCOMPARE(state->loadedCacheBytesHeld(), original.size());
        // Without the big session, what is left takes its own copies.
        state->sessions = QList<ChatSession>{state->sessions().at(0), state->sessions().at(2)};
        state->saveLocalSessions();
        QCOMPARE(state->loadedCacheBytesHeld(), 0);
        QCOMPARE(readCache(harness), sessioncache::encode(state->selectedSessionID(), state->sessions()));
        QCOMPARE(state->sessions().last().id, b.id);
    }

    void sizeStatusFollowsEverySave_data()
    {
        QTest::addColumn<int>("bigMessages");
        QTest::addColumn<QString>("labelPattern");
        QTest::addColumn<SessionCacheHealth>("health");
        QTest::newRow("small") << 0 << "^\\d+ B$" << SessionCacheHealth::healthy;
        QTest::newRow("from 512,000 bytes") << 12 << "^5\\d\\d KB$" << SessionCacheHealth::ok;
        QTest::newRow("from 1,048,576 bytes") << 24 << "^1\\.0 MB$" << SessionCacheHealth::warn;
    }
    void sizeStatusFollowsEverySave()
    {
        QFETCH(int, bigMessages);
        QFETCH(QString, labelPattern);
        QFETCH(SessionCacheHealth, health);

        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        auto state = harness.make(false);
        QList<ChatMessage> messages{message(Role::user, QStringLiteral("hi"))};
        for (int i = 0; i < bigMessages; ++i)
            messages.append(message(i % 2 ? Role::user : Role::assistant, QString(45000, QChar(u'a' + i))));
        state->sessions = QList<ChatSession>{session(QStringLiteral("S"), 1, messages)};
        state->saveLocalSessions();

        const qint64 size = QFileInfo(cachePath(harness)).size();
        QCOMPARE(state->sessionCacheBytes(), size);
        QCOMPARE(state->sessionCacheLabel(), AppState::formatSessionCacheSize(size));
        QVERIFY2(QRegularExpression(labelPattern).match(state->sessionCacheLabel()).hasMatch(),
                 qPrintable(state->sessionCacheLabel()));
        QCOMPARE(state->sessionCacheHealth(), health);
        // A save never raises the launch alert.
        QCOMPARE(state->sessionCacheAlertMessage(), std::nullopt);
    }

    // Restarts against the same gateway leave the cache as large as it was:
    // the gateway's copy of a chat is stored only where it differs from the
    // messages (a tool row the transcript does not show, a picture it shows
    // as a placeholder), and the size figure is the history's.
    void aRestartAgainstTheSameGatewayKeepsTheCacheSize_data()
    {
        QTest::addColumn<QString>("gatewayHolds");
        QTest::newRow("chats made here and uploaded") << QStringLiteral("made here");
        QTest::newRow("plain chats") << QStringLiteral("plain");
        QTest::newRow("chats with tool rows") << QStringLiteral("tool rows");
        QTest::newRow("chats with pictures") << QStringLiteral("pictures");
    }
    void aRestartAgainstTheSameGatewayKeepsTheCacheSize()
    {
        QFETCH(QString, gatewayHolds);
        AppStateHarness harness;
        QJsonArray list;
        QList<ChatSession> madeHere;
        for (int n = 0; n < 6; ++n) {
            const QString idText = json::uuidTextLower(fixedId(500 + n));
            list.append(summary(idText));
            QList<QPair<QString, QString>> messages;
            for (int turn = 0; turn < 4; ++turn) {
                messages.append({QStringLiteral("user"), QStringLiteral("question %1 of chat %2, ").arg(turn).arg(n).repeated(20)});
                if (gatewayHolds == u"tool rows")
                    messages.append({QStringLiteral("tool"), QStringLiteral("{\"rows\": %1}").arg(turn)});
                QString answer = QStringLiteral("answer %1 of chat %2. ").arg(turn).arg(n).repeated(40);
                if (gatewayHolds == u"pictures" && turn == 1)
                    answer += QStringLiteral("![chart](data:image/png;base64,") + QString(600, u'A') + u')';
                messages.append({QStringLiteral("assistant"), answer});
            }
            if (gatewayHolds == u"made here") {
                QList<ChatMessage> local;
                for (const auto &[role, content] : messages)
                    local.append(message(role == u"user" ? Role::user : Role::assistant, content));
                const QDateTime uploaded = QDateTime::fromString(QStringLiteral("2024-01-0%1T00:00:00Z").arg(n + 1), Qt::ISODate);
                madeHere.prepend(session(QStringLiteral("Chat %1").arg(n), referenceSecondsFrom(uploaded), local, fixedId(500 + n)));
            }
            harness.gateway.replyJson("GET", "/v1/sessions/" + idText.toLatin1(), 200,
                                      sessionDetail(idText, QStringLiteral("Chat %1").arg(n),
                                                    QStringLiteral("2024-01-0%1T00:00:00Z").arg(n + 1), messages));
        }
        harness.gateway.replyJson("PUT", "/v1/sessions", 200, QJsonObject{});
        if (gatewayHolds == u"made here") {
            // The first run has no gateway chats yet; its chats go up.
            harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray());
            auto first = harness.make();
            first->sessions = madeHere;
            first->saveLocalSessions();
            for (const ChatSession &chat : madeHere) {
                first->selectedSessionID = chat.id;
                QCoro::waitFor(first->persistSelectedSession());
            }
            first->selectedSessionID = madeHere.first().id;
            first->shutdown();
        }
        harness.gateway.replyJson("GET", "/v1/sessions", 200, list);

        QList<qint64> fileSizes;
        QList<qint64> figures;
        QList<QStringList> outlines;
        if (gatewayHolds == u"made here") {
            // As it was before any restart against the gateway.
            fileSizes.append(QFileInfo(cachePath(harness)).size());
            figures.append(fileSizes.first());
            outlines.append(outlineOfFile(readCache(harness)));
        }
        for (int run = 0; run < 3; ++run) {
            auto state = harness.make();
            state->shutdown();
            const QString path = cachePath(harness);
            fileSizes.append(QFileInfo(path).size());
            figures.append(state->sessionCacheBytes());
            outlines.append(outlineOfFile(readCache(harness)));
            QCOMPARE(state->sessionCacheLabel(), AppState::formatSessionCacheSize(state->sessionCacheBytes()));
        }
        QCOMPARE(outlines.at(1), outlines.at(0));
        QCOMPARE(outlines.at(2), outlines.at(0));
        QCOMPARE(fileSizes.at(1), fileSizes.at(0));
        QCOMPARE(fileSizes.at(2), fileSizes.at(0));
        QCOMPARE(figures.at(1), figures.at(0));
        QCOMPARE(figures.at(2), figures.at(0));
        // The figure is the history: the file without the gateway's copies
        // kept beside the transcripts.
        const QByteArray stored = readCache(harness);
        qint64 originals = 0;
        for (qsizetype at = stored.indexOf("\"gatewayOriginals\":["); at >= 0;
             at = stored.indexOf("\"gatewayOriginals\":[", at + 1)) {
            const qsizetype end = stored.indexOf("}],\"id\":", at);
            QVERIFY(end > at);
            originals += end + 3 - at;
        }
        QCOMPARE(originals > 0, gatewayHolds == u"tool rows" || gatewayHolds == u"pictures");
        QCOMPARE(figures.first(), fileSizes.first() - originals);
    }

    void missingCacheFileMeasuresAsEmpty()
    {
        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        auto state = harness.make(false);
        state->sessions = QList<ChatSession>{session(QStringLiteral("S"), 1, {message(Role::user, QStringLiteral("hi"))})};
        state->saveLocalSessions();
        QTRY_VERIFY(state->sessionCacheBytes() > 0); // once the write landed
        QVERIFY(QFile::remove(cachePath(harness)));
        // Figures of a large file measured earlier must not linger.
        state->sessionCacheBytes = 2'000'000;
        state->sessionCacheLabel = QStringLiteral("1.9 MB");
        state->sessionCacheHealth = SessionCacheHealth::warn;

        state->refreshSessionCacheStatus();
        QCOMPARE(state->sessionCacheBytes(), qint64(0));
        QCOMPARE(state->sessionCacheLabel(), QStringLiteral("0 B"));
        QCOMPARE(state->sessionCacheHealth(), SessionCacheHealth::healthy);
        QVERIFY(!QFileInfo::exists(cachePath(harness))); // measuring writes nothing
    }

    void longReplyIsKeptWholeWithItsMessageIds()
    {
        const LongReply reply;
        QCOMPARE(text::graphemeCount(reply.content), 48001);

        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        auto state = harness.make(false);
        const ChatMessage question = message(Role::user, QStringLiteral("question"));
        const ChatSession s = session(QStringLiteral("S"), 1, {question});
        state->sessions = QList<ChatSession>{s};
        state->selectedSessionID = s.id;
        const ChatMessage answer = message(Role::assistant, reply.content);
        state->updateSession(s.id, [&](ChatSession &session) { session.messages.append(answer); });

        const ChatSession after = state->sessions().first();
        QCOMPARE(messageIdsOf(after), (QList<QUuid>{question.id, answer.id}));
        QVERIFY(after.messages.at(1).content == reply.content); // QCOMPARE would print 48,001 characters
        QCOMPARE(after.totalCostUsd, 0.0123);
        const QJsonArray stored = fileRoot(readCache(harness))
                                      .value(QStringLiteral("sessions")).toArray().first().toObject()
                                      .value(QStringLiteral("messages")).toArray();
        QCOMPARE(stored.size(), 2);
        QVERIFY(stored.at(1).toObject().value(QStringLiteral("content")).toString() == reply.content);

        // A later edit still finds the reply by its id.
        state->updateLastAssistantNote(answer.id, QStringLiteral("edited"));
        QCOMPARE(state->sessions().first().messages.at(1).content, QStringLiteral("edited"));
        QCOMPARE(outlineOfFile(readCache(harness)), QStringList{QStringLiteral("S: question|edited")});
    }

    void failedWriteSetsLastErrorAndKeepsTheFile()
    {
        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        auto state = harness.make(false);
        const ChatSession s = session(QStringLiteral("S"), 1, {message(Role::user, QStringLiteral("first"))});
        state->sessions = QList<ChatSession>{s};
        state->saveLocalSessions();
        const QByteArray before = readCache(harness);
        QCOMPARE(state->lastError(), std::nullopt);

        state->sessions.mutate([](QList<ChatSession> &list) {
            list.first().messages.append(message(Role::assistant, QString(2000, u'z')));
        });
        {
            test::FileSizeLimit limit(before.size() + 100);
            QVERIFY(limit.isActive());
            state->saveLocalSessions();
            state->finishSessionCacheWrites(); // the limit binds the writer's thread while it lasts
        }
        QVERIFY(state->lastError().has_value());
        QVERIFY(!state->lastError()->trimmed().isEmpty());
        QCOMPARE(readCache(harness), before);
        QCOMPARE(state->sessionCacheBytes(), qint64(before.size()));
        // No half-written copy is left beside it.
        QCOMPARE(QDir(harness.dataFolder()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("sessions-cache.json")});

        state->saveLocalSessions();
        QCOMPARE(outlineOfFile(readCache(harness)), QStringList{QStringLiteral("S: first|") + QString(2000, u'z')});
    }

    // --- the writer thread -----------------------------------------------------------------------

    void heldCacheWriteLeavesTheEventLoopRunningAndCoalesces()
    {
        struct Gate
        {
            QSemaphore entered;
            QSemaphore release;
            std::mutex mutex;
            QList<QByteArray> written;
            // Start-up's own saves pass; only the writes under test are held.
            std::atomic<bool> armed{false};
        };
        const auto gate = std::make_shared<Gate>();
        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        harness.writeSessionCacheFile = [gate](const QString &path, const QList<QByteArrayView> &pieces,
                                               std::optional<QFileDevice::Permissions> permissions) {
            QByteArray bytes;
            for (const QByteArrayView piece : pieces)
                bytes.append(piece);
            if (!gate->armed)
                return writeFileAtomically(path, pieces, permissions);
            gate->entered.release();
            gate->release.acquire();
            {
                std::lock_guard lock(gate->mutex);
                gate->written.append(bytes);
            }
            return writeFileAtomically(path, pieces, permissions);
        };
        auto state = harness.make();
        harness.finishCacheWrites();
        const quint64 before = state->sessionCacheWriteCount();
        gate->armed = true;
        const auto letGo = qScopeGuard([gate] { gate->release.release(100); });

        ChatSession s = session(QStringLiteral("S"), 1, {message(Role::user, QStringLiteral("v0"))});
        state->sessions = QList<ChatSession>{s};
        state->saveLocalSessions();
        QVERIFY(gate->entered.tryAcquire(1, 5000));

        // The first write is held on its thread; the UI thread's loop turns on.
        int ticks = 0;
        QTimer tick;
        tick.setInterval(1);
        connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start();
        QTRY_VERIFY(ticks >= 20);
        QVERIFY(state->sessionCacheWriting());
        QCOMPARE(state->sessionCacheWriteCount(), before);

        for (int n = 1; n <= 3; ++n) {
            state->sessions.mutate([n](QList<ChatSession> &list) {
                list.first().messages.append(message(Role::assistant, QStringLiteral("v%1").arg(n)));
            });
            state->saveLocalSessions();
        }
        gate->release.release();
        QVERIFY(gate->entered.tryAcquire(1, 5000));
        gate->release.release();
        QTRY_COMPARE(state->sessionCacheWriteCount(), before + 2);
        QTRY_VERIFY(!state->sessionCacheWriting());

        const QStringList newest{QStringLiteral("S: v0|v1|v2|v3")};
        {
            std::lock_guard lock(gate->mutex);
            QCOMPARE(gate->written.size(), 2);
            QCOMPARE(outlineOfFile(gate->written.first()), QStringList{QStringLiteral("S: v0")});
            QCOMPARE(outlineOfFile(gate->written.last()), newest);
        }
        QCOMPARE(outlineOfFile(readCache(harness)), newest);
        QCOMPARE(state->sessionCacheBytes(), QFileInfo(cachePath(harness)).size());
        QCOMPARE(QFileInfo(cachePath(harness)).permissions(),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        // Saving what is on its way or on disk writes nothing more.
        state->saveLocalSessions();
        QVERIFY(!gate->entered.tryAcquire(1, 50)); // a short window: no third write starts
        QCOMPARE(state->sessionCacheWriteCount(), before + 2);
    }

    void quitWaitsForTheCacheWriteOnItsWay()
    {
        struct Gate
        {
            QSemaphore entered;
            QSemaphore release;
        };
        const auto gate = std::make_shared<Gate>();
        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        harness.writeSessionCacheFile = [gate](const QString &path, const QList<QByteArrayView> &pieces,
                                               std::optional<QFileDevice::Permissions> permissions) {
            gate->entered.release();
            gate->release.acquire();
            return writeFileAtomically(path, pieces, permissions);
        };
        auto state = harness.make(false);
        QList<ChatSession> list;
        for (int n = 0; n < 40; ++n) {
            list.append(session(QStringLiteral("S%1").arg(n), 100 - n,
                                {message(Role::user, QString(100'000, QChar(u'a' + n % 26)))}));
        }
        state->sessions = list;
        state->saveLocalSessions();
        QVERIFY(gate->entered.tryAcquire(1, 5000));

        // Let go of the write only once quitting has begun.
        std::atomic<bool> quitting = false;
        std::thread releaser([gate, &quitting] {
            while (!quitting.load())
                std::this_thread::yield();
            gate->release.release(100);
        });
        quitting = true;
        state->shutdown();
        const bool stillWriting = state->sessionCacheWriting();
        const quint64 writes = state->sessionCacheWriteCount();
        const QByteArray onDisk = [&] {
            QFile file(harness.dataFolder() + QStringLiteral("/sessions-cache.json"));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        releaser.join();
        QVERIFY(!stillWriting);
        QCOMPARE(writes, quint64(1));
        QCOMPARE(outlineOfFile(onDisk).size(), 40);
        QCOMPARE(state->lastError(), std::nullopt);
    }

    void failedBackgroundWriteSaysWhyOnTheUIThread()
    {
        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        auto state = harness.make(false);
        state->sessions = QList<ChatSession>{session(QStringLiteral("S"), 1, {message(Role::user, QStringLiteral("a"))})};
        state->saveLocalSessions();
        const QByteArray before = readCache(harness);
        QVERIFY(!before.isEmpty());

        state->sessions.mutate([](QList<ChatSession> &list) {
            list.first().messages.append(message(Role::assistant, QString(4000, u'z')));
        });
        QString expected;
        {
            test::FileSizeLimit limit(before.size() + 100);
            QVERIFY(limit.isActive());
            state->saveLocalSessions();
            // Set by the UI thread's loop once the write ended, never before.
            QCOMPARE(state->lastError(), std::nullopt);
            QTRY_VERIFY(state->lastError().has_value());
            const auto direct = writeFileAtomically(cachePath(harness), QByteArray(before.size() + 200, 'x'));
            QVERIFY(!direct);
            // What happened first, the path of the file last.
            const QString path = QDir::toNativeSeparators(cachePath(harness));
            QString why = direct.error().text;
            why.remove(QStringLiteral(" ") + path);
            expected = QStringLiteral("Your chat history could not be saved; the previous copy on disk is kept. ") + why
                       + QStringLiteral(". File: ") + path;
        }
        QCOMPARE(*state->lastError(), expected);
        QVERIFY(state->lastError()->endsWith(cachePath(harness)));
        QCOMPARE(readCache(harness), before);
        QCOMPARE(state->sessionCacheBytes(), qint64(before.size()));
    }

    // --- launch check, compaction, clearing ------------------------------------------------------

    void launchCheckCompactsLargeCaches()
    {
        const QList<QUuid> ids{fixedId(1), fixedId(2)};
        struct Case
        {
            const char *name;
            qint64 size;
            bool tombstoned;
            std::function<void(AppState &, const QByteArray &original, const QByteArray &now)> check;
        };
        const QString alert = QStringLiteral("Local session cache is 1.0 MB. Large caches can slow typing and opening "
                                             "previous sessions. Compact to remove bulky image data, or clear to "
                                             "start fresh.");
        const QList<Case> cases{
            {"1,048,575 bytes of deleted sessions", 1048575, true,
             [](AppState &s, const QByteArray &original, const QByteArray &now) {
                 QCOMPARE(now, original); // below the threshold nothing touches it
                 QCOMPARE(s.sessionCacheLabel(), QStringLiteral("1024 KB"));
                 QCOMPARE(s.sessionCacheHealth(), SessionCacheHealth::ok);
                 QCOMPARE(s.sessionCacheAlertMessage(), std::nullopt);
             }},
            {"1,048,576 bytes of deleted sessions", 1048576, true,
             [](AppState &s, const QByteArray &, const QByteArray &now) {
                 QCOMPARE(now, QByteArray("{\"sessions\":[]}"));
                 QCOMPARE(s.sessionCacheBytes(), qint64(15));
                 QCOMPARE(s.sessionCacheLabel(), QStringLiteral("15 B"));
                 QCOMPARE(s.sessionCacheHealth(), SessionCacheHealth::healthy);
                 QCOMPARE(s.sessionCacheAlertMessage(), std::nullopt);
             }},
            {"1,048,575 bytes of history", 1048575, false,
             [](AppState &s, const QByteArray &, const QByteArray &now) {
                 QCOMPARE(now.size(), 1048575);
                 QCOMPARE(s.sessions().size(), 2);
                 QCOMPARE(s.sessionCacheAlertMessage(), std::nullopt);
             }},
            {"1,048,576 bytes of history", 1048576, false,
             [alert](AppState &s, const QByteArray &, const QByteArray &now) {
                 // Nothing to shrink: every message is kept and the user is asked.
                 QCOMPARE(now.size(), 1048576);
                 QCOMPARE(s.sessions().size(), 2);
                 QCOMPARE(s.sessions().at(1).messages.size(), 14);
                 QCOMPARE(s.sessionCacheHealth(), SessionCacheHealth::warn);
                 QCOMPARE(s.sessionCacheAlertMessage(), std::optional<QString>(alert));
             }},
        };
        for (const Case &c : cases) {
            AppStateHarness harness;
            QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
            if (c.tombstoned)
                QVERIFY(harness.settings().setStringArray(QStringLiteral("qelt.deletedSessionIDs"),
                                                          {json::uuidText(ids.at(0)), json::uuidText(ids.at(1))}));
            const QByteArray original = cacheOfSize(c.size, ids);
            writeCache(harness, original);
            auto state = harness.make(false);
            c.check(*state, original, readCache(harness));
            if (QTest::currentTestFailed()) {
                qWarning("in case: %s", c.name);
                return;
            }
        }
    }

    // Clearing or compacting while a save hangs on a slow disk: the window
    // answers meanwhile, and what the file ends with is what memory holds.
    void cacheUpkeepWaitsForASlowDiskWithoutHoldingTheWindow_data()
    {
        QTest::addColumn<bool>("clear"); // false: compact
        QTest::newRow("Clear cache") << true;
        QTest::newRow("Compact cache") << false;
    }
    void cacheUpkeepWaitsForASlowDiskWithoutHoldingTheWindow()
    {
        QFETCH(bool, clear);
        struct Gate
        {
            QSemaphore entered;
            QSemaphore release;
            std::atomic<bool> armed{false};
        };
        const auto gate = std::make_shared<Gate>();
        AppStateHarness harness;
        harness.writeSessionCacheFile = [gate](const QString &path, const QList<QByteArrayView> &pieces,
                                               std::optional<QFileDevice::Permissions> permissions) {
            if (gate->armed) {
                gate->entered.release();
                gate->release.acquire();
            }
            return writeFileAtomically(path, pieces, permissions);
        };
        listNothingToFetch(harness);
        auto state = harness.make();
        harness.finishCacheWrites();
        gate->armed = true;
        const auto letGo = qScopeGuard([gate] { gate->release.release(100); });
        const QList<ChatSession> kept{session(QStringLiteral("A"), 2, {message(Role::user, QStringLiteral("a"))})};
        state->sessions = kept;
        state->selectedSessionID = kept.first().id;
        state->saveLocalSessions();
        QVERIFY(gate->entered.tryAcquire(1, 5000));

        if (clear)
            state->clearSessionCache();
        else
            state->compactSessionCache(false);
        // Returned while the disk still holds the earlier save, and the
        // event loop runs on meanwhile.
        QVERIFY(state->sessionCacheWriting());
        bool answered = false;
        QTimer::singleShot(0, state.get(), [&answered] { answered = true; });
        QTRY_VERIFY(answered);
        const QString cleared = QStringLiteral("**Session cache cleared** — local chat history was removed. Gateway "
                                               "history may still be available after sync.");
        if (clear) {
            // Cleared in memory at once: the chat and the note are on screen.
            QCOMPARE(outline(state->sessions()), QStringList{QStringLiteral("New session: ") + cleared});
        } else {
            // The note names the size on disk: it waits for the write.
            QCOMPARE(outline(state->sessions()), QStringList{QStringLiteral("A: a")});
        }

        gate->armed = false;
        gate->release.release(100);
        QTRY_VERIFY(!state->sessionCacheWriting());
        if (clear) {
            QCOMPARE(outlineOfFile(readCache(harness)), QStringList{QStringLiteral("New session: ") + cleared});
        } else {
            QTRY_COMPARE(state->sessions().first().messages.size(), 2);
            const QString note = state->sessions().first().messages.last().content;
            QVERIFY2(note.startsWith(QStringLiteral("**Session cache compacted** — local history is now ")), qPrintable(note));
            QCOMPARE(outlineOfFile(readCache(harness)), outline(state->sessions()));
        }
        QCOMPARE(state->sessionCacheBytes(), QFileInfo(cachePath(harness)).size());
    }

    // A clear whose cleared copy cannot reach the disk still removes the
    // history file: the person asked for it to go.
    void clearingWhenTheDiskRefusesRemovesTheOldFile()
    {
        const auto refuse = std::make_shared<std::atomic<bool>>(false);
        AppStateHarness harness;
        harness.writeSessionCacheFile = [refuse](const QString &path, const QList<QByteArrayView> &pieces,
                                                 std::optional<QFileDevice::Permissions> permissions) -> Result<void> {
            if (*refuse)
                return Error::io(QStringLiteral("Could not save %1: No space left on device").arg(path));
            return writeFileAtomically(path, pieces, permissions);
        };
        listNothingToFetch(harness);
        auto state = harness.make();
        state->sessions = QList<ChatSession>{session(QStringLiteral("A"), 2, {message(Role::user, QStringLiteral("secret"))})};
        state->saveLocalSessions();
        QVERIFY(readCache(harness).contains("secret"));
        *refuse = true;

        state->clearSessionCache();
        QTRY_VERIFY(!QFile::exists(harness.dataFolder() + QStringLiteral("/sessions-cache.json")));
        QTRY_VERIFY(!state->sessionCacheWriting());
        QVERIFY(state->lastError().has_value());
    }

    void clearingLeavesOneSessionWithTheNote()
    {
        const QUuid tombstone = QUuid::createUuid();
        AppStateHarness harness;
        QVERIFY(harness.settings().setStringArray(QStringLiteral("qelt.deletedSessionIDs"), {json::uuidTextLower(tombstone)}));
        listNothingToFetch(harness);
        auto state = harness.make();
        state->sessions =
            QList<ChatSession>{session(QStringLiteral("A"), 2, {message(Role::user, QStringLiteral("a"))}),
                               session(QStringLiteral("B"), 1, {message(Role::user, QStringLiteral("b"))})};
        state->saveLocalSessions();

        state->clearSessionCache();
        const QString note = QStringLiteral("**Session cache cleared** — local chat history was removed. Gateway "
                                            "history may still be available after sync.");
        QCOMPARE(state->sessions().size(), 1);
        const ChatSession only = state->sessions().first();
        QCOMPARE(state->selectedSessionID(), std::optional<QUuid>(only.id));
        QCOMPARE(only.title, QStringLiteral("New session"));
        QCOMPARE(only.messages.size(), 1);
        QCOMPARE(only.messages.first().role, Role::assistant);
        QCOMPARE(only.messages.first().content, note);
        QCOMPARE(outlineOfFile(readCache(harness)), QStringList{QStringLiteral("New session: ") + note});
        QCOMPARE(state->sessionCacheBytes(), QFileInfo(cachePath(harness)).size());
        // Tombstones stay: a deleted session must not come back with the next sync.
        QCOMPARE(state->deletedSessionIDs, QSet<QUuid>{tombstone});
        QCOMPARE(state->defaults().stringArray(QStringLiteral("qelt.deletedSessionIDs")),
                 std::optional<QStringList>(QStringList{json::uuidTextLower(tombstone)}));
    }

    void compactingWithoutSelectionCreatesASessionForTheNote()
    {
        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        auto state = harness.make(false);
        const ChatSession a = session(
            QStringLiteral("A"), 5,
            {message(Role::user, QStringLiteral("draw")),
             message(Role::assistant,
                     QStringLiteral("![chart](data:image/png;base64,") + QString(300, u'Q') + QStringLiteral(")"))});
        state->sessions = QList<ChatSession>{a};
        state->selectedSessionID = std::nullopt;

        state->compactSessionCache(false);
        // The note waits for the compacted copy to reach the disk.
        QTRY_COMPARE(state->sessions().size(), 2);
        const ChatSession holder = state->sessions().first();
        const ChatSession compacted = state->sessions().at(1);
        QCOMPARE(state->selectedSessionID(), std::optional<QUuid>(holder.id));
        QCOMPARE(compacted.id, a.id);
        QCOMPARE(messageIdsOf(compacted), messageIdsOf(a));
        QCOMPARE(compacted.messages.at(1).content, QStringLiteral("![Generated image](omitted-from-context)"));
        // The note names the size the compacted history had on disk.
        const qint64 compactedSize = sessioncache::encode(std::nullopt, {compacted}).size();
        QCOMPARE(outline({holder}),
                 QStringList{QStringLiteral("New session: **Session cache compacted** — local history is now ")
                             + AppState::formatSessionCacheSize(compactedSize) + u'.'});
        QCOMPARE(outlineOfFile(readCache(harness)), outline(state->sessions()));
    }

    // --- gateway history at start-up -----------------------------------------------------------

    void productionWaitsBeforeAskingForTheListAgain()
    {
        const Collaborators defaults;
        QCOMPARE(qint64(defaults.sessionRetryPause.count()), qint64(350));
    }

    void emptyOrFailingListIsTriedEightTimes_data()
    {
        QTest::addColumn<int>("status"); // 0: nobody listens at the gateway's address
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty list") << 200 << QByteArray("[]");
        QTest::newRow("HTTP 500") << 500 << QByteArray("{\"detail\":\"boom\"}");
        QTest::newRow("not a list") << 200 << QByteArray("{\"sessions\":[]}");
        QTest::newRow("connection refused") << 0 << QByteArray();
    }
    void emptyOrFailingListIsTriedEightTimes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);

        const ChatSession a = session(QStringLiteral("A"), 2, {message(Role::user, QStringLiteral("a"))});
        const ChatSession b = session(QStringLiteral("B"), 1, {message(Role::user, QStringLiteral("b"))});
        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        writeCache(harness, cacheFile({sessionJson(a), sessionJson(b)}, json::uuidText(b.id)));
        if (status == 0) {
            QVERIFY(harness.settings().setBool(QStringLiteral("qelt.soloMode"), false));
            QVERIFY(harness.settings().setString(QStringLiteral("qelt.gatewayURL"), refusedURL()));
        } else {
            harness.gateway.reply("GET", "/v1/sessions", status, body);
        }
        auto state = harness.make(false);
        // Counted at the client, so attempts that reach no gateway count too.
        int listAttempts = 0;
        QObject::connect(state->client().network(), &QNetworkAccessManager::finished, state.get(),
                         [&listAttempts](QNetworkReply *reply) {
                             if (reply->operation() == QNetworkAccessManager::GetOperation
                                 && reply->url().path() == QStringLiteral("/v1/sessions"))
                                 ++listAttempts;
                         });
        QSignalSpy started(state.get(), &AppState::bootstrapFinished);
        QVERIFY(started.wait(20000));

        QCOMPARE(listAttempts, 8);
        QCOMPARE(requestLines(harness.gateway), status ? QStringList(8, QStringLiteral("GET /v1/sessions")) : QStringList());
        QCOMPARE(state->sessions(), (QList<ChatSession>{a, b}));
        QCOMPARE(state->selectedSessionID(), std::optional<QUuid>(b.id));
        QCOMPARE(state->lastError(), std::nullopt);
    }

    void startUpFetchesAtMostFortyAndSkipsWhatItCannotUse()
    {
        const QUuid tombstone = fixedId(1);
        const QUuid missing = fixedId(2);
        const QUuid local41 = fixedId(41);
        QList<QUuid> fetchable;
        for (int i = 3; i < 40; ++i)
            fetchable.append(fixedId(i));

        QJsonArray list{summary(QStringLiteral("not-a-uuid")), summary(json::uuidText(tombstone)), summary(json::uuidTextLower(missing))};
        QStringList expectedRequests{QStringLiteral("GET /v1/sessions"),
                                     QStringLiteral("GET /v1/sessions/") + json::uuidTextLower(missing)};
        AppStateHarness harness;
        for (qsizetype i = 0; i < fetchable.size(); ++i) {
            // Listed ids are used as given; the first one comes in upper case.
            const QString listed = i == 0 ? json::uuidText(fetchable.at(i)) : json::uuidTextLower(fetchable.at(i));
            list.append(summary(listed));
            expectedRequests.append(QStringLiteral("GET /v1/sessions/") + listed);
            harness.gateway.replyJson("GET", "/v1/sessions/" + listed.toLatin1(), 200,
                                      sessionDetail(listed, QStringLiteral("G%1").arg(i), kNewYear,
                                                    {{QStringLiteral("user"), QStringLiteral("g%1").arg(i)}}));
        }
        list.append(summary(json::uuidTextLower(local41)));
        QCOMPARE(list.size(), 41);
        harness.gateway.replyJson("GET", "/v1/sessions", 200, list);

        const ChatSession kept = session(QStringLiteral("local"), 1, {message(Role::user, QStringLiteral("mine"))},
                                         local41);
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        QVERIFY(harness.settings().setStringArray(QStringLiteral("qelt.deletedSessionIDs"), {json::uuidText(tombstone)}));
        writeCache(harness, cacheFile({sessionJson(kept)}));
        auto state = harness.make();

        // The listed tombstone's delete is retried meanwhile, sooner or later: only the reads count here.
        QCOMPARE(requestLines(harness.gateway).filter(QRegularExpression(QStringLiteral("^GET "))), expectedRequests);
        QCOMPARE(state->sessions().size(), fetchable.size() + 1);
        for (const QUuid &id : fetchable)
            QVERIFY(find(*state, id).has_value());
        QCOMPARE(find(*state, local41), std::optional<ChatSession>(kept)); // the 41st is neither fetched nor lost
        QVERIFY(!find(*state, tombstone));
        QVERIFY(!find(*state, missing));
        QCOMPARE(outlineOfFile(readCache(harness)), outline(state->sessions()));
    }

    void fetchedSessionsAreConvertedAndMerged()
    {
        AppStateHarness harness;
        *harness.clock = QDateTime(QDate(2031, 5, 6), QTime(7, 8, 9), Qt::UTC);
        const QUuid roles = fixedId(1), plainDate = fixedId(2), badDate = fixedId(3), richer = fixedId(4),
                    poorer = fixedId(5);

        QList<ChatMessage> five;
        for (int i = 0; i < 5; ++i)
            five.append(message(i % 2 ? Role::assistant : Role::user, QStringLiteral("local %1").arg(i)));
        QList<ChatMessage> six = five;
        six.append(message(Role::assistant, QStringLiteral("local 5")));
        const ChatSession localFive = session(QStringLiteral("five here"), 10, five, richer);
        const ChatSession localSix = session(QStringLiteral("six here"), 11, six, poorer);
        QList<QPair<QString, QString>> gatewaySix, gatewayFive;
        for (int i = 0; i < 6; ++i)
            gatewaySix.append(
                {i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"), QStringLiteral("gw %1").arg(i)});
        gatewayFive = gatewaySix.mid(0, 5);

        const QString user = QStringLiteral("user");
        const QList<QPair<QUuid, QJsonObject>> details{
            {roles, sessionDetail(json::uuidTextLower(roles), QStringLiteral("roles"), QStringLiteral("2024-02-01T08:00:00.250Z"),
                                  {{user, QStringLiteral("q")},
                                   {QStringLiteral("tool"), QStringLiteral("t")},
                                   {QStringLiteral("assistant"), QStringLiteral("a")},
                                   {QStringLiteral("system"), QStringLiteral("s")}})},
            {plainDate, sessionDetail(json::uuidTextLower(plainDate), QStringLiteral("plain date"),
                                      QStringLiteral("2024-03-01T10:00:00Z"), {{user, QStringLiteral("p")}})},
            {badDate, sessionDetail(json::uuidTextLower(badDate), QStringLiteral("bad date"), QStringLiteral("last Tuesday"),
                                    {{user, QStringLiteral("d")}})},
            {richer, sessionDetail(json::uuidTextLower(richer), QStringLiteral("six there"), QStringLiteral("2020-01-01T00:00:00Z"),
                                   gatewaySix)},
            {poorer, sessionDetail(json::uuidTextLower(poorer), QStringLiteral("five there"), QStringLiteral("2030-01-01T00:00:00Z"),
                                   gatewayFive)},
        };
        QJsonArray list;
        for (const auto &[id, body] : details) {
            list.append(summary(json::uuidTextLower(id)));
            harness.gateway.replyJson("GET", "/v1/sessions/" + json::uuidTextLower(id).toLatin1(), 200, body);
        }
        harness.gateway.replyJson("GET", "/v1/sessions", 200, list);
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        writeCache(harness, cacheFile({sessionJson(localSix), sessionJson(localFive)}, json::uuidText(richer)));
        auto state = harness.make();

        const auto at = [](int y, int mo, int d, int h, int mi, int s, int ms = 0) {
            return referenceSecondsFrom(QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC));
        };
        // An unreadable date reads as now and sorts first; the rest newest first.
        QCOMPARE(idsOf(state->sessions()), (QList<QUuid>{badDate, plainDate, roles, richer, poorer}));
        QCOMPARE(find(*state, badDate)->updatedAt, referenceSecondsFrom(*harness.clock));
        QCOMPARE(find(*state, plainDate)->updatedAt, at(2024, 3, 1, 10, 0, 0));
        QCOMPARE(find(*state, roles)->updatedAt, at(2024, 2, 1, 8, 0, 0, 250));
        QCOMPARE(outline({*find(*state, roles)}), QStringList{QStringLiteral("roles: q|a|s")});
        // More messages win, whichever side has them.
        QCOMPARE(find(*state, richer)->title, QStringLiteral("six there"));
        QCOMPARE(find(*state, richer)->messages.size(), 6);
        QCOMPARE(find(*state, poorer), std::optional<ChatSession>(localSix));
        QCOMPARE(state->selectedSessionID(), std::optional<QUuid>(richer));
        QCOMPARE(outlineOfFile(readCache(harness)), outline(state->sessions()));
    }

    void selectionIsRestoredOnlyWhenTheUserLeftItAlone_data()
    {
        QTest::addColumn<bool>("userChoosesMeanwhile");
        QTest::newRow("left alone") << false;
        QTest::newRow("another session chosen during the load") << true;
    }
    void selectionIsRestoredOnlyWhenTheUserLeftItAlone()
    {
        QFETCH(bool, userChoosesMeanwhile);

        const ChatSession a = session(QStringLiteral("A"), 1, {message(Role::user, QStringLiteral("a"))});
        const ChatSession b = session(QStringLiteral("B"), 2, {message(Role::user, QStringLiteral("b"))});
        const QUuid remote = QUuid::createUuid();
        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        writeCache(harness, cacheFile({sessionJson(b), sessionJson(a)}, json::uuidText(a.id)));
        harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray{summary(json::uuidTextLower(remote))});
        std::optional<FakeGateway::Responder> held;
        harness.gateway.on("GET", "/v1/sessions/" + json::uuidTextLower(remote).toLatin1(),
                           [&held](const FakeGateway::Request &, FakeGateway::Responder &r) { held = r; });

        auto state = harness.make(false);
        QSignalSpy finished(state.get(), &AppState::bootstrapFinished);
        QTRY_VERIFY(held.has_value());
        QCOMPARE(state->selectedSessionID(), std::optional<QUuid>(a.id));
        if (userChoosesMeanwhile)
            state->selectedSessionID = b.id;
        held->sendJson(200, sessionDetail(json::uuidTextLower(remote), QStringLiteral("R"), QStringLiteral("2099-01-01T00:00:00Z"),
                                          {{QStringLiteral("user"), QStringLiteral("r")}}));
        QVERIFY(finished.wait(20000));

        QCOMPARE(idsOf(state->sessions()), (QList<QUuid>{remote, b.id, a.id}));
        QCOMPARE(state->selectedSessionID(), std::optional<QUuid>(userChoosesMeanwhile ? b.id : a.id));
    }

    // A send in the first seconds, while start-up still waits for the
    // gateway's chats: the chat sent from stays on screen, whether its reply
    // is still streaming or already done, and nothing of it is lost.
    void aSendDuringStartUpStaysOnScreen_data()
    {
        QTest::addColumn<bool>("replyDone");
        QTest::newRow("while the reply streams") << false;
        QTest::newRow("just after the reply") << true;
    }
    void aSendDuringStartUpStaysOnScreen()
    {
        QFETCH(bool, replyDone);
        const ChatSession older = session(QStringLiteral("Older"), 1, {message(Role::user, QStringLiteral("o"))});
        AppStateHarness harness;
        writeCache(harness, cacheFile({sessionJson(older)}));
        const test::Held lists = test::hold(harness.gateway, "GET", "/v1/sessions");
        const test::Held streams = test::hold(harness.gateway, "POST", "/v1/chat/stream");
        const auto sse = [](const QByteArray &event, const QJsonObject &data) {
            return FakeGateway::sse(event, QJsonDocument(data).toJson(QJsonDocument::Compact));
        };
        const QByteArray reply = sse("token", {{QStringLiteral("content"), QStringLiteral("an answer")}})
                                 + sse("done", {{QStringLiteral("model"), QStringLiteral("acme/replier")},
                                                {QStringLiteral("session_id"), QString()},
                                                {QStringLiteral("cached"), false},
                                                {QStringLiteral("cost_usd"), 0.001},
                                                {QStringLiteral("input_tokens"), 10},
                                                {QStringLiteral("output_tokens"), 5}});

        auto state = harness.make(false);
        QSignalSpy finished(state.get(), &AppState::bootstrapFinished);
        // Creation opened a chat to type in.
        const std::optional<QUuid> opened = state->selectedSessionID();
        QVERIFY(opened && *opened != older.id);
        QTRY_VERIFY_WITH_TIMEOUT(!lists->isEmpty(), 20000);

        PreviewResponse analysis;
        analysis.recommendedModel = QStringLiteral("acme/recommended");
        state->preview = analysis;
        state->analysisStatus = AnalysisStatus::ready();
        state->draft = QStringLiteral("first question");
        state->send();
        QTRY_VERIFY_WITH_TIMEOUT(!streams->isEmpty(), 20000);
        if (replyDone) {
            streams->first().stream(200, {{reply, 0}});
            QTRY_VERIFY_WITH_TIMEOUT(!state->isSending(), 20000);
        }
        lists->first().sendJson(200, QJsonArray{summary(QStringLiteral("not-a-session"))});
        QVERIFY(finished.wait(20000));

        QCOMPARE(state->selectedSessionID(), opened);
        // No empty chat was opened over it.
        QCOMPARE(state->sessions().size(), 2);
        QCOMPARE(state->sessions().first().id, *opened);
        if (!replyDone) {
            streams->first().stream(200, {{reply, 0}});
            QTRY_VERIFY_WITH_TIMEOUT(!state->isSending(), 20000);
        }
        QCOMPARE(state->selectedSessionID(), opened);
        const ChatSession sent = *find(*state, *opened);
        QCOMPARE(sent.messages.size(), 2);
        QCOMPARE(sent.messages.first().content, QStringLiteral("first question"));
        QVERIFY(sent.messages.last().content.startsWith(QStringLiteral("an answer")));
    }

    void sessionDeletedDuringTheLoadStaysGone()
    {
        const ChatSession gone = session(QStringLiteral("gone"), 2, {message(Role::user, QStringLiteral("x"))});
        const ChatSession stays = session(QStringLiteral("stays"), 1, {message(Role::user, QStringLiteral("y"))});
        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        writeCache(harness, cacheFile({sessionJson(gone), sessionJson(stays)}, json::uuidText(gone.id)));
        harness.gateway.replyJson("GET", "/v1/sessions", 200,
                                  QJsonArray{summary(json::uuidTextLower(gone.id)), summary(json::uuidTextLower(stays.id))});
        harness.gateway.replyJson("GET", "/v1/sessions/" + json::uuidTextLower(gone.id).toLatin1(), 200,
                                  sessionDetail(json::uuidTextLower(gone.id), QStringLiteral("gone"), kNewYear,
                                                {{QStringLiteral("user"), QStringLiteral("x")},
                                                 {QStringLiteral("assistant"), QStringLiteral("more")}}));
        std::optional<FakeGateway::Responder> held;
        harness.gateway.on("GET", "/v1/sessions/" + json::uuidTextLower(stays.id).toLatin1(),
                           [&held](const FakeGateway::Request &, FakeGateway::Responder &r) { held = r; });

        auto state = harness.make(false);
        QSignalSpy finished(state.get(), &AppState::bootstrapFinished);
        QTRY_VERIFY(held.has_value());
        state->deleteSession(gone.id); // the gateway's copy is already fetched
        held->sendJson(200, sessionDetail(json::uuidTextLower(stays.id), QStringLiteral("stays"), kNewYear,
                                          {{QStringLiteral("user"), QStringLiteral("y")}}));
        QVERIFY(finished.wait(20000));

        QCOMPARE(idsOf(state->sessions()), QList<QUuid>{stays.id});
        QCOMPARE(state->selectedSessionID(), std::optional<QUuid>(stays.id));
        QVERIFY(!readCache(harness).contains(json::uuidText(gone.id).toLatin1()));
    }

    // --- clears, deletes and restored sessions against a failing gateway ----------------------------

    void aClearOutlivesAFailedRequest_data()
    {
        QTest::addColumn<bool>("quitFirst"); // false: the gateway refuses the empty copy
        QTest::addColumn<bool>("settingsUnwritable");
        QTest::newRow("cleared while the gateway refuses") << false << false;
        QTest::newRow("cleared, then quit before the upload") << true << false;
        QTest::newRow("cleared while the gateway refuses and the settings cannot be saved") << false << true;
    }
    void aClearOutlivesAFailedRequest()
    {
        QFETCH(bool, quitFirst);
        QFETCH(bool, settingsUnwritable);

        const QUuid id = fixedId(7);
        const QString idText = json::uuidTextLower(id);
        AppStateHarness harness;
        listNothingToFetch(harness);
        harness.gateway.reply("PUT", "/v1/sessions", 503, "{\"detail\":\"busy\"}");
        auto state = harness.make();
        state->sessions = QList<ChatSession>{session(QStringLiteral("Secret plan"), 5,
                                                     {message(Role::user, QStringLiteral("the plan")),
                                                      message(Role::assistant, QStringLiteral("step one"))},
                                                     id)};
        state->selectedSessionID = id;
        // The gateway has the chat: it took an upload of it.
        harness.gateway.replyJson("PUT", "/v1/sessions", 200, QJsonObject{});
        QCoro::waitFor(state->persistSelectedSession());
        harness.gateway.reply("PUT", "/v1/sessions", 503, "{\"detail\":\"busy\"}");
        harness.gateway.clearRequests();
        if (settingsUnwritable) {
            // A file where the settings folder was: no write of the settings succeeds.
            const QString folder = QFileInfo(harness.settingsPath()).absolutePath();
            QVERIFY(QDir(folder).removeRecursively());
            QVERIFY(writeFileAtomically(folder, "not a folder"));
        }

        state->clearCurrentTranscript();
        QVERIFY(find(*state, id)->messages.isEmpty());
        if (quitFirst) {
            QCOMPARE(requestLines(harness.gateway), QStringList());
        } else {
            // Told once, and the clear is remembered.
            QTRY_VERIFY_WITH_TIMEOUT(state->lastError().has_value(), 20000);
            QVERIFY(state->lastError()->contains(QStringLiteral("Secret plan")));
            QCOMPARE(requestLines(harness.gateway), QStringList{QStringLiteral("PUT /v1/sessions")});
        }
        if (settingsUnwritable) {
            // Only this run remembers the clear: nothing promises more.
            QVERIFY(!state->lastError()->contains(QStringLiteral("keeps it from coming back")));
            QVERIFY(state->lastError()->contains(QStringLiteral("the chat comes back. Use /clear again")));
            QVERIFY(state->storageAlertMessage().value_or(QString()).contains(QStringLiteral("cleared sessions")));
            QVERIFY(state->clearedSessionIDs.contains(id));
            return;
        }
        if (!quitFirst)
            QVERIFY(state->lastError()->contains(QStringLiteral("keeps it from coming back")));
        state->shutdown();
        state.reset();

        // The gateway still lists the old copy; now it takes the empty one.
        QJsonValue sent;
        harness.gateway.on("PUT", "/v1/sessions", [&sent](const FakeGateway::Request &request, FakeGateway::Responder &r) {
            sent = request.json();
            r.sendJson(200, sessionDetail(QStringLiteral("x"), QStringLiteral("x"), QString(), {}));
        });
        QJsonObject listed = summary(idText);
        listed.insert(QStringLiteral("title"), QStringLiteral("Secret plan"));
        harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray{listed});
        harness.gateway.replyJson("GET", "/v1/sessions/" + idText.toLatin1(), 200,
                                  sessionDetail(idText, QStringLiteral("Secret plan"), kNewYear,
                                                {{QStringLiteral("user"), QStringLiteral("the plan")},
                                                 {QStringLiteral("assistant"), QStringLiteral("step one")}}));
        state = harness.make();
        const auto after = find(*state, id);
        QVERIFY(!after || after->messages.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(sent.isObject(), 20000);
        QCOMPARE(sent.toObject().value(QStringLiteral("id")).toString(), idText);
        QCOMPARE(sent.toObject().value(QStringLiteral("title")).toString(), QStringLiteral("Secret plan"));
        QCOMPARE(sent.toObject().value(QStringLiteral("messages")).toArray(), QJsonArray());
        // Taken: nothing is pending any more.
        QTRY_VERIFY_WITH_TIMEOUT(state->clearedSessionIDs.isEmpty(), 20000);
        QCOMPARE(state->defaults().stringArray(QStringLiteral("qelt.clearedSessionIDs")).value_or(QStringList{QStringLiteral("?")}),
                 QStringList());
        QVERIFY(!readCache(harness).contains("the plan"));
    }

    void aRefusedDeleteIsSentAgainUntilDoneOrGone()
    {
        const ChatSession gone = session(QStringLiteral("gone"), 1, {message(Role::user, QStringLiteral("x"))}, fixedId(8));
        const QString idText = json::uuidTextLower(gone.id);
        const QByteArray path = "/v1/sessions/" + idText.toLatin1();
        const QString deleteLine = QStringLiteral("DELETE /v1/sessions/") + idText;
        AppStateHarness harness;
        listNothingToFetch(harness);
        auto state = harness.make();
        state->sessions = QList<ChatSession>{gone};
        state->selectedSessionID = gone.id;
        harness.gateway.reply("DELETE", path, 503, "{\"detail\":\"busy\"}");
        QCoro::waitFor(state->deleteSession(gone.id));
        QVERIFY(state->lastError().has_value());

        // Every list that still names it sends the delete again, while refused too.
        harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray{summary(idText)});
        for (int round = 0; round < 2; ++round) {
            harness.gateway.clearRequests();
            QCoro::waitFor(state->loadSessions(1));
            QTRY_COMPARE_WITH_TIMEOUT(requestLines(harness.gateway),
                                      (QStringList{QStringLiteral("GET /v1/sessions"), deleteLine}), 20000);
        }
        QVERIFY(!find(*state, gone.id));

        // A 404 ends it: the gateway has nothing left to delete.
        harness.gateway.reply("DELETE", path, 404, "{\"detail\":\"Not Found\"}");
        harness.gateway.clearRequests();
        QCoro::waitFor(state->loadSessions(1));
        QTRY_COMPARE_WITH_TIMEOUT(requestLines(harness.gateway).size(), 2, 20000);
        harness.gateway.clearRequests();
        QCoro::waitFor(state->loadSessions(1));
        QTest::qWait(100); // room for a delete that should not come
        QCOMPARE(requestLines(harness.gateway), QStringList{QStringLiteral("GET /v1/sessions")});
        QVERIFY(state->deletedSessionIDs.contains(gone.id));
    }

    // --- a clear against crashes and a full disk; uploads and deletes in order -----------------------

    // QELT killed at each write of a /clear: a fresh start on what reached
    // disk either keeps the clear (the gateway gets the empty copy) or has
    // the chat as it was (nothing old goes up as new); never the emptied file
    // without its record, which would merge the gateway's old copy back.
    void aClearSurvivesACrashAtEachWrite_data()
    {
        QTest::addColumn<bool>("transcriptWritten");
        QTest::newRow("killed before the emptied transcript reaches disk") << false;
        QTest::newRow("killed right after it reaches disk") << true;
    }
    void aClearSurvivesACrashAtEachWrite()
    {
        QFETCH(bool, transcriptWritten);
        const QUuid id = fixedId(21);
        const QString idText = json::uuidTextLower(id);
        const QJsonObject old = sessionDetail(idText, QStringLiteral("Secret plan"), kNewYear,
                                              {{QStringLiteral("user"), QStringLiteral("the plan")},
                                               {QStringLiteral("assistant"), QStringLiteral("step one")}});
        const auto serve = [&](AppStateHarness &harness, QList<QJsonObject> *puts) {
            harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray{summary(idText)});
            harness.gateway.replyJson("GET", "/v1/sessions/" + idText.toLatin1(), 200, old);
            harness.gateway.on("PUT", "/v1/sessions", [puts](const FakeGateway::Request &request, FakeGateway::Responder &r) {
                puts->append(request.json().toObject());
                r.sendJson(200, QJsonObject{});
            });
        };
        // The files as they are right before and right after the write of the emptied transcript.
        struct Disk
        {
            std::mutex mutex;
            bool taken = false;
            QByteArray settings[2];
            QByteArray cache[2];
        };
        const auto disk = std::make_shared<Disk>();
        AppStateHarness harness;
        const QString settingsPath = harness.settingsPath();
        const auto readAll = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        harness.writeSessionCacheFile = [disk, settingsPath, readAll](const QString &path, const QList<QByteArrayView> &pieces,
                                                                      std::optional<QFileDevice::Permissions> permissions) {
            QByteArray bytes;
            for (const QByteArrayView piece : pieces)
                bytes.append(piece);
            std::lock_guard lock(disk->mutex);
            if (disk->taken || bytes.contains("the plan") || !bytes.contains("Secret plan"))
                return writeFileAtomically(path, pieces, permissions);
            disk->taken = true;
            disk->settings[0] = readAll(settingsPath);
            disk->cache[0] = readAll(path);
            auto written = writeFileAtomically(path, pieces, permissions);
            disk->settings[1] = readAll(settingsPath);
            disk->cache[1] = readAll(path);
            return written;
        };
        QList<QJsonObject> puts;
        serve(harness, &puts);
        auto state = harness.make();
        QVERIFY(find(*state, id));
        state->selectedSessionID = id;
        state->clearCurrentTranscript();
        QTRY_VERIFY_WITH_TIMEOUT([&] { std::lock_guard lock(disk->mutex); return disk->taken; }(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(puts.size(), 1, 20000); // the gateway's copy only after the disk's
        QByteArray settings;
        QByteArray cache;
        {
            std::lock_guard lock(disk->mutex);
            settings = disk->settings[transcriptWritten ? 1 : 0];
            cache = disk->cache[transcriptWritten ? 1 : 0];
        }
        state->shutdown();
        state.reset();
        // The record is on disk before the emptied transcript.
        QVERIFY2(settings.contains(idText.toLatin1()), settings.constData());

        AppStateHarness next;
        QVERIFY(QDir().mkpath(QFileInfo(next.settingsPath()).absolutePath()));
        QVERIFY(writeFileAtomically(next.settingsPath(), settings));
        QVERIFY(QDir().mkpath(next.dataFolder()));
        QVERIFY(writeFileAtomically(next.dataFolder() + QStringLiteral("/sessions-cache.json"), cache));
        QList<QJsonObject> putsAfter;
        serve(next, &putsAfter);
        state = next.make();
        const auto after = find(*state, id);
        QVERIFY(after);
        if (transcriptWritten) {
            QVERIFY(after->messages.isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(putsAfter.size(), 1, 20000);
            QCOMPARE(putsAfter.first().value(QStringLiteral("messages")).toArray(), QJsonArray());
            QTRY_VERIFY_WITH_TIMEOUT(state->clearedSessionIDs.isEmpty(), 20000);
        } else {
            // The clear did not reach disk: the chat is as it was, and its
            // old messages do not replace the gateway's copy as new ones.
            QCOMPARE(outline({*after}), QStringList{QStringLiteral("Secret plan: the plan|step one")});
            QVERIFY(state->clearedSessionIDs.isEmpty());
            QCOMPARE(state->defaults().stringArray(QStringLiteral("qelt.clearedSessionIDs")).value_or(QStringList()),
                     QStringList());
            QTest::qWait(100); // room for an upload that must not come
            QCOMPARE(putsAfter, QList<QJsonObject>());
        }
    }

    // The upload of a /clear waits for its emptied transcript to reach disk
    // without holding the window; whatever the user does meanwhile, nothing
    // older than it reaches the disk or the gateway.
    void aClearWaitsForItsWriteWithoutHoldingTheWindow_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("nothing") << QStringLiteral("nothing");
        QTest::newRow("Stop") << QStringLiteral("stop");
        QTest::newRow("a new chat") << QStringLiteral("new chat");
        QTest::newRow("a sync") << QStringLiteral("sync");
        QTest::newRow("the chat deleted") << QStringLiteral("delete");
        QTest::newRow("quit") << QStringLiteral("quit");
    }
    void aClearWaitsForItsWriteWithoutHoldingTheWindow()
    {
        QFETCH(QString, meanwhile);
        struct Gate
        {
            QSemaphore entered;
            QSemaphore release;
            std::atomic<bool> armed{false};
        };
        const auto gate = std::make_shared<Gate>();
        const QUuid id = fixedId(26);
        const QString idText = json::uuidTextLower(id);
        AppStateHarness harness;
        harness.writeSessionCacheFile = [gate](const QString &path, const QList<QByteArrayView> &pieces,
                                               std::optional<QFileDevice::Permissions> permissions) {
            if (gate->armed.exchange(false)) {
                gate->entered.release();
                gate->release.acquire();
            }
            return writeFileAtomically(path, pieces, permissions);
        };
        harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray{summary(idText)});
        harness.gateway.replyJson("GET", "/v1/sessions/" + idText.toLatin1(), 200,
                                  sessionDetail(idText, QStringLiteral("Secret plan"), kNewYear,
                                                {{QStringLiteral("user"), QStringLiteral("the plan")},
                                                 {QStringLiteral("assistant"), QStringLiteral("step one")}}));
        harness.gateway.replyJson("DELETE", "/v1/sessions/" + idText.toLatin1(), 200, QJsonObject{});
        QList<QJsonObject> puts;
        harness.gateway.on("PUT", "/v1/sessions", [&puts](const FakeGateway::Request &request, FakeGateway::Responder &r) {
            puts.append(request.json().toObject());
            r.sendJson(200, QJsonObject{});
        });
        auto state = harness.make();
        QVERIFY(find(*state, id));
        state->selectedSessionID = id;
        harness.finishCacheWrites();
        gate->armed = true;
        const auto letGo = qScopeGuard([gate] { gate->release.release(100); });

        state->clearCurrentTranscript();
        QVERIFY(gate->entered.tryAcquire(1, 5000));
        // The emptied transcript is held on the writer's thread: the window's loop turns on.
        int ticks = 0;
        QTimer tick;
        tick.setInterval(1);
        connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start();
        QTRY_VERIFY(ticks >= 20);
        QCOMPARE(puts, QList<QJsonObject>());

        if (meanwhile == u"stop") {
            state->stopGeneration();
        } else if (meanwhile == u"new chat") {
            state->createSession();
        } else if (meanwhile == u"sync") {
            state->loadSessions(1);
        } else if (meanwhile == u"delete") {
            state->deleteSession(id);
        } else if (meanwhile == u"quit") {
            // The write is let go only once quitting has begun.
            std::atomic<bool> quitting = false;
            std::thread releaser([gate, &quitting] {
                while (!quitting.load())
                    std::this_thread::yield();
                gate->release.release(100);
            });
            quitting = true;
            state->shutdown();
            releaser.join();
        }
        gate->release.release(100);

        if (meanwhile == u"delete") {
            QTRY_COMPARE_WITH_TIMEOUT(countOf(harness.gateway, "DELETE", "/v1/sessions/" + idText.toLatin1()), 1, 20000);
        } else if (meanwhile != u"quit") {
            QTRY_VERIFY_WITH_TIMEOUT(!puts.isEmpty(), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(!state->clearedSessionIDs.contains(id), 20000);
        }
        QTest::qWait(100); // room for an upload that must not come
        for (const QJsonObject &put : std::as_const(puts)) {
            QCOMPARE(put.value(QStringLiteral("id")).toString(), idText);
            QCOMPARE(put.value(QStringLiteral("messages")).toArray(), QJsonArray());
        }
        if (meanwhile == u"delete")
            QCOMPARE(puts, QList<QJsonObject>());
        harness.finishCacheWrites();
        const QByteArray cache = readCache(harness);
        QVERIFY(!cache.isEmpty());
        QVERIFY(!cache.contains("the plan"));
        if (meanwhile != u"delete" && meanwhile != u"quit")
            QVERIFY(find(*state, id)->messages.isEmpty());
    }

    // The disk is full: the emptied transcript is not saved, so nothing
    // promises the clear, the gateway's copy is left alone, and the next
    // start neither shows the clear as kept nor uploads the old messages as new.
    void aClearThatCannotBeSavedPromisesNothing()
    {
        const QUuid id = fixedId(22);
        const QString idText = json::uuidTextLower(id);
        AppStateHarness harness;
        const auto full = std::make_shared<std::atomic<bool>>(false);
        harness.writeSessionCacheFile = [full](const QString &path, const QList<QByteArrayView> &pieces,
                                               std::optional<QFileDevice::Permissions> permissions) -> Result<void> {
            if (*full)
                return Error::io(QStringLiteral("Could not save %1: No space left on device").arg(path));
            return writeFileAtomically(path, pieces, permissions);
        };
        harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray{summary(idText)});
        harness.gateway.replyJson("GET", "/v1/sessions/" + idText.toLatin1(), 200,
                                  sessionDetail(idText, QStringLiteral("Secret plan"), kNewYear,
                                                {{QStringLiteral("user"), QStringLiteral("the plan")},
                                                 {QStringLiteral("assistant"), QStringLiteral("step one")}}));
        QList<QJsonObject> puts;
        harness.gateway.on("PUT", "/v1/sessions", [&puts](const FakeGateway::Request &request, FakeGateway::Responder &r) {
            puts.append(request.json().toObject());
            r.sendJson(503, QJsonObject{{QStringLiteral("detail"), QStringLiteral("busy")}});
        });
        auto state = harness.make();
        QVERIFY(find(*state, id));
        state->selectedSessionID = id;
        harness.finishCacheWrites(); // the restored chat is on disk
        *full = true;

        state->clearCurrentTranscript();
        QVERIFY(find(*state, id)->messages.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(state->lastError().value_or(QString()).contains(QStringLiteral("is not kept")), 20000);
        const QString told = *state->lastError();
        QVERIFY2(told.contains(QStringLiteral("No space left on device")), qPrintable(told));
        QVERIFY2(told.contains(QStringLiteral("\u201cSecret plan\u201d")), qPrintable(told));
        // What happened leads, the file comes last: a cut line still says it.
        QVERIFY2(told.startsWith(QStringLiteral("The clear of \u201cSecret plan\u201d is not kept")), qPrintable(told));
        QVERIFY2(told.endsWith(QStringLiteral("File: ") + cachePath(harness)), qPrintable(told));
        // A sync does not empty the gateway's copy while this disk still holds the old one.
        QCoro::waitFor(state->loadSessions(1));
        QTest::qWait(100); // room for an upload that must not come
        QCOMPARE(puts, QList<QJsonObject>());
        QVERIFY(!state->lastError().value_or(QString()).contains(QStringLiteral("keeps it from coming back")));
        state->shutdown();
        state.reset();

        *full = false;
        state = harness.make();
        const auto after = find(*state, id);
        QVERIFY(after);
        QCOMPARE(outline({*after}), QStringList{QStringLiteral("Secret plan: the plan|step one")});
        QVERIFY(state->clearedSessionIDs.isEmpty());
        QTest::qWait(100); // room for an upload that must not come
        QCOMPARE(puts, QList<QJsonObject>());
    }

    // A clear goes to the gateway only for a chat it has; one it never had
    // would come back as an empty chat at every start.
    // A list that does not name the chat (it names only the first ones, or
    // did not answer) says nothing: the chat's own detail decides whether the
    // gateway's copy is emptied, and a clear nothing answers for waits, told once.
    void aClearGoesOnlyToAChatTheGatewayHas_data()
    {
        QTest::addColumn<int>("listStatus");   // the session list's answer
        QTest::addColumn<bool>("listed");      // the list names the chat
        QTest::addColumn<int>("detailStatus"); // the chat's detail; 0 not asked
        QTest::addColumn<bool>("emptied");     // the empty copy goes up
        QTest::addColumn<bool>("waits");       // the clear stays pending, told
        QTest::newRow("the gateway lists the chat") << 200 << true << 0 << true << false;
        QTest::newRow("beyond the list, the detail answers 200") << 200 << false << 200 << true << false;
        QTest::newRow("beyond the list, the detail answers 404") << 200 << false << 404 << false << false;
        QTest::newRow("beyond the list, the detail fails") << 200 << false << 503 << false << true;
        QTest::newRow("the list fails, the detail answers 200") << 503 << false << 200 << true << false;
        QTest::newRow("the list fails, the detail answers 404") << 503 << false << 404 << false << false;
        QTest::newRow("neither answers") << 503 << false << 503 << false << true;
    }
    void aClearGoesOnlyToAChatTheGatewayHas()
    {
        QFETCH(int, listStatus);
        QFETCH(bool, listed);
        QFETCH(int, detailStatus);
        QFETCH(bool, emptied);
        QFETCH(bool, waits);
        const ChatSession local = session(QStringLiteral("Local only"), 3,
                                          {message(Role::user, QStringLiteral("/help")),
                                           message(Role::assistant, QStringLiteral("**QELT commands**"))},
                                          fixedId(23));
        const QString idText = json::uuidTextLower(local.id);
        const QByteArray detailPath = "/v1/sessions/" + idText.toLatin1();
        AppStateHarness harness;
        QJsonArray list{summary(json::uuidTextLower(fixedId(24)))};
        if (listed)
            list.append(summary(idText));
        if (listStatus == 200)
            harness.gateway.replyJson("GET", "/v1/sessions", 200, list);
        else
            harness.gateway.replyJson("GET", "/v1/sessions", listStatus, QJsonObject{{QStringLiteral("detail"), QStringLiteral("busy")}});
        harness.gateway.replyJson("PUT", "/v1/sessions", 200, QJsonObject{});
        auto state = harness.make();
        state->sessions = QList<ChatSession>{local};
        state->selectedSessionID = local.id;
        if (detailStatus == 200)
            harness.gateway.replyJson("GET", detailPath, 200,
                                      sessionDetail(idText, QStringLiteral("Local only"), kNewYear,
                                                    {{QStringLiteral("user"), QStringLiteral("/help")}}));
        else if (detailStatus != 0)
            harness.gateway.replyJson("GET", detailPath, detailStatus, QJsonObject{{QStringLiteral("detail"), QStringLiteral("no")}});
        harness.gateway.clearRequests();

        QVERIFY(state->handleSlashCommand(QStringLiteral("/clear")));
        QStringList expected;
        if (detailStatus != 0)
            expected.append(QStringLiteral("GET ") + QString::fromLatin1(detailPath));
        if (emptied)
            expected.append(QStringLiteral("PUT /v1/sessions"));
        if (waits) {
            QTRY_VERIFY_WITH_TIMEOUT(state->lastError().has_value(), 20000);
            const QString told = *state->lastError();
            QVERIFY2(told.startsWith(QStringLiteral("The gateway's copy of \u201cLocal only\u201d could not be cleared yet")),
                     qPrintable(told));
            QVERIFY2(told.contains(QStringLiteral("keeps it from coming back")), qPrintable(told));
            QCOMPARE(requestLines(harness.gateway), expected);
            QCOMPARE(state->clearedSessionIDs, QSet<QUuid>{local.id});
            // The next session list tries again, quietly: told once.
            state->lastError = QStringLiteral("something else");
            harness.gateway.replyJson("GET", "/v1/sessions", 200, list);
            harness.gateway.clearRequests();
            QCoro::waitFor(state->loadSessions(1));
            QTRY_COMPARE_WITH_TIMEOUT(requestLines(harness.gateway).count(QStringLiteral("GET ") + QString::fromLatin1(detailPath)), 1, 20000);
            QTest::qWait(50);
            QCOMPARE(state->lastError(), std::optional<QString>(QStringLiteral("something else")));
            QCOMPARE(state->clearedSessionIDs, QSet<QUuid>{local.id});
            // Once the detail answers, the clear goes up.
            harness.gateway.replyJson("GET", detailPath, 200,
                                      sessionDetail(idText, QStringLiteral("Local only"), kNewYear,
                                                    {{QStringLiteral("user"), QStringLiteral("/help")}}));
            harness.gateway.clearRequests();
            QCoro::waitFor(state->loadSessions(1));
            QTRY_VERIFY_WITH_TIMEOUT(state->clearedSessionIDs.isEmpty(), 20000);
            QVERIFY(requestLines(harness.gateway).contains(QStringLiteral("PUT /v1/sessions")));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(state->clearedSessionIDs.isEmpty(), 20000);
        QTest::qWait(50); // room for an upload that must not come
        QCOMPARE(requestLines(harness.gateway), expected);
        QCOMPARE(state->defaults().stringArray(QStringLiteral("qelt.clearedSessionIDs")).value_or(QStringList()),
                 QStringList());
        QCOMPARE(state->lastError(), std::nullopt);
    }

    // A delete waits behind the upload of the chat still on its way; the
    // gateway ends without the chat, and a gateway that never had it is no error.
    void aDeleteWaitsForTheUploadOnItsWay_data()
    {
        QTest::addColumn<bool>("uploading");
        QTest::newRow("during a slow upload") << true;
        QTest::newRow("the gateway never had it") << false;
    }
    void aDeleteWaitsForTheUploadOnItsWay()
    {
        QFETCH(bool, uploading);
        const ChatSession chat = session(QStringLiteral("Going"), 3,
                                         {message(Role::user, QStringLiteral("q")), message(Role::assistant, QStringLiteral("a"))},
                                         fixedId(25));
        const QString idText = json::uuidTextLower(chat.id);
        AppStateHarness harness;
        listNothingToFetch(harness);
        // A gateway that keeps what it takes; an upload is answered when the test says so.
        QSet<QString> held;
        std::optional<FakeGateway::Responder> slow;
        QString slowId;
        harness.gateway.on("PUT", "/v1/sessions", [&](const FakeGateway::Request &request, FakeGateway::Responder &r) {
            slowId = request.json().toObject().value(QStringLiteral("id")).toString();
            slow = r;
        });
        harness.gateway.on("DELETE", "/v1/sessions/" + idText.toLatin1(), [&](const FakeGateway::Request &, FakeGateway::Responder &r) {
            if (held.remove(idText))
                r.sendJson(200, QJsonObject{});
            else
                r.sendJson(404, QJsonObject{{QStringLiteral("detail"), QStringLiteral("Session not found")}});
        });
        auto state = harness.make();
        state->sessions = QList<ChatSession>{chat};
        state->selectedSessionID = chat.id;
        harness.gateway.clearRequests();
        if (uploading) {
            state->persistSelectedSession();
            QTRY_VERIFY_WITH_TIMEOUT(slow.has_value(), 20000);
        }

        bool done = false;
        [](AppState *s, QUuid id, bool *finished) -> QCoro::Task<> {
            co_await s->deleteSession(id);
            *finished = true;
        }(state.get(), chat.id, &done);
        if (uploading) {
            QTest::qWait(100); // room for a delete that must not overtake the upload
            QCOMPARE(requestLines(harness.gateway), QStringList{QStringLiteral("PUT /v1/sessions")});
            held.insert(slowId);
            slow->sendJson(200, QJsonObject{});
        }
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QCOMPARE(requestLines(harness.gateway).last(), QStringLiteral("DELETE /v1/sessions/") + idText);
        QVERIFY(held.isEmpty());
        QCOMPARE(state->lastError(), std::nullopt);
        QVERIFY(!find(*state, chat.id));
    }

    // A chat the gateway holds whose originals this cache never kept (a
    // cache from before they were kept) is fetched before its first upload:
    // the gateway's tool rows stay in the copy it takes.
    void anOldCacheKeepsTheGatewaysToolRows_data()
    {
        QTest::addColumn<QString>("start");
        QTest::newRow("listed beyond the chats fetched at start") << QStringLiteral("beyond forty");
        QTest::newRow("its detail failed at start") << QStringLiteral("detail failed");
        // Not in the list is not "not on the gateway".
        QTest::newRow("the list names other chats only") << QStringLiteral("not listed");
        QTest::newRow("the list failed at start") << QStringLiteral("list failed");
    }
    void anOldCacheKeepsTheGatewaysToolRows()
    {
        QFETCH(QString, start);
        const bool beyondTheFirstForty = start == u"beyond forty";
        const ChatSession chat = session(QStringLiteral("Scan"), 5,
                                         {message(Role::user, QStringLiteral("scan it")),
                                          message(Role::assistant, QStringLiteral("port 22 is open"))},
                                         fixedId(26));
        const QString idText = json::uuidTextLower(chat.id);
        AppStateHarness harness;
        writeCache(harness, cacheFile(QJsonArray{sessionJson(chat)}, json::uuidText(chat.id)));
        QJsonArray list;
        if (beyondTheFirstForty || start == u"not listed") {
            for (int i = 0; i < 40; ++i)
                list.append(summary(json::uuidTextLower(fixedId(300 + i)))); // their details answer 404
        }
        if (start == u"beyond forty" || start == u"detail failed")
            list.append(summary(idText));
        if (start == u"list failed")
            harness.gateway.replyJson("GET", "/v1/sessions", 503, QJsonObject{{QStringLiteral("detail"), QStringLiteral("busy")}});
        else
            harness.gateway.replyJson("GET", "/v1/sessions", 200, list);
        const QJsonObject detail = sessionDetail(idText, QStringLiteral("Scan"), kNewYear,
                                                 {{QStringLiteral("user"), QStringLiteral("scan it")},
                                                  {QStringLiteral("tool"), QStringLiteral("{\"open\":[22]}")},
                                                  {QStringLiteral("assistant"), QStringLiteral("port 22 is open")}});
        int detailAsked = 0;
        harness.gateway.on("GET", "/v1/sessions/" + idText.toLatin1(), [&](const FakeGateway::Request &, FakeGateway::Responder &r) {
            // The start-up fetch of the second row fails.
            if (detailAsked++ == 0 && start == u"detail failed")
                r.sendJson(503, QJsonObject{{QStringLiteral("detail"), QStringLiteral("busy")}});
            else
                r.sendJson(200, detail);
        });
        QList<QJsonObject> puts;
        harness.gateway.on("PUT", "/v1/sessions", [&puts](const FakeGateway::Request &request, FakeGateway::Responder &r) {
            puts.append(request.json().toObject());
            r.sendJson(200, QJsonObject{});
        });
        auto state = harness.make();
        QCOMPARE(detailAsked, start == u"detail failed" ? 1 : 0);
        state->selectedSessionID = chat.id;
        state->updateSession(chat.id, [](ChatSession &s) { s.messages.append(message(Role::user, QStringLiteral("and 80?"))); });

        QCoro::waitFor(state->persistSelectedSession());
        QCOMPARE(puts.size(), 1);
        QJsonArray expected;
        for (const auto &[role, content] : QList<QPair<QString, QString>>{{QStringLiteral("user"), QStringLiteral("scan it")},
                                                                          {QStringLiteral("tool"), QStringLiteral("{\"open\":[22]}")},
                                                                          {QStringLiteral("assistant"), QStringLiteral("port 22 is open")},
                                                                          {QStringLiteral("user"), QStringLiteral("and 80?")}})
            expected.append(QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}});
        QCOMPARE(puts.first().value(QStringLiteral("messages")).toArray(), expected);
        // Fetched once: the next upload needs no fetch.
        const int asked = detailAsked;
        QCoro::waitFor(state->persistSelectedSession());
        QCOMPARE(puts.size(), 2);
        QCOMPARE(detailAsked, asked);
        QCOMPARE(puts.last().value(QStringLiteral("messages")).toArray(), expected);
    }

    void restoredMessagesGoBackAsTheGatewayGaveThem_data()
    {
        QTest::addColumn<bool>("picture");   // the second reply holds an inline picture
        QTest::addColumn<bool>("secondRun"); // restored in an earlier run, the local copy kept by the merge
        QTest::newRow("restored in this run") << true << false;
        QTest::newRow("restored in an earlier run, the local copy kept") << false << true;
    }
    void restoredMessagesGoBackAsTheGatewayGaveThem()
    {
        QFETCH(bool, picture);
        QFETCH(bool, secondRun);
        const QUuid id = fixedId(9);
        const QString idText = json::uuidTextLower(id);
        const QString footer = ChatMessage::formatActualCostFooter(0.02, QStringLiteral("gpt-4.1"), 10, 20);
        // Within the gateway's own limit, far over what the local copy keeps.
        const QString longReply = QString(107999 - footer.size(), u'x') + footer;
        QCOMPARE(longReply.size(), 107999);
        const QString chart = picture ? QStringLiteral("Here: ![chart](data:image/png;base64,") + QString(400, u'A')
                                            + QStringLiteral(")")
                                      : QStringLiteral("Here it is.");
        const QList<QPair<QString, QString>> originals{
            {QStringLiteral("user"), QStringLiteral("write it all")},
            {QStringLiteral("assistant"), longReply},
            {QStringLiteral("tool"), QStringLiteral("{\"rows\": 3}")},
            {QStringLiteral("user"), QStringLiteral("and a chart")},
            {QStringLiteral("assistant"), chart},
            {QStringLiteral("tool"), QStringLiteral("done")},
        };

        AppStateHarness harness;
        QJsonValue sent;
        harness.gateway.on("PUT", "/v1/sessions", [&sent](const FakeGateway::Request &request, FakeGateway::Responder &r) {
            sent = request.json();
            r.sendJson(200, sessionDetail(QStringLiteral("x"), QStringLiteral("x"), QString(), {}));
        });
        harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray{summary(idText)});
        harness.gateway.replyJson("GET", "/v1/sessions/" + idText.toLatin1(), 200,
                                  sessionDetail(idText, QStringLiteral("Report"), kNewYear, originals));
        auto state = harness.make();
        if (secondRun) {
            // The next start finds the same copy in the local history and on the gateway.
            QVERIFY(find(*state, id));
            state->shutdown();
            state.reset();
            state = harness.make();
        }
        const auto restored = find(*state, id);
        QVERIFY(restored);
        QCOMPARE(restored->messages.size(), 4);
        if (picture)
            QVERIFY(restored->messages.at(3).content.contains(QStringLiteral("omitted-from-context"))); // lossy here

        // One more exchange, then the upload.
        state->selectedSessionID = id;
        state->sessions.mutate([&](QList<ChatSession> &list) {
            list[sessions::indexOf(list, id)].messages.append(
                {message(Role::user, QStringLiteral("thanks")), message(Role::assistant, QStringLiteral("welcome") + footer)});
        });
        QCoro::waitFor(state->persistSelectedSession());
        QJsonArray expected;
        for (const auto &[role, content] : originals)
            expected.append(QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}});
        expected.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), QStringLiteral("thanks")}});
        expected.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                    {QStringLiteral("content"), QStringLiteral("welcome") + footer}});
        const QJsonArray uploaded = sent.toObject().value(QStringLiteral("messages")).toArray();
        QCOMPARE(uploaded.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i)
            QVERIFY2(uploaded.at(i) == expected.at(i), qPrintable(QString::number(i)));
    }

    // The gateway's originals are kept with the restored messages in the
    // local history: a later run uploads the gateway's picture and tool
    // messages without asking for them again. A history written by an older
    // build has none, and the session's detail is fetched before the upload.
    void aSessionRestoredInAnEarlierRunUploadsTheOriginals_data()
    {
        QTest::addColumn<bool>("listFails"); // else the session is the 41st listed
        QTest::addColumn<bool>("repeated");  // the exchange twice, unpaid: shown once
        QTest::addColumn<bool>("olderCache"); // the history file has no originals
        QTest::addColumn<bool>("picture");    // else only the tool messages show nothing is lost here
        QTest::newRow("the session list fails") << true << false << false << true;
        QTest::newRow("the session list fails, no picture") << true << false << false << false;
        QTest::newRow("the 41st session") << false << false << false << true;
        QTest::newRow("the 41st session, a repeated exchange") << false << true << false << true;
        QTest::newRow("an older history, the session list fails") << true << false << true << true;
        QTest::newRow("an older history, the 41st session, a repeated exchange") << false << true << true << true;
    }
    void aSessionRestoredInAnEarlierRunUploadsTheOriginals()
    {
        QFETCH(bool, listFails);
        QFETCH(bool, repeated);
        QFETCH(bool, olderCache);
        QFETCH(bool, picture);
        const QUuid id = fixedId(12);
        const QString idText = json::uuidTextLower(id);
        const QString chart = picture ? QStringLiteral("Here: ![chart](data:image/png;base64,") + QString(400, u'A') + u')'
                                      : QStringLiteral("Three rows.");
        QList<QPair<QString, QString>> originals{
            {QStringLiteral("user"), QStringLiteral("a chart")},
            {QStringLiteral("tool"), QStringLiteral("{\"rows\": 3}")},
            {QStringLiteral("assistant"), chart},
        };
        if (repeated)
            originals += {{QStringLiteral("user"), QStringLiteral("a chart")}, {QStringLiteral("assistant"), chart}};
        originals += {QStringLiteral("tool"), QStringLiteral("{\"rows\": 0}")}; // after the last shown message
        AppStateHarness harness;
        QJsonValue sent;
        harness.gateway.on("PUT", "/v1/sessions", [&sent](const FakeGateway::Request &request, FakeGateway::Responder &r) {
            sent = request.json();
            r.sendJson(200, QJsonObject{});
        });
        harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray{summary(idText)});
        harness.gateway.replyJson("GET", "/v1/sessions/" + idText.toLatin1(), 200,
                                  sessionDetail(idText, QStringLiteral("Chart"), kNewYear, originals));
        auto state = harness.make();
        QVERIFY(find(*state, id));
        state->shutdown();
        state.reset();

        if (olderCache) {
            QJsonObject root = fileRoot(readCache(harness));
            QJsonArray stored = root.value(QStringLiteral("sessions")).toArray();
            for (QJsonValueRef entry : stored) {
                QJsonObject object = entry.toObject();
                QVERIFY(object.contains(QStringLiteral("gatewayOriginals")));
                object.remove(QStringLiteral("gatewayOriginals"));
                entry = object;
            }
            root.insert(QStringLiteral("sessions"), stored);
            writeCache(harness, QJsonDocument(root).toJson(QJsonDocument::Compact));
        } else {
            // Nothing to be had from the gateway: the history holds the originals.
            harness.gateway.reply("GET", "/v1/sessions/" + idText.toLatin1(), 503, "{\"detail\":\"busy\"}");
        }
        if (listFails) {
            harness.gateway.reply("GET", "/v1/sessions", 500, "{\"detail\":\"down\"}");
        } else {
            QJsonArray listed;
            for (int n = 100; n < 140; ++n)
                listed.append(summary(json::uuidTextLower(fixedId(n))));
            listed.append(summary(idText));
            harness.gateway.replyJson("GET", "/v1/sessions", 200, listed);
        }
        harness.gateway.clearRequests();
        state = harness.make();
        const auto restored = find(*state, id);
        QVERIFY(restored);
        QCOMPARE(restored->messages.size(), 2);
        QCOMPARE(restored->messages.at(1).content.contains(QStringLiteral("omitted-from-context")), picture); // lossy here

        state->selectedSessionID = id;
        state->sessions.mutate([&](QList<ChatSession> &list) {
            list[sessions::indexOf(list, id)].messages.append(message(Role::user, QStringLiteral("thanks")));
        });
        QCoro::waitFor(state->persistSelectedSession());
        QJsonArray expected;
        for (const auto &[role, content] : originals)
            expected.append(QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}});
        expected.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), QStringLiteral("thanks")}});
        QCOMPARE(sent.toObject().value(QStringLiteral("messages")).toArray(), expected);
        QCOMPARE(requestLines(harness.gateway, "/v1/sessions/" + idText.toLatin1()),
                 olderCache ? QStringList{QStringLiteral("GET /v1/sessions/") + idText} : QStringList());
        QCOMPARE(state->lastError(), std::nullopt);

        // What the fetch brought is kept too: the run after needs the gateway no more.
        sent = QJsonValue();
        harness.gateway.reply("GET", "/v1/sessions/" + idText.toLatin1(), 503, "{\"detail\":\"busy\"}");
        harness.gateway.reply("GET", "/v1/sessions", 500, "{\"detail\":\"down\"}");
        state->shutdown();
        state.reset();
        state = harness.make();
        state->selectedSessionID = id;
        QCoro::waitFor(state->persistSelectedSession());
        QCOMPARE(sent.toObject().value(QStringLiteral("messages")).toArray(), expected);
    }

    // An upload that would destroy the gateway's pictures and tool messages
    // is held back, and the user is told once, not at every message.
    void aHeldBackUploadIsToldOnce()
    {
        const QUuid id = fixedId(13);
        const QString idText = json::uuidTextLower(id);
        // A history from an older build: a restored picture kept as a placeholder only.
        const QJsonArray messages{
            messageJson(json::uuidText(fixedId(60)), QStringLiteral("user"), QStringLiteral("a chart")),
            messageJson(json::uuidText(fixedId(61)), QStringLiteral("assistant"),
                        QStringLiteral("Here: ![Generated image](omitted-from-context)")),
        };
        AppStateHarness harness;
        writeCache(harness, cacheFile({sessionJson(json::uuidText(id), QStringLiteral("Chart"), 700000000, messages)}));
        int puts = 0;
        harness.gateway.on("PUT", "/v1/sessions", [&puts](const FakeGateway::Request &, FakeGateway::Responder &r) {
            ++puts;
            r.sendJson(200, QJsonObject{});
        });
        harness.gateway.reply("GET", "/v1/sessions", 500, "{\"detail\":\"down\"}");
        harness.gateway.reply("GET", "/v1/sessions/" + idText.toLatin1(), 503, "{\"detail\":\"busy\"}");
        auto state = harness.make();
        QVERIFY(find(*state, id));
        QCOMPARE(state->lastError(), std::nullopt);

        state->selectedSessionID = id;
        state->sessions.mutate([&](QList<ChatSession> &list) {
            list[sessions::indexOf(list, id)].messages.append(message(Role::user, QStringLiteral("thanks")));
        });
        QCoro::waitFor(state->persistSelectedSession());
        QCOMPARE(puts, 0);
        const QString told = state->lastError().value_or(QString());
        QVERIFY2(told.startsWith(QStringLiteral("The gateway's copy of \u201cChart\u201d was not updated")), qPrintable(told));
        QVERIFY2(told.contains(QStringLiteral("busy")), qPrintable(told)); // why
        // Said once: the next held-back upload leaves the footer alone.
        state->lastError = std::nullopt;
        QCoro::waitFor(state->persistSelectedSession());
        QCOMPARE(puts, 0);
        QCOMPARE(state->lastError(), std::nullopt);

        // Once the gateway answers, the upload goes out.
        harness.gateway.replyJson("GET", "/v1/sessions/" + idText.toLatin1(), 200,
                                  sessionDetail(idText, QStringLiteral("Chart"), kNewYear,
                                                {{QStringLiteral("user"), QStringLiteral("a chart")},
                                                 {QStringLiteral("assistant"), QStringLiteral("Here: ![chart](data:image/png;base64,")
                                                                                   + QString(400, u'A') + u')'}}));
        QCoro::waitFor(state->persistSelectedSession());
        QCOMPARE(puts, 1);
        QCOMPARE(state->lastError(), std::nullopt);
    }

    // The transcript shows a repeated unpaid exchange once; the gateway keeps
    // both, and an upload carries every message it had, in its order.
    void aRepeatedUnpaidExchangeSurvivesRestoreAndUpload()
    {
        const QUuid id = fixedId(11);
        const QString idText = json::uuidTextLower(id);
        const QList<QPair<QString, QString>> originals{
            {QStringLiteral("user"), QStringLiteral("ping")},
            {QStringLiteral("assistant"), QStringLiteral("pong")},
            {QStringLiteral("tool"), QStringLiteral("{\"n\": 1}")},
            {QStringLiteral("user"), QStringLiteral("ping")},
            {QStringLiteral("assistant"), QStringLiteral("pong")},
            {QStringLiteral("tool"), QStringLiteral("{\"n\": 2}")},
        };
        AppStateHarness harness;
        QJsonValue sent;
        harness.gateway.on("PUT", "/v1/sessions", [&sent](const FakeGateway::Request &request, FakeGateway::Responder &r) {
            sent = request.json();
            r.sendJson(200, QJsonObject{});
        });
        harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray{summary(idText)});
        harness.gateway.replyJson("GET", "/v1/sessions/" + idText.toLatin1(), 200,
                                  sessionDetail(idText, QStringLiteral("echo"), kNewYear, originals));
        auto state = harness.make();
        const auto restored = find(*state, id);
        QVERIFY(restored);
        QCOMPARE(outline({*restored}), QStringList{QStringLiteral("echo: ping|pong")});

        state->selectedSessionID = id;
        state->sessions.mutate([&](QList<ChatSession> &list) {
            list[sessions::indexOf(list, id)].messages.append(message(Role::user, QStringLiteral("again?")));
        });
        QCoro::waitFor(state->persistSelectedSession());
        QJsonArray expected;
        for (const auto &[role, content] : originals)
            expected.append(QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}});
        expected.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), QStringLiteral("again?")}});
        QCOMPARE(sent.toObject().value(QStringLiteral("messages")).toArray(), expected);
    }

    void aPromptSentTwiceKeepsBothPaidExchanges()
    {
        const QString reply =
            QStringLiteral("You rolled a 4.") + ChatMessage::formatActualCostFooter(0.25, QStringLiteral("gpt-4.1"), 10, 5);
        const ChatSession dice = session(QStringLiteral("dice"), 1,
                                         {message(Role::user, QStringLiteral("roll a die")), message(Role::assistant, reply),
                                          message(Role::user, QStringLiteral("roll a die")), message(Role::assistant, reply)});
        AppStateHarness harness;
        listNothingToFetch(harness);
        QJsonValue sent;
        harness.gateway.on("PUT", "/v1/sessions", [&sent](const FakeGateway::Request &request, FakeGateway::Responder &r) {
            sent = request.json();
            r.sendJson(200, sessionDetail(QStringLiteral("x"), QStringLiteral("x"), QString(), {}));
        });
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        auto state = harness.make();
        state->sessions = QList<ChatSession>{dice};
        state->selectedSessionID = dice.id;

        QCoro::waitFor(state->persistSelectedSession());
        const QStringList four{QStringLiteral("dice: roll a die|") + reply + QStringLiteral("|roll a die|") + reply};
        QCOMPARE(outline(state->sessions()), four);
        QCOMPARE(find(*state, dice.id)->totalCostUsd, 0.5);
        QCOMPARE(outlineOfFile(readCache(harness)), four);
        QCOMPARE(sent.toObject().value(QStringLiteral("messages")).toArray().size(), 4);

        // Both count against the session's cap.
        state->setBudgetCaps(BudgetCaps{0, 0.5, 0, 0});
        state->budgetEnabled = true;
        QVERIFY(!QCoro::waitFor(state->passBudgetGate()));

        // A later load and merge keep both as well.
        state->shutdown();
        state.reset();
        state = harness.make();
        QCOMPARE(find(*state, dice.id)->messages.size(), 4);
        QCOMPARE(find(*state, dice.id)->totalCostUsd, 0.5);
    }

    // --- lifecycle ----------------------------------------------------------------------------------

    void createSessionTwiceSendsNothing_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<quint64>("revisionRaise");
        QTest::newRow("empty draft") << QString() << quint64(0);
        QTest::newRow("draft in progress") << QStringLiteral("half a thought") << quint64(1);
    }
    void createSessionTwiceSendsNothing()
    {
        QFETCH(QString, draft);
        QFETCH(quint64, revisionRaise);

        AppStateHarness harness;
        listNothingToFetch(harness);
        auto state = harness.make();
        const QList<ChatSession> before = state->sessions();
        state->draft = draft;
        state->pendingAttachments = QList<PendingAttachment>{PendingAttachment{}};
        const quint64 revision = state->draftRevision();
        harness.gateway.clearRequests();

        state->createSession();
        state->createSession();
        QCOMPARE(state->sessions().size(), before.size() + 2);
        const ChatSession second = state->sessions().at(0);
        const ChatSession first = state->sessions().at(1);
        QCOMPARE(state->selectedSessionID(), std::optional<QUuid>(second.id));
        for (const ChatSession &s : {first, second}) {
            QCOMPARE(s.title, QStringLiteral("New session"));
            QVERIFY(s.messages.isEmpty());
            QCOMPARE(s.updatedAt, referenceSecondsFrom(*harness.clock));
        }
        QVERIFY(state->draft.isEmpty());
        QCOMPARE(state->draftRevision(), revision + revisionRaise);
        QVERIFY(state->pendingAttachments().isEmpty());
        QCOMPARE(outlineOfFile(readCache(harness)).mid(0, 2),
                 (QStringList{QStringLiteral("New session: "), QStringLiteral("New session: ")}));
        QCOMPARE(json::uuidText(second.id), fileRoot(readCache(harness)).value(QStringLiteral("selectedSessionID")).toString());
        QTest::qWait(100); // room for a request that should not come
        QCOMPARE(requestLines(harness.gateway), QStringList());
    }

    void persistSendsTheStoredFormOfTheSelection_data()
    {
        QTest::addColumn<int>("gatewayLimit"); // 0: the gateway reports none
        QTest::newRow("no limit reported: all of it") << 0;
        QTest::newRow("a limit reported: cut to it, told once") << 48000;
    }
    void persistSendsTheStoredFormOfTheSelection()
    {
        QFETCH(int, gatewayLimit);
        const LongReply reply;
        AppStateHarness harness;
        listNothingToFetch(harness);
        if (gatewayLimit > 0)
            harness.gateway.replyJson("GET", "/v1/meta/limits", 200,
                                      QJsonObject{{QStringLiteral("max_total_chars"), 96000},
                                                  {QStringLiteral("max_message_chars"), gatewayLimit},
                                                  {QStringLiteral("cache_token_threshold"), 1024}});
        QList<QJsonValue> sent;
        harness.gateway.on("PUT", "/v1/sessions",
                           [&sent](const FakeGateway::Request &request, FakeGateway::Responder &r) {
                               sent.append(request.json());
                               r.sendJson(200, sessionDetail(QStringLiteral("x"), QStringLiteral("x"), QString(), {}));
                           });
        auto state = harness.make();
        const ChatSession s = session(QStringLiteral("Talk"), 1,
                                      {message(Role::system, QStringLiteral("be brief")),
                                       message(Role::user, QStringLiteral("q")),
                                       message(Role::user, QStringLiteral("q")),
                                       message(Role::assistant, reply.content)});
        state->sessions = QList<ChatSession>{s, session(QStringLiteral("Other"), 0, {})};
        state->selectedSessionID = s.id;

        QCoro::waitFor(state->persistSelectedSession());
        QCOMPARE(requestLines(harness.gateway).count(QStringLiteral("PUT /v1/sessions")), 1);
        const QJsonObject body = sent.first().toObject();
        QCOMPARE(body.value(QStringLiteral("id")).toString(), json::uuidTextLower(s.id));
        QCOMPARE(body.value(QStringLiteral("title")).toString(), QStringLiteral("Talk"));
        const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
        // Nothing the user sent is dropped at a save, a prompt sent twice included.
        QCOMPARE(messages.size(), 4);
        QCOMPARE(messages.at(0).toObject().value(QStringLiteral("role")).toString(), QStringLiteral("system"));
        QCOMPARE(messages.at(1).toObject().value(QStringLiteral("content")).toString(), QStringLiteral("q"));
        QCOMPARE(messages.at(2).toObject().value(QStringLiteral("content")).toString(), QStringLiteral("q"));
        QCOMPARE(messages.at(3).toObject().value(QStringLiteral("role")).toString(), QStringLiteral("assistant"));
        const QString uploaded = messages.at(3).toObject().value(QStringLiteral("content")).toString();
        QVERIFY(uploaded == (gatewayLimit > 0 ? reply.cut : reply.content));
        // The transcript and the cache hold all of it.
        const ChatSession after = *find(*state, s.id);
        QCOMPARE(after.messages.size(), 4);
        QVERIFY(after.messages.at(3).content == reply.content);
        QCOMPARE(after.messages.at(3).id, s.messages.at(3).id);
        QCOMPARE(outlineOfFile(readCache(harness)).first(), outline({after}).first());

        const std::optional<QString> told =
            gatewayLimit > 0 ? std::optional<QString>(QStringLiteral(
                                   "A message longer than the gateway's limit of 48,000 characters was shortened in "
                                   "the gateway's copy of this chat. The whole text stays in your local history."))
                             : std::nullopt;
        QCOMPARE(state->lastError(), told);
        // The next upload cuts the same message again without saying so twice.
        state->lastError = std::nullopt;
        QCoro::waitFor(state->persistSelectedSession());
        QCOMPARE(sent.size(), 2);
        QVERIFY(sent.last().toObject().value(QStringLiteral("messages")).toArray().at(3).toObject()
                    .value(QStringLiteral("content")).toString() == uploaded);
        QCOMPARE(state->lastError(), std::nullopt);
    }

    void persistSendsNothingWithoutAnUploadableSelection_data()
    {
        QTest::addColumn<QString>("selection"); // "none", "unlisted", "tombstoned", "empty"
        QTest::newRow("no selection") << "none";
        QTest::newRow("selection not listed") << "unlisted";
        QTest::newRow("tombstoned selection") << "tombstoned";
        QTest::newRow("empty session") << "empty";
    }
    void persistSendsNothingWithoutAnUploadableSelection()
    {
        QFETCH(QString, selection);

        AppStateHarness harness;
        listNothingToFetch(harness);
        auto state = harness.make();
        const ChatSession full = session(QStringLiteral("full"), 2, {message(Role::user, QStringLiteral("q"))});
        const ChatSession empty = session(QStringLiteral("empty"), 1, {});
        state->sessions = QList<ChatSession>{full, empty};
        if (selection == u"none")
            state->selectedSessionID = std::nullopt;
        else if (selection == u"unlisted")
            state->selectedSessionID = QUuid::createUuid();
        else if (selection == u"tombstoned") {
            state->selectedSessionID = full.id;
            state->deletedSessionIDs.insert(full.id);
        } else {
            state->selectedSessionID = empty.id;
        }
        QVERIFY(QFile::remove(cachePath(harness)));
        harness.gateway.clearRequests();

        QCoro::waitFor(state->persistSelectedSession());
        QCOMPARE(requestLines(harness.gateway), QStringList());
        QVERIFY(!QFileInfo::exists(cachePath(harness)));
    }

    void deleteSessionTombstonesAndMovesTheSelection_data()
    {
        QTest::addColumn<int>("deleted"); // index into A, B, C; B is selected
        QTest::addColumn<int>("status"); // 0: nobody listens at the gateway's address
        QTest::addColumn<int>("selectedAfter");
        QTest::newRow("the selected one") << 1 << 200 << 0;
        QTest::newRow("another one") << 2 << 200 << 1;
        QTest::newRow("the gateway fails") << 1 << 500 << 0;
        QTest::newRow("the gateway is unreachable") << 1 << 0 << 0;
    }
    void deleteSessionTombstonesAndMovesTheSelection()
    {
        QFETCH(int, deleted);
        QFETCH(int, status);
        QFETCH(int, selectedAfter);

        AppStateHarness harness;
        listNothingToFetch(harness);
        auto state = harness.make();
        const QList<ChatSession> list{session(QStringLiteral("A"), 3, {message(Role::user, QStringLiteral("a"))}),
                                      session(QStringLiteral("B"), 2, {message(Role::user, QStringLiteral("b"))}),
                                      session(QStringLiteral("C"), 1, {message(Role::user, QStringLiteral("c"))})};
        const QUuid id = list.at(deleted).id;
        const QUuid earlier = QUuid::createUuid();
        state->deletedSessionIDs = {earlier};
        state->sessions = list;
        state->selectedSessionID = list.at(1).id;
        state->draft = QStringLiteral("typing");
        const quint64 revision = state->draftRevision();
        if (status == 0)
            state->gatewayURL = refusedURL();
        else
            harness.gateway.reply("DELETE", "/v1/sessions/" + json::uuidTextLower(id).toLatin1(), status,
                                  status == 200 ? QByteArray("{}") : QByteArray("{\"detail\":\"database locked\"}"));
        harness.gateway.clearRequests();

        QCoro::waitFor(state->deleteSession(id));
        QCOMPARE(requestLines(harness.gateway),
                 status ? QStringList{QStringLiteral("DELETE /v1/sessions/") + json::uuidTextLower(id)} : QStringList());
        QList<ChatSession> remaining = list;
        remaining.removeAt(deleted);
        QCOMPARE(state->sessions(), remaining);
        QCOMPARE(state->selectedSessionID(), std::optional<QUuid>(list.at(selectedAfter).id));
        const bool moved = deleted == 1;
        QCOMPARE(state->draft, moved ? QString() : QStringLiteral("typing"));
        QCOMPARE(state->draftRevision(), revision + (moved ? 1 : 0));
        QCOMPARE(state->deletedSessionIDs, (QSet<QUuid>{earlier, id}));
        QStringList stored =
            state->defaults().stringArray(QStringLiteral("qelt.deletedSessionIDs")).value_or(QStringList());
        stored.sort();
        QStringList expectedStored{json::uuidTextLower(earlier), json::uuidTextLower(id)};
        expectedStored.sort();
        QCOMPARE(stored, expectedStored);
        QCOMPARE(outlineOfFile(readCache(harness)), outline(remaining));

        if (status == 200) {
            QCOMPARE(state->lastError(), std::nullopt);
        } else {
            const auto direct = await(state->client().deleteSession(state->gatewayURL(), json::uuidTextLower(id)));
            QVERIFY(!direct);
            QVERIFY(!direct.error().text.isEmpty());
            QCOMPARE(state->lastError(), std::optional<QString>(direct.error().text));
        }
    }

    void deletingSessionsSweepsTheirGeneratedImages_data()
    {
        QTest::addColumn<bool>("all"); // deleteAllSessions, else deleteSession of the first
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<bool>("keptAside"); // a history file set aside unread links "own"
        // own: linked by the deleted session alone; shared: by both; other: by
        // the kept one; unlinked: by none, left from earlier.
        const QStringList foreign{QStringLiteral("img-0123456789abcdef0123456789ABCDEF.png"),
                                  QStringLiteral("img-00000000000000000000000000000000.png.bak"),
                                  QStringLiteral("img-11111111111111111111111111111111.bmp"),
                                  QStringLiteral("img-22222222222222222222222222222222.png"), // a folder
                                  QStringLiteral("img-33333333333333333333333333333333.png"), // a link
                                  QStringLiteral("notes.txt")};
        // A picture no deleted session linked may belong to a chat only the
        // gateway holds: it stays.
        QTest::newRow("one session: its own picture goes, the shared one stays")
            << false
            << foreign + QStringList{QStringLiteral("other"), QStringLiteral("shared"), QStringLiteral("unlinked")}
            << false;
        QTest::newRow("all sessions: every picture they linked goes")
            << true << foreign + QStringList{QStringLiteral("unlinked")} << false;
        QTest::newRow("one session, a history file kept aside: its pictures stay")
            << false
            << foreign
                   + QStringList{QStringLiteral("other"), QStringLiteral("shared"), QStringLiteral("unlinked"),
                                 QStringLiteral("own")}
            << true;
        QTest::newRow("all sessions, a history file kept aside: its pictures stay")
            << true << foreign + QStringList{QStringLiteral("unlinked"), QStringLiteral("own")} << true;
    }
    void deletingSessionsSweepsTheirGeneratedImages()
    {
        QFETCH(bool, all);
        QFETCH(QStringList, left);
        QFETCH(bool, keptAside);

        AppStateHarness harness;
        listNothingToFetch(harness);
        auto state = harness.make();
        const QString folder = state->generatedImagesDir();
        const auto named = [](char digit, const char *ext) {
            return QStringLiteral("img-") + QString(32, QLatin1Char(digit)) + u'.' + QLatin1String(ext);
        };
        const QMap<QString, QString> pictures{{QStringLiteral("own"), named('a', "png")},
                                              {QStringLiteral("shared"), named('b', "jpg")},
                                              {QStringLiteral("other"), named('c', "gif")},
                                              {QStringLiteral("unlinked"), named('d', "webp")}};
        for (const QString &name : pictures)
            QVERIFY(writeFileAtomically(folder + u'/' + name, "picture"));
        const auto link = [&](const QString &key) {
            return QStringLiteral("![x](") + QUrl::fromLocalFile(folder + u'/' + pictures.value(key)).toString() + u')';
        };
        // Files in the folder that are not ours by their name or kind.
        const QStringList foreign{QStringLiteral("img-0123456789abcdef0123456789ABCDEF.png"),
                                  QStringLiteral("img-00000000000000000000000000000000.png.bak"),
                                  QStringLiteral("img-11111111111111111111111111111111.bmp"),
                                  QStringLiteral("notes.txt")};
        for (const QString &name : foreign)
            QVERIFY(writeFileAtomically(folder + u'/' + name, "not ours"));
        QVERIFY(QDir(folder).mkdir(QStringLiteral("img-22222222222222222222222222222222.png")));
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("kept.png"));
        QVERIFY(writeFileAtomically(target, "someone else's"));
        QVERIFY(QFile::link(target, folder + QStringLiteral("/img-33333333333333333333333333333333.png")));

        const ChatSession gone = session(QStringLiteral("gone"), 2,
                                         {message(Role::assistant, link(QStringLiteral("own")) + link(QStringLiteral("shared")))});
        const ChatSession kept = session(QStringLiteral("kept"), 1,
                                         {message(Role::assistant, QStringLiteral("see ") + link(QStringLiteral("shared"))),
                                          message(Role::assistant, link(QStringLiteral("other")))});
        state->sessions = QList<ChatSession>{gone, kept};
        if (keptAside) {
            // As the start-up leaves an unreadable history file: the person may still restore it.
            QVERIFY(writeFileAtomically(state->localSessionsURL() + QStringLiteral(".unreadable-20260101-000000"),
                                        "{\"sessions\":[{\"messages\":[{\"content\":\"" + link(QStringLiteral("own")).toUtf8()
                                            + "\"}]"));
        }
        harness.gateway.reply("DELETE", "/v1/sessions", 200, "{}");
        harness.gateway.reply("DELETE", "/v1/sessions/" + json::uuidTextLower(gone.id).toLatin1(), 200, "{}");

        if (all)
            QCOMPARE(QCoro::waitFor(state->deleteAllSessions()).ok(), true);
        else
            QCoro::waitFor(state->deleteSession(gone.id));
        // A sweep waits for the one before it.
        QCoro::waitFor(state->sweepGeneratedImages());

        QStringList expected;
        for (const QString &entry : left)
            expected.append(pictures.value(entry, entry));
        expected.sort();
        QStringList found = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        found.sort();
        QCOMPARE(found, expected);
        QCOMPARE(QFile(target).exists(), true);
    }

    void deleteAllSessionsFallsBackToSingleDeletes_data()
    {
        QTest::addColumn<int>("sessionCount");
        QTest::addColumn<int>("bulkStatus");
        QTest::addColumn<bool>("singleDeletes");
        QTest::addColumn<int>("refusedSingle"); // index of the single delete answered 403; -1 none
        QTest::addColumn<bool>("singlesExist");  // false: every single delete meets the default 404
        QTest::addColumn<int>("outcomeStatus");  // 0: done
        QTest::newRow("bulk route works") << 3 << 200 << false << -1 << true << 0;
        QTest::newRow("bulk route fails, every single delete works") << 3 << 500 << true << -1 << true << 0;
        QTest::newRow("bulk route fails, one single delete refused") << 3 << 500 << true << 1 << true << 403;
        // A 404 is a session the gateway does not hold: nothing left to delete.
        QTest::newRow("bulk route fails, every single delete meets 404") << 3 << 500 << true << -1 << false << 0;
        QTest::newRow("bulk route missing, every single delete meets 404") << 3 << 404 << true << -1 << false << 0;
        QTest::newRow("no sessions, bulk route fails") << 0 << 500 << true << -1 << true << 0;
    }
    void deleteAllSessionsFallsBackToSingleDeletes()
    {
        QFETCH(int, sessionCount);
        QFETCH(int, bulkStatus);
        QFETCH(bool, singleDeletes);
        QFETCH(int, refusedSingle);
        QFETCH(bool, singlesExist);
        QFETCH(int, outcomeStatus);

        AppStateHarness harness;
        listNothingToFetch(harness);
        harness.gateway.reply("DELETE", "/v1/sessions", bulkStatus, "{}");
        auto state = harness.make();
        QList<ChatSession> list;
        for (int i = 0; i < sessionCount; ++i)
            list.append(session(QStringLiteral("S%1").arg(i), 10 - i, {message(Role::user, QString::number(i))}));
        for (int i = 0; i < sessionCount && singlesExist; ++i) {
            const QByteArray path = "/v1/sessions/" + json::uuidTextLower(list.at(i).id).toLatin1();
            if (i == refusedSingle)
                harness.gateway.replyJson("DELETE", path, 403, QJsonObject{{QStringLiteral("detail"), QStringLiteral("locked")}});
            else
                harness.gateway.reply("DELETE", path, 200, "{}");
        }
        state->sessions = list;
        state->selectedSessionID = list.isEmpty() ? std::nullopt : std::optional<QUuid>(list.first().id);
        state->deletedSessionIDs.clear();
        state->lastError = QStringLiteral("earlier problem");
        harness.gateway.clearRequests();

        const Result<void> outcome = QCoro::waitFor(state->deleteAllSessions());
        QStringList expected{QStringLiteral("DELETE /v1/sessions")};
        if (singleDeletes) {
            // Every one is tried, also after a refusal.
            for (const ChatSession &s : list)
                expected.append(QStringLiteral("DELETE /v1/sessions/") + json::uuidTextLower(s.id));
        }
        QCOMPARE(requestLines(harness.gateway), expected);
        QCOMPARE(outcome.ok(), outcomeStatus == 0);
        if (outcomeStatus != 0) {
            // The first refused single delete, not the bulk request.
            QCOMPARE(outcome.error().kind, Error::Kind::BadStatus);
            QCOMPARE(outcome.error().status, outcomeStatus);
            QCOMPARE(outcome.error().text, outcomeStatus == 403 ? QStringLiteral("Gateway error 403: locked")
                                                                : QStringLiteral("Gateway error 404: Not Found"));
        }
        QVERIFY(state->sessions().isEmpty());
        QCOMPARE(state->selectedSessionID(), std::nullopt);
        QCOMPARE(state->deletedSessionIDs.size(), sessionCount);
        QCOMPARE(state->defaults().stringArray(QStringLiteral("qelt.deletedSessionIDs")).value_or(QStringList()).size(),
                 sessionCount);
        QCOMPARE(state->lastError(), std::optional<QString>(QStringLiteral("earlier problem")));
        QCOMPARE(outlineOfFile(readCache(harness)), QStringList());
    }

    void deleteAllSessionsUnreachableGateway()
    {
        AppStateHarness harness;
        listNothingToFetch(harness);
        auto state = harness.make();
        state->sessions = QList<ChatSession>{session(QStringLiteral("S"), 1, {message(Role::user, QStringLiteral("q"))})};
        state->gatewayURL = refusedURL();

        const Result<void> outcome = QCoro::waitFor(state->deleteAllSessions());
        QVERIFY(!outcome);
        QCOMPARE(outcome.error().kind, Error::Kind::Transport);
        QVERIFY(!outcome.error().text.isEmpty());
        QVERIFY(state->sessions().isEmpty());
        QCOMPARE(state->lastError(), std::nullopt);
    }

    // "Delete all past sessions" says its own failure where the chat shows
    // errors; a deletion that went through leaves an earlier one alone.
    void deleteAllPastSessionsReportsItsFailure_data()
    {
        QTest::addColumn<int>("singleStatus"); // every single delete's answer after the bulk route failed
        QTest::addColumn<QString>("error");    // "" none
        QTest::newRow("done") << 200 << "";
        QTest::newRow("refused") << 403 << "Gateway error 403: locked";
        QTest::newRow("gone already") << 404 << "";
    }
    void deleteAllPastSessionsReportsItsFailure()
    {
        QFETCH(int, singleStatus);
        QFETCH(QString, error);

        AppStateHarness harness;
        listNothingToFetch(harness);
        harness.gateway.reply("DELETE", "/v1/sessions", 500, "{}");
        auto state = harness.make();
        const ChatSession only = session(QStringLiteral("S"), 1, {message(Role::user, QStringLiteral("q"))});
        harness.gateway.replyJson("DELETE", "/v1/sessions/" + json::uuidTextLower(only.id).toLatin1(), singleStatus,
                                  QJsonObject{{QStringLiteral("detail"), QStringLiteral("locked")}});
        state->sessions = QList<ChatSession>{only};
        state->lastError = QStringLiteral("earlier problem");

        QCoro::waitFor(state->deleteAllPastSessions());
        QVERIFY(state->sessions().isEmpty());
        QCOMPARE(state->lastError(),
                 std::optional<QString>(error.isEmpty() ? QStringLiteral("earlier problem") : error));
    }

    // The selection upkeep of a shown list, whichever path changed the list.
    void aShownListKeepsASessionSelected_data()
    {
        QTest::addColumn<QString>("selected"); // "" none; "-" none, cleared after the first show
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("listAfter"); // titles in order; "-" leaves the list alone
        QTest::addColumn<QString>("selectedAfter");
        QTest::newRow("first show selects the first") << "" << true << "-" << "A";
        QTest::newRow("first show keeps a selection") << "B" << true << "-" << "B";
        QTest::newRow("the selected one goes") << "B" << true << "AC" << "A";
        QTest::newRow("the last one goes") << "B" << true << "AB" << "B";
        QTest::newRow("the selected last one goes") << "C" << true << "AB" << "A";
        QTest::newRow("all go") << "B" << true << "" << "";
        QTest::newRow("the order changes") << "B" << true << "CBA" << "B";
        QTest::newRow("a new one comes first") << "B" << true << "DABC" << "B";
        QTest::newRow("nothing selected, a new one comes") << "-" << true << "DABC" << "D";
        QTest::newRow("not shown yet: left alone") << "B" << false << "AC" << "B";
    }
    void aShownListKeepsASessionSelected()
    {
        QFETCH(QString, selected);
        QFETCH(bool, shown);
        QFETCH(QString, listAfter);
        QFETCH(QString, selectedAfter);

        AppStateHarness harness;
        listNothingToFetch(harness);
        auto state = harness.make();
        QMap<QChar, ChatSession> byTitle;
        for (const QChar title : QStringLiteral("ABCD"))
            byTitle.insert(title, session(QString(title), 1, {message(Role::user, QString(title))}));
        const auto sessionsOf = [&](const QString &titles) {
            QList<ChatSession> list;
            for (const QChar title : titles)
                list.append(byTitle.value(title));
            return list;
        };
        const auto idOf = [&](const QString &title) {
            return title.isEmpty() ? std::nullopt : std::optional<QUuid>(byTitle.value(title.front()).id);
        };
        state->sessions = sessionsOf(QStringLiteral("ABC"));
        state->selectedSessionID = idOf(selected == u"-" ? QString() : selected);
        QVERIFY(QSignalSpy(state.get(), &AppState::refreshed).wait());

        if (shown)
            state->sessionListShown();
        if (selected == u"-")
            state->selectedSessionID = std::nullopt;
        if (listAfter != u"-") {
            QSignalSpy refreshed(state.get(), &AppState::refreshed);
            state->sessions = sessionsOf(listAfter);
            QVERIFY(refreshed.wait());
        }
        QCOMPARE(state->selectedSessionID(), idOf(selectedAfter));
    }

    void aSelectionChangeOfTheUpkeepComesWithItsRefresh()
    {
        AppStateHarness harness;
        listNothingToFetch(harness);
        auto state = harness.make();
        const QList<ChatSession> list{session(QStringLiteral("A"), 2, {message(Role::user, QStringLiteral("a"))}),
                                      session(QStringLiteral("B"), 1, {message(Role::user, QStringLiteral("b"))})};
        state->sessions = list;
        state->selectedSessionID = list.at(1).id;
        state->sessionListShown();
        QVERIFY(QSignalSpy(state.get(), &AppState::refreshed).wait());

        // A screen repainting on refreshed() sees the moved selection in the
        // same refresh as the list that moved it.
        QList<std::optional<QUuid>> seen;
        QObject::connect(state.get(), &AppState::refreshed, state.get(),
                         [&] { seen.append(state->selectedSessionID()); });
        state->sessions = QList<ChatSession>{list.first()};
        QTRY_COMPARE(seen.size(), 1);
        QCOMPARE(seen.first(), std::optional<QUuid>(list.first().id));
        QSignalSpy more(state.get(), &AppState::refreshed);
        QVERIFY(!more.wait(50)); // no second refresh follows
    }

    void changingTheSelectionResetsTheSessionView_data()
    {
        QTest::addColumn<QString>("action"); // "create", "delete", "delete all"
        QTest::addColumn<int>("sessionCount"); // A, B, … with A selected
        QTest::addColumn<int>("deleted");      // index of the deleted session
        QTest::addColumn<int>("selectedAfter"); // index into the sessions before; -1 none, -2 the new one
        QTest::addColumn<bool>("reset");
        QTest::newRow("new session") << "create" << 2 << -1 << -2 << true;
        QTest::newRow("deleting the selected one") << "delete" << 2 << 0 << 1 << true;
        QTest::newRow("deleting the only one") << "delete" << 1 << 0 << -1 << true;
        QTest::newRow("deleting another one") << "delete" << 2 << 1 << 0 << false;
        QTest::newRow("deleting all") << "delete all" << 2 << -1 << -1 << true;
    }
    void changingTheSelectionResetsTheSessionView()
    {
        QFETCH(QString, action);
        QFETCH(int, sessionCount);
        QFETCH(int, deleted);
        QFETCH(int, selectedAfter);
        QFETCH(bool, reset);

        AppStateHarness harness;
        listNothingToFetch(harness);
        harness.gateway.reply("DELETE", "/v1/sessions", 200, "{}");
        auto state = harness.make();
        QList<ChatSession> list;
        for (int i = 0; i < sessionCount; ++i)
            list.append(session(QString(QChar(u'A' + i)), 10 - i, {message(Role::user, QString::number(i))}));
        state->sessions = list;
        state->selectedSessionID = list.first().id;
        for (const ChatSession &s : list)
            harness.gateway.reply("DELETE", "/v1/sessions/" + json::uuidTextLower(s.id).toLatin1(), 200, "{}");

        // Everything on screen that belongs to the selected session.
        state->draft = QStringLiteral("typing");
        PreviewResponse analysis;
        analysis.recommendedModel = QStringLiteral("acme/recommended");
        state->preview = analysis;
        state->showIntelligencePanel = true;
        state->analysisStatus = AnalysisStatus::ready();
        state->compareResults = QList<CompareResultDTO>{CompareResultDTO{}};
        state->compareRouteCategory = RouteCategory::coding;
        state->preferredCompareModel = QStringLiteral("acme/best");
        state->pendingAttachments = QList<PendingAttachment>{PendingAttachment{}};
        const quint64 revision = state->draftRevision();

        if (action == u"create")
            state->createSession();
        else if (action == u"delete")
            QCoro::waitFor(state->deleteSession(list.at(deleted).id));
        else
            QVERIFY(QCoro::waitFor(state->deleteAllSessions()).ok());

        std::optional<QUuid> expected;
        if (selectedAfter == -2)
            expected = state->sessions().first().id;
        else if (selectedAfter >= 0)
            expected = list.at(selectedAfter).id;
        QCOMPARE(state->selectedSessionID(), expected);
        if (selectedAfter == -1) {
            // Nothing left to select: an empty list, and the cache says so too.
            QVERIFY(state->sessions().isEmpty());
            QCOMPARE(outlineOfFile(readCache(harness)), QStringList());
            QVERIFY(!fileRoot(readCache(harness)).contains(QStringLiteral("selectedSessionID")));
        }

        QCOMPARE(state->draft.isEmpty(), reset);
        QCOMPARE(state->draftRevision(), revision + (reset ? 1 : 0));
        QCOMPARE(state->preview().has_value(), !reset);
        QCOMPARE(state->showIntelligencePanel(), !reset);
        QCOMPARE(state->analysisStatus(), reset ? AnalysisStatus::idle() : AnalysisStatus::ready());
        QCOMPARE(state->compareResults().isEmpty(), reset);
        QCOMPARE(state->compareRouteCategory().has_value(), !reset);
        QCOMPARE(state->preferredCompareModel().has_value(), !reset);
        QCOMPARE(state->pendingAttachments().isEmpty(), reset);
        QCOMPARE(state->lastError(), std::nullopt);
    }

    // --- transcript operations ------------------------------------------------------------------

    void updateSessionMovesToTheFrontAndStamps()
    {
        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        auto state = harness.make(false);
        const QList<ChatSession> list{session(QStringLiteral("A"), 3, {message(Role::user, QStringLiteral("a"))}),
                                      session(QStringLiteral("B"), 2, {message(Role::user, QStringLiteral("b"))}),
                                      session(QStringLiteral("C"), 1, {message(Role::user, QStringLiteral("c"))})};
        state->sessions = list;
        state->selectedSessionID = list.at(0).id;
        *harness.clock = QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::UTC);

        state->updateSession(list.at(2).id,
                             [](ChatSession &s) { s.messages.append(message(Role::assistant, QStringLiteral("c!"))); });
        QCOMPARE(idsOf(state->sessions()), (QList<QUuid>{list.at(2).id, list.at(0).id, list.at(1).id}));
        QCOMPARE(state->sessions().first().updatedAt, referenceSecondsFrom(*harness.clock));
        QCOMPARE(outlineOfFile(readCache(harness)), (QStringList{"C: c|c!", "A: a", "B: b"}));
        QCOMPARE(state->selectedSessionID(), std::optional<QUuid>(list.at(0).id));

        const QList<ChatSession> before = state->sessions();
        QVERIFY(QFile::remove(cachePath(harness)));
        bool ran = false;
        state->updateSession(QUuid::createUuid(), [&ran](ChatSession &) { ran = true; });
        QVERIFY(!ran);
        QCOMPARE(state->sessions(), before);
        QVERIFY(!QFileInfo::exists(cachePath(harness)));
    }

    void appendLocalAssistantNote_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::newRow("a session is selected") << true;
        QTest::newRow("no session is selected") << false;
    }
    void appendLocalAssistantNote()
    {
        QFETCH(bool, selected);

        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        auto state = harness.make(false);
        const QList<ChatSession> list{session(QStringLiteral("A"), 2, {message(Role::user, QStringLiteral("a"))}),
                                      session(QStringLiteral("B"), 1, {message(Role::user, QStringLiteral("b"))})};
        state->sessions = list;
        state->selectedSessionID = selected ? std::optional<QUuid>(list.at(1).id) : std::nullopt;

        state->appendLocalAssistantNote(QStringLiteral("**Note**"));
        const QStringList expected = selected ? QStringList{"B: b|**Note**", "A: a"}
                                              : QStringList{"New session: **Note**", "A: a", "B: b"};
        QCOMPARE(outline(state->sessions()), expected);
        QCOMPARE(state->selectedSessionID(), std::optional<QUuid>(state->sessions().first().id));
        QCOMPARE(state->sessions().first().messages.last().role, Role::assistant);
        QCOMPARE(outlineOfFile(readCache(harness)), expected);
    }

    void updateLastAssistantNoteOnlyInTheSelectedSession()
    {
        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        auto state = harness.make(false);
        const ChatMessage inOther = message(Role::assistant, QStringLiteral("other note"));
        const ChatMessage inSelected = message(Role::assistant, QStringLiteral("checking…"));
        const QList<ChatSession> list{session(QStringLiteral("A"), 2, {inOther}),
                                      session(QStringLiteral("B"), 1, {inSelected})};
        state->sessions = list;
        state->selectedSessionID = list.at(1).id;
        QVERIFY(!QFileInfo::exists(cachePath(harness))); // nothing saved yet

        state->updateLastAssistantNote(inOther.id, QStringLiteral("changed"));
        state->updateLastAssistantNote(QUuid::createUuid(), QStringLiteral("changed"));
        QCOMPARE(state->sessions(), list);
        QVERIFY(!QFileInfo::exists(cachePath(harness)));

        state->updateLastAssistantNote(inSelected.id, QStringLiteral("done"));
        QList<ChatSession> expected = list;
        expected[1].messages[0].content = QStringLiteral("done");
        QCOMPARE(state->sessions(), expected); // neither moved nor stamped
        QCOMPARE(outlineOfFile(readCache(harness)), outline(expected));
    }

    // --- quit -----------------------------------------------------------------------------------------

    void shutdownSavesThePrunedList()
    {
        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        auto state = harness.make(false);
        const ChatSession kept = session(QStringLiteral("kept"), 2, {message(Role::user, QStringLiteral("k"))});
        state->sessions = QList<ChatSession>{session(QStringLiteral("New session"), 3, {}), kept,
                                             session(QStringLiteral("New session"), 1, {})};
        state->selectedSessionID = state->sessions().first().id;
        state->saveLocalSessions();

        state->shutdown();
        const QByteArray written = readCache(harness);
        QCOMPARE(outlineOfFile(written), QStringList{QStringLiteral("kept: k")});
        QCOMPARE(fileRoot(written).value(QStringLiteral("selectedSessionID")).toString(), json::uuidText(kept.id));
    }
};

QTEST_GUILESS_MAIN(TestAppStateSessions)
#include "tst_appstate_sessions.moc"
