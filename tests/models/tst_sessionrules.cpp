#include "foundation/DateCoding.h"
#include "foundation/Json.h"
#include "foundation/Text.h"
#include "models/rules/GatewaySessions.h"
#include "models/rules/PayloadCleaning.h"
#include "models/rules/SessionCacheFile.h"
#include "models/rules/SessionMerge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <limits>

using namespace qelt;

Q_DECLARE_METATYPE(QList<qelt::APIChatMessage>)

namespace {

ChatMessage message(ChatMessage::Role role, const QString &content)
{
    return ChatMessage{QUuid::createUuid(), role, content};
}

QUuid fixedMessageId(int n)
{
    return QUuid(QStringLiteral("1a2b3c4d-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

ChatSession session(const QUuid &id, const QStringList &contents, double updatedAt = 100)
{
    ChatSession s;
    s.id = id;
    s.updatedAt = updatedAt;
    for (qsizetype i = 0; i < contents.size(); ++i)
        s.messages.append(message(i % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user, contents.at(i)));
    return s;
}

QString footer()
{
    return ChatMessage::formatActualCostFooter(0.0123, QStringLiteral("openai/gpt-4.1"), 10, 20);
}

} // namespace

class TestSessionRules : public QObject
{
    Q_OBJECT

private slots:
    void sanitize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString payload199 = QString(199, u'A');
        const QString payload200 = QString(200, u'A');
        QTest::newRow("plain text") << QStringLiteral("hello") << QStringLiteral("hello");
        QTest::newRow("markdown image")
            << QStringLiteral("see ![chart](data:image/png;base64,iVBORw0KGgo=) here")
            << QStringLiteral("see ![Generated image](omitted-from-context) here");
        QTest::newRow("markdown image, upper-case scheme")
            << QStringLiteral("![x](DATA:IMAGE/PNG;BASE64,AAAA)") << QStringLiteral("![Generated image](omitted-from-context)");
        QTest::newRow("bare payload of 200") << QStringLiteral("data:image/jpeg;base64,") + payload200 + QStringLiteral(".end")
                                             << QStringLiteral("data:image/(omitted-from-context).end");
        QTest::newRow("bare payload of 199") << QStringLiteral("data:image/jpeg;base64,") + payload199
                                             << QStringLiteral("data:image/jpeg;base64,") + payload199;
        const QString picture = QStringLiteral("![p](data:image/png;base64,") + payload200 + u')';
        const QString placeholder = QStringLiteral("![Generated image](omitted-from-context)");
        QTest::newRow("pictures side by side, between words and at both ends")
            << picture + QStringLiteral("one ") + picture + picture + QStringLiteral(" two\n") + picture
            << placeholder + QStringLiteral("one ") + placeholder + placeholder + QStringLiteral(" two\n") + placeholder;
        QTest::newRow("a picture, then a bare payload, then a footer")
            << QStringLiteral("a ") + picture + QStringLiteral(" b data:image/gif;base64,") + payload200 + QStringLiteral(". ")
                   + footer()
            << QStringLiteral("a ") + placeholder + QStringLiteral(" b data:image/(omitted-from-context). ") + footer();
        QTest::newRow("a payload broken by white space")
            << QStringLiteral("![q](data:image/webp;base64,AAAA\n  BBBB\r\nCC==)!")
            << placeholder + u'!';
        const QString longText = QString(80000, u'x') + footer();
        QTest::newRow("a long text stays whole") << longText << longText;
    }
    void sanitize()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The cache's form replaces pictures and never cuts.
        const QString stored = payload::storageForm(text);
        QCOMPARE(stored, expected);
        QCOMPARE(payload::storageForm(stored), stored);
        QCOMPARE(payload::storageFormIsLossy(text), expected != text);
        QVERIFY(!payload::storageFormIsLossy(stored));
        // A stored form that lost an image says so; none of these texts held the placeholder before.
        QCOMPARE(payload::holdsPlaceholder(stored), payload::storageFormIsLossy(text));
        // Without a limit from the gateway the upload is the same.
        const payload::Upload sent = payload::uploadForm(text, std::nullopt);
        QCOMPARE(sent.text, expected);
        QVERIFY(!sent.cut);
        if (text.size() <= 48000)
            QCOMPARE(payload::sanitizeBulkyPayloads(text, 48000, payload::kStorageMarker), expected);
    }

    void cutKeepsTheFooter()
    {
        QCOMPARE(payload::kStorageMarker.size(), 26);
        const QString tail = footer();
        const QString body = QString(48001 - tail.size(), u'x');
        // The gateway's per-message limit cuts the upload.
        const payload::Upload sent = payload::uploadForm(body + tail, 48000);
        QVERIFY(sent.cut);
        const QString cut = sent.text;
        QCOMPARE(cut.size(), 48000);
        QVERIFY(cut.endsWith(payload::kStorageMarker + tail));
        QCOMPARE(cut.left(48000 - tail.size() - 26), body.left(48000 - tail.size() - 26));
        QCOMPARE(ChatMessage::actualCostUsd(cut), std::optional<double>(0.0123));
        QCOMPARE(payload::sanitizeBulkyPayloads(cut, 48000, payload::kStorageMarker), cut);
        QVERIFY(!payload::uploadForm(cut, 48000).cut);
        QCOMPARE(payload::storageForm(body + tail), body + tail);

        const QString exact(48000, u'y');
        QCOMPARE(payload::uploadForm(exact, 48000).text, exact);
        QVERIFY(!payload::uploadForm(exact, 48000).cut);
        QVERIFY(!payload::uploadForm(QString(), 10).cut);
        QVERIFY(!payload::uploadForm(QStringLiteral("short literal"), 10000).cut);
    }

    void cutCountsCharactersNotUnits()
    {
        // 30 flags are 30 characters but 120 UTF-16 units: no cut at limit 40.
        const QString flag = QStringLiteral("🇩🇪");
        const QString flags = flag.repeated(30);
        QCOMPARE(payload::sanitizeBulkyPayloads(flags, 40, QStringLiteral("…")), flags);
        // At limit 10 the cut keeps 9 whole flags and the marker.
        const QString cut = payload::sanitizeBulkyPayloads(flags, 10, QStringLiteral("…"));
        QCOMPARE(cut, flag.repeated(9) + QStringLiteral("…"));
        QCOMPARE(text::graphemeCount(cut), 10);
    }

    void sizeLabels_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("health");
        QTest::newRow("0") << qint64(0) << QStringLiteral("0 B") << int(SessionCacheHealth::healthy);
        QTest::newRow("1023") << qint64(1023) << QStringLiteral("1023 B") << int(SessionCacheHealth::healthy);
        QTest::newRow("1024") << qint64(1024) << QStringLiteral("1 KB") << int(SessionCacheHealth::healthy);
        QTest::newRow("511999") << qint64(511999) << QStringLiteral("500 KB") << int(SessionCacheHealth::healthy);
        QTest::newRow("512000") << qint64(512000) << QStringLiteral("500 KB") << int(SessionCacheHealth::ok);
        QTest::newRow("1048575") << qint64(1048575) << QStringLiteral("1024 KB") << int(SessionCacheHealth::ok);
        QTest::newRow("1048576") << qint64(1048576) << QStringLiteral("1.0 MB") << int(SessionCacheHealth::warn);
        QTest::newRow("31457280") << qint64(31457280) << QStringLiteral("30.0 MB") << int(SessionCacheHealth::warn);
    }
    void sizeLabels()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, label);
        QFETCH(int, health);
        QCOMPARE(sessioncache::sizeLabel(bytes), label);
        QCOMPARE(int(sessioncache::healthFor(bytes)), health);
    }

    // The file is written by hand for speed; it must be byte for byte what
    // the JSON library writes, whatever the texts hold and wherever a
    // character to escape falls within the eight-byte steps.
    void cacheFileBytesMatchTheJsonLibrary()
    {
        QStringList texts{QString(), QStringLiteral("plain"), QStringLiteral("caf\u00e9 \u2014 \U0001F600 \u4e2d"),
                          QStringLiteral("\x7f and \u0080")};
        for (const QString &special : {QStringLiteral("\""), QStringLiteral("\\"), QStringLiteral("/")}) {
            for (int at = 0; at <= 17; ++at)
                texts << QString(at, u'a') + special + QString(17 - at, u'b');
        }
        for (char16_t c = 0; c < 0x20; ++c)
            texts << QStringLiteral("0123456") + QChar(c) + QStringLiteral("89abcdef") + QChar(c);
        texts << QStringLiteral("line one\nline two\r\n\ttabbed \"quoted\" back\\slash");

        ChatSession s = ChatSession::fresh();
        s.title = QStringLiteral("A \"title\"\n");
        s.totalCostUsd = 0.000123;
        for (const QString &text : texts)
            s.messages.append(ChatMessage{QUuid::createUuid(), ChatMessage::Role::user, text});

        QJsonArray messages;
        for (const ChatMessage &m : s.messages) {
            messages.append(QJsonObject{{QStringLiteral("content"), m.content},
                                        {QStringLiteral("id"), json::uuidText(m.id)},
                                        {QStringLiteral("role"), ChatMessage::roleString(m.role)}});
        }
        const QJsonObject session{{QStringLiteral("id"), json::uuidText(s.id)},
                                  {QStringLiteral("messages"), messages},
                                  {QStringLiteral("title"), s.title},
                                  {QStringLiteral("totalCostUsd"), s.totalCostUsd},
                                  {QStringLiteral("updatedAt"), s.updatedAt}};
        const QJsonObject root{{QStringLiteral("selectedSessionID"), json::uuidText(s.id)},
                               {QStringLiteral("sessions"), QJsonArray{session}}};
        QCOMPARE(sessioncache::encode(s.id, {s}), QJsonDocument(root).toJson(QJsonDocument::Compact));
    }

    void cacheFileRoundTrip()
    {
        const ChatSession s = session(QUuid::createUuid(), {QStringLiteral("q"), QStringLiteral("a") + footer()}, 12.5);
        const QByteArray bytes = sessioncache::encode(s.id, {s});
        QVERIFY(!bytes.contains('\n'));
        QVERIFY(bytes.startsWith("{\"selectedSessionID\":\"" + json::uuidText(s.id).toLatin1()));
        QVERIFY(bytes.contains(json::uuidText(s.messages.first().id).toLatin1()));
        // Keys in sorted order inside a session.
        const qsizetype id = bytes.indexOf("\"id\""), messages = bytes.indexOf("\"messages\""),
                        title = bytes.indexOf("\"title\""), total = bytes.indexOf("\"totalCostUsd\""),
                        updated = bytes.indexOf("\"updatedAt\"", title);
        QVERIFY(messages < title && title < total && total < updated);
        Q_UNUSED(id);

        const auto decoded = sessioncache::decode(bytes);
        QVERIFY(decoded);
        QVERIFY(!decoded.value().skippedEntries);
        QCOMPARE(decoded.value().selectedSessionID, std::optional<QUuid>(s.id));
        QCOMPARE(decoded.value().sessions.size(), 1);
        ChatSession expected = s;
        expected.recomputeTotalCost();
        QCOMPARE(decoded.value().sessions.first(), expected);

        const auto withoutSelection = sessioncache::decode(sessioncache::encode(std::nullopt, {s}));
        QVERIFY(withoutSelection);
        QCOMPARE(withoutSelection.value().selectedSessionID, std::nullopt);

        // A byte-order mark an editor put first is read past.
        const auto marked = sessioncache::decode("\xEF\xBB\xBF" + bytes);
        QVERIFY(marked);
        QCOMPARE(marked.value().sessions.first(), expected);
        QCOMPARE(marked.value().clearsPending, QSet<QUuid>());

        // The clears not yet done at the gateway go first, sorted with the other keys.
        const QUuid cleared = QUuid::createUuid();
        QByteArray head;
        QByteArray joined;
        // The pieces point into the encoded sessions: keep them alive.
        const QList<QByteArray> encoded{sessioncache::encodeSession(s)};
        for (const QByteArrayView piece : sessioncache::encodePieces(s.id, encoded, head, {cleared, s.id}))
            joined.append(piece);
        QVERIFY(joined.startsWith("{\"clearedSessionIDs\":[\"" + json::uuidText(cleared).toLatin1() + "\",\""
                                  + json::uuidText(s.id).toLatin1() + "\"],\"selectedSessionID\":"));
        const auto withClears = sessioncache::decode(joined);
        QVERIFY(withClears);
        QVERIFY(!withClears.value().skippedEntries);
        QCOMPARE(withClears.value().clearsPending, (QSet<QUuid>{cleared, s.id}));
        QCOMPARE(withClears.value().sessions.first(), expected);
        const auto badClears = sessioncache::decode("{\"clearedSessionIDs\":[\"no id\"],\"sessions\":[]}");
        QVERIFY(badClears);
        QVERIFY(badClears.value().skippedEntries);
    }

    void cacheFileSkipsBadEntriesOnly()
    {
        const QString good = QUuid::createUuid().toString(QUuid::WithoutBraces); // lower case reads too
        auto id = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
        auto entry = [](const QString &messageId, const QString &role, const QString &content) {
            return QJsonObject{{QStringLiteral("id"), messageId}, {QStringLiteral("role"), role},
                               {QStringLiteral("content"), content}};
        };
        const QJsonObject kept{
            {QStringLiteral("id"), good},
            {QStringLiteral("title"), QStringLiteral("kept")},
            {QStringLiteral("updatedAt"), 5},
            {QStringLiteral("messages"),
             QJsonArray{entry(id(), QStringLiteral("user"), QStringLiteral("one")),
                        entry(id(), QStringLiteral("tool"), QStringLiteral("dropped")),
                        entry(QStringLiteral("not-a-uuid"), QStringLiteral("assistant"), QStringLiteral("dropped")),
                        entry(id(), QStringLiteral("assistant"), QStringLiteral("two"))}}};
        const QJsonObject untitled{{QStringLiteral("id"), id()}, {QStringLiteral("updatedAt"), 6},
                                   {QStringLiteral("messages"), QJsonArray{}}};
        const QJsonObject badID{{QStringLiteral("id"), QStringLiteral("bad")}, {QStringLiteral("title"), QStringLiteral("x")},
                                {QStringLiteral("updatedAt"), 7}, {QStringLiteral("messages"), QJsonArray{}}};
        const QJsonObject root{{QStringLiteral("selectedSessionID"), good},
                               {QStringLiteral("sessions"), QJsonArray{kept, untitled, badID}}};
        const QByteArray json = QJsonDocument(root).toJson();
        const auto decoded = sessioncache::decode(json);
        QVERIFY(decoded);
        QVERIFY(decoded.value().skippedEntries);
        QCOMPARE(decoded.value().sessions.size(), 1);
        const ChatSession loaded = decoded.value().sessions.first();
        QCOMPARE(loaded.title, QStringLiteral("kept"));
        QCOMPARE(loaded.messages.size(), 2);
        QCOMPARE(loaded.messages.at(0).content, QStringLiteral("one"));
        QCOMPARE(loaded.messages.at(1).content, QStringLiteral("two"));
    }

    // Texts as they may stand in a file written by hand or by an older
    // version: each must read exactly as Qt's own JSON reader reads it.
    void cacheFileTextsReadAsJsonDoes_data()
    {
        QTest::addColumn<QByteArray>("literal"); // a JSON string, quotes included
        QTest::newRow("plain") << QByteArray("\"hello\"");
        QTest::newRow("empty") << QByteArray("\"\"");
        QTest::newRow("short escapes") << QByteArray("\"a\\\"b\\\\c\\/d\\be\\ff\\ng\\rh\\ti\"");
        QTest::newRow("escape first and last") << QByteArray("\"\\nmiddle\\n\"");
        QTest::newRow("unicode escapes") << QByteArray("\"caf\\u00e9 \\u00E9 \\u20ac\"");
        QTest::newRow("surrogate pair") << QByteArray("\"smile \\ud83d\\ude00!\"");
        QTest::newRow("raw UTF-8") << QByteArray("\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xd0\x96\"");
        QTest::newRow("raw UTF-8 beside escapes") << QByteArray("\"\xd0\x96\\n\xd0\x96\\t\xf0\x9f\x98\x80\"");
        QTest::newRow("byte-order mark after an escape") << QByteArray("\"a\\n\xef\xbb\xbf" "b\"");
        QTest::newRow("byte-order mark first") << QByteArray("\"\xef\xbb\xbf" "b\\n\"");
        QTest::newRow("byte-order mark first, no escape") << QByteArray("\"\xef\xbb\xbf" "b\"");
        QTest::newRow("escaped byte-order mark") << QByteArray("\"\\ufeffx\"");
        QTest::newRow("control escapes") << QByteArray("\"\\u0000\\u001f\\u0007\"");
    }
    void cacheFileTextsReadAsJsonDoes()
    {
        QFETCH(QByteArray, literal);
        const QString id = json::uuidText(QUuid::createUuid());
        const QByteArray file = "{\"sessions\":[{\"id\":\"" + id.toLatin1() + "\",\"messages\":[{\"content\":" + literal
                                + ",\"id\":\"" + id.toLatin1() + "\",\"role\":\"user\"}],\"title\":" + literal
                                + ",\"updatedAt\":1}]}";
        const QJsonDocument oracle = QJsonDocument::fromJson("[" + literal + "]");
        QVERIFY(oracle.isArray());
        const QString expected = oracle.array().at(0).toString();

        const auto decoded = sessioncache::decode(file);
        QVERIFY(decoded);
        QVERIFY(!decoded.value().skippedEntries);
        QCOMPARE(decoded.value().sessions.size(), 1);
        QCOMPARE(decoded.value().sessions.first().title, expected);
        QCOMPARE(decoded.value().sessions.first().messages.first().content, expected);
    }

    // Sessions as a hand-edited file may hold them: which read, and whether
    // the reader reports something left out.
    void cacheFileSessionShapes_data()
    {
        QTest::addColumn<QByteArray>("session");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<int>("messages");
        QTest::addColumn<bool>("skipped");
        const QByteArray id = "\"" + json::uuidText(QUuid::createUuid()).toLatin1() + "\"";
        const QByteArray one = "[{\"content\":\"x\",\"id\":" + id + ",\"role\":\"user\"}]";
        QTest::newRow("canonical") << "{\"id\":" + id + ",\"messages\":" + one + ",\"title\":\"t\",\"totalCostUsd\":0,\"updatedAt\":1}"
                                   << true << 1 << false;
        QTest::newRow("other order, blanks, unknown keys")
            << "{ \"updatedAt\" : 1.5 ,\n \"extra\": {\"a\":[1,2,{\"b\":null}]}, \"title\":\"t\", \"messages\" : " + one
                   + " , \"id\": " + id + " }"
            << true << 1 << false;
        QTest::newRow("total null") << "{\"id\":" + id + ",\"messages\":[],\"title\":\"t\",\"totalCostUsd\":null,\"updatedAt\":1}"
                                    << true << 0 << false;
        QTest::newRow("total of another type")
            << "{\"id\":" + id + ",\"messages\":[],\"title\":\"t\",\"totalCostUsd\":\"1\",\"updatedAt\":1}" << false << 0 << true;
        QTest::newRow("no title") << "{\"id\":" + id + ",\"messages\":[],\"updatedAt\":1}" << false << 0 << true;
        QTest::newRow("title null") << "{\"id\":" + id + ",\"messages\":[],\"title\":null,\"updatedAt\":1}" << false << 0 << true;
        QTest::newRow("date as text") << "{\"id\":" + id + ",\"messages\":[],\"title\":\"t\",\"updatedAt\":\"1\"}" << false << 0 << true;
        QTest::newRow("messages not a list") << "{\"id\":" + id + ",\"messages\":{},\"title\":\"t\",\"updatedAt\":1}" << false << 0 << true;
        QTest::newRow("a session that is a list") << QByteArray("[1,2]") << false << 0 << true;
        QTest::newRow("a message that is a number")
            << "{\"id\":" + id + ",\"messages\":[7," + one.mid(1, one.size() - 2) + "],\"title\":\"t\",\"updatedAt\":1}" << true << 1 << true;
        QTest::newRow("a message with unknown keys")
            << "{\"id\":" + id + ",\"messages\":[{\"role\":\"assistant\",\"x\":[{}],\"content\":\"c\",\"id\":" + id
                   + "}],\"title\":\"t\",\"updatedAt\":1}"
            << true << 1 << false;
        QTest::newRow("a repeated key counts with its last value")
            << "{\"id\":" + id + ",\"messages\":[],\"title\":7,\"title\":\"t\",\"updatedAt\":1}" << true << 0 << false;
        const QByteArray escapedID = "\"\\u00" + QByteArray::number(id.at(1), 16) + id.mid(2);
        QTest::newRow("an id written with an escape")
            << "{\"id\":" + escapedID + ",\"messages\":[],\"title\":\"t\",\"updatedAt\":1}" << true << 0 << false;
        QTest::newRow("the nil id")
            << QByteArray("{\"id\":\"00000000-0000-0000-0000-000000000000\",\"messages\":[],\"title\":\"t\",\"updatedAt\":1}")
            << true << 0 << false;
        QTest::newRow("an id of 36 bytes that are no UUID")
            << "{\"id\":\"" + QByteArray("\xc3\xa9").repeated(18) + "\",\"messages\":[],\"title\":\"t\",\"updatedAt\":1}"
            << false << 0 << true;
        QTest::newRow("a repeated list replaces the first")
            << "{\"id\":" + id + ",\"messages\":[5],\"messages\":" + one + ",\"title\":\"t\",\"updatedAt\":1}" << true << 1 << false;
    }
    void cacheFileSessionShapes()
    {
        QFETCH(QByteArray, session);
        QFETCH(bool, kept);
        QFETCH(int, messages);
        QFETCH(bool, skipped);
        const auto decoded = sessioncache::decode("{\"sessions\":[" + session + "]}");
        QVERIFY(decoded);
        QCOMPARE(decoded.value().sessions.size(), kept ? 1 : 0);
        if (kept)
            QCOMPARE(decoded.value().sessions.first().messages.size(), messages);
        QCOMPARE(decoded.value().skippedEntries, skipped);
    }

    // A file read in place: the bytes after its end are never taken as part of it.
    void cacheFileReadInPlace()
    {
        const ChatSession s = session(QUuid::createUuid(), {QStringLiteral("q\n\"x\""), QStringLiteral("a")});
        QByteArray padded = sessioncache::encode(s.id, {s});
        const qsizetype size = padded.size();
        padded.append(QByteArray(sessioncache::kReadAhead, ']'));
        padded.truncate(size);
        QVERIFY(padded.capacity() - padded.size() >= sessioncache::kReadAhead);
        const auto decoded = sessioncache::decode(padded, sessioncache::kReadAhead);
        QVERIFY(decoded);
        QCOMPARE(decoded.value().sessions.first().messages, s.messages);
    }

    void cacheFileThatIsNoCache_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated") << QByteArray("{\"sessions\":[{\"id\":\"A");
        QTest::newRow("an array") << QByteArray("[]");
        QTest::newRow("no sessions") << QByteArray("{\"selectedSessionID\":null}");
        QTest::newRow("sessions null") << QByteArray("{\"sessions\":null}");
        QTest::newRow("text after the end") << QByteArray("{\"sessions\":[]} {}");
        QTest::newRow("an unknown escape") << QByteArray("{\"sessions\":[{\"id\":\"\\x\"}]}");
        QTest::newRow("a cut unicode escape") << QByteArray("{\"sessions\":[{\"title\":\"\\u00\"}]}");
        QTest::newRow("not UTF-8") << QByteArray("{\"sessions\":[{\"title\":\"\xff\xfe\"}]}");
        QTest::newRow("a missing comma") << QByteArray("{\"sessions\":[{\"title\":\"a\" \"id\":\"b\"}]}");
    }
    void cacheFileThatIsNoCache()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!sessioncache::decode(bytes));
    }

    void preferredSession_data()
    {
        QTest::addColumn<ChatSession>("local");
        QTest::addColumn<ChatSession>("remote");
        QTest::addColumn<bool>("remoteWins");
        const QUuid id = QUuid::createUuid();
        const QStringList five{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                               QStringLiteral("e")};
        const QStringList six = five + QStringList{QStringLiteral("f")};
        QStringList sixWithPlaceholder = six;
        sixWithPlaceholder[1] = QStringLiteral("![Generated image](omitted-from-context)");
        QStringList sixRicher = six;
        sixRicher[5] = QStringLiteral("a much longer final answer");
        QTest::newRow("more messages") << session(id, five) << session(id, six) << true;
        QTest::newRow("fewer placeholders") << session(id, sixWithPlaceholder) << session(id, six) << true;
        QTest::newRow("richer") << session(id, six) << session(id, sixRicher) << true;
        QTest::newRow("newer") << session(id, six, 100) << session(id, six, 101) << true;
        QTest::newRow("tie keeps the local copy") << session(id, six, 100) << session(id, six, 100) << false;
        QTest::newRow("older remote") << session(id, six, 100) << session(id, six, 99) << false;
    }
    void preferredSession()
    {
        QFETCH(ChatSession, local);
        QFETCH(ChatSession, remote);
        QFETCH(bool, remoteWins);
        const ChatSession &kept = sessions::preferredSession(local, remote);
        QCOMPARE(&kept == &remote, remoteWins);

        const auto merged = sessions::mergeSessions({local}, {remote});
        QCOMPARE(merged.size(), 1);
        QCOMPARE(merged.first().updatedAt, (remoteWins ? remote : local).updatedAt);
        QCOMPARE(merged.first().messages.size(), (remoteWins ? remote : local).messages.size());
    }

    // What a session paid beside its transcript is the app's own count: the
    // gateway's copy knows nothing of it, whichever copy is kept.
    void mergeKeepsTheJudgeSpend()
    {
        const QUuid id = QUuid::createUuid();
        ChatSession local = session(id, {QStringLiteral("q")});
        local.judgeSpendUsd = 0.45;
        const ChatSession remote = session(id, {QStringLiteral("q"), QStringLiteral("a")}, 200);
        const auto merged = sessions::mergeSessions({local}, {remote});
        QCOMPARE(merged.size(), 1);
        QCOMPARE(merged.first().messages.size(), 2);
        QCOMPARE(merged.first().judgeSpendUsd, 0.45);
    }

    // The Judge spend is an optional key of the cache: written only when
    // there is some, and a cache without it reads as none.
    void judgeSpendInTheCache_data()
    {
        QTest::addColumn<double>("spend");
        QTest::addColumn<bool>("written");
        QTest::addColumn<double>("read");
        QTest::newRow("some") << 0.45 << true << 0.45;
        QTest::newRow("none") << 0.0 << false << 0.0;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << false << 0.0;
    }
    void judgeSpendInTheCache()
    {
        QFETCH(double, spend);
        QFETCH(bool, written);
        QFETCH(double, read);
        ChatSession s = session(QUuid::createUuid(), {QStringLiteral("q"), QStringLiteral("a")});
        s.judgeSpendUsd = spend;
        const QByteArray file = sessioncache::encode(s.id, QList<ChatSession>{s});
        QCOMPARE(file.contains("\"judgeSpendUsd\""), written);
        const auto decoded = sessioncache::decode(file);
        QVERIFY(decoded.ok());
        QCOMPARE(decoded->sessions.size(), 1);
        QCOMPARE(decoded->sessions.first().judgeSpendUsd, read);
        // The app's own reader of older files sees the same.
        const auto viaJson = ChatSession::listFromJson(
            QJsonDocument(QJsonDocument::fromJson(file).object().value(QStringLiteral("sessions")).toArray()).toJson());
        QVERIFY(viaJson.ok());
        QCOMPARE(viaJson->first().judgeSpendUsd, read);
    }

    void mergeIsAUnionByID()
    {
        const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid(), d = QUuid::createUuid();
        // One exchange copied (the same messages twice), and one prompt sent twice and paid twice.
        ChatSession repeated = session(a, {QStringLiteral("hi"), QStringLiteral("hello") + footer()});
        repeated.messages += repeated.messages;
        repeated.totalCostUsd = 99;
        const ChatSession paidTwice = session(d, {QStringLiteral("roll"), QStringLiteral("4") + footer(),
                                                  QStringLiteral("roll"), QStringLiteral("4") + footer()});
        const auto merged = sessions::mergeSessions({repeated, session(b, {QStringLiteral("x")}), paidTwice},
                                                    {session(c, {QStringLiteral("y")}), session(b, {})});
        QCOMPARE(merged.size(), 4);
        QList<QUuid> ids;
        for (const auto &s : merged)
            ids.append(s.id);
        QCOMPARE(ids, (QList<QUuid>{a, b, d, c}));
        // The copy collapses and the total follows the footers left.
        QCOMPARE(merged.at(0).messages.size(), 2);
        QCOMPARE(merged.at(0).totalCostUsd, 0.0123);
        QCOMPARE(merged.at(1).messages.size(), 1);
        // Two paid replies stay two, and both count.
        QCOMPARE(merged.at(2).messages, paidTwice.messages);
        QCOMPARE(merged.at(2).totalCostUsd, 2 * 0.0123);
    }

    void internetDates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        const QDateTime base(QDate(2026, 5, 1), QTime(9, 30, 0), Qt::UTC);
        QTest::newRow("Z") << QStringLiteral("2026-05-01T09:30:00Z") << base;
        QTest::newRow("fraction") << QStringLiteral("2026-05-01T09:30:00.250Z") << base.addMSecs(250);
        QTest::newRow("microseconds") << QStringLiteral("2026-05-01T09:30:00.123456Z") << base.addMSecs(123);
        QTest::newRow("offset") << QStringLiteral("2026-05-01T11:30:00+02:00") << base;
        QTest::newRow("no zone") << QStringLiteral("2026-05-01T09:30:00") << QDateTime();
        QTest::newRow("date only") << QStringLiteral("2026-05-01") << QDateTime();
        QTest::newRow("nonsense") << QStringLiteral("yesterday") << QDateTime();
        QTest::newRow("month 13") << QStringLiteral("2026-13-01T09:30:00Z") << QDateTime();
    }
    void internetDates()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const auto parsed = sessions::parseInternetDateTime(text);
        QCOMPARE(parsed.has_value(), expected.isValid());
        if (parsed)
            QCOMPARE(parsed->toUTC(), expected);
    }

    void sessionFromGateway()
    {
        SessionDetailDTO detail;
        detail.title = QStringLiteral("From the gateway");
        detail.updatedAt = QStringLiteral("not a date");
        detail.messages = {{QStringLiteral("user"), QStringLiteral("q")},
                           {QStringLiteral("tool"), QStringLiteral("dropped")},
                           {QStringLiteral("assistant"), QStringLiteral("a") + footer()}};
        const QUuid id = QUuid::createUuid();
        const QDateTime now(QDate(2026, 12, 12), QTime(12, 0), Qt::UTC);
        const ChatSession s = sessions::sessionFromGateway(id, detail, now);
        QCOMPARE(s.id, id);
        QCOMPARE(s.title, detail.title);
        QCOMPARE(s.messages.size(), 2);
        QCOMPARE(s.messages.at(1).role, ChatMessage::Role::assistant);
        QCOMPARE(s.updatedAt, referenceSecondsFrom(now));
        QCOMPARE(s.totalCostUsd, 0.0123);
    }

    void uploadSendsTheGatewaysOriginals_data()
    {
        QTest::addColumn<QList<APIChatMessage>>("gateway");
        QTest::addColumn<int>("dropLocally"); // a restored message removed here since; -1 none
        QTest::addColumn<QStringList>("sent"); // "role:content", the local additions "user:new" and "assistant:reply"

        const QString longText = QString(107999, u'x');
        const QString picture = QStringLiteral("![p](data:image/png;base64,") + QString(300, u'A') + u')';
        const APIChatMessage q{QStringLiteral("user"), QStringLiteral("q")};
        const APIChatMessage tool{QStringLiteral("tool"), QStringLiteral("t")};
        const APIChatMessage lengthy{QStringLiteral("assistant"), longText};
        const APIChatMessage image{QStringLiteral("assistant"), picture};
        const QStringList added{QStringLiteral("user:new"), QStringLiteral("assistant:reply")};
        QTest::newRow("long and picture replies")
            << QList<APIChatMessage>{q, lengthy, q, image} << -1
            << QStringList{QStringLiteral("user:q"), QStringLiteral("assistant:") + longText, QStringLiteral("user:q"),
                           QStringLiteral("assistant:") + picture} + added;
        QTest::newRow("other roles first, between and last")
            << QList<APIChatMessage>{tool, q, tool, lengthy, tool} << -1
            << QStringList{QStringLiteral("tool:t"), QStringLiteral("user:q"), QStringLiteral("tool:t"),
                           QStringLiteral("assistant:") + longText, QStringLiteral("tool:t")} + added;
        QTest::newRow("a restored message removed here takes what came before it along")
            << QList<APIChatMessage>{q, tool, lengthy} << 1 << QStringList{QStringLiteral("user:q")} + added;
    }
    void uploadSendsTheGatewaysOriginals()
    {
        QFETCH(QList<APIChatMessage>, gateway);
        QFETCH(int, dropLocally);
        QFETCH(QStringList, sent);

        SessionDetailDTO detail;
        detail.title = QStringLiteral("Restored");
        detail.updatedAt = QStringLiteral("2026-05-01T09:30:00Z");
        detail.messages = gateway;
        sessions::GatewayOriginals originals;
        ChatSession s = sessions::sessionFromGateway(QUuid::createUuid(), detail, QDateTime::currentDateTimeUtc(), originals);
        // Held here in a lossy form (pictures replaced, text cut as for a
        // gateway's limit), then one more exchange.
        for (ChatMessage &m : s.messages)
            m.content = payload::uploadForm(m.content, 48000).text;
        if (dropLocally >= 0)
            s.messages.removeAt(dropLocally);
        s.messages.append(message(ChatMessage::Role::user, QStringLiteral("new")));
        s.messages.append(message(ChatMessage::Role::assistant, QStringLiteral("reply")));

        const auto local = [](const ChatMessage &m) { return APIChatMessage{ChatMessage::roleString(m.role), m.content}; };
        QStringList lines;
        for (const APIChatMessage &m : sessions::uploadMessages(s, &originals, local))
            lines.append(m.role + u':' + m.content);
        QCOMPARE(lines, sent);
        // Kept in the history file, they go up the same in a later run.
        const auto decoded = sessioncache::decode(
            sessioncache::encode(std::nullopt, QList<QByteArray>{sessioncache::encodeSession(s, &originals)}));
        QVERIFY(decoded);
        QVERIFY(!decoded.value().skippedEntries);
        QCOMPARE(decoded.value().sessions, QList<ChatSession>{s});
        const sessions::GatewayOriginals kept = decoded.value().originals.value(s.id);
        lines.clear();
        for (const APIChatMessage &m : sessions::uploadMessages(decoded.value().sessions.first(), &kept, local))
            lines.append(m.role + u':' + m.content);
        QCOMPARE(lines, sent);
        // Without originals every message goes in its local form.
        QCOMPARE(sessions::uploadMessages(s, nullptr, local).size(), s.messages.size());
    }

    // The originals are an optional key of a session: a file without them
    // reads as before, and damaged ones are all left out (part of them would
    // upload a gateway copy missing messages) with the session still read.
    void cacheFileOriginalsShapes_data()
    {
        QTest::addColumn<QJsonValue>("originals"); // undefined: no key
        QTest::addColumn<bool>("skipped");
        QTest::addColumn<QStringList>("sent"); // what an upload carries, "role:content"

        const QString q = json::uuidText(fixedMessageId(1));
        const QString a = json::uuidText(fixedMessageId(2));
        const auto row = [](const QString &role, const QString &content, const QString &id = QString()) {
            QJsonObject object{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
            if (!id.isEmpty())
                object.insert(QStringLiteral("id"), id);
            return object;
        };
        const QStringList local{QStringLiteral("user:q"), QStringLiteral("assistant:a")};
        QTest::newRow("none, as an older build wrote") << QJsonValue(QJsonValue::Undefined) << false << local;
        QTest::newRow("in the gateway's order")
            << QJsonValue(QJsonArray{row(QStringLiteral("tool"), QStringLiteral("t1")), row(QStringLiteral("user"), QStringLiteral("Q"), q),
                                     row(QStringLiteral("assistant"), QStringLiteral("A"), a), row(QStringLiteral("tool"), QStringLiteral("t2"))})
            << false
            << QStringList{QStringLiteral("tool:t1"), QStringLiteral("user:Q"), QStringLiteral("assistant:A"), QStringLiteral("tool:t2")};
        QTest::newRow("one of a message no longer here stays in its place")
            << QJsonValue(QJsonArray{row(QStringLiteral("user"), QStringLiteral("Q"), q),
                                     row(QStringLiteral("user"), QStringLiteral("gone"), json::uuidText(fixedMessageId(9))),
                                     row(QStringLiteral("assistant"), QStringLiteral("A"), a)})
            << false << QStringList{QStringLiteral("user:Q"), QStringLiteral("user:gone"), QStringLiteral("assistant:A")};
        QTest::newRow("an entry without a role")
            << QJsonValue(QJsonArray{row(QStringLiteral("user"), QStringLiteral("Q"), q), QJsonObject{{QStringLiteral("content"), QStringLiteral("t")}}})
            << true << local;
        QTest::newRow("an entry with a broken id")
            << QJsonValue(QJsonArray{row(QStringLiteral("user"), QStringLiteral("Q"), QStringLiteral("nope"))}) << true << local;
        QTest::newRow("no list") << QJsonValue(QStringLiteral("x")) << true << local;
    }
    void cacheFileOriginalsShapes()
    {
        QFETCH(QJsonValue, originals);
        QFETCH(bool, skipped);
        QFETCH(QStringList, sent);

        ChatSession s;
        s.id = QUuid::createUuid();
        s.title = QStringLiteral("t");
        s.updatedAt = 5;
        s.messages = {ChatMessage{fixedMessageId(1), ChatMessage::Role::user, QStringLiteral("q")},
                      ChatMessage{fixedMessageId(2), ChatMessage::Role::assistant, QStringLiteral("a")}};
        QJsonObject session = QJsonDocument::fromJson(sessioncache::encodeSession(s)).object();
        if (!originals.isUndefined())
            session.insert(QStringLiteral("gatewayOriginals"), originals);
        const QJsonObject root{{QStringLiteral("sessions"), QJsonArray{session}}};
        const auto decoded = sessioncache::decode(QJsonDocument(root).toJson(QJsonDocument::Compact));
        QVERIFY(decoded);
        QCOMPARE(decoded.value().skippedEntries, skipped);
        QCOMPARE(decoded.value().sessions, QList<ChatSession>{s});
        QCOMPARE(decoded.value().originals.contains(s.id), sent != QStringList({QStringLiteral("user:q"), QStringLiteral("assistant:a")}));

        const sessions::GatewayOriginals kept = decoded.value().originals.value(s.id);
        const auto local = [](const ChatMessage &m) { return APIChatMessage{ChatMessage::roleString(m.role), m.content}; };
        QStringList lines;
        for (const APIChatMessage &m : sessions::uploadMessages(s, &kept, local))
            lines.append(m.role + u':' + m.content);
        QCOMPARE(lines, sent);
        // Written again as read: the key sorts first, and only when there are originals.
        const QByteArray again = sessioncache::encodeSession(s, &kept);
        QCOMPARE(again.startsWith("{\"gatewayOriginals\":["), decoded.value().originals.contains(s.id));
        if (!decoded.value().originals.contains(s.id))
            QCOMPARE(again, sessioncache::encodeSession(s));
    }
};

QTEST_GUILESS_MAIN(TestSessionRules)
#include "tst_sessionrules.moc"
