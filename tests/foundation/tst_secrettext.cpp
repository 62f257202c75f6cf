#include "foundation/SecretText.h"

#include <QtTest>

using qelt::text::rememberSecret;
using qelt::text::withoutSecrets;

namespace {

const QString kOpenRouter = QStringLiteral("sk-or-v1-0123456789abcdef0123456789abcdef");
// A key of another shape, as a gateway or an MCP server accepts it.
const QString kOther = QStringLiteral("mcp_Tok3n-Zq81xw77");

} // namespace

class TestSecretText : public QObject
{
    Q_OBJECT

private slots:
    void keysAreHidden_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("known");
        QTest::addColumn<QString>("expected");
        const QStringList none;
        const QStringList other{kOther};

        QTest::newRow("plain shape") << QStringLiteral("bad key ") + kOpenRouter + QStringLiteral(" given") << none
                                     << QStringLiteral("bad key [REDACTED] given");
        QTest::newRow("shape in capitals") << QStringLiteral("bad key ") + kOpenRouter.toUpper() << none
                                           << QStringLiteral("bad key [REDACTED]");
        QTest::newRow("shape split by a line break")
            << QStringLiteral("key sk-or-v1-0123\n456789abcdef end") << none << QStringLiteral("key [REDACTED] end");
        QTest::newRow("shape split by CR LF")
            << QStringLiteral("key sk-or-v1-0123\r\n456789abcdef end") << none << QStringLiteral("key [REDACTED] end");
        QTest::newRow("shape with an escaped line break")
            << QStringLiteral("\"key sk-or-v1-0123\\n456789abcdef\"") << none << QStringLiteral("\"key [REDACTED]\"");
        QTest::newRow("shape with unicode escapes")
            << QStringLiteral("{\"k\":\"sk\\u002dor\\u002Dv1-0123456789abcdef\"}") << none
            << QStringLiteral("{\"k\":\"[REDACTED]\"}");
        QTest::newRow("shape percent-encoded") << QStringLiteral("?key=sk%2Dor%2dv1%2D0123456789abcdef&x=1") << none
                                               << QStringLiteral("?key=[REDACTED]&x=1");
        QTest::newRow("too short to be a key") << QStringLiteral("sk-or-abc and sk-or-…old") << none
                                               << QStringLiteral("sk-or-abc and sk-or-…old");
        QTest::newRow("known key of another shape") << QStringLiteral("Unauthorized: ") + kOther << other
                                                    << QStringLiteral("Unauthorized: [REDACTED]");
        QTest::newRow("known key in other letter case")
            << QStringLiteral("Unauthorized: ") + kOther.toLower() << other << QStringLiteral("Unauthorized: [REDACTED]");
        QTest::newRow("known key across a line break")
            << QStringLiteral("token mcp_Tok3n-\nZq81xw77 refused") << other << QStringLiteral("token [REDACTED] refused");
        QTest::newRow("known key JSON-escaped")
            << QStringLiteral("{\"detail\":\"mcp_Tok3n\\u002dZq81xw77\"}") << other
            << QStringLiteral("{\"detail\":\"[REDACTED]\"}");
        QTest::newRow("known key with an escaped slash")
            << QStringLiteral("a\\/b ") + QStringLiteral("mcp_Tok3n\\-Zq81xw77") << other
            << QStringLiteral("a\\/b [REDACTED]");
        QTest::newRow("twice, touching") << kOther + kOther << other << QStringLiteral("[REDACTED]");
        QTest::newRow("short known secret left alone") << QStringLiteral("user abc") << QStringList{QStringLiteral("abc")}
                                                       << QStringLiteral("user abc");
        QTest::newRow("no secret") << QStringLiteral("Gateway error 500: boom") << other
                                   << QStringLiteral("Gateway error 500: boom");
    }
    void keysAreHidden()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, known);
        QFETCH(QString, expected);
        QCOMPARE(withoutSecrets(text, known), expected);
    }

    // A key the process holds is hidden from every later text without being named.
    void rememberedKeysAreHiddenEverywhere()
    {
        const QString key = QStringLiteral("Remembered-Key-4242");
        QCOMPARE(withoutSecrets(QStringLiteral("x ") + key), QStringLiteral("x ") + key);
        rememberSecret(QStringLiteral("  ") + key + QStringLiteral("\n"));
        rememberSecret(QStringLiteral("short")); // would take words along
        QCOMPARE(withoutSecrets(QStringLiteral("x ") + key), QStringLiteral("x [REDACTED]"));
        QCOMPARE(withoutSecrets(QStringLiteral("x remembered-KEY-\r\n4242 y")), QStringLiteral("x [REDACTED] y"));
        QCOMPARE(withoutSecrets(QStringLiteral("a short word")), QStringLiteral("a short word"));
    }
};

QTEST_GUILESS_MAIN(TestSecretText)
#include "tst_secrettext.moc"
