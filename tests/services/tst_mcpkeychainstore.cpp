#include "services/MCPKeychainStore.h"
#include "services/SecretBackend.h"
#include "support/AwaitResult.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <chrono>
#include <optional>

using qelt::Error;
using qelt::MCPKeychainStore;
using qelt::Result;
using qelt::SecretBackend;
using KeyMap = MCPKeychainStore::KeyMap;
using Status = SecretBackend::ReadResult::Status;

namespace {

using qelt::test::await;

template<typename T>
QByteArray why(const Result<T> &result)
{
    return result ? QByteArray() : result.error().text.toUtf8();
}

QString idText(const QUuid &id)
{
    return MCPKeychainStore::idText(id);
}

QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The service's items in the real keyring, read and written around the store.
SecretBackend::ReadResult readItem(const QString &account)
{
    auto backend = qelt::makeKeyringBackend(MCPKeychainStore::kService);
    return QCoro::waitFor(backend->read(account));
}

bool writeItem(const QString &account, const QString &text)
{
    auto backend = qelt::makeKeyringBackend(MCPKeychainStore::kService);
    return bool(await(backend->write(account, text)));
}

bool removeItem(const QString &account)
{
    auto backend = qelt::makeKeyringBackend(MCPKeychainStore::kService);
    return bool(await(backend->remove(account)));
}

// A backend in memory that can fail, answer late and log what it was asked.
class FakeBackend final : public SecretBackend
{
public:
    struct Shared
    {
        QMap<QString, QString> items;
        QHash<QString, QString> failingReads;  // account -> error text
        QSet<QString> failingWrites;
        int delayMs = 0;
        QStringList log; // "read A", "write A <text>", "remove A"
        int active = 0;
        int mostActive = 0;

        int count(const QString &entry) const { return int(log.count(entry)); }
        QStringList writesAndRemoves() const
        {
            QStringList changes;
            for (const QString &entry : log) {
                if (!entry.startsWith(u"read "))
                    changes.append(entry);
            }
            return changes;
        }
    };

    explicit FakeBackend(std::shared_ptr<Shared> shared) : s(std::move(shared)) {}

    QCoro::Task<ReadResult> read(QString account) override
    {
        const auto guard = enter(QStringLiteral("read ") + account);
        co_await pause();
        if (s->failingReads.contains(account))
            co_return ReadResult{Status::failed, {}, s->failingReads.value(account)};
        if (!s->items.contains(account))
            co_return ReadResult{Status::notFound, {}, {}};
        co_return ReadResult{Status::found, s->items.value(account), {}};
    }

    QCoro::Task<Result<void>> write(QString account, QString text) override
    {
        const auto guard = enter(QStringLiteral("write %1 %2").arg(account, text));
        co_await pause();
        if (s->failingWrites.contains(account))
            co_return Error::io(QStringLiteral("write refused"));
        s->items.insert(account, text);
        co_return Result<void>{};
    }

    QCoro::Task<Result<void>> remove(QString account) override
    {
        const auto guard = enter(QStringLiteral("remove ") + account);
        co_await pause();
        s->items.remove(account);
        co_return Result<void>{};
    }

private:
    // Counts the calls in flight, to show whether two overlap.
    struct Active
    {
        std::shared_ptr<Shared> s;
        ~Active() { --s->active; }
    };
    Active enter(const QString &entry)
    {
        s->log.append(entry);
        s->mostActive = qMax(s->mostActive, ++s->active);
        return Active{s};
    }

    QCoro::Task<> pause()
    {
        if (s->delayMs > 0)
            co_await QCoro::sleepFor(std::chrono::milliseconds(s->delayMs));
    }

    std::shared_ptr<Shared> s;
};

const QString kMap = MCPKeychainStore::kAccount;

} // namespace

// QSKIP returns from the test function, so this has to be a macro.
#define REQUIRE_KEYRING()                                                                    \
    do {                                                                                     \
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))                         \
            QSKIP("No D-Bus session bus, so no Secret Service: run this under scripts/test"); \
    } while (false)

class TestMCPKeychainStore : public QObject
{
    Q_OBJECT

    QStringList m_olderItems; // removed after each test

    // An item of the older layout, one per server.
    bool seedOlder(const QUuid &id, const QString &text)
    {
        m_olderItems.append(idText(id));
        return writeItem(idText(id), text);
    }

private slots:
    void init()
    {
        m_olderItems.clear();
        if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QVERIFY(removeItem(kMap));
    }

    void cleanup()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            return;
        QVERIFY(removeItem(kMap));
        for (const QString &account : std::as_const(m_olderItems))
            QVERIFY(removeItem(account));
    }

    // ---- the real keyring ----

    void keyringSaveLoadRemove()
    {
        REQUIRE_KEYRING();
        const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), never = QUuid::createUuid();
        MCPKeychainStore store;
        QVERIFY2(await(store.save(a, QStringLiteral("key-a"))).ok(), "save a");
        QVERIFY2(await(store.save(b, QStringLiteral("key-b"))).ok(), "save b");

        auto loaded = await(store.load({a, b, never}));
        QVERIFY2(loaded, why(loaded));
        QCOMPARE(*loaded, (KeyMap{{idText(a), QStringLiteral("key-a")}, {idText(b), QStringLiteral("key-b")}}));
        QVERIFY(!loaded->contains(idText(never)));

        QVERIFY(await(store.remove(a)).ok());
        // A store without a cache sees what the first one wrote.
        MCPKeychainStore fresh;
        loaded = await(fresh.load({a, b}));
        QVERIFY2(loaded, why(loaded));
        QCOMPARE(*loaded, (KeyMap{{idText(b), QStringLiteral("key-b")}}));
        // Removing what is not there is fine.
        QVERIFY(await(fresh.remove(never)).ok());
    }

    void keyringSavedKeysAreTrimmed_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected"); // empty: no entry

        QTest::newRow("plain") << QStringLiteral("sk-1") << QStringLiteral("sk-1");
        QTest::newRow("blanks around") << QStringLiteral("  sk-2\t") << QStringLiteral("sk-2");
        QTest::newRow("newlines around") << QStringLiteral("\n\r\nsk-3\n") << QStringLiteral("sk-3");
        QTest::newRow("inner blank kept") << QStringLiteral(" a b ") << QStringLiteral("a b");
        QTest::newRow("only blanks removes") << QStringLiteral(" \t\n ") << QString();
        QTest::newRow("empty removes") << QString() << QString();
    }

    void keyringSavedKeysAreTrimmed()
    {
        REQUIRE_KEYRING();
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const QUuid id = QUuid::createUuid(), other = QUuid::createUuid();
        MCPKeychainStore store;
        QVERIFY(await(store.save(id, QStringLiteral("earlier"))).ok());
        QVERIFY(await(store.save(other, QStringLiteral("kept"))).ok());

        QVERIFY(await(store.save(id, input)).ok());

        KeyMap want{{idText(other), QStringLiteral("kept")}};
        if (!expected.isEmpty())
            want.insert(idText(id), expected);
        const auto cached = await(store.load({}));
        QVERIFY2(cached, why(cached));
        QCOMPARE(*cached, want);
        MCPKeychainStore fresh;
        const auto stored = await(fresh.load({}));
        QVERIFY2(stored, why(stored));
        QCOMPARE(*stored, want);
    }

    void keyringMigratesOlderItems()
    {
        REQUIRE_KEYRING();
        const QUuid moved = QUuid::createUuid(), blank = QUuid::createUuid(), absent = QUuid::createUuid();
        const QString movedText = QStringLiteral("  legacy-key\n");
        QVERIFY(seedOlder(moved, movedText));
        QVERIFY(seedOlder(blank, QStringLiteral(" \n\t")));

        MCPKeychainStore store;
        const auto loaded = await(store.load({moved, blank, absent}));
        QVERIFY2(loaded, why(loaded));
        // Moved exactly as stored, blanks and all.
        QCOMPARE(*loaded, (KeyMap{{idText(moved), movedText}}));

        QCOMPARE(readItem(idText(moved)).status, Status::notFound);
        const auto blankItem = readItem(idText(blank));
        QCOMPARE(blankItem.status, Status::found);
        QCOMPARE(blankItem.text, QStringLiteral(" \n\t"));
        QCOMPARE(readItem(idText(absent)).status, Status::notFound);

        const auto map = readItem(kMap);
        QCOMPARE(map.status, Status::found);
        QCOMPARE(map.text, compactJson({{idText(moved), movedText}}));
    }

    void keyringEmptyMapValueCountsAsMissing()
    {
        REQUIRE_KEYRING();
        const QUuid empty = QUuid::createUuid(), filled = QUuid::createUuid();
        QVERIFY(writeItem(kMap, compactJson({{idText(empty), QString()}, {idText(filled), QStringLiteral("current")}})));
        QVERIFY(seedOlder(empty, QStringLiteral("from-older")));
        QVERIFY(seedOlder(filled, QStringLiteral("stale")));

        MCPKeychainStore store;
        const auto loaded = await(store.load({empty, filled}));
        QVERIFY2(loaded, why(loaded));
        QCOMPARE(*loaded, (KeyMap{{idText(empty), QStringLiteral("from-older")}, {idText(filled), QStringLiteral("current")}}));
        QCOMPARE(readItem(idText(empty)).status, Status::notFound);
        // A server that has a key in the map leaves its older item alone.
        QCOMPARE(readItem(idText(filled)).text, QStringLiteral("stale"));
    }

    void keyringSaveDeletesOlderItem()
    {
        REQUIRE_KEYRING();
        const QUuid saved = QUuid::createUuid(), removed = QUuid::createUuid();
        QVERIFY(seedOlder(saved, QStringLiteral("old-a")));
        QVERIFY(seedOlder(removed, QStringLiteral("old-b")));
        MCPKeychainStore store;
        QVERIFY(await(store.save(saved, QStringLiteral("new-a"))).ok());
        QVERIFY(await(store.remove(removed)).ok());
        QCOMPARE(readItem(idText(saved)).status, Status::notFound);
        QCOMPARE(readItem(idText(removed)).status, Status::notFound);

        // The older item of a removed server cannot come back through migration.
        MCPKeychainStore fresh;
        const auto loaded = await(fresh.load({saved, removed}));
        QVERIFY2(loaded, why(loaded));
        QCOMPARE(*loaded, (KeyMap{{idText(saved), QStringLiteral("new-a")}}));
    }

    void keyringItemIsReadableJsonText()
    {
        REQUIRE_KEYRING();
        const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
        MCPKeychainStore store;
        QVERIFY(await(store.save(a, QStringLiteral("k-1"))).ok());
        QVERIFY(await(store.save(b, QStringLiteral("k\"2\u00e9"))).ok());

        QProcess lookup;
        lookup.start(QStringLiteral("secret-tool"),
                     {QStringLiteral("lookup"), QStringLiteral("user"), kMap, QStringLiteral("server"),
                      MCPKeychainStore::kService});
        if (!lookup.waitForStarted())
            QSKIP("secret-tool is not installed");
        QVERIFY(lookup.waitForFinished());
        QCOMPARE(lookup.exitCode(), 0);
        const QByteArray printed = lookup.readAllStandardOutput();
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(printed, &parseError);
        QVERIFY2(parseError.error == QJsonParseError::NoError, printed.constData());
        QCOMPARE(document.object(), (QJsonObject{{idText(a), QStringLiteral("k-1")}, {idText(b), QStringLiteral("k\"2\u00e9")}}));
        // Compact, and nothing around it.
        QCOMPARE(QString::fromUtf8(printed), compactJson(document.object()));
    }

    void keyringOtherContentCountsAsNoKeys_data()
    {
        QTest::addColumn<QString>("content");
        QTest::newRow("not json") << QStringLiteral("not json");
        QTest::newRow("number value") << QStringLiteral("{\"a\":1}");
        QTest::newRow("one value not text") << QStringLiteral("{\"A\":\"k\",\"B\":null}");
        QTest::newRow("array") << QStringLiteral("[\"k\"]");
        QTest::newRow("string") << QStringLiteral("\"k\"");
    }

    void keyringOtherContentCountsAsNoKeys()
    {
        REQUIRE_KEYRING();
        QFETCH(QString, content);
        QVERIFY(writeItem(kMap, content));
        const QUuid id = QUuid::createUuid();

        MCPKeychainStore store;
        const auto loaded = await(store.load({id}));
        QVERIFY2(loaded, why(loaded));
        QVERIFY(loaded->isEmpty());
        QCOMPARE(readItem(kMap).text, content); // a load alone leaves it

        QVERIFY(await(store.save(id, QStringLiteral("k"))).ok());
        QCOMPARE(readItem(kMap).text, compactJson({{idText(id), QStringLiteral("k")}}));
    }

    // ---- failures and ordering, with a fake backend ----

    void failedReadWritesNothing_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("failure");
        for (const char *operation : {"load", "save", "remove"}) {
            QTest::addRow("%s, access denied", operation) << QString::fromLatin1(operation)
                                                          << QStringLiteral("The keyring refused access: access denied");
            QTest::addRow("%s, no backend", operation) << QString::fromLatin1(operation)
                                                       << QStringLiteral("The keyring refused access: no backend available");
        }
    }

    void failedReadWritesNothing()
    {
        QFETCH(QString, operation);
        QFETCH(QString, failure);
        const QUuid id = QUuid::createUuid(), other = QUuid::createUuid();
        auto shared = std::make_shared<FakeBackend::Shared>();
        shared->items.insert(kMap, compactJson({{idText(other), QStringLiteral("other-key")}}));
        shared->items.insert(idText(id), QStringLiteral("older"));
        shared->failingReads.insert(kMap, failure);
        MCPKeychainStore store(std::make_unique<FakeBackend>(shared));

        const auto run = [&]() -> Result<void> {
            if (operation == u"load") {
                const auto loaded = await(store.load({id}));
                return loaded ? Result<void>{} : Result<void>(loaded.error());
            }
            if (operation == u"save")
                return await(store.save(id, QStringLiteral("new-key")));
            return await(store.remove(id));
        };

        const Result<void> failed = run();
        QVERIFY(!failed);
        QCOMPARE(failed.error().kind, Error::Kind::Io);
        QCOMPARE(failed.error().text, failure);
        QCOMPARE(shared->writesAndRemoves(), QStringList());
        QCOMPARE(shared->items.value(idText(id)), QStringLiteral("older"));

        // Nothing was cached from the failure: the next call reads again.
        shared->failingReads.clear();
        QVERIFY2(run().ok(), "after recovery");
        QCOMPARE(shared->count(QStringLiteral("read ") + kMap), 2);
        const QJsonObject map = QJsonDocument::fromJson(shared->items.value(kMap).toUtf8()).object();
        QCOMPARE(map.value(idText(other)).toString(), QStringLiteral("other-key"));
        if (operation == u"load")
            QCOMPARE(map.value(idText(id)).toString(), QStringLiteral("older"));
        else if (operation == u"save")
            QCOMPARE(map.value(idText(id)).toString(), QStringLiteral("new-key"));
        else
            QVERIFY(!map.contains(idText(id)));
    }

    void failedMigrationWriteKeepsOlderItem()
    {
        const QUuid id = QUuid::createUuid();
        auto shared = std::make_shared<FakeBackend::Shared>();
        shared->items.insert(idText(id), QStringLiteral("older"));
        shared->failingWrites.insert(kMap);
        MCPKeychainStore store(std::make_unique<FakeBackend>(shared));

        const auto loaded = await(store.load({id}));
        QVERIFY2(loaded, why(loaded));
        QCOMPARE(loaded->value(idText(id)), QStringLiteral("older"));
        QCOMPARE(shared->count(QStringLiteral("remove ") + idText(id)), 0);
        QCOMPARE(shared->items.value(idText(id)), QStringLiteral("older"));
        QVERIFY(!shared->items.contains(kMap));

        // Once the keyring takes writes again, the move completes.
        shared->failingWrites.clear();
        const auto again = await(store.load({id}));
        QVERIFY2(again, why(again));
        QCOMPARE(again->value(idText(id)), QStringLiteral("older"));
        QCOMPARE(shared->items.value(kMap), compactJson({{idText(id), QStringLiteral("older")}}));
        QVERIFY(!shared->items.contains(idText(id)));
    }

    void failedSaveIsNotReportedAsStored()
    {
        const QUuid id = QUuid::createUuid(), other = QUuid::createUuid();
        auto shared = std::make_shared<FakeBackend::Shared>();
        shared->items.insert(kMap, compactJson({{idText(other), QStringLiteral("other-key")}}));
        MCPKeychainStore store(std::make_unique<FakeBackend>(shared));
        QVERIFY(await(store.load({})).ok());

        shared->failingWrites.insert(kMap);
        const auto saved = await(store.save(id, QStringLiteral("lost")));
        QVERIFY(!saved);
        QCOMPARE(saved.error().text, QStringLiteral("write refused"));
        const auto removed = await(store.remove(other));
        QVERIFY(!removed);

        // The store reports what the keyring holds, not what it failed to write.
        shared->failingWrites.clear();
        const auto loaded = await(store.load({}));
        QVERIFY2(loaded, why(loaded));
        QCOMPARE(*loaded, (KeyMap{{idText(other), QStringLiteral("other-key")}}));
    }

    void failedSaveKeepsOlderItem()
    {
        // The older item may hold the only copy of a key: it stays until the
        // map that replaces it is written.
        const QUuid id = QUuid::createUuid();
        auto shared = std::make_shared<FakeBackend::Shared>();
        shared->items.insert(idText(id), QStringLiteral("only-copy"));
        shared->failingWrites.insert(kMap);
        MCPKeychainStore store(std::make_unique<FakeBackend>(shared));

        QVERIFY(!await(store.save(id, QStringLiteral("new-key"))));
        QVERIFY(!await(store.remove(id)));
        QCOMPARE(shared->count(QStringLiteral("remove ") + idText(id)), 0);
        QCOMPARE(shared->items.value(idText(id)), QStringLiteral("only-copy"));
    }

    void operationsRunOneAtATimeInCallOrder()
    {
        const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
        auto shared = std::make_shared<FakeBackend::Shared>();
        shared->items.insert(idText(c), QStringLiteral("older-c"));
        shared->delayMs = 5;
        MCPKeychainStore store(std::make_unique<FakeBackend>(shared));

        QStringList finished;
        const auto tracked = [&finished](QString name, auto task) -> QCoro::Task<bool> {
            const auto result = co_await std::move(task);
            finished.append(name);
            co_return result.ok();
        };
        // All started before any is awaited.
        auto t1 = tracked(QStringLiteral("save a"), store.save(a, QStringLiteral("1")));
        auto t2 = tracked(QStringLiteral("save b"), store.save(b, QStringLiteral("2")));
        auto t3 = tracked(QStringLiteral("load c"), store.load({c}));
        auto t4 = tracked(QStringLiteral("remove a"), store.remove(a));
        auto t5 = tracked(QStringLiteral("save c"), store.save(c, QStringLiteral("3")));
        QVERIFY(QCoro::waitFor(t5));
        QVERIFY(QCoro::waitFor(t1));
        QVERIFY(QCoro::waitFor(t2));
        QVERIFY(QCoro::waitFor(t3));
        QVERIFY(QCoro::waitFor(t4));

        QCOMPARE(finished, (QStringList{"save a", "save b", "load c", "remove a", "save c"}));
        QCOMPARE(shared->mostActive, 1);
        const QString A = idText(a), B = idText(b), C = idText(c);
        QCOMPARE(shared->writesAndRemoves(),
                 (QStringList{
                     "write " + kMap + ' ' + compactJson({{A, "1"}}),
                     "remove " + A,
                     "write " + kMap + ' ' + compactJson({{A, "1"}, {B, "2"}}),
                     "remove " + B,
                     "write " + kMap + ' ' + compactJson({{A, "1"}, {B, "2"}, {C, "older-c"}}),
                     "remove " + C,
                     "write " + kMap + ' ' + compactJson({{B, "2"}, {C, "older-c"}}),
                     "remove " + A,
                     "write " + kMap + ' ' + compactJson({{B, "2"}, {C, "3"}}),
                     "remove " + C,
                 }));
    }

    void mapIsReadOnce()
    {
        const QUuid a = QUuid::createUuid(), missing = QUuid::createUuid();
        auto shared = std::make_shared<FakeBackend::Shared>();
        shared->items.insert(kMap, compactJson({{idText(a), QStringLiteral("k")}}));
        MCPKeychainStore store(std::make_unique<FakeBackend>(shared));

        QVERIFY(await(store.load({a, missing})).ok());
        // Changed behind the store's back: the cache does not see it.
        shared->items.insert(kMap, QStringLiteral("{}"));
        const auto second = await(store.load({a, missing}));
        QVERIFY2(second, why(second));
        QCOMPARE(*second, (KeyMap{{idText(a), QStringLiteral("k")}}));
        QCOMPARE(shared->count(QStringLiteral("read ") + kMap), 1);
        // A server with no key is still looked up in the older layout each time.
        QCOMPARE(shared->count(QStringLiteral("read ") + idText(missing)), 2);
        QCOMPARE(shared->count(QStringLiteral("read ") + idText(a)), 0);

        // The map written next still holds what the cache had.
        QVERIFY(await(store.save(missing, QStringLiteral("m"))).ok());
        QCOMPARE(shared->count(QStringLiteral("read ") + kMap), 1);
        QCOMPARE(shared->items.value(kMap), compactJson({{idText(a), QStringLiteral("k")}, {idText(missing), QStringLiteral("m")}}));
    }
};

QTEST_GUILESS_MAIN(TestMCPKeychainStore)
#include "tst_mcpkeychainstore.moc"
