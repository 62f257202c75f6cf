#include "models/ChatSession.h"
#include "models/EvalLogEntry.h"
#include "models/ExchangeLogEntry.h"
#include "models/PendingAttachment.h"

#include "foundation/DateCoding.h"

#include <QtTest>

#include <cmath>

using qelt::ChatMessage;
using qelt::ChatSession;

namespace {

const QString kSessionId = u"6F9619FF-8B86-D011-B42D-00CF4FC964FF"_qs;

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
        QCOMPARE(session->title, u"Trip"_qs);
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
                                      << u"messages[0].role"_qs;
        QTest::newRow("no title") << QByteArray(R"({"id":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","updatedAt":1,"messages":[]})")
                                  << u"title"_qs;
        QTest::newRow("no updatedAt") << QByteArray(R"({"id":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","title":"t","messages":[]})")
                                      << u"updatedAt"_qs;
        QTest::newRow("title not a string") << QByteArray(R"({"id":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","title":7,"updatedAt":1,"messages":[]})")
                                            << u"title"_qs;
        QTest::newRow("total not a number") << "{" + ok + R"(,"messages":[],"totalCostUsd":"0.5"})" << u"totalCostUsd"_qs;
        QTest::newRow("updatedAt as text") << QByteArray(R"({"id":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","title":"t","updatedAt":"2024-01-01","messages":[]})")
                                           << u"updatedAt"_qs;
        QTest::newRow("bad id") << QByteArray(R"({"id":"not-a-uuid","title":"t","updatedAt":1,"messages":[]})") << u"id"_qs;
        QTest::newRow("message without content") << "{" + ok + R"(,"messages":[)" + message + R"(,{"id":"11111111-1111-1111-1111-111111111111","role":"user"}]})"
                                                 << u"messages[1].content"_qs;
        QTest::newRow("messages null") << "{" + ok + R"(,"messages":null})" << u"messages"_qs;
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
        session.title = u"Ünïcode ✓"_qs;
        session.updatedAt = 786912345.123456789;
        session.totalCostUsd = 0.25;
        ChatMessage reply;
        reply.role = ChatMessage::Role::assistant;
        reply.content = u"x"_qs + ChatMessage::formatActualCostFooter(0.01, std::nullopt, 1, 2);
        session.messages = {reply};

        const QJsonObject json = session.toJson();
        QCOMPARE(keySet(json),
                 (QSet<QString>{u"id"_qs, u"title"_qs, u"messages"_qs, u"updatedAt"_qs, u"totalCostUsd"_qs}));
        QCOMPARE(json.value(u"id"_qs).toString(), session.id.toString(QUuid::WithoutBraces).toUpper());
        const QJsonObject storedMessage = json.value(u"messages"_qs).toArray().at(0).toObject();
        QCOMPARE(keySet(storedMessage),
                 (QSet<QString>{u"id"_qs, u"role"_qs, u"content"_qs}));
        QCOMPARE(storedMessage.value(u"role"_qs).toString(), u"assistant"_qs);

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
        reply.content = u"x"_qs + ChatMessage::formatActualCostFooter(0.02, std::nullopt, 1, 2);
        session.messages = {reply};
        session.totalCostUsd = 0;

        const QJsonObject json = session.toJson();
        QCOMPARE(json.value(u"totalCostUsd"_qs), QJsonValue(0.0)); // written, as a number
        const auto back = qelt::json::decode(QJsonValue(json), &ChatSession::fromJson);
        QVERIFY(back.ok());
        QCOMPARE(back->totalCostUsd, 0.02);
    }

    void nonFiniteTotalStillEncodes()
    {
        ChatSession session = ChatSession::fresh();
        session.totalCostUsd = std::numeric_limits<double>::infinity();
        QCOMPARE(session.toJson().value(u"totalCostUsd"_qs), QJsonValue(0.0));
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
        QVERIFY2(broken.error().text.startsWith(u"[1].id"_qs), qPrintable(broken.error().text));
    }

    void freshSession()
    {
        const double before = qelt::referenceSecondsNow();
        const ChatSession session = ChatSession::fresh();
        QCOMPARE(session.title, u"New session"_qs);
        QVERIFY(session.messages.isEmpty());
        QCOMPARE(session.totalCostUsd, 0.0);
        QVERIFY(session.updatedAt >= before && session.updatedAt <= qelt::referenceSecondsNow());
        QVERIFY(!session.id.isNull());
        QVERIFY(ChatSession::fresh().id != session.id);
        // 2001-01-01 is the reference date of stored times.
        QCOMPARE(qelt::dateTimeFromReferenceSeconds(0).toString(Qt::ISODate), u"2001-01-01T00:00:00Z"_qs);
    }

    void contextLimitsStartAtDefaults()
    {
        QCOMPARE(ChatSession::maxContextChars, 96000);
        QCOMPARE(ChatSession::maxMessageChars, 24000);
    }

    void equalityCoversEveryField()
    {
        ChatMessage a;
        a.content = u"same"_qs;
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
        QCOMPARE(qelt::ExchangeLogEntry::statusString(e2.status), u"cancelled"_qs);

        qelt::EvalLogEntry v1;
        qelt::EvalLogEntry v2 = v1;
        v2.costUsd = 0.1;
        QVERIFY(v1 != v2);
    }

    void attachmentDisplaySize_data()
    {
        QTest::addColumn<qsizetype>("bytes");
        QTest::addColumn<QString>("label");

        QTest::newRow("empty") << qsizetype(0) << u"0 KB"_qs;
        QTest::newRow("1.5 KB rounds") << qsizetype(1536) << u"2 KB"_qs;
        QTest::newRow("half rounds to even") << qsizetype(2560) << u"2 KB"_qs;
        QTest::newRow("just below 1 MB") << qsizetype(1048575) << u"1024 KB"_qs;
        QTest::newRow("exactly 1 MB") << qsizetype(1048576) << u"1.0 MB"_qs;
        QTest::newRow("5.2 MB") << qsizetype(5452595) << u"5.2 MB"_qs;
    }

    void attachmentDisplaySize()
    {
        QFETCH(qsizetype, bytes);
        QFETCH(QString, label);

        qelt::PendingAttachment attachment;
        attachment.filename = u"a.bin"_qs;
        attachment.data = QByteArray(bytes, 'x');
        QLocale::setDefault(QLocale(QLocale::French)); // a comma locale must not leak in
        QCOMPARE(attachment.displaySize(), label);
        QLocale::setDefault(QLocale::c());
    }
};

QTEST_GUILESS_MAIN(TestChatRecords)
#include "tst_chatrecords.moc"
