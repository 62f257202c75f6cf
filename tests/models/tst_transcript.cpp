#include "models/ChatSession.h"
#include "models/SessionSearchText.h"

#include <QTest>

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

QString footer(double cost) { return ChatMessage::formatActualCostFooter(cost, QStringLiteral("openai/gpt-4.1"), 10, 20); }

ChatSession sessionWith(QList<ChatMessage> messages, const QString &title = QStringLiteral("New session"))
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

        QTest::newRow("footer ignored") << QStringLiteral("Reply") << QStringLiteral("Reply") + footer(0.1) << true;
        QTest::newRow("whitespace folded") << QStringLiteral("a  b\n\tc ") << QStringLiteral(" a b c") << true;
        QTest::newRow("file links alike") << QStringLiteral("![x](file:///tmp/a.png)") << QStringLiteral("![Longer alt](FILE:///other/b.png)") << true;
        QTest::newRow("inline images alike") << QStringLiteral("![](data:image/png;base64,AAAA)") << QStringLiteral("![pic](data:image/jpeg;base64,BBBB)") << true;
        QTest::newRow("inline vs file differ") << QStringLiteral("![](data:image/png;base64,AAAA)") << QStringLiteral("![](file:///tmp/a.png)") << false;
        QTest::newRow("case matters in text") << QStringLiteral("Hello") << QStringLiteral("hello") << false;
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
        QTest::newRow("plain") << QStringLiteral("  hello  ") << 5;
        QTest::newRow("footer not counted") << QStringLiteral("hello") + footer(0.1) << 5;
        QTest::newRow("graphemes") << QString::fromUtf16(u"e\u0301\U0001F468\u200D\U0001F469\u200D\U0001F467") << 2;
        QTest::newRow("capped") << QString(60000, u'x') << 50000;
        QTest::newRow("file link") << QStringLiteral("![a](file:///x.png)") << 19 + 100000;
        QTest::newRow("inline image") << QStringLiteral("data:image") << 10 + 40000;
        QTest::newRow("svg any case") << QStringLiteral("<SVG></svg>") << 11 + 20000;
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

        const ChatMessage a = user(QStringLiteral("A")), b = assistant(QStringLiteral("B")), a2 = user(QStringLiteral(" A ")), b2 = assistant(QStringLiteral("B") + footer(0.2));
        const ChatMessage c = assistant(QStringLiteral("C")), s = systemMsg(QStringLiteral("S")), s2 = systemMsg(QStringLiteral("S"));
        QTest::newRow("empty") << QList<ChatMessage>{} << QList<int>{};
        QTest::newRow("repeated exchange") << QList{a, b, a2, b2} << QList<int>{0, 1};
        QTest::newRow("user twice") << QList{a, a2} << QList<int>{0};
        QTest::newRow("different replies") << QList{a, b, a2, c} << QList<int>{0, 1, 2, 3};
        QTest::newRow("system twice") << QList{s, s2} << QList<int>{0};
        QTest::newRow("prompt repeated without reply") << QList{a, b, a2} << QList<int>{0, 1, 2};
        QTest::newRow("same text other role") << QList{user(QStringLiteral("X")), assistant(QStringLiteral("X"))} << QList<int>{0, 1};
        QTest::newRow("not adjacent") << QList{a, b, c, b} << QList<int>{0, 1, 2, 3};
        // A prompt sent twice with the same answer is two paid exchanges; a copy of one paid reply is a copy.
        const ChatMessage b3 = assistant(QStringLiteral("B") + footer(0.2));
        QTest::newRow("same prompt twice, each reply paid") << QList{a, b2, a2, b3} << QList<int>{0, 1, 2, 3};
        QTest::newRow("paid reply twice in a row") << QList{b2, b3} << QList<int>{0, 1};
        QTest::newRow("one paid exchange copied") << QList{a, b2, a2, b2} << QList<int>{0, 1};
        QTest::newRow("paid reply and its unpaid copy") << QList{b, b2} << QList<int>{0};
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
        QTest::newRow("identical") << QStringLiteral("Explain this") << QStringLiteral("Explain this");
        QTest::newRow("blank runs") << QStringLiteral("Explain  this\n\tplease") << QStringLiteral("Explain this please");
        QTest::newRow("no-break space") << QStringLiteral("Explain\u00a0this") << QStringLiteral("Explain this");
        QTest::newRow("ends trimmed") << QStringLiteral("\n Explain this  ") << QStringLiteral("Explain this");
        QTest::newRow("blank inside against none") << QStringLiteral("Explainthis") << QStringLiteral("Explain this");
        QTest::newRow("other word") << QStringLiteral("Explain this") << QStringLiteral("Explain that");
        QTest::newRow("longer") << QStringLiteral("Explain this") << QStringLiteral("Explain this too");
        QTest::newRow("only blanks") << QStringLiteral("  ") << QStringLiteral("");
        const QChar high(0xD83D), low(0xDE00);
        QTest::newRow("lone surrogates of two kinds") << QString(u'a') + high << QString(u'a') + low;
        QTest::newRow("a lone and a paired surrogate") << QStringLiteral("a") + high + QStringLiteral(" b") << QStringLiteral("a") + high + low + QStringLiteral(" b");
        QTest::newRow("footer on one") << QStringLiteral("Explain this") << QStringLiteral("Explain this") + footer(0.1);
        QTest::newRow("image links") << QStringLiteral("See ![a](file:///x.png)") << QStringLiteral("See ![b](file:///y.png)");
        QTest::newRow("ends in a bracket") << QStringLiteral("Explain [this]") << QStringLiteral("Explain  [this]");
    }
    void repeatedPromptFollowsTheForm()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        const bool same = ChatMessage::normalizedForDedupe(first) == ChatMessage::normalizedForDedupe(second);
        const ChatMessage reply = assistant(QStringLiteral("R"));
        const QList<ChatMessage> exchange{user(first), reply, user(second), reply};
        QCOMPARE(ChatSession::deduplicatedMessages(exchange).size(), same ? 2 : 4);
        const QList<ChatMessage> twice{user(first), user(second)};
        QCOMPARE(ChatSession::deduplicatedMessages(twice).size(), same ? 1 : 2);
    }

    void dedupeKeepsRicherCopy()
    {
        // Same comparison form, longer link: the later copy replaces the earlier one, id included.
        const ChatMessage earlier = assistant(QStringLiteral("Look ![a](file:///t/x.png)"));
        const ChatMessage richer = assistant(QStringLiteral("Look ![a longer alt](file:///t/x.png)"));
        QCOMPARE(ChatSession::deduplicatedMessages({earlier, richer}), QList<ChatMessage>{richer});

        // Only the footer differs: equal scores keep the earlier copy.
        const ChatMessage plain = assistant(QStringLiteral("Answer"));
        const ChatMessage withFooter = assistant(QStringLiteral("Answer") + footer(0.5));
        QCOMPARE(ChatSession::deduplicatedMessages({plain, withFooter}), QList<ChatMessage>{plain});

        // Repeated exchange: the richer reply takes the first reply's place.
        const ChatMessage q = user(QStringLiteral("Draw")), q2 = user(QStringLiteral("Draw"));
        const ChatMessage r = assistant(QStringLiteral("![x](file:///a.png)")), r2 = assistant(QStringLiteral("![xyz](file:///abc.png)"));
        QCOMPARE(ChatSession::deduplicatedMessages({q, r, q2, r2}), (QList<ChatMessage>{q, r2}));
    }

    void sumsCostFromFooters()
    {
        ChatSession session = sessionWith({user(QStringLiteral("a")), assistant(QStringLiteral("x") + footer(0.0012)), user(QStringLiteral("b")),
                                           assistant(QStringLiteral("y") + footer(0.0030)), assistant(QStringLiteral("z"))});
        session.totalCostUsd = 99;
        session.recomputeTotalCost();
        QCOMPARE(session.totalCostUsd, 0.0012 + 0.0030);

        session.messages = {user(QStringLiteral("nothing"))};
        session.recomputeTotalCost();
        QCOMPARE(session.totalCostUsd, 0.0);
    }

    void matchesSearch_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<bool>("inMessages");

        QTest::newRow("empty") << QString() << true << false;
        QTest::newRow("blank") << QStringLiteral("  \n") << true << false;
        QTest::newRow("title any case") << QStringLiteral("PROJECT") << true << false;
        QTest::newRow("message text") << QStringLiteral("kubernetes") << true << true;
        QTest::newRow("trimmed query") << QStringLiteral("  Kubernetes ") << true << true;
        QTest::newRow("only in footer") << QStringLiteral("gpt-4.1") << false << false;
        QTest::newRow("diacritics count") << QStringLiteral("cafe") << false << false;
        QTest::newRow("absent") << QStringLiteral("zebra") << false << false;
    }

    void matchesSearch()
    {
        QFETCH(QString, query);
        QFETCH(bool, matches);
        QFETCH(bool, inMessages);

        const ChatSession session = sessionWith({user(QStringLiteral("How do I set up Kubernetes at the café?")),
                                                 assistant(QStringLiteral("Like this.") + footer(0.1))},
                                                QStringLiteral("Project notes"));
        QCOMPARE(session.matchesSearch(query), matches);
        QCOMPARE(session.messagesContain(query), inMessages);
        // The search text a list keeps finds the same.
        QCOMPARE(qelt::SessionSearchText(session.messages).contains(query), inMessages);
    }

    void searchSnippet_data()
    {
        QTest::addColumn<QList<ChatMessage>>("messages");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("radius");
        QTest::addColumn<QString>("snippet"); // null means absent

        QTest::newRow("user, start cut") << QList{user(QStringLiteral("Hello world, this is a test"))} << QStringLiteral("TEST") << 5
                                         << QStringLiteral("You: …is a test");
        QTest::newRow("assistant, both cut") << QList{assistant(QStringLiteral("The quick brown fox jumps over the lazy dog"))}
                                             << QStringLiteral("fox") << 4 << QStringLiteral("QELT: …own fox jum…");
        QTest::newRow("system speaks as QELT") << QList{systemMsg(QStringLiteral("rules here"))} << QStringLiteral("rules") << 42
                                               << QStringLiteral("QELT: rules here");
        QTest::newRow("whitespace folded") << QList{user(QStringLiteral("a\n\n  b   c"))} << QStringLiteral("b") << 2 << QStringLiteral("You: a b c");
        QTest::newRow("radius zero") << QList{user(QStringLiteral("xx needle yy"))} << QStringLiteral("needle") << 0 << QStringLiteral("You: …needle…");
        QTest::newRow("first message wins") << QList{assistant(QStringLiteral("one hit")), user(QStringLiteral("two hit"))} << QStringLiteral("hit") << 42
                                            << QStringLiteral("QELT: one hit");
        QTest::newRow("footer not searched") << QList{assistant(QStringLiteral("reply") + footer(0.1))} << QStringLiteral("tokens") << 5 << QString();
        QTest::newRow("blank lines before a footed reply")
            << QList{assistant(QStringLiteral("\n\n  reply here") + footer(0.1))} << QStringLiteral("reply") << 3
            << QStringLiteral("QELT: reply he…");
        QTest::newRow("spaced query over a line break")
            << QList{user(QStringLiteral("one\ntwo")), user(QStringLiteral("one two"))} << QStringLiteral("one two") << 0
            << QStringLiteral("You: one two");
        QTest::newRow("grapheme radius") << QList{user(QString::fromUtf16(u"e\u0301e\u0301X"))} << QStringLiteral("X") << 1
                                         << QString::fromUtf16(u"You: …e\u0301X");
        QTest::newRow("blank query") << QList{user(QStringLiteral("abc"))} << QStringLiteral("  ") << 5 << QString();
        QTest::newRow("no hit") << QList{user(QStringLiteral("abc"))} << QStringLiteral("zzz") << 5 << QString();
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
        // The search text a list keeps gives the same snippet.
        QCOMPARE(qelt::SessionSearchText(messages).snippet(query, radius), result);
    }

    // The kept search text folds every text once and scans the folded copy;
    // it finds what the one-off search does, message by message, for cases
    // where folding could part from a case-insensitive comparison.
    void keptSearchTextFindsWhatTheMessagesDo_data()
    {
        QTest::addColumn<QList<ChatMessage>>("messages");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("found");

        QTest::newRow("Greek capitals") << QList{user(QString::fromUtf16(u"ΣΟΦΊΑ wrote"))}
                                        << QString::fromUtf16(u"σοφία") << true;
        QTest::newRow("final sigma") << QList{assistant(QString::fromUtf16(u"λόγος"))}
                                     << QString::fromUtf16(u"ΛΌΓΟΣ") << true;
        QTest::newRow("sharp s is not SS") << QList{user(QString::fromUtf16(u"Straße"))} << QStringLiteral("STRASSE")
                                           << false;
        QTest::newRow("dotted capital I") << QList{user(QString::fromUtf16(u"İstanbul"))} << QStringLiteral("istanbul")
                                          << false;
        QTest::newRow("outside the first plane")
            << QList{user(QString::fromUtf16(u"𐐀𐐁 Deseret"))}
            << QString::fromUtf16(u"𐐨𐐩") << true;
        QTest::newRow("accents kept") << QList{user(QString::fromUtf16(u"CAFÉ"))} << QStringLiteral("cafe") << false;
        QTest::newRow("accented capitals") << QList{user(QString::fromUtf16(u"CAFÉ"))}
                                           << QString::fromUtf16(u"café") << true;
        QTest::newRow("not across two messages") << QList{user(QStringLiteral("ends ab")), assistant(QStringLiteral("cd on"))}
                                                 << QStringLiteral("abcd") << false;
        QTest::newRow("a NUL in the text and the query")
            << QList{user(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"))}
            << QStringLiteral("A") + QChar(u'\0') + QStringLiteral("B") << true;
        QTest::newRow("spaced query, whitespace joined only when flattened")
            << QList{user(QStringLiteral("one\n\ntwo three"))} << QStringLiteral("one two") << false;
        QTest::newRow("spaced query, a later message")
            << QList{user(QStringLiteral("one")), assistant(QStringLiteral("nothing")), user(QStringLiteral("x ONE  two"))}
            << QStringLiteral("one two") << false;
        QTest::newRow("spaced query, the longest word first alone")
            << QList{user(QStringLiteral("deployment done")), user(QStringLiteral("Kubernetes deployment"))}
            << QStringLiteral("kubernetes deploy") << true;
        QTest::newRow("hit in the footer only") << QList{assistant(QStringLiteral("reply") + footer(0.1))}
                                                << QStringLiteral("cost") << false;
    }

    void keptSearchTextFindsWhatTheMessagesDo()
    {
        QFETCH(QList<ChatMessage>, messages);
        QFETCH(QString, query);
        QFETCH(bool, found);

        const ChatSession session = sessionWith(messages);
        const qelt::SessionSearchText kept(messages);
        QCOMPARE(session.messagesContain(query), found);
        QCOMPARE(kept.contains(query), found);
        QCOMPARE(kept.snippet(query, 42), session.searchSnippet(query, 42));
    }
};

QTEST_GUILESS_MAIN(TestTranscript)
#include "tst_transcript.moc"
