#include "models/ChatSession.h"
#include "models/EvalLogEntry.h"
#include "models/ExchangeLogEntry.h"
#include "models/PendingAttachment.h"

#include "foundation/DateCoding.h"

#include <QTest>

#include <cmath>

using qelt::ChatMessage;
using qelt::ChatSession;

namespace {

const QString kSessionId = QStringLiteral("6F9619FF-8B86-D011-B42D-00CF4FC964FF");

// A stored session with two replies whose footers say $0.0012 and $0.0030;
// `total` is spliced in as raw JSON text (empty: key left out).
QByteArray storedSession(const QByteArray &total)
{
    QByteArray json = R"({"id":"6f9619ff-8b86-d011-b42d-00cf4fc964ff","title":"Trip","updatedAt":786912345.123456789,
        "messages":[
          {"id":"11111111-1111-1111-1111-111111111111","role":"user","content":"hi"},
          {"id":"22222222-2222-2222-2222-222222222222","role":"assistant","content":"a\n\n[ gpt · tokens used 1 / 2: cost = $0.0012 ]"},
          {"id":"33333333-3333-3333-3333-333333333333","role":"assistant","content":"b\n\n[ tokens used 3 / 4: cost = $0.0030 ]"}]
        )";
    if (!total.isEmpty())
        json += R"(,"totalCostUsd":)" + total;
    return json + "}";
}

QSet<QString> keySet(const QJsonObject &object)
{
    const QStringList keys = object.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

qelt::Result<ChatSession> decodeSession(const QByteArray &bytes)
{
    return qelt::json::decode(bytes, &ChatSession::fromJson);
}

} // namespace

class TestChatRecords : public QObject
{
    Q_OBJECT

private slots:
    void sessionTotalOnDecode_data()
    {
        QTest::addColumn<QByteArray>("total");
        QTest::addColumn<double>("expected");

        QTest::newRow("missing") << QByteArray() << 0.0042;
        QTest::newRow("null") << QByteArray("null") << 0.0042;
        QTest::newRow("zero") << QByteArray("0") << 0.0042;
        QTest::newRow("negative zero") << QByteArray("-0.0") << 0.0042;
        QTest::newRow("kept") << QByteArray("0.5") << 0.5;
        QTest::newRow("negative kept") << QByteArray("-1") << -1.0;
    }

    void sessionTotalOnDecode()
    {
        QFETCH(QByteArray, total);
        QFETCH(double, expected);

        const auto session = decodeSession(storedSession(total));
        QVERIFY2(session.ok(), session.ok() ? "" : qPrintable(session.error().text));
        QVERIFY(std::abs(session->totalCostUsd - expected) < 1e-12);
        QCOMPARE(session->id, QUuid::fromString(kSessionId));
        QCOMPARE(session->title, QStringLiteral("Trip"));
        QCOMPARE(session->messages.size(), 3);
        QCOMPARE(session->messages[1].role, ChatMessage::Role::assistant);
    }

    void sessionWithoutFootersTotalsZero()
    {
        const auto session = decodeSession(
            R"({"id":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","title":"t","updatedAt":1,"messages":[]})");
        QVERIFY(session.ok());
        QCOMPARE(session->totalCostUsd, 0.0);
    }

    void badSessionsFail_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("where");

        const QByteArray ok = R"("id":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","title":"t","updatedAt":1)";
        const QByteArray message = R"({"id":"11111111-1111-1111-1111-111111111111","role":"user","content":"x"})";
        QTest::newRow("unknown role") << "{" + ok + R"(,"messages":[{"id":"11111111-1111-1111-1111-111111111111","role":"tool","content":"x"}]})"
                                      << QStringLiteral("messages[0].role");
        QTest::newRow("no title") << QByteArray(R"({"id":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","updatedAt":1,"messages":[]})")
                                  << QStringLiteral("title");
        QTest::newRow("no updatedAt") << QByteArray(R"({"id":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","title":"t","messages":[]})")
                                      << QStringLiteral("updatedAt");
        QTest::newRow("title not a string") << QByteArray(R"({"id":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","title":7,"updatedAt":1,"messages":[]})")
                                            << QStringLiteral("title");
        QTest::newRow("total not a number") << "{" + ok + R"(,"messages":[],"totalCostUsd":"0.5"})" << QStringLiteral("totalCostUsd");
        QTest::newRow("updatedAt as text") << QByteArray(R"({"id":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","title":"t","updatedAt":"2024-01-01","messages":[]})")
                                           << QStringLiteral("updatedAt");
        QTest::newRow("bad id") << QByteArray(R"({"id":"not-a-uuid","title":"t","updatedAt":1,"messages":[]})") << QStringLiteral("id");
        QTest::newRow("message without content") << "{" + ok + R"(,"messages":[)" + message + R"(,{"id":"11111111-1111-1111-1111-111111111111","role":"user"}]})"
                                                 << QStringLiteral("messages[1].content");
        QTest::newRow("messages null") << "{" + ok + R"(,"messages":null})" << QStringLiteral("messages");
        QTest::newRow("not an object") << QByteArray("[1,2]") << QString();
    }

    void badSessionsFail()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, where);

        const auto session = decodeSession(json);
        QVERIFY(!session.ok());
        QCOMPARE(session.error().kind, qelt::Error::Kind::Decoding);
        QVERIFY2(session.error().text.startsWith(where), qPrintable(session.error().text));
    }

    void sessionRoundTrips()
    {
        ChatSession session = ChatSession::fresh();
        session.title = QStringLiteral("Ünïcode ✓");
        session.updatedAt = 786912345.123456789;
        session.totalCostUsd = 0.25;
        ChatMessage reply;
        reply.role = ChatMessage::Role::assistant;
        reply.content = QStringLiteral("x") + ChatMessage::formatActualCostFooter(0.01, std::nullopt, 1, 2);
        session.messages = {reply};

        const QJsonObject json = session.toJson();
        QCOMPARE(keySet(json),
                 (QSet<QString>{QStringLiteral("id"), QStringLiteral("title"), QStringLiteral("messages"), QStringLiteral("updatedAt"), QStringLiteral("totalCostUsd")}));
        QCOMPARE(json.value(QStringLiteral("id")).toString(), session.id.toString(QUuid::WithoutBraces).toUpper());
        const QJsonObject storedMessage = json.value(QStringLiteral("messages")).toArray().at(0).toObject();
        QCOMPARE(keySet(storedMessage),
                 (QSet<QString>{QStringLiteral("id"), QStringLiteral("role"), QStringLiteral("content")}));
        QCOMPARE(storedMessage.value(QStringLiteral("role")).toString(), QStringLiteral("assistant"));

        // Through bytes, so the date's double survives text form exactly.
        const QByteArray bytes = QJsonDocument(json).toJson(QJsonDocument::Compact);
        const auto back = decodeSession(bytes);
        QVERIFY(back.ok());
        QCOMPARE(*back, session);
        QCOMPARE(back->updatedAt, 786912345.123456789);
    }

    void zeroTotalComesBackAsFooterSum()
    {
        ChatSession session = ChatSession::fresh();
        ChatMessage reply;
        reply.role = ChatMessage::Role::assistant;
        reply.content = QStringLiteral("x") + ChatMessage::formatActualCostFooter(0.02, std::nullopt, 1, 2);
        session.messages = {reply};
        session.totalCostUsd = 0;

        const QJsonObject json = session.toJson();
        QCOMPARE(json.value(QStringLiteral("totalCostUsd")), QJsonValue(0.0)); // written, as a number
        const auto back = qelt::json::decode(QJsonValue(json), &ChatSession::fromJson);
        QVERIFY(back.ok());
        QCOMPARE(back->totalCostUsd, 0.02);
    }

    void nonFiniteTotalStillEncodes()
    {
        ChatSession session = ChatSession::fresh();
        session.totalCostUsd = std::numeric_limits<double>::infinity();
        QCOMPARE(session.toJson().value(QStringLiteral("totalCostUsd")), QJsonValue(0.0));
    }

    void sessionListDecodesAsArray()
    {
        const QByteArray list = "[" + storedSession("0.5") + "," + storedSession("") + "]";
        const auto sessions = ChatSession::listFromJson(list);
        QVERIFY(sessions.ok());
        QCOMPARE(sessions->size(), 2);
        QCOMPARE(sessions->at(0).totalCostUsd, 0.5);

        const auto broken = ChatSession::listFromJson("[" + storedSession("") + R"(,{"id":"x"}])");
        QVERIFY(!broken.ok());
        QVERIFY2(broken.error().text.startsWith(QStringLiteral("[1].id")), qPrintable(broken.error().text));
    }

    void freshSession()
    {
        const double before = qelt::referenceSecondsNow();
        const ChatSession session = ChatSession::fresh();
        QCOMPARE(session.title, QStringLiteral("New session"));
        QVERIFY(session.messages.isEmpty());
        QCOMPARE(session.totalCostUsd, 0.0);
        QVERIFY(session.updatedAt >= before && session.updatedAt <= qelt::referenceSecondsNow());
        QVERIFY(!session.id.isNull());
        QVERIFY(ChatSession::fresh().id != session.id);
        // 2001-01-01 is the reference date of stored times.
        QCOMPARE(qelt::dateTimeFromReferenceSeconds(0).toString(Qt::ISODate), QStringLiteral("2001-01-01T00:00:00Z"));
    }

    void contextLimitsStartAtDefaults()
    {
        QCOMPARE(ChatSession::maxContextChars, 96000);
        QCOMPARE(ChatSession::maxMessageChars, 24000);
    }

    void equalityCoversEveryField()
    {
        ChatMessage a;
        a.content = QStringLiteral("same");
        ChatMessage b = a;
        QCOMPARE(a, b);
        b.id = QUuid::createUuid();
        QVERIFY(a != b); // same role and text, other id

        ChatSession s = ChatSession::fresh();
        ChatSession t = s;
        t.messages.append(a);
        QVERIFY(s != t);

        qelt::ExchangeLogEntry e1;
        qelt::ExchangeLogEntry e2 = e1;
        QCOMPARE(e1, e2);
        e2.status = qelt::ExchangeLogEntry::Status::cancelled;
        QVERIFY(e1 != e2);
        QCOMPARE(qelt::ExchangeLogEntry::statusString(e2.status), QStringLiteral("cancelled"));

        qelt::EvalLogEntry v1;
        qelt::EvalLogEntry v2 = v1;
        v2.costUsd = 0.1;
        QVERIFY(v1 != v2);
    }

    void attachmentDisplaySize_data()
    {
        QTest::addColumn<qsizetype>("bytes");
        QTest::addColumn<QString>("label");

        QTest::newRow("empty") << qsizetype(0) << QStringLiteral("0 KB");
        QTest::newRow("1.5 KB rounds") << qsizetype(1536) << QStringLiteral("2 KB");
        QTest::newRow("half rounds to even") << qsizetype(2560) << QStringLiteral("2 KB");
        QTest::newRow("just below 1 MB") << qsizetype(1048575) << QStringLiteral("1024 KB");
        QTest::newRow("exactly 1 MB") << qsizetype(1048576) << QStringLiteral("1.0 MB");
        QTest::newRow("5.2 MB") << qsizetype(5452595) << QStringLiteral("5.2 MB");
    }

    void attachmentDisplaySize()
    {
        QFETCH(qsizetype, bytes);
        QFETCH(QString, label);

        qelt::PendingAttachment attachment;
        attachment.filename = QStringLiteral("a.bin");
        attachment.data = QByteArray(bytes, 'x');
        QLocale::setDefault(QLocale(QLocale::French)); // a comma locale must not leak in
        QCOMPARE(attachment.displaySize(), label);
        QLocale::setDefault(QLocale::c());
    }
};

QTEST_GUILESS_MAIN(TestChatRecords)
#include "tst_chatrecords.moc"
