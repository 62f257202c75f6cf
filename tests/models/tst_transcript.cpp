#include "models/ChatSession.h"

#include <QtTest>

using qelt::ChatMessage;
using qelt::ChatSession;
using Role = ChatMessage::Role;

namespace {

ChatMessage msg(Role role, const QString &content)
{
    ChatMessage message;
    message.role = role;
    message.content = content;
    return message;
}

ChatMessage user(const QString &content) { return msg(Role::user, content); }
ChatMessage assistant(const QString &content) { return msg(Role::assistant, content); }
ChatMessage systemMsg(const QString &content) { return msg(Role::system, content); }

QString footer(double cost) { return ChatMessage::formatActualCostFooter(cost, u"openai/gpt-4.1"_qs, 10, 20); }

ChatSession sessionWith(QList<ChatMessage> messages, const QString &title = u"New session"_qs)
{
    ChatSession session = ChatSession::fresh();
    session.title = title;
    session.messages = std::move(messages);
    return session;
}

} // namespace

class TestTranscript : public QObject
{
    Q_OBJECT

private slots:
    void normalizedForm_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");

        QTest::newRow("footer ignored") << u"Reply"_qs << u"Reply"_qs + footer(0.1) << true;
        QTest::newRow("whitespace folded") << u"a  b\n\tc "_qs << u" a b c"_qs << true;
        QTest::newRow("file links alike") << u"![x](file:///tmp/a.png)"_qs << u"![Longer alt](FILE:///other/b.png)"_qs << true;
        QTest::newRow("inline images alike") << u"![](data:image/png;base64,AAAA)"_qs << u"![pic](data:image/jpeg;base64,BBBB)"_qs << true;
        QTest::newRow("inline vs file differ") << u"![](data:image/png;base64,AAAA)"_qs << u"![](file:///tmp/a.png)"_qs << false;
        QTest::newRow("case matters in text") << u"Hello"_qs << u"hello"_qs << false;
    }

    void normalizedForm()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(ChatMessage::normalizedForDedupe(a) == ChatMessage::normalizedForDedupe(b), same);
    }

    void richness_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("score");

        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("only footer") << footer(0.1).trimmed() << 0;
        QTest::newRow("plain") << u"  hello  "_qs << 5;
        QTest::newRow("footer not counted") << u"hello"_qs + footer(0.1) << 5;
        QTest::newRow("graphemes") << QString::fromUtf16(u"e\u0301\U0001F468\u200D\U0001F469\u200D\U0001F467") << 2;
        QTest::newRow("capped") << QString(60000, u'x') << 50000;
        QTest::newRow("file link") << u"![a](file:///x.png)"_qs << 19 + 100000;
        QTest::newRow("inline image") << u"data:image"_qs << 10 + 40000;
        QTest::newRow("svg any case") << u"<SVG></svg>"_qs << 11 + 20000;
    }

    void richness()
    {
        QFETCH(QString, text);
        QFETCH(int, score);
        QCOMPARE(ChatMessage::contentRichness(text), score);
    }

    void deduplicates_data()
    {
        QTest::addColumn<QList<ChatMessage>>("input");
        QTest::addColumn<QList<int>>("keptIndexes");

        const ChatMessage a = user(u"A"_qs), b = assistant(u"B"_qs), a2 = user(u" A "_qs), b2 = assistant(u"B"_qs + footer(0.2));
        const ChatMessage c = assistant(u"C"_qs), s = systemMsg(u"S"_qs), s2 = systemMsg(u"S"_qs);
        QTest::newRow("empty") << QList<ChatMessage>{} << QList<int>{};
        QTest::newRow("repeated exchange") << QList{a, b, a2, b2} << QList<int>{0, 1};
        QTest::newRow("user twice") << QList{a, a2} << QList<int>{0};
        QTest::newRow("different replies") << QList{a, b, a2, c} << QList<int>{0, 1, 2, 3};
        QTest::newRow("system twice") << QList{s, s2} << QList<int>{0};
        QTest::newRow("prompt repeated without reply") << QList{a, b, a2} << QList<int>{0, 1, 2};
        QTest::newRow("same text other role") << QList{user(u"X"_qs), assistant(u"X"_qs)} << QList<int>{0, 1};
        QTest::newRow("not adjacent") << QList{a, b, c, b} << QList<int>{0, 1, 2, 3};
    }

    void deduplicates()
    {
        QFETCH(QList<ChatMessage>, input);
        QFETCH(QList<int>, keptIndexes);

        QList<ChatMessage> expected;
        for (int i : keptIndexes)
            expected.append(input.at(i));
        QCOMPARE(ChatSession::deduplicatedMessages(input), expected);
    }

    // Two prompts count as the same exactly when their comparison forms are
    // equal, however the comparison is made.
    void repeatedPromptFollowsTheForm_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("identical") << u"Explain this"_qs << u"Explain this"_qs;
        QTest::newRow("blank runs") << u"Explain  this\n\tplease"_qs << u"Explain this please"_qs;
        QTest::newRow("no-break space") << u"Explain\u00a0this"_qs << u"Explain this"_qs;
        QTest::newRow("ends trimmed") << u"\n Explain this  "_qs << u"Explain this"_qs;
        QTest::newRow("blank inside against none") << u"Explainthis"_qs << u"Explain this"_qs;
        QTest::newRow("other word") << u"Explain this"_qs << u"Explain that"_qs;
        QTest::newRow("longer") << u"Explain this"_qs << u"Explain this too"_qs;
        QTest::newRow("only blanks") << u"  "_qs << u""_qs;
        const QChar high(0xD83D), low(0xDE00);
        QTest::newRow("lone surrogates of two kinds") << QString(u'a') + high << QString(u'a') + low;
        QTest::newRow("a lone and a paired surrogate") << u"a"_qs + high + u" b"_qs << u"a"_qs + high + low + u" b"_qs;
        QTest::newRow("footer on one") << u"Explain this"_qs << u"Explain this"_qs + footer(0.1);
        QTest::newRow("image links") << u"See ![a](file:///x.png)"_qs << u"See ![b](file:///y.png)"_qs;
        QTest::newRow("ends in a bracket") << u"Explain [this]"_qs << u"Explain  [this]"_qs;
    }
    void repeatedPromptFollowsTheForm()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        const bool same = ChatMessage::normalizedForDedupe(first) == ChatMessage::normalizedForDedupe(second);
        const ChatMessage reply = assistant(u"R"_qs);
        const QList<ChatMessage> exchange{user(first), reply, user(second), reply};
        QCOMPARE(ChatSession::deduplicatedMessages(exchange).size(), same ? 2 : 4);
        const QList<ChatMessage> twice{user(first), user(second)};
        QCOMPARE(ChatSession::deduplicatedMessages(twice).size(), same ? 1 : 2);
    }

    void dedupeKeepsRicherCopy()
    {
        // Same comparison form, longer link: the later copy replaces the earlier one, id included.
        const ChatMessage earlier = assistant(u"Look ![a](file:///t/x.png)"_qs);
        const ChatMessage richer = assistant(u"Look ![a longer alt](file:///t/x.png)"_qs);
        QCOMPARE(ChatSession::deduplicatedMessages({earlier, richer}), QList<ChatMessage>{richer});

        // Only the footer differs: equal scores keep the earlier copy.
        const ChatMessage plain = assistant(u"Answer"_qs);
        const ChatMessage withFooter = assistant(u"Answer"_qs + footer(0.5));
        QCOMPARE(ChatSession::deduplicatedMessages({plain, withFooter}), QList<ChatMessage>{plain});

        // Repeated exchange: the richer reply takes the first reply's place.
        const ChatMessage q = user(u"Draw"_qs), q2 = user(u"Draw"_qs);
        const ChatMessage r = assistant(u"![x](file:///a.png)"_qs), r2 = assistant(u"![xyz](file:///abc.png)"_qs);
        QCOMPARE(ChatSession::deduplicatedMessages({q, r, q2, r2}), (QList<ChatMessage>{q, r2}));
    }

    void sumsCostFromFooters()
    {
        ChatSession session = sessionWith({user(u"a"_qs), assistant(u"x"_qs + footer(0.0012)), user(u"b"_qs),
                                           assistant(u"y"_qs + footer(0.0030)), assistant(u"z"_qs)});
        session.totalCostUsd = 99;
        session.recomputeTotalCost();
        QCOMPARE(session.totalCostUsd, 0.0012 + 0.0030);

        session.messages = {user(u"nothing"_qs)};
        session.recomputeTotalCost();
        QCOMPARE(session.totalCostUsd, 0.0);
    }

    void matchesSearch_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<bool>("inMessages");

        QTest::newRow("empty") << QString() << true << false;
        QTest::newRow("blank") << u"  \n"_qs << true << false;
        QTest::newRow("title any case") << u"PROJECT"_qs << true << false;
        QTest::newRow("message text") << u"kubernetes"_qs << true << true;
        QTest::newRow("trimmed query") << u"  Kubernetes "_qs << true << true;
        QTest::newRow("only in footer") << u"gpt-4.1"_qs << false << false;
        QTest::newRow("diacritics count") << u"cafe"_qs << false << false;
        QTest::newRow("absent") << u"zebra"_qs << false << false;
    }

    void matchesSearch()
    {
        QFETCH(QString, query);
        QFETCH(bool, matches);
        QFETCH(bool, inMessages);

        const ChatSession session = sessionWith({user(u"How do I set up Kubernetes at the café?"_qs),
                                                 assistant(u"Like this."_qs + footer(0.1))},
                                                u"Project notes"_qs);
        QCOMPARE(session.matchesSearch(query), matches);
        QCOMPARE(session.messagesContain(query), inMessages);
    }

    void searchSnippet_data()
    {
        QTest::addColumn<QList<ChatMessage>>("messages");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("radius");
        QTest::addColumn<QString>("snippet"); // null means absent

        QTest::newRow("user, start cut") << QList{user(u"Hello world, this is a test"_qs)} << u"TEST"_qs << 5
                                         << u"You: …is a test"_qs;
        QTest::newRow("assistant, both cut") << QList{assistant(u"The quick brown fox jumps over the lazy dog"_qs)}
                                             << u"fox"_qs << 4 << u"QELT: …own fox jum…"_qs;
        QTest::newRow("system speaks as QELT") << QList{systemMsg(u"rules here"_qs)} << u"rules"_qs << 42
                                               << u"QELT: rules here"_qs;
        QTest::newRow("whitespace folded") << QList{user(u"a\n\n  b   c"_qs)} << u"b"_qs << 2 << u"You: a b c"_qs;
        QTest::newRow("radius zero") << QList{user(u"xx needle yy"_qs)} << u"needle"_qs << 0 << u"You: …needle…"_qs;
        QTest::newRow("first message wins") << QList{assistant(u"one hit"_qs), user(u"two hit"_qs)} << u"hit"_qs << 42
                                            << u"QELT: one hit"_qs;
        QTest::newRow("footer not searched") << QList{assistant(u"reply"_qs + footer(0.1))} << u"tokens"_qs << 5 << QString();
        QTest::newRow("grapheme radius") << QList{user(QString::fromUtf16(u"e\u0301e\u0301X"))} << u"X"_qs << 1
                                         << QString::fromUtf16(u"You: …e\u0301X");
        QTest::newRow("blank query") << QList{user(u"abc"_qs)} << u"  "_qs << 5 << QString();
        QTest::newRow("no hit") << QList{user(u"abc"_qs)} << u"zzz"_qs << 5 << QString();
    }

    void searchSnippet()
    {
        QFETCH(QList<ChatMessage>, messages);
        QFETCH(QString, query);
        QFETCH(int, radius);
        QFETCH(QString, snippet);

        const auto result = sessionWith(messages).searchSnippet(query, radius);
        if (snippet.isNull())
            QCOMPARE(result, std::nullopt);
        else
            QCOMPARE(result, std::optional<QString>(snippet));
    }
};

QTEST_GUILESS_MAIN(TestTranscript)
#include "tst_transcript.moc"
